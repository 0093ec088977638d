#include "xminy/jobctl/jclpnt.h"
#include "xminy/jobctl/startup.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "xminy/records/recio.h"
#include "xminy/run/endings.h"
#include "xminy/run/machtyp.h"
#include "xminy/run/xit.h"
#include "xminy/units/units.h"

namespace xminy::jobctl {
namespace {

int saved_argc = 0;
const char* const* saved_argv = nullptr;
std::string usage_text;

#ifndef XMINY_VERSION
#define XMINY_VERSION "unknown"
#endif

}  // namespace

void answer_help_or_version(int argc, const char* const* argv) {
  if (argc != 2) return;
  const std::string_view a = argv[1];
  if (a != "--help" && a != "-h" && a != "--version") return;
  if (a == "--version") {
    units::write_line(units::stdout_unit, units::program_name() + " (xminy record-file tools) " XMINY_VERSION);
  } else if (usage_text.empty()) {
    units::write_line(units::stdout_unit, "usage: " + units::program_name() + " FILE...");
  } else {
    std::string_view rest = usage_text;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      units::write_line(units::stdout_unit, rest.substr(0, nl));
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    }
  }
  units::stop();
}

namespace {

std::string quoted(const std::string& arg) {
  const auto last = arg.find_last_not_of(' ');
  const std::string name = last == std::string::npos ? std::string() : arg.substr(0, last + 1);
  return "\"" + (name.size() > 60 ? name.substr(0, 60) + "..." : name) + "\"";
}

std::string fit(std::string_view s, std::size_t width) {
  std::string out(s.substr(0, width));
  out.resize(width, ' ');
  return out;
}

bool starts_with(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

void set_usage(std::string_view usage) { usage_text.assign(usage); }

namespace {

bool exists(const std::string& name) {
  struct stat st{};
  return ::stat(name.c_str(), &st) == 0;
}

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(' ') - first + 1));
}

// For a tool that says how it is called, a bare call with no fort.N of its
// first file unit to read: the usage, before anything is opened or created.
void refuse_what_is_no_command_line(int nargs, const char* const* argv, std::span<const std::int32_t> iu) {
  (void)argv;
  if (nargs > 0 || usage_text.empty()) return;
  for (const std::int32_t u : iu) {
    const std::int32_t k = std::abs(u);
    if (k == 0 || k == units::stdin_unit || k == units::stdout_unit) continue;
    if (!exists("fort." + std::to_string(k)))
      units::refuse_command_line("no file was named, and there is no fort." + std::to_string(k) + " to read here\n" +
                                 usage_text);
    return;
  }
}

}  // namespace

void refuse_unknown_options(int argc, const char* const* argv) {
  if (argc > 0) units::set_program_name(argv[0]);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (argc == 2 && (a == "-h" || a == "--help" || a == "--version")) return;
    if (a.size() > 1 && a[0] == '-' && !exists(a))
      units::refuse_command_line("unknown option \"" + a + "\" (a file whose name begins with - is named ./" + a +
                                 "); see " + units::program_name() + " --help");
  }
}

namespace {

// The listing (unit 6) bound to the file `name` by argument `i`, at its end.
// A listing is never written over data: a name that holds records or netCDF
// ends the run here, at the moment the listing would be connected to it, as
// a failed open of a named file ends it (every earlier argument has had its
// file opened by then, as for any end in the walk over the arguments). A
// listing that cannot be opened ends nothing: the family goes on with unit 6
// unconnected, so its lines reach standard output; the person who named the
// file is told where the listing went.
void bind_listing(int i, std::string_view name, bool prefixed) {
  const std::string file = trimmed(name);
  if (const std::string what = records::holds_data(file); !what.empty())
    units::fatal_words("the listing would be written into \"" + file + "\", and " + what +
                       ": a listing is never written over them; name a new file for the listing (argument " +
                       std::to_string(i) + (prefixed ? ", output=" : "") + ")");
  int ios = 0;
  ofappnd(units::stdout_unit, name, "FORMATTED", ios);
  if (ios != 0)
    units::tell("the listing file \"" + file + "\" (argument " + std::to_string(i) + ") could not be opened (" +
                units::describe_error(ios) + "): the listing goes to standard output");
}

}  // namespace

void detail::set_command_line(int argc, const char* const* argv) {
  saved_argc = argc;
  saved_argv = argv;
  if (argc > 0) units::set_program_name(argv[0]);
}

std::string_view detail::program_path() { return saved_argc > 0 ? saved_argv[0] : ""; }

void ofappnd(int unit, std::string_view filname, std::string_view format, int& ios) {
  const units::form f = format == "FORMATTED" ? units::form::formatted : units::form::unformatted;
  ios = units::open_unit(unit, filname, f, true);
}

void jclpnt(int argc, const char* const* argv, std::int32_t& nf, std::initializer_list<std::int32_t> list) {
  jclpnt(argc, argv, nf, std::span<const std::int32_t>(list.begin(), list.size()));
}

namespace {

// Steps 2 to 6 of job start: the caller's list checked and copied (its
// first `nf` entries), the number of arguments against it, and the
// positions of the units recorded. Nothing has been opened yet.
std::vector<std::int32_t> checked_unit_list(std::int32_t nf, std::span<const std::int32_t> list, int nargs,
                                            bool& stdin_) {
  if (nf > max_args) run::xit("JCLPNT", -1);
  // The list is the caller's: it must hold the `nf` units it is said to
  // hold, each within the unit tables.
  if (nf < 0 || nf > std::ssize(list))
    run::refuse("JCLPNT", -8, "NF = " + std::to_string(nf) + " BUT THE UNIT LIST HOLDS " + std::to_string(list.size()) + " UNITS");
  for (std::int32_t i = 0; i < nf; ++i)
    if (list[static_cast<std::size_t>(i)] < -100 || list[static_cast<std::size_t>(i)] > 100)
      run::refuse("JCLPNT", -8, "UNIT " + std::to_string(list[static_cast<std::size_t>(i)]) + " AT POSITION " +
                               std::to_string(i + 1) + " OF THE UNIT LIST LIES OUTSIDE 1 TO 100");
  std::vector<std::int32_t> iu(list.begin(), list.begin() + nf);
  refuse_what_is_no_command_line(nargs, saved_argv, iu);
  if (nargs > nf) {
    run::note_failure(0, std::to_string(nargs) + " given, and this tool takes at most " + std::to_string(nf));
    run::xit("JCLPNT", -2);
  }
  for (const std::int32_t u : iu)
    if (u == units::stdin_unit) stdin_ = true;
  for (std::size_t i = 0; i < iu.size(); ++i) {
    const std::int32_t k = std::abs(iu[i]);
    if (stdin_ && (k == 97 || k == 98)) run::xit("JCLPNT", -3);
    // An entry 0 has no unit and so no table entry.
    if (k >= 1) jclpntc.fd[k] = static_cast<std::int32_t>(i) + 3;
  }
  return iu;
}

// Step 9 for argument i, on list entry u: the checks in their order, then
// the binding. Returns whether the argument bound a unit of the list (and
// so counts in `nf`).
bool bind_argument(int i, std::int32_t u, bool& stdin_) {
  auto& arg = jclpnta.arg;
  arg[i] = fit(saved_argv[i], arglen);
  if (arg[i] == fit("_", arglen)) return false;
  if (i == 1 && jclpntd.ldir) dirtst(arg[1], jclpntd.ldir, jclpntd.lendir, jclpntd.dirnam);
  for (int j = 1; j < i; ++j)
    if (arg[j] == arg[i]) {
      run::note_failure(0, quoted(arg[i]));
      run::xit("JCLPNT", -4);
    }

  if (u == units::stdout_unit || starts_with(arg[i], "output=")) {
    jclpntr.stdout_ = false;
    if (starts_with(arg[i], "output=")) {
      bind_listing(i, std::string_view(arg[i]).substr(7), true);
    } else {
      bind_listing(i, arg[i], false);
      arg[i] = fit("output=" + arg[i], arglen);
    }
    return false;
  }
  if (u == units::stdin_unit || starts_with(arg[i], "input=")) {
    if (!stdin_) {
      run::note_failure(0, quoted(arg[i]));
      run::xit("JCLPNT", -5);
    }
    stdin_ = false;
    if (starts_with(arg[i], "input=")) {
      units::open_or_die(units::stdin_unit, std::string_view(arg[i]).substr(6), units::form::formatted);
    } else {
      units::open_or_die(units::stdin_unit, arg[i], units::form::formatted);
      arg[i] = fit("input=" + arg[i], arglen);
    }
    return false;
  }
  if (u == 0) {
    run::note_failure(0, quoted(arg[i]));
    run::xit("JCLPNT", -6);
  }
  const std::int32_t unit = std::abs(u);
  if (i == 1 && jclpntd.ldir) {
    // A directory is handed to the tool by name; it is not opened.
  } else if (jclpntp.appndmd) {
    int ios = 0;
    ofappnd(unit, arg[i], u < 0 ? "FORMATTED" : "UNFORMATTED", ios);
  } else {
    units::open_or_die(unit, arg[i], u < 0 ? units::form::formatted : units::form::unformatted);
  }
  return true;
}

}  // namespace

void jclpnt(int argc, const char* const* argv, std::int32_t& nf, std::span<const std::int32_t> list) {
  detail::set_command_line(argc, argv);
  // Every tool of the family ends an interrupted run with its listing so
  // far and a sentence, and a file size limit in words.
  units::end_on_interrupts();
  answer_help_or_version(argc, argv);
  refuse_unknown_options(argc, argv);
  auto& iua = jclpntu.iua;
  auto& iust = jclpntu.iust;
  iua.fill(0);
  iust.fill(0);
  bool stdin_ = false;
  jclpntr.stdout_ = true;

  const int nargs = saved_argc > 0 ? saved_argc - 1 : 0;
  const std::vector<std::int32_t> iu = checked_unit_list(nf, list, nargs, stdin_);
  run::set_machtyp();

  // The standard units of the list first, then every argument that binds a
  // unit, in the order of the arguments.
  nf = 0;
  for (const std::int32_t u : iu) {
    if (u != units::stdin_unit && u != units::stdout_unit) continue;
    iua[++nf] = u;
    iust[u] = -1;
  }
  for (int i = 1; i <= nargs; ++i) {
    const std::int32_t u = iu[static_cast<std::size_t>(i - 1)];
    if (!bind_argument(i, u, stdin_)) continue;
    iua[++nf] = std::abs(u);
    iust[std::abs(u)] = u < 0 ? -1 : 1;
  }

  detail::echo_command_line(nargs);
  if (stdin_) detail::stage_input_cards();
}

}  // namespace xminy::jobctl
