// nc2rec: netCDF as a record file.
//
//   nc2rec [--density N] [--name NCVAR=NAME ...] [--like REC] IN.nc OUT.rec
//
// A file written by rec2nc comes back as the record file it was made from:
// every record in its place with its label words; at densities 0 and 1 byte
// for byte, at packed densities packed again from the values rec2nc kept.
// Any other netCDF file becomes "GRID" fields (from_netcdf.h, mapping.h).
//
// The output is written under a temporary name beside it and renamed into
// place at the end: a refused or failed run leaves the previous output as it
// was and nothing partial.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "xminy/bridge/common.h"
#include "xminy/bridge/from_netcdf.h"
#include "xminy/units/units.h"

using namespace xminy;

namespace {

constexpr const char* tool = "NC2REC";
constexpr int out_unit = 1;

constexpr const char* usage =
    "usage: nc2rec [--density N] [--name NCVAR=NAME ...] [--like REC] [--max-expansion N] [--invariant]\n"
    "              [--ymon SERIES.nc | --yday SERIES.nc | --yseas SERIES.nc] IN.nc OUT.rec\n"
    "Writes the netCDF file IN.nc as a record file. A file written by rec2nc comes\n"
    "back as the record file it was made from; any other file becomes GRID fields,\n"
    "one per (lat, lon) slice of every numeric variable, time step outermost, then\n"
    "variable, then level; rows south to north, from longitude 0 eastward.\n"
    "  --density N          packing density of the fields written (0 by default; at\n"
    "                       most 4 is written, a higher one is lowered to 4 with a\n"
    "                       warning); a field with missing values needs 0 or 1\n"
    "  --name NCVAR=NAME    the record name (1 to 4 characters) of the variable NCVAR\n"
    "  --max-expansion N    a netCDF-4 variable may declare at most N times the\n"
    "                       file's size (100000; more means chunks never written)\n"
    "  --like REC           each time step in the order of names and levels of the\n"
    "                       record file REC's first time step (a file this one will\n"
    "                       be subtracted from, or subtract); both must hold the\n"
    "                       same names and levels\n"
    "  --invariant          also the variables without time in a file whose others\n"
    "                       have it (orography, a land mask): once, among the first\n"
    "                       time step's fields; left out otherwise\n"
    "  --ymon SERIES.nc     IN.nc is a climatology of one field per month (cdo\n"
    "  --yday SERIES.nc     ymonmean), per day of the year (ydaymean) or per season\n"
    "  --yseas SERIES.nc    (yseasmean): it is written once for every time step of\n"
    "                       SERIES.nc, that step's month, day or season in its own\n"
    "                       calendar, so that xminy pairs it with the series one to\n"
    "                       one (cdo's ymonsub, ydaysub, yseassub)\n"
    "The listing shows every record written. See nc2rec(1).";

}  // namespace

static void whole_run(int argc, char** argv) {
  bridge::start(tool, usage, argc, argv);

  std::vector<std::string> positional;
  bridge::nc2rec_options opt;
  std::string series;
  int series_by = bridge::by_month;
  bridge::command_line args(tool, usage, argc, argv);
  std::string v;
  while (args.next()) {
    if (args.option("density", v)) {
      char* end = nullptr;
      const long d = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || d < 0 || d > 32) args.refuse("--density takes a density from 0 to 32, not " + v);
      opt.density = static_cast<int>(d);
      opt.override_density = true;
    } else if (args.option("name", v)) {
      const auto eq = v.find('=');
      if (eq == std::string::npos || eq == 0)
        args.refuse("--name takes NCVAR=NAME, the record name of a netCDF variable, not " + v);
      if (!opt.names.emplace(v.substr(0, eq), v.substr(eq + 1)).second)
        args.refuse("--name names " + v.substr(0, eq) + " twice");
    } else if (args.option("max-expansion", v)) {
      char* end = nullptr;
      const long long n = std::strtoll(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || n < 1)
        args.refuse("--max-expansion takes a whole number of 1 or more, not " + v);
      opt.max_expansion = n;
    } else if (args.option("like", v)) {
      opt.like = v;
    } else if (args.flag("invariant")) {
      opt.invariant = true;
    } else if (const int by = args.option("ymon", v)   ? bridge::by_month
                              : args.option("yday", v)  ? bridge::by_day
                              : args.option("yseas", v) ? bridge::by_season
                                                        : -1;
               by >= 0) {
      if (!series.empty()) args.refuse("--ymon, --yday and --yseas each name the series: give one of them once");
      if (v.empty()) args.refuse("--ymon, --yday and --yseas take the series' netCDF file");
      series = v;
      series_by = by;
    } else {
      args.positional(positional);
    }
  }
  if (positional.size() != 2)
    args.refuse("nc2rec takes an input netCDF file and an output record file");
  const std::string& in_path = positional[0];
  bridge::staged_output out(positional[1]);
  if (bridge::same_file(in_path, out.path()))
    bridge::fail(tool, -4, "the output \"" + out.path() + "\" is the input file; nothing was written");

  // Pairs by position mean the same only when both files list their
  // fields in one order: the template's first time step gives it.
  if (!opt.like.empty()) opt.like_places = bridge::first_step_of(opt.like, out_unit);
  if (const std::string why = bridge::classic_header_problem(in_path); !why.empty())
    bridge::fail(tool, -1, "\"" + in_path + "\" cannot be read as netCDF: " + why + "; nothing was written");
  int nc = -1;
  std::size_t block = std::size_t{4} << 20;  // large blocks for the classic format's own buffering
  if (const int status = nc__open(in_path.c_str(), NC_NOWRITE, &block, &nc); status != NC_NOERR)
    bridge::fail(tool, -1, "\"" + in_path + "\" cannot be read as netCDF: " + bridge::open_failure(in_path, status) +
                               "; nothing was written");
  if (!series.empty()) {
    // The series' dates, read once: its file is closed before the
    // climatology's records are written.
    if (const std::string why = bridge::classic_header_problem(series); !why.empty())
      bridge::fail(tool, -1, "\"" + series + "\" cannot be read as netCDF: " + why + "; nothing was written");
    int snc = -1;
    if (const int status = nc_open(series.c_str(), NC_NOWRITE, &snc); status != NC_NOERR)
      bridge::fail(tool, -1, "the series \"" + series + "\" cannot be read as netCDF: " +
                                 bridge::open_failure(series, status) + "; nothing was written");
    bridge::lay_on_series(snc, series, nc, in_path, series_by, opt);
    nc_close(snc);
  }
  struct stat st{};
  const std::int64_t file_bytes = ::stat(in_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
  const std::int64_t written = bridge::netcdf_to_records(nc, in_path, file_bytes, opt, out_unit, [&] {
    // A pipe or a device is the user's choice: written as it goes.
    if (const int err = units::open_unit(out_unit, out.stream() ? out.path() : out.temporary(),
                                         units::form::unformatted, false))
      units::fatal(0, "the output \"" + out.path() + "\" could not be opened", err);
    units::show_as(out_unit, out.path());
    // The output is put in place only once it is closed whole: its records
    // go to the file in blocks, not one write each.
    units::gather_records(out_unit);
  });
  nc_close(nc);
  units::close_unit(out_unit);
  bridge::finish(tool, written, "WRITTEN", out);
}

int main(int argc, char** argv) { return xminy::units::run_tool(whole_run, argc, argv); }
