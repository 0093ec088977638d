// What the Python engine and dask workers read through: the random-access
// reader, the core's decode and the reference sets' codec (a record as it
// lies in the file, from wherever it came), on arbitrary bytes, in this
// process. The
// core never shows or ends anything, so the end hook is never called here:
// whatever the bytes, every record is decoded or refused by an exception,
// and a record file's label and data record, taken as the codec's input
// directly, come back as values or as a fault.
#include <cstdint>
#include <cstring>
#include <exception>
#include <span>
#include <vector>

#include "fuzz/harness.h"
#include "xminy/records/fields.h"
#include "xminy/records/label.h"
#include "xminy/records/random_reader.h"

using namespace xminy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::harness h;
  // Nothing of the core may end the run: an end here is a finding.
  static const bool no_end = [] {
    units::set_end_hook([](int) { __builtin_trap(); });
    return true;
  }();
  (void)no_end;
  const std::string path = h.write("records", data, size);
  try {
    const records::random_reader r(path);
    std::vector<double> values;
    for (std::size_t i = 0; i < r.size(); ++i) {
      const auto n = static_cast<std::size_t>(r.values(i));
      if (n > records::field_values) continue;  // as large as the index allows; arrays are the caller's
      values.assign(n, 0.0);
      try {
        r.read(i, values);
      } catch (const records::record_error&) {
      }
    }
  } catch (const std::exception&) {
    // A file that cannot be opened for random access.
  }
  // The bytes as a record the codec is handed: 8 label words, then data
  // words in file order; arrays of any size, the label saying anything.
  if (size >= 32) {
    std::vector<std::int32_t> rec((size + 3) / 4 + 8, 0);
    std::memcpy(rec.data(), data, size);
    std::vector<double> g(static_cast<std::size_t>(data[0]) * 64);
    (void)records::decode_field(rec, g);
    std::vector<std::int32_t> out(rec.size());
    std::memcpy(out.data(), rec.data(), 32);
    (void)records::encode_record(out, g);
  }
  // A chunk of a reference set: the bytes as a record framed as in the
  // file, decoded into an array of any size.
  std::vector<double> chunk(size ? static_cast<std::size_t>(data[size - 1]) * 16 : 0);
  (void)records::decode_framed_record({data, size}, chunk);
  return 0;
}
