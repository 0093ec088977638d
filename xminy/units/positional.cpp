// Invariant: a read either delivers every byte asked for that the file holds,
// or throws the system's reason; an interrupted or short pread() is
// continued, never reported.
#include "xminy/units/positional.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "xminy/units/syscalls.h"

namespace xminy::units {
namespace {

std::int64_t modified_of(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

}  // namespace

positional_file::positional_file(const std::string& path) {
  // Without blocking: opening a FIFO would otherwise wait for a writer,
  // only to be refused.
  fd_ = detail::open_fd(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), path);
  struct stat st{};
  int err = 0;
  if (::fstat(fd_, &st) != 0)
    err = errno;
  else if (S_ISDIR(st.st_mode))
    err = EISDIR;
  else if (!S_ISREG(st.st_mode))
    err = ESPIPE;
  if (err) {
    detail::close_fd(fd_);
    throw std::system_error(err, std::generic_category(), path);
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
  modified_ = modified_of(st);
}

bool positional_file::unchanged() const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return false;
  return static_cast<std::uint64_t>(st.st_size) == size_ && modified_of(st) == modified_;
}

positional_file::~positional_file() {
  if (fd_ >= 0) detail::close_fd(fd_);
}

std::size_t positional_file::read_at(std::uint64_t offset, void* dest, std::size_t n) const {
  auto* bytes = static_cast<unsigned char*>(dest);
  std::size_t done = 0;
  constexpr auto last = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  while (done < n) {
    if (offset > last - done) break;  // beyond any file
    const ssize_t got = ::pread(fd_, bytes + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "read");
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace xminy::units
