// Inside job start: the steps that follow the binding of the command line.
#pragma once

#include <cstddef>
#include <string_view>

namespace xminy::jobctl::detail {

/// The length of `s` without its trailing blanks (job start keeps arguments
/// blank-padded to a fixed width).
inline std::size_t trimmed_length(std::string_view s) {
  const auto last = s.find_last_not_of(' ');
  return last == std::string_view::npos ? 0 : last + 1;
}

/// Keeps the process's command line for job start and names the program.
void set_command_line(int argc, const char* const* argv);

/// Argument 0 of the command line: the program path as the process was started.
std::string_view program_path();

/// The echo of the reconstructed command line and its warnings.
void echo_command_line(int nargs);

/// Moves the first deck of "Input_Cards" into "Ftn_Unit_5", which unit 5
/// then reads, and leaves the remaining decks in "Input_Cards".
void stage_input_cards();

}  // namespace xminy::jobctl::detail
