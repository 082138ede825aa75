// Temperature, fan and cooler.
#include <thread>

#include "base/clock.h"
#include "base/log.h"
#include "device/base_impl.h"
#include "pipeline/pl_base.h"
#include "store/implcfg.h"
#include "transport/cam.h"
#include "transport/cusb.h"

namespace kov::device {

// Checks run from the model to the pointer to the link, so a caller's null is reported only on a
// model with a thermometer. A USB error count other than zero refuses the read before the camera
// is touched.
Status BaseImpl::get_Temperature(short* value) {
  if (!model_->has(Capability::Thermometer)) return kNotImplemented;
  if (!value) return kPointer;
  if (usb_ && usb_->errorCount.load() != 0) return kUnexpected;
  if (const Status s = CheckOpen(); Failed(s)) return s;
  if (!cam_->IsOpen()) return kFalse;
  const bool serialise = model_->has(Capability::CoolerSwitch) && model_->has(Capability::Cooler);
  if (serialise) {
    // A failed exchange writes the flag's current value into expected. It is reset to false on
    // each turn; left at true, the next exchange would match a busy flag and take it while another
    // call still holds it.
    bool expected = false;
    while (!pl_->tecBusy.compare_exchange_weak(expected, true)) {
      expected = false;
      clock::SleepMillis(10);
    }
  }
  int16_t read = 0;
  const Status s = cam_->bGetTemperature(&read);
  // Released before the result is judged, so that every path below leaves the flag free for the
  // next caller.
  if (serialise) pl_->tecBusy.store(false);
  const uint64_t now = clock::NowMillis();
  std::lock_guard lock(temperatureMutex_);
  // A reading of 1200 is outside the range and is not cached. If the last good one is 1500 ms old
  // it is answered with kOk; at 2001 ms the call fails.
  if (Succeeded(s) && read >= -1000 && read <= 1000) {
    temperature_ = read;
    temperatureMs_ = now;
    temperatureCached_ = true;
    *value = read;
    return s;
  }
  // A failed or implausible read within two seconds of a good one answers the good one.
  if (temperatureCached_ && now - temperatureMs_ <= 2000) {
    *value = temperature_;
    return kOk;
  }
  // A read that succeeded with an implausible value has no error of its own, so it becomes kFail.
  return Succeeded(s) ? kFail : s;
}

// Writes the cooler's target; get_Temperature reads the sensor, so the two do not mirror each
// other.
Status BaseImpl::put_Temperature(short value) { return put_TECTarget(value); }

Status BaseImpl::get_Fan(unsigned short* speed) {
  if (!model_->has(Capability::Fan)) return kNotImplemented;
  if (!speed) return kPointer;
  *speed = pl_->fanSpeed;
  return kOk;
}

Status BaseImpl::put_Fan(unsigned short speed) {
  static constexpr const char* kTag = "put_Fan";
  if (!model_->has(Capability::Fan)) {
    KOV_LOG(Debug, "%s: notimpl", kTag);
    return kNotImplemented;
  }
  // Values from 32768 up are negative as 16 bits and ask for the model's default: 65535 becomes
  // fanDefault, which then passes the same checks as a given speed.
  if (static_cast<int16_t>(speed) < 0) {
    speed = model_->fanDefault;
    KOV_LOG(Debug, "%s: default, %hu", kTag, speed);
  }
  // fanUnsent marks a recorded speed that the camera did not take; without it, repeating the call
  // would answer kFalse and never send it.
  if (started() && speed == pl_->fanSpeed && !pl_->fanUnsent) {
    KOV_LOG(Debug, "%s: sfalse, %hu", kTag, speed);
    return kFalse;
  }
  if (const Status s = CheckOpen(); Failed(s)) return s;
  if (speed > model_->info.maxFanSpeed) return kInvalidArg;
  KOV_LOG(Debug, "%s: %hu", "SetFan", speed);
  // Recorded before sending, so the value is kept even when the camera is not open and the answer
  // is kFalse.
  pl_->fanSpeed = speed;
  // The fan is not stopped under a running cooler; the next call tries both again.
  if (speed == 0 && cfg_->tecFan)
    if (const Status s = pl_->SetTEC(0); Failed(s)) return pl_->fanUnsent = true, s;
  if (!cam_->IsOpen()) return kFalse;
  const Status s = cam_->bSetFan(speed);
  pl_->fanUnsent = Failed(s);
  return s;
}

Status BaseImpl::get_FanMaxSpeed() {
  return model_->has(Capability::Fan) ? static_cast<Status>(model_->info.maxFanSpeed) : kNotImplemented;
}

Status BaseImpl::get_TEC(int* on) {
  if (!model_->has(Capability::Cooler)) return kNotImplemented;
  if (!on) return kPointer;
  *on = model_->has(Capability::CoolerSwitch) ? static_cast<int>(pl_->coolerOn) : 0;
  return kOk;
}

Status BaseImpl::put_TEC(int on) {
  static constexpr const char* kTag = "put_TEC";
  if (!model_->has(Capability::Cooler)) {
    KOV_LOG(Debug, "%s: notimpl", kTag);
    return kNotImplemented;
  }
  // A model without the switch counts as off here, as in get_TEC.
  const int current = model_->has(Capability::CoolerSwitch) ? static_cast<int>(pl_->coolerOn) : 0;
  if (started() && on == current && !pl_->coolerUnsent) {
    KOV_LOG(Debug, "%s: sfalse, %d", kTag, on);
    return kFalse;
  }
  if (const Status s = CheckOpen(); Failed(s)) return s;
  return pl_->SetTEC(static_cast<uint32_t>(on));
}

Status BaseImpl::get_TECTarget(short* target) {
  if (!model_->has(Capability::Cooler)) return kNotImplemented;
  if (!target) return kPointer;
  if (usb_) {
    int16_t t = 0;
    const Status s = usb_->GetTecTarget(&t);
    // Only kNotImplemented falls through to the recorded target. Another failure is returned with
    // the caller's value untouched.
    if (s != kNotImplemented) {
      if (Succeeded(s)) *target = t;
      return s;
    }
  }
  *target = static_cast<short>(pl_->tecTarget);
  return kOk;
}

Status BaseImpl::put_TECTarget(short target) {
  static constexpr const char* kTag = "put_TECTarget";
  if (!model_->has(Capability::Cooler)) {
    KOV_LOG(Debug, "%s: notimpl", kTag);
    return kNotImplemented;
  }
  int32_t value = target;
  // Anything under -2729 asks for the default: -3000 takes the configured target when that is at
  // least -2730, else the model's.
  if (value < -2729) {
    value = cfg_->defTecTarget >= -2730 ? cfg_->defTecTarget : model_->tecTarget.def;
    KOV_LOG(Debug, "%s: default, %d", kTag, value);
  }
  if (started() && value == pl_->tecTarget && !pl_->tecTargetUnsent) {
    KOV_LOG(Debug, "%s: sfalse, %d", kTag, value);
    return kFalse;
  }
  if (const Status s = CheckOpen(); Failed(s)) return s;
  return pl_->SetTECTarget(value);
}

}  // namespace kov::device
