// The device models that the simulator knows, by vendor and product id. It knows
// the hardware, not the library: what a device reports of itself on the wire.
#pragma once

#include <cstdint>
#include <memory>

#include "kovsim/device.h"
#include "kovsim/sim.h"

namespace kovsim {

// MakeDevice (kovsim/sim.h) is defined here.

// The root hub of a bus and the external hub that plugging behind a port adds.
std::shared_ptr<SimHub> MakeRootHub();
std::shared_ptr<SimHub> MakeHub(uint8_t ports);

}  // namespace kovsim
