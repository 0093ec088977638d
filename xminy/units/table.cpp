// Invariant: a unit is connected to at most one file, and a file (by device
// and inode) to at most one unit, so that no spelling or link of a file
// that one unit reads can be opened, and truncated, through another. Units
// 5 and 6 are standard input and output until something binds them. A
// stream (pipe, FIFO, device) is connected by name and opened in the one
// direction of its first use.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xminy/units/syscalls.h"
#include "xminy/units/table.h"

namespace xminy::units {
namespace detail {
namespace {

unit_file table[max_unit + 1];
bool standard_units_ready = false;

}  // namespace

unit_file& slot(int u) {
  if (u < 1 || u > max_unit) {
    // Unit numbers come from the tools themselves; one outside the table is
    // a fault of the calling program, reported like any unit failure.
    before_showing();
    std::fprintf(stderr, "%s: unit %d: no such unit (units are numbered 1 to %d); ended with status 127\n",
                 program_name().c_str(), u, max_unit);
    end_process(127);
  }
  if (!standard_units_ready) {
    standard_units_ready = true;
    for (int s : {stdin_unit, stdout_unit}) {
      unit_file& uf = table[s];
      uf.fd = s == stdin_unit ? 0 : 1;
      uf.connected = true;
      uf.standard = true;
      uf.writable = s == stdout_unit;
      uf.f = form::formatted;
      uf.name = s == stdin_unit ? "standard input" : "standard output";
    }
  }
  return table[u];
}

unit_file& entry(int u) { return table[u]; }

int number_of(const unit_file& uf) { return static_cast<int>(&uf - table); }

std::string describe(int err) {
  if (err == err_already_connected) return "file already connected to another unit";
  if (err == err_read_only) return "the file may only be read";
  if (err == err_busy) return "another run is writing this file; a file is written by one run at a time";
  return std::strerror(err);
}

namespace {

bool file_exists(const std::string& name) {
  struct stat st{};
  return ::stat(name.c_str(), &st) == 0;
}

std::string fallback_name(int u) { return "fort." + std::to_string(u); }

std::string_view trim_blanks(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

}  // namespace

bool connect_for_reading(int u) {
  unit_file& uf = slot(u);
  if (uf.connected) return true;
  const std::string name = fallback_name(u);
  if (!file_exists(name)) return false;
  if (const int err = open_unit(u, name, form::unformatted, false)) fatal(u, "open of " + name + " failed", err);
  return true;
}

unit_file& connect_for_writing(int u, form f) {
  unit_file& uf = slot(u);
  if (!uf.connected) {
    const std::string name = fallback_name(u);
    if (const int err = open_unit(u, name, f, false)) fatal(u, "open of " + name + " failed", err);
  }
  return uf;
}

int release(unit_file& uf) {
  output_released(number_of(uf));
  const int err = !uf.standard && uf.fd >= 0 ? close_fd(uf.fd) : 0;
  // A staged output's temporary that was not put in place goes with the end
  // of the run (end_process), whatever ended it; the file keeps what it held.
  if (uf.final_fd >= 0) (void)close_fd(uf.final_fd);
  std::unique_ptr<unsigned char[]> keep = std::move(uf.buf);
  uf = unit_file{};
  uf.buf = std::move(keep);
  return err;
}

namespace {

// A pipe, a FIFO, a socket or a character device is a stream in one
// direction at a time: opened for reading and writing, the process would
// hold the write end of its own input and never see its end.
bool is_stream(const struct stat& st) { return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode); }

// Whether another unit holds the file of `st`.
bool held_by_another(int u, const struct stat& st) {
  for (int other = 1; other <= max_unit; ++other) {
    const unit_file& o = table[other];
    if (other != u && o.connected && !o.standard && o.dev == st.st_dev && o.ino == st.st_ino) return true;
  }
  return false;
}

void connect_unit(unit_file& uf, int fd, const struct stat& st, const std::string& path, form f, bool append) {
  uf.fd = fd;
  uf.connected = true;
  uf.standard = false;
  uf.regular = S_ISREG(st.st_mode);
  uf.writable = true;
  uf.written = false;
  uf.created = false;
  uf.append = append;
  uf.deferred = false;
  uf.warned_cut = false;
  uf.locked = false;
  uf.lock_held = false;
  uf.piped = -1;
  uf.last_error = 0;
  uf.f = f;
  uf.dev = st.st_dev;
  uf.ino = st.st_ino;
  uf.name = path;
  uf.shown.clear();
  uf.m = mode::reading;
  uf.rpos = uf.rlen = uf.wlen = 0;
  uf.buf_off = uf.file_pos = 0;
  uf.whole = false;
  // An append open never cuts the file: others may add to its end while
  // this unit is connected.
  uf.truncate_next_write = !append;
}

int connect(int u, std::string_view name, form f, bool append, bool may_create) {
  unit_file& uf = slot(u);
  if (uf.connected) close_unit(u);
  const std::string path(trim_blanks(name));
  if (path.empty()) return ENOENT;

  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && is_stream(st)) {
    // Opened on first use, for reading or for writing only.
    if (held_by_another(u, st)) return err_already_connected;
    connect_unit(uf, -1, st, path, f, append);
    uf.deferred = true;
    return 0;
  }

  // Every block written to an append-opened file lands at its end, whatever
  // other runs wrote there meanwhile.
  const int append_flag = append ? O_APPEND : 0;
  bool writable = true, created = false;
  int fd = open_fd(path, O_RDWR | O_CLOEXEC | append_flag);
  int err = fd < 0 ? errno : 0;
  if (fd < 0 && err == ENOENT && may_create) {
    // Created here, and so known to have been created (for the words that
    // explain an empty input).
    fd = open_fd(path, O_RDWR | O_CLOEXEC | O_CREAT | O_EXCL | append_flag);
    created = fd >= 0;
    err = fd < 0 ? errno : 0;
    if (fd < 0 && err == EEXIST) {
      fd = open_fd(path, O_RDWR | O_CLOEXEC | append_flag);
      err = fd < 0 ? errno : 0;
    }
  }
  if (fd < 0 && (err == EACCES || err == EROFS || err == EPERM || err == ETXTBSY)) {
    writable = false;
    fd = open_fd(path, O_RDONLY | O_CLOEXEC);
    // A file that is not there keeps the reason it could not be created.
    if (fd < 0 && errno != ENOENT) err = errno;
  }
  if (fd < 0) return err;

  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return e;
  }
  if (held_by_another(u, st)) {
    ::close(fd);
    return err_already_connected;
  }
  off_t start = 0;
  if (append) {
    start = ::lseek(fd, 0, SEEK_END);
    if (start < 0) start = 0;
  }
  connect_unit(uf, fd, st, path, f, append);
  uf.writable = writable;
  uf.created = created;
  uf.buf_off = uf.file_pos = start;
  return 0;
}

}  // namespace
}  // namespace detail

using namespace detail;

int open_unit(int u, std::string_view name, form f, bool append) {
  return connect(u, name, f, append, true);
}

int open_existing(int u, std::string_view name, form f) { return connect(u, name, f, false, false); }

void open_or_die(int u, std::string_view name, form f) {
  if (const int err = open_unit(u, name, f, false))
    fatal(u, "open of \"" + std::string(trim_blanks(name)) + "\" failed", err);
}

std::string describe_error(int err) { return describe(err); }

bool is_connected(int u) { return slot(u).connected; }

void show_as(int u, std::string_view name) {
  unit_file& uf = slot(u);
  if (uf.connected) uf.shown = name;
}

void claim_output(int u) {
  unit_file& uf = slot(u);
  if (!uf.connected || uf.append || !uf.writable || uf.deferred) return;
  if (const int err = lock_output(uf)) fatal(u, "not written", err);
  buffer_of(uf);  // had now, on the thread that can say it is not
}

std::string file_name(int u) {
  const unit_file& uf = slot(u);
  return !uf.connected ? fallback_name(u) : uf.shown.empty() ? uf.name : uf.shown;
}

bool was_created(int u) { return slot(u).connected && slot(u).created; }

bool is_regular(int u) { return slot(u).connected && slot(u).regular; }

bool holds_whole_file(int u) {
  const unit_file& uf = slot(u);
  return uf.connected && uf.m == mode::reading && uf.whole;
}

std::string last_write_error(int u) {
  const unit_file& uf = slot(u);
  return uf.last_error ? describe(uf.last_error) : std::string();
}

void rewind_unit(int u) {
  unit_file& uf = slot(u);
  if (!uf.connected) return;
  enter_reading(u);
  uf.truncate_next_write = true;
  // A buffer that still holds the start of the file serves the next reads
  // again; no other unit can have changed the file meanwhile.
  if (uf.buf_off == 0) {
    uf.rpos = 0;
    return;
  }
  // A pipe or a terminal cannot go back: going on from wherever the stream
  // stands would hand out the wrong records.
  if (const int err = seek_to(uf.fd, 0)) fatal(u, "rewind failed", err);
  uf.buf_off = 0;
  uf.rpos = uf.rlen = 0;
  uf.whole = false;
}

void end_unit(int u) {
  unit_file& uf = slot(u);
  if (!uf.connected) return;
  flush_or_die(u);
  const off_t pos = uf.m == mode::writing ? uf.file_pos : uf.buf_off + static_cast<off_t>(uf.rpos);
  if (uf.regular) {
    int err = truncate_at(uf.fd, pos);
    if (!err) err = seek_to(uf.fd, pos);
    if (err) fatal(u, "truncation failed", err);
  }
  uf.m = mode::reading;
  uf.buf_off = pos;
  uf.rpos = uf.rlen = 0;
  uf.whole = false;
}

void flush_unit(int u) {
  if (slot(u).connected) flush_or_die(u);
}

void gather_records(int u) {
  unit_file& uf = slot(u);
  if (uf.connected) uf.push_records = false;
}

void close_unit(int u) {
  unit_file& uf = slot(u);
  if (!uf.connected) return;
  flush_or_die(u);
  if (uf.standard) return;  // standard input and output are only flushed
  if (!uf.staged.empty()) return put_in_place(u);
  const bool written = uf.written;
  const std::string name = file_name(u);
  const int created = uf.created_slot;
  if (const int err = release(uf); err && written) fatal(u, "closing \"" + name + "\" failed", err);
  keep_file_if_interrupted(created);
}

void open_fallback_output(int u) {
  unit_file& uf = slot(u);
  if (uf.connected) return;
  const std::string name = fallback_name(u);
  if (const int err = open_unit(u, name, form::unformatted, false)) fatal(u, "open of " + name + " failed", err);
  if (uf.created)
    uf.created_slot = remove_file_if_interrupted(name, "\"" + name + "\", which this run created, was removed");
}

namespace {

// The folder of `path` (with its slash; empty for the working folder) and
// the name within it.
std::pair<std::string, std::string> split_path(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Whether `rest` is a temporary's own tail, "PID.N": two runs of digits and
// a dot, nothing else. No output name gives a temporary of another output
// such a tail after this output's prefix unless its name is this output's
// with digits added, and even then a live run's temporary is never taken
// (below).
bool temporary_tail(std::string_view rest) {
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot > 10 || dot + 1 >= rest.size() || rest.size() - dot - 1 > 10)
    return false;
  const auto digits = [](std::string_view d) { return d.find_first_not_of("0123456789") == std::string_view::npos; };
  return digits(rest.substr(0, dot)) && digits(rest.substr(dot + 1));
}

// The temporaries of this output that runs of this machine left behind when
// they were killed, removed: called only by a run that holds the output's
// lock. Every run that writes an output holds that lock from before its
// temporary is made until the temporary is put in place (the system lets it
// go with the process, however it ends), so while this run holds it no
// living run has a temporary of this output: those found are dead runs'.
// A run that holds no lock (a new output, a file system without locks)
// removes nothing: a process number it might go by may have been reused.
void remove_abandoned(const std::string& folder, const std::string& prefix) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (!name.starts_with(prefix) || !temporary_tail(name.substr(prefix.size()))) continue;
    const std::string path = folder + std::string(name);
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
      (void)::unlink(path.c_str());
  }
  ::closedir(dir);
}

std::string host_name() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == 0) return "host";
  std::string h = host;
  for (char& c : h)
    if (c == '/' || c == '.') c = '_';
  return h;
}

// ".NAME.HOST." for the output NAME, short enough that a temporary's whole
// name ("PID.N" added) stays within a file name's 255 bytes: a long NAME is
// cut and ends in a hash of the whole, so that outputs of long names that
// begin alike get temporaries of their own.
std::string temporary_prefix(const std::string& base) {
  std::string host = host_name();
  if (host.size() > 64) host.resize(64);
  constexpr std::size_t name_max = 255, tail_max = 22;  // "PID.N" of ten digits each, and room
  std::string prefix = "." + base + "." + host + ".";
  if (prefix.size() + tail_max <= name_max) return prefix;
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a of the whole name
  for (const unsigned char c : base) h = (h ^ c) * 1099511628211ull;
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(h));
  const std::size_t keep = name_max - tail_max - host.size() - 3 - 17;
  return "." + base.substr(0, keep) + "~" + hash + "." + host + ".";
}

}  // namespace

temporary_file make_temporary(const std::string& target, std::string_view words, unsigned mode, bool output_locked) {
  const auto [folder, base] = split_path(target);
  const std::string prefix = temporary_prefix(base);
  if (output_locked) remove_abandoned(folder, prefix);
  static unsigned serial = 0;
  temporary_file t;
  for (int attempt = 0; attempt < 100; ++attempt) {
    t.path = folder + prefix + std::to_string(::getpid()) + "." + std::to_string(serial++);
    t.slot = remove_file_if_interrupted(t.path, words);
    t.fd = ::open(t.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    t.err = t.fd < 0 ? errno : 0;
    if (t.fd >= 0) {
      // The mode asked for, whatever the user's mask.
      (void)::fchmod(t.fd, static_cast<mode_t>(mode & 07777));
      return t;
    }
    keep_file_if_interrupted(t.slot);
    t.slot = -1;
    if (t.err != EEXIST && t.err != EINTR) break;
  }
  return t;
}

int claim_file(const std::string& path, bool* locked) {
  if (locked) *locked = false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  if (const int err = lock_file(fd, path, locked)) {
    ::close(fd);
    fatal(0, "\"" + path + "\" is not written", err);
  }
  return fd;
}

std::string cannot_replace(const std::string& target) {
  const auto [folder, base] = split_path(target);
  struct stat dir{}, file{};
  if (::stat(folder.empty() ? "." : folder.c_str(), &dir) != 0 || ::stat(target.c_str(), &file) != 0) return {};
  const uid_t me = ::geteuid();
  if ((dir.st_mode & S_ISVTX) == 0 || me == 0 || file.st_uid == me || dir.st_uid == me) return {};
  return "it belongs to another user, in a folder whose sticky bit lets only a file's owner replace it, so it "
         "cannot be written whole (through a temporary put in its place)";
}

void stage_output(int u) {
  unit_file& uf = slot(u);
  if (!uf.connected || uf.standard || uf.deferred || !uf.regular || uf.append || !uf.writable || uf.fd < 0 ||
      !uf.staged.empty())
    return;
  char* real = ::realpath(uf.name.c_str(), nullptr);
  if (!real) fatal(u, "the folder of \"" + uf.name + "\" cannot be found", errno);
  const std::string target = real;
  std::free(real);
  struct stat st{};
  if (::fstat(uf.fd, &st) != 0) fatal(u, "\"" + uf.name + "\" cannot be examined", errno);
  if (const std::string why = cannot_replace(target); !why.empty())
    fatal(u, "\"" + uf.name + "\" is not written: " + why + "; nothing was written", EPERM);
  // The file's own permissions (a new file's are those the user's mask gave
  // it when this run created it).
  const temporary_file t =
      make_temporary(target, "the unfinished output was removed (any earlier \"" + uf.name + "\" is as it was)",
                     st.st_mode & 07777, uf.lock_held);
  // Never written in place instead: an end before the last record would
  // leave the earlier output cut.
  if (t.fd < 0)
    fatal(u, "\"" + uf.name + "\" is written whole or not at all, through a temporary file beside it, which could not "
             "be made there, so nothing was written (an earlier file is as it was)", t.err);
  uf.final_fd = uf.fd;
  uf.fd = t.fd;
  uf.staged = t.path;
  uf.target = target;
  uf.staged_slot = t.slot;
}

void detail::put_in_place(int u) {
  unit_file& uf = entry(u);
  const std::string name = file_name(u);
  const int fd = uf.fd;
  uf.fd = -1;
  if (const int err = close_fd(fd)) fatal(u, "closing \"" + name + "\" failed", err);
  if (const int err = units::put_in_place(uf.staged, uf.staged_slot, uf.target, uf.created_slot))
    fatal(u, "the output could not be put in place as \"" + name + "\"", err);
  uf.staged.clear();
  (void)release(uf);
}

int put_in_place(const std::string& temporary, int slot, const std::string& target, int created_slot) {
  const interrupts_blocked quiet;
  if (::rename(temporary.c_str(), target.c_str()) != 0) return errno;
  keep_file_if_interrupted(slot);
  keep_file_if_interrupted(created_slot);
  return 0;
}

}  // namespace xminy::units
