// A file read by position (pread), for readers that index a record file and
// then fetch its records in any order, from any number of threads at once:
// nothing here touches the unit table, and reading never moves a shared file
// position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace xminy::units {

class positional_file {
 public:
  /// Opens `path` for reading. Random access needs a file that can be read
  /// at any offset: a directory, pipe, socket or device is refused
  /// (std::system_error with EISDIR or ESPIPE), as is a file that cannot be
  /// opened (its errno).
  explicit positional_file(const std::string& path);
  ~positional_file();
  positional_file(const positional_file&) = delete;
  positional_file& operator=(const positional_file&) = delete;

  /// The size of the file when it was opened.
  std::uint64_t size() const { return size_; }

  /// Its modification time then, in nanoseconds since the epoch.
  std::int64_t modified() const { return modified_; }

  /// Whether the open file still has the size and modification time it had
  /// when it was opened (one fstat of the open descriptor). A file
  /// rewritten in place fails this; one replaced by a rename does not: the
  /// descriptor still reads the file that was opened.
  bool unchanged() const;

  /// Reads up to `n` bytes at `offset` into `dest`, however the kernel splits
  /// the transfer and however often it is interrupted. Returns the bytes
  /// read: fewer than `n` only at the end of the file. A read error throws
  /// std::system_error.
  std::size_t read_at(std::uint64_t offset, void* dest, std::size_t n) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::int64_t modified_ = 0;
};

}  // namespace xminy::units
