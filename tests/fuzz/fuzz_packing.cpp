// The packing engine as a property: for any field of finite values within
// the design, packing must give exactly what the plain one-value-at-a-time
// form of the formulas gives (extremes, stream and the values left behind),
// unpacking the stream must give those same values back, and every value
// must come back within half a quantisation step of the original.
//
// Input: byte 0 chooses the width (2..32 bits); the rest are the values,
// eight bytes each, brought into +-1e37 when they are not finite or larger.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/harness.h"
#include "support/packed.h"
#include "xminy/packing/pacfld.h"

using namespace xminy;

#define FUZZ_CHECK(c) \
  do {                \
    if (!(c)) __builtin_trap(); \
  } while (0)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::harness h;
  if (size < 1) return 0;
  const int nbits = 2 + data[0] % 31;
  std::vector<double> x((size - 1) / 8);
  for (std::size_t i = 0; i < x.size(); ++i) {
    std::uint64_t bits;
    std::memcpy(&bits, data + 1 + 8 * i, 8);
    double v = std::bit_cast<double>(bits);
    if (!std::isfinite(v) || std::fabs(v) > 1e37) v = std::fmod(static_cast<double>(bits >> 11), 2e6) - 1e6;
    x[i] = v;
  }
  const std::vector<double> original = x;

  // The plain form of the formulas.
  const fixture::quantised q = fixture::quantise(original, nbits);
  const std::vector<double> expected = fixture::rebuild(q, nbits);
  const std::vector<std::uint32_t> stream = fixture::lay_out(q.codes, nbits);

  std::vector<std::int32_t> pak(stream.size() + 2, 0x5A5A5A5A);
  double xmin = 0, xmax = 0;
  try {
    packing::pacfld(x, pak, static_cast<std::int64_t>(x.size()), nbits, xmin, xmax, 1);
  } catch (const fuzz::run_ended&) {
    __builtin_trap();  // no field within the design is refused
  }
  FUZZ_CHECK(std::bit_cast<std::uint64_t>(xmin) == std::bit_cast<std::uint64_t>(q.xmin) || x.empty() ||
             (xmin == 0.0 && q.xmin == 0.0));
  FUZZ_CHECK(std::bit_cast<std::uint64_t>(xmax) == std::bit_cast<std::uint64_t>(q.xmax) || x.empty() ||
             (xmax == 0.0 && q.xmax == 0.0));
  FUZZ_CHECK(stream.empty() || std::memcmp(pak.data(), stream.data(), 4 * stream.size()) == 0);
  FUZZ_CHECK(pak[stream.size()] == 0x5A5A5A5A && pak[stream.size() + 1] == 0x5A5A5A5A);  // nothing beyond the stream
  for (std::size_t i = 0; i < x.size(); ++i) FUZZ_CHECK(x[i] == expected[i]);

  // Unpacking the stream with the same extremes gives the same values.
  std::vector<double> back(x.size(), -1.0);
  double lo = xmin, hi = xmax;
  packing::pacfld(back, pak, static_cast<std::int64_t>(back.size()), nbits, lo, hi, -1);
  FUZZ_CHECK(x.empty() || std::memcmp(back.data(), x.data(), 8 * x.size()) == 0);

  // Within half a step of the original (a constant field comes back as the
  // extreme of smaller magnitude, within the constant range).
  const double range = xmax - xmin;
  if (std::fabs(range) > 1.0e-38) {
    const double biggest = std::ldexp(1.0, nbits < 31 ? nbits : 31) - 1.0;
    const double half = range / (biggest * 2.0);
    const double slack = 8 * std::ldexp(1.0, std::ilogb(std::fmax(std::fabs(xmin), std::fabs(xmax))) - 52);
    for (std::size_t i = 0; i < x.size(); ++i) FUZZ_CHECK(std::fabs(back[i] - original[i]) <= half + slack);
  } else {
    for (std::size_t i = 0; i < x.size(); ++i) FUZZ_CHECK(std::fabs(back[i] - original[i]) <= 2.0e-38);
  }
  return 0;
}
