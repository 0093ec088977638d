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

int forward(const char* name, int fd, int cmd, void* arg) {
  if (is_lock(cmd)) {
    errno = ENOLCK;
    return -1;
  }
  const auto real = reinterpret_cast<fcntl_function>(::dlsym(RTLD_NEXT, name));
  return real(fd, cmd, arg);
}

}  // namespace

extern "C" int fcntl(int fd, int cmd, ...) {
  va_list args;
  va_start(args, cmd);
  void* arg = va_arg(args, void*);
  va_end(args);
  return forward("fcntl", fd, cmd, arg);
}

extern "C" int fcntl64(int fd, int cmd, ...) {
  va_list args;
  va_start(args, cmd);
  void* arg = va_arg(args, void*);
  va_end(args);
  return forward("fcntl64", fd, cmd, arg);
}
