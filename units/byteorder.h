// Turning 32- and 64-bit words between host order and the big-endian order of
// the files, as bytes are copied (or in place, with `out` equal to `in`).
#pragma once

#include <cstddef>

#include "units/units.h"

namespace units {

/// Copies `bytes` bytes from `in` to `out`, reversing the bytes of every
/// 32-bit (swap32) or 64-bit (swap64) word on the way; `out` may equal `in`.
/// With `copy`, the bytes of `in` also go there as they are, in the same pass.
void convert(unsigned char* out, const unsigned char* in, std::size_t bytes, byte_order order,
             unsigned char* copy = nullptr);

}  // namespace units
