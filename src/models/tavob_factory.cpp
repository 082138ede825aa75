// The TavoB family's model codes: the four models share one driver class.
#include "device/impl_usb.h"
#include "models/drivers.h"
#include "models/tavob.h"

namespace kov::models {

CameraFactory TavoBFactory(std::string_view modelCode) {
  if (!FindTavoBVariant(std::string(modelCode).c_str())) return nullptr;
  return &device::NewUsb<CTavoB>;
}

}  // namespace kov::models
