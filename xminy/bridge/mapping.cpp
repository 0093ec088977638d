#include "xminy/bridge/mapping.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "xminy/records/label.h"
#include "xminy/units/listing.h"

namespace bridge {

std::string four(std::int32_t code) {
  std::string s;
  xminy::units::append_a4(s, code);
  return s;
}

std::string netcdf_name(std::int32_t code) {
  std::string s = four(code);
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
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) c = '_';
  s.resize(4, ' ');
  return s;
}

}  // namespace

std::optional<std::vector<std::string>> record_names(const std::vector<std::string>& netcdf_names,
                                                     const std::map<std::string, std::string>& chosen, std::string& why) {
  std::vector<std::string> names(netcdf_names.size());
  std::set<std::string> taken;
  for (std::size_t k = 0; k < netcdf_names.size(); ++k) {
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
  for (std::size_t k = 0; k < netcdf_names.size(); ++k) {
    if (!names[k].empty()) continue;
    const std::string base = padded(netcdf_names[k].substr(0, 4));
    std::string candidate = base;
    // temp, tem2 ... tem9, te10 ... te99, t100 ...: the number replaces the
    // last characters.
    for (int n = 2; taken.contains(candidate); ++n) {
      const std::string digits = std::to_string(n);
      std::string stem = base.substr(0, 4 - std::min<std::size_t>(digits.size(), 4));
      stem.erase(stem.find_last_not_of(' ') + 1);
      candidate = padded(stem + digits);
    }
    names[k] = candidate;
    taken.insert(candidate);
  }
  return names;
}

std::vector<double> gaussian_latitudes(int n) {
  // Newton's method from Tricomi's first guess; the zeros come north to
  // south and are stored the other way round.
  std::vector<double> lat(static_cast<std::size_t>(std::max(n, 0)));
  const double pi = std::acos(-1.0);
  for (int i = 0; i < n; ++i) {
    double x = std::cos(pi * (i + 0.75) / (n + 0.5));
    for (int iter = 0; iter < 100; ++iter) {
      double p0 = 1.0, p1 = x;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      const double dp = n * (x * p1 - p0) / (x * x - 1.0);
      const double dx = p1 / dp;
      x -= dx;
      if (std::fabs(dx) < 1e-15) break;
    }
    lat[static_cast<std::size_t>(n - 1 - i)] = std::asin(x) * 180.0 / pi;
  }
  return lat;
}

std::vector<double> regular_latitudes(int n) {
  std::vector<double> lat;
  for (int j = 0; j < n; ++j) lat.push_back(-90.0 + 180.0 * (j + 0.5) / n);
  return lat;
}

std::vector<double> regular_longitudes(int n) {
  std::vector<double> lon;
  for (int i = 0; i < n; ++i) lon.push_back(360.0 * i / n);
  return lon;
}

namespace {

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
  if (latitudes.size() < 2 || !strictly_falling(latitudes)) return {};
  std::vector<std::size_t> order(latitudes.size());
  for (std::size_t j = 0; j < order.size(); ++j) order[j] = order.size() - 1 - j;
  return order;
}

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
  bool global = std::fabs(step * static_cast<double>(n) - 360.0) < 1e-6 * 360.0;
  for (std::size_t i = 1; global && i < n; ++i)
    global = std::fabs(east[i] - east[i - 1] - step) < 1e-6 * std::max(1.0, std::fabs(step));
  std::size_t first = 0;
  if (global) {
    double best = 720.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double at = std::fmod(std::fmod(east[i], 360.0) + 360.0, 360.0);
      const double from_zero = std::min(at, 360.0 - at);  // 359.9999 is 0
      if (from_zero < best) best = from_zero, first = i;
    }
  }
  if (!falling && first == 0) return {};
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t e = (first + i) % n;
    order[i] = falling ? n - 1 - e : e;
  }
  return order;
}

axis_labels label_axis(const std::vector<double>& coordinate, std::size_t length) {
  axis_labels a;
  const auto indices = [&](std::string why) {
    a.indices = true;
    a.why = std::move(why);
    a.values.clear();
    return a;
  };
  if (coordinate.size() != length) return indices("");  // no coordinate: nothing to say
  for (double v : coordinate) {
    if (!std::isfinite(v) || v != std::floor(v) || v < -2147483648.0 || v > 2147483647.0) {
      char shown[32];
      std::snprintf(shown, sizeof shown, "%.10g", v);
      return indices(std::string("its value ") + shown + " is not a whole number within 32 bits");
    }
  }
  if (!strictly_rising(coordinate) && !strictly_falling(coordinate)) return indices("its values do not run one way");
  for (double v : coordinate) a.values.push_back(static_cast<std::int32_t>(v));
  return a;
}

namespace {

// Digits at `at`: at least `least`, at most `most` of them.
bool digits(const std::string& s, std::size_t& at, std::size_t least, std::size_t most) {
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
    std::size_t time = at + 1;
    blanks(units, time);
    if (digits(units, time, 1, 2) && one(units, time, ':') && digits(units, time, 1, 2)) {
      at = time;
      if (one(units, at, ':')) {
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
    if (!digits(units, at, 1, 2)) return false;
    one(units, at, ':');
    digits(units, at, 0, 2);
  }
  blanks(units, at);
  return at == units.size();
}

bool is_cf_calendar(const std::string& name) {
  static const std::set<std::string> calendars = {"standard", "gregorian", "proleptic_gregorian", "noleap", "365_day",
                                                   "all_leap", "366_day", "360_day", "julian", "none"};
  return calendars.contains(name);
}

bool text_attribute(int nc, int var, const char* name, std::string& value) {
  nc_type type = NC_NAT;
  std::size_t len = 0;
  if (nc_inq_att(nc, var, name, &type, &len) != NC_NOERR || type != NC_CHAR) return false;
  value.assign(len, '\0');
  return len == 0 || nc_get_att_text(nc, var, name, value.data()) == NC_NOERR;
}

bool int_attribute(int nc, int var, const char* name, std::int64_t& value) {
  nc_type type = NC_NAT;
  std::size_t len = 0;
  if (nc_inq_att(nc, var, name, &type, &len) != NC_NOERR || len != 1) return false;
  if (type != NC_BYTE && type != NC_SHORT && type != NC_INT && type != NC_UBYTE && type != NC_USHORT &&
      type != NC_UINT && type != NC_INT64)
    return false;
  long long v = 0;
  if (nc_get_att_longlong(nc, var, name, &v) != NC_NOERR) return false;
  value = v;
  return true;
}

bool double_attributes(int nc, int var, const char* name, std::vector<double>& values, std::size_t most) {
  nc_type type = NC_NAT;
  std::size_t len = 0;
  if (nc_inq_att(nc, var, name, &type, &len) != NC_NOERR || len < 1 || len > most || type == NC_CHAR ||
      type == NC_STRING || type > NC_STRING)
    return false;
  values.assign(len, 0.0);
  return nc_get_att_double(nc, var, name, values.data()) == NC_NOERR;
}

std::vector<double> coordinate_values(int nc, int dim) {
  // Longer axes (a crafted file's dimension) are taken as having no values.
  constexpr std::size_t coordinate_most = std::size_t{1} << 24;
  char name[NC_MAX_NAME + 1];
  int var = -1, ndims = 0, dims[NC_MAX_VAR_DIMS];
  nc_type type = NC_NAT;
  std::size_t len = 0;
  if (nc_inq_dimname(nc, dim, name) != NC_NOERR || nc_inq_dimlen(nc, dim, &len) != NC_NOERR ||
      nc_inq_varid(nc, name, &var) != NC_NOERR || nc_inq_var(nc, var, nullptr, &type, &ndims, dims, nullptr) != NC_NOERR ||
      ndims != 1 || dims[0] != dim || type == NC_CHAR || type == NC_STRING || type > NC_STRING || len == 0 ||
      len > coordinate_most)
    return {};
  std::vector<double> values(len);
  if (nc_get_var_double(nc, var, values.data()) != NC_NOERR) return {};
  return values;
}

namespace {

// An integer attribute of exactly `count` values.
bool int_array_attribute(int nc, const char* name, std::size_t count, std::vector<std::int32_t>& out) {
  nc_type type = NC_NAT;
  std::size_t len = 0;
  if (nc_inq_att(nc, NC_GLOBAL, name, &type, &len) != NC_NOERR || type != NC_INT || len != count) return false;
  out.assign(count, 0);
  return count == 0 || nc_get_att_int(nc, NC_GLOBAL, name, out.data()) == NC_NOERR;
}

// The tables of earlier versions are variables whose sizes a crafted file
// may set at will: larger ones than any such file had are not read.
constexpr std::size_t earlier_table_most = std::size_t{1} << 22;  // records
constexpr std::size_t earlier_text_most = std::size_t{1} << 26;   // characters

// A 2-D integer variable of `columns` columns, its rows counted.
bool int_table_variable(int nc, const char* name, std::size_t columns, std::size_t& rows, std::vector<std::int32_t>& out) {
  int var = -1, ndims = 0, dims[NC_MAX_VAR_DIMS];
  nc_type type = NC_NAT;
  std::size_t cols = 0;
  if (nc_inq_varid(nc, name, &var) != NC_NOERR || nc_inq_var(nc, var, nullptr, &type, &ndims, dims, nullptr) != NC_NOERR ||
      type != NC_INT || ndims != 2 || nc_inq_dimlen(nc, dims[0], &rows) != NC_NOERR ||
      nc_inq_dimlen(nc, dims[1], &cols) != NC_NOERR || cols != columns || rows > earlier_table_most)
    return false;
  out.assign(rows * columns, 0);
  return rows == 0 || nc_get_var_int(nc, var, out.data()) == NC_NOERR;
}

}  // namespace

std::int64_t values_of(const std::int32_t* label) {
  const std::int64_t density = label[7] < 0 ? -std::int64_t{label[7]} : std::int64_t{label[7]};
  if (density > 32) return -1;
  const xminy::records::field_sizes s =
      xminy::records::sizes_of(label[0], label[4], label[5], static_cast<std::int32_t>(density));
  return s.too_large ? -1 : s.nwds;
}

std::optional<record_table> read_record_table(int nc, std::string& why) {
  std::int64_t count = 0;
  if (!int_attribute(nc, NC_GLOBAL, file_attr, count)) {
    nc_type type = NC_NAT;
    std::size_t len = 0;
    if (nc_inq_att(nc, NC_GLOBAL, file_attr, &type, &len) == NC_NOERR) why = "its record count is not one whole number";
    return std::nullopt;
  }
  if (count < 0 || count > (std::int64_t{1} << 31)) {
    why = "its record count " + std::to_string(count) + " is not a count";
    return std::nullopt;
  }
  record_table t;
  const auto n = static_cast<std::size_t>(count);
  std::size_t text_len = 0, text_rows = 0, text_cols = 0;
  std::vector<char> text;
  bool earlier = false;
  nc_type type = NC_NAT;
  if (nc_inq_att(nc, NC_GLOBAL, label_attr, &type, &text_len) == NC_NOERR) {
    if (!int_array_attribute(nc, label_attr, 8 * n, t.labels) || !int_array_attribute(nc, slot_attr, 3 * n, t.slots)) {
      why = "its label and place attributes do not hold " + std::to_string(n) + " records";
      return std::nullopt;
    }
    text_len = 0;
    if (nc_inq_att(nc, NC_GLOBAL, text_attr, &type, &text_len) == NC_NOERR) {
      if (type != NC_CHAR) {
        why = "its text attribute is not text";
        return std::nullopt;
      }
      text.resize(text_len);
      if (text_len > 0 && nc_get_att_text(nc, NC_GLOBAL, text_attr, text.data()) != NC_NOERR) {
        why = "its text attribute cannot be read";
        return std::nullopt;
      }
    }
  } else {
    // The table of earlier versions: variables, text in rows of a 2-D array.
    earlier = true;
    std::size_t rows = 0, slot_rows = 0;
    if (!int_table_variable(nc, "record_label", 8, rows, t.labels) ||
        !int_table_variable(nc, "record_slot", 3, slot_rows, t.slots) || slot_rows != rows || rows < n ||
        (rows != n && !(n == 0 && rows == 1))) {
      why = "its record table does not hold " + std::to_string(n) + " records";
      return std::nullopt;
    }
    t.labels.resize(8 * n);
    t.slots.resize(3 * n);
    int var = -1, ndims = 0, dims[NC_MAX_VAR_DIMS];
    if (nc_inq_varid(nc, "record_text", &var) == NC_NOERR) {
      if (nc_inq_var(nc, var, nullptr, &type, &ndims, dims, nullptr) != NC_NOERR || type != NC_CHAR || ndims != 2 ||
          nc_inq_dimlen(nc, dims[0], &text_rows) != NC_NOERR || nc_inq_dimlen(nc, dims[1], &text_cols) != NC_NOERR ||
          text_rows > earlier_text_most / std::max<std::size_t>(text_cols, 1)) {
        why = "its text table is not one";
        return std::nullopt;
      }
      text.resize(text_rows * text_cols);
      if (!text.empty() && nc_get_var_text(nc, var, text.data()) != NC_NOERR) {
        why = "its text table cannot be read";
        return std::nullopt;
      }
    }
  }
  // The text of each text record, in order: one after another (or, in the
  // earlier table, in the row its place names).
  std::size_t at = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::int32_t* label = t.labels.data() + 8 * k;
    if (t.slots[3 * k] != text_slot) continue;
    const std::int64_t words = values_of(label);
    if (!xminy::records::is_text(label[0]) || words < 0 || words > field_values) {
      why = "record " + std::to_string(k + 1) + " is not a text record of a size a record holds";
      return std::nullopt;
    }
    const auto chars = static_cast<std::size_t>(8 * words);
    std::size_t from = at;
    if (earlier) {
      const auto row = static_cast<std::size_t>(std::max(t.slots[3 * k + 1], 0));
      if (row >= text_rows || chars > text_cols) {
        why = "the text of record " + std::to_string(k + 1) + " is not in its text table";
        return std::nullopt;
      }
      from = row * text_cols;
    } else if (t.slots[3 * k + 1] != static_cast<std::int32_t>(t.texts.size()) || chars > text.size() - at) {
      why = "the text of record " + std::to_string(k + 1) + " is not in its text attribute";
      return std::nullopt;
    }
    t.texts.emplace_back(text.data() + from, chars);
    if (!earlier) at += chars;
  }
  if (!earlier && at != text.size()) {
    why = "its text attribute holds more than its text records";
    return std::nullopt;
  }
  return t;
}

}  // namespace bridge
