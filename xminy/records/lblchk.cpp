// The sizes a label gives. Label words come from files and may hold any
// 32-bit value, so every product here is checked: a label describes at most
// a "too large" field, never a wrapped count.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>

#include "xminy/records/label.h"
#include "xminy/records/reading.h"
#include "xminy/run/fault.h"
#include "xminy/run/machtyp.h"
#include "xminy/run/xit.h"

namespace xminy::records {

std::int64_t reals_of(std::int32_t kind, std::int32_t ilg, std::int32_t ilat) {
  // Two 32-bit factors cannot overflow 64 bits; doubling 2^62 can.
  const std::int64_t n = std::int64_t{ilg} * ilat;
  std::int64_t reals = n;
  if (is_complex(kind) && __builtin_mul_overflow(n, 2, &reals)) return std::numeric_limits<std::int64_t>::max();
  return reals;
}

namespace {

field_sizes measured(std::int32_t kind, std::int32_t ilg, std::int32_t ilat, std::int32_t npack);

}  // namespace

field_sizes sizes_of(std::int32_t kind, std::int32_t ilg, std::int32_t ilat, std::int32_t npack) {
  // A file holds fields of a few shapes, and a record's label is measured
  // several times on its way through a tool: the shape last measured on
  // this thread comes back without its divisions.
  struct shape {
    std::int32_t kind, ilg, ilat, npack;
    std::int64_t machine, intsize;
    field_sizes sizes;
    bool known;
  };
  thread_local shape last{0, 0, 0, 0, 0, 0, {}, false};
  if (last.known && last.kind == kind && last.ilg == ilg && last.ilat == ilat && last.npack == npack &&
      last.machine == run::machtyp.machine && last.intsize == run::machtyp.intsize)
    return last.sizes;
  last = {kind, ilg, ilat, npack, run::machtyp.machine, run::machtyp.intsize, measured(kind, ilg, ilat, npack), true};
  return last.sizes;
}

namespace {

field_sizes measured(std::int32_t kind, std::int32_t ilg, std::int32_t ilat, std::int32_t npack) {
  field_sizes s;
  s.npack = npack;
  // A negative count describes an empty field (two negative dimensions give
  // a positive count, like any other label).
  s.nwds = values_in(kind, ilg, ilat);
  s.too_large = s.nwds > max_values;

  // Beyond max_values every length is far past any buffer; measuring a
  // count capped there keeps the arithmetic below inside 64 bits.
  const std::int64_t n = std::min(s.nwds, max_values);
  const std::int64_t machine = run::machtyp.machine, intsize = run::machtyp.intsize;
  if (npack == 0) {
    s.len = kind == kind_char ? (n + 8) * machine : n * intsize + 8 * machine;
  } else if (npack == 1) {
    s.len = (n + 8) * machine;
  } else {
    // Packed: the 8 label words, the header words, then the packed 64-bit
    // words.
    s.nbits = 64 / npack;
    s.first_packed_word = 8 + header_words(kind) * machine;
    s.first_packed_value = kind == kind_spec ? 1 : 0;
    s.packed = packed_values(kind, n);
    s.len = (8 + header_words(kind) + ceil_div(s.packed, npack64_of(npack))) * machine;
  }
  return s;
}

}  // namespace

bool detail::label_measures(std::span<const std::int32_t> ibuf, field_sizes& size) {
  if (ibuf.size() < label_words) return false;
  const std::int64_t density = std::abs(std::int64_t{ibuf[7]});
  if (density > 32) return false;
  size = sizes_of(ibuf[0], ibuf[4], ibuf[5], static_cast<std::int32_t>(density));
  return true;
}

run::fault measure_label(std::span<const std::int32_t> ibuf, field_sizes& size) {
  if (detail::label_measures(ibuf, size)) [[likely]]
    return {};
  // What is wrong with it: too few words, or a density beyond 32.
  if (run::fault f = run::room("LBLCHK", -2, "LABEL", label_words, "ARRAY", std::ssize(ibuf), "WORDS")) return f;
  run::fault f = run::failure("LBLCHK", -1, std::to_string(ibuf[7]));
  f.lines.push_back(" " + run::label_columns(ibuf, 6, 6));
  return f;
}

field_sizes measure(std::span<const std::int32_t> ibuf) {
  field_sizes size;
  run::end_on(measure_label(ibuf, size));
  return size;
}

void lblchk(std::int64_t& len, std::int64_t& nwds, std::int32_t& npack, std::span<const std::int32_t> ibuf) {
  const field_sizes s = measure(ibuf);
  len = s.len;
  nwds = s.nwds;
  npack = s.npack;
}

}  // namespace xminy::records
