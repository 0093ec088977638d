// Inside the record layer: the steps of recget and recput that getfld2 and
// putfld2 combine with their conversions, so that a field's words are walked
// as few times as possible.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "xminy/records/label.h"
#include "xminy/run/fault.h"
#include "xminy/units/units.h"

namespace xminy::records::detail {

/// Where each label word sits among the 16 32-bit words of a raw label
/// record: words 1 and 3 in the high half of their 64-bit word (the
/// characters), all others in the low half.
inline constexpr std::array<std::size_t, 8> label_word_at = {0, 3, 4, 7, 9, 11, 13, 15};

/// measure_label without a fault: whether the label is one it accepts (its
/// sizes then in `size`). The paths every record takes ask this first and
/// make the fault, which says what is wrong, only when it is not.
bool label_measures(std::span<const std::int32_t> ibuf, field_sizes& size);

/// The sizes of the accepted label, and where its data words lie.
struct measured {
  field_sizes size;
  const void* data = nullptr;  // where the data words read lie (the buffer, or the unit's buffer)
};

/// The data words of `size` in words for people: their number, or that no
/// record holds so many.
std::string data_words_text(const field_sizes& size);

/// The fault of a read that met the end of unit nf's file inside a record
/// ("RECGET", -3, naming the byte where the record begins); none for any
/// other read, nor for a cut first record (which may be no record file's:
/// the tool explains what the file is instead).
run::fault cut_short(int nf, const units::record_read& r);

/// Reads the next label record of unit nf into ibuf[0..8) (kind and name in
/// memory order). False when none could be read (the words are then as they
/// were); a file that ends inside the label record is the fault.
bool read_label(int nf, std::span<std::int32_t> ibuf, run::fault& fault);

/// recget up to the data read: the data words stay in file byte order, in
/// the record buffer or where the unit holds them (m.data). With `dest`,
/// they are read into `dest` instead (which must hold them) and never left
/// in the unit's buffer. Returns recget's `ok`; a record recget would end
/// the run for (larger than the buffer, a density outside 0..32) gives
/// false and its fault, nothing shown.
bool find_record(int nfl, std::int32_t kind, std::int32_t nstep, std::int32_t name, std::int32_t level,
                 std::span<std::int32_t> ibuf, std::int64_t maxpk, measured& m, std::int32_t* dest,
                 run::fault& fault);

/// Brings the data words that find_record read into the record buffer, in
/// buffer form.
void to_buffer_form(std::span<std::int32_t> ibuf, const measured& m);

/// The data words of `ibuf`, in buffer form, into file order in place.
void to_file_order(std::span<std::int32_t> ibuf, const field_sizes& size);

/// Whether a packed record's words after its header are one stream of
/// 32-bit words (any packed record of numbers: the header is 64-bit).
bool packed_stream(std::int32_t kind, std::int32_t npack);

/// Only the header words of a packed record (packed_stream), in place:
/// from file order into buffer form, or back; the stream stays as it is.
void turn_header(std::span<std::int32_t> ibuf);

/// Writes the label record of ibuf[0..8); false when that failed.
bool put_label(int nf, std::span<const std::int32_t> ibuf);

/// Writes the label record of ibuf[0..8) ("RECPUT", -1 on failure).
void write_label(int nf, std::span<const std::int32_t> ibuf);

}  // namespace xminy::records::detail
