// The 64-bit IEEE file form of values: density-1 data records and the header
// words of packed records.
//
// A value's file form is its IEEE 754 binary64 bit pattern, except that
// negative zero (8000000000000000) is stored, and read, as positive zero.
// Every other pattern passes unchanged: subnormals, infinities, NaNs with
// their payloads. Nothing is computed on the values, so no floating-point
// exception can arise.
//
// Both sides work on the record buffer's form: one value per two 32-bit
// words, as a host-order 64-bit quantity; the record layer turns that into
// big-endian bytes on disk.
#pragma once

#include <cstdint>
#include <span>

#include "xminy/run/fault.h"

namespace xminy::numrep {

/// ieeepk: the file forms of values 1..nwds of `lcm` into `ieeef`
/// (2 x nwds words). `lcm` is not changed; nothing is written when nwds <= 0.
void ieeepk(std::int64_t nwds, std::span<const double> lcm, std::span<std::int32_t> ieeef);

/// ieeeup: normalises the values of `ieeef` in place, then copies them into
/// values 1..nwds of `lcm`.
void ieeeup(std::int64_t nwds, std::span<double> lcm, std::span<std::int32_t> ieeef);

/// encodr2: the header word of `x` into the two words `ieeef`.
void encodr2(std::span<std::int32_t> ieeef, double x);

/// decodr2: normalises the header word in `ieeef` in place and sets `x`.
void decodr2(std::span<std::int32_t> ieeef, double& x);

// The core of the four: the same conversions, a failure returned as a value
// (arrays too small, a host whose doubles are not IEEE binary64); nothing is
// printed and nothing ends.
run::fault to_file_form(std::int64_t nwds, std::span<const double> lcm, std::span<std::int32_t> ieeef);
run::fault from_file_form(std::int64_t nwds, std::span<double> lcm, std::span<std::int32_t> ieeef);
run::fault encode_header(std::span<std::int32_t> ieeef, double x);
run::fault decode_header(std::span<std::int32_t> ieeef, double& x);

// Each of the four first checks that the host's double is IEEE binary64 (the
// pattern of sqrt(2)); a host that fails writes
// "0 *** ERROR *** NAME: UNKNOWN MACHINE FORMAT." on the listing and aborts.

}  // namespace xminy::numrep
