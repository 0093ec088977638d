#include <algorithm>
#include <cstdlib>
#include <string>

#include "xminy/records/label.h"
#include "xminy/run/endings.h"
#include "xminy/run/xit.h"
#include "xminy/units/units.h"

namespace xminy::records {

void lblchk(std::int64_t& len, std::int64_t& nwds, std::int32_t& npack, std::span<const std::int32_t> ibuf) {
  run::require_room("LBLCHK", -2, "LABEL", label_words, "ARRAY", std::ssize(ibuf), "WORDS");
  const std::int64_t density = std::abs(std::int64_t{ibuf[7]});
  if (density > 32) {
    run::note_detail(std::to_string(ibuf[7]));
    units::write_line(units::stdout_unit, " " + run::label_columns(ibuf, 6, 6));
    run::xit("LBLCHK", -1);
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
  const std::int64_t machine = run::machtyp.machine, intsize = run::machtyp.intsize;
  if (npack == 0) {
    len = kind == kind_char ? (n + 8) * machine : n * intsize + 8 * machine;
    return;
  }
  if (npack == 1) {
    len = (n + 8) * machine;
    return;
  }
  // Packed: the 8 label words, the header words, then the packed 64-bit
  // words.
  len = (8 + header_words(kind) + ceil_div(packed_values(kind, n), npack64_of(npack))) * machine;
}

}  // namespace xminy::records
