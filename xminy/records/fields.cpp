#include "xminy/records/fields.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xminy/numrep/ieee.h"
#include "xminy/packing/pacfld.h"
#include "xminy/packing/stream.h"
#include "xminy/records/label.h"
#include "xminy/records/reading.h"
#include "xminy/records/recio.h"
#include "xminy/run/endings.h"
#include "xminy/run/fault.h"
#include "xminy/run/machtyp.h"
#include "xminy/run/xit.h"
#include "xminy/units/byteorder.h"
#include "xminy/units/clones.h"
#include "xminy/units/units.h"

namespace xminy::records {
namespace {

// Once-per-run notices of the density rules.
bool ipkgt4 = false;
bool ipk3wr = false;

// The density rules: the notices they bring (each once per run) added to
// `notices`, then the density the record is written with put in word 8
// (density_after_rules).
void density_rules(std::span<std::int32_t> ibuf, std::vector<std::string>& notices) {
  const std::int64_t density = std::abs(std::int64_t{ibuf[7]});
  if (density > 4 && !ipkgt4) {
    ipkgt4 = true;
    notices.insert(notices.end(),
                   {"", "0 RECPK2 - WARNING: A MAXIMUM PACKING DENSITY OF 4 IS ENFORCED ON ALL WRITTEN RECORDS.", ""});
  }
  if (density == 3 && !ipk3wr) {
    ipk3wr = true;
    const std::string indent(21, ' ');
    notices.insert(notices.end(), {"", "0 RECPK2 - ADVISORY: A PACKING DENSITY OF 3 IS DETECTED. RECOMMEND THE USE OF A",
                                   indent + "PACKING DENSITY OF 2 INSTEAD; (BETTER ACCURACY FOR THE SAME",
                                   indent + "DATA STORAGE SPACE).", ""});
  }
  ibuf[7] = density_after_rules(ibuf[0], ibuf[7]);
}

// The density rules with their notices on the listing.
void apply_density_rules(std::span<std::int32_t> ibuf) {
  std::vector<std::string> notices;
  density_rules(ibuf, notices);
  for (const std::string& line : notices) units::write_line(units::stdout_unit, line);
}

std::span<std::int32_t> header_word(std::span<std::int32_t> ibuf, int k) {
  return ibuf.subspan(8 + static_cast<std::size_t>(k * run::machtyp.machine), 2);
}

// After unpacking: "SPEC" has the imaginary parts of its first q complex
// values zeroed, q from the truncation code in word 7; "FOUR" the imaginary
// part of the first value of each of its rows. Both stay within the field.
void clean_up(std::span<double> g, std::span<const std::int32_t> ibuf, std::int64_t nwds) {
  if (ibuf[0] == kind_spec) {
    const std::int32_t t = ibuf[6];
    const std::int64_t q = std::min<std::int64_t>(t <= 99999 ? t / 1000 : t / 10000, nwds / 2);
    for (std::int64_t k = 0; k < q; ++k) g[static_cast<std::size_t>(2 * k + 1)] = 0.0;
  } else if (ibuf[0] == kind_four) {
    const std::int64_t ilg = ibuf[4], ilat = ibuf[5];
    if (ilg <= 0) return;
    for (std::int64_t r = 0; r < ilat && 2 * ilg * r + 1 < nwds; ++r) g[static_cast<std::size_t>(2 * ilg * r + 1)] = 0.0;
  }
}

// Number of 32-bit words the plain copies move: one 64-bit word per value.
std::size_t copy_words(std::int32_t kind, std::int64_t nwds) {
  const std::int64_t per_value = kind == kind_char ? run::machtyp.machine : run::machtyp.intsize;
  return static_cast<std::size_t>(per_value * nwds);
}

// A fault that shows the label line of `ibuf` before its own lines.
run::fault with_label_line(run::fault f, std::span<const std::int32_t> ibuf) {
  if (f) f.lines.insert(f.lines.begin(), run::label_line(ibuf.first<8>()));
  return f;
}

// Measures the label to be written and checks the record against `maxpk`
// ("RECPK2", -2: the label line), then against the buffer and the field
// against its array ("RECPK2", -3: the label line and what did not fit).
run::fault check_size(std::span<std::int32_t> ibuf, std::int64_t maxpk, std::size_t array_values,
                      field_sizes& size) {
  // Every record written passes here: the faults are made only for one
  // that a check refuses.
  if (detail::label_measures(ibuf, size) && size.data_words() <= maxpk && size.data_words() <= std::ssize(ibuf) - 8 &&
      size.nwds <= static_cast<std::int64_t>(array_values)) [[likely]]
    return {};
  if (run::fault f = measure_label(ibuf, size)) return f;
  const std::int64_t words = size.data_words(), nwds = size.nwds;
  if (words > maxpk)
    return with_label_line(
        run::failure("RECPK2", -2, detail::data_words_text(size) + "; the buffer holds " + std::to_string(maxpk)), ibuf);
  if (run::fault f = run::room("RECPK2", -3, "RECORD", words, "BUFFER", std::ssize(ibuf) - 8, "DATA WORDS"))
    return with_label_line(std::move(f), ibuf);
  if (run::fault f = run::room("RECPK2", -3, "FIELD", nwds, "ARRAY", static_cast<std::int64_t>(array_values), "VALUES"))
    return with_label_line(std::move(f), ibuf);
  return {};
}

// Packs the field into the data words of a packed record: the codes from
// the packed word on, the header words before them. With `read_back`, the
// field becomes what a reader of the record gets back.
run::fault pack_values(std::span<std::int32_t> ibuf, std::span<double> lcm, const field_sizes& at, bool read_back,
                       const field_extremes* known = nullptr, bool file_order = false) {
  double xmin = 0.0, xmax = 0.0;
  const std::span<double> packed = lcm.subspan(std::min(static_cast<std::size_t>(at.first_packed_value), lcm.size()));
  const std::span<std::int32_t> stream = ibuf.subspan(static_cast<std::size_t>(at.first_packed_word));
  // Extremes found on the way cover exactly the values packed, or are not used.
  const bool scanned = known && !read_back && at.first_packed_value == 0 && known->values == at.packed;
  if (scanned) xmin = known->min, xmax = known->max;
  if (run::fault f = read_back  ? packing::pack_field(packed, stream, at.packed, at.nbits, xmin, xmax)
                     : file_order ? packing::detail::pack_in_file_order(packed, stream, at.packed, at.nbits, xmin, xmax,
                                                                        scanned)
                     : scanned    ? packing::pack_scanned(packed, stream, at.packed, at.nbits, xmin, xmax)
                                  : packing::pack_codes(packed, stream, at.packed, at.nbits, xmin, xmax))
    return f;
  if (run::fault f = numrep::encode_header(header_word(ibuf, 0), xmin)) return f;
  if (run::fault f = numrep::encode_header(header_word(ibuf, 1), xmax)) return f;
  // The first real of "SPEC" travels unquantised; a field with no points
  // writes the array's first element as well, when the array has one.
  if (ibuf[0] == kind_spec) return numrep::encode_header(header_word(ibuf, 2), lcm.empty() ? 0.0 : lcm[0]);
  return {};
}

// Label words 1 to 8 must be there before anything else is looked at.
run::fault check_label(std::string_view who, std::int32_t code, std::span<const std::int32_t> ibuf) {
  return run::room(who, code, "LABEL", label_words, "BUFFER", std::ssize(ibuf), "WORDS");
}

// A record of `size` in `rec` and its field in `g`: the record's data words
// within `rec`, its values within `g`.
run::fault check_record(std::string_view who, std::int32_t buffer_code, std::int32_t array_code,
                        std::span<const std::int32_t> rec, std::span<const double> g, const field_sizes& size) {
  if (run::fault f = run::room(who, buffer_code, "RECORD", size.data_words(), "BUFFER", std::ssize(rec) - 8, "DATA WORDS"))
    return f;
  return run::room(who, array_code, "FIELD", size.nwds, "ARRAY", std::ssize(g), "VALUES");
}

// check_record without a fault: whether both fit.
bool record_fits(std::span<const std::int32_t> rec, std::span<const double> g, const field_sizes& size) {
  return size.data_words() <= std::ssize(rec) - 8 && size.nwds <= std::ssize(g);
}

// The data words of a record of one value per 64-bit word, as read (file
// order, at `from`: the record buffer itself or the unit's buffer), into the
// field and, with `to_buffer`, into buffer form in the record buffer.
template <bool to_buffer>
XMINY_VECTOR_CLONES void plain_values(const unsigned char* from, unsigned char* data, unsigned char* __restrict field,
                                      std::size_t n, bool normalise) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t w = units::load_be64(from + 8 * i);
    if (normalise && w == 0x8000'0000'0000'0000) w = 0;
    if constexpr (to_buffer) std::memcpy(data + 8 * i, &w, 8);
    std::memcpy(field + 8 * i, &w, 8);
  }
}

// getfld2 up to the conversion: the record found and read, and a field of
// more values than the array holds refused.
bool find_field(int nf, std::int32_t kind, std::int32_t nstep, std::int32_t name, std::int32_t level,
                std::span<std::int32_t> ibuf, std::int64_t maxpk, std::size_t array_values, detail::measured& m,
                std::int32_t* dest, run::fault& fault) {
  if (!detail::find_record(nf, kind, nstep, name, level, ibuf, maxpk, m, dest, fault)) return false;
  const std::int64_t nwds = m.size.nwds;
  const auto have = static_cast<std::int64_t>(array_values);
  if (nwds > have) {
    fault = with_label_line(run::room("GETFLD2", -1, "FIELD", nwds, "ARRAY", have, "VALUES"), ibuf);
    fault.detail = std::to_string(nwds) + " values; the array holds " + std::to_string(have);
    return false;
  }
  return true;
}

// The field of a record whose label is in ibuf[0..8) and whose data words,
// in file order, lie at m.data.
run::fault to_field(std::span<std::int32_t> ibuf, const detail::measured& m, std::span<double> g,
                    bool keep_buffer_form) {
  if (m.size.npack <= 1 && !is_text(ibuf[0])) {
    // One value per 64-bit word: brought into the field (and into buffer
    // form) in one pass, density 1 also normalising negative zero.
    const auto* from = static_cast<const unsigned char*>(m.data);
    auto* field = reinterpret_cast<unsigned char*>(g.data());
    const auto n = static_cast<std::size_t>(m.size.nwds);
    if (keep_buffer_form)
      plain_values<true>(from, reinterpret_cast<unsigned char*>(ibuf.data() + 8), field, n, m.size.npack == 1);
    else
      plain_values<false>(from, nullptr, field, n, m.size.npack == 1);
    return {};
  }
  detail::to_buffer_form(ibuf, m);
  return unpack_record(g, ibuf);
}

// Packs `lcm` into the data words of the checked record `ibuf` (copies it
// at density 0 and for text at density 1).
run::fault pack_checked(std::span<std::int32_t> ibuf, std::span<double> lcm, const field_sizes& size, bool read_back,
                        const field_extremes* known = nullptr) {
  const std::int32_t npack = size.npack;
  if (npack == 0 || (npack == 1 && is_text(ibuf[0]))) {
    if (const std::size_t words = copy_words(ibuf[0], size.nwds); words > 0)
      std::memcpy(ibuf.data() + 8, lcm.data(), words * 4);
    return {};
  }
  if (npack == 1) return numrep::to_file_form(size.nwds, lcm, ibuf.subspan(8));
  return pack_values(ibuf, lcm, size, read_back, known);
}

// Whether a record goes to the file straight from its field: one value per
// 64-bit word at density 0.
bool written_from_field(std::span<const std::int32_t> ibuf) { return ibuf[7] == 0 && !is_text(ibuf[0]); }

}  // namespace

run::fault unpack_record(std::span<double> lcm, std::span<std::int32_t> ibuf) {
  if (run::fault f = check_label("RECUP2", -2, ibuf)) return f;
  field_sizes size;
  if (run::fault f = measure_label(ibuf, size)) return f;
  if (run::fault f = check_record("RECUP2", -2, -1, ibuf, lcm, size)) return f;
  const std::int64_t nwds = size.nwds;
  const std::int32_t npack = size.npack;
  if (npack == 0 || (npack == 1 && is_text(ibuf[0]))) {
    // Nothing to copy for a field without values (whose array may be none).
    if (const std::size_t words = copy_words(ibuf[0], nwds); words > 0)
      std::memcpy(lcm.data(), ibuf.data() + 8, words * 4);
    return {};
  }
  if (npack == 1) return numrep::from_file_form(nwds, lcm, ibuf.subspan(8));
  double xmin = 0.0, xmax = 0.0;
  if (run::fault f = numrep::decode_header(header_word(ibuf, 0), xmin)) return f;
  if (run::fault f = numrep::decode_header(header_word(ibuf, 1), xmax)) return f;
  if (ibuf[0] == kind_spec && !lcm.empty())
    if (run::fault f = numrep::decode_header(header_word(ibuf, 2), lcm[0])) return f;
  if (run::fault f = packing::unpack_field(
          lcm.subspan(std::min(static_cast<std::size_t>(size.first_packed_value), lcm.size())),
          ibuf.subspan(static_cast<std::size_t>(size.first_packed_word)), size.packed, size.nbits, xmin, xmax))
    return f;
  clean_up(lcm, ibuf, nwds);
  return {};
}

void recup2(std::span<double> lcm, std::span<std::int32_t> ibuf) { run::end_on(unpack_record(lcm, ibuf)); }

run::fault pack_record(std::span<std::int32_t> ibuf, std::int64_t maxpk, std::span<double> lcm) {
  field_sizes size;
  if (run::fault f = check_size(ibuf, maxpk, lcm.size(), size)) return f;
  return pack_checked(ibuf, lcm, size, true);
}

void recpk2(std::span<std::int32_t> ibuf, std::int64_t maxpk, std::span<double> lcm) {
  run::end_on(check_label("RECPK2", -3, ibuf));
  apply_density_rules(ibuf);
  run::end_on(pack_record(ibuf, maxpk, lcm));
}

void getfld2(int nf, std::span<double> g, std::int32_t kind, std::int32_t nstep, std::int32_t name,
             std::int32_t level, std::span<std::int32_t> ibuf, std::int64_t maxpk, bool& ok) {
  detail::measured m;
  run::fault fault;
  ok = find_field(nf, kind, nstep, name, level, ibuf, maxpk, g.size(), m, nullptr, fault);
  run::end_on(fault);
  if (ok) run::end_on(to_field(ibuf, m, g, true));
}

run::fault fetch_field(int nf, std::int32_t kind, std::int32_t nstep, std::int32_t name, std::int32_t level,
                       std::span<std::int32_t> ibuf, std::int64_t maxpk, std::size_t array_values,
                       std::span<std::int32_t> rec, bool& ok) {
  ok = false;
  if (run::fault f = check_label("RECGET", -2, rec)) return f;
  // The record buffer decides what fits, as in getfld2; `rec` must hold as much.
  if (run::fault f = run::room("RECGET", -2, "RECORD BUFFER", std::ssize(ibuf), "COPY", std::ssize(rec), "WORDS"))
    return f;
  detail::measured m;
  run::fault fault;
  ok = find_field(nf, kind, nstep, name, level, ibuf, maxpk, array_values, m, rec.data() + 8, fault);
  if (fault) fault.unit = nf < 0 ? -nf : nf;
  if (ok) std::copy_n(ibuf.begin(), 8, rec.begin());
  return fault;
}

run::fault fetch_field_in_place(int nf, std::int32_t kind, std::int32_t nstep, std::int32_t name, std::int32_t level,
                                std::span<std::int32_t> ibuf, std::int64_t maxpk, std::size_t array_values,
                                const void*& data, bool& ok) {
  detail::measured m;
  run::fault fault;
  ok = find_field(nf, kind, nstep, name, level, ibuf, maxpk, array_values, m, nullptr, fault);
  if (fault) fault.unit = nf < 0 ? -nf : nf;
  data = ok ? m.data : nullptr;
  return fault;
}

run::fault decode_field(std::span<std::int32_t> rec, std::span<double> g) {
  field_extremes none;
  return decode_difference(rec, g, {}, none);
}

// A record checked for decoding into `g`, and whether it is a packed field
// of reals whose every value is one code of its stream (no value outside
// the stream, no imaginary parts to clean up): such a stream is unpacked
// in file order, only the header words turned.
run::fault measured_for_decoding(std::span<std::int32_t> rec, std::span<const double> g, detail::measured& m,
                                 bool& one_stream) {
  // Every record passes here: its faults are made only where a check
  // refuses it, in the order the checks are made.
  field_sizes measures;
  if (!(detail::label_measures(rec, measures) && record_fits(rec, g, measures))) [[unlikely]] {
    if (run::fault f = check_label("RECUP2", -2, rec)) return f;
    if (run::fault f = measure_label(rec, measures)) return f;
    if (run::fault f = check_record("RECUP2", -2, -1, rec, g, measures)) return f;
  }
  m = detail::measured{measures, rec.data() + 8};
  const field_sizes& size = m.size;
  one_stream = detail::packed_stream(rec[0], size.npack) && !is_complex(rec[0]) && size.first_packed_value == 0 &&
               size.packed == size.nwds;
  return {};
}

// The stream of such a record, its header words turned into buffer form
// and decoded.
run::fault stream_of(std::span<std::int32_t> rec, const field_sizes& size, packing::detail::packed_stream& s) {
  detail::turn_header(rec);
  s.words = rec.subspan(static_cast<std::size_t>(size.first_packed_word));
  s.nbits = size.nbits;
  if (run::fault f = numrep::decode_header(header_word(rec, 0), s.xmin)) return f;
  return numrep::decode_header(header_word(rec, 1), s.xmax);
}

run::fault decode_difference(std::span<std::int32_t> rec, std::span<double> g, std::span<const double> b,
                             field_extremes& found) {
  found = {};
  detail::measured m;
  bool one_stream = false;
  if (run::fault f = measured_for_decoding(rec, g, m, one_stream)) return f;
  const field_sizes& size = m.size;
  if (!one_stream || (!b.empty() && size.nwds != std::ssize(b))) return to_field(rec, m, g, false);
  packing::detail::packed_stream s;
  if (run::fault f = stream_of(rec, size, s)) return f;
  if (b.empty()) return packing::detail::unpack_in_file_order(g, s.words, size.packed, s.nbits, s.xmin, s.xmax);
  if (run::fault f = packing::detail::unpack_minus_in_file_order(g, s.words, size.packed, s.nbits, s.xmin, s.xmax, b,
                                                                 found.min, found.max))
    return f;
  found.values = size.nwds;
  return {};
}

run::fault decode_pair_difference(std::span<std::int32_t> rec1, std::span<std::int32_t> rec2, std::span<double> g,
                                  std::span<double> b, std::size_t count, field_extremes& found) {
  found = {};
  const auto on = [](run::fault f, int which) {
    f.unit = which;
    return f;
  };
  detail::measured m1, m2;
  bool one1 = false, one2 = false;
  if (run::fault f = measured_for_decoding(rec2, b, m2, one2)) return on(std::move(f), 2);
  if (run::fault f = measured_for_decoding(rec1, g, m1, one1)) return on(std::move(f), 1);
  const auto n = static_cast<std::int64_t>(count);
  if (!one1 || !one2 || m1.size.nwds != n || m2.size.nwds != n || n == 0) {
    if (run::fault f = decode_field(rec2, b)) return on(std::move(f), 2);
    if (count > b.size()) return on(run::room("RECUP2", -2, "FIELD", n, "ARRAY", std::ssize(b), "VALUES"), 2);
    if (run::fault f = decode_difference(rec1, g, b.first(count), found)) return on(std::move(f), 1);
    return {};
  }
  packing::detail::packed_stream s1, s2;
  if (run::fault f = stream_of(rec2, m2.size, s2)) return on(std::move(f), 2);
  if (run::fault f = stream_of(rec1, m1.size, s1)) return on(std::move(f), 1);
  if (run::fault f = packing::detail::unpack_pair_minus_in_file_order(g, s1, s2, n, found.min, found.max))
    return on(std::move(f), 1);
  found.values = n;
  return {};
}

run::fault prepare_field(int nf, std::span<std::int32_t> rec, std::int64_t maxpk, std::size_t array_values,
                         std::vector<std::string>& notices) {
  run::fault f = check_label("PUTFLD2", -1, rec);
  if (!f) {
    density_rules(rec, notices);
    field_sizes size;
    f = check_size(rec, maxpk, array_values, size);
  }
  if (f) f.unit = nf;
  return f;
}

run::fault encode_record(std::span<std::int32_t> rec, std::span<double> g, const field_extremes* known) {
  if (run::fault f = check_label("RECPK2", -3, rec)) return f;
  field_sizes size;
  if (run::fault f = measure_label(rec, size)) return f;
  if (run::fault f = check_record("RECPK2", -3, -3, rec, g, size)) return f;
  if (written_from_field(rec)) {
    units::convert(reinterpret_cast<unsigned char*>(rec.data() + 8), reinterpret_cast<const unsigned char*>(g.data()),
                   static_cast<std::size_t>(size.nwds) * 8, units::byte_order::swap64);
    return {};
  }
  // A packed stream is stored in file order; only the header words turn.
  if (detail::packed_stream(rec[0], size.npack)) {
    if (run::fault f = pack_values(rec, g, size, false, known, true)) return f;
    detail::turn_header(rec);
    return {};
  }
  if (run::fault f = pack_checked(rec, g, size, false, known)) return f;
  detail::to_file_order(rec, size);
  return {};
}

void putfld2(int nf, std::span<double> g, std::span<std::int32_t> ibuf, std::int64_t maxpk) {
  run::note_unit(nf);
  run::end_on(check_label("PUTFLD2", -1, ibuf));
  static std::array<std::int32_t, 8> jbuf;
  std::copy_n(ibuf.begin(), 8, jbuf.begin());
  apply_density_rules(ibuf);
  field_sizes size;
  run::end_on(check_size(ibuf, maxpk, g.size(), size));
  if (written_from_field(ibuf)) {
    // Density 0: the field goes to the file and into the record buffer in
    // the same pass.
    detail::write_label(nf, ibuf);
    const units::piece data{g.data(), static_cast<std::size_t>(size.nwds) * 8, units::byte_order::swap64,
                            ibuf.data() + 8};
    if (!units::write_record(nf, {&data, 1})) run::xit("RECPUT", -2);
  } else {
    run::end_on(pack_checked(ibuf, g, size, true));
    recput(nf, ibuf);
  }
  std::copy_n(jbuf.begin(), 8, ibuf.begin());
}

}  // namespace xminy::records
