/*
 * Turns a routine's name and termination code into one sentence for standard error. Routines leave
 * what they know in three shared variables as the run proceeds, and explain_end later fills the
 * placeholders of the matching table entry from them. The notes are read only when the sentence is
 * built, so whatever was noted last is what the sentence reports.
 */
#include "xminy/run/endings.h"

#include <cstdio>
#include <vector>

#include "xminy/units/units.h"

namespace xminy::run {
namespace {

// The library's own codes. Tools add theirs (the difference tool its XMINY
// codes) with add_endings().
constexpr ending library_endings[] = {
    {"JCLPNT", -1, "the tool's unit list has more than 90 entries"},
    {"JCLPNT", -2, "too many arguments: {detail} (see {prog} --help)"},
    {"JCLPNT", -3, "the tool's unit list holds unit 5 together with unit 97 or 98, which the staging of input cards needs"},
    {"JCLPNT", -4, "the argument {detail} repeats an earlier argument; a file is named once"},
    {"JCLPNT", -5, "the argument {detail} would bind standard input, which this tool does not read or has bound already"},
    {"JCLPNT", -6, "the argument {detail} falls on a position of the tool's unit list that takes no file"},
    {"JCLPNT", -7, "the argument {detail} is 128 characters or longer; names are kept to 127 characters: give a shorter path (a symbolic link to the file, or cd to its folder first)"},
    {"RECGET", -1, "a record in {file} is larger than the record buffer ({detail})"},
    {"RECGET", -3, "{file} ends inside the record that begins at byte {detail}: it was cut short (a copy or a transfer that stopped, a full disk, a run that was killed) or is still being written"},
    {"RECPUT", -1, "the label record of a field could not be written to {file} ({error})"},
    {"RECPUT", -2, "the data record of a field could not be written to {file} ({error})"},
    {"RECPK2", -2, "a field to be written to {file} is larger than the record buffer ({detail})"},
    {"GETFLD2", -1, "a field in {file} has more values than the field array holds ({detail})"},
    {"LBLCHK", -1, "a label in {file} has the packing density {detail}, outside 0 to 32"},
    {"PACFLD", -1, "packing was asked for codes of {detail} bits; codes have 2 to 32 bits"},
    {"PACFLD", -2, "packing was asked for codes of {detail} bits; codes have 2 to 32 bits"},
};

// Built from the library's entries on the first call, so add_endings can append at any time after
// that without losing them. The entries hold views, not copies, of their strings.
std::vector<ending>& table() {
  static std::vector<ending> t(std::begin(library_endings), std::end(library_endings));
  return t;
}

// One set for the whole run, with unit 0 meaning none. Nothing here clears them after use: a note
// stands until another replaces it.
int noted_unit = 0;
std::string noted_detail;
std::string noted_words;

// The search resumes after the inserted text, so a value that contains its own key cannot loop for
// ever.
void replace_all(std::string& s, std::string_view key, const std::string& with) {
  for (std::size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + with.size()))
    s.replace(at, key.size(), with);
}

// A unit outside 1 to max_unit gives "the file" for {file} and nothing for {created} and {error}.
std::string fill_in(std::string_view words) {
  std::string s(words);
  const int u = noted_unit;
  const bool unit = u >= 1 && u <= units::max_unit;
  replace_all(s, "{file}", unit ? "\"" + units::file_name(u) + "\"" : std::string("the file"));
  std::string created;
  if (unit && !units::is_connected(u)) created = " (no such file)";
  if (unit && units::was_created(u)) created = " (it did not exist and was created empty)";
  replace_all(s, "{created}", created);
  replace_all(s, "{error}", unit ? units::last_write_error(u) : std::string());
  replace_all(s, "{detail}", noted_detail);
  replace_all(s, "{prog}", units::program_name());
  return s;
}

}  // namespace

void add_endings(std::span<const ending> more) { table().insert(table().end(), more.begin(), more.end()); }

// Leaving out the detail clears the earlier one; noted_words stays as it was.
void note_failure(int unit, std::string detail) {
  noted_unit = unit;
  noted_detail = std::move(detail);
}

void note_unit(int unit) { noted_unit = unit; }

void note_detail(std::string detail) { noted_detail = std::move(detail); }

void note_words(std::string words) { noted_words = std::move(words); }

noted what_is_noted() { return {noted_unit, noted_detail, noted_words}; }

void note_again(noted n) {
  noted_unit = n.unit;
  noted_detail = std::move(n.detail);
  noted_words = std::move(n.words);
}

// Codes from -100 to -1 get a sentence, any other an empty string. With "RECGET", -1 and the
// detail "500 data words; the buffer holds 400", the parenthesis of that entry holds this detail.
std::string explain_end(std::string_view name, std::int32_t code) {
  if (code >= 0 || code < -100) return {};
  std::string words;
  // The search runs to the end, so a tool's later entry for the same name and code wins over the
  // library's.
  for (const ending& e : table())
    if (e.name == name && e.code == code) words = fill_in(e.words);
  if (words.empty()) words = noted_words;
  if (words.empty()) words = "the run failed in " + std::string(name);
  return units::program_name() + ": " + words + "; ended with " + std::string(name) + " " + std::to_string(code);
}

// Takes its sentence from the caller and uses neither table nor notes. The line must go to the
// listing before the units are written out, and abort_run comes last because it does not return.
void abort_after_line(std::string_view line, std::string words) {
  units::write_line(units::stdout_unit, line);
  units::write_out_before_abort();
  std::fprintf(stderr, "%s: %s; the run was aborted\n", units::program_name().c_str(), words.c_str());
  units::abort_run();
}

}  // namespace xminy::run
