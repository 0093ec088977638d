#include "xminy/units/listing.h"

#include <cstring>

namespace xminy::units {

void append_int(std::string& line, std::int64_t v, int width) {
  if (width <= 0) return;
  // The field blank, then the digits at its right end: one growth of the
  // line (a label line holds seven such fields, and every record has one).
  const std::size_t at = line.size();
  line.resize(at + static_cast<std::size_t>(width));
  put_int(line.data() + at, v, width);
}

char* put_int(char* at, std::int64_t v, int width) {
  if (width <= 0) return at;
  char* const end = at + width;
  // The digits from the right end, then the sign, then blanks.
  std::uint64_t u = v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  char* p = end;
  do {
    if (p == at) return static_cast<char*>(std::memset(at, '*', static_cast<std::size_t>(width))) + width;
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) {
    if (p == at) return static_cast<char*>(std::memset(at, '*', static_cast<std::size_t>(width))) + width;
    *--p = '-';
  }
  while (p != at) *--p = ' ';
  return end;
}

void append_a4(std::string& line, std::int32_t word) {
  char bytes[4];
  std::memcpy(bytes, &word, 4);
  // The explicit length keeps zero bytes too.
  line.append(bytes, 4);
}

}  // namespace xminy::units
