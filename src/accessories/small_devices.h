// The two accessories with no command set of their own: the LED light source, whose
// LEDs the handle's LED call switches, and a camera in firmware-update mode (under
// its update product id or as the bare boot loader), which the handle's update
// operations reach. Each only opens, checks its board id and reports its version.
#pragma once

#include <cstdint>

#include "accessories/accessory_unit.h"

namespace kov::accessories {

class CLedLightSource : public AccessoryUnit<CLedLightSource> {
 public:
  CLedLightSource(const char* id, Implcfg* cfg, const Model* model);
  ~CLedLightSource() override;

  Status GetDeviceVersion(uint16_t* out) override;

  Status OpenDevice();

 private:
  uint16_t version_ = 0;
};

class CFwUpdater : public AccessoryUnit<CFwUpdater> {
 public:
  CFwUpdater(const char* id, Implcfg* cfg, const Model* model);
  ~CFwUpdater() override;

  Status GetDeviceVersion(uint16_t* out) override;

  Status OpenDevice();

 private:
  uint16_t version_ = 0;
};

}  // namespace kov::accessories
