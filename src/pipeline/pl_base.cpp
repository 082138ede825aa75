// The pipeline front's construction and destruction, speed, bandwidth and precise
// frame rate, the raw frame size, the initial pixel format and the defect clear.
#include "pipeline/pl_base.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/global_config.h"
#include "base/log.h"
#include "base/pixel_format.h"
#include "pipeline/pl_intake.h"
#include "store/implcfg.h"
#include "transport/cam.h"

namespace kov::pipeline {
namespace {

// The black level at 8 bits scaled to the model's widest raw depth.
uint16_t ScaledBlackLevel(const Model& m) {
  // Each case is 2 to the power of the depth less 8, so a default of 10 becomes 160 at 12 bits;
  // other depths keep the 8-bit value. BlackLevelForFormat shifts the result down again for
  // narrower formats.
  if (!m.has(Capability::BlackLevel)) return 0;
  unsigned scale = 1;
  switch (m.maxBitDepth) {
    case 16: scale = 256; break;
    case 14: scale = 64; break;
    case 12: scale = 16; break;
    case 11: scale = 8; break;
    case 10: scale = 4; break;
    default: break;
  }
  return static_cast<uint16_t>(m.blackLevelDefault * scale);
}

// The exposure range of a resolution: its row when the model has rows, else the one range.
Range<uint32_t> ExposureRange(const Model& m, uint8_t resolution) {
  // A resolution index at or past previewCount has no row and falls back to the model's single
  // range.
  if (m.exposureRows && resolution < m.info.previewCount) return m.exposureRows[resolution];
  return m.exposure;
}

constexpr std::array<double, 9> kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

uint32_t RoundUp16(uint64_t n) { return static_cast<uint32_t>((n + 15) & ~uint64_t{15}); }

}  // namespace

PlBase::PlBase(const Model* m, Implcfg* c) : model(m), cfg(c) {
  // The settings store may be null; when there is one, its white-balance choice wins over the
  // process-wide setting.
  const bool tempTint = cfg ? cfg->wbTempTint != 0 : Config().TempTint;
  std::snprintf(name, sizeof name, "%s%s", model->name() ? model->name() : "", tempTint ? "" : "@WBRGB");
  // The preset records stay empty until the settings store can read the preset blob.

  KOV_LOG(Debug, "%s", "PlBase");
  // Fills the support table that DefaultPixelFormat reads, so it has to run before the pixel
  // format is chosen below. A format without a capability entry is never marked here.
  for (const PixelFormatInfo& f : kPixelFormats) {
    if (!f.capability || !model->has(*f.capability)) continue;
    formatSupported[static_cast<size_t>(f.format)] = 1;
    ++formatCount;
  }
  preciseCapability = model->has(Capability::PreciseFrameRate) ? 1 : 0;
  zeroPadding = Config().ZeroPadding ? 1 : 0;
  blackLevel = ScaledBlackLevel(*model);
  aeMaxGain = std::min<uint16_t>(500, model->gain.max);
  aeMinGain = std::min<uint16_t>(100, model->gain.min);

  // The resolution comes first because it selects the exposure range, and the trigger, video and
  // auto-exposure values below are cut to that range.
  resolution = model->defaultResolution;
  const Range<uint32_t> range = ExposureRange(*model, resolution);
  exposureMin = range.min;
  exposureMax = range.max;
  exposureDefault = range.def;
  modelWbGains = model->wbGains;
  threadPriority = Config().ThreadPriority;
  triggerExposure = std::min<uint32_t>(exposureMax, 5000000);
  videoExposure = exposureDefault;
  aeMaxTime = std::min<uint32_t>(350000, exposureMax);
  aeMinTime = exposureMin;
  lowPower = model->lowPowerExpoTime;
  colorMatrix = Config().ThisMatrix ? model->colorMatrix : kIdentity;

  bayer = model->bayer;
  pixelFormat = DefaultPixelFormat();
  storeOption = cfg ? cfg->god : 0;
  storeOptionCopy = storeOption;
  modelSwitch = model->has(Capability::HighFullWell) ? 1 : 0;
  denoise = model->denoiseDefault;
  cds = model->cdsDefault;
  lane = model->defaultLane;
  antiBlooming = model->antiBloomingDefault;
  lowPowerMode = model->lowPowerDefault;
  readoutMode = model->readoutDefault;
  triggerCancelMode = model->defaultTriggerCancel;
  sharpenStrength = model->sharpeningDefault;
  fanSpeed = model->fanDefault;
  heater = model->heaterDefault;
  speed = model->defaultSpeed;
  hdrDefaults = hdrCurrent = model->hdrKbDefaults;
  voltageBias = {model->voltageBias.def, model->voltageBias.def};
  lightSource = static_cast<uint16_t>(model->lightSourceMax / 2);
  tdiStage = model->tdiStageMax;
  frameInterval = model->frameInterval.def;
  realTime = Config().RealTime;
  binSkip = model->has(Capability::BinSkip) ? model->defaultBinSkip : 0;
  // A stored default target at or below -2731 means unset.
  tecTarget = (cfg && cfg->defTecTarget > -2731) ? cfg->defTecTarget : model->tecTarget.def;
  DefectClear();
}

PlBase::~PlBase() {
  KOV_LOG(Debug, "%s", "~PlBase");
  PL_Delete(engine8);
  PL_Delete(engine16);
  // Both engine slots are empty by now, so this clears only the front's own defect table.
  DefectClear();
}

Status PlBase::tSetSpeed(uint16_t level, bool force) {
  std::unique_lock lock(pushLock);
  KOV_LOG(Debug, "%s: %hu, bForce = %d", "tSetSpeed", level, force ? 1 : 0);
  // An unchanged level is skipped only if its last send succeeded; after a failure, speedUnsent
  // lets the same level through again.
  if (!force && level == speed && !speedUnsent) {
    KOV_LOG(Debug, "%s: sfalse", "tSetSpeed");
    return kFalse;
  }
  speed = level;
  return SendSpeed(lock);
}

Status PlBase::SpeedAgain() {
  std::unique_lock lock(pushLock);
  KOV_LOG(Debug, "%s: %hu, bForce = %d", "tSetSpeed", speed, 1);
  return SendSpeed(lock);
}

uint16_t PlBase::Speed() {
  std::lock_guard lock(pushLock);
  return speed;
}

Status PlBase::SendSpeed(std::unique_lock<std::recursive_mutex>& lock) {
  const uint16_t level = speed;
  if (model->has(Capability::PreciseFrameRate)) {
    if (!model->has(Capability::Transport51) && !model->has(Capability::Transport52)) {
      // Turns the level into a share of the bandwidth: with maxSpeed 3, levels 0 to 3 give 25, 50,
      // 75 and 100 percent. The call takes pushLock again, which works because the mutex is
      // recursive.
      const Status s = SetBandwidthLoose((uint32_t{level} * 100 + 100) / (model->info.maxSpeed + 1));
      speedUnsent = Failed(s);
      if (Failed(s)) return s;
    }
    if (device) {
      // A speed level puts the precise rate at the top of the device's range. The lower end is at
      // least 1, so the value passed is not the 0 that SetPrecise ignores.
      const uint32_t lo = std::max<uint32_t>(device->GetPreciseRateMin(), 1);
      const uint32_t hiRaw = device->GetPreciseRateMax();
      SetPrecise(hiRaw > lo ? hiRaw : lo + 1);
    }
  } else if (DeviceReady()) {
    KOV_LOG(Debug, "%s: bSetSpeed, %hu", "tSetSpeed", level);
    const Status s = device->bSetSpeed(level);
    speedUnsent = Failed(s);
    if (Failed(s)) return s;
  }
  // The level has been sent, so pushLock is let go before the exposure push; the failure path
  // below takes it again because speedUnsent is written under it.
  lock.unlock();
  KOV_LOG(Debug, "%s", "CallExpoTime");
  // The exposure follows the line length: a level whose exposure did not go out is
  // sent again as well.
  const Status s = ExpoTime(true);
  if (Failed(s)) {
    lock.lock();
    speedUnsent = true;
  }
  return s;
}

Status PlBase::SetBandwidthLoose(uint32_t percent) {
  std::lock_guard lock(pushLock);
  KOV_LOG(Debug, "%s: %u", "SetBandwidthLoose", percent);
  if (percent == bandwidth && !bandwidthUnsent) {
    KOV_LOG(Debug, "%s: sfalse, %u", "SetBandwidthLoose", percent);
    return kFalse;
  }
  // Only the low byte counts from here on, and it is then brought into 1..100: 0 becomes 1 and 180
  // becomes 100.
  const auto low = static_cast<uint8_t>(percent & 0xFF);
  KOV_LOG(Debug, "%s: %u, precise = %s", "SetBandwidth", unsigned{low}, "true");
  // Stored before the device is checked, so the value is remembered even when there is no device
  // to take it.
  bandwidth = low == 0 ? 1 : std::min<uint8_t>(low, 100);
  if (!device) return kUnexpected;
  const Status s = device->bSetBandwidth(bandwidth, true);
  bandwidthUnsent = Failed(s);
  // The settings store receives the value only once the device has accepted it.
  if (Succeeded(s) && cfg) cfg->putUchar("Bandwidth", bandwidth);
  return s;
}

void PlBase::SetPrecise(uint32_t value) {
  KOV_LOG(Debug, "%s: %u", "SetPrecise", value);
  if (value == 0 || !device) return;
  const uint32_t lo = std::max<uint32_t>(device->GetPreciseRateMin(), 1);
  const uint32_t hiRaw = device->GetPreciseRateMax();
  // Keeps the upper end above the lower one even when the device reports an empty range, since
  // std::clamp requires ordered bounds.
  const uint32_t hi = hiRaw > lo ? hiRaw : lo + 1;
  KOV_LOG(Debug, "%s: %u, range = [%u, %u]", "SetPrecise", value, lo, hi);
  precise = std::clamp(value, lo, hi);
  if (model->hasAny(caps::kNonUsbTransport)) {
    device->bSetPrecise(precise);
    return;
  }
  // Without a native precise rate the exposure itself paces the frames.
  KOV_LOG(Debug, "%s", "CallExpoTime");
  // Forced, because the requested exposure has not changed and would otherwise be skipped as
  // already sent. The sequence exposures follow for the same pacing, numbered from 1 on the
  // device.
  ExpoTime(true);
  for (size_t i = 0; i < seqExposures.size(); ++i)
    device->bSetSeqExpoTime(static_cast<uint32_t>(i + 1), seqExposures[i]);
}

uint32_t PlBase::FrameBytes(const FrontBuffer* b, uint32_t width, uint32_t height) const {
  // A delivered region replaces the width and height passed in. The pixel count is held in 64 bits
  // so that the products below do not overflow before the final narrowing.
  const uint64_t n = b->roi ? uint64_t{b->roiRect.width()} * b->roiRect.height() : uint64_t{width} * height;
  const uint64_t trailer = b->trailerBytes;
  uint64_t bytes;
  switch (b->pixelFormat) {
    // Packed samples take 1.5, 1.25 or 1.75 bytes each, and the total is rounded up to a multiple
    // of 16: 100 pixels give 150, 125 and 175 bytes, which become 160, 128 and 176.
    case KOVALINDER_PIXELFORMAT_RAW12PACK: bytes = RoundUp16(3 * n / 2); break;
    case KOVALINDER_PIXELFORMAT_RAW10PACK: bytes = RoundUp16(5 * n / 4); break;
    case KOVALINDER_PIXELFORMAT_RAW14PACK: bytes = RoundUp16(14 * n / 8); break;
    default: bytes = BytesPerPixel(b->pixelFormat) * n; break;
  }
  // The trailer is added after the rounding, so subtracting trailerBytes from the result gives the
  // offset where the pixel data ends, as the auto-exposure step does. The trailer size must
  // therefore be set in the buffer before this call.
  return static_cast<uint32_t>(trailer + bytes);
}

uint8_t PlBase::DefaultPixelFormat() const {
  const uint8_t def = model->defaultPixelFormat;
  // The model's own default is used only if it is marked as supported; otherwise the lowest
  // supported format number is taken, or 0 when there is none.
  if (def < formatSupported.size() && formatSupported[def]) return def;
  for (size_t i = 0; i < formatSupported.size(); ++i)
    if (formatSupported[i]) return static_cast<uint8_t>(i);
  return 0;
}

void PlBase::DefectClear() {
  KOV_LOG(Debug, "%s", "DefectClear");
  // Marks the table as not loaded, so that InitDefect reads the camera's block again instead of
  // answering kFalse.
  defectLoaded = 0;
  defects.Clear();
  if (engine8)
    engine8->PL_DefectClear();
  else if (engine16)
    engine16->PL_DefectClear();
}

bool PlBase::IspPushAllowed() const { return IspInUse(cfg) && ispActive; }

uint16_t PlBase::BlackLevelForFormat() const {
  const PixelFormatInfo* f = FindPixelFormat(pixelFormat);
  // An unknown format counts as 8 bits. The stored level is in units of the widest depth, so 160
  // on a 12-bit model becomes 10 for an 8-bit format and 40 for a 10-bit one; a format as wide as
  // the model gets it unshifted.
  const int bits = f ? f->bits : 8;
  const int depth = model->maxBitDepth;
  if (depth >= 9 && depth > bits) return static_cast<uint16_t>(blackLevel >> (depth - bits));
  return blackLevel;
}

}  // namespace kov::pipeline
