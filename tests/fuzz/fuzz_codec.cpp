// The field codec as a property: getfld2 and putfld2 take fast routes for
// one value per 64-bit word; whatever the field, they must write the same
// bytes and read back the same buffer and values as the general routes
// (recpk2 then recput, recget then recup2).
//
// Input: byte 0 chooses the kind, byte 1 the density (-8..8), bytes 2 and 3
// the dimensions (0..15 each), byte 4 word 7; the rest are the values.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/harness.h"
#include "xminy/records/fields.h"
#include "xminy/records/label.h"
#include "xminy/records/recio.h"

using namespace xminy;

#define FUZZ_CHECK(c) \
  do {                \
    if (!(c)) __builtin_trap(); \
  } while (0)

namespace {

std::vector<std::uint8_t> slurp(const std::string& path) {
  std::vector<std::uint8_t> out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::uint8_t chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) out.insert(out.end(), chunk, chunk + n);
    std::fclose(f);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::harness h;
  if (size < 5) return 0;
  static const char* const kinds[] = {"GRID", "SPEC", "FOUR", "LABL", "CHAR", "ZONL"};
  const char* kind = kinds[data[0] % 6];
  const std::int32_t density = static_cast<std::int32_t>(data[1] % 17) - 8;
  std::array<std::int32_t, 8> label = {records::code_of(kind), 1, records::code_of("F"), 2,
                                       data[2] % 16, data[3] % 16, data[4] * 100, density};
  std::vector<double> g(600, 0.0);
  for (std::size_t i = 0; i < g.size() && 5 + 8 * i + 8 <= size; ++i) {
    std::memcpy(&g[i], data + 5 + 8 * i, 8);
    // Packed densities quantise finite fields; text is bytes whatever they are.
    if ((density >= 2 || density <= -2) && (!std::isfinite(g[i]) || std::fabs(g[i]) > 1e37)) g[i] = 1.0;
  }
  std::vector<std::int32_t> fast_buf(8 + 1300), general_buf(8 + 1300);
  const std::string fast = h.dir() + "/fast", general = h.dir() + "/general";
  try {
    std::copy(label.begin(), label.end(), fast_buf.begin());
    std::vector<double> gf = g;
    units::open_or_die(10, fast, units::form::unformatted);
    records::putfld2(10, gf, fast_buf, 1300);
    units::close_unit(10);

    std::copy(label.begin(), label.end(), general_buf.begin());
    std::vector<double> gg = g;
    units::open_or_die(10, general, units::form::unformatted);
    records::recpk2(general_buf, 1300, gg);
    records::recput(10, general_buf);
    units::close_unit(10);
    FUZZ_CHECK(slurp(fast) == slurp(general));

    std::vector<double> from_fast(600, -7.0), from_general(600, -7.0);
    bool ok_fast = false, ok_general = false;
    units::open_or_die(10, fast, units::form::unformatted);
    records::getfld2(10, from_fast, -1, -1, -1, -1, fast_buf, 1300, ok_fast);
    units::rewind_unit(10);
    records::recget(10, -1, -1, -1, -1, general_buf, 1300, ok_general);
    if (ok_general) records::recup2(from_general, general_buf);
    units::close_unit(10);
    FUZZ_CHECK(ok_fast && ok_general);
    FUZZ_CHECK(std::memcmp(from_fast.data(), from_general.data(), 8 * from_fast.size()) == 0);
    FUZZ_CHECK(fast_buf == general_buf);

    // The core's steps on the same record: fetch_field leaves it as the
    // file holds it, decode_field gives getfld2's values, and encode_record
    // packs the field under the file's label into the file's data words.
    std::vector<std::int32_t> ibuf(8 + 1300), rec(8 + 1300);
    bool ok_core = false;
    units::open_or_die(10, fast, units::form::unformatted);
    FUZZ_CHECK(!records::fetch_field(10, -1, -1, -1, -1, ibuf, 1300, 600, rec, ok_core) && ok_core);
    units::close_unit(10);
    const std::vector<std::int32_t> as_read = rec;
    std::vector<double> from_core(600, -7.0);
    FUZZ_CHECK(!records::decode_field(rec, from_core));
    FUZZ_CHECK(std::memcmp(from_core.data(), from_fast.data(), 8 * from_core.size()) == 0);
    std::vector<std::int32_t> encoded(8 + 1300, 0x5a5a5a5a);
    std::copy_n(as_read.begin(), 8, encoded.begin());
    std::vector<double> ge = g;
    FUZZ_CHECK(!records::encode_record(encoded, ge));
    const auto words = static_cast<std::ptrdiff_t>(records::measure(encoded).data_words());
    FUZZ_CHECK(std::equal(encoded.begin() + 8, encoded.begin() + 8 + words, as_read.begin() + 8));
  } catch (const fuzz::run_ended&) {
    __builtin_trap();  // every such field fits its arrays and is written and read
  }
  return 0;
}
