/*
 * Works out names, grids, axes and the record table for the passage between netCDF variables and
 * records, from plain values and without touching a file. The grid functions build on one another:
 * the order functions return index lists into the file's order, where an empty list means "as the
 * file has it", and grid_word hashes the coordinates through those lists. table_runs folds the
 * record table and table_from_runs unfolds it, so both must keep the same layout of a run. No
 * state is kept between calls but constant name sets; most refusals come back as a return value,
 * some with words in `why`.
 */
#include "xminy/bridge/layout.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <set>
#include <stdexcept>

#include "xminy/records/label.h"
#include "xminy/units/listing.h"

namespace xminy::bridge {

// `steps` must be sorted. With steps 0, 6, 12 and `at` = 1, the value 12 is found at place 2
// without a search. A value that is not in the list gets the rank of the next larger one, or
// steps.size() beyond the last, so a caller that needs an exact match must compare. That end rank
// may be passed in again, as each place is checked against the size first.
std::size_t step_rank_near(const std::vector<std::int32_t>& steps, std::int32_t value, std::size_t& at) {
  for (const std::size_t k : {at, at + 1})
    if (k < steps.size() && steps[k] == value) return at = k;
  return at = static_cast<std::size_t>(std::lower_bound(steps.begin(), steps.end(), value) - steps.begin());
}

std::string four(std::int32_t code) {
  std::string s;
  xminy::units::append_a4(s, code);
  return s;
}

// Two codes can give one name, since "A-B" and "A+B" both become "A_B"; nothing here makes the
// result unique. "2T" becomes "v_2T".
std::string netcdf_name(std::int32_t code) {
  std::string s = four(code);
  // For a name of blanks only, the search returns npos, and npos + 1 is 0, so the whole string
  // goes and the name ends as "v_".
  s.erase(s.find_last_not_of(' ') + 1);
  for (char& c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) s = "v_" + s;
  return s;
}

namespace {

// Four printable ASCII characters, blank-padded; other bytes (a UTF-8
// name's) become '_'.
std::string padded(std::string s) {
  // A blank inside the name is below 0x21 and becomes '_' too, so padding from an earlier call
  // must be stripped before a string comes here again.
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) c = '_';
  // This cuts as well as pads: anything after the fourth character is dropped.
  s.resize(4, ' ');
  return s;
}

}  // namespace

// Three passes share `taken`, and their order is the order of precedence: the user's choices,
// names that already fit, then names made from longer ones. The result has one name for each
// input, at the same index.
std::optional<std::vector<std::string>> record_names(const std::vector<std::string>& netcdf_names,
                                                     const std::map<std::string, std::string>& chosen, std::string& why) {
  // An empty string marks a variable still without a name; the later passes go by it.
  std::vector<std::string> names(netcdf_names.size());
  std::set<std::string> taken;
  for (std::size_t k = 0; k < netcdf_names.size(); ++k) {
    // The lookup goes from the file's names to the choices, so a choice for a variable that is not
    // in the list has no effect and is not reported here.
    const auto c = chosen.find(netcdf_names[k]);
    if (c == chosen.end()) continue;
    const std::string& n = c->second;
    if (n.empty() || n.size() > 4 || std::any_of(n.begin(), n.end(), [](char ch) {
          return static_cast<unsigned char>(ch) < 0x21 || static_cast<unsigned char>(ch) > 0x7e;
        })) {
      why = "--name " + c->first + "=" + n + ": a record name is one to four letters, digits or signs, without blanks";
      return std::nullopt;
    }
    names[k] = padded(n);
    if (!taken.insert(names[k]).second) {
      why = "--name " + c->first + "=" + n + ": the name " + n + " is chosen for two variables";
      return std::nullopt;
    }
  }
  // A name of four characters or fewer is the file's own: it keeps it, and
  // the names made for longer ones take what is left (tasmin does not push
  // tas2 out of its name).
  for (std::size_t k = 0; k < netcdf_names.size(); ++k) {
    if (!names[k].empty() || netcdf_names[k].empty() || netcdf_names[k].size() > 4) continue;
    const std::string own = padded(netcdf_names[k]);
    // When a user's choice has already taken this name, the entry stays empty and the last pass
    // gives it a numbered one.
    if (taken.insert(own).second) names[k] = own;
  }
  for (std::size_t k = 0; k < netcdf_names.size(); ++k) {
    if (!names[k].empty()) continue;
    // With tasmax, tasmin and tas2, the pass above has kept tas2. Here tasmax becomes "tasm";
    // tasmin finds "tasm" and "tas2" taken and becomes "tas3".
    const std::string base = padded(netcdf_names[k].substr(0, 4));
    std::string candidate = base;
    // temp, tem2 ... tem9, te10 ... te99, t100 ...: the number replaces the
    // last characters.
    for (int n = 2; taken.contains(candidate); ++n) {
      const std::string digits = std::to_string(n);
      std::string stem = base.substr(0, 4 - std::min<std::size_t>(digits.size(), 4));
      // Without this, the base "u" with its padding would give "u__2" instead of "u2", as padded()
      // turns inner blanks into '_'.
      stem.erase(stem.find_last_not_of(' ') + 1);
      candidate = padded(stem + digits);
    }
    names[k] = candidate;
    taken.insert(candidate);
  }
  return names;
}

std::vector<double> gaussian_latitudes(int n) {
  // Checked before the allocation and the loops, whose work grows with n for every row and every
  // iteration.
  if (n > gaussian_rows_most)
    throw std::invalid_argument("a Gaussian grid of " + std::to_string(n) + " rows: more than any model writes (" +
                                std::to_string(gaussian_rows_most) + " at the most); these rows are not latitudes of one");
  // Newton's method from Tricomi's first guess; the zeros come north to
  // south and are stored the other way round.
  std::vector<double> lat(static_cast<std::size_t>(std::max(n, 0)));
  const double pi = std::acos(-1.0);
  for (int i = 0; i < n; ++i) {
    double x = std::cos(pi * (i + 0.75) / (n + 0.5));
    for (int iter = 0; iter < 100; ++iter) {
      // The three-term recurrence of the Legendre polynomials: after the loop p1 is P_n(x) and p0
      // is P_(n-1)(x). For n = 1 the loop does not run and the starting values are already these
      // two.
      double p0 = 1.0, p1 = x;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      // The derivative of P_n from the two last polynomials. The divisor is not zero at the roots,
      // which all lie strictly between -1 and 1.
      const double dp = n * (x * p1 - p0) / (x * x - 1.0);
      const double dx = p1 / dp;
      x -= dx;
      // Stops once the correction is down to rounding error; the count of 100 bounds the loop if
      // it never gets that small.
      if (std::fabs(dx) < 1e-15) break;
    }
    // x is the sine of the latitude. i = 0 is the northernmost root and goes to the last place; n
    // = 2 gives about -35.26 and 35.26 degrees.
    lat[static_cast<std::size_t>(n - 1 - i)] = std::asin(x) * 180.0 / pi;
  }
  return lat;
}

std::vector<double> regular_latitudes(int n) {
  std::vector<double> lat;
  // The half step puts each value at the middle of its row, so the poles themselves do not occur:
  // n = 4 gives -67.5, -22.5, 22.5, 67.5.
  for (int j = 0; j < n; ++j) lat.push_back(-90.0 + 180.0 * (j + 0.5) / n);
  return lat;
}

std::vector<double> regular_longitudes(int n) {
  std::vector<double> lon;
  // 360 itself is left out, being 0 again: n = 4 gives 0, 90, 180, 270.
  for (int i = 0; i < n; ++i) lon.push_back(360.0 * i / n);
  return lon;
}

namespace {

// A list of no or one value counts as rising and as falling, so callers test the size where that
// matters. The negated comparison makes a NaN among several values fail, here and in
// strictly_falling.
bool strictly_rising(const std::vector<double>& v) {
  for (std::size_t i = 1; i < v.size(); ++i)
    if (!(v[i] > v[i - 1])) return false;
  return true;
}
bool strictly_falling(const std::vector<double>& v) {
  for (std::size_t i = 1; i < v.size(); ++i)
    if (!(v[i] < v[i - 1])) return false;
  return true;
}

}  // namespace

std::vector<std::size_t> rows_south_to_north(const std::vector<double>& latitudes) {
  // A single row would pass as falling, hence the size test. Rows that rise, and rows in no order,
  // both give the empty list and are read as they stand.
  if (latitudes.size() < 2 || !strictly_falling(latitudes)) return {};
  std::vector<std::size_t> order(latitudes.size());
  for (std::size_t j = 0; j < order.size(); ++j) order[j] = order.size() - 1 - j;
  return order;
}

// Works on an eastward copy and translates back to file indices at the end. The longitudes -180,
// -90, 0, 90 give the order 2, 3, 0, 1, and 270, 180, 90, 0 give 3, 2, 1, 0.
std::vector<std::size_t> points_from_zero_east(const std::vector<double>& longitudes) {
  const std::size_t n = longitudes.size();
  if (n < 2) return {};
  std::vector<double> east = longitudes;
  const bool falling = strictly_falling(east);
  if (falling) std::reverse(east.begin(), east.end());
  else if (!strictly_rising(east)) return {};
  // Turned round only when the points go once round the globe in equal
  // steps; a regional grid keeps its order.
  const double step = (east.back() - east.front()) / static_cast<double>(n - 1);
  // n points are a whole circle when n steps, not n - 1, make 360 degrees. An axis that repeats
  // its first column at the end therefore does not count as global: -180 to 180 by 90 has five
  // points and comes to 450.
  bool global = std::fabs(step * static_cast<double>(n) - 360.0) < 1e-6 * 360.0;
  for (std::size_t i = 1; global && i < n; ++i)
    global = std::fabs(east[i] - east[i - 1] - step) < 1e-6 * std::max(1.0, std::fabs(step));
  std::size_t first = 0;
  if (global) {
    // Larger than any distance from zero, which is 180 at most, so the first point is always taken
    // as a start.
    double best = 720.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double at = std::fmod(std::fmod(east[i], 360.0) + 360.0, 360.0);
      const double from_zero = std::min(at, 360.0 - at);  // 359.9999 is 0
      if (from_zero < best) best = from_zero, first = i;
    }
  }
  // The file's order already holds: the points run east and either start nearest to 0 or are
  // regional. A falling axis goes on even with first = 0, since it must still be reversed.
  if (!falling && first == 0) return {};
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Starts at the point nearest 0 and wraps past the end of the eastward copy; for a falling
    // axis that place is then counted from the other end of the file.
    const std::size_t e = (first + i) % n;
    order[i] = falling ? n - 1 - e : e;
  }
  return order;
}

bool repeats_first_column(const std::vector<double>& longitudes) {
  const std::size_t n = longitudes.size();
  // With two points, such as -180 and 180, the only step would be the whole circle, so at least
  // three are asked for.
  if (n < 3 || (!strictly_rising(longitudes) && !strictly_falling(longitudes))) return false;
  // Here n - 1 steps make the circle, against n steps in points_from_zero_east: -180, -90, 0, 90,
  // 180 spans 360 with a step of 90.
  const double span = std::fabs(longitudes.back() - longitudes.front());
  if (!(std::fabs(span - 360.0) < 1e-6 * 360.0)) return false;
  const double step = (longitudes.back() - longitudes.front()) / static_cast<double>(n - 1);
  for (std::size_t i = 1; i < n; ++i)
    if (!(std::fabs(longitudes[i] - longitudes[i - 1] - step) < 1e-6 * std::max(1.0, std::fabs(step)))) return false;
  return true;
}

namespace {

// FNV-1a over the 8 bytes of each quantity, in a fixed order of bytes.
void mix(std::uint64_t& h, std::uint64_t v) {
  // The shifts take the low byte first whatever the machine's own byte order, so one grid gets one
  // word everywhere. The multiplication wraps modulo 2^64, as the hash requires.
  for (int b = 0; b < 8; ++b) {
    h ^= (v >> (8 * b)) & 0xffu;
    h *= 0x100000001b3u;
  }
}

// A coordinate to 1e-4 of its unit, so that a grid stored in single
// precision is the grid stored in double; beyond what that can hold, or not
// a number, one value stands for all.
std::uint64_t quantised(double v) {
  // The negated test catches NaN as well as large values. Below the limit v * 1e4 stays under
  // 1e16, well within what llround can return.
  if (!(std::fabs(v) < 1e12)) return 0x7ff8000000000000u;
  return static_cast<std::uint64_t>(std::llround(v * 1e4));
}

}  // namespace

std::int32_t grid_word(const std::vector<double>& y, const std::vector<double>& x, const std::vector<std::size_t>& rows,
                       const std::vector<std::size_t>& points, std::size_t ny, std::size_t nx) {
  // The latitudes must match the rows exactly, but there may be more longitudes than nx: a
  // repeated last column is still in `x` while nx no longer counts it.
  const bool has_y = y.size() == ny, has_x = x.size() >= nx;
  if (!has_y && !has_x) return 0;
  std::uint64_t h = 0xcbf29ce484222325u;
  mix(h, ny);
  mix(h, nx);
  // Whether a coordinate is present is hashed as well as its values, so that a grid without
  // latitudes is told from one that has them.
  mix(h, has_y ? 1 : 0);
  for (std::size_t j = 0; has_y && j < ny; ++j) mix(h, quantised(y[rows.empty() ? j : rows[j]]));
  mix(h, has_x ? 1 : 0);
  for (std::size_t i = 0; has_x && i < nx; ++i) {
    // Longitudes modulo 360: -180 and 180 are one place.
    const double at = x[points.empty() ? i : points[i]];
    // fmod keeps the sign of its argument, so 360 is added and the remainder taken again: -90
    // gives 270, and 270 stays 270.
    mix(h, quantised(std::isfinite(at) ? std::fmod(std::fmod(at, 360.0) + 360.0, 360.0) : at));
  }
  // The remainder is 999998 at most, and adding 1 keeps the word off 0, which means no coordinate.
  // Different grids can share a word, so equal words do not prove equal grids.
  return static_cast<std::int32_t>(1 + h % 999999u);
}

// Levels 1000, 850, 500 keep their values as labels. 0, 0.5, 1 become 0, 1, 2, because one value
// that is not whole turns the whole axis to indices.
axis_labels label_axis(const std::vector<double>& coordinate, std::size_t length) {
  axis_labels a;
  const auto indices = [&](std::string why) {
    a.indices = true;
    a.why = std::move(why);
    // axis_labels::at() returns i itself for places beyond `values`, so an empty list is what
    // makes the labels indices.
    a.values.clear();
    return a;
  };
  if (coordinate.size() != length) return indices("");  // no coordinate: nothing to say
  for (double v : coordinate) {
    // The range is tested before the cast below, since converting a double outside the range of
    // int32 is undefined.
    if (!std::isfinite(v) || v != std::floor(v) || v < -2147483648.0 || v > 2147483647.0) {
      char shown[32];
      std::snprintf(shown, sizeof shown, "%.10g", v);
      return indices(std::string("its value ") + shown + " is not a whole number within 32 bits");
    }
  }
  // Repeated values end here too: two places with one label could not be told apart.
  if (!strictly_rising(coordinate) && !strictly_falling(coordinate)) return indices("its values do not run one way");
  for (double v : coordinate) a.values.push_back(static_cast<std::int32_t>(v));
  return a;
}

// One power of ten must fit all the levels: 0.995 and 0.5 match 995 and 500 only once the scale is
// 1000. Unscaled values must be equal exactly; scaled ones are rounded first, because 0.07 * 100
// is not exactly 7 in doubles.
bool same_levels(const std::vector<double>& values, const std::vector<std::int32_t>& levels) {
  if (values.size() != levels.size()) return false;
  double scale = 1;
  for (int digits = 0; digits <= 9; ++digits, scale *= 10)
    if (std::equal(values.begin(), values.end(), levels.begin(),
                   [&](double v, std::int32_t l) { return digits == 0 ? v == l : std::nearbyint(v * scale) == l; }))
      return true;
  return false;
}

namespace {

// Digits at `at`: at least `least`, at most `most` of them.
bool digits(const std::string& s, std::size_t& at, std::size_t least, std::size_t most) {
  // `at` moves past the digits found even when they are too few and the answer is false; a caller
  // that may need to go back works on a copy.
  std::size_t n = 0;
  while (at < s.size() && n < most && std::isdigit(static_cast<unsigned char>(s[at]))) ++at, ++n;
  return n >= least;
}
bool one(const std::string& s, std::size_t& at, char c) {
  if (at >= s.size() || s[at] != c) return false;
  ++at;
  return true;
}
void blanks(const std::string& s, std::size_t& at) {
  while (at < s.size() && s[at] == ' ') ++at;
}

}  // namespace

double time_unit_seconds(const std::string& units, std::size_t& since) {
  std::string lower = units;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The lower-case copy has the same length, so this position holds in `units` too. A return of 0
  // has two meanings that `since` tells apart: npos when there is no " since ", a position when
  // only the unit is not one of those below.
  since = lower.find(" since ");
  if (since == std::string::npos) return 0;
  const std::string unit = lower.substr(0, since);
  if (unit == "days" || unit == "day" || unit == "d") return 86400;
  if (unit == "hours" || unit == "hour" || unit == "hr" || unit == "h") return 3600;
  if (unit == "minutes" || unit == "minute" || unit == "min") return 60;
  if (unit == "seconds" || unit == "second" || unit == "sec" || unit == "s") return 1;
  return 0;
}

// One pass from left to right with `at` as the cursor. Only the form is checked, not the ranges of
// month, day or hour, and unlike time_unit_seconds it takes the unit in lower case only.
bool is_cf_time_units(const std::string& units) {
  static const std::set<std::string> unit_names = {
      "second", "seconds", "sec", "secs", "s", "minute", "minutes", "min", "mins", "hour", "hours", "hr", "hrs", "h",
      "day", "days", "d", "week", "weeks", "month", "months", "year", "years", "common_year", "common_years"};
  // UNIT since Y-M-D[( |T)h:m[:s[.f]]][ ](Z|UTC|+-h[[:]mm])
  std::size_t at = 0;
  blanks(units, at);
  const std::size_t unit_from = at;
  while (at < units.size() && (std::isalpha(static_cast<unsigned char>(units[at])) || units[at] == '_')) ++at;
  if (!unit_names.contains(units.substr(unit_from, at - unit_from))) return false;
  const std::size_t since_from = at;
  blanks(units, at);
  // `at` has not moved when no blank follows the unit, so "dayssince" is refused; the same test
  // after "since" asks for a blank before the date.
  if (at == since_from || units.compare(at, 5, "since") != 0) return false;
  at += 5;
  const std::size_t date_from = at;
  blanks(units, at);
  if (at == date_from) return false;
  if (at < units.size() && (units[at] == '+' || units[at] == '-')) ++at;
  if (!digits(units, at, 1, 4) || !one(units, at, '-') || !digits(units, at, 1, 2) || !one(units, at, '-') ||
      !digits(units, at, 1, 2))
    return false;
  if (at < units.size() && (units[at] == ' ' || units[at] == 'T')) {
    // The time of day is tried on a copy of the cursor. In "days since 2000-01-01 UTC" no digits
    // follow the blank, `at` stays where it was, and the zone is read from there.
    std::size_t time = at + 1;
    blanks(units, time);
    if (digits(units, time, 1, 2) && one(units, time, ':') && digits(units, time, 1, 2)) {
      at = time;
      if (one(units, at, ':')) {
        // Once the second colon is read the seconds are required, while the fraction after a point
        // may be empty.
        if (!digits(units, at, 1, 2)) return false;
        if (one(units, at, '.')) digits(units, at, 0, 20);
      }
    }
  }
  blanks(units, at);
  if (units.compare(at, 3, "UTC") == 0) at += 3;
  else if (one(units, at, 'Z')) {
  } else if (at < units.size() && (units[at] == '+' || units[at] == '-')) {
    ++at;
    // The colon and the minutes are both optional, so +5, +05:30 and +0530 all pass.
    if (!digits(units, at, 1, 2)) return false;
    one(units, at, ':');
    digits(units, at, 0, 2);
  }
  blanks(units, at);
  // Anything left over, such as a word after the date or a T without a time, refuses the whole
  // string.
  return at == units.size();
}

bool is_cf_calendar(const std::string& name) {
  static const std::set<std::string> calendars = {"standard", "gregorian", "proleptic_gregorian", "noleap", "365_day",
                                                   "all_leap", "366_day", "360_day", "julian", "none"};
  return calendars.contains(name);
}

std::int64_t values_of(const std::int32_t* label) {
  // Widened to 64 bits before the sign is changed, as the lowest 32-bit number has no positive
  // counterpart in 32 bits. A negative word counts by its magnitude.
  const std::int64_t density = label[7] < 0 ? -std::int64_t{label[7]} : std::int64_t{label[7]};
  if (density > 32) return -1;
  const std::int64_t nwds = xminy::records::values_in(label[0], label[4], label[5]);
  return nwds > xminy::records::max_values ? -1 : nwds;
}

namespace {

bool fits(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

}  // namespace

// Greedy, from the front: takes the rows of one time step as a period and counts how often it
// repeats with a constant difference. Two records per step at steps 0, 6 and 12 become one run
// with P = 2, R = 3: 2 + 22 + 11 = 35 numbers instead of 66. row_at is called several times for a
// row and must answer the same each time, with values that fit 32 bits.
std::vector<std::int32_t> table_runs(std::size_t n, const table_row_of& row_at) {
  std::vector<std::int32_t> out;
  std::vector<std::int32_t> literal;  // rows that repeat nothing, waiting for their run
  std::size_t literal_rows = 0;
  const auto flush = [&] {
    if (literal_rows == 0) return;
    out.push_back(static_cast<std::int32_t>(literal_rows));
    out.push_back(1);
    out.insert(out.end(), literal.begin(), literal.end());
    // The steps of a run with R = 1 are multiplied by 0 only, but they must be there: the reader
    // moves on by P + 1 rows for every run.
    out.insert(out.end(), table_columns, 0);
    literal.clear();
    literal_rows = 0;
  };
  const auto row = [&](std::size_t i) {
    table_row r{};
    row_at(i, r);
    return r;
  };
  std::size_t s = 0;
  while (s < n) {
    // The period: the records of row s's time step (word 2), one after
    // another; their next repetition must be the same rows, each moved by
    // one step for every word.
    const std::int64_t step_of_s = row(s)[1];
    std::size_t p = 1;
    while (s + p < n && row(s + p)[1] == step_of_s && p < INT32_MAX / 2) ++p;
    std::size_t reps = 1;
    table_row step{};
    // A repetition needs a second full period; with fewer rows left, the rows go out as they are.
    if (s + 2 * p <= n) {
      std::vector<table_row> base(p);
      for (std::size_t i = 0; i < p; ++i) base[i] = row(s + i);
      const table_row b = row(s + p);
      bool ok = true;
      for (std::size_t c = 0; c < table_columns; ++c) {
        // The steps come from the first row of each of the two periods and must then hold for all
        // P rows.
        step[c] = b[c] - base[0][c];
        // Steps are stored in 32 bits, so a larger difference rules the repetition out even though
        // the 64-bit comparison could follow it.
        ok = ok && fits(step[c]);
      }
      // Repetition k of the rows: word for word the first plus k steps.
      table_row r{};
      const auto repeats = [&](std::size_t k) {
        // Compared with the first repetition, not the one before, which is the same sum the reader
        // forms when it unfolds.
        for (std::size_t i = 0; i < p; ++i) {
          row_at(s + k * p + i, r);
          for (std::size_t c = 0; c < table_columns; ++c)
            if (r[c] != base[i][c] + static_cast<std::int64_t>(k) * step[c]) return false;
        }
        return true;
      };
      while (ok && s + (reps + 1) * p <= n && reps < INT32_MAX && repeats(reps)) ++reps;
    }
    if (reps < 2) {
      // Nothing repeats here: the step's rows join the rows waiting.
      for (std::size_t i = 0; i < p; ++i)
        for (const std::int64_t v : row(s + i)) literal.push_back(static_cast<std::int32_t>(v));
      literal_rows += p;
      s += p;
      continue;
    }
    // The waiting rows come before this run in the file, so they must be written first to keep the
    // records in order.
    flush();
    out.push_back(static_cast<std::int32_t>(p));
    out.push_back(static_cast<std::int32_t>(reps));
    for (std::size_t i = 0; i < p; ++i)
      for (const std::int64_t v : row(s + i)) out.push_back(static_cast<std::int32_t>(v));
    for (const std::int64_t v : step) out.push_back(static_cast<std::int32_t>(v));
    s += reps * p;
  }
  flush();
  return out;
}

std::vector<std::int32_t> table_runs(const std::vector<std::array<std::int32_t, 8>>& labels,
                                     const std::vector<std::array<std::int32_t, 3>>& slots) {
  // Where the two lists differ in length, the surplus of the longer one is left out. Columns 0 to
  // 7 are the label and 8 to 10 the slot, the split table_from_runs makes again.
  return table_runs(std::min(labels.size(), slots.size()), [&](std::size_t i, table_row& r) {
    for (std::size_t c = 0; c < 8; ++c) r[c] = labels[i][c];
    for (std::size_t c = 0; c < 3; ++c) r[8 + c] = slots[i][c];
  });
}

// Two passes: the first checks the counts alone, the second unfolds. Both tables are empty
// whenever the answer is false.
bool table_from_runs(const std::int32_t* runs, std::size_t length, std::size_t count, std::vector<std::int32_t>& labels,
                     std::vector<std::int32_t>& slots, std::string& why) {
  labels.clear();
  slots.clear();
  // First the runs' counts, each within what is left of the attribute and
  // of the records, so that nothing is unfolded (or made room for) that the
  // runs do not stand for.
  std::size_t rows = 0;
  for (std::size_t at = 0; at < length;) {
    if (length - at < 2) return why = "its table ends inside a run", false;
    const std::int64_t p = runs[at], reps = runs[at + 1];
    if (p < 1 || reps < 1) return why = "a run of its table has a count below one", false;
    const auto up = static_cast<std::uint64_t>(p);
    // The division comes first so that the product cannot overflow. With 35 numbers, 33 are left
    // after the counts: P = 2 needs 22 + 11 and fits, while P = 3 passes the division but needs 44
    // and is refused.
    if (up > (length - at - 2) / table_columns || up * table_columns + table_columns > length - at - 2)
      return why = "a run of its table holds more rows than its attribute", false;
    // Keeps `rows` from ever passing `count`, so the subtraction cannot wrap in a later run, and
    // dividing avoids forming P * R before it is known to be small enough.
    if (static_cast<std::uint64_t>(reps) > (count - rows) / up)
      return why = "its table's runs stand for more than its " + std::to_string(count) + " records", false;
    rows += static_cast<std::size_t>(p * reps);
    at += 2 + (up + 1) * table_columns;
  }
  if (rows != count) return why = "its table's runs stand for " + std::to_string(rows) + " of its " + std::to_string(count) + " records", false;
  // The rows counted above fill both tables exactly: written in place (a
  // row for every record, 200,000 of them for a file of small records).
  labels.resize(8 * count);
  slots.resize(3 * count);
  std::int32_t* label = labels.data();
  std::int32_t* slot = slots.data();
  // Needs no bounds checks of its own: the first pass has shown that every run lies within the
  // attribute and that the rows add up to `count`.
  for (std::size_t at = 0; at < length;) {
    const std::int64_t p = runs[at], reps = runs[at + 1];
    const std::int32_t* base = runs + at + 2;
    const std::int32_t* step = base + static_cast<std::size_t>(p) * table_columns;
    for (std::int64_t k = 0; k < reps; ++k)
      for (std::int64_t i = 0; i < p; ++i) {
        const std::int32_t* row = base + static_cast<std::size_t>(i) * table_columns;
        for (std::size_t c = 0; c < table_columns; ++c) {
          // Both factors are below about 2^31 in size, so the sum stays within 64 bits and can be
          // tested afterwards.
          const std::int64_t v = row[c] + k * std::int64_t{step[c]};
          if (!fits(v)) {
            // Rows already written are dropped, so that a caller is not left with half a table.
            labels.clear();
            slots.clear();
            return why = "a value of its table's runs is beyond 32 bits", false;
          }
          *(c < 8 ? label++ : slot++) = static_cast<std::int32_t>(v);
        }
      }
    at += 2 + static_cast<std::size_t>(p + 1) * table_columns;
  }
  return true;
}

}  // namespace xminy::bridge
