// rec2nc's plan of a record file as netCDF, made from its labels alone: one
// variable per field name (and kind and shape), on the shared time axis and
// the name's levels, or, for a name with few records for its places, as a
// list of its records with their steps and levels beside; where each record's
// values go; and every name and size. rec2nc writes a netCDF file from it,
// the xarray engine a dataset: the same names, dimensions and places.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace xminy::bridge {

struct planned_record {
  std::array<std::int32_t, 8> label;
  int group = 0;             // index into the groups, or text_slot / empty_slot
  int place = 0, level = 0;  // time (or list, or text) index, level index
};

// The records of one name, kind and shape that go to one variable. A second
// record of the same (step, level) goes to the name's next group, which a
// listed first group takes in (`merged`).
struct planned_group {
  std::int32_t name = 0, kind = 0, ilg = 0, ilat = 0;
  bool complex = false;
  std::int32_t grid = 0;  // word 7 of its first "GRID" record: the grid word nc2rec writes (0 for other kinds)
  std::int64_t records = 0;
  bool listed = false;  // laid out as a list of its records
  bool one_step = false;  // all its records at one step, kept off the time axis (place 0)
  int first = -1;       // for records that came again: the name's first group
  bool merged = false;  // ... when they went into it (it is a list too)
  std::vector<std::int32_t> level_list;               // rising, or falling when levels_fall
  // On one level only: the level is a scalar coordinate (level_var), not a
  // dimension of one (tas(time, lat, lon) with tas_level = 0).
  bool level_scalar = false;
  bool levels_fall = false;                           // the first two levels in file order fall
  std::vector<std::int32_t> list_steps, list_levels;  // a list's records, in file order
  std::size_t ny = 0, nx = 0;                         // |ilat|, |ilg|
  // Names in the output (none for a merged group).
  std::string var_name;
  std::string lev_dim, lat_dim, lon_dim, field_dim;  // field_dim for a list, lev_dim otherwise
  std::string step_var, level_var;                   // a list's steps and levels, or the one level
  /// The variable's dimensions, in order (lev_dim left out where the level
  /// is a scalar).
  std::vector<std::string> dimensions() const;
};

struct planned_axis {
  std::string name;
  std::size_t size = 0;
  std::vector<std::int32_t> levels;  // for a level axis
};

struct record_plan {
  std::vector<planned_record> records;
  std::vector<planned_group> groups;
  std::vector<std::int32_t> steps;         // the time axis, rising
  // lev, lev_2, ...: the axes of several levels first, the longest first
  // (of two alike, the one met first), so that a series' main axis is lev
  // in every file whatever else a file holds; then the levels of fields on
  // one level, which are scalars unless a template has them as dimensions.
  std::vector<planned_axis> level_axes;
  std::vector<planned_axis> lat_axes, lon_axes;  // lat, lat_2, ... (by size)
  bool complex = false;                    // a dimension ri of 2 is needed
  std::size_t text_chars = 0;              // the text of all text records
  /// The latitudes of a grid axis of n rows for a grid "gaussian" or
  /// "regular", south to north, and the longitudes of one of n points.
  std::vector<double> latitudes(std::size_t n, const std::string& grid) const;
  std::vector<double> longitudes(std::size_t n) const;
};

/// The plan of the records whose labels are `labels`, in file order. A
/// label that no field of the tools can have (a count beyond a record or the
/// field arrays), or more records than the record table holds, is refused:
/// `code` and `why` set (rec2nc's -3) and nothing returned.
/// `one_step` (by group index, may be shorter) names groups that go
/// without time where all their records are at one step (a field the
/// template of rec2nc --like has without time): neither a list nor on the
/// time axis, every record at place 0.
bool plan_records(const std::vector<std::array<std::int32_t, 8>>& labels, record_plan& plan, int& code,
                  std::string& why, const std::vector<bool>& one_step = {});

}  // namespace xminy::bridge
