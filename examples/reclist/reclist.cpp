// reclist: lists what a record file holds.
//
//   reclist FILE [listing]
//
// For every record, read in order whatever its label: the label line, then
// for a field of reals the minimum, maximum and mean of its values (text
// records: the label line alone). Then the count and the termination line.
//
//   0** reclist(file.rec)
//    GRID         0  TEMP       500       4       3       0       0
//          MIN   2.5000000E+02  MAX   2.5550000E+02  MEAN   2.5275000E+02
//   0     1 RECORDS LISTED.
//   0--------  END  RECLIST ------...-------       0
#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "jobctl/jclpnt.h"
#include "jobctl/xit.h"
#include "records/fields.h"
#include "records/label.h"
#include "units/listing.h"
#include "units/units.h"

namespace {

std::array<double, 65341> field;

// Three values in E15.7: "MIN", "MAX" and "MEAN" in fixed columns, after
// six blanks. NaNs are passed over by the minimum and the maximum and carried
// into the mean.
std::string summary(std::span<const double> v) {
  if (v.empty()) return "       NO VALUES";
  double lo = v[0], hi = v[0], sum = 0.0;
  for (const double x : v) {
    lo = x < lo ? x : lo;
    hi = x > hi ? x : hi;
    sum += x;
  }
  char line[96];
  std::snprintf(line, sizeof line, "       MIN %15.7E  MAX %15.7E  MEAN %15.7E", lo, hi, sum / static_cast<double>(v.size()));
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  jobctl::set_command_line(argc, argv);
  std::int32_t nf = 2;
  jobctl::jclpnt(nf, {1, 6});
  units::rewind_unit(1);

  const auto ibuf = records::icom.ibuf();
  std::int64_t count = 0;
  for (;;) {
    bool ok = false;
    records::getfld2(1, field, -1, -1, -1, -1, ibuf, records::idat_words, ok);
    if (!ok) break;
    ++count;
    jobctl::prtlab(ibuf);
    if (records::is_text(ibuf[0])) continue;
    std::int64_t len = 0, nwds = 0;
    std::int32_t npack = 0;
    records::lblchk(len, nwds, npack, ibuf);
    units::write_line(units::stdout_unit, summary(std::span<const double>(field).first(static_cast<std::size_t>(nwds))));
  }
  std::string line = "0";
  units::append_int(line, count, 6);
  units::write_line(units::stdout_unit, line + " RECORDS LISTED.");
  jobctl::xit("RECLIST", 0);
}
