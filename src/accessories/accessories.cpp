#include "accessories/accessories.h"

#include "accessories/filter_wheel.h"
#include "accessories/fovel.h"
#include "accessories/fovel2.h"
#include "accessories/small_devices.h"
#include "device/impl_usb.h"

namespace kov::accessories {

CameraFactory FactoryFor(std::string_view modelCode) {
  if (modelCode == "Fovel") return &device::NewUsb<CFovel>;
  if (modelCode == "Fovel2") return &device::NewUsb<CFovel2>;
  if (modelCode == "FILTERWHEEL") return &device::NewUsb<CFilterWheel>;
  if (modelCode == "LEDLIGHTSOURCE") return &device::NewUsb<CLedLightSource>;
  if (modelCode == "FwUpdater") return &device::NewUsb<CFwUpdater>;
  return nullptr;
}

}  // namespace kov::accessories
