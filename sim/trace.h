// The trace file and the state folder that the environment names.
#pragma once

#include <string>

#include "kovsim/camera.h"

namespace kovsim {

// Appends one line per request to KOVALINDER_SIM_TRACE, if set:
// "out 0b value=ffff index=0a00 data=0102".
void TraceRequest(const Request& request);

// KOVALINDER_SIM_STATE, or empty.
std::string StateFolder();

}  // namespace kovsim
