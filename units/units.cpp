#include "units/units.h"
#include "units/byteorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace units {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the record layer is written for a little-endian host");

// Reading: a file that fits in its unit's buffer is read whole by the first
// read from its start, so that rewinding it costs no system call (the
// one-field second file of a long run is rewound for every field). A larger
// file is read in fills of fill_bytes, and whatever part of a request goes
// beyond the buffered bytes by at least fill_bytes is read straight into the
// caller's memory. Writing: records gather in the buffer and go to the file
// when they are complete, or in pieces of write_bytes, small enough to stay
// in the cache while the system copies them. Pages of the buffer that are
// never used cost no memory.
constexpr std::size_t buffer_bytes = std::size_t{1} << 20;
constexpr std::size_t fill_bytes = std::size_t{64} << 10;
constexpr std::size_t write_bytes = std::size_t{128} << 10;

// An errno-like code of our own for a file that another unit holds.
constexpr int err_already_connected = 100000;

enum class mode { reading, writing };

// One unit. While reading, buf[rpos, rlen) holds bytes not yet consumed,
// buf[0] stands at file offset buf_off and the descriptor's offset is
// buf_off + rlen. While writing, buf[0, wlen) waits to go to the file at the
// descriptor's offset file_pos.
struct unit_file {
  int fd = -1;
  bool connected = false;
  bool standard = false;  // standard input or output: never closed or truncated
  bool regular = false;   // a regular file: positions and truncation apply
  form f = form::unformatted;
  dev_t dev{};
  ino_t ino{};
  std::string name;
  std::unique_ptr<unsigned char[]> buf;
  mode m = mode::reading;
  std::size_t rpos = 0, rlen = 0;
  off_t buf_off = 0;
  std::size_t wlen = 0;
  off_t file_pos = 0;
  bool truncate_next_write = true;
  bool holds_whole_file = false;  // reading: buf[0, rlen) is the whole file
};

unit_file table[max_unit + 1];
bool standard_units_ready = false;
bool in_fatal = false;
end_hook the_end_hook = nullptr;

unit_file& slot(int u) {
  assert(u >= 1 && u <= max_unit && "unit numbers lie in 1..100");
  if (!standard_units_ready) {
    standard_units_ready = true;
    for (int s : {stdin_unit, stdout_unit}) {
      unit_file& uf = table[s];
      uf.fd = s == stdin_unit ? 0 : 1;
      uf.connected = true;
      uf.standard = true;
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
  return std::strerror(err);
}

// Writes what waits in the buffer. Returns 0 or the errno of the failure.
int flush_pending(unit_file& uf) {
  if (uf.m != mode::writing || uf.wlen == 0) return 0;
  const unsigned char* p = uf.buf.get();
  std::size_t left = uf.wlen;
  while (left > 0) {
    const ssize_t n = ::write(uf.fd, p, left);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      const int err = n < 0 ? errno : EIO;
      uf.wlen = 0;
      return err;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    uf.file_pos += n;
  }
  uf.wlen = 0;
  return 0;
}

void flush_or_die(int u) {
  unit_file& uf = table[u];
  if (const int err = flush_pending(uf)) fatal(u, "write failed", err);
}

// Switches a unit to reading, keeping the logical position.
void enter_reading(int u) {
  unit_file& uf = table[u];
  if (uf.m == mode::reading) return;
  flush_or_die(u);
  uf.m = mode::reading;
  uf.buf_off = uf.file_pos;
  uf.rpos = uf.rlen = 0;
}

// Switches a unit to writing; the first write after an open, a read or a
// rewind cuts the file at the current position.
int enter_writing(unit_file& uf) {
  if (uf.m == mode::writing) return 0;
  const off_t pos = uf.buf_off + static_cast<off_t>(uf.rpos);
  if (uf.regular) {
    if (uf.rpos != uf.rlen && ::lseek(uf.fd, pos, SEEK_SET) < 0) return errno;
    if (uf.truncate_next_write && ::ftruncate(uf.fd, pos) != 0) return errno;
  }
  uf.truncate_next_write = false;
  uf.holds_whole_file = false;
  uf.m = mode::writing;
  uf.file_pos = pos;
  uf.wlen = 0;
  buffer_of(uf);
  return 0;
}

bool file_exists(const std::string& name) {
  struct stat st{};
  return ::stat(name.c_str(), &st) == 0;
}

std::string fallback_name(int u) { return "fort." + std::to_string(u); }

// A unit read before anything connected it reads "fort.N" if it exists.
bool connect_for_reading(int u) {
  unit_file& uf = slot(u);
  if (uf.connected) return true;
  const std::string name = fallback_name(u);
  if (!file_exists(name)) return false;
  if (const int err = open_unit(u, name, form::unformatted, false)) fatal(u, "open of " + name + " failed", err);
  return true;
}

// A unit written before anything connected it creates "fort.N".
unit_file& connect_for_writing(int u, form f) {
  unit_file& uf = slot(u);
  if (!uf.connected) {
    const std::string name = fallback_name(u);
    if (const int err = open_unit(u, name, f, false)) fatal(u, "open of " + name + " failed", err);
  }
  if (const int err = enter_writing(uf)) fatal(u, "positioning for a write failed", err);
  return uf;
}

// Moves up to n bytes of the unit's file to dest. Returns the number moved;
// fewer than n means end of file or, with err set, a read error.
bool fits_whole(const unit_file& uf) {
  struct stat st{};
  return uf.regular && ::fstat(uf.fd, &st) == 0 && st.st_size <= static_cast<off_t>(buffer_bytes);
}

std::size_t take(unit_file& uf, unsigned char* dest, std::size_t n, int& err) {
  std::size_t done = 0;
  while (done < n) {
    if (uf.rpos == uf.rlen) {
      if (uf.holds_whole_file) return done;  // end of file, and the buffer kept for a rewind
      uf.buf_off += static_cast<off_t>(uf.rlen);
      uf.rpos = uf.rlen = 0;
      const std::size_t rest = n - done;
      const bool whole = uf.buf_off == 0 && fits_whole(uf);
      const bool direct = !whole && rest >= fill_bytes;
      unsigned char* target = direct ? dest + done : buffer_of(uf);
      const ssize_t got = ::read(uf.fd, target, direct ? rest : whole ? buffer_bytes : fill_bytes);
      if (got < 0) {
        if (errno == EINTR) continue;
        err = errno;
        return done;
      }
      if (got == 0) return done;
      if (direct) {
        uf.buf_off += got;
        done += static_cast<std::size_t>(got);
        continue;
      }
      uf.rlen = static_cast<std::size_t>(got);
      // A file no larger than the buffer is all there when one read of the
      // buffer's size returns less than that.
      uf.holds_whole_file = whole && uf.rlen < buffer_bytes;
    }
    const std::size_t chunk = std::min(n - done, uf.rlen - uf.rpos);
    std::memcpy(dest + done, uf.buf.get() + uf.rpos, chunk);
    uf.rpos += chunk;
    done += chunk;
  }
  return done;
}

// Steps over up to n bytes without transferring them; returns the number
// stepped over (fewer at end of file or, with err set, on a read error).
// A regular file is stepped over by seeking, never beyond its end, so a
// length marker claiming gigabytes costs neither time nor memory.
std::size_t skip(unit_file& uf, std::uint64_t n, int& err) {
  const std::size_t in_buffer = std::min<std::uint64_t>(n, uf.rlen - uf.rpos);
  uf.rpos += in_buffer;
  std::uint64_t rest = n - in_buffer;
  if (rest == 0) return static_cast<std::size_t>(n);
  // A short step (the trailing marker after a record read straight into the
  // caller's memory) is read through the buffer: the same read brings the
  // next records.
  if (uf.regular && rest > fill_bytes) {
    struct stat st{};
    if (::fstat(uf.fd, &st) != 0) {
      err = errno;
      return in_buffer;
    }
    const off_t here = uf.buf_off + static_cast<off_t>(uf.rlen);
    const std::uint64_t avail = st.st_size > here ? static_cast<std::uint64_t>(st.st_size - here) : 0;
    const std::uint64_t step = std::min(rest, avail);
    const off_t target = here + static_cast<off_t>(step);
    if (::lseek(uf.fd, target, SEEK_SET) < 0) {
      err = errno;
      return in_buffer;
    }
    uf.buf_off = target;
    uf.rpos = uf.rlen = 0;
    uf.holds_whole_file = false;
    return static_cast<std::size_t>(in_buffer + step);
  }
  std::uint64_t done = in_buffer;
  while (rest > 0) {
    static unsigned char sink[4096];
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(rest, sizeof sink));
    const std::size_t got = take(uf, sink, chunk, err);
    done += got;
    rest -= got;
    if (got < chunk) break;
  }
  return static_cast<std::size_t>(done);
}

// Appends n bytes to the unit's buffer, turned into file byte order on the
// way. Returns 0 or the errno of a failed flush.
int put(unit_file& uf, const unsigned char* src, std::size_t n, byte_order order, unsigned char* copy = nullptr) {
  const std::size_t grain = order == byte_order::swap64 ? 8 : order == byte_order::swap32 ? 4 : 1;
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

void release(unit_file& uf) {
  if (!uf.standard && uf.fd >= 0) ::close(uf.fd);
  uf.fd = -1;
  uf.connected = false;
  uf.standard = false;
  uf.regular = false;
  uf.name.clear();
  uf.m = mode::reading;
  uf.rpos = uf.rlen = uf.wlen = 0;
  uf.buf_off = uf.file_pos = 0;
  uf.truncate_next_write = true;
  uf.holds_whole_file = false;
}

std::string_view trim_blanks(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

int connect(int u, std::string_view name, form f, bool append, bool may_create) {
  unit_file& uf = slot(u);
  if (uf.connected) close_unit(u);
  const std::string path(trim_blanks(name));
  if (path.empty()) return ENOENT;

  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (may_create ? O_CREAT : 0), 0666);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY))
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
  uf.f = f;
  uf.dev = st.st_dev;
  uf.ino = st.st_ino;
  uf.name = path;
  uf.m = mode::reading;
  uf.rpos = uf.rlen = uf.wlen = 0;
  uf.buf_off = uf.file_pos = start;
  uf.truncate_next_write = true;
  uf.holds_whole_file = false;
  return 0;
}

[[noreturn]] void end_process(int status) {
  if (the_end_hook) the_end_hook(status);
  if (status < 0) std::abort();
  std::exit(status);
}

}  // namespace

int open_unit(int u, std::string_view name, form f, bool append) {
  return connect(u, name, f, append, true);
}

int open_existing(int u, std::string_view name, form f) { return connect(u, name, f, false, false); }

void open_or_die(int u, std::string_view name, form f) {
  if (const int err = open_unit(u, name, f, false))
    fatal(u, "open of \"" + std::string(trim_blanks(name)) + "\" failed", err);
}

bool is_connected(int u) { return slot(u).connected; }

void rewind_unit(int u) {
  unit_file& uf = slot(u);
  if (!uf.connected) return;
  if (uf.m == mode::writing) {
    flush_or_die(u);
    uf.m = mode::reading;
    uf.buf_off = uf.file_pos;
    uf.rpos = uf.rlen = 0;
  }
  uf.truncate_next_write = true;
  // A buffer that still holds the start of the file serves the next reads
  // again; no other unit can have changed the file meanwhile.
  if (uf.buf_off == 0) {
    uf.rpos = 0;
    return;
  }
  if (::lseek(uf.fd, 0, SEEK_SET) == 0 || !uf.regular) {
    uf.buf_off = 0;
    uf.rpos = uf.rlen = 0;
  }
}

void end_unit(int u) {
  unit_file& uf = slot(u);
  if (!uf.connected) return;
  flush_or_die(u);
  off_t pos = uf.m == mode::writing ? uf.file_pos : uf.buf_off + static_cast<off_t>(uf.rpos);
  if (uf.regular) {
    if (::ftruncate(uf.fd, pos) != 0 || ::lseek(uf.fd, pos, SEEK_SET) < 0) fatal(u, "truncation failed", errno);
  }
  uf.m = mode::reading;
  uf.buf_off = pos;
  uf.rpos = uf.rlen = 0;
  uf.holds_whole_file = false;
}

void close_unit(int u) {
  unit_file& uf = slot(u);
  if (!uf.connected) return;
  flush_or_die(u);
  release(uf);
}

record_read read_record(int u, void* dest, std::size_t want, const void** where) {
  if (!connect_for_reading(u)) return {read_status::failed, 0};
  enter_reading(u);
  unit_file& uf = table[u];
  uf.truncate_next_write = true;
  int err = 0;
  unsigned char marker[4];
  const std::size_t got = take(uf, marker, 4, err);
  if (got < 4) return {err ? read_status::failed : read_status::end_of_file, 0};
  const std::uint32_t length = std::uint32_t{marker[0]} << 24 | std::uint32_t{marker[1]} << 16 |
                               std::uint32_t{marker[2]} << 8 | std::uint32_t{marker[3]};
  const auto outcome = [&](std::uint64_t skipped, std::uint64_t wanted, read_status good) {
    if (skipped < wanted) return record_read{err ? read_status::failed : read_status::end_of_file, length};
    return record_read{good, length};
  };
  if (length < want) return outcome(skip(uf, std::uint64_t{length} + 4, err), std::uint64_t{length} + 4,
                                    read_status::short_record);
  if (where && uf.rlen - uf.rpos >= std::uint64_t{length} + 4) {
    // The whole record is in the buffer already: hand its bytes out where
    // they are. Stepping over the rest of it does not refill the buffer, so
    // they stay valid until the next operation on the unit.
    *where = uf.buf.get() + uf.rpos;
    uf.rpos += want;
  } else {
    if (take(uf, static_cast<unsigned char*>(dest), want, err) < want) return outcome(0, 1, read_status::ok);
    if (where) *where = dest;
  }
  const std::uint64_t rest = std::uint64_t{length} - want + 4;
  return outcome(skip(uf, rest, err), rest, read_status::ok);
}

record_read skip_record(int u) { return read_record(u, nullptr, 0); }

bool write_record(int u, std::span<const piece> pieces) {
  unit_file& uf = connect_for_writing(u, form::unformatted);
  std::size_t total = 0;
  for (const piece& p : pieces) total += p.bytes;
  assert(total < (std::size_t{1} << 31) && "records of this system are far below 2 GiB");
  const std::uint32_t marker = __builtin_bswap32(static_cast<std::uint32_t>(total));
  int err = put(uf, reinterpret_cast<const unsigned char*>(&marker), 4, byte_order::as_is);
  for (const piece& p : pieces) {
    if (err) break;
    err = put(uf, static_cast<const unsigned char*>(p.data), p.bytes, p.order, static_cast<unsigned char*>(p.copy_to));
  }
  if (!err) err = put(uf, reinterpret_cast<const unsigned char*>(&marker), 4, byte_order::as_is);
  if (!err) err = flush_pending(uf);
  return err == 0;
}

void write_line(int u, std::string_view text) {
  unit_file& uf = connect_for_writing(u, form::formatted);
  int err = put(uf, reinterpret_cast<const unsigned char*>(text.data()), text.size(), byte_order::as_is);
  static const unsigned char newline = '\n';
  if (!err) err = put(uf, &newline, 1, byte_order::as_is);
  if (err) fatal(u, "write of a line failed", err);
}

bool read_line(int u, std::string& out) {
  out.clear();
  if (!connect_for_reading(u)) return false;
  enter_reading(u);
  unit_file& uf = table[u];
  uf.truncate_next_write = true;
  int err = 0;
  bool any = false;
  for (;;) {
    unsigned char c;
    if (take(uf, &c, 1, err) == 0) {
      if (err) fatal(u, "read of a line failed", err);
      return any;
    }
    any = true;
    if (c == '\n') return true;
    out.push_back(static_cast<char>(c));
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
    release(uf);
  }
  end_process(-1);
}

void fatal(int u, std::string_view what, int err) {
  const std::string name = table[u].connected ? " (" + table[u].name + ")" : "";
  std::fprintf(stderr, "xminy: unit %d%s: %.*s: %s\n", u, name.c_str(), static_cast<int>(what.size()),
               what.data(), describe(err).c_str());
  // Whatever the other units hold still goes out, so that the listing
  // shows how far the run came; a second failure on the way is ignored.
  if (!in_fatal) {
    in_fatal = true;
    for (int other = 1; other <= max_unit; ++other) {
      unit_file& uf = table[other];
      if (other == u || !uf.connected) continue;
      (void)flush_pending(uf);
      release(uf);
    }
  }
  end_process(127);
}

void set_end_hook(end_hook hook) { the_end_hook = hook; }

}  // namespace units
