#include "xminy/bridge/common.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "xminy/jobctl/jclpnt.h"
#include "xminy/run/endings.h"
#include "xminy/run/machtyp.h"
#include "xminy/run/xit.h"
#include "xminy/units/units.h"

namespace xminy::bridge {
namespace {

const std::string more_than_arrays = "more than the field arrays hold (" + std::to_string(field_values) + ")";
const std::string rec2nc_too_large = "the record file holds {detail}, " + more_than_arrays;
const std::string nc2rec_too_large = "{detail}, " + more_than_arrays + "; nothing was written";

const xminy::run::ending rec2nc_endings[] = {
    {"REC2NC", -1, "{detail}"},
    {"REC2NC", -2, "{detail}"},
    {"REC2NC", -3, rec2nc_too_large},
    {"REC2NC", -4, "{detail}"},
    {"REC2NC", -5, "{detail}"},
};
const xminy::run::ending nc2rec_endings[] = {
    {"NC2REC", -1, "{detail}"},
    {"NC2REC", -2, "{detail}"},
    {"NC2REC", -3, nc2rec_too_large},
    {"NC2REC", -4, "{detail}"},
    {"NC2REC", -5, "{detail}"},
};

}  // namespace

void start(std::string_view name, std::string_view usage, int argc, const char* const* argv) {
  if (name == "REC2NC")
    xminy::run::add_endings(rec2nc_endings);
  else
    xminy::run::add_endings(nc2rec_endings);
  xminy::jobctl::set_usage(usage);
  xminy::jobctl::answer_help_or_version(argc, argv);
  xminy::run::set_machtyp();
  if (argc > 0) xminy::units::set_program_name(argv[0]);
  xminy::units::end_on_interrupts();
  xminy::units::gather_listing();
  // Run for another program (xminy.to_rec), the tool ends with it, as on a
  // SIGTERM (its unfinished output removed), rather than carry on as an
  // orphan and put an output in place that nobody waits for.
  if (const char* parent = std::getenv("XMINY_END_WITH_PARENT")) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (std::to_string(::getppid()) != parent) ::raise(SIGTERM);
  }
}

command_line::command_line(std::string_view tool, std::string_view usage, int argc, char** argv)
    : tool_(tool), usage_(usage), argc_(argc), argv_(argv) {
  if (argc <= 1) xminy::units::refuse_with_usage(usage);
}

bool command_line::next() {
  if (++i_ >= argc_) return false;
  if (!names_only_ && std::string_view(argv_[i_]) == "--") {
    names_only_ = true;
    return next();
  }
  return true;
}

bool command_line::option(std::string_view name, std::string& value) {
  if (names_only_) return false;
  const std::string_view a = argv_[i_];
  if (!a.starts_with("--") || a.substr(2, name.size()) != name) return false;
  const std::string_view rest = a.substr(2 + name.size());
  if (!rest.empty() && rest[0] == '=') {
    value = rest.substr(1);
    return true;
  }
  if (!rest.empty()) return false;
  if (i_ + 1 >= argc_)
    refuse("the option --" + std::string(name) + " lacks its value");
  value = argv_[++i_];
  return true;
}

bool command_line::flag(std::string_view name) {
  if (names_only_) return false;
  const std::string_view a = argv_[i_];
  if (!a.starts_with("--") || a.substr(2, name.size()) != name) return false;
  const std::string_view rest = a.substr(2 + name.size());
  if (rest.empty()) return true;
  if (rest[0] == '=') refuse("the option --" + std::string(name) + " takes no value");
  return false;
}

void command_line::positional(std::vector<std::string>& names) {
  const std::string a = argv_[i_];
  if (!names_only_ && a.starts_with("--"))
    refuse("the option " + a.substr(0, a.find('=')) + " is not known");
  names.push_back(a);
}

void command_line::refuse(std::string_view words) const {
  xminy::units::refuse_command_line(std::string(words) + "\n" + usage_);
}

staged_output::staged_output(std::string path) : path_(std::move(path)), target_(path_) {
  namespace units = xminy::units;
  // Where the name leads: the file a link names is the one written.
  if (char* real = ::realpath(path_.c_str(), nullptr)) {
    target_ = real;
    std::free(real);
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  mode_ = 0666 & ~mask;
  struct stat st{};
  if (::stat(target_.c_str(), &st) != 0) {
    // A new output: made empty now, so that it can be claimed like any
    // other, and removed again by any end but a normal stop (marked before
    // it is made, so that no interrupt leaves it behind).
    created_slot_ = units::remove_file_if_interrupted(target_, "\"" + path_ + "\", which this run created, was removed");
    const int fd = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode_);
    const int err = errno;
    if (fd < 0) {
      units::keep_file_if_interrupted(created_slot_);  // not this run's
      created_slot_ = -1;
      if (err != EEXIST) units::fatal(0, "the output \"" + path_ + "\" could not be made in its folder", err);
    } else {
      ::close(fd);
    }
    if (::stat(target_.c_str(), &st) != 0) units::fatal(0, "the output \"" + path_ + "\" could not be made in its folder", errno);
  }
  if (S_ISDIR(st.st_mode)) units::fatal(0, "the output \"" + path_ + "\" is not written", EISDIR);
  if (!S_ISREG(st.st_mode)) {
    stream_ = true;
    return;
  }
  if (created_slot_ < 0) mode_ = st.st_mode & 07777;
  if (const std::string why = units::cannot_replace(target_); !why.empty())
    units::fatal(0, "the output \"" + path_ + "\" is not written: " + why + "; nothing was written", EPERM);
  // The output's own lock, as every tool takes it: a run writing this file
  // (xminy, or another of ours) is seen before anything is made.
  claim_fd_ = units::claim_file(path_, &locked_);
}

const std::string& staged_output::temporary() {
  if (!temporary_.empty()) return temporary_;
  const xminy::units::temporary_file t = xminy::units::make_temporary(
      target_, "the unfinished output was removed (any earlier \"" + path_ + "\" is as it was)", mode_, locked_);
  if (t.fd < 0) xminy::units::fatal(0, "the output \"" + path_ + "\" could not be made in its folder", t.err);
  ::close(t.fd);
  temporary_ = t.path;
  // Marked for removal: an interrupt or any end but a normal stop removes it.
  interrupt_slot_ = t.slot;
  return temporary_;
}

void staged_output::committed_elsewhere() {
  xminy::units::keep_file_if_interrupted(interrupt_slot_);
  xminy::units::keep_file_if_interrupted(created_slot_);
}

void staged_output::commit() {
  if (stream_) return;
  const std::string& from = temporary();
  if (const int err = xminy::units::put_in_place(from, interrupt_slot_, target_, created_slot_))
    xminy::units::fatal(0, "the output \"" + path_ + "\" could not be put in place", err);
  if (claim_fd_ >= 0) ::close(claim_fd_);
  claim_fd_ = -1;
}

namespace {

// Whether a progress line stands unfinished on the terminal: the sentence
// of a failure, or the listing at the end of the run, starts on a line of
// its own. (Listing lines are written to the terminal as the run ends, not
// while the line runs.)
bool progress_line_open = false;

void end_progress_line() {
  if (!progress_line_open) return;
  progress_line_open = false;
  std::fputs("\n", stderr);
}

}  // namespace

void fail(std::string_view name, int code, std::string detail) {
  end_progress_line();
  xminy::run::note_failure(0, std::move(detail));
  xminy::run::xit(name, code);
}

void check(int status, std::string_view what, std::string_view name) {
  if (status == NC_NOERR) return;
  // Beneath netCDF-4, HDF5 reports a full disk or a file size limit only as
  // "HDF error"; the system's reason is still in errno.
  const int err = errno;
  std::string why = nc_strerror(status);
  if ((status == NC_EHDFERR || status == NC_EIO || status == NC_ENOMEM) &&
      (err == ENOSPC || err == EDQUOT || err == EFBIG || err == ENOMEM || err == EIO))
    why += std::string(" (") + std::strerror(err) + ")";
  fail(name, -5, std::string(what) + ": " + why);
}

std::string open_failure(const std::string& path, int status) {
  std::string why = nc_strerror(status);
  if (status != NC_EHDFERR && status != NC_ENOTNC && status != NC_EINVAL && status != NC_ENOTBUILT) return why;
  // The HDF5 signature at the file's start (where netCDF-4 puts it).
  unsigned char head[8] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return why;
  ssize_t got = 0;
  while (got < static_cast<ssize_t>(sizeof head)) {
    const ssize_t n = ::pread(fd, head + got, sizeof head - static_cast<std::size_t>(got), got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  struct stat st{};
  const bool sized = ::fstat(fd, &st) == 0;
  ::close(fd);
  static constexpr unsigned char hdf5[8] = {0x89, 'H', 'D', 'F', 0x0d, 0x0a, 0x1a, 0x0a};
  if (got != static_cast<ssize_t>(sizeof head) || std::memcmp(head, hdf5, sizeof head) != 0) return why;
  return why + " (an HDF5 file, as netCDF-4 files are, that the library cannot read" +
         (sized ? " at " + std::to_string(st.st_size) + " bytes" : std::string()) +
         ": most often cut short by a copy or a download that stopped, or still being written; or an HDF5 file "
         "that is not netCDF-4)";
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

progress::progress(std::string_view name, std::int64_t total, bool large)
    : name_(name), total_(total), on_(large && total > 0 && ::isatty(2)) {}

void progress::step(std::int64_t done) {
  if (!on_) return;
  const int percent = static_cast<int>(100 * done / total_);
  if (percent == shown_) return;
  shown_ = percent;
  std::fprintf(stderr, "\r%s: %3d%% (%lld of %lld records)", name_.c_str(), percent, static_cast<long long>(done),
               static_cast<long long>(total_));
  std::fflush(stderr);
  progress_line_open = true;
}

progress::~progress() {
  if (on_) end_progress_line();
}

namespace {

bool summary_only = false, listed_first = false, have_last = false;
std::array<std::int32_t, 8> last_label{};

}  // namespace

void list_summary_only() { summary_only = true; }

void list_label(const std::int32_t* label) {
  if (summary_only && listed_first) {
    std::copy_n(label, 8, last_label.begin());
    have_last = true;
    return;
  }
  listed_first = true;
  xminy::run::prtlab(std::span<const std::int32_t>(label, 8));
}

void finish(std::string_view name, std::int64_t count, std::string_view what, staged_output& out) {
  end_progress_line();
  xminy::run::write_count_line(count, what);
  if (have_last) xminy::run::prtlab(last_label);
  xminy::units::write_line(xminy::units::stdout_unit, xminy::run::termination_line(name, 0));
  // The listing is out, and known to be, before the output replaces an
  // earlier one: a listing that cannot be written ends the run with the
  // earlier output as it was.
  xminy::units::flush_unit(xminy::units::stdout_unit);
  out.commit();
  xminy::units::stop();
}

}  // namespace xminy::bridge
