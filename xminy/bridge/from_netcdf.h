// nc2rec's work, apart from its command line and its output file, so that
// a fuzz harness runs it in-process on netCDF bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "xminy/bridge/layout.h"

namespace xminy::bridge {

/// What is wrong with the header of a classic-format netCDF file (CDF-1, 2
/// or 5) at `path` before the library reads it: a count of dimensions,
/// attributes, variables, characters or values that claims more bytes than
/// the file holds, or a type the format does not have. The library would
/// allocate what such a header claims before it finds the file too short.
/// Empty when the header holds what it claims, or the file is no classic
/// netCDF file (the library then says what it is).
std::string classic_header_problem(const std::string& path);

struct nc2rec_options {
  bool override_density = false;  // --density given
  int density = 0;
  std::map<std::string, std::string> names;  // --name NCVAR=NAME
  std::int64_t max_expansion = 100000;        // --max-expansion N: declared bytes per byte of a netCDF-4 file
  bool invariant = false;                     // --invariant: variables without time beside those with it
  // --like REC: the (name, level, grid word) of every field of REC's first
  // time step, in REC's order; each time step is written in that order.
  std::string like;
  std::vector<std::array<std::int32_t, 3>> like_places;
  // --ymon, --yday, --yseas SERIES (lay_on_series): record step r is the
  // file's time index steps_from[r], labelled step_labels[r]. Empty: the
  // file's own steps.
  std::vector<std::size_t> steps_from;
  std::vector<std::int32_t> step_labels;
};

/// The variables of the file open as `nc` that nc2rec maps to records, each
/// with the record name (four characters, blank-padded) nc2rec gives it
/// (`chosen`: its --name choices), in the file's order.
std::vector<std::pair<std::string, int>> mapped_variables(int nc, const std::map<std::string, std::string>& chosen);

/// What dimension `dim` is to nc2rec: 0 another, 1 time, 2 level, 3
/// latitude, 4 longitude.
int axis_kind(int nc, int dim);
inline constexpr int time_axis_kind = 1, level_axis_kind = 2, lat_axis_kind = 3, lon_axis_kind = 4;

/// How the coordinate of a time or level dimension becomes the labels of
/// records (word 2, word 4), decided once for the whole axis: every door
/// that turns labels back into places looks them up here, by the rule
/// nc2rec writes with, rather than guess a scale again.
struct axis_map {
  int dim = -1;
  int kind = 0;               // time_axis_kind or level_axis_kind
  std::size_t length = 0;     // the dimension's length
  std::vector<double> values;  // the coordinate's values, in the file's order (empty without one)
  axis_labels labels;          // the label of each index, in the file's order
  // as_is: the values; scaled: the values times `scale` (a decimal scale,
  // 10^6 for a dimensionless level, a unit's factor for times); indices:
  // 0, 1, ... in file order; ranks: the values' ranks from the lowest.
  enum { as_is, scaled, indices, ranks } rule = as_is;
  double scale = 1;
  std::string sentence;  // what nc2rec says of the rule on standard error (none for as_is)
  /// The index in the file whose label is `label`, or -1.
  std::ptrdiff_t place_of(std::int32_t label) const;
};
/// The map of the time dimension `dim` (of `length`) of the file open as
/// `nc`, named `in` in its sentence, and of a level dimension.
axis_map map_time_axis(int nc, int dim, std::size_t length, const std::string& in);
axis_map map_level_axis(int nc, int dim, std::size_t length, const std::string& in);

/// Where the values of a variable on the latitude dimension `lat_dim` and
/// the longitude dimension `lon_dim` go in a record, decided once from the
/// two coordinates for every door between netCDF and records: nc2rec
/// reads by it, rec2nc --like writes its template's order back by it, and
/// the grid word in word 7 names it.
struct grid_place {
  std::size_t ny = 0, nx = 0;  // the file's rows and points
  std::size_t out_nx = 0;      // the record's points: nx, less a repeated last column
  // The last longitude is the first again, round the globe (-180 ... 180):
  // the repeated column is left out of the record.
  bool cyclic = false;
  // Record row j is the file's row rows[j] (south to north), record point i
  // its point points[i] (east from 0); empty where the orders agree.
  std::vector<std::size_t> rows, points;
  std::int32_t grid = 0;  // the grid word (0: neither coordinate given)
};
grid_place place_on_grid(int nc, int lat_dim, int lon_dim);

/// The (name, level) of every field of the first time step of the record
/// file `path` (the records before the first whose step differs; text
/// records are passed over), in its order. A file that cannot be read, or
/// holds no field, ends the run (NC2REC -1, nothing written).
std::vector<std::array<std::int32_t, 3>> first_step_of(const std::string& path, int unit);

/// nc2rec --ymon, --yday, --yseas SERIES: a climatology (the file open as
/// `clim`, one field per month, month and day, or season, as cdo's ymonmean,
/// ydaymean and yseasmean write it) laid out on the dates of the series open
/// as `series`: for every time step of the series, in its order and its own
/// calendar, the climatology's time index of that step's month, day or
/// season goes to options.steps_from, and the step nc2rec gives the series'
/// step to options.step_labels, so that the records pair one to one with
/// the series' records whatever month, day or calendar it starts in (cdo's
/// ymonsub, ydaysub and yseassub answer). A file without one time axis of
/// dates, a climatology that holds a key twice or lacks one the series
/// needs (Feb 29, say), ends the run (NC2REC -2, words, nothing written).
void lay_on_series(int series, const std::string& series_name, int clim, const std::string& clim_name, int kind,
                   nc2rec_options& options);
inline constexpr int by_month = 0, by_day = 1, by_season = 2;

/// Writes the netCDF file open as `nc` (named `in_name` in sentences) as
/// records on `unit`: a file written by rec2nc through its record table
/// when the table agrees with the variables it describes, any other file
/// through the mapping of its variables (mapping.h). Everything that can be
/// checked before the first record is; `open_output` connects `unit` just
/// before the first record is written (or at the end, when there is none).
/// A refusal ends the run ("NC2REC", with a sentence on standard error);
/// so does a file of the classic formats shorter than `file_bytes` (its
/// size; negative when not known) than its header says its variables hold
/// (cut short, or still being written).
/// Returns the number of records written.
std::int64_t netcdf_to_records(int nc, const std::string& in_name, std::int64_t file_bytes, const nc2rec_options& options,
                               int unit, const std::function<void()>& open_output);

}  // namespace xminy::bridge
