// An awkward kernel, linked into a test build of xminy in place of the
// system calls of the unit layer (ld --wrap): every read() and write() may
// move fewer bytes than asked, and read(), write() and ftruncate() may fail
// with EINTR before doing anything, as POSIX allows on any file. Chosen
// calls can fail outright. The tool must give the same bytes, listing and
// exit status as with the real kernel, or the failure lines of its writer
// or its unit layer; never a quiet success.
//
// Planned failures count the calls on their own file, whichever thread makes
// them (a file is read or written by one thread at a time).
//
// XMINY_FAULTS holds comma-separated settings:
//   seed=N            short transfers and EINTRs drawn from a generator seeded with N
//   read=NAME:K:ERRNO   the K-th read() or pread() of the file NAME (in the
//                       working directory) fails with ERRNO
//   write=NAME:K:ERRNO  the K-th write() of the file NAME fails with ERRNO
//   close=NAME:ERRNO    close() of the file NAME closes it and reports ERRNO
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
ssize_t __real_read(int fd, void* buf, size_t n);
ssize_t __real_pread(int fd, void* buf, size_t n, off_t offset);
ssize_t __real_write(int fd, const void* buf, size_t n);
int __real_ftruncate(int fd, off_t length);
int __real_close(int fd);
}

namespace {

struct planned_failure {
  std::string name;
  long call = 0;
  int err = 0;
};

struct settings {
  std::uint64_t state = 0;  // 0: no short transfers
  planned_failure read, write, close;
  long reads[1024] = {};
  long writes[1024] = {};
};

settings& faults() {
  static settings parsed = [] {
    settings s;
    const char* env = std::getenv("XMINY_FAULTS");
    std::string spec = env ? env : "";
    std::size_t at = 0;
    while (at < spec.size()) {
      std::size_t end = spec.find(',', at);
      if (end == std::string::npos) end = spec.size();
      const std::string item = spec.substr(at, end - at);
      at = end + 1;
      const auto eq = item.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
      if (key == "seed") {
        s.state = std::strtoull(value.c_str(), nullptr, 10) * 0x9E3779B97F4A7C15ull + 1;
      } else if (key == "read" || key == "write") {
        planned_failure& f = key == "read" ? s.read : s.write;
        const auto colon = value.find(':');
        f.name = value.substr(0, colon);
        std::sscanf(value.c_str() + colon + 1, "%ld:%d", &f.call, &f.err);
      } else if (key == "close") {
        const auto colon = value.find(':');
        s.close.name = value.substr(0, colon);
        s.close.err = std::atoi(value.c_str() + colon + 1);
      }
    }
    return s;
  }();
  return parsed;
}

// Each thread draws from its own generator, seeded alike: the tool's second
// thread writes while the first reads.
std::uint64_t next() {
  thread_local std::uint64_t x = faults().state;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

bool randomised() { return faults().state != 0; }

// One call in four is interrupted before it moves anything.
bool interrupted() { return randomised() && next() % 4 == 0; }

// A legal transfer size: anything from 1 byte to all of it, small sizes
// often, so that records and markers are split everywhere.
size_t some_of(size_t n) {
  if (!randomised() || n <= 1) return n;
  switch (next() % 4) {
    case 0: return 1 + next() % std::min<size_t>(n, 8);
    case 1: return 1 + next() % n;
    case 2: return 1 + next() % std::min<size_t>(n, 100000);
    default: return n;
  }
}

// Whether descriptor `fd` is open on the file `name` of the working
// directory, or on the temporary an output of that name is written under
// (".NAME.HOST.PID.N" beside it).
bool names(int fd, const std::string& name) {
  if (name.empty() || fd < 0 || fd >= 1024) return false;
  char link[64], target[4096], here[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0 || !::getcwd(here, sizeof here)) return false;
  target[n] = 0;
  const std::string path = target, folder = std::string(here) + "/";
  const auto slash = name.rfind('/');
  const std::string temporary = slash == std::string::npos ? "." + name + "."
                                                           : name.substr(0, slash + 1) + "." + name.substr(slash + 1) + ".";
  return path == folder + name || path.rfind(folder + temporary, 0) == 0;
}

bool planned(const planned_failure& f, long* counts, int fd) { return names(fd, f.name) && ++counts[fd] == f.call; }

// Whether a transfer of n bytes on fd fails before it starts: the planned
// failure of that file, or an interruption; errno is then set.
bool fails_first(const planned_failure& f, long* counts, int fd, size_t n) {
  if (planned(f, counts, fd)) {
    errno = f.err;
    return true;
  }
  if (n > 0 && interrupted()) {
    errno = EINTR;
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

ssize_t __wrap_read(int fd, void* buf, size_t n) {
  if (fails_first(faults().read, faults().reads, fd, n)) return -1;
  return __real_read(fd, buf, some_of(n));
}

// pread() is a read at a place: the same short transfers, interruptions and
// planned failures (counted with the file's reads).
ssize_t __wrap_pread(int fd, void* buf, size_t n, off_t offset) {
  if (fails_first(faults().read, faults().reads, fd, n)) return -1;
  return __real_pread(fd, buf, some_of(n), offset);
}

ssize_t __wrap_write(int fd, const void* buf, size_t n) {
  if (fails_first(faults().write, faults().writes, fd, n)) return -1;
  return __real_write(fd, buf, some_of(n));
}

int __wrap_ftruncate(int fd, off_t length) {
  if (interrupted()) {
    errno = EINTR;
    return -1;
  }
  return __real_ftruncate(fd, length);
}

int __wrap_close(int fd) {
  const bool fail = names(fd, faults().close.name);
  const int r = __real_close(fd);
  if (r == 0 && fail) {
    errno = faults().close.err;
    return -1;
  }
  return r;
}
}
