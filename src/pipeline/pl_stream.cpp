// What the stream asks of the pipeline front when it sets the camera up again.
#include <algorithm>

#include "base/log.h"
#include "pipeline/pl_base.h"
#include "transport/cam.h"

namespace kov::pipeline {

uint32_t PlBase::FixPrecise(uint32_t value) const {
  if (!device) return value;
  // The camera's range: its lower end (0 read as 1) and its upper end, at least one above.
  const uint32_t lo = std::max<uint32_t>(device->GetPreciseRateMin(), 1);
  const uint32_t top = device->GetPreciseRateMax();
  const uint32_t hi = top > lo ? top : lo + 1;
  KOV_LOG(Debug, "%s: %u, range = [%u, %u]", "FixPrecise", value, lo, hi);
  if (value == 0) value = static_cast<uint32_t>(uint64_t{hi} * model->precisePercentDefault / 100);
  value = std::clamp(value, lo, hi);
  KOV_LOG(Debug, "%s: %u", "FixPrecise", value);
  return value;
}

}  // namespace kov::pipeline
