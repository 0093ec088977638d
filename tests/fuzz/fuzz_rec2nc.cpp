// rec2nc on arbitrary record bytes: whatever the labels claim (counts,
// kinds, shapes, records that come again, text), the scan, the plan and
// the netCDF writer must end through a defined termination, never by a
// fault or by reading or writing past what they checked. The mirror of
// fuzz_nc2rec: both directions of the bridge run in-process.
#include <netcdf.h>

#include <array>
#include <cstdint>
#include <vector>

#include "fuzz/harness.h"
#include "xminy/bridge/to_netcdf.h"
#include "xminy/units/units.h"

using namespace xminy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::harness h;
  bridge::rec2nc_options options;
  options.in = h.write("in.rec", data, size);
  options.out = h.dir() + "/out.nc";
  int nc = -1;
  try {
    if (units::open_unit(units::stdout_unit, "/dev/null", units::form::formatted, true) != 0) __builtin_trap();
    if (units::open_existing(1, options.in, units::form::unformatted) != 0) __builtin_trap();
    bridge::record_plan plan;
    std::vector<std::array<std::int32_t, 8>> labels;
    bridge::kept_records kept;
    bridge::scan_and_plan(1, options, plan, labels, static_cast<std::int64_t>(size), kept);
    units::rewind_unit(1);
    bridge::like_file like;
    const int format = bridge::output_format(options, like);
    if (nc_create(options.out.c_str(), NC_CLOBBER | format, &nc) != NC_NOERR) __builtin_trap();
    bridge::records_to_netcdf(1, options, like, plan, nc, format, static_cast<std::int64_t>(size), kept);
  } catch (const fuzz::run_ended&) {
  }
  if (nc >= 0) nc_close(nc);
  fuzz::harness::release_units();
  return 0;
}
