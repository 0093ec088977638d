#include "xminy/numrep/ieee.h"

#include <bit>
#include <cstring>
#include <string>

#include "xminy/run/endings.h"
#include "xminy/run/xit.h"
#include "xminy/units/units.h"

namespace xminy::numrep {
namespace {

constexpr std::uint64_t negative_zero = 0x8000'0000'0000'0000;
constexpr std::int32_t iamieee = 0x3FF6A09E;  // high half of sqrt(2)

// Either 32-bit word of sqrt(2) may carry its high half, so that both word
// orders pass.
void host_check(const char* who) {
  const double a = 1.4142135623730951;
  std::int32_t ia[2];
  std::memcpy(ia, &a, 8);
  if (ia[0] == iamieee || ia[1] == iamieee) return;
  run::abort_after_line(std::string("0 *** ERROR *** ") + who + ": UNKNOWN MACHINE FORMAT.",
                           std::string(who) + " runs on a host whose doubles are not IEEE 754 binary64");
}

inline std::uint64_t file_form(std::uint64_t bits) { return bits == negative_zero ? 0 : bits; }

// Copies n 64-bit patterns with negative zero replaced; the bytes are moved
// as integers, never as doubles.
void normalise_copy(unsigned char* to, const unsigned char* from, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t bits;
    std::memcpy(&bits, from + 8 * i, 8);
    bits = file_form(bits);
    std::memcpy(to + 8 * i, &bits, 8);
  }
}

// The arrays must hold `nwds` values: `nwds` doubles and 2 x `nwds` words.
void check_arrays(const char* who, std::size_t n, std::size_t values, std::size_t words) {
  const auto count = [](std::size_t k) { return static_cast<std::int64_t>(k); };
  run::require_room(who, -1, "FIELD", count(n), "ARRAY", count(values), "VALUES");
  run::require_room(who, -1, "RECORD", count(2 * n), "BUFFER", count(words), "WORDS");
}

void check_header(const char* who, std::size_t words) {
  run::require_room(who, -1, "HEADER WORD", 2, "BUFFER", static_cast<std::int64_t>(words), "WORDS");
}

}  // namespace

void ieeepk(std::int64_t nwds, std::span<const double> lcm, std::span<std::int32_t> ieeef) {
  host_check("IEEEPK");
  if (nwds <= 0) return;
  const auto n = static_cast<std::size_t>(nwds);
  check_arrays("IEEEPK", n, lcm.size(), ieeef.size());
  normalise_copy(reinterpret_cast<unsigned char*>(ieeef.data()), reinterpret_cast<const unsigned char*>(lcm.data()),
                 n);
}

void ieeeup(std::int64_t nwds, std::span<double> lcm, std::span<std::int32_t> ieeef) {
  host_check("IEEEUP");
  if (nwds <= 0) return;
  const auto n = static_cast<std::size_t>(nwds);
  check_arrays("IEEEUP", n, lcm.size(), ieeef.size());
  auto* buffer = reinterpret_cast<unsigned char*>(ieeef.data());
  normalise_copy(buffer, buffer, n);
  std::memcpy(lcm.data(), buffer, 8 * n);
}

void encodr2(std::span<std::int32_t> ieeef, double x) {
  host_check("ENCODR2");
  check_header("ENCODR2", ieeef.size());
  const std::uint64_t bits = file_form(std::bit_cast<std::uint64_t>(x));
  std::memcpy(ieeef.data(), &bits, 8);
}

void decodr2(std::span<std::int32_t> ieeef, double& x) {
  host_check("DECODR2");
  check_header("DECODR2", ieeef.size());
  std::uint64_t bits;
  std::memcpy(&bits, ieeef.data(), 8);
  bits = file_form(bits);
  std::memcpy(ieeef.data(), &bits, 8);
  x = std::bit_cast<double>(bits);
}

}  // namespace xminy::numrep
