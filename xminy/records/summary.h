// The lines a lister shows beneath a record's label line: a field's
// minimum, maximum, mean and density, or a text record's text.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace xminy::records {

/// "       MIN %15.7E  MAX %15.7E  MEAN %15.7E  DENSITY %2d"; missing values
/// (NaNs) are passed over by all three (a field of NaNs alone shows NaN)
/// and counted after the density: "  MISSING %zu". "       NO VALUES" for an
/// empty field.
std::string summary_line(std::span<const double> values, std::int32_t npack);

/// "       TEXT  " and the text of a "LABL" or "CHAR" record as it stands in
/// the file, without trailing blanks; bytes that are not printable show as '.'.
std::string text_line(std::span<const double> values);

}  // namespace xminy::records
