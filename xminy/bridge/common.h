// What rec2nc and nc2rec share beside their mapping (mapping.h): the ends of
// a run in words, outputs made whole or not at all, and the small pieces of
// both mains.
#pragma once

#include <netcdf.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xminy/bridge/mapping.h"

namespace xminy::bridge {

/// What both tools do first: their words for their ends added to the table
/// of the termination line (`name` is "REC2NC" or "NC2REC"), "--help" and
/// "--version" answered with `usage`, the machine description set.
void start(std::string_view name, std::string_view usage, int argc, const char* const* argv);

/// The command line as people type it: options as "--name value" or
/// "--name=value", "--" before names that begin with "--". Run with no
/// arguments at all, a tool prints its usage on standard error and ends
/// with status 2; a mistake on the command line (an unknown option, a value
/// an option does not take, arguments missing) ends the same way, after a
/// sentence saying what is wrong: nothing has been opened yet.
class command_line {
 public:
  command_line(std::string_view tool, std::string_view usage, int argc, char** argv);
  /// Steps to the next argument; false after the last.
  bool next();
  /// Whether the argument is the option `name` ("--name"); its value, the
  /// next argument or what follows '=', goes to `value`. An option without
  /// its value is refused.
  bool option(std::string_view name, std::string& value);
  /// Whether the argument is the option `name` ("--name"), which takes no
  /// value ("--name=..." is refused).
  bool flag(std::string_view name);
  /// An argument that is no option of the tool is refused; a name is kept.
  void positional(std::vector<std::string>& names);
  /// Ends the run on a mistake on the command line: `words` after the tool's
  /// name, then the usage, on standard error; status 2.
  [[noreturn]] void refuse(std::string_view words) const;

 private:
  std::string tool_, usage_;
  int argc_, i_ = 0;
  char** argv_;
  bool names_only_ = false;
};

/// An output made whole or not at all, decided when it is made: the file
/// `path` leads to (a symbolic link stays a link) is claimed at once with
/// the lock every tool takes on an output, also where it is new (then
/// made empty, and removed again by any end but a normal stop), so that a
/// second run on it is refused before it works; another user's file in a
/// sticky folder, which no rename could replace, is refused too. The output
/// is written under a temporary beside that file (".NAME.HOST.PID.N", with
/// the earlier file's permissions, or a new file's) and renamed onto it by
/// commit(), with the interrupts held. A run that ends any other way
/// removes the temporary: the previous output is untouched and nothing
/// partial remains. An existing pipe, FIFO or device is a stream(): nothing
/// is claimed or staged, and the tool writes it as it goes or refuses it.
class staged_output {
 public:
  explicit staged_output(std::string path);
  const std::string& path() const { return path_; }
  bool stream() const { return stream_; }
  /// The temporary file, made on the first call (a folder that takes no new
  /// file ends the run: status 127, a sentence naming the output).
  const std::string& temporary();
  /// The temporary put in place (nothing for a stream).
  void commit();
  /// For the process that staged the output when another one (a child that
  /// did the work) put it in place: nothing of it is removed any more.
  void committed_elsewhere();

 private:
  std::string path_, target_, temporary_;
  bool stream_ = false, locked_ = false;
  unsigned mode_ = 0666;
  int interrupt_slot_ = -1, created_slot_ = -1;
  int claim_fd_ = -1;  // holds the output's lock until it is in place
};

/// Ends the run with the tool's termination line and `code`, after noting
/// `detail` for the sentence on standard error (a staged output is removed
/// on the way out).
[[noreturn]] void fail(std::string_view name, int code, std::string detail);

/// A netCDF call that must succeed: otherwise the run ends (code -5) with the
/// library's message.
void check(int status, std::string_view what, std::string_view name);

/// Why the netCDF library could not open `path` (its `status`), in words a
/// person can act on: a netCDF-4 file that HDF5 cannot read is most often
/// cut short or still being written, which the library's own "HDF error"
/// does not say.
std::string open_failure(const std::string& path, int status);

/// Whether the paths name one and the same existing file.
bool same_file(const std::string& a, const std::string& b);

/// A progress line on standard error, when it is a terminal and the work is
/// large: "rec2nc: 45% (450 of 1000 records)", rewritten in place, and ended
/// with a newline before a failure's sentence and at the end of the run.
class progress {
 public:
  progress(std::string_view name, std::int64_t total, bool large);
  void step(std::int64_t done);
  ~progress();

 private:
  std::string name_;
  std::int64_t total_;
  bool on_;
  int shown_ = -1;
};

/// The label line, the count line and the termination line of a run. A
/// run ends normally through finish(): the count and termination lines
/// written out first, then the output put in place.
/// With --summary only the first label line is listed as the records go,
/// and the last after the count line, as xminy's listing has them.
void list_label(const std::int32_t* label);
void list_summary_only();
[[noreturn]] void finish(std::string_view name, std::int64_t count, std::string_view what, staged_output& out);

}  // namespace xminy::bridge
