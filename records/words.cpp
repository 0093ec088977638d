#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xminy/records/label.h"
#include "xminy/units/byteorder.h"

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
    std::exit(0);
  }
  ix = static_cast<std::int32_t>(units::byteswap(static_cast<std::uint32_t>(ix)));
}

namespace {
// Stores sqrt(2) in one double and copies one default integer's worth of it
// over another double holding 1 - sqrt(2): only if one integer covers the
// whole double does the second become sqrt(2).
std::int32_t integers_per_double() {
  const double a = std::bit_cast<double>(std::uint64_t{0x3FF6A09E667F3BCD});
  double b = 1.0 - a;
  std::memcpy(&b, &a, sizeof(std::int32_t));
  return b == a ? 1 : 2;
}
}  // namespace

std::int32_t me32o64(std::int32_t) { return integers_per_double(); }
std::int32_t inteflt(std::int32_t) { return integers_per_double(); }

void set_machtyp() {
  machtyp.machine = me32o64(0);
  machtyp.intsize = inteflt(0);
}

std::int32_t nc4to8(std::string_view cho4) {
  static const bool first = [] {
    set_machtyp();
    return true;
  }();
  (void)first;
  return code_of(cho4);
}

}  // namespace xminy::records
