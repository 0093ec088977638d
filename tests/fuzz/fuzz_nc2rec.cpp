// nc2rec on arbitrary netCDF bytes: whatever the header claims
// (dimensions, attribute types and lengths, a record table), the conversion
// must end through a defined termination, never by a fault or by reading or
// writing past what it checked. The bytes are opened as a file, as nc2rec
// opens its input (the library's in-memory open spends seconds on some
// crafted headers that the file open refuses at once). Only the classic
// formats are fed: HDF5 files are the HDF5 library's own parsing, not ours.
#include <netcdf.h>

#include <cstdint>
#include <cstring>

#include "fuzz/harness.h"
#include "xminy/bridge/from_netcdf.h"

using namespace xminy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::harness h;
  if (size < 4 || std::memcmp(data, "CDF", 3) != 0) return 0;
  const std::string in = h.write("in.nc", data, size);
  // As nc2rec: a header that claims more than the file holds is refused
  // before the library sees it.
  if (!bridge::classic_header_problem(in).empty()) return 0;
  int nc = -1;
  if (nc_open(in.c_str(), NC_NOWRITE, &nc) != NC_NOERR) return 0;
  const std::string out = h.dir() + "/out.rec";
  static bridge::nc2rec_options options;
  try {
    if (units::open_unit(units::stdout_unit, "/dev/null", units::form::formatted, true) != 0) __builtin_trap();
    bridge::netcdf_to_records(nc, "fuzz.nc", static_cast<std::int64_t>(size), options, 1, [&] {
      if (units::open_unit(1, out, units::form::unformatted, false) != 0) __builtin_trap();
    });
  } catch (const fuzz::run_ended&) {
  }
  nc_close(nc);
  fuzz::harness::release_units();
  return 0;
}
