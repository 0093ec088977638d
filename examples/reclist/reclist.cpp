// reclist: lists what a record file holds.
//
//   reclist FILE [listing]
//   reclist FILE...            (several record files, each listed in turn)
//
// For every record, read in order whatever its label: the label line, then
// for a field of reals the minimum, maximum and mean of its values and the
// field's packing density, for a text record its text. Then the count and
// the termination line.
//
//   0** reclist(file.rec)
//    GRID         0  TEMP       500       4       3       0       4
//          MIN   2.5000000E+02  MAX   2.5550000E+02  MEAN   2.5275000E+02  DENSITY  4
//    LABL         0  INFO         1      10       1       0       0
//          TEXT  MONTHLY MEANS, RUN 12
//   0     2 RECORDS LISTED.
//   0--------  END  RECLIST ------...-------       0
//
// The file to list must exist: reclist never creates it.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xminy/jobctl/jclpnt.h"
#include "xminy/records/fields.h"
#include "xminy/records/label.h"
#include "xminy/records/recio.h"
#include "xminy/records/summary.h"
#include "xminy/run/xit.h"
#include "xminy/units/units.h"

namespace {

std::array<double, xminy::records::field_values> field;

constexpr const char* usage =
    "usage: reclist FILE [LISTING]\n"
    "Lists every record of the record file FILE: its label line, then the minimum,\n"
    "maximum and mean of a field's values and its packing density, or the text of a\n"
    "text record. The listing goes to standard output, or is appended to LISTING.\n"
    "  output=NAME     appends the listing to NAME, before or after FILE\n"
    "reclist FILE FILE... (no output=) lists each record file in turn.\n"
    "FILE must exist. See reclist(1).";

// The file to list is argument 1 unless that argument binds the listing.
void require_input(int argc, char** argv) {
  if (argc < 2) return;
  const std::string_view name = argv[1];
  if (name == "_" || name.starts_with("output=")) return;
  struct stat st{};
  if (::stat(argv[1], &st) != 0) xminy::units::fatal(1, "\"" + std::string(name) + "\" cannot be listed", errno);
  if (S_ISDIR(st.st_mode)) xminy::units::fatal(1, "\"" + std::string(name) + "\" cannot be listed", EISDIR);
}

// Several names and no listing named: each file listed in turn by a run of
// its own (a run binds its units once and ends through its termination
// line), one after the other on the same standard output. The status is the
// first failing run's, or 0.
bool several_files(int argc, char** argv) {
  if (argc < 3) return false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("output=") || std::string_view(argv[i]) == "_") return false;
  // The listing (a LISTING second argument) is never written over records:
  // a second name that is a new file or a listing keeps today's meaning.
  if (argc == 3 && xminy::records::holds_data(argv[2]).empty()) return false;
  std::fflush(stdout);
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) xminy::units::fatal(0, "a run for \"" + std::string(argv[i]) + "\" could not be started", errno);
    if (pid == 0) {
      char* child[] = {argv[0], argv[i], nullptr};
      ::execv("/proc/self/exe", child);
      ::_exit(127);
    }
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    const int code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (status == 0) status = code;
  }
  std::exit(status);
}

}  // namespace

static void whole_run(int argc, char** argv) {
  xminy::jobctl::set_usage(usage);
  // reclist prints nothing of its own on standard output: the listing may
  // go out in blocks there (a line at a time is for tools that also print).
  xminy::units::gather_listing();
  xminy::jobctl::answer_help_or_version(argc, argv);
  xminy::jobctl::refuse_unknown_options(argc, argv);
  several_files(argc, argv);
  // The unit list is {1, 6}: "output=NAME FILE" would put FILE on unit 6,
  // the listing, and append the listing to the very file being listed. The
  // file to list is taken first whichever way round the two stand.
  std::vector<char*> args(argv, argv + argc);
  if (argc == 3 && std::string_view(args[1]).starts_with("output=") && !std::string_view(args[2]).starts_with("output="))
    std::swap(args[1], args[2]);
  require_input(argc, args.data());
  std::int32_t nf = 2;
  xminy::jobctl::jclpnt(argc, args.data(), nf, {1, 6});
  xminy::units::rewind_unit(1);

  const auto ibuf = xminy::records::icom.ibuf();
  std::int64_t count = 0;
  for (;;) {
    bool ok = false;
    xminy::records::getfld2(1, field, -1, -1, -1, -1, ibuf, xminy::records::idat_words, ok);
    if (!ok) break;
    ++count;
    xminy::run::prtlab(ibuf);
    std::int64_t len = 0, nwds = 0;
    std::int32_t npack = 0;
    xminy::records::lblchk(len, nwds, npack, ibuf);
    const auto values = std::span<const double>(field).first(static_cast<std::size_t>(nwds));
    xminy::units::write_line(xminy::units::stdout_unit, xminy::records::is_text(ibuf[0])
                                                            ? xminy::records::text_line(values)
                                                            : xminy::records::summary_line(values, npack));
  }
  xminy::run::write_count_line(count, "LISTED");
  if (count == 0) {
    // Nothing listed: say what the file is, beside the listing.
    const std::string name = xminy::units::file_name(1);
    struct stat st{};
    const bool empty = ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
    const std::string what = empty ? "it is empty" : xminy::records::not_a_record_file(name);
    if (!what.empty())
      std::fprintf(stderr, "%s: \"%s\" holds no record: %s\n", xminy::units::program_name().c_str(), name.c_str(),
                   what.c_str());
  }
  xminy::run::xit("RECLIST", 0);
}

int main(int argc, char** argv) { return xminy::units::run_tool(whole_run, argc, argv); }
