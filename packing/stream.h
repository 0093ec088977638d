// Inside the packing layer: the bit-field transfers over codes held in the
// storage of other objects (the field array's doubles, for in-place
// packing), and the length of a stream.
#pragma once

#include <cstdint>

namespace packing::detail {

/// sbytesb and gbytesb over codes in foreign storage: `j` points at the first
/// byte of it, and its 32-bit words are accessed without type punning.
void store_codes(std::int32_t* jpak, const unsigned char* j, int nbits, std::int64_t idim);
void get_codes(const std::int32_t* jpak, unsigned char* j, int nbits, std::int64_t idim);

/// Number of packed 32-bit words of a stream of `idim` codes: whole 64-bit
/// groups.
std::int64_t stream_words(int nbits, std::int64_t idim);

}  // namespace packing::detail
