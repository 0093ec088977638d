// Whole fields: a record buffer turned into an array of reals and back, and
// the two calls a tool makes, getfld2 and putfld2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "xminy/records/label.h"
#include "xminy/run/fault.h"

namespace xminy::records {

/// recup2: the reals of the record in `ibuf` into `lcm`: copied at density 0
/// (and for text at density 1), converted from the IEEE file form at density
/// 1, unpacked at densities 2 to 32 (with the "SPEC" and "FOUR" clean-up).
/// The caller makes sure `lcm` holds the label's value count.
void recup2(std::span<double> lcm, std::span<std::int32_t> ibuf);

/// recpk2: builds the data words of `ibuf` from the field `lcm` under the
/// label in ibuf[0..8). Applies the density rules first (a density above 4
/// is lowered to 4 with a warning, density 3 brings an advisory, each once
/// per run), which may change ibuf[7]; packed records get a positive density
/// and text at a packed density is stored at density 1. A record larger than `maxpk` data
/// words, or a label calling for more values than `lcm` holds, prints the
/// label line and ends the run ("RECPK2", -2). `lcm` may be altered.
void recpk2(std::span<std::int32_t> ibuf, std::int64_t maxpk, std::span<double> lcm);

/// getfld2: recget with the same unit, keys, buffer and `maxpk`; when a
/// record was found, recup2 into `g`. A field of more values than `g` holds
/// is refused before it is unpacked: its label line, a line saying so, and
/// the end of the run ("GETFLD2", -1).
void getfld2(int nf, std::span<double> g, std::int32_t kind, std::int32_t nstep, std::int32_t name,
             std::int32_t level, std::span<std::int32_t> ibuf, std::int64_t maxpk, bool& ok);

/// putfld2: writes `g` on unit `nf` under the label in ibuf[0..8) (recpk2,
/// then recput). The caller's label words are restored afterwards, so only
/// the file sees an adjusted density; `g` may be left altered by packing.
void putfld2(int nf, std::span<double> g, std::span<std::int32_t> ibuf, std::int64_t maxpk);

// The core of the four: each failure comes back as a fault, with the lines
// and words the family's routines show for it; nothing is shown and nothing
// ends. A second thread, the Python engine and any library caller use these.

/// recup2's conversion: the reals of the record in `ibuf` (buffer form) into
/// `lcm`.
run::fault unpack_record(std::span<double> lcm, std::span<std::int32_t> ibuf);

/// recpk2 after its density rules: the data words of `ibuf` built from `lcm`.
run::fault pack_record(std::span<std::int32_t> ibuf, std::int64_t maxpk, std::span<double> lcm);

// getfld2 and putfld2 in steps, for a tool that converts fields on another
// thread than the one that reads and writes them (recput_raw or put_raw
// writes). Reading and writing stay on the unit layer's thread; decode_field
// and encode_record touch nothing but their arguments, so any thread may
// run them.

/// getfld2 up to the conversion: finds and reads the next field exactly as
/// getfld2 does (the same keys, label words left in `ibuf`, a field of more
/// than `array_values` values refused) and leaves the record in `rec`: its
/// label words, then its data words as they lie in the file. `rec` must be
/// at least as large as `ibuf`. `ok` is getfld2's; what getfld2 would end
/// the run for is the fault returned (with `ok` false).
run::fault fetch_field(int nf, std::int32_t kind, std::int32_t nstep, std::int32_t name, std::int32_t level,
                       std::span<std::int32_t> ibuf, std::int64_t maxpk, std::size_t array_values,
                       std::span<std::int32_t> rec, bool& ok);

/// fetch_field leaving the data words where the unit holds them: `data`
/// then points at them, in file order, in `ibuf` after the label or in the
/// unit's buffer (valid as units::read_record's `where` says: until the
/// next operation on the unit, or for as long as units::holds_whole_file).
/// Their count is measure(ibuf).data_words().
run::fault fetch_field_in_place(int nf, std::int32_t kind, std::int32_t nstep, std::int32_t name, std::int32_t level,
                                std::span<std::int32_t> ibuf, std::int64_t maxpk, std::size_t array_values,
                                const void*& data, bool& ok);

/// The values of a record from fetch_field (or any record: label words,
/// then its data words in file order) into `g`, as getfld2 gives them. The
/// data words of `rec` may be left altered (in buffer form, or in part). A
/// label no record can have, or a record or field larger than `rec` or
/// `g`, is the fault.
run::fault decode_field(std::span<std::int32_t> rec, std::span<double> g);

/// putfld2 before its packing, on the label words in rec[0..8): the density
/// rules (their notices, each once per run, added to `notices` for the
/// caller to show), the density after them put in rec[7], and the record
/// checked against `maxpk`, `rec` and a field array of `array_values`
/// values. What putfld2 would end the run for is the fault, its unit `nf`.
run::fault prepare_field(int nf, std::span<std::int32_t> rec, std::int64_t maxpk, std::size_t array_values,
                         std::vector<std::string>& notices);

/// The extremes of a field as packing finds them, found on the way by
/// decode_difference (`values` is how many they cover; 0: not found).
struct field_extremes {
  double min = 0.0, max = 0.0;
  std::int64_t values = 0;
};

/// decode_field less `b`: g = the values of `rec` minus b, element by
/// element. A packed field of reals of exactly b.size() values (at least
/// one) is unpacked, subtracted and scanned in one pass, its extremes in
/// `found`; any other record is decoded alone, as decode_field does
/// (found.values 0), and the caller subtracts. The same bits either way.
run::fault decode_difference(std::span<std::int32_t> rec, std::span<double> g, std::span<const double> b,
                             field_extremes& found);

/// The difference of two records in one call: g = the values of `rec1`
/// minus those of `rec2` (decode_field's), `count` of them. Where both are
/// packed fields of reals of exactly `count` values (at least one), both
/// streams are unpacked together a run at a time, `rec2`'s field never
/// whole in memory, and the difference scanned on the way (its extremes in
/// `found`); otherwise `rec2` is decoded into `b`, then `rec1` less it as
/// decode_difference does (the caller subtracts where found.values is 0).
/// The same bits either way. A fault's unit is 1 or 2: the record refused.
/// The data words of both records may be left altered.
run::fault decode_pair_difference(std::span<std::int32_t> rec1, std::span<std::int32_t> rec2, std::span<double> g,
                                  std::span<double> b, std::size_t count, field_extremes& found);

/// Packs `g` into the data words of a prepared record, in file byte order,
/// ready for put_raw. `g` may be altered. With `known` (from
/// decode_difference, of these values), a packed field is not scanned again.
run::fault encode_record(std::span<std::int32_t> rec, std::span<double> g, const field_extremes* known = nullptr);

}  // namespace xminy::records
