// The machine description: what every layer may ask about the host's words,
// below the record format so that packing and the value forms can read it
// without the rest of the format.
#pragma once

#include <cstdint>

namespace xminy::run {

/// The machine description: `machine` default integers make one 64-bit file
/// word, `intsize` default integers hold one double. Both are 2 on a host
/// with 32-bit integers, the only kind this build supports. Set at job start.
struct machine_description {
  std::int32_t machine = 0;
  std::int32_t intsize = 0;
};
inline machine_description machtyp;

/// me32o64 and inteflt: the machine probes for `machine` and `intsize`.
std::int32_t me32o64(std::int32_t idummy);
std::int32_t inteflt(std::int32_t idummy);

/// Sets the machine description from the machine probes.
void set_machtyp();

}  // namespace xminy::run
