// The whole difference run on two arbitrary files. The first two bytes of
// the input say where file 1 ends and file 2 begins.
#include <cstdint>
#include <string>

#include "fuzz/harness.h"
#include "xminy/driver/difference.h"

using namespace xminy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::harness h;
  if (size < 2) return 0;
  const std::size_t split = (std::size_t{data[0]} << 8 | data[1]) % (size - 1);
  const std::string f1 = h.write("f1", data + 2, split);
  const std::string f2 = h.write("f2", data + 2 + split, size - 2 - split);
  const std::string out = h.dir() + "/out";
  const char* argv[] = {"xminy", f1.c_str(), f2.c_str(), out.c_str(), "/dev/null"};
  try {
    driver::xminy(5, argv);
  } catch (const fuzz::run_ended& end) {
    if (end.status == 127) __builtin_trap();  // the harness's own files always open
  }
  fuzz::harness::release_units();
  return 0;
}
