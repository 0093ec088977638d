/*
 * Moves fields between arrays of doubles and labelled records, whose buffer holds an 8-word label
 * followed by the data. Reading goes through getfld2, which fetches a record with recget and has
 * recup2 copy its data out; writing goes through putfld2, which has recpk2 fill the buffer before
 * recput. Both directions take their sizes from the label through lblchk. Data moves only as plain
 * copies, at density 0 or as text; any other density ends the run.
 */
#include "records/fields.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <string>

#include "jobctl/xit.h"
#include "records/label.h"
#include "records/recio.h"
#include "units/units.h"

namespace records {
namespace {

constexpr std::int64_t lhead = 16;

// Once-per-run notices of the density rules.
bool ipkgt4 = false;
// Both flags are set at the first notice and not cleared here, so later records are still
// adjusted, but silently.
bool ipk3wr = false;

void apply_density_rules(std::span<std::int32_t> ibuf) {
  // Widened to 64 bits before abs, since the magnitude of the smallest 32-bit integer does not fit
  // in 32 bits.
  const std::int64_t density = std::abs(std::int64_t{ibuf[7]});
  if (density > 4) {
    // The sign survives the limit: -6 becomes -4, and 6 becomes 4.
    ibuf[7] = ibuf[7] < 0 ? -4 : 4;
    if (!ipkgt4) {
      ipkgt4 = true;
      units::write_line(units::stdout_unit, "");
      units::write_line(units::stdout_unit,
                        "0 RECPK2 - WARNING: A MAXIMUM PACKING DENSITY OF 4 IS ENFORCED ON ALL WRITTEN RECORDS.");
      units::write_line(units::stdout_unit, "");
    }
  }
  // Density 3 only draws the advisory; the label keeps it.
  if ((ibuf[7] == 3 || ibuf[7] == -3) && !ipk3wr) {
    ipk3wr = true;
    const std::string indent(21, ' ');
    units::write_line(units::stdout_unit, "");
    units::write_line(units::stdout_unit,
                      "0 RECPK2 - ADVISORY: A PACKING DENSITY OF 3 IS DETECTED. RECOMMEND THE USE OF A");
    units::write_line(units::stdout_unit,
                      indent + "PACKING DENSITY OF 2 INSTEAD; (BETTER ACCURACY FOR THE SAME");
    units::write_line(units::stdout_unit, indent + "DATA STORAGE SPACE).");
    units::write_line(units::stdout_unit, "");
  }
}

// Densities whose conversion this build does not carry yet end the run
// with a clear line rather than with wrong values.
[[noreturn]] void refuse_density(const char* who, std::span<const std::int32_t> ibuf, std::int32_t npack) {
  jobctl::prtlab(ibuf);
  units::write_line(units::stdout_unit, std::string("0 ") + who + " - PACKING DENSITY " + std::to_string(npack) +
                                            " IS NOT SUPPORTED BY THIS BUILD.");
  jobctl::xit(who, -1);
}

// Number of 32-bit words the plain copies move: one 64-bit word per value.
std::size_t copy_words(std::int32_t kind, std::int64_t nwds) {
  // With intsize 2, a field of 10 values gives 20 words, which the callers multiply by 4 for 80
  // bytes.
  const std::int64_t per_value = kind == kind_char ? machtyp.machine : machtyp.intsize;
  return static_cast<std::size_t>(per_value * nwds);
}

}  // namespace

void recup2(std::span<double> lcm, std::span<std::int32_t> ibuf) {
  std::int64_t len = 0, nwds = 0;
  std::int32_t npack = 0;
  lblchk(len, nwds, npack, ibuf);
  assert(nwds <= static_cast<std::int64_t>(lcm.size()) && "getfld2 checks the field against its array");
  if (npack == 0 || (npack == 1 && is_text(ibuf[0]))) {
    std::memcpy(lcm.data(), ibuf.data() + 8, copy_words(ibuf[0], nwds) * 4);
    return;
  }
  refuse_density("RECUP2", ibuf, npack);
}

void recpk2(std::span<std::int32_t> ibuf, std::int64_t maxpk, std::span<double> lcm) {
  // Must precede lblchk, so that the sizes and npack come from the density actually written.
  apply_density_rules(ibuf);
  std::int64_t len = 0, nwds = 0;
  std::int32_t npack = 0;
  lblchk(len, nwds, npack, ibuf);
  // Checked before anything is copied. The buffer size is made signed first, so one shorter than 8
  // words gives a negative room instead of a huge one.
  if (len - lhead > maxpk || len - lhead > static_cast<std::int64_t>(ibuf.size()) - 8 ||
      nwds > static_cast<std::int64_t>(lcm.size())) {
    jobctl::prtlab(ibuf);
    jobctl::xit("RECPK2", -2);
  }
  // Text is copied as at density 1 whatever density its label asks for.
  if (ibuf[0] == kind_char && npack > 1) npack = 1;
  if (npack == 0 || (npack == 1 && is_text(ibuf[0]))) {
    std::memcpy(ibuf.data() + 8, lcm.data(), copy_words(ibuf[0], nwds) * 4);
    return;
  }
  refuse_density("RECPK2", ibuf, npack);
}

void getfld2(int nf, std::span<double> g, std::int32_t kind, std::int32_t nstep, std::int32_t name,
             std::int32_t level, std::span<std::int32_t> ibuf, std::int64_t maxpk, bool& ok) {
  recget(nf, kind, nstep, name, level, ibuf, maxpk, ok);
  // Without a record, g is left untouched and the label is not examined.
  if (!ok) return;
  std::int64_t len = 0, nwds = 0;
  std::int32_t npack = 0;
  lblchk(len, nwds, npack, ibuf);
  // Stops an oversized field here because recup2 only asserts the fit, and an assert disappears
  // under NDEBUG.
  if (nwds > static_cast<std::int64_t>(g.size())) {
    jobctl::prtlab(ibuf);
    units::write_line(units::stdout_unit, "0 GETFLD2 - FIELD OF " + std::to_string(nwds) +
                                              " VALUES DOES NOT FIT ITS ARRAY OF " + std::to_string(g.size()) +
                                              " VALUES.");
    jobctl::xit("GETFLD2", -1);
  }
  recup2(g, ibuf);
}

void putfld2(int nf, std::span<double> g, std::span<std::int32_t> ibuf, std::int64_t maxpk) {
  static std::array<std::int32_t, 8> jbuf;
  // recpk2 may lower the density in the label, so the caller's 8 words are kept and put back after
  // the write: a density of 6 is written as 4 but reads 6 again on return. The data words stay
  // overwritten.
  std::copy_n(ibuf.begin(), 8, jbuf.begin());
  recpk2(ibuf, maxpk, g);
  recput(nf, ibuf);
  std::copy_n(jbuf.begin(), 8, ibuf.begin());
}

}  // namespace records
