// The difference tool's run, callable from its main program and from test
// harnesses.
#pragma once

namespace xminy::driver {

/// xminy: binds the command line (units 1, 2, 3 and 6), then subtracts from
/// every field of file 1 the next field of the same kind in file 2, rewinding
/// file 2 whenever it runs out, and writes the differences under file 1's
/// labels to file 3. Ends the process through the termination line; never
/// returns.
[[noreturn]] void xminy(int argc, const char* const* argv);

}  // namespace xminy::driver
