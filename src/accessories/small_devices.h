// The two accessories with no command set of their own: the LED light source, whose
// LEDs the handle's LED call switches, and a camera in firmware-update mode (under
// its update product id or as the bare boot loader), which the handle's update
// operations reach. Each only opens, checks its board id and reports its version.
#pragma once

#include <cstdint>

#include "device/pl_usb.h"
#include "transport/cusb.h"

namespace kov::accessories {

class CLedLightSource : public transport::CUsb, public device::PlUsb<CLedLightSource> {
 public:
  CLedLightSource(const char* id, Implcfg* cfg, const Model* model);
  ~CLedLightSource() override;

  Status GetDeviceVersion(uint16_t* out) override;

  Status OpenDevice();
  int ReadFrame(pipeline::FrontBuffer*, uint32_t, uint32_t, const std::atomic<bool>*) { return -1; }
  Status StartSensor() { return kOk; }
  Status StopSensor() { return kOk; }

 private:
  uint16_t version_ = 0;
};

class CFwUpdater : public transport::CUsb, public device::PlUsb<CFwUpdater> {
 public:
  CFwUpdater(const char* id, Implcfg* cfg, const Model* model);
  ~CFwUpdater() override;

  Status GetDeviceVersion(uint16_t* out) override;

  Status OpenDevice();
  int ReadFrame(pipeline::FrontBuffer*, uint32_t, uint32_t, const std::atomic<bool>*) { return -1; }
  Status StartSensor() { return kOk; }
  Status StopSensor() { return kOk; }

 private:
  uint16_t version_ = 0;
};

}  // namespace kov::accessories
