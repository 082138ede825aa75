// The factory of a device class: builds and opens the handle of one model row.
#pragma once

#include "base/model.h"
#include "device/icam.h"

namespace kov {

class Implcfg;

// (device id, the settings store it takes over, model) -> the handle.
using CameraFactory = ICam* (*)(const char* camId, Implcfg* store, const Model& model);

}  // namespace kov
