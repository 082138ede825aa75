// The MiroB family's one model code and its driver class.
#include "device/impl_usb.h"
#include "models/drivers.h"
#include "models/mirob.h"

namespace kov::models {

CameraFactory MiroBFactory(std::string_view modelCode) {
  return modelCode == "MiroBM" ? &device::NewUsb<CMiroBM> : nullptr;
}

}  // namespace kov::models
