// The end of a run under the name tools written against earlier releases
// include it by: it now lives in the run layer, below every layer that ends
// a run (xminy/run/xit.h).
#pragma once

// Kept for one release, for sister tools built against 0.1.0; it goes in
// the release after 0.2.0. Include "xminy/run/xit.h" instead (NEWS).
#warning "<xminy/jobctl/xit.h> is deprecated: include <xminy/run/xit.h> and use the xminy::run names (see NEWS, xminy 0.2.0)"

#include "xminy/run/xit.h"

namespace xminy::jobctl {
using run::prtlab;
using run::refuse;
using run::require_room;
using run::xit;
}  // namespace xminy::jobctl
