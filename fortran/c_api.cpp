// The library seen from C, for the Fortran module `xminy` (fortran/xminy.f90)
// and any other language with a C interface. Arrays come with their lengths,
// so every call checks them as the C++ calls do; the listing is written out
// before each call returns, so that the caller's own output (a Fortran
// `print`) and the library's lines appear in the order they were made.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <span>
#include <string_view>

#include "xminy/jobctl/jclpnt.h"
#include "xminy/records/fields.h"
#include "xminy/records/label.h"
#include "xminy/records/recio.h"
#include "xminy/run/xit.h"
#include "xminy/units/units.h"

using namespace xminy;

namespace {

std::span<std::int32_t> words(int* p, int n) { return {p, static_cast<std::size_t>(std::max(n, 0))}; }
std::span<const std::int32_t> words(const int* p, int n) { return {p, static_cast<std::size_t>(std::max(n, 0))}; }
std::span<double> values(double* p, int n) { return {p, static_cast<std::size_t>(std::max(n, 0))}; }

void listing_out() { units::flush_unit(units::stdout_unit); }

int clamp(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); }

}  // namespace

extern "C" {

void xminy_c_jclpnt(int argc, const char* const* argv, int* nf, const int* units, int nunits) {
  std::int32_t n = *nf;
  jobctl::jclpnt(argc, argv, n, words(units, nunits));
  *nf = n;
  listing_out();
}

void xminy_c_getfld2(int nf, double* g, int ng, int kind, int nstep, int name, int level, int* ibuf, int nbuf,
                     int maxpk, int* ok) {
  bool got = false;
  records::getfld2(nf, values(g, ng), kind, nstep, name, level, words(ibuf, nbuf), maxpk, got);
  *ok = got;
  listing_out();
}

void xminy_c_putfld2(int nf, double* g, int ng, int* ibuf, int nbuf, int maxpk) {
  records::putfld2(nf, values(g, ng), words(ibuf, nbuf), maxpk);
  listing_out();
}

void xminy_c_recget(int nfl, int kind, int nstep, int name, int level, int* ibuf, int nbuf, int maxpk, int* ok) {
  bool got = false;
  records::recget(nfl, kind, nstep, name, level, words(ibuf, nbuf), maxpk, got);
  *ok = got;
  listing_out();
}

void xminy_c_recput(int nf, const int* ibuf, int nbuf) {
  records::recput(nf, words(ibuf, nbuf));
  listing_out();
}

void xminy_c_prtlab(const int* ibuf, int nbuf) {
  run::prtlab(words(ibuf, nbuf));
  listing_out();
}

void xminy_c_lblchk(int* len, int* nwds, int* npack, const int* ibuf, int nbuf) {
  std::int64_t l = 0, n = 0;
  std::int32_t p = 0;
  records::lblchk(l, n, p, words(ibuf, nbuf));
  *len = clamp(l);
  *nwds = clamp(n);
  *npack = p;
  listing_out();
}

int xminy_c_nc4to8(const char* cho4, int len) {
  return records::nc4to8(std::string_view(cho4, static_cast<std::size_t>(std::max(len, 0))));
}

[[noreturn]] void xminy_c_xit(const char* name, int len, int n) {
  run::xit(std::string_view(name, static_cast<std::size_t>(std::max(len, 0))), n);
}

}  // extern "C"
