// xminy: every field of the first record file minus the next field of the
// same kind in the second file, written under the first file's label to the
// third file.
//
//   xminy file1 file2 out [listing]
//
// The second file is read in step with the first and rewound whenever it
// runs out, so a second file holding one field per kind is subtracted from
// every field of a long first file.
#include <new>

#include "xminy/driver/difference.h"
#include "xminy/units/units.h"

int main(int argc, char** argv) {
  // Ctrl-C, a batch system's SIGTERM or a closed terminal's SIGHUP end the
  // run without leaving a shorter output that looks whole.
  if (argc > 0) xminy::units::set_program_name(argv[0]);
  xminy::units::end_on_interrupts();
  try {
    driver::xminy(argc, argv);
  } catch (const std::bad_alloc&) {
    // Every array the run needs is had before its output is first written.
    xminy::units::out_of_memory();
  }
}
