// A file system without locks, for a run under LD_PRELOAD: every lock asked
// of fcntl() is answered with ENOLCK, as some network file systems answer;
// every other command goes to the C library.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

bool is_lock(int cmd) {
  return cmd == F_SETLK || cmd == F_SETLKW || cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW;
}

using fcntl_function = int (*)(int, int, ...);

// The command's one argument, whatever it is, goes on as a pointer.
int forward(const char* name, int fd, int cmd, va_list args) {
  void* arg = va_arg(args, void*);
  if (is_lock(cmd)) {
    errno = ENOLCK;
    return -1;
  }
  const auto real = reinterpret_cast<fcntl_function>(::dlsym(RTLD_NEXT, name));
  return real(fd, cmd, arg);
}

}  // namespace

// fcntl() and, where large files are the default, fcntl64(): the same.
#define NO_LOCKS_FCNTL(function)                              \
  extern "C" int function(int fd, int cmd, ...) {             \
    va_list args;                                             \
    va_start(args, cmd);                                      \
    const int result = forward(#function, fd, cmd, args);     \
    va_end(args);                                             \
    return result;                                            \
  }

NO_LOCKS_FCNTL(fcntl)
NO_LOCKS_FCNTL(fcntl64)
