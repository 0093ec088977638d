// Inside the packing layer: the bit-field transfers over runs of codes that
// the packing engine keeps in a small array of its own, and the length of a
// stream.
#pragma once

#include <cstdint>

namespace xminy::packing::detail {

/// sbytesb and gbytesb over contiguous codes (one per 32-bit word), for a
/// run of `n` codes starting at a word boundary of the stream; the width is
/// not checked and the words after the run are not touched.
void store_run(std::int32_t* jpak, const std::int32_t* codes, int nbits, std::int64_t n);
void get_run(const std::int32_t* jpak, std::int32_t* codes, int nbits, std::int64_t n);

/// Number of packed 32-bit words of a stream of `idim` codes: whole 64-bit
/// groups.
std::int64_t stream_words(int nbits, std::int64_t idim);

}  // namespace xminy::packing::detail
