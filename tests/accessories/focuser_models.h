// The two focusers' records as the model table registers them, for the tests of their
// drivers and the fuzzing of their replies.
#pragma once

#include <kovsim/accessories.h>

#include <cstdint>

#include "base/capability.h"
#include "base/model.h"

namespace kov::accessories::testing {

// The second focuser, a HID device.
inline constexpr uint16_t kFovel2Product = 0x16C4;

inline Model FovelModel() {
  Model m{};
  m.info.name = "Fovel";
  m.info.flag = Bit(Capability::Focuser);
  m.productIds = {kovsim::SimFocuser::kProduct, 0, 0};
  m.modelCode = "Fovel";
  m.usbBlockSize = 0x4000;
  return m;
}

inline Model Fovel2Model() {
  Model m{};
  m.info.name = "Fovel";
  m.info.flag = Bit(Capability::Focuser);
  m.productIds = {kFovel2Product, 0, 0};
  m.modelCode = "Fovel2";
  m.hidDevice = true;
  return m;
}

}  // namespace kov::accessories::testing
