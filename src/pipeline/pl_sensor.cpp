// The sensor and stream setters: how the camera is driven. Measuring rectangles of
// the camera's image processor, defect switches, the auto-exposure limits shared with
// a camera's own auto exposure, mains frequency, cooling, conversion gain, global
// reset, lanes, motor count, timed triggers, the trigger-mode check, and the region
// and black-balance keys of the settings store.
//
// A value that the camera refused is not kept: the next call with it sends it again.
#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "base/clock.h"
#include "base/global_config.h"
#include "base/log.h"
#include "pipeline/gps_time.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_setter_support.h"
#include "store/implcfg.h"
#include "transport/cam.h"

namespace kov::pipeline {

using setter::CameraMeasuresAe;
using setter::DeviceCaps;
using setter::HasGainRange;
using setter::HwAeOn;
using setter::WithEngine;
namespace devcap = setter::devcap;

namespace {

// Picks the engine's field, its flag and the camera call, so that one body serves the three
// rectangles.
enum class RectKind { Ae, Awb, Abb };

template <class T>
IntRect& EngineRect(PLEngine<T>& e, RectKind kind) {
  // Hands out a reference into the engine, so the caller has to hold the parameter lock for as
  // long as it uses it.
  return kind == RectKind::Ae ? e.aeRect : kind == RectKind::Awb ? e.awbRect : e.abbRect;
}
template <class T>
bool& EngineRectFlag(PLEngine<T>& e, RectKind kind) {
  return kind == RectKind::Ae ? e.aeRectInPixels : kind == RectKind::Awb ? e.awbRectInPixels : e.abbRectInPixels;
}

// Sends a pixel rectangle of the pipeline object to the camera's image processor as
// x offset, width, offset from the frame's bottom edge and height, when it lies in
// the frame the camera sends.
void PushRect(PlBase& pl, RectKind kind) {
  // A copy taken under the lock; the geometry and the camera call below work on it after the
  // release.
  IntRect r;
  if (!WithEngine(pl, [&](auto& e) {
        std::lock_guard lock(e.paramLock);
        r = EngineRect(e, kind);
      }))
    return;
  if (!pl.device) return;
  const FrameSize size = pl.CurrentFrameSize();
  // The edges are signed and 64 bits wide, so the differences below can go under zero in the
  // comparison instead of wrapping round.
  const int64_t h = size.height;
  transport::Region region = pl.device->region;
  int64_t fl = region.left, ft = region.top, fr = region.right, fb = region.bottom;
  if (region.whole()) fl = 0, ft = 0, fr = size.width, fb = h;
  // With the picture upside down the region is mirrored top to bottom before the comparison: in a
  // frame 1000 high, rows 100 to 400 become 600 to 900.
  if (pl.upsideDown) {
    const int64_t top = h - fb, bottom = h - ft;
    ft = top, fb = bottom;
  }
  const bool inside = r.left >= fl && r.top >= ft && r.right <= fr && r.bottom <= fb;
  // A rectangle that sticks out of the region is not sent, and neither is one for a camera that is
  // neither started nor ready. The engine keeps the rectangle in both cases.
  if (!inside || !(pl.deviceStarted || pl.DeviceReady())) return;
  // The casts to 16 bits rely on the check above, which rules out negative differences. With the
  // region's bottom at 1000 and a rectangle from 500 to 700, `y` is 300 and the height 200.
  const auto x = static_cast<uint16_t>(r.left - fl);
  const auto w = static_cast<uint16_t>(r.right - r.left);
  const auto y = static_cast<uint16_t>(fb - r.bottom);
  const auto hh = static_cast<uint16_t>(r.bottom - r.top);
  switch (kind) {
    case RectKind::Ae: pl.device->bIspSetAERect(x, w, y, hh); break;
    case RectKind::Awb: pl.device->bIspSetAWBRect(x, w, y, hh); break;
    case RectKind::Abb: pl.device->bIspSetABBRect(x, w, y, hh); break;
  }
}

// White and black balance rectangles concern only a colour camera with its own image processor.
bool ColourIsp(const Model& m) { return m.has(Capability::Isp) && !m.has(Capability::Mono); }

Status SetRect(PlBase& pl, RectKind kind, const int32_t* rect) {
  if (!rect) return kPointer;
  Status result = kUnexpected;
  WithEngine(pl, [&](auto& e) {
    // The order is left, top, right, bottom, in pixels of the engine's frame; right and bottom are
    // edges, not sizes.
    const IntRect next{rect[0], rect[1], rect[2], rect[3]};
    // Negative edges are refused first, which makes the casts and subtractions after them valid.
    // Each side needs at least 4 pixels: left 10 with right 13 is only 3 wide and gives
    // kInvalidArg.
    if (next.left < 0 || next.top < 0 || next.right < 0 || next.bottom < 0 ||
        static_cast<uint32_t>(next.right) > e.width || static_cast<uint32_t>(next.bottom) > e.height ||
        next.right - next.left < 4 || next.bottom - next.top < 4) {
      result = kInvalidArg;
      return;
    }
    std::lock_guard lock(e.paramLock);
    IntRect& stored = EngineRect(e, kind);
    if (stored.left == next.left && stored.top == next.top && stored.right == next.right &&
        stored.bottom == next.bottom) {
      result = kFalse;
      return;
    }
    stored = next;
    // Set together with the rectangle: the flag says that it came in pixels, and PL_GetParams
    // turns such a rectangle back into fractions.
    EngineRectFlag(e, kind) = true;
    result = kOk;
  });
  // The parameter lock is free again at this point, which the sending below needs, because
  // PushRect takes it to read the rectangle back.
  if (Failed(result)) return result;
  switch (kind) {
    case RectKind::Ae:
      // The camera gets this rectangle only when it measures the exposure itself. The sending
      // answers nothing, so the result speaks of the engine's rectangle alone.
      if (CameraMeasuresAe(pl)) pl.PSetAERect();
      break;
    case RectKind::Awb:
      if (ColourIsp(*pl.model)) pl.PSetAWBRect();
      break;
    case RectKind::Abb:
      if (ColourIsp(*pl.model)) pl.PSetABBRect();
      break;
  }
  return result;
}

// Stores a field of the parameter block under the parameter lock; kFalse when it
// holds the value already, kUnexpected without a pipeline object. `push` then sends it to a camera with its own auto
// exposure; a refusal restores the old value.
template <class V, class Field, class Push>
Status SetAeField(PlBase& pl, V value, Field&& field, Push&& push) {
  // `field` returns a reference into the engine, so one lambda serves the comparison, the change
  // and the way back.
  Status result = kUnexpected;
  WithEngine(pl, [&](auto& e) {
    V previous;
    {
      std::lock_guard lock(e.paramLock);
      auto& f = field(e);
      previous = static_cast<V>(f);
      if (previous == value) {
        result = kFalse;
        return;
      }
      f = value;
    }
    result = kOk;
    // The push runs after the lock is released, because a push may take it as well, as SendDamping
    // does. Until a refusal is handled, other threads can already read the new value.
    if (HwAeOn(e)) {
      if (const Status s = push(e); Failed(s)) {
        std::lock_guard lock(e.paramLock);
        field(e) = previous;
        result = s;
      }
    }
  });
  return result;
}

// The field was set (and perhaps refused by the camera afterwards).
bool Stored(Status s) { return s != kFalse && s != kUnexpected; }

template <class T>
Status SendDamping(PLEngine<T>& e) {
  // A camera that offers no damping call counts as success, so the new value stays in the block.
  if (!e.hwAe.setDamp) return kOk;
  uint16_t time, gain;
  {
    // The camera takes both damping values in one call. A change of either one sends the pair, and
    // the lock makes sure that the two belong together.
    std::lock_guard lock(e.paramLock);
    time = e.cfg.expoTimeDamp, gain = e.cfg.expoGainDamp;
  }
  return e.hwAe.setDamp(time, gain);
}

bool HasCoolerControl(const Model& m) { return m.has(Capability::CoolerSwitch) && m.has(Capability::Cooler); }

}  // namespace

// ---- Rectangles ----

void PlBase::PSetAERect() { PushRect(*this, RectKind::Ae); }
void PlBase::PSetAWBRect() { PushRect(*this, RectKind::Awb); }
void PlBase::PSetABBRect() {
  // Black balance has a capability bit of its own; without it the rectangle stays with the engine.
  if (DeviceCaps(*this) & devcap::kCameraBlackBalance) PushRect(*this, RectKind::Abb);
}

Status PlBase::SetAERect(const int32_t rect[4]) { return SetRect(*this, RectKind::Ae, rect); }
Status PlBase::SetAWBRect(const int32_t rect[4]) { return SetRect(*this, RectKind::Awb, rect); }
Status PlBase::SetABBRect(const int32_t rect[4]) { return SetRect(*this, RectKind::Abb, rect); }

// ---- Defect correction ----

Status PlBase::SetDefectEanble(uint32_t on) {
  KOV_LOG(Debug, "%s: %u", "SetDefectEanble", on);
  Status device = kOk;
  if (DeviceReady() && (DeviceCaps(*this) & devcap::kDefectHw)) device = this->device->bSetDefectHw(on != 0);
  // The pipeline's switch is set whatever the camera answered, but a refusal by the camera is what
  // the caller gets to see.
  const Status sw = SetDefectSW(on);
  return Failed(device) ? device : sw;
}

Status PlBase::SetDefectSW(uint32_t on) {
  const bool found = WithEngine(*this, [&](auto& e) {
    std::lock_guard lock(e.paramLock);
    e.cfg.flags = on ? (e.cfg.flags | kCfgDefectCorrection) : (e.cfg.flags & ~kCfgDefectCorrection);
  });
  if (!found) return kUnexpected;
  KOV_LOG(Debug, "%s: %u", "PL_SetDefectEnable", on);
  return kOk;
}

// ---- Auto-exposure thresholds, damping, mains frequency ----

Status PlBase::SetAeThreshold(uint32_t value) {
  KOV_LOG(Debug, "%s: %u", "SetAeThreshold", value);
  const Status s = SetAeField(
      *this, value, [](auto& e) -> uint32_t& { return e.cfg.aeThreshold; },
      [&](auto& e) { return e.hwAe.setThreshold ? e.hwAe.setThreshold(static_cast<uint8_t>(value)) : kOk; });
  if (Stored(s)) KOV_LOG(Debug, "%s: %d", "PL_SetAeThreshold", static_cast<int>(value));
  // The working threshold follows the block only after a plain kOk, so a value that the camera
  // refused or that was there already does not touch it.
  if (s == kOk) {
    WithEngine(*this, [&](auto& e) {
      std::lock_guard lock(e.paramLock);
      e.ae.threshold = e.cfg.aeThreshold;
    });
  }
  if (s == kFalse) KOV_LOG(Debug, "%s: sfalse, %d", "SetAeThreshold", static_cast<int>(value));
  return s;
}

Status PlBase::SetAeThldTrigger(uint32_t value) {
  KOV_LOG(Debug, "%s: %u", "SetAeThldTrigger", value);
  const Status s = SetAeField(
      *this, value, [](auto& e) -> uint32_t& { return e.cfg.aeThresholdTrigger; }, [](auto&) { return kOk; });
  if (Stored(s)) KOV_LOG(Debug, "%s: %d", "PL_SetAeThldTrigger", static_cast<int>(value));
  if (s == kFalse) KOV_LOG(Debug, "%s: sfalse, %d", "SetAeThldTrigger", static_cast<int>(value));
  return s;
}

Status PlBase::SetExpoTimeDamp(uint16_t value) {
  KOV_LOG(Debug, "%s: %hu", "SetExpoTimeDamp", value);
  const Status s = SetAeField(
      *this, value, [](auto& e) -> uint16_t& { return e.cfg.expoTimeDamp; }, [](auto& e) { return SendDamping(e); });
  if (Stored(s)) KOV_LOG(Debug, "%s: %hhu", "PL_SetExpoTimeDamp", static_cast<uint8_t>(value));
  if (s == kFalse) KOV_LOG(Debug, "%s: sfalse, %hhu", "SetExpoTimeDamp", static_cast<uint8_t>(value));
  return s;
}

Status PlBase::SetExpoGainDamp(uint16_t value) {
  KOV_LOG(Debug, "%s: %hu", "SetExpoGainDamp", value);
  const Status s = SetAeField(
      *this, value, [](auto& e) -> uint16_t& { return e.cfg.expoGainDamp; }, [](auto& e) { return SendDamping(e); });
  if (Stored(s)) KOV_LOG(Debug, "%s: %hu", "PL_SetExpoGainDamp", value);
  if (s == kFalse) KOV_LOG(Debug, "%s: sfalse, %hu", "SetExpoGainDamp", value);
  return s;
}

Status PlBase::PL_SetLightFrquency(uint32_t mode) {
  if (mode > 2) return kInvalidArg;
  KOV_LOG(Debug, "%s: %u", "PL_SetLightFrquency", mode);
  // The check above has limited the mode to 0, 1 or 2, so nothing is lost in the byte.
  const auto value = static_cast<uint8_t>(mode);
  const Status s = SetAeField(
      *this, value, [](auto& e) -> uint8_t& { return e.cfg.mains; },
      [&](auto& e) { return e.hwAe.setHz ? e.hwAe.setHz(value) : kOk; });
  // An unchanged or refused mode ends here, without the exposure being set again.
  if (s != kOk) {
    if (s == kFalse) KOV_LOG(Debug, "%s: sfalse, %u", "PL_SetLightFrquency", mode);
    return s;
  }
  // The exposure is snapped to the new flicker period.
  const Status t = ExpoTime(false);
  // The mode itself did change, so an answer from ExpoTime that is no failure, such as kFalse, is
  // reported as kOk.
  return Failed(t) ? t : kOk;
}

// ---- Auto-exposure limits ----

Status PlBase::SetMaxAutoExpoTimeGain(uint32_t time, uint16_t gain) {
  // Held for the whole call and also taken by SetMinAutoExpoTimeGain. Each of the two checks
  // against the other's limits, and without the lock both could pass and leave a minimum above the
  // maximum.
  std::lock_guard limits(pushLock);
  KOV_LOG(Debug, "%s: %u, %hu", "SetMaxAutoExpoTimeGain", time, gain);
  // Zero asks for the default limit. It is replaced before the checks, so the default has to pass
  // them too.
  if (time == 0) time = 350000;
  if (time > 5000000) return kInvalidArg;
  const bool gainRange = HasGainRange(*model);
  if (gainRange) {
    if (gain == 0) gain = 500;
    if (gain > 5000) return kInvalidArg;
    // Time and gain are both checked before either is stored, so a refused pair leaves both limits
    // as they were. A model without a gain range skips this comparison, for the time as well.
    if (time < aeMinTime || gain < aeMinGain) {
      KOV_LOG(Debug, "%s: min = %u, %hu, set = %u, %hu", "SetMaxAutoExpoTimeGain", aeMinTime, aeMinGain, time, gain);
      return kInvalidArg;
    }
  }
  // The object and the settings store keep the limit as asked, while the engine gets it cut to its
  // own exposure range. With a `maxExposure` of 1000000 a limit of 3000000 stays 3000000 here and
  // becomes 1000000 there.
  aeMaxTime = time;
  if (cfg) cfg->putUint("AeMaxTime", time);
  if (gainRange) {
    aeMaxGain = gain;
    if (cfg) cfg->putUshort("AeMaxGain", gain);
  }
  Status result = kUnexpected;
  WithEngine(*this, [&](auto& e) {
    uint32_t tMin, tMax;
    uint16_t gMin, gMax;
    {
      std::lock_guard lock(e.paramLock);
      const uint32_t t = std::min(e.maxExposure, time);
      // A limit below the shortest exposure could never be met, so the engine keeps the one it
      // had.
      if (t >= e.minExposure) e.aeMaxTime = t;
      if (gain != 0 && gainRange) {
        const uint16_t g = std::min(gain, model->gain.max);
        if (g >= model->gain.min) e.aeMaxGain = g;
      }
      // The camera takes minimum and maximum as pairs, so all four are copied under the lock for
      // the calls that follow without it.
      tMin = e.aeMinTime, tMax = e.aeMaxTime, gMin = e.aeMinGain, gMax = e.aeMaxGain;
    }
    result = kOk;
    if (HwAeOn(e)) {
      Status s = e.hwAe.setTimeRange ? e.hwAe.setTimeRange(tMin, tMax) : kOk;
      // The gain range is sent only if the time range was not refused. A call that the camera does
      // not offer is skipped and counts as success.
      if (!Failed(s) && e.hwAe.setGainRange) s = e.hwAe.setGainRange(gMin, gMax);
      if (Failed(s)) {
        result = s;
        return;
      }
    }
    KOV_LOG(Debug, "%s: %u, %hu", "PL_SetMaxAutoExpoTimeGain", tMax, gMax);
  });
  return result;
}

Status PlBase::SetMinAutoExpoTimeGain(uint32_t time, uint16_t gain) {
  std::lock_guard limits(pushLock);
  KOV_LOG(Debug, "%s: %u, %hu", "SetMinAutoExpoTimeGain", time, gain);
  const bool gainRange = HasGainRange(*model);
  if (gainRange) {
    // The mirror of the check in the maximum setter: both values are compared before one is
    // stored.
    if (time > aeMaxTime || gain > aeMaxGain) {
      KOV_LOG(Debug, "%s: max = %u, %hu, set = %u, %hu", "SetMinAutoExpoTimeGain", aeMaxTime, aeMaxGain, time, gain);
      return kInvalidArg;
    }
    aeMinTime = time;
    aeMinGain = gain;
  } else {
    aeMinTime = time;
  }
  Status result = kUnexpected;
  WithEngine(*this, [&](auto& e) {
    uint32_t tMin, tMax;
    uint16_t gMin, gMax;
    {
      std::lock_guard lock(e.paramLock);
      // Zero leaves the engine's minimum as it is. Other times are raised to the shortest
      // exposure, so 10 with a `minExposure` of 50 becomes 50, and a time beyond the longest
      // exposure is not taken over.
      if (time != 0) {
        const uint32_t t = std::max(e.minExposure, time);
        if (t <= e.maxExposure) e.aeMinTime = t;
      }
      if (gain != 0 && gainRange) {
        const uint16_t g = std::max(gain, model->gain.min);
        if (g <= model->gain.max) e.aeMinGain = g;
      }
      tMin = e.aeMinTime, tMax = e.aeMaxTime, gMin = e.aeMinGain, gMax = e.aeMaxGain;
    }
    result = kOk;
    if (HwAeOn(e)) {
      Status s = e.hwAe.setTimeRange ? e.hwAe.setTimeRange(tMin, tMax) : kOk;
      if (!Failed(s) && e.hwAe.setGainRange) s = e.hwAe.setGainRange(gMin, gMax);
      if (Failed(s)) {
        result = s;
        return;
      }
    }
    KOV_LOG(Debug, "%s: %u, %hu", "PL_SetMinAutoExpoTimeGain", tMin, gMin);
  });
  return result;
}

// ---- White balance, AE percent, anti-shutter, conversion gain, global reset ----

Status PlBase::PL_SetAwbContinuous(int32_t value) {
  KOV_LOG(Debug, "%s: %d", "PL_SetAwbContinuous", value);
  if (model->has(Capability::Mono)) return kNotImplemented;
  Status result = kUnexpected;
  WithEngine(*this, [&](auto& e) {
    std::lock_guard lock(e.paramLock);
    if (e.cfg.awbContinuous == value) {
      KOV_LOG(Debug, "%s: sfalse, %d", "PL_SetAwbContinuous", value);
      result = kFalse;
      return;
    }
    e.cfg.awbContinuous = value;
    result = kOk;
  });
  return result;
}

Status PlBase::SetAePercent(uint8_t value) {
  KOV_LOG(Debug, "%s: %hhu", "SetAePercent", value);
  Status hw = kOk;
  WithEngine(*this, [&](auto& e) {
    {
      std::lock_guard lock(e.paramLock);
      // A percentage above 100 leaves the block alone; the calls to the camera below do not depend
      // on this check.
      if (value <= 100 && e.cfg.aePercent != value) e.cfg.aePercent = value;
    }
    if (HwAeOn(e) && e.hwAe.setPeak) hw = e.hwAe.setPeak(value);
  });
  if (Failed(hw)) return hw;
  // Without this capability the engine's part was the whole job, so the answer is kOk. With it,
  // kFalse tells that the camera was not ready to be asked.
  if (!(DeviceCaps(*this) & devcap::kExpoBoth)) return kOk;
  return DeviceReady() ? device->bSetAePercent(value) : kFalse;
}

Status PlBase::SetAntiShutter(uint8_t value) {
  KOV_LOG(Debug, "%s: %hhu", "SetAntiShutter", value);
  WithEngine(*this, [&](auto& e) {
    std::lock_guard lock(e.paramLock);
    if (value <= 1 && e.cfg.antiShutter != value) e.cfg.antiShutter = value;
  });
  KOV_LOG(Debug, "%s: %hhu", "PSetAntiShutter", value);
  return DeviceReady() ? device->bSetAntiShutter(value) : kFalse;
}

Status PlBase::PL_SetCG(uint8_t value) {
  if (!model->has(Capability::ConversionGain)) return kNotImplemented;
  const bool found = WithEngine(*this, [&](auto& e) {
    std::lock_guard lock(e.paramLock);
    // Bit 0 of the value sets the low flag and bit 1 the high one, so 3 sets both and 0 neither.
    // Both are cleared first, and the word is built aside and stored once.
    uint32_t flags = e.cfg.flags & ~(kCfgConversionGainLow | kCfgConversionGainHigh);
    if (value & 1) flags |= kCfgConversionGainLow;
    if (value & 2) flags |= kCfgConversionGainHigh;
    e.cfg.flags = flags;
  });
  if (!found) return kUnexpected;
  KOV_LOG(Debug, "%s: %hhu", "PL_SetCG", value);
  KOV_LOG(Debug, "%s: %hhu", "PSetCG", value);
  return DeviceReady() ? device->bSetConversionGain(value) : kFalse;
}

Status PlBase::PutZeroOffset(int32_t value) {
  const bool inCamera = (DeviceCaps(*this) & device_caps::kZeroOffset) != 0;
  // One of the two ways is enough: an offset known for the model, which the pipeline side uses, or
  // a camera that does it itself.
  if (model->zeroOffset == 0 && !inCamera) {
    KOV_LOG(Debug, "%s: notimpl", "putZeroOffset");
    return kNotImplemented;
  }
  KOV_LOG(Debug, "%s: %d", "putZeroOffset", value);
  zeroOffset = value != 0 ? 1 : 0;
  KOV_LOG(Debug, "%s: %d", "SetZeroOffset", int{zeroOffset});
  // The camera's own offset has priority. `softZeroOffset` is not changed on this path; it takes
  // the value only when the camera cannot do the job.
  if (inCamera) return device->bSetZeroOffset(zeroOffset);
  softZeroOffset = zeroOffset;
  return kOk;
}

Status PlBase::SetGlobalReset(uint32_t mode) {
  KOV_LOG(Debug, "%s: %u", "SetGlobalReset", mode);
  if (mode == globalReset) {
    KOV_LOG(Debug, "%s: sfalse, %u", "SetGlobalReset", mode);
    return kFalse;
  }
  const uint32_t previous = globalReset;
  // Same pattern as in SetDenoise: the field changes first, goes back on a refusal, and the key is
  // written only after that, so the settings store never gets a refused mode.
  globalReset = mode;
  Status s = kFalse;
  if (DeviceReady()) s = device->bSetGlobalReset(static_cast<uint8_t>(mode));
  if (Failed(s)) {
    globalReset = previous;
    return s;
  }
  if (cfg) cfg->putInt("GlobalResetMode", static_cast<int32_t>(mode));
  return s;
}

// ---- Lanes, cooling, motor, timed triggers ----

Status PlBase::SetLane(uint32_t value) {
  // The highest lane count is the low 16 bits of the range's second number. It is 0 without a
  // device too, so both cases are reported as not implemented.
  const uint16_t highest = device ? static_cast<uint16_t>(device->GetLaneRange().second & 0xFFFF) : 0;
  if (highest == 0) {
    KOV_LOG(Debug, "%s: notimpl", "SetLane");
    return kNotImplemented;
  }
  if (value > highest) {
    KOV_LOG(Debug, "%s: out of range, %d, [0, %hu]", "SetLane", static_cast<int>(value), highest);
    return kInvalidArg;
  }
  KOV_LOG(Debug, "%s: %d", "SetLane", static_cast<int>(value));
  lane = static_cast<uint8_t>(value);
  const Status s = device->bSetLaneNumber(value);
  // Only a value that the camera did not refuse reaches the settings store.
  if (!Failed(s) && cfg) cfg->putUchar("Lane", static_cast<uint8_t>(value));
  return s;
}

Status PlBase::SetTEC(uint32_t on) {
  if (!HasCoolerControl(*model)) return kNotImplemented;
  KOV_LOG(Debug, "%s: %d", "SetTEC", static_cast<int>(on));
  // The wish is kept even if the camera is closed; the call then answers kFalse.
  coolerOn = on;
  const bool open = device && device->IsOpen();
  // The fan starts before the cooler, and only if the settings ask for it, the model has one and
  // it is not running yet. A speed that is already set is left alone.
  if (on && cfg && cfg->tecFan && fanSpeed == 0 && model->has(Capability::Fan)) {
    fanSpeed = model->fanDefault;
    KOV_LOG(Debug, "%s: %hu", "SetFan", fanSpeed);
    // A cooler whose fan was refused is not switched on; the next call tries both again.
    if (const Status s = open ? device->bSetFan(fanSpeed) : kFalse; Failed(s)) {
      // Back to 0, or the condition above would take the fan for running and the next call would
      // not try it again.
      fanSpeed = 0;
      coolerUnsent = true;
      return s;
    }
    if (open) fanUnsent = false;
  }
  // One cooler request at a time.
  while (tecBusy.exchange(true, std::memory_order_acquire)) clock::SleepMillis(10);
  const Status s = open ? device->bSetTEC(on) : kFalse;
  // The release pairs with the acquire in the wait above, so the next request starts only after
  // this one's camera call is done.
  tecBusy.store(false, std::memory_order_release);
  // Changed only when the camera was really asked; with a closed one the mark keeps its earlier
  // state.
  if (open) coolerUnsent = Failed(s);
  return s;
}

Status PlBase::SetTECTarget(int32_t target) {
  if (!HasCoolerControl(*model)) return kNotImplemented;
  const int32_t storedMin = cfg ? cfg->minTecTarget : kTecTargetUnset;
  const int32_t storedMax = cfg ? cfg->maxTecTarget : kTecTargetUnset;
  // Each bound is chosen on its own: a stored one below kTecTargetLowest counts as not set and the
  // model's bound takes its place. A stored minimum can therefore go with the model's maximum.
  const auto lo = static_cast<int16_t>(storedMin >= kTecTargetLowest ? storedMin : model->tecTarget.min);
  const auto hi = static_cast<int16_t>(storedMax >= kTecTargetLowest ? storedMax : model->tecTarget.max);
  if (target < lo || target > hi) {
    KOV_LOG(Debug, "%s: target = %d, out of range [%hd, %hd]", "SetTECTarget", target, lo, hi);
    return kInvalidArg;
  }
  KOV_LOG(Debug, "%s: %d", "SetTECTarget", target);
  // The target is kept before the camera is looked at, so one set while it is closed is not lost.
  tecTarget = target;
  if (!device || !device->IsOpen()) return kFalse;
  const Status s = device->bSetTecTarget(target);
  tecTargetUnsent = Failed(s);
  return s;
}

Status PlBase::SetMotorNumber(uint32_t n) {
  KOV_LOG(Debug, "%s: %u", "SetMotorNumber", n);
  if (!device) return kUnexpected;
  const Status s = device->bSetSeqNum(n);
  // The list follows the camera's count only after it was accepted. Values already there stay,
  // added ones start at 0, and a smaller count drops the last ones.
  if (!Failed(s)) motorValues.resize(n, 0);
  return s;
}

Status PlBase::SetTimedTriggerHigh(uint32_t index, uint32_t high) {
  if (index >= timedTriggers.size()) return kInvalidArg;
  uint64_t& entry = timedTriggers[index];
  // The time is put together from two 32-bit halves, and this call adds the upper one and sends
  // the whole. A lower half of 0x10 and a `high` of 1 give 0x100000010. Since OR only adds bits,
  // the upper half must be clear beforehand.
  entry |= uint64_t{high} << 32;
  uint16_t record[9] = {};
  if (entry != 0) {
    UtcDateTime t{};
    if (!NsToDateTime(entry, t)) {
      KOV_LOG(Debug, "%s: invalidarg, %llu", "SetTimedTriggerHigh", static_cast<unsigned long long>(entry));
      return kInvalidArg;
    }
    KOV_LOG(Debug, "%s: [%u] = %04hu%02hu%02huT%02hu:%02hu:%02hu.%03hu.%03hu.%03hu", "SetTimedTriggerHigh", index,
            t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond, t.microsecond, t.nanosecond);
    // The record counts years from 2000, so 2030 is sent as 30; month, day, time and the parts of
    // the second follow in falling order of size.
    record[0] = static_cast<uint16_t>(t.year - 2000);
    record[1] = t.month, record[2] = t.day, record[3] = t.hour, record[4] = t.minute, record[5] = t.second;
    record[6] = t.millisecond, record[7] = t.microsecond, record[8] = t.nanosecond;
  } else {
    KOV_LOG(Debug, "%s: [%u] = 0", "SetTimedTriggerHigh", index);
    // A zero entry has no date. Year 0 less 2000 wraps to 63536 in 16 bits and the other fields
    // stay 0, a record that no real time from 2000 on produces.
    record[0] = static_cast<uint16_t>(0 - 2000);
  }
  // Checked only now, so the entry is already filled in when there is no device to send it to.
  if (!device) return kUnexpected;
  return device->bSetTimedTrigger(index, record);
}

// ---- Trigger mode ----

Status PlBase::ValidateTriggerMode(uint32_t* mode, uint8_t* flag) {
  // Both arguments are written as well as read. A check further down can still fail after they
  // were changed, so the caller must not use them unless the answer is kOk.
  if (!mode || !flag) return kPointer;
  if (*mode == 4) {
    // Mode 4 needs a capability of its own and skips the software and external checks.
    if (!model->has(Capability::TriggerSelf)) return kInvalidArg;
    *flag = 0;
    return kOk;
  }
  *flag = 0;
  if (*mode > 3) {
    KOV_LOG(Debug, "%s: invalidarg", "ValidateTriggerMode");
    return kInvalidArg;
  }
  if (*mode == 3) {
    // The mixed mode needs both the object's setting and the camera's capability. It goes on as
    // mode 2 with the flag set to 1, so it must still pass the check for external triggers below.
    if (mixedTrigger == 0 || !(DeviceCaps(*this) & devcap::kMixedTrigger)) {
      KOV_LOG(Debug, "%s: mix not support", "ValidateTriggerMode");
      return kNotImplemented;
    }
    *mode = 2;
    *flag = 1;
  }
  const bool software = model->has(Capability::TriggerSoftware);
  const bool external = model->has(Capability::TriggerExternal);
  // A model with at least one real trigger is held to what it has: with external only, mode 1 is
  // refused. Mode 0 passes either way.
  if (software || external) {
    if (*mode == 2 && !external) {
      KOV_LOG(Debug, "%s: external not support", "ValidateTriggerMode");
      return kNotImplemented;
    }
    if (*mode == 1 && !software) {
      KOV_LOG(Debug, "%s: software not support", "ValidateTriggerMode");
      return kNotImplemented;
    }
    return kOk;
  }
  // With neither kind there is no input to wait for, so mode 2 is refused, while modes 0 and 1 are
  // accepted.
  if (*mode == 2) {
    KOV_LOG(Debug, "%s: external not support", "ValidateTriggerMode");
    return kNotImplemented;
  }
  KOV_LOG(Debug, "%s: simulated trigger", "ValidateTriggerMode");
  return kOk;
}

// ---- Settings store ----

void PlBase::SaveRoi(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  if (!cfg || !cfg->hasTree()) return;
  const FrameSize size = CurrentFrameSize();
  // The region counts as set when it is given and smaller than the frame.
  const bool given = x != 0 || y != 0 || width != 0 || height != 0;
  // A region as large as the frame is no restriction: 0, 0, 1920, 1080 on a frame of that size is
  // saved as not set.
  const bool set = given && (width < size.width || height < size.height);
  const unsigned r = resolution;
  // With two or more binnings the frame size depends on the binning too, so each one gets its own
  // set of keys.
  const bool perBinning = device && device->GetBinning().size() >= 2;
  const unsigned bx = device ? device->hwBinX : 1, by = device ? device->hwBinY : 1;
  char key[32];
  // Resolution 1 gives "roi1", or "roi122" when the camera is binned 2 x 2. The buffer is shared,
  // so a returned name holds only until the next call; each put below therefore builds its own.
  auto name = [&](const char* base) {
    if (perBinning)
      std::snprintf(key, sizeof key, "%s%u%u%u", base, r, bx, by);
    else
      std::snprintf(key, sizeof key, "%s%u", base, r);
    return key;
  };
  if (!set) {
    // The -1 alone marks the region as not set; the offsets and sizes saved earlier stay in the
    // settings store.
    cfg->putInt(name("roi"), -1);
    return;
  }
  // The value repeats the resolution from the key's name, which sets it apart from the -1 of an
  // unset region.
  cfg->putInt(name("roi"), static_cast<int32_t>(r));
  cfg->putUint(name("xOffset"), x);
  cfg->putUint(name("xWidth"), width);
  cfg->putUint(name("yOffset"), y);
  cfg->putUint(name("yHeight"), height);
}

void PlBase::SaveBlackBalance(const uint16_t offsets[3], uint8_t index) {
  if (!cfg || !offsets) return;
  char key[16];
  if (model->has(Capability::Mono)) {
    std::snprintf(key, sizeof key, "BBG%u", unsigned{index});
    // A mono model has a single offset, taken from the middle (green) place of the three and saved
    // under the green key.
    cfg->putUshort(key, offsets[1]);
    return;
  }
  static constexpr const char* kKeys[3] = {"BBR%u", "BBG%u", "BBB%u"};
  for (int c = 0; c < 3; ++c) {
    // For index 2 the keys are BBR2, BBG2 and BBB2, in the order of the offsets.
    std::snprintf(key, sizeof key, kKeys[c], unsigned{index});
    cfg->putUshort(key, offsets[c]);
  }
}

bool PlBase::CfgTryGetUInt(const Implcfg* cfg, const char* key, uint32_t* out, uint32_t min, uint32_t max) {
  if (!cfg || !key || !out) return false;
  // Two different defaults tell an absent or unreadable key from a stored value.
  const uint32_t a = cfg->getUint(key, 0);
  // An absent key answers 0 and then 1, which differ; a stored 7 answers 7 both times. A stored 0
  // or 1 also passes, which a single default could not tell from a missing key.
  const uint32_t b = cfg->getUint(key, 1);
  // Both limits are allowed values. On false `out` is not written, so the caller's default
  // survives.
  if (a != b || a < min || a > max) return false;
  *out = a;
  return true;
}

}  // namespace kov::pipeline
