#include "xminy/units/listing.h"

#include <charconv>
#include <cstring>

namespace xminy::units {

void append_int(std::string& line, std::int64_t v, int width) {
  char digits[24];
  const auto res = std::to_chars(digits, digits + sizeof digits, v);
  const auto n = static_cast<int>(res.ptr - digits);
  if (n > width) {
    line.append(static_cast<std::size_t>(width), '*');
    return;
  }
  // The field blank, then the digits at its right end: one growth of the
  // line (a label line holds seven such fields, and every record has one).
  const std::size_t at = line.size();
  line.resize(at + static_cast<std::size_t>(width), ' ');
  std::memcpy(line.data() + at + static_cast<std::size_t>(width - n), digits, static_cast<std::size_t>(n));
}

void append_a4(std::string& line, std::int32_t word) {
  char bytes[4];
  std::memcpy(bytes, &word, 4);
  line.append(bytes, 4);
}

}  // namespace xminy::units
