// Packed and density-1 records built from the format's rules, for the tests
// to feed the tool and to compare its output with. This is a second,
// deliberately plain implementation: one value at a time, bit positions
// computed per value.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "support/recfile.h"

namespace fixture {

inline std::uint64_t file_bits(double v) {
  const std::uint64_t b = std::bit_cast<std::uint64_t>(v);
  return b == 0x8000000000000000ull ? 0 : b;
}

struct quantised {
  double xmin, xmax;
  std::vector<std::uint32_t> codes;
};

inline double biggest_of(int nbits) { return std::pow(2.0, std::min(nbits, 31)) - 1.0; }

/// The minimum and maximum (seeded with 1e38 and -1e38) and the codes.
inline quantised quantise(const std::vector<double>& x, int nbits) {
  quantised q{1.0e38, -1.0e38, {}};
  for (double v : x) {
    if (v < q.xmin) q.xmin = v;
    if (v > q.xmax) q.xmax = v;
  }
  const double range = q.xmax - q.xmin;
  const double biggest = biggest_of(nbits);
  const bool constant = std::fabs(range) <= 1.0e-38;
  const double xscal = biggest / range;
  for (double v : x) {
    if (constant) {
      q.codes.push_back(0);
      continue;
    }
    double t = v - q.xmin;
    t = t * xscal;
    t = t + 0.5;
    q.codes.push_back(static_cast<std::uint32_t>(t));
  }
  if (constant) {
    if (q.xmax >= 0 && q.xmin >= 0)
      q.xmax = q.xmin;
    else if (q.xmax <= 0 && q.xmin <= 0)
      q.xmin = q.xmax;
    else if (std::fabs(q.xmax) >= std::fabs(q.xmin))
      q.xmax = q.xmin;
    else
      q.xmin = q.xmax;
  }
  return q;
}

/// What a reader gets back from codes and extremes.
inline std::vector<double> rebuild(const quantised& q, int nbits) {
  const double range = q.xmax - q.xmin;
  std::vector<double> x;
  if (std::fabs(range) <= 1.0e-38) return std::vector<double>(q.codes.size(), q.xmin);
  const double biggest = biggest_of(nbits);
  const double xscali = range / biggest;
  const double half = range / (biggest * 2.0);
  for (std::uint32_t c : q.codes) {
    double v = static_cast<double>(c) * xscali;
    v = v + q.xmin;
    x.push_back(std::fabs(v - q.xmax) < half ? q.xmax : v);
  }
  return x;
}

/// Codes laid into 32-bit words: npack32 per word, first code highest,
/// right-aligned; an even number of words.
inline std::vector<std::uint32_t> lay_out(const std::vector<std::uint32_t>& codes, int nbits) {
  const std::size_t npack32 = static_cast<std::size_t>(32 / nbits);
  const std::size_t groups = (codes.size() + 2 * npack32 - 1) / (2 * npack32);
  std::vector<std::uint32_t> words(2 * groups, 0);
  const std::uint32_t mask = nbits >= 31 ? 0x7FFFFFFFu : (1u << nbits) - 1;
  for (std::size_t n = 0; n < codes.size(); ++n) {
    const std::size_t slot = n % npack32;
    words[n / npack32] |= (codes[n] & mask) << ((npack32 - 1 - slot) * static_cast<std::size_t>(nbits));
  }
  return words;
}

/// The data payload of a packed field of `values` (the whole field, both
/// reals of every complex point) at density |l.npack|, and the values a
/// reader gets back before any clean-up.
struct packed {
  bytes payload;
  std::vector<double> read_back;
};

inline packed pack(const label& l, const std::vector<double>& values) {
  const int npack = std::abs(l.npack);
  const int nbits = 64 / npack;
  const bool spec = l.kind == "SPEC";
  const std::vector<double> body(values.begin() + (spec && !values.empty() ? 1 : 0), values.end());
  const quantised q = quantise(body, nbits);
  packed p;
  put_be64(p.payload, file_bits(q.xmin));
  put_be64(p.payload, file_bits(q.xmax));
  if (spec) put_be64(p.payload, file_bits(values.empty() ? 0.0 : values[0]));
  for (std::uint32_t w : lay_out(q.codes, nbits)) put_be32(p.payload, w);
  if (spec && !values.empty()) p.read_back.push_back(std::bit_cast<double>(file_bits(values[0])));
  for (double v : rebuild(q, nbits)) p.read_back.push_back(v);
  return p;
}

/// A field at the label's density: 0 plain, 1 the IEEE file form, 2..32 packed.
inline bytes any_field(const label& l, const std::vector<double>& values) {
  const int npack = std::abs(l.npack);
  bytes data;
  if (npack == 0) {
    data = doubles_payload(values);
  } else if (npack == 1) {
    for (double v : values) put_be64(data, file_bits(v));
  } else {
    data = pack(l, values).payload;
  }
  return cat({frame(label_payload(l)), frame(data)});
}

/// The values a reader gets from such a field, clean-up after unpacking
/// included ("SPEC" truncation, "FOUR" first imaginary parts).
inline std::vector<double> read_values(const label& l, const std::vector<double>& values) {
  const int npack = std::abs(l.npack);
  std::vector<double> x;
  if (npack == 0) return values;
  if (npack == 1) {
    for (double v : values) x.push_back(std::bit_cast<double>(file_bits(v)));
    return x;
  }
  x = pack(l, values).read_back;
  if (l.kind == "SPEC") {
    const int q = l.word7 <= 99999 ? l.word7 / 1000 : l.word7 / 10000;
    for (int k = 1; k <= q && 2 * k <= static_cast<int>(x.size()); ++k) x[static_cast<std::size_t>(2 * k - 1)] = 0.0;
  }
  if (l.kind == "FOUR") {
    for (int r = 0; r < l.ilat; ++r) x[static_cast<std::size_t>(2 * l.ilg * r + 1)] = 0.0;
  }
  return x;
}

}  // namespace fixture
