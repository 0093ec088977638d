// chkfldr: tells job start whether a name is a directory.
//
//   chkfldr NAME ANSWER
//
// When NAME is a directory, ANSWER is created with NAME on its first line
// and the status is 0; otherwise ANSWER is removed and the status is not 0.
// ANSWER is made new (never a file or link that was there, which in a
// shared working directory may have been planted), so an answer with status
// 0 is this run's own. The name is written as it was given.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#ifndef XMINY_VERSION
#define XMINY_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::puts("usage: chkfldr NAME ANSWER\n"
              "Writes NAME on the first line of the file ANSWER when NAME is a directory, and\n"
              "removes ANSWER otherwise. Job start of the xminy tools runs it. See chkfldr(1).");
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("chkfldr (xminy record-file tools) " XMINY_VERSION);
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: chkfldr NAME ANSWER\n");
    return 2;
  }
  struct stat st {};
  if (::stat(argv[1], &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::remove(argv[2]);
    return 1;
  }
  const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "chkfldr: the answer file \"%s\" could not be made: %s\n", argv[2], std::strerror(errno));
    return 3;
  }
  const std::string line = std::string(argv[1]) + "\n";
  std::size_t done = 0;
  int err = 0;
  while (done < line.size() && err == 0) {
    const ssize_t put = ::write(fd, line.data() + done, line.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) err = put < 0 ? errno : EIO;  // a write that moved nothing
    else done += static_cast<std::size_t>(put);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    std::fprintf(stderr, "chkfldr: the answer file \"%s\" could not be written: %s\n", argv[2], std::strerror(err));
    ::unlink(argv[2]);
    return 3;
  }
  return 0;
}
