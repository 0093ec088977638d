// Building listing lines: fixed-width fields in the family's column layouts.
#pragma once

#include <cstdint>
#include <string>

namespace xminy::units {

/// Appends `v` right-justified in `width` columns, blank-filled, with a minus
/// sign for negatives; a value that does not fit prints `width` asterisks.
void append_int(std::string& line, std::int64_t v, int width);

/// The same field written at `at`, which has room for `width` characters
/// (no allocation: a label line is written for every record a tool lists);
/// returns the end of the field.
char* put_int(char* at, std::int64_t v, int width);

/// Appends the four bytes of a label word as they stand in memory.
void append_a4(std::string& line, std::int32_t word);

}  // namespace xminy::units
