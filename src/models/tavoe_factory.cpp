// The TavoE family's model codes and the driver class of each: one class for both
// first-generation models, one for each V4 board (the mono one also serves the GPS
// records).
#include <string_view>

#include "device/impl_usb.h"
#include "models/drivers.h"
#include "models/tavoe.h"

namespace kov::models {

CameraFactory TavoEFactory(std::string_view modelCode) {
  if (modelCode == "TavoEM") return &device::NewUsb<CTavoEM>;
  if (modelCode == "TavoEC") return &device::NewUsb<CTavoEC>;
  if (modelCode == "TavoEMV4") return &device::NewUsb<CTavoEMV4>;
  if (modelCode == "TavoECV4") return &device::NewUsb<CTavoECV4>;
  return nullptr;
}

}  // namespace kov::models
