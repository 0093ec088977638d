// What the fuzz harnesses share: the end of a run made observable inside the
// fuzzing process, and a scratch folder for the files a run reads.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <fstream>
#include <string>

#include "xminy/run/machtyp.h"
#include "xminy/units/units.h"

namespace fuzz {

/// Thrown by the end hook: the run ended (normally, by abort, or on a fatal
/// unit error) exactly where the tool would have ended the process.
struct run_ended {
  int status;
};

class harness {
 public:
  harness() {
    char tmpl[] = "/tmp/xminy-fuzz-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    xminy::units::set_end_hook([](int status) { throw run_ended{status}; });
    xminy::run::set_machtyp();
  }
  ~harness() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  harness(const harness&) = delete;
  harness& operator=(const harness&) = delete;

  std::string write(const std::string& name, const std::uint8_t* data, std::size_t size) const {
    const std::string path = dir_ + "/" + name;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
  }

  const std::string& dir() const { return dir_; }

  /// Every unit released, so that the next input starts from a clean table.
  static void release_units() {
    for (int u = 1; u <= xminy::units::max_unit; ++u)
      if (u != xminy::units::stdin_unit && u != xminy::units::stdout_unit) xminy::units::close_unit(u);
  }

 private:
  std::string dir_;
};

}  // namespace fuzz
