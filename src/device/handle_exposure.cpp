// Exposure, gain and auto exposure, speed, mains frequency and the bin/skip mode.
#include <mutex>

#include "base/log.h"
#include "device/base_impl.h"
#include "device/handle_support.h"
#include "device/settings_turn.h"
#include "pipeline/pl_base.h"
#include "store/implcfg.h"
#include "transport/cam.h"

namespace kov::device {
namespace {

// A model whose gain limits are equal has no adjustable gain. The gain calls then answer
// kNotImplemented, and the limit getters report 100.
bool HasGainRange(const Model& m) { return m.gain.max > m.gain.min; }

}  // namespace

Status BaseImpl::get_ExpoTime(unsigned* time) {
  if (!time) return kPointer;
  // The settings live in whichever engine is running, and the lambda is written once for the 8-bit
  // and the 16-bit one. The comma expression stores the value and then yields kOk.
  return WithEngine(*pl_, [&](auto& e) { return *time = e.cfg.exposure, kOk; });
}

Status BaseImpl::put_ExpoTime(unsigned time) {
  // A load sets the video and trigger exposures that this records.
  const SettingsTurn turn(settingsMutex_, SettingsTurn::Shared);
  return pl_->SetExpoTime(time);
}

Status BaseImpl::get_ExpoAGain(unsigned short* gain) {
  // Tested before the pointer, so a model without adjustable gain answers kNotImplemented even for
  // a null.
  if (!HasGainRange(*model_)) return kNotImplemented;
  if (!gain) return kPointer;
  return WithEngine(*pl_, [&](auto& e) { return *gain = e.cfg.gain, kOk; });
}

Status BaseImpl::put_ExpoAGain(unsigned short gain) {
  if (HasGainRange(*model_)) return pl_->SetExpoGain(gain);
  KOV_LOG(Debug, "%s: notimpl", "put_ExpoAGain");
  return kNotImplemented;
}

Status BaseImpl::get_AutoExpoEnable(int* mode) {
  if (!mode) return kPointer;
  return WithEngine(*pl_, [&](auto& e) { return *mode = static_cast<int>(e.cfg.aeMode), kOk; });
}

Status BaseImpl::put_AutoExpoEnable(int mode) {
  // Modes 0 to 2 pass as they are and everything else becomes 1, so both -1 and 7 mean 1.
  const Status s = pl_->SetAutoExpoEnable(mode > 2 || mode < 0 ? 1 : mode);
  // Without a fixed frame-memory depth, the device's real-time flag follows the auto
  // exposure; the switch's status is the answer either way.
  if (ddrDepth_ == 0) SetDdrRealtime();
  return s;
}

Status BaseImpl::get_AutoExpoTarget(unsigned short* target) {
  if (!target) return kPointer;
  // Without an engine this getter answers kFail itself instead of leaving the status to
  // WithEngine.
  if (!HasEngine(*pl_)) return kFail;
  return WithEngine(*pl_, [&](auto& e) { return *target = e.cfg.aeTarget, kOk; });
}

// A target that does not fit the setter's range is refused whole, never cut to its
// low byte (376 would otherwise pass as 120).
Status BaseImpl::put_AutoExpoTarget(unsigned short target) {
  if (target > 0xFF) return kInvalidArg;
  return pl_->SetAutoExpoTarget(static_cast<uint8_t>(target));
}

Status BaseImpl::get_ExpTimeRange(unsigned* min, unsigned* max, unsigned* def) {
  // A new resolution writes the range under the shape lock.
  std::lock_guard shape(shapeMutex_);
  // Each pointer is optional, so a caller may ask for just one of the three.
  if (min) *min = pl_->exposureMin;
  if (max) *max = pl_->exposureMax;
  if (def) *def = pl_->exposureDefault;
  return kOk;
}

Status BaseImpl::get_ExpoAGainRange(unsigned short* min, unsigned short* max, unsigned short* def) {
  // These come straight from the model's row, so they need no engine and are filled in even where
  // the gain cannot be changed.
  if (min) *min = model_->gain.min;
  if (max) *max = model_->gain.max;
  if (def) *def = model_->gain.def;
  return kOk;
}

Status BaseImpl::put_MaxAutoExpoTimeAGain(unsigned time, unsigned short gain) {
  // The limits are recorded in the store, and a load sets them too.
  const SettingsTurn turn(settingsMutex_, SettingsTurn::Shared);
  return pl_->SetMaxAutoExpoTimeGain(time, gain);
}
Status BaseImpl::put_MinAutoExpoTimeAGain(unsigned time, unsigned short gain) {
  return pl_->SetMinAutoExpoTimeGain(time, gain);
}

Status BaseImpl::get_MaxAutoExpoTimeAGain(unsigned* time, unsigned short* gain) {
  // put_AutoExpoRange writes the limits under this lock, so reads take it as well.
  std::lock_guard limits(pl_->pushLock);
  if (time) *time = pl_->aeMaxTime;
  if (gain) *gain = HasGainRange(*model_) ? pl_->aeMaxGain : 100;
  return kOk;
}

Status BaseImpl::get_MinAutoExpoTimeAGain(unsigned* time, unsigned short* gain) {
  std::lock_guard limits(pl_->pushLock);
  if (time) *time = pl_->aeMinTime;
  if (gain) *gain = HasGainRange(*model_) ? pl_->aeMinGain : 100;
  return kOk;
}

Status BaseImpl::get_RealExpoTime(unsigned* time) {
  if (!time) return kPointer;
  // At most one branch answers: the 8-bit engine is asked first, then the 16-bit one. The time is
  // worked out from the exposure that engine holds now; with neither, the answer is kUnexpected.
  if (auto e = pl_->engine8) return *time = pipeline::PlBase::PL_RealExpoTime(*e, e->cfg.exposure), kOk;
  if (auto e = pl_->engine16) return *time = pipeline::PlBase::PL_RealExpoTime(*e, e->cfg.exposure), kOk;
  return kUnexpected;
}

// The range is saved here, so that the next start (which reloads "AeMaxTime" and
// "AeMaxGain") keeps what the application set.
Status BaseImpl::put_AutoExpoRange(unsigned maxTime, unsigned minTime, unsigned short maxGain, unsigned short minGain) {
  static constexpr const char* kTag = "SetAutoExpoRange";
  KOV_LOG(Debug, "%s: %u, %u, %hu, %hu", kTag, maxTime, minTime, maxGain, minGain);
  // Zero asks for the default and is replaced before the limit is tested. 5000000 itself is still
  // accepted.
  if (maxTime == 0) maxTime = 350000;
  if (maxTime > 5000000) return kInvalidArg;
  // On a model without adjustable gain the two gains are neither checked nor recorded.
  if (HasGainRange(*model_)) {
    if (maxGain == 0)
      maxGain = 500;
    else if (maxGain < 100 || maxGain > 5000)
      return kInvalidArg;
    if (minGain == 0)
      minGain = 100;
    else if (minGain < 100)
      return kInvalidArg;
    // Compared after the defaults are filled in: a maximum of 0 becomes 500, so a minimum of 600
    // beside it is refused. Nothing has been stored yet at this point, so a refusal leaves the old
    // range in force.
    if (minTime > maxTime || minGain > maxGain) {
      KOV_LOG(Error, "%s: bad range, %u, %u, %hu, %hu", kTag, maxTime, minTime, maxGain, minGain);
      return kInvalidArg;
    }
    std::lock_guard limits(pl_->pushLock);
    pl_->aeMaxGain = maxGain;
    pl_->aeMinGain = minGain;
  }
  {
    // The lock covers the fields only and is released before the store and the engine are called.
    std::lock_guard limits(pl_->pushLock);
    pl_->aeMaxTime = maxTime;
    pl_->aeMinTime = minTime;
  }
  cfg_->putUint("AeMaxTime", maxTime);
  if (HasGainRange(*model_)) cfg_->putUshort("AeMaxGain", maxGain);
  // With no engine the answer is kUnexpected, although the limits are already recorded in the
  // pipeline front and the store.
  if (auto e = pl_->engine8) {
    pipeline::PlBase::PL_SetAutoExpoRange(*e, maxTime, minTime, maxGain, minGain);
    return kOk;
  }
  if (auto e = pl_->engine16) {
    pipeline::PlBase::PL_SetAutoExpoRange(*e, maxTime, minTime, maxGain, minGain);
    return kOk;
  }
  return kUnexpected;
}

Status BaseImpl::get_AutoExpoRange(unsigned* maxTime, unsigned* minTime, unsigned short* maxGain,
                                   unsigned short* minGain) {
  const bool range = HasGainRange(*model_);
  std::lock_guard limits(pl_->pushLock);
  if (maxTime) *maxTime = pl_->aeMaxTime;
  if (minTime) *minTime = pl_->aeMinTime;
  if (maxGain) *maxGain = range ? pl_->aeMaxGain : 100;
  if (minGain) *minGain = range ? pl_->aeMinGain : 100;
  return kOk;
}

Status BaseImpl::put_Speed(unsigned short level) {
  static constexpr const char* kTag = "put_Speed";
  if (model_->info.maxSpeed < 1) return kNotImplemented;
  // A level that is too high is lowered, not refused: 9 on a model whose top level is 3 sets and
  // saves 3.
  if (level > model_->info.maxSpeed) {
    KOV_LOG(Debug, "%s: %hu, out of range, force to %hu", kTag, level,
            static_cast<unsigned short>(model_->info.maxSpeed));
    level = static_cast<unsigned short>(model_->info.maxSpeed);
  }
  // The speed is part of the sensor's mode, which a restart may write again.
  const SettingsTurn turn(settingsMutex_, SettingsTurn::Shared);
  // Taken after the settings turn; code that needs both should keep this order, since the reverse
  // could deadlock.
  std::lock_guard shape(shapeMutex_);
  // Saved before the sensor is set, so the store keeps the level even when tSetSpeed fails.
  cfg_->putUshort("FrameRate", level);
  const Status s = pl_->tSetSpeed(level, false);
  if (Failed(s)) return s;
  // Cleared only once the new speed is in place; a failed change leaves it as it was.
  pl_->preciseInUse.store(0);
  return kOk;
}

Status BaseImpl::get_Speed(unsigned short* level) {
  // A model with a single speed answers kUnexpected here, while put_Speed answers kNotImplemented.
  if (model_->info.maxSpeed < 1) return kUnexpected;
  if (!level) return kPointer;
  std::lock_guard shape(shapeMutex_);
  *level = pl_->Speed();
  return kOk;
}

Status BaseImpl::get_MaxSpeed() { return static_cast<Status>(model_->info.maxSpeed); }

Status BaseImpl::put_HZ(int value) { return pl_->PL_SetLightFrquency(static_cast<uint8_t>(value)); }

Status BaseImpl::get_HZ(int* value) {
  if (!value) return kPointer;
  *value = 0;
  // The status is dropped on purpose of the contract here: without an engine the caller gets the 0
  // set above, and kOk.
  WithEngine(*pl_, [&](auto& e) { return *value = e.cfg.mains, kOk; });
  return kOk;
}

Status BaseImpl::put_Mode(int mode) {
  if (!model_->has(Capability::BinSkip)) return kNotImplemented;
  KOV_LOG(Debug, "%s: %d", "SetBinSkipMode", mode);
  Status s = kFalse;
  // Only zero against non-zero counts as a change: with 1 in force, a mode of 2 answers kFalse and
  // 1 stays.
  if ((mode != 0) != (pl_->binSkip != 0)) {
    pl_->binSkip = static_cast<uint32_t>(mode);
    // Sent at once only on non-USB transports at a resolution other than 0; in other cases the
    // mode is just recorded here.
    if (model_->hasAny(caps::kNonUsbTransport) && pl_->resolution != 0) cam_->bSetBinSkip(static_cast<uint8_t>(mode));
    s = kOk;
  }
  // Saves the mode in force, not the argument, and does so even when nothing changed.
  cfg_->putUint("Skip", pl_->binSkip);
  return s;
}

Status BaseImpl::get_Mode(int* mode) {
  if (!model_->has(Capability::BinSkip)) return kNotImplemented;
  if (!mode) return kPointer;
  *mode = static_cast<int>(pl_->binSkip);
  return kOk;
}

Status BaseImpl::GetHistogram(HistogramCallback callback, void* ctx) {
  return GetHistogramEx(callback, ctx, histogramOption.load() ? 3 : 1);
}

Status BaseImpl::GetHistogramV2(HistogramV2Callback callback, void* ctx) {
  // The pair is kept in the pipeline front first, so it is held even when no engine exists to take
  // it.
  pl_->histogramV2 = {callback, ctx};
  WithEngine(*pl_, [&](auto& e) {
    e.histogramV2 = {callback, ctx};
    // Counts gathered earlier are dropped only when a context is given; a callback with a null
    // context leaves the ring as it is.
    if (ctx && e.statsRing) e.statsRing->Clear();
    return kOk;
  });
  return kOk;
}

// The pipeline front keeps the user hooks for objects made later; the live object takes
// them at once, and a frame that has started keeps the pair it took.
void BaseImpl::put_Demosaic(DemosaicCallback callback, void* ctx) {
  // Stored first because the lambda below builds the engine's hook from this field, not from the
  // arguments.
  pl_->demosaic = {callback, ctx};
  WithEngine(*pl_, [&](auto& e) { return e.demosaicHook = pipeline::ToHook(pl_->demosaic), kOk; });
}

void BaseImpl::put_Process(ProcessCallback callback, void* ctx) {
  // Same order as put_Demosaic, for the same reason.
  pl_->process = {callback, ctx};
  WithEngine(*pl_, [&](auto& e) { return e.processHook = pipeline::ToHook(pl_->process), kOk; });
}

}  // namespace kov::device
