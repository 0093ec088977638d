// mkworkload: writes the benchmark's record files.
//
//   mkworkload DIR [--scale S]
//   mkworkload DIR --shape ILGxILAT --fields N
//
// File 1 holds 1000 x S fields of 256 x 255 "GRID" reals (time steps 0, 1,
// ...), smooth temperature-like values between about 230 and 310 with a
// little noise; file 2 a second such set (pairwise) and its first field
// alone (broadcast), and file 1's first field alone (one field minus one
// field). Each at density 0 and density 4:
//   DIR/dD_1.rec DIR/dD_2.rec DIR/dD_2one.rec DIR/dD_1one.rec  (D = 0, 4)
// With --shape, N fields of that shape at density 4 and the first alone,
// for the comparison of one thread with two on fields large and small:
//   DIR/ILGxILAT_1.rec DIR/ILGxILAT_2one.rec
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "xminy/records/fields.h"
#include "xminy/records/label.h"
#include "xminy/units/units.h"

using namespace xminy;

namespace {

std::int32_t ilg = 256, ilat = 255;

void make_field(std::vector<double>& g, int set, int step, std::uint64_t& noise) {
  for (int j = 0; j < ilat; ++j) {
    const double lat = ilat > 1 ? (static_cast<double>(j) - (ilat - 1) / 2.0) / ((ilat - 1) / 2.0) * 1.5 : 0.0;
    for (int i = 0; i < ilg; ++i) {
      const double lon = static_cast<double>(i) / ilg * 6.283185307179586;
      noise = noise * 6364136223846793005ull + 1442695040888963407ull;
      const double jitter = static_cast<double>(noise >> 40) / static_cast<double>(1u << 24) - 0.5;
      g[static_cast<std::size_t>(j * ilg + i)] = 270.0 + 38.0 * std::cos(lat) - 12.0 * std::sin(lat * 2.0) +
                                                 3.0 * std::sin(lon + 0.01 * step + set) + 0.2 * jitter;
    }
  }
}

void write_set(const std::string& path, int unit, int set, int fields, std::int32_t density) {
  if (const int err = units::open_unit(unit, path, units::form::unformatted, false))
    units::fatal(unit, "cannot open " + path, err);
  units::rewind_unit(unit);
  std::vector<double> g(static_cast<std::size_t>(ilg * ilat));
  std::uint64_t noise = 12345u + static_cast<unsigned>(set);
  const auto ibuf = records::icom.ibuf();
  for (int step = 0; step < fields; ++step) {
    make_field(g, set, step, noise);
    const std::int32_t label[8] = {records::code_of("GRID"), step, records::code_of("TEMP"), 850, ilg, ilat, 0,
                                   density};
    std::copy(label, label + 8, ibuf.begin());
    records::putfld2(unit, g, ibuf, records::idat_words);
  }
  units::close_unit(unit);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[2]) == "--shape" && std::string(argv[4]) == "--fields") {
    const std::string dir = argv[1], shape = argv[3];
    if (std::sscanf(shape.c_str(), "%dx%d", &ilg, &ilat) != 2 || ilg < 1 || ilat < 1 || ilg * ilat > 65341) {
      std::fprintf(stderr, "mkworkload: --shape takes ILGxILAT, as 64x32\n");
      return 2;
    }
    run::set_machtyp();
    const int fields = std::max(1, std::atoi(argv[5]));
    write_set(dir + "/" + shape + "_1.rec", 11, 1, fields, 4);
    write_set(dir + "/" + shape + "_2one.rec", 12, 2, 1, 4);
    std::printf("wrote %d fields of %s in %s\n", fields, shape.c_str(), dir.c_str());
    return 0;
  }
  if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--scale")) {
    std::fprintf(stderr, "usage: mkworkload DIR [--scale S]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const double scale = argc == 4 ? std::atof(argv[3]) : 1.0;
  const int fields = std::max(1, static_cast<int>(1000 * scale + 0.5));
  run::set_machtyp();
  for (const std::int32_t density : {0, 4}) {
    const std::string d = dir + "/d" + std::to_string(density) + "_";
    write_set(d + "1.rec", 11, 1, fields, density);
    write_set(d + "2.rec", 12, 2, fields, density);
    write_set(d + "2one.rec", 13, 2, 1, density);
    write_set(d + "1one.rec", 14, 1, 1, density);
  }
  std::printf("wrote %d fields per file in %s\n", fields, dir.c_str());
  return 0;
}
