#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "support/child.h"
#include "support/recfile.h"
#include "support/run.h"
#include "xminy/units/listing.h"
#include "xminy/units/units.h"

using namespace xminy;

namespace {

TEST(Listing, IntegersRightJustifiedOrAsterisks) {
  struct row {
    std::int64_t v;
    int width;
    const char* text;
  };
  const row rows[] = {
      {0, 6, "     0"},    {-2, 8, "      -2"},   {999999, 6, "999999"}, {1000000, 6, "******"},
      {-99999, 6, "-99999"}, {-100000, 6, "******"}, {2147483647, 10, "2147483647"},
      {-2147483648LL, 10, "**********"}, {-2147483648LL, 11, "-2147483648"}, {-9223372036854775807LL - 1, 20,
                                                                                "-9223372036854775808"},
      {-1, 1, "*"}, {7, 1, "7"}, {5, 0, ""},
  };
  for (const row& r : rows) {
    std::string s = "|";
    units::append_int(s, r.v, r.width);
    EXPECT_EQ(s, "|" + std::string(r.text)) << r.v;
    // In place: the same field, and not a byte beyond it.
    char field[24];
    std::memset(field, '#', sizeof field);
    EXPECT_EQ(units::put_int(field, r.v, r.width), field + r.width) << r.v;
    EXPECT_EQ(std::string(field, static_cast<std::size_t>(r.width)), r.text) << r.v;
    EXPECT_EQ(field[r.width], '#') << r.v;
  }
}

class UnitFiles : public testing::Test {
 protected:
  void TearDown() override {
    for (int u : {10, 11}) units::close_unit(u);
  }
  fixture::scratch_dir dir;
};

TEST_F(UnitFiles, RecordsFramedAndReadBackInParts) {
  ASSERT_EQ(units::open_unit(10, dir / "r", units::form::unformatted, false), 0);
  const std::uint32_t words[3] = {0x01020304, 0x05060708, 0x090A0B0C};
  const units::piece p{words, sizeof words, units::byte_order::swap32};
  ASSERT_TRUE(units::write_record(10, {&p, 1}));
  ASSERT_TRUE(units::write_record(10, {&p, 1}));
  units::close_unit(10);
  const fixture::bytes one = {0, 0, 0, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 12};
  EXPECT_EQ(fixture::read_file(dir / "r"), fixture::cat({one, one}));

  ASSERT_EQ(units::open_unit(10, dir / "r", units::form::unformatted, false), 0);
  unsigned char got[16] = {};
  auto r = units::read_record(10, got, 4);  // part of a record; the rest skipped
  EXPECT_EQ(r.status, units::read_status::ok);
  EXPECT_EQ(r.length, 12u);
  EXPECT_EQ(got[0], 1);
  r = units::read_record(10, got, 16);  // shorter than wanted: stepped over
  EXPECT_EQ(r.status, units::read_status::short_record);
  EXPECT_EQ(units::read_record(10, got, 4).status, units::read_status::end_of_file);
}

TEST_F(UnitFiles, WriteAfterRewindTruncatesAndRewindRereadsFromBuffer) {
  fixture::write_file(dir / "r", fixture::cat({fixture::frame({1, 2, 3, 4}), fixture::frame({5, 6, 7, 8})}));
  ASSERT_EQ(units::open_unit(10, dir / "r", units::form::unformatted, false), 0);
  unsigned char got[4];
  ASSERT_EQ(units::read_record(10, got, 4).status, units::read_status::ok);
  units::rewind_unit(10);
  ASSERT_EQ(units::read_record(10, got, 4).status, units::read_status::ok);
  EXPECT_EQ(got[0], 1);
  // A write after a read cuts the file after the first record.
  const unsigned char nine[4] = {9, 9, 9, 9};
  const units::piece p{nine, 4, units::byte_order::as_is};
  ASSERT_TRUE(units::write_record(10, {&p, 1}));
  units::close_unit(10);
  EXPECT_EQ(fixture::read_file(dir / "r"), fixture::cat({fixture::frame({1, 2, 3, 4}), fixture::frame({9, 9, 9, 9})}));
}

// A file that fits the unit's buffer is held whole once read from its
// start: its records are handed out where they lie, and stay there across
// rewinds; a larger file, or one written to, is not held.
TEST_F(UnitFiles, ASmallFileIsHeldWholeAcrossRewinds) {
  fixture::write_file(dir / "r", fixture::cat({fixture::frame({1, 2, 3, 4}), fixture::frame({5, 6, 7, 8})}));
  ASSERT_EQ(units::open_unit(10, dir / "r", units::form::unformatted, false), 0);
  EXPECT_FALSE(units::holds_whole_file(10));  // nothing read yet
  unsigned char got[4];
  const void* first = nullptr;
  ASSERT_EQ(units::read_record(10, got, 4, &first).status, units::read_status::ok);
  EXPECT_TRUE(units::holds_whole_file(10));
  EXPECT_NE(first, static_cast<const void*>(got));
  const void* second = nullptr;
  ASSERT_EQ(units::read_record(10, got, 4, &second).status, units::read_status::ok);
  units::rewind_unit(10);
  const void* again = nullptr;
  ASSERT_EQ(units::read_record(10, got, 4, &again).status, units::read_status::ok);
  EXPECT_EQ(again, first);
  EXPECT_EQ(static_cast<const unsigned char*>(second)[0], 5);
  EXPECT_TRUE(units::holds_whole_file(10));
  const unsigned char nine[4] = {9, 9, 9, 9};
  const units::piece p{nine, 4, units::byte_order::as_is};
  ASSERT_TRUE(units::write_record(10, {&p, 1}));
  EXPECT_FALSE(units::holds_whole_file(10));

  fixture::write_file(dir / "big", fixture::frame(fixture::bytes(1100000, 7)));
  ASSERT_EQ(units::open_unit(11, dir / "big", units::form::unformatted, false), 0);
  ASSERT_EQ(units::read_record(11, got, 4).status, units::read_status::ok);
  EXPECT_FALSE(units::holds_whole_file(11));
}

TEST_F(UnitFiles, TruncatedRecordAndHugeMarkerAreEndOfFile) {
  fixture::bytes claim = {0x7F, 0xFF, 0xFF, 0xF0, 1, 2, 3, 4};
  fixture::write_file(dir / "r", claim);
  ASSERT_EQ(units::open_unit(10, dir / "r", units::form::unformatted, false), 0);
  unsigned char got[4];
  EXPECT_EQ(units::read_record(10, got, 4).status, units::read_status::end_of_file);
  units::close_unit(10);
  fixture::write_file(dir / "r", {0, 0});
  ASSERT_EQ(units::open_unit(10, dir / "r", units::form::unformatted, false), 0);
  EXPECT_EQ(units::read_record(10, got, 4).status, units::read_status::end_of_file);
}

// A file larger than a unit's buffer, of records of every small size: each
// reads back whole, whether it was copied or handed out in the buffer, and
// whatever the buffer boundaries it straddles.
TEST_F(UnitFiles, ManyRecordsAcrossBufferBoundaries) {
  fixture::bytes file;
  std::vector<fixture::bytes> records;
  for (std::size_t i = 0; file.size() < 3'000'000; ++i) {
    fixture::bytes payload((i * 37) % 300 + 4 * (i % 2000 == 0 ? 30000 : 0));
    for (std::size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<unsigned char>(i + k);
    const auto framed = fixture::frame(payload);
    file.insert(file.end(), framed.begin(), framed.end());
    records.push_back(payload);
  }
  fixture::write_file(dir / "big", file);
  ASSERT_EQ(units::open_unit(10, dir / "big", units::form::unformatted, false), 0);
  std::vector<unsigned char> dest(200000);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const void* where = nullptr;
    const std::size_t want = records[i].size() / 2;
    const auto r = i % 3 == 0 ? units::read_record(10, dest.data(), want)
                              : units::read_record(10, dest.data(), want, &where);
    ASSERT_EQ(r.status, units::read_status::ok) << i;
    const auto* got = static_cast<const unsigned char*>(i % 3 == 0 ? dest.data() : where);
    ASSERT_TRUE(std::equal(records[i].begin(), records[i].begin() + static_cast<std::ptrdiff_t>(want), got)) << i;
  }
  EXPECT_EQ(units::read_record(10, dest.data(), 0).status, units::read_status::end_of_file);
}

TEST_F(UnitFiles, OneFileNeverOnTwoUnits) {
  fixture::write_file(dir / "f", {1, 2, 3});
  ASSERT_EQ(units::open_unit(10, dir / "f", units::form::unformatted, false), 0);
  EXPECT_NE(units::open_unit(11, dir.path() + "/./f", units::form::unformatted, false), 0);
  std::filesystem::create_hard_link(dir / "f", dir / "g");
  EXPECT_NE(units::open_unit(11, dir / "g", units::form::unformatted, false), 0);
  EXPECT_NE(units::open_unit(11, "   ", units::form::unformatted, false), 0);
  EXPECT_NE(units::open_unit(11, dir.path(), units::form::unformatted, false), 0);
  // Re-opening unit 10 elsewhere releases the file.
  ASSERT_EQ(units::open_unit(10, dir / "h", units::form::unformatted, false), 0);
  EXPECT_EQ(units::open_unit(11, "  " + (dir / "g") + "  ", units::form::unformatted, false), 0);
  EXPECT_EQ(fixture::read_file(dir / "f"), (fixture::bytes{1, 2, 3}));
}

// Closing units 5 and 6 only flushes them: later lines still reach standard
// output, and no "fort.6" appears.
TEST_F(UnitFiles, ClosingStandardOutputOnlyFlushes) {
  const auto r = fixture::in_child([&] {
    if (::chdir(dir.path().c_str()) != 0) std::abort();
    units::write_line(units::stdout_unit, "before");
    units::close_unit(units::stdout_unit);
    units::close_unit(units::stdin_unit);
    units::write_line(units::stdout_unit, "after");
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "before\nafter\n");
  struct stat st{};
  EXPECT_NE(::stat((dir / "fort.6").c_str(), &st), 0);
}

// A record file that cannot go back to its start (a pipe) is a unit failure
// at the rewind, naming the unit; reading on from where the stream stands
// would hand out the wrong records.
TEST_F(UnitFiles, RewindOfAPipeIsAUnitFailure) {
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const auto r = fixture::in_child([&] {
    ::dup2(1, 2);
    if (::fork() == 0) {
      // More than one fill of the buffer, so the start has gone by.
      const auto record = fixture::frame(fixture::bytes(300000, 7));
      const int fd = ::open((dir / "pipe").c_str(), O_WRONLY);
      if (fd < 0 || ::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) ::_exit(1);
      ::_exit(0);
    }
    if (units::open_unit(10, dir / "pipe", units::form::unformatted, false) != 0) std::abort();
    std::vector<unsigned char> got(300000);
    if (units::read_record(10, got.data(), got.size()).status != units::read_status::ok) std::abort();
    units::rewind_unit(10);
    units::write_line(units::stdout_unit, "went on");
  });
  EXPECT_EQ(r.exit_code, 127);
  EXPECT_NE(r.out.find("unit 10"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("rewind failed: Illegal seek"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("went on"), std::string::npos);
}

// Reading a record re-arms the truncation of the next write, as does a
// rewind after writing: the file is rewritten from where the unit stands.
TEST_F(UnitFiles, RewindAfterWritingRearmsTruncation) {
  ASSERT_EQ(units::open_unit(10, dir / "r", units::form::unformatted, false), 0);
  const unsigned char a[4] = {1, 1, 1, 1}, b[4] = {2, 2, 2, 2};
  const units::piece pa{a, 4, units::byte_order::as_is}, pb{b, 4, units::byte_order::as_is};
  ASSERT_TRUE(units::write_record(10, {&pa, 1}));
  ASSERT_TRUE(units::write_record(10, {&pa, 1}));
  units::rewind_unit(10);
  ASSERT_TRUE(units::write_record(10, {&pb, 1}));
  units::close_unit(10);
  EXPECT_EQ(fixture::read_file(dir / "r"), fixture::frame({2, 2, 2, 2}));
}

}  // namespace
