// What a file that gave no record is. Tools that find nothing in a file say
// why in words: people hand them netCDF files, text and empty files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "xminy/records/recio.h"
#include "xminy/units/byteorder.h"

namespace xminy::records {

std::string not_a_record_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st{};
  unsigned char head[8] = {};
  ssize_t got = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    do got = ::pread(fd, head, sizeof head, 0);
    while (got < 0 && errno == EINTR);
  }
  ::close(fd);
  if (got <= 0) return {};
  const auto starts = [&](const char* magic, std::size_t n) {
    return static_cast<std::size_t>(got) >= n && std::memcmp(head, magic, n) == 0;
  };
  if (starts("CDF\x01", 4) || starts("CDF\x02", 4) || starts("CDF\x05", 4) || starts("\x89HDF\r\n\x1a\n", 8))
    return "it looks like a netCDF file; nc2rec converts it to a record file";
  // Every record file begins with the length marker of a label record.
  if (got >= 4 && units::load_be32(head) == 64) return "it ends inside its first field";
  return "it is not a record file: a record file begins with a label record of 64 bytes";
}

}  // namespace xminy::records
