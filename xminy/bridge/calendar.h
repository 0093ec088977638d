// Dates of CF time coordinates, in each CF calendar, so that a climatology
// (one field per month, day of the year or season) can be laid out on the
// dates of a series. Nothing here reads a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xminy::bridge {

/// A date of a calendar: its year, month (1 to 12) and day of the month.
struct calendar_date {
  std::int64_t year = 0;
  int month = 1, day = 1;
  bool operator==(const calendar_date&) const = default;
};

/// The dates of the time values `values` in CF time `units` ("days since
/// 2000-01-01 12:00:00", "hours since 1850-1-1", cdo's absolute "day as
/// %Y%m%d.%f", whole "months since" and "years since" as cdo writes them)
/// in the CF `calendar` (standard or gregorian, the Julian calendar before
/// 1582-10-15; proleptic_gregorian; noleap or 365_day; all_leap or 366_day;
/// 360_day; julian; empty for standard). False, with `why` in words for a
/// sentence, for units, a calendar or a value that gives no date.
bool dates_of(const std::vector<double>& values, const std::string& units, const std::string& calendar,
              std::vector<calendar_date>& dates, std::string& why);

/// How a climatology's fields are told apart: by month (cdo ymonmean), by
/// month and day (ydaymean: Feb 29 is a day of its own) or by season
/// (yseasmean: DJF, MAM, JJA, SON).
enum class climatology_kind { month, day, season };

/// The key of `d` in a climatology of `kind`: the month, 100 x month + day,
/// or the season (0 DJF, 1 MAM, 2 JJA, 3 SON).
int climatology_key(const calendar_date& d, climatology_kind kind);

/// The key in words: "July", "Feb 29", "DJF".
std::string key_words(int key, climatology_kind kind);

}  // namespace xminy::bridge
