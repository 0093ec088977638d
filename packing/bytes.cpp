/*
 * Packs integer codes into 32-bit words and takes them out again, the first code in the highest
 * slot used and no code split across two words. One path works on byte-strided codes: it checks
 * the width and the machine type, then calls a routine from a table chosen by stride and width, so
 * the machine description must be set first. The other works on runs of adjacent 32-bit codes,
 * picks the width inside a vector-cloned function and checks nothing. Both give the same slot
 * layout, but only the strided store also zeroes the padding up to a whole 64-bit group.
 */
#include "packing/bytes.h"
#include "packing/stream.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <string>
#include <utility>

#include "records/machtyp.h"
#include "units/clones.h"
#include "units/units.h"

namespace packing {
namespace {

// The low min(nbits, 31) bits: at width 32 the top bit is dropped.
constexpr std::uint32_t mask_of(int nbits) { return nbits >= 31 ? 0x7FFF'FFFFu : (1u << nbits) - 1; }

// memcpy lets a word be read through a byte pointer without alignment or aliasing trouble; the
// bytes keep the machine's own order.
inline std::uint32_t load32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void store32(unsigned char* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// One width and one stride at compile time, so that the slot loop unrolls
// into one mask, shift and OR per code. STRIDE is the distance in bytes
// between codes (4 x intsize); each code is the last 32-bit word of its group.
template <int NBITS, int STRIDE>
void store_fixed(std::int32_t* jpak, const unsigned char* j, std::int64_t idim) {
  // Whole codes per word; leftover bits stay zero at the top. Width 12 gives 2 codes with shifts
  // 12 and 0, so codes 1 and 2 make 0x00001002. Widths 17 to 32 give one code per word, shifted by
  // 0.
  constexpr int npack32 = 32 / NBITS;
  constexpr std::uint32_t mask = mask_of(NBITS);
  const unsigned char* code = j + (STRIDE - 4);
  const std::int64_t full = idim / npack32;
  for (std::int64_t w = 0; w < full; ++w) {
    const unsigned char* c = code + w * npack32 * STRIDE;
    std::uint32_t word = 0;
    for (int s = 0; s < npack32; ++s) word |= (load32(c + s * STRIDE) & mask) << ((npack32 - 1 - s) * NBITS);
    jpak[w] = static_cast<std::int32_t>(word);
  }
  // A partial last word keeps the slots of a full one: 3 codes of width 12 fill word 0, and the
  // third goes to the upper slot of word 1 with zero below it.
  if (const int rest = static_cast<int>(idim - full * npack32); rest > 0) {
    const unsigned char* c = code + full * npack32 * STRIDE;
    std::uint32_t word = 0;
    for (int s = 0; s < rest; ++s) word |= (load32(c + s * STRIDE) & mask) << ((npack32 - 1 - s) * NBITS);
    jpak[full] = static_cast<std::int32_t>(word);
  }
}

template <int NBITS, int STRIDE>
void get_fixed(const std::int32_t* jpak, unsigned char* j, std::int64_t idim) {
  constexpr int npack32 = 32 / NBITS;
  constexpr std::uint32_t mask = mask_of(NBITS);
  // Only the last 4 bytes of each group are written; at stride 8 the first 4 keep what they held.
  // Codes come back without sign extension, so -1 stored at width 8 returns as 255.
  unsigned char* code = j + (STRIDE - 4);
  const std::int64_t full = idim / npack32;
  for (std::int64_t w = 0; w < full; ++w) {
    const auto word = static_cast<std::uint32_t>(jpak[w]);
    unsigned char* c = code + w * npack32 * STRIDE;
    for (int s = 0; s < npack32; ++s) store32(c + s * STRIDE, (word >> ((npack32 - 1 - s) * NBITS)) & mask);
  }
  if (const int rest = static_cast<int>(idim - full * npack32); rest > 0) {
    const auto word = static_cast<std::uint32_t>(jpak[full]);
    unsigned char* c = code + full * npack32 * STRIDE;
    for (int s = 0; s < rest; ++s) store32(c + s * STRIDE, (word >> ((npack32 - 1 - s) * NBITS)) & mask);
  }
}

using store_fn = void (*)(std::int32_t*, const unsigned char*, std::int64_t);
using get_fn = void (*)(const std::int32_t*, unsigned char*, std::int64_t);

template <int STRIDE, std::size_t... N>
constexpr std::array<store_fn, 32> store_table(std::index_sequence<N...>) {
  // N runs from 0 to 31 and stands for width N + 1, hence the nbits - 1 index in the callers.
  return {&store_fixed<static_cast<int>(N) + 1, STRIDE>...};
}
template <int STRIDE, std::size_t... N>
constexpr std::array<get_fn, 32> get_table(std::index_sequence<N...>) {
  return {&get_fixed<static_cast<int>(N) + 1, STRIDE>...};
}

// Indexed by [intsize - 1][nbits - 1].
constexpr std::array<std::array<store_fn, 32>, 2> stores = {store_table<4>(std::make_index_sequence<32>{}),
                                                            store_table<8>(std::make_index_sequence<32>{})};
constexpr std::array<std::array<get_fn, 32>, 2> gets = {get_table<4>(std::make_index_sequence<32>{}),
                                                        get_table<8>(std::make_index_sequence<32>{})};

// The width is tested before the machine type; either failure writes its
// line on the listing and aborts the run without a termination line.
void check(const char* who, int nbits) {
  // Callers index the tables with nbits - 1 straight after this, so a return has to mean a width
  // from 1 to 32.
  std::string problem;
  if (nbits < 1 || nbits > 32)
    problem = "NBITS > 32 IS ILLEGAL.";
  else if (records::machtyp.machine != 1 && records::machtyp.machine != 2)
    problem = "ILLEGAL MACHINE TYPE.";
  else
    return;
  units::write_line(units::stdout_unit, std::string("0*** ERROR *** ") + who + ": " + problem);
  units::abort_run();
}

std::size_t stride_index() {
  // intsize 1 selects the 4-byte stride and 2 the 8-byte stride. This is a different field from
  // the machine type that check tests.
  const std::int32_t intsize = records::machtyp.intsize;
  assert((intsize == 1 || intsize == 2) && "the machine description is set at job start");
  return static_cast<std::size_t>(intsize - 1);
}

}  // namespace

namespace detail {

// Rounds up to whole 64-bit groups: 5 codes of width 12 go 4 to a group, so they take 2 groups, or
// 4 words, though the codes reach only 3. The width must be 1 to 32, because any other makes a
// divisor zero or undefined.
std::int64_t stream_words(int nbits, std::int64_t idim) {
  const std::int64_t npack64 = 2 * (32 / nbits);
  return 2 * ((idim + npack64 - 1) / npack64);
}

void store_codes(std::int32_t* jpak, const unsigned char* j, int nbits, std::int64_t idim) {
  check("SBYTESB", nbits);
  assert(idim >= 0);
  // With no codes nothing is written, not even padding, but a bad width has already been refused.
  if (idim == 0) return;
  stores[stride_index()][static_cast<std::size_t>(nbits - 1)](jpak, j, idim);
  // The stream ends on a whole 64-bit group, every unused bit zero.
  const std::int64_t npack32 = 32 / nbits;
  // For 5 codes of width 12 this clears word 3, the one word between the last code word and the
  // end of the group.
  std::fill(jpak + (idim + npack32 - 1) / npack32, jpak + stream_words(nbits, idim), 0);
}

void get_codes(const std::int32_t* jpak, unsigned char* j, int nbits, std::int64_t idim) {
  check("GBYTESB", nbits);
  assert(idim >= 0);
  if (idim == 0) return;
  gets[stride_index()][static_cast<std::size_t>(nbits - 1)](jpak, j, idim);
}

// Runs of contiguous codes: typed, non-aliasing pointers let the compiler
// vectorise across words, and each target clone inlines its own version of
// every width.
template <int NBITS>
[[gnu::always_inline]] inline void store_contiguous(std::uint32_t* __restrict jpak,
                                                   const std::int32_t* __restrict codes, std::int64_t n) {
  // jpak and codes must not overlap, as __restrict promises. Each call starts on a fresh word, so
  // a stream stored in several runs needs a multiple of npack32 codes in every run but the last.
  constexpr int npack32 = 32 / NBITS;
  constexpr std::uint32_t mask = mask_of(NBITS);
  const std::int64_t full = n / npack32;
  for (std::int64_t w = 0; w < full; ++w) {
    std::uint32_t word = 0;
    for (int s = 0; s < npack32; ++s)
      word |= (static_cast<std::uint32_t>(codes[w * npack32 + s]) & mask) << ((npack32 - 1 - s) * NBITS);
    jpak[w] = word;
  }
  if (const int rest = static_cast<int>(n - full * npack32); rest > 0) {
    std::uint32_t word = 0;
    for (int s = 0; s < rest; ++s)
      word |= (static_cast<std::uint32_t>(codes[full * npack32 + s]) & mask) << ((npack32 - 1 - s) * NBITS);
    // Writing stops at this word; a caller that needs the 64-bit padding has to zero it
    // separately.
    jpak[full] = word;
  }
}

template <int NBITS>
[[gnu::always_inline]] inline void get_contiguous(const std::uint32_t* __restrict jpak, std::int32_t* __restrict codes,
                                                 std::int64_t n) {
  constexpr int npack32 = 32 / NBITS;
  constexpr std::uint32_t mask = mask_of(NBITS);
  const std::int64_t full = n / npack32;
  for (std::int64_t w = 0; w < full; ++w)
    for (int s = 0; s < npack32; ++s)
      codes[w * npack32 + s] = static_cast<std::int32_t>((jpak[w] >> ((npack32 - 1 - s) * NBITS)) & mask);
  // When n fills its words exactly this loop does not run, so jpak[full], which may lie past the
  // end, is never read.
  for (int s = 0; s < static_cast<int>(n - full * npack32); ++s)
    codes[full * npack32 + s] = static_cast<std::int32_t>((jpak[full] >> ((npack32 - 1 - s) * NBITS)) & mask);
}

}  // namespace detail

namespace {

XMINY_VECTOR_CLONES
void store_run_cloned(std::uint32_t* jpak, const std::int32_t* codes, int nbits, std::int64_t n) {
  // The fold tries widths 1 to 32 in turn and stops at the first match, so the width is settled
  // once per run, outside the packing loops. A width out of range matches nothing and leaves jpak
  // untouched.
  [&]<std::size_t... N>(std::index_sequence<N...>) {
    (void)((nbits == static_cast<int>(N) + 1 ? (detail::store_contiguous<static_cast<int>(N) + 1>(jpak, codes, n), true)
                                             : false) ||
           ...);
  }(std::make_index_sequence<32>{});
}

XMINY_VECTOR_CLONES
void get_run_cloned(const std::uint32_t* jpak, std::int32_t* codes, int nbits, std::int64_t n) {
  [&]<std::size_t... N>(std::index_sequence<N...>) {
    (void)((nbits == static_cast<int>(N) + 1 ? (detail::get_contiguous<static_cast<int>(N) + 1>(jpak, codes, n), true)
                                             : false) ||
           ...);
  }(std::make_index_sequence<32>{});
}

}  // namespace

namespace detail {

void store_run(std::int32_t* jpak, const std::int32_t* codes, int nbits, std::int64_t n) {
  // Signed and unsigned views of the same 32-bit type may alias, so this cast is allowed.
  store_run_cloned(reinterpret_cast<std::uint32_t*>(jpak), codes, nbits, n);
}

void get_run(const std::int32_t* jpak, std::int32_t* codes, int nbits, std::int64_t n) {
  get_run_cloned(reinterpret_cast<const std::uint32_t*>(jpak), codes, nbits, n);
}

}  // namespace detail

void sbytesb(std::span<std::int32_t> jpak, std::span<const std::int32_t> j, int nbits, std::int64_t idim) {
  // A bad width skips the size asserts, whose arithmetic would divide by zero, and goes on to
  // store_codes, which reports it and aborts.
  if (nbits >= 1 && nbits <= 32) {
    assert(static_cast<std::int64_t>(jpak.size()) >= detail::stream_words(nbits, idim));
    // With intsize 2 each code takes two elements of j, so 5 codes need 10.
    assert(static_cast<std::int64_t>(j.size()) >= records::machtyp.intsize * idim);
  }
  detail::store_codes(jpak.data(), reinterpret_cast<const unsigned char*>(j.data()), nbits, idim);
}

void gbytesb(std::span<const std::int32_t> jpak, std::span<std::int32_t> j, int nbits, std::int64_t idim) {
  if (nbits >= 1 && nbits <= 32) {
    // Reading needs only the words that hold codes, not the padding: 3 words for 5 codes of width
    // 12, where sbytesb asks for 4.
    assert(static_cast<std::int64_t>(jpak.size()) >= (idim + 32 / nbits - 1) / (32 / nbits));
    assert(static_cast<std::int64_t>(j.size()) >= records::machtyp.intsize * idim);
  }
  detail::get_codes(jpak.data(), reinterpret_cast<unsigned char*>(j.data()), nbits, idim);
}

}  // namespace packing
