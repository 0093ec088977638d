// rec2nc: a record file as netCDF, for the tools of the field (cdo, NCO,
// ncview, xarray).
//
//   rec2nc [--deflate N] [--time-units UNITS] [--grid gaussian|regular] IN.rec OUT.nc
//
// One variable per field name, NAME(time, lev, lat, lon), "SPEC" and "FOUR"
// with a trailing dimension ri of 2 (real, imaginary). time (unlimited)
// holds the labels' time steps, lev the levels; a (step, level) that a name
// lacks holds the fill value. Dimensions of different sizes get suffixes
// (lat_2, lev_2, ...). Values are the doubles the codec delivers, bit for
// bit. Every record's label words, its place and the text of text records
// are kept in a record table (bridge/common.h), so that nc2rec gives the
// record file back.
//
// Two passes over the input: the first gathers labels, names, steps and
// levels; the second moves one field at a time.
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
#include "xminy/records/fields.h"
#include "xminy/records/label.h"
#include "xminy/records/recio.h"
#include "xminy/run/endings.h"
#include "xminy/units/listing.h"
#include "xminy/units/units.h"

using namespace xminy;

namespace {

constexpr const char* tool = "REC2NC";

constexpr const char* usage =
    "usage: rec2nc [--deflate N] [--time-units UNITS] [--grid gaussian|regular] IN.rec OUT.nc\n"
    "Writes the record file IN.rec as netCDF: one variable per field name, with\n"
    "dimensions time (the time steps), lev (the levels), lat and lon.\n"
    "  --deflate N        netCDF-4, shuffled and deflated at level N (1 to 9)\n"
    "  --time-units U     CF units of the time steps, e.g. \"hours since 1979-01-01\"\n"
    "  --grid gaussian    latitudes and longitudes of a Gaussian grid\n"
    "  --grid regular     equally spaced latitudes and longitudes\n"
    "The listing shows every record converted. See rec2nc(1).";

std::array<double, bridge::field_values> field;

struct record_info {
  std::array<std::int32_t, 8> label;
  int group;  // index into groups, or text_slot / empty_slot
  int time = 0, level = 0;
};

struct group {
  std::int32_t name, kind, ilg, ilat;
  bool complex;
  std::set<std::int32_t> levels;
  std::set<std::pair<std::int32_t, std::int32_t>> taken;  // (step, level)
  int lev_dim = 0, lat_dim = 0, lon_dim = 0;
  int varid = 0;
  std::vector<std::int32_t> level_list;
};

std::string four(std::int32_t code) {
  std::string s;
  units::append_a4(s, code);
  return s;
}

// A name netCDF takes: the label's name without trailing blanks, letters,
// digits and '_' only, starting with a letter.
std::string netcdf_name(std::int32_t code) {
  std::string s = four(code);
  s.erase(s.find_last_not_of(' ') + 1);
  for (char& c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) s = "v_" + s;
  return s;
}

// Latitudes of the Gaussian grid with n points, north to south: the zeros
// of the Legendre polynomial P_n, by Newton's method from Tricomi's first
// guess.
std::vector<double> gaussian_latitudes(int n) {
  std::vector<double> lat(static_cast<std::size_t>(n));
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
    lat[static_cast<std::size_t>(i)] = std::asin(x) * 180.0 / pi;
  }
  return lat;
}

struct options {
  int deflate = 0;
  std::string time_units, grid, in, out;
};

options parse(int argc, char** argv) {
  options o;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--deflate" && has_value) {
      o.deflate = std::atoi(argv[++i]);
      if (o.deflate < 1 || o.deflate > 9) bridge::fail(tool, -1, "--deflate takes a level from 1 to 9, not " + std::string(argv[i]));
    } else if (a == "--time-units" && has_value) {
      o.time_units = argv[++i];
    } else if (a == "--grid" && has_value) {
      o.grid = argv[++i];
      if (o.grid != "gaussian" && o.grid != "regular")
        bridge::fail(tool, -1, "--grid is \"gaussian\" or \"regular\", not \"" + o.grid + "\"");
    } else if (a.starts_with("--") && a != "--") {
      bridge::fail(tool, -1, "the option " + a + " is not known, or lacks its value (see rec2nc --help)");
    } else {
      positional.push_back(a);
    }
  }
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

  // ---- pass 1: labels, names, steps and levels.
  const auto ibuf = records::icom.ibuf();
  std::vector<record_info> recs;
  std::vector<group> groups;
  std::set<std::int32_t> steps;
  std::size_t text_records = 0, text_chars = 0;
  for (;;) {
    bool ok = false;
    records::labget(1, ibuf, ok);  // labels only: the data records are stepped over
    if (!ok) break;
    record_info r{};
    std::copy_n(ibuf.begin(), 8, r.label.begin());
    std::int64_t len = 0, nwds = 0;
    std::int32_t npack = 0;
    records::lblchk(len, nwds, npack, ibuf);
    if (records::is_text(r.label[0])) {
      r.group = bridge::text_slot;
      r.time = static_cast<int>(text_records++);
      text_chars = std::max(text_chars, static_cast<std::size_t>(8 * nwds));
    } else if (nwds == 0) {
      r.group = bridge::empty_slot;
    } else {
      if (nwds > bridge::field_values) bridge::fail(tool, -3, "a field of " + std::to_string(nwds) + " values");
      const std::int32_t step = r.label[1], level = r.label[3];
      // The first group of this name, kind and shape with the place free;
      // a record that finds none starts a group of its own (NAME_2, ...).
      int g = -1;
      for (std::size_t k = 0; k < groups.size() && g < 0; ++k) {
        const group& c = groups[k];
        if (c.name == r.label[2] && c.kind == r.label[0] && c.ilg == r.label[4] && c.ilat == r.label[5] &&
            !c.taken.contains({step, level}))
          g = static_cast<int>(k);
      }
      if (g < 0) {
        // Two negative dimensions make a count like any other: the grid takes
        // their sizes, the label keeps their signs.
        group fresh{};
        fresh.name = r.label[2];
        fresh.kind = r.label[0];
        fresh.ilg = r.label[4];
        fresh.ilat = r.label[5];
        fresh.complex = records::is_complex(r.label[0]);
        groups.push_back(fresh);
        g = static_cast<int>(groups.size() - 1);
      }
      groups[static_cast<std::size_t>(g)].taken.insert({step, level});
      groups[static_cast<std::size_t>(g)].levels.insert(level);
      steps.insert(step);
      r.group = g;
    }
    recs.push_back(r);
  }
  const std::vector<std::int32_t> step_list(steps.begin(), steps.end());

  // The second pass starts from the beginning: an input that cannot go back
  // (a long pipe) ends the run here, before any output exists.
  units::rewind_unit(1);

  // ---- the netCDF file: dimensions, variables, attributes.
  const std::string& out = opt.out;
  bridge::remove_on_failure(out);
  int nc = -1;
  // Large blocks for the classic format's own buffering: a field is written
  // in a few system calls, not in thousands.
  std::size_t block = std::size_t{4} << 20;
  bridge::check(nc__create(out.c_str(), NC_CLOBBER | (opt.deflate ? NC_NETCDF4 : NC_64BIT_OFFSET), 0, &block, &nc),
                "creating \"" + out + "\"", tool, out);
  const auto must = [&](int status, const std::string& what) { bridge::check(status, what, tool, out); };
  int time_dim = -1, ri_dim = -1;
  must(nc_def_dim(nc, "time", NC_UNLIMITED, &time_dim), "the time dimension");
  std::map<std::vector<std::int32_t>, int> lev_dims;
  std::map<std::int32_t, int> lat_dims, lon_dims;
  std::vector<std::pair<int, std::vector<std::int32_t>>> lev_values;  // dimension, levels
  const auto suffixed = [](const char* base, std::size_t count) {
    return count == 0 ? std::string(base) : std::string(base) + "_" + std::to_string(count + 1);
  };
  for (group& g : groups) {
    g.level_list.assign(g.levels.begin(), g.levels.end());
    if (!lev_dims.contains(g.level_list)) {
      int d = -1;
      must(nc_def_dim(nc, suffixed("lev", lev_dims.size()).c_str(), g.level_list.size(), &d), "a level dimension");
      lev_dims[g.level_list] = d;
      lev_values.emplace_back(d, g.level_list);
    }
    g.lev_dim = lev_dims[g.level_list];
    const std::int32_t ny = std::abs(g.ilat), nx = std::abs(g.ilg);
    if (!lat_dims.contains(ny)) {
      int d = -1;
      must(nc_def_dim(nc, suffixed("lat", lat_dims.size()).c_str(), static_cast<std::size_t>(ny), &d),
           "a latitude dimension");
      lat_dims[ny] = d;
    }
    if (!lon_dims.contains(nx)) {
      int d = -1;
      must(nc_def_dim(nc, suffixed("lon", lon_dims.size()).c_str(), static_cast<std::size_t>(nx), &d),
           "a longitude dimension");
      lon_dims[nx] = d;
    }
    g.lat_dim = lat_dims[ny];
    g.lon_dim = lon_dims[nx];
    if (g.complex && ri_dim < 0) must(nc_def_dim(nc, "ri", 2, &ri_dim), "the complex dimension");
  }

  const auto text_attr = [&](int var, const char* name, const std::string& value) {
    must(nc_put_att_text(nc, var, name, value.size(), value.c_str()), std::string("the attribute ") + name);
  };
  // Coordinates: the time steps, the levels, and the grid when one was named.
  int time_var = -1;
  must(nc_def_var(nc, "time", NC_INT, 1, &time_dim, &time_var), "the time variable");
  text_attr(time_var, "axis", "T");
  text_attr(time_var, "long_name", opt.time_units.empty() ? "time step" : "time");
  if (!opt.time_units.empty()) text_attr(time_var, "units", opt.time_units);
  std::vector<std::pair<int, int>> lev_vars;  // variable, index into lev_values
  for (std::size_t k = 0; k < lev_values.size(); ++k) {
    char name[NC_MAX_NAME + 1];
    must(nc_inq_dimname(nc, lev_values[k].first, name), "a level dimension");
    int v = -1;
    must(nc_def_var(nc, name, NC_INT, 1, &lev_values[k].first, &v), "a level variable");
    text_attr(v, "axis", "Z");
    text_attr(v, "long_name", "level");
    lev_vars.emplace_back(v, static_cast<int>(k));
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
    grid_axis(lat_dims, "Y", "degrees_north", "latitude", [&](int n) {
      if (opt.grid == "gaussian") return gaussian_latitudes(n);
      std::vector<double> lat;
      for (int j = 0; j < n; ++j) lat.push_back(90.0 - 180.0 * (j + 0.5) / n);
      return lat;
    });
    grid_axis(lon_dims, "X", "degrees_east", "longitude", [](int n) {
      std::vector<double> lon;
      for (int i = 0; i < n; ++i) lon.push_back(360.0 * i / n);
      return lon;
    });
  }
  // One variable per group; a name netCDF would refuse is made valid, and a
  // name used twice gets a suffix.
  std::map<std::string, int> names_used;
  for (std::size_t k = 0; k < groups.size(); ++k) {
    group& g = groups[k];
    std::string name = netcdf_name(g.name);
    const int seen = names_used[name]++;
    if (seen > 0) name += "_" + std::to_string(seen + 1);
    const int dims[5] = {time_dim, g.lev_dim, g.lat_dim, g.lon_dim, ri_dim};
    must(nc_def_var(nc, name.c_str(), NC_DOUBLE, g.complex ? 5 : 4, dims, &g.varid), "the variable " + name);
    if (opt.deflate) must(nc_def_var_deflate(nc, g.varid, 1, 1, opt.deflate), "deflating " + name);
    const double fill = NC_FILL_DOUBLE;
    must(nc_put_att_double(nc, g.varid, "_FillValue", NC_DOUBLE, 1, &fill), "the fill value");
    std::string original = four(g.name);
    text_attr(g.varid, "long_name", original.substr(0, original.find_last_not_of(' ') + 1));
    text_attr(g.varid, "xminy_name", original);
    text_attr(g.varid, "xminy_kind", four(g.kind));
    const int index = static_cast<int>(k);
    must(nc_put_att_int(nc, g.varid, bridge::group_attr, NC_INT, 1, &index), "the group attribute");
  }
  // The record table.
  int rec_dim = -1, word_dim = -1, slot_dim = -1, label_var = -1, slot_var = -1, text_var = -1;
  must(nc_def_dim(nc, bridge::record_dim, std::max<std::size_t>(recs.size(), 1), &rec_dim), "the record dimension");
  must(nc_def_dim(nc, bridge::label_word_dim, 8, &word_dim), "the label dimension");
  must(nc_def_dim(nc, bridge::slot_dim, 3, &slot_dim), "the slot dimension");
  const int label_dims[2] = {rec_dim, word_dim}, slot_dims[2] = {rec_dim, slot_dim};
  must(nc_def_var(nc, bridge::record_label_var, NC_INT, 2, label_dims, &label_var), "the record labels");
  text_attr(label_var, "long_name", "the eight label words of every record, in file order");
  must(nc_def_var(nc, bridge::record_slot_var, NC_INT, 2, slot_dims, &slot_var), "the record places");
  text_attr(slot_var, "long_name", "variable (xminy_group), time index, level index of every record");
  if (text_records > 0) {
    int tr_dim = -1, tc_dim = -1;
    must(nc_def_dim(nc, bridge::text_record_dim, text_records, &tr_dim), "the text dimension");
    must(nc_def_dim(nc, bridge::text_char_dim, std::max<std::size_t>(text_chars, 1), &tc_dim), "the text dimension");
    const int text_dims[2] = {tr_dim, tc_dim};
    must(nc_def_var(nc, bridge::record_text_var, NC_CHAR, 2, text_dims, &text_var), "the text records");
  }
  text_attr(NC_GLOBAL, "Conventions", "CF-1.8");
  text_attr(NC_GLOBAL, "title", "record file " + opt.in);
  text_attr(NC_GLOBAL, "source", "rec2nc (xminy record-file tools)");
  const int records_count = static_cast<int>(recs.size());
  must(nc_put_att_int(nc, NC_GLOBAL, bridge::file_attr, NC_INT, 1, &records_count), "the record count");
  must(nc_enddef(nc), "defining \"" + out + "\"");

  // Coordinate values.
  if (!step_list.empty()) {
    const std::size_t start = 0, count = step_list.size();
    must(nc_put_vara_int(nc, time_var, &start, &count, step_list.data()), "the time steps");
  }
  for (const auto& [v, k] : lev_vars) must(nc_put_var_int(nc, v, lev_values[static_cast<std::size_t>(k)].second.data()), "the levels");
  for (const auto& [v, values] : grid_values) must(nc_put_var_double(nc, v, values.data()), "the grid");

  // The record table, known whole after the first pass: every record's
  // label words and its place.
  std::vector<std::int32_t> labels, slots;
  labels.reserve(8 * recs.size());
  slots.reserve(3 * recs.size());
  for (record_info& r : recs) {
    if (r.group >= 0) {
      const group& g = groups[static_cast<std::size_t>(r.group)];
      r.time = static_cast<int>(std::lower_bound(step_list.begin(), step_list.end(), r.label[1]) - step_list.begin());
      r.level = static_cast<int>(std::lower_bound(g.level_list.begin(), g.level_list.end(), r.label[3]) - g.level_list.begin());
    }
    labels.insert(labels.end(), r.label.begin(), r.label.end());
    slots.insert(slots.end(), {r.group, r.group == bridge::empty_slot ? 0 : r.time, r.group >= 0 ? r.level : 0});
  }
  if (!recs.empty()) {
    const std::size_t start[2] = {0, 0}, eight[2] = {recs.size(), 8}, three[2] = {recs.size(), 3};
    must(nc_put_vara_int(nc, label_var, start, eight, labels.data()), "the record labels");
    must(nc_put_vara_int(nc, slot_var, start, three, slots.data()), "the record places");
  }

  // ---- pass 2: one field at a time.
  bridge::progress bar("rec2nc", static_cast<std::int64_t>(recs.size()), st.st_size > (std::int64_t{64} << 20));
  std::int64_t done = 0;
  for (record_info& r : recs) {
    bool ok = false;
    records::getfld2(1, field, -1, -1, -1, -1, ibuf, records::idat_words, ok);
    if (!ok) bridge::fail(tool, -5, "\"" + opt.in + "\" changed while it was read", out);
    std::int64_t len = 0, nwds = 0;
    std::int32_t npack = 0;
    records::lblchk(len, nwds, npack, ibuf);
    if (r.group == bridge::text_slot) {
      const std::size_t start[2] = {static_cast<std::size_t>(r.time), 0};
      const std::size_t count[2] = {1, static_cast<std::size_t>(8 * nwds)};
      if (count[1] > 0) must(nc_put_vara_text(nc, text_var, start, count, reinterpret_cast<const char*>(field.data())), "a text record");
    } else if (r.group >= 0) {
      const group& g = groups[static_cast<std::size_t>(r.group)];
      const std::size_t start[5] = {static_cast<std::size_t>(r.time), static_cast<std::size_t>(r.level), 0, 0, 0};
      const std::size_t count[5] = {1, 1, static_cast<std::size_t>(std::abs(g.ilat)), static_cast<std::size_t>(std::abs(g.ilg)), 2};
      must(nc_put_vara_double(nc, g.varid, start, count, field.data()), "a field");
    }
    bridge::list_label(r.label.data());
    bar.step(++done);
  }
  must(nc_close(nc), "closing \"" + out + "\"");
  bridge::finish(tool, done, "CONVERTED");
}
