// What a file that gave no record is. Tools that find nothing in a file say
// why in words: people hand them netCDF files, text and empty files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "xminy/records/recio.h"
#include "xminy/units/byteorder.h"

namespace xminy::records {

namespace {

// The first bytes of a regular file (fewer when it is shorter), or none for
// anything else.
std::size_t head_of(const std::string& path, unsigned char* head, std::size_t n) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat st{};
  std::size_t got = 0;
  // A read may bring fewer bytes than asked, or be interrupted: the head is
  // what the file holds up to n, never what one call happened to move.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    while (got < n) {
      const ssize_t r = ::pread(fd, head + got, n - got, static_cast<off_t>(got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
  }
  ::close(fd);
  return got;
}

bool netcdf_signature(const unsigned char* head, std::size_t got) {
  const auto starts = [&](const char* magic, std::size_t n) { return got >= n && std::memcmp(head, magic, n) == 0; };
  return starts("CDF\x01", 4) || starts("CDF\x02", 4) || starts("CDF\x05", 4) || starts("\x89HDF\r\n\x1a\n", 8);
}

}  // namespace

std::string holds_data(const std::string& path) {
  unsigned char head[76] = {};
  const std::size_t got = head_of(path, head, sizeof head);
  if (netcdf_signature(head, got)) return "it is a netCDF file";
  // A label record: 64 bytes between two markers of 64, its density
  // (the low half of word 8) within 0..32 either sign.
  if (got < 72 || units::load_be32(head) != 64 || units::load_be32(head + 68) != 64) return {};
  const auto density = static_cast<std::int32_t>(units::load_be32(head + 64));
  if (density < -32 || density > 32) return {};
  return "it holds records";
}

std::string not_a_record_file(const std::string& path) {
  unsigned char head[8] = {};
  const std::size_t got = head_of(path, head, sizeof head);
  if (got == 0) return {};
  if (netcdf_signature(head, got)) return "it looks like a netCDF file; nc2rec converts it to a record file";
  // Every record file begins with the length marker of a label record.
  if (got >= 4 && units::load_be32(head) == 64) return "it ends inside its first field";
  return "it is not a record file: a record file begins with a label record of 64 bytes";
}

}  // namespace xminy::records
