// Inside the unit layer: the system calls every unit goes through. The
// kernel may move fewer bytes than asked, or fail with EINTR, on any file
// and at any call; each helper hides that and states what it guarantees
// instead, so that nothing above this file ever sees a short transfer or an
// interrupted call.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace xminy::units::detail {

/// One read() of at most n bytes, repeated while it is interrupted. Returns
/// the bytes read, 0 at end of file, or -1 with `err` set.
ssize_t read_once(int fd, unsigned char* dest, std::size_t n, int& err);

/// Reads until n bytes have come, read() returns 0 (end of file) or an
/// error. Returns the bytes read: fewer than n only at end of file (`err`
/// untouched) or on an error (`err` set).
std::size_t read_fully(int fd, unsigned char* dest, std::size_t n, int& err);

/// Writes all n bytes. Returns 0, or the errno of the failure; a write that
/// moves nothing is a failure, never retried.
int write_fully(int fd, const unsigned char* p, std::size_t n);

/// write_fully() in pieces of at most PIPE_BUF bytes that each end at a line
/// feed (a line longer than that is cut into pieces of its own): into a
/// pipe each piece goes whole or not at all, so whatever ends the writer
/// (an interrupt, a reader that stops) leaves no line cut in the pipe. It
/// makes no call but write(), so a signal handler may use it.
int write_whole_lines(int fd, const unsigned char* p, std::size_t n);

/// ftruncate(), repeated while it is interrupted. Returns 0 or the errno.
int truncate_at(int fd, off_t pos);

/// Positions the descriptor at `pos`. Returns 0 or the errno.
int seek_to(int fd, off_t pos);

/// close(), never repeated: on Linux the descriptor is released even when
/// close() reports EINTR, and a retry could close a descriptor opened since.
/// Returns 0 or the errno of a failure that close() reported (a write-back
/// error of a network or quota-limited file system appears here).
int close_fd(int fd);

/// open(), repeated while it is interrupted. Returns the descriptor, or -1
/// with errno set.
int open_fd(const std::string& path, int flags);

}  // namespace xminy::units::detail
