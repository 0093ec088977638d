// Whole fields: a record buffer turned into an array of reals and back, and
// the two calls a tool makes, getfld2 and putfld2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "xminy/records/label.h"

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

// getfld2 and putfld2 in steps, for a tool that converts fields on another
// thread than the one that reads and writes them (recput_raw writes). The
// steps that read, write, show or end the run are the calling thread's;
// decode_field and encode_record touch nothing but their arguments, so any
// thread may run them (on a record the other steps accepted, they never
// fail).

/// getfld2 up to the conversion: finds and reads the next field exactly as
/// getfld2 does (the same keys, label words left in `ibuf`, checks, lines
/// and ends, a field of more than `array_values` values refused) and leaves
/// the record in `rec`: its label words, then its data words as they lie in
/// the file. `rec` must be at least as large as `ibuf`. Returns getfld2's ok.
bool fetch_field(int nf, std::int32_t kind, std::int32_t nstep, std::int32_t name, std::int32_t level,
                 std::span<std::int32_t> ibuf, std::int64_t maxpk, std::size_t array_values,
                 std::span<std::int32_t> rec);

/// The values of a record from fetch_field into `g`, as getfld2 gives them.
/// The data words of `rec` may be left in buffer form.
void decode_field(std::span<std::int32_t> rec, std::span<double> g);

/// putfld2 before its packing, on the label words in rec[0..8): the unit
/// noted for the words of a failure, the density rules' notices, the density
/// after them put in rec[7], and the record checked against `maxpk`, `rec`
/// and a field array of `array_values` values, with putfld2's lines and
/// ends. Returns the record's sizes.
field_sizes prepare_field(int nf, std::span<std::int32_t> rec, std::int64_t maxpk, std::size_t array_values);

/// Packs `g` into the data words of a prepared record, in file byte order,
/// ready for recput_raw. `g` may be altered.
void encode_record(std::span<std::int32_t> rec, std::span<double> g);

}  // namespace xminy::records
