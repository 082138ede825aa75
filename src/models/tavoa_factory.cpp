// The TavoA family's model codes and the driver class of each.
#include <string_view>

#include "device/impl_usb.h"
#include "models/drivers.h"
#include "models/tavoa.h"

namespace kov::models {

CameraFactory TavoAFactory(std::string_view modelCode) {
  if (modelCode == "TavoAM") return &device::NewUsb<CTavoAM>;
  if (modelCode == "TavoAC") return &device::NewUsb<CTavoAC>;
  if (modelCode == "TavoACV2") return &device::NewUsb<CTavoACV2>;
  if (modelCode == "TavoAMV4") return &device::NewUsb<CTavoAMV4>;
  if (modelCode == "TavoACV4") return &device::NewUsb<CTavoACV4>;
  return nullptr;
}

}  // namespace kov::models
