// Invariant: a listing line or an input card is its characters followed by
// one line feed; a line is read up to its line feed (or the end of the file)
// and never split.
#include <cstdio>
#include <cstring>

#include "xminy/units/table.h"

namespace xminy::units {

using namespace detail;

namespace {

// Whether the listing on standard output gathers in the unit's buffer
// (the tool writes nothing else there) or goes out line by line.
bool gathered = false;

}  // namespace

void gather_listing() { gathered = true; }

void write_line(int u, std::string_view text) {
  before_showing();
  unit_file& uf = connect_for_writing(u, form::formatted);
  // On standard output shared with the program's own printf or cout, what
  // they left in the C library's buffer was written before this line.
  const bool shared = u == stdout_unit && uf.standard && !gathered;
  if (shared) std::fflush(stdout);
  int err = enter_writing(uf);
  if (!err && text.size() < write_bytes - uf.wlen) {
    // The line and its line feed where the buffer has room for both, as
    // put() would place them: a tool lists a line for every record.
    unsigned char* at = uf.buf.get() + uf.wlen;
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = '\n';
    uf.wlen += text.size() + 1;
  } else {
    if (!err) err = put(uf, reinterpret_cast<const unsigned char*>(text.data()), text.size(), byte_order::as_is);
    static const unsigned char newline = '\n';
    if (!err) err = put(uf, &newline, 1, byte_order::as_is);
  }
  if (err) fatal(u, "write of a line failed", err);
  if (shared) flush_or_die(u);
  if (u == stdout_unit) listing_lines_ready(uf);
}

bool read_line(int u, std::string& out) {
  out.clear();
  if (!connect_for_reading(u)) return false;
  unit_file& uf = enter_reading_to_read(u);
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

}  // namespace xminy::units
