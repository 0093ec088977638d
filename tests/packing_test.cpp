/*
 * Exercises bit packing from the bottom up: raw codes moved into and out of 32-bit words, fields
 * of doubles scaled to codes between two extremes, then the calls that unpack and subtract
 * together. Streams worked out by hand pin the layout, and wider sweeps compare one route with
 * another bit for bit. Packing hands its extremes back to the caller, and unpacking needs that
 * same pair to rebuild the values. Refusals are checked both as returned faults and as the printed
 * lines and abort of a child process.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <vector>

#include "support/child.h"
#include "xminy/packing/bytes.h"
#include "xminy/packing/pacfld.h"
#include "xminy/packing/stream.h"
#include "xminy/run/machtyp.h"

using namespace xminy;

namespace {

// The transfer routines refuse a machine type they do not know, so it is set before each test
// body; the last test puts a wrong one in place to see that refusal.
class Packing : public testing::Test {
 protected:
  void SetUp() override { run::set_machtyp(); }
};

// Codes at the intsize stride: value n in the second word of each pair.
std::vector<std::int32_t> strided(const std::vector<std::uint32_t>& codes) {
  // Two words per code, the first left 0: codes 5 and 9 become 0, 5, 0, 9. The transfer calls take
  // a count of codes, so the array is twice as long as that count.
  std::vector<std::int32_t> j(2 * codes.size(), 0);
  for (std::size_t n = 0; n < codes.size(); ++n) j[2 * n + 1] = static_cast<std::int32_t>(codes[n]);
  return j;
}

// Fixes the stream layout. A word holds 32 div nbits codes, the earliest one highest, with any
// spare bits at the top of the word left 0, and a code is not split between two words. The length
// is rounded up to an even number of words.
TEST_F(Packing, WorkedLayouts) {
  struct layout_case {
    int nbits;
    std::vector<std::uint32_t> codes;
    std::vector<std::uint32_t> words;
    std::vector<std::uint32_t> back;  // what get returns, when not the codes
  };
  // Width 10 puts three codes in a word: 1023, 1 and 2 give 1023 * 2^20 + 1 * 2^10 + 2 =
  // 0x3FF00402, and the fourth starts the next word, 3 * 2^20 = 0x00300000. Nine codes of width 8
  // need three words, so a fourth of zeros follows. Width 32 carries 31 bits, hence 0x7FFFFFFF for
  // 4294967295.
  const layout_case cases[] = {
      {16, {0, 32768, 65535}, {0x00008000, 0xFFFF0000}, {}},
      {12, {1, 2, 3, 4, 5}, {0x00001002, 0x00003004, 0x00005000, 0x00000000}, {}},
      {10, {1023, 1, 2, 3}, {0x3FF00402, 0x00300000}, {}},
      {21, {1, 2097151, 3}, {0x00000001, 0x001FFFFF, 0x00000003, 0x00000000}, {}},
      {8, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {0x01020304, 0x05060708, 0x09000000, 0x00000000}, {}},
      {32, {4294967295, 5}, {0x7FFFFFFF, 0x00000005}, {0x7FFFFFFF, 5}},
      {16, {7}, {0x00070000, 0x00000000}, {}},
      {16, {0x1ABCD, 1}, {0xABCD0001, 0x00000000}, {0xABCD, 1}},  // only the low bits are stored
      {16, {1, 2, 3, 4, 5, 6}, {0x00010002, 0x00030004, 0x00050006, 0x00000000}, {}},
  };
  for (const auto& c : cases) {
    // Filled with a nonzero pattern so that a padding word left unwritten shows up as 0x5555
    // instead of 0, and longer than the stream so that a write past its end shows too.
    std::vector<std::int32_t> jpak(c.words.size() + 2, 0x5555);
    packing::sbytesb(jpak, strided(c.codes), c.nbits, static_cast<std::int64_t>(c.codes.size()));
    for (std::size_t w = 0; w < c.words.size(); ++w)
      EXPECT_EQ(static_cast<std::uint32_t>(jpak[w]), c.words[w]) << "width " << c.nbits << " word " << w;
    EXPECT_EQ(jpak[c.words.size()], 0x5555) << "nothing beyond the stream";

    std::vector<std::int32_t> j(2 * c.codes.size(), -7);
    packing::gbytesb(jpak, j, c.nbits, static_cast<std::int64_t>(c.codes.size()));
    const auto& expect = c.back.empty() ? c.codes : c.back;
    for (std::size_t n = 0; n < c.codes.size(); ++n) {
      EXPECT_EQ(static_cast<std::uint32_t>(j[2 * n + 1]), expect[n]) << "width " << c.nbits;
      EXPECT_EQ(j[2 * n], -7) << "odd words untouched";
    }
  }
  // Width 32 drops the top bit on getting too.
  std::vector<std::int32_t> j(2, 0);
  // The word is set by hand because sbytesb would already have dropped the top bit, and the
  // masking done on reading would go untested.
  const std::vector<std::int32_t> word = {static_cast<std::int32_t>(0x80000001u), 0};
  packing::gbytesb(word, j, 32, 1);
  EXPECT_EQ(j[1], 1);
}

TEST_F(Packing, EveryCodeRoundTripsAtEveryWidth) {
  for (int nbits = 1; nbits <= 32; ++nbits) {
    // Width 32 shares the 31-bit mask, both because its top bit is not kept and because shifting a
    // 32-bit one by 32 places is undefined. Width 12 gives 4095.
    const std::uint32_t mask = nbits >= 31 ? 0x7FFFFFFFu : (1u << nbits) - 1;
    std::vector<std::uint32_t> codes;
    if (nbits <= 16) {
      for (std::uint32_t c = 0; c <= mask; ++c) codes.push_back(c);
    } else {
      // Above width 16 the range is sampled. The product wraps modulo 2^32 before the mask
      // applies; the multiplier is odd and 70000 is below 2^17, so no two of these codes are the
      // same even at width 17.
      for (std::uint32_t c = 0; c < 70000; ++c) codes.push_back(c * 2654435761u & mask);
      codes.push_back(mask);
    }
    const auto n = static_cast<std::int64_t>(codes.size());
    std::vector<std::int32_t> jpak(static_cast<std::size_t>(packing::detail::stream_words(nbits, n)));
    packing::sbytesb(jpak, strided(codes), nbits, n);
    std::vector<std::int32_t> j(2 * codes.size());
    packing::gbytesb(jpak, j, nbits, n);
    EXPECT_EQ(j, strided(codes)) << "width " << nbits;
  }
}

// One hand-worked field: x goes in, xmin, xmax and words are what packing must return, and rebuilt
// is what it must leave in x, the values an unpack would give.
struct pack_case {
  int nbits;
  std::vector<double> x;
  double xmin, xmax;
  std::vector<std::uint32_t> words;
  std::vector<double> rebuilt;
};

TEST_F(Packing, WorkedExamples) {
  // In the first row one unit is 65535 / 3 = 21845 steps, so 2.5 lies 32767.5 steps above the
  // minimum, rounds to 32768 = 0x8000 and rebuilds as 1 + 32768 / 21845 = 2.5000229. At width 12,
  // 0.1 gives 3.1 * 4095 / 10.25 = 1238.49, code 0x4D6. The rows near 1e-39 count as constant
  // although their values differ, and both extremes become the one nearer zero.
  const pack_case cases[] = {
      {16, {1.0, 2.5, 4.0}, 1.0, 4.0, {0x00008000, 0xFFFF0000}, {1.0, 2.500022888532845, 4.0}},
      {32,
       {1.0, 2.5, 4.0},
       1.0,
       4.0,
       {0x00000000, 0x40000000, 0x7FFFFFFF, 0x00000000},
       {1.0, 2.500000000698492, 4.0}},
      {12,
       {-3.0, 0.1, 7.25, 2.0, 5.5},
       -3.0,
       7.25,
       {0x000004D6, 0x00FFF7CE, 0x00D44000, 0x00000000},
       {-3.0, 0.09877899877899887, 7.25, 2.001098901098901, 5.5003663003663}},
      // Beyond the seeds: the minimum stays at 1.0e38.
      {16, {2.0e38, 3.0e38}, 1.0e38, 3.0e38, {0x7FFFFFFF, 0x00000000}, {1.9999847409781038e38, 3.0e38}},
      {16, {5.0e38}, 1.0e38, 5.0e38, {0xFFFF0000, 0x00000000}, {5.0e38}},
      // Constant fields: every code 0, every value the smaller extreme.
      {16, {5.0, 5.0, 5.0}, 5.0, 5.0, {0, 0}, {5.0, 5.0, 5.0}},
      {16, {7.5}, 7.5, 7.5, {0, 0}, {7.5}},
      {16, {-1.0e-39, 2.0e-39}, -1.0e-39, -1.0e-39, {0, 0}, {-1.0e-39, -1.0e-39}},
      {16, {-3.0e-39, 1.0e-39}, 1.0e-39, 1.0e-39, {0, 0}, {1.0e-39, 1.0e-39}},
      {2, {0.0, 1.0, 2.0, 3.0}, 0.0, 3.0, {0x1B000000, 0}, {0.0, 1.0, 2.0, 3.0}},
  };
  for (const auto& c : cases) {
    // Packing with a last argument of 1 overwrites the field with its rebuilt values, so it works
    // on a copy.
    std::vector<double> x = c.x;
    std::vector<std::int32_t> pak(c.words.size() + 1, 0x5555);
    double xmin = 0, xmax = 0;
    packing::pacfld(x, pak, static_cast<std::int64_t>(x.size()), c.nbits, xmin, xmax, 1);
    EXPECT_EQ(xmin, c.xmin) << "width " << c.nbits << " first " << c.x[0];
    EXPECT_EQ(xmax, c.xmax) << "width " << c.nbits << " first " << c.x[0];
    for (std::size_t w = 0; w < c.words.size(); ++w)
      EXPECT_EQ(static_cast<std::uint32_t>(pak[w]), c.words[w]) << "width " << c.nbits << " word " << w;
    EXPECT_EQ(x, c.rebuilt) << "width " << c.nbits;

    // Unpacking with what packing returned gives exactly what packing left.
    std::vector<double> y(x.size(), -99.0);
    double ymin = xmin, ymax = xmax;
    packing::pacfld(y, pak, static_cast<std::int64_t>(y.size()), c.nbits, ymin, ymax, -1);
    EXPECT_EQ(y, x) << "width " << c.nbits;
  }
}

TEST_F(Packing, UnpackRebuildsWhatPackLeftAtEveryDensityWidth) {
  // 1001 values leave the last word partly filled at each listed width that puts more than one
  // code in a word: 500 * 2 + 1 at width 16, 62 * 16 + 9 at width 2.
  std::vector<double> field(1001);
  for (std::size_t i = 0; i < field.size(); ++i)
    field[i] = 250.0 + 40.0 * std::sin(0.01 * static_cast<double>(i)) + 1e-3 * static_cast<double>(i % 7);
  for (int nbits : {32, 21, 16, 12, 10, 9, 8, 7, 6, 5, 4, 3, 2}) {
    std::vector<double> x = field;
    std::vector<std::int32_t> pak(static_cast<std::size_t>(packing::detail::stream_words(nbits, 1001)));
    double xmin = 0, xmax = 0;
    packing::pacfld(x, pak, 1001, nbits, xmin, xmax, 1);
    std::vector<double> y(1001);
    packing::pacfld(y, pak, 1001, nbits, xmin, xmax, -1);
    // Bytes are compared rather than doubles, so that 0 and -0 would count as different.
    EXPECT_EQ(std::memcmp(x.data(), y.data(), 8 * 1001), 0) << "width " << nbits;
  }
}

// Packing without the read-back gives the same stream and extremes, and
// leaves the field as it was, constant fields included.
TEST_F(Packing, PackingAloneGivesTheSameStream) {
  std::vector<double> varied(1001), constant(1001, -3.5);
  for (std::size_t i = 0; i < varied.size(); ++i) varied[i] = 250.0 + 40.0 * std::cos(0.02 * static_cast<double>(i));
  for (const std::vector<double>* field : {&varied, &constant}) {
    for (int nbits : {32, 16, 7, 2}) {
      const auto words = static_cast<std::size_t>(packing::detail::stream_words(nbits, 1001));
      std::vector<double> x = *field;
      // The two arrays start with different fillings, so a word that either call left unwritten,
      // the padding word for instance, would make the comparison fail.
      std::vector<std::int32_t> pak(words, 0x5A5A), alone(words, 0x3C3C);
      double xmin = 0, xmax = 0, min_alone = 0, max_alone = 0;
      packing::pacfld(x, pak, 1001, nbits, xmin, xmax, 1);
      EXPECT_FALSE(packing::pack_codes(*field, alone, 1001, nbits, min_alone, max_alone));
      EXPECT_EQ(alone, pak) << "width " << nbits;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(min_alone), std::bit_cast<std::uint64_t>(xmin));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(max_alone), std::bit_cast<std::uint64_t>(xmax));
    }
  }
}

// The difference in one pass (unpack less b, scanned on the way) gives the
// bits of unpacking, subtracting and packing apart: the same difference, the
// same extremes (the sign of a zero extreme included) and the same stream.
TEST_F(Packing, OnePassDifferenceIsTheSeparateSteps) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  struct fields {
    const char* what;
    std::vector<double> a, b;
  };
  std::vector<fields> cases;
  const auto wave = [](std::size_t n, double k, double amp) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = amp * std::sin(k * static_cast<double>(i)) + 0.25 * static_cast<double>(i % 3);
    return v;
  };
  cases.push_back({"several runs and a tail", wave(4099, 0.013, 30.0), wave(4099, 0.007, 20.0)});
  std::vector<double> zeros_a(1001, 1.5), zeros_b(1001, 1.5);
  zeros_a[3] = 2.5, zeros_b[3] = 2.5, zeros_a[700] = -1.0, zeros_b[700] = -1.0;  // differences of +0, -0 and 0
  zeros_b[10] = -0.0 + 1.5, zeros_a[11] = 1.5 - tiny;
  cases.push_back({"zeros of both signs", zeros_a, zeros_b});
  std::vector<double> sub = wave(777, 0.1, 1e-308), sub_b = wave(777, 0.2, 1e-308);
  cases.push_back({"subnormal differences", sub, sub_b});
  std::vector<double> huge = wave(513, 0.05, 1.0), huge_b(513, 0.0);
  huge[0] = 1e300, huge[1] = -1e300;
  cases.push_back({"extremes beyond the range", huge, huge_b});
  // Here a has equal extremes and codes of 0, so the variation in the difference comes from b
  // alone.
  cases.push_back({"a constant field", std::vector<double>(257, -3.25), wave(257, 0.3, 2.0)});
  for (const fields& c : cases) {
    for (int nbits : {32, 21, 16, 8, 5, 2}) {
      SCOPED_TRACE(std::string(c.what) + ", width " + std::to_string(nbits));
      const std::size_t n = c.a.size();
      const auto words = static_cast<std::size_t>(packing::detail::stream_words(nbits, static_cast<std::int64_t>(n)));
      // A packed field a, as a record of file 1 holds it.
      std::vector<double> a = c.a;
      std::vector<std::int32_t> stream(words);
      double amin = 0, amax = 0;
      ASSERT_FALSE(packing::pack_codes(a, stream, static_cast<std::int64_t>(n), nbits, amin, amax));
      // Apart: unpack, subtract, pack.
      std::vector<double> apart(n);
      // Copies, because amin and amax must still hold the packed pair for the one-pass calls
      // below.
      double lo = amin, hi = amax;
      ASSERT_FALSE(packing::unpack_field(apart, stream, static_cast<std::int64_t>(n), nbits, lo, hi));
      for (std::size_t i = 0; i < n; ++i) apart[i] = apart[i] - c.b[i];
      std::vector<std::int32_t> out_apart(words, 0x5A5A);
      double dmin_apart = 0, dmax_apart = 0;
      ASSERT_FALSE(packing::pack_codes(apart, out_apart, static_cast<std::int64_t>(n), nbits, dmin_apart, dmax_apart));
      // In one pass.
      std::vector<double> joined(n, 7.0);
      double dmin = 0, dmax = 0;
      // unpack_minus is given the extremes of a and hands back those of the difference.
      // pack_scanned then relies on that pair, so it must belong to exactly the values in joined;
      // changing them between the two calls would make it stale.
      ASSERT_FALSE(packing::unpack_minus(joined, stream, static_cast<std::int64_t>(n), nbits, amin, amax, c.b, dmin, dmax));
      ASSERT_EQ(std::memcmp(joined.data(), apart.data(), 8 * n), 0);
      std::vector<std::int32_t> out_joined(words, 0x3C3C);
      ASSERT_FALSE(packing::pack_scanned(joined, out_joined, static_cast<std::int64_t>(n), nbits, dmin, dmax));
      EXPECT_EQ(out_joined, out_apart);
      // Compared after packing, when both routes have finished with the pair, and as bits because
      // 0 and -0 are equal as doubles.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(dmin), std::bit_cast<std::uint64_t>(dmin_apart));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(dmax), std::bit_cast<std::uint64_t>(dmax_apart));

      // The same with the streams in the file's byte order, as a record
      // holds them: the same values and extremes, the stream turned.
      const auto turned = [](std::vector<std::int32_t> w) {
        if constexpr (std::endian::native == std::endian::little)
          for (std::int32_t& x : w) x = static_cast<std::int32_t>(__builtin_bswap32(static_cast<std::uint32_t>(x)));
        return w;
      };
      const std::vector<std::int32_t> stream_file = turned(stream);
      std::vector<double> in_file(n, 7.0);
      ASSERT_FALSE(packing::detail::unpack_minus_in_file_order(in_file, stream_file, static_cast<std::int64_t>(n), nbits,
                                                               amin, amax, c.b, dmin, dmax));
      ASSERT_EQ(std::memcmp(in_file.data(), apart.data(), 8 * n), 0);
      std::vector<std::int32_t> out_file(words, 0x3C3C);
      ASSERT_FALSE(packing::detail::pack_in_file_order(in_file, out_file, static_cast<std::int64_t>(n), nbits, dmin,
                                                       dmax, true));
      EXPECT_EQ(out_file, turned(out_apart));
      std::vector<double> a_back(n, 7.0);
      ASSERT_FALSE(packing::detail::unpack_in_file_order(a_back, stream_file, static_cast<std::int64_t>(n), nbits, amin,
                                                         amax));
      std::vector<double> a_host(n);
      lo = amin, hi = amax;
      ASSERT_FALSE(packing::unpack_field(a_host, stream, static_cast<std::int64_t>(n), nbits, lo, hi));
      ASSERT_EQ(std::memcmp(a_back.data(), a_host.data(), 8 * n), 0);

      // Both fields packed (b at another width): unpacked together, the
      // same as b unpacked whole and a less it in one pass.
      for (int bbits : {nbits, 12}) {
        std::vector<double> bv = c.b;
        std::vector<std::int32_t> bstream(static_cast<std::size_t>(packing::detail::stream_words(bbits, static_cast<std::int64_t>(n))));
        double bmin = 0, bmax = 0;
        ASSERT_FALSE(packing::pack_codes(bv, bstream, static_cast<std::int64_t>(n), bbits, bmin, bmax));
        std::vector<double> b_whole(n);
        lo = bmin, hi = bmax;
        ASSERT_FALSE(packing::unpack_field(b_whole, bstream, static_cast<std::int64_t>(n), bbits, lo, hi));
        std::vector<double> want(n);
        double wmin = 0, wmax = 0;
        // The reference uses b already unpacked, a route the checks above have tied to the
        // separate steps.
        ASSERT_FALSE(packing::unpack_minus(want, stream, static_cast<std::int64_t>(n), nbits, amin, amax, b_whole, wmin, wmax));
        const std::vector<std::int32_t> bstream_file = turned(bstream);
        std::vector<double> pair(n, 7.0);
        double pmin = 0, pmax = 0;
        ASSERT_FALSE(packing::detail::unpack_pair_minus_in_file_order(
            pair, {stream_file, nbits, amin, amax}, {bstream_file, bbits, bmin, bmax}, static_cast<std::int64_t>(n), pmin,
            pmax));
        ASSERT_EQ(std::memcmp(pair.data(), want.data(), 8 * n), 0);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(pmin), std::bit_cast<std::uint64_t>(wmin));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(pmax), std::bit_cast<std::uint64_t>(wmax));
      }
    }
  }
  // A subtrahend shorter than the field is refused, not read past.
  std::vector<double> x(16), b(15);
  // Sixteen codes of 8 bits need 4 words, so the 15 values of b are the one shortfall in the first
  // two calls. The shortened stream further down has 2 words.
  std::vector<std::int32_t> stream(static_cast<std::size_t>(packing::detail::stream_words(8, 16)));
  double dmin = 0, dmax = 0;
  EXPECT_TRUE(packing::unpack_minus(x, stream, 16, 8, 0.0, 1.0, b, dmin, dmax));
  EXPECT_TRUE(packing::detail::unpack_minus_in_file_order(x, stream, 16, 8, 0.0, 1.0, b, dmin, dmax));
  // A stream shorter than its count is refused in either place.
  const std::vector<std::int32_t> short_stream(stream.size() - 2);
  EXPECT_TRUE(packing::detail::unpack_pair_minus_in_file_order(x, {short_stream, 8, 0.0, 1.0}, {stream, 8, 0.0, 1.0}, 16,
                                                               dmin, dmax));
  EXPECT_TRUE(packing::detail::unpack_pair_minus_in_file_order(x, {stream, 8, 0.0, 1.0}, {short_stream, 8, 0.0, 1.0}, 16,
                                                               dmin, dmax));
}

// With a count of 0 the extremes come back as the starting values of the search, a minimum of
// 1.0e38 above a maximum of -1.0e38. The arrays are not empty, so a stray write would be seen.
TEST_F(Packing, EmptyFieldTouchesNothing) {
  std::vector<double> x = {42.0};
  std::vector<std::int32_t> pak = {0x5555, 0x5555};
  double xmin = 0, xmax = 0;
  packing::pacfld(x, pak, 0, 16, xmin, xmax, 1);
  EXPECT_EQ(xmin, 1.0e38);
  EXPECT_EQ(xmax, -1.0e38);
  EXPECT_EQ(x[0], 42.0);
  EXPECT_EQ(pak, (std::vector<std::int32_t>{0x5555, 0x5555}));
}

// Outside the design: NaNs and infinities give defined codes within
// 0..biggest, and no crash.
TEST_F(Packing, NonFiniteValuesStayDefined) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // These upset the scan or the scale: comparisons of order with NaN are false, an infinite
  // extreme gives an infinite range, and 1e308 - (-1e308) overflows to infinity.
  const std::vector<std::vector<double>> fields = {
      {1.0, nan, 3.0}, {1.0, inf, 3.0}, {-inf, 0.0, 1.0}, {nan, nan}, {-1e308, 1e308, 0.0}, {inf, inf}};
  for (const auto& f : fields) {
    std::vector<double> x = f;
    std::vector<std::int32_t> pak(2, 0);
    double xmin = 0, xmax = 0;
    packing::pacfld(x, pak, static_cast<std::int64_t>(x.size()), 16, xmin, xmax, 1);
    std::vector<double> y(x.size());
    packing::pacfld(y, pak, static_cast<std::int64_t>(y.size()), 16, xmin, xmax, -1);
    EXPECT_EQ(std::memcmp(x.data(), y.data(), 8 * x.size()), 0);
  }
  // A NaN is stored as code 0.
  std::vector<double> x = {1.0, nan, 3.0};
  std::vector<std::int32_t> pak(2, 0);
  double xmin = 0, xmax = 0;
  packing::pacfld(x, pak, 3, 16, xmin, xmax, 1);
  // With 1.0 and 3.0 as extremes the codes are 0, 0 and 65535, so the NaN shares its code with the
  // minimum and cannot be told from it afterwards.
  EXPECT_EQ(static_cast<std::uint32_t>(pak[0]), 0x00000000u);
  EXPECT_EQ(static_cast<std::uint32_t>(pak[1]), 0xFFFF0000u);
}

// Each call runs in a child process because a refusal ends in abort. The whole output is compared,
// so an extra or missing line fails too.
TEST_F(Packing, IllegalWidthsEndTheRun) {
  struct row {
    std::function<void()> body;
    std::string out;
  };
  std::vector<std::int32_t> pak(4), j(4);
  std::vector<double> x(2, 1.0);
  double a = 0, b = 0;
  const std::string stars(8, '*');
  // Builds the termination line: the name padded to eight characters, which ends it at column 24,
  // nine groups of eight stars, and the code. Six blanks before a two-character code such as -1
  // make a field of eight.
  auto end_line = [&](const char* name, int code) {
    std::string l = "0" + stars + "  END  " + name;
    l.resize(24, ' ');
    for (int i = 0; i < 9; ++i) l += stars;
    return l + "      " + std::to_string(code) + "\n";
  };
  // pacfld refuses 33 with code -1 and widths 1 and 0 with -2. The bit transfer itself still
  // accepts width 1, and its message reads the same for 0 and -1 as for 33.
  const row rows[] = {
      {[&] { packing::pacfld(x, pak, 2, 33, a, b, 1); }, end_line("PACFLD", -1)},
      {[&] { packing::pacfld(x, pak, 2, 1, a, b, -1); }, end_line("PACFLD", -2)},
      {[&] { packing::pacfld(x, pak, 2, 0, a, b, 1); }, end_line("PACFLD", -2)},
      {[&] { packing::sbytesb(pak, j, 33, 2); }, "0*** ERROR *** SBYTESB: NBITS > 32 IS ILLEGAL.\n"},
      {[&] { packing::gbytesb(pak, j, -1, 2); }, "0*** ERROR *** GBYTESB: NBITS > 32 IS ILLEGAL.\n"},
      {[&] { packing::sbytesb(pak, j, 0, 2); }, "0*** ERROR *** SBYTESB: NBITS > 32 IS ILLEGAL.\n"},
      {[&] {
         run::machtyp.machine = 3;
         packing::gbytesb(pak, j, 16, 2);
       },
       "0*** ERROR *** GBYTESB: ILLEGAL MACHINE TYPE.\n"},
  };
  for (const row& r : rows) {
    const auto res = fixture::in_child(r.body);
    EXPECT_EQ(res.signal, SIGABRT);
    EXPECT_EQ(res.out, r.out);
  }
}

}  // namespace
