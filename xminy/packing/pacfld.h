// The packing engine: a field of doubles quantised to `nbits`-bit codes
// between its minimum and maximum, and rebuilt from them.
#pragma once

#include <cstdint>
#include <span>

#include "xminy/run/fault.h"

namespace xminy::packing {

/// pacfld: packs (kind >= 0) or unpacks (kind < 0) `nwds` values of `x`.
///
/// Packing finds the minimum and maximum (the scan starts from 1.0e38 and
/// -1.0e38), returns them in `xmin` and `xmax`, stores the codes
///   code(i) = trunc((x(i) - xmin) * xscal + 0.5),  xscal = biggest / range
/// into the packed words `ixpak`, and leaves in `x` the values a reader of
/// the stream gets back. Unpacking takes `xmin` and `xmax` from the caller,
/// gets the codes from `ixpak` and rebuilds `x`:
///   x(i) = code(i) * xscali + xmin,  xscali = range / biggest,
/// set to xmax when within half a step of it. biggest = 2^min(nbits,31) - 1.
/// Every formula is one rounded operation at a time, never fused.
///
/// A field whose range is at most 1.0e-38 is constant: all codes 0, and
/// every value (and both extremes) becomes the extreme of smaller magnitude.
///
/// Nothing is allocated: the codes are made and used a run at a time in a
/// small array of the routine's own, and the values a reader gets back are
/// rebuilt from the stream itself. A width above 32 ends the run
/// ("PACFLD", -1), one below 2 ("PACFLD", -2).
///
/// Values outside the design (NaN, infinities, a range beyond the largest
/// double) never make an undefined conversion: the scan passes NaNs over, and
/// a scaled value that is not a number or lies outside 0..biggest is stored
/// as the nearest valid code (NaN as 0).
void pacfld(std::span<double> x, std::span<std::int32_t> ixpak, std::int64_t nwds, std::int32_t nbits,
            double& xmin, double& xmax, std::int32_t kind);

/// The core of pacfld: packing and unpacking as above, a failure (a width
/// outside 2..32, a negative count, arrays too small) returned instead of
/// ending the run.
run::fault pack_field(std::span<double> x, std::span<std::int32_t> ixpak, std::int64_t nwds, std::int32_t nbits,
                      double& xmin, double& xmax);
run::fault unpack_field(std::span<double> x, std::span<const std::int32_t> ixpak, std::int64_t nwds,
                        std::int32_t nbits, double& xmin, double& xmax);

/// pacfld's packing for a caller that has no use for the values a reader
/// gets back: the same codes and extremes, and `x` left as it was (rebuilding
/// it is a third of the work).
run::fault pack_codes(std::span<const double> x, std::span<std::int32_t> ixpak, std::int64_t nwds, std::int32_t nbits,
                      double& xmin, double& xmax);

/// pack_codes with the extremes already found (as pack_codes would find
/// them: by unpack_minus), so the values are not scanned again.
run::fault pack_scanned(std::span<const double> x, std::span<std::int32_t> ixpak, std::int64_t nwds,
                        std::int32_t nbits, double& xmin, double& xmax);

/// The difference in one pass: x = the values unpacked from `ixpak` (as
/// unpack_field with the extremes xmin, xmax) minus b, element by element,
/// and in `dmin`, `dmax` the extremes pack_codes would find in that
/// difference. The same bits as unpack_field, a subtraction and a scan.
run::fault unpack_minus(std::span<double> x, std::span<const std::int32_t> ixpak, std::int64_t nwds, std::int32_t nbits,
                        double xmin, double xmax, std::span<const double> b, double& dmin, double& dmax);

}  // namespace xminy::packing
