// The codec's kernels as one vector unit runs them: built once per x86-64
// level (-march=x86-64-v2, -v3, -v4, and the baseline) from the same sources,
// and once with the library's own choice at start. Each prints one digest
// per case (the packed words, the values a reader gets back, the extremes,
// and the byte-order helpers' output); the test compares every level the
// host can run against the library's choice. `--levels` prints the levels
// this host can run.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "xminy/packing/pacfld.h"
#include "xminy/packing/stream.h"
#include "xminy/units/byteorder.h"

namespace {

struct digest {
  std::uint64_t h = 0xcbf29ce484222325u;
  void add(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3u;
  }
};

// A reproducible spread of values (no library generator: its output is not
// fixed across versions).
std::vector<double> spread(std::size_t n, std::uint64_t seed, double scale) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    v[i] = (static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5) * scale;
  }
  return v;
}

std::vector<std::vector<double>> cases() {
  const double tiny = std::numeric_limits<double>::denorm_min();
  std::vector<std::vector<double>> c;
  c.push_back(spread(4099, 1, 600.0));                       // not a whole number of runs or words
  c.push_back(spread(65341, 2, 1.0));                        // the largest field
  std::vector<double> zeros = spread(1001, 3, 2.0);
  for (std::size_t i = 0; i < zeros.size(); i += 7) zeros[i] = (i % 2) ? -0.0 : 0.0;
  c.push_back(zeros);
  std::vector<double> sub = spread(777, 4, 1.0);
  for (double& x : sub) x *= 1e-310;                         // subnormals
  sub[5] = tiny;
  sub[6] = -tiny;
  c.push_back(sub);
  std::vector<double> huge = spread(513, 5, 1.0);
  huge[0] = 1e300;
  huge[1] = -1e300;                                          // a range beyond the largest double
  c.push_back(huge);
  std::vector<double> nan = spread(300, 6, 10.0);
  nan[17] = std::numeric_limits<double>::quiet_NaN();
  nan[18] = std::numeric_limits<double>::infinity();
  c.push_back(nan);
  c.push_back(std::vector<double>(257, -3.25));              // constant
  return c;
}

int levels() {
  __builtin_cpu_init();
  std::printf("x86-64%s%s%s\n", __builtin_cpu_supports("x86-64-v2") ? " x86-64-v2" : "",
              __builtin_cpu_supports("x86-64-v3") ? " x86-64-v3" : "", __builtin_cpu_supports("x86-64-v4") ? " x86-64-v4" : "");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--levels") return levels();
  using namespace xminy;
  const std::vector<std::vector<double>> all = cases();
  for (std::size_t k = 0; k < all.size(); ++k) {
    for (int nbits = 2; nbits <= 32; ++nbits) {
      std::vector<double> x = all[k];
      std::vector<std::int32_t> pak(x.size() + 64, 0x5a5a5a5a);
      double xmin = 0, xmax = 0;
      const run::fault f = packing::pack_field(x, pak, static_cast<std::int64_t>(x.size()), nbits, xmin, xmax);
      digest d;
      d.add(&f.code, sizeof f.code);
      d.add(pak.data(), pak.size() * sizeof pak[0]);
      d.add(x.data(), x.size() * sizeof x[0]);
      d.add(&xmin, sizeof xmin);
      d.add(&xmax, sizeof xmax);
      // The values a reader rebuilds from the stream alone.
      std::vector<double> back(x.size(), 7.0);
      const run::fault g = packing::unpack_field(back, pak, static_cast<std::int64_t>(x.size()), nbits, xmin, xmax);
      d.add(&g.code, sizeof g.code);
      d.add(back.data(), back.size() * sizeof back[0]);
      // The difference in one pass, less a field of the same spread, and
      // packed again with the extremes found on the way.
      const std::vector<double> b = spread(x.size(), 100 + k, 3.0);
      std::vector<double> diff(x.size(), 7.0);
      double dmin = 0, dmax = 0;
      const run::fault h = packing::unpack_minus(diff, pak, static_cast<std::int64_t>(x.size()), nbits, xmin, xmax, b,
                                                 dmin, dmax);
      std::vector<std::int32_t> again(pak.size(), 0x3c3c3c3c);
      const run::fault i = packing::pack_scanned(diff, again, static_cast<std::int64_t>(x.size()), nbits, dmin, dmax);
      d.add(&h.code, sizeof h.code);
      d.add(&i.code, sizeof i.code);
      d.add(diff.data(), diff.size() * sizeof diff[0]);
      d.add(again.data(), again.size() * sizeof again[0]);
      d.add(&dmin, sizeof dmin);
      d.add(&dmax, sizeof dmax);
      // The same on streams in the file's byte order, both fields packed.
      std::vector<std::int32_t> bpak(pak.size(), 0);
      std::vector<double> bv = b;
      double bmin = 0, bmax = 0;
      const run::fault j = packing::pack_codes(bv, bpak, static_cast<std::int64_t>(x.size()), nbits, bmin, bmax);
      std::vector<std::int32_t> file_a(pak.size()), file_b(bpak.size());
      units::convert(reinterpret_cast<unsigned char*>(file_a.data()), reinterpret_cast<const unsigned char*>(pak.data()),
                     pak.size() * 4, units::byte_order::swap32);
      units::convert(reinterpret_cast<unsigned char*>(file_b.data()), reinterpret_cast<const unsigned char*>(bpak.data()),
                     bpak.size() * 4, units::byte_order::swap32);
      std::vector<double> pair(x.size(), 7.0);
      const run::fault l = packing::detail::unpack_pair_minus_in_file_order(
          pair, {file_a, nbits, xmin, xmax}, {file_b, nbits, bmin, bmax}, static_cast<std::int64_t>(x.size()), dmin, dmax);
      std::vector<std::int32_t> file_again(pak.size(), 0x3c3c3c3c);
      const run::fault m =
          packing::detail::pack_in_file_order(pair, file_again, static_cast<std::int64_t>(x.size()), nbits, dmin, dmax, true);
      for (const run::fault* e : {&j, &l, &m}) d.add(&e->code, sizeof e->code);
      d.add(pair.data(), pair.size() * sizeof pair[0]);
      d.add(file_again.data(), file_again.size() * sizeof file_again[0]);
      std::printf("case %zu nbits %d %016llx\n", k, nbits, static_cast<unsigned long long>(d.h));
    }
    // The byte-order helpers over the same bytes.
    std::vector<unsigned char> in(all[k].size() * 8), out(in.size()), copy(in.size());
    std::memcpy(in.data(), all[k].data(), in.size());
    digest d;
    for (const units::byte_order order : {units::byte_order::swap32, units::byte_order::swap64}) {
      units::convert(out.data(), in.data(), in.size(), order, copy.data());
      d.add(out.data(), out.size());
      d.add(copy.data(), copy.size());
    }
    std::printf("case %zu byteorder %016llx\n", k, static_cast<unsigned long long>(d.h));
  }
  return 0;
}
