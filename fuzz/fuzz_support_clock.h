// A clock that advances only when slept on, so that a target's time-outs and waits
// cost no real time.
#pragma once

#include <cstdint>

#include "base/clock.h"

namespace kov::fuzz {

class SteppedClock : public clock::Source {
 public:
  uint64_t nowMicros() override { return now_ += 1; }
  void sleepMicros(uint64_t micros) override { now_ += micros; }

  static void Install() {
    static SteppedClock clock;
    clock::SetSourceForTest(&clock);
  }

 private:
  uint64_t now_ = 1'000'000;
};

}  // namespace kov::fuzz
