// Turning 32- and 64-bit words between host order and the big-endian order of
// the files, as bytes are copied (or in place, with `out` equal to `in`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "units/units.h"

namespace units {

namespace detail {
inline std::uint32_t bswap(std::uint32_t w) { return __builtin_bswap32(w); }
inline std::uint64_t bswap(std::uint64_t w) { return __builtin_bswap64(w); }

template <class Word>
void swap_words(unsigned char* out, const unsigned char* in, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; i += sizeof(Word)) {
    Word w;
    std::memcpy(&w, in + i, sizeof w);
    w = bswap(w);
    std::memcpy(out + i, &w, sizeof w);
  }
}

// The same, also storing every word unswapped in `copy`.
template <class Word>
void swap_words(unsigned char* out, unsigned char* copy, const unsigned char* in, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; i += sizeof(Word)) {
    Word w;
    std::memcpy(&w, in + i, sizeof w);
    std::memcpy(copy + i, &w, sizeof w);
    w = bswap(w);
    std::memcpy(out + i, &w, sizeof w);
  }
}
}  // namespace detail

/// Copies `bytes` bytes from `in` to `out`, reversing the bytes of every
/// 32-bit (swap32) or 64-bit (swap64) word on the way; `out` may equal `in`.
/// With `copy`, the bytes of `in` also go there as they are, in the same pass.
inline void convert(unsigned char* out, const unsigned char* in, std::size_t bytes, byte_order order,
                    unsigned char* copy = nullptr) {
  if (copy && order != byte_order::as_is) {
    if (order == byte_order::swap32)
      detail::swap_words<std::uint32_t>(out, copy, in, bytes);
    else
      detail::swap_words<std::uint64_t>(out, copy, in, bytes);
    return;
  }
  if (copy) std::memcpy(copy, in, bytes);
  switch (order) {
    case byte_order::as_is:
      if (out != in) std::memcpy(out, in, bytes);
      return;
    case byte_order::swap32:
      detail::swap_words<std::uint32_t>(out, in, bytes);
      return;
    case byte_order::swap64:
      detail::swap_words<std::uint64_t>(out, in, bytes);
      return;
  }
}

}  // namespace units
