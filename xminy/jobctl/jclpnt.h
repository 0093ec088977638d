// Job start: binding the command line to the tool's units, the machine
// description, the echo of the command line, and the process-wide records
// that keep what job start found.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace xminy::jobctl {

inline constexpr int arglen = 128;  // characters kept of each argument
inline constexpr int linlen = 512;  // characters of the reconstructed command line
inline constexpr int max_args = 90;

/// jclpnta: argument i of the command line (arg[1..90]), blank-padded or cut
/// to 128 characters; arguments bound to units 5 and 6 by position are
/// rewritten with their "input=" or "output=" prefix.
struct jclpnta_record {
  std::array<std::string, max_args + 1> arg;
};
inline jclpnta_record jclpnta;

/// jclpntr: `stdout` is true from job start on, false once unit 6 has been
/// bound to a named file.
struct jclpntr_record {
  bool stdout_ = false;
};
inline jclpntr_record jclpntr;

/// jclpntd: the directory argument (set `ldir` before job start when the
/// first argument may name a directory).
struct jclpntd_record {
  bool ldir = false;
  std::int32_t lendir = 0;
  std::string dirnam = std::string(arglen, ' ');
};
inline jclpntd_record jclpntd;

/// jclpntp: `appndmd` set before job start opens every named file at its end.
struct jclpntp_record {
  bool appndmd = false;
};
inline jclpntp_record jclpntp;

/// jclpntu: `iua`, the bound units in binding order (length: the `nf` that
/// job start returns); `iust`, per unit, -1 bound formatted, 1 unformatted,
/// 0 not bound. Index 1..100.
struct jclpntu_record {
  std::array<std::int32_t, 101> iua{};
  std::array<std::int32_t, 101> iust{};
};
inline jclpntu_record jclpntu;

/// jclpntc: `fd`, per unit of the caller's list, its position in the list
/// plus 2 (the later position when a unit stands twice). Index 1..100.
struct jclpntc_record {
  std::array<std::int32_t, 101> fd{};
};
inline jclpntc_record jclpntc;

/// What "--help" prints for this tool (lines separated by line feeds). Job
/// start answers "--help" and "--version" given as the only argument, on
/// standard output, and ends the run normally without opening any file.
void set_usage(std::string_view usage);

/// What job start does first, for tools that take options of their own and
/// bind their files otherwise: with "--help" or "--version" as the only
/// argument ("-h" as "--help"), the usage text (or the version) on standard
/// output and a normal end, no file opened or created; any other command
/// line returns. A file really named "--help" is reached as "./--help".
/// jclpnt calls it first.
void answer_help_or_version(int argc, const char* const* argv);

/// For a tool whose arguments are all file names (every tool of job start:
/// jclpnt calls it after answer_help_or_version): an argument that begins
/// with "-", is not "-" alone and names no existing file is refused as an
/// unknown option, a sentence on standard error and status 2, nothing
/// opened or created.
void refuse_unknown_options(int argc, const char* const* argv);

/// jclpnt: job start. Receives the process's command line (`argc` and
/// `argv` as main() has them; argument 0, without its folder, names the
/// program in every diagnostic) and binds its arguments, by position, to the units of
/// `iu` (a positive entry u: unit u unformatted; -u: unit u formatted; 5 and
/// 6: standard input and output, which an argument at that position binds to
/// a file; 0: no argument allowed there). "_" skips a position; "output=" and
/// "input=" prefixes bind units 6 and 5 from any position. Fills the machine
/// description and the tables above, then echoes the command line on unit 6.
/// On entry `nf` is the number of entries of `iu` to use (a list of any
/// length; a count larger than the list is refused); on return the number
/// of units bound. Errors end the run through xit("JCLPNT", code):
///   -1 nf > 90; -2 more arguments than units; -3 units 97/98 with unit 5;
///   -4 an argument repeats an earlier one; -5 unit 5 bound without a 5 in
///   the list or twice; -6 an argument on a list entry 0; -7 an argument of
///   128 characters or more; -8 `nf` larger than the list (or negative), or
///   a unit beyond 100, with a line saying which.
void jclpnt(int argc, const char* const* argv, std::int32_t& nf, std::span<const std::int32_t> iu);
void jclpnt(int argc, const char* const* argv, std::int32_t& nf, std::initializer_list<std::int32_t> iu);

/// ofappnd: opens `unit` on `filname` at its end ("FORMATTED" or
/// "UNFORMATTED"), creating a missing file. `ios` receives 0 or the unit
/// layer's error number; a failure does not end the run.
void ofappnd(int unit, std::string_view filname, std::string_view format, int& ios);

/// dirtst: asks the outside command `chkfldr` whether `arg` (without its
/// trailing blanks) names a directory. `chkfldr` gets the name as one
/// argument, never through a shell, and the answer file ".tmp_dirtst", which
/// exists afterwards only for a directory and then holds the name to use on
/// its first line. The answer file is removed before the test and after it
/// is read (unlink(), no shell); only an answer that chkfldr made with
/// status 0 counts, so a missing or failing chkfldr means "not a
/// directory". On return `ldir` says whether it was a directory;
/// `lendir` is the length of `dirnam` (set from the answer) or, for no
/// directory, of `arg`.
void dirtst(const std::string& arg, bool& ldir, std::int32_t& lendir, std::string& dirnam);

}  // namespace xminy::jobctl
