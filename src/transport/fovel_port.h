// The focusers' one command call, which the handle reaches by a cast of its device.
#pragma once

#include <cstdint>

#include "base/status.h"

namespace kov::transport {

class IFovel {
 public:
  virtual ~IFovel() = default;
  // A command by id with its value; readings go to `out`.
  virtual Status Fovel(uint32_t id, int32_t value, int32_t* out) = 0;
};

}  // namespace kov::transport
