// Big-endian words: the one place where bytes are put into and taken out of
// the files' byte order. Record markers, label words, values and packed
// words all go through these helpers.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "xminy/units/units.h"

namespace xminy::units {

static_assert(std::endian::native == std::endian::little, "the record layer is written for a little-endian host");

/// The bytes of a word in the other order.
constexpr std::uint32_t byteswap(std::uint32_t w) { return __builtin_bswap32(w); }
constexpr std::uint64_t byteswap(std::uint64_t w) { return __builtin_bswap64(w); }

/// The big-endian word stored at `p` (any alignment).
inline std::uint32_t load_be32(const void* p) {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return byteswap(w);
}
inline std::uint64_t load_be64(const void* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return byteswap(w);
}

/// Stores `w` at `p` (any alignment) as a big-endian word.
inline void store_be32(void* p, std::uint32_t w) {
  w = byteswap(w);
  std::memcpy(p, &w, sizeof w);
}
inline void store_be64(void* p, std::uint64_t w) {
  w = byteswap(w);
  std::memcpy(p, &w, sizeof w);
}

/// Copies `bytes` bytes from `in` to `out`, turning every 32-bit (swap32) or
/// 64-bit (swap64) word between host and file order on the way; `out` may
/// equal `in`. With `copy`, the bytes of `in` also go there as they are, in
/// the same pass.
void convert(unsigned char* out, const unsigned char* in, std::size_t bytes, byte_order order,
             unsigned char* copy = nullptr);

}  // namespace xminy::units
