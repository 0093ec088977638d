// The end of every run and the lines that go with it: the termination line,
// the label line, the count line, and the refusal of a call whose arrays are
// too small. Every layer above this one ends a run through here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace xminy::run {

/// xit: prints the termination line on unit 6 and ends the process.
///   "0" | fill x1 | "  END  " | first 8 characters of `name` | fill x9 | code (I8)
/// The fill is "--------" for n >= 0 and "********" for n < 0. Codes from -1
/// to -100 abort the process (every unit flushed and closed, then SIGABRT);
/// any other code stops it normally with exit status 0.
[[noreturn]] void xit(std::string_view name, std::int32_t n);

/// The line xit prints.
std::string termination_line(std::string_view name, std::int32_t n);

/// The eight label words in the listing's columns: word 1 (A4), word 2
/// (I10), two blanks, word 3 (A4), word 4 in `level_width` columns and
/// words 5 to 8 in `dim_width` columns each. The label line uses 10 and 8,
/// the record layer's failure lines 6 and 6.
std::string label_columns(std::span<const std::int32_t> ibuf, int level_width, int dim_width);

/// prtlab: prints the label line of the 8 label words on unit 6:
///   blank, word 1 (A4), word 2 (I10), 2 blanks, word 3 (A4), word 4 (I10),
///   words 5 to 8 (I8 each) -- 63 characters.
void prtlab(std::span<const std::int32_t> ibuf);
/// The line prtlab prints, for a tool that shows it elsewhere.
std::string label_line(std::span<const std::int32_t, 8> label);

/// The count line a tool prints before its normal end:
///   "0" | count (I6) | " RECORDS " | what | "."
/// A count beyond six places shows as asterisks there, and is said in full
/// on standard error.
void write_count_line(std::int64_t count, std::string_view what);
std::string count_line(std::int64_t count, std::string_view what);

/// Ends the run because a call asked routine `name` for more than the
/// arrays it was given hold: the line "0 NAME - <what>." on unit 6, then
/// the termination line with `code` (negative: the run aborts). Public
/// routines check their arrays with it in every build.
[[noreturn]] void refuse(std::string_view name, std::int32_t code, std::string_view what);

/// The check every public routine makes of its arrays: when `need` exceeds
/// `have`, refuse() with the line "<THING> OF need <COUNTED> DOES NOT FIT ITS
/// <HOLDER> OF have <COUNTED>".
void require_room(std::string_view name, std::int32_t code, std::string_view thing, std::int64_t need,
                  std::string_view holder, std::int64_t have, std::string_view counted);

}  // namespace xminy::run
