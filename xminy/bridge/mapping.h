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
// attributes along but never take them for data; cdo and NCO would
// subtract a table kept in variables):
//   xminy_record_file   the number of records N
//   xminy_record_table  for every record, in file order, its 8 label words
//                       and 3 slot words (where its values are: the
//                       variable's xminy_group, the index along its first
//                       dimension (time, or the variable's own field
//                       dimension), the level index; -1 for text, -2 for
//                       an empty field), as runs that repeat (layout.h:
//                       table_runs), so that years of output take the
//                       words of one time step
//   xminy_record_text   the text of the text records, one after another
// nc2rec also reads the tables of earlier versions: the words one record
// after another in xminy_record_label (8 x N) and xminy_record_slot
// (3 x N), or in the variables record_label, record_slot and record_text. A variable's own attributes
// say where the table's places are in it: xminy_group, xminy_record_axes
// (which of time and level it keeps, where rec2nc --like left one out) and
// xminy_record_extra (its dimensions of one value kept from the template,
// read at index 0).
#pragma once

#include <netcdf.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "xminy/bridge/layout.h"
#include "xminy/records/label.h"

namespace xminy::bridge {

static_assert(fill_value == NC_FILL_DOUBLE);

// ---- netCDF reads that check their sizes

/// A text attribute (any length); false when absent or not text.
bool text_attribute(int nc, int var, const char* name, std::string& value);
/// The names a text attribute lists ("coordinates", "bounds",
/// "grid_mapping" in either CF form, "crs: lat lon"): its words, split at
/// blanks, colons and NULs; none when it is absent.
std::vector<std::string> attribute_words(int nc, int var, const char* name);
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
/// cannot be read as one. Runs that stand for more than `most_records`
/// records (negative: no bound) are not unfolded.
std::optional<record_table> read_record_table(int nc, std::int64_t most_records, std::string& why);

}  // namespace xminy::bridge
