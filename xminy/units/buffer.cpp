// Invariant: a unit's buffer is in one of two modes. Reading, it holds a
// window of the file, buf[0, rlen) from offset buf_off, of which rpos bytes
// are consumed; writing, buf[0, wlen) waits to go to the file at file_pos.
// Every switch between the two goes through enter_reading() or
// enter_writing(), which leave the file and the window in agreement.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "xminy/units/byteorder.h"
#include "xminy/units/syscalls.h"
#include "xminy/units/table.h"

namespace xminy::units::detail {
namespace {

/// Whether the next fill, made at the start of the file, reads the whole
/// file: a regular file no larger than the buffer. Sets `size`.
bool small_file(const unit_file& uf, off_t& size) {
  struct stat st{};
  if (!uf.regular || ::fstat(uf.fd, &st) != 0 || st.st_size > static_cast<off_t>(buffer_bytes)) return false;
  size = st.st_size;
  return true;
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
  uf.after_direct = true;
  return got;
}

}  // namespace

unsigned char* buffer_of(unit_file& uf) {
  if (!uf.buf) uf.buf = std::make_unique_for_overwrite<unsigned char[]>(buffer_bytes);
  return uf.buf.get();
}

/// Filling. Precondition: everything in the buffer is consumed. The buffer's
/// window moves to the descriptor's position and new bytes are read into
/// it. Returns the number of new bytes: 0 at end of file, or on an error
/// with `err` set.
std::size_t fill(unit_file& uf, int& err) {
  assert(uf.rpos == uf.rlen && "a fill only follows a consumed buffer");
  if (uf.whole) return 0;
  const off_t next = uf.buf_off + static_cast<off_t>(uf.rlen);
  unsigned char* b = buffer_of(uf);
  off_t size = 0;
  if (next == 0 && small_file(uf, size)) {
    // The whole file is kept for rewinds only when reading met its end and
    // what was read is exactly the size the file has.
    int read_err = 0;
    uf.rlen = read_fully(uf.fd, b, buffer_bytes, read_err);
    uf.whole = read_err == 0 && uf.rlen < buffer_bytes && static_cast<off_t>(uf.rlen) == size;
    if (uf.rlen == 0) err = read_err;
    return uf.rlen;
  }
  const ssize_t got = read_once(uf.fd, b, uf.after_direct ? after_direct_bytes : fill_bytes, err);
  uf.after_direct = false;
  // At the end of the file, or on an error, nothing was read into the
  // buffer and the window stays where it is: a stream that ended within its
  // first fill still holds its start for a rewind.
  if (got <= 0) return 0;
  uf.buf_off = next;
  uf.rpos = 0;
  uf.rlen = static_cast<std::size_t>(got);
  return uf.rlen;
}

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

namespace {

// Bytes to the file at the unit's position, which moves past them.
int write_out(unit_file& uf, const unsigned char* bytes, std::size_t n) {
  const int err = write_fully(uf.fd, bytes, n);
  if (!err) uf.file_pos += static_cast<off_t>(n);
  if (!err && uf.append && uf.regular) {
    // The block went to the file's end, wherever others had moved it.
    const off_t end = ::lseek(uf.fd, 0, SEEK_CUR);
    if (end >= 0) uf.file_pos = end;
  }
  uf.written = true;
  return err;
}

}  // namespace

int flush_pending(unit_file& uf) {
  if (uf.m != mode::writing || uf.wlen == 0) return 0;
  const bool listing = &uf == &entry(stdout_unit);
  if (listing) listing_flush_begins();
  // A listing into a pipe goes in whole lines: an end that comes while the
  // reader is slow leaves the lines written so far, none of them cut.
  // A line the buffer holds only the start of waits for its end.
  if (listing && uf.piped < 0) {
    struct stat st{};
    uf.piped = ::fstat(uf.fd, &st) == 0 && S_ISFIFO(st.st_mode) ? 1 : 0;
  }
  const bool piped = listing && uf.piped == 1;
  std::size_t whole = uf.wlen;
  if (piped) {
    while (whole > 0 && uf.buf[whole - 1] != '\n') --whole;
    if (whole == 0) whole = uf.wlen;  // no line end at all: it goes as it is
  }
  const int err = piped ? write_whole_lines(uf.fd, uf.buf.get(), whole) : write_out(uf, uf.buf.get(), whole);
  if (piped) uf.written = true;
  if (whole < uf.wlen) std::memmove(uf.buf.get(), uf.buf.get() + whole, uf.wlen - whole);
  uf.wlen -= whole;
  if (listing) listing_flush_ends();
  return err;
}

void flush_or_die(int u) {
  if (const int err = flush_pending(entry(u))) fatal(u, "write failed", err);
}

unit_file& enter_reading(int u) {
  unit_file& uf = entry(u);
  if (uf.m == mode::writing) {
    flush_or_die(u);
    uf.m = mode::reading;
    uf.buf_off = uf.file_pos;
    uf.rpos = uf.rlen = 0;
    uf.whole = false;
  }
  return uf;
}

int open_deferred(unit_file& uf, bool for_writing) {
  if (!uf.deferred) return 0;
  const int direction = for_writing ? O_WRONLY | (uf.append ? O_APPEND : 0) : O_RDONLY;
  const int fd = open_fd(uf.name, direction | O_CLOEXEC);
  if (fd < 0) return errno;
  uf.fd = fd;
  uf.deferred = false;
  uf.writable = for_writing;
  return 0;
}

unit_file& enter_reading_to_read(int u) {
  unit_file& uf = enter_reading(u);
  if (const int err = open_deferred(uf, false)) fatal(u, "open of \"" + uf.name + "\" failed", err);
  return uf;
}

int enter_writing(unit_file& uf) {
  if (uf.m == mode::writing) return 0;
  if (!uf.writable) return err_read_only;
  if (const int err = open_deferred(uf, true)) return err;
  const off_t pos = uf.buf_off + static_cast<off_t>(uf.rpos);
  // The buffer is had before anything is cut: a run without the memory
  // for it leaves the file as it was.
  buffer_of(uf);
  if (uf.regular) {
    if (uf.rpos != uf.rlen)
      if (const int err = seek_to(uf.fd, pos)) return err;
    if (uf.truncate_next_write) {
      // Nothing is cut while another run writes the file.
      if (!uf.append)
        if (const int err = lock_output(uf)) return err;
      // From here on an interrupt removes the file, if the tool asked so:
      // what it held is being replaced.
      if (pos == 0) output_begins(number_of(uf), uf);
      if (const int err = truncate_at(uf.fd, pos)) return err;
    }
  }
  uf.truncate_next_write = false;
  uf.whole = false;
  uf.m = mode::writing;
  uf.file_pos = pos;
  uf.wlen = 0;
  return 0;
}

int lock_file(int fd, const std::string& name, bool* held) {
  if (held) *held = false;
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // the whole file, however long it grows
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) {
      if (held) *held = true;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return err_busy;
    // No locks here (ENOLCK, EINVAL): written as before, and said, so that
    // two runs on one output are not taken for impossible.
    const int err = errno;
    std::fprintf(stderr, "%s: \"%s\" could not be locked (%s): another run writing it at the same time would not "
                 "be seen\n", program_name().c_str(), name.c_str(), describe(err).c_str());
    return 0;
  }
}

int lock_output(unit_file& uf) {
  if (!uf.regular || uf.fd < 0 || uf.locked) return 0;
  if (const int err = lock_file(uf.fd, uf.name, &uf.lock_held)) return err;
  uf.locked = true;
  return 0;
}

std::size_t grain_of(byte_order order) { return order == byte_order::swap64 ? 8 : order == byte_order::swap32 ? 4 : 1; }

int put(unit_file& uf, const unsigned char* src, std::size_t n, byte_order order, unsigned char* copy) {
  if (order == byte_order::as_is && !copy && n >= fill_bytes) {
    // Bytes that need no conversion go to the file from where they are:
    // through the buffer they would only be moved once more.
    if (const int err = flush_pending(uf)) return err;
    if (uf.wlen == 0) return write_out(uf, src, n);
  }
  // The room in whole words: the grain is 1, 4 or 8, a power of two.
  const std::size_t whole = ~(grain_of(order) - 1);
  assert((n & ~whole) == 0 && "pieces hold whole words");
  unsigned char* buf = uf.buf.get();
  while (n > 0) {
    std::size_t room = (write_bytes - uf.wlen) & whole;
    if (room == 0) {
      if (const int err = flush_pending(uf)) return err;
      room = (write_bytes - uf.wlen) & whole;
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

}  // namespace xminy::units::detail
