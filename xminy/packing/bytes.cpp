#include "xminy/packing/bytes.h"
#include "xminy/packing/stream.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <string>
#include <utility>

#include "xminy/run/fault.h"
#include "xminy/run/machtyp.h"
#include "xminy/units/byteorder.h"
#include "xminy/units/clones.h"

namespace xminy::packing {
namespace {

// The low min(nbits, 31) bits: at width 32 the top bit is dropped.
constexpr std::uint32_t mask_of(int nbits) { return nbits >= 31 ? 0x7FFF'FFFFu : (1u << nbits) - 1; }

// A word of a stream as the file has it (big-endian), on this host.
constexpr std::uint32_t file_word(std::uint32_t w) {
  if constexpr (std::endian::native == std::endian::little)
    return __builtin_bswap32(w);
  else
    return w;
}

// One width and one stride at compile time, so that the slot loop unrolls
// into one mask, shift and OR per code and the compiler can vectorise across
// words. STRIDE is the number of 32-bit words per code on the unpacked side
// (intsize for sbytesb and gbytesb, 1 for the packing engine's runs); code n
// is the last word of its group.
template <int NBITS, int STRIDE>
[[gnu::always_inline]] inline void store_words(std::uint32_t* __restrict jpak, const std::int32_t* __restrict j,
                                              std::int64_t n) {
  constexpr int npack32 = 32 / NBITS;
  constexpr std::uint32_t mask = mask_of(NBITS);
  const std::int32_t* code = j + (STRIDE - 1);
  const std::int64_t full = n / npack32;
  for (std::int64_t w = 0; w < full; ++w) {
    std::uint32_t word = 0;
    for (int s = 0; s < npack32; ++s)
      word |= (static_cast<std::uint32_t>(code[(w * npack32 + s) * STRIDE]) & mask) << ((npack32 - 1 - s) * NBITS);
    jpak[w] = word;
  }
  if (const int rest = static_cast<int>(n - full * npack32); rest > 0) {
    std::uint32_t word = 0;
    for (int s = 0; s < rest; ++s)
      word |= (static_cast<std::uint32_t>(code[(full * npack32 + s) * STRIDE]) & mask) << ((npack32 - 1 - s) * NBITS);
    jpak[full] = word;
  }
}

// FILE_ORDER: the stream's words are in the file's byte order, each turned
// as it is got (so that a record need not be turned whole first).
template <int NBITS, int STRIDE, bool FILE_ORDER = false>
[[gnu::always_inline]] inline void get_words(const std::uint32_t* __restrict jpak, std::int32_t* __restrict j,
                                            std::int64_t n) {
  constexpr int npack32 = 32 / NBITS;
  constexpr std::uint32_t mask = mask_of(NBITS);
  std::int32_t* code = j + (STRIDE - 1);
  const std::int64_t full = n / npack32;
  for (std::int64_t w = 0; w < full; ++w) {
    const std::uint32_t word = FILE_ORDER ? file_word(jpak[w]) : jpak[w];
    for (int s = 0; s < npack32; ++s)
      code[(w * npack32 + s) * STRIDE] = static_cast<std::int32_t>((word >> ((npack32 - 1 - s) * NBITS)) & mask);
  }
  if (n == full * npack32) return;
  const std::uint32_t word = FILE_ORDER ? file_word(jpak[full]) : jpak[full];
  for (int s = 0; s < static_cast<int>(n - full * npack32); ++s)
    code[(full * npack32 + s) * STRIDE] = static_cast<std::int32_t>((word >> ((npack32 - 1 - s) * NBITS)) & mask);
}

// Every width and stride, in each target clone. Getting inlines the
// lambdas too (a lambda not inlined is a function of its own, compiled for
// the baseline target, which the clone only calls): 11 % less time a value
// unpacking 16 bits on x86-64-v4. Storing keeps them apart: inlined, its
// wider clones measured 4 % slower.
XMINY_VECTOR_CLONES
void store_any(std::uint32_t* jpak, const std::int32_t* j, int nbits, int stride, std::int64_t n) {
  [&]<std::size_t... N>(std::index_sequence<N...>) {
    constexpr auto one = []<int NBITS>(std::uint32_t* p, const std::int32_t* c, int st, std::int64_t k) {
      if (st == 1)
        store_words<NBITS, 1>(p, c, k);
      else
        store_words<NBITS, 2>(p, c, k);
    };
    (void)((nbits == static_cast<int>(N) + 1 ? (one.template operator()<static_cast<int>(N) + 1>(jpak, j, stride, n), true)
                                             : false) ||
           ...);
  }(std::make_index_sequence<32>{});
}

XMINY_VECTOR_CLONES
void get_any(const std::uint32_t* jpak, std::int32_t* j, int nbits, int stride, std::int64_t n) {
  [&]<std::size_t... N>(std::index_sequence<N...>) __attribute__((always_inline)) {
    constexpr auto one = []<int NBITS>(const std::uint32_t* p, std::int32_t* c, int st, std::int64_t k)
                             __attribute__((always_inline)) {
      if (st == 0)
        get_words<NBITS, 1, true>(p, c, k);
      else if (st == 1)
        get_words<NBITS, 1>(p, c, k);
      else
        get_words<NBITS, 2>(p, c, k);
    };
    (void)((nbits == static_cast<int>(N) + 1 ? (one.template operator()<static_cast<int>(N) + 1>(jpak, j, stride, n), true)
                                             : false) ||
           ...);
  }(std::make_index_sequence<32>{});
}

// The width is tested before the machine type; either failure is an error
// line on the listing and the abort of the run, without a termination line.
run::fault check(const char* who, int nbits) {
  std::string problem, words;
  if (nbits < 1 || nbits > 32) {
    problem = "NBITS > 32 IS ILLEGAL.";
    words = std::string(who) + " was asked for codes of " + std::to_string(nbits) + " bits; codes have 1 to 32 bits";
  } else if (run::machtyp.machine != 1 && run::machtyp.machine != 2) {
    problem = "ILLEGAL MACHINE TYPE.";
    words = std::string(who) + " found the machine type " + std::to_string(run::machtyp.machine) +
            " in the machine description, which is neither 1 nor 2";
  } else {
    return {};
  }
  run::fault f = run::failure(who, -1);
  f.aborts = true;
  f.lines.push_back(std::string("0*** ERROR *** ") + who + ": " + problem);
  f.words = std::move(words);
  return f;
}

// The arrays must hold what the call asks for: `words` packed words and
// `idim` codes at a stride of intsize.
run::fault check_arrays(const char* who, std::int64_t idim, std::int64_t words, std::size_t jpak, std::size_t j) {
  if (idim < 0) return run::refusal(who, -1, "A COUNT OF " + std::to_string(idim) + " CODES IS NEGATIVE");
  if (run::fault f = run::room(who, -1, "STREAM", words, "ARRAY", static_cast<std::int64_t>(jpak), "WORDS")) return f;
  return run::room(who, -1, "CODES", run::machtyp.intsize * idim, "ARRAY", static_cast<std::int64_t>(j), "WORDS");
}

int stride() {
  const std::int32_t intsize = run::machtyp.intsize;
  assert((intsize == 1 || intsize == 2) && "the machine description is set at job start");
  return intsize;
}

}  // namespace

namespace detail {

std::int64_t stream_words(int nbits, std::int64_t idim) {
  const std::int64_t npack64 = 2 * (32 / nbits);
  return 2 * ((idim + npack64 - 1) / npack64);
}

void store_run(std::int32_t* jpak, const std::int32_t* codes, int nbits, std::int64_t n, bool file_order) {
  store_any(reinterpret_cast<std::uint32_t*>(jpak), codes, nbits, 1, n);
  if (!file_order || n <= 0) return;
  // Turned while the run's words are in the first-level cache.
  const std::int64_t per = 32 / nbits;
  auto* words = reinterpret_cast<unsigned char*>(jpak);
  units::convert(words, words, static_cast<std::size_t>((n + per - 1) / per) * 4, units::byte_order::swap32);
}

// (Stride 0 stands for a run, stride 1, in file order.)
void get_run(const std::int32_t* jpak, std::int32_t* codes, int nbits, std::int64_t n, bool file_order) {
  get_any(reinterpret_cast<const std::uint32_t*>(jpak), codes, nbits, file_order ? 0 : 1, n);
}

}  // namespace detail

run::fault store_codes(std::span<std::int32_t> jpak, std::span<const std::int32_t> j, int nbits, std::int64_t idim) {
  if (run::fault f = check("SBYTESB", nbits)) return f;
  if (run::fault f = check_arrays("SBYTESB", idim, idim < 0 ? 0 : detail::stream_words(nbits, idim), jpak.size(), j.size()))
    return f;
  if (idim == 0) return {};
  store_any(reinterpret_cast<std::uint32_t*>(jpak.data()), j.data(), nbits, stride(), idim);
  // The stream ends on a whole 64-bit group, every unused bit zero.
  const std::int64_t npack32 = 32 / nbits;
  std::fill(jpak.begin() + (idim + npack32 - 1) / npack32, jpak.begin() + detail::stream_words(nbits, idim), 0);
  return {};
}

run::fault get_codes(std::span<const std::int32_t> jpak, std::span<std::int32_t> j, int nbits, std::int64_t idim) {
  if (run::fault f = check("GBYTESB", nbits)) return f;
  // Only the words that hold codes are read.
  if (run::fault f =
          check_arrays("GBYTESB", idim, idim < 0 ? 0 : (idim + 32 / nbits - 1) / (32 / nbits), jpak.size(), j.size()))
    return f;
  if (idim == 0) return {};
  get_any(reinterpret_cast<const std::uint32_t*>(jpak.data()), j.data(), nbits, stride(), idim);
  return {};
}

void sbytesb(std::span<std::int32_t> jpak, std::span<const std::int32_t> j, int nbits, std::int64_t idim) {
  run::end_on(store_codes(jpak, j, nbits, idim));
}

void gbytesb(std::span<const std::int32_t> jpak, std::span<std::int32_t> j, int nbits, std::int64_t idim) {
  run::end_on(get_codes(jpak, j, nbits, idim));
}

}  // namespace xminy::packing
