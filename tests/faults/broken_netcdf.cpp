// A netCDF library that breaks on the files a damaged netCDF-4 file breaks
// it on, for nc2rec's test: linked into a copy of nc2rec, its nc__open
// spins without end (XMINY_TEST_LIBRARY=spin) or crashes (=crash) on a
// netCDF-4 file, and is the library's own otherwise.
#include <dlfcn.h>
#include <netcdf.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

extern "C" int nc__open(const char* path, int mode, size_t* chunksizehintp, int* ncidp) {
  const char* how = std::getenv("XMINY_TEST_LIBRARY");
  // The HDF5 signature at 0, or after a user block of 512 bytes.
  char head[516] = {};
  std::ifstream(path, std::ios::binary).read(head, sizeof head);
  if (how && (std::memcmp(head, "\x89HDF", 4) == 0 || std::memcmp(head + 512, "\x89HDF", 4) == 0)) {
    if (std::string(how) == "spin") {
      volatile unsigned long n = 0;
      for (;;) n = n + 1;
    }
    if (std::string(how) == "crash") {
      // The system's own end of a crash, whatever a sanitizer would make of it.
      ::signal(SIGSEGV, SIG_DFL);
      ::raise(SIGSEGV);
    }
  }
  using open_function = int (*)(const char*, int, size_t*, int*);
  static const auto real = reinterpret_cast<open_function>(::dlsym(RTLD_NEXT, "nc__open"));
  return real(path, mode, chunksizehintp, ncidp);
}
