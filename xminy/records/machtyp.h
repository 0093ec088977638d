// The machine description under the name tools written against earlier
// releases include it by; it now lives in the run layer, below packing and
// the value forms (xminy/run/machtyp.h).
#pragma once

#include "xminy/run/machtyp.h"

namespace xminy::records {
using run::inteflt;
using run::machine_description;
using run::machtyp;
using run::me32o64;
using run::set_machtyp;
}  // namespace xminy::records
