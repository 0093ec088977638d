#include "xminy/records/recio.h"
#include "xminy/records/reading.h"

#include <array>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xminy/records/label.h"
#include "xminy/run/endings.h"
#include "xminy/run/fault.h"
#include "xminy/run/xit.h"
#include "xminy/units/byteorder.h"
#include "xminy/units/listing.h"
#include "xminy/units/units.h"

namespace xminy::records {
namespace {

bool is_character_word(std::size_t k) { return k == 0 || k == 2; }

// The data words of a record in file order, as pieces of the unit layer.
// Text is its bytes in order; one value per 64-bit word is a big-endian
// 64-bit quantity; after the header words of a packed record, every 32-bit
// word is big-endian on its own. The same description serves reading (the
// swaps applied in place to the words read) and writing (applied while the
// words are copied out), since every swap is its own inverse.
struct data_pieces {
  std::array<units::piece, 2> p;
  std::size_t count;
};

data_pieces describe_data(std::int32_t kind, std::int32_t npack, const std::int32_t* data, std::int64_t words) {
  const auto bytes = static_cast<std::size_t>(words) * 4;
  if (is_text(kind)) return {{{{data, bytes, units::byte_order::as_is}}}, 1};
  if (npack <= 1) return {{{{data, bytes, units::byte_order::swap64}}}, 1};
  const auto header = static_cast<std::size_t>(header_words(kind)) * 8;
  assert(header <= bytes && "lblchk always leaves room for the header words");
  return {{{{data, header, units::byte_order::swap64},
            {reinterpret_cast<const unsigned char*>(data) + header, bytes - header, units::byte_order::swap32}}},
          2};
}

void swap_in_place(const units::piece& p) {
  auto* bytes = static_cast<unsigned char*>(const_cast<void*>(p.data));
  units::convert(bytes, bytes, p.bytes, p.order);
}

// ('0',A4,I10,2X,A4,5I6,5X,' BUFFER IS TOO SMALL',I6)
std::string buffer_line(std::span<const std::int32_t> ibuf, std::int64_t maxpk) {
  std::string line = "0" + run::label_columns(ibuf, 6, 6);
  line += "      BUFFER IS TOO SMALL";
  units::append_int(line, maxpk, 6);
  return line;
}

bool label_matches(std::span<const std::int32_t> ibuf, std::int32_t kind, std::int32_t nstep, std::int32_t name,
                   std::int32_t level) {
  if (kind != -1 && kind != ibuf[0]) return false;
  if (name == 0 || name == name_next) return true;
  if (name != ibuf[2] && name != -1 && name != name_minus1) return false;
  if (nstep != -1 && nstep != ibuf[1]) return false;
  if (level != -1 && level != ibuf[3]) return false;
  return true;
}

// Refuses a transfer of `length` words from or into an array of fewer.
void check_length(std::string_view who, std::int64_t length, std::size_t words) {
  if (length < 0) run::refuse(who, -1, "A RECORD LENGTH OF " + std::to_string(length) + " WORDS IS NEGATIVE");
  run::require_room(who, -1, "RECORD", length, "ARRAY", static_cast<std::int64_t>(words), "WORDS");
}

}  // namespace

void rdbuf(int nf, std::span<std::int32_t> ibuf, std::int64_t& length, bool& ok) {
  ok = false;
  check_length("RDBUF", length, ibuf.size());
  const auto bytes = static_cast<std::size_t>(length) * 4;
  const units::record_read r = units::read_record(nf, ibuf.data(), bytes);
  switch (r.status) {
    case units::read_status::ok:
      swap_in_place({ibuf.data(), bytes, units::byte_order::swap32});
      ok = true;
      return;
    case units::read_status::end_of_file:
      // A cut file ends here as a whole one does, and is said once.
      if (r.cut_at > 0) units::tell_cut(nf, r.cut_at);
      length = 0;
      return;
    case units::read_status::short_record:
    case units::read_status::failed:
      return;
  }
}

void wrtbuf(int nf, std::span<const std::int32_t> ibuf, std::int64_t length, bool& ok) {
  check_length("WRTBUF", length, ibuf.size());
  const units::piece p{ibuf.data(), static_cast<std::size_t>(length) * 4, units::byte_order::swap32};
  ok = units::write_record(nf, {&p, 1});
}

void rdskip(int nf, std::int64_t& length, bool& ok) {
  ok = false;
  const units::record_read r = units::skip_record(nf);
  if (r.status == units::read_status::end_of_file) {
    if (r.cut_at > 0) units::tell_cut(nf, r.cut_at);
    length = 0;
  }
  ok = r.status == units::read_status::ok;
}

namespace detail {

std::string data_words_text(const field_sizes& size) {
  return size.too_large ? "more data words than any record holds" : std::to_string(size.data_words()) + " data words";
}

run::fault cut_short(int nf, const units::record_read& r) {
  // A file whose very first record is cut may be no record file at all (a
  // netCDF file, say): that is for the tool to explain, as an empty one.
  if (r.status != units::read_status::end_of_file || r.cut_at <= 0) return {};
  run::fault f = run::failure("RECGET", -3, std::to_string(r.cut_at));
  f.unit = nf;
  f.lines.push_back("0 RECGET - UNIT " + std::to_string(nf) + " ENDS INSIDE THE RECORD THAT BEGINS AT BYTE " +
                    std::to_string(r.cut_at) + ".");
  return f;
}

bool read_label(int nf, std::span<std::int32_t> ibuf, run::fault& fault) {
  // The raw label record is read aside, so that a label the file ends
  // inside leaves the caller's label words as they were.
  std::array<std::int32_t, static_cast<std::size_t>(lhead)> raw;
  const units::record_read r = units::read_record(nf, raw.data(), sizeof raw);
  if (r.status != units::read_status::ok) {
    fault = cut_short(nf, r);
    return false;
  }
  units::convert(reinterpret_cast<unsigned char*>(raw.data()), reinterpret_cast<const unsigned char*>(raw.data()),
                 sizeof raw, units::byte_order::swap32);
  for (std::size_t k = 0; k < 8; ++k) ibuf[k] = raw[label_word_at[k]];
  reverse(ibuf[0], 4);
  reverse(ibuf[2], 4);
  return true;
}

}  // namespace detail

void labget(int nf, std::span<std::int32_t> ibuf, bool& ok) {
  run::note_unit(nf);
  run::require_room("LABGET", -1, "LABEL", 8, "BUFFER", std::ssize(ibuf), "WORDS");
  ok = false;
  run::fault fault;
  if (detail::read_label(nf, ibuf, fault)) {
    const units::record_read r = units::skip_record(nf);
    ok = r.status == units::read_status::ok;
    fault = detail::cut_short(nf, r);
  }
  run::end_on(fault);
}

void labget_keeping(int nf, std::span<std::int32_t> ibuf, std::vector<std::int32_t>& data, std::int64_t most,
                    bool& kept, bool& ok) {
  run::note_unit(nf);
  run::require_room("LABGET", -1, "LABEL", 8, "BUFFER", std::ssize(ibuf), "WORDS");
  ok = kept = false;
  run::fault fault;
  if (detail::read_label(nf, ibuf, fault)) {
    field_sizes size;
    const std::int64_t words = detail::label_measures(ibuf, size) ? size.data_words() : -1;
    units::record_read r{};
    if (words >= 0 && words <= most) {
      const std::size_t at = data.size();
      data.resize(at + static_cast<std::size_t>(words));
      r = units::read_record(nf, data.data() + at, static_cast<std::size_t>(words) * 4);
      kept = r.status == units::read_status::ok;
      if (!kept) data.resize(at);
      // (A record shorter than its label says is stepped over, as labget
      // steps over any.)
      if (r.status == units::read_status::short_record) r.status = units::read_status::ok;
    } else {
      r = units::skip_record(nf);
    }
    ok = r.status == units::read_status::ok;
    fault = detail::cut_short(nf, r);
  }
  run::end_on(fault);
}

namespace detail {

bool find_record(int nfl, std::int32_t kind, std::int32_t nstep, std::int32_t name, std::int32_t level,
                 std::span<std::int32_t> ibuf, std::int64_t maxpk, measured& m, std::int32_t* dest, run::fault& fault) {
  const int nf = nfl < 0 ? -nfl : nfl;
  run::note_unit(nf);
  if ((fault = run::room("RECGET", -2, "LABEL", 8, "BUFFER", std::ssize(ibuf), "WORDS"))) return false;
  if (nfl < 0) units::rewind_unit(nf);

  for (;;) {
    if (!read_label(nf, ibuf, fault)) return false;
    if (label_matches(ibuf, kind, nstep, name, level)) break;
    const units::record_read r = units::skip_record(nf);
    if (r.status != units::read_status::ok) {
      fault = cut_short(nf, r);
      return false;
    }
  }

  if ((fault = measure_label(ibuf, m.size))) return false;
  const std::int64_t words = m.size.data_words();
  if (words > maxpk) {
    fault = run::failure("RECGET", -1, data_words_text(m.size) + "; the buffer holds " + std::to_string(maxpk));
    fault.lines.push_back(buffer_line(ibuf, maxpk));
    return false;
  }
  // `maxpk` is the caller's word for the size of its buffer; the buffer
  // itself decides.
  if ((fault = run::room("RECGET", -2, "RECORD", words, "BUFFER", std::ssize(ibuf) - 8, "DATA WORDS"))) return false;
  const auto bytes = static_cast<std::size_t>(words) * 4;
  if (dest) m.data = dest;
  const units::record_read r =
      dest ? units::read_record(nf, dest, bytes) : units::read_record(nf, ibuf.data() + 8, bytes, &m.data);
  fault = cut_short(nf, r);
  return r.status == units::read_status::ok;
}

void to_buffer_form(std::span<std::int32_t> ibuf, const measured& m) {
  auto* data = reinterpret_cast<unsigned char*>(ibuf.data() + 8);
  const auto* from = static_cast<const unsigned char*>(m.data);
  const data_pieces pieces = describe_data(ibuf[0], m.size.npack, ibuf.data() + 8, m.size.data_words());
  for (std::size_t i = 0; i < pieces.count; ++i) {
    const std::size_t offset = static_cast<std::size_t>(static_cast<const unsigned char*>(pieces.p[i].data) - data);
    units::convert(data + offset, from + offset, pieces.p[i].bytes, pieces.p[i].order);
  }
}

bool packed_stream(std::int32_t kind, std::int32_t npack) { return npack >= 2 && !is_text(kind); }

void turn_header(std::span<std::int32_t> ibuf) {
  auto* data = reinterpret_cast<unsigned char*>(ibuf.data() + 8);
  units::convert(data, data, static_cast<std::size_t>(header_words(ibuf[0])) * 8, units::byte_order::swap64);
}

void to_file_order(std::span<std::int32_t> ibuf, const field_sizes& size) {
  // Every swap is its own inverse: buffer form and file order are one
  // conversion apart either way.
  to_buffer_form(ibuf, measured{size, ibuf.data() + 8});
}

bool put_label(int nf, std::span<const std::int32_t> ibuf) {
  // The raw label record in file byte order: words 1 and 3 as their four
  // characters and four blanks, the others as 64-bit big-endian integers
  // whose high half is zero.
  std::array<unsigned char, 64> jbuf{};
  for (std::size_t k = 0; k < 8; ++k) {
    unsigned char* w = jbuf.data() + 8 * k;
    if (is_character_word(k)) {
      std::memcpy(w, &ibuf[k], 4);
      std::memcpy(w + 4, "    ", 4);
    } else {
      units::store_be32(w + 4, static_cast<std::uint32_t>(ibuf[k]));
    }
  }
  const units::piece label{jbuf.data(), jbuf.size(), units::byte_order::as_is};
  return units::write_record(nf, {&label, 1});
}

void write_label(int nf, std::span<const std::int32_t> ibuf) {
  if (!put_label(nf, ibuf)) run::xit("RECPUT", -1);
}

}  // namespace detail

void recget(int nfl, std::int32_t kind, std::int32_t nstep, std::int32_t name, std::int32_t level,
            std::span<std::int32_t> ibuf, std::int64_t maxpk, bool& ok) {
  detail::measured m;  // the data words may come from the unit's buffer
  run::fault fault;
  ok = detail::find_record(nfl, kind, nstep, name, level, ibuf, maxpk, m, nullptr, fault);
  run::end_on(fault);
  if (ok) detail::to_buffer_form(ibuf, m);
}

namespace {

// recput's checks: the label and the data words it calls for within `ibuf`.
field_sizes checked_for_put(int nf, std::span<const std::int32_t> ibuf) {
  run::note_unit(nf);
  run::require_room("RECPUT", -3, "LABEL", 8, "BUFFER", std::ssize(ibuf), "WORDS");
  const field_sizes size = measure(ibuf);
  run::require_room("RECPUT", -3, "RECORD", size.data_words(), "BUFFER", std::ssize(ibuf) - 8, "DATA WORDS");
  return size;
}

}  // namespace

void recput(int nf, std::span<const std::int32_t> ibuf) {
  const field_sizes size = checked_for_put(nf, ibuf);
  detail::write_label(nf, ibuf);
  const data_pieces pieces = describe_data(ibuf[0], size.npack, ibuf.data() + 8, size.data_words());
  if (!units::write_record(nf, {pieces.p.data(), pieces.count})) run::xit("RECPUT", -2);
}

void recput_raw(int nf, std::span<const std::int32_t> ibuf) {
  checked_for_put(nf, ibuf);
  if (const int code = put_raw(nf, ibuf)) run::xit("RECPUT", code);
}

int put_raw(int nf, std::span<const std::int32_t> ibuf) {
  if (ibuf.size() < label_words) return -3;
  const std::int64_t density = std::abs(std::int64_t{ibuf[7]});
  if (density > 32) return -3;
  const field_sizes size = sizes_of(ibuf[0], ibuf[4], ibuf[5], static_cast<std::int32_t>(density));
  if (size.too_large || size.data_words() > std::ssize(ibuf) - 8) return -3;
  if (!detail::put_label(nf, ibuf)) return -1;
  const units::piece data{ibuf.data() + 8, static_cast<std::size_t>(size.data_words()) * 4, units::byte_order::as_is};
  return units::write_record(nf, {&data, 1}) ? 0 : -2;
}

}  // namespace xminy::records
