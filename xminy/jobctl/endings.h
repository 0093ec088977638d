// The words of the ends of a run under the name tools written against
// earlier releases include them by; they now live in the run layer
// (xminy/run/endings.h).
#pragma once

// Kept for one release, for sister tools built against 0.1.0; it goes in
// the release after 0.2.0. Include "xminy/run/endings.h" instead (NEWS).
#warning "<xminy/jobctl/endings.h> is deprecated: include <xminy/run/endings.h> and use the xminy::run names (see NEWS, xminy 0.2.0)"

#include "xminy/run/endings.h"

namespace xminy::jobctl {
using run::abort_after_line;
using run::add_endings;
using run::ending;
using run::explain_end;
using run::note_detail;
using run::note_failure;
using run::note_unit;
using run::note_words;
}  // namespace xminy::jobctl
