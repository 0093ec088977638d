// xminy run as a user runs it: record files built in the test, the tool run
// in a fresh directory, and the exact listing, exit status and file bytes
// compared.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <tuple>

#include "support/packed.h"
#include "support/recfile.h"
#include "support/run.h"

namespace {

using fixture::bytes;
using fixture::cat;
using fixture::field;
using fixture::label;

const std::string xminy = XMINY_PATH;

// ---- expected listing lines, written from the layouts ---------------------

std::string lab(const label& l) {
  char line[128];
  std::snprintf(line, sizeof line, " %-4.4s%10d  %-4.4s%10d%8d%8d%8d%8d\n", l.kind.c_str(), l.nstep, l.name.c_str(),
                l.level, l.ilg, l.ilat, l.word7, l.npack);
  return line;
}

std::string end(const std::string& name, int code) {
  const std::string fill = code >= 0 ? "--------" : "********";
  std::string name8 = name.substr(0, 8);
  name8.resize(8, ' ');
  std::string line = "0" + fill + "  END  " + name8;
  for (int i = 0; i < 9; ++i) line += fill;
  char num[16];
  std::snprintf(num, sizeof num, "%8d", code);
  return line + num + "\n";
}

std::string count(int n) {
  char line[64];
  std::snprintf(line, sizeof line, "0%6d RECORDS PROCESSED.\n", n);
  return line;
}

std::string echo(const std::vector<std::string>& args) {
  std::string line = "0** xminy";
  for (std::size_t i = 0; i < args.size(); ++i) line += (i == 0 ? "(" : ",") + args[i];
  return line + (args.empty() ? "" : ")") + "\n";
}

// The tool runs with flush-to-zero: a difference below the smallest normal
// double becomes a zero of its sign.
std::vector<double> minus(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> d;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double v = a[i] - b[i];
    d.push_back(std::fabs(v) < std::numeric_limits<double>::min() ? std::copysign(0.0, v) : v);
  }
  return d;
}

std::vector<double> ramp(std::size_t n, double start, double step) {
  std::vector<double> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(start + step * static_cast<double>(i));
  return v;
}

label grid(std::int32_t nstep, std::string kind = "GRID") {
  label l;
  l.kind = std::move(kind);
  l.nstep = nstep;
  return l;
}

// The sentence for a file that ends inside the record beginning at `byte`.
std::string cut_at(const std::string& file, std::int64_t byte) {
  return "xminy: \"" + file + "\" ends inside the record that begins at byte " + std::to_string(byte) +
         ": it was cut short (a copy or a transfer that stopped, a full disk, a run that was killed) or is still "
         "being written; ended with RECGET -3\n";
}

// The listing's end for unit `u`, which ends inside the record at `byte`.
std::string cut_line(int u, std::int64_t byte) {
  return "0 RECGET - UNIT " + std::to_string(u) + " ENDS INSIDE THE RECORD THAT BEGINS AT BYTE " +
         std::to_string(byte) + ".\n" +
         "0********  END  RECGET  ************************************************************************      -3\n";
}

// ---- the table --------------------------------------------------------------

struct e2e_case {
  std::string name;
  std::map<std::string, bytes> inputs;
  std::vector<std::string> args;
  std::string listing;
  int exit_code = 0;   // expected exit status, or -1 when a signal is expected
  int signal = 0;      // expected signal
  std::map<std::string, bytes> files;  // every file expected afterwards, with its bytes
  std::vector<std::string> absent;     // files that must not exist afterwards
  std::string err;                     // text expected on standard error
  std::string argv0 = "xminy";
  std::vector<std::string> dirs;       // folders made before the run
  std::function<void(e2e_case&)> make; // fills in large inputs when the case runs, not when it is listed
  std::vector<std::string> env;        // settings of the run's environment
};

void PrintTo(const e2e_case& c, std::ostream* os) { *os << c.name; }

e2e_case aborts(e2e_case c) {
  c.exit_code = -1;
  c.signal = SIGABRT;
  return c;
}

std::vector<e2e_case> cases() {
  std::vector<e2e_case> all;
  const std::vector<double> a1 = {1.0, 2.0, 3.0, 4.0}, a2 = {10.0, 20.0, 30.0, 40.0}, a3 = {-1.0, 0.5, 7.0, 9.0};
  const std::vector<double> b1 = {0.5, 0.25, 0.125, 1.0}, b2 = {3.0, 3.0, 3.0, 3.0};
  const bytes f1 = cat({field(grid(0), a1), field(grid(1), a2), field(grid(2), a3)});
  const bytes f2 = field(grid(7), b1);
  const bytes three_minus_one =
      cat({field(grid(0), minus(a1, b1)), field(grid(1), minus(a2, b1)), field(grid(2), minus(a3, b1))});

  {
    e2e_case c{.name = "ThreeFieldsAgainstOneRewindFileTwo"};
    c.inputs = {{"f1", f1}, {"f2", f2}};
    c.args = {"f1", "f2", "out"};
    c.listing = echo(c.args) + lab(grid(0)) + lab(grid(7)) + count(3) + lab(grid(2)) + end("XMINY", 0);
    c.files = {{"f1", f1}, {"f2", f2}, {"out", three_minus_one}};
    all.push_back(c);
  }
  {
    // A, B, A against B, A: the first A passes file 2's B, B needs a rewind,
    // the second A follows on after file 2's B without one.
    e2e_case c{.name = "KindSearchGoesOnAndRewinds"};
    const label A0 = grid(0), B1 = grid(1, "ZONL"), A2 = grid(2), fB = grid(5, "ZONL"), fA = grid(6);
    const bytes in1 = cat({field(A0, a1), field(B1, a2), field(A2, a3)});
    const bytes in2 = cat({field(fB, b2), field(fA, b1)});
    c.inputs = {{"f1", in1}, {"f2", in2}};
    c.args = {"f1", "f2", "out"};
    c.listing = echo(c.args) + lab(A0) + lab(fA) + count(3) + lab(A2) + end("XMINY", 0);
    c.files = {{"out", cat({field(A0, minus(a1, b1)), field(B1, minus(a2, b2)), field(A2, minus(a3, b1))})}};
    all.push_back(c);
  }
  {
    // Words 5 and 6 alone decide; steps, names and levels may differ. A
    // complex field of 10 x 3 points subtracts 60 reals.
    e2e_case c{.name = "SpecFieldSubtractsTwoRealsPerPoint"};
    label s1{.kind = "SPEC", .nstep = 3, .name = "VORT", .level = 1, .ilg = 10, .ilat = 3, .word7 = 5041};
    label s2{.kind = "SPEC", .nstep = 9, .name = "DIVG", .level = 2, .ilg = 10, .ilat = 3};
    const auto x = ramp(60, 1.0, 0.5), y = ramp(60, -2.0, 0.25);
    c.inputs = {{"f1", field(s1, x)}, {"f2", field(s2, y)}};
    c.args = {"f1", "f2", "out"};
    c.listing = echo(c.args) + lab(s1) + lab(s2) + count(1) + lab(s1) + end("XMINY", 0);
    c.files = {{"out", field(s1, minus(x, y))}};
    c.err = "xminy: 1 of 1 pairs had names or levels that differ; each was subtracted as paired\n";
    all.push_back(c);
  }
  {
    // Two files listing their fields in other orders: the pairs are made by
    // kind and position and subtracted as ever; the first pair whose names
    // or levels differ is said, and how many there were.
    e2e_case c{.name = "PairsOfOtherNamesOrLevelsAreSaid"};
    label t850{.name = "TEMP", .level = 850}, t500{.name = "TEMP", .level = 500}, u850{.name = "UWND", .level = 850};
    const std::vector<double> x = {1, 2, 3, 4}, y = {4, 3, 2, 1};
    c.inputs = {{"f1", cat({field(t850, x), field(t500, x), field(u850, x)})},
                {"f2", cat({field(t850, y), field(u850, y), field(t500, y)})}};
    c.args = {"f1", "f2", "out"};
    c.listing = echo(c.args) + lab(t850) + lab(t850) + count(3) + lab(u850) + end("XMINY", 0);
    c.files = {{"out", cat({field(t850, minus(x, y)), field(t500, minus(x, y)), field(u850, minus(x, y))})}};
    c.err = "xminy: field 2 of the first file (\"TEMP\" at level 500, step 0) is paired with \"UWND\" at level 850, step 0 "
            "in the second file \"f2\": their names or levels differ, most often two files listing their fields in "
            "different orders; the pair is subtracted as it stands (put both files in one order, e.g. with nc2rec --like, or set "
            "XMINY_STRICT_PAIRS=1 to stop at such a pair)\nxminy: 2 of 3 pairs had names or levels that differ; each "
            "was subtracted as paired\n";
    all.push_back(c);
    // With XMINY_STRICT_PAIRS=1 the run ends at that pair, file 2's label on
    // the listing; the difference written before it goes with the run (an
    // output is whole or absent), and the output is as job start left it.
    e2e_case strict = aborts({.name = "StrictPairsEndAtTheFirstThatDiffers"});
    strict.inputs = c.inputs;
    strict.args = c.args;
    strict.env = {"XMINY_STRICT_PAIRS=1"};
    strict.listing = echo(c.args) + lab(t850) + lab(t850) + lab(u850) + end("XMINY", -5);
    strict.files = {{"out", {}}};
    strict.err = "xminy: field 2 of the first file (\"TEMP\" at level 500, step 0) is paired with \"UWND\" at level 850, "
                 "step 0 in the second file \"f2\": their names or levels differ (XMINY_STRICT_PAIRS is set); ended "
                 "with XMINY -5\n";
    all.push_back(strict);
  }
  {
    e2e_case c = aborts({.name = "DimensionMismatchPrintsFileTwoLabelTwice"});
    label wide = grid(4);
    wide.ilg = 4;
    wide.ilat = 1;
    c.inputs = {{"f1", field(grid(0), a1)}, {"f2", field(wide, a2)}};
    c.args = {"f1", "f2", "out"};
    c.listing = echo(c.args) + lab(grid(0)) + lab(wide) + lab(wide) + end("XMINY", -3);
    c.files = {{"out", {}}};
    c.err = "xminy: the field of the second file \"f2\" has the dimensions 4 x 1, where the first file's field has 2 x 2; ended with XMINY -3\n";
    all.push_back(c);
  }
  {
    e2e_case c = aborts({.name = "EmptyFirstFile"});
    c.inputs = {{"f1", {}}, {"f2", f2}};
    c.args = {"f1", "f2", "out"};
    c.listing = echo(c.args) + end("XMINY", -1);
    c.err = "xminy: the first file \"f1\" holds no field; ended with XMINY -1\n";
    all.push_back(c);
  }
  {
    e2e_case c = aborts({.name = "NoPartnerForTheFirstField"});
    c.inputs = {{"f1", f1}, {"f2", field(grid(0, "ZONL"), b1)}};
    c.args = {"f1", "f2", "out"};
    c.listing = echo(c.args) + lab(grid(0)) + end("XMINY", -2);
    c.err = "xminy: the second file \"f2\" holds no field of kind \"GRID\", the kind of the first file's first field; ended with XMINY -2\n";
    all.push_back(c);
  }
  {
    // A netCDF file given for the second file is said as such.
    e2e_case c = aborts({.name = "NetcdfAsTheSecondFile"});
    bytes netcdf = {'C', 'D', 'F', 1};
    netcdf.resize(64, 0);
    c.inputs = {{"f1", f1}, {"f2", netcdf}};
    c.args = {"f1", "f2", "out"};
    c.listing = echo(c.args) + lab(grid(0)) + end("XMINY", -2);
    c.err = "xminy: the second file \"f2\" holds no field of kind \"GRID\", the kind of the first file's first field (it "
            "looks like a netCDF file; nc2rec converts it to a record file); ended with XMINY -2\n";
    all.push_back(c);
  }
  {
    e2e_case c = aborts({.name = "NoPartnerEvenAfterARewind"});
    c.inputs = {{"f1", cat({field(grid(0), a1), field(grid(1, "ZONL"), a2)})}, {"f2", f2}};
    c.args = {"f1", "f2", "out"};
    c.listing = echo(c.args) + lab(grid(0)) + lab(grid(7)) + lab(grid(1, "ZONL")) +
                "0 XMINY - NO READABLE FIELD OF KIND ZONL IN THE SECOND FILE.\n" + end("XMINY", -4);
    c.files = {{"out", {}}};
    c.err = "xminy: the second file \"f2\" holds no readable field of kind \"ZONL\", not even after a rewind; ended with XMINY -4\n";
    all.push_back(c);
  }
  {
    // A difference that overflows, or meets an infinity or a NaN, follows
    // the IEEE default and the run goes on.
    e2e_case c{.name = "OverflowAndNotANumberFollowIeeeDefaults"};
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    c.inputs = {{"f1", field(grid(0), {1e308, nan, inf, 1.0})}, {"f2", field(grid(0), {-1e308, 1.0, 2.0, 1.0})}};
    c.args = {"f1", "f2", "out"};
    c.listing = echo(c.args) + lab(grid(0)) + lab(grid(0)) + count(1) + lab(grid(0)) + end("XMINY", 0);
    c.files = {{"out", field(grid(0), {inf, nan, inf, 0.0})}};
    all.push_back(c);
  }

  {
    // A first file of almost a megabyte: small enough to be read whole and
    // kept, so every one of its bytes must have come before it is trusted.
    e2e_case c{.name = "TwentyFieldsInAlmostAMegabyte"};
    c.make = [](e2e_case& m) {
      label big = grid(0);
      big.ilg = 75;
      big.ilat = 80;
      const auto y = ramp(6000, -3.0, 0.001);
      bytes in1, out;
      for (int k = 0; k < 20; ++k) {
        big.nstep = k;
        const auto x = ramp(6000, k, 0.5);
        const bytes in = field(big, x), diff = field(big, minus(x, y));
        in1.insert(in1.end(), in.begin(), in.end());
        out.insert(out.end(), diff.begin(), diff.end());
      }
      label first = big, partner = big;
      first.nstep = 0;
      partner.nstep = 99;
      m.inputs = {{"f1", in1}, {"f2", field(partner, y)}};
      m.listing = echo(m.args) + lab(first) + lab(partner) + count(20) + lab(big) + end("XMINY", 0);
      m.files = {{"out", out}};
    };
    c.args = {"f1", "f2", "out"};
    all.push_back(c);
  }

  // ---- binding forms --------------------------------------------------------
  {
    // Unit 2 is skipped and, used unconnected, reads "fort.2".
    e2e_case c{.name = "UnderscoreSkipsUnitTwoWhichReadsFortTwo"};
    c.inputs = {{"f1", f1}, {"fort.2", f2}};
    c.args = {"f1", "_", "out"};
    c.listing = echo(c.args) + lab(grid(0)) + lab(grid(7)) + count(3) + lab(grid(2)) + end("XMINY", 0);
    c.files = {{"out", three_minus_one}, {"fort.2", f2}};
    all.push_back(c);
  }
  {
    e2e_case c = aborts({.name = "UnderscoreWithoutFortTwoFindsNoPartner"});
    c.inputs = {{"f1", f1}};
    c.args = {"f1", "_", "out"};
    c.listing = echo(c.args) + lab(grid(0)) + end("XMINY", -2);
    c.absent = {"fort.2"};
    c.err = "the second file \"fort.2\" holds no field of kind \"GRID\", the kind of the first file's first field (no such file); ended with XMINY -2";
    all.push_back(c);
  }
  {
    // An output position skipped or left out writes unit 3's "fort.3", said
    // beside the listing. It is whole or absent as a named output is: a
    // failed run leaves an earlier fort.3 as it was, and none where there
    // was none, whenever it fails (before writing, after some differences,
    // at a cut in either file).
    const std::string went = "xminy: no output file was named, so the differences were written to \"fort.3\" in the "
                             "working folder (unit 3's own file); name one as the third argument: xminy FILE1 FILE2 OUT\n";
    const bytes earlier = {9, 9, 9};
    label wide = grid(8);
    wide.ilg = 4;
    wide.ilat = 1;
    const bytes other_after_rewind = cat({field(grid(7), b1), field(wide, a2)});
    const bytes f1_cut(f1.begin(), f1.end() - 10);
    struct fort_case {
      std::string name;
      std::vector<std::string> args;
      bool earlier;
      bytes f1, f2;
      std::string tail;  // the listing after the first pair
      int status;        // 0, or -1 for the abort
      std::string err;
    };
    const std::string first_pair = lab(grid(0)) + lab(grid(7));
    const fort_case forts[] = {
        {"FortThreeLeftOut", {"f1", "f2"}, false, f1, f2, count(3) + lab(grid(2)) + end("XMINY", 0), 0, went},
        {"FortThreeSkipped", {"f1", "f2", "_", "_"}, true, f1, f2, count(3) + lab(grid(2)) + end("XMINY", 0), 0, went},
        {"FortThreeDimensionsAfterARewind", {"f1", "f2"}, false, f1, other_after_rewind, lab(wide) + end("XMINY", -3),
         -1, "ended with XMINY -3\n"},
        {"FortThreeDimensionsOverAnEarlierOne", {"f1", "f2", "_"}, true, f1, other_after_rewind,
         lab(wide) + end("XMINY", -3), -1, "ended with XMINY -3\n"},
        {"FortThreeFileOneCut", {"f1", "f2"}, false, f1_cut, f2, cut_line(1, 296), -1, cut_at("f1", 296)},
        {"FortThreeFileOneCutOverAnEarlierOne", {"f1", "f2"}, true, f1_cut, f2, cut_line(1, 296), -1, cut_at("f1", 296)},
    };
    for (const fort_case& k : forts) {
      e2e_case c{.name = k.name};
      if (k.status < 0) c = aborts(c);
      c.inputs = {{"f1", k.f1}, {"f2", k.f2}};
      if (k.earlier) c.inputs["fort.3"] = earlier;
      c.args = k.args;
      c.listing = echo(c.args) + first_pair + k.tail;
      if (k.status == 0) {
        c.files = {{"fort.3", three_minus_one}};
      } else if (k.earlier) {
        c.files = {{"fort.3", earlier}};
      } else {
        c.absent = {"fort.3"};
      }
      c.err = k.err;
      all.push_back(c);
    }
  }
  {
    // A fourth argument appends the listing to that file.
    e2e_case c{.name = "FourthArgumentAppendsTheListing"};
    const std::string before = "earlier run\n";
    c.inputs = {{"f1", f1}, {"f2", f2}, {"list", bytes(before.begin(), before.end())}};
    c.args = {"f1", "f2", "out", "list"};
    const std::string listing = before + " ** xminy(f1,f2,out,output=list) **\n" + lab(grid(0)) + lab(grid(7)) +
                                count(3) + lab(grid(2)) + end("XMINY", 0);
    c.files = {{"out", three_minus_one}, {"list", bytes(listing.begin(), listing.end())}};
    all.push_back(c);
  }
  {
    // "output=" takes the place of unit 2; argument 3 still binds unit 3.
    e2e_case c = aborts({.name = "OutputPrefixInPositionTwo"});
    c.inputs = {{"f1", f1}};
    c.args = {"f1", "output=list", "out"};
    const std::string listing = " ** xminy(f1,output=list,out) **\n" + lab(grid(0)) + end("XMINY", -2);
    c.files = {{"list", bytes(listing.begin(), listing.end())}, {"out", {}}};
    c.err = "ended with XMINY -2";
    all.push_back(c);
  }
  {
    // At the position of unit 6 an "input=" argument names the listing file.
    e2e_case c{.name = "InputPrefixAtTheListingPosition"};
    c.inputs = {{"f1", f1}, {"f2", f2}};
    c.args = {"f1", "f2", "out", "input=x"};
    const std::string listing = " ** xminy(f1,f2,out,output=input=x) **\n" + lab(grid(0)) + lab(grid(7)) +
                                count(3) + lab(grid(2)) + end("XMINY", 0);
    c.files = {{"input=x", bytes(listing.begin(), listing.end())}};
    all.push_back(c);
  }
  {
    e2e_case c = aborts({.name = "TooManyArgumentsOpenNothing"});
    c.args = {"f1", "f2", "out", "list", "extra"};
    c.listing = end("JCLPNT", -2);
    c.absent = {"f1", "f2", "out", "list"};
    c.err = "xminy: too many arguments: 5 given, and this tool takes at most 4 (see xminy --help); ended with JCLPNT -2\n";
    all.push_back(c);
  }
  {
    e2e_case c = aborts({.name = "RepeatedNameAfterEarlierOpens"});
    c.inputs = {{"f1", f1}};
    c.args = {"f1", "f1", "out"};
    c.listing = end("JCLPNT", -4);
    c.files = {{"f1", f1}};
    c.absent = {"out"};
    c.err = "xminy: the argument \"f1\" repeats an earlier argument; a file is named once; ended with JCLPNT -4\n";
    all.push_back(c);
  }
  // The listing is never written over data, and that guard runs where the
  // listing is bound, in the walk over the arguments: a name given twice
  // before it still ends as the family ends it (JCLPNT -4), and a guard that
  // fires first leaves later arguments unchecked. Arguments are compared
  // blank-padded, so "f1 " is "f1".
  {
    const std::string said_twice = "repeats an earlier argument; a file is named once; ended with JCLPNT -4\n";
    const std::string over = "xminy: the listing would be written into \"rec\", and it holds records: a listing is "
                             "never written over them; name a new file for the listing (argument ";
    const struct {
      const char* name;
      std::vector<std::string> args;
      bool guard;  // ends in the guard (status 127), not with JCLPNT -4
      std::string err;
      std::vector<std::string> absent;
    } rows[] = {
        {"ListingNamesFileTwo", {"f1", "f2", "out", "f2"}, false, "\"f2\" " + said_twice, {}},
        {"ListingNamesFileOneWithATrailingBlank", {"f1", "f2", "out", "f1 "}, false, "\"f1\" " + said_twice, {}},
        {"ListingOverRecordsAfterANameGivenTwice", {"f1", "f1", "out", "rec"}, false, "\"f1\" " + said_twice, {"out"}},
        {"ListingOverRecords", {"f1", "f2", "out", "rec"}, true, over + "4); ended with status 127\n", {}},
        {"OutputOverRecordsBeforeANameGivenTwice", {"f1", "output=rec", "out", "f1"}, true,
         over + "2, output=); ended with status 127\n", {"out"}},
    };
    for (const auto& row : rows) {
      e2e_case c = row.guard ? e2e_case{.name = row.name, .exit_code = 127} : aborts({.name = row.name});
      c.inputs = {{"f1", f1}, {"f2", f2}, {"rec", f2}};
      c.args = row.args;
      c.listing = row.guard ? "" : end("JCLPNT", -4);
      c.err = row.err;
      c.absent = row.absent;
      // The files bound before the end are opened, and created where missing.
      if (row.absent.empty()) c.files = {{"out", {}}};
      all.push_back(c);
    }
  }
  {
    // A listing that cannot be opened ends nothing: its lines go to standard
    // output, and a sentence says where they went.
    for (const std::string listing_arg : {"nodir/x.lst", "output=nodir/x.lst"}) {
      e2e_case c{.name = listing_arg[0] == 'o' ? "OutputPrefixInAMissingFolder" : "ListingInAMissingFolder"};
      c.inputs = {{"f1", f1}, {"f2", f2}};
      c.args = {"f1", "f2", "out", listing_arg};
      c.listing = " ** xminy(f1,f2,out,output=nodir/x.lst) **\n" + lab(grid(0)) + lab(grid(7)) + count(3) +
                  lab(grid(2)) + end("XMINY", 0);
      c.files = {{"out", three_minus_one}};
      c.absent = {"nodir"};
      c.err = "xminy: the listing file \"nodir/x.lst\" (argument 4) could not be opened (No such file or directory): "
              "the listing goes to standard output\n";
      all.push_back(c);
    }
  }
  {
    e2e_case c = aborts({.name = "InputPrefixWithoutUnitFive"});
    c.args = {"input=cards", "f2", "out"};
    c.listing = end("JCLPNT", -5);
    c.absent = {"cards", "f2"};
    c.err = "the argument \"input=cards\" would bind standard input, which this tool does not read or has bound already; ended with JCLPNT -5";
    all.push_back(c);
  }
  {
    // Files named for reading are created empty by their open.
    const std::string name127(127, 'n');
    e2e_case c = aborts({.name = "ArgumentOf127CharactersIsEchoedWhole"});
    c.args = {name127, "f2", "out"};
    c.listing = echo(c.args) + end("XMINY", -1);
    c.files = {{name127, {}}, {"f2", {}}, {"out", {}}};
    c.err = "(it did not exist and was created empty); ended with XMINY -1";
    all.push_back(c);
  }
  {
    const std::string name128(128, 'n');
    e2e_case c = aborts({.name = "ArgumentOf128CharactersEndsTheRun"});
    c.args = {"f1", name128, "out"};
    c.listing = "\n*** WARNING: FILE NAME \n    " + name128 + "\n*** TRUNCATED ON RECONSTRUCTED COMMAND LINE.\n" +
                end("JCLPNT", -7);
    c.err = "is 128 characters or longer; names are kept to 127 characters: give a shorter path (a symbolic link to the file, or cd to its folder first); ended with JCLPNT -7";
    all.push_back(c);
  }
  {
    // Past 512 characters the echo is cut, warned about, and the run goes on.
    e2e_case c = aborts({.name = "CommandLinePast512CharactersIsCut"});
    c.argv0 = std::string(300, 'p');
    c.args = {std::string(100, 'a'), std::string(100, 'b'), std::string(100, 'c')};
    const std::string full = c.argv0 + "(" + c.args[0] + "," + c.args[1] + "," + c.args[2] + ")";
    c.listing = "0** " + full.substr(0, 512) + "\n\n" +
                "*** WARNING: RECONSTRUCTED COMMAND LINE TRUNCATED TO 512 CHARACTERS.\n" + end("XMINY", -1);
    c.err = "ended with XMINY -1";
    all.push_back(c);
  }

  // ---- damaged and unusual records ------------------------------------------
  {
    // A file cut inside a record is a failed read, never a shorter file:
    // in file 1 a field would be missing from the output, in file 2 the
    // rewind at the cut would pair step 2 with file 2's first field. The
    // earlier output is left as it was.
    const bytes label2 = fixture::frame(fixture::label_payload(grid(9)));
    const bytes three_in_two = cat({field(grid(7), b1), field(grid(8), b2), field(grid(9), b1)});
    struct cut_case {
      std::string name;
      int unit;
      bytes f1, f2;
      std::string pairs;  // the listing before the end
      std::int64_t byte;
    };
    const std::string first_pair = lab(grid(0)) + lab(grid(7));
    const cut_case cuts[] = {
        {"FileOneCutInsideALabel", 1, cat({field(grid(0), a1), bytes(label2.begin(), label2.begin() + 30)}), f2,
         first_pair, 112},
        {"FileOneCutInsideADataRecord", 1, bytes(f1.begin(), f1.end() - 10), f2, first_pair, 296},
        {"FileTwoCutInsideALabel", 2, f1, bytes(three_in_two.begin(), three_in_two.begin() + 224 + 40), first_pair, 224},
        {"FileTwoCutInsideADataRecord", 2, f1, bytes(three_in_two.begin(), three_in_two.end() - 1), first_pair, 296},
        {"FileTwoCutInsideItsFirstDataRecord", 2, f1, bytes(f2.begin(), f2.end() - 4), lab(grid(0)), 72},
    };
    for (const cut_case& k : cuts) {
      e2e_case c = aborts({.name = k.name});
      c.inputs = {{"f1", k.f1}, {"f2", k.f2}, {"out", bytes{1, 2, 3}}};
      c.args = {"f1", "f2", "out"};
      c.listing = echo(c.args) + k.pairs + cut_line(k.unit, k.byte);
      c.files = {{"out", bytes{1, 2, 3}}};
      c.err = cut_at(k.unit == 1 ? "f1" : "f2", k.byte);
      all.push_back(c);
    }
    // A file 2 that ends exactly between records is rewound there as ever.
    e2e_case whole{.name = "FileTwoEndingBetweenRecordsIsRewound"};
    whole.inputs = {{"f1", f1}, {"f2", cat({field(grid(7), b1), field(grid(8), b2)})}};
    whole.args = {"f1", "f2", "out"};
    whole.listing = echo(whole.args) + first_pair + count(3) + lab(grid(2)) + end("XMINY", 0);
    whole.files = {{"out", cat({field(grid(0), minus(a1, b1)), field(grid(1), minus(a2, b2)), field(grid(2), minus(a3, b1))})}};
    all.push_back(whole);
  }
  {
    // A label without its data record ends file 1, and is the label printed.
    e2e_case c{.name = "MissingDataRecordEndsFileOne"};
    c.inputs = {{"f1", cat({field(grid(0), a1), fixture::frame(fixture::label_payload(grid(1)))})}, {"f2", f2}};
    c.args = {"f1", "f2", "out"};
    c.listing = echo(c.args) + lab(grid(0)) + lab(grid(7)) + count(1) + lab(grid(1)) + end("XMINY", 0);
    c.files = {{"out", field(grid(0), minus(a1, b1))}};
    all.push_back(c);
  }
  {
    e2e_case c{.name = "ShortDataRecordEndsFileOne"};
    const bytes short_field =
        cat({fixture::frame(fixture::label_payload(grid(1))), fixture::frame(fixture::doubles_payload({1, 2, 3}))});
    c.inputs = {{"f1", cat({field(grid(0), a1), short_field, field(grid(2), a3)})}, {"f2", f2}};
    c.args = {"f1", "f2", "out"};
    c.listing = echo(c.args) + lab(grid(0)) + lab(grid(7)) + count(1) + lab(grid(1)) + end("XMINY", 0);
    c.files = {{"out", field(grid(0), minus(a1, b1))}};
    all.push_back(c);
  }
  {
    // Non-zero upper halves of the integer words are ignored on reading and
    // written as zero.
    e2e_case c{.name = "UpperHalvesOfLabelWordsAreIgnored"};
    label dirty = grid(3);
    dirty.upper = 0xDEADBEEF;
    c.inputs = {{"f1", field(dirty, a1)}, {"f2", f2}};
    c.args = {"f1", "f2", "out"};
    c.listing = echo(c.args) + lab(grid(3)) + lab(grid(7)) + count(1) + lab(grid(3)) + end("XMINY", 0);
    c.files = {{"out", field(grid(3), minus(a1, b1))}};
    all.push_back(c);
  }
  {
    // "LABL" always holds 10 values, whatever its dimensions say.
    e2e_case c{.name = "TextLabelWithHugeDimensionsStaysInItsTenValues"};
    label text{.kind = "LABL", .name = "INFO", .level = 1, .ilg = 100000, .ilat = 100000};
    c.inputs = {{"f1", fixture::text_field(text, "FIRST")}, {"f2", fixture::text_field(text, "FIRST")}};
    c.args = {"f1", "f2", "out"};
    c.listing = echo(c.args) + lab(text) + lab(text) + count(1) + lab(text) + end("XMINY", 0);
    c.files = {{"out", cat({fixture::frame(fixture::label_payload(text)), fixture::frame(bytes(80, 0))})}};
    all.push_back(c);
  }
  {
    e2e_case c = aborts({.name = "HugeDimensionsHitTheBufferCheck"});
    label huge = grid(0);
    huge.ilg = 100000;
    huge.ilat = 100000;
    c.inputs = {{"f1", cat({fixture::frame(fixture::label_payload(huge)), fixture::frame({})})}, {"f2", f2}};
    c.args = {"f1", "f2", "out"};
    c.listing = echo(c.args) + "0GRID         0  TEMP   500100000100000     0     0      BUFFER IS TOO SMALL130682\n" +
                end("RECGET", -1);
    c.err = "xminy: a record in \"f1\" is larger than the record buffer (20000000000 data words; the buffer holds 130682); ended with RECGET -1\n";
    all.push_back(c);
  }
  {
    // A negative count is an empty field (two negative dimensions would
    // make a positive count, like any other label).
    e2e_case c{.name = "NegativeCountIsAnEmptyField"};
    label neg = grid(0);
    neg.ilg = -3;
    neg.ilat = 2;
    const bytes empty = cat({fixture::frame(fixture::label_payload(neg)), fixture::frame({})});
    c.inputs = {{"f1", empty}, {"f2", empty}};
    c.args = {"f1", "f2", "out"};
    c.listing = echo(c.args) + lab(neg) + lab(neg) + count(1) + lab(neg) + end("XMINY", 0);
    c.files = {{"out", empty}};
    all.push_back(c);
  }
  {
    e2e_case c = aborts({.name = "DensityAbove32StopsInLblchk"});
    label bad = grid(0);
    bad.npack = -33;
    c.inputs = {{"f1", field(bad, a1)}, {"f2", f2}};
    c.args = {"f1", "f2", "out"};
    c.listing = echo(c.args) + " GRID         0  TEMP   500     2     2     0   -33\n" + end("LBLCHK", -1);
    c.err = "xminy: a label in \"f1\" has the packing density -33, outside 0 to 32; ended with LBLCHK -1\n";
    all.push_back(c);
  }

  // ---- the unit layer protects its files ------------------------------------
  {
    e2e_case c{.name = "InputNamedTwiceThroughAnotherSpellingIsRefused", .exit_code = 127};
    c.inputs = {{"f1", f1}};
    c.args = {"f1", "./f1", "out"};
    c.files = {{"f1", f1}};
    c.absent = {"out"};
    c.err = "unit 2";
    all.push_back(c);
  }
  {
    e2e_case c{.name = "OutputInAMissingFolderIsFatal", .exit_code = 127};
    c.inputs = {{"f1", f1}, {"f2", f2}};
    c.args = {"f1", "f2", "nowhere/out"};
    c.err = "unit 3";
    all.push_back(c);
  }
  return all;
}

// ---- packed and density-1 fields ---------------------------------------------

const std::string warning =
    "\n0 RECPK2 - WARNING: A MAXIMUM PACKING DENSITY OF 4 IS ENFORCED ON ALL WRITTEN RECORDS.\n\n";
const std::string advisory = "\n0 RECPK2 - ADVISORY: A PACKING DENSITY OF 3 IS DETECTED. RECOMMEND THE USE OF A\n" +
                             std::string(21, ' ') + "PACKING DENSITY OF 2 INSTEAD; (BETTER ACCURACY FOR THE SAME\n" +
                             std::string(21, ' ') + "DATA STORAGE SPACE).\n\n";

using field_data = std::pair<label, std::vector<double>>;

// The label a record is written under: a density above 4 lowered to 4,
// packed densities positive.
label written(label l) {
  if (l.npack > 4) l.npack = 4;
  if (l.npack < -4) l.npack = -4;
  if (std::abs(l.npack) >= 2) l.npack = std::abs(l.npack);
  return l;
}

// Every field of file 1 against the single field of file 2.
e2e_case against_one(std::string name, const std::vector<field_data>& f1, const field_data& f2,
                     const std::string& notices) {
  e2e_case c{.name = std::move(name)};
  bytes in1, out;
  for (const auto& [l, x] : f1) {
    in1 = cat({in1, fixture::any_field(l, x)});
    const auto a = fixture::read_values(l, x), b = fixture::read_values(f2.first, f2.second);
    out = cat({out, fixture::any_field(written(l), minus(a, b))});
  }
  c.inputs = {{"f1", in1}, {"f2", fixture::any_field(f2.first, f2.second)}};
  c.args = {"f1", "f2", "out"};
  c.listing = echo(c.args) + lab(f1.front().first) + lab(f2.first) + notices +
              count(static_cast<int>(f1.size())) + lab(f1.back().first) + end("XMINY", 0);
  c.files = {{"out", out}};
  return c;
}

std::vector<double> smooth(std::size_t n, double phase) {
  std::vector<double> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(270.0 + 35.0 * std::sin(0.7 * static_cast<double>(i) + phase));
  return v;
}

label at_density(std::int32_t npack, std::int32_t nstep = 0, std::string kind = "GRID") {
  label l{.kind = std::move(kind), .nstep = nstep, .ilg = 4, .ilat = 3};
  l.npack = npack;
  return l;
}

std::vector<e2e_case> packed_cases() {
  std::vector<e2e_case> all;
  const field_data plain{at_density(0, 9), smooth(12, 2.0)};
  all.push_back(against_one("DensityOneKeepsBitsButNegativeZero",
                            {{at_density(1), {1.0, -2.5, 0.1, -0.0, 5e-324, -5e-324, 1e300, -1.0, 2.0, 3.0, 4.0, 5.0}}},
                            {at_density(0, 9), std::vector<double>(12, 0.0)}, ""));
  all.push_back(against_one("DensityTwo", {{at_density(2), smooth(12, 0)}, {at_density(2, 1), smooth(12, 1)}}, plain, ""));
  all.push_back(against_one("DensityThreeAdvisesOnce",
                            {{at_density(3), smooth(12, 0)}, {at_density(3, 1), smooth(12, 1)}}, plain, advisory));
  all.push_back(against_one("DensityFour", {{at_density(4), smooth(12, 0)}, {at_density(-4, 1), smooth(12, 1)}},
                            {at_density(2, 9), smooth(12, 2.0)}, ""));
  all.push_back(against_one("DensityEightWarnsOnceAndWritesFour",
                            {{at_density(8), smooth(12, 0)}, {at_density(-8, 1), smooth(12, 1)}}, plain, warning));
  all.push_back(against_one("NegativeDensityIsWrittenPositive", {{at_density(-2), smooth(12, 0)}}, plain, ""));
  all.push_back(against_one("DensityThirtyTwo", {{at_density(32), smooth(12, 0)}}, plain, warning));
  {
    label spec{.kind = "SPEC", .name = "VORT", .ilg = 10, .ilat = 1, .word7 = 5041, .npack = 4};
    label spec0 = spec;
    spec0.npack = 0;
    all.push_back(against_one("SpecCarriesItsFirstRealAndTruncates", {{spec, smooth(20, 0.3)}},
                              {spec0, smooth(20, 1.3)}, ""));
  }
  {
    label four{.kind = "FOUR", .name = "WIND", .ilg = 3, .ilat = 2, .npack = 4};
    label four1 = four;
    four1.npack = 1;
    all.push_back(against_one("FourZeroesTheFirstImaginaryPartOfEachRow", {{four, smooth(12, 0.5)}},
                              {four1, smooth(12, 1.5)}, ""));
  }
  {
    label empty{.kind = "SPEC", .name = "VORT", .ilg = 0, .ilat = 5, .npack = 4};
    all.push_back(against_one("EmptySpecFieldHasOnlyItsHeader", {{empty, {}}}, {empty, {}}, ""));
  }
  return all;
}

// ---- damaged and foreign files -------------------------------------------------
// Whatever a file holds, the run ends with a defined listing and status, and
// no input changes (the harness compares every input's bytes afterwards).

bytes marker(std::uint32_t n) {
  bytes b;
  fixture::put_be32(b, n);
  return b;
}

// A record whose markers say `lead` and `trail` around `payload`.
bytes raw_record(std::uint32_t lead, const bytes& payload, std::uint32_t trail) {
  return cat({marker(lead), payload, marker(trail)});
}

std::vector<e2e_case> hostile_cases() {
  std::vector<e2e_case> all;
  const std::vector<double> x = {1.0, 2.0, 3.0, 4.0}, y = {0.5, 0.25, 0.125, 1.0};
  const bytes good = field(grid(0), x), f2 = field(grid(7), y);
  const bytes label1 = fixture::label_payload(grid(1));
  const bytes data1 = fixture::doubles_payload(x);
  const std::string head = echo({"f1", "f2", "out"}) + lab(grid(0)) + lab(grid(7));
  const bytes one_diff = field(grid(0), minus(x, y));
  const bytes two_diffs = cat({one_diff, field(grid(1), minus(x, y))});

  // File 1 is `good` followed by `tail`; the run ends after the good field
  // (its label, or the damaged record's accepted label, printed last), or
  // takes the damaged record as a second field.
  // A file that ends inside a record says where, beside the listing.
  // A file that ends inside a record ends the run, the output left as job
  // start made it.
  auto after_good = [&](std::string name, const bytes& tail, const label& last, bool second_field,
                        std::int64_t cut = -1) {
    e2e_case c{.name = std::move(name)};
    c.inputs = {{"f1", cat({good, tail})}, {"f2", f2}};
    c.args = {"f1", "f2", "out"};
    c.listing = head + count(second_field ? 2 : 1) + lab(last) + end("XMINY", 0);
    c.files = {{"out", second_field ? two_diffs : one_diff}};
    if (cut >= 0) {
      c = aborts(c);
      c.listing = head + cut_line(1, cut);
      c.files = {{"out", {}}};
      c.err = cut_at("f1", cut);
    }
    return c;
  };
  // `good` is 112 bytes, a label record 72.
  all.push_back(after_good("EndsInsideALengthMarker", {0, 0}, grid(0), false, 112));
  all.push_back(after_good("EndsInsideADataRecord",
                           cat({fixture::frame(label1), marker(32), bytes(data1.begin(), data1.begin() + 10)}),
                           grid(1), false, 184));
  all.push_back(after_good("EndsBeforeTheTrailingMarker",
                           cat({fixture::frame(label1), marker(32), data1, bytes{0, 0}}), grid(1), false, 184));
  // Payloads that are not whole words follow the length rules: a longer
  // record is read in part, a shorter one is a failed read.
  all.push_back(after_good("LabelMarkerNotAMultipleOfFour",
                           cat({raw_record(66, cat({label1, bytes{9, 9}}), 66), fixture::frame(data1)}), grid(1),
                           true));
  all.push_back(after_good("DataMarkerNotAMultipleOfFourTooShort",
                           cat({fixture::frame(label1), raw_record(30, bytes(data1.begin(), data1.begin() + 30), 30)}),
                           grid(1), false));
  all.push_back(after_good("DataMarkerNotAMultipleOfFourLonger",
                           cat({fixture::frame(label1), raw_record(34, cat({data1, bytes{7, 7}}), 34)}), grid(1),
                           true));
  // Markers claiming more than the file holds are stepped over by seeking
  // and meet the end of the file; nothing of that size is ever read.
  all.push_back(after_good("LabelMarkerWithTheContinuationBit", raw_record(0x80000040, label1, 0x80000040), grid(0),
                           false, 112));
  all.push_back(after_good("LabelMarkerClaimingGigabytes", raw_record(0x7FFFFFF0, label1, 64), grid(0), false, 112));
  all.push_back(after_good("DataMarkerClaimingGigabytes",
                           cat({fixture::frame(label1), raw_record(0xFFFFFFF0, data1, 32)}), grid(1), false, 184));
  // The trailing marker is stepped over, never compared.
  all.push_back(after_good("LeadingAndTrailingMarkersDiffer",
                           cat({raw_record(64, label1, 99), raw_record(32, data1, 5)}), grid(1), true));
  all.push_back(after_good("LabelRecordLongerThan64Bytes",
                           cat({fixture::frame(cat({label1, bytes(8, 0xEE)})), fixture::frame(data1)}), grid(1), true));
  all.push_back(after_good("LabelRecordShorterThan64Bytes",
                           cat({fixture::frame(bytes(label1.begin(), label1.begin() + 56)), fixture::frame(data1)}),
                           grid(0), false));
  all.push_back(after_good("DataRecordLongerThanItsLabelSays",
                           cat({fixture::frame(label1), fixture::frame(fixture::doubles_payload({1, 2, 3, 4, 5}))}),
                           grid(1), true));
  {
    // A packed field that fits the record buffer but not the field array is
    // refused before it is unpacked.
    e2e_case c = aborts({.name = "PackedFieldLargerThanTheFieldArray"});
    label big = grid(0);
    big.ilg = 300;
    big.ilat = 300;
    big.npack = 4;
    c.inputs = {{"f1", fixture::any_field(big, std::vector<double>(90000, 1.5))}, {"f2", f2}};
    c.args = {"f1", "f2", "out"};
    c.listing = echo(c.args) + lab(big) + "0 GETFLD2 - FIELD OF 90000 VALUES DOES NOT FIT ITS ARRAY OF 65341 VALUES.\n" +
                end("GETFLD2", -1);
    c.err = "xminy: a field in \"f1\" has more values than the field array holds (90000 values; the array holds 65341); ended with GETFLD2 -1\n";
    all.push_back(c);
  }
  {
    e2e_case c = aborts({.name = "DensityThirtyThree"});
    label bad = grid(0);
    bad.npack = 33;
    c.inputs = {{"f1", field(bad, x)}, {"f2", f2}};
    c.args = {"f1", "f2", "out"};
    c.listing = echo(c.args) + " GRID         0  TEMP   500     2     2     0    33\n" + end("LBLCHK", -1);
    c.err = "a label in \"f1\" has the packing density 33, outside 0 to 32; ended with LBLCHK -1";
    all.push_back(c);
  }
  {
    e2e_case c{.name = "DirectoryAsAnInputFile", .exit_code = 127};
    c.inputs = {{"f2", f2}};
    c.dirs = {"f1"};
    c.args = {"f1", "f2", "out"};
    c.err = "unit 1";
    c.absent = {"out"};
    all.push_back(c);
  }
  {
    // A full device: the label record cannot be written.
    e2e_case c = aborts({.name = "OutputOnAFullDevice"});
    c.inputs = {{"f1", good}, {"f2", f2}};
    c.args = {"f1", "f2", "/dev/full"};
    c.listing = echo(c.args) + lab(grid(0)) + lab(grid(7)) + end("RECPUT", -1);
    c.err = "xminy: the label record of a field could not be written to \"/dev/full\" (No space left on device); ended with RECPUT -1\n";
    all.push_back(c);
  }
  return all;
}

// Runs one case with `program` and checks everything it promises.
void check(e2e_case c, const std::string& program, std::vector<std::string> env = {}) {
  if (c.make) c.make(c);
  env.insert(env.end(), c.env.begin(), c.env.end());
  fixture::scratch_dir dir;
  for (const auto& [name, content] : c.inputs) fixture::write_file(dir / name, content);
  for (const auto& name : c.dirs) std::filesystem::create_directory(dir / name);
  const fixture::run_result r = fixture::run(program, dir.path(), c.argv0, c.args, env);

  EXPECT_EQ(r.out, c.listing);
  if (c.signal) {
    EXPECT_EQ(r.signal, c.signal) << "exit code " << r.exit_code;
  } else {
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, c.exit_code);
  }
  if (c.err.empty()) {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  for (const auto& [name, content] : c.inputs) {
    if (!c.files.contains(name)) {
      EXPECT_EQ(fixture::read_file(dir / name), content) << name << " changed";
    }
  }
  for (const auto& [name, content] : c.files) {
    struct stat st{};
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0) << name << " missing";
    EXPECT_EQ(fixture::read_file(dir / name), content) << name;
  }
  for (const auto& name : c.absent) {
    struct stat st{};
    EXPECT_NE(::stat((dir / name).c_str(), &st), 0) << name << " should not exist";
  }
}

class XminyRun : public testing::TestWithParam<e2e_case> {};

TEST_P(XminyRun, ListingStatusAndFiles) { check(GetParam(), xminy); }

// The same table with a kernel that moves a few bytes at a time and
// interrupts one call in four: the same listing, status and bytes.
TEST_P(XminyRun, SameUnderShortTransfersAndInterruptions) {
  for (const char* seed : {"seed=1", "seed=2", "seed=3"}) {
    SCOPED_TRACE(seed);
    check(GetParam(), XMINY_FAULTY_PATH, {std::string("XMINY_FAULTS=") + seed});
  }
}

const auto case_name = [](const testing::TestParamInfo<e2e_case>& p) { return p.param.name; };
INSTANTIATE_TEST_SUITE_P(Plain, XminyRun, testing::ValuesIn(cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Hostile, XminyRun, testing::ValuesIn(hostile_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Packed, XminyRun, testing::ValuesIn(packed_cases()), case_name);

// Failures of the system at chosen calls end the run through the writer's
// termination line or the unit layer's diagnostic, never with status 0.
TEST(XminyFaults, FailedCallsAreNeverASuccess) {
  const std::vector<double> x = {1, 2, 3, 4}, y = {0.5, 0.5, 0.5, 0.5};
  const bytes f1 = cat({field(grid(0), x), field(grid(1), x)}), f2 = field(grid(7), y);
  const std::string head = echo({"f1", "f2", "out"}) + lab(grid(0)) + lab(grid(7));
  struct row {
    std::string faults;
    std::string listing;  // empty: the unit layer's end (status 127)
    std::string err;      // expected on standard error
  };
  const row rows[] = {
      {"write=out:1:28", head + end("RECPUT", -1), "could not be written to \"out\" (No space left on device)"},
      {"write=out:2:28", head + end("RECPUT", -2), "the data record of a field could not be written to \"out\""},
      {"write=out:3:5", head + end("RECPUT", -1), "could not be written to \"out\" (Input/output error)"},
      {"read=f1:1:5", echo({"f1", "f2", "out"}), "unit 1 (f1): read failed: Input/output error"},
      {"read=f2:1:5", echo({"f1", "f2", "out"}) + lab(grid(0)), "unit 2 (f2): read failed: Input/output error"},
      {"close=out:5", head + count(2) + lab(grid(1)) + end("XMINY", 0), "closing \"out\" failed: Input/output error"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.faults);
    fixture::scratch_dir dir;
    fixture::write_file(dir / "f1", f1);
    fixture::write_file(dir / "f2", f2);
    const auto res = fixture::run(XMINY_FAULTY_PATH, dir.path(), "xminy", {"f1", "f2", "out"},
                                  {"XMINY_FAULTS=" + r.faults});
    EXPECT_FALSE(res.signal == 0 && res.exit_code == 0);
    EXPECT_EQ(res.out, r.listing);
    if (r.listing.find("RECPUT") != std::string::npos)
      EXPECT_EQ(res.signal, SIGABRT);
    else
      EXPECT_EQ(res.exit_code, 127);
    EXPECT_NE(res.err.find(r.err), std::string::npos) << res.err;
    EXPECT_EQ(fixture::read_file(dir / "f1"), f1);
    EXPECT_EQ(fixture::read_file(dir / "f2"), f2);
  }
}

// The run with a second thread converting and writing is the run with one:
// the same listing, words, status and output bytes, whatever the files hold
// and wherever the run fails. File 1 mixes kinds, densities and sizes
// (records above and below the unit layer's 64 KiB fills); file 2 holds
// fewer fields of each kind, so it is rewound again and again and gives the
// same records many times.
TEST(XminyThreads, EveryThreadCountGivesTheSameRun) {
  std::uint64_t state = 42;
  const auto random = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state % 100000) / 1000.0 - 50.0;
  };
  const auto values = [&](std::size_t n) {
    std::vector<double> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(random());
    return v;
  };
  struct shape {
    std::string kind;
    std::int32_t ilg, ilat, reals;
  };
  // Fields large enough to be handed to the writer when the cores decide,
  // and small ones that are then converted on the run thread, mixed.
  const shape shapes[] = {{"GRID", 160, 110, 17600}, {"SPEC", 10, 3, 60}, {"FOUR", 3, 2, 12}, {"GRID", 12, 10, 120}};
  const std::int32_t densities[] = {0, 4, 1, 2, 8, 0, 3, 0};
  bytes f1, f2, expected;
  std::vector<std::size_t> starts;  // where each field of file 1 begins
  std::vector<field_data> second;
  for (int k = 0; k < 5; ++k) {
    const shape& s = shapes[k % 3];
    label l{.kind = s.kind, .nstep = 100 + k, .name = "MEAN", .ilg = s.ilg, .ilat = s.ilat, .npack = k % 2 ? 4 : 0};
    second.emplace_back(l, values(static_cast<std::size_t>(s.reals)));
    f2 = cat({f2, fixture::any_field(l, second.back().second)});
  }
  // The difference as the format defines it: each field of file 1 against
  // the next field of its kind in file 2, from its start again when none is
  // left.
  std::size_t next = 0;
  for (int k = 0; k < 40; ++k) {
    const shape& s = shapes[k % 4 == 3 ? 0 : k % 3];
    label l{.kind = s.kind, .nstep = k, .name = "TEMP", .ilg = s.ilg, .ilat = s.ilat,
            .npack = densities[k % 8]};
    if (s.kind == "SPEC") l.word7 = 5041;
    starts.push_back(f1.size());
    const auto x = values(static_cast<std::size_t>(s.reals));
    f1 = cat({f1, fixture::any_field(l, x)});
    std::size_t j = next;
    while (j < second.size() && second[j].first.kind != s.kind) ++j;
    if (j == second.size()) j = 0;
    while (second[j].first.kind != s.kind) ++j;
    next = j + 1;
    const auto& [l2, y] = second[j];
    expected = cat({expected, fixture::any_field(written(l), minus(fixture::read_values(l, x), fixture::read_values(l2, y)))});
  }
  // File 2's fields with other dimensions from its second GRID on.
  bytes f2_other;
  for (int k = 0; k < 5; ++k) {
    const shape& s = shapes[k % 3];
    const bool other = k == 3;
    label l{.kind = s.kind, .nstep = 100 + k, .name = "MEAN", .ilg = other ? 80 : s.ilg, .ilat = other ? 220 : s.ilat};
    const bytes f = fixture::any_field(l, values(static_cast<std::size_t>(s.reals)));
    f2_other.insert(f2_other.end(), f.begin(), f.end());
  }
  // File 2 too large for its unit to hold whole (two long records of a kind
  // file 1 has not after its fields): its records are copied and compared
  // as they come again, where a file held whole is taken where it lies.
  bytes f2_large = f2;
  for (int k = 0; k < 2; ++k) {
    label l{.kind = "XTRA", .nstep = k, .name = "PAD", .ilg = 65000, .ilat = 1};
    f2_large = cat({f2_large, fixture::any_field(l, values(65000))});
  }
  struct variant {
    std::string name;
    bytes f1, f2;
    std::string faults;
    int status;  // how the run ends: an exit status, or -1 for SIGABRT
  };
  const bytes f1_cut(f1.begin(), f1.begin() + static_cast<std::ptrdiff_t>(starts[27] + 100));
  const variant variants[] = {
      {"whole files", f1, f2, "", 0},
      {"file 2 too large to be held whole", f1, f2_large, "", 0},
      {"file 1 cut inside its 28th field", f1_cut, f2, "", -1},
      {"file 2 with other dimensions after a rewind", f1, f2_other, "", -1},
      {"the output's 60th write fails", f1, f2, "write=out:60:28", -1},
      {"the output's first write fails", f1, f2, "write=out:1:28", -1},
      {"file 1's 12th read fails", f1, f2, "read=f1:12:5", 127},
      {"short transfers and interruptions everywhere", f1, f2, "seed=11", 0},
  };
  for (const variant& v : variants) {
    SCOPED_TRACE(v.name);
    std::vector<fixture::run_result> runs;
    std::vector<bytes> outputs;
    // One thread; every field handed to the writer; one and two converting
    // threads beside it; the cores deciding.
    for (const char* threads :
         {"XMINY_THREADS=1", "XMINY_THREADS=2", "XMINY_THREADS=3", "XMINY_THREADS=4", "XMINY_THREADS=auto"}) {
      fixture::scratch_dir dir;
      fixture::write_file(dir / "f1", v.f1);
      fixture::write_file(dir / "f2", v.f2);
      fixture::write_file(dir / "out", bytes(1000, 0x77));
      runs.push_back(fixture::run(XMINY_FAULTY_PATH, dir.path(), "xminy", {"f1", "f2", "out"},
                                  {threads, "XMINY_FAULTS=" + v.faults}));
      outputs.push_back(fixture::read_file(dir / "out"));
    }
    for (std::size_t t = 1; t < runs.size(); ++t) {
      SCOPED_TRACE(t);
      EXPECT_EQ(runs[t].out, runs[0].out);
      EXPECT_EQ(runs[t].err, runs[0].err);
      EXPECT_EQ(runs[t].exit_code, runs[0].exit_code);
      EXPECT_EQ(runs[t].signal, runs[0].signal);
      EXPECT_TRUE(outputs[t] == outputs[0]) << outputs[t].size() << " bytes against " << outputs[0].size();
    }
    EXPECT_EQ(runs[0].exit_code, v.status) << runs[0].out << runs[0].err;
    if (v.status == 0 && v.f1 == f1) {
      EXPECT_TRUE(outputs[0] == expected);
    }
    EXPECT_EQ(runs[0].signal, v.status == -1 ? SIGABRT : 0);
  }
}

// An output path that names an input file through a link is refused before
// anything is written: the input keeps every byte.
TEST(XminyAliases, OutputLinkedToAnInputIsRefused) {
  fixture::scratch_dir dir;
  const bytes f1 = field(grid(0), {1, 2, 3, 4});
  fixture::write_file(dir / "f1", f1);
  fixture::write_file(dir / "f2", field(grid(0), {1, 1, 1, 1}));
  ASSERT_EQ(::symlink("f1", (dir / "link").c_str()), 0);
  const auto r = fixture::run(xminy, dir.path(), "xminy", {"f1", "f2", "link"});
  EXPECT_EQ(r.exit_code, 127);
  EXPECT_NE(r.err.find("unit 3"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("already connected"), std::string::npos) << r.err;
  EXPECT_EQ(fixture::read_file(dir / "f1"), f1);
}

// A refusal ends by SIGABRT, as scripts expect, but leaves no core file even
// where core files are allowed (clusters often allow them without limit):
// it is a decision, not a crash.
TEST(XminyAbort, ARefusalLeavesNoCoreFile) {
  fixture::scratch_dir dir;
  // Where this machine writes no core for a real crash either, there is
  // nothing to tell apart.
  const auto crash = fixture::run("/bin/sh", dir.path(), "sh", {"-c", "ulimit -c unlimited && kill -SEGV $$"});
  if (!crash.core_dumped) GTEST_SKIP() << "this machine writes no core files";
  fixture::write_file(dir / "f2", field(grid(0), {1, 2, 3, 4}));
  const auto r = fixture::run("/bin/sh", dir.path(), "sh",
                              {"-c", "ulimit -c unlimited && exec \"$0\" missing.rec f2 out", xminy});
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_FALSE(r.core_dumped);
  EXPECT_NE(r.err.find("holds no field"), std::string::npos) << r.err;
}

// "--help" and "--version" as the only argument answer on standard output
// and end normally, creating no file; anywhere else they are file names.
TEST(XminyHelp, HelpAndVersionCreateNoFile) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    fixture::scratch_dir dir;
    const auto r = fixture::run(xminy, dir.path(), "/usr/bin/xminy", {option});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind(std::string(option) == "--help" ? "usage: xminy FILE1 FILE2 OUT [LISTING]\n"
                                                          : "xminy (xminy record-file tools) ",
                          0),
              0u)
        << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
  fixture::scratch_dir dir;
  const auto r = fixture::run(xminy, dir.path(), "xminy", {"./--help", "f2", "out"});
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_NE(r.err.find("the first file \"./--help\" holds no field (it did not exist and was created empty)"),
            std::string::npos)
      << r.err;
}

// An output the user may not write is opened for reading only; writing its
// first label record fails in the record writer, and the file keeps its bytes.
TEST(XminyOutput, OutputTheUserMayNotWriteEndsInTheRecordWriter) {
  fixture::scratch_dir dir;
  dir.share();
  fixture::write_file(dir / "f1", field(grid(0), {1, 2, 3, 4}));
  fixture::write_file(dir / "f2", field(grid(0), {1, 1, 1, 1}));
  const bytes before(100, 0x5A);
  fixture::write_file(dir / "out", before);
  std::filesystem::permissions(dir / "out", std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                std::filesystem::perms::others_read);
  const auto r = fixture::run(xminy, dir.path(), "xminy", {"f1", "f2", "out"}, {}, true);
  EXPECT_EQ(r.out, echo({"f1", "f2", "out"}) + lab(grid(0)) + lab(grid(0)) + end("RECPUT", -1));
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.err, "xminy: the label record of a field could not be written to \"out\" (the file may only be read); "
                   "ended with RECPUT -1\n");
  EXPECT_EQ(fixture::read_file(dir / "out"), before);
}

// Rewriting an existing output file replaces its whole content.
TEST(XminyOutput, ExistingOutputIsRewrittenFromItsStart) {
  fixture::scratch_dir dir;
  const std::vector<double> x = {5, 6, 7, 8}, y = {1, 1, 1, 1};
  fixture::write_file(dir / "f1", field(grid(0), x));
  fixture::write_file(dir / "f2", field(grid(0), y));
  fixture::write_file(dir / "out", bytes(4096, 0xAB));
  const auto r = fixture::run(xminy, dir.path(), "xminy", {"f1", "f2", "out"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(fixture::read_file(dir / "out"), field(grid(0), minus(x, y)));
}

// An output that cannot be created says why: the create's reason, not that
// of the read-only retry after it.
TEST(XminyOutput, AnOutputThatCannotBeCreatedGivesTheReason) {
  fixture::scratch_dir dir;
  dir.share();
  fixture::write_file(dir / "f1", field(grid(0), {1, 2, 3, 4}));
  fixture::write_file(dir / "f2", field(grid(0), {1, 1, 1, 1}));
  std::filesystem::create_directory(dir / "ro");
  std::filesystem::permissions(dir / "ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                               std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  const auto r = fixture::run(xminy, dir.path(), "xminy", {"f1", "f2", "ro/out"}, {}, true);
  EXPECT_EQ(r.exit_code, 127);
  EXPECT_NE(r.err.find("unit 3: open of \"ro/out\" failed: Permission denied"), std::string::npos) << r.err;
}

// Inputs that are streams (a pipe on standard input, process substitution,
// a named FIFO) are read to their end and the run ends as it would on the
// file: the same listing after the echo, the same output bytes.
TEST(XminyStreams, PipesAndFifosAreReadToTheirEnd) {
  const std::vector<double> a = {1, 2, 3, 4}, b = {0.5, 0.5, 0.5, 0.5};
  const bytes f1 = cat({field(grid(0), a), field(grid(1), a), field(grid(2), a)}), f2 = field(grid(5), b);
  fixture::scratch_dir plain;
  fixture::write_file(plain / "f1", f1);
  fixture::write_file(plain / "f2", f2);
  const auto expected = fixture::run(xminy, plain.path(), "xminy", {"f1", "f2", "out"});
  ASSERT_EQ(expected.exit_code, 0);
  const std::string after_echo = expected.out.substr(expected.out.find('\n') + 1);
  const char* const ways[] = {
      "cat f1 | timeout 20 \"$0\" /dev/stdin f2 out",
      "timeout 20 \"$0\" <(cat f1) f2 out",
      "mkfifo p && { cat f1 > p & } && timeout 20 \"$0\" p f2 out",
      "cat f2 | timeout 20 \"$0\" f1 /dev/stdin out",
  };
  for (const char* way : ways) {
    SCOPED_TRACE(way);
    fixture::scratch_dir dir;
    fixture::write_file(dir / "f1", f1);
    fixture::write_file(dir / "f2", f2);
    const auto r = fixture::run("/bin/bash", dir.path(), "bash", {"-c", way, xminy});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), after_echo);
    EXPECT_EQ(fixture::read_file(dir / "out"), fixture::read_file(plain / "out"));
  }
  // reclist on a stream lists every record and ends.
  fixture::scratch_dir dir;
  fixture::write_file(dir / "f1", f1);
  const auto r = fixture::run("/bin/bash", dir.path(), "bash", {"-c", "timeout 20 \"$0\" <(cat f1)", RECLIST_PATH});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("     3 RECORDS LISTED."), std::string::npos) << r.out;
}

// Two runs appending their listings to one file while both are open: the
// run that started first and ends last adds its lines after the other's,
// and every line of both survives.
TEST(XminyListing, TwoRunsAppendingToOneListingKeepEveryLine) {
  fixture::scratch_dir dir;
  fixture::write_file(dir / "f1", field(grid(0), {1, 2, 3, 4}));
  fixture::write_file(dir / "f2", field(grid(0), {1, 1, 1, 1}));
  // The first run blocks on the FIFO after job start has opened the
  // listing; opening the FIFO for writing waits until it is being read.
  const char* script =
      "mkfifo p && { \"$0\" p f2 outA output=log & } && exec 3>p && "
      "\"$0\" f1 f2 outB output=log && cat f1 >&3 && exec 3>&- && wait";
  const auto r = fixture::run("/bin/bash", dir.path(), "bash", {"-c", script, xminy});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto log = fixture::read_file(dir / "log");
  const std::string text(log.begin(), log.end());
  const std::string tail = lab(grid(0)) + lab(grid(0)) + count(1) + lab(grid(0)) + end("XMINY", 0);
  const std::string echo_b = " ** " + xminy + "(f1,f2,outB,output=log) **\n";
  const std::string echo_a = " ** " + xminy + "(p,f2,outA,output=log) **\n";
  EXPECT_EQ(text, echo_b + tail + echo_a + tail);
}

// Label words at the extremes, in every kind that sizes differently and at
// densities 0, 1 and a packed one: whatever the dimensions, xminy and
// reclist read the field or refuse it through a termination line, never
// through a signal of their own making, and the sizes never wrap (the
// sanitizer builds report any overflow here).
TEST(ExtremeLabels, AreReadOrRefusedNeverCrash) {
  const std::int32_t dims[] = {-2147483647 - 1, -1, 0, 2147483647};
  const std::vector<double> four = {1, 2, 3, 4};
  fixture::scratch_dir dir;
  fixture::write_file(dir / "f2", field(grid(7), four));
  int refused = 0, read = 0;
  for (const char* kind : {"GRID", "SPEC", "FOUR", "LABL", "CHAR"}) {
    for (const std::int32_t ilg : dims) {
      for (const std::int32_t ilat : dims) {
        for (const std::int32_t density : {0, 1, 4}) {
          const label bad{.kind = kind, .ilg = ilg, .ilat = ilat, .npack = density};
          SCOPED_TRACE(std::string(kind) + " " + std::to_string(ilg) + " x " + std::to_string(ilat) + " density " +
                       std::to_string(density));
          fixture::write_file(dir / "bad", field(bad, four));
          for (const auto& [program, argv0, args] :
               {std::tuple{xminy, "xminy", std::vector<std::string>{"bad", "f2", "out"}},
                std::tuple{std::string(RECLIST_PATH), "reclist", std::vector<std::string>{"bad"}}}) {
            const auto r = fixture::run(program, dir.path(), argv0, args);
            const bool aborted = r.signal == SIGABRT;
            EXPECT_TRUE(aborted || (r.signal == 0 && r.exit_code == 0)) << argv0 << ": signal " << r.signal
                                                                        << ", status " << r.exit_code << "\n" << r.err;
            EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
            const auto last = r.out.rfind("  END  ");
            EXPECT_NE(last, std::string::npos) << argv0 << " ended without a termination line";
            (aborted ? refused : read) += 1;
          }
        }
      }
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(read, 0);
}

// The record lister of the family: every record's label line, then the
// minimum, maximum and mean of a field of reals with its density (NaNs passed
// over by the extremes), or the text of a text record.
TEST(Reclist, ListsEveryRecord) {
  fixture::scratch_dir dir;
  label packed = grid(1);
  packed.npack = 2;
  label empty = grid(2);
  empty.ilg = 0;
  label text{.kind = "LABL", .name = "INFO", .level = 1, .ilg = 10, .ilat = 1};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  fixture::write_file(dir / "f", cat({field(grid(0), {1.0, 2.0, 3.0, 6.0}), fixture::any_field(packed, {0, 1, 2, 3}),
                                      fixture::text_field(text, "NOTES"), field(empty, {}),
                                      field(grid(3), {nan, 4.0, -1.0, nan}), field(grid(4), {nan, nan, nan, nan})}));
  const auto r = fixture::run(RECLIST_PATH, dir.path(), "reclist", {"f"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  std::string tail = "0--------  END  RECLIST ";
  for (int i = 0; i < 9; ++i) tail += "--------";
  EXPECT_EQ(r.out, "0** reclist(f)\n" + lab(grid(0)) +
                       "       MIN   1.0000000E+00  MAX   6.0000000E+00  MEAN   3.0000000E+00  DENSITY  0\n" +
                       lab(packed) +
                       "       MIN   0.0000000E+00  MAX   3.0000000E+00  MEAN   1.5000000E+00  DENSITY  2\n" +
                       lab(text) + "       TEXT  NOTES\n" + lab(empty) + "       NO VALUES\n" + lab(grid(3)) +
                       "       MIN  -1.0000000E+00  MAX   4.0000000E+00  MEAN   1.5000000E+00  DENSITY  0  MISSING 2\n" +
                       lab(grid(4)) + "       MIN             NAN  MAX             NAN  MEAN             NAN  DENSITY  0  MISSING 4\n" +
                       "0     6 RECORDS LISTED.\n" + tail + "       0\n");
}

// A file in which no record can be read is explained beside the listing,
// which stays that of any run with no record; the same words tell xminy's
// user that the first file is netCDF.
TEST(Reclist, SaysWhatAFileWithoutRecordsIs) {
  fixture::scratch_dir dir;
  const bytes netcdf = {'C', 'D', 'F', 1, 0, 0, 0, 0, 0, 0, 0, 0};
  const bytes first = field(grid(0), {1, 2, 3, 4});
  const struct {
    const char* name;
    bytes content;
    const char* says;
  } rows[] = {
      {"empty.rec", {}, "it is empty"},
      {"notes.txt", {'n', 'o', 't', 'e', 's', '\n'}, "it is not a record file"},
      {"model.nc", netcdf, "it looks like a netCDF file; nc2rec converts it to a record file"},
      {"cut.rec", bytes(first.begin(), first.begin() + 50), "it ends inside its first field"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fixture::write_file(dir / row.name, row.content);
    const auto r = fixture::run(RECLIST_PATH, dir.path(), "reclist", {row.name});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("0     0 RECORDS LISTED.\n0--------  END  RECLIST "), std::string::npos) << r.out;
    EXPECT_EQ(r.err.rfind("reclist: \"" + std::string(row.name) + "\" holds no record: " + row.says, 0), 0u) << r.err;
  }
  fixture::write_file(dir / "f2", first);
  const auto r = fixture::run(xminy, dir.path(), "xminy", {"model.nc", "f2", "out"});
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.err, "xminy: the first file \"model.nc\" holds no field (it looks like a netCDF file; nc2rec converts "
                   "it to a record file); ended with XMINY -1\n");
  // Given the listing first, reclist still lists the record file and
  // appends the listing to the other name.
  fixture::write_file(dir / "clim.rec", first);
  const auto swapped = fixture::run(RECLIST_PATH, dir.path(), "reclist", {"output=list.txt", "clim.rec"});
  EXPECT_EQ(swapped.exit_code, 0);
  EXPECT_EQ(fixture::read_file(dir / "clim.rec"), first);
  const auto list = fixture::read_file(dir / "list.txt");
  EXPECT_NE(std::string(list.begin(), list.end()).find("     1 RECORDS LISTED."), std::string::npos);
}

// reclist never creates the file it is asked to list.
TEST(Reclist, MissingFileOrFolderIsAnErrorAndCreatesNothing) {
  fixture::scratch_dir dir;
  std::filesystem::create_directory(dir / "folder");
  for (const char* name : {"typo.rec", "folder"}) {
    SCOPED_TRACE(name);
    const auto r = fixture::run(RECLIST_PATH, dir.path(), "/opt/bin/reclist", {name});
    EXPECT_EQ(r.exit_code, 127);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("reclist: unit 1: \"" + std::string(name) + "\" cannot be listed: "), std::string::npos)
        << r.err;
  }
  struct stat st{};
  EXPECT_NE(::stat((dir / "typo.rec").c_str(), &st), 0);
}

#ifdef FSTATS_PATH
// A Fortran tool on the module: the library's listing lines and the
// program's own print statements appear in the order they were made, and
// the Fortran command line reaches job start.
TEST(FortranTool, ListingAndPrintInTheirOrder) {
  fixture::scratch_dir dir;
  label text{.kind = "LABL", .name = "INFO", .level = 1, .ilg = 10, .ilat = 1};
  fixture::write_file(dir / "f", cat({field(grid(0), {1.0, 2.0, 3.0, 6.0}), fixture::text_field(text, "NOTES"),
                                      field(grid(1), {-1.0, -2.0, -3.0, -6.0})}));
  const auto r = fixture::run(FSTATS_PATH, dir.path(), "fstats", {"f"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "0** fstats(f)\n" + lab(grid(0)) + "       FIELD     1  MEAN  3.0000000E+00\n" + lab(text) +
                       lab(grid(1)) + "       FIELD     3  MEAN -3.0000000E+00\n" + "0     3 RECORDS.\n" +
                       end("FSTATS", 0));
  // A listing file named on the Fortran command line receives the library's
  // lines; the program's own print statements stay on standard output.
  const auto again = fixture::run(FSTATS_PATH, dir.path(), "fstats", {"f", "list"});
  EXPECT_EQ(again.out, "       FIELD     1  MEAN  3.0000000E+00\n       FIELD     3  MEAN -3.0000000E+00\n"
                       "0     3 RECORDS.\n");
  const bytes list = fixture::read_file(dir / "list");
  EXPECT_EQ(std::string(list.begin(), list.end()), " ** fstats(f,output=list) **\n" + lab(grid(0)) + lab(text) +
                                                       lab(grid(1)) + end("FSTATS", 0));
}
#endif

}  // namespace

namespace {

// Every file of a folder and its bytes.
std::map<std::string, bytes> folder_files(const std::string& dir) {
  std::map<std::string, bytes> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    files[e.path().filename().string()] = fixture::read_file(e.path().string());
  return files;
}

}  // namespace

// Mistakes as people type them: a listing aimed at a record file or a
// netCDF file, an option the tools do not have, a bare call. Each is refused
// in one sentence before anything is opened: the folder is byte for byte as
// it was.
TEST(Mistakes, RefusedBeforeAnythingIsWrittenOrCreated) {
  const bytes one = field(grid(0), {1, 2, 3, 4});
  const bytes two = cat({field(grid(0), {5, 6, 7, 8}), field(grid(1), {9, 10, 11, 12})});
  const bytes netcdf = {'C', 'D', 'F', 2, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::string reclist = RECLIST_PATH;
  const struct {
    const char* what;
    std::string tool;
    std::vector<std::string> args;
    int status;
    std::string says;
  } rows[] = {
      {"output= naming a netCDF file", xminy, {"output=m.nc", "a.rec", "b.rec"}, 127,
       "xminy: the listing would be written into \"m.nc\", and it is a netCDF file: a listing is never written over "
       "them; name a new file for the listing (argument 1, output=); ended with status 127\n"},
      {"an option xminy does not have", xminy, {"--threads", "2", "a.rec", "b.rec"}, 2,
       "xminy: unknown option \"--threads\" (a file whose name begins with - is named ./--threads); see xminy "
       "--help\n"},
      {"--help with more", xminy, {"--help", "extra"}, 2,
       "xminy: unknown option \"--help\" (a file whose name begins with - is named ./--help); see xminy --help\n"},
      {"xminy alone, no fort.1", xminy, {}, 2, "xminy: no file was named, and there is no fort.1 to read here\n"},
      {"reclist alone, no fort.1", reclist, {}, 2, "reclist: no file was named, and there is no fort.1 to read here\n"},
      {"reclist with an option", reclist, {"-l", "a.rec"}, 2,
       "reclist: unknown option \"-l\" (a file whose name begins with - is named ./-l); see reclist --help\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fixture::scratch_dir dir;
    fixture::write_file(dir / "a.rec", one);
    fixture::write_file(dir / "b.rec", two);
    fixture::write_file(dir / "m.nc", netcdf);
    const auto before = folder_files(dir.path());
    const auto r = fixture::run(row.tool, dir.path(), std::filesystem::path(row.tool).filename(), row.args);
    EXPECT_EQ(r.exit_code, row.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, row.says.size()), row.says);
    if (row.args.empty()) {
      EXPECT_NE(r.err.find("\nusage: "), std::string::npos) << r.err;
    }
    EXPECT_EQ(folder_files(dir.path()), before);
  }
}

// What people type that is no mistake: -h as --help, a file whose name
// begins with - reached as ./-name, a bare call where fort.1 is there, and
// reclist given several record files, each listed in turn.
TEST(Mistakes, WhatPeopleTypeThatWorks) {
  fixture::scratch_dir dir;
  const bytes one = field(grid(0), {1, 2, 3, 4});
  fixture::write_file(dir / "-a.rec", one);
  fixture::write_file(dir / "b.rec", one);
  const auto help = fixture::run(xminy, dir.path(), "xminy", {"-h"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("usage: xminy FILE1 FILE2 OUT [LISTING]\n", 0), 0u);
  const auto dash = fixture::run(xminy, dir.path(), "xminy", {"./-a.rec", "b.rec", "d.rec"});
  EXPECT_EQ(dash.exit_code, 0) << dash.err;
  // An existing file whose name begins with "-" is a file, as before.
  const auto named = fixture::run(xminy, dir.path(), "xminy", {"-a.rec", "b.rec", "e.rec"});
  EXPECT_EQ(named.exit_code, 0) << named.err;
  fixture::write_file(dir / "fort.1", one);
  fixture::write_file(dir / "fort.2", one);
  const auto bare = fixture::run(xminy, dir.path(), "xminy", {});
  EXPECT_EQ(bare.exit_code, 0) << bare.err;
  EXPECT_EQ(fixture::read_file(dir / "fort.3"), fixture::read_file(dir / "d.rec"));
  const auto both = fixture::run(RECLIST_PATH, dir.path(), "reclist", {"b.rec", "d.rec"});
  EXPECT_EQ(both.exit_code, 0) << both.err;
  EXPECT_NE(both.out.find("0** reclist(b.rec)\n"), std::string::npos) << both.out;
  EXPECT_NE(both.out.find("0** reclist(d.rec)\n"), std::string::npos) << both.out;
  EXPECT_EQ(fixture::read_file(dir / "d.rec"), fixture::read_file(dir / "fort.3"));
}

namespace {

// Ctrl-C, a batch system's SIGTERM or a closed terminal's SIGHUP while xminy
// reads its first file from a FIFO that the test keeps open: the fields
// sent so far are written, and the run waits for more. The output it had
// begun is removed (what it held before was replaced at the first write),
// one that it had not begun keeps its bytes, and the listing so far is in
// its file. bash's job control keeps SIGINT from being ignored by the
// background run.
struct interrupt_case {
  const char* signal;
  int status;
  bool begun;
};

TEST(XminyInterrupted, TheEarlierOutputStaysListingKept) {
  const interrupt_case cases[] = {{"INT", 130, true}, {"TERM", 143, true}, {"HUP", 129, true}, {"TERM", 143, false}};
  for (const interrupt_case& c : cases) {
    SCOPED_TRACE(std::string(c.signal) + (c.begun ? " begun" : " not begun"));
    fixture::scratch_dir dir;
    std::vector<bytes> fields;
    for (int step = 0; step < 4; ++step) fields.push_back(field(grid(step), {1, 2, 3, 4}));
    fixture::write_file(dir / "f1", cat({fields[0], fields[1], fields[2], fields[3]}));
    fixture::write_file(dir / "f2", field(grid(0), {1, 1, 1, 1}));
    fixture::write_file(dir / "out", {'o', 'l', 'd'});
    // Begun: the differences are being written, under a temporary beside
    // "out".
    const std::string send = c.begun ? "cat f1 >&3 && for i in $(seq 500); do [ $(cat .out.* 2>/dev/null | wc -c) -gt 100 ] "
                                       "&& break; sleep 0.01; done && "
                                     : "sleep 0.2 && ";
    const std::string script = "set -m; exec 4>&2 2>/dev/null; mkfifo in && { \"$0\" in f2 out list 2>err & } && pid=$! && exec 3>in && " + send +
                               "kill -" + c.signal + " $pid; wait $pid; s=$?; exec 3>&-; cat err >&4; exit $s";
    const auto r = fixture::run("/bin/bash", dir.path(), "bash", {"-c", script, xminy});
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    const std::string listing = [&] {
      const bytes b = fixture::read_file(dir / "list");
      return std::string(b.begin(), b.end());
    }();
    EXPECT_EQ(listing.rfind(" ** " + xminy + "(in,f2,out,output=list) **\n", 0), 0u) << listing;
    EXPECT_EQ(fixture::read_file(dir / "out"), (bytes{'o', 'l', 'd'}));
    EXPECT_EQ(r.err, "xminy: interrupted by SIG" + std::string(c.signal) +
                         "; the unfinished output was removed (any earlier \"out\" is as it was); ended with status " +
                         std::to_string(c.status) + "\n");
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      EXPECT_NE(e.path().filename().string().rfind(".out.", 0), 0u) << e.path() << " was left behind";
  }
}

// Where the file system answers a lock with ENOLCK, the run goes on and says
// that its output could not be locked: two runs on one output are never
// taken for impossible in silence.
TEST(XminyOutput, AnOutputThatCannotBeLockedIsSaid) {
  fixture::scratch_dir dir;
  fixture::write_file(dir / "f1", field(grid(0), {5, 6, 7, 8}));
  fixture::write_file(dir / "f2", field(grid(0), {1, 1, 1, 1}));
  const auto r = fixture::run(xminy, dir.path(), "xminy", {"f1", "f2", "out"},
                              {std::string("LD_PRELOAD=") + NO_LOCKS_PATH, "ASAN_OPTIONS=verify_asan_link_order=0"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "xminy: \"out\" could not be locked (No locks available): another run writing it at the same time "
                   "would not be seen\n");
  EXPECT_EQ(fixture::read_file(dir / "out"), field(grid(0), {4, 5, 6, 7}));
}

// A listing written into a pipe whose reader is slow, and an interrupt:
// the lines in the pipe are whole, none cut where the interrupt came.
TEST(XminyInterrupted, NoLineOfAPipedListingIsCut) {
  fixture::scratch_dir dir;
  std::vector<bytes> fields;
  for (int step = 0; step < 20000; ++step) fields.push_back(field(grid(step), {1, 2, 3, 4}));
  bytes many;
  for (const bytes& f : fields) many.insert(many.end(), f.begin(), f.end());
  fixture::write_file(dir / "many.rec", many);
  const std::string script = "( { \"$0\" many.rec 2>err & echo $! >pid; wait; } | "
                             "{ head -c 10 >got; sleep 1; kill -TERM $(cat pid); cat >>got; } ); cat err >&2";
  const auto r = fixture::run("/bin/bash", dir.path(), "bash", {"-c", script, RECLIST_PATH});
  EXPECT_EQ(r.err, "reclist: interrupted by SIGTERM; ended with status 143\n");
  const bytes got = fixture::read_file(dir / "got");
  ASSERT_GT(got.size(), 10u);
  EXPECT_EQ(got.back(), '\n');
}

// Whole or absent: every end of a run but a normal one leaves the output as
// it was before the run (as job start's open left it: created empty where
// there was none), and no temporary; a normal end puts the whole output in
// place, through a symbolic link into the file it leads to.
TEST(XminyOutput, AFailedRunLeavesTheEarlierOutputAndNoTemporary) {
  const bytes f1 = cat({field(grid(0), {1, 2, 3, 4}), field(grid(1), {5, 6, 7, 8}), field(grid(2), {9, 9, 9, 9})});
  const bytes f2 = field(grid(0), {1, 1, 1, 1});
  const bytes earlier = cat({field(grid(5), {0, 0, 0, 0})});
  // Fields of 118 values are 1024 bytes whole (a label record of 72, a data
  // record of 952): a limit of one block falls on a record boundary.
  const auto wide = [](std::int32_t step, std::int32_t values) {
    label l = grid(step);
    l.ilg = values;
    l.ilat = 1;
    return field(l, std::vector<double>(static_cast<std::size_t>(values), 1.5));
  };
  ASSERT_EQ(wide(0, 118).size(), 1024u);
  struct row {
    const char* what;
    std::string command;  // run by bash in the folder, "$0" the xminy to run
    std::vector<std::string> env;
  };
  const row rows[] = {
      {"a full disk at the second field", "\"$0\" f1 f2 out", {"XMINY_FAULTS=write=@:2:28"}},
      {"a file size limit on a record boundary", "ulimit -f 1; \"$0\" w1 w2 out", {}},
      {"a file size limit inside a record", "ulimit -f 1; \"$0\" big big out", {}},
      {"an end of the family's own (no partner)", "\"$0\" f1 zonl out", {}},
  };
  for (const row& r : rows) {
    for (const bool had_one : {true, false}) {
      for (const bool linked : {false, true}) {
        SCOPED_TRACE(std::string(r.what) + (had_one ? ", over an earlier output" : ", over none") +
                     (linked ? ", through a link" : ""));
        fixture::scratch_dir dir;
        fixture::write_file(dir / "f1", f1);
        fixture::write_file(dir / "f2", f2);
        fixture::write_file(dir / "zonl", field(grid(0, "ZONL"), {1, 1, 1, 1}));
        fixture::write_file(dir / "w1", cat({wide(0, 118), wide(1, 118), wide(2, 118)}));
        fixture::write_file(dir / "w2", wide(0, 118));
        fixture::write_file(dir / "big", wide(0, 400));
        std::filesystem::create_directory(dir / "data");
        const std::string file = linked ? "data/real.rec" : "out";
        if (linked) std::filesystem::create_symlink("data/real.rec", dir / "out");
        if (had_one) fixture::write_file(dir / file, earlier);
        std::vector<std::string> env = r.env;
        for (std::string& e : env)
          if (const auto at = e.find('@'); at != std::string::npos) e.replace(at, 1, file);
        const auto res = fixture::run("/bin/bash", dir.path(), "bash", {"-c", r.command, XMINY_FAULTY_PATH}, env);
        EXPECT_FALSE(res.signal == 0 && res.exit_code == 0) << res.out;
        EXPECT_EQ(fixture::read_file(dir / file), had_one ? earlier : bytes{}) << res.err;
        if (linked) {
          EXPECT_TRUE(std::filesystem::is_symlink(dir / "out"));
        }
        for (const char* folder : {"", "data"})
          for (const auto& e : std::filesystem::directory_iterator(dir / folder))
            EXPECT_NE(e.path().filename().string().rfind(".", 0), 0u) << e.path() << " was left behind";
      }
    }
  }
  // The run that ends well, through the link: the link stays a link.
  fixture::scratch_dir dir;
  fixture::write_file(dir / "f1", f1);
  fixture::write_file(dir / "f2", f2);
  std::filesystem::create_directory(dir / "data");
  fixture::write_file(dir / "data/real.rec", earlier);
  std::filesystem::create_symlink("data/real.rec", dir / "out");
  ASSERT_EQ(fixture::run(xminy, dir.path(), "xminy", {"f1", "f2", "out"}).exit_code, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "out"));
  EXPECT_EQ(fixture::read_file(dir / "data/real.rec"),
            cat({field(grid(0), {0, 1, 2, 3}), field(grid(1), {4, 5, 6, 7}), field(grid(2), {8, 8, 8, 8})}));
}

// The temporaries beside an output: a run takes away only a dead run's of
// its own output (it holds the output's lock, which every living writer of
// it would hold), never one of another output whose name begins alike; a
// name too long for the usual temporary gets a shorter one; a temporary
// that cannot be made ends the run in words before anything is written,
// never with the output written in place.
TEST(XminyOutput, TemporariesAreTheRunsOwnAndAlwaysMade) {
  const bytes f1 = cat({field(grid(0), {1, 2, 3, 4}), field(grid(1), {5, 6, 7, 8})});
  const bytes f2 = field(grid(0), {1, 1, 1, 1});
  const bytes diffs = cat({field(grid(0), {0, 1, 2, 3}), field(grid(1), {4, 5, 6, 7})});
  const bytes earlier = field(grid(5), {0, 0, 0, 0});
  char host_buf[256] = {};
  ASSERT_EQ(::gethostname(host_buf, sizeof host_buf - 1), 0);
  std::string host = host_buf;
  for (char& ch : host)
    if (ch == '/' || ch == '.') ch = '_';
  {
    fixture::scratch_dir dir;
    fixture::write_file(dir / "f1", f1);
    fixture::write_file(dir / "f2", f2);
    fixture::write_file(dir / "diff", earlier);
    const std::string dead = ".diff." + host + ".999999999.0";                 // a killed run's, of diff
    const std::string other = ".diff." + host + ".5." + host + ".4242.0";   // of the output diff.HOST.5
    const std::string job = ".diff." + host + ".20270104";                   // no temporary's name at all
    for (const std::string& name : {dead, other, job}) fixture::write_file(dir / name, bytes{1});
    ASSERT_EQ(fixture::run(xminy, dir.path(), "xminy", {"f1", "f2", "diff"}).exit_code, 0);
    EXPECT_EQ(fixture::read_file(dir / "diff"), diffs);
    EXPECT_FALSE(std::filesystem::exists(dir / dead));
    EXPECT_TRUE(std::filesystem::exists(dir / other));
    EXPECT_TRUE(std::filesystem::exists(dir / job));
  }
  {
    // Through a link to a name of 250 characters.
    fixture::scratch_dir dir;
    fixture::write_file(dir / "f1", f1);
    fixture::write_file(dir / "f2", f2);
    const std::string long_name(250, 'n');
    fixture::write_file(dir / long_name, earlier);
    std::filesystem::create_symlink(long_name, dir / "out");
    const auto r = fixture::run(xminy, dir.path(), "xminy", {"f1", "f2", "out"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(fixture::read_file(dir / long_name), diffs);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "out"));
  }
  {
    // No descriptor left for the temporary.
    fixture::scratch_dir dir;
    fixture::write_file(dir / "f1", f1);
    fixture::write_file(dir / "f2", f2);
    fixture::write_file(dir / "out", earlier);
    // Descriptors 0 to 2, the two inputs and the output: none for the
    // temporary (whatever the test's own runner left open is closed first).
    const auto r = fixture::run(
        "/bin/bash", dir.path(), "bash",
        {"-c", "for fd in $(ls /proc/$$/fd); do [ \"$fd\" -gt 2 ] && eval \"exec $fd>&-\"; done; ulimit -n 6; "
               "exec \"$0\" f1 f2 out",
         xminy});
    EXPECT_EQ(r.exit_code, 127);
    EXPECT_NE(r.err.find("\"out\" is written whole or not at all, through a temporary file beside it, which could "
                         "not be made there, so nothing was written (an earlier file is as it was): Too many open "
                         "files"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(fixture::read_file(dir / "out"), earlier);
  }
}

// On a terminal, or a file that takes both, the listing of a failed run,
// its termination line included, comes before the sentence that explains
// it.
TEST(XminyListing, TheSentenceComesAfterTheListing) {
  fixture::scratch_dir dir;
  fixture::write_file(dir / "f1", field(grid(0), {1, 2, 3, 4}));
  fixture::write_file(dir / "f2", field(grid(0), {1, 1, 1, 1}));
  const auto r = fixture::run("/bin/sh", dir.path(), "sh", {"-c", "\"$0\" f1 f2 /dev/full >both 2>&1", xminy});
  EXPECT_EQ(r.exit_code, 128 + SIGABRT);
  const bytes b = fixture::read_file(dir / "both");
  const std::string both(b.begin(), b.end());
  const std::string listing = "0** " + xminy + "(f1,f2,/dev/full)\n" + lab(grid(0)) + lab(grid(0)) +
                              end("RECPUT", -1);
  EXPECT_EQ(both.substr(0, listing.size()), listing) << both;
  EXPECT_EQ(both.substr(listing.size()).rfind("xminy: the label record of a field could not be written to \"/dev/full\"", 0), 0u)
      << both;
}

}  // namespace

namespace {

// Two runs writing one output: while the first writes it (waiting here on
// a FIFO for more of its first file), the second is refused before it
// writes anything, naming the file; the first ends as usual and the output
// holds its records alone.
TEST(XminyOutput, TwoRunsNeverWriteOneOutput) {
  fixture::scratch_dir dir;
  const bytes a = cat({field(grid(0), {1, 2, 3, 4}), field(grid(1), {5, 6, 7, 8})});
  fixture::write_file(dir / "a", a);
  fixture::write_file(dir / "b", field(grid(0), {9, 9, 9, 9}));
  fixture::write_file(dir / "c", field(grid(0), {1, 1, 1, 1}));
  const std::string script =
      "mkfifo in && { \"$0\" in c same >first 2>&1 & } && pid=$! && exec 3>in && "
      "\"$0\" b c same >second 2>err; s=$?; cat a >&3; exec 3>&-; wait $pid || exit 99; cat err >&2; exit $s";
  const auto r = fixture::run("/bin/bash", dir.path(), "bash", {"-c", script, xminy});
  EXPECT_EQ(r.exit_code, 127);
  EXPECT_EQ(r.err, "xminy: unit 3 (same): not written: another run is writing this file; a file is written by one run at "
                   "a time; ended with status 127\n");
  fixture::write_file(dir / "one", a);
  ASSERT_EQ(fixture::run(xminy, dir.path(), "xminy", {"one", "c", "alone"}).exit_code, 0);
  EXPECT_EQ(fixture::read_file(dir / "same"), fixture::read_file(dir / "alone"));
}

}  // namespace

namespace {

// Under a limit on memory (ulimit -v), from too little to enough: every run
// either ends normally with the whole output, or says in words that memory
// ran out and leaves the earlier output as it was; on two threads a second
// thread that cannot start leaves the run to one. A build that cannot run
// under such a limit at all (the sanitizers reserve terabytes) skips.
TEST(XminyLimits, TooLittleMemoryEndsInWordsBeforeWriting) {
  fixture::scratch_dir dir;
  bytes f1;
  for (int step = 0; step < 50; ++step) {
    const bytes one = field(grid(step), {1, 2, 3, static_cast<double>(step)});
    f1.insert(f1.end(), one.begin(), one.end());
  }
  fixture::write_file(dir / "f1", f1);
  fixture::write_file(dir / "f2", field(grid(0), {1, 1, 1, 1}));
  ASSERT_EQ(fixture::run(xminy, dir.path(), "xminy", {"f1", "f2", "whole"}).exit_code, 0);
  const auto probe = fixture::run("/bin/bash", dir.path(), "bash", {"-c", "ulimit -v 400000; \"$0\" --version", xminy});
  if (probe.exit_code != 0) GTEST_SKIP() << "this build does not run under a limit on memory";
  const bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  int ended = 0, refused = 0;
  for (int limit = 4000; limit <= 80000; limit += 4000) {
    SCOPED_TRACE(limit);
    fixture::write_file(dir / "out", earlier);
    const auto r = fixture::run("/bin/bash", dir.path(), "bash",
                                {"-c", "ulimit -v " + std::to_string(limit) + "; \"$0\" f1 f2 out", xminy});
    if (r.exit_code == 0) {
      ++ended;
      EXPECT_EQ(fixture::read_file(dir / "out"), fixture::read_file(dir / "whole"));
    } else if (r.exit_code == 127 && r.err.find("memory") != std::string::npos) {
      ++refused;
      EXPECT_EQ(fixture::read_file(dir / "out"), earlier);
      EXPECT_EQ(r.err, "xminy: the memory the run needs could not be had (a limit such as ulimit -v, or a machine whose "
                       "memory is full); ended with status 127\n");
    } else if (r.exit_code != 127) {
      ADD_FAILURE() << "status " << r.exit_code << " signal " << r.signal << ": " << r.err;
    }
  }
  EXPECT_GT(ended, 0);
}

}  // namespace
