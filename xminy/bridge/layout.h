// What rec2nc's mapping of a record file needs beside netCDF itself: the
// names of the record table, the names, grids and axes, and the plan of a
// record file's variables, dimensions and places (plan.h). The xarray engine
// uses the same without the netCDF library. (The record table and the
// orientation of grids are described in mapping.h.)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "xminy/records/label.h"

namespace xminy::bridge {


inline constexpr const char* file_attr = "xminy_record_file";
inline constexpr const char* label_attr = "xminy_record_label";
inline constexpr const char* slot_attr = "xminy_record_slot";
inline constexpr const char* table_attr = "xminy_record_table";
inline constexpr const char* text_attr = "xminy_record_text";
inline constexpr const char* group_attr = "xminy_group";
inline constexpr const char* name_attr = "xminy_name";
inline constexpr const char* kind_attr = "xminy_kind";
// "list": a variable of few records for its places (see rec2nc) holds
// them along a dimension of its own, with their steps and levels beside.
inline constexpr const char* layout_attr = "xminy_layout";
// On a variable written without the time or the level dimension of its
// records (rec2nc --like, after a template that has none): the record axes
// it keeps, "time", "level" or "" ("time level" when the attribute is absent).
inline constexpr const char* axes_attr = "xminy_record_axes";
// A variable's dimensions of one value that rec2nc --like kept from its
// template (a member's realization), which no record holds: their names.
inline constexpr const char* extra_attr = "xminy_record_extra";
inline constexpr int text_slot = -1;
inline constexpr int empty_slot = -2;

/// What a place without a value holds in every variable rec2nc writes, and
/// what a NaN (a missing value) is written as.
inline constexpr double fill_value = 9.9692099683868690e+36;  // netCDF's default fill of doubles

/// The largest field the field arrays hold.
inline constexpr auto field_values = static_cast<std::int64_t>(xminy::records::field_values);

// Both directions move small fields of one variable at places one after
// another (a series of small fields) by one netCDF call a run: one a record
// cost more than the rest of a small record's work. A field of this many
// values or more goes alone; a run holds up to run_values_most values.
inline constexpr std::int64_t run_field_values_most = 4096;
inline constexpr std::size_t run_values_most = std::size_t{1} << 17;  // 1 MiB

/// A grid variable is laid out on the shared time axis and its levels when
/// that grid has at most this many places per record; otherwise its records
/// are listed along a dimension of their own, so that an output stays
/// within a small multiple of its data.
inline constexpr std::int64_t places_per_record = 4;

/// The rank of `value` in the sorted list `steps` (its lower bound), looked
/// for first at `at` and the place after it, where records that come a step
/// after another find it without a search; `at` becomes that rank.
std::size_t step_rank_near(const std::vector<std::int32_t>& steps, std::int32_t value, std::size_t& at);

/// The values of the field a label describes (lblchk's count), or -1 for a
/// label no record can have (a density outside 0..32, a count beyond what
/// a record holds); never ends the run.
std::int64_t values_of(const std::int32_t* label);

// ---- names

/// The four characters of a label word.
std::string four(std::int32_t code);

/// A name netCDF takes for a record name: without trailing blanks, letters,
/// digits and '_' only, starting with a letter.
std::string netcdf_name(std::int32_t code);

/// Record names (four characters, blank-padded) for netCDF variable names:
/// the user's choice where given (`chosen`, by netCDF name), then a name of
/// four characters or fewer as it is, otherwise the first four characters,
/// made unique by a number in place of the last ones (temp, tem2, tem3,
/// ..., te10) among the names left. Returns an empty optional and sets
/// `why` when a choice is not a name or is taken twice.
std::optional<std::vector<std::string>> record_names(const std::vector<std::string>& netcdf_names,
                                                     const std::map<std::string, std::string>& chosen, std::string& why);

// ---- grid coordinates, south to north and eastward from 0

/// Latitudes of the Gaussian grid with n rows: the zeros of the Legendre
/// polynomial P_n, south to north.
std::vector<double> gaussian_latitudes(int n);

/// The most rows a Gaussian grid is given latitudes for: more than any model
/// writes (an octahedral grid of 8000 rows is the finest in use). The cost
/// of the latitudes grows with the square of the rows; beyond this,
/// gaussian_latitudes() throws std::invalid_argument with words.
inline constexpr int gaussian_rows_most = 16384;
/// Cell centres of n equal rows from the south pole to the north pole.
std::vector<double> regular_latitudes(int n);
/// n equally spaced longitudes from 0 eastward.
std::vector<double> regular_longitudes(int n);

/// The order in which a file's rows or points are read so that they run
/// south to north or eastward from 0, from the coordinate's values; empty
/// when the file's order is already the records' (or nothing is known).
std::vector<std::size_t> rows_south_to_north(const std::vector<double>& latitudes);
std::vector<std::size_t> points_from_zero_east(const std::vector<double>& longitudes);
/// Whether the longitudes go once round the globe in equal steps and end
/// on their first point again (-180 ... 180, 0 ... 360: the cyclic column
/// that cdo and many models write).
bool repeats_first_column(const std::vector<double>& longitudes);

/// The grid word nc2rec writes as word 7 of a "GRID" label: a number from
/// 1 to 999999 (it fits every listing's column) that stands for the grid as
/// the record lays it out (`rows` and `points` as above, `nx` points per
/// row): its latitudes and longitudes in record order, longitudes modulo
/// 360, to 1e-4 of their unit. Two fields whose words differ lie on
/// different grids; 0 when the file gives neither coordinate.
std::int32_t grid_word(const std::vector<double>& y, const std::vector<double>& x, const std::vector<std::size_t>& rows,
                       const std::vector<std::size_t>& points, std::size_t ny, std::size_t nx);

// ---- time and level axes

/// The label values of an axis, decided once for the whole axis: its
/// coordinate's values when every one is a whole number within 32 bits and
/// they run strictly one way (the order is kept); otherwise the indices from
/// 0, with `why` saying what the values are not.
struct axis_labels {
  std::vector<std::int32_t> values;  // empty for indices in file order; ranks for indices by value
  bool indices = false;
  std::string why;
  std::int32_t at(std::size_t i) const {
    if (i < values.size()) return values[i];
    return static_cast<std::int32_t>(i < 2147483647u ? i : 2147483647u);
  }
};
axis_labels label_axis(const std::vector<double>& coordinate, std::size_t length);

/// Whether the record levels `levels` are the coordinate's `values`, as they
/// are or as nc2rec writes levels that are not whole: times a power of ten
/// up to 10^9 (0.995 as 995 at 1000).
bool same_levels(const std::vector<double>& values, const std::vector<std::int32_t>& levels);

/// The seconds in the unit of CF time units ("days since 1850-01-01":
/// 86400), with `since` set to where " since " begins; 0 for units that are
/// not days, hours, minutes or seconds since a date.
double time_unit_seconds(const std::string& units, std::size_t& since);

/// The units nc2rec writes times in when they are not whole in their own,
/// coarsest first.
inline constexpr std::pair<const char*, double> whole_time_units[] = {{"hours", 3600}, {"minutes", 60}, {"seconds", 1}};

/// CF time units: a unit of time, "since", and a date with an optional
/// time of day and time zone ("hours since 1979-01-01 00:00:00").
bool is_cf_time_units(const std::string& units);

/// CF calendars, for rec2nc --calendar.
bool is_cf_calendar(const std::string& name);

// ---- the record table, in few numbers

/// The record table (each record's 8 label words and its 3 slot words: the
/// variable's group, the place along its first dimension, the level index)
/// as runs that repeat, the form rec2nc writes (xminy_record_table): model
/// output repeats one time step's records, each step the same names and
/// levels a step later, so that the table of years of output stays the
/// size of one step. Each run is
///   P R, then P rows of 11 words (the first repetition), then 11 steps
/// and stands for R repetitions of its P rows, repetition k being the rows
/// plus k times the steps, word for word. A run of R = 1 holds rows that
/// repeat nothing.
inline constexpr std::size_t table_columns = 11;
using table_row = std::array<std::int64_t, table_columns>;
using table_row_of = std::function<void(std::size_t, table_row&)>;
/// The runs of `n` records, record i's 11 words put in the row by `row_at`.
std::vector<std::int32_t> table_runs(std::size_t n, const table_row_of& row_at);
std::vector<std::int32_t> table_runs(const std::vector<std::array<std::int32_t, 8>>& labels,
                                     const std::vector<std::array<std::int32_t, 3>>& slots);
/// The table of `count` records back from its runs, every count and value
/// checked (a crafted attribute is refused, never read past or overflowed):
/// false with `why` where `runs` is not the table of `count` records.
bool table_from_runs(const std::int32_t* runs, std::size_t length, std::size_t count, std::vector<std::int32_t>& labels,
                     std::vector<std::int32_t>& slots, std::string& why);

}  // namespace xminy::bridge
