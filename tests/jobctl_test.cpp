/*
 * Checks how a run starts and ends by comparing printed text, exit status or signal with fixed
 * expectations. Code that may end the process, or whose listing is compared, runs in a child, and
 * the parent sees only its captured output and how it ended. Job starts go through one helper that
 * enters a scratch folder, binds the units and then, still in the child, runs an optional callback
 * that prints the unit tables. The tests of label strings and failure words call the library in
 * the test process itself, where a noted failure stays until the next one replaces it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "support/child.h"
#include "support/run.h"
#include "xminy/jobctl/jclpnt.h"
#include "xminy/run/endings.h"
#include "xminy/run/machtyp.h"
#include "xminy/run/xit.h"

using namespace xminy;

namespace {

// The fill and the exit status follow different rules: negative codes give stars and the others
// dashes, but -101 exits with 0 where -2 and -100 abort. The last row overflows both fields: the
// name is cut to eight characters, and nine digits in eight columns become eight stars.
TEST(Xit, TerminationLineAndExitStatus) {
  struct row {
    const char* name;
    int code;
    const char* line;
    int exit_code;  // -1: aborted
  };
  const row rows[] = {
      {"XMINY", 0,
       "0--------  END  XMINY   ------------------------------------------------------------------------       0", 0},
      {"JCLPNT", -2,
       "0********  END  JCLPNT  ************************************************************************      -2", -1},
      {"X", -100,
       "0********  END  X       ************************************************************************    -100", -1},
      {"X", -101,
       "0********  END  X       ************************************************************************    -101", 0},
      {"ABCDEFGHIJ", 123456789,
       "0--------  END  ABCDEFGH------------------------------------------------------------------------********", 0},
  };
  for (const row& r : rows) {
    const auto res = fixture::in_child([&] { run::xit(r.name, r.code); });
    EXPECT_EQ(res.out, std::string(r.line) + "\n");
    if (r.exit_code < 0) {
      EXPECT_EQ(res.signal, SIGABRT) << r.code;
    } else {
      EXPECT_EQ(res.exit_code, r.exit_code) << r.code;
    }
  }
}

// The count line keeps its six places; a count beyond them is said in full
// beside the listing.
TEST(Xit, ACountBeyondSixPlacesIsSaidInFull) {
  char path[] = "/tmp/xminy-err-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  // Descriptor 2 is redirected in the child alone, so the test's own error output stays where it
  // was.
  const auto res = fixture::in_child([&] {
    ::dup2(fd, 2);
    // 1000001 needs seven digits and turns to stars, while 999999 just fills the six places and
    // must bring no extra sentence.
    run::write_count_line(1000001, "LISTED");
    run::write_count_line(999999, "LISTED");
  });
  EXPECT_EQ(res.out, "0****** RECORDS LISTED.\n0999999 RECORDS LISTED.\n");
  // Opening by name starts at byte 0; fd shares its offset with the child's descriptor 2 and would
  // stand after the text just written.
  std::ifstream f(path);
  const std::string err((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ::close(fd);
  ::unlink(path);
  EXPECT_NE(err.find(": 1000001 records listed (the count line shows six places)\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("999999 records"), std::string::npos) << err;
}

TEST(Prtlab, SixtyThreeColumns) {
  const auto res = fixture::in_child([] {
    // The kind and name words hold their first letter in the lowest byte: 0x44495247 is 47 52 49
    // 44 from the low end, which prints as GRID. The last word has nine digits for eight columns,
    // hence the stars.
    const std::int32_t w[8] = {0x44495247, -1, 0x504D4554, 1000000000, 64, 32, -5, 100000000};
    run::prtlab(w);
  });
  EXPECT_EQ(res.out, " GRID        -1  TEMP1000000000      64      32      -5********\n");
}

TEST(Prtlab, WordsAtTheEdgesOfTheirColumns) {
  // The minus sign takes a column too: -2147483648 needs eleven and overflows ten, while
  // 2147483647 fits exactly. Likewise -9999999 fills eight columns and -10000000 does not fit. No
  // blank is added between full columns, so neighbouring numbers run together.
  constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t highest = std::numeric_limits<std::int32_t>::max();
  const struct {
    std::array<std::int32_t, 8> w;
    const char* line;
  } cases[] = {
      {{0x44495247, lowest, 0x504D4554, highest, 0, -9999999, 99999999, lowest},
       " GRID**********  TEMP2147483647       0-999999999999999********"},
      {{0x44495247, -999999999, 0x504D4554, lowest, -10000000, 100000000, 1, -1},
       " GRID-999999999  TEMP**************************       1      -1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run::label_line(c.w), c.line);
    // The record layer's failure lines: six columns for the level and each
    // dimension.
    EXPECT_EQ(run::label_columns(c.w, 6, 6).size(), 4u + 10 + 2 + 4 + 6 + 4 * 6);
  }
  // With six columns -99999 and 999999 still fit, and -1000000 becomes six stars.
  EXPECT_EQ(run::label_columns(std::array<std::int32_t, 8>{0x44495247, 1, 0x504D4554, -99999, 999999, -1000000, 7, 0},
                               6, 6),
            "GRID         1  TEMP-99999999999******     7     0");
}

// Job start in a child process, in a fresh directory, with a unit list and
// command line of the test's choosing.
fixture::child_result start_job(const fixture::scratch_dir& dir, std::vector<std::string> args,
                                std::initializer_list<std::int32_t> list, std::int32_t nf,
                                const std::function<void(std::int32_t)>& after = {}) {
  return fixture::in_child([&] {
    // An abort here prints nothing, so a test that expects SIGABRT still fails on its output
    // comparison.
    if (::chdir(dir.path().c_str()) != 0) std::abort();
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    // jclpnt changes the count it is given, so the callback gets the updated n and not nf.
    std::int32_t n = nf;
    jobctl::jclpnt(static_cast<int>(argv.size()), argv.data(), n, list);
    if (after) after(n);
  });
}

TEST(Jclpnt, UnitTablesOfTheDifferenceTool) {
  fixture::scratch_dir dir;
  const auto res = start_job(dir, {"tool", "a", "b", "c"}, {1, 2, 3, 6}, 4, [](std::int32_t nf) {
    // iua is read from index 1, and unit 6 comes first in it although it is last in the list. The
    // fd values follow the list order instead: units 1, 2, 3 and 6 have 3, 4, 5 and 6.
    std::string s = std::to_string(nf);
    for (int i = 1; i <= nf; ++i) s += " " + std::to_string(jobctl::jclpntu.iua[i]);
    for (int u : {1, 2, 3, 6}) s += " " + std::to_string(jobctl::jclpntu.iust[u]) + "/" +
                                    std::to_string(jobctl::jclpntc.fd[u]);
    units::write_line(6, s);
  });
  EXPECT_EQ(res.exit_code, 0);
  EXPECT_EQ(res.out, "0** tool(a,b,c)\n4 6 1 2 3 1/3 1/4 1/5 -1/6\n");
}

// Unit 7 is listed first as -7 and again in third place. It counts once, so 3 becomes 2; its iust
// stays -1 from the formatted entry, but its fd is 5, the value of the third place.
TEST(Jclpnt, TablesForAFormattedUnitAndAUnitListedTwice) {
  fixture::scratch_dir dir;
  const auto res = start_job(dir, {"tool", "a", "b"}, {-7, 9, 7}, 3, [](std::int32_t nf) {
    std::string s = std::to_string(nf);
    for (int i = 1; i <= nf; ++i) s += " " + std::to_string(jobctl::jclpntu.iua[i]);
    s += " " + std::to_string(jobctl::jclpntu.iust[7]) + " " + std::to_string(jobctl::jclpntu.iust[9]) + " " +
         std::to_string(jobctl::jclpntc.fd[7]);
    units::write_line(6, s);
  });
  EXPECT_EQ(res.out, "0** tool(a,b)\n2 7 9 -1 1 5\n");
}

TEST(Jclpnt, NoArgumentsEchoesThePathAlone) {
  fixture::scratch_dir dir;
  const auto res = start_job(dir, {"./tool"}, {1, 2, 3, 6}, 4);
  EXPECT_EQ(res.out, "0** ./tool\n");
  EXPECT_EQ(res.exit_code, 0);
}

TEST(Jclpnt, BindingErrors) {
  struct row {
    std::vector<std::string> args;
    std::initializer_list<std::int32_t> list;
    std::int32_t nf;
    int code;
  };
  // The rows give, in turn, a count of 91 for a list of one, a unit 97, two input= arguments and a
  // unit 0 between valid ones.
  const row rows[] = {
      {{"tool"}, {1}, 91, -1},
      {{"tool", "a"}, {5, 97}, 2, -3},
      {{"tool", "input=a", "input=b"}, {5, 1, 6}, 3, -5},
      {{"tool", "a", "b"}, {1, 0, 3}, 3, -6},
  };
  for (const row& r : rows) {
    fixture::scratch_dir dir;
    const auto res = start_job(dir, r.args, r.list, r.nf);
    EXPECT_EQ(res.signal, SIGABRT) << r.code;
    char tail[16];
    std::snprintf(tail, sizeof tail, "%8d\n", r.code);
    // The whole output is compared, so these errors must end the run before the command line is
    // echoed.
    EXPECT_EQ(res.out, "0********  END  JCLPNT  ************************************************************************" +
                           std::string(tail));
  }
}

// Every code the library's routines end a run with has words of its own;
// the words name the file of the unit concerned and what the routine noted.
TEST(Endings, EveryLibraryCodeIsExplained) {
  const std::pair<const char*, int> codes[] = {
      {"JCLPNT", -1}, {"JCLPNT", -2}, {"JCLPNT", -3}, {"JCLPNT", -4}, {"JCLPNT", -5}, {"JCLPNT", -6},
      {"JCLPNT", -7}, {"RECGET", -1}, {"RECPUT", -1}, {"RECPUT", -2}, {"RECPK2", -2}, {"GETFLD2", -1},
      {"LBLCHK", -1}, {"PACFLD", -1}, {"PACFLD", -2}};
  for (const auto& [name, code] : codes) {
    run::note_failure(0, "DETAIL");
    const std::string words = run::explain_end(name, code);
    // This phrase belongs to the general sentence for a code without an entry, so finding it means
    // the code has no words of its own.
    EXPECT_EQ(words.find("the run failed in"), std::string::npos) << name << " " << code;
    EXPECT_NE(words.find("; ended with " + std::string(name) + " " + std::to_string(code)), std::string::npos) << words;
  }
  EXPECT_EQ(run::explain_end("XMINY", 0), "") << "a normal end needs no words";
  // -101 is negative but ends with status 0, as in the Xit rows, so it gets no words either.
  EXPECT_EQ(run::explain_end("X", -101), "");
  run::note_failure(0, "33");
  EXPECT_NE(run::explain_end("LBLCHK", -1).find("a label in the file has the packing density 33, outside 0 to 32"),
            std::string::npos);
  // A tool's own codes are added the same way.
  static constexpr run::ending mine[] = {{"MYTOOL", -1, "the file {file} holds no field{created} ({detail})"}};
  run::add_endings(mine);
  // Unit 7 has no file bound in this process, so {file} becomes fort.7. {created} brings its own
  // leading blank, which is why the template has none before it.
  run::note_failure(7, "odd");
  EXPECT_NE(run::explain_end("MYTOOL", -1).find("the file \"fort.7\" holds no field (no such file) (odd); ended with MYTOOL -1"),
            std::string::npos)
      << run::explain_end("MYTOOL", -1);
}

}  // namespace
