// The SefaA family's model codes and the driver class of each: one class per board
// generation.
#include <string_view>

#include "device/impl_usb.h"
#include "models/drivers.h"
#include "models/sefaa.h"

namespace kov::models {

CameraFactory SefaAFactory(std::string_view modelCode) {
  if (modelCode == "SefaAC") return &device::NewUsb<CSefaAC>;
  if (modelCode == "SefaACV4") return &device::NewUsb<CSefaACV4>;
  return nullptr;
}

}  // namespace kov::models
