#include "xminy/bridge/to_netcdf.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "xminy/bridge/common.h"
#include "xminy/bridge/from_netcdf.h"
#include "xminy/bridge/layout.h"
#include "xminy/bridge/like.h"
#include "xminy/bridge/mapping.h"
#include "xminy/bridge/plan.h"
#include "xminy/records/fields.h"
#include "xminy/records/label.h"
#include "xminy/records/recio.h"
#include "xminy/run/endings.h"
#include "xminy/units/units.h"

namespace xminy::bridge {
namespace {

constexpr const char* tool = "REC2NC";

// One field at a time, as the codec delivers it.
std::array<double, field_values> field;

// Records that come again to places already held go to a variable of their
// own; where they begin again at the file's first step, the file is most
// often several files joined by cat, each counting its steps from its own
// start (nc2rec's steps of yearly files): said, with what to do.
void say_steps_again(const rec2nc_options& opt, const bridge::record_plan& plan) {
  for (std::size_t r = 0; r < plan.records.size(); ++r) {
    const int g = plan.records[r].group;
    if (g < 0 || static_cast<std::size_t>(g) >= plan.groups.size() || plan.groups[g].first < 0) continue;
    const bridge::planned_group& again = plan.groups[static_cast<std::size_t>(g)];
    const std::int32_t step = plan.records[r].label[1];
    // Begun again: back at the first step after records of later ones.
    const bool restart = !plan.steps.empty() && step == plan.steps.front() &&
                         std::any_of(plan.records.begin(), plan.records.begin() + static_cast<std::ptrdiff_t>(r),
                                     [&](const bridge::planned_record& e) { return e.label[1] != step; });
    std::string name = bridge::four(again.name);
    name.erase(name.find_last_not_of(' ') + 1);
    std::fprintf(stderr,
                 "rec2nc: records of \"%s\" in \"%s\" come again at steps it already holds (from record %zu on, "
                 "step %d), and are kept apart in %s%s\n",
                 name.c_str(), opt.in.c_str(), r + 1, static_cast<int>(step),
                 again.var_name.empty() ? "a list of its first variable" : ("the variable " + again.var_name).c_str(),
                 restart ? ": the steps begin again, as in record files of several periods joined with cat, each "
                           "counting its steps from its own start; join the netCDF files first (cdo mergetime, "
                           "ncrcat) and convert them at once, or give rec2nc each record file alone"
                         : "");
    return;
  }
}


// ---- define and write: the netCDF file under its temporary name, from the
// plan and what the template gives.
class netcdf_writer {
 public:
  netcdf_writer(int unit, const rec2nc_options& opt, const bridge::like_file& like, bridge::record_plan& plan, int nc)
      : unit_(unit), opt_(opt), like_(like), plan_(plan), nc_(nc),
        time_units_(!opt.time_units.empty() ? opt.time_units : like.time_units),
        calendar_(!opt.time_units.empty() ? opt.calendar : like.calendar),
        template_times_(opt.time_units.empty() && !like.times.empty() && like.times.size() == plan.steps.size()),
        varids_(plan.groups.size(), -1), step_vars_(plan.groups.size(), -1), level_vars_(plan.groups.size(), -1),
        fills_(plan.groups.size(), bridge::fill_value), no_level_(plan.groups.size(), false),
        scalar_level_(plan.groups.size(), false), level_scalars_(plan.groups.size(), -1),
        no_time_(plan.groups.size(), false), rows_(plan.groups.size(), nullptr), points_(plan.groups.size(), nullptr),
        out_nx_(plan.groups.size(), 0), extras_(plan.groups.size()), extra_names_(plan.groups.size()) {
    // A field on one level has no level dimension: its level is a scalar
    // coordinate beside it, unless the template has the variable on a level
    // axis. A variable the template has without time (a land-sea mask) keeps
    // that shape where its records are all at the first step.
    std::vector<bool> later(plan.groups.size(), false);
    for (const bridge::planned_record& r : plan.records)
      if (r.group >= 0 && r.place > 0) later[static_cast<std::size_t>(r.group)] = true;
    for (std::size_t k = 0; k < plan.groups.size(); ++k) {
      const bridge::planned_group& g = plan.groups[k];
      const auto from = like.variables.find(k);
      const bool liked = !g.merged && !g.listed && from != like.variables.end();
      no_level_[k] = !g.merged && g.level_scalar && (!liked || !from->second.level);
      scalar_level_[k] = no_level_[k] && !liked;
      no_time_[k] = liked && !later[k] && !from->second.time;
      time_used_ = time_used_ || (!g.merged && !no_time_[k]);
      // The template's order of rows and points, where its coordinates are
      // taken (not with --grid) and run otherwise than the records'.
      if (opt.grid.empty() && !g.complex) {
        const auto lat = like.axes.find(g.lat_dim), lon = like.axes.find(g.lon_dim);
        if (lat != like.axes.end() && lat->second.order.size() == g.ny) rows_[k] = &lat->second.order;
        if (lon != like.axes.end() && lon->second.order.size() == g.nx) points_[k] = &lon->second.order;
      }
      out_nx_[k] = g.nx + (points_[k] && like.axes.at(g.lon_dim).cyclic ? 1 : 0);
    }
  }

  // The header: dimensions, coordinates, one variable per group, the global
  // attributes and the record table, then the coordinates' values.
  void define() {
    name_dimensions();
    define_dimensions();
    define_time();
    define_levels();
    define_grid();
    for (std::size_t k = 0; k < plan_.groups.size(); ++k) define_variable(k);
    write_globals();
    // Room in the header for the text of the text records, which is known
    // only as they are copied: adding it then moves no data.
    must(nc__enddef(nc_, plan_.text_chars + 256, 4, 0, 4), "defining \"" + opt_.out + "\"");
    write_coordinates();
  }

  // ---- copy: one field at a time; the text goes to the table.
  std::int64_t copy_fields(std::int64_t input_size, const kept_records& kept) {
    const auto ibuf = records::icom.ibuf();
    std::string texts;
    texts.reserve(plan_.text_chars);
    bridge::progress bar("rec2nc", static_cast<std::int64_t>(plan_.records.size()), input_size > (std::int64_t{64} << 20));
    std::int64_t done = 0;
    std::size_t kept_at = 0;
    for (const bridge::planned_record& r : plan_.records) {
      if (kept.whole) {
        // The record as the first reading kept it: its label, then its
        // data words in file order, decoded as getfld2 decodes them.
        std::copy(r.label.begin(), r.label.end(), ibuf.begin());
        const auto words = static_cast<std::size_t>(records::measure(ibuf).data_words());
        if (words > kept.data.size() - kept_at || words > ibuf.size() - 8)
          bridge::fail(tool, -5, "\"" + opt_.in + "\" changed while it was read");
        std::copy_n(kept.data.begin() + static_cast<std::ptrdiff_t>(kept_at), words, ibuf.begin() + 8);
        kept_at += words;
        run::end_on(records::decode_field(ibuf, field));
      } else {
        bool ok = false;
        records::getfld2(unit_, field, -1, -1, -1, -1, ibuf, records::idat_words, ok);
        if (!ok || !std::equal(r.label.begin(), r.label.end(), ibuf.begin()))
          bridge::fail(tool, -5, "\"" + opt_.in + "\" changed while it was read");
      }
      const std::int64_t nwds = bridge::values_of(r.label.data());
      // A field that goes on the run of those before it waits with its label
      // line until the run is written; anything else writes the run first,
      // so that the listing shows only what is written, in file order.
      // A large field goes by itself, as it stands.
      if (r.group >= 0 && nwds < bridge::run_field_values_most && extends_run(r)) {
        add_to_run(r, nwds);
      } else {
        write_run();
        if (r.group == bridge::text_slot) {
          texts.append(reinterpret_cast<const char*>(field.data()), static_cast<std::size_t>(8 * nwds));
        } else if (r.group >= 0 && nwds < bridge::run_field_values_most) {
          start_run(r, nwds);
        } else if (r.group >= 0) {
          const double* values = ready_values(r, nwds);
          put_fields(static_cast<std::size_t>(r.group), static_cast<std::size_t>(r.place),
                     static_cast<std::size_t>(r.level), 1, values);
        }
        if (r.group < 0 || nwds >= bridge::run_field_values_most) bridge::list_label(r.label.data());
      }
      bar.step(++done);
    }
    write_run();
    write_missing_places();
    if (!texts.empty()) {
      // Into the room the header kept for it.
      must(nc_redef(nc_), "the text records");
      must(nc_put_att_text(nc_, NC_GLOBAL, bridge::text_attr, texts.size(), texts.data()), "the text records");
      must(nc_enddef(nc_), "the text records");
    }
    return done;
  }

 private:
  // Every failure here is one of writing the output: the sentence names it.
  void must(int status, const std::string& what) const {
    if (status != NC_NOERR) bridge::check(status, "\"" + opt_.out + "\" could not be written (" + what + ")", tool);
  }
  void text_attr(int var, const char* name, const std::string& value) const {
    must(nc_put_att_text(nc_, var, name, value.size(), value.c_str()), std::string("the attribute ") + name);
  }
  // Whether the output's format has the numeric type: the classic formats
  // and netCDF-4's classic model lack 64-bit and unsigned integers (CDF-5
  // has them).
  bool holds_type(nc_type type) const {
    int format = 0;
    nc_inq_format(nc_, &format);
    const bool wide = format == NC_FORMAT_NETCDF4 || format == NC_FORMAT_CDF5;
    return type == NC_DOUBLE || type == NC_FLOAT || type == NC_INT || type == NC_SHORT || type == NC_BYTE ||
           (wide && (type == NC_INT64 || type == NC_UINT64 || type == NC_UINT || type == NC_USHORT || type == NC_UBYTE));
  }

  // An axis the template gives keeps the template's name (plev rather than
  // lev_2, valid_time rather than time), where the output has it free.
  void name_dimensions() {
    std::set<std::string> names_used = {"time", "ri"};
    if (!like_.time_name.empty() && like_.time_name != "time" && like_.time_name != "ri") {
      names_used.erase("time");
      names_used.insert(like_.time_name);
      output_names_["time"] = like_.time_name;
    }
    for (const auto* axes : {&plan_.level_axes, &plan_.lat_axes, &plan_.lon_axes})
      for (const bridge::planned_axis& a : *axes)
        if (!like_.axes.contains(a.name)) names_used.insert(a.name);
    for (const bridge::planned_group& g : plan_.groups) names_used.insert(g.var_name);
    for (const auto& [name, c] : like_.axes)
      if (!c.name.empty() && (c.name == name || names_used.insert(c.name).second)) output_names_[name] = c.name;
  }
  std::string output_name(const std::string& name) const {
    const auto found = output_names_.find(name);
    return found == output_names_.end() ? name : found->second;
  }
  int dimension(const std::string& name, std::size_t size) {
    const auto found = dim_ids_.find(name);
    if (found != dim_ids_.end()) return found->second;
    int d = -1;
    const std::string shown = output_name(name);
    must(nc_def_dim(nc_, shown.c_str(), size, &d), "the dimension " + shown);
    return dim_ids_[name] = d;
  }

  // Dimensions and variables under the plan's names.
  void define_dimensions() {
    if (time_used_) dimension("time", NC_UNLIMITED);
    std::map<std::string, std::size_t> level_sizes;
    for (const bridge::planned_axis& a : plan_.level_axes) level_sizes[a.name] = a.size;
    for (std::size_t k = 0; k < plan_.groups.size(); ++k) {
      const bridge::planned_group& g = plan_.groups[k];
      if (g.merged) continue;
      if (!g.listed && !no_level_[k]) dimension(g.lev_dim, level_sizes.at(g.lev_dim));
      dimension(g.lat_dim, g.ny);
      dimension(g.lon_dim, out_nx_[k]);
      if (g.complex) dimension("ri", 2);
    }
  }

  // The time steps, in the template's or the given units when there are any.
  void define_time() {
    if (!time_used_) return;  // every variable is without time, as in the template
    const int time_dim = dim_ids_.at("time");
    // The template's own times, type and units where the steps are its times
    // (in hours where they were not whole) or number them: the output's
    // dates are then the template's to the bit, and its time variable
    // declared as the template's (in double where the output's format lacks
    // the type).
    nc_type type = NC_INT;
    if (template_times_) type = holds_type(like_.time_type) ? like_.time_type : NC_DOUBLE;
    must(nc_def_var(nc_, output_name("time").c_str(), type, 1, &time_dim, &time_var_), "the time variable");
    int template_time = -1;
    const bool templated = like_.nc >= 0 && !like_.time_name.empty() && (template_times_ || !time_units_.empty()) &&
                           nc_inq_varid(like_.nc, like_.time_name.c_str(), &template_time) == NC_NOERR;
    if (time_units_.empty() && !template_times_) {
      text_attr(time_var_, "axis", "T");
      text_attr(time_var_, "long_name", "time step");
      return;
    }
    if (!templated) {
      text_attr(time_var_, "axis", "T");
      text_attr(time_var_, "standard_name", "time");
      text_attr(time_var_, "long_name", "time");
    }
    text_attr(time_var_, "units", template_times_ ? like_.own_time_units : time_units_);
    if (!calendar_.empty()) text_attr(time_var_, "calendar", calendar_);
    if (!templated) return;
    // The template's own attributes of its time (cdo's standard_name and
    // axis, or none beside units and calendar, as xarray writes them), and
    // its time bounds, or climatology bounds, beside it.
    must(bridge::copy_attributes(like_, template_time, nc_, time_var_,
                                 {"units", "calendar", "bounds", "climatology", "_FillValue", "missing_value"}),
         "the attributes of the time variable");
    for (const char* attr : {"bounds", "climatology"}) {
      const std::vector<std::string> bounds = bridge::attribute_words(like_.nc, template_time, attr);
      if (bounds.size() == 1 && carry(bounds[0], "the time")) text_attr(time_var_, attr, bounds[0]);
    }
  }

  // ---- what the template's variables refer to: auxiliary and scalar
  // coordinates ("coordinates": 2-D latitudes and longitudes of a rotated
  // grid, a height of 2 m), the grid mapping ("grid_mapping") and the time
  // bounds, carried over with their attributes and values where their
  // dimensions are the output's (or dimensions of their own, such as the
  // two vertices of a bound). What cannot be carried is said by name.
  // The output dimension the template's dimension `name` of `length` values
  // is, or a new one of that name; -1 when there is none to be had.
  int carried_dimension(const std::string& name, std::size_t length) {
    for (const auto& [plan_name, id] : dim_ids_)
      if (output_name(plan_name) == name) {
        const std::size_t have = plan_name == "time" ? plan_.steps.size() : dimension_length(id);
        return have == length ? id : -1;
      }
    int id = -1;
    if (nc_inq_dimid(nc_, name.c_str(), &id) == NC_NOERR) return dimension_length(id) == length ? id : -1;
    must(nc_def_dim(nc_, name.c_str(), length, &id), "the dimension " + name);
    return id;
  }
  std::size_t dimension_length(int id) const {
    std::size_t n = 0;
    nc_inq_dimlen(nc_, id, &n);
    return n;
  }
  // Whether the template's variable `name` is in the output, carried over
  // now if it was not (`by`: what refers to it, for the words).
  bool carry(const std::string& name, const std::string& by) {
    if (name.empty()) return false;
    if (const auto done = carried_names_.find(name); done != carried_names_.end()) return done->second;
    bool& ok = carried_names_[name];
    int from = -1, to = -1, ndims = 0, dims[NC_MAX_VAR_DIMS];
    nc_type type = NC_NAT;
    if (nc_inq_varid(like_.nc, name.c_str(), &from) != NC_NOERR) {
      like_.unmatched.push_back("the variable " + name + " that " + by + " names (not in the template)");
      return ok = false;
    }
    if (nc_inq_varid(nc_, name.c_str(), &to) == NC_NOERR) return ok = true;  // a coordinate written already
    if (nc_inq_var(like_.nc, from, nullptr, &type, &ndims, dims, nullptr) != NC_NOERR || type == NC_STRING ||
        type > NC_STRING) {
      like_.unmatched.push_back("the variable " + name + " that " + by + " names (of a type not carried over)");
      return ok = false;
    }
    std::vector<int> out_dims;
    double scale = 1;
    for (int i = 0; i < ndims; ++i) {
      char dim_name[NC_MAX_NAME + 1] = {};
      std::size_t length = 0;
      nc_inq_dim(like_.nc, dims[i], dim_name, &length);
      // A variable along time holds the template's times: carried as it is
      // where the output's time is the template's, else the time bounds in
      // the steps' units and nothing else.
      const bool time = dim_name == like_.time_name;
      if (time && !like_.times_rise) {
        like_.unmatched.push_back("the variable " + name + " that " + by + " names (the template's times do not rise)");
        return ok = false;
      }
      if (time && !template_times_ &&
          (like_.time_factor == 0 || time_units_ != like_.time_units || (like_.time_factor != 1 && by != "the time"))) {
        like_.unmatched.push_back("the variable " + name + " that " + by + " names (the time is written in other units)");
        return ok = false;
      }
      scale = time && !template_times_ ? like_.time_factor : scale;
      const int id = carried_dimension(dim_name, length);
      if (id < 0) {
        like_.unmatched.push_back("the variable " + name + " that " + by + " names (its dimension " + dim_name +
                                  " is not the output's)");
        return ok = false;
      }
      out_dims.push_back(id);
    }
    // Bounds in other time units are written as doubles.
    if (scale != 1 && type != NC_FLOAT) type = NC_DOUBLE;
    must(nc_def_var(nc_, name.c_str(), type, ndims, out_dims.data(), &to), "the variable " + name);
    must(bridge::copy_attributes(like_, from, nc_, to, {"bounds"}), "the attributes of " + name);
    const std::vector<std::string> bounds = bridge::attribute_words(like_.nc, from, "bounds");
    if (bounds.size() == 1 && carry(bounds[0], name)) text_attr(to, "bounds", bounds[0]);
    carried_.push_back({from, to, type, scale});
    return ok = true;
  }
  // Whether the template's dimension `dim` holds one value and has a 1-D
  // coordinate of its own (a member cut by ncks -d realization,1), which
  // records do not hold.
  bool single_value_dimension(int dim) const {
    char name[NC_MAX_NAME + 1] = {};
    std::size_t length = 0;
    int coordinate = -1, cdims = 0, cdim = -1;
    nc_type type = NC_NAT;
    return nc_inq_dim(like_.nc, dim, name, &length) == NC_NOERR && length == 1 && !dim_ids_.contains(name) &&
           bridge::axis_kind(like_.nc, dim) == 0 && nc_inq_varid(like_.nc, name, &coordinate) == NC_NOERR &&
           nc_inq_var(like_.nc, coordinate, nullptr, &type, &cdims, &cdim, nullptr) == NC_NOERR && cdims == 1 &&
           cdim == dim && type != NC_STRING && type <= NC_STRING;
  }
  // Such dimensions of the template's variable `from` kept in group k's
  // variable where the template has them (between its time and its grid,
  // say), with their coordinates: which member it was, and the layout cdo
  // and NCO see in the template. Their positions go to extras_ (a field
  // fills them at index 0) and their names to the variable's extra_attr,
  // by which nc2rec reads the record table past them.
  void keep_single_value_dimensions(std::size_t k, int from, const std::string& var_name, std::vector<int>& dims) {
    int ndims = 0, template_dims[NC_MAX_VAR_DIMS];
    if (nc_inq_varndims(like_.nc, from, &ndims) != NC_NOERR || ndims > NC_MAX_VAR_DIMS ||
        nc_inq_vardimid(like_.nc, from, template_dims) != NC_NOERR)
      return;
    std::size_t kept = 0;  // the output's dimensions met so far, in the template's order
    for (int i = 0; i < ndims && extras_[k].size() < extras_most; ++i) {
      const int kind = bridge::axis_kind(like_.nc, template_dims[i]);
      if (kind == bridge::time_axis_kind || kind == bridge::level_axis_kind) {
        kept += kind == bridge::time_axis_kind ? !no_time_[k] : !no_level_[k];
        continue;
      }
      if (kind == bridge::lat_axis_kind || kind == bridge::lon_axis_kind) {
        ++kept;
        continue;
      }
      char name[NC_MAX_NAME + 1] = {};
      int id = -1;
      if (!single_value_dimension(template_dims[i]) || nc_inq_dimname(like_.nc, template_dims[i], name) != NC_NOERR ||
          !carry(name, var_name) || nc_inq_dimid(nc_, name, &id) != NC_NOERR)
        continue;
      const std::size_t at = std::min(kept + extras_[k].size(), dims.size());
      dims.insert(dims.begin() + static_cast<std::ptrdiff_t>(at), id);
      extras_[k].push_back(at);
      extra_names_[k] += (extra_names_[k].empty() ? "" : " ") + std::string(name);
    }
  }

  // The dimensions of one value of the template's variable `from` that
  // records do not hold and the output's variable does not keep: each
  // one's coordinate kept as a scalar coordinate, which says which member
  // it was.
  std::vector<std::string> single_values(int from) {
    std::vector<std::string> names;
    int ndims = 0, dims[NC_MAX_VAR_DIMS];
    if (nc_inq_var(like_.nc, from, nullptr, nullptr, &ndims, dims, nullptr) != NC_NOERR) return names;
    for (int i = 0; i < ndims; ++i) {
      char name[NC_MAX_NAME + 1] = {};
      std::size_t length = 0;
      int coordinate = -1, cdims = 0, cdim = -1;
      nc_type type = NC_NAT;
      int kept = -1;
      if (nc_inq_dim(like_.nc, dims[i], name, &length) != NC_NOERR || length != 1 || dim_ids_.contains(name) ||
          bridge::axis_kind(like_.nc, dims[i]) != 0 || nc_inq_varid(like_.nc, name, &coordinate) != NC_NOERR ||
          nc_inq_var(like_.nc, coordinate, nullptr, &type, &cdims, &cdim, nullptr) != NC_NOERR || cdims != 1 ||
          cdim != dims[i] || type == NC_STRING || type > NC_STRING || nc_inq_dimid(nc_, name, &kept) == NC_NOERR)
        continue;
      int to = -1;
      if (nc_inq_varid(nc_, name, &to) != NC_NOERR) {
        must(nc_def_var(nc_, name, type, 0, nullptr, &to), std::string("the scalar coordinate ") + name);
        must(bridge::copy_attributes(like_, coordinate, nc_, to, {}), std::string("the attributes of ") + name);
        carried_.push_back({coordinate, to, type, 1});
        like_.unmatched.push_back(std::string("the dimension ") + name + " of one value (records hold no such "
                                  "dimension: its value is kept as the scalar coordinate " + name + ")");
      }
      names.emplace_back(name);
    }
    return names;
  }

  // The references of the template's variable `from` that the output's
  // variable `to` keeps: its coordinates and its grid mapping.
  void carry_references(int from, int to, const std::string& var_name) {
    std::string kept;
    for (const std::string& w : bridge::attribute_words(like_.nc, from, "coordinates"))
      if (carry(w, var_name)) kept += (kept.empty() ? "" : " ") + w;
    for (const std::string& s : single_values(from))
      if (kept.find(s) == std::string::npos) kept += (kept.empty() ? "" : " ") + s;
    if (!kept.empty()) text_attr(to, "coordinates", kept);
    // "crs" or, since CF 1.7, "crs: lat lon": every name is carried, and the
    // attribute copied as it stands, or it is left out.
    const std::vector<std::string> mapping = bridge::attribute_words(like_.nc, from, "grid_mapping");
    bool all = !mapping.empty();
    for (const std::string& w : mapping) all = carry(w, var_name) && all;
    if (all) must(nc_copy_att(like_.nc, from, "grid_mapping", nc_, to), "the grid mapping of " + var_name);
    // "area: areacella": each measure's variable carried, or named among the
    // template's external_variables (CMIP keeps areacella in a file of its
    // own); then the attribute as it stands.
    const std::vector<std::string> measures = bridge::attribute_words(like_.nc, from, "cell_measures");
    const std::vector<std::string> external = bridge::attribute_words(like_.nc, NC_GLOBAL, "external_variables");
    bool measured = measures.size() >= 2;
    for (std::size_t k = 1; k < measures.size(); k += 2)
      measured = (std::find(external.begin(), external.end(), measures[k]) != external.end() ||
                  carry(measures[k], var_name)) &&
                 measured;
    if (measured) must(nc_copy_att(like_.nc, from, "cell_measures", nc_, to), "the cell measures of " + var_name);
  }
  // Their values, once the header is written.
  void write_carried() {
    for (const carried& c : carried_) {
      int ndims = 0, dims[NC_MAX_VAR_DIMS];
      nc_inq_varndims(like_.nc, c.from, &ndims);
      nc_inq_vardimid(like_.nc, c.from, dims);
      std::size_t n = 1;
      for (int i = 0; i < ndims; ++i) {
        std::size_t length = 0;
        nc_inq_dimlen(like_.nc, dims[i], &length);
        n *= length;
      }
      const std::string what = "the values carried over from the template";
      if (c.type == NC_CHAR) {
        std::string text(n, '\0');
        if (nc_get_var_text(like_.nc, c.from, text.data()) == NC_NOERR) must(nc_put_var_text(nc_, c.to, text.data()), what);
      } else if (c.type == NC_FLOAT || c.type == NC_DOUBLE) {
        std::vector<double> values(n);
        if (nc_get_var_double(like_.nc, c.from, values.data()) == NC_NOERR) {
          for (double& v : values) v *= c.scale;  // time bounds in the steps' units
          must(nc_put_var_double(nc_, c.to, values.data()), what);
        }
      } else {
        std::vector<long long> values(n);
        if (nc_get_var_longlong(like_.nc, c.from, values.data()) == NC_NOERR)
          must(nc_put_var_longlong(nc_, c.to, values.data()), what);
      }
    }
  }

  // An axis whose coordinate the template gives: its values, type and
  // attributes, and its bounds beside it.
  bool like_axis(const std::string& name) {
    const auto found = like_.axes.find(name);
    if (found == like_.axes.end()) return false;
    const bridge::like_file::coordinate& c = found->second;
    int v = -1;
    must(nc_def_var(nc_, output_name(name).c_str(), c.type, 1, &dim_ids_[name], &v), "the coordinate " + name);
    must(bridge::copy_attributes(like_, c.var, nc_, v, {"_FillValue", "missing_value", "bounds"}),
         "the attributes of " + name);
    // Its bounds, carried over as any variable the template's refer to.
    const std::vector<std::string> bounds = bridge::attribute_words(like_.nc, c.var, "bounds");
    if (bounds.size() == 1 && carry(bounds[0], "the coordinate " + output_name(name))) text_attr(v, "bounds", bounds[0]);
    grid_values_.emplace_back(v, c.values);
    return true;
  }

  void define_levels() {
    for (const bridge::planned_axis& a : plan_.level_axes) {
      if (!dim_ids_.contains(a.name)) continue;  // no variable keeps this level dimension
      if (like_axis(a.name)) continue;
      int v = -1;
      must(nc_def_var(nc_, a.name.c_str(), NC_INT, 1, &dim_ids_[a.name], &v), "a level variable");
      text_attr(v, "axis", "Z");
      text_attr(v, "long_name", "level");
      lev_vars_.emplace_back(v, &a.levels);
    }
  }

  // A coordinate variable of the grid for each latitude or longitude
  // dimension, named like it, when a grid was named; else the template's.
  void define_grid() {
    if (opt_.grid.empty()) {
      for (const auto* axes : {&plan_.lat_axes, &plan_.lon_axes})
        for (const bridge::planned_axis& a : *axes) like_axis(a.name);
      return;
    }
    grid_axis(plan_.lat_axes, "Y", "degrees_north", "latitude",
              [&](std::size_t n) { return plan_.latitudes(n, opt_.grid); });
    grid_axis(plan_.lon_axes, "X", "degrees_east", "longitude", [&](std::size_t n) { return plan_.longitudes(n); });
  }
  template <class Values>
  void grid_axis(std::vector<bridge::planned_axis> axes, const char* axis, const char* units_name,
                 const char* standard_name, Values values_of) {
    std::sort(axes.begin(), axes.end(), [](const auto& a, const auto& b) { return a.size < b.size; });
    for (const bridge::planned_axis& a : axes) {
      int v = -1;
      must(nc_def_var(nc_, a.name.c_str(), NC_DOUBLE, 1, &dim_ids_[a.name], &v),
           std::string("a variable of the ") + standard_name);
      text_attr(v, "axis", axis);
      text_attr(v, "units", units_name);
      text_attr(v, "standard_name", standard_name);
      grid_values_.emplace_back(v, values_of(a.size));
    }
  }

  // The variable of group k: the template's name, type and attributes,
  // where it has the variable (its name only where the output has it free).
  void define_variable(std::size_t k) {
    const bridge::planned_group& g = plan_.groups[k];
    if (g.merged) return;
    if (g.listed) dimension(g.field_dim, static_cast<std::size_t>(g.records));
    std::vector<int> dims;
    if (g.listed) {
      dims.push_back(dim_ids_.at(g.field_dim));
    } else {
      if (!no_time_[k]) dims.push_back(dim_ids_.at("time"));
      if (!no_level_[k]) dims.push_back(dim_ids_.at(g.lev_dim));
    }
    dims.push_back(dim_ids_.at(g.lat_dim));
    dims.push_back(dim_ids_.at(g.lon_dim));
    if (g.complex) dims.push_back(dim_ids_.at("ri"));
    const auto from = like_.variables.find(k);
    const bool liked = from != like_.variables.end();
    int taken = -1;
    const std::string var_name =
        liked && nc_inq_varid(nc_, from->second.name.c_str(), &taken) != NC_NOERR && !dim_ids_.contains(from->second.name)
            ? from->second.name
            : g.var_name;
    const nc_type type = liked ? from->second.type : NC_DOUBLE;
    if (liked && !g.listed) keep_single_value_dimensions(k, from->second.var, var_name, dims);
    int& varid = varids_[k];
    must(nc_def_var(nc_, var_name.c_str(), type, static_cast<int>(dims.size()), dims.data(), &varid), "the variable " + var_name);
    if (opt_.deflate) must(nc_def_var_deflate(nc_, varid, 1, 1, opt_.deflate), "deflating " + var_name);
    // The fill value marks a missing value; a template that names one with
    // missing_value too gets it, of the same value.
    std::size_t has_missing_value = 0;
    const bool missing_value =
        liked && nc_inq_attlen(like_.nc, from->second.var, "missing_value", &has_missing_value) == NC_NOERR;
    if (liked) fills_[k] = from->second.fill;
    must(nc_put_att_double(nc_, varid, "_FillValue", type, 1, &fills_[k]), "the fill value");
    if (missing_value) must(nc_put_att_double(nc_, varid, "missing_value", type, 1, &fills_[k]), "the missing value");
    // The values are written decoded: packing and the template's own
    // references to variables not written here are left out.
    if (liked)
      must(bridge::copy_attributes(like_, from->second.var, nc_, varid,
                                   {"_FillValue", "missing_value", "scale_factor", "add_offset", "_Unsigned", "valid_range",
                                    "valid_min", "valid_max", "coordinates", "cell_measures", "grid_mapping", "bounds"}),
           "the attributes of " + var_name);
    if (liked) carry_references(from->second.var, varid, var_name);
    // A variable of the template has the template's attributes only (no
    // long_name it lacks).
    const std::string original = bridge::four(g.name);
    const std::string trimmed = original.substr(0, original.find_last_not_of(' ') + 1);
    if (!liked) text_attr(varid, "long_name", trimmed);
    // The record name without the blanks that fill its four characters
    // (nc2rec puts them back).
    text_attr(varid, bridge::name_attr, trimmed);
    text_attr(varid, bridge::kind_attr, bridge::four(g.kind));
    if (no_time_[k] || no_level_[k])
      text_attr(varid, bridge::axes_attr, no_time_[k] && no_level_[k] ? "" : no_time_[k] ? "level" : "time");
    if (!extra_names_[k].empty()) text_attr(varid, bridge::extra_attr, extra_names_[k]);
    const int index = static_cast<int>(k);
    must(nc_put_att_int(nc_, varid, bridge::group_attr, NC_INT, 1, &index), "the group attribute");
    if (g.listed) define_list(k);
    if (scalar_level_[k]) {
      must(nc_def_var(nc_, g.level_var.c_str(), NC_INT, 0, nullptr, &level_scalars_[k]), "the level of " + g.var_name);
      text_attr(level_scalars_[k], "axis", "Z");
      text_attr(level_scalars_[k], "long_name", "level");
      text_attr(varid, "coordinates", g.level_var);
    }
  }

  // A group that lists its records: the step and level of each beside it.
  void define_list(std::size_t k) {
    const bridge::planned_group& g = plan_.groups[k];
    text_attr(varids_[k], bridge::layout_attr, "list");
    const int field_dim = dim_ids_.at(g.field_dim);
    must(nc_def_var(nc_, g.step_var.c_str(), NC_INT, 1, &field_dim, &step_vars_[k]), "the steps of " + g.var_name);
    text_attr(step_vars_[k], "long_name", "time step");
    if (!time_units_.empty()) {
      text_attr(step_vars_[k], "units", time_units_);
      if (!calendar_.empty()) text_attr(step_vars_[k], "calendar", calendar_);
    }
    must(nc_def_var(nc_, g.level_var.c_str(), NC_INT, 1, &field_dim, &level_vars_[k]), "the levels of " + g.var_name);
    text_attr(level_vars_[k], "long_name", "level");
    text_attr(varids_[k], "coordinates", g.step_var + " " + g.level_var);
  }

  // A line of history before any the template had, as cdo and NCO write
  // it: the time of the run (as ctime gives it) and its command line.
  void write_history() {
    std::string earlier;
    if (like_.nc >= 0) bridge::text_attribute(like_.nc, NC_GLOBAL, "history", earlier);
    earlier.erase(std::find(earlier.begin(), earlier.end(), '\0'), earlier.end());
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char when[64];
    std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &tm);
    text_attr(NC_GLOBAL, "history", std::string(when) + ": " + opt_.command + (earlier.empty() ? "" : "\n" + earlier));
  }

  // The template's global attributes and no more (cdo shows "source" as the
  // data's origin, which the template says or leaves unknown), or without
  // one the file's own; then the record table, known whole after the scan
  // (netCDF keeps its own copy of an attribute, so each array goes as soon
  // as it is handed over).
  void write_globals() {
    if (like_.nc >= 0) {
      must(bridge::copy_attributes(like_, NC_GLOBAL, nc_, NC_GLOBAL, {}), "the global attributes");
    } else {
      text_attr(NC_GLOBAL, "Conventions", "CF-1.8");
      text_attr(NC_GLOBAL, "title", "record file " + opt_.in);
      text_attr(NC_GLOBAL, "source", "rec2nc (xminy record-file tools)");
    }
    write_history();
    const std::vector<bridge::planned_record>& recs = plan_.records;
    const int records_count = static_cast<int>(recs.size());
    must(nc_put_att_int(nc_, NC_GLOBAL, bridge::file_attr, NC_INT, 1, &records_count), "the record count");
    const std::vector<std::int32_t> runs = bridge::table_runs(recs.size(), [&](std::size_t i, bridge::table_row& row) {
      const bridge::planned_record& r = recs[i];
      for (std::size_t c = 0; c < 8; ++c) row[c] = r.label[c];
      row[8] = r.group;
      row[9] = r.place;
      row[10] = r.level;
    });
    must(nc_put_att_int(nc_, NC_GLOBAL, bridge::table_attr, NC_INT, runs.size(), runs.data()), "the record table");
  }

  // Coordinate values.
  void write_coordinates() {
    const std::vector<std::int32_t>& step_list = plan_.steps;
    if (!step_list.empty() && time_var_ >= 0) {
      const std::size_t start = 0, count = step_list.size();
      must(template_times_ ? nc_put_vara_double(nc_, time_var_, &start, &count, like_.times.data())
                           : nc_put_vara_int(nc_, time_var_, &start, &count, step_list.data()),
           "the time steps");
    }
    for (const auto& [v, levels] : lev_vars_) must(nc_put_var_int(nc_, v, levels->data()), "the levels");
    for (const auto& [v, values] : grid_values_) must(nc_put_var_double(nc_, v, values.data()), "the grid");
    write_carried();
    for (std::size_t k = 0; k < plan_.groups.size(); ++k) {
      const bridge::planned_group& g = plan_.groups[k];
      if (!g.listed || g.merged) continue;
      must(nc_put_var_int(nc_, step_vars_[k], g.list_steps.data()), "the steps of " + g.var_name);
      must(nc_put_var_int(nc_, level_vars_[k], g.list_levels.data()), "the levels of " + g.var_name);
    }
    for (std::size_t k = 0; k < plan_.groups.size(); ++k)
      if (scalar_level_[k])
        must(nc_put_var_int(nc_, level_scalars_[k], plan_.groups[k].level_list.data()), "the level of " + plan_.groups[k].var_name);
  }

  // The file is made without netCDF's prefill (each place would be written
  // twice): the (step, level) places no record covers get the fill value
  // here, once every record is in.
  void write_missing_places() {
    // The places each group's records cover, in one pass over the records.
    std::vector<std::vector<bool>> covered(plan_.groups.size());
    for (std::size_t k = 0; k < plan_.groups.size(); ++k) {
      const bridge::planned_group& g = plan_.groups[k];
      if (!g.listed && !g.merged) covered[k].assign(steps_of(k) * g.level_list.size(), false);
    }
    for (const bridge::planned_record& r : plan_.records)
      if (r.group >= 0 && !covered[static_cast<std::size_t>(r.group)].empty())
        covered[static_cast<std::size_t>(r.group)][static_cast<std::size_t>(r.place) *
                                                       plan_.groups[static_cast<std::size_t>(r.group)].level_list.size() +
                                                   static_cast<std::size_t>(r.level)] = true;
    for (std::size_t k = 0; k < plan_.groups.size(); ++k) {
      const bridge::planned_group& g = plan_.groups[k];
      const std::size_t levels = g.level_list.size();
      std::vector<double> fill;
      for (std::size_t at = 0; at < covered[k].size(); ++at) {
        if (covered[k][at]) continue;
        if (fill.empty()) fill.assign(g.ny * out_nx_[k] * (g.complex ? 2 : 1), fills_[k]);
        slab place(*this, k, at / levels, at % levels, g.ny, out_nx_[k]);
        must(nc_put_vara_double(nc_, varids_[k], place.start, place.count, fill.data()), "the places no record fills");
      }
    }
  }
  std::size_t steps_of(std::size_t k) const { return no_time_[k] ? 1 : plan_.steps.size(); }

  // Where a field of group k at (step t, level l) goes in its variable,
  // whose time and level dimensions may be left out (no_time_, no_level_).
  // (A dimension of one value kept from the template, extras_, is filled at
  // index 0 wherever it stands.)
  static constexpr std::size_t extras_most = 8;
  struct slab {
    std::size_t start[5 + extras_most] = {}, count[5 + extras_most] = {};
    int time_at = -1;  // the time's index, where the variable has time
    slab(const netcdf_writer& w, std::size_t k, std::size_t t, std::size_t l, std::size_t ny, std::size_t nx) {
      std::size_t s[5] = {}, c[5] = {};
      int n = 0;
      if (!w.no_time_[k]) time_at = n, s[n] = t, c[n++] = 1;
      if (!w.no_level_[k]) s[n] = l, c[n++] = 1;
      c[n++] = ny;
      c[n++] = nx;
      c[n++] = 2;  // the real and imaginary parts of a complex kind
      const std::vector<std::size_t>& extra = w.extras_[k];
      for (std::size_t out = 0, in = 0, e = 0; in < static_cast<std::size_t>(n); ++out) {
        if (e < extra.size() && extra[e] == out) {
          start[out] = 0, count[out] = 1, ++e;
          if (time_at >= static_cast<int>(out)) ++time_at;
          continue;
        }
        start[out] = s[in], count[out] = c[in], ++in;
      }
    }
  };

  // Small fields go out in runs (bridge::run_values_most): those of one
  // variable at one level at places one after another along its first
  // dimension (time, or a list's records). A missing value is written as
  // the fill value, which the tools of the field count as missing.
  bool extends_run(const bridge::planned_record& r) const {
    const auto k = static_cast<std::size_t>(r.group);
    return run_.group == r.group && run_.level == static_cast<std::size_t>(r.level) &&
           static_cast<std::size_t>(r.place) == run_.first + run_.labels.size() &&
           (plan_.groups[k].listed || !no_time_[k]) && run_.values.size() < bridge::run_values_most;
  }
  void start_run(const bridge::planned_record& r, std::int64_t nwds) {
    run_.group = r.group;
    run_.level = static_cast<std::size_t>(r.level);
    run_.first = static_cast<std::size_t>(r.place);
    add_to_run(r, nwds);
  }
  void add_to_run(const bridge::planned_record& r, std::int64_t nwds) {
    const auto k = static_cast<std::size_t>(r.group);
    const bridge::planned_group& g = plan_.groups[k];
    const double* values = ready_values(r, nwds);
    const std::size_t n = g.ny * out_nx_[k] * (g.complex ? 2 : 1);
    run_.values.insert(run_.values.end(), values, values + n);
    run_.labels.push_back(&r);
  }
  // The record's values as they go out: missing values as the fill value,
  // rows and points in the template's order.
  const double* ready_values(const bridge::planned_record& r, std::int64_t nwds) {
    const auto k = static_cast<std::size_t>(r.group);
    const bridge::planned_group& g = plan_.groups[k];
    const double fill = fills_[k];
    for (std::int64_t i = 0; i < nwds; ++i)
      if (std::isnan(field[static_cast<std::size_t>(i)])) field[static_cast<std::size_t>(i)] = fill;
    const auto ny = static_cast<std::size_t>(std::abs(std::int64_t{g.ilat}));
    const auto nx = static_cast<std::size_t>(std::abs(std::int64_t{g.ilg}));
    return in_template_order(k, ny, nx);
  }
  // n fields of group k from place `first` at level index `level`.
  void put_fields(std::size_t k, std::size_t first, std::size_t level, std::size_t n, const double* values) {
    const bridge::planned_group& g = plan_.groups[k];
    const std::size_t width = out_nx_[k];
    if (g.listed) {
      const std::size_t start[4] = {first, 0, 0, 0}, count[4] = {n, g.ny, width, 2};
      must(nc_put_vara_double(nc_, varids_[k], start, count, values), "a field");
    } else {
      slab place(*this, k, first, level, g.ny, width);
      if (place.time_at >= 0) place.count[place.time_at] = n;
      must(nc_put_vara_double(nc_, varids_[k], place.start, place.count, values), "a field");
    }
  }
  // The run's fields in one call, then their label lines.
  void write_run() {
    if (run_.labels.empty()) return;
    put_fields(static_cast<std::size_t>(run_.group), run_.first, run_.level, run_.labels.size(), run_.values.data());
    for (const bridge::planned_record* r : run_.labels) bridge::list_label(r->label.data());
    run_.labels.clear();
    run_.values.clear();
    run_.group = -1;
  }

  // The field's rows and points in the template's order (north to south,
  // from -180, ... as the template has them), where its coordinates were
  // taken; the records' own order otherwise. A template whose last
  // longitude repeats the first gets that column back, the first's values.
  const double* in_template_order(std::size_t k, std::size_t ny, std::size_t nx) {
    const std::vector<std::size_t>* rows = rows_[k];
    const std::vector<std::size_t>* points = points_[k];
    if (!rows && !points) return field.data();
    const std::size_t width = out_nx_[k];
    turned_.resize(ny * width);
    for (std::size_t j = 0; j < ny; ++j) {
      double* row = turned_.data() + (rows ? (*rows)[j] : j) * width;
      for (std::size_t i = 0; i < nx; ++i) row[points ? (*points)[i] : i] = field[j * nx + i];
    }
    if (width > nx)
      for (std::size_t j = 0; j < ny; ++j) turned_[j * width + width - 1] = turned_[j * width];
    return turned_.data();
  }

  int unit_;
  const rec2nc_options& opt_;
  const bridge::like_file& like_;
  bridge::record_plan& plan_;
  const int nc_;
  const std::string time_units_, calendar_;  // of the steps
  const bool template_times_;                 // the time variable holds the template's times (like_.times)
  std::map<std::string, int> dim_ids_;
  std::map<std::string, std::string> output_names_;
  int time_var_ = -1;
  std::vector<std::pair<int, std::vector<double>>> grid_values_;
  std::vector<std::pair<int, const std::vector<std::int32_t>*>> lev_vars_;  // variable, levels
  std::vector<int> varids_, step_vars_, level_vars_;
  std::vector<double> fills_;
  std::vector<double> turned_;  // a field in the template's order
  std::vector<bool> no_level_;  // groups written without their level dimension (on one level)
  std::vector<bool> scalar_level_;  // ... whose level is a scalar coordinate (no template variable says otherwise)
  std::vector<int> level_scalars_;  // that coordinate's variable
  std::vector<bool> no_time_;   // ... without time
  bool time_used_ = false;      // some variable keeps the time dimension
  // Per group, the template's row and point of the records' row and point
  // (null where the orders agree or no template gives them).
  std::vector<const std::vector<std::size_t>*> rows_, points_;
  std::vector<std::size_t> out_nx_;  // per group, the output's points in a row: the records', or one more (cyclic)
  std::vector<std::vector<std::size_t>> extras_;  // per group, where its variable has a dimension of one value kept
  std::vector<std::string> extra_names_;          // ... and their names
  // The fields waiting to be written as one run, and their records.
  struct {
    int group = -1;
    std::size_t level = 0, first = 0;
    std::vector<double> values;
    std::vector<const bridge::planned_record*> labels;
  } run_;
  struct carried {
    int from, to;  // the template's variable and the output's
    nc_type type;
    double scale;  // 1, or the factor of time bounds into the steps' units
  };
  std::vector<carried> carried_;
  std::map<std::string, bool> carried_names_;  // whether each variable named was carried over
};

// A whole-number type of the template (a byte land-sea mask) is kept only
// where every value of the variable's records is such a number within the
// type's range, and not its fill value (or is missing): one pass over the
// records, when the template has such a variable. Otherwise the variable is
// written as double, and that is said. The input is at its start after.
void check_whole_number_types(int unit, const rec2nc_options& opt, bridge::like_file& like, const bridge::record_plan& plan,
                              bool unsigned_types) {
  const auto range_of = [](nc_type t) -> std::pair<double, double> {
    switch (t) {
      case NC_BYTE: return {-128, 127};
      case NC_UBYTE: return {0, 255};
      case NC_SHORT: return {-32768, 32767};
      case NC_USHORT: return {0, 65535};
      case NC_INT: return {-2147483648.0, 2147483647.0};
      case NC_UINT: return {0, 4294967295.0};
      default: return {1, 0};
    }
  };
  const auto widen = [&](bridge::like_file::variable& v, const std::string& why) {
    char type_name[NC_MAX_NAME + 1] = {};
    nc_inq_type(like.nc, v.type, type_name, nullptr);
    like.unmatched.push_back("the type " + std::string(type_name) + " of " + v.name + " (" + why + "): written as double");
    v.type = NC_DOUBLE;
    v.fill = bridge::fill_value;
  };
  bool any = false;
  for (auto& [k, v] : like.variables) {
    if (v.type == NC_FLOAT || v.type == NC_DOUBLE) continue;
    if (!unsigned_types && (v.type == NC_UBYTE || v.type == NC_USHORT || v.type == NC_UINT))
      widen(v, "the output's format has no unsigned types");
    else
      any = true;
  }
  if (!any) return;
  const auto ibuf = records::icom.ibuf();
  for (const bridge::planned_record& r : plan.records) {
    bool ok = false;
    records::getfld2(unit, field, -1, -1, -1, -1, ibuf, records::idat_words, ok);
    if (!ok) bridge::fail(tool, -5, "\"" + opt.in + "\" changed while it was read");
    const auto found = like.variables.find(static_cast<std::size_t>(r.group));
    if (r.group < 0 || found == like.variables.end()) continue;
    bridge::like_file::variable& v = found->second;
    const auto [lo, hi] = range_of(v.type);
    if (lo > hi) continue;
    const std::int64_t nwds = bridge::values_of(r.label.data());
    for (std::int64_t i = 0; i < nwds; ++i) {
      const double x = field[static_cast<std::size_t>(i)];
      if (std::isnan(x)) continue;
      if (x != std::floor(x) || x < lo || x > hi || x == v.fill) {
        char shown[32];
        std::snprintf(shown, sizeof shown, "%.10g", x);
        widen(v, std::string("it holds the value ") + shown + (x == v.fill ? ", its fill value" : ", which the type has not"));
        break;
      }
    }
  }
  units::rewind_unit(unit);
}

}  // namespace

void scan_and_plan(int unit, const rec2nc_options& opt, record_plan& plan,
                   std::vector<std::array<std::int32_t, 8>>& labels, std::int64_t input_size, kept_records& kept) {
  const auto ibuf = records::icom.ibuf();
  // Room for as many labels as the file can hold (a record is at least a
  // label of 72 bytes and an empty data record of 8), up to a million: the
  // list then grows in place, where doubling would copy it into fresh
  // memory each time.
  labels.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(input_size / 80, 0, 1'000'000)));
  constexpr std::int64_t kept_most = 64;                        // data words of a record kept
  constexpr std::size_t kept_in_all = (std::size_t{64} << 20) / 4;  // and of all records
  kept.data.clear();
  kept.whole = true;
  for (;;) {
    bool ok = false, was_kept = false;
    if (kept.whole)
      records::labget_keeping(unit, ibuf, kept.data, kept_most, was_kept, ok);
    else
      records::labget(unit, ibuf, ok);
    if (!ok) break;
    std::copy_n(ibuf.begin(), 8, labels.emplace_back().begin());
    if (kept.whole && (!was_kept || kept.data.size() > kept_in_all)) {
      // A large record, or too many: the fields are read again from the file.
      kept.whole = false;
      std::vector<std::int32_t>().swap(kept.data);
    }
  }
  if (labels.empty()) {
    const std::string what = records::not_a_record_file(opt.in);
    if (!what.empty()) bridge::fail(tool, -2, "\"" + opt.in + "\" holds no record: " + what + "; nothing was written");
  }
  int code = 0;
  std::string why;
  if (!bridge::plan_records(labels, plan, code, why)) bridge::fail(tool, code, why);
  say_steps_again(opt, plan);
}

int output_format(const rec2nc_options& opt, const like_file& like) {
  if (opt.deflate) return NC_NETCDF4;
  if (!opt.classic && like.format == NC_FORMAT_NETCDF4) return NC_NETCDF4;
  if (!opt.classic && like.format == NC_FORMAT_NETCDF4_CLASSIC) return NC_NETCDF4 | NC_CLASSIC_MODEL;
  if (!opt.classic && like.format == NC_FORMAT_CDF5) return NC_64BIT_DATA;
  return NC_64BIT_OFFSET;
}

std::int64_t records_to_netcdf(int unit, const rec2nc_options& opt, like_file& like, record_plan& plan, int nc,
                               int format, std::int64_t input_size, const kept_records& kept) {
  if (like.nc >= 0) check_whole_number_types(unit, opt, like, plan, (format & NC_NETCDF4) && !(format & NC_CLASSIC_MODEL));
  // Every place is written once: by its record, or with the fill value where
  // no record covers it (netcdf_writer::write_missing_places).
  int previous_fill = 0;
  check(nc_set_fill(nc, NC_NOFILL, &previous_fill), "\"" + opt.out + "\" could not be written", tool);
  netcdf_writer writer(unit, opt, like, plan, nc);
  writer.define();
  return writer.copy_fields(input_size, kept);
}

// What the template could not give, in one sentence, once the file is done.
void close_template(const rec2nc_options& opt, const bridge::like_file& like) {
  if (like.nc < 0) return;
  nc_close(like.nc);
  if (like.unmatched.empty()) return;
  std::string list;
  for (const std::string& u : like.unmatched) list += (list.empty() ? "" : "; ") + u;
  std::fprintf(stderr, "rec2nc: not taken from \"%s\", written as without --like: %s\n", opt.like.c_str(), list.c_str());
}


}  // namespace xminy::bridge
