#include "xminy/units/byteorder.h"

#include <cstdint>
#include <cstring>

#include "xminy/units/clones.h"

namespace xminy::units {
namespace {

inline std::uint64_t load_be(const unsigned char* p, std::uint64_t) { return load_be64(p); }
inline std::uint32_t load_be(const unsigned char* p, std::uint32_t) { return load_be32(p); }

// One loop per word size and per target, so that each vectorises; `out` may
// equal `in` (each word is read before it is written). Turning a word into
// file order and back is the same reversal, so the big-endian load serves
// both directions.
template <class Word>
inline void swap_words(unsigned char* out, const unsigned char* in, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; i += sizeof(Word)) {
    const Word w = load_be(in + i, Word{});
    std::memcpy(out + i, &w, sizeof w);
  }
}

template <class Word>
inline void swap_words_copy(unsigned char* out, unsigned char* copy, const unsigned char* in, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; i += sizeof(Word)) {
    std::memcpy(copy + i, in + i, sizeof(Word));
    const Word w = load_be(in + i, Word{});
    std::memcpy(out + i, &w, sizeof w);
  }
}

XMINY_VECTOR_CLONES void swap32(unsigned char* out, const unsigned char* in, std::size_t bytes) {
  swap_words<std::uint32_t>(out, in, bytes);
}
XMINY_VECTOR_CLONES void swap64(unsigned char* out, const unsigned char* in, std::size_t bytes) {
  swap_words<std::uint64_t>(out, in, bytes);
}
XMINY_VECTOR_CLONES void swap32_copy(unsigned char* __restrict out, unsigned char* __restrict copy,
                                     const unsigned char* __restrict in, std::size_t bytes) {
  swap_words_copy<std::uint32_t>(out, copy, in, bytes);
}
XMINY_VECTOR_CLONES void swap64_copy(unsigned char* __restrict out, unsigned char* __restrict copy,
                                     const unsigned char* __restrict in, std::size_t bytes) {
  swap_words_copy<std::uint64_t>(out, copy, in, bytes);
}

}  // namespace

void convert(unsigned char* out, const unsigned char* in, std::size_t bytes, byte_order order, unsigned char* copy) {
  if (bytes == 0) return;  // an empty field's array may be no array at all
  switch (order) {
    case byte_order::as_is:
      if (copy) std::memcpy(copy, in, bytes);
      if (out != in) std::memcpy(out, in, bytes);
      return;
    case byte_order::swap32:
      if (copy)
        swap32_copy(out, copy, in, bytes);
      else
        swap32(out, in, bytes);
      return;
    case byte_order::swap64:
      if (copy)
        swap64_copy(out, copy, in, bytes);
      else
        swap64(out, in, bytes);
      return;
  }
}

}  // namespace xminy::units
