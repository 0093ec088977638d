// Bit-field transfer: unsigned codes of `nbits` bits between one-per-element
// storage and packed 32-bit words.
//
// Packed layout: each 32-bit word holds npack32 = 32 div nbits codes,
// right-aligned, the first code in the highest field; the spare bits at the
// top are zero:
//
//   nbits = 12:  word = [ 8 spare | code 1 (12) | code 2 (12) ]
//   nbits = 10:  word = [ 2 spare | code 1 | code 2 | code 3 ]
//
// A code never straddles a word. Words are filled in ascending order and a
// stream always has an even number of words (whole 64-bit groups); every bit
// that holds no code is zero. At width 32 only the low 31 bits of a code are
// kept, both when storing and when getting.
//
// On the unpacked side the codes sit at a stride of `intsize` 32-bit words:
// code n in word intsize x n (counting from 1), so with intsize = 2 in the
// second word of each pair. The other words are neither read nor written.
#pragma once

#include <cstdint>
#include <span>

#include "xminy/run/fault.h"

namespace xminy::packing {

/// sbytesb: stores `idim` codes from every `intsize`-th word of `j` into the
/// packed words `jpak`, which receive 2 x ceil(idim / (2 x npack32)) words
/// (earlier contents overwritten). A width outside 1..32 writes
/// "0*** ERROR *** SBYTESB: NBITS > 32 IS ILLEGAL." on the listing and aborts
/// the run, as does a machine type other than 1 or 2.
void sbytesb(std::span<std::int32_t> jpak, std::span<const std::int32_t> j, int nbits, std::int64_t idim);

/// gbytesb: gets `idim` codes from `jpak` into every `intsize`-th word of
/// `j`. Reads only the ceil(idim / npack32) words that hold codes. Errors as
/// for sbytesb, with "GBYTESB" in the line.
void gbytesb(std::span<const std::int32_t> jpak, std::span<std::int32_t> j, int nbits, std::int64_t idim);

/// The core of sbytesb and gbytesb: the same transfers, a failure (a width
/// outside 1..32, a machine type other than 1 or 2, arrays too small)
/// returned instead of shown.
run::fault store_codes(std::span<std::int32_t> jpak, std::span<const std::int32_t> j, int nbits, std::int64_t idim);
run::fault get_codes(std::span<const std::int32_t> jpak, std::span<std::int32_t> j, int nbits, std::int64_t idim);

}  // namespace xminy::packing
