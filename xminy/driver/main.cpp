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

int main(int argc, char** argv) { driver::xminy(argc, argv); }
