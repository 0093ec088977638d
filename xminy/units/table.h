// Inside the unit layer: the table of units, the state of each unit's
// buffer, and the steps the record framing and the listing lines are made
// of. Nothing outside xminy/units/ includes this header.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "xminy/units/units.h"

namespace xminy::units::detail {

// Sizes. A unit reads and writes through a buffer of its own of
// buffer_bytes. A regular file no larger than that is read whole by the
// first read from its start, so that rewinding it costs no system call (the
// one-field second file of a long run is rewound for every field). Larger
// files are read in fills of fill_bytes, and a request that goes beyond the
// buffered bytes by at least fill_bytes is read straight into the caller's
// memory; the fill after such a read is of after_direct_bytes only (the
// trailing marker, the next label and the start of the next record), so
// that the next long record, too, goes mostly straight where it is wanted
// rather than through the buffer. Records being written gather in the
// buffer and go to the file when they are complete, or in pieces of
// write_bytes, small enough to stay in the cache while the system copies
// them; bytes that need no conversion, fill_bytes or more, go to the file
// from where they are. Pages of the buffer that are never used cost no
// memory.
inline constexpr std::size_t buffer_bytes = std::size_t{1} << 20;
inline constexpr std::size_t fill_bytes = std::size_t{64} << 10;
inline constexpr std::size_t after_direct_bytes = std::size_t{4} << 10;
inline constexpr std::size_t write_bytes = std::size_t{128} << 10;

// errno-like codes of our own: a file that another unit holds, and a write
// to a file that was opened for reading only.
inline constexpr int err_already_connected = 100000;
inline constexpr int err_read_only = 100001;
inline constexpr int err_busy = 100002;  // another run holds the output's lock

enum class mode { reading, writing };

// One unit.
//
// While reading: buf[0, rlen) holds the file's bytes from offset buf_off on;
// the first rpos of them have been consumed, so the unit stands at
// buf_off + rpos, and the descriptor stands at buf_off + rlen. When `whole`
// is set the buffer holds the entire file (buf_off is 0 and reading met the
// end of the file right after its rlen bytes): the descriptor is not read
// again until the unit is written, ended or closed.
//
// While writing: buf[0, wlen) waits to go to the file at the descriptor's
// position, file_pos.
struct unit_file {
  int fd = -1;
  bool connected = false;
  bool standard = false;  // standard input or output: never closed or truncated
  bool regular = false;   // a regular file: positions and truncation apply
  bool writable = false;  // opened for writing (a file the user may not write is opened for reading only)
  bool written = false;   // something was written since the open
  bool created = false;   // the open created the file
  bool append = false;    // opened at its end with O_APPEND: never cut at the open
  bool deferred = false;  // a stream not yet opened: its first use opens it in that direction
  bool warned_cut = false;  // the file's end inside a record has been told
  bool locked = false;      // this unit holds the output's lock (lock_output)
  bool lock_held = false;   // ... and the file system keeps it (not a file system without locks)
  bool push_records = true;  // each record written goes to the file at once (gather_records turns it off)
  signed char piped = -1;   // the listing's descriptor is a pipe (1) or not (0); -1: not looked at yet
  int last_error = 0;     // errno of the last failed write of a record
  form f = form::unformatted;
  dev_t dev{};
  ino_t ino{};
  std::string name;
  std::string shown;  // the name the words give the file, when not `name` (see show_as)
  std::unique_ptr<unsigned char[]> buf;
  mode m = mode::reading;
  std::size_t rpos = 0, rlen = 0;
  off_t buf_off = 0;
  bool whole = false;
  bool after_direct = false;  // the last read went straight to the caller: the next fill is short
  std::size_t wlen = 0;
  off_t file_pos = 0;
  bool truncate_next_write = true;
  // An output written under a temporary name beside its file (stage_output):
  // `fd` is the temporary's, `final_fd` the file's own, held open for its
  // lock; closing the unit puts the temporary in place at `target`, every
  // other end removes it.
  int final_fd = -1;
  std::string staged;  // the temporary's path; empty when the unit is not staged
  std::string target;  // where the name leads (the target of a symbolic link)
  int staged_slot = -1;  // the interrupt's mark on the temporary
  // A "fort.N" output that this run created (open_fallback_output): removed
  // by every end but a normal close, so that a failed run leaves none.
  int created_slot = -1;
};

// ---- the table (table.cpp)

/// The unit `u`, after checking its number (one outside 1..100 ends the
/// run, status 127). Units 5 and 6 are standard input and output until
/// something binds them.
unit_file& slot(int u);

/// The unit `u`, for a number already checked.
unit_file& entry(int u);

/// The number of the unit `uf` is.
int number_of(const unit_file& uf);

/// A unit read before anything connected it reads "fort.N" if it exists:
/// false when it does not.
bool connect_for_reading(int u);

/// A unit written before anything connected it creates "fort.N".
unit_file& connect_for_writing(int u, form f);

/// Releases a named file's descriptor and clears the unit, keeping its
/// buffer (a staged output's temporary is removed). Returns close()'s
/// errno, or 0.
int release(unit_file& uf);

/// A staged unit's temporary, written out, closed and renamed onto its
/// target; a failure is the fatal unit error (the temporary removed).
void put_in_place(int u);

/// Words for an errno value or one of the codes above.
std::string describe(int err);

// ---- the buffer (buffer.cpp)

/// Moves n bytes of the file to dest. Returns the bytes moved: fewer than n
/// only at end of file or on an error (`err` set).
std::size_t take(unit_file& uf, unsigned char* dest, std::size_t n, int& err);

/// Steps over n bytes without moving them. Returns the bytes stepped over:
/// fewer than n only at end of file or on an error (`err` set).
std::uint64_t skip(unit_file& uf, std::uint64_t n, int& err);

/// Refills a consumed buffer. Returns the number of new bytes: 0 at end of
/// file, or on an error with `err` set.
std::size_t fill(unit_file& uf, int& err);

/// Writes what waits in the buffer. Returns 0 or the errno of the failure.
int flush_pending(unit_file& uf);

/// flush_pending(), a failure ending the run through fatal().
void flush_or_die(int u);

/// Switches a unit to reading at its current position (what waits to be
/// written goes out first).
unit_file& enter_reading(int u);

/// Switches a unit to writing; the first write after an open, a read or a
/// rewind cuts the file at the current position. Returns 0 or an errno: a
/// file opened for reading only cannot be written (and is left as it is),
/// nor one that another run is writing (err_busy; see lock_output).
int enter_writing(unit_file& uf);

/// Opens a stream connected by name in the direction of its first use.
/// Returns 0 or the errno of the open.
int open_deferred(unit_file& uf, bool for_writing);

/// enter_reading() for a read: a stream not yet opened is opened for
/// reading (a failure ends the run through fatal()).
unit_file& enter_reading_to_read(int u);

/// The bytes of one word of a piece in byte order `order`.
std::size_t grain_of(byte_order order);

/// Appends n bytes to the unit's buffer, turned into file byte order on the
/// way (and copied as they are to `copy`, if given). Returns 0 or the errno
/// of a failed flush.
int put(unit_file& uf, const unsigned char* src, std::size_t n, byte_order order, unsigned char* copy = nullptr);

/// Takes the lock that two runs writing one output never share: an
/// advisory write lock on the whole file, held by the unit's open file
/// until it is closed. Returns 0, or err_busy when another run holds it; a
/// file system without locks is written without one.
int lock_output(unit_file& uf);

/// The lock of an output on the open file `fd` (named `name` in words):
/// 0, or err_busy when another run holds it. A file system without locks
/// is said on standard error and taken for a lock.
int lock_file(int fd, const std::string& name, bool* held = nullptr);

/// The buffer of a unit, made on first use.
unsigned char* buffer_of(unit_file& uf);

// ---- the end of the process (process.cpp)

/// Ends the process with `status` (-1: the abort signal), after the test
/// harness's hook. Any end but a normal stop removes the temporaries that
/// were not put in place (remove_marked_files).
[[noreturn]] void end_process(int status);

/// Runs the tool's show hook, if it set one: before anything is shown and
/// before the run ends.
void before_showing();

// ---- interrupts (interrupts.cpp)

/// Unit `u` is about to write its file for the first time since its open:
/// a file the tool asked to remove on an interrupt is removed from now on.
void output_begins(int u, const unit_file& uf);
/// Every file marked for removal by an interrupt (the temporaries of
/// make_temporary(), not yet in place) removed: any end but a normal stop
/// removes them as an interrupt does.
void remove_marked_files();
/// Unit `u` is closed: its file is no longer removed.
void output_released(int u);

/// The listing's buffer (unit 6) holds whole lines up to its end.
void listing_lines_ready(const unit_file& uf);
/// A flush of the listing is under way, or over.
void listing_flush_begins();
void listing_flush_ends();

}  // namespace xminy::units::detail
