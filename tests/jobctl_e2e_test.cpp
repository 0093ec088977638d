// Job start as the family's other tools use it (input cards, a directory
// argument, append mode, the unit tables), driven through a test-only tool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "support/recfile.h"
#include "support/run.h"

namespace {

const std::string jobtool = JOBTOOL_PATH;

std::string pad(std::string card) {
  card.resize(80, ' ');
  return card;
}

std::string end0() {
  std::string line = "0--------  END  JOBTOOL ";
  for (int i = 0; i < 9; ++i) line += "--------";
  return line + "       0\n";
}

std::string text_of(const std::string& path) {
  const auto b = fixture::read_file(path);
  return std::string(b.begin(), b.end());
}

void put_text(const std::string& path, const std::string& text) {
  fixture::write_file(path, fixture::bytes(text.begin(), text.end()));
}

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> env(const std::string& units, bool ldir = false, bool append = false) {
  std::vector<std::string> e = {"JOBTOOL_UNITS=" + units,
                                std::string("PATH=") + CHKFLDR_DIR + ":" + std::getenv("PATH")};
  if (ldir) e.push_back("JOBTOOL_LDIR=1");
  if (append) e.push_back("JOBTOOL_APPEND=1");
  return e;
}

const std::string no_dir = "LDIR 0 LENDIR 0 DIRNAM []\n";

TEST(InputCards, FirstDeckToUnitFiveRestKeptForTheNextRun) {
  fixture::scratch_dir dir;
  put_text(dir / "Input_Cards", "A\nB\n+W 00 NEXT DECK\nC\n");
  auto r = fixture::run(jobtool, dir.path(), "jobtool", {}, env("5,6"));
  EXPECT_EQ(r.out, "0** jobtool\nNF 2 IUA 5 6\nIUST/FD 5:-1/3 6:-1/4\n" + no_dir + "CARD [" + pad("A") +
                       "]\nCARD [" + pad("B") + "]\n" + end0());
  EXPECT_EQ(text_of(dir / "Ftn_Unit_5"), pad("A") + "\n" + pad("B") + "\n");
  EXPECT_EQ(text_of(dir / "Input_Cards"), pad("C") + "\n");
  EXPECT_FALSE(exists(dir / "Scratch"));

  // The next run takes the next deck; without a separator it takes all and
  // leaves "Input_Cards" empty ("Scratch" stays, empty).
  r = fixture::run(jobtool, dir.path(), "jobtool", {}, env("5,6"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(text_of(dir / "Ftn_Unit_5"), pad("C") + "\n");
  EXPECT_EQ(text_of(dir / "Input_Cards"), "");
  EXPECT_TRUE(exists(dir / "Scratch"));
}

TEST(InputCards, LongCardsAreCutAndOnlyColumnOneSeparates) {
  fixture::scratch_dir dir;
  put_text(dir / "Input_Cards", std::string(100, 'X') + "\n*EOR\n" + std::string(90, 'Y') + "\n *EOR\nZ");
  const auto r = fixture::run(jobtool, dir.path(), "jobtool", {}, env("5,6"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(text_of(dir / "Ftn_Unit_5"), std::string(80, 'X') + "\n");
  EXPECT_EQ(text_of(dir / "Input_Cards"), std::string(80, 'Y') + "\n" + pad(" *EOR") + "\n" + pad("Z") + "\n");
}

TEST(InputCards, MissingDeckGivesAnEmptyUnitFive) {
  fixture::scratch_dir dir;
  const auto r = fixture::run(jobtool, dir.path(), "jobtool", {}, env("5,6"));
  EXPECT_EQ(r.out, "0** jobtool\nNF 2 IUA 5 6\nIUST/FD 5:-1/3 6:-1/4\n" + no_dir + end0());
  EXPECT_EQ(text_of(dir / "Ftn_Unit_5"), "");
  EXPECT_EQ(text_of(dir / "Input_Cards"), "");
}

TEST(InputCards, AnArgumentBindsUnitFiveInstead) {
  for (const std::string arg : {"input=deck", "deck"}) {
    fixture::scratch_dir dir;
    put_text(dir / "deck", "short\n");
    put_text(dir / "Input_Cards", "untouched\n");
    const auto r = fixture::run(jobtool, dir.path(), "jobtool", {arg}, env("5,6"));
    EXPECT_EQ(r.out, "0** jobtool(input=deck)\nNF 2 IUA 5 6\nIUST/FD 5:-1/3 6:-1/4\n" + no_dir + "CARD [short]\n" +
                         end0());
    EXPECT_FALSE(exists(dir / "Ftn_Unit_5"));
    EXPECT_EQ(text_of(dir / "Input_Cards"), "untouched\n");
  }
}

// The name reaches chkfldr as one argument: no shell ever sees it.
TEST(DirectoryArgument, ADirectoryIsNamedNotOpened) {
  fixture::scratch_dir dir;
  const std::string name = "d; touch pwned";
  std::filesystem::create_directory(dir / name);
  const auto r = fixture::run(jobtool, dir.path(), "jobtool", {name}, env("1,6", true));
  EXPECT_EQ(r.out, "0** jobtool(" + name + ")\nNF 2 IUA 6 1\nIUST/FD 1:1/3 6:-1/4\nLDIR 1 LENDIR 14 DIRNAM [" + name +
                       "]\n" + end0());
  EXPECT_FALSE(exists(dir / ".tmp_dirtst"));
  EXPECT_FALSE(exists(dir / "pwned"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / name));
}

TEST(DirectoryArgument, APlainFileIsOpened) {
  fixture::scratch_dir dir;
  const auto r = fixture::run(jobtool, dir.path(), "jobtool", {"plain"}, env("1,6", true));
  EXPECT_EQ(r.out, "0** jobtool(plain)\nNF 2 IUA 6 1\nIUST/FD 1:1/3 6:-1/4\nLDIR 0 LENDIR 5 DIRNAM []\n" + end0());
  EXPECT_EQ(fixture::read_file(dir / "plain"), fixture::frame({'A', 'B', 'C', 'D'}));
  EXPECT_FALSE(exists(dir / ".tmp_dirtst"));
}

// Only this test's own answer counts. A link planted as the answer file in a
// shared working directory is removed, never followed (its target keeps its
// bytes); a stale answer of an earlier run is removed, and without chkfldr
// on the search path the argument is a plain file.
TEST(DirectoryArgument, PlantedOrStaleAnswerFilesAreNeverTrusted) {
  fixture::scratch_dir dir;
  put_text(dir / "precious", "keep me\n");
  std::filesystem::create_directory(dir / "d");
  ASSERT_EQ(::symlink("precious", (dir / ".tmp_dirtst").c_str()), 0);
  auto r = fixture::run(jobtool, dir.path(), "jobtool", {"d"}, env("1,6", true));
  EXPECT_NE(r.out.find("LDIR 1 LENDIR 1 DIRNAM [d]"), std::string::npos) << r.out;
  EXPECT_EQ(text_of(dir / "precious"), "keep me\n");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / ".tmp_dirtst"));

  put_text(dir / ".tmp_dirtst", "/etc\n");
  const std::vector<std::string> no_chkfldr = {"JOBTOOL_UNITS=1,6", "JOBTOOL_LDIR=1", "PATH=/nonexistent"};
  r = fixture::run(jobtool, dir.path(), "jobtool", {"plain"}, no_chkfldr);
  EXPECT_EQ(r.out, "0** jobtool(plain)\nNF 2 IUA 6 1\nIUST/FD 1:1/3 6:-1/4\nLDIR 0 LENDIR 5 DIRNAM []\n" + end0());
  EXPECT_FALSE(exists(dir / ".tmp_dirtst"));
}

// chkfldr says why it could not answer: an answer it cannot make, or one it
// cannot write (a file size limit of 0 here, as on a full disk; its words go
// through a pipe, which the limit does not stop).
TEST(DirectoryArgument, ChkfldrSaysWhyItCannotAnswer) {
  fixture::scratch_dir dir;
  const std::string chkfldr = std::string(CHKFLDR_DIR) + "/chkfldr";
  auto r = fixture::run(chkfldr, dir.path(), "chkfldr", {".", "missing/answer"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "chkfldr: the answer file \"missing/answer\" could not be made: No such file or directory\n");
  r = fixture::run("/bin/bash", dir.path(), "bash", {"-c", "trap '' XFSZ; set -o pipefail; (ulimit -f 0; exec \"$0\" . answer) 2>&1 | cat >&2", chkfldr});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "chkfldr: the answer file \"answer\" could not be written: File too large\n");
  EXPECT_FALSE(exists(dir / "answer"));
}

TEST(AppendMode, NamedFilesGrowAtTheirEnd) {
  fixture::scratch_dir dir;
  fixture::write_file(dir / "a", fixture::frame({1, 2, 3, 4}));
  put_text(dir / "b", "old\n");
  const auto r = fixture::run(jobtool, dir.path(), "jobtool", {"a", "b"}, env("1,-2,6", false, true));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(fixture::read_file(dir / "a"), fixture::cat({fixture::frame({1, 2, 3, 4}), fixture::frame({'A', 'B', 'C', 'D'})}));
  EXPECT_EQ(text_of(dir / "b"), "old\nAPPENDED\n");
}

TEST(UnitTables, SkippedPositionsAndAUnitListedTwice) {
  fixture::scratch_dir dir;
  const auto r = fixture::run(jobtool, dir.path(), "jobtool", {"x", "_", "y"}, env("1,2,2,-4,6"));
  EXPECT_EQ(r.out, "0** jobtool(x,_,y)\nNF 3 IUA 6 1 2\nIUST/FD 1:1/3 2:1/5 4:0/6 6:-1/7\n" + no_dir + end0());
}

}  // namespace

namespace {

// A tool of the family that prints lines of its own with printf and cout,
// never flushed, between the library's: on standard output (a file here,
// where the C library holds its lines until its buffer fills) they come in
// the order they were made, on a normal end and on an abort, and the
// sentence of an abort comes after the listing.
TEST(ListingOrder, TheToolsOwnLinesComeWhereTheyWerePrinted) {
  for (const std::string code : {"0", "-1"}) {
    SCOPED_TRACE(code);
    fixture::scratch_dir dir;
    std::vector<std::string> e = env("5,6");
    e.push_back("JOBTOOL_PRINTF=1");
    e.push_back("JOBTOOL_CODE=" + code);
    const auto r = fixture::run("/bin/sh", dir.path(), "sh", {"-c", "\"$0\" >both 2>&1", jobtool}, e);
    const std::string both = text_of(dir / "both");
    const std::size_t echo = both.find("0** " + jobtool + "\n"), own = both.find("OWN PRINTF\n"),
                      library = both.find("NF 2 IUA 5 6\n"), cout = both.find("OWN COUT\n"),
                      termination = both.find("  END  JOBTOOL");
    EXPECT_EQ(echo, 0u) << both;
    EXPECT_LT(echo, own) << both;
    EXPECT_LT(own, library) << both;
    EXPECT_LT(library, cout) << both;
    EXPECT_LT(cout, termination) << both;
    EXPECT_NE(termination, std::string::npos) << both;
    if (code == "-1") {
      EXPECT_EQ(r.exit_code, 128 + SIGABRT);
      EXPECT_LT(termination, both.find("jobtool: the run failed in JOBTOOL; ended with JOBTOOL -1")) << both;
    } else {
      EXPECT_EQ(r.exit_code, 0);
    }
  }
}

}  // namespace
