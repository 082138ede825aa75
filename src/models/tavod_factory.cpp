// The TavoD family's model codes and the driver class of each.
#include <string_view>

#include "device/impl_usb.h"
#include "models/drivers.h"
#include "models/tavod.h"

namespace kov::models {

CameraFactory TavoDFactory(std::string_view modelCode) {
  if (modelCode == "TavoDC") return &device::NewUsb<CTavoDC>;
  if (modelCode == "TavoDCV4") return &device::NewUsb<CTavoDCV4>;
  return nullptr;
}

}  // namespace kov::models
