// The machine description, on its own so that the lowest layers (packing,
// value forms) can read it without the rest of the record format.
#pragma once

#include <cstdint>

namespace xminy::records {

/// The machine description: `machine` default integers make one 64-bit file
/// word, `intsize` default integers hold one double. Both are 2 on a host
/// with 32-bit integers, the only kind this build supports. Set at job start.
struct machine_description {
  std::int32_t machine = 0;
  std::int32_t intsize = 0;
};
inline machine_description machtyp;

/// Sets the machine description from the machine probes.
void set_machtyp();

}  // namespace xminy::records
