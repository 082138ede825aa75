// What the TavoD drivers on both bridges share.
#include <algorithm>

#include "models/family_common.h"
#include "models/tavod.h"
#include "models/tavod_tables.h"
#include "transport/usb_status.h"

namespace kov::models {

namespace {
constexpr uint16_t kVersionReg = 0xFEFF;
constexpr uint16_t kFree = 0xFFFF;  // the frame counter's free-running video
}  // namespace

template <class Unit>
Status TavoDUnit<Unit>::streamStop() {
  return FlushTransfer(*this);
}

template <class Unit>
bool TavoDUnit<Unit>::longSingleExposure(uint16_t count) {
  // The count is tested first, so a count of 0 or kFree never asks for the exposure. That matters
  // in OnTriggerMode, which already holds the sequence lock when it calls bTrigger.
  return count == 1 && tavod::RealExposure(*this) > kLongExposureMicros;
}

template <class Unit>
Status TavoDUnit<Unit>::OnTriggerMode(uint8_t) {
  std::lock_guard lock(this->sequenceMutex());
  transport::FirstFailure first;
  // The mode comes from triggerMode(), not from the argument. The V4 bTrigger locks sequenceMutex
  // again, so that mutex has to be recursive.
  first(this->bTrigger(this->triggerMode() != 0 ? 0 : kFree));
  first(ClearAfterTriggerSwitch(*this, false));
  return first.status();
}

template <class Unit>
Status TavoDUnit<Unit>::writeLineLength(uint16_t level, bool wide, bool fast) {
  const auto& table = fast ? form_.fastLines : tavod::kLineSlow;
  // Levels above 3 use the last column, and wide samples double the entry: 700 would become 1400.
  const uint32_t value = table[tavod::SpeedRow(this->resolution)][std::min<uint16_t>(level, 3)] << (wide ? 1 : 0);
  // Keeps the same 16 bits the register gets, so that exposure planning counts in the line length
  // the bridge was given.
  this->lineLength = value & 0xFFFF;
  return this->FpgaWrite(form_.lineLength, static_cast<uint16_t>(value));
}

template <class Unit>
Status TavoDUnit<Unit>::bSetTecTarget(int32_t target) {
  return WriteCoolerTarget(*this, form_.tecTarget, target);
}

template <class Unit>
Status TavoDUnit<Unit>::bSetBlackLevel(uint16_t level) {
  const bool wide = WideSamples(*this);
  // An 8-bit level is scaled by 16 with 8 added: level 10 gives 168.
  const uint32_t b = wide ? level : uint32_t{level} * 16 + 8;
  std::lock_guard lock(this->sequenceMutex());
  transport::FirstFailure first;
  first(this->WriteSensorReg8(tavod::kBlackLow, static_cast<uint8_t>(b)));
  first(this->WriteSensorReg8(tavod::kBlackHigh, static_cast<uint8_t>(b >> 8 & 0x07)));
  return first.status();
}

template <class Unit>
Status TavoDUnit<Unit>::bGetTemperature(int16_t* tenths) {
  // The wake writes' failure shows in the read.
  const Thermometer thermometer{.reg = form_.temperature, .coldest = kScaledColdest, .wakeChecked = false};
  std::lock_guard lock(this->sequenceMutex());
  return ReadTemperature(*this, thermometer, tenths);
}

template <class Unit>
Status TavoDUnit<Unit>::GetDeviceVersion(uint16_t* version) {
  if (!version) return kPointer;
  uint16_t value = *version;
  const Status s = this->ReadReg(kVersionReg, value);
  *version = value;
  return s;
}

// The member bodies live in this source file, so each driver built on the template needs its
// instantiation here.
template class TavoDUnit<CTavoDC>;
template class TavoDUnit<CTavoDCV4>;

}  // namespace kov::models
