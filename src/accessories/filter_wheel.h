// The motorised filter wheel: 5, 7 or 8 slots, turned to a slot in either direction.
// Its slot count survives power cycles in the accessory settings block; the target
// is volatile. It never streams.
#pragma once

#include <cstdint>

#include "accessories/accessory_unit.h"
#include "transport/filter_wheel_port.h"

namespace kov::accessories {

class CFilterWheel : public AccessoryUnit<CFilterWheel>, public transport::IFilterWheel {
 public:
  static constexpr uint32_t kReset = 0xFFFFFFFF;

  CFilterWheel(const char* id, Implcfg* cfg, const Model* model);
  ~CFilterWheel() override;

  // --- The wheel ---
  Status SetPosition(uint32_t arg) override;
  int32_t GetPosition() override;
  // Stores the count, keeps it in the settings block and sends it; a failed save is
  // answered before the write's status; a count below 1 is refused.
  Status SetSlot(int32_t count) override;
  int32_t GetSlot() override { return slots_; }

  // --- Unit operations ---
  Status OpenDevice();

 private:
  Status reset();

  int32_t slots_ = 7;
  int32_t target_ = 0;
};

}  // namespace kov::accessories
