// rec2nc and nc2rec run as users run them, and their netCDF read by the
// field's own tools: ncdump, cdo and xarray.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <netcdf.h>

#include "support/packed.h"
#include "support/recfile.h"
#include "support/run.h"
#include "xminy/bridge/from_netcdf.h"

namespace {

using fixture::bytes;
using fixture::cat;
using fixture::label;

std::vector<double> wave(std::size_t n, double phase) {
  std::vector<double> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(270.0 + 30.0 * std::sin(0.37 * static_cast<double>(i) + phase));
  return v;
}

// A record file of several names, levels and steps, a spectral field, an
// empty field and a text record, every field at `density`; one TEMP value is
// a negative zero and one a subnormal, which density 0 keeps.
bytes sample(int density, std::vector<std::pair<label, std::vector<double>>>* fields = nullptr) {
  std::vector<std::pair<label, std::vector<double>>> all;
  int phase = 0;
  for (int step : {0, 6})
    for (int level : {500, 850}) all.push_back({{.nstep = step, .name = "TEMP", .level = level, .ilg = 5, .ilat = 3, .npack = density}, wave(15, phase++)});
  all[0].second[3] = -0.0;
  all[0].second[4] = 5e-324;
  all.push_back({{.nstep = 6, .name = "WIND", .level = 850, .ilg = 4, .ilat = 2, .npack = density}, wave(8, 9)});
  all.push_back({{.kind = "SPEC", .nstep = 0, .name = "VORT", .level = 1, .ilg = 6, .ilat = 1, .word7 = 2000, .npack = density},
                 wave(12, 4)});
  all.push_back({{.nstep = 6, .name = "TEMP", .level = 500, .ilg = 5, .ilat = 3, .npack = density}, wave(15, 7)});  // the same place again
  all.push_back({{.nstep = 0, .name = "NONE", .ilg = 0, .ilat = 4, .npack = density}, {}});
  bytes out;
  for (const auto& [l, v] : all) out = cat({out, fixture::any_field(l, v)});
  out = cat({out, fixture::text_field({.kind = "LABL", .name = "INFO", .level = 1, .ilg = 10, .ilat = 1}, "A RUN OF TESTS")});
  if (fields) *fields = all;
  return out;
}

const std::string rec2nc = REC2NC_PATH, nc2rec = NC2REC_PATH;

// A file of n small fields of ilg x ilat, at steps 0 to n - 1: a run over
// it lasts long enough to be interrupted or to meet a limit.
bytes many_fields(int n, std::int32_t ilg, std::int32_t ilat) {
  bytes out;
  for (int step = 0; step < n; ++step) {
    const bytes one = fixture::field({.nstep = step, .ilg = ilg, .ilat = ilat}, wave(static_cast<std::size_t>(ilg * ilat), step));
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

// No hidden file (a temporary left behind) in `folder`.
void expect_nothing_hidden(const std::string& folder) {
  for (const auto& e : std::filesystem::directory_iterator(folder))
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

// A program of the field, or a step of the corpus script, run in `dir`.
fixture::run_result tool(const fixture::scratch_dir& dir, const std::string& program, std::vector<std::string> args) {
  return fixture::run(program, dir.path(), program.substr(program.rfind('/') + 1), args);
}
fixture::run_result corpus(const fixture::scratch_dir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), BRIDGE_CORPUS_SCRIPT);
  return fixture::run(PYTHON_PATH, dir.path(), "python3", args);
}
fixture::run_result shell(const fixture::scratch_dir& dir, const std::string& command) {
  return fixture::run("/bin/bash", dir.path(), "bash", {"-c", command});
}

// The start of a script that runs xminy, rec2nc, nc2rec and cdo by name, as
// a user's shell does.
std::string tools_on_path() {
  const auto folder = [](const std::string& program) { return program.substr(0, program.rfind('/')); };
  return "PATH=\"" + folder(XMINY_PATH) + ":" + folder(rec2nc) + ":$(dirname \"" CDO_PATH "\"):$PATH\"; ";
}

// ncdump's text less the history line, which names the time and the
// command of the run.
std::string without_history(std::string text) {
  const auto at = text.find(":history = ");
  if (at != std::string::npos) text.erase(at, text.find(" ;\n", at) + 3 - at);
  return text;
}

// The label lines of a listing: every line but the count and the
// termination line.
std::string label_lines(const std::string& listing) {
  std::string out;
  std::size_t at = 0;
  while (at < listing.size()) {
    const std::size_t end = listing.find('\n', at);
    const std::string line = listing.substr(at, end - at);
    if (line.rfind(" GRID", 0) == 0 || line.rfind(" SPEC", 0) == 0 || line.rfind(" LABL", 0) == 0) out += line + "\n";
    at = end == std::string::npos ? listing.size() : end + 1;
  }
  return out;
}

// At densities 0 and 1 a record file comes back byte for byte; at density 4
// it comes back packed again from the values rec2nc kept, which is exactly
// the record of those values.
TEST(Bridge, RoundTripAtDensitiesZeroOneAndFour) {
  for (int density : {0, 1, 4}) {
    SCOPED_TRACE(density);
    fixture::scratch_dir dir;
    std::vector<std::pair<label, std::vector<double>>> fields;
    const bytes original = sample(density, &fields);
    fixture::write_file(dir / "in.rec", original);
    const auto to_nc = fixture::run(rec2nc, dir.path(), "rec2nc", {"in.rec", "out.nc"});
    ASSERT_EQ(to_nc.exit_code, 0) << to_nc.err;
    EXPECT_NE(to_nc.out.find("0     9 RECORDS CONVERTED.\n"), std::string::npos) << to_nc.out;
    const auto back = fixture::run(nc2rec, dir.path(), "nc2rec", {"out.nc", "back.rec"});
    ASSERT_EQ(back.exit_code, 0) << back.err;
    EXPECT_EQ(fixture::read_file(dir / "in.rec"), original) << "the input is never modified";
    if (density <= 1) {
      EXPECT_EQ(fixture::read_file(dir / "back.rec"), original);
      // Small records are read once and kept; with a large one among them
      // every record is read again from the file: the same file either way.
      const bytes with_large =
          cat({original, fixture::any_field({.nstep = 0, .name = "BIG ", .level = 1, .ilg = 20, .ilat = 10, .npack = density},
                                            wave(200, 3))});
      fixture::write_file(dir / "large.rec", with_large);
      const auto large_nc = fixture::run(rec2nc, dir.path(), "rec2nc", {"large.rec", "large.nc"});
      ASSERT_EQ(large_nc.exit_code, 0) << large_nc.err;
      EXPECT_EQ(label_lines(large_nc.out).rfind(label_lines(to_nc.out), 0), 0u) << large_nc.out;
      ASSERT_EQ(fixture::run(nc2rec, dir.path(), "nc2rec", {"large.nc", "large_back.rec"}).exit_code, 0);
      EXPECT_EQ(fixture::read_file(dir / "large_back.rec"), with_large);
      continue;
    }
    bytes expected;
    for (const auto& [l, v] : fields) {
      const std::vector<double> kept = fixture::read_values(l, v);
      expected = cat({expected, fixture::any_field(l, kept)});
      // Every value within one quantisation step of the one rec2nc kept
      // (the packed values: a SPEC field's first real travels whole).
      const std::vector<double> again = fixture::read_values(l, kept);
      double lo = 1e300, hi = -1e300;
      for (std::size_t i = l.kind == "SPEC" ? 1 : 0; i < kept.size(); ++i) lo = std::min(lo, kept[i]), hi = std::max(hi, kept[i]);
      for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_LE(std::fabs(again[i] - kept[i]), (hi - lo) / 65535.0 * 1.0000001) << l.name << " " << i;
    }
    expected = cat({expected, fixture::text_field({.kind = "LABL", .name = "INFO", .level = 1, .ilg = 10, .ilat = 1}, "A RUN OF TESTS")});
    EXPECT_EQ(fixture::read_file(dir / "back.rec"), expected);
  }
}

// A complex field's missing values come back missing in either half of its
// values, through the record table.
TEST(Bridge, AComplexFieldKeepsItsMissingValues) {
  fixture::scratch_dir dir;
  std::vector<double> values = wave(12, 2);
  values[1] = values[11] = std::numeric_limits<double>::quiet_NaN();
  const bytes original = fixture::any_field({.kind = "SPEC", .name = "VORT", .level = 1, .ilg = 6, .ilat = 1}, values);
  fixture::write_file(dir / "in.rec", original);
  ASSERT_EQ(tool(dir, rec2nc, {"in.rec", "out.nc"}).exit_code, 0);
  ASSERT_EQ(tool(dir, nc2rec, {"out.nc", "back.rec"}).exit_code, 0);
  EXPECT_EQ(fixture::read_file(dir / "back.rec"), original);
}

// ncdump sees ordinary fields: time unlimited, then lev, lat and lon.
// A small record file given through a pipe converts as from the file, and
// the run ends; a long one, which the second pass cannot rewind, is a unit
// failure before any output exists.
TEST(Bridge, Rec2ncReadsAPipe) {
  fixture::scratch_dir dir;
  fixture::write_file(dir / "in.rec", sample(0));
  ASSERT_EQ(fixture::run(rec2nc, dir.path(), "rec2nc", {"in.rec", "file.nc"}).exit_code, 0);
  const auto piped = fixture::run("/bin/bash", dir.path(), "bash", {"-c", "timeout 20 \"$0\" <(cat in.rec) pipe.nc", rec2nc});
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  // The same file but for its name and the title naming the input.
  const auto dump = [&](const std::string& name) {
    std::string text = fixture::run(NCDUMP_PATH, dir.path(), "ncdump", {name}).out;
    text.erase(0, text.find('\n'));
    const auto title = text.find(":title = ");
    return without_history(text.erase(title, text.find('\n', title) - title));
  };
  EXPECT_EQ(dump("pipe.nc"), dump("file.nc"));
  bytes big;
  for (int k = 0; k < 40; ++k) big = cat({big, fixture::field({.nstep = k, .ilg = 64, .ilat = 64}, std::vector<double>(4096, k))});
  fixture::write_file(dir / "big.rec", big);
  const auto r = fixture::run("/bin/bash", dir.path(), "bash", {"-c", "timeout 20 \"$0\" <(cat big.rec) big.nc", rec2nc});
  EXPECT_EQ(r.exit_code, 127);
  EXPECT_NE(r.err.find("rewind failed"), std::string::npos) << r.err;
  struct stat st{};
  EXPECT_NE(::stat((dir / "big.nc").c_str(), &st), 0) << "no half-made output";
}

TEST(Bridge, NcdumpSeesNamesAndDimensions) {
  fixture::scratch_dir dir;
  fixture::write_file(dir / "in.rec", sample(0));
  ASSERT_EQ(fixture::run(rec2nc, dir.path(), "rec2nc", {"--deflate", "4", "--time-units", "hours since 1979-01-01", "--calendar", "noleap", "in.rec", "out.nc"}).exit_code, 0);
  const auto r = fixture::run(NCDUMP_PATH, dir.path(), "ncdump", {"-h", "-s", "out.nc"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* line : {"time = UNLIMITED ; // (2 currently)", "lev = 2 ;", "lat = 3 ;", "lon = 5 ;", "ri = 2 ;",
                           "double TEMP(time, lev, lat, lon) ;", "double TEMP_2(TEMP_2_field, lat, lon) ;", "TEMP_2:coordinates = \"TEMP_2_step TEMP_2_level\" ;",
                           // A field on one level: the level a scalar beside it.
                           "double WIND(time, lat_2, lon_2) ;", "WIND:coordinates = \"WIND_level\" ;", "int WIND_level ;",
                           "WIND_level:axis = \"Z\" ;", "double VORT(time, lat_3, lon_3, ri) ;",
                           "time:units = \"hours since 1979-01-01\" ;", "time:calendar = \"noleap\" ;", "TEMP:_DeflateLevel = 4 ;", "TEMP:_Shuffle = \"true\" ;",
                           "TEMP:xminy_kind = \"GRID\" ;", "WIND:xminy_name = \"WIND\" ;", ":_Format = \"netCDF-4\" ;",
                           ": rec2nc --deflate 4 --time-units hours since 1979-01-01 --calendar noleap in.rec out.nc\" ;"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  // A line of history as cdo and NCO write it (the time as ctime gives it);
  // with a template, before the template's own lines.
  EXPECT_NE(r.out.find(":history = \""), std::string::npos) << r.out;
  ASSERT_EQ(fixture::run(rec2nc, dir.path(), "rec2nc", {"--like", "out.nc", "in.rec", "again.nc"}).exit_code, 0);
  const auto again = fixture::run(NCDUMP_PATH, dir.path(), "ncdump", {"-h", "again.nc"});
  const auto at = again.out.find(":history = \"");
  ASSERT_NE(at, std::string::npos) << again.out;
  const std::string history = again.out.substr(at, again.out.find(" ;", at) - at);
  EXPECT_NE(history.find(": rec2nc --like out.nc in.rec again.nc\\n"), std::string::npos) << history;
  EXPECT_NE(history.find(": rec2nc --deflate 4"), std::string::npos) << history;
  EXPECT_LT(history.find("--like"), history.find("--deflate")) << history;
}

// Options as people type them: "--opt value" and "--opt=value" alike, "--"
// before a name that begins with "--"; with no arguments at all, the usage
// and status 2.
TEST(Bridge, OptionsAsPeopleTypeThem) {
  fixture::scratch_dir dir;
  fixture::write_file(dir / "--in.rec", sample(0));
  ASSERT_EQ(tool(dir, rec2nc, {"--time-units", "hours since 1979-01-01 00:00", "--grid", "regular", "--", "--in.rec", "spaced.nc"}).exit_code, 0);
  ASSERT_EQ(tool(dir, rec2nc, {"--time-units=hours since 1979-01-01 00:00", "--grid=regular", "--", "--in.rec", "joined.nc"}).exit_code, 0);
  const auto header = [&](const std::string& name) {
    const std::string text = tool(dir, NCDUMP_PATH, {"-h", name}).out;
    return without_history(text.substr(text.find('\n')));
  };
  EXPECT_EQ(header("spaced.nc"), header("joined.nc"));
  // --summary: the first and the last label lines only, beside the count.
  const auto full = tool(dir, rec2nc, {"--", "--in.rec", "full.nc"});
  const auto summary = tool(dir, rec2nc, {"--summary", "--", "--in.rec", "summary.nc"});
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < full.out.size();) {
    const auto end = full.out.find('\n', at);
    lines.push_back(full.out.substr(at, end - at + 1));
    at = end + 1;
  }
  ASSERT_GE(lines.size(), 5u);
  const std::size_t n = lines.size();  // labels..., count, termination
  EXPECT_EQ(summary.out, lines[0] + lines[n - 2] + lines[n - 3] + lines[n - 1]);
  ASSERT_EQ(tool(dir, nc2rec, {"--density", "1", "spaced.nc", "spaced.rec"}).exit_code, 0);
  ASSERT_EQ(tool(dir, nc2rec, {"--density=1", "joined.nc", "joined.rec"}).exit_code, 0);
  EXPECT_EQ(fixture::read_file(dir / "spaced.rec"), fixture::read_file(dir / "joined.rec"));
  for (const std::string& program : {rec2nc, nc2rec}) {
    const auto bare = tool(dir, program, {});
    EXPECT_EQ(bare.exit_code, 2);
    EXPECT_EQ(bare.err.rfind("usage: ", 0), 0u) << bare.err;
    EXPECT_EQ(bare.out, "");
  }
}

// The Gaussian grid's latitudes are the zeros of the Legendre polynomial:
// for two rows, -+asin(1/sqrt(3)), south to north; longitudes in equal
// steps from 0.
TEST(Bridge, GaussianGridCoordinates) {
  fixture::scratch_dir dir;
  fixture::write_file(dir / "in.rec", fixture::field({.ilg = 4, .ilat = 2}, {1, 2, 3, 4, 5, 6, 7, 8}));
  ASSERT_EQ(fixture::run(rec2nc, dir.path(), "rec2nc", {"--grid", "gaussian", "in.rec", "out.nc"}).exit_code, 0);
  const auto r = fixture::run(NCDUMP_PATH, dir.path(), "ncdump", {"-p", "15", "-v", "lat,lon", "out.nc"});
  EXPECT_NE(r.out.find("lat = -35.2643896827547, 35.2643896827547 ;"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("lon = 0, 90, 180, 270 ;"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("lat:units = \"degrees_north\" ;"), std::string::npos) << r.out;
  // A field of one point and many rows is no Gaussian grid: refused in
  // words at once, not minutes spent on latitudes (their cost is the square
  // of the rows).
  fixture::write_file(dir / "tall.rec", fixture::field({.ilg = 1, .ilat = 65341}, std::vector<double>(65341, 1.0)));
  const auto tall = fixture::run(rec2nc, dir.path(), "rec2nc", {"--grid", "gaussian", "tall.rec", "tall.nc"});
  EXPECT_EQ(tall.signal, SIGABRT);
  EXPECT_NE(tall.err.find("--grid gaussian: a field of \"tall.rec\" has 65341 rows, more than any Gaussian grid has "
                          "(16384 at the most); nothing was written"),
            std::string::npos)
      << tall.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "tall.nc"));
}

// xarray reads the values bit for bit (density 0), with the fill value
// where a name lacks a (step, level).
TEST(Bridge, XarrayReadsTheValuesBitForBit) {
  fixture::scratch_dir dir;
  std::vector<std::pair<label, std::vector<double>>> fields;
  fixture::write_file(dir / "in.rec", sample(0, &fields));
  ASSERT_EQ(fixture::run(rec2nc, dir.path(), "rec2nc", {"in.rec", "out.nc"}).exit_code, 0);
  // The expected values as bit patterns: TEMP at (step 0, level 500), (0,
  // 850), (6, 500), (6, 850); WIND at (6, 850).
  std::ofstream expect(dir / "expect.txt");
  for (std::size_t k : {0, 1, 2, 3, 4}) {
    expect << fields[k].first.name << ' ' << fields[k].first.nstep << ' ' << fields[k].first.level;
    for (double v : fields[k].second) expect << ' ' << std::hex << std::bit_cast<std::uint64_t>(v) << std::dec;
    expect << '\n';
  }
  expect.close();
  const auto r = fixture::run(PYTHON_PATH, dir.path(), "python3", {BRIDGE_XARRAY_SCRIPT, "out.nc", "expect.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "5 fields equal bit for bit; WIND lacks step 0\n") << r.err;
}

// A file made by cdo becomes GRID fields, and through rec2nc and nc2rec
// again the same record file; xarray finds cdo's values in it.
TEST(Bridge, FileFromCdoGoesThroughBothWays) {
  fixture::scratch_dir dir;
  ASSERT_EQ(fixture::run(CDO_PATH, dir.path(), "cdo", {"-s", "-f", "nc", "-random,r24x12", "cdo.nc"}).exit_code, 0);
  const auto first = fixture::run(nc2rec, dir.path(), "nc2rec", {"cdo.nc", "a.rec"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out.substr(0, 87), " NAME    rand  random\n GRID         0  rand         0      24      12  603244       0\n0");
  ASSERT_EQ(fixture::run(rec2nc, dir.path(), "rec2nc", {"--grid", "regular", "a.rec", "a.nc"}).exit_code, 0);
  ASSERT_EQ(fixture::run(nc2rec, dir.path(), "nc2rec", {"a.nc", "b.rec"}).exit_code, 0);
  EXPECT_EQ(fixture::read_file(dir / "a.rec"), fixture::read_file(dir / "b.rec"));
  const auto r = fixture::run(PYTHON_PATH, dir.path(), "python3",
                              {"-c",
                               "import xarray, numpy\n"
                               "a = xarray.open_dataset('cdo.nc')['random'].values.astype('float64')\n"
                               "b = xarray.open_dataset('a.nc')['rand'].values[0]\n"
                               "print('equal' if numpy.array_equal(a, b) else 'differ')\n"});
  EXPECT_EQ(r.out, "equal\n") << r.err;
}

// A field on one level has no level dimension of one: its level is a scalar
// coordinate beside it, which cdo reads as its z-axis and keeps through an
// operator that leaves the record table behind, and from which nc2rec takes
// the level back.
TEST(Bridge, AFieldOnOneLevelKeepsItsLevelAsAScalar) {
  fixture::scratch_dir dir;
  bytes rec;
  for (const int step : {0, 6}) {
    rec = cat({rec, fixture::field({.nstep = step, .name = "tas ", .level = 2, .ilg = 3, .ilat = 2}, std::vector<double>(6, 1.0 + step))});
    for (const int level : {1000, 850, 500})
      rec = cat({rec, fixture::field({.nstep = step, .name = "ta  ", .level = level, .ilg = 3, .ilat = 2},
                                     std::vector<double>(6, level + step))});
  }
  fixture::write_file(dir / "in.rec", rec);
  ASSERT_EQ(fixture::run(rec2nc, dir.path(), "rec2nc", {"--grid", "regular", "in.rec", "in.nc"}).exit_code, 0);
  const auto header = fixture::run(NCDUMP_PATH, dir.path(), "ncdump", {"-h", "in.nc"});
  for (const char* line : {"double tas(time, lat, lon) ;", "tas:coordinates = \"tas_level\" ;", "int tas_level ;",
                           "double ta(time, lev, lat, lon) ;", "lev = 3 ;"})
    EXPECT_NE(header.out.find(line), std::string::npos) << line << "\n" << header.out;
  const auto zaxes = fixture::run(CDO_PATH, dir.path(), "cdo", {"-s", "showlevel", "in.nc"});
  EXPECT_EQ(zaxes.out, " 2\n 1000 850 500\n") << zaxes.err;
  ASSERT_EQ(fixture::run(CDO_PATH, dir.path(), "cdo", {"-s", "timmean", "in.nc", "mean.nc"}).exit_code, 0);
  const auto back = fixture::run(nc2rec, dir.path(), "nc2rec", {"mean.nc", "mean.rec"});
  ASSERT_EQ(back.exit_code, 0) << back.err;
  EXPECT_NE(back.out.find("  tas          2       3       2"), std::string::npos) << back.out;
}

// Through the record table, a step's records keep their places and each
// variable's take its levels in the order of its level axis (rising, or
// falling where its first two levels fall): levels that came out of order
// in a step come back in order, the other fields where they stood, every
// value with its own level.
TEST(Bridge, AStepsLevelsComeBackInTheOrderOfTheirAxis) {
  // Two steps of fields in the order given, each field's values its level
  // plus its step.
  using order = std::vector<std::pair<const char*, int>>;
  const auto steps_of = [](const order& fields) {
    bytes rec;
    for (const int step : {0, 6})
      for (const auto& [name, level] : fields)
        rec = cat({rec, fixture::field({.nstep = step, .name = name, .level = level, .ilg = 3, .ilat = 2},
                                       std::vector<double>(6, level + step))});
    return rec;
  };
  fixture::scratch_dir dir;
  fixture::write_file(dir / "in.rec",
                      steps_of({{"ta  ", 500}, {"ps  ", 0}, {"ta  ", 850}, {"ta  ", 250}, {"ua  ", 850}, {"ua  ", 500}}));
  ASSERT_EQ(fixture::run(rec2nc, dir.path(), "rec2nc", {"in.rec", "in.nc"}).exit_code, 0);
  const auto back = fixture::run(nc2rec, dir.path(), "nc2rec", {"in.nc", "back.rec"});
  ASSERT_EQ(back.exit_code, 0) << back.err;
  const bytes want = steps_of({{"ta  ", 250}, {"ps  ", 0}, {"ta  ", 500}, {"ta  ", 850}, {"ua  ", 850}, {"ua  ", 500}});
  EXPECT_TRUE(fixture::read_file(dir / "back.rec") == want) << back.out;
}

// What cannot be done is refused in words, and nothing is written: an
// output that was there keeps its bytes, and no temporary file remains,
// also where the refusal comes after records were written.
TEST(Bridge, RefusedFilesWriteNothing) {
  fixture::scratch_dir dir;
  const bytes rec = sample(0);
  fixture::write_file(dir / "in.rec", rec);
  // A record file cut inside its last record, as a copy that stopped leaves it.
  fixture::write_file(dir / "cut.rec", bytes(rec.begin(), rec.end() - 10));
  // A netCDF file without a (lat, lon) variable.
  std::ofstream(dir / "flat.cdl") << "netcdf flat {\ndimensions:\n  n = 3 ;\nvariables:\n  double v(n) ;\ndata:\n  v = 1, 2, 3 ;\n}\n";
  ASSERT_EQ(fixture::run(NCGEN_PATH, dir.path(), "ncgen", {"-o", "flat.nc", "flat.cdl"}).exit_code, 0);
  for (const char* kind : {"model", "member", "member5", "empty_time", "names", "crafted_header", "declared_huge", "int64_big",
                           "wrf", "swapped"})
    ASSERT_EQ(corpus(dir, {"make", kind, std::string(kind) + ".nc"}).exit_code, 0);
  // A classic file cut short, as a run that is still writing leaves it.
  ASSERT_EQ(shell(dir, "\"" CDO_PATH "\" -s -f nc -random,r24x12 whole.nc && head -c 1000 whole.nc > cut.nc").exit_code, 0);
  // A netCDF-4 file cut short: HDF5's bare "HDF error" is explained.
  ASSERT_EQ(shell(dir, "\"" CDO_PATH "\" -s -f nc4 -random,r24x12 whole4.nc && head -c 3000 whole4.nc > cut4.nc").exit_code, 0);
  // Templates for --like: the model's own records, and a file of one of its variables.
  ASSERT_EQ(tool(dir, nc2rec, {"model.nc", "model.rec"}).exit_code, 0);
  ASSERT_EQ(tool(dir, NCKS_PATH, {"-O", "-v", "tas", "model.nc", "tas.nc"}).exit_code, 0);
  struct row {
    std::string program;
    std::vector<std::string> args;
    std::string err;
    bool usage = false;  // a mistake on the command line: status 2 and the usage
  };
  const std::string none = "; nothing was written; ended with NC2REC -2\n";
  const row rows[] = {
      {nc2rec, {"flat.nc", "out"}, "nc2rec: \"flat.nc\" holds no numeric variable whose last two dimensions are a latitude and a longitude" + none},
      {nc2rec, {"in.rec", "out"}, "nc2rec: \"in.rec\" cannot be read as netCDF"},
      // Dimensions named, and what would do.
      {nc2rec, {"wrf.nc", "out"}, "(T2: its last two dimensions are (south_north, west_east), which are not a latitude and a longitude in that order (known by their coordinates' units, standard_name or axis, or by names such as lat and lon); a projected grid (WRF's south_north, west_east) goes to one with cdo remapbil first)" + none},
      {nc2rec, {"swapped.nc", "out"}, "(t: its last two dimensions are (lon, lat): a longitude before a latitude, where a record's rows are latitudes; turn them with ncpdq -a lat,lon first)" + none},
      {nc2rec, {"member.nc", "out"}, "nc2rec: the variable v of \"member.nc\" has the dimensions (member, lat, lon): a record's label holds a time step and a level beside the grid, not member (2 values); select one first, e.g. ncks -d member,0 member.nc one.nc" + none},
      {nc2rec, {"member5.nc", "out"}, "has the dimensions (time, member, lev, lat, lon): a record's label holds a time step and a level beside the grid, not member (2 values)"},
      {nc2rec, {"cut.nc", "out"}, "nc2rec: \"cut.nc\" is shorter than its header says: its variables hold at least 1440 bytes, the file has 1000; it was cut short or is still being written; nothing was written; ended with NC2REC -1\n"},
      {nc2rec, {"cut4.nc", "out"}, "nc2rec: \"cut4.nc\" cannot be read as netCDF: NetCDF: HDF error (an HDF5 file, as netCDF-4 files are, that the library cannot read at 3000 bytes: most often cut short by a copy or a download that stopped, or still being written; or an HDF5 file that is not netCDF-4); nothing was written; ended with NC2REC -1\n"},
      {rec2nc, {"--like", "cut4.nc", "in.rec", "out"}, "rec2nc: --like \"cut4.nc\" cannot be read as netCDF: NetCDF: HDF error (an HDF5 file"},
      {nc2rec, {"crafted_header.nc", "out"}, "nc2rec: \"crafted_header.nc\" cannot be read as netCDF: an attribute claims more bytes than the file holds; nothing was written; ended with NC2REC -1\n"},
      {nc2rec, {"empty_time.nc", "out"}, "nc2rec: \"empty_time.nc\" holds no field: the dimension time of v is empty" + none},
      // After four records: pr holds missing values at a packed density.
      {nc2rec, {"--density", "4", "model.nc", "out"}, "nc2rec: the variable pr of \"model.nc\" holds 4 missing values at step 14, level 0; density 4 would turn them into the field's minimum, densities 0 and 1 keep them" + none},
      {nc2rec, {"--name", "temperature_at_2m=TOOLONG", "names.nc", "out"}, "nc2rec: --name temperature_at_2m=TOOLONG: a record name is one to four letters, digits or signs, without blanks; ended with NC2REC -1\n"},
      {nc2rec, {"--name", "temperature_at_2m=T", "--name", "temperature_at_850hPa=T", "names.nc", "out"}, "the name T is chosen for two variables"},
      {nc2rec, {"--name", "tos=T", "names.nc", "out"}, "nc2rec: --name tos=T: \"names.nc\" has no variable tos that is mapped"},
      {nc2rec, {"int64_big.nc", "out"}, "nc2rec: the variable count holds the whole number 9007199254740993, beyond 2^53 (9007199254740992): a record holds doubles, which would round it" + none},
      // A file of 9.6 KB that declares 2^31 - 1 steps and wrote none.
      {nc2rec, {"declared_huge.nc", "out"}, "nc2rec: the variable v of \"declared_huge.nc\" declares 2147483647 x 2 x 3 values, more than 100000 times the file's"},
      {nc2rec, {"--like", "in.rec", "model.nc", "out"}, "nc2rec: \"model.nc\" has tas at level 0, which the first time step of \"in.rec\" lacks; --like writes each time step in the order of the first time step of \"in.rec\", which must hold the same names and levels as \"model.nc\"" + none},
      {nc2rec, {"--like", "model.rec", "tas.nc", "out"}, "nc2rec: the first time step of \"model.rec\" has ta at level 100000, which \"tas.nc\" lacks"},
      {nc2rec, {"--like", "nosuch.rec", "model.nc", "out"}, "nc2rec: --like \"nosuch.rec\" cannot be read: No such file or directory; nothing was written; ended with NC2REC -1\n"},
      {nc2rec, {"--like", "flat.nc", "model.nc", "out"}, "nc2rec: --like \"flat.nc\" holds no field (it looks like a netCDF file"},
      {rec2nc, {"cut.rec", "out"}, "rec2nc: \"cut.rec\" ends inside the record that begins at byte "},
      {rec2nc, {"in.rec", "in.rec"}, "rec2nc: the output \"in.rec\" is the input file; nothing was written; ended with REC2NC -4\n"},
      {rec2nc, {"in.rec", "./in.rec"}, "is the input file"},
      {rec2nc, {"model.nc", "out"}, "rec2nc: \"model.nc\" holds no record: it looks like a netCDF file; nc2rec converts it to a record file; nothing was written; ended with REC2NC -2\n"},
  };
  // Mistakes on the command line end before anything is opened, as xminy's
  // do: status 2, the sentence, then the usage.
  const row mistakes[] = {
      {rec2nc, {"--deflate", "12", "in.rec", "out"}, "rec2nc: --deflate takes a level from 1 to 9, not 12\n", true},
      {rec2nc, {"--calendar", "noleap", "in.rec", "out"}, "rec2nc: --calendar says how to count the time of --time-units, which is not given\n", true},
      {rec2nc, {"--time-units", "days since 2000-01-01", "--calendar", "lunar", "in.rec", "out"}, "rec2nc: --calendar takes a CF calendar", true},
      {rec2nc, {"--time-units", "foo", "in.rec", "out"}, "rec2nc: --time-units takes CF time units, a unit since a date, such as \"hours since 1979-01-01\" or \"days since 2000-01-01 00:00:00\", not \"foo\"\n", true},
      {rec2nc, {"--time-units=fortnights since 2000-01-01", "in.rec", "out"}, "--time-units takes CF time units", true},
      {rec2nc, {"--grid"}, "rec2nc: the option --grid lacks its value\n", true},
      {rec2nc, {"--time-unit", "days since 2000-01-01", "in.rec", "out"}, "rec2nc: the option --time-unit is not known\n", true},
      {rec2nc, {"in.rec"}, "rec2nc: rec2nc takes an input record file and an output netCDF file\n", true},
      {nc2rec, {"--density=x", "model.nc", "out"}, "nc2rec: --density takes a density from 0 to 32, not x\n", true},
      {nc2rec, {"--name", "tas", "model.nc", "out"}, "nc2rec: --name takes NCVAR=NAME", true},
      {nc2rec, {"--likes", "in.rec", "model.nc", "out"}, "nc2rec: the option --likes is not known\n", true},
      {nc2rec, {"model.nc", "a", "b"}, "nc2rec: nc2rec takes an input netCDF file and an output record file\n", true},
  };
  const std::string previous = "an earlier output\n";
  for (const std::span<const row> table : {std::span<const row>(rows), std::span<const row>(mistakes)})
    for (const row& r : table) {
      std::string trace;
      for (const std::string& a : r.args) trace += a + " ";
      SCOPED_TRACE(trace);
      fixture::write_file(dir / "out", bytes(previous.begin(), previous.end()));
      const std::string name = r.program == nc2rec ? "nc2rec" : "rec2nc";
      const auto res = fixture::run(r.program, dir.path(), name, r.args);
      if (r.usage) {
        EXPECT_EQ(res.exit_code, 2);
        EXPECT_EQ(res.out, "");
        EXPECT_NE(res.err.find("\nusage: " + name), std::string::npos) << res.err;
      } else {
        EXPECT_EQ(res.signal, SIGABRT);
      }
      EXPECT_NE(res.err.find(r.err), std::string::npos) << res.err;
      EXPECT_EQ(fixture::read_file(dir / "out"), bytes(previous.begin(), previous.end()));
      EXPECT_EQ(shell(dir, "ls -A | grep '^\\.' || true").out, "") << "a temporary file remains";
    }
  EXPECT_EQ(fixture::read_file(dir / "in.rec"), rec);
  // A missing input is never created.
  const auto missing = fixture::run(rec2nc, dir.path(), "rec2nc", {"typo.rec", "o.nc"});
  EXPECT_EQ(missing.exit_code, 127);
  struct stat st{};
  EXPECT_NE(::stat((dir / "typo.rec").c_str(), &st), 0);
  // Help and version create nothing.
  for (const std::string& tool : {rec2nc, nc2rec}) {
    const auto help = fixture::run(tool, dir.path(), "tool", {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("usage: ", 0), 0u);
  }
}

}  // namespace

namespace {

// The recipe users try first: subtract a climatology made by cdo from model
// output of three variables, one on pressure levels, with rows north to
// south, longitudes from -180, mid-month times and missing values. The
// record files hold time step outermost, then variable, then level, so
// the one-step climatology pairs field for field; the differences, back in
// netCDF, are cdo's own at every place, time and level, with the same
// missing values.
TEST(Bridge, ClimatologyRecipeMatchesCdoSub) {
  fixture::scratch_dir dir;
  ASSERT_EQ(corpus(dir, {"make", "model", "model.nc"}).exit_code, 0);
  ASSERT_EQ(tool(dir, CDO_PATH, {"-s", "timmean", "model.nc", "clim.nc"}).exit_code, 0);
  const auto m = tool(dir, nc2rec, {"model.nc", "m.rec"});
  ASSERT_EQ(m.exit_code, 0) << m.err;
  EXPECT_EQ(m.out.substr(0, 5 * 64), " GRID        14  tas          0      18      18  791106       0\n"
                                     " GRID        14  ta      100000      18      18  791106       0\n"
                                     " GRID        14  ta       85000      18      18  791106       0\n"
                                     " GRID        14  ta       50000      18      18  791106       0\n"
                                     " GRID        14  pr           0      18      18  791106       0\n");
  const auto c = tool(dir, nc2rec, {"clim.nc", "c.rec"});
  ASSERT_EQ(c.exit_code, 0) << c.err;
  EXPECT_NE(c.err.find("its steps are written in hours"), std::string::npos) << c.err;
  const auto x = tool(dir, XMINY_PATH, {"m.rec", "c.rec", "a.rec"});
  ASSERT_EQ(x.exit_code, 0) << x.out << x.err;
  ASSERT_EQ(tool(dir, rec2nc, {"--like", "model.nc", "a.rec", "a.nc"}).exit_code, 0);
  ASSERT_EQ(tool(dir, CDO_PATH, {"-s", "sub", "model.nc", "clim.nc", "ref.nc"}).exit_code, 0);
  const auto compared = corpus(dir, {"against-cdo", "a.nc", "ref.nc"});
  EXPECT_EQ(compared.out, "same\n") << compared.err;
  // cdo counts the same missing values in both (the Miss column of its info).
  const auto missing = [&](const std::string& file) {
    return shell(dir, "\"" CDO_PATH "\" -s info " + file + " | awk '{print $7}'").out;
  };
  EXPECT_EQ(missing("a.nc"), missing("ref.nc"));
  EXPECT_NE(missing("a.nc").find("\n4\n"), std::string::npos) << missing("a.nc");
  // The model output itself comes back with every value in its place.
  ASSERT_EQ(tool(dir, rec2nc, {"--grid", "regular", "m.rec", "m.nc"}).exit_code, 0);
  EXPECT_EQ(corpus(dir, {"same-meaning", "model.nc", "m.nc"}).out, "same\n");
}

// The labels nc2rec writes and the axis maps that rec2nc --like and the
// record table look them up in are one decision: for every file of the
// corpus, every record's step and level give back, through the file's own
// maps, a place of its variable, each place once and every place of every
// variable, and within a step a variable's levels in the file's order
// (the order nc2rec reads them in).
TEST(Bridge, TheAxisMapsGiveBackTheRecordsPlaces) {
  const char* kinds[] = {"model", "series_july", "daily", "double_missing", "mid_month", "big_time", "absolute",
                         "absolute_daily", "staggered", "cyclic", "hours", "names", "reanalysis", "download",
                         "cmip_falling", "cmip", "mask", "sigma", "own_names", "unsigned"};
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    fixture::scratch_dir dir;
    ASSERT_EQ(corpus(dir, {"make", kind, "in.nc"}).exit_code, 0);
    ASSERT_EQ(tool(dir, nc2rec, {"--invariant", "in.nc", "in.rec"}).exit_code, 0);
    // The records' (name, step, level), text passed over.
    const bytes rec = fixture::read_file(dir / "in.rec");
    std::vector<std::tuple<std::string, std::int32_t, std::int32_t>> records;
    const auto be = [&](std::size_t at, int n) {
      std::uint64_t v = 0;
      for (int i = 0; i < n; ++i) v = v << 8 | rec[at + static_cast<std::size_t>(i)];
      return v;
    };
    for (std::size_t at = 0; at + 4 <= rec.size();) {
      const std::size_t label_at = at + 4, data_at = label_at + be(at, 4) + 4;
      const auto word = [&](std::size_t k) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(be(label_at + 8 * k, 8))); };
      const auto text = [&](std::size_t k) { return std::string(reinterpret_cast<const char*>(&rec[label_at + 8 * k]), 4); };
      if (text(0) != "LABL" && text(0) != "CHAR") records.emplace_back(text(2), word(1), word(3));
      at = data_at + 4 + be(data_at, 4) + 4;
    }
    int nc = -1;
    ASSERT_EQ(nc_open((dir / "in.nc").c_str(), NC_NOWRITE, &nc), NC_NOERR);
    struct var_axes {
      std::optional<xminy::bridge::axis_map> time, level;
      std::set<std::pair<std::ptrdiff_t, std::ptrdiff_t>> seen;
      std::size_t places = 1;
      std::ptrdiff_t last_step = -1, last_level = -1;
    };
    std::map<std::string, var_axes> vars;
    for (const auto& [four, var] : xminy::bridge::mapped_variables(nc, {})) {
      var_axes& v = vars[four];
      int ndims = 0, dims[NC_MAX_VAR_DIMS];
      nc_inq_varndims(nc, var, &ndims);
      nc_inq_vardimid(nc, var, dims);
      for (int d = 0; d + 2 < ndims; ++d) {
        std::size_t length = 0;
        nc_inq_dimlen(nc, dims[d], &length);
        const int k = xminy::bridge::axis_kind(nc, dims[d]);
        if (k == xminy::bridge::time_axis_kind) v.time = xminy::bridge::map_time_axis(nc, dims[d], length, "in.nc");
        if (k == xminy::bridge::level_axis_kind) v.level = xminy::bridge::map_level_axis(nc, dims[d], length, "in.nc");
        v.places *= length;
      }
    }
    for (const auto& [name, step, level] : records) {
      ASSERT_TRUE(vars.contains(name));
      var_axes& v = vars[name];
      const std::ptrdiff_t t = v.time ? v.time->place_of(step) : 0;
      const std::ptrdiff_t l = v.level ? v.level->place_of(level) : 0;
      ASSERT_GE(t, 0) << "step " << step;
      ASSERT_GE(l, 0) << "level " << level;
      EXPECT_TRUE(v.seen.insert({t, l}).second) << "step " << step << " level " << level << " twice";
      if (t == v.last_step) {
        EXPECT_EQ(l, v.last_level + 1) << "level " << level;
      }
      v.last_step = t;
      v.last_level = l;
    }
    for (const auto& [name, v] : vars) EXPECT_EQ(v.seen.size(), v.places) << name;
    nc_close(nc);
  }
}

// A template's levels are taken where its labels, by nc2rec's rule, are
// the records' levels: depths of 1, 2 and 3 m are not levels 10, 20 and 30
// (a decimal scale that happens to fit), and sigma levels are found by the
// one scale they have in every file.
TEST(Bridge, LikeTakesLevelsByTheRuleTheyWereWrittenWith) {
  fixture::scratch_dir dir;
  std::ofstream(dir / "t.cdl")
      << "netcdf t {\ndimensions:\n  time = 1 ; depth = 3 ; lat = 1 ; lon = 2 ;\nvariables:\n"
         "  double time(time) ; time:units = \"days since 2000-01-01\" ;\n"
         "  double depth(depth) ; depth:units = \"m\" ; depth:axis = \"Z\" ; depth:positive = \"down\" ;\n"
         "  double lat(lat) ; lat:units = \"degrees_north\" ;\n  double lon(lon) ; lon:units = \"degrees_east\" ;\n"
         "  double to(time, depth, lat, lon) ;\n"
         "data:\n  time = 0 ; depth = 1, 2, 3 ; lat = 0 ; lon = 0, 180 ;\n  to = 1, 2, 3, 4, 5, 6 ;\n}\n";
  ASSERT_EQ(tool(dir, NCGEN_PATH, {"-o", "t.nc", "t.cdl"}).exit_code, 0);
  bytes rec;
  for (const int level : {10, 20, 30})
    rec = cat({rec, fixture::field({.name = "to  ", .level = level, .ilg = 2, .ilat = 1}, {1.0 * level, 2.0 * level})});
  fixture::write_file(dir / "deep.rec", rec);
  const auto deep = tool(dir, rec2nc, {"--like", "t.nc", "deep.rec", "deep.nc"});
  ASSERT_EQ(deep.exit_code, 0) << deep.err;
  EXPECT_NE(deep.err.find("the levels of lev (no level coordinate holds its 3 levels in its order)"), std::string::npos) << deep.err;
  const auto levels = tool(dir, NCDUMP_PATH, {"-v", "lev", "deep.nc"});
  EXPECT_NE(levels.out.find("lev = 10, 20, 30 ;"), std::string::npos) << levels.out;
  // The template's own levels come back as they were.
  ASSERT_EQ(tool(dir, nc2rec, {"t.nc", "t.rec"}).exit_code, 0);
  ASSERT_EQ(tool(dir, rec2nc, {"--like", "t.nc", "t.rec", "back.nc"}).exit_code, 0);
  EXPECT_NE(tool(dir, NCDUMP_PATH, {"-v", "depth", "back.nc"}).out.find("depth = 1, 2, 3 ;"), std::string::npos);
}

// Files as the field makes them: each maps with its meaning (values checked
// with xarray at their places) and the listing says what became of names
// and axes; or it is refused with its sentence (RefusedFilesWriteNothing).
TEST(Bridge, FilesOfTheFieldMapWithTheirMeaning) {
  struct row {
    std::string kind;
    std::vector<std::string> options;
    std::string listing;  // what the listing begins with
    std::string err;      // a notice on standard error, if any
  };
  // Word 7 is the grid word: the corpus's 3 x 2 grid, or none for a file
  // without coordinates.
  const std::string v_row = "       3       2     829       0\n", bare_row = "       3       2       0       0\n";
  const row rows[] = {
      {"mid_month", {}, " GRID       372  v            0" + v_row + " GRID      1080  v            0" + v_row,
       "nc2rec: the time of \"in.nc\" is in \"days since 2000-01-01\" with values that are not whole; its steps are "
       "written in hours: rec2nc --time-units \"hours since 2000-01-01\" --calendar noleap gives its dates back\n"},
      {"big_time", {}, " STEPS   time ARE INDICES FROM 0: its value 3000000000 is not a whole number within 32 bits\n"
                       " GRID         0  v            0" + v_row + " GRID         1  v            0" + v_row,
       "nc2rec: the steps of \"in.nc\" are the indices of its time from 0 (its value 3000000000 is not a whole number "
       "within 32 bits): its dates are not kept\n"},
      {"hours", {}, " GRID         6  v            0" + v_row + " GRID        12  v            0" + v_row, ""},
      {"names", {}, " NAME    temp  temperature_at_2m\n NAME    tem2  temperature_at_850hPa\n GRID         0  temp         0" + v_row, ""},
      {"names", {"--name", "temperature_at_850hPa=T850"},
       " NAME    temp  temperature_at_2m\n NAME    T850  temperature_at_850hPa\n GRID         0  temp         0" + v_row, ""},
      // tem2 keeps its own name; temperature takes the next one left.
      {"own_names", {}, " NAME    tem3  temperature\n GRID         0  temp         0" + v_row + " GRID         0  tem3         0" + v_row +
                            " GRID         0  tem2         0" + v_row, ""},
      {"double_missing", {}, " GRID         0  pr           0" + bare_row, ""},
      {"unsigned", {}, " GRID         0  u            0" + bare_row, ""},
      {"groups", {}, " GRID         0  v            0" + bare_row,
       "nc2rec: the groups /extra of \"in.nc\" are not read: only the variables of its root group are mapped\n"
       "nc2rec: left out of \"in.nc\": station (text)\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.kind);
    fixture::scratch_dir dir;
    ASSERT_EQ(corpus(dir, {"make", r.kind, "in.nc"}).exit_code, 0);
    std::vector<std::string> args = r.options;
    args.insert(args.end(), {"in.nc", "out.rec"});
    const auto res = tool(dir, nc2rec, args);
    ASSERT_EQ(res.exit_code, 0) << res.err;
    EXPECT_EQ(res.out.substr(0, r.listing.size()), r.listing);
    EXPECT_EQ(res.err, r.err);
    if (r.kind == "groups" || r.kind == "names" || r.kind == "own_names") continue;
    if (r.kind == "mid_month") {
      // The dates come back as they were, as cdo reads them.
      ASSERT_EQ(tool(dir, rec2nc, {"--time-units", "hours since 2000-01-01", "--calendar", "noleap", "out.rec", "dates.nc"}).exit_code, 0);
      const auto dates = [&](const std::string& f) { return tool(dir, CDO_PATH, {"-s", "showtimestamp", f}).out; };
      EXPECT_EQ(dates("dates.nc"), dates("in.nc"));
      EXPECT_NE(dates("in.nc").find("2000-01-16T12:00:00"), std::string::npos) << dates("in.nc");
    }
    ASSERT_EQ(tool(dir, rec2nc, {"--grid", "regular", "out.rec", "back.nc"}).exit_code, 0);
    EXPECT_EQ(corpus(dir, {"same-meaning", "in.nc", "back.nc"}).out, "same\n");
  }
}

// rec2nc's output after another tool: where the record table still agrees
// with the variables (cdo sub, ncdiff, cdo mulc keep the table and the
// shapes) the records come back under their labels; where the variables
// changed (a selection of names or steps), the file is mapped like any
// other, and one line says so.
TEST(Bridge, EditedFilesComeBackOrMapInWords) {
  fixture::scratch_dir dir;
  ASSERT_EQ(corpus(dir, {"make", "model", "model.nc"}).exit_code, 0);
  ASSERT_EQ(tool(dir, nc2rec, {"model.nc", "m.rec"}).exit_code, 0);
  const auto made = tool(dir, rec2nc, {"--time-units", "days since 2000-01-01", "m.rec", "m.nc"});
  ASSERT_EQ(made.exit_code, 0);
  struct row {
    std::string command;
    bool agrees;
    int records;
  };
  const row rows[] = {
      {"\"" CDO_PATH "\" -s sub m.nc m.nc e.nc", true, 30},
      {"\"" NCDIFF_PATH "\" -O m.nc m.nc e.nc", true, 30},
      {"\"" CDO_PATH "\" -s mulc,2 m.nc e.nc", true, 30},
      {"\"" CDO_PATH "\" -s selname,tas m.nc e.nc", false, 6},
      {"\"" CDO_PATH "\" -s seltimestep,2 m.nc e.nc", false, 5},
      {"\"" NCKS_PATH "\" -O -v tas m.nc e.nc", false, 6},
      {"\"" NCKS_PATH "\" -O -d time,1,2 m.nc e.nc", false, 10},
      {"\"" PYTHON_PATH "\" -c \"import xarray; xarray.open_dataset('m.nc').isel(time=[0, 2]).to_netcdf('e.nc')\"", false, 10},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.command);
    ASSERT_EQ(shell(dir, r.command).exit_code, 0);
    const auto res = tool(dir, nc2rec, {"e.nc", "e.rec"});
    ASSERT_EQ(res.exit_code, 0) << res.err;
    EXPECT_NE(res.out.find("0    " + std::to_string(r.records).insert(0, r.records < 10 ? " " : "") + " RECORDS WRITTEN."),
              std::string::npos) << res.out;
    if (r.agrees) {
      EXPECT_EQ(label_lines(res.out), label_lines(made.out));
      EXPECT_EQ(res.err, "");
    } else {
      EXPECT_NE(res.err.find("nc2rec: the record table of \"e.nc\" does not agree with its variables ("), std::string::npos) << res.err;
      EXPECT_NE(res.err.find("the file is mapped like any other netCDF file\n"), std::string::npos) << res.err;
    }
  }
  // cdo takes none of the table for data: the variables it lists are the
  // three fields.
  const auto names = shell(dir, "\"" CDO_PATH "\" -s showname m.nc");
  EXPECT_EQ(names.out, " tas ta pr\n") << names.err;
}

// The record table of a series takes the words of one time step, however
// many steps: ncdump -h of years of output stays a page, and the table
// still gives back every record, also after cdo carried it along.
TEST(Bridge, TheRecordTableOfASeriesIsTheSizeOfAStep) {
  fixture::scratch_dir dir;
  bytes rec;
  for (int step = 0; step < 2000; ++step) {
    rec = cat({rec, fixture::field({.nstep = 6 * step, .name = "tas ", .level = 0, .ilg = 3, .ilat = 2}, std::vector<double>(6, step))});
    for (const int level : {1000, 850, 500})
      rec = cat({rec, fixture::field({.nstep = 6 * step, .name = "ta  ", .level = level, .ilg = 3, .ilat = 2},
                                     std::vector<double>(6, level))});
  }
  fixture::write_file(dir / "in.rec", rec);
  ASSERT_EQ(tool(dir, rec2nc, {"--grid", "regular", "in.rec", "in.nc"}).exit_code, 0);
  const auto header = tool(dir, NCDUMP_PATH, {"-h", "in.nc"});
  EXPECT_LT(header.out.size(), 4096u) << header.out;
  EXPECT_NE(header.out.find(":xminy_record_file = 8000 ;"), std::string::npos) << header.out;
  ASSERT_EQ(tool(dir, nc2rec, {"in.nc", "back.rec"}).exit_code, 0);
  EXPECT_EQ(fixture::read_file(dir / "back.rec"), rec);
  ASSERT_EQ(tool(dir, CDO_PATH, {"-s", "mulc,1", "in.nc", "cdo.nc"}).exit_code, 0);
  const auto carried = tool(dir, nc2rec, {"cdo.nc", "cdo.rec"});
  ASSERT_EQ(carried.exit_code, 0);
  EXPECT_EQ(carried.err, "");
  EXPECT_EQ(fixture::read_file(dir / "cdo.rec"), rec);
}

// Crafted record tables are never trusted: each is mapped like any other
// file, with its words, and nothing is read beyond what the file holds.
TEST(Bridge, CraftedRecordTablesAreNotTrusted) {
  for (const std::string what : {"negative_ilg", "labl_on_field", "long_count", "sixteen_counts", "huge_count", "no_text",
                                  "zeros", "runs_huge", "runs_cut", "runs_overflow"}) {
    SCOPED_TRACE(what);
    fixture::scratch_dir dir;
    fixture::write_file(dir / "in.rec", sample(0));
    ASSERT_EQ(tool(dir, rec2nc, {"in.rec", "in.nc"}).exit_code, 0);
    ASSERT_EQ(corpus(dir, {"retable", "in.nc", what}).exit_code, 0);
    const auto res = tool(dir, nc2rec, {"in.nc", "out.rec"});
    EXPECT_EQ(res.exit_code, 0) << res.err;
    EXPECT_NE(res.err.find("the file is mapped like any other netCDF file"), std::string::npos) << res.err;
    EXPECT_NE(res.out.find(" GRID         0  TEMP       500       5       3       0       0\n"), std::string::npos) << res.out;
  }
}

// The netCDF form stays within a small multiple of the data, and takes time
// in proportion to the records: records whose step and level rise together
// are listed, not spread over a time x level grid; records of one label
// beyond the first go to one list beside it. Both come back byte for byte.
TEST(Bridge, SparseAndRepeatedPlacesStaySmall) {
  for (const bool repeated : {false, true}) {
    SCOPED_TRACE(repeated);
    fixture::scratch_dir dir;
    bytes rec;
    for (int k = 0; k < 2000; ++k)  // a record table larger than 64 KiB
      rec = cat({rec, fixture::field({.nstep = repeated ? 0 : k, .level = repeated ? 1 : k, .ilg = 3, .ilat = 2},
                                     std::vector<double>(6, k))});
    fixture::write_file(dir / "in.rec", rec);
    ASSERT_EQ(tool(dir, rec2nc, {"in.rec", "out.nc"}).exit_code, 0);
    struct stat st{};
    ASSERT_EQ(::stat((dir / "out.nc").c_str(), &st), 0);
    EXPECT_LT(st.st_size, 2 * static_cast<off_t>(rec.size()));
    const std::string listed = repeated ? "double TEMP_2(TEMP_2_field, lat, lon) ;" : "double TEMP(TEMP_field, lat, lon) ;";
    EXPECT_NE(tool(dir, NCDUMP_PATH, {"-h", "out.nc"}).out.find(listed), std::string::npos);
    ASSERT_EQ(tool(dir, nc2rec, {"out.nc", "back.rec"}).exit_code, 0);
    EXPECT_EQ(fixture::read_file(dir / "back.rec"), rec);
  }
}

}  // namespace

namespace {

// rec2nc and nc2rec interrupted mid-run: their listing goes to a FIFO that
// the test reads only after the signal, so each waits, its output half
// made under its hidden temporary name. The signal removes the temporary;
// the earlier output keeps its bytes, and nothing hidden is left.
TEST(Bridge, InterruptedRunsLeaveTheEarlierOutputAndNoTemporary) {
  fixture::scratch_dir dir;
  fixture::write_file(dir / "many.rec", many_fields(20000, 4, 2));
  ASSERT_EQ(tool(dir, rec2nc, {"many.rec", "many.nc"}).exit_code, 0);
  struct interrupted {
    std::string program, input, output;
    const char* signal;
    int status;
  };
  const interrupted cases[] = {{rec2nc, "many.rec", "out.nc", "INT", 130},
                               {nc2rec, "many.nc", "out.rec", "TERM", 143},
                               {rec2nc, "many.rec", "out.nc", "HUP", 129}};
  const bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  for (const interrupted& c : cases) {
    const std::string name = c.program.substr(c.program.rfind('/') + 1);
    SCOPED_TRACE(name + " " + c.signal);
    fixture::write_file(dir / c.output, earlier);
    const std::string script =
        "set -m; exec 4>&2 2>/dev/null; rm -f lst; mkfifo lst; { \"$0\" \"$1\" \"$2\" >lst 2>err & } ; pid=$!; exec 5<lst; "
        "for i in $(seq 1000); do ls -A | grep -q \"^\\.$2\\.\" && break; sleep 0.01; done; sleep 0.2; "
        "kill -" + std::string(c.signal) + " $pid; cat <&5 >/dev/null; wait $pid; s=$?; cat err >&4; exit $s";
    const auto r = fixture::run("/bin/bash", dir.path(), "bash", {"-c", script, c.program, c.input, c.output});
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    EXPECT_EQ(r.err, name + ": interrupted by SIG" + c.signal + "; the unfinished output was removed (any earlier \"" +
                         c.output + "\" is as it was); ended with status " + std::to_string(c.status) + "\n");
    EXPECT_EQ(fixture::read_file(dir / c.output), earlier);
    expect_nothing_hidden(dir.path());
  }
  // A listing piped into a reader that stops early: the same end, by SIGPIPE.
  fixture::write_file(dir / "out.nc", earlier);
  const auto piped = fixture::run("/bin/bash", dir.path(), "bash",
                                  {"-c", "\"$0\" many.rec out.nc 2>err | head -n 1 >/dev/null; s=${PIPESTATUS[0]}; "
                                         "cat err >&2; exit $s", rec2nc});
  EXPECT_EQ(piped.exit_code, 128 + SIGPIPE) << piped.err;
  EXPECT_EQ(piped.err, "rec2nc: interrupted by SIGPIPE; the unfinished output was removed (any earlier \"out.nc\" is "
                       "as it was); ended with status 141\n");
  EXPECT_EQ(fixture::read_file(dir / "out.nc"), earlier);
  expect_nothing_hidden(dir.path());
}

// Every tool takes the same lock on the output it writes: nc2rec or rec2nc
// given the file an xminy run is writing is refused before it makes
// anything, and xminy's result is the one that stays.
TEST(Bridge, AnOutputAnotherRunWritesIsRefused) {
  fixture::scratch_dir dir;
  fixture::write_file(dir / "m.rec", many_fields(40, 4, 2));
  fixture::write_file(dir / "c.rec", many_fields(1, 4, 2));
  ASSERT_EQ(tool(dir, rec2nc, {"m.rec", "m.nc"}).exit_code, 0);
  ASSERT_EQ(tool(dir, XMINY_PATH, {"m.rec", "c.rec", "alone.rec"}).exit_code, 0);
  for (const std::string& other : {nc2rec, rec2nc}) {
    const std::string name = other.substr(other.rfind('/') + 1);
    SCOPED_TRACE(name);
    const std::string input = name == "nc2rec" ? "m.nc" : "m.rec";
    const std::string script =
        "rm -f in same.rec; mkfifo in && { \"$0\" in c.rec same.rec >/dev/null 2>&1 & } && pid=$! && "
        "for i in $(seq 500); do [ -e same.rec ] && break; sleep 0.01; done; sleep 0.2; "
        "\"$1\" \"$2\" same.rec >/dev/null 2>err; s=$?; exec 3>in; cat m.rec >&3; exec 3>&-; wait $pid || exit 99; "
        "cat err >&2; exit $s";
    const auto r = fixture::run("/bin/bash", dir.path(), "bash", {"-c", script, XMINY_PATH, other, input});
    EXPECT_EQ(r.exit_code, 127) << r.err;
    EXPECT_EQ(r.err, name + ": \"same.rec\" is not written: another run is writing this file; a file is written by one "
                     "run at a time; ended with status 127\n");
    EXPECT_EQ(fixture::read_file(dir / "same.rec"), fixture::read_file(dir / "alone.rec"));
    expect_nothing_hidden(dir.path());
  }
}


// A netCDF-4 file on which the library itself spins or crashes cannot take
// nc2rec with it: the library reads it in a process of its own, bounded,
// and nc2rec says what became of it, nothing written, the earlier output
// as it was, no temporary left; the same file read whole is converted.
TEST(Bridge, ALibraryThatSpinsOrCrashesIsBounded) {
  fixture::scratch_dir dir;
  ASSERT_EQ(shell(dir, "\"" CDO_PATH "\" -s -f nc4 -random,r24x12 r4.nc").exit_code, 0);
  const bytes earlier = {1, 2, 3};
  struct row {
    const char* how;
    std::string said;
  };
  const row rows[] = {
      {"spin", "nc2rec: \"r4.nc\" could not be read: the netCDF library, reading it in a process of its own, went on "
               "for 1 s of CPU time without finishing (XMINY_NC_SECONDS sets the bound), as it does on a damaged "
               "netCDF-4 (HDF5) file; nothing was written; ended with NC2REC -1\n"},
      {"crash", "nc2rec: \"r4.nc\" could not be read: the netCDF library, reading it in a process of its own, ended "
                "with Segmentation fault, as it does on a damaged netCDF-4 (HDF5) file; nothing was written; ended "
                "with NC2REC -1\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.how);
    fixture::write_file(dir / "out.rec", earlier);
    const auto res = fixture::run(NC2REC_BROKEN_PATH, dir.path(), "nc2rec", {"r4.nc", "out.rec"},
                                  {std::string("XMINY_TEST_LIBRARY=") + r.how, "XMINY_NC_SECONDS=1"});
    EXPECT_EQ(res.signal, SIGABRT) << res.err;
    EXPECT_EQ(res.err, r.said);
    EXPECT_EQ(fixture::read_file(dir / "out.rec"), earlier);
    expect_nothing_hidden(dir.path());
  }
  // A netCDF-4 file behind a user block (HDF5's signature at byte 512) is
  // read in the bounded process too.
  bytes blocked(512, 0);
  const bytes r4 = fixture::read_file(dir / "r4.nc");
  blocked.insert(blocked.end(), r4.begin(), r4.end());
  fixture::write_file(dir / "u4.nc", blocked);
  const auto user_block = fixture::run(NC2REC_BROKEN_PATH, dir.path(), "nc2rec", {"u4.nc", "u.rec"},
                                       {"XMINY_TEST_LIBRARY=spin", "XMINY_NC_SECONDS=1"});
  EXPECT_EQ(user_block.signal, SIGABRT) << user_block.err;
  EXPECT_NE(user_block.err.find("went on for 1 s of CPU time without finishing"), std::string::npos) << user_block.err;
  const auto whole = fixture::run(NC2REC_BROKEN_PATH, dir.path(), "nc2rec", {"r4.nc", "new.rec"});
  EXPECT_EQ(whole.exit_code, 0) << whole.err;
  EXPECT_NE(whole.out.find("0     1 RECORDS WRITTEN.\n"), std::string::npos) << whole.out;
}

// What CF links to a variable: a cell measure on the grid is said by nc2rec
// (no record carries it) and given back by rec2nc --like with the
// attribute that names it; a member cut to one (ncks -d realization,1)
// keeps which member it was, as a scalar coordinate, said.
TEST(Bridge, WhatCfLinksIsKeptOrSaid) {
  fixture::scratch_dir dir;
  std::ofstream(dir / "cm.cdl")
      << "netcdf cm {\ndimensions:\n  time = 2 ; lat = 2 ; lon = 3 ;\nvariables:\n"
         "  double time(time) ; time:units = \"days since 2000-01-01\" ;\n"
         "  double lat(lat) ; lat:units = \"degrees_north\" ;\n  double lon(lon) ; lon:units = \"degrees_east\" ;\n"
         "  double tas(time, lat, lon) ; tas:cell_measures = \"area: areacella\" ;\n"
         "  double areacella(lat, lon) ; areacella:units = \"m2\" ;\n"
         "data:\n  time = 0, 1 ; lat = -45, 45 ; lon = 0, 120, 240 ;\n  tas = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 ;\n"
         "  areacella = 5, 5, 5, 6, 6, 6 ;\n}\n";
  ASSERT_EQ(tool(dir, NCGEN_PATH, {"-o", "cm.nc", "cm.cdl"}).exit_code, 0);
  const auto in = tool(dir, nc2rec, {"--invariant", "cm.nc", "cm.rec"});
  ASSERT_EQ(in.exit_code, 0);
  EXPECT_NE(in.err.find("left out of \"cm.nc\": areacella (the cell measure another variable's cell_measures names, "
                        "which no record carries; rec2nc --like gives it back from the template)"),
            std::string::npos)
      << in.err;
  ASSERT_EQ(tool(dir, rec2nc, {"--like", "cm.nc", "cm.rec", "back.nc"}).exit_code, 0);
  const auto dump = tool(dir, NCDUMP_PATH, {"back.nc"});
  EXPECT_NE(dump.out.find("tas:cell_measures = \"area: areacella\" ;"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("areacella =\n  5, 5, 5,\n  6, 6, 6 ;"), std::string::npos) << dump.out;

  std::ofstream(dir / "member.cdl")
      << "netcdf member {\ndimensions:\n  time = 1 ; realization = 1 ; lat = 1 ; lon = 2 ;\nvariables:\n"
         "  double time(time) ; time:units = \"days since 2000-01-01\" ;\n"
         "  int realization(realization) ; realization:standard_name = \"realization\" ;\n"
         "  double lat(lat) ; lat:units = \"degrees_north\" ;\n  double lon(lon) ; lon:units = \"degrees_east\" ;\n"
         "  double tas(time, realization, lat, lon) ;\n"
         "data:\n  time = 0 ; realization = 7 ; lat = 0 ; lon = 0, 180 ;\n  tas = 1, 2 ;\n}\n";
  ASSERT_EQ(tool(dir, NCGEN_PATH, {"-o", "member.nc", "member.cdl"}).exit_code, 0);
  ASSERT_EQ(tool(dir, nc2rec, {"member.nc", "member.rec"}).exit_code, 0);
  // The member's dimension of one value and its coordinate come back where
  // the template has them: the layout cdo sees (its z-axis), which member
  // it was, and the same records through nc2rec.
  const auto like = tool(dir, rec2nc, {"--like", "member.nc", "member.rec", "m.nc"});
  ASSERT_EQ(like.exit_code, 0);
  EXPECT_EQ(like.err, "");
  const auto member = tool(dir, NCDUMP_PATH, {"m.nc"});
  EXPECT_NE(member.out.find("double tas(time, realization, lat, lon) ;"), std::string::npos) << member.out;
  EXPECT_NE(member.out.find(" realization = 7 ;"), std::string::npos) << member.out;
  ASSERT_EQ(tool(dir, nc2rec, {"m.nc", "back.rec"}).exit_code, 0);
  EXPECT_EQ(fixture::read_file(dir / "back.rec"), fixture::read_file(dir / "member.rec"));
  const std::string path = tools_on_path();
  const auto cdo = shell(dir, path + "cdo -s zaxisdes member.nc >a; cdo -s zaxisdes m.nc >b; diff a b; cdo sub member.nc m.nc d.nc 2>&1");
  EXPECT_EQ(cdo.out + cdo.err, "");
}

// Yearly files converted one by one and joined with cat count their steps
// each from its own start: rec2nc says why their steps repeat, and what to
// do instead.
TEST(Bridge, RecordFilesJoinedByCatAreSaid) {
  fixture::scratch_dir dir;
  for (const char* year : {"2000", "2001"}) {
    std::ofstream(dir / (std::string(year) + ".cdl"))
        << "netcdf y {\ndimensions:\n  time = 2 ; lat = 1 ; lon = 2 ;\nvariables:\n"
        << "  double time(time) ; time:units = \"days since " << year << "-01-01\" ;\n"
        << "  double lat(lat) ; lat:units = \"degrees_north\" ;\n  double lon(lon) ; lon:units = \"degrees_east\" ;\n"
        << "  double t(time, lat, lon) ;\ndata:\n  time = 0, 1 ; lat = 0 ; lon = 0, 180 ;\n  t = 1, 2, 3, 4 ;\n}\n";
    ASSERT_EQ(tool(dir, NCGEN_PATH, {"-o", std::string(year) + ".nc", std::string(year) + ".cdl"}).exit_code, 0);
    ASSERT_EQ(tool(dir, nc2rec, {std::string(year) + ".nc", std::string(year) + ".rec"}).exit_code, 0);
  }
  ASSERT_EQ(shell(dir, "cat 2000.rec 2001.rec > both.rec").exit_code, 0);
  const auto r = tool(dir, rec2nc, {"both.rec", "both.nc"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "rec2nc: records of \"t\" in \"both.rec\" come again at steps it already holds (from record 3 on, "
                   "step 0), and are kept apart in the variable t_2: the steps begin again, as in record files of "
                   "several periods joined with cat, each counting its steps from its own start; join the netCDF files "
                   "first (cdo mergetime, ncrcat) and convert them at once, or give rec2nc each record file alone\n");
}

// Where an output's name leads, each tool of the bridge writes whole: a new
// output is claimed at the start (a run on it meanwhile is refused) and
// gone again after a failed run; a symbolic link stays a link, an earlier
// file keeps its permissions; a FIFO is written as it goes by nc2rec and
// refused by rec2nc (netCDF is written by seeking), never replaced by a file.
TEST(Bridge, OutputsAreWholeWhereverTheirNameLeads) {
  fixture::scratch_dir dir;
  fixture::write_file(dir / "m.rec", many_fields(3, 4, 2));
  fixture::write_file(dir / "c.rec", many_fields(1, 4, 2));
  ASSERT_EQ(tool(dir, rec2nc, {"m.rec", "m.nc"}).exit_code, 0);
  ASSERT_EQ(tool(dir, nc2rec, {"m.nc", "back.rec"}).exit_code, 0);
  const std::string path = tools_on_path();
  {
    // nc2rec waits on a FIFO for its input, its new output claimed.
    const auto r = shell(dir, path + "rm -f in new.rec; mkfifo in; { nc2rec in new.rec >/dev/null 2>&1 & }; pid=$!; "
                                     "for i in $(seq 500); do [ -e new.rec ] && break; sleep 0.01; done; "
                                     "xminy m.rec c.rec new.rec >/dev/null 2>err; s=$?; kill -TERM $pid; wait $pid; "
                                     "cat err >&2; [ ! -e new.rec ] || exit 98; exit $s");
    EXPECT_EQ(r.exit_code, 127) << r.err;
    EXPECT_NE(r.err.find("xminy: unit 3 (new.rec): not written: another run is writing this file"), std::string::npos)
        << r.err;
  }
  for (const auto& [program, input, output] :
       {std::tuple{nc2rec, "m.nc", "out.rec"}, std::tuple{rec2nc, "m.rec", "out.nc"}}) {
    SCOPED_TRACE(program);
    // Through a link, over a file of mode 600.
    std::filesystem::create_directory(dir / "data");
    fixture::write_file(dir / "data/real", bytes{1, 2, 3});
    ::chmod((dir / "data/real").c_str(), 0600);
    std::filesystem::remove(dir / output);
    std::filesystem::create_symlink("data/real", dir / output);
    ASSERT_EQ(tool(dir, program, {input, output}).exit_code, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / output));
    struct stat st{};
    ASSERT_EQ(::stat((dir / "data/real").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_GT(st.st_size, 3);
    std::filesystem::remove(dir / output);
    std::filesystem::remove_all(dir / "data");
    // A new output of a refused run is not left behind.
    EXPECT_NE(tool(dir, program, {"nosuch", output}).exit_code, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / output));
    expect_nothing_hidden(dir.path());
  }
  // A FIFO: nc2rec writes into it, rec2nc refuses it; it stays a FIFO.
  const auto fifo = shell(dir, path + "rm -f f; mkfifo f; { cat f > got & }; nc2rec m.nc f >/dev/null; s=$?; wait; "
                                      "[ -p f ] || exit 97; cmp got back.rec || exit 96; exit $s");
  EXPECT_EQ(fifo.exit_code, 0) << fifo.err;
  const auto refused = shell(dir, path + "rec2nc m.rec f >/dev/null 2>err; s=$?; [ -p f ] || exit 97; cat err >&2; exit $s");
  EXPECT_EQ(refused.exit_code, 127) << refused.err;
  EXPECT_NE(refused.err.find("rec2nc: the output \"f\" is a pipe or a device, and a netCDF file is written by "
                             "seeking"),
            std::string::npos)
      << refused.err;
  expect_nothing_hidden(dir.path());
}

}  // namespace

namespace {

// "Data minus reference" as users run it through the bridge: whatever path
// each file took (cdo after rec2nc, cdo mulc keeping the record table,
// another experiment whose variables ncks sorted, a climatology of a
// series that starts in July), xminy's difference is cdo's or NCO's, value
// by value at every name, level and step, and xminy pairs no two fields of
// different names or levels.
TEST(Bridge, PairsMeanTheSameWhateverPathTheFilesTook) {
  struct row {
    const char* workflow;
    std::string script;  // leaves the difference in d.rec and the reference in ref.nc
  };
  const std::string py = "\"" PYTHON_PATH "\" \"" BRIDGE_CORPUS_SCRIPT "\"";
  const row rows[] = {
      {"cdo timmean of rec2nc's file",
       "nc2rec model.nc A.rec && rec2nc --grid regular A.rec A.nc && cdo -s timmean A.nc tm.nc && "
       "nc2rec tm.nc tm.rec && xminy A.rec tm.rec d.rec 2>pairs && cdo -s sub A.nc tm.nc ref.nc"},
      {"cdo mulc keeps the record table, timmean does not",
       "nc2rec model.nc A.rec && rec2nc --grid regular A.rec A.nc && cdo -s mulc,2 A.nc M.nc && nc2rec M.nc M.rec && "
       "cdo -s timmean M.nc tm.nc && nc2rec tm.nc tm.rec && xminy M.rec tm.rec d.rec 2>pairs && "
       "cdo -s sub M.nc tm.nc ref.nc"},
      {"another experiment, its variables sorted by ncks",
       py + " make model_b b.nc && \"" NCKS_PATH "\" -4 -O b.nc expB.nc && nc2rec model.nc A.rec && "
            "nc2rec --like A.rec expB.nc B.rec && xminy A.rec B.rec d.rec 2>pairs && "
            "\"" NCDIFF_PATH "\" -O model.nc expB.nc ref.nc 2>/dev/null"},
      // A monthly climatology laid out on a series that starts in July.
      {"a climatology of a series that starts in July",
       py + " make series_july series.nc && cdo -s ymonmean series.nc clim.nc && "
            "nc2rec series.nc series.rec && nc2rec --ymon series.nc clim.nc clim.rec && "
            "xminy series.rec clim.rec d.rec 2>pairs && cdo -s ymonsub series.nc clim.nc ref.nc"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.workflow);
    fixture::scratch_dir dir;
    ASSERT_EQ(corpus(dir, {"make", "model", "model.nc"}).exit_code, 0);
    const std::string path = tools_on_path();
    const auto ran = shell(dir, path + "set -e; { " + r.script + "; } >/dev/null");
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(fixture::read_file(dir / "pairs"), bytes{}) << "xminy paired fields of different names or levels";
    ASSERT_EQ(tool(dir, rec2nc, {"--grid", "regular", "d.rec", "d.nc"}).exit_code, 0);
    EXPECT_EQ(corpus(dir, {"against-cdo", "d.nc", "ref.nc"}).out, "same\n");
  }
}

}  // namespace

namespace {

// Where a field sits, when the labels alone cannot say it: levels that are
// not whole numbers in either direction, a longitude axis with a cyclic
// column, a field without time beside a series, the files given in the
// wrong order. Each either gives the difference the netCDF originals give
// (here: the same field in both files, so zero at every place) or says on
// standard error what to do; never a wrong difference in silence.
TEST(Bridge, WhereAFieldSitsIsKeptOrSaid) {
  const std::string sigma =
      "netcdf s {\ndimensions: time = UNLIMITED ; lev = 3 ; lat = 2 ; lon = 2 ;\nvariables:\n"
      "  double time(time) ; time:units = \"days since 2000-01-01\" ;\n"
      "  double lev(lev) ; lev:standard_name = \"atmosphere_sigma_coordinate\" ; lev:positive = \"down\" ; lev:axis = \"Z\" ;\n"
      "  double lat(lat) ; lat:units = \"degrees_north\" ;\n  double lon(lon) ; lon:units = \"degrees_east\" ;\n"
      "  double t(time, lev, lat, lon) ;\ndata:\n  time = 0 ; lat = -45, 45 ; lon = 0, 180 ;\n";
  const std::string grid = "netcdf g {\ndimensions: lat = 2 ; lon = LEN ;\nvariables:\n"
                           "  double lat(lat) ; lat:units = \"degrees_north\" ;\n"
                           "  double lon(lon) ; lon:units = \"degrees_east\" ;\n  double t(lat, lon) ;\ndata:\n  lat = -45, 45 ;\n";
  const std::string series = "netcdf m {\ndimensions: time = UNLIMITED ; lat = 2 ; lon = 2 ;\nvariables:\n"
                             "  double time(time) ; time:units = \"days since 2000-01-01\" ;\n"
                             "  double lat(lat) ; lat:units = \"degrees_north\" ;\n"
                             "  double lon(lon) ; lon:units = \"degrees_east\" ;\n"
                             "  double orog(lat, lon) ;\n  double tas(time, lat, lon) ;\ndata:\n"
                             "  time = 0, 31, 60, 91 ; lat = -45, 45 ; lon = 0, 180 ;\n  orog = 100, 200, 300, 400 ;\n"
                             "  tas = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 ;\n}\n";
  struct row {
    const char* what;
    std::string script;  // leaves the difference in d.rec
    std::string said;    // on standard error; empty: the difference is zero at every place, nothing said of pairs
  };
  const row rows[] = {
      {"sigma levels in opposite directions, paired by position",
       "nc2rec up.nc up.rec && nc2rec down.nc down.rec && xminy up.rec down.rec d.rec",
       "their names or levels differ"},
      {"sigma levels in opposite directions, put in one order",
       "nc2rec up.nc up.rec && nc2rec --like up.rec down.nc down.rec && xminy up.rec down.rec d.rec", ""},
      {"sigma levels of files whose other levels differ",
       "nc2rec up.nc a.rec && cdo -s sellevel,0.5,0.9 up.nc two.nc && nc2rec two.nc b.rec && xminy b.rec a.rec d.rec",
       ""},
      {"a cyclic column from -180 against 0 to 270",
       "nc2rec cyclic.nc a.rec && nc2rec plain.nc b.rec && xminy a.rec b.rec d.rec", ""},
      {"a last column at the first's longitude that holds values of its own",
       "! nc2rec notcyclic.nc a.rec && test ! -e a.rec",
       "but the variable t holds other values there (time index 0, level index 0, row 0: 5 against 1), so it is not a "
       "repeat of the first column; keep the columns wanted with ncks -d lon,0,3; nothing was written"},
      {"a field without time beside a series, less its climatology",
       "cdo -s timmean model.nc clim.nc && cdo -s sub model.nc clim.nc ref.nc && nc2rec model.nc m.rec && "
       "nc2rec clim.nc c.rec && xminy m.rec c.rec a.rec && rec2nc --like model.nc a.rec a.nc && "
       "cdo -s sub -selname,tas ref.nc a.nc z.nc && nc2rec z.nc d.rec",
       "left out of \"model.nc\", having no time beside variables that have it: orog (nc2rec --invariant"},
      {"the climatology given first",
       "cdo -s timmean model.nc clim.nc && nc2rec model.nc m.rec && nc2rec clim.nc c.rec && xminy c.rec m.rec d.rec",
       "xminy: the second file \"m.rec\" holds more fields than the first file paired with (1 used; it was never read "
       "to its end): were the files given in the wrong order?"},
      {"one regional grid, its coordinates in double and in single precision",
       "nc2rec east.nc a.rec && nc2rec eastf.nc b.rec && xminy a.rec b.rec d.rec", ""},
      {"two regional grids of one size", "nc2rec east.nc a.rec && nc2rec west.nc b.rec && xminy a.rec b.rec d.rec",
       "xminy: field 1 of the first file (\"t\" at level 0, step 0) is paired with \"t\" at level 0, step 0 in the "
       "second file \"b.rec\": their grid words differ ("},
      {"two regional grids of one size, through --like",
       "nc2rec east.nc a.rec && ! nc2rec --like a.rec west.nc b.rec && test ! -e b.rec",
       "nc2rec: \"west.nc\" has t at level 0 on another grid than \"a.rec\" (grid words "},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    fixture::scratch_dir dir;
    std::ofstream(dir / "up.cdl") << sigma << "  lev = 0.5, 0.9, 0.995 ;\n  t = 250, 251, 252, 253, 270, 271, 272, 273, 290, 291, 292, 293 ;\n}\n";
    std::ofstream(dir / "down.cdl") << sigma << "  lev = 0.995, 0.9, 0.5 ;\n  t = 290, 291, 292, 293, 270, 271, 272, 273, 250, 251, 252, 253 ;\n}\n";
    std::string cyclic = grid, plain = grid;
    cyclic.replace(cyclic.find("LEN"), 3, "5");
    plain.replace(plain.find("LEN"), 3, "4");
    std::ofstream(dir / "cyclic.cdl") << cyclic << "  lon = -180, -90, 0, 90, 180 ;\n  t = 1, 2, 3, 4, 1, 11, 12, 13, 14, 11 ;\n}\n";
    std::ofstream(dir / "notcyclic.cdl") << cyclic << "  lon = -180, -90, 0, 90, 180 ;\n  t = 1, 2, 3, 4, 5, 11, 12, 13, 14, 15 ;\n}\n";
    std::ofstream(dir / "plain.cdl") << plain << "  lon = 0, 90, 180, 270 ;\n  t = 3, 4, 1, 2, 13, 14, 11, 12 ;\n}\n";
    std::ofstream(dir / "model.cdl") << series;
    std::string east = grid, west = grid;
    east.replace(east.find("LEN"), 3, "2");
    west.replace(west.find("LEN"), 3, "2");
    std::string eastf = east;
    for (const char* coordinate : {"double lat", "double lon"}) eastf.replace(eastf.find(coordinate), 6, "float");
    std::ofstream(dir / "east.cdl") << east << "  lon = 10.1, 20.1 ;\n  t = 1, 2, 3, 4 ;\n}\n";
    std::ofstream(dir / "eastf.cdl") << eastf << "  lon = 10.1, 20.1 ;\n  t = 1, 2, 3, 4 ;\n}\n";
    std::ofstream(dir / "west.cdl") << west << "  lon = 100.1, 110.1 ;\n  t = 1, 2, 3, 4 ;\n}\n";
    for (const char* f : {"up", "down", "cyclic", "notcyclic", "plain", "model", "east", "eastf", "west"})
      ASSERT_EQ(tool(dir, NCGEN_PATH, {"-o", std::string(f) + ".nc", std::string(f) + ".cdl"}).exit_code, 0) << f;
    const std::string path = tools_on_path();
    const auto ran = shell(dir, path + "set -e; { " + r.script + "; } >/dev/null 2>said");
    ASSERT_EQ(ran.exit_code, 0) << ran.err << shell(dir, "cat said").out;
    const std::string said = shell(dir, "cat said").out;
    if (!r.said.empty()) {
      EXPECT_NE(said.find(r.said), std::string::npos) << said;
      continue;
    }
    EXPECT_EQ(said.find("differ"), std::string::npos) << said;
    const auto listed = shell(dir, "\"" RECLIST_PATH "\" d.rec | grep ' MIN ' | grep -v 'MIN   0.0000000E+00  MAX   0.0000000E+00' || true");
    EXPECT_EQ(listed.out, "") << "differences that are not zero";
    EXPECT_NE(shell(dir, "\"" RECLIST_PATH "\" d.rec").out.find(" RECORDS LISTED."), std::string::npos);
  }
}

}  // namespace

namespace {

// Runs under limits: a file size limit (ulimit -f), a listing that cannot
// be written (/dev/full). Each ends in words that name the file and the
// reason; the bridge's earlier outputs keep their bytes and no hidden
// temporary is left.
TEST(Bridge, LimitsEndInWordsAndLeaveNothingBehind) {
  fixture::scratch_dir dir;
  fixture::write_file(dir / "many.rec", many_fields(3000, 8, 4));
  fixture::write_file(dir / "clim.rec", fixture::field({.nstep = 0, .ilg = 8, .ilat = 4}, wave(32, 0)));
  ASSERT_EQ(tool(dir, rec2nc, {"many.rec", "many.nc"}).exit_code, 0);
  struct row {
    std::string command;  // run by bash in the folder; $X, $R and $N are xminy, rec2nc and nc2rec
    int status;
    std::string said;
    std::string output;  // an earlier output the run must leave as it was, if any
  };
  const row rows[] = {
      {"ulimit -f 64; \"$X\" many.rec clim.rec out.rec", 128 + SIGABRT, "could not be written to \"out.rec\" (File too large)", ""},
      {"ulimit -f 64; \"$R\" many.rec out.nc >/dev/null", 128 + SIGABRT, "rec2nc: \"out.nc\" could not be written (closing \"out.nc\"): File too large", "out.nc"},
      {"ulimit -f 64; \"$N\" many.nc out.rec", 128 + SIGABRT, "could not be written to \"out.rec\" (File too large)", "out.rec"},
      {"\"$R\" many.rec out.nc >/dev/full", 127, "rec2nc: unit 6 (standard output): write", "out.nc"},
      {"\"$N\" many.nc out.rec >/dev/full", 127, "nc2rec: unit 6 (standard output): write", "out.rec"},
  };
  const bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  for (const row& r : rows) {
    SCOPED_TRACE(r.command);
    if (!r.output.empty()) fixture::write_file(dir / r.output, earlier);
    const auto res = fixture::run("/bin/bash", dir.path(), "bash",
                                  {"-c", "X=\"$0\" R=\"$1\" N=\"$2\"; " + r.command, XMINY_PATH, rec2nc, nc2rec});
    EXPECT_EQ(res.signal ? 128 + res.signal : res.exit_code, r.status) << res.err;
    EXPECT_NE(res.err.find(r.said), std::string::npos) << res.err;
    if (!r.output.empty()) {
      EXPECT_EQ(fixture::read_file(dir / r.output), earlier);
    }
    expect_nothing_hidden(dir.path());
  }
}

}  // namespace

namespace {

// A full disk (a small tmpfs, where the test may mount one): each tool
// names its output and says the disk is full, also rec2nc beneath
// netCDF-4's "HDF error"; earlier outputs keep their bytes and no hidden
// temporary is left.
TEST(Bridge, AFullDiskIsSaidNamingTheOutput) {
  fixture::scratch_dir dir;
  fixture::write_file(dir / "many.rec", many_fields(3000, 8, 4));
  fixture::write_file(dir / "clim.rec", fixture::field({.nstep = 0, .ilg = 8, .ilat = 4}, wave(32, 0)));
  ASSERT_EQ(tool(dir, rec2nc, {"many.rec", "many.nc"}).exit_code, 0);
  const auto mounted = shell(dir, "mkdir full && mount -t tmpfs -o size=256k tmpfs full 2>&1");
  if (mounted.exit_code != 0) GTEST_SKIP() << "no filesystem can be mounted here: " << mounted.out;
  struct unmount {
    const fixture::scratch_dir& d;
    ~unmount() { shell(d, "umount full"); }
  } const at_end{dir};
  struct row {
    std::vector<std::string> args;
    std::string program, said, output;
  };
  const row rows[] = {
      {{"many.rec", "clim.rec", "full/out.rec"}, XMINY_PATH, "could not be written to \"full/out.rec\" (No space left on device)", ""},
      {{"many.rec", "full/out.nc"}, rec2nc, "rec2nc: \"full/out.nc\" could not be written", "full/out.nc"},
      {{"--deflate", "1", "many.rec", "full/out.nc"}, rec2nc, "(No space left on device)", "full/out.nc"},
      {{"many.nc", "full/out.rec"}, nc2rec, "could not be written to \"full/out.rec\" (No space left on device)", "full/out.rec"},
  };
  const bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  for (const row& r : rows) {
    SCOPED_TRACE(r.args.back());
    shell(dir, "rm -f full/out.rec full/out.nc");
    if (!r.output.empty()) fixture::write_file(dir / r.output, earlier);
    const auto res = tool(dir, r.program, r.args);
    EXPECT_NE(res.exit_code, 0);
    EXPECT_NE(res.err.find(r.said), std::string::npos) << res.err;
    EXPECT_NE(res.err.find("No space left on device"), std::string::npos) << res.err;
    if (!r.output.empty()) {
      EXPECT_EQ(fixture::read_file(dir / r.output), earlier);
    }
    EXPECT_EQ(shell(dir, "ls -A full | grep '^\\.' || true").out, "") << "a temporary file remains";
  }
}

}  // namespace

namespace {

// rec2nc --like the file nc2rec read gives back what the records cannot
// hold: the variables' names, types (float stays float, with its fill
// value) and attributes, the coordinates with theirs (a pressure axis in
// Pa, latitudes that include the poles, longitudes from -180), the dates
// (mid-month times included) and the global attributes. The result goes
// back through nc2rec to the same records, and a template that does not
// match is said, not guessed.
TEST(Bridge, LikeGivesBackWhatTheRecordsCannotHold) {
  for (const std::string kind :
       {"model", "reanalysis", "mid_month", "download", "sigma", "cmip", "rotated", "mask", "absolute", "absolute_daily",
        "staggered", "cyclic"}) {
    SCOPED_TRACE(kind);
    fixture::scratch_dir dir;
    ASSERT_EQ(corpus(dir, {"make", kind, "t.nc"}).exit_code, 0);
    ASSERT_EQ(tool(dir, nc2rec, {"t.nc", "r.rec"}).exit_code, 0);
    const auto r = tool(dir, rec2nc, {"--like", "t.nc", "r.rec", "l.nc"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The template's format, so that its attributes of every type are kept.
    EXPECT_EQ(tool(dir, NCDUMP_PATH, {"-k", "l.nc"}).out, tool(dir, NCDUMP_PATH, {"-k", "t.nc"}).out);
    EXPECT_EQ(corpus(dir, {"same-as-template", "t.nc", "l.nc"}).out, "same\n");
    ASSERT_EQ(tool(dir, nc2rec, {"l.nc", "back.rec"}).exit_code, 0);
    EXPECT_EQ(fixture::read_file(dir / "back.rec"), fixture::read_file(dir / "r.rec"));
    // As a user goes on: less the time mean through xminy, back --like the
    // original. cdo sees the original's grid, variables and dates (and
    // says nothing when the two are subtracted), the anomalies are cdo's,
    // and ncdiff of the original and the result is the original less cdo's
    // anomalies. Every command that prints here has found a difference.
    const std::string path = tools_on_path();
    const auto user = shell(
        dir, path +
                 "set -e; cdo -s timmean t.nc c.nc; nc2rec c.nc c.rec >/dev/null 2>&1; xminy r.rec c.rec a.rec >/dev/null; "
                 "rec2nc --like t.nc a.rec a.nc >/dev/null; for c in griddes sinfon showtimestamp; do "
                 "cdo -s $c t.nc >t.$c; cdo -s $c a.nc >a.$c; diff t.$c a.$c || true; done; "
                 "cdo sub t.nc a.nc back.nc 2>&1 | grep -v ' Processed ' || true; cdo -s sub t.nc c.nc ref.nc; "
                 "cdo -s diffn,abslim=1e-5 ref.nc a.nc; \"" NCDIFF_PATH "\" -O t.nc a.nc nd.nc 2>/dev/null; "
                 "cdo -s sub t.nc ref.nc cd.nc");
    EXPECT_EQ(user.exit_code, 0) << user.err;
    EXPECT_EQ(user.out + user.err, "");
    // (ncdiff may sort the variables by name: compared by name.)
    EXPECT_EQ(corpus(dir, {"same-values", "nd.nc", "cd.nc"}).out, "same\n");
  }
  fixture::scratch_dir dir;
  ASSERT_EQ(corpus(dir, {"make", "model", "model.nc"}).exit_code, 0);
  ASSERT_EQ(corpus(dir, {"make", "reanalysis", "other.nc"}).exit_code, 0);
  ASSERT_EQ(tool(dir, nc2rec, {"model.nc", "m.rec"}).exit_code, 0);
  const auto unlike = tool(dir, rec2nc, {"--like", "other.nc", "m.rec", "m.nc"});
  EXPECT_EQ(unlike.exit_code, 0);
  EXPECT_EQ(unlike.err.rfind("rec2nc: not taken from \"other.nc\", written as without --like: the time units", 0), 0u)
      << unlike.err;
  EXPECT_NE(unlike.err.find("a variable for tas"), std::string::npos) << unlike.err;
  // A whole-number type is kept only where every value fits it.
  ASSERT_EQ(corpus(dir, {"make", "mask", "mask.nc"}).exit_code, 0);
  ASSERT_EQ(corpus(dir, {"make", "mask_halves", "halves.nc"}).exit_code, 0);
  ASSERT_EQ(tool(dir, nc2rec, {"halves.nc", "halves.rec"}).exit_code, 0);
  const auto widened = tool(dir, rec2nc, {"--like", "mask.nc", "halves.rec", "halves_like.nc"});
  EXPECT_EQ(widened.exit_code, 0);
  EXPECT_NE(widened.err.find("the type byte of lsm (it holds the value 0.5, which the type has not): written as double"),
            std::string::npos) << widened.err;
  EXPECT_NE(tool(dir, NCDUMP_PATH, {"-h", "halves_like.nc"}).out.find("double lsm(lat, lon)"), std::string::npos);
  // Times that fall in the template: the output's rise, as the records'
  // steps do, and what lies along the template's time is not carried.
  ASSERT_EQ(corpus(dir, {"make", "cmip_falling", "falling.nc"}).exit_code, 0);
  ASSERT_EQ(tool(dir, nc2rec, {"falling.nc", "falling.rec"}).exit_code, 0);
  const auto falling = tool(dir, rec2nc, {"--like", "falling.nc", "falling.rec", "falling_like.nc"});
  EXPECT_NE(falling.err.find("the variable time_bnds that the time names (the template's times do not rise)"),
            std::string::npos) << falling.err;
  EXPECT_NE(tool(dir, NCDUMP_PATH, {"-v", "time", "falling_like.nc"}).out.find("time = 15.5, 45, 74.5 ;"), std::string::npos);
  const auto missing = tool(dir, rec2nc, {"--like", "nosuch.nc", "m.rec", "n.nc"});
  EXPECT_NE(missing.err.find("rec2nc: --like \"nosuch.nc\" cannot be read as netCDF"), std::string::npos) << missing.err;
}

}  // namespace
