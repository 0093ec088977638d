// nc2rec: netCDF as a record file.
//
//   nc2rec [--density N] IN.nc OUT.rec
//
// A file written by rec2nc comes back as the record file it was made from:
// every record in its place with its label words; at densities 0 and 1 byte
// for byte, at packed densities packed again from the values rec2nc kept.
//
// Any other netCDF file becomes "GRID" fields: every (lat, lon) slice of
// every numeric variable whose last two dimensions are a latitude and a
// longitude, variable by variable in the file's order, time outside level.
// The label: kind "GRID", the variable name's first four characters, the
// time coordinate's value as the step and the level coordinate's as the
// level (when whole numbers; otherwise their index), the two dimensions, and
// the density of --density (0 by default). scale_factor and add_offset are
// applied; a value equal to _FillValue or missing_value becomes a NaN.
//
// Everything is checked before anything is written: a file with nothing to
// map, or a slice larger than the field arrays, is refused and no output
// file is made.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "xminy/bridge/common.h"
#include "xminy/records/fields.h"
#include "xminy/records/label.h"
#include "xminy/run/endings.h"
#include "xminy/units/units.h"

using namespace xminy;

namespace {

constexpr const char* tool = "NC2REC";
constexpr int out_unit = 1;

constexpr const char* usage =
    "usage: nc2rec [--density N] IN.nc OUT.rec\n"
    "Writes the netCDF file IN.nc as a record file. A file written by rec2nc comes\n"
    "back as the record file it was made from; any other file becomes GRID fields,\n"
    "one per (lat, lon) slice of every numeric variable.\n"
    "  --density N   packing density of the fields written (0 by default; at most 4\n"
    "                is written, a higher one is lowered to 4 with a warning)\n"
    "The listing shows every record written. See nc2rec(1).";

std::array<double, bridge::field_values> field;
std::string in_path, out_path;
bool output_open = false;

void must(int status, const std::string& what) {
  bridge::check(status, what, tool, output_open ? out_path : std::string());
}

int text_attribute(int nc, int var, const char* name, std::string& value) {
  std::size_t len = 0;
  if (nc_inq_attlen(nc, var, name, &len) != NC_NOERR) return 0;
  value.assign(len, '\0');
  if (len > 0 && nc_get_att_text(nc, var, name, value.data()) != NC_NOERR) return 0;
  return 1;
}

bool double_attribute(int nc, int var, const char* name, double& value) {
  std::size_t len = 0;
  nc_type type = NC_NAT;
  if (nc_inq_att(nc, var, name, &type, &len) != NC_NOERR || len < 1 || type == NC_CHAR || type == NC_STRING) return false;
  std::vector<double> all(len);
  if (nc_get_att_double(nc, var, name, all.data()) != NC_NOERR) return false;
  value = all[0];
  return true;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// What a dimension is, from its coordinate variable's attributes or, without
// one, from its name.
enum class axis { other, time, level, lat, lon };

axis axis_of(int nc, int dim) {
  char name_buf[NC_MAX_NAME + 1];
  if (nc_inq_dimname(nc, dim, name_buf) != NC_NOERR) return axis::other;
  const std::string name = lower(name_buf);
  int var = -1;
  if (nc_inq_varid(nc, name_buf, &var) == NC_NOERR) {
    std::string a, standard, units;
    text_attribute(nc, var, "axis", a);
    text_attribute(nc, var, "standard_name", standard);
    text_attribute(nc, var, "units", units);
    a = lower(a);
    if (a == "y" || standard == "latitude" || units.starts_with("degrees_north") || units.starts_with("degree_north"))
      return axis::lat;
    if (a == "x" || standard == "longitude" || units.starts_with("degrees_east") || units.starts_with("degree_east"))
      return axis::lon;
    if (a == "t" || standard == "time" || units.find(" since ") != std::string::npos) return axis::time;
    if (a == "z") return axis::level;
  }
  if (name == "lat" || name == "latitude" || name == "y" || name == "rlat") return axis::lat;
  if (name == "lon" || name == "longitude" || name == "x" || name == "rlon") return axis::lon;
  if (name == "time" || name == "t") return axis::time;
  if (name == "lev" || name == "level" || name == "plev" || name == "depth" || name == "height" || name == "z")
    return axis::level;
  return axis::other;
}

// The label value of index i along a dimension: its coordinate's value when
// that is a whole number within 32 bits, otherwise the index.
std::int32_t coordinate(int nc, int dim, std::size_t i) {
  char name[NC_MAX_NAME + 1];
  int var = -1;
  double v = 0;
  if (nc_inq_dimname(nc, dim, name) == NC_NOERR && nc_inq_varid(nc, name, &var) == NC_NOERR &&
      nc_get_var1_double(nc, var, &i, &v) == NC_NOERR && std::isfinite(v) && v == std::floor(v) &&
      std::fabs(v) <= 2147483647.0)
    return static_cast<std::int32_t>(v);
  return static_cast<std::int32_t>(i);
}

struct mapped_variable {
  int var;
  std::string name;
  std::vector<int> dims;
  std::vector<std::size_t> sizes;
  double scale = 1.0, offset = 0.0, fill = 0.0, missing = 0.0;
  bool has_scale = false, has_offset = false, has_fill = false, has_missing = false;
};

void open_output() {
  if (const int err = units::open_unit(out_unit, out_path, units::form::unformatted, false))
    units::fatal(0, "the output \"" + out_path + "\" could not be opened", err);
  output_open = true;
  bridge::remove_on_failure(out_path);
}

void put(std::array<std::int32_t, 8> label, std::int64_t values) {
  const auto ibuf = records::icom.ibuf();
  std::copy(label.begin(), label.end(), ibuf.begin());
  records::putfld2(out_unit, std::span<double>(field).first(static_cast<std::size_t>(values)), ibuf, records::idat_words);
  bridge::list_label(label.data());
}

// A file written by rec2nc: its records in their order.
std::int64_t from_record_table(int nc, int records_count, bool override_density, int density) {
  int label_var = -1, slot_var = -1, text_var = -1;
  must(nc_inq_varid(nc, bridge::record_label_var, &label_var), "the record labels of \"" + in_path + "\"");
  must(nc_inq_varid(nc, bridge::record_slot_var, &slot_var), "the record places of \"" + in_path + "\"");
  nc_inq_varid(nc, bridge::record_text_var, &text_var);
  // The variables by their group index.
  int nvars = 0;
  must(nc_inq_nvars(nc, &nvars), "the variables of \"" + in_path + "\"");
  std::map<int, int> group_var;
  for (int v = 0; v < nvars; ++v) {
    int g = -1;
    if (nc_get_att_int(nc, v, bridge::group_attr, &g) == NC_NOERR) group_var[g] = v;
  }
  // The record table in one read: a few bytes per record.
  const auto n = static_cast<std::size_t>(std::max(records_count, 0));
  std::vector<std::int32_t> labels(8 * n), slots(3 * n);
  if (n > 0) {
    const std::size_t start[2] = {0, 0}, eight[2] = {n, 8}, three[2] = {n, 3};
    must(nc_get_vara_int(nc, label_var, start, eight, labels.data()), "the record labels");
    must(nc_get_vara_int(nc, slot_var, start, three, slots.data()), "the record places");
  }
  open_output();
  bridge::progress bar("nc2rec", records_count, records_count > 5000);
  for (std::size_t k = 0; k < n; ++k) {
    std::array<std::int32_t, 8> label{};
    std::copy_n(labels.begin() + static_cast<std::ptrdiff_t>(8 * k), 8, label.begin());
    const std::int32_t* slot = slots.data() + 3 * k;
    std::int64_t len = 0, nwds = 0;
    std::int32_t npack = 0;
    records::lblchk(len, nwds, npack, label);
    if (nwds > bridge::field_values) bridge::fail(tool, -3, "a record of " + std::to_string(nwds) + " values", out_path);
    if (slot[0] == bridge::text_slot) {
      std::fill(field.begin(), field.begin() + nwds, 0.0);
      const std::size_t start[2] = {static_cast<std::size_t>(slot[1]), 0};
      const std::size_t count[2] = {1, static_cast<std::size_t>(8 * nwds)};
      if (text_var >= 0 && count[1] > 0)
        must(nc_get_vara_text(nc, text_var, start, count, reinterpret_cast<char*>(field.data())), "a text record");
    } else if (slot[0] >= 0) {
      if (!group_var.contains(slot[0]))
        bridge::fail(tool, -2, "\"" + in_path + "\" lacks the variable of record " + std::to_string(k + 1), out_path);
      // The slice read is the label's own shape: it must hold exactly the
      // values the label gives, which the field array holds.
      const std::int64_t ny = std::abs(std::int64_t{label[5]}), nx = std::abs(std::int64_t{label[4]});
      if (ny * nx * (records::is_complex(label[0]) ? 2 : 1) != nwds)
        bridge::fail(tool, -2, "record " + std::to_string(k + 1) + " of the record table of \"" + in_path +
                                   "\" does not agree with its label", out_path);
      const std::size_t start[5] = {static_cast<std::size_t>(slot[1]), static_cast<std::size_t>(slot[2]), 0, 0, 0};
      const std::size_t count[5] = {1, 1, static_cast<std::size_t>(ny), static_cast<std::size_t>(nx), 2};
      must(nc_get_vara_double(nc, group_var[slot[0]], start, count, field.data()), "a field");
      if (override_density) label[7] = density;
    }
    put(label, slot[0] == bridge::empty_slot ? 0 : nwds);
    bar.step(static_cast<std::int64_t>(k + 1));
  }
  return records_count;
}

// Any other file: every (lat, lon) slice of every numeric variable.
std::int64_t from_variables(int nc, int density) {
  int nvars = 0;
  must(nc_inq_nvars(nc, &nvars), "the variables of \"" + in_path + "\"");
  std::vector<mapped_variable> mapped;
  for (int v = 0; v < nvars; ++v) {
    char name[NC_MAX_NAME + 1];
    nc_type type = NC_NAT;
    int ndims = 0;
    int dims[NC_MAX_VAR_DIMS];
    must(nc_inq_var(nc, v, name, &type, &ndims, dims, nullptr), "a variable of \"" + in_path + "\"");
    if (type == NC_CHAR || type == NC_STRING || type > NC_STRING || ndims < 2) continue;
    if (axis_of(nc, dims[ndims - 2]) != axis::lat || axis_of(nc, dims[ndims - 1]) != axis::lon) continue;
    mapped_variable m{v, name, std::vector<int>(dims, dims + ndims), {}};
    for (int d : m.dims) {
      std::size_t n = 0;
      must(nc_inq_dimlen(nc, d, &n), "a dimension of \"" + in_path + "\"");
      m.sizes.push_back(n);
    }
    const std::size_t ny = m.sizes[m.sizes.size() - 2], nx = m.sizes.back();
    if (nx * ny > static_cast<std::size_t>(bridge::field_values) || nx > 2147483647 || ny > 2147483647)
      bridge::fail(tool, -3, "the variable " + m.name + " of \"" + in_path + "\" has slices of " + std::to_string(ny) + " x " + std::to_string(nx) + " values");
    m.has_scale = double_attribute(nc, v, "scale_factor", m.scale);
    m.has_offset = double_attribute(nc, v, "add_offset", m.offset);
    m.has_fill = double_attribute(nc, v, "_FillValue", m.fill);
    m.has_missing = double_attribute(nc, v, "missing_value", m.missing);
    mapped.push_back(m);
  }
  if (mapped.empty())
    bridge::fail(tool, -2, "\"" + in_path + "\" holds no numeric variable whose last two dimensions are a latitude and a longitude; nothing was written");

  open_output();
  std::int64_t written = 0;
  for (const mapped_variable& m : mapped) {
    const std::size_t rank = m.dims.size();
    const std::size_t ny = m.sizes[rank - 2], nx = m.sizes[rank - 1];
    std::size_t slices = 1;
    for (std::size_t d = 0; d + 2 < rank; ++d) slices *= m.sizes[d];
    std::string four = m.name.substr(0, 4);
    four.resize(4, ' ');
    for (std::size_t s = 0; s < slices; ++s) {
      // The leading indices of slice s, the last leading dimension fastest.
      std::vector<std::size_t> start(rank, 0), count(rank, 1);
      std::size_t rest = s;
      for (std::size_t d = rank - 2; d-- > 0;) {
        start[d] = rest % m.sizes[d];
        rest /= m.sizes[d];
      }
      count[rank - 2] = ny;
      count[rank - 1] = nx;
      must(nc_get_vara_double(nc, m.var, start.data(), count.data(), field.data()), "the variable " + m.name);
      const std::size_t n = nx * ny;
      for (std::size_t i = 0; i < n; ++i) {
        double& x = field[i];
        if ((m.has_fill && x == m.fill) || (m.has_missing && x == m.missing)) {
          x = std::numeric_limits<double>::quiet_NaN();
          continue;
        }
        if (m.has_scale) x = x * m.scale;
        if (m.has_offset) x = x + m.offset;
      }
      // The step from the first leading dimension, the level from the second.
      std::int32_t step = 0, level = 0;
      if (rank >= 3) step = coordinate(nc, m.dims[0], start[0]);
      if (rank >= 4) level = coordinate(nc, m.dims[1], start[1]);
      if (rank == 3 && axis_of(nc, m.dims[0]) == axis::level) {
        level = step;
        step = 0;
      }
      put({records::code_of("GRID"), step, records::code_of(four), level, static_cast<std::int32_t>(nx),
           static_cast<std::int32_t>(ny), 0, density},
          static_cast<std::int64_t>(n));
      ++written;
    }
  }
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  bridge::start(tool, usage, argc, argv);

  std::vector<std::string> positional;
  bool override_density = false;
  int density = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--density" && i + 1 < argc) {
      char* end = nullptr;
      const long d = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || d < 0 || d > 32) bridge::fail(tool, -1, "--density takes a density from 0 to 32, not " + std::string(argv[i]));
      density = static_cast<int>(d);
      override_density = true;
    } else if (a.starts_with("--") && a != "--") {
      bridge::fail(tool, -1, "the option " + a + " is not known, or lacks its value (see nc2rec --help)");
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) bridge::fail(tool, -1, "nc2rec takes an input netCDF file and an output record file (see nc2rec --help)");
  in_path = positional[0];
  out_path = positional[1];
  if (bridge::same_file(in_path, out_path))
    bridge::fail(tool, -4, "the output \"" + out_path + "\" is the input file; nothing was written");

  int nc = -1;
  std::size_t block = std::size_t{4} << 20;  // large blocks for the classic format's own buffering
  if (const int status = nc__open(in_path.c_str(), NC_NOWRITE, &block, &nc); status != NC_NOERR)
    bridge::fail(tool, -1, "\"" + in_path + "\" cannot be read as netCDF: " + nc_strerror(status) + "; nothing was written");
  int records_count = 0;
  const bool ours = nc_get_att_int(nc, NC_GLOBAL, bridge::file_attr, &records_count) == NC_NOERR;
  const std::int64_t written = ours ? from_record_table(nc, records_count, override_density, density) : from_variables(nc, density);
  nc_close(nc);
  bridge::finish(tool, written, "WRITTEN");
}
