// The record reader on arbitrary bytes: every record searched and read with
// all keys -1 and unpacked at whatever density its label says, then the file
// searched again for one kind. Whatever the bytes, the reader must end with
// ok false or through a defined termination, never by a fault.
#include <cstdint>
#include <vector>

#include "fuzz/harness.h"
#include "xminy/records/fields.h"
#include "xminy/records/label.h"

using namespace xminy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::harness h;
  static std::vector<double> g(records::field_values);
  const std::string path = h.write("records", data, size);
  try {
    if (units::open_unit(units::stdout_unit, "/dev/null", units::form::formatted, true) != 0) __builtin_trap();
    units::open_or_die(1, path, units::form::unformatted);
    const auto ibuf = records::icom.ibuf();
    bool ok = true;
    while (ok) records::getfld2(1, g, -1, -1, -1, -1, ibuf, records::idat_words, ok);
    const std::int32_t kinds[] = {records::kind_spec, records::kind_four, records::code_of("GRID")};
    for (const std::int32_t kind : kinds) {
      records::getfld2(-1, g, kind, -1, -1, -1, ibuf, records::idat_words, ok);
      while (ok) records::getfld2(1, g, kind, -1, records::name_next, -1, ibuf, records::idat_words, ok);
    }
  } catch (const fuzz::run_ended&) {
  }
  fuzz::harness::release_units();
  return 0;
}
