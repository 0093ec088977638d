// Record files built byte by byte from the format's rules, independently of
// the library, for tests to feed the tool and to compare its output with.
#pragma once

#include <bit>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fixture {

using bytes = std::vector<unsigned char>;

inline void put_be32(bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(v >> s));
}

inline void put_be64(bytes& out, std::uint64_t v) {
  put_be32(out, static_cast<std::uint32_t>(v >> 32));
  put_be32(out, static_cast<std::uint32_t>(v));
}

/// A record: length marker, payload, length marker.
inline bytes frame(const bytes& payload) {
  bytes out;
  put_be32(out, static_cast<std::uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  put_be32(out, static_cast<std::uint32_t>(payload.size()));
  return out;
}

struct label {
  std::string kind = "GRID";
  std::int32_t nstep = 0;
  std::string name = "TEMP";
  std::int32_t level = 500;
  std::int32_t ilg = 2;
  std::int32_t ilat = 2;
  std::int32_t word7 = 0;
  std::int32_t npack = 0;
  std::uint32_t upper = 0;  // high halves of words 2 and 4..8 (written as zero)
};

/// The 64-byte label payload: characters and four blanks for the kind and the
/// name, 64-bit big-endian integers for the rest.
inline bytes label_payload(const label& l) {
  bytes out;
  auto text = [&](const std::string& four) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(four[static_cast<std::size_t>(i)]));
    for (int i = 0; i < 4; ++i) out.push_back(' ');
  };
  auto word = [&](std::int32_t v) { put_be64(out, std::uint64_t{l.upper} << 32 | static_cast<std::uint32_t>(v)); };
  text(l.kind);
  word(l.nstep);
  text(l.name);
  word(l.level);
  word(l.ilg);
  word(l.ilat);
  word(l.word7);
  word(l.npack);
  return out;
}

inline bytes doubles_payload(const std::vector<double>& values) {
  bytes out;
  for (double v : values) put_be64(out, std::bit_cast<std::uint64_t>(v));
  return out;
}

/// A whole field at density 0: label record and data record.
inline bytes field(const label& l, const std::vector<double>& values) {
  bytes out = frame(label_payload(l));
  const bytes data = frame(doubles_payload(values));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline bytes text_field(const label& l, std::string text) {
  text.resize(80, ' ');
  bytes out = frame(label_payload(l));
  const bytes data = frame(bytes(text.begin(), text.end()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline void write_file(const std::string& path, const bytes& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

inline bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace fixture
