#include "packing/pacfld.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "jobctl/xit.h"
#include "packing/bytes.h"
#include "packing/stream.h"
#include "records/machtyp.h"

namespace packing {
namespace {

constexpr std::int32_t maxint = 32;
constexpr double small = 1.0e-38;   // a range within this is a constant field
constexpr double vlarge = 1.0e38;   // seeds of the minimum and maximum scan

// The code of value i is kept in the second (high) 32-bit word of x(i). The
// codes are written as whole 64-bit words, code in the high half and zero in
// the low one, which nothing reads: plain double stores that vectorise.
inline std::int32_t code_of(double slot) {
  return static_cast<std::int32_t>(std::bit_cast<std::uint64_t>(slot) >> 32);
}

inline double slot_of(std::int32_t code) {
  return std::bit_cast<double>(std::uint64_t{static_cast<std::uint32_t>(code)} << 32);
}

// Minimum and maximum in four independent lanes, combined at the end; for
// finite values the result is that of one pass (up to the sign of a zero
// extreme when both zeros occur). A NaN never replaces an extreme: each step
// is "v < lo ? v : lo", which is exactly what the SSE2 minimum computes.
void scan(const double* x, std::size_t n, double& xmin, double& xmax) {
  double lo[4] = {vlarge, vlarge, vlarge, vlarge};
  double hi[4] = {-vlarge, -vlarge, -vlarge, -vlarge};
  std::size_t i = 0;
#if defined(__SSE2__)
  __m128d lo01 = _mm_set1_pd(vlarge), lo23 = lo01;
  __m128d hi01 = _mm_set1_pd(-vlarge), hi23 = hi01;
  for (; i + 4 <= n; i += 4) {
    const __m128d v01 = _mm_loadu_pd(x + i), v23 = _mm_loadu_pd(x + i + 2);
    lo01 = _mm_min_pd(v01, lo01);
    lo23 = _mm_min_pd(v23, lo23);
    hi01 = _mm_max_pd(v01, hi01);
    hi23 = _mm_max_pd(v23, hi23);
  }
  _mm_storeu_pd(lo, lo01);
  _mm_storeu_pd(lo + 2, lo23);
  _mm_storeu_pd(hi, hi01);
  _mm_storeu_pd(hi + 2, hi23);
#else
  for (; i + 4 <= n; i += 4) {
    for (int k = 0; k < 4; ++k) {
      const double v = x[i + k];
      lo[k] = v < lo[k] ? v : lo[k];
      hi[k] = v > hi[k] ? v : hi[k];
    }
  }
#endif
  for (; i < n; ++i) {
    lo[0] = x[i] < lo[0] ? x[i] : lo[0];
    hi[0] = x[i] > hi[0] ? x[i] : hi[0];
  }
  xmin = lo[0];
  xmax = hi[0];
  for (int k = 1; k < 4; ++k) {
    xmin = lo[k] < xmin ? lo[k] : xmin;
    xmax = hi[k] > xmax ? hi[k] : xmax;
  }
}

// The codes: trunc((x - xmin) * xscal + 0.5), three rounded operations in
// that order. For a field within the design the scaled value lies in
// [0, biggest + 0.5]; anything else (a NaN, values beyond the largest
// double) is brought to the nearest valid code first, so that the
// conversion to an integer is always defined: "t >= 0 ? t : 0" then
// "t < biggest ? t : biggest", which the SSE2 maximum and minimum compute.
void make_codes(double* x, std::size_t n, double xmin, double xscal, double biggest) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128d vmin = _mm_set1_pd(xmin), vscal = _mm_set1_pd(xscal), vhalf = _mm_set1_pd(0.5);
  const __m128d vzero = _mm_setzero_pd(), vbig = _mm_set1_pd(biggest);
  for (; i + 2 <= n; i += 2) {
    __m128d t = _mm_sub_pd(_mm_loadu_pd(x + i), vmin);
    t = _mm_mul_pd(t, vscal);
    t = _mm_add_pd(t, vhalf);
    t = _mm_max_pd(t, vzero);
    t = _mm_min_pd(t, vbig);
    const __m128i codes = _mm_cvttpd_epi32(t);  // two codes in the low lanes
    // Each code into the high half of its 64-bit slot.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(x + i), _mm_unpacklo_epi32(_mm_setzero_si128(), codes));
  }
#endif
  for (; i < n; ++i) {
    double t = x[i] - xmin;
    t = t * xscal;
    t = t + 0.5;
    t = t >= 0.0 ? t : 0.0;
    t = t < biggest ? t : biggest;
    x[i] = slot_of(static_cast<std::int32_t>(t));
  }
}

void rebuild(double* x, std::size_t n, double xmin, double xmax, double range, double biggest) {
  const double xscali = range / biggest;
  const double half = range / (biggest * 2.0);
  for (std::size_t i = 0; i < n; ++i) {
    double v = static_cast<double>(code_of(x[i])) * xscali;
    v = v + xmin;
    x[i] = std::fabs(v - xmax) < half ? xmax : v;
  }
}

// Both extremes take the value of the one with the smaller magnitude.
void constant_field(double* x, std::size_t n, double& xmin, double& xmax) {
  if (xmax >= 0.0 && xmin >= 0.0)
    xmax = xmin;
  else if (xmax <= 0.0 && xmin <= 0.0)
    xmin = xmax;
  else if (std::fabs(xmax) >= std::fabs(xmin))
    xmax = xmin;
  else
    xmin = xmax;
  std::fill(x, x + n, xmin);
}

}  // namespace

void pacfld(std::span<double> x, std::span<std::int32_t> ixpak, std::int64_t nwds, std::int32_t nbits,
            double& xmin, double& xmax, std::int32_t kind) {
  if (nbits > maxint) jobctl::xit("PACFLD", -1);
  if (nbits < 2) jobctl::xit("PACFLD", -2);
  assert(records::machtyp.intsize == 2 && "a double holds two 32-bit words");
  assert(nwds >= 0 && nwds <= static_cast<std::int64_t>(x.size()));
  assert(detail::stream_words(nbits, nwds) <= static_cast<std::int64_t>(ixpak.size()));
  const double biggest = std::ldexp(1.0, std::min(nbits, 31)) - 1.0;
  const auto n = static_cast<std::size_t>(nwds);
  double* v = x.data();
  auto* storage = reinterpret_cast<unsigned char*>(v);

  if (kind >= 0) {
    scan(v, n, xmin, xmax);
    const double range = xmax - xmin;
    if (std::fabs(range) <= small) {
      std::fill(v, v + n, 0.0);  // every code 0
      detail::store_codes(ixpak.data(), storage, nbits, nwds);
      constant_field(v, n, xmin, xmax);
      return;
    }
    const double xscal = biggest / range;
    make_codes(v, n, xmin, xscal, biggest);
    detail::store_codes(ixpak.data(), storage, nbits, nwds);
    rebuild(v, n, xmin, xmax, range, biggest);
    return;
  }

  detail::get_codes(ixpak.data(), storage, nbits, nwds);
  const double range = xmax - xmin;
  if (std::fabs(range) <= small) {
    constant_field(v, n, xmin, xmax);
    return;
  }
  rebuild(v, n, xmin, xmax, range, biggest);
}

}  // namespace packing
