// What rec2nc and nc2rec share: the names under which a record file is kept
// in netCDF, the ends of a run in words, and the small pieces of both mains.
//
// A file written by rec2nc holds, beside one variable per field name:
//   record(record), label_word(8)   record_label: the eight label words of
//                                   every record, in file order
//   record_slot(record, 3)          where its values are: the variable's
//                                   xminy_group, the time index, the level
//                                   index; -1 for text, -2 for an empty field
//   record_text(text_record, text_char)  the text of LABL and CHAR records
// and the global attribute xminy_record_file, by which nc2rec knows it.
#pragma once

#include <netcdf.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "xminy/records/label.h"

namespace bridge {

inline constexpr const char* record_dim = "record";
inline constexpr const char* label_word_dim = "label_word";
inline constexpr const char* slot_dim = "slot";
inline constexpr const char* text_record_dim = "text_record";
inline constexpr const char* text_char_dim = "text_char";
inline constexpr const char* record_label_var = "record_label";
inline constexpr const char* record_slot_var = "record_slot";
inline constexpr const char* record_text_var = "record_text";
inline constexpr const char* group_attr = "xminy_group";
inline constexpr const char* file_attr = "xminy_record_file";
inline constexpr int text_slot = -1;
inline constexpr int empty_slot = -2;

/// The largest field the field arrays hold.
inline constexpr auto field_values = static_cast<std::int64_t>(xminy::records::field_values);

/// What both tools do first: their words for their ends added to the table
/// of the termination line (`name` is "REC2NC" or "NC2REC"), "--help" and
/// "--version" answered with `usage`, the machine description set.
void start(std::string_view name, std::string_view usage, int argc, const char* const* argv);

/// Whole or absent: from here on, a run that ends other than normally (a
/// unit failure such as a read or write error, an abort) removes `path`, the
/// output being made.
void remove_on_failure(const std::string& path);

/// Ends the run with the tool's termination line and `code`, after noting
/// `detail` for the sentence on standard error; first removes `remove`,
/// a half-written output, when given.
[[noreturn]] void fail(std::string_view name, int code, std::string detail, const std::string& remove = {});

/// A netCDF call that must succeed: otherwise the run ends (code -5) with the
/// library's message, and the half-written output is removed.
void check(int status, std::string_view what, std::string_view name, const std::string& remove = {});

/// Whether the paths name one and the same existing file.
bool same_file(const std::string& a, const std::string& b);

/// A progress line on standard error, when it is a terminal and the work is
/// large: "rec2nc: 45% (450 of 1000 records)", rewritten in place.
class progress {
 public:
  progress(std::string_view name, std::int64_t total, bool large);
  void step(std::int64_t done);
  ~progress();

 private:
  std::string name_;
  std::int64_t total_;
  bool on_;
  int shown_ = -1;
};

/// The label line, the count line and the termination line of a run.
void list_label(const std::int32_t* label);
void finish(std::string_view name, std::int64_t count, std::string_view what);

}  // namespace bridge
