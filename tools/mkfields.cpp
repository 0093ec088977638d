// mkfields: writes two small record files for trying xminy.
//
//   mkfields DIR
//
// DIR/file1.rec holds three "GRID" fields of 4 x 3 reals (time steps 0, 6
// and 12), a "SPEC" field of 3 x 2 complex values and a "LABL" text record;
// DIR/file2.rec holds one "GRID" field, one "SPEC" field and one "LABL"
// record. All values are stored as plain big-endian doubles.
#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// Shifting from 56 down to 0 puts the highest byte first whatever the host's byte order: the value
// 1 becomes seven zero bytes and then 01.
void put_be64(bytes& out, std::uint64_t v) {
  for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(v >> s));
}

// Exactly four characters are read with no look for a terminator, so the name must have at least
// four. The four blanks fill it up to one 8-byte word, the size put_int also writes.
void put_text(bytes& out, const char* four) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(four[i]));
  for (int i = 0; i < 4; ++i) out.push_back(' ');
}

// Going through the unsigned type keeps the upper four bytes zero: -1 would be stored as 00 00 00
// 00 FF FF FF FF, not sign-extended.
void put_int(bytes& out, std::int32_t v) { put_be64(out, static_cast<std::uint32_t>(v)); }

// The payload's byte count stands before and after it as four big-endian bytes; a 64-byte label
// gets 00 00 00 40 at both ends. The result of the write is left to the stream's error state,
// which main reads before closing.
void put_record(std::FILE* f, const bytes& payload) {
  bytes out;
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(n >> s));
  out.insert(out.end(), payload.begin(), payload.end());
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(n >> s));
  std::fwrite(out.data(), 1, out.size(), f);
}

// Writes a label record of eight 8-byte words, then a data record. The number of values is not
// compared with ilg and ilat, so the caller must pass ilg * ilat of them, twice that for complex
// pairs.
void put_field(std::FILE* f, const char* kind, std::int32_t step, const char* name, std::int32_t level,
               std::int32_t ilg, std::int32_t ilat, const std::vector<double>& values) {
  bytes label;
  put_text(label, kind);
  put_int(label, step);
  put_text(label, name);
  put_int(label, level);
  put_int(label, ilg);
  put_int(label, ilat);
  put_int(label, 0);
  put_int(label, 0);
  put_record(f, label);
  bytes data;
  for (double v : values) put_be64(data, std::bit_cast<std::uint64_t>(v));
  put_record(f, data);
}

void put_text_record(std::FILE* f, const std::string& text) {
  bytes label;
  put_text(label, "LABL");
  put_int(label, 0);
  put_text(label, "INFO");
  put_int(label, 1);
  // Ten words by one row, at 8 characters a word, is the 80 characters of the text below; the two
  // must change together.
  put_int(label, 10);
  put_int(label, 1);
  put_int(label, 0);
  put_int(label, 0);
  put_record(f, label);
  std::string padded = text;
  // Shorter text is filled with blanks, and longer text is cut at 80.
  padded.resize(80, ' ');
  put_record(f, bytes(padded.begin(), padded.end()));
}

// The four points of a row vary fastest: grid(250.0, 0.5) runs from 250.0 to 255.5 in 12 values.
std::vector<double> grid(double base, double step) {
  std::vector<double> v;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 4; ++i) v.push_back(base + step * (4 * j + i));
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: mkfields DIR\nWrites the sample record files DIR/file1.rec and DIR/file2.rec (DIR is made if need be).\n";
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    std::fputs(usage, stderr);
    return 2;
  }
  const std::string dir = argv[1];
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "mkfields: the folder \"%s\" could not be made: %s\n", dir.c_str(), std::strerror(errno));
    return 1;
  }
  const std::string name1 = dir + "/file1.rec", name2 = dir + "/file2.rec";
  std::FILE* f1 = std::fopen(name1.c_str(), "wb");
  // The second file is tried only after the first opened, so a null f1 tells which name the
  // message needs.
  std::FILE* f2 = f1 ? std::fopen(name2.c_str(), "wb") : nullptr;
  if (!f1 || !f2) {
    std::fprintf(stderr, "mkfields: \"%s\" could not be written: %s\n", (f1 ? name2 : name1).c_str(), std::strerror(errno));
    if (f1) {
      std::fclose(f1);
      std::remove(name1.c_str());
    }
    return 1;
  }
  for (int t = 0; t < 3; ++t) put_field(f1, "GRID", 6 * t, "TEMP", 500, 4, 3, grid(250.0 + t, 0.5));
  // 3 x 2 complex values take 12 doubles, real part before imaginary.
  put_field(f1, "SPEC", 12, "VORT", 500, 3, 2, {1.0, 0.0, 0.5, -0.25, 0.125, 2.0, 3.0, 0.0, -1.5, 0.75, 4.0, 1.0});
  put_text_record(f1, "SAMPLE RUN OF THE DIFFERENCE TOOL");
  put_field(f2, "GRID", 0, "TEMP", 500, 4, 3, grid(250.0, 0.25));
  put_field(f2, "SPEC", 0, "VORT", 500, 3, 2, {0.5, 0.0, 0.5, 0.25, 0.125, 1.0, 1.0, 0.0, -0.5, 0.25, 2.0, 0.5});
  put_text_record(f2, "SAMPLE RUN OF THE DIFFERENCE TOOL");
  // A write that failed (a full disk) shows in the stream's error state or
  // in the flush at close; the files are then removed, never left half.
  const bool good1 = !std::ferror(f1), good2 = !std::ferror(f2);
  // Both streams are closed even when the first close fails.
  const bool closed1 = std::fclose(f1) == 0, closed2 = std::fclose(f2) == 0;
  if (!(good1 && good2 && closed1 && closed2)) {
    std::fprintf(stderr, "mkfields: the sample files in \"%s\" could not be written: %s\n", dir.c_str(),
                 std::strerror(errno ? errno : EIO));
    std::remove(name1.c_str());
    std::remove(name2.c_str());
    return 1;
  }
  std::printf("wrote %s/file1.rec and %s/file2.rec\n", dir.c_str(), dir.c_str());
  return 0;
}
