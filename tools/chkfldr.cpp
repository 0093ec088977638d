// chkfldr: tells job start whether a name is a directory.
//
//   chkfldr NAME ANSWER
//
// When NAME is a directory, ANSWER is written with NAME on its first line;
// otherwise ANSWER is removed, so that it exists afterwards if and only if
// NAME is a directory. The name is written as it was given.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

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
  std::FILE* f = std::fopen(argv[2], "w");
  if (!f) return 3;
  const bool good = std::fprintf(f, "%s\n", argv[1]) >= 0;
  return std::fclose(f) == 0 && good ? 0 : 3;
}
