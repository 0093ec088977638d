// A failure of the core as a value. The codec, the packing engine, the value
// forms and the random reader never print or end anything: they return a
// fault that says which routine failed, with which code, what the listing
// shows for it and what a person reads. The family's routines (getfld2,
// pacfld, ieeepk, ...) are a thin shell that hands a fault to end_with(),
// which shows it exactly as a run of the family shows a failure and ends the
// run; a library caller (the Python engine, a second thread) turns it into
// an exception or a status of its own, and the process goes on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xminy::run {

struct [[nodiscard]] fault {
  // No failure. (Made by this constructor, not zero-filled whole: every
  // call of the core returns one, several times a record.)
  fault() noexcept {}

  std::string name;                // the routine, in capitals; empty: no failure
  std::int32_t code = 0;           // its termination code
  bool aborts = false;             // the lowest routines: their line, then the abort, no termination line
  std::vector<std::string> lines;  // what the listing shows before the end, in order
  int unit = 0;                    // the unit concerned, when the fault knows it (0: as noted by the run)
  std::string detail;              // fills {detail} of the routine's sentence
  std::string words;               // a whole sentence, for failures that have none of their own

  explicit operator bool() const { return !name.empty(); }

  /// The failure in words for a caller that is not a run of the family (an
  /// exception's message): the sentence, or the routine, its code and its
  /// detail.
  std::string message() const;
};

/// A fault of routine `name`: no line of its own, the detail for its
/// sentence.
fault failure(std::string_view name, std::int32_t code, std::string detail = {});

/// A call that asked routine `name` for more than its arrays hold: the line
/// "0 NAME - <what>." and the sentence that says so.
fault refusal(std::string_view name, std::int32_t code, std::string_view what);

/// The check every public routine makes of its arrays: a refusal with
/// "<THING> OF need <COUNTED> DOES NOT FIT ITS <HOLDER> OF have <COUNTED>"
/// when `need` exceeds `have`, no fault otherwise.
/// (Inline, with the refusal made out of line: it is asked several times for
/// every record, and a fault is too large to build for nothing each time.)
fault room_refused(std::string_view name, std::int32_t code, std::string_view thing, std::int64_t need,
                   std::string_view holder, std::int64_t have, std::string_view counted);
inline fault room(std::string_view name, std::int32_t code, std::string_view thing, std::int64_t need,
                  std::string_view holder, std::int64_t have, std::string_view counted) {
  if (need <= have) [[likely]]
    return {};
  return room_refused(name, code, thing, need, holder, have, counted);
}

/// The shell: the fault's lines on the listing, what it knows noted for the
/// sentence, then the end of its routine (the termination line, or for the
/// lowest routines the abort after their line).
[[noreturn]] void end_with(const fault& f);

/// end_with() when there is a fault.
inline void end_on(const fault& f) {
  if (f) end_with(f);
}

}  // namespace xminy::run
