// Exposure time and analogue gain, from the pipeline parameters to the sensor.
//
// Setters store a value in the pipeline object under its parameter lock; the pushes
// compute what the sensor will really use, skip a value already sent, send it and tell
// the handle. The auto-exposure loop reaches the sensor through ExpoBoth on the grab
// thread, so the pushes and their memory of what was sent go under pushLock. A value
// the device refused is not remembered as sent: the next push sends again.
#include <algorithm>
#include <cstdint>
#include <mutex>

#include "base/log.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_setter_support.h"
#include "transport/cam.h"

namespace kov::pipeline {

using setter::DeviceCaps;
using setter::HasGainRange;
using setter::kSensorExposure;
using setter::WithEngine;
namespace devcap = setter::devcap;

namespace {

const char* TrueFalse(bool b) { return b ? "true" : "false"; }

// Nothing was sent, or what was sent is unknown after a refusal.
constexpr uint32_t kNoExposureSent = 0;
constexpr uint16_t kNoGainSent = 0;

// Models with a precise frame rate that is not set in the camera itself take their
// exposure only once a precise value is set.
bool PreciseEmulated(const Model& m) {
  return m.has(Capability::PreciseFrameRate) && !m.hasAny(caps::kNonUsbTransport);
}

struct ExposureRequest {
  uint32_t exposure;
  uint16_t gain;
  uint32_t aeMode;
  uint8_t aePolicy;
};

template <class T>
ExposureRequest ReadRequest(PLEngine<T>& e) {
  std::lock_guard lock(e.paramLock);
  return {e.cfg.exposure, e.cfg.gain, e.cfg.aeMode, e.cfg.aePolicy};
}

}  // namespace

template <class T>
uint32_t PlBase::PL_RealExpoTime(PLEngine<T>& e, uint32_t us) {
  ExposureSnap snap;
  {
    std::lock_guard lock(e.paramLock);
    snap.mains = e.cfg.mains;
    snap.maxExposure = e.maxExposure;
  }
  if (e.notify.mapValue) snap.mapValue = [&e](uint32_t t) { return e.notify.mapValue(t); };
  return snap(us);
}

template <class T>
void PlBase::PL_SetAutoExpoRange(PLEngine<T>& e, uint32_t maxTime, uint32_t minTime, uint16_t maxGain,
                                 uint16_t minGain) {
  const bool gainRange = e.model && HasGainRange(*e.model);
  uint32_t aeMin, aeMax;
  uint16_t gMin, gMax;
  {
    std::lock_guard lock(e.paramLock);
    if (maxTime != 0) {
      const uint32_t m = std::min(e.maxExposure, maxTime);
      if (m >= e.minExposure) e.aeMaxTime = m;
    }
    if (gainRange && maxGain != 0) {
      const uint16_t m = std::min(e.model->gain.max, maxGain);
      if (m >= e.model->gain.min) e.aeMaxGain = m;
    }
    if (minTime != 0) {
      const uint32_t m = std::max(e.minExposure, minTime);
      if (m <= e.maxExposure) e.aeMinTime = m;
    }
    if (gainRange && minGain != 0) {
      const uint16_t m = std::max(e.model->gain.min, minGain);
      if (m <= e.model->gain.max) e.aeMinGain = m;
    }
    aeMin = e.aeMinTime, aeMax = e.aeMaxTime, gMin = e.aeMinGain, gMax = e.aeMaxGain;
  }
  if (setter::HwAeOn(e)) {
    if (e.hwAe.setTimeRange) e.hwAe.setTimeRange(aeMin, aeMax);
    if (e.hwAe.setGainRange) e.hwAe.setGainRange(gMin, gMax);
  }
  KOV_LOG(Debug, "%s: %u, %u, %hu, %hu", "PL_SetAutoExpoRange", aeMin, aeMax, gMin, gMax);
}

template uint32_t PlBase::PL_RealExpoTime<uint8_t>(PLEngine<uint8_t>&, uint32_t);
template uint32_t PlBase::PL_RealExpoTime<uint16_t>(PLEngine<uint16_t>&, uint32_t);
template void PlBase::PL_SetAutoExpoRange<uint8_t>(PLEngine<uint8_t>&, uint32_t, uint32_t, uint16_t, uint16_t);
template void PlBase::PL_SetAutoExpoRange<uint16_t>(PLEngine<uint16_t>&, uint32_t, uint32_t, uint16_t, uint16_t);

Status PlBase::PSetExpoTime(uint32_t us) {
  if (!model->hasAny(kSensorExposure)) return kOk;
  KOV_LOG(Debug, "%s: %u", "PSetExpoTime", us);
  if (PreciseEmulated(*model) && precise == 0) {
    KOV_LOG(Debug, "%s: sfalse, precise is zero", "PSetExpoTime");
    return kFalse;
  }
  if (!DeviceReady()) return kOk;
  if (const Status s = device->bSetExpoTime(us); Failed(s)) return s;
  if (DeviceCaps(*this) & devcap::kSequencer) {
    if (const Status s = device->bSetSeqExpoTime(0, us); Failed(s)) return s;
  }
  return kOk;
}

Status PlBase::ExpoTime(bool force) {
  // The request is read under pushLock, so that a push from the grab thread that read
  // an older exposure cannot overwrite this one.
  std::unique_lock lock(pushLock);
  uint32_t t = 0;
  if (!WithEngine(*this, [&](auto& e) { t = PL_RealExpoTime(e, ReadRequest(e).exposure); })) return kUnexpected;
  t = std::max(std::min(t, exposureMax), exposureMin);
  KOV_LOG(Debug, "%s: %u, force = %s", "ExpoTime", t, TrueFalse(force));
  if (!force && t == lastExposureSent) return kOk;
  KOV_LOG(Debug, "%s: real = %u", "ExpoTime", t);
  if (const Status s = PSetExpoTime(t); Failed(s)) {
    lastExposureSent = kNoExposureSent;
    return s;
  }
  lastExposureSent = t;
  lock.unlock();
  if (hooks.onExpoChanged) hooks.onExpoChanged();
  return kOk;
}

Status PlBase::ExpoGain(uint16_t percent, bool force) {
  KOV_LOG(Debug, "%s: %hu, force = %s", "ExpoGain", percent, TrueFalse(force));
  percent = std::max(std::min(percent, model->gain.max), model->gain.min);
  {
    std::lock_guard lock(pushLock);
    if (!force && percent == lastGainSent) return kOk;
    KOV_LOG(Debug, "%s: %hu", "ExpoGain", percent);
    if (model->hasAny(kSensorExposure)) {
      KOV_LOG(Debug, "%s: %hu", "PSetExpoGain", percent);
      if (DeviceReady()) {
        Status s = device->bSetExpoGain(percent);
        if (!Failed(s) && (DeviceCaps(*this) & devcap::kSequencer)) s = device->bSetSeqExpoGain(0, percent);
        if (Failed(s)) {
          lastGainSent = kNoGainSent;
          return s;
        }
      }
    }
    lastGainSent = percent;
  }
  if (hooks.onExpoChanged) hooks.onExpoChanged();
  return kOk;
}

Status PlBase::SetExpoTime(uint32_t us) {
  if (us < exposureMin || us > exposureMax) {
    KOV_LOG(Debug, "%s: out of range, %u, [%u, %u]", "SetExpoTime", us, exposureMin, exposureMax);
    return kInvalidArg;
  }
  KOV_LOG(Debug, "%s: %u", "SetExpoTime", us);
  const bool found = WithEngine(*this, [&](auto& e) {
    KOV_LOG(Debug, "%s: %u", "PL_SetExpoTime", us);
    std::lock_guard lock(e.paramLock);
    const uint32_t v = std::max(std::min(us, e.maxExposure), e.minExposure);
    e.curExposure = v;
    e.cfg.exposure = v;
    e.ae.delay = 0;
    e.ae.status = 0;
  });
  if (!found) return kUnexpected;
  if (device && device->triggerMode() != 0)
    triggerExposure = us;
  else
    videoExposure = us;
  const Status s = ExpoTime(false);
  return Failed(s) ? s : kOk;
}

Status PlBase::SetExpoGain(uint16_t percent) {
  if (percent < model->gain.min || percent > model->gain.max) {
    KOV_LOG(Debug, "%s: out of range, %hu, [%hu, %hu]", "SetExpoGain", percent, model->gain.min, model->gain.max);
    return kInvalidArg;
  }
  KOV_LOG(Debug, "%s: %hu", "SetExpoGain", percent);
  const bool found = WithEngine(*this, [&](auto& e) {
    KOV_LOG(Debug, "%s: %hu", "PL_SetExpoGain", percent);
    std::lock_guard lock(e.paramLock);
    e.curGain = percent;
    e.cfg.gain = percent;
    e.ae.delay = 0;
    e.ae.status = 0;
  });
  if (!found) return kUnexpected;
  const Status s = ExpoGain(percent, false);
  return Failed(s) ? s : kOk;
}

Status PlBase::CallExpoBoth() {
  KOV_LOG(Debug, "%s", "CallExpoBoth");
  KOV_LOG(Debug, "%s", "CallExpoTime");
  if (const Status s = ExpoTime(true); Failed(s)) return s;
  if (!HasGainRange(*model)) return kOk;
  KOV_LOG(Debug, "%s", "CallExpoGain");
  uint16_t gain = 0;
  if (WithEngine(*this, [&](auto& e) { gain = ReadRequest(e).gain; })) return ExpoGain(gain, true);
  return kOk;
}

Status PlBase::SetAutoExpoEnable(int mode) {
  KOV_LOG(Debug, "%s: %d", "SetAutoExpoEnable", mode);
  Status hw = kOk;
  const bool found = WithEngine(*this, [&](auto& e) {
    KOV_LOG(Debug, "%s: %d", "PL_SetAutoExpoEnable", mode);
    {
      std::lock_guard lock(e.paramLock);
      if (mode != 0) {
        e.ae.status = 0;
        e.ae.delay = model->autoExpoStep - 1;
      }
      e.cfg.aeMode = static_cast<uint32_t>(mode);
    }
    if (setter::HwAeOn(e) && e.hwAe.setMode) hw = e.hwAe.setMode(static_cast<uint8_t>(mode));
  });
  if (!found) return kUnexpected;
  if (Failed(hw)) return hw;
  if (!(DeviceCaps(*this) & devcap::kHardwareAe))
    ExpoTime(false);
  else if (mode == 0)
    CallExpoBoth();
  return kOk;
}

Status PlBase::ExpoBoth(uint16_t g, bool fromAeHw) {
  KOV_LOG(Debug, "%s: %hu, force = %s, fromaehw = %s", "ExpoBoth", g, "false", TrueFalse(fromAeHw));
  std::unique_lock lock(pushLock);
  uint32_t t = 0;
  uint32_t aeMode = 0;
  uint8_t policy = 0;
  const bool found = WithEngine(*this, [&](auto& e) {
    const auto request = ReadRequest(e);
    aeMode = request.aeMode;
    policy = request.aePolicy;
    t = PL_RealExpoTime(e, request.exposure);
  });
  if (!found) return kUnexpected;
  t = std::max(std::min(t, exposureMax), exposureMin);
  g = std::max(std::min(g, model->gain.max), model->gain.min);
  const uint64_t caps = DeviceCaps(*this);
  {
    const bool timeChanged = t != lastExposureSent;
    const bool gainChanged = g != lastGainSent;
    if (!timeChanged && !gainChanged) return kOk;

    // A camera with its own auto exposure has applied what its policy adjusts; only
    // the rest is sent.
    bool sendTime = true, sendGain = true;
    if ((caps & devcap::kHardwareAe) && fromAeHw && aeMode != 0) {
      sendTime = policy == 2;
      sendGain = policy == 0;
    }

    Status s = kOk;
    if (caps & devcap::kExpoBoth) {
      if (sendTime || sendGain) {
        KOV_LOG(Debug, "%s: both = %u, %hu", "ExpoBoth", t, g);
        KOV_LOG(Debug, "%s: %u, %hu", "SetExpoBoth", t, g);
        if (DeviceReady()) {
          s = device->bSetExpoBoth(t, g);
          if (!Failed(s) && (caps & devcap::kSequencer)) s = device->bSetSeqExpoTime(0, t);
          if (!Failed(s) && (caps & devcap::kSequencer)) s = device->bSetSeqExpoGain(0, g);
        }
      }
      if (Failed(s)) {
        lastExposureSent = kNoExposureSent;
        lastGainSent = kNoGainSent;
        return s;
      }
      lastExposureSent = t;
      lastGainSent = g;
    } else {
      if (timeChanged && sendTime) {
        KOV_LOG(Debug, "%s: time, real = %u", "ExpoBoth", t);
        if (s = PSetExpoTime(t); Failed(s)) {
          lastExposureSent = kNoExposureSent;
          return s;
        }
      }
      lastExposureSent = t;
      if (gainChanged && sendGain) {
        KOV_LOG(Debug, "%s: gain = %hu", "ExpoBoth", g);
        if (model->hasAny(kSensorExposure)) {
          KOV_LOG(Debug, "%s: %hu", "PSetExpoGain", g);
          if (DeviceReady()) {
            s = device->bSetExpoGain(g);
            if (!Failed(s) && (caps & devcap::kSequencer)) s = device->bSetSeqExpoGain(0, g);
          }
        }
        if (Failed(s)) {
          lastGainSent = kNoGainSent;
          return s;
        }
      }
      lastGainSent = g;
    }
  }
  lock.unlock();
  if (hooks.onExpoChanged) hooks.onExpoChanged();
  return kOk;
}

}  // namespace kov::pipeline
