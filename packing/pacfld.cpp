#include "packing/pacfld.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "jobctl/xit.h"
#include "packing/bytes.h"
#include "records/machtyp.h"

namespace packing {
namespace {

constexpr std::int32_t maxint = 32;
constexpr double small = 1.0e-38;   // a range within this is a constant field
constexpr double vlarge = 1.0e38;   // seeds of the minimum and maximum scan

// The code of value i is kept in the second 32-bit word of x(i).
inline std::int32_t code_at(const unsigned char* x, std::size_t i) {
  std::int32_t c;
  std::memcpy(&c, x + 8 * i + 4, 4);
  return c;
}

inline void set_code(unsigned char* x, std::size_t i, std::int32_t c) { std::memcpy(x + 8 * i + 4, &c, 4); }

// Minimum and maximum, in four independent lanes so that the compiler can
// use vector min/max; for finite values the result is that of one pass
// (up to the sign of a zero extreme when both zeros occur). A NaN never
// replaces an extreme.
void scan(const double* x, std::size_t n, double& xmin, double& xmax) {
  double lo[4] = {vlarge, vlarge, vlarge, vlarge};
  double hi[4] = {-vlarge, -vlarge, -vlarge, -vlarge};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (int k = 0; k < 4; ++k) {
      const double v = x[i + k];
      lo[k] = v < lo[k] ? v : lo[k];
      hi[k] = v > hi[k] ? v : hi[k];
    }
  }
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

// trunc(t) as a code, for t from the packing formula. For a field within
// the design t lies in [0, biggest + 0.5]; anything else (a NaN, or values
// beyond the largest double) is brought to the nearest valid code first, so
// that the conversion is always defined.
inline std::int32_t to_code(double t, double biggest) {
  t = t >= 0.0 ? t : 0.0;
  t = t < biggest ? t : biggest;
  return static_cast<std::int32_t>(t);
}

void rebuild(double* x, std::size_t n, double xmin, double xmax, double range, double biggest) {
  const double xscali = range / biggest;
  const double half = range / (biggest * 2.0);
  const auto* bytes = reinterpret_cast<const unsigned char*>(x);
  for (std::size_t i = 0; i < n; ++i) {
    double v = static_cast<double>(code_at(bytes, i)) * xscali;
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
    for (std::size_t i = 0; i < n; ++i) {
      double t = v[i] - xmin;
      t = t * xscal;
      t = t + 0.5;
      set_code(storage, i, to_code(t, biggest));
    }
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
