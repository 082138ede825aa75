#include "accessories/accessories.h"

#include "accessories/fovel.h"
#include "device/impl_usb.h"

namespace kov::accessories {

CameraFactory FactoryFor(std::string_view modelCode) {
  if (modelCode == "Fovel") return &device::NewUsb<CFovel>;
  return nullptr;
}

}  // namespace kov::accessories
