// The filter wheel's interface, which the handle reaches by a cast of its device and
// the wheel's options and features call.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "transport/cam.h"

namespace kov::transport {

class IFilterWheel {
 public:
  virtual ~IFilterWheel() = default;
  // slot | direction << 8; 0xFFFFFFFF resets the wheel.
  virtual Status SetPosition(uint32_t arg) = 0;
  // The slot reached, -1 while turning, or a negative status.
  virtual int32_t GetPosition() = 0;
  virtual Status SetSlot(int32_t count) = 0;
  virtual int32_t GetSlot() = 0;
  virtual Status SetSpeed(int32_t) { return kNotImplemented; }
  virtual int32_t GetSpeed() { return kNotImplemented; }
};

// The wheel of a device that is one, or null.
inline IFilterWheel* FilterWheelOf(Cam& cam) { return dynamic_cast<IFilterWheel*>(&cam); }

}  // namespace kov::transport
