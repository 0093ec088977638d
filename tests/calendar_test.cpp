/*
 * Checks the conversion of time values to calendar dates through one call, dates_of, which returns
 * true and fills a list of dates, or returns false and puts the reason in a string. One table
 * pairs values with the dates they must give, a second pairs unusable units with words the reason
 * must contain, and two last calls cover an unusable calendar and an oversized value.
 */
#include "xminy/bridge/calendar.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The dates a climatology is laid out by, in each calendar's own reckoning:
// its leap years, the standard calendar's switch from Julian to Gregorian,
// times before the reference, cdo's absolute and month-counted times.
TEST(Calendar, DatesOfEveryCalendar) {
  using xminy::bridge::calendar_date;
  struct row {
    double value;
    std::string units, calendar;
    calendar_date want;
  };
  // In the 360-day row, 360 days back reach 1999-01-01 and one more gives 1998-12-30. The value
  // 86399.9999 seconds lies just short of midnight yet must give the next day, so cutting off the
  // fraction would fail. A year after 29 February falls back to the 28th, as 2001 has no 29th.
  const row rows[] = {
      {1, "days since 1582-10-04", "standard", {1582, 10, 15}},
      {1, "days since 1582-10-04", "proleptic_gregorian", {1582, 10, 5}},
      {1, "days since 1900-02-28", "julian", {1900, 2, 29}},
      {1, "days since 1900-02-28", "gregorian", {1900, 3, 1}},
      {366, "days since 2000-01-01", "", {2001, 1, 1}},
      {1, "days since 2000-02-28", "noleap", {2000, 3, 1}},
      {1, "days since 2001-02-28", "366_day", {2001, 2, 29}},
      {1, "days since 2000-02-30", "360_day", {2000, 3, 1}},
      {-361, "days since 2000-01-01", "360_day", {1998, 12, 30}},
      {12, "hours since 2000-01-01 12:00:00", "standard", {2000, 1, 2}},
      {-12.5, "hours since 2000-01-01 12:00:00", "standard", {1999, 12, 31}},
      {86399.9999, "seconds since 2000-01-01T00:00:00Z", "standard", {2000, 1, 2}},
      {10, "months since 2000-03-15", "365_day", {2001, 1, 15}},
      {1, "years since 2000-02-29", "standard", {2001, 2, 28}},
      {20000229.5, "day as %Y%m%d.%f", "proleptic_gregorian", {2000, 2, 29}},
  };
  for (const row& r : rows) {
    std::vector<calendar_date> dates;
    std::string why;
    // A fatal assertion: a refused row leaves the test here, before dates.at(0) could throw on an
    // empty list.
    ASSERT_TRUE(xminy::bridge::dates_of({r.value}, r.units, r.calendar, dates, why)) << r.units << ": " << why;
    EXPECT_EQ(dates.at(0), r.want) << r.value << " " << r.units << " " << r.calendar << ": " << dates[0].year << "-"
                                   << dates[0].month << "-" << dates[0].day;
  }
  const std::pair<std::string, std::string> refused[] = {
      {"days since 2000-01-01 00:00 +01:00", "time zone"},
      {"fortnights since 2000-01-01", "not days, hours"},
      {"days", "not a unit since a date"},
      {"months since 2000-01-01", "not whole"},
  };
  for (const auto& [units, words] : refused) {
    std::vector<calendar_date> dates;
    std::string why;
    // The value 0.5 is what makes the months row fail, since a whole count of months is accepted
    // above.
    EXPECT_FALSE(xminy::bridge::dates_of({0.5}, units, "standard", dates, why)) << units;
    EXPECT_NE(why.find(words), std::string::npos) << units << ": " << why;
  }
  std::vector<calendar_date> dates;
  std::string why;
  EXPECT_FALSE(xminy::bridge::dates_of({0}, "days since 2000-01-01", "none", dates, why));
  // The units and calendar are valid here, so the refusal must come from the size of the value.
  EXPECT_FALSE(xminy::bridge::dates_of({1e300}, "days since 2000-01-01", "standard", dates, why));
}

}  // namespace
