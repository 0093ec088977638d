// The end of every run and the label line: the narrow part of job control
// that the lower layers call.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace jobctl {

/// xit: prints the termination line on unit 6 and ends the process.
///   "0" | fill x1 | "  END  " | first 8 characters of `name` | fill x9 | code (I8)
/// The fill is "--------" for n >= 0 and "********" for n < 0. Codes from -1
/// to -100 abort the process (every unit flushed and closed, then SIGABRT);
/// any other code stops it normally with exit status 0.
[[noreturn]] void xit(std::string_view name, std::int32_t n);

/// prtlab: prints the label line of the 8 label words on unit 6:
///   blank, word 1 (A4), word 2 (I10), 2 blanks, word 3 (A4), word 4 (I10),
///   words 5 to 8 (I8 each) -- 63 characters.
void prtlab(std::span<const std::int32_t> ibuf);

}  // namespace jobctl
