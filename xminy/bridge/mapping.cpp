/*
 * Reads attributes and coordinate variables of an open netCDF file under strict checks of type and
 * size, and rebuilds from the file its table of records: labels, places and texts. The small
 * readers report an absent item and an unsuitable one alike, by false or an empty vector.
 * read_record_table finds which of three layouts the file has (runs in one attribute, plain label
 * and place attributes, or variables) and fills the labels, the slots and one flat text buffer.
 * share_out_texts then cuts that buffer into one string per text record, which needs the labels
 * and slots in place first. Failures pass up as a reason in `why`.
 */
#include "xminy/bridge/mapping.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "xminy/records/label.h"
#include "xminy/units/listing.h"

namespace xminy::bridge {

// The whole stored length is kept, including any NUL characters, so a caller that compares the
// text has to cut it first. A netCDF-4 NC_STRING attribute counts as no text. An attribute of
// length 0 succeeds with an empty value.
bool text_attribute(int nc, int var, const char* name, std::string& value) {
  nc_type type = NC_NAT;
  std::size_t len = 0;
  if (nc_inq_att(nc, var, name, &type, &len) != NC_NOERR || type != NC_CHAR) return false;
  value.assign(len, '\0');
  return len == 0 || nc_get_att_text(nc, var, name, value.data()) == NC_NOERR;
}

std::vector<std::string> attribute_words(int nc, int var, const char* name) {
  std::vector<std::string> words;
  std::string value;
  if (!text_attribute(nc, var, name, value)) return words;
  std::string word;
  // The blank appended to the text ends the last word, which would otherwise never be pushed.
  // Since a colon also separates, "area: cell_area" gives the two words "area" and "cell_area",
  // and runs of separators give no empty words.
  for (const char c : value + ' ') {
    if (c == ' ' || c == ':' || c == '\0' || c == '\t' || c == '\n') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

bool int_attribute(int nc, int var, const char* name, std::int64_t& value) {
  nc_type type = NC_NAT;
  std::size_t len = 0;
  if (nc_inq_att(nc, var, name, &type, &len) != NC_NOERR || len != 1) return false;
  // Unsigned 64-bit numbers are refused with the text and floating types, since their upper half
  // has no std::int64_t value.
  if (type != NC_BYTE && type != NC_SHORT && type != NC_INT && type != NC_UBYTE && type != NC_USHORT &&
      type != NC_UINT && type != NC_INT64)
    return false;
  long long v = 0;
  if (nc_get_att_longlong(nc, var, name, &v) != NC_NOERR) return false;
  value = v;
  return true;
}

// `most` bounds the allocation and the values returned; a longer attribute is refused whole, not
// shortened. Type numbers above NC_STRING are user-defined types, which have no conversion to
// double.
bool double_attributes(int nc, int var, const char* name, std::vector<double>& values, std::size_t most) {
  nc_type type = NC_NAT;
  std::size_t len = 0;
  if (nc_inq_att(nc, var, name, &type, &len) != NC_NOERR || len < 1 || len > most || type == NC_CHAR ||
      type == NC_STRING || type > NC_STRING)
    return false;
  values.assign(len, 0.0);
  return nc_get_att_double(nc, var, name, values.data()) == NC_NOERR;
}

std::vector<double> coordinate_values(int nc, int dim) {
  // Longer axes (a crafted file's dimension) are taken as having no values.
  constexpr std::size_t coordinate_most = std::size_t{1} << 24;
  char name[NC_MAX_NAME + 1];
  int var = -1, ndims = 0, dims[NC_MAX_VAR_DIMS];
  nc_type type = NC_NAT;
  std::size_t len = 0;
  // A coordinate is the variable that bears the dimension's own name and runs along that dimension
  // alone. The tests stand in this order because each uses what the one before filled in: the name
  // finds the variable, and dims[0] has a value only once ndims is known to be 1.
  if (nc_inq_dimname(nc, dim, name) != NC_NOERR || nc_inq_dimlen(nc, dim, &len) != NC_NOERR ||
      nc_inq_varid(nc, name, &var) != NC_NOERR || nc_inq_var(nc, var, nullptr, &type, &ndims, dims, nullptr) != NC_NOERR ||
      ndims != 1 || dims[0] != dim || type == NC_CHAR || type == NC_STRING || type > NC_STRING || len == 0 ||
      len > coordinate_most)
    return {};
  std::vector<double> values(len);
  if (nc_get_var_double(nc, var, values.data()) != NC_NOERR) return {};
  return values;
}

namespace {

// An integer attribute of exactly `count` values.
bool int_array_attribute(int nc, const char* name, std::size_t count, std::vector<std::int32_t>& out) {
  nc_type type = NC_NAT;
  std::size_t len = 0;
  // The length is compared before the buffer is sized, because nc_get_att_int writes as many
  // values as the attribute has, whatever the caller expected.
  if (nc_inq_att(nc, NC_GLOBAL, name, &type, &len) != NC_NOERR || type != NC_INT || len != count) return false;
  out.assign(count, 0);
  return count == 0 || nc_get_att_int(nc, NC_GLOBAL, name, out.data()) == NC_NOERR;
}

// The tables of earlier versions are variables whose sizes a crafted file
// may set at will: larger ones than any such file had are not read.
constexpr std::size_t earlier_table_most = std::size_t{1} << 22;  // records
constexpr std::size_t earlier_text_most = std::size_t{1} << 26;   // characters

// A 2-D integer variable of `columns` columns, its rows counted.
bool int_table_variable(int nc, const char* name, std::size_t columns, std::size_t& rows, std::vector<std::int32_t>& out) {
  int var = -1, ndims = 0, dims[NC_MAX_VAR_DIMS];
  nc_type type = NC_NAT;
  std::size_t cols = 0;
  if (nc_inq_varid(nc, name, &var) != NC_NOERR || nc_inq_var(nc, var, nullptr, &type, &ndims, dims, nullptr) != NC_NOERR ||
      type != NC_INT || ndims != 2 || nc_inq_dimlen(nc, dims[0], &rows) != NC_NOERR ||
      nc_inq_dimlen(nc, dims[1], &cols) != NC_NOERR || cols != columns || rows > earlier_table_most)
    return false;
  // Rows lie one after another, so row k starts at k * columns. The row limit tested above keeps a
  // label table of 8 columns to 2^25 numbers, 128 MiB.
  out.assign(rows * columns, 0);
  return rows == 0 || nc_get_var_int(nc, var, out.data()) == NC_NOERR;
}

}  // namespace


namespace {

// The table as attributes: n records' labels and places, as runs (the form
// rec2nc writes) or one record after another (as rec2nc wrote them before),
// and the text of the text records one after another.
bool read_attribute_table(int nc, std::size_t n, bool runs, record_table& t, std::vector<char>& text, std::string& why) {
  if (runs) {
    nc_type type = NC_NAT;
    std::size_t len = 0;
    std::vector<std::int32_t> words;
    // The attribute's own length is passed as the expected count, as the number of runs is not
    // known beforehand; whether they unfold to n records is for table_from_runs to judge, which
    // gives its own reason in `why`.
    if (nc_inq_att(nc, NC_GLOBAL, table_attr, &type, &len) != NC_NOERR || type != NC_INT ||
        !int_array_attribute(nc, table_attr, len, words))
      return why = "its table attribute is not one of whole numbers", false;
    if (!table_from_runs(words.data(), words.size(), n, t.labels, t.slots, why)) return false;
  } else if (!int_array_attribute(nc, label_attr, 8 * n, t.labels) || !int_array_attribute(nc, slot_attr, 3 * n, t.slots)) {
    return why = "its label and place attributes do not hold " + std::to_string(n) + " records", false;
  }
  nc_type type = NC_NAT;
  std::size_t text_len = 0;
  // A table without text records needs no text attribute, so its absence is a success with `text`
  // empty. If a text record does call for characters, share_out_texts finds too few and refuses
  // the table.
  if (nc_inq_att(nc, NC_GLOBAL, text_attr, &type, &text_len) != NC_NOERR) return true;
  if (type != NC_CHAR) return why = "its text attribute is not text", false;
  text.resize(text_len);
  if (text_len > 0 && nc_get_att_text(nc, NC_GLOBAL, text_attr, text.data()) != NC_NOERR)
    return why = "its text attribute cannot be read", false;
  return true;
}

// The table of earlier versions: variables, text in rows of a 2-D array
// (`rows` of `cols` characters).
bool read_variable_table(int nc, std::size_t n, record_table& t, std::vector<char>& text, std::size_t& text_rows,
                         std::size_t& text_cols, std::string& why) {
  std::size_t rows = 0, slot_rows = 0;
  if (!int_table_variable(nc, "record_label", 8, rows, t.labels) ||
      !int_table_variable(nc, "record_slot", 3, slot_rows, t.slots) || slot_rows != rows || rows < n ||
      (rows != n && !(n == 0 && rows == 1)))
    return why = "its record table does not hold " + std::to_string(n) + " records", false;
  // Only an empty table can shrink here: with n = 0 a single row is accepted, and its 8 label and
  // 3 slot numbers are dropped.
  t.labels.resize(8 * n);
  t.slots.resize(3 * n);
  int var = -1, ndims = 0, dims[NC_MAX_VAR_DIMS];
  nc_type type = NC_NAT;
  // Without this variable text_rows stays 0, so share_out_texts refuses the first text record it
  // meets.
  if (nc_inq_varid(nc, "record_text", &var) != NC_NOERR) return true;
  // The size limit is tested by division so that rows times columns cannot overflow: at 80
  // columns, up to 838860 rows pass. The std::max keeps a width of 0 from dividing by zero.
  if (nc_inq_var(nc, var, nullptr, &type, &ndims, dims, nullptr) != NC_NOERR || type != NC_CHAR || ndims != 2 ||
      nc_inq_dimlen(nc, dims[0], &text_rows) != NC_NOERR || nc_inq_dimlen(nc, dims[1], &text_cols) != NC_NOERR ||
      text_rows > earlier_text_most / std::max<std::size_t>(text_cols, 1))
    return why = "its text table is not one", false;
  text.resize(text_rows * text_cols);
  if (!text.empty() && nc_get_var_text(nc, var, text.data()) != NC_NOERR)
    return why = "its text table cannot be read", false;
  return true;
}

// The text of each text record, in order: one after another (or, in the
// earlier table, in the row its place names).
bool share_out_texts(record_table& t, std::size_t n, const std::vector<char>& text, bool earlier, std::size_t text_rows,
                     std::size_t text_cols, std::string& why) {
  // Offset of the next unread character when the texts lie one after another. It never passes
  // text.size(), which keeps the subtraction in the length test below from wrapping.
  std::size_t at = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::int32_t* label = t.labels.data() + 8 * k;
    if (t.slots[3 * k] != text_slot) continue;
    // The size comes from the label and is checked as a signed number before the cast, since a
    // negative one would turn into a huge length.
    const std::int64_t words = values_of(label);
    if (!xminy::records::is_text(label[0]) || words < 0 || words > field_values)
      return why = "record " + std::to_string(k + 1) + " is not a text record of a size a record holds", false;
    // A word holds 8 characters, so a text record of 3 words takes 24.
    const auto chars = static_cast<std::size_t>(8 * words);
    std::size_t from = at;
    if (earlier) {
      const auto row = static_cast<std::size_t>(std::max(t.slots[3 * k + 1], 0));
      if (row >= text_rows || chars > text_cols)
        return why = "the text of record " + std::to_string(k + 1) + " is not in its text table", false;
      // With rows of 80 characters, row 2 starts at 160. A text shorter than the row leaves the
      // rest of it unread.
      from = row * text_cols;
    } else if (t.slots[3 * k + 1] != static_cast<std::int32_t>(t.texts.size()) || chars > text.size() - at) {
      // In this layout the second slot number must be the text's own index, 0, 1, 2 and so on in
      // record order, so a table whose texts are numbered otherwise is refused.
      return why = "the text of record " + std::to_string(k + 1) + " is not in its text attribute", false;
    }
    t.texts.emplace_back(text.data() + from, chars);
    if (!earlier) at += chars;
  }
  // The lengths must use up the attribute exactly: texts of 2 and 3 words need 40 characters, and
  // a 41st means that labels and text disagree.
  if (!earlier && at != text.size()) return why = "its text attribute holds more than its text records", false;
  return true;
}

}  // namespace

// An empty result with `why` untouched means that the file has no record count attribute, thus no
// table; with a reason set, it has one that cannot be used. A negative `most_records` sets no
// limit.
std::optional<record_table> read_record_table(int nc, std::int64_t most_records, std::string& why) {
  std::int64_t count = 0;
  if (!int_attribute(nc, NC_GLOBAL, file_attr, count)) {
    // int_attribute fails both for an absent attribute and for one of the wrong type or length;
    // asking again tells the two apart, and only the second gets a reason.
    nc_type type = NC_NAT;
    std::size_t len = 0;
    if (nc_inq_att(nc, NC_GLOBAL, file_attr, &type, &len) == NC_NOERR) why = "its record count is not one whole number";
    return std::nullopt;
  }
  if (count < 0 || count > (std::int64_t{1} << 31)) {
    why = "its record count " + std::to_string(count) + " is not a count";
    return std::nullopt;
  }
  record_table t;
  const auto n = static_cast<std::size_t>(count);
  std::vector<char> text;
  std::size_t text_rows = 0, text_cols = 0, label_len = 0;
  nc_type type = NC_NAT;
  // Only the presence of the attribute matters here; the type and length received are not used.
  // Runs take precedence where a file also has the plain label attribute.
  const bool runs = nc_inq_att(nc, NC_GLOBAL, table_attr, &type, &label_len) == NC_NOERR;
  // Runs stand for more records than their own words: a count beyond what
  // the file could hold is not unfolded.
  if (runs && most_records >= 0 && count > most_records) {
    why = "its record count " + std::to_string(count) + " is more than the file holds";
    return std::nullopt;
  }
  // The variables are tried only when neither attribute form is there.
  const bool earlier = !runs && nc_inq_att(nc, NC_GLOBAL, label_attr, &type, &label_len) != NC_NOERR;
  const bool read = earlier ? read_variable_table(nc, n, t, text, text_rows, text_cols, why)
                            : read_attribute_table(nc, n, runs, t, text, why);
  if (!read || !share_out_texts(t, n, text, earlier, text_rows, text_cols, why)) return std::nullopt;
  return t;
}

}  // namespace xminy::bridge
