// Whole fields: a record buffer turned into an array of reals and back, and
// the two calls a tool makes, getfld2 and putfld2.
#pragma once

#include <cstdint>
#include <span>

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

}  // namespace xminy::records
