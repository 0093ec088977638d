#include <algorithm>
#include <cstdlib>
#include <string>

#include "xminy/jobctl/endings.h"
#include "xminy/jobctl/xit.h"
#include "xminy/records/label.h"
#include "xminy/units/listing.h"
#include "xminy/units/units.h"

namespace xminy::records {

std::string label_columns(std::span<const std::int32_t> ibuf) {
  std::string line;
  units::append_a4(line, ibuf[0]);
  units::append_int(line, ibuf[1], 10);
  line += "  ";
  units::append_a4(line, ibuf[2]);
  for (std::size_t k = 3; k < 8; ++k) units::append_int(line, ibuf[k], 6);
  return line;
}

void lblchk(std::int64_t& len, std::int64_t& nwds, std::int32_t& npack, std::span<const std::int32_t> ibuf) {
  jobctl::require_room("LBLCHK", -2, "LABEL", label_words, "ARRAY", std::ssize(ibuf), "WORDS");
  const std::int64_t density = std::abs(std::int64_t{ibuf[7]});
  if (density > 32) {
    jobctl::note_detail(std::to_string(ibuf[7]));
    units::write_line(units::stdout_unit, " " + label_columns(ibuf));
    jobctl::xit("LBLCHK", -1);
  }
  npack = static_cast<std::int32_t>(density);

  const std::int32_t kind = ibuf[0];
  const std::int64_t ilg = ibuf[4], ilat = ibuf[5];
  // The product of two 32-bit dimensions cannot overflow 64 bits. A
  // negative count describes an empty field (two negative dimensions give a
  // positive count, like any other label).
  nwds = std::max<std::int64_t>(ilg * ilat, 0);
  if (is_complex(kind)) nwds *= 2;
  if (kind == kind_labl) nwds = 10;

  // Beyond 2^56 values every length is far past any buffer; capping the
  // count there keeps the arithmetic below from overflowing.
  const std::int64_t n = std::min(nwds, std::int64_t{1} << 56);
  const std::int64_t machine = machtyp.machine, intsize = machtyp.intsize;
  const std::int64_t npack64 = npack64_of(npack);
  if (npack == 0) {
    len = kind == kind_char ? (n + 8) * machine : n * intsize + 8 * machine;
    return;
  }
  if (npack == 1) {
    len = (n + 8) * machine;
    return;
  }
  // Packed: 8 label words, 2 header words (3 for "SPEC", whose first real
  // travels in the header), then the packed 64-bit words.
  len = kind == kind_spec ? ceil_div(n - 1, npack64) + 11 : ceil_div(n, npack64) + 10;
  len *= machine;
}

}  // namespace xminy::records
