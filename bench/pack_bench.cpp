// Packing speed: one full field (as many values as a field array holds) packed and unpacked at the
// widths of densities 4, 2, 5 and 32, beside a plain copy of the same array
// as the floor. Run: build/release/bench/pack_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "xminy/packing/bytes.h"
#include "xminy/packing/pacfld.h"
#include "xminy/packing/stream.h"
#include "xminy/records/label.h"
#include "xminy/run/machtyp.h"

using namespace xminy;

namespace {

constexpr auto field_values = static_cast<std::int64_t>(records::field_values);

// Lays the values out 256 to a row, so index 300 falls at lon 44, lat 1. The i % 13 term adds a
// ripple of 0 to 0.12 on top of the smooth waves.
std::vector<double> temperature_field() {
  std::vector<double> x(field_values);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double lon = static_cast<double>(i % 256), lat = static_cast<double>(i / 256);
    x[i] = 270.0 + 40.0 * std::cos(lat / 81.0) + 5.0 * std::sin(lon / 20.0) + 0.01 * static_cast<double>(i % 13);
  }
  return x;
}

void pack(benchmark::State& state) {
  // The machine description has to be set before the first packing call, since the code routines
  // take their stride from it.
  run::set_machtyp();
  const int nbits = static_cast<int>(state.range(0));
  std::vector<double> x = temperature_field();
  std::vector<std::int32_t> pak(static_cast<std::size_t>(packing::detail::stream_words(nbits, field_values)));
  double xmin = 0, xmax = 0;
  for (auto _ : state) {
    packing::pacfld(x, pak, field_values, nbits, xmin, xmax, 1);
    benchmark::DoNotOptimize(pak.data());
  }
  state.SetItemsProcessed(state.iterations() * field_values);
}

void unpack(benchmark::State& state) {
  run::set_machtyp();
  const int nbits = static_cast<int>(state.range(0));
  std::vector<double> x = temperature_field();
  std::vector<std::int32_t> pak(static_cast<std::size_t>(packing::detail::stream_words(nbits, field_values)));
  double xmin = 0, xmax = 0;
  packing::pacfld(x, pak, field_values, nbits, xmin, xmax, 1);
  for (auto _ : state) {
    // Each pass starts from fresh copies of the packed range, so whatever a call leaves in lo and
    // hi cannot carry over into the next pass.
    double lo = xmin, hi = xmax;
    packing::pacfld(x, pak, field_values, nbits, lo, hi, -1);
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(state.iterations() * field_values);
}

void copy_floor(benchmark::State& state) {
  const std::vector<double> x = temperature_field();
  std::vector<double> y(x.size());
  for (auto _ : state) {
    std::memcpy(y.data(), x.data(), 8 * x.size());
    benchmark::DoNotOptimize(y.data());
    // Makes the compiler treat the copied bytes as read, so the memcpy cannot be dropped from the
    // timed loop.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * field_values);
}

}  // namespace

BENCHMARK(copy_floor);
// The arguments are bit widths, 64 / density in whole numbers: density 4 gives 16, 2 gives 32, 5
// gives 12 and 32 gives 2.
BENCHMARK(pack)->Arg(16)->Arg(32)->Arg(12)->Arg(2);
BENCHMARK(unpack)->Arg(16)->Arg(32)->Arg(12)->Arg(2);
BENCHMARK_MAIN();
