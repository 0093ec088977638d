// The machine probes. They look at how the host stores a double, never at
// what the build was told, so a description they give is the host's own.
#include "xminy/run/machtyp.h"

#include <bit>
#include <cstring>

namespace xminy::run {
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

}  // namespace xminy::run
