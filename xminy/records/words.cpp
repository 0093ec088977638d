#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xminy/records/label.h"
#include "xminy/units/byteorder.h"
#include "xminy/units/units.h"

namespace xminy::records {

bool lendian() {
  // The 32-bit integer whose bytes, most significant first, are 1, 2, 3, 4:
  // its third byte in memory is 2 on a little-endian host.
  const std::uint32_t probe = 0x01020304;
  unsigned char bytes[4];
  std::memcpy(bytes, &probe, 4);
  return bytes[2] == 2;
}

void reverse(std::int32_t& ix, int nbytes) {
  if (nbytes != 4) {
    std::fputs("REVERSE CALLED WITH INVALID NBYTES\n", stderr);
    // A normal stop: what the units hold (the listing above all) is kept.
    units::stop();
  }
  ix = static_cast<std::int32_t>(units::byteswap(static_cast<std::uint32_t>(ix)));
}

std::int32_t nc4to8(std::string_view cho4) {
  static const bool first = [] {
    run::set_machtyp();
    return true;
  }();
  (void)first;
  return code_of(cho4);
}

}  // namespace xminy::records
