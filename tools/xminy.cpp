// xminy: every field of the first record file minus the next field of the
// same kind in the second file, written under the first file's label to the
// third file.
//
//   xminy file1 file2 out [listing]
//
// The second file is read in step with the first and rewound whenever it
// runs out, so a second file holding one field per kind is subtracted from
// every field of a long first file.
#include "xminy/driver/difference.h"
#include "xminy/units/units.h"

namespace {

void whole_run(int argc, char** argv) { xminy::driver::xminy(argc, argv); }

}  // namespace

// Every array the run needs is had before its output is first written, so
// a run without the memory says so and leaves an earlier output as it was.
int main(int argc, char** argv) { return xminy::units::run_tool(whole_run, argc, argv); }
