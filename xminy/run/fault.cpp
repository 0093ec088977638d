/*
 * Builds failures as values and turns one into the end of the run. A size refusal grows in layers:
 * room_refused() words the sizes, refusal() adds the listing line and the sentence, failure() sets
 * name and code. Nothing is printed until end_with() takes the fault.
 */
#include "xminy/run/fault.h"

#include <cctype>

#include "xminy/run/endings.h"
#include "xminy/run/xit.h"
#include "xminy/units/units.h"

namespace xminy::run {

std::string fault::message() const {
  if (!words.empty()) return words;
  std::string s = name + " " + std::to_string(code);
  if (!detail.empty()) s += ": " + detail;
  return s;
}

fault failure(std::string_view name, std::int32_t code, std::string detail) {
  fault f;
  f.name = name;
  f.code = code;
  f.detail = std::move(detail);
  return f;
}

// Lowercasing goes through unsigned char because tolower() is undefined for negative char values.
fault refusal(std::string_view name, std::int32_t code, std::string_view what) {
  fault f = failure(name, code);
  f.words = std::string(name) + " was given arrays too small for the call: ";
  for (const char c : what) f.words += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string line = "0 ";
  line += name;
  line += " - ";
  line += what;
  line += ".";
  f.lines.push_back(std::move(line));
  return f;
}

// Compares nothing itself; room() and require_room() call it once need exceeds have. 8 against 5
// can give "LABEL OF 8 WORDS DOES NOT FIT ITS ARRAY OF 5 WORDS".
fault room_refused(std::string_view name, std::int32_t code, std::string_view thing, std::int64_t need,
                   std::string_view holder, std::int64_t have, std::string_view counted) {
  std::string s(thing);
  s += " OF " + std::to_string(need) + " ";
  s += counted;
  s += " DOES NOT FIT ITS ";
  s += holder;
  s += " OF " + std::to_string(have) + " ";
  s += counted;
  return refusal(name, code, s);
}

// When aborting, the last line is left to abort_after_line(); i + 1 < size() also copes with no
// lines.
void end_with(const fault& f) {
  if (f.aborts) {
    // The lowest routines: one error line, then the abort.
    for (std::size_t i = 0; i + 1 < f.lines.size(); ++i) units::write_line(units::stdout_unit, f.lines[i]);
    abort_after_line(f.lines.empty() ? std::string() : f.lines.back(), f.words);
  }
  // Noted before xit(), which does not return.
  if (f.unit != 0) note_unit(f.unit);
  if (!f.detail.empty()) note_detail(f.detail);
  if (!f.words.empty()) note_words(f.words);
  for (const std::string& line : f.lines) units::write_line(units::stdout_unit, line);
  xit(f.name, f.code);
}

}  // namespace xminy::run
