/*
 * Builds the fixed-column termination and label lines and sends them to the listing; the
 * termination line is written before the process ends.
 */
#include "jobctl/xit.h"

#include <string>

#include "units/listing.h"
#include "units/units.h"

namespace jobctl {

void xit(std::string_view name, std::int32_t n) {
  const std::string_view fill = n >= 0 ? "--------" : "********";
  std::string line = "0";
  line += fill;
  line += "  END  ";
  std::string name8(name.substr(0, 8));
  // Pads short names so the columns after them stay put: "RUN" gains five blanks.
  name8.resize(8, ' ');
  line += name8;
  for (int i = 0; i < 9; ++i) line += fill;
  units::append_int(line, n, 8);
  units::write_line(units::stdout_unit, line);
  // -101 falls through to the normal stop, starred fill included.
  if (n < 0 && n >= -100) units::abort_run();
  units::stop();
}

void prtlab(std::span<const std::int32_t> ibuf) {
  std::string line = " ";
  units::append_a4(line, ibuf[0]);
  units::append_int(line, ibuf[1], 10);
  line += "  ";
  units::append_a4(line, ibuf[2]);
  units::append_int(line, ibuf[3], 10);
  for (std::size_t k = 4; k < 8; ++k) units::append_int(line, ibuf[k], 8);
  units::write_line(units::stdout_unit, line);
}

}  // namespace jobctl
