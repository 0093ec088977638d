// rec2nc: a record file as netCDF, for the tools of the field (cdo, NCO,
// ncview, xarray).
//
//   rec2nc [--deflate N] [--time-units UNITS [--calendar C]] [--grid gaussian|regular] IN.rec OUT.nc
//
// One variable per field name, NAME(time, lev, lat, lon), "SPEC" and "FOUR"
// with a trailing dimension ri of 2 (real, imaginary), rows south to north
// (mapping.h). time (unlimited) holds the labels' time steps, lev the
// levels; a (step, level) that a name lacks holds the fill value, and so
// does a NaN. A name with few records for its places lists them instead
// (NAME(NAME_field, lat, lon) with NAME_step and NAME_level beside), so the
// output stays within a small multiple of its data. Values are the doubles
// the codec delivers, bit for bit. Every record's label words, its place and
// the text of text records are kept in the record table (mapping.h), so
// that nc2rec gives the record file back.
//
// The run: scan (the labels, one pass that steps over the data), plan (the
// variables, dimensions and places), define (the netCDF header, under a
// temporary name beside the output), copy (one field at a time), and the
// finished file renamed into place.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "xminy/bridge/common.h"
#include "xminy/bridge/mapping.h"
#include "xminy/records/fields.h"
#include "xminy/records/label.h"
#include "xminy/records/recio.h"
#include "xminy/run/endings.h"
#include "xminy/units/units.h"

using namespace xminy;

namespace {

constexpr const char* tool = "REC2NC";

constexpr const char* usage =
    "usage: rec2nc [--deflate N] [--time-units UNITS [--calendar C]] [--grid gaussian|regular] IN.rec OUT.nc\n"
    "Writes the record file IN.rec as netCDF: one variable per field name, with\n"
    "dimensions time (the time steps), lev (the levels), lat and lon.\n"
    "  --deflate N        netCDF-4, shuffled and deflated at level N (1 to 9)\n"
    "  --time-units U     CF units of the time steps, e.g. \"hours since 1979-01-01\"\n"
    "  --calendar C       the calendar of those units, e.g. noleap or 360_day\n"
    "  --grid gaussian    latitudes and longitudes of a Gaussian grid\n"
    "  --grid regular     equally spaced latitudes and longitudes\n"
    "Grid records hold their rows from south to north, from longitude 0 eastward.\n"
    "The listing shows every record converted. See rec2nc(1).";

std::array<double, bridge::field_values> field;

struct record_info {
  std::array<std::int32_t, 8> label;
  int group;              // index into groups, or text_slot / empty_slot
  int place = 0, level = 0;  // the slot: time (or field) index, level index
};

// The records of one name, kind and shape that go to one variable. A second
// record of the same (step, level) goes to the name's next group.
struct group {
  std::int32_t name, kind, ilg, ilat;
  bool complex;
  std::int64_t records = 0;
  std::set<std::int32_t> steps, levels;
  bool listed = false;  // laid out as a list of its records
  int first = -1;        // for the records that come again: the name's first group
  bool merged = false;   // ... when those went into it (it is a list too)
  std::vector<std::int32_t> level_list, list_steps, list_levels;
  int lev_dim = -1, lat_dim = -1, lon_dim = -1, field_dim = -1;
  int varid = -1, step_var = -1, level_var = -1;
  std::string var_name;
};

struct options {
  int deflate = 0;
  std::string time_units, calendar, grid, in, out;
};

// A level from 1 to 9, every character a digit.
int deflate_level(const std::string& v) {
  if (v.size() != 1 || v[0] < '1' || v[0] > '9')
    bridge::fail(tool, -1, "--deflate takes a level from 1 to 9, not " + v);
  return v[0] - '0';
}

options parse(int argc, char** argv) {
  options o;
  std::vector<std::string> positional;
  bridge::command_line args(tool, usage, argc, argv);
  std::string v;
  while (args.next()) {
    if (args.option("deflate", v)) {
      o.deflate = deflate_level(v);
    } else if (args.option("time-units", v)) {
      o.time_units = v;
      if (!bridge::is_cf_time_units(v))
        bridge::fail(tool, -1, "--time-units takes CF time units, a unit since a date, such as \"hours since 1979-01-01\" or \"days since 2000-01-01 00:00:00\", not \"" + v + "\"");
    } else if (args.option("calendar", v)) {
      o.calendar = v;
      if (!bridge::is_cf_calendar(o.calendar))
        bridge::fail(tool, -1, "--calendar takes a CF calendar (standard, proleptic_gregorian, noleap, 365_day, all_leap, 366_day, 360_day, julian or none), not \"" + o.calendar + "\"");
    } else if (args.option("grid", v)) {
      o.grid = v;
      if (o.grid != "gaussian" && o.grid != "regular")
        bridge::fail(tool, -1, "--grid is \"gaussian\" or \"regular\", not \"" + o.grid + "\"");
    } else {
      args.positional(positional);
    }
  }
  if (!o.calendar.empty() && o.time_units.empty())
    bridge::fail(tool, -1, "--calendar says how to count the time of --time-units, which is not given");
  if (positional.size() != 2) bridge::fail(tool, -1, "rec2nc takes an input record file and an output netCDF file (see rec2nc --help)");
  o.in = positional[0];
  o.out = positional[1];
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  bridge::start(tool, usage, argc, argv);
  const options opt = parse(argc, argv);

  struct stat st{};
  if (::stat(opt.in.c_str(), &st) != 0) units::fatal(1, "\"" + opt.in + "\" cannot be read", errno);
  if (S_ISDIR(st.st_mode)) units::fatal(1, "\"" + opt.in + "\" cannot be read", EISDIR);
  if (bridge::same_file(opt.in, opt.out))
    bridge::fail(tool, -4, "the output \"" + opt.out + "\" is the input file; nothing was written");
  if (const int err = units::open_existing(1, opt.in, units::form::unformatted))
    units::fatal(1, "open of \"" + opt.in + "\" failed", err);

  // ---- scan: the labels; the data records are stepped over.
  const auto ibuf = records::icom.ibuf();
  std::vector<record_info> recs;
  std::vector<group> groups;
  // The groups of each (name, kind, ilg, ilat): the first takes the first
  // record of each (step, level), the second (made when needed) the records
  // that come again to a place taken.
  std::map<std::array<std::int32_t, 4>, std::array<int, 2>> groups_of;
  std::set<std::array<std::int32_t, 6>> taken;
  std::size_t text_chars = 0;
  for (;;) {
    bool ok = false;
    records::labget(1, ibuf, ok);
    if (!ok) break;
    record_info r{};
    std::copy_n(ibuf.begin(), 8, r.label.begin());
    const std::int64_t nwds = bridge::values_of(r.label.data());
    if (nwds < 0 || nwds > bridge::field_values)
      bridge::fail(tool, -3, nwds < 0 ? "a record larger than any record holds" : "a field of " + std::to_string(nwds) + " values");
    if (records::is_text(r.label[0])) {
      r.group = bridge::text_slot;
      text_chars += static_cast<std::size_t>(8 * nwds);
    } else if (nwds == 0) {
      r.group = bridge::empty_slot;
    } else {
      const std::int32_t step = r.label[1], level = r.label[3];
      const std::array<std::int32_t, 4> key = {r.label[2], r.label[0], r.label[4], r.label[5]};
      const auto entry = groups_of.try_emplace(key, std::array<int, 2>{-1, -1}).first;
      const int which = taken.insert({key[0], key[1], key[2], key[3], step, level}).second ? 0 : 1;
      int& index = entry->second[static_cast<std::size_t>(which)];
      if (index < 0) {
        // Two negative dimensions make a count like any other: the grid takes
        // their sizes, the label keeps their signs.
        group fresh{};
        fresh.name = key[0];
        fresh.kind = key[1];
        fresh.ilg = key[2];
        fresh.ilat = key[3];
        fresh.complex = records::is_complex(key[1]);
        fresh.listed = which == 1;  // places come again: always a list
        fresh.first = which == 1 ? entry->second[0] : -1;
        groups.push_back(std::move(fresh));
        index = static_cast<int>(groups.size() - 1);
      }
      r.group = index;
      group& g = groups[static_cast<std::size_t>(r.group)];
      ++g.records;
      g.steps.insert(step);
      g.levels.insert(level);
    }
    recs.push_back(r);
  }
  if (recs.empty()) {
    const std::string what = records::not_a_record_file(opt.in);
    if (!what.empty()) bridge::fail(tool, -2, "\"" + opt.in + "\" holds no record: " + what + "; nothing was written");
  }
  if (recs.size() > 2147483647u / 8) bridge::fail(tool, -3, "a record table of " + std::to_string(recs.size()) + " records");

  // ---- plan: each group on the shared time axis and its levels, or, when
  // that grid would be mostly empty, as a list of its records. When a name's
  // first group is a list, the records that came again to its places join
  // it: one list.
  std::set<std::int32_t> all_steps;
  for (const group& g : groups) all_steps.insert(g.steps.begin(), g.steps.end());
  std::set<std::int32_t> steps;
  for (group& g : groups) {
    if (g.first >= 0) continue;
    const auto places = static_cast<double>(all_steps.size()) * static_cast<double>(g.levels.size());
    g.listed = places > static_cast<double>(bridge::places_per_record * g.records);
    if (!g.listed) steps.insert(g.steps.begin(), g.steps.end());
    g.level_list.assign(g.levels.begin(), g.levels.end());
  }
  for (group& g : groups) {
    group* first = g.first >= 0 ? &groups[static_cast<std::size_t>(g.first)] : nullptr;
    if (first && first->listed) {
      first->records += g.records;
      g.merged = true;
    }
  }
  for (record_info& r : recs)
    if (r.group >= 0 && groups[static_cast<std::size_t>(r.group)].merged) r.group = groups[static_cast<std::size_t>(r.group)].first;
  const std::vector<std::int32_t> step_list(steps.begin(), steps.end());
  std::vector<std::int32_t> listed_count(groups.size(), 0);
  int text_index = 0;
  for (record_info& r : recs) {
    if (r.group == bridge::text_slot) {
      r.place = text_index++;
    } else if (r.group >= 0) {
      group& g = groups[static_cast<std::size_t>(r.group)];
      if (g.listed) {
        r.place = listed_count[static_cast<std::size_t>(r.group)]++;
        g.list_steps.push_back(r.label[1]);
        g.list_levels.push_back(r.label[3]);
      } else {
        r.place = static_cast<int>(std::lower_bound(step_list.begin(), step_list.end(), r.label[1]) - step_list.begin());
        r.level = static_cast<int>(std::lower_bound(g.level_list.begin(), g.level_list.end(), r.label[3]) - g.level_list.begin());
      }
    }
  }

  // The second pass starts from the beginning: an input that cannot go back
  // (a long pipe) ends the run here, before any output exists.
  units::rewind_unit(1);

  // ---- define: dimensions, variables, attributes, under a temporary name.
  bridge::staged_output out(opt.out);
  int nc = -1;
  // Large blocks for the classic format's own buffering: a field is written
  // in a few system calls, not in thousands.
  std::size_t block = std::size_t{4} << 20;
  bridge::check(nc__create(out.temporary().c_str(), NC_CLOBBER | (opt.deflate ? NC_NETCDF4 : NC_64BIT_OFFSET), 0, &block, &nc),
                "creating \"" + opt.out + "\"", tool);
  const auto must = [&](int status, const std::string& what) { bridge::check(status, what, tool); };
  const auto text_attr = [&](int var, const char* name, const std::string& value) {
    must(nc_put_att_text(nc, var, name, value.size(), value.c_str()), std::string("the attribute ") + name);
  };
  const auto suffixed = [](const std::string& base, std::size_t count) {
    return count == 0 ? base : base + "_" + std::to_string(count + 1);
  };
  // A variable or dimension name not yet in the file: base, base_2, ...;
  // the coordinates' names are taken before the first call.
  std::set<std::string> names_taken;
  std::map<std::string, std::size_t> next_suffix;
  const auto free_name = [&](const std::string& base) {
    for (std::size_t& k = next_suffix[base];; ++k) {
      std::string name = suffixed(base, k);
      if (names_taken.insert(name).second) return name;
    }
  };
  int time_dim = -1, ri_dim = -1;
  must(nc_def_dim(nc, "time", NC_UNLIMITED, &time_dim), "the time dimension");
  std::map<std::vector<std::int32_t>, int> lev_dims;
  std::map<std::int32_t, int> lat_dims, lon_dims;
  std::vector<std::pair<int, const std::vector<std::int32_t>*>> lev_values;  // dimension, levels
  for (group& g : groups) {
    if (g.merged) continue;
    if (!g.listed) {
      if (!lev_dims.contains(g.level_list)) {
        int d = -1;
        must(nc_def_dim(nc, suffixed("lev", lev_dims.size()).c_str(), g.level_list.size(), &d), "a level dimension");
        lev_dims[g.level_list] = d;
        lev_values.emplace_back(d, &g.level_list);
      }
      g.lev_dim = lev_dims[g.level_list];
    }
    // A field's dimensions are within the field arrays: their sizes fit.
    const auto ny = static_cast<std::int32_t>(std::abs(std::int64_t{g.ilat}));
    const auto nx = static_cast<std::int32_t>(std::abs(std::int64_t{g.ilg}));
    if (!lat_dims.contains(ny)) {
      int d = -1;
      must(nc_def_dim(nc, suffixed("lat", lat_dims.size()).c_str(), static_cast<std::size_t>(ny), &d), "a latitude dimension");
      lat_dims[ny] = d;
    }
    if (!lon_dims.contains(nx)) {
      int d = -1;
      must(nc_def_dim(nc, suffixed("lon", lon_dims.size()).c_str(), static_cast<std::size_t>(nx), &d), "a longitude dimension");
      lon_dims[nx] = d;
    }
    g.lat_dim = lat_dims[ny];
    g.lon_dim = lon_dims[nx];
    if (g.complex && ri_dim < 0) must(nc_def_dim(nc, "ri", 2, &ri_dim), "the complex dimension");
  }

  // Coordinates: the time steps, the levels, and the grid when one was named.
  int time_var = -1;
  must(nc_def_var(nc, "time", NC_INT, 1, &time_dim, &time_var), "the time variable");
  text_attr(time_var, "axis", "T");
  if (opt.time_units.empty()) {
    text_attr(time_var, "long_name", "time step");
  } else {
    text_attr(time_var, "standard_name", "time");
    text_attr(time_var, "long_name", "time");
    text_attr(time_var, "units", opt.time_units);
    if (!opt.calendar.empty()) text_attr(time_var, "calendar", opt.calendar);
  }
  std::vector<std::pair<int, const std::vector<std::int32_t>*>> lev_vars;  // variable, levels
  for (const auto& [d, levels] : lev_values) {
    char name[NC_MAX_NAME + 1];
    must(nc_inq_dimname(nc, d, name), "a level dimension");
    int v = -1;
    must(nc_def_var(nc, name, NC_INT, 1, &d, &v), "a level variable");
    text_attr(v, "axis", "Z");
    text_attr(v, "long_name", "level");
    lev_vars.emplace_back(v, levels);
  }
  std::vector<std::pair<int, std::vector<double>>> grid_values;
  // A coordinate variable of the grid for each latitude or longitude
  // dimension, named like it.
  const auto grid_axis = [&](const std::map<std::int32_t, int>& dims, const char* axis, const char* units_name,
                             const char* standard_name, auto values_of) {
    for (const auto& [n, d] : dims) {
      char name[NC_MAX_NAME + 1];
      must(nc_inq_dimname(nc, d, name), std::string("a dimension of the ") + standard_name);
      int v = -1;
      must(nc_def_var(nc, name, NC_DOUBLE, 1, &d, &v), std::string("a variable of the ") + standard_name);
      text_attr(v, "axis", axis);
      text_attr(v, "units", units_name);
      text_attr(v, "standard_name", standard_name);
      grid_values.emplace_back(v, values_of(n));
    }
  };
  if (!opt.grid.empty()) {
    grid_axis(lat_dims, "Y", "degrees_north", "latitude",
              [&](int n) { return opt.grid == "gaussian" ? bridge::gaussian_latitudes(n) : bridge::regular_latitudes(n); });
    grid_axis(lon_dims, "X", "degrees_east", "longitude", [](int n) { return bridge::regular_longitudes(n); });
  }
  // One variable per group; a name netCDF would refuse is made valid, and a
  // name taken gets a suffix.
  {
    int ndims = 0, nvars = 0;
    must(nc_inq_ndims(nc, &ndims), "the dimensions");
    must(nc_inq_nvars(nc, &nvars), "the variables");
    char name[NC_MAX_NAME + 1];
    for (int d = 0; d < ndims; ++d) must(nc_inq_dimname(nc, d, name), "a dimension"), names_taken.insert(name);
    for (int v = 0; v < nvars; ++v) must(nc_inq_varname(nc, v, name), "a variable"), names_taken.insert(name);
  }
  for (std::size_t k = 0; k < groups.size(); ++k) {
    group& g = groups[k];
    if (g.merged) continue;
    g.var_name = free_name(bridge::netcdf_name(g.name));
    std::vector<int> dims;
    if (g.listed) {
      must(nc_def_dim(nc, free_name(g.var_name + "_field").c_str(), static_cast<std::size_t>(g.records), &g.field_dim),
           "the field dimension of " + g.var_name);
      dims = {g.field_dim, g.lat_dim, g.lon_dim};
    } else {
      dims = {time_dim, g.lev_dim, g.lat_dim, g.lon_dim};
    }
    if (g.complex) dims.push_back(ri_dim);
    must(nc_def_var(nc, g.var_name.c_str(), NC_DOUBLE, static_cast<int>(dims.size()), dims.data(), &g.varid),
         "the variable " + g.var_name);
    if (opt.deflate) must(nc_def_var_deflate(nc, g.varid, 1, 1, opt.deflate), "deflating " + g.var_name);
    must(nc_put_att_double(nc, g.varid, "_FillValue", NC_DOUBLE, 1, &bridge::fill_value), "the fill value");
    const std::string original = bridge::four(g.name);
    text_attr(g.varid, "long_name", original.substr(0, original.find_last_not_of(' ') + 1));
    text_attr(g.varid, bridge::name_attr, original);
    text_attr(g.varid, bridge::kind_attr, bridge::four(g.kind));
    const int index = static_cast<int>(k);
    must(nc_put_att_int(nc, g.varid, bridge::group_attr, NC_INT, 1, &index), "the group attribute");
    if (g.listed) {
      text_attr(g.varid, bridge::layout_attr, "list");
      const std::string step_name = free_name(g.var_name + "_step"), level_name = free_name(g.var_name + "_level");
      must(nc_def_var(nc, step_name.c_str(), NC_INT, 1, &g.field_dim, &g.step_var), "the steps of " + g.var_name);
      text_attr(g.step_var, "long_name", "time step");
      if (!opt.time_units.empty()) {
        text_attr(g.step_var, "units", opt.time_units);
        if (!opt.calendar.empty()) text_attr(g.step_var, "calendar", opt.calendar);
      }
      must(nc_def_var(nc, level_name.c_str(), NC_INT, 1, &g.field_dim, &g.level_var), "the levels of " + g.var_name);
      text_attr(g.level_var, "long_name", "level");
      text_attr(g.varid, "coordinates", step_name + " " + level_name);
    }
  }
  // The record table, known whole after the scan.
  std::vector<std::int32_t> labels, slots;
  std::string texts;
  labels.reserve(8 * recs.size());
  slots.reserve(3 * recs.size());
  texts.reserve(text_chars);
  for (const record_info& r : recs) {
    labels.insert(labels.end(), r.label.begin(), r.label.end());
    slots.insert(slots.end(), {r.group, r.place, r.level});
  }
  text_attr(NC_GLOBAL, "Conventions", "CF-1.8");
  text_attr(NC_GLOBAL, "title", "record file " + opt.in);
  text_attr(NC_GLOBAL, "source", "rec2nc (xminy record-file tools)");
  const int records_count = static_cast<int>(recs.size());
  must(nc_put_att_int(nc, NC_GLOBAL, bridge::file_attr, NC_INT, 1, &records_count), "the record count");
  must(nc_put_att_int(nc, NC_GLOBAL, bridge::label_attr, NC_INT, labels.size(), labels.data()), "the record labels");
  must(nc_put_att_int(nc, NC_GLOBAL, bridge::slot_attr, NC_INT, slots.size(), slots.data()), "the record places");
  // Room in the header for the text of the text records, which is known
  // only as they are copied: adding it then moves no data.
  must(nc__enddef(nc, text_chars + 256, 4, 0, 4), "defining \"" + opt.out + "\"");

  // Coordinate values.
  if (!step_list.empty()) {
    const std::size_t start = 0, count = step_list.size();
    must(nc_put_vara_int(nc, time_var, &start, &count, step_list.data()), "the time steps");
  }
  for (const auto& [v, levels] : lev_vars) must(nc_put_var_int(nc, v, levels->data()), "the levels");
  for (const auto& [v, values] : grid_values) must(nc_put_var_double(nc, v, values.data()), "the grid");
  for (const group& g : groups) {
    if (!g.listed || g.merged) continue;
    must(nc_put_var_int(nc, g.step_var, g.list_steps.data()), "the steps of " + g.var_name);
    must(nc_put_var_int(nc, g.level_var, g.list_levels.data()), "the levels of " + g.var_name);
  }

  // ---- copy: one field at a time; the text goes to the table.
  bridge::progress bar("rec2nc", static_cast<std::int64_t>(recs.size()), st.st_size > (std::int64_t{64} << 20));
  std::int64_t done = 0;
  for (const record_info& r : recs) {
    bool ok = false;
    records::getfld2(1, field, -1, -1, -1, -1, ibuf, records::idat_words, ok);
    if (!ok || !std::equal(r.label.begin(), r.label.end(), ibuf.begin()))
      bridge::fail(tool, -5, "\"" + opt.in + "\" changed while it was read");
    const std::int64_t nwds = bridge::values_of(r.label.data());
    if (r.group == bridge::text_slot) {
      texts.append(reinterpret_cast<const char*>(field.data()), static_cast<std::size_t>(8 * nwds));
    } else if (r.group >= 0) {
      const group& g = groups[static_cast<std::size_t>(r.group)];
      // A missing value is written as the fill value, which the tools of the
      // field count as missing.
      for (std::int64_t i = 0; i < nwds; ++i)
        if (std::isnan(field[static_cast<std::size_t>(i)])) field[static_cast<std::size_t>(i)] = bridge::fill_value;
      const auto ny = static_cast<std::size_t>(std::abs(std::int64_t{g.ilat}));
      const auto nx = static_cast<std::size_t>(std::abs(std::int64_t{g.ilg}));
      if (g.listed) {
        const std::size_t start[4] = {static_cast<std::size_t>(r.place), 0, 0, 0}, count[4] = {1, ny, nx, 2};
        must(nc_put_vara_double(nc, g.varid, start, count, field.data()), "a field");
      } else {
        const std::size_t start[5] = {static_cast<std::size_t>(r.place), static_cast<std::size_t>(r.level), 0, 0, 0};
        const std::size_t count[5] = {1, 1, ny, nx, 2};
        must(nc_put_vara_double(nc, g.varid, start, count, field.data()), "a field");
      }
    }
    bridge::list_label(r.label.data());
    bar.step(++done);
  }
  if (!texts.empty()) {
    // Into the room the header kept for it.
    must(nc_redef(nc), "the text records");
    must(nc_put_att_text(nc, NC_GLOBAL, bridge::text_attr, texts.size(), texts.data()), "the text records");
    must(nc_enddef(nc), "the text records");
  }
  must(nc_close(nc), "closing \"" + opt.out + "\"");
  out.commit();
  bridge::finish(tool, done, "CONVERTED");
}
