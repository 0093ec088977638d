#include "xminy/packing/pacfld.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <string>

#include "xminy/packing/stream.h"
#include "xminy/run/fault.h"
#include "xminy/units/clones.h"

namespace xminy::packing {
namespace {

constexpr std::int32_t maxint = 32;
constexpr double small = 1.0e-38;   // a range within this is a constant field
constexpr double vlarge = 1.0e38;   // seeds of the minimum and maximum scan

// Codes are made and used a run at a time in a small array of their own,
// which stays in the first-level cache. Its length is a multiple of every
// number of codes per word (1, 2, 3, 4, 5, 6, 8, 10, 16, 32), so that each
// run starts on a word of the stream.
constexpr std::size_t run_length = 1920;

// Minimum and maximum in eight independent lanes, combined at the end in a
// fixed order; for finite values the result is that of one pass (up to the
// sign of a zero extreme when both zeros occur), and the lanes are the same
// whatever vector unit runs them. A NaN never replaces an extreme: each step
// is "v < lo ? v : lo". The lanes are four vectors of two doubles, which
// every x86-64 unit holds in registers (one vector of eight would be split
// into steps through memory where registers are narrower than 512 bits);
// lane k is element k % 2 of vector k / 2.
using pair = double __attribute__((vector_size(16)));
constexpr std::size_t lane_count = 8;
static_assert(run_length % lane_count == 0, "a run is whole lane groups");

// The lanes between calls: a field may be scanned a run at a time, each
// run but the last a whole number of lane groups, with the result of one
// call over the whole field.
struct scan_lanes {
  double lo[lane_count], hi[lane_count];
  scan_lanes() {
    std::fill(lo, lo + lane_count, vlarge);
    std::fill(hi, hi + lane_count, -vlarge);
  }
  void extremes(double& xmin, double& xmax) const {
    xmin = lo[0];
    xmax = hi[0];
    for (std::size_t k = 1; k < lane_count; ++k) {
      xmin = lo[k] < xmin ? lo[k] : xmin;
      xmax = hi[k] > xmax ? hi[k] : xmax;
    }
  }
};

XMINY_VECTOR_CLONES
void scan_into(const double* x, std::size_t n, scan_lanes& lanes) {
  pair lo0, lo1, lo2, lo3, hi0, hi1, hi2, hi3;
  std::memcpy(&lo0, lanes.lo, sizeof lo0);
  std::memcpy(&lo1, lanes.lo + 2, sizeof lo1);
  std::memcpy(&lo2, lanes.lo + 4, sizeof lo2);
  std::memcpy(&lo3, lanes.lo + 6, sizeof lo3);
  std::memcpy(&hi0, lanes.hi, sizeof hi0);
  std::memcpy(&hi1, lanes.hi + 2, sizeof hi1);
  std::memcpy(&hi2, lanes.hi + 4, sizeof hi2);
  std::memcpy(&hi3, lanes.hi + 6, sizeof hi3);
  std::size_t i = 0;
  for (; i + lane_count <= n; i += lane_count) {
    pair v0, v1, v2, v3;
    std::memcpy(&v0, x + i, sizeof v0);
    std::memcpy(&v1, x + i + 2, sizeof v1);
    std::memcpy(&v2, x + i + 4, sizeof v2);
    std::memcpy(&v3, x + i + 6, sizeof v3);
    lo0 = v0 < lo0 ? v0 : lo0;
    lo1 = v1 < lo1 ? v1 : lo1;
    lo2 = v2 < lo2 ? v2 : lo2;
    lo3 = v3 < lo3 ? v3 : lo3;
    hi0 = v0 > hi0 ? v0 : hi0;
    hi1 = v1 > hi1 ? v1 : hi1;
    hi2 = v2 > hi2 ? v2 : hi2;
    hi3 = v3 > hi3 ? v3 : hi3;
  }
  std::memcpy(lanes.lo, &lo0, sizeof lo0);
  std::memcpy(lanes.lo + 2, &lo1, sizeof lo1);
  std::memcpy(lanes.lo + 4, &lo2, sizeof lo2);
  std::memcpy(lanes.lo + 6, &lo3, sizeof lo3);
  std::memcpy(lanes.hi, &hi0, sizeof hi0);
  std::memcpy(lanes.hi + 2, &hi1, sizeof hi1);
  std::memcpy(lanes.hi + 4, &hi2, sizeof hi2);
  std::memcpy(lanes.hi + 6, &hi3, sizeof hi3);
  // What is left of the last lane group goes to lane 0.
  for (; i < n; ++i) {
    lanes.lo[0] = x[i] < lanes.lo[0] ? x[i] : lanes.lo[0];
    lanes.hi[0] = x[i] > lanes.hi[0] ? x[i] : lanes.hi[0];
  }
}

void scan(const double* x, std::size_t n, double& xmin, double& xmax) {
  scan_lanes lanes;
  scan_into(x, n, lanes);
  lanes.extremes(xmin, xmax);
}

// code = trunc((x - xmin) * xscal + 0.5): three rounded operations in that
// order. For a field within the design the scaled value lies in
// [0, biggest + 0.5]; anything else (a NaN, values beyond the largest double)
// is brought to the nearest valid code first, so that the conversion to an
// integer is always defined.
XMINY_VECTOR_CLONES
void make_codes(const double* __restrict x, std::int32_t* __restrict codes, std::size_t n, double xmin,
                double xscal, double biggest) {
  for (std::size_t i = 0; i < n; ++i) {
    double t = x[i] - xmin;
    t = t * xscal;
    t = t + 0.5;
    t = t >= 0.0 ? t : 0.0;
    t = t < biggest ? t : biggest;
    codes[i] = static_cast<std::int32_t>(t);
  }
}

// x = code * xscali + xmin, one rounded multiplication and one rounded
// addition, set to xmax when strictly within half a step of it.
XMINY_VECTOR_CLONES
void rebuild_values(const std::int32_t* __restrict codes, double* __restrict x, std::size_t n, double xmin,
                    double xmax, double xscali, double half) {
  for (std::size_t i = 0; i < n; ++i) {
    double v = static_cast<double>(codes[i]) * xscali;
    v = v + xmin;
    x[i] = std::fabs(v - xmax) < half ? xmax : v;
  }
}

// The same, less b: x = (code * xscali + xmin, or xmax) - b, one rounded
// subtraction more, as the difference of the rebuilt values would be.
XMINY_VECTOR_CLONES
void rebuild_values_minus(const std::int32_t* __restrict codes, double* __restrict x, const double* __restrict b,
                          std::size_t n, double xmin, double xmax, double xscali, double half) {
  for (std::size_t i = 0; i < n; ++i) {
    double v = static_cast<double>(codes[i]) * xscali;
    v = v + xmin;
    v = std::fabs(v - xmax) < half ? xmax : v;
    x[i] = v - b[i];
  }
}

XMINY_VECTOR_CLONES
void minus(double* __restrict x, const double* __restrict b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) x[i] = x[i] - b[i];
}

// What a reader of the stream gets back; with `b`, less b, each run
// scanned into `lanes` while it is in the first-level cache.
void rebuild(const std::int32_t* jpak, double* x, std::size_t n, int nbits, double xmin, double xmax,
             double range, double biggest, const double* b = nullptr, scan_lanes* lanes = nullptr,
             bool file_order = false) {
  const double xscali = range / biggest;
  const double half = range / (biggest * 2.0);
  const std::size_t npack32 = static_cast<std::size_t>(32 / nbits);
  alignas(64) std::int32_t codes[run_length];
  for (std::size_t at = 0; at < n; at += run_length) {
    const std::size_t len = std::min(run_length, n - at);
    detail::get_run(jpak + at / npack32, codes, nbits, static_cast<std::int64_t>(len), file_order);
    if (b)
      rebuild_values_minus(codes, x + at, b + at, len, xmin, xmax, xscali, half);
    else
      rebuild_values(codes, x + at, len, xmin, xmax, xscali, half);
    if (lanes) scan_into(x + at, len, *lanes);
  }
}

// Both extremes take the value of the one with the smaller magnitude.
void constant_extremes(double& xmin, double& xmax) {
  if (xmax >= 0.0 && xmin >= 0.0)
    xmax = xmin;
  else if (xmax <= 0.0 && xmin <= 0.0)
    xmin = xmax;
  else if (std::fabs(xmax) >= std::fabs(xmin))
    xmax = xmin;
  else
    xmin = xmax;
}

// A constant field: every value the extreme of smaller magnitude.
void constant_field(double* x, std::size_t n, double& xmin, double& xmax) {
  constant_extremes(xmin, xmax);
  std::fill(x, x + n, xmin);
}

// The checks of both calls; the stream's length in words.
run::fault checked_stream(std::size_t values, std::size_t words, std::int64_t nwds, std::int32_t nbits,
                          std::int64_t& stream) {
  if (nbits > maxint) return run::failure("PACFLD", -1, std::to_string(nbits));
  if (nbits < 2) return run::failure("PACFLD", -2, std::to_string(nbits));
  if (nwds < 0) return run::refusal("PACFLD", -3, "A COUNT OF " + std::to_string(nwds) + " VALUES IS NEGATIVE");
  if (run::fault f = run::room("PACFLD", -3, "FIELD", nwds, "ARRAY", static_cast<std::int64_t>(values), "VALUES"))
    return f;
  stream = detail::stream_words(nbits, nwds);
  return run::room("PACFLD", -3, "STREAM", stream, "ARRAY", static_cast<std::int64_t>(words), "WORDS");
}

// Packing after the checks. Returns the range, or a negative number for a
// constant field (its extremes already made one).
double pack(const double* v, std::int32_t* pak, std::size_t n, std::int64_t words, std::int32_t nbits, double biggest,
            double& xmin, double& xmax, bool scanned = false, bool file_order = false) {
  if (!scanned) scan(v, n, xmin, xmax);
  const double range = xmax - xmin;
  if (std::fabs(range) <= small) {
    std::fill(pak, pak + words, 0);  // every code 0
    constant_extremes(xmin, xmax);
    return -1.0;
  }
  const double xscal = biggest / range;
  const std::size_t npack32 = static_cast<std::size_t>(32 / nbits);
  alignas(64) std::int32_t codes[run_length];
  for (std::size_t at = 0; at < n; at += run_length) {
    const std::size_t len = std::min(run_length, n - at);
    make_codes(v + at, codes, len, xmin, xscal, biggest);
    detail::store_run(pak + at / npack32, codes, nbits, static_cast<std::int64_t>(len), file_order);
  }
  // The stream ends on a whole 64-bit group, every unused bit zero.
  const auto nwds = static_cast<std::int64_t>(n);
  std::fill(pak + (nwds + static_cast<std::int64_t>(npack32) - 1) / static_cast<std::int64_t>(npack32), pak + words, 0);
  return range;
}

double biggest_of(std::int32_t nbits) { return std::ldexp(1.0, std::min(nbits, 31)) - 1.0; }

// unpack_field, pack_codes (pack_scanned with `scanned`) and unpack_minus
// after their checks, on a stream in the host's byte order or, with
// `file_order`, in the file's.
run::fault unpacked(std::span<double> x, std::span<const std::int32_t> ixpak, std::int64_t nwds, std::int32_t nbits,
                    double& xmin, double& xmax, bool file_order) {
  std::int64_t words = 0;
  if (run::fault f = checked_stream(x.size(), ixpak.size(), nwds, nbits, words)) return f;
  const auto n = static_cast<std::size_t>(nwds);
  const double range = xmax - xmin;
  if (std::fabs(range) <= small)
    constant_field(x.data(), n, xmin, xmax);  // the codes are not used
  else
    rebuild(ixpak.data(), x.data(), n, nbits, xmin, xmax, range, biggest_of(nbits), nullptr, nullptr, file_order);
  return {};
}

run::fault packed_codes(std::span<const double> x, std::span<std::int32_t> ixpak, std::int64_t nwds, std::int32_t nbits,
                        double& xmin, double& xmax, bool scanned, bool file_order) {
  std::int64_t words = 0;
  if (run::fault f = checked_stream(x.size(), ixpak.size(), nwds, nbits, words)) return f;
  pack(x.data(), ixpak.data(), static_cast<std::size_t>(nwds), words, nbits, biggest_of(nbits), xmin, xmax, scanned,
       file_order);
  return {};
}

run::fault unpacked_minus(std::span<double> x, std::span<const std::int32_t> ixpak, std::int64_t nwds,
                          std::int32_t nbits, double xmin, double xmax, std::span<const double> b, double& dmin,
                          double& dmax, bool file_order) {
  std::int64_t words = 0;
  if (run::fault f = checked_stream(x.size(), ixpak.size(), nwds, nbits, words)) return f;
  if (run::fault f = run::room("PACFLD", -3, "FIELD", nwds, "SUBTRAHEND", std::ssize(b), "VALUES")) return f;
  const auto n = static_cast<std::size_t>(nwds);
  scan_lanes lanes;
  const double range = xmax - xmin;
  if (std::fabs(range) <= small) {
    constant_field(x.data(), n, xmin, xmax);
    minus(x.data(), b.data(), n);
    scan_into(x.data(), n, lanes);
  } else {
    rebuild(ixpak.data(), x.data(), n, nbits, xmin, xmax, range, biggest_of(nbits), b.data(), &lanes, file_order);
  }
  lanes.extremes(dmin, dmax);
  return {};
}

}  // namespace

run::fault pack_field(std::span<double> x, std::span<std::int32_t> ixpak, std::int64_t nwds, std::int32_t nbits,
                      double& xmin, double& xmax) {
  std::int64_t words = 0;
  if (run::fault f = checked_stream(x.size(), ixpak.size(), nwds, nbits, words)) return f;
  const auto n = static_cast<std::size_t>(nwds);
  double* v = x.data();
  const double biggest = biggest_of(nbits);
  const double range = pack(v, ixpak.data(), n, words, nbits, biggest, xmin, xmax);
  if (range < 0.0)
    std::fill(v, v + n, xmin);
  else
    rebuild(ixpak.data(), v, n, nbits, xmin, xmax, range, biggest);
  return {};
}

run::fault unpack_field(std::span<double> x, std::span<const std::int32_t> ixpak, std::int64_t nwds,
                        std::int32_t nbits, double& xmin, double& xmax) {
  return unpacked(x, ixpak, nwds, nbits, xmin, xmax, false);
}

run::fault pack_codes(std::span<const double> x, std::span<std::int32_t> ixpak, std::int64_t nwds, std::int32_t nbits,
                      double& xmin, double& xmax) {
  return packed_codes(x, ixpak, nwds, nbits, xmin, xmax, false, false);
}

run::fault pack_scanned(std::span<const double> x, std::span<std::int32_t> ixpak, std::int64_t nwds,
                        std::int32_t nbits, double& xmin, double& xmax) {
  return packed_codes(x, ixpak, nwds, nbits, xmin, xmax, true, false);
}

run::fault unpack_minus(std::span<double> x, std::span<const std::int32_t> ixpak, std::int64_t nwds, std::int32_t nbits,
                        double xmin, double xmax, std::span<const double> b, double& dmin, double& dmax) {
  return unpacked_minus(x, ixpak, nwds, nbits, xmin, xmax, b, dmin, dmax, false);
}

namespace detail {

run::fault unpack_in_file_order(std::span<double> x, std::span<const std::int32_t> ixpak, std::int64_t nwds,
                                std::int32_t nbits, double xmin, double xmax) {
  return unpacked(x, ixpak, nwds, nbits, xmin, xmax, true);
}

run::fault unpack_minus_in_file_order(std::span<double> x, std::span<const std::int32_t> ixpak, std::int64_t nwds,
                                      std::int32_t nbits, double xmin, double xmax, std::span<const double> b,
                                      double& dmin, double& dmax) {
  return unpacked_minus(x, ixpak, nwds, nbits, xmin, xmax, b, dmin, dmax, true);
}

run::fault unpack_pair_minus_in_file_order(std::span<double> x, const packed_stream& a, const packed_stream& b,
                                           std::int64_t nwds, double& dmin, double& dmax) {
  std::int64_t words = 0;
  if (run::fault f = checked_stream(x.size(), a.words.size(), nwds, a.nbits, words)) return f;
  if (run::fault f = checked_stream(x.size(), b.words.size(), nwds, b.nbits, words)) return f;
  const auto n = static_cast<std::size_t>(nwds);
  // Each stream as unpacking it alone would rebuild it: a constant field is
  // its extreme of smaller magnitude everywhere.
  struct source {
    double xmin, xmax, range, xscali, half;
    bool constant;
    std::size_t npack32;
    explicit source(const packed_stream& p) : xmin(p.xmin), xmax(p.xmax), range(p.xmax - p.xmin) {
      constant = std::fabs(range) <= small;
      if (constant) constant_extremes(xmin, xmax);
      const double biggest = biggest_of(p.nbits);
      xscali = range / biggest;
      half = range / (biggest * 2.0);
      npack32 = static_cast<std::size_t>(32 / p.nbits);
    }
  };
  const source first(a), second(b);
  scan_lanes lanes;
  alignas(64) std::int32_t codes[run_length];
  alignas(64) double subtrahend[run_length];
  for (std::size_t at = 0; at < n; at += run_length) {
    const std::size_t len = std::min(run_length, n - at);
    if (second.constant) {
      std::fill(subtrahend, subtrahend + len, second.xmin);
    } else {
      detail::get_run(b.words.data() + at / second.npack32, codes, b.nbits, static_cast<std::int64_t>(len), true);
      rebuild_values(codes, subtrahend, len, second.xmin, second.xmax, second.xscali, second.half);
    }
    double* const run = x.data() + at;
    if (first.constant) {
      std::fill(run, run + len, first.xmin);
      minus(run, subtrahend, len);
    } else {
      detail::get_run(a.words.data() + at / first.npack32, codes, a.nbits, static_cast<std::int64_t>(len), true);
      rebuild_values_minus(codes, run, subtrahend, len, first.xmin, first.xmax, first.xscali, first.half);
    }
    scan_into(run, len, lanes);
  }
  lanes.extremes(dmin, dmax);
  return {};
}

run::fault pack_in_file_order(std::span<const double> x, std::span<std::int32_t> ixpak, std::int64_t nwds,
                              std::int32_t nbits, double& xmin, double& xmax, bool scanned) {
  return packed_codes(x, ixpak, nwds, nbits, xmin, xmax, scanned, true);
}

}  // namespace detail

void pacfld(std::span<double> x, std::span<std::int32_t> ixpak, std::int64_t nwds, std::int32_t nbits,
            double& xmin, double& xmax, std::int32_t kind) {
  run::end_on(kind < 0 ? unpack_field(x, ixpak, nwds, nbits, xmin, xmax) : pack_field(x, ixpak, nwds, nbits, xmin, xmax));
}

}  // namespace xminy::packing
