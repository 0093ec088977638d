#include "xminy/units/units.h"
#include "xminy/units/byteorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace xminy::units {
namespace {

// Sizes. A unit reads and writes through a buffer of its own of
// buffer_bytes. A regular file no larger than that is read whole by the
// first read from its start, so that rewinding it costs no system call (the
// one-field second file of a long run is rewound for every field). Larger
// files are read in fills of fill_bytes, and a request that goes beyond the
// buffered bytes by at least fill_bytes is read straight into the caller's
// memory. Records being written gather in the buffer and go to the file
// when they are complete, or in pieces of write_bytes, small enough to stay
// in the cache while the system copies them. Pages of the buffer that are
// never used cost no memory.
constexpr std::size_t buffer_bytes = std::size_t{1} << 20;
constexpr std::size_t fill_bytes = std::size_t{64} << 10;
constexpr std::size_t write_bytes = std::size_t{128} << 10;

// errno-like codes of our own: a file that another unit holds, and a write
// to a file that was opened for reading only.
constexpr int err_already_connected = 100000;
constexpr int err_read_only = 100001;

// ---------------------------------------------------------------------------
// System calls. The kernel may move fewer bytes than asked, or fail with
// EINTR, on any file and at any call; each helper below hides that and
// states what it guarantees instead.

/// One read() of at most n bytes, repeated while it is interrupted. Returns
/// the bytes read, 0 at end of file, or -1 with `err` set.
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

/// Reads until n bytes have come, read() returns 0 (end of file) or an
/// error. Returns the bytes read: fewer than n only at end of file (`err`
/// untouched) or on an error (`err` set).
std::size_t read_fully(int fd, unsigned char* dest, std::size_t n, int& err) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = read_once(fd, dest + done, n - done, err);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

/// Writes all n bytes. Returns 0, or the errno of the failure; a write that
/// moves nothing is a failure, never retried.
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

/// ftruncate(), repeated while it is interrupted. Returns 0 or the errno.
int truncate_at(int fd, off_t pos) {
  while (::ftruncate(fd, pos) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

/// Positions the descriptor at `pos`. Returns 0 or the errno.
int seek_to(int fd, off_t pos) { return ::lseek(fd, pos, SEEK_SET) == pos ? 0 : errno ? errno : EIO; }

/// close(), never repeated: on Linux the descriptor is released even when
/// close() reports EINTR, and a retry could close a descriptor opened since.
/// Returns 0 or the errno of a failure that close() reported (a write-back
/// error of a network or quota-limited file system appears here).
int close_fd(int fd) { return ::close(fd) == 0 || errno == EINTR ? 0 : errno; }

// ---------------------------------------------------------------------------
// The unit table.

enum class mode { reading, writing };

// One unit.
//
// While reading: buf[0, rlen) holds the file's bytes from offset buf_off on;
// the first rpos of them have been consumed, so the unit stands at
// buf_off + rpos, and the descriptor stands at buf_off + rlen. When `whole`
// is set the buffer holds the entire file (buf_off is 0 and reading met the
// end of the file right after its rlen bytes): the descriptor is not read
// again until the unit is written, ended or closed.
//
// While writing: buf[0, wlen) waits to go to the file at the descriptor's
// position, file_pos.
struct unit_file {
  int fd = -1;
  bool connected = false;
  bool standard = false;  // standard input or output: never closed or truncated
  bool regular = false;   // a regular file: positions and truncation apply
  bool writable = false;  // opened for writing (a file the user may not write is opened for reading only)
  bool written = false;   // something was written since the open
  bool created = false;   // the open created the file
  int last_error = 0;     // errno of the last failed write of a record
  form f = form::unformatted;
  dev_t dev{};
  ino_t ino{};
  std::string name;
  std::unique_ptr<unsigned char[]> buf;
  mode m = mode::reading;
  std::size_t rpos = 0, rlen = 0;
  off_t buf_off = 0;
  bool whole = false;
  std::size_t wlen = 0;
  off_t file_pos = 0;
  bool truncate_next_write = true;
};

unit_file table[max_unit + 1];
bool standard_units_ready = false;
bool in_fatal = false;
end_hook the_end_hook = nullptr;
// The program's name for diagnostics, until job start sets it from argument
// 0: the C library's own short name of the program.
std::string program = program_invocation_short_name;

[[noreturn]] void end_process(int status) {
  if (the_end_hook) the_end_hook(status);
  if (status < 0) std::abort();
  std::exit(status);
}

unit_file& slot(int u) {
  if (u < 1 || u > max_unit) {
    // Unit numbers come from the tools themselves; one outside the table is
    // a fault of the calling program, reported like any unit failure.
    std::fprintf(stderr, "%s: unit %d: no such unit (units are numbered 1 to %d); ended with status 127\n",
                 program.c_str(), u, max_unit);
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

unsigned char* buffer_of(unit_file& uf) {
  if (!uf.buf) uf.buf = std::make_unique_for_overwrite<unsigned char[]>(buffer_bytes);
  return uf.buf.get();
}

std::string describe(int err) {
  if (err == err_already_connected) return "file already connected to another unit";
  if (err == err_read_only) return "the file may only be read";
  return std::strerror(err);
}

// ---------------------------------------------------------------------------
// Reading. Three pieces, each with one job: filling the buffer, reading
// straight into the caller's memory, and stepping over bytes. `take` and
// `skip` combine them.

/// Whether the next fill, made at the start of the file, reads the whole
/// file: a regular file no larger than the buffer. Sets `size`.
bool small_file(const unit_file& uf, off_t& size) {
  struct stat st{};
  if (!uf.regular || ::fstat(uf.fd, &st) != 0 || st.st_size > static_cast<off_t>(buffer_bytes)) return false;
  size = st.st_size;
  return true;
}

/// Filling. Precondition: everything in the buffer is consumed. The buffer's
/// window moves to the descriptor's position and new bytes are read into
/// it. Returns the number of new bytes: 0 at end of file, or on an error
/// with `err` set.
std::size_t fill(unit_file& uf, int& err) {
  assert(uf.rpos == uf.rlen && "a fill only follows a consumed buffer");
  if (uf.whole) return 0;
  uf.buf_off += static_cast<off_t>(uf.rlen);
  uf.rpos = uf.rlen = 0;
  unsigned char* b = buffer_of(uf);
  off_t size = 0;
  if (uf.buf_off == 0 && small_file(uf, size)) {
    // The whole file is kept for rewinds only when reading met its end and
    // what was read is exactly the size the file has.
    int read_err = 0;
    uf.rlen = read_fully(uf.fd, b, buffer_bytes, read_err);
    uf.whole = read_err == 0 && uf.rlen < buffer_bytes && static_cast<off_t>(uf.rlen) == size;
    if (uf.rlen == 0) err = read_err;
    return uf.rlen;
  }
  const ssize_t got = read_once(uf.fd, b, fill_bytes, err);
  uf.rlen = got > 0 ? static_cast<std::size_t>(got) : 0;
  return uf.rlen;
}

/// Reading straight into the caller's memory. Precondition: everything in
/// the buffer is consumed and the file is not held whole. Returns the bytes
/// read: fewer than n only at end of file or on an error (`err` set).
std::size_t read_direct(unit_file& uf, unsigned char* dest, std::size_t n, int& err) {
  assert(uf.rpos == uf.rlen && !uf.whole);
  uf.buf_off += static_cast<off_t>(uf.rlen);
  uf.rpos = uf.rlen = 0;
  const std::size_t got = read_fully(uf.fd, dest, n, err);
  uf.buf_off += static_cast<off_t>(got);
  return got;
}

/// Moves n bytes of the file to dest. Returns the bytes moved: fewer than n
/// only at end of file or on an error (`err` set).
std::size_t take(unit_file& uf, unsigned char* dest, std::size_t n, int& err) {
  std::size_t done = 0;
  while (done < n) {
    if (uf.rpos == uf.rlen) {
      off_t size = 0;
      const bool next_fill_is_whole = uf.buf_off + static_cast<off_t>(uf.rlen) == 0 && small_file(uf, size);
      if (!uf.whole && !next_fill_is_whole && n - done >= fill_bytes)
        return done + read_direct(uf, dest + done, n - done, err);
      if (fill(uf, err) == 0) return done;
    }
    const std::size_t chunk = std::min(n - done, uf.rlen - uf.rpos);
    std::memcpy(dest + done, uf.buf.get() + uf.rpos, chunk);
    uf.rpos += chunk;
    done += chunk;
  }
  return done;
}

/// Steps over n bytes without moving them. Returns the bytes stepped over:
/// fewer than n only at end of file or on an error (`err` set). A long step
/// over a regular file seeks, never beyond the file's end, so a length
/// marker claiming gigabytes costs neither time nor memory; a short one (the
/// trailing marker after a record read straight into the caller's memory)
/// goes through the buffer, whose fill brings the next records too.
std::uint64_t skip(unit_file& uf, std::uint64_t n, int& err) {
  std::uint64_t done = std::min<std::uint64_t>(n, uf.rlen - uf.rpos);
  uf.rpos += static_cast<std::size_t>(done);
  if (done < n && !uf.whole && uf.regular && n - done > fill_bytes) {
    struct stat st{};
    if (::fstat(uf.fd, &st) != 0) {
      err = errno;
      return done;
    }
    const off_t here = uf.buf_off + static_cast<off_t>(uf.rlen);
    const std::uint64_t left = st.st_size > here ? static_cast<std::uint64_t>(st.st_size - here) : 0;
    const std::uint64_t step = std::min(n - done, left);
    const off_t target = here + static_cast<off_t>(step);
    if (const int e = seek_to(uf.fd, target)) {
      err = e;
      return done;
    }
    uf.buf_off = target;
    uf.rpos = uf.rlen = 0;
    return done + step;
  }
  while (done < n) {
    if (uf.rpos == uf.rlen && fill(uf, err) == 0) break;
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, uf.rlen - uf.rpos));
    uf.rpos += chunk;
    done += chunk;
  }
  return done;
}

// ---------------------------------------------------------------------------
// Writing.

/// Writes what waits in the buffer. Returns 0 or the errno of the failure.
int flush_pending(unit_file& uf) {
  if (uf.m != mode::writing || uf.wlen == 0) return 0;
  const int err = write_fully(uf.fd, uf.buf.get(), uf.wlen);
  if (!err) uf.file_pos += static_cast<off_t>(uf.wlen);
  uf.wlen = 0;
  uf.written = true;
  return err;
}

void flush_or_die(int u) {
  if (const int err = flush_pending(table[u])) fatal(u, "write failed", err);
}

/// Switches a unit to reading at its current position.
unit_file& enter_reading(int u) {
  unit_file& uf = table[u];
  if (uf.m == mode::writing) {
    flush_or_die(u);
    uf.m = mode::reading;
    uf.buf_off = uf.file_pos;
    uf.rpos = uf.rlen = 0;
    uf.whole = false;
  }
  return uf;
}

/// Switches a unit to writing; the first write after an open, a read or a
/// rewind cuts the file at the current position. Returns 0 or an errno: a
/// file opened for reading only cannot be written (and is left as it is).
int enter_writing(unit_file& uf) {
  if (uf.m == mode::writing) return 0;
  if (!uf.writable) return err_read_only;
  const off_t pos = uf.buf_off + static_cast<off_t>(uf.rpos);
  if (uf.regular) {
    if (uf.rpos != uf.rlen)
      if (const int err = seek_to(uf.fd, pos)) return err;
    if (uf.truncate_next_write)
      if (const int err = truncate_at(uf.fd, pos)) return err;
  }
  uf.truncate_next_write = false;
  uf.whole = false;
  uf.m = mode::writing;
  uf.file_pos = pos;
  uf.wlen = 0;
  buffer_of(uf);
  return 0;
}

/// The bytes of one word of a piece in byte order `order`.
std::size_t grain_of(byte_order order) { return order == byte_order::swap64 ? 8 : order == byte_order::swap32 ? 4 : 1; }

/// Appends n bytes to the unit's buffer, turned into file byte order on the
/// way. Returns 0 or the errno of a failed flush.
int put(unit_file& uf, const unsigned char* src, std::size_t n, byte_order order, unsigned char* copy = nullptr) {
  const std::size_t grain = grain_of(order);
  assert(n % grain == 0 && "pieces hold whole words");
  unsigned char* buf = uf.buf.get();
  while (n > 0) {
    std::size_t room = (write_bytes - uf.wlen) / grain * grain;
    if (room == 0) {
      if (const int err = flush_pending(uf)) return err;
      room = write_bytes;
    }
    const std::size_t chunk = std::min(room, n);
    convert(buf + uf.wlen, src, chunk, order, copy);
    if (copy) copy += chunk;
    uf.wlen += chunk;
    src += chunk;
    n -= chunk;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Connecting and releasing.

bool file_exists(const std::string& name) {
  struct stat st{};
  return ::stat(name.c_str(), &st) == 0;
}

std::string fallback_name(int u) { return "fort." + std::to_string(u); }

/// A unit read before anything connected it reads "fort.N" if it exists.
bool connect_for_reading(int u) {
  unit_file& uf = slot(u);
  if (uf.connected) return true;
  const std::string name = fallback_name(u);
  if (!file_exists(name)) return false;
  if (const int err = open_unit(u, name, form::unformatted, false)) fatal(u, "open of " + name + " failed", err);
  return true;
}

/// A unit written before anything connected it creates "fort.N".
unit_file& connect_for_writing(int u, form f) {
  unit_file& uf = slot(u);
  if (!uf.connected) {
    const std::string name = fallback_name(u);
    if (const int err = open_unit(u, name, f, false)) fatal(u, "open of " + name + " failed", err);
  }
  return uf;
}

/// Releases a named file's descriptor and clears the unit. Returns close()'s
/// errno, or 0.
int release(unit_file& uf) {
  const int err = !uf.standard && uf.fd >= 0 ? close_fd(uf.fd) : 0;
  std::unique_ptr<unsigned char[]> keep = std::move(uf.buf);
  uf = unit_file{};
  uf.buf = std::move(keep);
  return err;
}

std::string_view trim_blanks(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

int open_fd(const std::string& path, int flags) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int connect(int u, std::string_view name, form f, bool append, bool may_create) {
  unit_file& uf = slot(u);
  if (uf.connected) close_unit(u);
  const std::string path(trim_blanks(name));
  if (path.empty()) return ENOENT;

  bool writable = true, created = false;
  int fd = open_fd(path, O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && may_create) {
    // Created here, and so known to have been created (for the words that
    // explain an empty input).
    fd = open_fd(path, O_RDWR | O_CLOEXEC | O_CREAT | O_EXCL);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = open_fd(path, O_RDWR | O_CLOEXEC);
  }
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY)) {
    writable = false;
    fd = open_fd(path, O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return errno;

  struct stat st{};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return err;
  }
  for (int other = 1; other <= max_unit; ++other) {
    const unit_file& o = table[other];
    if (other != u && o.connected && !o.standard && o.dev == st.st_dev && o.ino == st.st_ino) {
      ::close(fd);
      return err_already_connected;
    }
  }
  off_t start = 0;
  if (append) {
    start = ::lseek(fd, 0, SEEK_END);
    if (start < 0) start = 0;
  }
  uf.fd = fd;
  uf.connected = true;
  uf.standard = false;
  uf.regular = S_ISREG(st.st_mode);
  uf.writable = writable;
  uf.written = false;
  uf.created = created;
  uf.last_error = 0;
  uf.f = f;
  uf.dev = st.st_dev;
  uf.ino = st.st_ino;
  uf.name = path;
  uf.m = mode::reading;
  uf.rpos = uf.rlen = uf.wlen = 0;
  uf.buf_off = uf.file_pos = start;
  uf.whole = false;
  uf.truncate_next_write = true;
  return 0;
}

}  // namespace

void set_program_name(std::string_view argv0) {
  const auto slash = argv0.find_last_of('/');
  const std::string_view base = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
  if (!base.empty()) program.assign(base);
}

const std::string& program_name() { return program; }

int open_unit(int u, std::string_view name, form f, bool append) {
  return connect(u, name, f, append, true);
}

int open_existing(int u, std::string_view name, form f) { return connect(u, name, f, false, false); }

void open_or_die(int u, std::string_view name, form f) {
  if (const int err = open_unit(u, name, f, false))
    fatal(u, "open of \"" + std::string(trim_blanks(name)) + "\" failed", err);
}

bool is_connected(int u) { return slot(u).connected; }

std::string file_name(int u) {
  const unit_file& uf = slot(u);
  return uf.connected ? uf.name : fallback_name(u);
}

bool was_created(int u) { return slot(u).connected && slot(u).created; }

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

void close_unit(int u) {
  unit_file& uf = slot(u);
  if (!uf.connected) return;
  flush_or_die(u);
  if (uf.standard) return;  // standard input and output are only flushed
  const bool written = uf.written;
  const std::string name = uf.name;
  if (const int err = release(uf); err && written) fatal(u, "closing \"" + name + "\" failed", err);
}

record_read read_record(int u, void* dest, std::size_t want, const void** where) {
  if (!connect_for_reading(u)) return {read_status::failed, 0};
  unit_file& uf = enter_reading(u);
  uf.truncate_next_write = true;
  int err = 0;
  // Running out of bytes is the end of the file; a read error of the system
  // is never taken for one.
  const auto ended = [&](std::uint32_t length) {
    if (err) fatal(u, "read failed", err);
    return record_read{read_status::end_of_file, length};
  };
  unsigned char marker[4];
  if (take(uf, marker, 4, err) < 4) return ended(0);
  const std::uint32_t length = load_be32(marker);
  if (length < want) {
    const std::uint64_t whole_record = std::uint64_t{length} + 4;
    if (skip(uf, whole_record, err) < whole_record) return ended(length);
    return {read_status::short_record, length};
  }
  if (where && uf.rlen - uf.rpos >= std::uint64_t{length} + 4) {
    // The whole record is in the buffer already: its bytes are handed out
    // where they are. Stepping over the rest of it does not refill the
    // buffer, so they stay valid until the next operation on the unit.
    *where = uf.buf.get() + uf.rpos;
    uf.rpos += want;
  } else {
    if (take(uf, static_cast<unsigned char*>(dest), want, err) < want) return ended(length);
    if (where) *where = dest;
  }
  const std::uint64_t rest = std::uint64_t{length} - want + 4;
  if (skip(uf, rest, err) < rest) return ended(length);
  return {read_status::ok, length};
}

record_read skip_record(int u) { return read_record(u, nullptr, 0); }

bool write_record(int u, std::span<const piece> pieces) {
  // A record holds whole words and stays below the markers' continuation
  // flag (2^31 - 8 bytes and more), which this system never writes.
  std::size_t total = 0;
  for (const piece& p : pieces) {
    if (p.bytes % grain_of(p.order) != 0 || p.bytes >= (std::size_t{1} << 31)) return false;
    total += p.bytes;
  }
  unit_file& uf = connect_for_writing(u, form::unformatted);
  if (total >= (std::size_t{1} << 31) - 8) {
    uf.last_error = EFBIG;
    return false;
  }
  if (const int err = enter_writing(uf)) {
    uf.last_error = err;
    return false;
  }
  unsigned char marker[4];
  store_be32(marker, static_cast<std::uint32_t>(total));
  int err = put(uf, marker, 4, byte_order::as_is);
  for (const piece& p : pieces) {
    if (err) break;
    err = put(uf, static_cast<const unsigned char*>(p.data), p.bytes, p.order, static_cast<unsigned char*>(p.copy_to));
  }
  if (!err) err = put(uf, marker, 4, byte_order::as_is);
  if (!err) err = flush_pending(uf);
  if (err) uf.last_error = err;
  return err == 0;
}

void write_line(int u, std::string_view text) {
  unit_file& uf = connect_for_writing(u, form::formatted);
  int err = enter_writing(uf);
  if (!err) err = put(uf, reinterpret_cast<const unsigned char*>(text.data()), text.size(), byte_order::as_is);
  static const unsigned char newline = '\n';
  if (!err) err = put(uf, &newline, 1, byte_order::as_is);
  if (err) fatal(u, "write of a line failed", err);
}

bool read_line(int u, std::string& out) {
  out.clear();
  if (!connect_for_reading(u)) return false;
  unit_file& uf = enter_reading(u);
  uf.truncate_next_write = true;
  int err = 0;
  bool any = false;
  for (;;) {
    if (uf.rpos == uf.rlen && fill(uf, err) == 0) {
      if (err) fatal(u, "read of a line failed", err);
      return any;
    }
    // The rest of the line, as far as the buffer holds it.
    const unsigned char* from = uf.buf.get() + uf.rpos;
    const std::size_t avail = uf.rlen - uf.rpos;
    const auto* nl = static_cast<const unsigned char*>(std::memchr(from, '\n', avail));
    const std::size_t len = nl ? static_cast<std::size_t>(nl - from) : avail;
    out.append(reinterpret_cast<const char*>(from), len);
    any = true;
    uf.rpos += nl ? len + 1 : len;
    if (nl) return true;
  }
}

void stop() {
  for (int u = 1; u <= max_unit; ++u) close_unit(u);
  end_process(0);
}

void abort_run() {
  for (int u = 1; u <= max_unit; ++u) {
    unit_file& uf = slot(u);
    if (!uf.connected) continue;
    (void)flush_pending(uf);
    if (!uf.standard) (void)release(uf);
  }
  end_process(-1);
}

void fatal(int u, std::string_view what, int err) {
  const bool known = u >= 1 && u <= max_unit && table[u].connected;
  const std::string name = known ? " (" + table[u].name + ")" : "";
  std::fprintf(stderr, "%s: unit %d%s: %.*s: %s; ended with status 127\n", program.c_str(), u, name.c_str(),
               static_cast<int>(what.size()), what.data(), describe(err).c_str());
  // Whatever the other units hold still goes out, so that the listing
  // shows how far the run came; a second failure on the way is ignored.
  if (!in_fatal) {
    in_fatal = true;
    for (int other = 1; other <= max_unit; ++other) {
      unit_file& uf = table[other];
      if (other == u || !uf.connected) continue;
      (void)flush_pending(uf);
      if (!uf.standard) (void)release(uf);
    }
  }
  end_process(127);
}

void set_end_hook(end_hook hook) { the_end_hook = hook; }

}  // namespace xminy::units
