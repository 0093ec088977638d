// rec2nc's work, apart from its command line and its output file: the
// mirror of from_netcdf.h. A record file on a unit is scanned (its labels,
// one pass that steps over the data) and planned (plan.h); the netCDF file
// is defined from the plan and what a template gives (like.h), and each
// field copied into its place.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "xminy/bridge/like.h"
#include "xminy/bridge/plan.h"

namespace xminy::bridge {

struct rec2nc_options {
  int deflate = 0;       // --deflate N: netCDF-4, shuffled and deflated at level N
  bool classic = false;  // --classic: the 64-bit offset format also for a netCDF-4 template
  std::string time_units, calendar, grid, like, in, out;
  std::string command;  // the command line, for the history attribute
};

/// The data words of a file's small records, kept as the labels are read
/// (a file of records of a few values is then read once; reading it again
/// through the record layer was most of rec2nc's time on it): every
/// record's data words in file order, one after another, where `whole`.
struct kept_records {
  std::vector<std::int32_t> data;
  bool whole = false;
};

/// The labels of the record file open on `unit` (named `opt.in`, of
/// `input_size` bytes, 0 where not known), read to its end, and their plan;
/// in `kept` the data words of every record where all are small (at most
/// 64 words a record and 64 MiB in all). A file that holds no record, or a
/// label no plan takes, ends the run (REC2NC, words, nothing written);
/// records that come again to places already held are said.
void scan_and_plan(int unit, const rec2nc_options& opt, record_plan& plan,
                   std::vector<std::array<std::int32_t, 8>>& labels, std::int64_t input_size, kept_records& kept);

/// The netCDF format rec2nc creates its output in (NC_NETCDF4, ...):
/// netCDF-4 for --deflate, else the template's unless --classic, else the
/// 64-bit offset format.
int output_format(const rec2nc_options& opt, const like_file& like);

/// Writes the records on `unit` (at its start; `input_size` bytes, for the
/// progress bar), or those `kept` where it is whole, into the netCDF file
/// open as `nc`, created in `format` and still being defined: the header
/// from `plan` and `like`, then every field in its place, each place once
/// (without netCDF's prefill), and the listing line of each record.
/// Returns the records converted. A failure ends the run (REC2NC, with its
/// sentence).
std::int64_t records_to_netcdf(int unit, const rec2nc_options& opt, like_file& like, record_plan& plan, int nc,
                               int format, std::int64_t input_size, const kept_records& kept);

/// Closes the template and says, in one sentence, what it could not give.
void close_template(const rec2nc_options& opt, const like_file& like);

}  // namespace xminy::bridge
