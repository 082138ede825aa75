// The options that address one entry of a list: sequencer exposures and gains, timed
// triggers, focus-motor positions and the per-event switches of the device events,
// each with the plain option that sets the list's length; and the device heartbeat.
// The lists live on the pipeline side and go to the device entry by entry.
#include <new>
#include <stdexcept>

#include "base/log.h"
#include "device/base_impl.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_setter_support.h"
#include "settings/device_caps.h"
#include "settings/option_table.h"
#include "transport/cam.h"

namespace kov::settings {
namespace {

using pipeline::setter::HasGainRange;
using pipeline::setter::WithEngine;

// Serves as the largest step index and as the largest sequencer length. A length of 255 still fits
// the byte sent to the device and leaves 254 list entries, so index 255 passes the first check in
// the handlers but then fails against the list's size.
constexpr uint32_t kMaxSequencerIndex = 255;
// Bounds the number of positions as well as the index. Positions are counted from 0, so with 20 of
// them the last usable index is 19 and the handlers also compare with the list's size.
constexpr uint32_t kMaxMotorIndex = 20;
constexpr uint32_t kMaxMotorPosition = 702;
// Timed triggers a list may hold; a larger count would only exhaust memory.
constexpr int32_t kMaxTimedTriggers = 65535;
// The device events that can be switched one by one: exposure start, exposure stop,
// trigger allowed, device event, trigger input; and one of the device's own.
constexpr uint16_t kFirstEvent = 0x4000, kLastEvent = 0x4004, kVendorEvent = 0xF001;

bool Sequencer(const OptionContext& c) { return HasDeviceCap(c, kCapSequencer); }
// Reading timed triggers depends on a different capability from setting them, which tests
// kCapTimedTrigger. A device may therefore allow one and not the other.
bool TimedTriggerReadable(const OptionContext& c) { return HasDeviceCap(c, kCapSeqTimestamp); }
bool DeviceEvents(const OptionContext& c) { return c.model.has(Capability::DeviceEvents); }
bool GainRange(const OptionContext& c) { return HasGainRange(c.model); }

Status NotImpl(const char* tag) {
  KOV_LOG(Debug, "%s: notimpl", tag);
  return kNotImplemented;
}

// Resizes a list; a length the process cannot hold answers 0x8007000E.
template <class V>
Status Resize(V& list, size_t n) {
  // Entries that remain keep their values and added ones start at 0. Both exceptions are turned
  // into a status here, so that a length that is too large ends as an answer to the caller and
  // does not unwind through the option call.
  try {
    list.resize(n, 0);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (const std::length_error&) {
    return kOutOfMemory;
  }
  return kOk;
}

// ---- Sequencer ----

Status PutSequencerMode(OptionContext& ctx, int32_t value) {
  KOV_LOG(Debug, "%s: %d", "putSequencerMode", value);
  return ctx.cam.bSetSequencer(value != 0 ? 1 : 0);
}

Status GetSequencerMode(OptionContext& ctx, int32_t* out) {
  // The device fills a byte, which is copied out after success; a failed query leaves *out alone.
  uint8_t mode = 0;
  if (const Status s = ctx.cam.GetSequencerMode(&mode); Failed(s)) return s;
  *out = mode;
  return kOk;
}

Status PutSequencerNumber(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putSequencerNumber";
  // The range is tested before the capability, so a bad length answers kInvalidArg even on a
  // device without a sequencer.
  if (value < 1 || value > static_cast<int32_t>(kMaxSequencerIndex)) {
    KOV_LOG(Debug, "%s: out of range, %d, [%d, %d]", kTag, value, 1, 255);
    return kInvalidArg;
  }
  if (!Sequencer(ctx)) return NotImpl(kTag);
  KOV_LOG(Debug, "%s: %d", kTag, value);
  KOV_LOG(Debug, "%s: %u", "SetSequencerNumber", static_cast<unsigned>(value));
  // Step 0 is the ordinary exposure and gain; the lists hold the steps after it.
  ctx.pl.seqExposures.resize(static_cast<size_t>(value - 1), 0);
  // The exposure and gain lists must keep the same length, because GetSequencerNumber works out
  // the number of steps from the exposures alone. A length of 4 gives two lists of 3 entries, and
  // reading adds the 1 back.
  ctx.pl.seqList1.resize(static_cast<size_t>(value - 1), 0);
  return ctx.cam.bSetSequencerLength(static_cast<uint8_t>(value));
}

Status GetSequencerNumber(OptionContext& ctx, int32_t* out) {
  *out = static_cast<int32_t>(ctx.pl.seqExposures.size() + 1);
  return kOk;
}

// Index 0 sets the ordinary exposure through the pipeline front; index n from 1 up is list entry n
// - 1. With a sequencer length of 4, indexes 1 to 3 reach the list and 4 is refused.
Status PutSequencerExposureTime(OptionContext& ctx, uint32_t index, int32_t value) {
  static constexpr const char* kTag = "putSequencerExposureTime";
  if (!Sequencer(ctx)) return NotImpl(kTag);
  const auto us = static_cast<uint32_t>(value);
  KOV_LOG(Debug, "%s: %u, %u", kTag, index, us);
  if (index > kMaxSequencerIndex) {
    KOV_LOG(Debug, "%s: invalidarg, index > 255", kTag);
    return kInvalidArg;
  }
  // The comparison is unsigned, so a negative value turns into a very large number and is caught
  // by the upper limit. The limits also hold for step 0, since this comes before the branch.
  if (us < ctx.pl.exposureMin || us > ctx.pl.exposureMax) {
    KOV_LOG(Debug, "%s: out of range, %d, [%u, %u]", kTag, value, ctx.pl.exposureMin, ctx.pl.exposureMax);
    return kInvalidArg;
  }
  if (index == 0) return ctx.pl.SetExpoTime(us);
  KOV_LOG(Debug, "%s: %u, %u", "SetSequencerExpotime", index, us);
  auto& list = ctx.pl.seqExposures;
  if (index > list.size()) return kInvalidArg;
  // While the device is not ready the value is just kept in the list, and the put succeeds.
  if (ctx.pl.DeviceReady()) {
    // Such a device paces its sequencer by the precise rate, which sends the list itself.
    const bool keepOnly =
        ctx.model.has(Capability::PreciseFrameRate) && ctx.pl.precise == 0 && HasDeviceCap(ctx, kCapSeqExposureKept);
    // The direct send is left out just when all three conditions hold: the model has the precise
    // frame rate, the current precise value is 0 and the device has the exposure-kept capability.
    // If one of them is missing, the entry goes to the device at once.
    if (!keepOnly) {
      if (const Status s = ctx.cam.bSetSeqExpoTime(index, us); Failed(s)) return s;
    }
  }
  // Stored after the device has accepted it, so a refused exposure does not show up when the list
  // is read back.
  list[index - 1] = us;
  return kOk;
}

Status GetSequencerExposureTime(OptionContext& ctx, uint32_t index, int32_t* out) {
  if (index > kMaxSequencerIndex) return kInvalidArg;
  if (index == 0) {
    // Step 0 is not in the list; its value is in the running engine's configuration and is read
    // under the parameter lock. Without an engine it answers kUnexpected, although the later steps
    // can still be read.
    const bool found = WithEngine(ctx.pl, [&](auto& e) {
      std::lock_guard lock(e.paramLock);
      *out = static_cast<int32_t>(e.cfg.exposure);
    });
    return found ? kOk : kUnexpected;
  }
  if (index > ctx.pl.seqExposures.size()) return kInvalidArg;
  *out = static_cast<int32_t>(ctx.pl.seqExposures[index - 1]);
  return kOk;
}

Status PutSequencerGain(OptionContext& ctx, uint32_t index, int32_t value) {
  static constexpr const char* kTag = "putSequencerGain";
  // Both are needed: a gain range on the model to check against, and a sequencer on the device to
  // take the steps.
  if (!GainRange(ctx) || !Sequencer(ctx)) return NotImpl(kTag);
  if (index > kMaxSequencerIndex) {
    KOV_LOG(Debug, "%s: index out of range, %u", kTag, index);
    return kInvalidArg;
  }
  const auto gain = static_cast<uint32_t>(value);
  // Checked at full width before the cast to 16 bits. Otherwise 65636 would be cut to 100 and
  // could pass as a valid gain.
  if (gain < ctx.model.gain.min || gain > ctx.model.gain.max) {
    KOV_LOG(Debug, "%s: out of range, %u, [%hu, %hu]", kTag, gain, ctx.model.gain.min, ctx.model.gain.max);
    return kInvalidArg;
  }
  KOV_LOG(Debug, "%s: %u, %u", kTag, index, gain);
  if (index == 0) return ctx.pl.SetExpoGain(static_cast<uint16_t>(gain));
  KOV_LOG(Debug, "%s: %u, %u", "SetSequencerExpogain", index, gain);
  auto& list = ctx.pl.seqList1;
  if (index > list.size()) return kInvalidArg;
  if (ctx.pl.DeviceReady()) {
    // As with the exposures, a device that is ready must accept the gain before the list is
    // changed; otherwise the list alone takes it.
    if (const Status s = ctx.cam.bSetSeqExpoGain(index, static_cast<uint16_t>(gain)); Failed(s)) return s;
  }
  list[index - 1] = static_cast<uint16_t>(gain);
  return kOk;
}

Status GetSequencerGain(OptionContext& ctx, uint32_t index, int32_t* out) {
  if (index > kMaxSequencerIndex) return kInvalidArg;
  if (index == 0) {
    const bool found = WithEngine(ctx.pl, [&](auto& e) {
      std::lock_guard lock(e.paramLock);
      *out = e.cfg.gain;
    });
    return found ? kOk : kUnexpected;
  }
  if (index > ctx.pl.seqList1.size()) return kInvalidArg;
  *out = static_cast<int32_t>(ctx.pl.seqList1[index - 1]);
  return kOk;
}

// ---- Timed triggers ----

Status PutTimedTriggerNum(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putTimedTriggerNum";
  if (!HasDeviceCap(ctx, kCapTimedTrigger)) return NotImpl(kTag);
  // Zero is allowed and empties the list, after which every index is out of range.
  if (value < 0 || value > kMaxTimedTriggers) {
    KOV_LOG(Debug, "%s: invalidarg, %d", kTag, value);
    return kInvalidArg;
  }
  KOV_LOG(Debug, "%s: %d", kTag, value);
  // The list is resized before the device hears of the number, so running out of memory ends the
  // call without the device being told of triggers that have no place here.
  if (const Status s = Resize(ctx.pl.timedTriggers, static_cast<size_t>(value)); Failed(s)) return s;
  return ctx.cam.bSetTimedTriggerNum(static_cast<uint32_t>(value));
}

Status GetTimedTriggerNum(OptionContext& ctx, int32_t* out) {
  *out = static_cast<int32_t>(ctx.pl.timedTriggers.size());
  return kOk;
}

// The low half comes first and clears the high half; only the high half sends.
Status PutTimedTriggerLow(OptionContext& ctx, uint32_t index, int32_t value) {
  static constexpr const char* kTag = "putTimedTriggerLow";
  if (!HasDeviceCap(ctx, kCapTimedTrigger)) return NotImpl(kTag);
  KOV_LOG(Debug, "%s: %u, %u", kTag, index, static_cast<uint32_t>(value));
  if (index >= ctx.pl.timedTriggers.size()) return kInvalidArg;
  // Assigning the 32-bit value overwrites the whole 64-bit entry, which is what clears the high
  // half. Putting the halves in the other order would therefore lose the high one.
  ctx.pl.timedTriggers[index] = static_cast<uint32_t>(value);
  return kOk;
}

Status PutTimedTriggerHigh(OptionContext& ctx, uint32_t index, int32_t value) {
  static constexpr const char* kTag = "putTimedTriggerHigh";
  if (!HasDeviceCap(ctx, kCapTimedTrigger)) return NotImpl(kTag);
  KOV_LOG(Debug, "%s: %u, %u", kTag, index, static_cast<uint32_t>(value));
  return ctx.pl.SetTimedTriggerHigh(index, static_cast<uint32_t>(value));
}

// Shift 0 gives the low half and 32 the high half, since the cast to 32 bits drops the rest. An
// entry of 0x100000005 reads as 5 and 1. The caller has to treat each half as unsigned when
// joining them, as a half with its top bit set arrives negative.
template <unsigned Shift>
Status GetTimedTriggerHalf(OptionContext& ctx, uint32_t index, int32_t* out) {
  if (index >= ctx.pl.timedTriggers.size()) return kInvalidArg;
  *out = static_cast<int32_t>(static_cast<uint32_t>(ctx.pl.timedTriggers[index] >> Shift));
  return kOk;
}

// ---- Focus motor ----

Status PutMotorNumber(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putMotorNumber";
  if (value < 1 || value > static_cast<int32_t>(kMaxMotorIndex)) {
    KOV_LOG(Debug, "%s: invalidarg, %d", kTag, value);
    return kInvalidArg;
  }
  KOV_LOG(Debug, "%s: %d", kTag, value);
  return ctx.pl.SetMotorNumber(static_cast<uint32_t>(value));
}

Status GetMotorNumber(OptionContext& ctx, int32_t* out) {
  *out = static_cast<int32_t>(ctx.pl.motorValues.size());
  return kOk;
}

Status PutMotorPos(OptionContext& ctx, uint32_t index, int32_t value) {
  static constexpr const char* kTag = "putMotorPos";
  const auto position = static_cast<uint32_t>(value);
  // Taking the position as unsigned lets the upper limit catch negative values too. The index test
  // here is the fixed limit; the list's real length is tested after the log line.
  if (position < 1 || position > kMaxMotorPosition || index > kMaxMotorIndex) {
    KOV_LOG(Debug, "%s: invalidarg, %u, %u", kTag, index, position);
    return kInvalidArg;
  }
  KOV_LOG(Debug, "%s: %u, %u", kTag, index, position);
  if (index >= ctx.pl.motorValues.size()) return kInvalidArg;
  // The device moves first and the list follows on success, so a failed put leaves the old
  // position readable. The device's own success code is handed on, not replaced with kOk.
  const Status s = ctx.cam.bSetMotorPos(index, position);
  if (Failed(s)) return s;
  ctx.pl.motorValues[index] = position;
  return s;
}

Status GetMotorPos(OptionContext& ctx, uint32_t index, int32_t* out) {
  if (index > kMaxMotorIndex || index >= ctx.pl.motorValues.size()) return kInvalidArg;
  *out = static_cast<int32_t>(ctx.pl.motorValues[index]);
  return kOk;
}

// ---- Device events and heartbeat ----

bool SwitchableEvent(uint32_t type) {
  // Just the low 16 bits name the event, so 0x14002 counts as 0x4002. The handlers send the same
  // low half to the device, which keeps the check and the call in step.
  const uint16_t code = static_cast<uint16_t>(type & 0xFFFF);
  return (code >= kFirstEvent && code <= kLastEvent) || code == kVendorEvent;
}

Status PutEventHardware(OptionContext& ctx, uint32_t type, int32_t value) {
  static constexpr const char* kTag = "putEventHardware";
  if (!DeviceEvents(ctx)) return NotImpl(kTag);
  KOV_LOG(Debug, "%s: type = 0x%x, value = %d", kTag, type, value);
  // Type 0 is the switch for device events as a whole. It is kept in the handle's options and not
  // sent to the device, and it compares the full word: 0x10000 is not type 0 and is refused below
  // as an unknown event.
  if (type == 0) {
    // The event thread is chosen at start.
    if (ctx.started()) {
      KOV_LOG(Debug, "%s: started, unexpected", kTag);
      return kUnexpected;
    }
    ctx.handle.options.deviceEvents.store(value != 0 ? 1 : 0);
    return kOk;
  }
  if (!SwitchableEvent(type)) {
    KOV_LOG(Debug, "%s: invalidarg", kTag);
    return kInvalidArg;
  }
  return ctx.cam.bSetHwEvent(static_cast<uint16_t>(type & 0xFFFF), value != 0 ? 1 : 0);
}

Status GetEventHardware(OptionContext& ctx, uint32_t type, int32_t* out) {
  if (type == 0) {
    *out = ctx.handle.options.deviceEvents.load();
    return kOk;
  }
  if (!SwitchableEvent(type)) return kInvalidArg;
  // The returned status is also the answer: a failure is passed on, 1 means the event is on, and
  // other success codes read as off.
  const Status s = ctx.cam.GetHwEvent(static_cast<uint16_t>(type & 0xFFFF));
  if (Failed(s)) return s;
  *out = s == 1 ? 1 : 0;
  return kOk;
}

Status PutHeartbeat(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putHeartbeat";
  // Zero is let through beside the range, so 0 and 100 to 10000 are valid while 1 to 99 are
  // refused. The upper limit also keeps the value within the 16 bits sent to the device.
  if (value != 0 && (value < 100 || value > 10000)) {
    KOV_LOG(Debug, "%s: out of range, %d, [%d, %d]", kTag, value, 100, 10000);
    return kInvalidArg;
  }
  KOV_LOG(Debug, "%s: %d", kTag, value);
  return ctx.cam.bSetHeartbeat(static_cast<uint16_t>(value));
}

Status GetHeartbeat(OptionContext& ctx, int32_t* out) {
  uint16_t ms = 0;
  if (const Status s = ctx.cam.GetHeartbeat(&ms); Failed(s)) return s;
  *out = ms;
  return kOk;
}

// Builds a row whose handlers also receive an index. It takes a capability test for reading alone;
// the sequencer, timed-trigger and event setters test theirs inside the handler, which lets them
// log the refusal through NotImpl.
constexpr OptionRow Indexed(uint32_t cls, const char* setter, Status (*set)(OptionContext&, uint32_t, int32_t),
                            Status (*get)(OptionContext&, uint32_t, int32_t*), OptionNeeds getNeeds) {
  return {.code = cls,
          .setter = setter,
          .getNeeds = getNeeds,
          .put = PutForm::Handler,
          .get = GetForm::Handler,
          .setIndexed = set,
          .getIndexed = get};
}

// Where a setter's condition is null but the reader's is not, as for 0x34 and 0x7C, the setter
// does its own test. The motor rows have no capability test: their positions are bounded by the
// list, so while it is empty every index answers kInvalidArg and 0x62 has to be set first.
constexpr OptionRow kRows[] = {
    HandlerRow(0x33, "putSequencerMode", PutSequencerMode, GetSequencerMode, Sequencer, Sequencer),
    HandlerRow(0x34, "putSequencerNumber", PutSequencerNumber, GetSequencerNumber, nullptr, Sequencer),
    HandlerRow(0x44, "putHeartbeat", PutHeartbeat, GetHeartbeat, DeviceEvents, DeviceEvents),
    HandlerRow(0x62, "putMotorNumber", PutMotorNumber, GetMotorNumber, nullptr, nullptr),
    HandlerRow(0x7C, "putTimedTriggerNum", PutTimedTriggerNum, GetTimedTriggerNum, nullptr, TimedTriggerReadable),
    Indexed(0x01000000, "putSequencerExposureTime", PutSequencerExposureTime, GetSequencerExposureTime, nullptr),
    Indexed(0x02000000, "putSequencerGain", PutSequencerGain, GetSequencerGain, GainRange),
    Indexed(0x04000000, "putEventHardware", PutEventHardware, GetEventHardware, DeviceEvents),
    Indexed(0x10000000, "putMotorPos", PutMotorPos, GetMotorPos, nullptr),
    Indexed(0x20000000, "putTimedTriggerLow", PutTimedTriggerLow, GetTimedTriggerHalf<0>, TimedTriggerReadable),
    Indexed(0x40000000, "putTimedTriggerHigh", PutTimedTriggerHigh, GetTimedTriggerHalf<32>, TimedTriggerReadable),
};

}  // namespace

std::span<const OptionRow> SequencerOptionRows() { return kRows; }

}  // namespace kov::settings
