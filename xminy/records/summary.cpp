#include "xminy/records/summary.h"

#include <cmath>
#include <cstdio>

namespace xminy::records {

// Three values in E15.7: "MIN", "MAX" and "MEAN" in fixed columns, after
// six blanks, then the density. NaNs are passed over by the minimum and the
// maximum (a field of NaNs alone shows NaN) and carried into the mean.
std::string summary_line(std::span<const double> v, std::int32_t npack) {
  if (v.empty()) return "       NO VALUES";
  double lo = NAN, hi = NAN, sum = 0.0;
  std::size_t missing = 0;
  for (const double x : v) {
    if (std::isnan(x)) {
      ++missing;
      continue;
    }
    lo = std::isnan(lo) || x < lo ? x : lo;
    hi = std::isnan(hi) || x > hi ? x : hi;
    sum += x;
  }
  const std::size_t present = v.size() - missing;
  char line[128];
  int n = std::snprintf(line, sizeof line, "       MIN %15.7E  MAX %15.7E  MEAN %15.7E  DENSITY %2d", lo, hi,
                        present == 0 ? NAN : sum / static_cast<double>(present), static_cast<int>(npack));
  if (missing > 0 && n > 0)
    std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "  MISSING %zu", missing);
  return line;
}

// The text of a "LABL" or "CHAR" record as it stands in the file, without
// trailing blanks; bytes that are not printable show as '.'.
std::string text_line(std::span<const double> v) {
  std::string s(reinterpret_cast<const char*>(v.data()), 8 * v.size());
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '.';
  s.erase(s.find_last_not_of(' ') + 1);
  return "       TEXT  " + s;
}

}  // namespace xminy::records
