/*
 * Each call adds one field to the end of the caller's line, so call order is column order.
 */
#include "xminy/units/listing.h"

#include <charconv>
#include <cstring>

namespace xminy::units {

void append_int(std::string& line, std::int64_t v, int width) {
  // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of
  // room.
  char digits[24];
  const auto res = std::to_chars(digits, digits + sizeof digits, v);
  const auto n = static_cast<int>(res.ptr - digits);
  // The sign counts: -100 has n = 4, so width 3 gives ***.
  if (n > width) {
    line.append(static_cast<std::size_t>(width), '*');
    return;
  }
  line.append(static_cast<std::size_t>(width - n), ' ');
  line.append(digits, static_cast<std::size_t>(n));
}

void append_a4(std::string& line, std::int32_t word) {
  char bytes[4];
  std::memcpy(bytes, &word, 4);
  // The explicit length keeps zero bytes too.
  line.append(bytes, 4);
}

}  // namespace xminy::units
