// The record file format: labels, kind codes, the record buffer, the sizes
// a label gives, and the small word routines of the record layer.
//
// A field is stored as two records: an eight-word label and a data record.
// On disk every label word is a big-endian 64-bit word. Words 1 (kind) and 3
// (name) hold four characters followed by four blanks; the others hold a
// 32-bit two's-complement value in their low half (the high half is written
// as zero and ignored on reading).
//
// In memory a record lives in a buffer of 32-bit words, `ibuf`: words 1..8
// the label (kind and name as the four characters in memory order), words 9
// onward the data record. Data words stand in "buffer form":
//   - text: the payload's bytes in file order;
//   - one value per 64-bit word (densities 0 and 1, and the header words of
//     packed records): a host-order 64-bit quantity in two 32-bit words;
//   - packed words: each 32-bit half as a host integer, high half first.
//
// Word positions in comments count from 1, as in the format's description;
// the code indexes spans from 0.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "xminy/run/machtyp.h"
#include "xminy/run/fault.h"

namespace xminy::records {

static_assert(std::endian::native == std::endian::little, "this build serves little-endian hosts");

inline constexpr std::size_t label_words = 8;
inline constexpr std::size_t idat_words = 130682;

/// The label record in 32-bit buffer words: 8 label words of `machine`
/// (2) default integers each.
inline constexpr std::int64_t lhead = 16;

/// The values a field array holds: the tools' arrays `a`, `b` and their
/// like are sized so that a field of doubles fills the data words of the
/// record buffer exactly.
inline constexpr std::size_t field_values = idat_words / 2;

/// The process-wide record buffer (`icom`): the label words `ibuf` followed
/// directly by the data words `idat`, in one array so that a record of any
/// size can be addressed from its first word.
struct record_buffer {
  std::array<std::int32_t, label_words + idat_words> words{};
  std::span<std::int32_t> ibuf() { return words; }
  std::span<std::int32_t> idat() { return std::span(words).subspan(label_words); }
};
inline record_buffer icom;

/// The label-word value of four characters: the integer whose bytes in memory
/// are the characters in order. Usable in constant expressions.
constexpr std::int32_t code_of(std::string_view cho4) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(i < cho4.size() ? cho4[i] : ' ');
    v |= std::uint32_t{c} << (8 * i);
  }
  return static_cast<std::int32_t>(v);
}

// Kind codes that have a meaning of their own.
inline constexpr std::int32_t kind_spec = code_of("SPEC");  // complex, first real in the header when packed
inline constexpr std::int32_t kind_four = code_of("FOUR");  // complex, Fourier coefficients
inline constexpr std::int32_t kind_labl = code_of("LABL");  // 80 characters of text
inline constexpr std::int32_t kind_char = code_of("CHAR");  // text, eight characters per 64-bit word
// Name codes of the search keys that match any name.
inline constexpr std::int32_t name_next = code_of("NEXT");
inline constexpr std::int32_t name_minus1 = code_of("  -1");
inline constexpr std::int32_t four_blanks = code_of("    ");

inline bool is_text(std::int32_t kind) { return kind == kind_labl || kind == kind_char; }
inline bool is_complex(std::int32_t kind) { return kind == kind_spec || kind == kind_four; }

/// nc4to8: the label-word value of four characters. The first call also sets
/// the machine description.
std::int32_t nc4to8(std::string_view cho4);

/// lendian: true on a little-endian host.
bool lendian();

/// reverse: reverses the byte order of one word in place. Only `nbytes` = 4
/// applies on this host; any other value stops the process with the line
/// "REVERSE CALLED WITH INVALID NBYTES" on standard error and a normal stop
/// (every unit flushed and closed, status 0).
void reverse(std::int32_t& ix, int nbytes);

/// The reals a label's two dimensions give: ilg x ilat, doubled for "SPEC"
/// and "FOUR" (negative when exactly one dimension is). Checked: a count
/// beyond 64 bits (two dimensions of -2^31 on a complex kind) gives the
/// largest 64-bit value instead of wrapping.
std::int64_t reals_of(std::int32_t kind, std::int32_t ilg, std::int32_t ilat);

/// The values of a field (sizes_of's nwds): the ten words of a "LABL"
/// record's text, else reals_of, none for a negative product.
inline std::int64_t values_in(std::int32_t kind, std::int32_t ilg, std::int32_t ilat) {
  if (kind == kind_labl) return 10;
  const std::int64_t reals = reals_of(kind, ilg, ilat);
  return reals > 0 ? reals : 0;
}

/// Counts of values from here on are "too large": no record can hold them
/// (a record's length marker counts fewer than 2^31 bytes), and every length
/// derived from them stays far inside 64 bits.
inline constexpr std::int64_t max_values = std::int64_t{1} << 56;

/// Everything a label says about the size of its field, in one place for
/// every reader, writer and tool.
struct field_sizes {
  std::int32_t npack = 0;  // the packing density |word 8|, 0..32
  std::int64_t nwds = 0;   // values of the field (0 for a negative product)
  std::int64_t len = 0;    // 32-bit buffer words of label and data together
  bool too_large = false;  // nwds is beyond max_values: the room checks refuse it
  // Packed records (npack >= 2): where their parts lie.
  std::int32_t nbits = 0;               // bits per code, 64 / npack
  std::int64_t first_packed_word = 0;   // index into the record buffer of the first packed word
  std::int64_t first_packed_value = 0;  // index into the field of the first packed value
  std::int64_t packed = 0;              // number of packed values

  std::int64_t data_words() const { return len - lhead; }
};

/// The sizes of a field of `kind` with the dimensions `ilg`, `ilat` at the
/// density `npack` (0..32, as lblchk checks it).
field_sizes sizes_of(std::int32_t kind, std::int32_t ilg, std::int32_t ilat, std::int32_t npack);

/// The density a record written under the label word `word8` gets, after
/// the density rules: above 4 lowered to 4 (sign kept), text at a packed
/// density stored at density 1, packed records always positive.
constexpr std::int32_t density_after_rules(std::int32_t kind, std::int32_t word8) {
  std::int64_t d = word8;
  if (d > 4) d = 4;
  if (d < -4) d = -4;
  const bool text = kind == kind_labl || kind == kind_char;
  if (text && (d > 1 || d < -1)) d = 1;
  if (d < -1) d = -d;
  return static_cast<std::int32_t>(d);
}

/// lblchk: the lengths of the field a label describes (sizes_of).
///  - `npack`: the packing density |ibuf(8)|; outside 0..32 the label is
///    printed and the run stops ("LBLCHK", -1).
///  - `nwds`: the number of values: ilg x ilat, doubled for "SPEC" and
///    "FOUR", 10 for "LABL". A negative product makes an empty field.
///  - `len`: 32-bit buffer words of label and data together.
/// The lengths are 64-bit and never overflow: a count beyond 64 bits is
/// given as the largest 64-bit value, and the size checks of the readers and
/// writers then refuse the label. An `ibuf` of fewer than 8 words ends the
/// run ("LBLCHK", -2).
void lblchk(std::int64_t& len, std::int64_t& nwds, std::int32_t& npack, std::span<const std::int32_t> ibuf);

/// lblchk with every size of the label.
field_sizes measure(std::span<const std::int32_t> ibuf);

/// The core of lblchk: the sizes of the label into `size`, or the fault
/// (a density outside 0..32 with its failure line, fewer than 8 words),
/// nothing shown and nothing ended.
run::fault measure_label(std::span<const std::int32_t> ibuf, field_sizes& size);

/// c(x, p): x / p rounded up for x >= 0, with truncating division and
/// remainder (so c(-1, p) is 0 for p >= 2).
constexpr std::int64_t ceil_div(std::int64_t x, std::int64_t p) { return x / p + (x % p + p - 1) / p; }

/// The header words of a packed record, 64-bit words before the packed
/// ones: the minimum and the maximum, and for "SPEC" also its first real,
/// which travels unquantised.
constexpr std::int64_t header_words(std::int32_t kind) { return kind == kind_spec ? 3 : 2; }

/// The values of a field of `nwds` values that a packed record quantises:
/// all but the first real of "SPEC" (none for a "SPEC" field without
/// points).
constexpr std::int64_t packed_values(std::int32_t kind, std::int64_t nwds) {
  return kind == kind_spec ? (nwds > 1 ? nwds - 1 : 0) : nwds;
}

/// Values per 64-bit word at density `npack` when no value may straddle the
/// word's 32-bit halves.
constexpr std::int32_t npack64_of(std::int32_t npack) {
  const std::int32_t nbits = 64 / (npack > 1 ? npack : 1);
  const std::int32_t per_pair = 2 * (32 / nbits);
  return per_pair > 1 ? per_pair : 1;
}

}  // namespace xminy::records
