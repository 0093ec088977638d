// Running the built tool as a user would: in a fresh directory, with its
// listing, error output and exit status captured.
#pragma once

#include <string>
#include <vector>

namespace fixture {

/// A fresh temporary directory, removed with everything in it at the end.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  /// Lets every user reach and write the directory (for runs as "nobody").
  void share() const;

 private:
  std::string root_;
  std::string path_;
};

struct run_result {
  int exit_code = -1;  // when the process exited
  int signal = 0;      // when a signal ended it
  bool core_dumped = false;  // when the signal left a core dump
  std::string out;     // standard output (the listing)
  std::string err;     // standard error
};

/// Runs `program` in `dir` with argument 0 set to `argv0` and the given
/// arguments, and waits for it. `env` entries ("NAME=value") are added to
/// the environment the program sees. With `unprivileged`, a test run by root
/// runs the program as the user "nobody", so that file permissions apply;
/// it then runs a copy of the program placed beside `dir` (the scratch root,
/// which `scratch_dir::share` opens), since "nobody" may not reach the build
/// folder.
/// The program starts with no core files allowed (a soft limit of 0 that it
/// may raise).
run_result run(const std::string& program, const std::string& dir, const std::string& argv0,
               const std::vector<std::string>& args, const std::vector<std::string>& env = {},
               bool unprivileged = false);

}  // namespace fixture
