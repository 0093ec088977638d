/*
 * Converts doubles to and from the 64-bit patterns held in record buffers, turning negative zero
 * into positive zero in both directions. Arrays pass through normalise_copy and single header
 * words through file_form, in each case after the host's double format and the array sizes have
 * been checked. The four conversions return a failure as a run::fault value, which ieeepk, ieeeup,
 * encodr2 and decodr2 hand to run::end_on.
 */
#include "xminy/numrep/ieee.h"

#include <bit>
#include <cstring>
#include <string>

#include "xminy/run/fault.h"

namespace xminy::numrep {
namespace {

constexpr std::uint64_t negative_zero = 0x8000'0000'0000'0000;
constexpr std::int32_t iamieee = 0x3FF6A09E;  // high half of sqrt(2)

// Either 32-bit word of sqrt(2) may carry its high half, so that both word
// orders pass.
run::fault host_check(const char* who) {
  const double a = 1.4142135623730951;
  std::int32_t ia[2];
  std::memcpy(ia, &a, 8);
  // The full pattern is 3FF6A09E667F3BCD: a little-endian host has its high half in ia[1], a
  // big-endian one in ia[0].
  if (ia[0] == iamieee || ia[1] == iamieee) return {};
  run::fault f = run::failure(who, -1);
  f.aborts = true;
  f.lines.push_back(std::string("0 *** ERROR *** ") + who + ": UNKNOWN MACHINE FORMAT.");
  f.words = std::string(who) + " runs on a host whose doubles are not IEEE 754 binary64";
  return f;
}

// The test is on bits because -0.0 == 0.0 holds for doubles. 8000000000000000 becomes 0, while
// 8000000000000001, a negative subnormal, stays as it is.
inline std::uint64_t file_form(std::uint64_t bits) { return bits == negative_zero ? 0 : bits; }

// Copies n 64-bit patterns with negative zero replaced; the bytes are moved
// as integers, never as doubles.
void normalise_copy(unsigned char* to, const unsigned char* from, std::size_t n) {
  // Each value is read whole into a local before it is written, so `to` and `from` may be the same
  // address, as in from_file_form.
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t bits;
    std::memcpy(&bits, from + 8 * i, 8);
    bits = file_form(bits);
    std::memcpy(to + 8 * i, &bits, 8);
  }
}

// The arrays must hold `nwds` values: `nwds` doubles and 2 x `nwds` words.
run::fault check_arrays(const char* who, std::int64_t nwds, std::size_t values, std::size_t words) {
  if (run::fault f = host_check(who)) return f;
  // A count of zero or less is no failure, so callers must test nwds again before casting it to
  // std::size_t, where -1 would become a huge length.
  if (nwds <= 0) return {};
  const auto count = [](std::size_t k) { return static_cast<std::int64_t>(k); };
  // With nwds = 3 this asks for 3 values, and the check below for 6 words.
  if (run::fault f = run::room(who, -1, "FIELD", nwds, "ARRAY", count(values), "VALUES")) return f;
  // Twice a count that fits an array of doubles cannot overflow.
  return run::room(who, -1, "RECORD", 2 * nwds, "BUFFER", count(words), "WORDS");
}

run::fault check_header(const char* who, std::size_t words) {
  if (run::fault f = host_check(who)) return f;
  return run::room(who, -1, "HEADER WORD", 2, "BUFFER", static_cast<std::int64_t>(words), "WORDS");
}

}  // namespace

run::fault to_file_form(std::int64_t nwds, std::span<const double> lcm, std::span<std::int32_t> ieeef) {
  if (run::fault f = check_arrays("IEEEPK", nwds, lcm.size(), ieeef.size()); f || nwds <= 0) return f;
  normalise_copy(reinterpret_cast<unsigned char*>(ieeef.data()), reinterpret_cast<const unsigned char*>(lcm.data()),
                 static_cast<std::size_t>(nwds));
  return {};
}

run::fault from_file_form(std::int64_t nwds, std::span<double> lcm, std::span<std::int32_t> ieeef) {
  if (run::fault f = check_arrays("IEEEUP", nwds, lcm.size(), ieeef.size()); f || nwds <= 0) return f;
  const auto n = static_cast<std::size_t>(nwds);
  auto* buffer = reinterpret_cast<unsigned char*>(ieeef.data());
  // Normalising comes before the copy, so that lcm receives no negative zero either.
  normalise_copy(buffer, buffer, n);
  std::memcpy(lcm.data(), buffer, 8 * n);
  return {};
}

run::fault encode_header(std::span<std::int32_t> ieeef, double x) {
  if (run::fault f = check_header("ENCODR2", ieeef.size())) return f;
  const std::uint64_t bits = file_form(std::bit_cast<std::uint64_t>(x));
  std::memcpy(ieeef.data(), &bits, 8);
  return {};
}

run::fault decode_header(std::span<std::int32_t> ieeef, double& x) {
  if (run::fault f = check_header("DECODR2", ieeef.size())) return f;
  std::uint64_t bits;
  std::memcpy(&bits, ieeef.data(), 8);
  bits = file_form(bits);
  // The normalised bits go back into the buffer so that it and x hold the same pattern.
  std::memcpy(ieeef.data(), &bits, 8);
  x = std::bit_cast<double>(bits);
  return {};
}

void ieeepk(std::int64_t nwds, std::span<const double> lcm, std::span<std::int32_t> ieeef) {
  run::end_on(to_file_form(nwds, lcm, ieeef));
}

void ieeeup(std::int64_t nwds, std::span<double> lcm, std::span<std::int32_t> ieeef) {
  run::end_on(from_file_form(nwds, lcm, ieeef));
}

void encodr2(std::span<std::int32_t> ieeef, double x) { run::end_on(encode_header(ieeef, x)); }

void decodr2(std::span<std::int32_t> ieeef, double& x) { run::end_on(decode_header(ieeef, x)); }

}  // namespace xminy::numrep
