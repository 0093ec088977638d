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
// finished file renamed into place. All but the command line and the
// output are the library's (xminy/bridge/to_netcdf.h).
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "xminy/bridge/common.h"
#include "xminy/bridge/layout.h"
#include "xminy/bridge/like.h"
#include "xminy/bridge/plan.h"
#include "xminy/bridge/to_netcdf.h"
#include "xminy/run/endings.h"
#include "xminy/units/units.h"

using namespace xminy;

namespace {

constexpr const char* tool = "REC2NC";

constexpr const char* usage =
    "usage: rec2nc [--deflate N] [--time-units UNITS [--calendar C]] [--grid gaussian|regular] [--like FILE.nc]\n"
    "              [--classic] [--summary]\n"
    "              IN.rec OUT.nc\n"
    "Writes the record file IN.rec as netCDF: one variable per field name, with\n"
    "dimensions time (the time steps), lev (the levels), lat and lon.\n"
    "  --deflate N        netCDF-4, shuffled and deflated at level N (1 to 9)\n"
    "  --time-units U     CF units of the time steps, e.g. \"hours since 1979-01-01\"\n"
    "  --calendar C       the calendar of those units, e.g. noleap or 360_day\n"
    "  --grid gaussian    latitudes and longitudes of a Gaussian grid\n"
    "  --grid regular     equally spaced latitudes and longitudes\n"
    "  --like FILE.nc     what the records cannot hold, from a netCDF file of the\n"
    "                     same data (the file nc2rec read): time units and calendar,\n"
    "                     coordinates, variables' names, dimensions, attributes and\n"
    "                     types, the order of its rows and points; netCDF-4 when the\n"
    "                     template is\n"
    "  --classic          the 64-bit offset format, also for a netCDF-4 template\n"
    "  --summary          the listing shows the first and the last record's label\n"
    "                     lines only, beside the count\n"
    "Grid records hold their rows from south to north, from longitude 0 eastward.\n"
    "The listing shows every record converted. See rec2nc(1).";

using options = bridge::rec2nc_options;

// A level from 1 to 9, every character a digit.
int deflate_level(const bridge::command_line& args, const std::string& v) {
  if (v.size() != 1 || v[0] < '1' || v[0] > '9') args.refuse("--deflate takes a level from 1 to 9, not " + v);
  return v[0] - '0';
}

options parse(int argc, char** argv) {
  options o;
  for (int i = 0; i < argc; ++i) o.command += (i ? " " : "") + std::string(argv[i]);
  std::vector<std::string> positional;
  bridge::command_line args(tool, usage, argc, argv);
  std::string v;
  while (args.next()) {
    if (args.option("deflate", v)) {
      o.deflate = deflate_level(args, v);
    } else if (args.option("time-units", v)) {
      o.time_units = v;
      if (!bridge::is_cf_time_units(v))
        args.refuse("--time-units takes CF time units, a unit since a date, such as \"hours since 1979-01-01\" or \"days since 2000-01-01 00:00:00\", not \"" + v + "\"");
    } else if (args.option("calendar", v)) {
      o.calendar = v;
      if (!bridge::is_cf_calendar(o.calendar))
        args.refuse("--calendar takes a CF calendar (standard, proleptic_gregorian, noleap, 365_day, all_leap, 366_day, 360_day, julian or none), not \"" + o.calendar + "\"");
    } else if (args.option("like", v)) {
      o.like = v;
    } else if (args.flag("classic")) {
      o.classic = true;
    } else if (args.flag("summary")) {
      bridge::list_summary_only();
    } else if (args.option("grid", v)) {
      o.grid = v;
      if (o.grid != "gaussian" && o.grid != "regular")
        args.refuse("--grid is \"gaussian\" or \"regular\", not \"" + o.grid + "\"");
    } else {
      args.positional(positional);
    }
  }
  if (o.classic && o.deflate) args.refuse("--classic and --deflate ask for two formats: deflating needs netCDF-4");
  if (!o.calendar.empty() && o.time_units.empty())
    args.refuse("--calendar says how to count the time of --time-units, which is not given");
  if (positional.size() != 2) args.refuse("rec2nc takes an input record file and an output netCDF file");
  o.in = positional[0];
  o.out = positional[1];
  return o;
}

}  // namespace

namespace {

// The input, open on unit 1; its size.
std::int64_t open_input(const options& opt) {
  struct stat st{};
  if (::stat(opt.in.c_str(), &st) != 0) units::fatal(1, "\"" + opt.in + "\" cannot be read", errno);
  if (S_ISDIR(st.st_mode)) units::fatal(1, "\"" + opt.in + "\" cannot be read", EISDIR);
  if (bridge::same_file(opt.in, opt.out))
    bridge::fail(tool, -4, "the output \"" + opt.out + "\" is the input file; nothing was written");
  if (const int err = units::open_existing(1, opt.in, units::form::unformatted))
    units::fatal(1, "open of \"" + opt.in + "\" failed", err);
  return st.st_size;
}

}  // namespace

static void whole_run(int argc, char** argv) {
  bridge::start(tool, usage, argc, argv);
  const options opt = parse(argc, argv);
  bridge::record_plan plan;
  std::vector<std::array<std::int32_t, 8>> labels;
  bridge::kept_records kept;
  const std::int64_t input_size = open_input(opt);
  bridge::scan_and_plan(1, opt, plan, labels, input_size, kept);
  if (opt.grid == "gaussian")
    for (const bridge::planned_axis& a : plan.lat_axes)
      if (a.size > static_cast<std::size_t>(bridge::gaussian_rows_most))
        bridge::fail(tool, -1, "--grid gaussian: a field of \"" + opt.in + "\" has " + std::to_string(a.size) +
                                   " rows, more than any Gaussian grid has (" +
                                   std::to_string(bridge::gaussian_rows_most) + " at the most); nothing was written");
  // What the records cannot hold, from a netCDF file of the same data.
  bridge::like_file like = opt.like.empty() ? bridge::like_file{} : bridge::read_like(opt.like, plan);
  // A field the template has without time (a land-sea mask, written once by
  // nc2rec --invariant, at step 0) goes without time as there: neither a
  // list of one record beside the series nor a step of its own on the
  // series' time axis.
  std::vector<bool> one_step(plan.groups.size(), false);
  bool again = false;
  for (const auto& [k, v] : like.variables)
    if (k < plan.groups.size() && !plan.groups[k].merged && !v.time) one_step[k] = again = true;
  if (again) {
    int code = 0;
    std::string why;
    if (!bridge::plan_records(labels, plan, code, why, one_step)) bridge::fail(tool, code, why);
    nc_close(like.nc);
    like = bridge::read_like(opt.like, plan);
  }
  std::vector<std::array<std::int32_t, 8>>().swap(labels);

  // The second pass starts from the beginning: an input that cannot go back
  // (a long pipe) ends the run here, before any output exists.
  units::rewind_unit(1);

  bridge::staged_output out(opt.out);
  if (out.stream())
    units::fatal(0, "the output \"" + opt.out + "\" is a pipe or a device, and a netCDF file is written by seeking: "
                 "give a regular file (then cat it where it should go); nothing was written", ESPIPE);
  int nc = -1;
  // Large blocks for the classic format's own buffering: a field is written
  // in a few system calls, not in thousands.
  std::size_t block = std::size_t{4} << 20;
  // netCDF-4 when asked for (--deflate); else the template's format, so
  // that its attributes of every type are kept (netCDF-4, its classic
  // model, CDF-5), unless --classic; else the 64-bit offset format.
  const int format = bridge::output_format(opt, like);
  bridge::check(nc__create(out.temporary().c_str(), NC_CLOBBER | format, 0, &block, &nc),
                "creating \"" + opt.out + "\"", tool);
  const std::int64_t done = bridge::records_to_netcdf(1, opt, like, plan, nc, format, input_size, kept);
  bridge::check(nc_close(nc), "\"" + opt.out + "\" could not be written (closing \"" + opt.out + "\")", tool);
  bridge::close_template(opt, like);
  bridge::finish(tool, done, "CONVERTED", out);
}

int main(int argc, char** argv) { return xminy::units::run_tool(whole_run, argc, argv); }
