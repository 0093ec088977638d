/*
 * Turns numeric time values into calendar dates, and dates into the keys and labels of a
 * climatology. Relative units are read in three parts, a unit, a reference date and a time of day;
 * the reference becomes a day number, whole days are added, and the sum is turned back into a
 * date. That number starts from a different origin in different calendars, so it has meaning just
 * between day_number and date_of called with the same calendar. Absolute dates and month or year
 * units bypass it and work on the date's fields. Failures come back as false with a reason in
 * words.
 */
#include "xminy/bridge/calendar.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace xminy::bridge {
namespace {

// The standard calendar is the mixed one, Julian before the switch and Gregorian from it on. A new
// enumerator needs its own case in day_number, date_of and leap_year, whose fallbacks after the
// switch give zero values or false.
enum class calendar { standard, proleptic, noleap, all_leap, day360, julian };

std::optional<calendar> calendar_named(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name.empty() || name == "standard" || name == "gregorian") return calendar::standard;
  if (name == "proleptic_gregorian") return calendar::proleptic;
  if (name == "noleap" || name == "365_day") return calendar::noleap;
  if (name == "all_leap" || name == "366_day") return calendar::all_leap;
  if (name == "360_day") return calendar::day360;
  if (name == "julian") return calendar::julian;
  return std::nullopt;
}

// Plain division truncates toward zero, which would misplace dates before year 0 or before the
// reference. Here floor_div(-1, 12) is -1 and floor_mod(-1, 12) is 11, so a month index stays
// within 0 to 11.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

constexpr std::array<int, 12> month_days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Julian day numbers (days from 4713 BC), for the Gregorian and the Julian
// reckoning of a date: one count, so that the standard calendar's switch
// from one to the other (1582-10-04 is followed by 1582-10-15) is a day.
std::int64_t jdn_gregorian(std::int64_t y, int m, int d) {
  // a is 1 for January and February and 0 otherwise, which makes the year begin in March (mm 0)
  // and end in February (mm 11). The leap day then falls at the very end and shifts no later
  // month.
  const std::int64_t a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
  // (153 * mm + 2) / 5 is the number of days before month mm, counted from March: 31 for April, 61
  // for May. For 2000-01-01, yy is 6799 and mm is 10, and the sum comes to 2451545.
  return d + (153 * mm + 2) / 5 + 365 * yy + floor_div(yy, 4) - floor_div(yy, 100) + floor_div(yy, 400) - 32045;
}

std::int64_t jdn_julian(std::int64_t y, int m, int d) {
  const std::int64_t a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
  return d + (153 * mm + 2) / 5 + 365 * yy + floor_div(yy, 4) - 32083;
}

// The inverse of the two functions above. b counts centuries (Gregorian only), d the years within
// them, e the days since 1 March and m the months since March. For 2451545 they are 67, 99, 306
// and 10, which gives 2000-01-01.
calendar_date from_jdn(std::int64_t j, bool gregorian) {
  std::int64_t b, c;
  if (gregorian) {
    const std::int64_t a = j + 32044;
    b = floor_div(4 * a + 3, 146097);
    c = a - floor_div(146097 * b, 4);
  } else {
    b = 0;
    c = j + 32082;
  }
  const std::int64_t d = floor_div(4 * c + 3, 1461), e = c - floor_div(1461 * d, 4), m = floor_div(5 * e + 2, 153);
  calendar_date out;
  out.day = static_cast<int>(e - floor_div(153 * m + 2, 5) + 1);
  // m of 10 or 11 is January or February, which belongs to the next civil year; floor_div(m, 10)
  // is 1 for just these two and corrects both month and year.
  out.month = static_cast<int>(m + 3 - 12 * floor_div(m, 10));
  out.year = 100 * b + d - 4800 + floor_div(m, 10);
  return out;
}

constexpr std::int64_t gregorian_start = 2299161;  // 1582-10-15

std::int64_t day_number(calendar cal, const calendar_date& t) {
  const std::int64_t y = t.year;
  const int m = t.month, d = t.day;
  switch (cal) {
    case calendar::proleptic: return jdn_gregorian(y, m, d);
    case calendar::julian: return jdn_julian(y, m, d);
    case calendar::standard: {
      const std::int64_t g = jdn_gregorian(y, m, d);
      // The Gregorian number decides which reckoning applies. 1582-10-15 gives 2299161 and is
      // kept; 1582-10-04 gives 2299150, below the start, so its Julian number 2299160 is used, one
      // day before.
      return g >= gregorian_start ? g : jdn_julian(y, m, d);
    }
    case calendar::noleap:
    case calendar::all_leap: {
      std::int64_t n = 0;
      // Adds the lengths of the full months before m; index 1 is February. March 1 is day 59 of a
      // noleap year and day 60 of an all_leap year, counted from 0.
      for (int k = 0; k + 1 < m; ++k) n += month_days[static_cast<std::size_t>(k)] + (cal == calendar::all_leap && k == 1);
      return y * (cal == calendar::noleap ? 365 : 366) + n + d - 1;
    }
    case calendar::day360: return y * 360 + (m - 1) * 30 + d - 1;
  }
  return 0;
}

calendar_date date_of(calendar cal, std::int64_t n) {
  switch (cal) {
    case calendar::proleptic: return from_jdn(n, true);
    case calendar::julian: return from_jdn(n, false);
    case calendar::standard: return from_jdn(n, n >= gregorian_start);
    case calendar::noleap:
    case calendar::all_leap: {
      const std::int64_t len = cal == calendar::noleap ? 365 : 366;
      calendar_date t;
      t.year = floor_div(n, len);
      std::int64_t r = floor_mod(n, len);
      int m = 0;
      // Needs no bound on m: r is below len, and the twelve lengths add up to len, so the loop
      // breaks by December. Day 59 of a noleap year leaves 28 after January and 0 after February,
      // which is March 1.
      for (;; ++m) {
        const int days = month_days[static_cast<std::size_t>(m)] + (cal == calendar::all_leap && m == 1);
        if (r < days) break;
        r -= days;
      }
      t.month = m + 1;
      t.day = static_cast<int>(r) + 1;
      return t;
    }
    case calendar::day360: {
      calendar_date t;
      t.year = floor_div(n, 360);
      const std::int64_t r = floor_mod(n, 360);
      t.month = static_cast<int>(r / 30) + 1;
      t.day = static_cast<int>(r % 30) + 1;
      return t;
    }
  }
  return {};
}

bool leap_year(calendar cal, std::int64_t y) {
  switch (cal) {
    case calendar::proleptic: return (floor_mod(y, 4) == 0 && floor_mod(y, 100) != 0) || floor_mod(y, 400) == 0;
    case calendar::julian: return floor_mod(y, 4) == 0;
    case calendar::standard:
      // The century rule starts after 1582, so 1500 is a leap year here and 1900 is not. 1582 is
      // no multiple of 4, so either branch gives the same answer for it.
      return y > 1582 ? (floor_mod(y, 4) == 0 && floor_mod(y, 100) != 0) || floor_mod(y, 400) == 0 : floor_mod(y, 4) == 0;
    case calendar::all_leap: return true;
    case calendar::noleap:
    case calendar::day360: return false;
  }
  return false;
}

bool valid(calendar cal, const calendar_date& t) {
  // The month must be checked first, since it indexes month_days below.
  if (t.month < 1 || t.month > 12 || t.day < 1) return false;
  if (cal == calendar::day360) return t.day <= 30;
  const int days = month_days[static_cast<std::size_t>(t.month - 1)] + (t.month == 2 && leap_year(cal, t.year));
  return t.day <= days;
}

// Reads a whole number of at most `most` digits at `at` (a sign allowed
// where `sign` is set).
bool read_number(std::string_view s, std::size_t& at, std::int64_t& v, std::size_t most, bool sign = false) {
  // The position moves past a sign even when no digit follows and false is returned. The digit
  // limit is what keeps v from overflowing.
  bool negative = false;
  if (sign && at < s.size() && (s[at] == '-' || s[at] == '+')) negative = s[at++] == '-';
  const std::size_t from = at;
  v = 0;
  while (at < s.size() && at - from < most && std::isdigit(static_cast<unsigned char>(s[at]))) v = v * 10 + (s[at++] - '0');
  if (negative) v = -v;
  return at > from;
}

struct reference {
  calendar_date date;
  double seconds = 0;  // into its day
};

// "2000-1-1", "2000-01-01 12:00:00", "2000-01-01T12:00:00.5Z", with a time
// zone of UTC or none.
bool read_reference(std::string_view s, reference& r, std::string& why) {
  std::size_t at = 0;
  while (at < s.size() && s[at] == ' ') ++at;
  std::int64_t y = 0, m = 0, d = 0;
  // Each bounds test must stand before the s[at++] that reads the separator. A leading sign
  // belongs to the year, so "-5-1-1" is year -5. Month and day are not range-checked here;
  // dates_of does that with valid().
  if (!read_number(s, at, y, 9, true) || at >= s.size() || s[at++] != '-' || !read_number(s, at, m, 2) ||
      at >= s.size() || s[at++] != '-' || !read_number(s, at, d, 2)) {
    why = "its reference date is not a date";
    return false;
  }
  r.date = {y, static_cast<int>(m), static_cast<int>(d)};
  if (at < s.size() && (s[at] == ' ' || s[at] == 'T')) {
    ++at;
    std::int64_t hh = 0, mi = 0;
    // Without digits after the separator the time stays at midnight, and what follows is read as
    // the zone, as in "2000-01-01 UTC".
    if (read_number(s, at, hh, 2)) {
      double sec = 0;
      if (at < s.size() && s[at] == ':') {
        ++at;
        read_number(s, at, mi, 2);
        if (at < s.size() && s[at] == ':') {
          ++at;
          const char* begin = s.data() + at;
          char* end = nullptr;
          // strtod needs a terminated string, which a string_view does not promise, hence the
          // copy. Its end pointer tells how far to move on: in "00.5Z" it stops at the Z.
          const std::string rest(begin, s.size() - at);
          sec = std::strtod(rest.c_str(), &end);
          at += static_cast<std::size_t>(end - rest.c_str());
        }
      }
      r.seconds = static_cast<double>(hh * 3600 + mi * 60) + sec;
    }
  }
  while (at < s.size() && s[at] == ' ') ++at;
  const std::string_view zone = s.substr(at);
  // Whatever was not consumed above lands in zone, so trailing text of any other kind is refused
  // here too.
  if (!(zone.empty() || zone == "Z" || zone == "UTC" || zone == "utc" || zone == "00:00" || zone == "+00:00" ||
        zone == "+0000" || zone == "-00:00" || zone == "0")) {
    why = "its reference date has the time zone \"" + std::string(zone) + "\" (only UTC is taken)";
    return false;
  }
  return true;
}

}  // namespace

// When a value is refused midway, `dates` still holds those converted before it, so callers should
// use it only after true.
bool dates_of(const std::vector<double>& values, const std::string& units, const std::string& calendar_name,
              std::vector<calendar_date>& dates, std::string& why) {
  dates.clear();
  const std::optional<calendar> cal = calendar_named(calendar_name);
  if (!cal) {
    why = "its calendar \"" + calendar_name + "\" is not one that gives dates";
    return false;
  }
  std::string u;
  for (const char c : units) u += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // cdo's absolute time: the date itself, 20000115.5 for noon of 2000-01-15.
  if (u.starts_with("day as %y%m%d")) {
    for (const double v : values) {
      // The bound comes before the cast below, because converting a NaN or a double out of range
      // to an integer is undefined.
      if (!std::isfinite(v) || std::fabs(v) > 1e15) {
        why = "a time value is not a date";
        return false;
      }
      // The fraction is dropped: 20000115.5 becomes 20000115, then year 2000, remainder 115, month
      // 1 and day 15.
      const auto ymd = static_cast<std::int64_t>(std::floor(v));
      const calendar_date t{floor_div(ymd, 10000), static_cast<int>(floor_mod(ymd, 10000) / 100),
                            static_cast<int>(floor_mod(ymd, 100))};
      if (!valid(*cal, t)) {
        why = "the time value " + std::to_string(ymd) + " is no date of its calendar";
        return false;
      }
      dates.push_back(t);
    }
    return true;
  }
  const std::size_t since = u.find(" since ");
  if (since == std::string::npos) {
    why = "its time units \"" + units + "\" are not a unit since a date";
    return false;
  }
  const std::string unit = u.substr(0, since);
  // Exactly one of these two ends up nonzero, and months being nonzero selects the month
  // arithmetic in the loop.
  double seconds = 0;
  int months = 0;
  if (unit == "days" || unit == "day" || unit == "d") seconds = 86400;
  else if (unit == "hours" || unit == "hour" || unit == "hr" || unit == "h") seconds = 3600;
  else if (unit == "minutes" || unit == "minute" || unit == "min") seconds = 60;
  else if (unit == "seconds" || unit == "second" || unit == "sec" || unit == "s") seconds = 1;
  else if (unit == "months" || unit == "month") months = 1;
  else if (unit == "years" || unit == "year") months = 12;
  else {
    why = "its time unit \"" + unit + "\" is not days, hours, minutes, seconds, months or years";
    return false;
  }
  reference ref;
  // Cut from `units` rather than its lower-case copy, since read_reference looks for a capital T
  // and Z. The offset fits both because lowering keeps the length; 7 is the length of " since ".
  if (!read_reference(std::string_view(units).substr(since + 7), ref, why)) return false;
  // Must come before day_number, which checks nothing and would turn an impossible date into some
  // other day.
  if (!valid(*cal, ref.date)) {
    why = "its reference date is no date of its calendar";
    return false;
  }
  const std::int64_t day0 = day_number(*cal, ref.date);
  for (const double v : values) {
    // Limits the offset to 1e10 days, or 1e10 months or years, so that the integer casts and sums
    // below stay in range.
    if (!std::isfinite(v) || std::fabs(v) * (months ? 1.0 : seconds / 86400) > 1e10) {
      why = "a time value is not a date";
      return false;
    }
    if (months) {
      // Calendar months and years, as cdo counts them: whole ones only.
      if (v != std::nearbyint(v)) {
        why = "its time is in " + unit + " with values that are not whole, which name no date";
        return false;
      }
      // Months are counted from year 0. Three months since 2000-11 is 24010 + 3 = 24013, which is
      // year 2001, remainder 1, so February.
      const std::int64_t k = ref.date.year * 12 + (ref.date.month - 1) + static_cast<std::int64_t>(v) * months;
      calendar_date t{floor_div(k, 12), static_cast<int>(floor_mod(k, 12)) + 1, ref.date.day};
      while (t.day > 1 && !valid(*cal, t)) --t.day;
      dates.push_back(t);
      continue;
    }
    // To the millisecond: a time stamped at midnight in hours is not taken
    // for the day before by a rounding in its last bit.
    const double total = std::round((ref.seconds + v * seconds) * 1000.0) / 1000.0;
    // Floor puts times before the reference's midnight on the earlier day: from noon, -1 day is
    // -43200 seconds, which gives day -1.
    const auto day = static_cast<std::int64_t>(std::floor(total / 86400.0));
    dates.push_back(date_of(*cal, day0 + day));
  }
  return true;
}

int climatology_key(const calendar_date& d, climatology_kind kind) {
  switch (kind) {
    case climatology_kind::month: return d.month;
    case climatology_kind::day: return 100 * d.month + d.day;
    // December wraps to 0 and so joins January and February in season 0; November gives 11 / 3 =
    // 3.
    case climatology_kind::season: return (d.month % 12) / 3;
  }
  return 0;
}

// Undoes climatology_key for display: 229 splits into month 2 and day 29, "Feb 29". A key whose
// month or season is out of range is shown as its number instead of indexing past the tables.
std::string key_words(int key, climatology_kind kind) {
  static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
  static const char* const seasons[] = {"DJF", "MAM", "JJA", "SON"};
  switch (kind) {
    case climatology_kind::month: return key >= 1 && key <= 12 ? months[key - 1] : "month " + std::to_string(key);
    case climatology_kind::day: {
      const int m = key / 100, d = key % 100;
      if (m < 1 || m > 12) return std::to_string(key);
      return std::string(months[m - 1]).substr(0, 3) + " " + std::to_string(d);
    }
    case climatology_kind::season: return key >= 0 && key <= 3 ? seasons[key] : std::to_string(key);
  }
  return {};
}

}  // namespace xminy::bridge
