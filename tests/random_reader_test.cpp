// The random-access reader against the sequential one: the same labels and
// the same values, bit for bit, at every density and kind, read in any
// order and from several threads at once; and where each stops.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "support/recfile.h"
#include "support/run.h"
#include "xminy/records/fields.h"
#include "xminy/records/label.h"
#include "xminy/records/random_reader.h"
#include "xminy/records/recio.h"
#include "xminy/units/units.h"

using namespace xminy;

namespace {

struct written {
  std::vector<std::array<std::int32_t, 8>> labels;
  std::vector<std::vector<double>> values;  // as the sequential reader gives them back
};

// Every kind the codec treats apart, at densities 0, 1, a packed one of each
// width class and the last, with values that exercise the clean-ups (a SPEC
// truncation code, FOUR rows) and a NaN where the density keeps it.
written write_mixed(const std::string& path) {
  run::set_machtyp();
  EXPECT_EQ(units::open_unit(10, path, units::form::unformatted, false), 0);
  const std::array<const char*, 6> kinds = {"GRID", "SPEC", "FOUR", "ZONL", "LABL", "CHAR"};
  const std::array<std::int32_t, 8> densities = {0, 1, -2, 3, 4, 8, 16, 32};
  std::int32_t step = 0;
  for (const char* kind : kinds) {
    for (const std::int32_t density : densities) {
      const std::int32_t code = records::code_of(kind);
      const bool text = records::is_text(code);
      if (text && density > 1) continue;
      const std::int32_t ilg = records::is_complex(code) ? 6 : 7, ilat = 3;
      std::array<std::int32_t, 8> lab = {code, step++, records::code_of("TEMP"), 500 + density, ilg, ilat,
                                         code == records::kind_spec ? 2 : 9, density};
      const auto n = static_cast<std::size_t>(text && code == records::kind_labl ? 10 : records::reals_of(code, ilg, ilat));
      std::vector<double> g(n);
      for (std::size_t i = 0; i < n; ++i) g[i] = std::sin(0.37 * static_cast<double>(i) + step) * 1e3 + 1e-310;
      if (text) std::memset(g.data(), 'a' + step % 26, 8 * n);
      if (density <= 1 && !text) g[1] = std::nan("");
      std::vector<std::int32_t> buf(8 + 2 * n + 16);
      std::copy(lab.begin(), lab.end(), buf.begin());
      records::putfld2(10, g, buf, static_cast<std::int64_t>(buf.size() - 8));
    }
  }
  units::close_unit(10);

  // What the sequential reader makes of the file.
  written w;
  EXPECT_EQ(units::open_unit(10, path, units::form::unformatted, false), 0);
  std::vector<std::int32_t> buf(8 + 200);
  for (;;) {
    std::vector<double> g(100);
    bool ok = false;
    records::getfld2(10, g, -1, -1, -1, -1, buf, 200, ok);
    if (!ok) break;
    std::array<std::int32_t, 8> lab;
    std::copy_n(buf.begin(), 8, lab.begin());
    g.resize(static_cast<std::size_t>(records::measure(buf).nwds));
    w.labels.push_back(lab);
    w.values.push_back(g);
  }
  units::close_unit(10);
  return w;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), 8 * a.size()) == 0;
}

}  // namespace

TEST(RandomReader, GivesWhatTheSequentialReaderGivesInAnyOrderAndFromManyThreads) {
  fixture::scratch_dir dir;
  const std::string path = dir / "mixed.rec";
  const written w = write_mixed(path);
  ASSERT_EQ(w.labels.size(), 6u * 8 - 2 * 5);  // text at -2 is written at density 1

  const records::random_reader reader(path);
  ASSERT_EQ(reader.size(), w.labels.size());
  EXPECT_EQ(reader.how_it_ends(), records::random_reader::ending::end);
  for (std::size_t i = reader.size(); i-- > 0;) {  // backwards
    EXPECT_EQ(reader.at(i).label, w.labels[i]) << i;
    std::vector<double> g(static_cast<std::size_t>(reader.values(i)));
    reader.read(i, g);
    EXPECT_TRUE(same_bits(g, w.values[i])) << "record " << i;
  }
  // The codec flushes results below the smallest normal double to zero, as
  // the tools do, and leaves the caller's mode as it was.
  volatile double tiny = 1e-310;
  EXPECT_NE(tiny * 0.5, 0.0);

  std::vector<std::thread> threads;
  std::array<int, 4> mismatches{};
  for (std::size_t t = 0; t < mismatches.size(); ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round)
        for (std::size_t i = t; i < reader.size(); i += 1 + t) {
          std::vector<double> g(static_cast<std::size_t>(reader.values(i)));
          reader.read(i, g);
          mismatches[t] += !same_bits(g, w.values[i]);
        }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches, (std::array<int, 4>{}));

  EXPECT_EQ(reader.text(reader.size() - 1), std::string(8 * 21, 'm'));  // the last CHAR record
  std::vector<double> small(3);
  EXPECT_THROW(reader.read(0, small), std::length_error);
  EXPECT_THROW(reader.read(reader.size(), small), std::out_of_range);
}

TEST(RandomReader, StopsWhereTheFileStopsBeingRecords) {
  fixture::scratch_dir dir;
  using fixture::bytes;
  const fixture::label good{.ilg = 2, .ilat = 1};
  const bytes two = [&] {
    bytes b = fixture::field(good, {1.0, 2.0});
    const bytes more = fixture::field(good, {3.0, 4.0});
    b.insert(b.end(), more.begin(), more.end());
    return b;
  }();
  struct case_ {
    const char* what;
    bytes tail;
    records::random_reader::ending ending;
    const char* why;
  };
  bytes short_data = fixture::frame(fixture::label_payload(good));
  const bytes one_value = fixture::frame(fixture::doubles_payload({5.0}));
  short_data.insert(short_data.end(), one_value.begin(), one_value.end());
  const bytes bad_density = fixture::field({.ilg = 2, .ilat = 1, .npack = 33}, {1.0, 2.0});
  const bytes cut = fixture::field(good, {5.0, 6.0});
  const case_ cases[] = {
      {"nothing more", {}, records::random_reader::ending::end, ""},
      {"a field cut short", bytes(cut.begin(), cut.end() - 5), records::random_reader::ending::cut,
       "it ends inside the record that begins at byte 264 (the data record of field 3 (byte 192))"},
      {"half a marker", {0, 0}, records::random_reader::ending::cut,
       "it ends inside the record that begins at byte 192 (field 3 (byte 192))"},
      {"a label without its data record", bytes(cut.begin(), cut.begin() + 72), records::random_reader::ending::end,
       "its last label, field 3 (byte 192), has no data record after it"},
      {"a data record shorter than its label says", short_data, records::random_reader::ending::bad,
       "field 3 (byte 192) has a data record of 8 bytes; its label calls for 16"},
      {"a density beyond 32", bad_density, records::random_reader::ending::bad,
       "field 3 (byte 192) has the density 33 (0 to 32 are read)"},
      {"no label", fixture::frame(bytes(8, 0)), records::random_reader::ending::bad,
       "field 3 (byte 192) begins with a record of 8 bytes, not a label of 64"},
  };
  for (const case_& c : cases) {
    bytes file = two;
    file.insert(file.end(), c.tail.begin(), c.tail.end());
    fixture::write_file(dir / "f.rec", file);
    const records::random_reader reader(dir / "f.rec");
    EXPECT_EQ(reader.size(), 2u) << c.what;
    EXPECT_EQ(reader.how_it_ends(), c.ending) << c.what;
    EXPECT_EQ(reader.why(), c.why) << c.what;
    std::vector<double> g(2);
    reader.read(1, g);
    EXPECT_EQ(g, (std::vector<double>{3.0, 4.0})) << c.what;
  }

  // A label of -2^31 x -2^31 on a complex kind claims more than any record.
  fixture::write_file(dir / "huge.rec", fixture::field({.kind = "SPEC", .ilg = -2147483647 - 1, .ilat = -2147483647 - 1}, {}));
  const records::random_reader huge(dir / "huge.rec");
  EXPECT_EQ(huge.size(), 0u);
  EXPECT_EQ(huge.why(), "field 1 (byte 0) has a data record of 0 bytes; its label calls for more than any record holds");

  // Random access needs a file that can be read at any offset.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const auto refusal = [](const std::string& p) {
    try {
      records::random_reader r(p);
    } catch (const std::system_error& e) {
      return e.code().value();
    }
    return 0;
  };
  EXPECT_EQ(refusal(dir / "pipe"), ESPIPE);
  EXPECT_EQ(refusal(dir.path()), EISDIR);
  EXPECT_EQ(refusal(dir / "absent"), ENOENT);

  // A file that shrinks after it was indexed is said to have changed.
  fixture::write_file(dir / "f.rec", two);
  const records::random_reader reader(dir / "f.rec");
  ASSERT_EQ(::truncate((dir / "f.rec").c_str(), 100), 0);
  std::vector<double> g(2);
  EXPECT_THROW(reader.read(1, g), records::record_error);
}
