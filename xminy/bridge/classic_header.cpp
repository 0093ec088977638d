// The header of a classic netCDF file, walked before the library opens it:
// every count it holds must fit in the bytes the file has. The format:
//   magic "CDF" and version 1, 2 (64-bit offsets) or 5 (64-bit data);
//   numrecs; then three lists, each ABSENT (two zero words) or a tag
//   (0x0A dimensions, 0x0C attributes, 0x0B variables) and a count:
//   dimension: name, length
//   attribute: name, type, count, values padded to 4 bytes
//   variable:  name, count and dimension ids, attribute list, type,
//              vsize, begin (4 bytes in version 1, else 8)
// A name is a count and that many characters padded to 4. Counts are
// 4-byte big-endian words, 8-byte in version 5.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "xminy/bridge/from_netcdf.h"

namespace xminy::bridge {
namespace {

const std::string ends_inside = "it ends inside its header";

// Reads words from `bytes`, the start of a file of `file` bytes; counts are
// checked against what the file holds after them.
class header_reader {
 public:
  header_reader(std::span<const unsigned char> bytes, std::uint64_t file, int version)
      : b_(bytes), file_(file), version_(version) {}

  bool word(std::uint64_t& v, int width) {
    if (at_ > b_.size() || b_.size() - at_ < static_cast<std::size_t>(width)) return fail(ends_inside);
    v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | b_[at_++];
    return true;
  }
  bool count(std::uint64_t& v) { return word(v, version_ == 5 ? 8 : 4); }
  // `n` items of `size` bytes, padded to 4: within what is left.
  bool skip(std::uint64_t n, std::uint64_t size, const char* what) {
    const std::uint64_t left = at_ > file_ ? 0 : file_ - at_;
    if (size != 0 && n > left / size) return fail(std::string(what) + " claims more bytes than the file holds");
    const std::uint64_t bytes = (n * size + 3) / 4 * 4;
    if (bytes > left) return fail(std::string(what) + " claims more bytes than the file holds");
    at_ += static_cast<std::size_t>(bytes);
    return true;
  }
  bool name() {
    std::uint64_t n = 0;
    return count(n) && skip(n, 1, "a name");
  }
  bool type_size(std::uint64_t type, std::uint64_t& size) {
    static const int sizes[] = {0, 1, 1, 2, 4, 4, 8, 1, 2, 4, 8, 8};
    if (type < 1 || type > (version_ == 5 ? 11u : 6u)) return fail("it names a type the format does not have");
    size = static_cast<std::uint64_t>(sizes[type]);
    return true;
  }
  // A list: ABSENT, or its tag and count; `each` reads one item.
  template <class F>
  bool list(std::uint64_t tag, F each) {
    std::uint64_t t = 0, n = 0;
    if (!word(t, 4) || !count(n)) return false;
    if (t == 0 && n == 0) return true;
    if (t != tag) return fail("its header is not in the format's order");
    // Every item takes at least 4 bytes.
    if (n > (at_ > file_ ? 0 : file_ - at_) / 4) return fail("a list claims more items than the file holds");
    for (std::uint64_t k = 0; k < n; ++k)
      if (!each()) return false;
    return true;
  }
  bool attributes() {
    return list(0x0C, [&] {
      std::uint64_t type = 0, n = 0, size = 0;
      return name() && word(type, 4) && type_size(type, size) && count(n) && skip(n, size, "an attribute");
    });
  }
  const std::string& why() const { return why_; }

 private:
  bool fail(std::string why) {
    if (why_.empty()) why_ = std::move(why);
    return false;
  }
  std::span<const unsigned char> b_;
  std::uint64_t file_;
  int version_;
  std::size_t at_ = 4;
  std::string why_;
};

// What is wrong with the header at the start of a file of `file` bytes,
// of which `bytes` were read; ends_inside when more must be read to tell.
std::string walk(std::span<const unsigned char> bytes, std::uint64_t file) {
  const int version = bytes[3];
  header_reader r(bytes, file, version);
  std::uint64_t numrecs = 0;
  const bool whole = r.count(numrecs) &&
                     r.list(0x0A, [&] {
                       std::uint64_t len = 0;
                       return r.name() && r.count(len);
                     }) &&
                     r.attributes() && r.list(0x0B, [&] {
                       std::uint64_t ndims = 0, type = 0, size = 0, vsize = 0, begin = 0;
                       if (!r.name() || !r.count(ndims) || !r.skip(ndims, version == 5 ? 8 : 4, "a variable")) return false;
                       return r.attributes() && r.word(type, 4) && r.type_size(type, size) && r.count(vsize) &&
                              r.word(begin, version == 1 ? 4 : 8);
                     });
  return whole ? std::string() : r.why();
}

}  // namespace

std::string classic_header_problem(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {};
  }
  // The header is at the start: read in growing pieces until it is whole. A
  // header longer than `most` is the library's to judge.
  constexpr std::size_t most = std::size_t{64} << 20;
  const auto file = static_cast<std::uint64_t>(st.st_size);
  // Room for the most that is read, left unset (a page is used only when
  // read into): a header of megabytes (a record table) is read once, not
  // cleared first.
  const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(file, most));
  const auto bytes = std::make_unique_for_overwrite<unsigned char[]>(std::max<std::size_t>(room, 1));
  std::size_t got = 0;
  std::string why;
  for (std::size_t want = std::size_t{64} << 10;; want *= 2) {
    const std::size_t end = std::min(want, room);
    std::size_t at = got;
    while (at < end) {
      const ssize_t n = ::pread(fd, bytes.get() + at, end - at, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    const bool last = at < end || at == file || at == most;
    got = at;
    if (got < 4 || bytes[0] != 'C' || bytes[1] != 'D' || bytes[2] != 'F' || (bytes[3] != 1 && bytes[3] != 2 && bytes[3] != 5))
      break;
    why = walk(std::span<const unsigned char>(bytes.get(), got), file);
    if (why != ends_inside || last) break;
  }
  ::close(fd);
  if (why == ends_inside && got == most) return {};
  return why;
}

}  // namespace xminy::bridge
