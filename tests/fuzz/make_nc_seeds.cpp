// Seeds for the nc2rec harness: small classic netCDF files of the two kinds
// nc2rec reads, a file of the field (levels, a north-to-south grid from
// -180, packed values with a fill value) and a file with a record table.
//
//   make_nc_seeds DIR     writes DIR/nc2rec/*.nc
#include <netcdf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Ends the program at the first failed netCDF call, so the ids and later steps need no checks of
// their own; nc_strerror turns the status into words.
void must(int status) {
  if (status != NC_NOERR) {
    std::fprintf(stderr, "make_nc_seeds: %s\n", nc_strerror(status));
    std::exit(1);
  }
}

void field_file(const std::string& path) {
  int nc = -1, t = -1, p = -1, y = -1, x = -1, v = -1;
  must(nc_create(path.c_str(), NC_CLOBBER, &nc));
  must(nc_def_dim(nc, "time", NC_UNLIMITED, &t));
  must(nc_def_dim(nc, "plev", 2, &p));
  must(nc_def_dim(nc, "lat", 3, &y));
  must(nc_def_dim(nc, "lon", 4, &x));
  int tv = -1, pv = -1, yv = -1, xv = -1;
  must(nc_def_var(nc, "time", NC_DOUBLE, 1, &t, &tv));
  // The count is given by hand because a text attribute is stored without a terminating zero; 23
  // is the exact length of this string and must change with it.
  must(nc_put_att_text(nc, tv, "units", 23, "days since 2000-01-01 0"));
  must(nc_def_var(nc, "plev", NC_DOUBLE, 1, &p, &pv));
  must(nc_put_att_text(nc, pv, "axis", 1, "Z"));
  must(nc_def_var(nc, "lat", NC_DOUBLE, 1, &y, &yv));
  must(nc_put_att_text(nc, yv, "units", 13, "degrees_north"));
  must(nc_def_var(nc, "lon", NC_DOUBLE, 1, &x, &xv));
  must(nc_put_att_text(nc, xv, "units", 12, "degrees_east"));
  // Slowest dimension first: a classic file wants the unlimited dimension in front, and lon varies
  // fastest in the values.
  const int dims[4] = {t, p, y, x};
  must(nc_def_var(nc, "ta", NC_SHORT, 4, dims, &v));
  const short fill = -32767;
  const double scale = 0.01, offset = 250;
  must(nc_put_att_short(nc, v, "_FillValue", NC_SHORT, 1, &fill));
  must(nc_put_att_double(nc, v, "scale_factor", NC_DOUBLE, 1, &scale));
  must(nc_put_att_double(nc, v, "add_offset", NC_DOUBLE, 1, &offset));
  // A classic file takes data only after define mode is left, so all dimensions, variables and
  // attributes come before this call.
  must(nc_enddef(nc));
  const double times[2] = {15.5, 45}, levels[2] = {85000, 50000}, lats[3] = {60, 0, -60}, lons[4] = {-180, -90, 0, 90};
  const std::size_t start = 0, two = 2;
  // The unlimited dimension has length 0 until something is written, so the time values need an
  // explicit count of 2, while the fixed axes can be written whole.
  must(nc_put_vara_double(nc, tv, &start, &two, times));
  must(nc_put_var_double(nc, pv, levels));
  must(nc_put_var_double(nc, yv, lats));
  must(nc_put_var_double(nc, xv, lons));
  short values[2 * 2 * 3 * 4];
  // Value i unpacks to 250 + i, since i * 100 * 0.01 = i; the last one, 4700, gives 297. Index 5
  // is the fill value, at time 0, level 0, lat 0 and lon -90 (5 = 1 * 4 + 1).
  for (int i = 0; i < 48; ++i) values[i] = static_cast<short>(i == 5 ? fill : i * 100);
  const std::size_t s4[4] = {0, 0, 0, 0}, c4[4] = {2, 2, 3, 4};
  must(nc_put_vara_short(nc, v, s4, c4, values));
  must(nc_close(nc));
}

// What rec2nc writes for two GRID records of one name and a text record.
// A file as rec2nc writes it: its record table as runs (runs), or one
// record after another, as earlier versions wrote it.
void table_file(const std::string& path, bool runs) {
  int nc = -1, t = -1, l = -1, y = -1, x = -1, v = -1;
  must(nc_create(path.c_str(), NC_CLOBBER, &nc));
  must(nc_def_dim(nc, "time", NC_UNLIMITED, &t));
  must(nc_def_dim(nc, "lev", 1, &l));
  must(nc_def_dim(nc, "lat", 2, &y));
  must(nc_def_dim(nc, "lon", 3, &x));
  int tv = -1, lv = -1;
  must(nc_def_var(nc, "time", NC_INT, 1, &t, &tv));
  must(nc_def_var(nc, "lev", NC_INT, 1, &l, &lv));
  const int dims[4] = {t, l, y, x};
  must(nc_def_var(nc, "TEMP", NC_DOUBLE, 4, dims, &v));
  const int group = 0, records = 3;
  must(nc_put_att_text(nc, v, "xminy_name", 4, "TEMP"));
  must(nc_put_att_text(nc, v, "xminy_kind", 4, "GRID"));
  must(nc_put_att_int(nc, v, "xminy_group", NC_INT, 1, &group));
  const auto code = [](const char* s) { return static_cast<int>(s[0] | s[1] << 8 | s[2] << 16 | static_cast<unsigned>(s[3]) << 24); };
  const int labels[24] = {code("GRID"), 0, code("TEMP"), 500, 3, 2, 0, 0, code("GRID"), 6, code("TEMP"), 500, 3, 2, 0, 1,
                          code("LABL"), 0, code("INFO"), 1, 10, 1, 0, 0};
  const int slots[9] = {0, 0, 0, 0, 1, 0, -1, 0, 0};
  must(nc_put_att_int(nc, NC_GLOBAL, "xminy_record_file", NC_INT, 1, &records));
  if (runs) {
    // Two runs: the two steps of TEMP as one record repeated 6 steps
    // later, then the text record by itself.
    int table[2 * 2 + 4 * 11] = {1, 2};
    int* at = table + 2;
    for (int c = 0; c < 8; ++c) *at++ = labels[c];
    for (int c = 0; c < 3; ++c) *at++ = slots[c];
    const int step[11] = {0, 6, 0, 0, 0, 0, 0, 1, 0, 1, 0};
    for (int c = 0; c < 11; ++c) *at++ = step[c];
    *at++ = 1;
    *at++ = 1;
    for (int c = 0; c < 8; ++c) *at++ = labels[16 + c];
    for (int c = 0; c < 3; ++c) *at++ = slots[6 + c];
    for (int c = 0; c < 11; ++c) *at++ = 0;
    must(nc_put_att_int(nc, NC_GLOBAL, "xminy_record_table", NC_INT, static_cast<std::size_t>(at - table), table));
  } else {
    must(nc_put_att_int(nc, NC_GLOBAL, "xminy_record_label", NC_INT, 24, labels));
    must(nc_put_att_int(nc, NC_GLOBAL, "xminy_record_slot", NC_INT, 9, slots));
  }
  const std::string text(80, 'T');
  must(nc_put_att_text(nc, NC_GLOBAL, "xminy_record_text", text.size(), text.data()));
  must(nc_enddef(nc));
  const int steps[2] = {0, 6}, level = 500;
  const std::size_t start = 0, two = 2;
  must(nc_put_vara_int(nc, tv, &start, &two, steps));
  must(nc_put_var_int(nc, lv, &level));
  double values[12];
  for (int i = 0; i < 12; ++i) values[i] = 270 + i;
  const std::size_t s4[4] = {0, 0, 0, 0}, c4[4] = {2, 1, 2, 3};
  must(nc_put_vara_double(nc, v, s4, c4, values));
  must(nc_close(nc));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_nc_seeds DIR\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/nc2rec";
  std::filesystem::create_directories(dir);
  field_file(dir + "/field.nc");
  table_file(dir + "/table.nc", false);
  table_file(dir + "/runs.nc", true);
  return 0;
}
