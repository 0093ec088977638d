// Words for people: every abnormal end of a run is explained by one plain
// sentence on standard error, beside the listing (whose lines are the
// format's and stay exactly as they are):
//
//   xminy: the first file "nosuch.rec" holds no field (it did not exist and
//   was created empty); ended with XMINY -1
//
// The sentences live in one table, next to the termination line, keyed by
// the routine's name and code. The library's own codes are in it from the
// start; a tool adds its own with add_endings(). A failing routine notes
// what it knows (the unit concerned, a detail) just before it ends the run.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace xminy::run {

/// One termination code and the words that explain it. In `words`:
///   {file}    the quoted name of the file of the unit concerned
///   {created} " (it did not exist and was created empty)" when this run's
///             open created that file, " (no such file)" for a unit that no
///             file could be connected to; otherwise nothing
///   {detail}  what the failing routine noted
///   {error}   why the last write of the unit's file failed
///   {prog}    the program's name
struct ending {
  std::string_view name;
  std::int32_t code;
  std::string_view words;
};

/// Adds a tool's own endings (the strings must live as long as the run).
void add_endings(std::span<const ending> table);

/// What a failing routine knows, kept for the sentence: the unit concerned
/// (0 for none) and a detail. note_unit() keeps the detail.
void note_failure(int unit, std::string detail = {});
void note_unit(int unit);
void note_detail(std::string detail);

/// A whole sentence, for ends that have no entry of their own in the table
/// (an array too small, the error lines of the lowest routines).
void note_words(std::string words);

/// All that was noted, kept aside and put back: a tool that does a step
/// later than a run doing one thing at a time would have done it gives the
/// step what was noted by then, and the steps after it what they noted.
struct noted {
  int unit = 0;
  std::string detail;
  std::string words;
};
noted what_is_noted();
void note_again(noted n);

/// The sentence that explains xit(name, code): "prog: words; ended with
/// NAME code". Empty for a normal end.
std::string explain_end(std::string_view name, std::int32_t code);

/// Ends the run at once after `line` on the listing, without a termination
/// line (the lowest routines): the sentence `words` on standard error, then
/// every unit flushed and closed and the abort signal.
[[noreturn]] void abort_after_line(std::string_view line, std::string words);

}  // namespace xminy::run
