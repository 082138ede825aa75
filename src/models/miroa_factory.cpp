// The MiroA family's model codes: the four models share one driver class.
#include "device/impl_usb.h"
#include "models/drivers.h"
#include "models/miroa.h"

namespace kov::models {

CameraFactory MiroAFactory(std::string_view modelCode) {
  if (!FindMiroAVariant(std::string(modelCode).c_str())) return nullptr;
  return &device::NewUsb<CMiroA>;
}

}  // namespace kov::models
