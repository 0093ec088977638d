/*
 * Checks the conversion between doubles and pairs of 32-bit words, for whole fields (ieeepk,
 * ieeeup) and for single header values (encodr2, decodr2). One table of bit patterns drives both
 * tests, in both directions. Results are compared as bits, since comparing doubles would miss the
 * sign of a zero and fail on NaNs. The floating-point flags are cleared first and read at the end,
 * so a conversion that did arithmetic on a signalling NaN would show.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cstring>
#include <vector>

#include "xminy/numrep/ieee.h"

using namespace xminy;

namespace {

// file_form differs from value just for negative zero, which is stored as positive zero; low and
// high are the two halves of file_form.
struct form_case {
  std::uint64_t value;      // bits of the double given
  std::uint64_t file_form;  // bits stored
  std::uint32_t low, high;  // the two buffer words, low half first
};

// Values, their file forms and buffer words, including the patterns that
// must pass unchanged.
const form_case forms[] = {
    {0x3FF0000000000000, 0x3FF0000000000000, 0x00000000, 0x3FF00000},  // 1.0
    {0xC004000000000000, 0xC004000000000000, 0x00000000, 0xC0040000},  // -2.5
    {0x3FB999999999999A, 0x3FB999999999999A, 0x9999999A, 0x3FB99999},  // 0.1
    {0x4071126666666666, 0x4071126666666666, 0x66666666, 0x40711266},  // 273.15
    {0x8000000000000000, 0x0000000000000000, 0x00000000, 0x00000000},  // -0.0
    {0x0000000000000001, 0x0000000000000001, 0x00000001, 0x00000000},  // smallest subnormal
    {0x8000000000000001, 0x8000000000000001, 0x00000001, 0x80000000},  // negative subnormal
    {0x7FF0000000000000, 0x7FF0000000000000, 0x00000000, 0x7FF00000},  // +infinity
    {0xFFF0000000000000, 0xFFF0000000000000, 0x00000000, 0xFFF00000},  // -infinity
    {0x7FF0000000000123, 0x7FF0000000000123, 0x00000123, 0x7FF00000},  // signalling NaN
    {0xFFF8000000000456, 0xFFF8000000000456, 0x00000456, 0xFFF80000},  // quiet NaN, sign set
};

TEST(IeeeForms, DensityOneValues) {
  std::feclearexcept(FE_ALL_EXCEPT);
  std::vector<double> lcm;
  for (const auto& c : forms) lcm.push_back(std::bit_cast<double>(c.value));
  const std::vector<double> before = lcm;
  // One word more than the field needs, as a guard against writing past the end.
  std::vector<std::int32_t> ieeef(2 * lcm.size() + 1, 0x5555);
  numrep::ieeepk(static_cast<std::int64_t>(lcm.size()), lcm, ieeef);
  for (std::size_t i = 0; i < std::size(forms); ++i) {
    EXPECT_EQ(static_cast<std::uint32_t>(ieeef[2 * i]), forms[i].low) << i;
    EXPECT_EQ(static_cast<std::uint32_t>(ieeef[2 * i + 1]), forms[i].high) << i;
  }
  EXPECT_EQ(ieeef.back(), 0x5555);
  // Bytes are compared because the NaNs would not equal themselves, and a negative zero turned
  // positive in the field would go unnoticed.
  EXPECT_EQ(std::memcmp(lcm.data(), before.data(), 8 * lcm.size()), 0) << "the field is not changed";

  // Reading normalises negative zero in the buffer too.
  std::vector<std::int32_t> raw;
  // Built from value, not file_form, so that negative zero reaches the reader with its sign bit
  // still set.
  for (const auto& c : forms) {
    raw.push_back(static_cast<std::int32_t>(c.value & 0xFFFFFFFF));
    raw.push_back(static_cast<std::int32_t>(c.value >> 32));
  }
  std::vector<double> back(lcm.size());
  numrep::ieeeup(static_cast<std::int64_t>(back.size()), back, raw);
  for (std::size_t i = 0; i < std::size(forms); ++i)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back[i]), forms[i].file_form) << i;
  // Negative zero is row 4, so its words are raw[8] and raw[9]; ieeeup clears the sign in its
  // input as well as in its result.
  EXPECT_EQ(raw[8], 0);
  EXPECT_EQ(raw[9], 0);
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0) << "no floating-point exception";

  // Nothing is touched for an empty field.
  std::vector<double> untouched = {7.0};
  std::vector<std::int32_t> words = {1, 2};
  // The count decides, not the size of the vectors: with 0 the elements present must stay as they
  // are.
  numrep::ieeepk(0, untouched, words);
  numrep::ieeeup(0, untouched, words);
  EXPECT_EQ(untouched[0], 7.0);
  EXPECT_EQ(words, (std::vector<std::int32_t>{1, 2}));
}

TEST(IeeeForms, HeaderWords) {
  std::feclearexcept(FE_ALL_EXCEPT);
  for (const auto& c : forms) {
    std::int32_t w[2] = {-1, -1};
    numrep::encodr2(w, std::bit_cast<double>(c.value));
    EXPECT_EQ(static_cast<std::uint32_t>(w[0]), c.low);
    EXPECT_EQ(static_cast<std::uint32_t>(w[1]), c.high);
    std::int32_t r[2] = {static_cast<std::int32_t>(c.value & 0xFFFFFFFF), static_cast<std::int32_t>(c.value >> 32)};
    double x = 1.0;
    numrep::decodr2(r, x);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(x), c.file_form);
    // Decoding changes its input words too: for negative zero the high word goes from 0x80000000
    // to 0. The low word needs no check, as it is the same in both forms.
    EXPECT_EQ(static_cast<std::uint32_t>(r[1]), c.high);
  }
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
}

}  // namespace
