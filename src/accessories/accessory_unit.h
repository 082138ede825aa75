// The device side that every accessory shares: a USB device whose handle never
// streams, with the pipeline front bound to it. `Unit` supplies Status OpenDevice().
#pragma once

#include <atomic>
#include <cstdint>

#include "device/pl_usb.h"
#include "store/implcfg.h"
#include "transport/cusb.h"

namespace kov::accessories {

template <class Unit>
class AccessoryUnit : public transport::CUsb, public device::PlUsb<Unit> {
 public:
  // `kind` is the transport's kind, as the device's interface numbers it.
  AccessoryUnit(const char* id, Implcfg* cfg, const Model* model, uint8_t kind)
      : CUsb(nullptr, kind, model, cfg ? cfg->usbBlockSize : 100, id), device::PlUsb<Unit>(model, cfg) {
    pipeline::PlBase::device = this;
  }

  // --- Unit operations: no frames ---
  int ReadFrame(pipeline::FrontBuffer*, uint32_t, uint32_t, const std::atomic<bool>*) { return -1; }
  Status StartSensor() { return kOk; }
  Status StopSensor() { return kOk; }
};

}  // namespace kov::accessories
