#include "xminy/run/xit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "xminy/run/endings.h"
#include "xminy/run/fault.h"
#include "xminy/units/listing.h"
#include "xminy/units/units.h"

namespace xminy::run {

std::string termination_line(std::string_view name, std::int32_t n) {
  const std::string_view fill = n >= 0 ? "--------" : "********";
  std::string line = "0";
  line += fill;
  line += "  END  ";
  // Longer names are cut and shorter ones padded, so the second fill starts in a fixed column:
  // GETFLD2 gets one blank.
  std::string name8(name.substr(0, 8));
  name8.resize(8, ' ');
  line += name8;
  for (int i = 0; i < 9; ++i) line += fill;
  units::append_int(line, n, 8);
  return line;
}

void xit(std::string_view name, std::int32_t n) {
  units::write_line(units::stdout_unit, termination_line(name, n));
  // Beside the listing, the same end in words for the person reading it,
  // after the listing's lines, the termination line included. The run
  // aborts after it: a listing that cannot be written changes nothing.
  if (const std::string words = explain_end(name, n); !words.empty()) {
    units::write_out_before_abort();
    std::fprintf(stderr, "%s\n", words.c_str());
  }
  // The range matches the one in explain_end(): -100 aborts with a sentence, while -101 gets none
  // and stops normally, although its fill is asterisks.
  if (n < 0 && n >= -100) units::abort_run();
  units::stop();
}

void refuse(std::string_view name, std::int32_t code, std::string_view what) { end_with(refusal(name, code, what)); }

void require_room(std::string_view name, std::int32_t code, std::string_view thing, std::int64_t need,
                  std::string_view holder, std::int64_t have, std::string_view counted) {
  if (need > have) end_with(room_refused(name, code, thing, need, holder, have, counted));
}

namespace {

char* put_a4(char* at, std::int32_t word) {
  std::memcpy(at, &word, 4);
  return at + 4;
}

constexpr std::size_t columns_length(int level_width, int dim_width) {
  return static_cast<std::size_t>(4 + 10 + 2 + 4 + level_width + 4 * dim_width);
}

// The columns after `lead` (none: 0) into `out`, which has room for them;
// their length. No allocation: a label line is written for every record a
// tool lists, 200,000 of them for a file of small records.
std::size_t put_columns(char* out, char lead, std::span<const std::int32_t> ibuf, int level_width, int dim_width) {
  char* at = out;
  if (lead != 0) *at++ = lead;
  at = put_a4(at, ibuf[0]);
  at = units::put_int(at, ibuf[1], 10);
  *at++ = ' ';
  *at++ = ' ';
  at = put_a4(at, ibuf[2]);
  at = units::put_int(at, ibuf[3], level_width);
  for (std::size_t k = 4; k < 8; ++k) at = units::put_int(at, ibuf[k], dim_width);
  return static_cast<std::size_t>(at - out);
}

constexpr std::size_t label_line_length = 1 + columns_length(10, 8);

}  // namespace

std::string label_columns(std::span<const std::int32_t> ibuf, int level_width, int dim_width) {
  std::string line(columns_length(std::max(level_width, 0), std::max(dim_width, 0)), ' ');
  line.resize(put_columns(line.data(), 0, ibuf, std::max(level_width, 0), std::max(dim_width, 0)));
  return line;
}

std::string label_line(std::span<const std::int32_t, 8> label) {
  char line[label_line_length];
  return std::string(line, put_columns(line, ' ', label, 10, 8));
}

void prtlab(std::span<const std::int32_t> ibuf) {
  require_room("PRTLAB", -1, "LABEL", 8, "ARRAY", std::ssize(ibuf), "WORDS");
  char line[label_line_length];
  units::write_line(units::stdout_unit, std::string_view(line, put_columns(line, ' ', ibuf.first<8>(), 10, 8)));
}

std::string count_line(std::int64_t count, std::string_view what) {
  std::string line = "0";
  units::append_int(line, count, 6);
  line += " RECORDS ";
  line += what;
  line += ".";
  return line;
}

void write_count_line(std::int64_t count, std::string_view what) {
  units::write_line(units::stdout_unit, count_line(count, what));
  // The line's six places are the family's: a count beyond them shows as
  // asterisks there, and is said in full beside the listing.
  if (count > 999999) {
    std::string words;
    for (const char c : what) words += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    units::tell(std::to_string(count) + " records " + words + " (the count line shows six places)");
  }
}

}  // namespace xminy::run
