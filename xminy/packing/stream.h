// Inside the packing layer: the bit-field transfers over runs of codes that
// the packing engine keeps in a small array of its own, and the length of a
// stream.
#pragma once

#include <cstdint>
#include <span>

#include "xminy/run/fault.h"

namespace xminy::packing::detail {

/// sbytesb and gbytesb over contiguous codes (one per 32-bit word), for a
/// run of `n` codes starting at a word boundary of the stream; the width is
/// not checked and the words after the run are not touched.
/// With `file_order`, the stream's words are in the file's byte order
/// (each 32-bit word big-endian) rather than the host's.
void store_run(std::int32_t* jpak, const std::int32_t* codes, int nbits, std::int64_t n, bool file_order = false);
void get_run(const std::int32_t* jpak, std::int32_t* codes, int nbits, std::int64_t n, bool file_order = false);

/// Number of packed 32-bit words of a stream of `idim` codes: whole 64-bit
/// groups.
std::int64_t stream_words(int nbits, std::int64_t idim);

// The packing engine on streams in the file's byte order, for the record
// layer, which then turns only a record's header words: unpack_field,
// unpack_minus and pack_codes (pack_scanned with `scanned`) with the same
// checks and the same bits.
run::fault unpack_in_file_order(std::span<double> x, std::span<const std::int32_t> ixpak, std::int64_t nwds,
                                std::int32_t nbits, double xmin, double xmax);
run::fault unpack_minus_in_file_order(std::span<double> x, std::span<const std::int32_t> ixpak, std::int64_t nwds,
                                      std::int32_t nbits, double xmin, double xmax, std::span<const double> b,
                                      double& dmin, double& dmax);
run::fault pack_in_file_order(std::span<const double> x, std::span<std::int32_t> ixpak, std::int64_t nwds,
                              std::int32_t nbits, double& xmin, double& xmax, bool scanned);

/// A packed stream in file order and what unpacking it takes.
struct packed_stream {
  std::span<const std::int32_t> words;
  std::int32_t nbits = 0;
  double xmin = 0.0, xmax = 0.0;
};

/// x = a's values minus b's (each as unpack_field rebuilds it), `nwds` of
/// each, made a run at a time, neither field whole in memory but the
/// difference, with the extremes pack_codes would find in it: the same
/// bits as unpacking b, then unpack_minus of a less b.
run::fault unpack_pair_minus_in_file_order(std::span<double> x, const packed_stream& a, const packed_stream& b,
                                           std::int64_t nwds, double& dmin, double& dmax);

}  // namespace xminy::packing::detail
