/*
 * Checks the record layer from label arithmetic up to whole files: sizes worked out from a label,
 * fields written and read through a unit, searches by key, and refusals. A label is eight host
 * words at the front of a buffer with the data words behind them, and the sizes and layout of the
 * data follow from it. Several tests compare files byte for byte with ones the test support
 * builds, so an error made alike in writing and reading does not cancel out. Calls that end the
 * run happen in a child process; the Core tests get refusals back as values.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "support/child.h"
#include "support/recfile.h"
#include "support/run.h"
#include "xminy/jobctl/jclpnt.h"
#include "xminy/packing/bytes.h"
#include "xminy/packing/pacfld.h"
#include "xminy/records/fields.h"
#include "xminy/records/label.h"
#include "xminy/records/recio.h"
#include "xminy/units/units.h"

using namespace xminy;

namespace {

using fixture::bytes;
using fixture::label;

// The label as host words, in the order the records code reads them: kind, step, name, level, the
// two dimensions, word 7 and the density. Kind and name are character codes held in one 32-bit
// word each.
std::array<std::int32_t, 8> words_of(const label& l) {
  return {records::code_of(l.kind), l.nstep, records::code_of(l.name), l.level, l.ilg, l.ilat, l.word7, l.npack};
}

// The length is counted in 32-bit words of the file and includes 16 for the label, whose eight
// words take eight bytes each on disk. Densities 0 and 1 add two words a value; a packed field
// adds four for its extremes, or six for SPEC with its first real, and then a stream of even
// length.
TEST(Lblchk, LengthsOfEveryKindAndDensity) {
  run::set_machtyp();
  struct row {
    const char* kind;
    std::int32_t ilg, ilat, npack;
    std::int64_t nwds, len;
  };
  // GRID 4 x 3 at density 0 gives 16 + 2 * 12 = 40. GRID 6 x 1 at density 7 gives 16 + 4 + 2
  // stream words = 22. SPEC 10 x 1 at density 4 has 20 reals: 16 + 6 + 10 = 32. LABL has ten
  // values here although 7 x 9 is 63. A negative product counts as no values, while -3 x -2
  // multiplies out to 6.
  const row rows[] = {
      {"GRID", 4, 3, 0, 12, 40},      {"GRID", 4, 3, 1, 12, 40},
      {"LABL", 7, 9, 0, 10, 36},      {"CHAR", 5, 1, 0, 5, 26},
      {"SPEC", 10, 1, 4, 20, 32},     {"FOUR", 3, 2, 0, 12, 40},
      {"GRID", 4, 3, -2, 12, 32},     {"GRID", 4, 3, 3, 12, 32},
      {"GRID", 6, 1, 7, 6, 22},       {"GRID", 0, 5, 0, 0, 16},
      {"GRID", -3, 2, 0, 0, 16},      {"GRID", -3, -2, 4, 6, 24},
      {"SPEC", 0, 0, 4, 0, 22},       {"GRID", 100000, 100000, 0, 10000000000, 20000000016},
  };
  for (const row& r : rows) {
    const auto w = words_of({.kind = r.kind, .ilg = r.ilg, .ilat = r.ilat, .npack = r.npack});
    std::int64_t len = 0, nwds = 0;
    std::int32_t npack = 0;
    records::lblchk(len, nwds, npack, w);
    EXPECT_EQ(nwds, r.nwds) << r.kind << " " << r.ilg << "x" << r.ilat << " d" << r.npack;
    EXPECT_EQ(len, r.len) << r.kind << " " << r.ilg << "x" << r.ilat << " d" << r.npack;
    EXPECT_EQ(npack, r.npack < 0 ? -r.npack : r.npack);
  }
  // The largest dimensions overflow nothing and measure far past any buffer.
  for (const char* kind : {"GRID", "SPEC", "CHAR"}) {
    for (std::int32_t density : {0, 1, 2, 32}) {
      const auto w = words_of({.kind = kind, .ilg = 2147483647, .ilat = 2147483647, .npack = density});
      std::int64_t len = 0, nwds = 0;
      std::int32_t npack = 0;
      records::lblchk(len, nwds, npack, w);
      // 2147483647 squared is 4611686014132420609; SPEC counts two reals a value, and the doubled
      // number still lies below 2^63.
      EXPECT_EQ(nwds, std::string(kind) == "SPEC" ? 9223372028264841218 : 4611686014132420609);
      EXPECT_GT(len, std::int64_t{1} << 40) << kind << " d" << density;
    }
  }
  // Two dimensions of -2^31 on a complex kind give 2^63 values, beyond 64
  // bits: the count is the largest one and every size says "too large".
  constexpr std::int32_t low = -2147483647 - 1;
  for (const char* kind : {"SPEC", "FOUR", "GRID"}) {
    for (std::int32_t density : {0, 1, -4, 32}) {
      const auto w = words_of({.kind = kind, .ilg = low, .ilat = low, .npack = density});
      const records::field_sizes size = records::measure(w);
      EXPECT_TRUE(size.too_large) << kind << " d" << density;
      // 2^31 * 2^31 = 2^62 fits for GRID, but doubling it for a complex kind does not, so the
      // count stops at INT64_MAX instead of wrapping to a negative number that could slip under a
      // size limit.
      EXPECT_EQ(size.nwds, std::string(kind) == "GRID" ? std::int64_t{1} << 62 : INT64_MAX) << kind;
      EXPECT_GT(size.data_words(), std::int64_t{1} << 40) << kind << " d" << density;
    }
  }
  EXPECT_EQ(records::reals_of(records::kind_four, low, low), INT64_MAX);
  // A negative product is returned as it is, -2^31 * 2 = -2^32; in lblchk such a count becomes 0.
  EXPECT_EQ(records::reals_of(records::kind_four, low, 1), -(std::int64_t{1} << 32));
}

// Writing under a label whose sizes do not fit ends in the writer's own
// refusal (its label line and termination line), whatever the dimensions.
TEST(Putfld2, ExtremeLabelsAreRefusedByTheWriter) {
  run::set_machtyp();
  constexpr std::int32_t low = -2147483647 - 1, high = 2147483647;
  for (const char* kind : {"GRID", "SPEC", "FOUR", "CHAR"}) {
    // The third pair has the product 2^31, one past the largest 32-bit integer, so it would turn
    // negative in 32-bit arithmetic. LABL is not among the kinds because its length does not
    // follow from the dimensions.
    for (const auto& dims : {std::pair{low, low}, std::pair{high, high}, std::pair{low, -1}}) {
      const std::int32_t ilg = dims.first, ilat = dims.second;
      for (std::int32_t density : {0, 1, 4}) {
        SCOPED_TRACE(std::string(kind) + " " + std::to_string(ilg) + " x " + std::to_string(ilat) + " d" +
                     std::to_string(density));
        const auto r = fixture::in_child([&] {
          std::vector<std::int32_t> buf(8 + 64, 0);
          const auto w = words_of({.kind = kind, .ilg = ilg, .ilat = ilat, .npack = density});
          std::copy(w.begin(), w.end(), buf.begin());
          std::vector<double> g(32, 1.0);
          records::putfld2(10, g, buf, 64);
        });
        EXPECT_EQ(r.signal, SIGABRT);
        // The termination line carries RECPK2 although putfld2 was called: the refusal is reported
        // under the packing step.
        EXPECT_NE(r.out.find("  END  RECPK2  ****"), std::string::npos) << r.out;
      }
    }
  }
}

// Gives a test its own directory and a buffer of 8 label words and 64 data words; the 64 passed to
// the calls counts the data words without the label. Unit 10 is shared by the tests, so TearDown
// closes it even when an assertion leaves a test early.
class RecordFiles : public testing::Test {
 protected:
  void SetUp() override { run::set_machtyp(); }
  void TearDown() override { units::close_unit(10); }
  std::string path(const std::string& name) const { return dir / name; }
  fixture::scratch_dir dir;
  std::vector<std::int32_t> buf = std::vector<std::int32_t>(8 + 64, 0);
};

TEST_F(RecordFiles, LabelAndValuesOnDisk) {
  const label l{.kind = "GRID", .nstep = -1, .name = "TEMP", .level = 500, .ilg = 3, .ilat = 1, .word7 = 7};
  const std::vector<double> values = {1.0, -2.5, 0.1};
  const auto w = words_of(l);
  std::copy(w.begin(), w.end(), buf.begin());
  // At density 0 the data words are the host doubles themselves, so three values take 24 bytes
  // from word 8 on.
  std::memcpy(buf.data() + 8, values.data(), 24);
  const std::vector<std::int32_t> before = buf;
  ASSERT_EQ(units::open_unit(10, path("r"), units::form::unformatted, false), 0);
  records::recput(10, buf);
  EXPECT_EQ(buf, before) << "recput leaves the buffer as it found it";
  units::close_unit(10);
  const bytes disk = fixture::read_file(path("r"));
  // On disk a record sits between 4-byte markers, and the label's words are eight bytes each, high
  // byte first. Word 2 therefore starts at byte 4 + 8 = 12, and a step of -1 has zeros in its
  // upper half rather than an extended sign.
  EXPECT_EQ(disk, fixture::field(l, values));
  // Word 2 of the label: 00 00 00 00 FF FF FF FF.
  EXPECT_EQ(bytes(disk.begin() + 12, disk.begin() + 20), (bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

  ASSERT_EQ(units::open_unit(10, path("r"), units::form::unformatted, false), 0);
  // A fresh zeroed buffer, so that the words compared cannot be left over from the write. Fourteen
  // are compared: 8 of label and 6 for the three doubles.
  std::vector<std::int32_t> back(buf.size(), 0);
  bool ok = false;
  records::recget(10, -1, -1, -1, -1, back, 64, ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 14, back.begin()));
}

TEST_F(RecordFiles, TextReadsBackInMemoryOrder) {
  // The dimensions do not matter for LABL: its data are 80 characters, the size of ten doubles. On
  // a little-endian host numbers change byte order between file and memory but characters must
  // not, or each group of eight would read backwards.
  const label l{.kind = "LABL", .name = "INFO", .ilg = 3, .ilat = 7};
  std::string text = "A LABEL OF EIGHTY CHARACTERS";
  text.resize(80, '.');
  fixture::write_file(path("t"), fixture::text_field(l, text));
  ASSERT_EQ(units::open_unit(10, path("t"), units::form::unformatted, false), 0);
  bool ok = false;
  records::recget(10, -1, -1, -1, -1, buf, 64, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data() + 8), 80), text);
  std::vector<double> g(10);
  records::recup2(g, buf);
  EXPECT_EQ(std::memcmp(g.data(), text.data(), 80), 0);
}

TEST_F(RecordFiles, SearchKeys) {
  const std::int32_t grid = records::code_of("GRID"), zonl = records::code_of("ZONL");
  const std::int32_t temp = records::code_of("TEMP"), pres = records::code_of("PRES");
  const label r1{.kind = "GRID", .nstep = 0, .name = "TEMP", .level = 500};
  const label r2{.kind = "GRID", .nstep = 6, .name = "PRES", .level = 850};
  const label r3{.kind = "ZONL", .nstep = 6, .name = "TEMP", .level = 500};
  const label r4{.kind = "GRID", .nstep = 12, .name = "TEMP", .level = 850};
  const std::vector<double> v = {1, 2, 3, 4};
  fixture::write_file(path("s"),
                      fixture::cat({fixture::field(r1, v), fixture::field(r2, v), fixture::field(r3, v),
                                    fixture::field(r4, v)}));
  ASSERT_EQ(units::open_unit(10, path("s"), units::form::unformatted, false), 0);
  struct query {
    std::int32_t kind, nstep, name, level;
    bool found;
    std::int32_t step_seen;  // word 2 of the label afterwards
  };
  // A key of -1 matches anything, and name_minus1 does the same for the name. With name_next or 0
  // as the name the next record is taken whatever the other keys say, so step 99, which no record
  // has, still finds the first one. In the last row the second record has the right kind and step
  // but the name PRES, and the third is ZONL, so the search runs to the end.
  const query queries[] = {
      {-1, -1, -1, -1, true, 0},
      {zonl, -1, -1, -1, true, 6},
      {grid, -1, pres, -1, true, 6},
      {grid, 12, -1, -1, true, 12},
      {grid, -1, records::name_minus1, 850, true, 6},
      {grid, 99, records::name_next, 99, true, 0},
      {-1, 99, 0, 99, true, 0},
      {grid, 6, temp, -1, false, 12},  // the last label examined remains
  };
  for (const query& q : queries) {
    // Starts as the opposite of the expected answer, so a search that left it unset would fail the
    // check.
    bool ok = !q.found;
    // The negative unit number rewinds unit 10 before searching, so each query starts from the
    // first record and the order of the rows does not matter.
    records::recget(-10, q.kind, q.nstep, q.name, q.level, buf, 64, ok);
    EXPECT_EQ(ok, q.found) << q.kind << " " << q.nstep;
    EXPECT_EQ(buf[1], q.step_seen) << q.kind << " " << q.nstep;
  }
  // Without a rewind the search goes on after the record found.
  bool ok = false;
  // This call rewinds and stops after the first record; the next one goes on from there and meets
  // the second, step 6.
  records::recget(-10, grid, -1, -1, -1, buf, 64, ok);
  records::recget(10, grid, -1, -1, -1, buf, 64, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(buf[1], 6);
  // A kind the file lacks reads to the end, and a second search fails at once.
  records::recget(10, records::kind_spec, -1, -1, -1, buf, 64, ok);
  EXPECT_FALSE(ok);
  records::recget(10, grid, -1, -1, -1, buf, 64, ok);
  EXPECT_FALSE(ok);
}

TEST_F(RecordFiles, EmptyFieldHasAnEmptyDataRecord) {
  const label l{.kind = "GRID", .ilg = 0, .ilat = 5};
  const auto w = words_of(l);
  std::copy(w.begin(), w.end(), buf.begin());
  ASSERT_EQ(units::open_unit(10, path("e"), units::form::unformatted, false), 0);
  records::recput(10, buf);
  units::rewind_unit(10);
  bool ok = false;
  records::recget(10, -1, -1, -1, -1, buf, 64, ok);
  EXPECT_TRUE(ok);
  units::close_unit(10);
  // The eight zero bytes are the opening and closing markers of a record of length 0. It is
  // written even though it is empty, because a label is followed by its data record.
  EXPECT_EQ(fixture::read_file(path("e")),
            fixture::cat({fixture::frame(fixture::label_payload(l)), bytes{0, 0, 0, 0, 0, 0, 0, 0}}));
}

// Text is never quantised or cut: at a packed density it is stored whole at
// density 1, and the caller's label keeps what it said.
TEST_F(RecordFiles, TextAtAPackedDensityIsStoredAtDensityOne) {
  const std::string text = "TEXT OF EIGHTY CHARACTERS, ALL OF WHICH MUST ARRIVE IN THE FILE UNCUT AND WHOLE.";
  const auto r = fixture::in_child([&] {
    units::open_or_die(10, path("t"), units::form::unformatted);
    for (const char* kind : {"LABL", "CHAR"}) {
      const auto w = words_of({.kind = kind, .name = "INFO", .ilg = 10, .ilat = 1, .npack = 8});
      std::copy(w.begin(), w.end(), buf.begin());
      std::vector<double> g(10);
      std::memcpy(g.data(), text.data(), 80);
      records::putfld2(10, g, buf, 64);
      // The density on disk becomes 1, but the caller's word has to stay 8. The child reports a
      // change by aborting instead of through an expectation.
      if (buf[7] != 8) std::abort();
    }
  });
  EXPECT_EQ(r.exit_code, 0);
  // Density 8 is above the limit of 4 for written records, and the notice appears once although
  // two fields are written.
  EXPECT_EQ(r.out, "\n0 RECPK2 - WARNING: A MAXIMUM PACKING DENSITY OF 4 IS ENFORCED ON ALL WRITTEN RECORDS.\n\n");
  EXPECT_EQ(fixture::read_file(path("t")),
            fixture::cat({fixture::text_field({.kind = "LABL", .name = "INFO", .ilg = 10, .ilat = 1, .npack = 1}, text),
                          fixture::text_field({.kind = "CHAR", .name = "INFO", .ilg = 10, .ilat = 1, .npack = 1}, text)}));
}

// After unpacking, a "SPEC" field has the imaginary parts of its first q
// complex values zeroed, q = word 7 div 1000 up to 99999 and div 10000 above,
// never beyond the field.
TEST_F(RecordFiles, SpecTruncationCode) {
  struct row {
    std::int32_t word7;
    std::int64_t q;
  };
  // 5041 div 1000 = 5 and 99999 div 1000 = 99, but 100000 div 10000 = 10. 9000000 gives 900, cut
  // to the 150 complex values there are, and a negative code zeroes nothing.
  const row rows[] = {{999, 0}, {5041, 5}, {99999, 99}, {100000, 10}, {-5000, 0}, {9000000, 150}};
  std::vector<std::int32_t> big(8 + 400, 0);
  for (const row& r : rows) {
    const auto w = words_of({.kind = "SPEC", .ilg = 150, .ilat = 1, .word7 = r.word7, .npack = 4});
    std::copy(w.begin(), w.end(), big.begin());
    std::vector<double> g(300);
    // The values run from 1 to 300 with no zero among them, so a zero read back comes from the
    // truncation.
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = 1.0 + static_cast<double>(i);
    ASSERT_EQ(units::open_unit(10, path("spec"), units::form::unformatted, false), 0);
    records::putfld2(10, g, big, 400);
    units::rewind_unit(10);
    std::vector<double> back(300, -1.0);
    bool ok = false;
    records::getfld2(10, back, -1, -1, -1, -1, big, 400, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(back[0], 1.0) << "the first real travels unquantised";
    // Real and imaginary parts alternate, so the imaginary part of value k is at 2k + 1. It must
    // be zero for k below q and must not be zero from q on, so clearing too many fails as well.
    for (std::int64_t k = 0; k < 150; ++k)
      EXPECT_EQ(back[static_cast<std::size_t>(2 * k + 1)] == 0.0, k < r.q) << r.word7 << " value " << k;
    units::close_unit(10);
  }
}

// The size checks end the run with their lines and codes.
TEST_F(RecordFiles, OversizedFieldsAreRefused) {
  const label big{.kind = "GRID", .nstep = 1, .name = "TEMP", .level = 2, .ilg = 3, .ilat = 2};
  fixture::write_file(path("b"), fixture::field(big, {1, 2, 3, 4, 5, 6}));
  const std::string label_line = " GRID         1  TEMP         2       3       2       0       0\n";

  auto r = fixture::in_child([&] {
    units::open_or_die(10, path("b"), units::form::unformatted);
    bool ok = false;
    // Six values need 12 data words, one more than the 11 allowed here, although the buffer itself
    // has room for 64.
    records::recget(10, -1, -1, -1, -1, buf, 11, ok);
  });
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            "0GRID         1  TEMP     2     3     2     0     0      BUFFER IS TOO SMALL    11\n");
  EXPECT_NE(r.out.find("  END  RECGET  "), std::string::npos);

  r = fixture::in_child([&] {
    units::open_or_die(10, path("b"), units::form::unformatted);
    bool ok = false;
    // This time the buffer is large enough and the field array is one value short, so the refusal
    // comes from getfld2, after the record's label has been listed.
    std::vector<double> g(5);
    records::getfld2(10, g, -1, -1, -1, -1, buf, 64, ok);
  });
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.out.substr(0, r.out.find("0****")),
            label_line + "0 GETFLD2 - FIELD OF 6 VALUES DOES NOT FIT ITS ARRAY OF 5 VALUES.\n");
  EXPECT_NE(r.out.find("  END  GETFLD2 "), std::string::npos);

  r = fixture::in_child([&] {
    const auto w = words_of(big);
    std::copy(w.begin(), w.end(), buf.begin());
    std::vector<double> g(6);
    records::putfld2(10, g, buf, 11);
  });
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.out.substr(0, r.out.find("0****")), label_line);
  EXPECT_NE(r.out.find("  END  RECPK2  ****"), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - 9), "      -2\n");
}

// Every public call checks the arrays it is given, in every build: a call
// asking for more than they hold ends the run through the routine's
// termination line, after one line saying what did not fit.
TEST_F(RecordFiles, PublicCallsCheckTheirArrays) {
  const label six{.kind = "GRID", .nstep = 1, .name = "TEMP", .level = 2, .ilg = 3, .ilat = 2};
  fixture::write_file(path("b"), fixture::field(six, {1, 2, 3, 4, 5, 6}));
  const std::string label_line = " GRID         1  TEMP         2       3       2       0       0\n";
  const auto w = words_of(six);
  // One refused call. lines, name and code together make up the whole output expected of the
  // child, so nothing else may be printed.
  struct row {
    const char* what;
    std::function<void()> call;
    std::string lines;  // everything before the termination line
    std::string name;
    int code;
  };
  const row rows[] = {
      {"recget, a buffer without room for a label",
       [&] {
         std::vector<std::int32_t> small(4);
         bool ok = false;
         records::recget(10, -1, -1, -1, -1, small, 64, ok);
       },
       "0 RECGET - LABEL OF 8 WORDS DOES NOT FIT ITS BUFFER OF 4 WORDS.\n", "RECGET", -2},
      {"recget, a buffer smaller than maxpk says",
       [&] {
         // The call claims room for 64 data words but the buffer has 5, so the check has to look
         // at the array and not at the number passed.
         std::vector<std::int32_t> small(8 + 5);
         bool ok = false;
         records::recget(10, -1, -1, -1, -1, small, 64, ok);
       },
       "0 RECGET - RECORD OF 12 DATA WORDS DOES NOT FIT ITS BUFFER OF 5 DATA WORDS.\n", "RECGET", -2},
      {"recup2, a field array too small",
       [&] {
         bool ok = false;
         records::recget(10, -1, -1, -1, -1, buf, 64, ok);
         std::vector<double> g(5);
         records::recup2(g, buf);
       },
       "0 RECUP2 - FIELD OF 6 VALUES DOES NOT FIT ITS ARRAY OF 5 VALUES.\n", "RECUP2", -1},
      {"recput, a buffer smaller than the record",
       [&] {
         // The label asks for 12 data words and the buffer has 5 behind it. Without the check,
         // writing what the label says would read past the end of the array.
         std::vector<std::int32_t> small(8 + 5);
         std::copy(w.begin(), w.end(), small.begin());
         records::recput(11, small);
       },
       "0 RECPUT - RECORD OF 12 DATA WORDS DOES NOT FIT ITS BUFFER OF 5 DATA WORDS.\n", "RECPUT", -3},
      {"recpk2, a field array too small",
       [&] {
         // The code -3 for an array that is too short differs from the -2 that RECPK2 gives for a
         // record above the caller's limit.
         std::copy(w.begin(), w.end(), buf.begin());
         std::vector<double> g(5);
         records::recpk2(buf, 64, g);
       },
       label_line + "0 RECPK2 - FIELD OF 6 VALUES DOES NOT FIT ITS ARRAY OF 5 VALUES.\n", "RECPK2", -3},
      {"pacfld, a field array too small",
       [&] {
         std::vector<double> x(3);
         std::vector<std::int32_t> pak(8);
         double lo = 0, hi = 0;
         packing::pacfld(x, pak, 4, 16, lo, hi, 1);
       },
       "0 PACFLD - FIELD OF 4 VALUES DOES NOT FIT ITS ARRAY OF 3 VALUES.\n", "PACFLD", -3},
      {"pacfld, a stream too short",
       [&] {
         std::vector<double> x(4);
         std::vector<std::int32_t> pak(1);
         double lo = 0, hi = 0;
         packing::pacfld(x, pak, 4, 16, lo, hi, 1);
       },
       "0 PACFLD - STREAM OF 2 WORDS DOES NOT FIT ITS ARRAY OF 1 WORDS.\n", "PACFLD", -3},
      {"sbytesb, a stream too short",
       [&] {
         // Five codes of 16 bits fill three words, and the even length makes that four: an array
         // of three is refused although the missing word would hold nothing but padding.
         std::vector<std::int32_t> jpak(3), j(10);
         packing::sbytesb(jpak, j, 16, 5);
       },
       "0 SBYTESB - STREAM OF 4 WORDS DOES NOT FIT ITS ARRAY OF 3 WORDS.\n", "SBYTESB", -1},
      {"gbytesb, too few code words",
       [&] {
         // Each code takes two words, so five codes need ten.
         std::vector<std::int32_t> jpak(4), j(9);
         packing::gbytesb(jpak, j, 16, 5);
       },
       "0 GBYTESB - CODES OF 10 WORDS DOES NOT FIT ITS ARRAY OF 9 WORDS.\n", "GBYTESB", -1},
      {"jclpnt, a count larger than its list",
       [&] {
         const char* argv[] = {"tool"};
         // nf counts the units in the list; a count of 5 over four entries would read beyond its
         // end.
         std::int32_t nf = 5;
         const std::int32_t list[] = {1, 2, 3, 6};
         jobctl::jclpnt(1, argv, nf, list);
       },
       "0 JCLPNT - NF = 5 BUT THE UNIT LIST HOLDS 4 UNITS.\n", "JCLPNT", -8},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const auto res = fixture::in_child([&] {
      units::open_or_die(10, path("b"), units::form::unformatted);
      units::open_or_die(11, path("out"), units::form::unformatted);
      r.call();
    });
    EXPECT_EQ(res.signal, SIGABRT);
    std::string name8 = r.name;
    // The termination line is put together as printed: the name padded to eight characters, nine
    // groups of eight stars, the code in a field of eight.
    name8.resize(8, ' ');
    char code[16];
    std::snprintf(code, sizeof code, "%8d\n", r.code);
    std::string end = "0********  END  " + name8;
    for (int i = 0; i < 9; ++i) end += "********";
    EXPECT_EQ(res.out, r.lines + end + code);
  }
}

// A packed "SPEC" field with no points keeps its first-real header word: read
// into the field's first element when the array has room, written from it.
TEST_F(RecordFiles, EmptyPackedSpecCarriesItsFirstReal) {
  // There are no points, so the data record holds just its header: the two extremes and the first
  // real, three doubles or 24 bytes.
  const label empty{.kind = "SPEC", .name = "VORT", .ilg = 0, .ilat = 3, .npack = 4};
  const auto w = words_of(empty);
  std::copy(w.begin(), w.end(), buf.begin());
  std::vector<double> g = {7.5};
  ASSERT_EQ(units::open_unit(10, path("s"), units::form::unformatted, false), 0);
  records::putfld2(10, g, buf, 64);
  units::close_unit(10);
  const bytes disk = fixture::read_file(path("s"));
  const std::size_t data = 4 + 64 + 4;  // after the label record
  ASSERT_EQ(disk.size(), data + 4 + 24 + 4) << "three header words and an empty stream";
  bytes third;
  fixture::put_be64(third, std::bit_cast<std::uint64_t>(7.5));
  // Past the 4-byte marker and the two extremes, 16 bytes, lies the first real, high byte first.
  EXPECT_EQ(bytes(disk.begin() + data + 4 + 16, disk.begin() + data + 4 + 24), third);

  ASSERT_EQ(units::open_unit(10, path("s"), units::form::unformatted, false), 0);
  std::vector<double> back = {-1.0};
  bool ok = false;
  records::getfld2(10, back, -1, -1, -1, -1, buf, 64, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(back[0], 7.5);
  // An array without room receives nothing.
  units::rewind_unit(10);
  std::span<double> none;
  records::getfld2(10, none, -1, -1, -1, -1, buf, 64, ok);
  EXPECT_TRUE(ok);
}

// getfld2 and putfld2 take a fast route for one value per 64-bit word (the
// byte order turned while the words are copied); it must give exactly what
// the general route (recget then recup2, recpk2 then recput) gives, at every
// density and for every kind, to the bit.
TEST_F(RecordFiles, FastRoutesMatchTheGeneralRoutes) {
  // A NaN with a payload, 0x1234, so that a route replacing it with some other NaN would be seen.
  const double nan = std::bit_cast<double>(std::uint64_t{0x7FF8'0000'0000'1234});
  const std::vector<double> values = {1.0, -0.0, 5e-324, -5e-324, nan, std::numeric_limits<double>::infinity(),
                                      0.1, -2.5, 273.15, 1e300, -1e-300, 42.0};
  std::vector<std::int32_t> fast_buf(8 + 64), general_buf(8 + 64);
  for (const char* kind : {"GRID", "SPEC", "FOUR", "LABL", "CHAR"}) {
    for (const std::int32_t density : {0, 1, -1, 2, 3, 4, 8}) {
      SCOPED_TRACE(std::string(kind) + " density " + std::to_string(density));
      const bool complex = std::string(kind) == "SPEC" || std::string(kind) == "FOUR";
      // Complex kinds get 3 x 2 and the others 6 x 2; for the numeric kinds both come to 12 reals.
      // Word 7 = 2000 makes the SPEC truncation clear two imaginary parts, which both routes have
      // to do.
      const label l{.kind = kind, .name = "F", .ilg = complex ? 3 : 6, .ilat = 2, .word7 = 2000, .npack = density};
      const auto w = words_of(l);
      // Packed densities quantise: only finite values there.
      std::vector<double> g(values.begin(), values.end());
      if (density >= 2 || density <= -2)
        for (std::size_t i = 0; i < g.size(); ++i) g[i] = std::isfinite(g[i]) ? g[i] : 3.0;

      std::copy(w.begin(), w.end(), fast_buf.begin());
      // Each route gets its own copy of the values, since packing can write rebuilt values into
      // the field it is given and would then change the other route's input.
      std::vector<double> g_fast = g;
      ASSERT_EQ(units::open_unit(10, path("fast"), units::form::unformatted, false), 0);
      records::putfld2(10, g_fast, fast_buf, 64);
      units::close_unit(10);

      std::copy(w.begin(), w.end(), general_buf.begin());
      std::vector<double> g_general = g;
      ASSERT_EQ(units::open_unit(10, path("general"), units::form::unformatted, false), 0);
      records::recpk2(general_buf, 64, g_general);
      records::recput(10, general_buf);
      units::close_unit(10);
      const bytes written = fixture::read_file(path("fast"));
      ASSERT_EQ(written, fixture::read_file(path("general")));

      // LABL fills ten of the twelve elements; the last two keep -7 in both arrays unless a route
      // writes too far.
      std::vector<double> from_fast(12, -7.0), from_general(12, -7.0);
      bool ok = false;
      ASSERT_EQ(units::open_unit(10, path("fast"), units::form::unformatted, false), 0);
      records::getfld2(10, from_fast, -1, -1, -1, -1, fast_buf, 64, ok);
      ASSERT_TRUE(ok);
      units::rewind_unit(10);
      records::recget(10, -1, -1, -1, -1, general_buf, 64, ok);
      ASSERT_TRUE(ok);
      records::recup2(from_general, general_buf);
      units::close_unit(10);
      EXPECT_EQ(std::memcmp(from_fast.data(), from_general.data(), 12 * sizeof(double)), 0);
      // The buffers must agree as well, so a caller who looks at the data words after getfld2
      // finds the same thing on either route.
      EXPECT_EQ(fast_buf, general_buf);
      if (density == 0 && std::string(kind) == "GRID") {
        // Density 0 keeps every bit, negative zero included, on disk and back.
        EXPECT_EQ(std::memcmp(from_fast.data(), values.data(), 12 * sizeof(double)), 0);
        // The second value starts 8 bytes into the data: 72 bytes of label record, a 4-byte
        // marker, then the first value.
        const bytes minus_zero = {0x80, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_TRUE(std::equal(minus_zero.begin(), minus_zero.end(), written.begin() + 72 + 4 + 8));
      }
      if (density == 1 && std::string(kind) == "GRID") {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(from_fast[1]), 0u) << "density 1 stores negative zero as zero";
      }
    }
  }
}

}  // namespace

// The core returns what the family's routines end the run for, in this
// process, with the routine's name, code and listing lines; fields without
// values (whose arrays may be no arrays at all) come back without a fault.
TEST(Core, FailuresComeBackAsValues) {
  run::set_machtyp();
  using records::code_of;
  std::vector<double> g(4, 1.0);
  const auto record = [](std::int32_t kind, std::int32_t ilg, std::int32_t ilat, std::int32_t npack,
                         std::size_t words) {
    std::vector<std::int32_t> rec(words, 0);
    rec[0] = kind;
    rec[2] = code_of("TEMP");
    rec[4] = ilg;
    rec[5] = ilat;
    rec[7] = npack;
    return rec;
  };
  // aborts is true just for the bit transfer, whose refusal prints its own line and no termination
  // line; the other rows carry the name and code that such a line shows. An empty last_line skips
  // the check of the listing lines.
  const struct {
    const char* what;
    std::function<run::fault()> call;
    std::string name;
    std::int32_t code;
    bool aborts;
    std::string last_line;
  } rows[] = {
      {"a density beyond 32", [&] { auto r = record(code_of("GRID"), 2, 2, 40, 24); return records::decode_field(r, g); },
       "LBLCHK", -1, false, " GRID         0  TEMP     0     2     2     0    40"},
      {"a field larger than its array", [&] { auto r = record(code_of("GRID"), 3, 3, 0, 40); return records::decode_field(r, g); },
       "RECUP2", -1, false, "0 RECUP2 - FIELD OF 9 VALUES DOES NOT FIT ITS ARRAY OF 4 VALUES."},
      {"a record larger than its buffer", [&] { auto r = record(code_of("GRID"), 2, 2, 0, 12); return records::encode_record(r, g); },
       "RECPK2", -3, false, "0 RECPK2 - RECORD OF 8 DATA WORDS DOES NOT FIT ITS BUFFER OF 4 DATA WORDS."},
      {"codes of 40 bits", [&] { std::array<std::int32_t, 4> s{}; double lo = 0, hi = 0; return packing::pack_field(g, s, 4, 40, lo, hi); },
       "PACFLD", -1, false, ""},
      {"a width of 0 for the bit transfer", [&] { std::array<std::int32_t, 4> s{}, c{}; return packing::get_codes(s, c, 0, 1); },
       "GBYTESB", -1, true, "0*** ERROR *** GBYTESB: NBITS > 32 IS ILLEGAL."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const run::fault f = row.call();
    ASSERT_TRUE(f);
    EXPECT_EQ(f.name, row.name);
    EXPECT_EQ(f.code, row.code);
    EXPECT_EQ(f.aborts, row.aborts);
    if (!row.last_line.empty()) {
      ASSERT_FALSE(f.lines.empty());
      EXPECT_EQ(f.lines.back(), row.last_line);
    }
    EXPECT_FALSE(f.message().empty());
  }
  // No values: nothing to copy, whatever the array.
  for (const std::int32_t npack : {0, 1, 4}) {
    SCOPED_TRACE(npack);
    auto r = record(code_of("GRID"), 0, 5, npack, 16);
    EXPECT_FALSE(records::decode_field(r, std::span<double>()));
    EXPECT_FALSE(records::encode_record(r, std::span<double>()));
  }
}

// Two records subtracted in one call give what decoding each and
// subtracting gives, bit for bit, whichever way the call takes: both streams
// together (packed fields of one count), or apart (another density, other
// counts, a kind with values outside its stream); a record refused is named.
TEST(Core, APairIsSubtractedAsEachDecodedAlone) {
  run::set_machtyp();
  using records::code_of;
  // Builds a finished record: the label goes through prepare_field first, then the values are
  // encoded behind it. A phase of 0 makes both the sine and the offset 0, which gives the constant
  // field one row needs.
  const auto made = [](const char* kind, std::int32_t ilg, std::int32_t ilat, std::int32_t npack, double phase) {
    std::vector<std::int32_t> rec(8 + 4 * 64 * 64, 0);
    rec[0] = code_of(kind);
    rec[1] = 7;
    rec[2] = code_of("TEMP");
    rec[4] = ilg;
    rec[5] = ilat;
    rec[7] = npack;
    std::vector<std::string> notices;
    EXPECT_FALSE(records::prepare_field(3, rec, 4 * 64 * 64, records::field_values, notices));
    std::vector<double> g(records::field_values);
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = 20.0 * std::sin(phase * static_cast<double>(i)) + phase;
    EXPECT_FALSE(records::encode_record(rec, g));
    return rec;
  };
  const struct {
    const char* what;
    std::vector<std::int32_t> a, b;
    // How many values are subtracted and compared: 61 * 37 = 2257 is the whole field, 100 a part
    // of it, and 84 half of the 168 reals of SPEC 42 x 2.
    std::size_t count;
  } rows[] = {
      {"both packed", made("GRID", 61, 37, 4, 0.1), made("GRID", 61, 37, 4, 0.3), 61 * 37},
      {"other widths", made("GRID", 61, 37, 8, 0.1), made("GRID", 61, 37, 2, 0.3), 61 * 37},
      {"a constant partner", made("GRID", 61, 37, 4, 0.1), made("GRID", 61, 37, 4, 0.0), 61 * 37},
      {"file 2 at density 0", made("GRID", 61, 37, 4, 0.1), made("GRID", 61, 37, 0, 0.3), 61 * 37},
      {"file 1 at density 1", made("GRID", 61, 37, 1, 0.1), made("GRID", 61, 37, 4, 0.3), 61 * 37},
      {"fewer values subtracted", made("GRID", 61, 37, 4, 0.1), made("GRID", 61, 37, 4, 0.3), 100},
      {"spectral", made("SPEC", 42, 2, 4, 0.1), made("SPEC", 42, 2, 4, 0.3), 84},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Copies, so that row.a and row.b are still as encoded for the separate decoding below.
    std::vector<std::int32_t> a = row.a, b = row.b;
    std::vector<double> g(records::field_values, 7.0), bf(records::field_values, 7.0);
    records::field_extremes found;
    ASSERT_FALSE(records::decode_pair_difference(a, b, g, bf, row.count, found));
    // Scanned on the way wherever file 1's record is a packed field of
    // `count` values (alone, or with file 2's stream).
    EXPECT_EQ(found.values > 0, row.a[7] > 1 && row.a[0] == code_of("GRID") && row.count == 61 * 37);
    // When found.values is above 0, g already holds the difference; at 0, g and bf hold the two
    // fields and the subtraction is left to the caller. Subtracting in the first case would take b
    // away a second time.
    if (found.values == 0)
      for (std::size_t i = 0; i < row.count; ++i) g[i] = g[i] - bf[i];
    // Apart.
    std::vector<std::int32_t> a2 = row.a, b2 = row.b;
    std::vector<double> ga(records::field_values), gb(records::field_values);
    ASSERT_FALSE(records::decode_field(a2, ga));
    ASSERT_FALSE(records::decode_field(b2, gb));
    for (std::size_t i = 0; i < row.count; ++i) ga[i] = ga[i] - gb[i];
    EXPECT_EQ(std::memcmp(g.data(), ga.data(), 8 * row.count), 0);
    // Packed again under file 1's label: the same record either way.
    std::vector<std::int32_t> out1 = row.a, out2 = row.a;
    // Extremes found on the way are handed to the encoder; a null pointer stands for having none.
    // They have to be the extremes of g as it is now, so g must not change between the two calls.
    ASSERT_FALSE(records::encode_record(out1, g, found.values ? &found : nullptr));
    ASSERT_FALSE(records::encode_record(out2, ga));
    EXPECT_EQ(out1, out2);
  }
  // The record refused is named: file 2's first.
  std::vector<std::int32_t> good = made("GRID", 61, 37, 4, 0.1), bad = good;
  // 40 is above the largest density of 32, so this record is refused because of its label.
  bad[7] = 40;
  std::vector<double> g(records::field_values), bf(records::field_values);
  records::field_extremes found;
  std::vector<std::int32_t> a = good, b = bad;
  run::fault f = records::decode_pair_difference(a, b, g, bf, 61 * 37, found);
  ASSERT_TRUE(f);
  // unit tells which of the two records was refused, so that a caller can name the file.
  EXPECT_EQ(f.unit, 2);
  a = bad, b = good;
  f = records::decode_pair_difference(a, b, g, bf, 61 * 37, found);
  ASSERT_TRUE(f);
  EXPECT_EQ(f.unit, 1);
}
