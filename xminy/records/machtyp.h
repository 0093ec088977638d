// The machine description under the name tools written against earlier
// releases include it by; it now lives in the run layer, below packing and
// the value forms (xminy/run/machtyp.h).
#pragma once

// Kept for one release, for sister tools built against 0.1.0; it goes in
// the release after 0.2.0. Include "xminy/run/machtyp.h" instead (NEWS).
#warning "<xminy/records/machtyp.h> is deprecated: include <xminy/run/machtyp.h> and use the xminy::run names (see NEWS, xminy 0.2.0)"

#include "xminy/run/machtyp.h"

namespace xminy::records {
using run::inteflt;
using run::machine_description;
using run::machtyp;
using run::me32o64;
using run::set_machtyp;
}  // namespace xminy::records
