// Writes the seed corpora of the fuzz harnesses from the test fixtures:
// well-formed fields of every kind and density, and some damaged ones.
//
//   make_seeds DIR    (creates DIR/reader, DIR/random, DIR/xminy, DIR/packing and DIR/codec)
#include <bit>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>

#include "support/packed.h"
#include "support/recfile.h"

using fixture::bytes;
using fixture::label;

namespace {

std::vector<double> wave(std::size_t n) {
  std::vector<double> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(250.0 + 30.0 * std::sin(0.3 * static_cast<double>(i)));
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path root = argv[1];
  std::filesystem::create_directories(root / "reader");
  std::filesystem::create_directories(root / "xminy");
  std::filesystem::create_directories(root / "packing");
  std::filesystem::create_directories(root / "codec");
  std::filesystem::create_directories(root / "random");

  std::vector<std::pair<std::string, bytes>> files;
  for (int density : {0, 1, 2, 3, 4, 8, 32, -4}) {
    for (const char* kind : {"GRID", "SPEC", "FOUR"}) {
      const label l{.kind = kind, .ilg = 4, .ilat = 3, .word7 = 2000, .npack = density};
      files.emplace_back(std::string(kind) + "_d" + std::to_string(density), fixture::any_field(l, wave(24)));
    }
  }
  files.emplace_back("text", fixture::text_field({.kind = "LABL", .name = "INFO", .ilg = 10, .ilat = 1}, "SEED"));
  const bytes two = fixture::cat({fixture::any_field({.npack = 4}, wave(4)), fixture::any_field({.nstep = 1}, wave(4))});
  files.emplace_back("two_fields", two);
  files.emplace_back("cut_label", bytes(two.begin(), two.begin() + 40));
  files.emplace_back("cut_data", bytes(two.begin(), two.begin() + 90));
  // Label words at the extremes: sizes that overflow 32 and 64 bits.
  constexpr std::int32_t low = -2147483647 - 1, high = 2147483647;
  for (const char* kind : {"GRID", "SPEC", "FOUR", "CHAR"}) {
    for (const auto& [ilg, ilat] : {std::pair{low, low}, std::pair{high, high}, std::pair{low, -1}, std::pair{0, low}}) {
      for (int density : {0, 1, 4}) {
        const label l{.kind = kind, .ilg = ilg, .ilat = ilat, .npack = density};
        files.emplace_back("extreme_" + std::string(kind) + "_" + std::to_string(ilg) + "x" + std::to_string(ilat) +
                               "_d" + std::to_string(density),
                           fixture::cat({fixture::any_field({.npack = density}, wave(4)), fixture::field(l, wave(4))}));
      }
    }
  }

  // The random reader takes the same files as the sequential one.
  for (const auto& [name, content] : files) {
    fixture::write_file((root / "reader" / name).string(), content);
    fixture::write_file((root / "random" / name).string(), content);
  }
  // The difference run: the split in two bytes, then file 1 and file 2.
  for (std::size_t i = 0; i + 1 < files.size(); i += 3) {
    const bytes& a = files[i].second;
    const bytes& b = files[i + 1].second;
    bytes input = {static_cast<unsigned char>(a.size() >> 8), static_cast<unsigned char>(a.size())};
    input.insert(input.end(), a.begin(), a.end());
    input.insert(input.end(), b.begin(), b.end());
    fixture::write_file((root / "xminy" / files[i].first).string(), input);
  }
  // File 2 the same as file 1.
  for (const auto& [name, content] : files) {
    if (name != "two_fields") continue;
    bytes input = {static_cast<unsigned char>(content.size() >> 8), static_cast<unsigned char>(content.size())};
    input.insert(input.end(), content.begin(), content.end());
    input.insert(input.end(), content.begin(), content.end());
    fixture::write_file((root / "xminy" / "same_twice").string(), input);
  }
  // Packing: a width byte, then values; codec: kind, density, dimensions,
  // word 7, then values.
  for (int width : {2, 12, 16, 21, 32}) {
    bytes input = {static_cast<unsigned char>(width - 2)};
    for (double v : wave(40)) fixture::put_be64(input, std::bit_cast<std::uint64_t>(v));
    fixture::write_file((root / "packing" / ("width" + std::to_string(width))).string(), input);
  }
  for (unsigned char kind = 0; kind < 6; ++kind) {
    for (unsigned char density : {8, 9, 10, 12, 16}) {  // densities 0, 1, 2, 4 and 8
      bytes input = {kind, density, 4, 3, 20};
      for (double v : wave(24)) {
        std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
        for (int k = 0; k < 8; ++k) input.push_back(static_cast<unsigned char>(bits >> (8 * k)));
      }
      fixture::write_file((root / "codec" / ("k" + std::to_string(kind) + "d" + std::to_string(density))).string(),
                          input);
    }
  }
  return 0;
}
