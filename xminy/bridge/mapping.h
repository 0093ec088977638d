// The one mapping between record files and the CF data model that rec2nc
// and nc2rec share, in both directions: names, dimensions, orientation,
// time and level axes, missing values, and the record table by which a file
// written by rec2nc comes back as the record file it was made from.
//
// Orientation: a grid record holds its rows from south to north and, within
// a row, its points eastward from longitude 0. rec2nc labels grids so;
// nc2rec brings any file into it (rows of a file running north to south are
// turned over, a global grid from -180 is turned round to start at 0).
//
// The record table, in global attributes (tools of the field copy global
// attributes along but never take them for data):
//   xminy_record_file   the number of records N
//   xminy_record_label  8 x N: every record's label words, in file order
//   xminy_record_slot   3 x N: where its values are: the variable's
//                       xminy_group, the index along its first dimension
//                       (time, or the variable's own field dimension), the
//                       level index; -1 for text, -2 for an empty field
//   xminy_record_text   the text of the text records, one after another
// nc2rec also reads the table of earlier versions, kept in the variables
// record_label, record_slot and record_text.
#pragma once

#include <netcdf.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "xminy/records/label.h"

namespace bridge {

inline constexpr const char* file_attr = "xminy_record_file";
inline constexpr const char* label_attr = "xminy_record_label";
inline constexpr const char* slot_attr = "xminy_record_slot";
inline constexpr const char* text_attr = "xminy_record_text";
inline constexpr const char* group_attr = "xminy_group";
inline constexpr const char* name_attr = "xminy_name";
inline constexpr const char* kind_attr = "xminy_kind";
// "list": a variable of few records for its places (see rec2nc) holds
// them along a dimension of its own, with their steps and levels beside.
inline constexpr const char* layout_attr = "xminy_layout";
inline constexpr int text_slot = -1;
inline constexpr int empty_slot = -2;

/// What a place without a value holds in every variable rec2nc writes, and
/// what a NaN (a missing value) is written as.
inline constexpr double fill_value = NC_FILL_DOUBLE;

/// The largest field the field arrays hold.
inline constexpr auto field_values = static_cast<std::int64_t>(xminy::records::field_values);

/// A grid variable is laid out on the shared time axis and its levels when
/// that grid has at most this many places per record; otherwise its records
/// are listed along a dimension of their own, so that an output stays
/// within a small multiple of its data.
inline constexpr std::int64_t places_per_record = 4;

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
/// the user's choice where given (`chosen`, by netCDF name), otherwise the
/// first four characters, made unique by a number in place of the last
/// ones (temp, tem2, tem3, ..., te10). Returns an empty optional and sets
/// `why` when a choice is not a name or is taken twice.
std::optional<std::vector<std::string>> record_names(const std::vector<std::string>& netcdf_names,
                                                     const std::map<std::string, std::string>& chosen, std::string& why);

// ---- grid coordinates, south to north and eastward from 0

/// Latitudes of the Gaussian grid with n rows: the zeros of the Legendre
/// polynomial P_n, south to north.
std::vector<double> gaussian_latitudes(int n);
/// Cell centres of n equal rows from the south pole to the north pole.
std::vector<double> regular_latitudes(int n);
/// n equally spaced longitudes from 0 eastward.
std::vector<double> regular_longitudes(int n);

/// The order in which a file's rows or points are read so that they run
/// south to north or eastward from 0, from the coordinate's values; empty
/// when the file's order is already the records' (or nothing is known).
std::vector<std::size_t> rows_south_to_north(const std::vector<double>& latitudes);
std::vector<std::size_t> points_from_zero_east(const std::vector<double>& longitudes);

// ---- time and level axes

/// The label values of an axis, decided once for the whole axis: its
/// coordinate's values when every one is a whole number within 32 bits and
/// they run strictly one way (the order is kept); otherwise the indices from
/// 0, with `why` saying what the values are not.
struct axis_labels {
  std::vector<std::int32_t> values;  // empty for indices
  bool indices = false;
  std::string why;
  std::int32_t at(std::size_t i) const {
    return indices ? static_cast<std::int32_t>(i < 2147483647u ? i : 2147483647u) : values[i];
  }
};
axis_labels label_axis(const std::vector<double>& coordinate, std::size_t length);

/// CF time units: a unit of time, "since", and a date with an optional
/// time of day and time zone ("hours since 1979-01-01 00:00:00").
bool is_cf_time_units(const std::string& units);

/// CF calendars, for rec2nc --calendar.
bool is_cf_calendar(const std::string& name);

// ---- netCDF reads that check their sizes

/// A text attribute (any length); false when absent or not text.
bool text_attribute(int nc, int var, const char* name, std::string& value);
/// A single integer attribute; false when absent, not an integer or not
/// exactly one value.
bool int_attribute(int nc, int var, const char* name, std::int64_t& value);
/// The values of a numeric attribute as doubles (at most `most` of them);
/// false when absent, text, or longer.
bool double_attributes(int nc, int var, const char* name, std::vector<double>& values, std::size_t most = 64);

/// The values of the coordinate variable of a dimension: a 1-D numeric
/// variable of the dimension's name along that dimension only; empty when
/// there is none (or it is longer than any real axis).
std::vector<double> coordinate_values(int nc, int dim);

// ---- the record table

struct record_table {
  std::vector<std::int32_t> labels;  // 8 per record
  std::vector<std::int32_t> slots;   // 3 per record
  std::vector<std::string> texts;    // the text of each text record, in order
  std::size_t size() const { return slots.size() / 3; }
};

/// The record table of a file written by rec2nc, read with every size
/// checked; nothing when the file has none, `why` set when what it has
/// cannot be read as one.
std::optional<record_table> read_record_table(int nc, std::string& why);

}  // namespace bridge
