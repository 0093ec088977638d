// The end of a run under the name tools written against earlier releases
// include it by: it now lives in the run layer, below every layer that ends
// a run (xminy/run/xit.h).
#pragma once

#include "xminy/run/xit.h"

namespace xminy::jobctl {
using run::prtlab;
using run::refuse;
using run::require_room;
using run::xit;
}  // namespace xminy::jobctl
