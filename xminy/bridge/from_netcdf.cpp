// netCDF into records. Two ways, chosen once per file:
//  - a file written by rec2nc whose record table agrees with the variables
//    it describes gives back its records in their order, under their labels;
//  - any other file (or one whose table another tool left behind while it
//    changed the variables) is mapped from its variables: every (lat, lon)
//    slice of every numeric variable on a latitude-longitude grid, time
//    step outermost, then variable, then level: the order of model output.
// Every size is taken from the file's dimensions and checked against the
// field arrays before a value is read; attributes are asked their type and
// length before they are read.
#include "xminy/bridge/from_netcdf.h"

#include <netcdf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "xminy/bridge/calendar.h"
#include "xminy/bridge/common.h"
#include "xminy/bridge/mapping.h"
#include "xminy/records/fields.h"
#include "xminy/records/label.h"
#include "xminy/records/recio.h"
#include "xminy/units/listing.h"
#include "xminy/units/units.h"

namespace xminy::bridge {
namespace {

using namespace xminy;

constexpr const char* tool = "NC2REC";

std::array<double, field_values> field, raw;

// A slab read into `raw` in the file's order, put into `field` in the
// records' order: row j from the file's row rows[j], point i from its
// point points[i] (an empty order keeps the file's). `points` may leave out
// a repeated last column (nx_out < nx). Returns the missing values kept.
std::int64_t turned_into_field(std::size_t ny, std::size_t nx, std::size_t nx_out, const std::vector<std::size_t>& rows,
                               const std::vector<std::size_t>& points) {
  std::int64_t missing = 0;
  for (std::size_t j = 0; j < ny; ++j) {
    const std::size_t from_row = rows.empty() ? j : rows[j];
    for (std::size_t i = 0; i < nx_out; ++i) {
      const double v = raw[from_row * nx + (points.empty() ? i : points[i])];
      field[j * nx_out + i] = v;
      missing += std::isnan(v) ? 1 : 0;
    }
  }
  return missing;
}

void must(int status, const std::string& what) { check(status, what, tool); }

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// "ta at level 70000": a field's place in a time step, for sentences.
std::string place_words(std::int32_t name, std::int32_t level) {
  std::string s;
  units::append_a4(s, name);
  s.erase(s.find_last_not_of(' ') + 1);
  return s + " at level " + std::to_string(level);
}

// --like: where the field (name, level) stands in the template's first time
// step, or -1.
int like_position(const nc2rec_options& o, std::int32_t name, std::int32_t level) {
  for (std::size_t k = 0; k < o.like_places.size(); ++k)
    if (o.like_places[k][0] == name && o.like_places[k][1] == level) return static_cast<int>(k);
  return -1;
}

// --like: a field of the netCDF file that the template lacks, or one of the
// template that the file lacks (`present` the template's places the file
// has), refused before anything is written.
[[noreturn]] void unlike(const std::string& in, const nc2rec_options& o, const std::string& what) {
  fail(tool, -2,
       what + "; --like writes each time step in the order of the first time step of " + quoted(o.like) +
           ", which must hold the same names and levels as " + quoted(in) + "; nothing was written");
}
// A field the template has, but on another grid by the two grid words (0
// where a file does not say): their points would not pair.
void check_like(const std::string& in, const nc2rec_options& o, std::int32_t name, std::int32_t level, std::int32_t grid) {
  const int k = like_position(o, name, level);
  if (k < 0)
    unlike(in, o, quoted(in) + " has " + place_words(name, level) + ", which the first time step of " + quoted(o.like) + " lacks");
  const std::int32_t theirs = o.like_places[static_cast<std::size_t>(k)][2];
  if (grid != 0 && theirs != 0 && grid != theirs)
    fail(tool, -2,
         quoted(in) + " has " + place_words(name, level) + " on another grid than " + quoted(o.like) + " (grid words " +
             std::to_string(grid) + " and " + std::to_string(theirs) +
             ": other latitudes or longitudes), so their points would not pair; put both on one grid first, e.g. with "
             "cdo remapbil; nothing was written");
}
void check_like_covered(const std::string& in, const nc2rec_options& o, const std::vector<bool>& present) {
  for (std::size_t k = 0; k < present.size(); ++k)
    if (!present[k])
      unlike(in, o, "the first time step of " + quoted(o.like) + " has " + place_words(o.like_places[k][0], o.like_places[k][1]) +
                        ", which " + quoted(in) + " lacks");
}

struct run_state {
  int nc;
  const std::string& in;
  const nc2rec_options& opt;
  int unit;
  const std::function<void()>& open_output;
  bool opened = false;
  std::int64_t written = 0;
  mutable std::set<int> told_cyclic;  // longitude dimensions whose repeated column was said
};

// One record out. A packed density cannot keep a missing value (it would
// read back as the field's minimum): such a field is refused.
void put(run_state& s, std::array<std::int32_t, 8> label, std::int64_t values, std::int64_t missing,
         const std::string& variable) {
  if (missing > 0 && records::density_after_rules(label[0], label[7]) >= 2)
    fail(tool, -2,
         "the variable " + variable + " of " + quoted(s.in) + " holds " + std::to_string(missing) +
             " missing values at step " + std::to_string(label[1]) + ", level " + std::to_string(label[3]) + "; density " +
             std::to_string(label[7]) + " would turn them into the field's minimum, densities 0 and 1 keep them; nothing was written");
  if (!s.opened) {
    s.open_output();
    s.opened = true;
  }
  const auto ibuf = records::icom.ibuf();
  std::copy(label.begin(), label.end(), ibuf.begin());
  records::putfld2(s.unit, std::span<double>(field).first(static_cast<std::size_t>(values)), ibuf, records::idat_words);
  list_label(label.data());
  ++s.written;
}

// ---- reading a variable's values as xarray decodes them: _Unsigned, then
// the missing values (_FillValue and missing_value, compared in the data's
// own type), then scale_factor and add_offset.

struct decoding {
  int var = -1;
  nc_type type = NC_NAT;
  double unsigned_span = 0;  // 2^bits for an integer variable read as unsigned
  std::vector<double> missing;
  bool has_scale = false, has_offset = false;
  double scale = 1.0, offset = 0.0;
};

bool integer_type(nc_type t) { return t == NC_BYTE || t == NC_SHORT || t == NC_INT || t == NC_INT64; }

double bits_span(nc_type t) {
  switch (t) {
    case NC_BYTE: return 256.0;
    case NC_SHORT: return 65536.0;
    case NC_INT: return 4294967296.0;
    default: return 18446744073709551616.0;
  }
}

decoding decoding_of(int nc, int var, nc_type type) {
  decoding d;
  d.var = var;
  d.type = type;
  std::string flag;
  if (integer_type(type) && text_attribute(nc, var, "_Unsigned", flag) && lower(flag) == "true") d.unsigned_span = bits_span(type);
  std::vector<double> values;
  for (const char* name : {"_FillValue", "missing_value"}) {
    if (!double_attributes(nc, var, name, values)) continue;
    for (double v : values) {
      if (std::isnan(v)) continue;  // a NaN is missing anyway
      if (d.unsigned_span > 0 && v < 0) v += d.unsigned_span;
      // In the data's own type: a double 1e20 on float data is the float
      // nearest 1e20; a value the integer type cannot hold never matches.
      if (type == NC_FLOAT) v = static_cast<double>(static_cast<float>(std::clamp(v, -3.4e38, 3.4e38)));
      else if (type != NC_DOUBLE && v != std::floor(v)) continue;
      d.missing.push_back(v);
    }
  }
  if (double_attributes(nc, var, "scale_factor", values, 1)) d.has_scale = true, d.scale = values[0];
  if (double_attributes(nc, var, "add_offset", values, 1)) d.has_offset = true, d.offset = values[0];
  return d;
}

// Reads `n` values (start, count) into `out`, decoded; returns how many are
// missing (now NaN).
// 64-bit whole numbers beyond 2^53 have no exact double: read once more as
// they are, such a value (that is not a missing one) refuses the variable
// rather than be rounded without a word.
std::array<long long, field_values> whole_numbers;

void refuse_inexact(int nc, const decoding& d, const std::size_t* start, const std::size_t* count, std::size_t n,
                    const double* values, const std::string& name) {
  constexpr long long exact = 1LL << 53;
  const bool is_unsigned = d.type == NC_UINT64;
  const int status = is_unsigned
                         ? nc_get_vara_ulonglong(nc, d.var, start, count, reinterpret_cast<unsigned long long*>(whole_numbers.data()))
                         : nc_get_vara_longlong(nc, d.var, start, count, whole_numbers.data());
  must(status, "the variable " + name);
  for (std::size_t i = 0; i < n; ++i) {
    const long long v = whole_numbers[i];
    const unsigned long long u = static_cast<unsigned long long>(v);
    const bool beyond = is_unsigned ? u > static_cast<unsigned long long>(exact) : (v > exact || v < -exact);
    if (!beyond || std::find(d.missing.begin(), d.missing.end(), values[i]) != d.missing.end()) continue;
    fail(tool, -2,
         "the variable " + name + " holds the whole number " + (is_unsigned ? std::to_string(u) : std::to_string(v)) +
             ", beyond 2^53 (9007199254740992): a record holds doubles, which would round it; nothing was written");
  }
}

std::int64_t read_decoded(int nc, const decoding& d, const std::size_t* start, const std::size_t* count, std::size_t n,
                          double* out, const std::string& name) {
  // (The sentence made only on a failure: this runs for every field.)
  if (const int status = nc_get_vara_double(nc, d.var, start, count, out)) must(status, "the variable " + name);
  if (d.type == NC_INT64 || d.type == NC_UINT64) refuse_inexact(nc, d, start, count, n, out, name);
  std::int64_t missing = 0;
  if (d.unsigned_span == 0 && !d.has_scale && !d.has_offset && d.missing.size() <= 1) {
    // The common case (doubles or floats under one fill value), in a loop
    // without branches.
    const double m = d.missing.empty() ? std::numeric_limits<double>::quiet_NaN() : d.missing[0];
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i < n; ++i) {
      const double x = out[i];
      const bool gone = (x != x) | (x == m);
      missing += gone;
      out[i] = gone ? nan : x;
    }
    return missing;
  }
  for (std::size_t i = 0; i < n; ++i) {
    double& x = out[i];
    if (d.unsigned_span > 0 && x < 0) x += d.unsigned_span;
    bool gone = std::isnan(x);
    for (double m : d.missing) gone = gone || x == m;
    if (gone) {
      x = std::numeric_limits<double>::quiet_NaN();
      ++missing;
      continue;
    }
    if (d.has_scale) x = x * d.scale;
    if (d.has_offset) x = x + d.offset;
  }
  return missing;
}

// ---- the record table

struct table_variable {
  int var = -1;
  std::string name, kind_word, name_word;  // its name, and the label's kind and name it holds
  std::vector<std::size_t> lens;
  bool listed = false;
  // (time, level, lat, lon); rec2nc --like leaves out the time or the level
  // where its template has none (axes_attr says which it keeps).
  bool time_dim = true, level_dim = true;
  std::vector<int> dims;
  // Reading order into rows south to north and points east from 0, where
  // the file keeps another (rec2nc --like writes its template's order).
  std::vector<std::size_t> rows, points;
  // A --like template's repeated last longitude, written back: one more
  // point than the records hold, left out as nc2rec leaves it out of any
  // file.
  bool cyclic = false;
  // Dimensions of one value that rec2nc --like kept from its template (no
  // record holds them): their places among the variable's dimensions, read
  // at index 0; `dims` and `lens` leave them out.
  std::vector<std::size_t> extra_at;
};
constexpr std::size_t table_extras_most = 8;

std::string record_words(std::size_t k) { return "record " + std::to_string(k + 1); }

// The variables that hold a group of the table, by group.
bool table_variables(int nc, std::map<int, table_variable>& vars, std::string& why) {
  int nvars = 0;
  if (nc_inq_nvars(nc, &nvars) != NC_NOERR) return why = "its variables cannot be listed", false;
  for (int v = 0; v < nvars; ++v) {
    std::int64_t g = 0;
    if (!int_attribute(nc, v, group_attr, g)) continue;
    char name[NC_MAX_NAME + 1];
    nc_type type = NC_NAT;
    int ndims = 0, dims[NC_MAX_VAR_DIMS];
    if (nc_inq_var(nc, v, name, &type, &ndims, dims, nullptr) != NC_NOERR || g < 0 || g > INT32_MAX ||
        vars.contains(static_cast<int>(g)) || type == NC_CHAR || type == NC_STRING || type > NC_STRING)
      return why = "two variables claim one group, or one is not numeric", false;
    table_variable tv;
    tv.var = v;
    tv.name = name;
    const std::vector<std::string> extra = attribute_words(nc, v, extra_attr);
    for (int i = 0; i < ndims; ++i) {
      std::size_t len = 0;
      char dim_name[NC_MAX_NAME + 1] = {};
      if (nc_inq_dim(nc, dims[i], dim_name, &len) != NC_NOERR)
        return why = "a dimension of " + tv.name + " cannot be read", false;
      if (std::find(extra.begin(), extra.end(), dim_name) != extra.end()) {
        if (len != 1 || tv.extra_at.size() == table_extras_most)
          return why = "the variable " + tv.name + " keeps a dimension of more than one value beside its records", false;
        tv.extra_at.push_back(static_cast<std::size_t>(i));
        continue;
      }
      tv.dims.push_back(dims[i]);
      tv.lens.push_back(len);
    }
    std::string layout;
    tv.listed = text_attribute(nc, v, layout_attr, layout) && layout == "list";
    text_attribute(nc, v, kind_attr, tv.kind_word);
    text_attribute(nc, v, name_attr, tv.name_word);
    // Written without the blanks that fill the four characters (earlier
    // files kept them).
    if (!tv.name_word.empty() && tv.name_word.size() < 4) tv.name_word.resize(4, ' ');
    const bool complex = tv.kind_word.starts_with("SPEC") || tv.kind_word.starts_with("FOUR");
    if (std::string axes; !tv.listed && text_attribute(nc, v, axes_attr, axes)) {
      tv.time_dim = axes.find("time") != std::string::npos;
      tv.level_dim = axes.find("level") != std::string::npos;
    }
    if (!complex && tv.dims.size() >= 2) {
      grid_place place = place_on_grid(nc, tv.dims[tv.dims.size() - 2], tv.dims.back());
      tv.rows = std::move(place.rows);
      tv.points = std::move(place.points);
      tv.cyclic = place.cyclic;
    }
    vars[static_cast<int>(g)] = std::move(tv);
  }
  return true;
}

// Whether `text` is the four characters of the label word `code` (as
// four(code) gives them), without making them a string: asked of every
// record.
bool holds_word(const std::string& text, std::int32_t code) {
  return text.size() == 4 && std::memcmp(text.data(), &code, 4) == 0;
}

// The records one by one: each in its variable, with its name, kind and
// shape, at a place inside it (a listed variable's places in the order of
// its records). The steps of the variables on the time axis and each
// group's levels are gathered on the way.
bool records_fit_variables(const record_table& t, const std::map<int, table_variable>& vars,
                           std::vector<std::int32_t>& steps, std::map<int, std::set<std::int32_t>>& levels,
                           std::string& why) {
  std::map<int, std::int64_t> listed_records;
  for (std::size_t k = 0; k < t.size(); ++k) {
    const std::int32_t* label = t.labels.data() + 8 * k;
    const std::int32_t* slot = t.slots.data() + 3 * k;
    const std::int64_t nwds = values_of(label);
    if (nwds < 0 || nwds > field_values) return why = record_words(k) + " has a label no field of the arrays has", false;
    if (slot[0] == text_slot) continue;  // checked with the text
    if (slot[0] == empty_slot) {
      if (nwds != 0 || records::is_text(label[0])) return why = record_words(k) + " is not empty", false;
      continue;
    }
    const auto found = vars.find(slot[0]);
    if (slot[0] < 0 || nwds == 0 || records::is_text(label[0]) || found == vars.end())
      return why = "the variable of " + record_words(k) + " is not there", false;
    const table_variable& tv = found->second;
    if (!holds_word(tv.kind_word, label[0]) || !holds_word(tv.name_word, label[2]))
      return why = "the variable " + tv.name + " is not the name and kind of " + record_words(k), false;
    const bool complex = records::is_complex(label[0]);
    const std::size_t rank = (tv.listed ? 3 : 2 + tv.time_dim + tv.level_dim) + (complex ? 1 : 0);
    if (tv.lens.size() != rank || (complex && tv.lens.back() != 2))
      return why = "the variable " + tv.name + " does not have the dimensions of " + record_words(k), false;
    const std::size_t ny = tv.lens[rank - (complex ? 3 : 2)], nx = tv.lens[rank - (complex ? 2 : 1)] - (tv.cyclic ? 1 : 0);
    if (ny != static_cast<std::size_t>(std::abs(std::int64_t{label[5]})) ||
        nx != static_cast<std::size_t>(std::abs(std::int64_t{label[4]})) ||
        static_cast<std::int64_t>(ny * nx * (complex ? 2 : 1)) != nwds)
      return why = "the variable " + tv.name + " does not have the shape of " + record_words(k), false;
    if (tv.cyclic && ny * (nx + 1) > static_cast<std::size_t>(field_values))
      return why = "the variable " + tv.name + " holds more values than a field", false;
    const std::size_t places = tv.listed || tv.time_dim ? tv.lens[0] : 1;
    const std::size_t levels_held = tv.listed || !tv.level_dim ? 1 : tv.lens[tv.time_dim ? 1 : 0];
    if (slot[1] < 0 || static_cast<std::size_t>(slot[1]) >= places || slot[2] < 0 ||
        static_cast<std::size_t>(slot[2]) >= levels_held)
      return why = "the place of " + record_words(k) + " is outside its variable", false;
    if (tv.listed) {
      if (slot[1] != listed_records[slot[0]]++) return why = "the place of " + record_words(k) + " is not its own", false;
    } else {
      // A variable without time (a mask written once) keeps its own step
      // in its label, on the time axis or not.
      if (tv.time_dim) steps.push_back(label[1]);
      levels[slot[0]].insert(label[3]);
    }
  }
  std::sort(steps.begin(), steps.end());
  steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
  return true;
}

// The time and level indices: the ranks of the steps and of the levels,
// rising or (as rec2nc keeps levels that fall in the records) falling; a
// level coordinate, where there is one, holds the levels in that order.
bool places_are_ranks(int nc, const record_table& t, std::map<int, table_variable>& vars,
                      const std::vector<std::int32_t>& step_list, const std::map<int, std::set<std::int32_t>>& levels,
                      std::string& why) {
  std::map<int, std::array<bool, 2>> ranks_agree;  // rising, falling
  // Each variable's levels as a sorted list, and what the last record's
  // variable was: records come a variable's run at a time and a step after
  // another, so neither is looked up again for each.
  std::map<int, std::vector<std::int32_t>> level_lists;
  for (const auto& [g, own] : levels) level_lists.emplace(g, std::vector<std::int32_t>(own.begin(), own.end()));
  int last_var = -1;
  const table_variable* tv_last = nullptr;
  const std::vector<std::int32_t>* own_last = nullptr;
  std::array<bool, 2>* agree_last = nullptr;
  std::size_t step_at = 0;
  for (std::size_t k = 0; k < t.size(); ++k) {
    const std::int32_t* label = t.labels.data() + 8 * k;
    const std::int32_t* slot = t.slots.data() + 3 * k;
    if (slot[0] < 0) continue;
    if (slot[0] != last_var) {
      last_var = slot[0];
      tv_last = &vars[slot[0]];
      own_last = tv_last->listed ? nullptr : &level_lists.at(slot[0]);
      agree_last = tv_last->listed ? nullptr : &ranks_agree.try_emplace(slot[0], std::array<bool, 2>{true, true}).first->second;
    }
    if (tv_last->listed) continue;
    const table_variable& tv = *tv_last;
    const std::vector<std::int32_t>& own = *own_last;
    const auto step_rank = static_cast<std::ptrdiff_t>(step_rank_near(step_list, label[1], step_at));
    const auto level_rank = std::lower_bound(own.begin(), own.end(), label[3]) - own.begin();
    const auto falling_rank = static_cast<std::ptrdiff_t>(own.size()) - 1 - level_rank;
    const std::size_t held_steps = tv.time_dim ? tv.lens[0] : 1;
    const std::size_t held_levels = tv.level_dim ? tv.lens[tv.time_dim ? 1 : 0] : 1;
    if ((tv.time_dim ? held_steps != step_list.size() || slot[1] != step_rank : slot[1] != 0) ||
        held_levels != own.size())
      return why = "the steps or levels of " + tv.name + " are not those of its records", false;
    auto& agree = *agree_last;
    agree[0] = agree[0] && slot[2] == level_rank;
    agree[1] = agree[1] && slot[2] == falling_rank;
    if (!agree[0] && !agree[1]) return why = "the steps or levels of " + tv.name + " are not those of its records", false;
  }
  for (const auto& [g, levs] : levels) {
    if (!vars[g].level_dim) continue;
    const std::vector<double> values = coordinate_values(nc, vars[g].dims[vars[g].time_dim ? 1 : 0]);
    if (values.empty()) continue;
    const bool rising = ranks_agree[g][0] && same_levels(values, std::vector<std::int32_t>(levs.begin(), levs.end()));
    const bool falling = ranks_agree[g][1] && same_levels(values, std::vector<std::int32_t>(levs.rbegin(), levs.rend()));
    if (!rising && !falling) return why = "the levels of " + vars[g].name + " are not those of its records", false;
  }
  return true;
}

// Whether the table describes the variables as they are: every record's
// variable there with its name, kind and shape, every place inside it, and
// the places exactly those rec2nc gives (time indices the ranks of the
// steps, level indices those of the levels). Otherwise `why` says where.
bool table_agrees(int nc, const record_table& t, std::map<int, table_variable>& vars, std::string& why) {
  std::vector<std::int32_t> steps;  // sorted and made unique: a word per record, no tree
  std::map<int, std::set<std::int32_t>> levels;
  return table_variables(nc, vars, why) && records_fit_variables(t, vars, steps, levels, why) &&
         places_are_ranks(nc, t, vars, steps, levels, why);
}

// The order in which a table's records are written: the table's, except
// that within a time step (a run of records of one step) the levels of each
// variable follow its level coordinate, as they do for any other file (the
// records of a variable keep their places in the step and take its levels
// in order), and with --like each step follows the template's first step.
std::vector<std::size_t> table_order(const run_state& s, const record_table& t, std::map<int, table_variable>& vars) {
  const std::size_t n = t.size();
  std::vector<std::size_t> order(n);
  for (std::size_t k = 0; k < n; ++k) order[k] = k;
  const auto word = [&](std::size_t k, std::size_t w) { return t.labels[8 * k + w]; };
  const auto slot = [&](std::size_t k) { return t.slots.data() + 3 * k; };
  const bool like = !s.opt.like.empty();
  std::vector<bool> present(s.opt.like_places.size(), false);
  std::vector<int> position(like ? n : 0, -1);
  // A step's records of each variable (variable, record), kept from step
  // to step: no allocation for each.
  std::vector<std::pair<int, std::size_t>> of_variable;
  std::vector<std::size_t> by_level;
  for (std::size_t b = 0, e = 0; b < n; b = e) {
    for (e = b + 1; e < n && word(e, 1) == word(b, 1);) ++e;
    of_variable.clear();
    for (std::size_t k = b; k < e; ++k)
      if (slot(k)[0] >= 0 && !vars[slot(k)[0]].listed) of_variable.emplace_back(slot(k)[0], k);
    // Each variable's records in file order are its places; the same
    // records in level order go there.
    std::stable_sort(of_variable.begin(), of_variable.end(),
                     [](const auto& a, const auto& c) { return a.first < c.first; });
    for (std::size_t i = 0, j = 0; i < of_variable.size(); i = j) {
      for (j = i + 1; j < of_variable.size() && of_variable[j].first == of_variable[i].first;) ++j;
      if (j - i == 1) continue;
      by_level.clear();
      for (std::size_t q = i; q < j; ++q) by_level.push_back(of_variable[q].second);
      std::stable_sort(by_level.begin(), by_level.end(), [&](std::size_t a, std::size_t c) { return slot(a)[2] < slot(c)[2]; });
      for (std::size_t q = i; q < j; ++q) order[of_variable[q].second] = by_level[q - i];
    }
    if (!like) continue;
    // Text records and fields without values stand first in their step.
    for (std::size_t k = b; k < e; ++k) {
      if (slot(k)[0] < 0) continue;
      check_like(s.in, s.opt, word(k, 2), word(k, 3), word(k, 0) == records::code_of("GRID") ? word(k, 6) : 0);
      position[k] = like_position(s.opt, word(k, 2), word(k, 3));
      if (b == 0) present[static_cast<std::size_t>(position[k])] = true;
    }
    if (b == 0) check_like_covered(s.in, s.opt, present);
    std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(b), order.begin() + static_cast<std::ptrdiff_t>(e),
                     [&](std::size_t a, std::size_t c) { return position[a] < position[c]; });
  }
  return order;
}

void from_table(run_state& s, const record_table& t, std::map<int, table_variable>& vars) {
  std::map<int, decoding> decoders;
  for (const auto& [g, tv] : vars) {
    nc_type type = NC_NAT;
    must(nc_inq_vartype(s.nc, tv.var, &type), "the variable " + tv.name);
    decoders[g] = decoding_of(s.nc, tv.var, type);
  }
  progress bar("nc2rec", static_cast<std::int64_t>(t.size()), t.size() > 5000);
  // Text records hold the table's texts in the table's order.
  std::vector<std::size_t> text_of(t.size(), 0);
  for (std::size_t k = 0, text = 0; k < t.size(); ++k)
    if (t.slots[3 * k] == text_slot) text_of[k] = text++;
  const std::vector<std::size_t> order = table_order(s, t, vars);
  // Small fields of one variable at one level, at places one after another
  // along its first dimension, are read by one netCDF call a run.
  std::vector<double> run;
  for (std::size_t i = 0; i < t.size();) {
    const std::size_t k = order[i];
    const std::int32_t* slot = t.slots.data() + 3 * k;
    if (slot[0] < 0) {
      std::array<std::int32_t, 8> label{};
      std::copy_n(t.labels.begin() + static_cast<std::ptrdiff_t>(8 * k), 8, label.begin());
      const std::int64_t nwds = values_of(label.data());
      if (slot[0] == text_slot) {
        const std::string& chars = t.texts[text_of[k]];
        std::fill(field.begin(), field.begin() + nwds, 0.0);
        std::memcpy(field.data(), chars.data(), chars.size());
      }
      put(s, label, slot[0] == empty_slot ? 0 : nwds, 0, std::string());
      bar.step(static_cast<std::int64_t>(++i));
      continue;
    }
    const table_variable& tv = vars[slot[0]];
    const std::int32_t* first_label = t.labels.data() + 8 * k;
    const std::int64_t nwds = values_of(first_label);
    const auto ny = static_cast<std::size_t>(std::abs(std::int64_t{first_label[5]}));
    const auto nx = static_cast<std::size_t>(std::abs(std::int64_t{first_label[4]}));
    const std::size_t file_nx = nx + (tv.cyclic ? 1 : 0);
    // (A complex field's count is its values, real and imaginary parts.)
    const std::size_t per = tv.cyclic ? ny * file_nx : static_cast<std::size_t>(nwds);
    // The fields of the run: those that follow in the order written, of the
    // same variable and level, each at the next place.
    std::size_t m = 1;
    if (nwds < run_field_values_most && (tv.listed || tv.time_dim))
      while (i + m < t.size() && (m + 1) * per <= run_values_most) {
        const std::int32_t* next = t.slots.data() + 3 * order[i + m];
        if (next[0] != slot[0] || next[2] != slot[2] || next[1] != slot[1] + static_cast<std::int32_t>(m)) break;
        ++m;
      }
    std::array<std::size_t, 5 + table_extras_most> start{}, count{};
    std::size_t at = 0;
    if (tv.listed || tv.time_dim) start[at] = static_cast<std::size_t>(slot[1]), count[at++] = m;
    if (!tv.listed && tv.level_dim) start[at] = static_cast<std::size_t>(slot[2]), count[at++] = 1;
    count[at++] = ny;
    count[at++] = file_nx;
    if (at < tv.lens.size()) count[at++] = 2;
    // The dimensions of one value in their places, at index 0.
    for (const std::size_t e : tv.extra_at) {
      std::copy_backward(start.begin() + static_cast<std::ptrdiff_t>(e), start.begin() + static_cast<std::ptrdiff_t>(at),
                         start.begin() + static_cast<std::ptrdiff_t>(at + 1));
      std::copy_backward(count.begin() + static_cast<std::ptrdiff_t>(e), count.begin() + static_cast<std::ptrdiff_t>(at),
                         count.begin() + static_cast<std::ptrdiff_t>(at + 1));
      start[e] = 0, count[e] = 1, ++at;
    }
    const bool turned = (!tv.rows.empty() || !tv.points.empty()) && (tv.rows.empty() || tv.rows.size() == ny) &&
                        (tv.points.empty() || tv.points.size() == nx);
    double* into = m > 1 ? (run.resize(m * per), run.data()) : turned ? raw.data() : field.data();
    std::int64_t missing = read_decoded(s.nc, decoders[slot[0]], start.data(), count.data(), m * per, into, tv.name);
    for (std::size_t r = 0; r < m; ++r) {
      const std::size_t kr = order[i + r];
      std::array<std::int32_t, 8> label{};
      std::copy_n(t.labels.begin() + static_cast<std::ptrdiff_t>(8 * kr), 8, label.begin());
      if (m > 1) {
        // This field's values out of the run, and its own missing count.
        const double* from = run.data() + r * per;
        std::copy(from, from + per, turned ? raw.data() : field.data());
        missing = 0;
        for (std::size_t v = 0; v < per; ++v) missing += std::isnan(from[v]) ? 1 : 0;
      }
      if (turned) missing = turned_into_field(ny, file_nx, nx, tv.rows, tv.points);
      if (s.opt.override_density) label[7] = s.opt.density;
      put(s, label, nwds, missing, tv.name);
      bar.step(static_cast<std::int64_t>(i + r + 1));
    }
    i += m;
  }
}

// ---- any other file

// What a dimension is, from its coordinate variable's attributes or, without
// one, from its name.
enum class axis { other, time, level, lat, lon };

axis axis_of(int nc, int dim) {
  char name_buf[NC_MAX_NAME + 1];
  if (nc_inq_dimname(nc, dim, name_buf) != NC_NOERR) return axis::other;
  const std::string name = lower(name_buf);
  int var = -1;
  if (nc_inq_varid(nc, name_buf, &var) == NC_NOERR) {
    std::string a, standard, units, positive;
    text_attribute(nc, var, "axis", a);
    text_attribute(nc, var, "standard_name", standard);
    text_attribute(nc, var, "units", units);
    text_attribute(nc, var, "positive", positive);
    a = lower(a);
    if (a == "y" || standard == "latitude" || units.starts_with("degrees_north") || units.starts_with("degree_north") ||
        units == "degrees_N" || units == "degree_N")
      return axis::lat;
    if (a == "x" || standard == "longitude" || units.starts_with("degrees_east") || units.starts_with("degree_east") ||
        units == "degrees_E" || units == "degree_E")
      return axis::lon;
    if (a == "t" || standard == "time" || units.find(" since ") != std::string::npos) return axis::time;
    const std::string p = lower(positive);
    if (a == "z" || p == "up" || p == "down" || standard == "air_pressure" || units == "Pa" || units == "hPa" ||
        units == "mbar" || units == "millibar")
      return axis::level;
  }
  const auto is = [&](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (name == n || (name.starts_with(n) && name.size() > std::strlen(n) + 1 && name[std::strlen(n)] == '_' &&
                        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(std::strlen(n)) + 1, name.end(), ::isdigit)))
        return true;
    return false;
  };
  if (is({"lat", "latitude", "y", "rlat"})) return axis::lat;
  if (is({"lon", "longitude", "x", "rlon"})) return axis::lon;
  if (is({"time", "t"})) return axis::time;
  if (is({"lev", "level", "plev", "depth", "height", "z"})) return axis::level;
  return axis::other;
}

std::string dim_name(int nc, int dim) {
  char name[NC_MAX_NAME + 1] = "?";
  nc_inq_dimname(nc, dim, name);
  return name;
}

struct mapped_variable {
  std::string name;
  decoding dec;
  std::vector<int> dims;
  std::vector<std::size_t> lens;
  int time = -1, level = -1;  // positions of the time and level dimensions
  std::size_t ny = 0, nx = 0;  // of the file's slices
  std::size_t out_nx = 0;      // of the records: nx, less a cyclic column left out
  std::vector<std::size_t> rows, points;  // reading order into south to north, east from 0
  std::int32_t record_name = 0;
  std::int32_t grid = 0;  // word 7 of its labels
  std::int32_t level_scalar = 0;  // the level of a variable without a level dimension
};

// The names of the variables that describe others (bounds, auxiliary
// coordinates, grid mappings): they are not data.
std::map<std::string, std::string> describing_variables(int nc, int nvars) {
  std::map<std::string, std::string> names;  // each name, and the attribute that named it first
  for (int v = 0; v < nvars; ++v) {
    for (const char* attr : {"bounds", "coordinates", "climatology", "grid_mapping", "cell_measures", "ancillary_variables"})
      for (std::string& name : attribute_words(nc, v, attr)) names.emplace(std::move(name), attr);
  }
  return names;
}

// The units and calendar of the coordinate of the time dimension `dim`
// (empty where it has none), as text without the NULs some writers end it
// with.
void time_attributes(int nc, int dim, std::string& units, std::string& calendar) {
  int var = -1;
  if (nc_inq_varid(nc, dim_name(nc, dim).c_str(), &var) == NC_NOERR) {
    text_attribute(nc, var, "units", units);
    text_attribute(nc, var, "calendar", calendar);
  }
  units.erase(std::find(units.begin(), units.end(), '\0'), units.end());
  calendar.erase(std::find(calendar.begin(), calendar.end(), '\0'), calendar.end());
}

// The map of dimension `dim` before its rule: what it is and its values.
axis_map axis_begun(int nc, int dim, std::size_t length, int kind) {
  axis_map m;
  m.dim = dim;
  m.kind = kind;
  m.length = length;
  m.values = coordinate_values(nc, dim);
  return m;
}

}  // namespace

// The time axis of a mapped variable. Values that are not whole in their
// own unit (every CMIP monthly file stamps mid-month: 15.5, 45, 74.5 days;
// 3-hourly means stand at x.5 hours) are written in the coarsest of hours,
// minutes and seconds in which every one is whole and fits 32 bits, and a
// sentence says which time units and calendar give rec2nc the dates back.
// Indices stay the last resort, said on standard error as in the listing.
axis_map map_time_axis(int nc, int dim, std::size_t length, const std::string& in) {
  axis_map m = axis_begun(nc, dim, length, time_axis_kind);
  m.labels = label_axis(m.values, length);
  if (!m.labels.indices || m.labels.why.empty()) return m;
  std::string units, calendar;
  time_attributes(nc, dim, units, calendar);
  std::size_t since = 0;
  const double seconds = time_unit_seconds(units, since);  // of the file's unit
  if (seconds > 0 && m.labels.why.rfind("its value", 0) == 0) {
    for (const auto& [name, target] : whole_time_units) {
      if (target > seconds) continue;
      const double factor = seconds / target;
      std::vector<double> scaled;
      bool whole = true;
      for (const double v : m.values) {
        const double x = v * factor, r = std::nearbyint(x);
        whole = whole && std::isfinite(x) && std::fabs(x - r) <= 1e-6 && r >= -2147483648.0 && r <= 2147483647.0;
        scaled.push_back(r);
      }
      if (!whole) continue;
      axis_labels b = label_axis(scaled, length);
      if (b.indices) break;  // they do not run one way: indices, as said
      const std::string cf = std::string(name) + units.substr(since);
      m.labels = std::move(b);
      m.rule = axis_map::scaled;
      m.scale = factor;
      m.sentence = "nc2rec: the time of " + quoted(in) + " is in \"" + units +
                   "\" with values that are not whole; its steps are written in " + name + ": rec2nc --time-units \"" +
                   cf + "\"" + (calendar.empty() ? "" : " --calendar " + calendar) + " gives its dates back";
      return m;
    }
  }
  m.rule = axis_map::indices;
  m.sentence = "nc2rec: the steps of " + quoted(in) + " are the indices of its time from 0 (" + m.labels.why +
               "): its dates are not kept";
  return m;
}

// Whether a level axis is a dimensionless vertical coordinate (sigma,
// hybrid, ocean s): a CF standard name of one (atmosphere_..._coordinate,
// ocean_..._coordinate[_g1|_g2]), or no units (or "1") with values from 0 to 1 of
// which some are not whole. Such levels are fractions whatever the file,
// so they get one scale in every file.
static bool fraction_levels(int nc, int dim, const std::vector<double>& values, std::string& what) {
  int var = -1;
  std::string standard, units;
  if (nc_inq_varid(nc, dim_name(nc, dim).c_str(), &var) == NC_NOERR) {
    text_attribute(nc, var, "standard_name", standard);
    text_attribute(nc, var, "units", units);
  }
  standard.erase(std::find(standard.begin(), standard.end(), '\0'), standard.end());
  units.erase(std::find(units.begin(), units.end(), '\0'), units.end());
  if ((standard.starts_with("atmosphere_") || standard.starts_with("ocean_")) &&
      standard.find("_coordinate") != std::string::npos) {  // (ocean_s_coordinate_g2 too)
    what = standard;
    return true;
  }
  if (!units.empty() && units != "1") return false;
  bool some_not_whole = false;
  for (const double v : values) {
    if (!(v >= 0 && v <= 1)) return false;
    some_not_whole = some_not_whole || v != std::floor(v);
  }
  what = "values from 0 to 1 without units";
  return some_not_whole;
}

// The levels times `scale`, rounded (in `scaled`); whether every one was a
// whole number there (to a millionth of itself) within 32 bits.
static bool scaled_whole(const std::vector<double>& values, double scale, std::vector<double>& scaled) {
  bool whole = true;
  for (const double v : values) {
    const double x = v * scale, r = std::nearbyint(x);
    whole = whole && std::isfinite(x) && std::fabs(x - r) <= 1e-6 * std::max(1.0, std::fabs(x)) &&
            r >= -2147483648.0 && r <= 2147483647.0;
    scaled.push_back(r);
  }
  return whole;
}

// The level axis of a mapped variable. A dimensionless vertical coordinate
// (sigma and hybrid levels: 0.995, 0.9, ..., 0.5) is written times 10^6 in
// every file (0.995 becomes 995000, 1 becomes 1000000), so that a level has
// one label whatever the file's other levels. Other levels that are not
// whole numbers are written in the coarsest decimal scale in which every
// one is whole and fits 32 bits, and a sentence says so. Indices stay the
// last resort, said on standard error as in the listing, and are the ranks
// of the levels' values, so that the same levels get the same indices in
// every file whatever its direction: two files of opposite directions then
// differ in their labels, which xminy and nc2rec --like see, rather than
// pair 0.995 with 0.5 in silence.
axis_map map_level_axis(int nc, int dim, std::size_t length, const std::string& in) {
  axis_map m = axis_begun(nc, dim, length, level_axis_kind);
  const std::vector<double>& values = m.values;
  axis_labels a = label_axis(values, length);
  const std::string axis_name = dim_name(nc, dim);
  char first[64];
  if (std::string what; values.size() == length && fraction_levels(nc, dim, values, what)) {
    std::vector<double> scaled;
    const bool whole = scaled_whole(values, 1e6, scaled);
    axis_labels b = label_axis(scaled, length);
    if (whole && !b.indices) {
      std::snprintf(first, sizeof first, "%.10g as %d", values.front(), static_cast<int>(b.values.front()));
      m.labels = std::move(b);
      m.rule = axis_map::scaled;
      m.scale = 1e6;
      m.sentence = "nc2rec: the levels of " + axis_name + " in " + quoted(in) +
                   " are a dimensionless vertical coordinate (" + what + "); they are written times 1000000 in every file (" +
                   first + "): rec2nc --like " + quoted(in) + " gives their values back";
      return m;
    }
    // Not millionths, or beyond 32 bits at that scale, or not one way: the
    // ranks, as for any axis whose values no label holds.
    a.indices = true;
    a.values.clear();
    a.why = b.indices ? b.why : "a dimensionless level is not a whole number of millionths within 32 bits";
  }
  if (!a.indices || a.why.empty()) {
    m.rule = a.indices ? axis_map::indices : axis_map::as_is;
    m.labels = std::move(a);
    return m;
  }
  if (a.why.rfind("its value", 0) == 0) {
    double scale = 1;
    for (int digits = 1; digits <= 9; ++digits) {
      scale *= 10;
      std::vector<double> scaled;
      if (!scaled_whole(values, scale, scaled)) continue;
      axis_labels b = label_axis(scaled, length);
      if (b.indices) break;  // they do not run one way: indices by value
      char times[32];
      std::snprintf(first, sizeof first, "%.10g as %d", values.front(), static_cast<int>(b.values.front()));
      std::snprintf(times, sizeof times, "%.0f", scale);
      m.labels = std::move(b);
      m.rule = axis_map::scaled;
      m.scale = scale;
      m.sentence = "nc2rec: the levels of " + axis_name + " in " + quoted(in) + " are not whole numbers; they are written times " +
                   times + " (" + first + "): rec2nc --like " + quoted(in) + " gives their values back";
      return m;
    }
  }
  // Ranks of the values (ties in file order); a NaN ranks last.
  std::vector<std::size_t> order(values.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return std::isnan(values[y]) ? !std::isnan(values[x]) : values[x] < values[y];
  });
  a.values.assign(values.size(), 0);
  for (std::size_t r = 0; r < order.size(); ++r) a.values[order[r]] = static_cast<std::int32_t>(r);
  a.why += "; indices in the order of the values, from the lowest";
  m.sentence = "nc2rec: the levels of " + axis_name + " in " + quoted(in) + " are the indices of its values from 0, lowest first (" +
               a.why + ")";
  m.labels = std::move(a);
  m.rule = axis_map::ranks;
  return m;
}

std::ptrdiff_t axis_map::place_of(std::int32_t label) const {
  if (labels.values.empty()) {  // indices in file order
    return label >= 0 && static_cast<std::size_t>(label) < length ? label : -1;
  }
  const auto at = std::find(labels.values.begin(), labels.values.end(), label);
  return at == labels.values.end() ? -1 : at - labels.values.begin();
}

namespace {

// The labels of an axis as nc2rec writes them, its sentence said.
axis_labels said(axis_map m) {
  if (!m.sentence.empty()) std::fprintf(stderr, "%s\n", m.sentence.c_str());
  return std::move(m.labels);
}

// Why a variable whose last two dimensions are `y` and `x` is on no grid of
// latitude and longitude, in words that name them and say what is wanted.
std::string off_grid(int nc, int y, int x) {
  const axis a = axis_of(nc, y), b = axis_of(nc, x);
  const std::string found = "its last two dimensions are (" + dim_name(nc, y) + ", " + dim_name(nc, x) + ")";
  if (a == axis::lon && b == axis::lat)
    return found + ": a longitude before a latitude, where a record's rows are latitudes; turn them with ncpdq -a " +
           dim_name(nc, x) + "," + dim_name(nc, y) + " first";
  return found + ", which are not a latitude and a longitude in that order (known by their coordinates' units, "
                 "standard_name or axis, or by names such as lat and lon); a projected grid (WRF's south_north, "
                 "west_east) goes to one with cdo remapbil first";
}

// Why variable v is not mapped to records: nullptr when it is, "" for a
// variable passed over quietly (a coordinate, one that describes others),
// else the words for the line of those left out (`why` holds them).
const char* why_not_mapped(int nc, int v, const std::map<std::string, std::string>& describing,
                           std::string* why = nullptr) {
  char name_buf[NC_MAX_NAME + 1];
  nc_type type = NC_NAT;
  int ndims = 0, dims[NC_MAX_VAR_DIMS];
  if (nc_inq_var(nc, v, name_buf, &type, &ndims, dims, nullptr) != NC_NOERR) return "";
  const std::string name = name_buf;
  int dim_of_name = -1;
  const bool coordinate = ndims == 1 && nc_inq_dimid(nc, name_buf, &dim_of_name) == NC_NOERR && dim_of_name == dims[0];
  if (coordinate || name == "record_label" || name == "record_slot" || name == "record_text") return "";
  if (const auto d = describing.find(name); d != describing.end()) {
    // A field on the grid that describes others (areacella, a land
    // fraction) is data a user wants back: said, not passed over.
    const bool gridded = ndims >= 2 && axis_of(nc, dims[ndims - 2]) == axis::lat && axis_of(nc, dims[ndims - 1]) == axis::lon;
    if (gridded && d->second == "cell_measures")
      return "the cell measure another variable's cell_measures names, which no record carries; rec2nc --like gives "
             "it back from the template";
    if (gridded && d->second == "ancillary_variables")
      return "an ancillary variable another variable's ancillary_variables names, which no record carries";
    return "";
  }
  if (type == NC_CHAR || type == NC_STRING) return "text";
  if (type > NC_STRING) return "a type of its own";
  if (ndims < 2) return "fewer than two dimensions, no grid of latitude and longitude";
  if (axis_of(nc, dims[ndims - 2]) != axis::lat || axis_of(nc, dims[ndims - 1]) != axis::lon) {
    if (!why) return "not on a latitude-longitude grid";
    *why = off_grid(nc, dims[ndims - 2], dims[ndims - 1]);
    return why->c_str();
  }
  return nullptr;
}

// Groups below the root are not read; a file that has some is told so.
void say_groups_not_read(const run_state& s) {
  int groups = 0;
  if (nc_inq_grps(s.nc, &groups, nullptr) != NC_NOERR || groups <= 0) return;
  std::vector<int> ids(static_cast<std::size_t>(groups));
  std::string list;
  if (nc_inq_grps(s.nc, &groups, ids.data()) == NC_NOERR) {
    for (int id : ids) {
      char name[NC_MAX_NAME + 1] = "?";
      nc_inq_grpname(id, name);
      list += (list.empty() ? "/" : ", /") + std::string(name);
    }
  }
  std::fprintf(stderr, "nc2rec: the groups %s of %s are not read: only the variables of its root group are mapped\n",
               list.c_str(), quoted(s.in).c_str());
}

// A field on one level in a file rec2nc wrote (or the engine read) carries
// its level as a scalar coordinate of its own, NAME_level (an int with
// axis "Z" and long_name "level"), which cdo, NCO and xarray keep through
// their operators, attributes or not: the level comes from there. Another
// scalar level is taken only in a file that still has rec2nc's record
// table, where it is the one the variable names: a scalar height of 2 m
// beside a CMIP tas has always been level 0, and files converted before
// pair by that. (xarray names every scalar coordinate of a dataset beside
// each of its variables.)
std::int32_t scalar_level(int nc, int v, const std::string& var_name) {
  std::size_t len = 0;
  const bool rec2nc_file = nc_inq_attlen(nc, NC_GLOBAL, file_attr, &len) == NC_NOERR;
  std::vector<std::int32_t> found;
  for (const std::string& name : attribute_words(nc, v, "coordinates")) {
    int c = -1, ndims = -1;
    nc_type type = NC_NAT;
    std::string axis_name, long_name;
    if (nc_inq_varid(nc, name.c_str(), &c) != NC_NOERR || nc_inq_varndims(nc, c, &ndims) != NC_NOERR || ndims != 0 ||
        nc_inq_vartype(nc, c, &type) != NC_NOERR || type != NC_INT || !text_attribute(nc, c, "axis", axis_name) ||
        axis_name != "Z")
      continue;
    int level = 0;
    if (nc_get_var_int(nc, c, &level) != NC_NOERR) continue;
    if (name == var_name + "_level" && text_attribute(nc, c, "long_name", long_name) && long_name == "level") return level;
    found.push_back(level);
  }
  return rec2nc_file && found.size() == 1 ? found[0] : 0;
}

// Variable v, which is mapped: its dimensions, the positions of its time
// and level among the leading ones (a time and a level at most; another
// dimension only when it has a single value), how its values decode, and
// the reading order that turns its rows south to north and its points east
// from 0.
mapped_variable map_variable(const run_state& s, int v) {
  const int nc = s.nc;
  char name_buf[NC_MAX_NAME + 1];
  nc_type type = NC_NAT;
  int ndims = 0, dims[NC_MAX_VAR_DIMS];
  must(nc_inq_var(nc, v, name_buf, &type, &ndims, dims, nullptr), "a variable of " + quoted(s.in));
  mapped_variable m;
  m.name = name_buf;
  m.dims.assign(dims, dims + ndims);
  for (int d : m.dims) {
    std::size_t n = 0;
    must(nc_inq_dimlen(nc, d, &n), "a dimension of " + quoted(s.in));
    m.lens.push_back(n);
  }
  m.ny = m.lens[m.lens.size() - 2];
  m.nx = m.lens.back();
  if (m.nx > 0 && m.ny > static_cast<std::size_t>(field_values) / m.nx)
    fail(tool, -3, "the variable " + m.name + " of " + quoted(s.in) + " has slices of " + std::to_string(m.ny) + " x " +
                       std::to_string(m.nx) + " values");
  std::string shape;
  for (int d : m.dims) shape += (shape.empty() ? "" : ", ") + dim_name(nc, d);
  for (std::size_t k = 0; k + 2 < m.dims.size(); ++k) {
    const axis a = axis_of(nc, m.dims[k]);
    int& slot = a == axis::time ? m.time : m.level;
    if ((a == axis::time || a == axis::level) && slot < 0) {
      slot = static_cast<int>(k);
      continue;
    }
    if (m.lens[k] == 1) continue;
    const std::string extra = dim_name(nc, m.dims[k]);
    fail(tool, -2,
         "the variable " + m.name + " of " + quoted(s.in) + " has the dimensions (" + shape +
             "): a record's label holds a time step and a level beside the grid, not " + extra + " (" +
             std::to_string(m.lens[k]) + " values); select one first, e.g. ncks -d " + extra + ",0 " + s.in + " one.nc" +
             "; nothing was written");
  }
  if (m.level < 0) m.level_scalar = scalar_level(nc, v, m.name);
  m.dec = decoding_of(nc, v, type);
  grid_place place = place_on_grid(nc, m.dims[m.dims.size() - 2], m.dims.back());
  m.out_nx = place.out_nx;
  m.rows = std::move(place.rows);
  m.points = std::move(place.points);
  m.grid = place.grid;
  if (place.cyclic && s.told_cyclic.insert(m.dims.back()).second) {
    const std::vector<double> longitudes = coordinate_values(nc, m.dims.back());
    std::fprintf(stderr,
                 "nc2rec: the longitudes %s of %s go once round the globe and end on the first again (%.10g and "
                 "%.10g): the repeated last column is left out, and the grid is written as a global one of %zu "
                 "points from longitude 0 eastward\n",
                 dim_name(nc, m.dims.back()).c_str(), quoted(s.in).c_str(), longitudes.front(), longitudes.back(),
                 m.out_nx);
  }
  return m;
}

// The variables that become records, in the file's order; those left out
// are said in one line, and a file with none ends the run.
std::vector<mapped_variable> mapped_variables(const run_state& s) {
  say_groups_not_read(s);
  int nvars = 0;
  must(nc_inq_nvars(s.nc, &nvars), "the variables of " + quoted(s.in));
  const std::map<std::string, std::string> describing = describing_variables(s.nc, nvars);
  std::vector<mapped_variable> mapped;
  std::string left_out, first_off_grid;
  for (int v = 0; v < nvars; ++v) {
    char name_buf[NC_MAX_NAME + 1];
    must(nc_inq_varname(s.nc, v, name_buf), "a variable of " + quoted(s.in));
    std::string words;
    if (const char* why = why_not_mapped(s.nc, v, describing, &words)) {
      if (*why) left_out += (left_out.empty() ? "" : ", ") + std::string(name_buf) + " (" + why + ")";
      if (!words.empty() && first_off_grid.empty()) first_off_grid = std::string(name_buf) + ": " + words;
      continue;
    }
    mapped.push_back(map_variable(s, v));
  }
  if (!left_out.empty()) std::fprintf(stderr, "nc2rec: left out of %s: %s\n", quoted(s.in).c_str(), left_out.c_str());
  if (mapped.empty())
    fail(tool, -2, quoted(s.in) + " holds no numeric variable whose last two dimensions are a latitude and a longitude" +
                       (first_off_grid.empty() ? "" : " (" + first_off_grid + ")") + "; nothing was written");
  // Beside a series, a field without time (orography, a land mask) would
  // stand among the first step's fields and, in a climatology that holds
  // it too, come back at every rewind to pair with a field of the series.
  // It is left out, said, unless asked for; a file of such fields alone
  // keeps them.
  const bool series = std::any_of(mapped.begin(), mapped.end(), [](const mapped_variable& m) { return m.time >= 0; });
  if (series && !s.opt.invariant) {
    std::string names;
    std::erase_if(mapped, [&](const mapped_variable& m) {
      if (m.time >= 0) return false;
      names += (names.empty() ? "" : ", ") + m.name;
      return true;
    });
    if (!names.empty())
      std::fprintf(stderr,
                   "nc2rec: left out of %s, having no time beside variables that have it: %s (nc2rec --invariant "
                   "writes them once, among the first time step's fields; convert them alone with ncks -v)\n",
                   quoted(s.in).c_str(), names.c_str());
  }
  return mapped;
}

// Record names, unique; the user's choices first.
std::vector<std::string> name_records(const run_state& s, std::vector<mapped_variable>& mapped) {
  std::vector<std::string> names;
  for (const mapped_variable& m : mapped) names.push_back(m.name);
  for (const auto& [ncname, chosen] : s.opt.names)
    if (std::find(names.begin(), names.end(), ncname) == names.end())
      fail(tool, -1, "--name " + ncname + "=" + chosen + ": " + quoted(s.in) + " has no variable " + ncname + " that is mapped");
  std::string why;
  auto four_names = record_names(names, s.opt.names, why);
  if (!four_names) fail(tool, -1, why);
  for (std::size_t k = 0; k < mapped.size(); ++k) mapped[k].record_name = records::code_of((*four_names)[k]);
  return std::move(*four_names);
}

// The time and level axes, each decided once, and how many fields and
// time steps the variables hold (a variable without time counts once).
struct field_count {
  std::map<int, axis_labels> axes;
  std::int64_t slices = 0;
  std::size_t steps = 0;
  bool untimed = false;
};

field_count count_fields(const run_state& s, const std::vector<mapped_variable>& mapped) {
  const int nc = s.nc;
  field_count c;
  for (const mapped_variable& m : mapped) {
    for (int at : {m.time, m.level})
      if (at >= 0 && !c.axes.contains(m.dims[static_cast<std::size_t>(at)])) {
        const int dim = m.dims[static_cast<std::size_t>(at)];
        const std::size_t length = m.lens[static_cast<std::size_t>(at)];
        // A climatology laid out on a series takes the series' steps.
        c.axes[dim] = at != m.time             ? said(map_level_axis(nc, dim, length, s.in))
                      : s.opt.steps_from.empty() ? said(map_time_axis(nc, dim, length, s.in))
                                                 : axis_labels{};
      }
    std::int64_t n = 1;
    for (std::size_t d = 0; d + 2 < m.lens.size(); ++d)
      n = m.lens[d] > static_cast<std::size_t>(INT64_MAX / std::max<std::int64_t>(n, 1)) ? INT64_MAX : n * static_cast<std::int64_t>(m.lens[d]);
    c.slices = n > INT64_MAX - c.slices ? INT64_MAX : c.slices + n;
    if (m.time >= 0) c.steps = std::max(c.steps, m.lens[static_cast<std::size_t>(m.time)]);
    else c.untimed = true;
  }
  if (c.slices == 0) {
    std::string empty;
    for (const mapped_variable& m : mapped)
      for (std::size_t d = 0; d + 2 < m.lens.size(); ++d)
        if (m.lens[d] == 0 && empty.empty()) empty = "the dimension " + dim_name(nc, m.dims[d]) + " of " + m.name + " is empty";
    fail(tool, -2, quoted(s.in) + " holds no field: " + empty + "; nothing was written");
  }
  return c;
}

// What the listing says before the records: names that are not the
// variables', and axes whose indices replace their values.
void list_names_and_indices(const run_state& s, const std::vector<mapped_variable>& mapped,
                            const std::vector<std::string>& four_names, const field_count& c) {
  for (std::size_t k = 0; k < mapped.size(); ++k) {
    std::string padded = mapped[k].name.substr(0, 4);
    padded.resize(4, ' ');
    if (four_names[k] != padded || mapped[k].name.size() > 4)
      units::write_line(units::stdout_unit, " NAME    " + four_names[k] + "  " + mapped[k].name);
  }
  for (const auto& [dim, labels] : c.axes) {
    if (!labels.indices || labels.why.empty()) continue;
    bool is_time = false;
    for (const mapped_variable& m : mapped) is_time = is_time || (m.time >= 0 && m.dims[static_cast<std::size_t>(m.time)] == dim);
    units::write_line(units::stdout_unit, std::string(is_time ? " STEPS   " : " LEVELS  ") + dim_name(s.nc, dim) +
                                              " ARE INDICES FROM 0: " + labels.why);
  }
}

std::int32_t level_at(const mapped_variable& m, std::size_t l, const field_count& c) {
  return m.level >= 0 ? c.axes.at(m.dims[static_cast<std::size_t>(m.level)]).at(l) : m.level_scalar;
}

// Within a time step: variable (in the file's order), then level (in the
// order of the file's level coordinate); with --like, in the order of the
// template's first time step. Each entry is (variable, level index).
std::vector<std::array<std::size_t, 2>> order_within_step(const run_state& s, const std::vector<mapped_variable>& mapped,
                                                          const field_count& c) {
  std::vector<std::array<std::size_t, 2>> order;
  for (std::size_t k = 0; k < mapped.size(); ++k) {
    const mapped_variable& m = mapped[k];
    const std::size_t levels = m.level >= 0 ? m.lens[static_cast<std::size_t>(m.level)] : 1;
    for (std::size_t l = 0; l < levels; ++l) order.push_back({k, l});
  }
  if (s.opt.like.empty()) return order;
  std::vector<bool> present(s.opt.like_places.size(), false);
  std::vector<int> position;
  for (const auto& [k, l] : order) {
    const std::int32_t level = level_at(mapped[k], l, c);
    check_like(s.in, s.opt, mapped[k].record_name, level, mapped[k].grid);
    position.push_back(like_position(s.opt, mapped[k].record_name, level));
    present[static_cast<std::size_t>(position.back())] = true;
  }
  check_like_covered(s.in, s.opt, present);
  std::vector<std::size_t> by(order.size());
  for (std::size_t i = 0; i < by.size(); ++i) by[i] = i;
  std::stable_sort(by.begin(), by.end(), [&](std::size_t a, std::size_t b) { return position[a] < position[b]; });
  std::vector<std::array<std::size_t, 2>> sorted;
  for (const std::size_t i : by) sorted.push_back(order[i]);
  return sorted;
}

// A last column left out as the repeat of the first (its longitude the
// first's plus 360) must hold the first column's values, row for row (a
// missing value where the first has one): otherwise it is data of its own,
// which leaving out would lose. The slab is in `raw`, in the file's order.
void check_repeated_column(const run_state& s, const mapped_variable& m, std::size_t t, std::size_t l) {
  for (std::size_t j = 0; j < m.ny; ++j) {
    const double first = raw[j * m.nx], last = raw[j * m.nx + m.nx - 1];
    if (first == last || (std::isnan(first) && std::isnan(last))) continue;
    const int lon_dim = m.dims.back();
    const auto shown = [](double v) {
      char text[32];
      std::snprintf(text, sizeof text, "%.10g", v);
      return std::string(text);
    };
    fail(tool, -2,
         "the last longitude of " + dim_name(s.nc, lon_dim) + " in " + quoted(s.in) +
             " is the first again, but the variable " + m.name + " holds other values there (time index " +
             std::to_string(t) + ", level index " + std::to_string(l) + ", row " + std::to_string(j) + ": " +
             shown(last) + " against " + shown(first) + "), so it is not a repeat of the first column; "
             "keep the columns wanted with ncks -d " + dim_name(s.nc, lon_dim) + ",0," + std::to_string(m.nx - 2) +
             "; nothing was written");
  }
}

// One field of variable m: time t, level index l, read, turned to south to
// north and east from 0, and written as a record.
void write_slice(run_state& s, const mapped_variable& m, std::size_t t, std::size_t l, const field_count& c,
                 std::int32_t step) {
  const std::size_t rank = m.dims.size();
  std::vector<std::size_t> start(rank, 0), count(rank, 1);
  if (m.time >= 0) start[static_cast<std::size_t>(m.time)] = t;
  if (m.level >= 0) start[static_cast<std::size_t>(m.level)] = l;
  count[rank - 2] = m.ny;
  count[rank - 1] = m.nx;
  const std::size_t n = m.ny * m.nx, out = m.ny * m.out_nx;
  const bool turned = !m.rows.empty() || !m.points.empty();
  double* into = turned ? raw.data() : field.data();
  std::int64_t missing = read_decoded(s.nc, m.dec, start.data(), count.data(), n, into, m.name);
  if (m.out_nx < m.nx) check_repeated_column(s, m, t, l);
  if (turned) missing = turned_into_field(m.ny, m.nx, m.out_nx, m.rows, m.points);
  put(s,
      {records::code_of("GRID"), step, m.record_name, level_at(m, l, c), static_cast<std::int32_t>(m.out_nx),
       static_cast<std::int32_t>(m.ny), m.grid, s.opt.density},
      static_cast<std::int64_t>(out), missing, m.name);
}

// A climatology of cdo's (its newest history line a ymon*, yday* or yseas*
// operator) converted on its own: xminy will pair its fields with a
// series' by position, right only where the series begins where the
// climatology does and its years hold the same days. Said, with the way
// that lays it out on the series' dates.
void say_climatology_route(const run_state& s) {
  std::string history;
  if (!text_attribute(s.nc, NC_GLOBAL, "history", history)) return;
  const std::string newest = history.substr(0, history.find('\n'));
  const auto cdo = newest.find("cdo ");
  if (cdo == std::string::npos) return;
  std::size_t at = cdo;
  while (at < newest.size()) {
    const std::size_t end = std::min(newest.find(' ', at), newest.size());
    std::string word = newest.substr(at, end - at);
    at = end + 1;
    if (word.starts_with("-")) word.erase(0, 1);
    word = word.substr(0, word.find(','));
    for (const auto& [prefix, option, what] : {std::array<const char*, 3>{"ymon", "--ymon", "month"},
                                               std::array<const char*, 3>{"yday", "--yday", "day of the year"},
                                               std::array<const char*, 3>{"yseas", "--yseas", "season"}})
      if (word.starts_with(prefix) && word.size() > std::strlen(prefix) && word.find("sub") == std::string::npos &&
          word.find("add") == std::string::npos && word.find("mul") == std::string::npos &&
          word.find("div") == std::string::npos) {
        std::fprintf(stderr,
                     "nc2rec: %s is a climatology of cdo %s (a field per %s): xminy pairs its fields with a series' "
                     "by position, which meets each step's own %s only where the series begins where it does and "
                     "its years hold the same days; nc2rec %s SERIES.nc %s OUT.rec lays it out on the series' dates "
                     "(cdo %ssub's answer)\n",
                     quoted(s.in).c_str(), word.c_str(), what, what, option, s.in.c_str(), prefix);
        return;
      }
  }
}

void from_variables(run_state& s) {
  if (s.opt.steps_from.empty()) say_climatology_route(s);
  std::vector<mapped_variable> mapped = mapped_variables(s);
  const std::vector<std::string> four_names = name_records(s, mapped);
  const field_count c = count_fields(s, mapped);
  list_names_and_indices(s, mapped, four_names, c);
  // Time step outermost, then the order within a step.
  const std::vector<std::array<std::size_t, 2>> order = order_within_step(s, mapped, c);
  // Laid out on a series, round r is the file's time index steps_from[r].
  const std::vector<std::size_t>& from = s.opt.steps_from;
  const std::size_t rounds = from.empty() ? std::max<std::size_t>(c.steps, c.untimed ? 1 : 0) : from.size();
  progress bar("nc2rec", from.empty() ? c.slices : static_cast<std::int64_t>(rounds * order.size()),
               c.slices > 5000 || rounds * order.size() > 5000);
  std::int64_t done = 0;
  for (std::size_t r = 0; r < rounds; ++r) {
    const std::size_t t = from.empty() ? r : from[r];
    for (const auto& [k, l] : order) {
      const mapped_variable& m = mapped[k];
      if (m.time >= 0 ? t >= m.lens[static_cast<std::size_t>(m.time)] : r > 0) continue;
      const std::int32_t step = m.time < 0          ? 0
                                : from.empty() ? c.axes.at(m.dims[static_cast<std::size_t>(m.time)]).at(t)
                                               : s.opt.step_labels[r];
      write_slice(s, m, t, l, c, step);
      bar.step(++done);
    }
  }
}

// The bytes the variables of a classic-format file hold at the least (no
// header, no padding), saturating: a file shorter than that was cut short
// or is still being written, and the library would read its missing part
// as fill values.
std::int64_t least_data_bytes(int nc) {
  int format = 0, nvars = 0, unlimited = -1;
  if (nc_inq_format(nc, &format) != NC_NOERR || nc_inq_nvars(nc, &nvars) != NC_NOERR ||
      nc_inq_unlimdim(nc, &unlimited) != NC_NOERR ||
      (format != NC_FORMAT_CLASSIC && format != NC_FORMAT_64BIT_OFFSET && format != NC_FORMAT_CDF5))
    return 0;
  const auto times = [](std::int64_t a, std::int64_t b) { return b != 0 && a > INT64_MAX / b ? INT64_MAX : a * b; };
  std::int64_t total = 0;
  for (int v = 0; v < nvars; ++v) {
    nc_type type = NC_NAT;
    int ndims = 0, dims[NC_MAX_VAR_DIMS];
    std::size_t size = 0;
    if (nc_inq_var(nc, v, nullptr, &type, &ndims, dims, nullptr) != NC_NOERR || nc_inq_type(nc, type, nullptr, &size) != NC_NOERR)
      return 0;
    std::int64_t bytes = static_cast<std::int64_t>(size);
    for (int d = 0; d < ndims; ++d) {
      std::size_t len = 0;
      if (nc_inq_dimlen(nc, dims[d], &len) != NC_NOERR) return 0;
      bytes = times(bytes, len > static_cast<std::size_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(len));
    }
    total = bytes > INT64_MAX - total ? INT64_MAX : total + bytes;
  }
  return total;
}

}  // namespace

std::vector<std::pair<std::string, int>> mapped_variables(int nc, const std::map<std::string, std::string>& chosen) {
  int nvars = 0;
  if (nc_inq_nvars(nc, &nvars) != NC_NOERR) return {};
  const std::map<std::string, std::string> describing = describing_variables(nc, nvars);
  std::vector<std::string> names;
  std::vector<int> ids;
  for (int v = 0; v < nvars; ++v) {
    char name[NC_MAX_NAME + 1] = {};
    if (why_not_mapped(nc, v, describing) || nc_inq_varname(nc, v, name) != NC_NOERR) continue;
    names.emplace_back(name);
    ids.push_back(v);
  }
  std::string why;
  const auto four = record_names(names, chosen, why);
  std::vector<std::pair<std::string, int>> out;
  if (!four) return out;
  for (std::size_t k = 0; k < ids.size(); ++k) out.emplace_back((*four)[k], ids[k]);
  return out;
}

int axis_kind(int nc, int dim) { return static_cast<int>(axis_of(nc, dim)); }

grid_place place_on_grid(int nc, int lat_dim, int lon_dim) {
  grid_place p;
  if (nc_inq_dimlen(nc, lat_dim, &p.ny) != NC_NOERR || nc_inq_dimlen(nc, lon_dim, &p.nx) != NC_NOERR) p.ny = p.nx = 0;
  const std::vector<double> latitudes = coordinate_values(nc, lat_dim);
  const std::vector<double> longitudes = coordinate_values(nc, lon_dim);
  p.rows = rows_south_to_north(latitudes);
  p.out_nx = p.nx;
  if (longitudes.size() == p.nx && repeats_first_column(longitudes)) {
    // Left out, and the rest laid out as any global grid, from 0 eastward,
    // so that such a file's points pair with those of a file on the same
    // grid without the repeat.
    p.cyclic = true;
    p.out_nx = p.nx - 1;
    p.points = points_from_zero_east(std::vector<double>(longitudes.begin(), longitudes.end() - 1));
    if (p.points.empty())
      for (std::size_t i = 0; i < p.out_nx; ++i) p.points.push_back(i);
  } else {
    p.points = points_from_zero_east(longitudes);
  }
  p.grid = grid_word(latitudes, longitudes, p.rows, p.points, p.ny, p.out_nx);
  return p;
}

namespace {

// The one time dimension of the gridded variables of a file, and the dates
// of its steps. A file without one, or whose time gives no dates, ends the
// run in words.
struct dated_time {
  int dim = -1;
  std::size_t length = 0;
  std::vector<calendar_date> dates;
};

dated_time dated_time_of(int nc, const std::string& in, const std::string& role, bool may_lack_dates = false) {
  int nvars = 0;
  must(nc_inq_nvars(nc, &nvars), "the variables of " + quoted(in));
  std::set<int> dims;
  for (int v = 0; v < nvars; ++v) {
    int ndims = 0, ids[NC_MAX_VAR_DIMS];
    if (nc_inq_var(nc, v, nullptr, nullptr, &ndims, ids, nullptr) != NC_NOERR || ndims < 3) continue;
    for (int k = 0; k + 2 < ndims; ++k)
      if (axis_of(nc, ids[k]) == axis::time) dims.insert(ids[k]);
  }
  if (dims.size() != 1)
    fail(tool, -2,
         role + " " + quoted(in) + (dims.empty() ? " has no time axis along its gridded variables"
                                                 : " has more than one time axis (" + dim_name(nc, *dims.begin()) +
                                                       ", " + dim_name(nc, *std::next(dims.begin())) + ")") +
             ", which its dates would come from; nothing was written");
  dated_time t;
  t.dim = *dims.begin();
  must(nc_inq_dimlen(nc, t.dim, &t.length), "a dimension of " + quoted(in));
  const std::string name = dim_name(nc, t.dim);
  std::string units, calendar, why;
  time_attributes(nc, t.dim, units, calendar);
  const std::vector<double> values = coordinate_values(nc, t.dim);
  if (values.size() != t.length) why = "it has no coordinate variable " + name + " of its times";
  if (why.empty() && units.empty()) why = "its time axis \"" + name + "\" has no units";
  if (!why.empty() || !dates_of(values, units, calendar, t.dates, why)) {
    t.dates.clear();
    if (may_lack_dates) return t;
    fail(tool, -2, "the dates of " + role + " " + quoted(in) + " cannot be known: " + why + "; nothing was written");
  }
  return t;
}

std::string date_words(const calendar_date& d) {
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d", static_cast<long long>(d.year), d.month, d.day);
  return text;
}

}  // namespace

void lay_on_series(int series, const std::string& series_name, int clim, const std::string& clim_name, int by,
                   nc2rec_options& options) {
  const climatology_kind kind = by == by_month ? climatology_kind::month
                                : by == by_day ? climatology_kind::day
                                               : climatology_kind::season;
  const char* const option = by == by_month ? "--ymon" : by == by_day ? "--yday" : "--yseas";
  const char* const made_by = by == by_month ? "cdo ymonmean" : by == by_day ? "cdo ydaymean" : "cdo yseasmean";
  const bool seasons = kind == climatology_kind::season;
  const dated_time c = dated_time_of(clim, clim_name, "the climatology", seasons);
  // Each key (month, month and day, season) once in the climatology.
  std::map<int, std::size_t> index_of;
  std::vector<int> keys;
  for (const calendar_date& d : c.dates) keys.push_back(climatology_key(d, kind));
  if (seasons && c.dates.empty() && c.length != 4) dated_time_of(clim, clim_name, "the climatology");  // says why
  // cdo's stamps of no date (below) are times of years in the millions,
  // whatever their month says.
  const bool dated = std::all_of(c.dates.begin(), c.dates.end(),
                                 [](const calendar_date& d) { return d.year > -100000 && d.year < 100000; });
  if (seasons && c.length == 4 && (!dated || std::set<int>(keys.begin(), keys.end()).size() < 4)) {
    // cdo 2.1's yseasmean stamps a season that crosses the turn of a year
    // with a time that is no date of it (years such as -5390243, from
    // memory it never set, so that the month may be any), and its own
    // yseassub then refuses the file; its seasons stand in its fixed order
    // all the same.
    std::fprintf(stderr,
                 "nc2rec: the times of the climatology %s do not name four seasons, as cdo's yseasmean writes some: "
                 "its four fields are taken in yseasmean's order, DJF, MAM, JJA, SON\n",
                 quoted(clim_name).c_str());
    keys = {0, 1, 2, 3};
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const int key = keys[i];
    if (const auto [at, fresh] = index_of.emplace(key, i); !fresh)
      fail(tool, -2,
           "the climatology " + quoted(clim_name) + " holds " + key_words(key, kind) + " twice (" +
               date_words(c.dates[at->second]) + " and " + date_words(c.dates[i]) + ", time indices " +
               std::to_string(at->second) + " and " + std::to_string(i) + "): " + option +
               " takes one field per " + (by == by_month ? "month" : by == by_day ? "day of the year" : "season") +
               ", as " + made_by + " writes it; nothing was written");
  }
  const dated_time s = dated_time_of(series, series_name, "the series");
  const axis_labels labels = said(map_time_axis(series, s.dim, s.length, series_name));
  options.steps_from.clear();
  options.step_labels.clear();
  for (std::size_t i = 0; i < s.dates.size(); ++i) {
    const int key = climatology_key(s.dates[i], kind);
    const auto found = index_of.find(key);
    if (found == index_of.end())
      fail(tool, -2,
           "the climatology " + quoted(clim_name) + " holds no field for " + key_words(key, kind) + ", which step " +
               std::to_string(i) + " of the series " + quoted(series_name) + " (" + date_words(s.dates[i]) +
               ") needs: make it from a series in the same calendar that holds every " +
               (by == by_month ? "month" : by == by_day ? "day of the year" : "season") + " (" + made_by +
               "); nothing was written");
    options.steps_from.push_back(found->second);
    options.step_labels.push_back(labels.at(i));
  }
  if (options.steps_from.empty())
    fail(tool, -2, "the series " + quoted(series_name) + " has no time step; nothing was written");
}

std::vector<std::array<std::int32_t, 3>> first_step_of(const std::string& path, int unit) {
  if (const int err = units::open_existing(unit, path, units::form::unformatted))
    fail(tool, -1,
         "--like " + quoted(path) + " cannot be read: " + (err < 100000 ? std::strerror(err) : "it is another file of this run") +
             "; nothing was written");
  std::vector<std::array<std::int32_t, 3>> places;
  std::int32_t first_step = 0;
  const auto ibuf = records::icom.ibuf();
  for (bool ok = true, any = false;; any = true) {
    records::labget(unit, ibuf, ok);
    if (!ok) break;
    if (!any) first_step = ibuf[1];
    if (ibuf[1] != first_step) break;
    if (!records::is_text(ibuf[0])) places.push_back({ibuf[2], ibuf[3], ibuf[0] == records::code_of("GRID") ? ibuf[6] : 0});
  }
  units::close_unit(unit);
  if (places.empty()) {
    const std::string what = records::not_a_record_file(path);
    fail(tool, -1, "--like " + quoted(path) + " holds no field" + (what.empty() ? "" : " (" + what + ")") + "; nothing was written");
  }
  return places;
}

namespace {

// A netCDF-4 file stores only the chunks that were written; the others read
// as the fill value. A file of a few kilobytes may so declare a time axis of
// 2^31 - 1 steps and be read without end. A variable that declares more
// than `max_expansion` times the file's size (beyond what any compression
// gives real data) is refused before anything is read or written.
void refuse_unwritten(int nc, const std::string& in, std::int64_t file_bytes, std::int64_t max_expansion) {
  int format = 0;
  if (file_bytes <= 0 || nc_inq_format(nc, &format) != NC_NOERR ||
      (format != NC_FORMAT_NETCDF4 && format != NC_FORMAT_NETCDF4_CLASSIC))
    return;
  const double most = static_cast<double>(file_bytes) * static_cast<double>(max_expansion);
  int nvars = 0;
  must(nc_inq_nvars(nc, &nvars), "the variables of " + quoted(in));
  for (int v = 0; v < nvars; ++v) {
    int ndims = 0;
    nc_type type = NC_NAT;
    if (nc_inq_varndims(nc, v, &ndims) != NC_NOERR || ndims <= 0 || ndims > NC_MAX_VAR_DIMS ||
        nc_inq_vartype(nc, v, &type) != NC_NOERR)
      continue;
    std::array<int, NC_MAX_VAR_DIMS> dims{};
    std::size_t size = 0;
    if (nc_inq_vardimid(nc, v, dims.data()) != NC_NOERR || nc_inq_type(nc, type, nullptr, &size) != NC_NOERR) continue;
    double bytes = static_cast<double>(size);
    std::string shape;
    for (int d = 0; d < ndims; ++d) {
      std::size_t n = 0;
      if (nc_inq_dimlen(nc, dims[static_cast<std::size_t>(d)], &n) != NC_NOERR) n = 0;
      bytes *= static_cast<double>(n);
      shape += (shape.empty() ? "" : " x ") + std::to_string(n);
    }
    if (bytes <= most) continue;
    char name[NC_MAX_NAME + 1] = {};
    nc_inq_varname(nc, v, name);
    fail(tool, -2,
         "the variable " + std::string(name) + " of " + quoted(in) + " declares " + shape + " values, more than " +
             std::to_string(max_expansion) + " times the file's " + std::to_string(file_bytes) +
             " bytes: most of it was never written (it would read as missing values); if the file really holds that "
             "much, --max-expansion N raises the bound; nothing was written");
  }
}

}  // namespace

std::int64_t netcdf_to_records(int nc, const std::string& in_name, std::int64_t file_bytes, const nc2rec_options& options,
                               int unit, const std::function<void()>& open_output) {
  if (const std::int64_t least = least_data_bytes(nc); file_bytes >= 0 && least > file_bytes)
    fail(tool, -1,
         quoted(in_name) + " is shorter than its header says: its variables hold at least " + std::to_string(least) +
             " bytes, the file has " + std::to_string(file_bytes) + "; it was cut short or is still being written; nothing was written");
  refuse_unwritten(nc, in_name, file_bytes, options.max_expansion);
  run_state s{nc, in_name, options, unit, open_output, false, 0, {}};
  std::string why;
  // Every record but an empty field holds a value of a byte at least, and
  // a text record 8 characters: a table of more records than that (beyond
  // a few empty ones) is not this file's.
  const std::int64_t most_records = file_bytes < 0 ? std::int64_t{1} << 24 : file_bytes + (std::int64_t{1} << 20);
  const std::optional<record_table> table = read_record_table(nc, most_records, why);
  std::map<int, table_variable> vars;
  // A climatology laid out on a series is mapped from its variables.
  if (options.steps_from.empty() && table && table_agrees(nc, *table, vars, why)) {
    if (!options.names.empty()) fail(tool, -1, "--name names variables of a file that rec2nc did not write; " + quoted(in_name) + " keeps its records' own names");
    from_table(s, *table, vars);
  } else {
    if (!why.empty())
      std::fprintf(stderr,
                   "nc2rec: the record table of %s does not agree with its variables (%s), as after an edit by another tool; "
                   "the file is mapped like any other netCDF file\n",
                   quoted(in_name).c_str(), why.c_str());
    from_variables(s);
  }
  if (!s.opened) s.open_output();
  return s.written;
}

}  // namespace xminy::bridge
