// Invariant: on the file a record is a 4-byte big-endian length N, N bytes
// of payload and N again. A record is read whole or reported as the end of
// the file (never taken for a record that is not there), and written whole
// or reported as a failed write; running out of bytes is the end of the
// file, a read error of the system is never taken for one.
#include <cerrno>
#include <cstdio>

#include "xminy/units/byteorder.h"
#include "xminy/units/table.h"

namespace xminy::units {

using namespace detail;

record_read read_record(int u, void* dest, std::size_t want, const void** where) {
  if (!connect_for_reading(u)) return {read_status::failed, 0};
  unit_file& uf = enter_reading_to_read(u);
  uf.truncate_next_write = true;
  int err = 0;
  const off_t start = uf.buf_off + static_cast<off_t>(uf.rpos);
  // Running out of bytes is the end of the file; a read error of the system
  // is never taken for one. A file that ends inside a record, rather than
  // between two, is a damaged record file: where that record begins goes
  // back with the end, for the caller to decide.
  const auto ended = [&](std::uint32_t length, bool cut = true) {
    if (err) fatal(u, "read failed", err);
    return record_read{read_status::end_of_file, length, cut ? static_cast<std::int64_t>(start) : -1};
  };
  unsigned char marker[4];
  if (const std::size_t got = take(uf, marker, 4, err); got < 4) return ended(0, got > 0);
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

void tell_cut(int u, std::int64_t at) {
  unit_file& uf = slot(u);
  if (!uf.connected || uf.warned_cut) return;
  uf.warned_cut = true;
  before_showing();
  std::fprintf(stderr, "%s: \"%s\" ends inside the record that begins at byte %lld; the rest of the file was not read\n",
               program_name().c_str(), file_name(u).c_str(), static_cast<long long>(at));
}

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
  int err = 0;
  if (total + 8 < fill_bytes && total + 8 <= write_bytes - uf.wlen) {
    // A small record where the buffer has room for all of it: framed and
    // converted there in one go, as put() would place it piece by piece
    // (a file of small fields is two records a field).
    unsigned char* at = uf.buf.get() + uf.wlen;
    store_be32(at, static_cast<std::uint32_t>(total));
    at += 4;
    for (const piece& p : pieces) {
      convert(at, static_cast<const unsigned char*>(p.data), p.bytes, p.order, static_cast<unsigned char*>(p.copy_to));
      at += p.bytes;
    }
    store_be32(at, static_cast<std::uint32_t>(total));
    uf.wlen += total + 8;
  } else {
    unsigned char marker[4];
    store_be32(marker, static_cast<std::uint32_t>(total));
    err = put(uf, marker, 4, byte_order::as_is);
    for (const piece& p : pieces) {
      if (err) break;
      err = put(uf, static_cast<const unsigned char*>(p.data), p.bytes, p.order, static_cast<unsigned char*>(p.copy_to));
    }
    if (!err) err = put(uf, marker, 4, byte_order::as_is);
  }
  if (!err && uf.push_records) err = flush_pending(uf);
  if (err) uf.last_error = err;
  return err == 0;
}

}  // namespace xminy::units
