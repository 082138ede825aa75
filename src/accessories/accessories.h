// The accessory drivers of this build, found by a model's class code.
#pragma once

#include <string_view>

#include "device/factory.h"

namespace kov::accessories {

// The factory of an accessory's model code, or null.
CameraFactory FactoryFor(std::string_view modelCode);

}  // namespace kov::accessories
