// Invariant: a helper of this file either moves every byte it was asked to
// move, or says why not (end of file, or the errno of a real failure); an
// interrupted call is repeated, never reported.
#include "xminy/units/syscalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace xminy::units::detail {

ssize_t read_once(int fd, unsigned char* dest, std::size_t n, int& err) {
  for (;;) {
    const ssize_t got = ::read(fd, dest, n);
    if (got >= 0) return got;
    if (errno != EINTR) {
      err = errno;
      return -1;
    }
  }
}

std::size_t read_fully(int fd, unsigned char* dest, std::size_t n, int& err) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = read_once(fd, dest + done, n - done, err);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

int write_fully(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return put < 0 ? errno : EIO;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return 0;
}

int write_whole_lines(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    std::size_t piece = n < PIPE_BUF ? n : PIPE_BUF;
    if (piece < n) {
      std::size_t end = piece;
      while (end > 0 && p[end - 1] != '\n') --end;
      if (end > 0) piece = end;
    }
    if (const int err = write_fully(fd, p, piece)) return err;
    p += piece;
    n -= piece;
  }
  return 0;
}

int truncate_at(int fd, off_t pos) {
  while (::ftruncate(fd, pos) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

int seek_to(int fd, off_t pos) { return ::lseek(fd, pos, SEEK_SET) == pos ? 0 : errno ? errno : EIO; }

int close_fd(int fd) { return ::close(fd) == 0 || errno == EINTR ? 0 : errno; }

int open_fd(const std::string& path, int flags) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace xminy::units::detail
