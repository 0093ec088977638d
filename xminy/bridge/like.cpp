#include "xminy/bridge/like.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <tuple>

#include "xminy/bridge/common.h"
#include "xminy/bridge/from_netcdf.h"
#include "xminy/bridge/mapping.h"

namespace xminy::bridge {
namespace {

constexpr const char* tool = "REC2NC";

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

std::string dimension_name(int nc, int dim) {
  char name[NC_MAX_NAME + 1] = {};
  return nc_inq_dimname(nc, dim, name) == NC_NOERR ? name : "";
}

std::string text_of(int nc, int var, const char* name) {
  std::string v;
  if (!text_attribute(nc, var, name, v)) return {};
  v.erase(std::find(v.begin(), v.end(), '\0'), v.end());
  return v;
}

// The template's dimensions of one kind (latitude, longitude, level, time).
std::vector<int> dimensions_of_kind(int nc, int kind) {
  int ndims = 0;
  std::vector<int> out;
  if (nc_inq_ndims(nc, &ndims) != NC_NOERR) return out;
  for (int d = 0; d < ndims; ++d)
    if (axis_kind(nc, d) == kind) out.push_back(d);
  return out;
}

// The time units in which the template's times are the record steps:
// its own, or (as nc2rec writes times that are not whole) hours, minutes or
// seconds since the same date. Where nc2rec could only number the steps
// (absolute units such as cdo's "day as %Y%m%d.%f", values beyond 32 bits),
// the steps 0, 1, ... are the indices of the template's times in its order.
// Either way the output's time takes the template's own values, units and
// type (like_file::times).
void take_time(like_file& t, const std::vector<std::int32_t>& steps) {
  const std::vector<int> dims = dimensions_of_kind(t.nc, time_axis_kind);
  if (steps.empty()) return;
  if (dims.empty()) {
    // Records of one step 0 are what a file without time gives.
    if (steps != std::vector<std::int32_t>{0}) t.unmatched.push_back("no time axis (the time units)");
    return;
  }
  std::vector<double> times = coordinate_values(t.nc, dims[0]);
  int var = -1;
  const std::string name = dimension_name(t.nc, dims[0]);
  t.time_name = name;
  const std::string units = nc_inq_varid(t.nc, name.c_str(), &var) == NC_NOERR ? text_of(t.nc, var, "units") : "";
  if (times.size() != steps.size()) {
    t.unmatched.push_back("the time units (its time axis \"" + name + "\" has " + std::to_string(times.size()) +
                          " values, the records " + std::to_string(steps.size()) + " steps)");
    return;
  }
  const auto take = [&](std::vector<double> values) {
    t.calendar = text_of(t.nc, var, "calendar");
    t.times = std::move(values);
    t.own_time_units = units;
    if (nc_inq_vartype(t.nc, var, &t.time_type) != NC_NOERR) t.time_type = NC_DOUBLE;
  };
  std::size_t since = 0;
  const double seconds = time_unit_seconds(units, since);
  if (since == std::string::npos && !units.empty()) {
    // Whole times in units of no origin (cdo's absolute "day as %Y%m%d.%f"
    // of a daily GRIB file) are the steps as they stand.
    std::vector<double> rising = times;
    std::sort(rising.begin(), rising.end());
    if (std::equal(rising.begin(), rising.end(), steps.begin(), [](double v, std::int32_t s) { return v == s; })) {
      t.times_rise = std::is_sorted(times.begin(), times.end());
      t.time_factor = 1;
      t.time_units = units;
      take(std::move(rising));
      return;
    }
  }
  if (since != std::string::npos) {
    std::vector<double> rising = times;
    std::sort(rising.begin(), rising.end());
    const auto steps_are = [&](double factor) {
      for (std::size_t i = 0; i < steps.size(); ++i)
        if (std::nearbyint(rising[i] * factor) != steps[i]) return false;
      return true;
    };
    // Its own units, or those nc2rec wrote times in that were not whole.
    std::string found;
    if (steps_are(1.0)) found = units, t.time_factor = 1;
    for (const auto& [target, target_seconds] : whole_time_units)
      if (found.empty() && seconds >= target_seconds && steps_are(seconds / target_seconds))
        found = target + units.substr(since), t.time_factor = seconds / target_seconds;
    if (!found.empty()) {
      t.time_units = found;
      t.times_rise = std::is_sorted(times.begin(), times.end());
      take(std::move(rising));
      return;
    }
  }
  bool indices = true;
  for (std::size_t i = 0; i < steps.size(); ++i) indices = indices && steps[i] == static_cast<std::int32_t>(i);
  if (indices && !units.empty()) {
    take(std::move(times));  // in the template's order, which the indices follow
    return;
  }
  t.unmatched.push_back(since == std::string::npos
                            ? "the time units (its time axis \"" + name + "\" is not in units since a date)"
                            : "the time units (the steps are not the times of " + name + " in \"" + units +
                                  "\", nor in hours, minutes or seconds since its date)");
}

// The template's latitude and longitude of each group: those of its own
// variable where they are the records' grid (the sizes, and the grid word
// where the records have one), otherwise the pair of the group's sizes whose
// grid word is the records'. The plan's grid axes become one per template
// dimension taken (one per size for the rest), so that fields on staggered
// grids (ua on lon_u beside ps on lon, of one size) keep each its own
// coordinates, whatever order the template lists its dimensions in.
void take_grids(like_file& t, record_plan& plan) {
  const std::vector<int> lats = dimensions_of_kind(t.nc, lat_axis_kind), lons = dimensions_of_kind(t.nc, lon_axis_kind);
  const auto fits = [&](const planned_group& g, int y, int x, grid_place& place) {
    if (axis_kind(t.nc, y) != lat_axis_kind || axis_kind(t.nc, x) != lon_axis_kind) return false;
    place = place_on_grid(t.nc, y, x);
    return place.ny == g.ny && place.out_nx == g.nx && (g.grid == 0 || place.grid == g.grid);
  };
  std::map<int, std::string> lat_of_dim, lon_of_dim;
  std::map<std::size_t, std::string> lat_of_size, lon_of_size;  // no template dimension
  std::set<std::string> said;
  plan.lat_axes.clear();
  plan.lon_axes.clear();
  const auto axis_for = [&](std::vector<planned_axis>& axes, std::map<int, std::string>& of_dim,
                            std::map<std::size_t, std::string>& of_size, int dim, std::size_t size, const char* base) {
    std::string& name = dim >= 0 ? of_dim[dim] : of_size[size];
    if (name.empty()) {
      name = axes.empty() ? base : std::string(base) + "_" + std::to_string(axes.size() + 1);
      axes.push_back({name, size, {}});
    }
    return name;
  };
  for (std::size_t k = 0; k < plan.groups.size(); ++k) {
    planned_group& g = plan.groups[k];
    if (g.merged) continue;
    int y = -1, x = -1;
    grid_place place;
    if (const auto v = t.variables.find(k); v != t.variables.end() && !g.complex) {
      int ndims = 0, dims[NC_MAX_VAR_DIMS];
      if (nc_inq_varndims(t.nc, v->second.var, &ndims) == NC_NOERR && ndims >= 2 && ndims <= NC_MAX_VAR_DIMS &&
          nc_inq_vardimid(t.nc, v->second.var, dims) == NC_NOERR) {
        if (fits(g, dims[ndims - 2], dims[ndims - 1], place)) {
          y = dims[ndims - 2], x = dims[ndims - 1];
        } else {
          t.unmatched.push_back("the grid of " + v->second.name + " for " + g.var_name + " (" +
                                std::to_string(place.ny) + " x " + std::to_string(place.out_nx) + " points, grid word " +
                                std::to_string(place.grid) + "; the records' " + std::to_string(g.ny) + " x " +
                                std::to_string(g.nx) + ", grid word " + std::to_string(g.grid) + ")");
        }
      }
    }
    for (std::size_t a = 0; y < 0 && !g.complex && a < lats.size(); ++a)
      for (std::size_t b = 0; y < 0 && b < lons.size(); ++b)
        if (fits(g, lats[a], lons[b], place)) y = lats[a], x = lons[b];
    if (y < 0 && !g.complex) place = {};
    g.lat_dim = axis_for(plan.lat_axes, lat_of_dim, lat_of_size, y, g.ny, "lat");
    g.lon_dim = axis_for(plan.lon_axes, lon_of_dim, lon_of_size, x, g.nx, "lon");
    for (const auto& [dim, axis_name, kind] :
         {std::tuple{y, g.lat_dim, lat_axis_kind}, std::tuple{x, g.lon_dim, lon_axis_kind}}) {
      if (t.axes.contains(axis_name) || g.complex) continue;
      const char* what = kind == lat_axis_kind ? "latitudes" : "longitudes";
      std::vector<double> values = dim >= 0 ? coordinate_values(t.nc, dim) : std::vector<double>{};
      if (values.empty()) {
        if (said.insert(axis_name).second)
          t.unmatched.push_back("the " + std::string(what) + " of " + axis_name + " (no coordinate of " +
                                std::to_string(kind == lat_axis_kind ? g.ny : g.nx) + " values" +
                                (g.grid != 0 ? " on the records' grid" : "") + ")");
        continue;
      }
      like_file::coordinate c;
      c.values = std::move(values);
      c.order = kind == lat_axis_kind ? place.rows : place.points;
      c.cyclic = kind == lon_axis_kind && place.cyclic;
      c.name = dimension_name(t.nc, dim);
      nc_inq_varid(t.nc, c.name.c_str(), &c.var);
      nc_inq_vartype(t.nc, c.var, &c.type);
      t.axes[axis_name] = std::move(c);
    }
  }
}

// The template's level coordinate of each level axis of the plan: the one
// whose labels, by the rule nc2rec writes the template's levels with, are
// the axis's levels in the same order (1, 2, 3 m are not levels 10, 20,
// 30; sigma 0.995 is level 995000 in every file).
void take_levels(like_file& t, const std::vector<planned_axis>& axes) {
  std::vector<axis_map> maps;
  for (const int d : dimensions_of_kind(t.nc, level_axis_kind)) {
    std::size_t length = 0;
    if (nc_inq_dimlen(t.nc, d, &length) == NC_NOERR) maps.push_back(map_level_axis(t.nc, d, length, t.path));
  }
  for (const planned_axis& a : axes) {
    int dim = -1;
    for (const axis_map& m : maps) {
      bool same = m.length == a.levels.size() && m.values.size() == m.length;
      for (std::size_t k = 0; same && k < a.levels.size(); ++k) same = m.place_of(a.levels[k]) == static_cast<std::ptrdiff_t>(k);
      if (same) dim = m.dim;
    }
    if (dim < 0) {
      // One level alone is a field's scalar level, which a template
      // without a level dimension for it keeps as it has it.
      if (a.levels.size() != 1)
        t.unmatched.push_back("the levels of " + a.name + " (no level coordinate holds its " + std::to_string(a.size) +
                              " levels in its order)");
      continue;
    }
    like_file::coordinate c;
    c.name = dimension_name(t.nc, dim);
    nc_inq_varid(t.nc, c.name.c_str(), &c.var);
    nc_inq_vartype(t.nc, c.var, &c.type);
    c.values = coordinate_values(t.nc, dim);
    t.axes[a.name] = std::move(c);
  }
}

// netCDF's default fill value of a whole-number type; 0 for other types.
double whole_number_fill(nc_type type) {
  switch (type) {
    case NC_BYTE: return NC_FILL_BYTE;
    case NC_UBYTE: return NC_FILL_UBYTE;
    case NC_SHORT: return NC_FILL_SHORT;
    case NC_USHORT: return NC_FILL_USHORT;
    case NC_INT: return NC_FILL_INT;
    case NC_UINT: return NC_FILL_UINT;
    default: return 0;  // 64-bit whole numbers are beyond what doubles hold exactly
  }
}

// The template's variable of each group, by the record name nc2rec gives it.
void take_variables(like_file& t, const record_plan& plan) {
  const auto names = mapped_variables(t.nc, {});
  for (std::size_t k = 0; k < plan.groups.size(); ++k) {
    const planned_group& g = plan.groups[k];
    if (g.merged) continue;
    const std::string four_name = four(g.name);
    const auto found = std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == four_name; });
    if (found == names.end()) {
      t.unmatched.push_back("a variable for " + g.var_name);
      continue;
    }
    like_file::variable v;
    v.var = found->second;
    char name[NC_MAX_NAME + 1] = {};
    nc_inq_varname(t.nc, v.var, name);
    v.name = name;
    nc_type type = NC_NAT;
    nc_inq_vartype(t.nc, v.var, &type);
    std::vector<double> fill;
    std::size_t packed = 0;
    const bool scaled = nc_inq_attlen(t.nc, v.var, "scale_factor", &packed) == NC_NOERR ||
                        nc_inq_attlen(t.nc, v.var, "add_offset", &packed) == NC_NOERR;
    if (type == NC_FLOAT) {
      v.type = NC_FLOAT;
      v.fill = double_attributes(t.nc, v.var, "_FillValue", fill, 1) ? fill[0] : static_cast<double>(NC_FILL_FLOAT);
    } else if (!scaled && whole_number_fill(type) != 0) {
      // A whole-number variable that is not packed (a byte land-sea mask):
      // its type, where rec2nc finds that every value fits it.
      v.type = type;
      v.fill = double_attributes(t.nc, v.var, "_FillValue", fill, 1) ? fill[0] : whole_number_fill(type);
    } else {
      v.fill = fill_value;
    }
    int ndims = 0, dims[NC_MAX_VAR_DIMS];
    const std::vector<int> levels = dimensions_of_kind(t.nc, level_axis_kind);
    const std::vector<int> times = dimensions_of_kind(t.nc, time_axis_kind);
    const auto among = [&](const std::vector<int>& kind) {
      return std::any_of(dims, dims + ndims, [&](int d) { return std::find(kind.begin(), kind.end(), d) != kind.end(); });
    };
    if (nc_inq_varndims(t.nc, v.var, &ndims) == NC_NOERR && ndims <= NC_MAX_VAR_DIMS &&
        nc_inq_vardimid(t.nc, v.var, dims) == NC_NOERR) {
      v.level = among(levels);
      v.time = among(times);
    }
    t.variables[k] = v;
  }
}

}  // namespace

like_file read_like(const std::string& path, record_plan& plan) {
  like_file t;
  t.path = path;
  if (const int status = nc_open(path.c_str(), NC_NOWRITE, &t.nc); status != NC_NOERR)
    fail(tool, -1, "--like " + quoted(path) + " cannot be read as netCDF: " + open_failure(path, status));
  if (nc_inq_format(t.nc, &t.format) != NC_NOERR) t.format = 0;
  take_time(t, plan.steps);
  take_levels(t, plan.level_axes);
  take_variables(t, plan);
  take_grids(t, plan);
  return t;
}

int copy_attributes(const like_file& t, int from, int nc, int to, const std::vector<std::string>& skip) {
  int natts = 0;
  const int status = from == NC_GLOBAL ? nc_inq_natts(t.nc, &natts) : nc_inq_varnatts(t.nc, from, &natts);
  if (status != NC_NOERR) return status;
  for (int a = 0; a < natts; ++a) {
    char name[NC_MAX_NAME + 1] = {};
    if (nc_inq_attname(t.nc, from, a, name) != NC_NOERR) continue;
    const std::string n = name;
    if (n.rfind("xminy_", 0) == 0 || std::find(skip.begin(), skip.end(), n) != skip.end()) continue;
    nc_type type = NC_NAT;
    std::size_t len = 0;
    if (nc_inq_att(t.nc, from, name, &type, &len) != NC_NOERR) continue;
    if (type == NC_STRING) {
      // A netCDF-4 string, as text (what the classic formats hold).
      if (len != 1) continue;
      char* value = nullptr;
      if (nc_get_att_string(t.nc, from, name, &value) != NC_NOERR) continue;
      const std::string text = value ? value : "";
      nc_free_string(1, &value);
      if (const int put = nc_put_att_text(nc, to, name, text.size(), text.c_str()); put != NC_NOERR) return put;
      continue;
    }
    const int copied = nc_copy_att(t.nc, from, name, nc, to);
    if (copied == NC_EBADTYPE || copied == NC_ESTRICTNC3) {  // a type the output's format has not
      char var_name[NC_MAX_NAME + 1] = {};
      if (from != NC_GLOBAL) nc_inq_varname(t.nc, from, var_name);
      t.unmatched.push_back("the attribute " + n + (from == NC_GLOBAL ? std::string(" of the file") : " of " + std::string(var_name)) +
                            " (of a type the 64-bit offset format cannot hold)");
      continue;
    }
    if (copied != NC_NOERR) return copied;
  }
  return NC_NOERR;
}

}  // namespace xminy::bridge
