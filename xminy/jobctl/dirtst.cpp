#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "xminy/jobctl/jclpnt.h"
#include "xminy/jobctl/startup.h"
#include "xminy/units/units.h"

extern char** environ;

namespace xminy::jobctl {
namespace {

constexpr int answer_unit = 98;
constexpr const char* answer_file = ".tmp_dirtst";

// Runs `chkfldr NAME .tmp_dirtst`, found on the search path like any
// command, with the name as one argument that no shell sees. True when it
// ran and answered with status 0: a command that is missing, cannot run or
// fails means "not a directory", whatever file may lie there.
bool run_chkfldr(const std::string& name) {
  std::string program = "chkfldr", answer = answer_file;
  char* argv[] = {program.data(), const_cast<char*>(name.c_str()), answer.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "chkfldr", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

void dirtst(const std::string& arg, bool& ldir, std::int32_t& lendir, std::string& dirnam) {
  ldir = false;
  lendir = static_cast<std::int32_t>(detail::trimmed_length(arg));
  // No answer is trusted but the one this test makes: a stale answer file of
  // an earlier run, or one planted in a shared working directory, is removed
  // first, and chkfldr makes its answer new (never through a link).
  ::unlink(answer_file);
  if (!run_chkfldr(arg.substr(0, static_cast<std::size_t>(lendir)))) return;
  if (units::open_existing(answer_unit, answer_file, units::form::formatted) != 0) return;
  units::rewind_unit(answer_unit);
  std::string line;
  if (!units::read_line(answer_unit, line)) units::fatal(answer_unit, "the answer file holds no line", ENODATA);
  units::close_unit(answer_unit);
  ::unlink(answer_file);
  line.resize(arglen, ' ');
  dirnam = line;
  lendir = static_cast<std::int32_t>(detail::trimmed_length(dirnam));
  ldir = true;
}

}  // namespace xminy::jobctl
