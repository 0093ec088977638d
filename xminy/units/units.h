// The unit layer: small integers 1..100 naming open files, through which
// every other part of the system reaches the file system.
//
//  - Units 5 and 6 are standard input and output until something binds them
//    to a named file.
//  - A unit used before anything connected it is connected on first use to
//    "fort.N" in the working directory (N the unit number): a read fails when
//    that file does not exist, a write creates it.
//  - Record files are sequential. After an open, a read or a rewind the next
//    write truncates the file at the current position, so a unit that is
//    rewound and then written is rewritten from its start.
//  - Every unit reads and writes through a buffer of its own; records are
//    pushed to the file when they are complete, so that a failed write is
//    seen by the record that caused it.
//  - Every transfer gives the same bytes whatever sizes the kernel moves at
//    a time and however often a call is interrupted; a read error of the
//    system is never taken for the end of a file.
//  - Two units never share one file: "the same file" is decided by device and
//    inode, so another spelling or a link of a connected file cannot be
//    opened on a second unit (and, above all, never truncated).
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace xminy::units {

inline constexpr int max_unit = 100;
inline constexpr int stdin_unit = 5;
inline constexpr int stdout_unit = 6;

enum class form { formatted, unformatted };

/// Open-or-create: connects unit `u` to the file `name` (leading and trailing
/// blanks ignored), for reading and writing, or reading only where writing is
/// not permitted; a missing file is created empty. A unit already connected is
/// closed first. With `append` the unit is positioned at the end of the file,
/// every block it writes lands at the file's end (O_APPEND) and the open
/// never cuts the file. A pipe, FIFO, socket or character device is
/// connected by name and opened on first use, for reading only or for
/// writing only. A failure reports the first meaningful reason (a file that
/// could not be created says why, not that the read-only retry found none).
/// Returns 0 on success or an errno value: a blank name, a directory, and a
/// file already connected to another unit are failures too.
int open_unit(int u, std::string_view name, form f, bool append);

/// Words for a failure that open_unit() or another call of this layer
/// returned (an errno value, or one of the layer's own: a file already
/// connected to another unit, ...).
std::string describe_error(int err);

/// Like open_unit, but the file must already exist; it is opened for reading
/// only and never created.
int open_existing(int u, std::string_view name, form f);

/// Opens `u` and ends the process through fatal() when the open fails.
void open_or_die(int u, std::string_view name, form f);

bool is_connected(int u);

/// The file of unit `u` is this run's output: two runs never write one file
/// at once (their records would mix). Every unit takes an advisory lock on
/// its file before its first write cuts it, and a write to a file that
/// another run holds fails; claim_output takes it now, so that a tool
/// refuses at its start, before it writes anything: the fatal unit error
/// (status 127), naming the file. Nothing for a unit not connected, a
/// stream, or a file opened to append.
void claim_output(int u);

/// The output of unit `u` is whole or absent: from now on it is written
/// under a temporary name in the folder of its file (of the file a symbolic
/// link leads to, so that the link stays a link), and closing the unit, as
/// a normal stop does, puts it in place with the file's permissions. Any
/// other end (a failure, an abort, an interrupt, a run out of memory)
/// removes the temporary, and the file keeps what it held. Temporaries left
/// by runs of this machine that were killed are removed on the way (where
/// the unit holds the output's lock). Nothing for a unit that is not
/// connected to a regular file it may write, or that appends. A temporary
/// that cannot be made (a folder that takes no new file, no descriptor left)
/// ends the run through fatal(), naming the output, before anything is
/// written: the output is never written in place instead.
void stage_output(int u);

/// Why the regular file `target` cannot be replaced whole by renaming a
/// temporary onto it, in words for a sentence; empty when it can. It cannot
/// where it belongs to another user in a folder whose sticky bit (/tmp, a
/// shared scratch folder) lets only a file's owner replace it: the run
/// would do all its work and be refused at the end.
std::string cannot_replace(const std::string& target);

/// For a tool whose output unit `u` may be left unbound (its position skipped
/// or left out): connects it now to "fort.N" in the working folder, as its
/// first write would, so that the output is claimed and staged as a named
/// one is. A "fort.N" that this open creates goes with every end but a
/// normal stop: a run that fails leaves none behind (one that was there
/// keeps what it held, as a named output does). Nothing for a unit that is
/// connected; an open that fails is the fatal unit error.
void open_fallback_output(int u);

/// The existing file `path` is this run's output, written elsewhere and put
/// in place at the end (a tool's own temporary): the lock every unit takes
/// on an output it writes is taken on it now, so that a run writing it
/// meanwhile is seen, by either side. Another run holding it ends this one
/// (the fatal unit error, naming the file). Returns the descriptor that
/// holds the lock, to close once the output is in place; -1 for a path that
/// is not an existing regular file this user may write. `locked`, if given,
/// says whether the lock is held (false on a file system without locks).
int claim_file(const std::string& path, bool* locked = nullptr);

/// What the words that explain a failure say about a unit: the name of its
/// file ("fort.N" for a unit nothing connected), whether this run's open
/// created that file, and the failure of its last record write (empty when
/// none failed).
std::string file_name(int u);
bool was_created(int u);
/// Whether unit `u` is connected to a regular file (one that can be read
/// further without waiting on a writer: not a pipe, a terminal or a socket).
bool is_regular(int u);

/// The words name the file of unit `u` `name` (a tool that writes its
/// output under a temporary name gives the output's own) until the unit is
/// connected again.
void show_as(int u, std::string_view name);
std::string last_write_error(int u);

/// Positions a connected unit at its start and clears its end-of-file state;
/// does nothing for a unit that is not connected. A file that cannot be
/// positioned (a pipe, a terminal) ends the run through fatal().
void rewind_unit(int u);

/// Truncates the file of a connected unit at its current position.
void end_unit(int u);

/// Writes out what waits in the unit's buffer (a failure is fatal). Does
/// nothing for a unit that is not connected.
void flush_unit(int u);

/// Flushes and releases the file; standard input and output are only flushed.
/// A file that was written and whose close() fails (a write-back error)
/// ends the run through fatal().
void close_unit(int u);

// ---------------------------------------------------------------------------
// Sequential records. On disk each record is a 4-byte big-endian length N,
// N bytes of payload, and N again.

enum class read_status {
  ok,            // the wanted bytes were transferred, the record stepped over
  end_of_file,   // no record, or the file ends inside this one (cut_at says which)
  short_record,  // the record holds fewer bytes than wanted; stepped over
  failed         // the unit is not connected and no "fort.N" exists
};

struct record_read {
  read_status status;
  std::uint32_t length;  // payload length the record's leading marker gives
  /// At end_of_file: the byte at which the record the file ends inside
  /// begins, or -1 when the file ends between records (a whole file's end).
  /// Nothing is said about it here: the caller decides whether a cut file
  /// is a failure (every reader of fields) or an end (rdbuf, rdskip).
  std::int64_t cut_at = -1;
};

/// Reads the next record of unit `u`: the first `want` bytes of its payload go
/// to `dest` (the rest, if any, is skipped) and the unit is left after the
/// record. An unconnected unit is connected to "fort.N" if that file exists.
/// A read error of the system ends the run through fatal().
/// With `where`, bytes that the unit holds in its buffer already may be left
/// there instead of copied: *where then tells where the bytes are (`dest` or
/// the unit's buffer, valid until the next operation on the unit, or for as
/// long as holds_whole_file(u)).
record_read read_record(int u, void* dest, std::size_t want, const void** where = nullptr);

/// Whether unit `u` holds its whole file in its buffer (a regular file that
/// fits the buffer, read from its start): every record is then handed out
/// where it lies, and bytes handed out stay there, unchanged, for as long as
/// this holds (until the unit is written, closed or connected again),
/// whatever is read, skipped or rewound meanwhile; other threads may read
/// them.
bool holds_whole_file(int u);

/// Steps over the next record without transferring it.
record_read skip_record(int u);

/// For a caller that takes a cut file as its end (rdbuf, rdskip): says once
/// a connection, on standard error, that the file of unit `u` ends inside
/// the record that begins at byte `at` and that the rest was not read.
void tell_cut(int u, std::int64_t at);

/// How a piece of a record being written is turned into file byte order on
/// its way into the unit's buffer (the caller's memory is never modified).
enum class byte_order { as_is, swap32, swap64 };

struct piece {
  const void* data;
  std::size_t bytes;  // a multiple of 4 (swap32) or 8 (swap64)
  byte_order order;
  void* copy_to = nullptr;  // if set, also receives the bytes as they are in `data`
};

/// Writes one record made of `pieces` in order, and pushes it to the file
/// (unless gather_records() was asked for). Returns false when the write
/// fails, also when the file was opened for reading only (it is then left as
/// it was); the unit is in an undefined position and callers end the run.
/// A piece that is not whole words of its byte order, or a record of
/// 2^31 - 8 bytes or more, is refused (false) before anything is written.
bool write_record(int u, std::span<const piece> pieces);

/// For a tool whose output is put in place only after it is flushed and
/// closed (a staged output): records written on the connected unit `u`
/// gather in its buffer and go to the file in blocks, rather than each one
/// at once. A failed write then shows at a later record's write, or at the
/// flush or close, which end the run. Until the unit is closed.
void gather_records(int u);

// ---------------------------------------------------------------------------
// Formatted lines (the listing, input cards).

/// Writes `text` and a line feed on unit `u`; a failure is fatal. On
/// standard output a line goes out at once, after whatever the program's
/// own printf or cout left in the C library's buffer, so that the program's
/// lines and the library's appear in the order they were made (a program
/// that sets std::ios::sync_with_stdio(false) flushes std::cout itself).
void write_line(int u, std::string_view text);

/// For a tool that writes nothing of its own on standard output: the
/// listing's lines gather in the unit's buffer there too and go out in
/// blocks, as they do to a listing file (much faster for long listings).
void gather_listing();

/// Reads the next line of unit `u` into `out` (without its line feed).
/// Returns false at end of file; any other failure is fatal.
bool read_line(int u, std::string& out);

// ---------------------------------------------------------------------------
// Ending the process. These are the only places that end it.

/// The name every diagnostic on standard error begins with: argument 0 of
/// the command line without its folder (job start sets it; before, the
/// name the program was started under).
void set_program_name(std::string_view argv0);
const std::string& program_name();

/// Normal stop: every unit flushed and closed, exit status 0.
[[noreturn]] void stop();

/// Every unit flushed and closed, then the abort signal.
[[noreturn]] void abort_run();

/// Ends the process as a run that ended with `status` ends (a negative one:
/// the abort), for a tool whose work another process of its own did and
/// showed: nothing is flushed or said, and the files marked for removal go
/// unless `status` is 0.
[[noreturn]] void end_as(int status);

/// What every unit holds goes out now, before the sentence of an end that
/// aborts the run (a failure to write it is ignored: the abort follows).
void write_out_before_abort();

/// The fatal unit error: a diagnostic naming the program, the unit and the
/// failure on standard error, what other units hold flushed, exit status 127.
/// With `u` 0 the diagnostic names no unit (a tool's own file). A unit
/// number outside 1..100 given to any other call of this layer ends the run
/// the same way.
[[noreturn]] void fatal(int u, std::string_view what, int err);

/// The fatal unit error with a whole sentence of its own (no system error
/// behind it): "prog: sentence; ended with status 127".
[[noreturn]] void fatal_words(std::string_view sentence);

/// A tool's main: runs `body`, and ends a run that could not have the
/// memory it needs (std::bad_alloc) as the fatal unit error, with a
/// sentence that says so. Returns 0 when `body` returns.
int run_tool(void (*body)(int, char**), int argc, char** argv);

/// A sentence for the person reading, on standard error: "prog: sentence",
/// shown where the run has come to (after the show hook, like any line),
/// after the listing written so far.
void tell(std::string_view sentence);

/// A command line the tool cannot take (an unknown option, a bare call with
/// nothing to read): "prog: words" on standard error and exit status 2,
/// before anything was opened or written.
[[noreturn]] void refuse_command_line(std::string_view words);

/// A bare call of a tool that needs arguments: its usage text alone on
/// standard error and exit status 2.
[[noreturn]] void refuse_with_usage(std::string_view usage);

/// A hook called at the end of a run with the exit status (0, 127) or -1 for
/// an abort, after the units have been flushed and closed: for tools that
/// remove a half-made output, and for test harnesses that must observe the
/// end without the process ending. If it returns, the process ends as usual.
using end_hook = void (*)(int status);
void set_end_hook(end_hook hook);

/// A hook called before the run shows anything (a line on a unit, a
/// sentence on standard error) and before it ends, on the thread that
/// shows: a tool that converts fields on another thread finishes and writes
/// what it has taken on first, so that the listing, standard error and the
/// files read as those of a run that did one thing at a time. The hook may
/// write and end the run itself; it guards itself against being entered
/// again by what it does. Null for none.
using show_hook = void (*)();
void set_show_hook(show_hook hook);

// ---------------------------------------------------------------------------
// Interrupts. A tool asks for this at its start (a library call inside
// another program, a Python interpreter say, never does): SIGINT, SIGTERM
// and SIGHUP then end the run at once, but leave nothing behind that looks
// whole. The handler removes the outputs this run had begun to write and
// the tool's own temporaries, writes out the listing so far (whole lines),
// says on standard error what it did, and ends the process by the signal
// itself (status 128 + n in a shell). Only calls a signal handler may make
// are made.

/// Installs the handlers. A signal the process was started ignoring (nohup,
/// a batch system) stays ignored. SIGXFSZ is ignored too: past a file size
/// limit a write fails (EFBIG) and the run ends in words.
void end_on_interrupts();

/// The file of unit `u` is removed by an interrupt that comes after the
/// unit's first write (its earlier content is gone by then; before it, the
/// file keeps its bytes). Only a regular file: a pipe or a device is left
/// alone. A unit closed normally is no longer removed.
void remove_if_interrupted(int u);

/// A file of the tool's own (a temporary) removed by an interrupt, with the
/// words that say so, and by any other end but a normal stop (a failure, an
/// abort, a run out of memory). Returns the slot to give keep_file_if_interrupted()
/// once the file is no longer the tool's to remove (renamed into place), or
/// -1 when every slot is taken.
int remove_file_if_interrupted(std::string_view path, std::string_view words);
void keep_file_if_interrupted(int slot);

/// A hidden temporary beside `target`, for an output made whole before it
/// is put in place: ".NAME.HOST.PID.N" in the folder of `target` (a long
/// NAME cut and ended by a hash of the whole, so that the name fits), made
/// with O_EXCL and the mode `mode`, and marked for removal by an interrupt
/// (with `words`) before it is made, so that no interrupt leaves it behind.
/// With `output_locked` (the caller holds the lock of `target`, which every
/// run writing it holds until its temporary is in place), temporaries of
/// `target` that killed runs of this machine left are removed first; the
/// host in the name keeps a run of another machine sharing the folder from
/// being taken for one. `fd` is -1 and `err` the reason when the folder
/// takes no new file.
struct temporary_file {
  int fd = -1;
  int err = 0;
  std::string path;
  int slot = -1;  // for keep_file_if_interrupted() once it is in place
};
temporary_file make_temporary(const std::string& target, std::string_view words, unsigned mode,
                              bool output_locked = false);

/// The finished temporary `temporary` (make_temporary, its `slot`) put in
/// place as `target` by a rename, and the marks that would remove it (and
/// `created_slot`, a new output this run made; -1 for none) ended with it,
/// interrupts held: an interrupt sees the output either unfinished or in
/// place, and says which. Every tool's output is put in place here. Returns
/// 0, or the rename's errno (the marks then stay: the temporary goes, an
/// earlier output is as it was).
int put_in_place(const std::string& temporary, int slot, const std::string& target, int created_slot = -1);

/// Blocks the interrupts in the calling thread while it lives; a thread
/// started meanwhile keeps them blocked, so that the handler runs on the
/// thread that writes the listing.
class interrupts_blocked {
 public:
  interrupts_blocked();
  ~interrupts_blocked();
  interrupts_blocked(const interrupts_blocked&) = delete;
  interrupts_blocked& operator=(const interrupts_blocked&) = delete;

 private:
  sigset_t saved_{};
};

}  // namespace xminy::units
