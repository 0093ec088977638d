// Running a piece of the library in a child process, for the routines that
// end the process: its exit status and what it printed on standard output.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "xminy/units/units.h"

namespace fixture {

struct child_result {
  int exit_code = -1;
  int signal = 0;
  std::string out;
};

/// Runs `body` in a forked child with standard output captured; a body that
/// returns is followed by a normal stop (which flushes the units).
inline child_result in_child(const std::function<void()>& body) {
  char path[] = "/tmp/xminy-child-XXXXXX";
  const int fd = ::mkstemp(path);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::dup2(fd, 1);
    body();
    xminy::units::stop();
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  child_result r;
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  r.out = s.str();
  ::close(fd);
  ::unlink(path);
  return r;
}

}  // namespace fixture
