#include "settings/preset_record.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/global_config.h"
#include "base/log.h"
#include "device/base_impl.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_params.h"
#include "pipeline/pl_setter_support.h"
#include "settings/option_table.h"
#include "settings/saved_settings.h"
#include "store/implcfg.h"
#include "transport/cam.h"

namespace kov::settings {
namespace {

using C = Capability;
using namespace preset;

// Bits of the device's capability word that the record depends on.
enum : unsigned {
  kDevTailLight = 4,
  kDevDenoise = 5,
  kDevAntiShutter = 8,
  kDevGlobalReset = 10,
  kDevLowPower = 12,
  kDevReadout = 13,
  kDevHdr = 14,
  kDevDefectHw = 16,
  kDevCds = 20,
  kDevTriggerCancel = 24,
  kDevShutterTrigger = 25,
  kDevBitRange = 27,
  kDevBlackLevelAuto = 32,
  kDevLdc = 36,
};

// Record fields outside the parameter block.
constexpr size_t kSpeed = 328, kBinSkip = 329, kFan = 331, kCooler = 332, kBlackLevel = 334, kTecTarget = 336,
                 kTriggerExposure = 340, kVideoExposure = 344, kAeMaxTime = 348, kAeMaxGain = 352, kPrecise = 356,
                 kBandwidth = 360, kDenoise = 361, kHeater = 362, kSwitches363 = 363, kUsmStrength = 364,
                 kUsmRadius = 366, kUsmThreshold = 367, kLevelRangeMode = 368, kLightSource = 369, kModelSwitch = 370,
                 kScanType = 371, kHdrK = 372, kHdrB = 374, kHdrThreshold = 376, kOverclock = 378, kLowPower = 379,
                 kReadout = 380, kCds = 381, kTriggerCancel = 382, kBitRange = 383, kLowPowerValue = 384,
                 kTailLightOff = 388, kLane = 389, kVoltageBias = 390, kAntiBlooming = 392, kDefectHwOff = 393,
                 kOperationMode = 394, kTdiTriggerMode = 395;
// Device settings kept in bytes of the block that the pipeline does not use.
constexpr size_t kDeviceSwitch = 307, kTdiStage = 312, kShutterTrigger = 314, kFrameInterval = 316;

template <class V>
V Rd(const PresetRecord& r, size_t at) {
  V v;
  std::memcpy(&v, r.data() + at, sizeof v);
  return v;
}
template <class V>
void Wr(PresetRecord& r, size_t at, V v) {
  std::memcpy(r.data() + at, &v, sizeof v);
}

bool Dev(uint64_t caps, unsigned bit) { return ((caps >> bit) & 1) != 0; }

pipeline::PLConfigT BlockOf(const PresetRecord& r) {
  pipeline::PLConfigT b;
  std::memcpy(&b, r.data() + kBlock, sizeof b);
  return b;
}
void PutBlock(PresetRecord& r, const pipeline::PLConfigT& b) { std::memcpy(r.data() + kBlock, &b, sizeof b); }

// The device's region when it is smaller than the current frame, else none.
bool SmallerRegion(device::BaseImpl& handle, pipeline::PlBase& pl, uint16_t out[4]) {
  unsigned x = 0, y = 0, w = 0, h = 0;
  if (Failed(handle.get_Roi(&x, &y, &w, &h)) || w == 0 || h == 0) return false;
  const pipeline::FrameSize full = pl.CurrentFrameSize();
  if (w >= full.width && h >= full.height) return false;
  out[0] = static_cast<uint16_t>(x), out[1] = static_cast<uint16_t>(y);
  out[2] = static_cast<uint16_t>(w), out[3] = static_cast<uint16_t>(h);
  return true;
}

uint8_t HwBinIndex(const std::vector<std::string>& list, const char* name) {
  for (size_t i = 0; i < list.size(); ++i)
    if (name && list[i] == name) return static_cast<uint8_t>(i);
  return 0;
}

// The factory record's device and exposure fields, from the model's defaults.
void FillFactory(pipeline::PlBase& pl, PresetRecord& r) {
  const Model& m = *pl.model;
  pipeline::PLConfigT b{};
  pipeline::setter::WithEngine(pl, [&](auto& e) { pipeline::PL_DefaultParams(e, b); });
  b.mains = 2;
  PutBlock(r, b);
  std::strcpy(reinterpret_cast<char*>(r.data()), "factory");
  Wr<uint8_t>(r, kPixelFormat, pl.DefaultPixelFormat());
  Wr<uint8_t>(r, kFormatMark, 'F');
  Wr<uint8_t>(r, kResolution, m.defaultResolution);
  Wr<uint8_t>(r, kMains, 2);
  Wr<uint8_t>(r, kSpeed, m.defaultSpeed);
  Wr<uint8_t>(r, kBinSkip, m.has(C::BinSkip) ? m.defaultBinSkip : 0);
  Wr<uint8_t>(r, kFan, m.fanDefault);
  Wr<uint8_t>(r, kCooler, 0);
  Wr<uint8_t>(r, kDigitalBinning, 1);
  const uint16_t limit = BlackLevelLimit(m);
  Wr<uint16_t>(r, kBlackLevel, static_cast<uint16_t>(m.blackLevelDefault * (limit + 1) / 32));
  Wr<int32_t>(r, kTecTarget,
              pl.cfg && pl.cfg->defTecTarget >= kTecTargetLowest ? pl.cfg->defTecTarget : m.tecTarget.def);
  Wr<uint32_t>(r, kTriggerExposure, std::min<uint32_t>(pl.exposureMax, 5000000));
  Wr<uint32_t>(r, kVideoExposure, pl.exposureDefault);
  Wr<uint32_t>(r, kAeMaxTime, 350000);
  Wr<uint32_t>(r, kAeMaxGain, 500);
  Wr<uint8_t>(r, kBandwidth, 100);
  Wr<uint8_t>(r, kDenoise, m.denoiseDefault);
  Wr<uint8_t>(r, kHeater, static_cast<uint8_t>(m.heaterDefault));
  Wr<uint16_t>(r, kUsmStrength, m.sharpeningDefault);
  Wr<uint8_t>(r, kUsmRadius, 2);
  Wr<uint8_t>(r, kLightSource, static_cast<uint8_t>(m.lightSourceMax / 2));
  Wr<uint8_t>(r, kModelSwitch, m.has(C::HighFullWell) ? m.highFullWellDefault : 0);
  Wr<uint8_t>(r, kScanType, m.scanTypeDefault);
  Wr<uint16_t>(r, kHdrK, m.hdrKbDefaults[0]);
  Wr<uint16_t>(r, kHdrB, m.hdrKbDefaults[1]);
  Wr<uint16_t>(r, kHdrThreshold, m.hdrKbDefaults[2]);
  Wr<uint8_t>(r, kLowPower, m.lowPowerDefault);
  Wr<uint8_t>(r, kReadout, m.readoutDefault);
  Wr<uint8_t>(r, kCds, m.cdsDefault);
  Wr<uint8_t>(r, kTriggerCancel, m.defaultTriggerCancel);
  Wr<uint32_t>(r, kLowPowerValue, m.lowPowerExpoTime);
  Wr<uint8_t>(r, kLane, m.defaultLane);
  if (m.voltageBias.max) Wr<uint16_t>(r, kVoltageBias, pl.voltageBias[1] ? pl.voltageBias[1] : m.voltageBias.def);
  Wr<uint8_t>(r, kAntiBlooming, m.antiBloomingDefault);
  Wr<uint8_t>(r, kOperationMode, 1);
  Wr<uint8_t>(r, kTdiTriggerMode, 1);
  Wr<uint16_t>(r, kTdiStage, m.tdiStageMax);
  Wr<uint32_t>(r, kFrameInterval, m.frameInterval.def);
}

// The pixel format a record may keep at its resolution.
uint8_t FitPixelFormat(pipeline::PlBase& pl, uint8_t format, uint8_t resolution) {
  if (format > 20 || !pl.formatSupported[format]) return pl.DefaultPixelFormat();
  if (pl.device) {
    const std::vector<uint8_t> excluded = pl.device->GetEpfFormat(resolution);
    if (std::find(excluded.begin(), excluded.end(), format) != excluded.end()) return pl.DefaultPixelFormat();
  }
  return format;
}

// Brings every field of a record into what the model and the device take.
void FitRecord(device::BaseImpl& handle, pipeline::PlBase& pl, PresetRecord& r, const pipeline::PLConfigT& factory) {
  const Model& m = *pl.model;
  const uint64_t caps = pl.device ? pl.device->GetCaps() : 0;
  const bool mono = m.has(C::Mono);
  pipeline::PLConfigT b = BlockOf(r);
  auto into = [](auto v, auto lo, auto hi, auto otherwise) {
    return v < lo || v > hi ? static_cast<decltype(v)>(otherwise) : v;
  };
  auto clampTo = [](auto v, auto lo, auto hi) {
    return static_cast<decltype(v)>(std::clamp<int64_t>(v, lo, std::max<int64_t>(lo, hi)));
  };
  b.aeTarget = clampTo(b.aeTarget, 16, 220);
  if (pl.cfg && pl.cfg->wbTempTint) {
    b.wb.tt.temperature = clampTo(b.wb.tt.temperature, 2000, 15000);
    b.wb.tt.tint = clampTo(b.wb.tt.tint, 200, 2500);
  }
  if (mono) b.awbContinuous = 0;
  b.hue = clampTo(b.hue, -180, 180);
  b.saturation = clampTo(b.saturation, 0, 255);
  b.brightness = clampTo(b.brightness, -255, 255);
  b.contrast = clampTo(b.contrast, -255, 255);
  b.gamma = clampTo(b.gamma, 20, pl.cfg ? pl.cfg->maxGamma : 180);
  if (b.mains > 2) b.mains = 2;
  if (!pipeline::setter::HasGainRange(m))
    b.aePolicy = 0;
  else if (b.aePolicy >= 4)
    b.aePolicy = 1;
  b.aeThreshold = into(b.aeThreshold, 2u, 15u, 5u);
  b.aeThresholdTrigger = into(b.aeThresholdTrigger, 2u, 64u, 5u);
  if (b.expoTimeDamp > 1000) b.expoTimeDamp = 0;
  if (b.expoGainDamp > 1000) b.expoGainDamp = 0;
  if (b.defectT1 > 100) b.defectT1 = 100;
  if (b.defectT2 > 100) b.defectT2 = 100;
  if (b.pseudoStart & 0x7F000000) b.pseudoStart = 0;
  if (b.pseudoEnd & 0x7F000000) b.pseudoEnd = 0;
  // What reaches the camera and the frame bodies directly: exposure, gain, demosaic,
  // palette and grey rendering.
  b.exposure = std::clamp(b.exposure, pl.exposureMin, std::max(pl.exposureMin, pl.exposureMax));
  b.gain = std::clamp(b.gain, m.gain.min, std::max(m.gain.min, m.gain.max));
  if (b.videoDemosaic > 4) b.videoDemosaic = factory.videoDemosaic;
  if (b.stillDemosaic > 4) b.stillDemosaic = factory.stillDemosaic;
  if (b.pseudoPalette > 27 && b.pseudoPalette != 0xFF) b.pseudoPalette = factory.pseudoPalette;
  b.monochrome = mono ? 1 : (b.monochrome ? 1 : 0);
  PutBlock(r, b);

  // Without the mark the format sits in the low bits of the old place.
  if (r[kFormatMark] != 'F') r[kPixelFormat] = r[kOldFormat] & 0x0F, r[kFormatMark] = 'F';
  if (r[kSpeed] > m.info.maxSpeed) r[kSpeed] = static_cast<uint8_t>(m.info.maxSpeed);
  if (r[kFan] > m.info.maxFanSpeed) r[kFan] = static_cast<uint8_t>(m.info.maxFanSpeed);
  if (r[kFan] == 0 && r[kCooler] && m.has(C::Fan)) r[kFan] = static_cast<uint8_t>(m.info.maxFanSpeed);
  const SavedBounds tec = TecTargetBounds(m, pl.cfg);
  Wr<int32_t>(r, kTecTarget, static_cast<int32_t>(std::clamp<int64_t>(Rd<int32_t>(r, kTecTarget), tec.min, tec.max)));
  if (Rd<uint32_t>(r, kAeMaxTime) == 0) Wr<uint32_t>(r, kAeMaxTime, 350000);
  if (Rd<uint32_t>(r, kAeMaxGain) == 0) Wr<uint32_t>(r, kAeMaxGain, 500);
  const uint16_t blackLimit = BlackLevelLimit(m);
  Wr<uint16_t>(r, kBlackLevel, m.has(C::BlackLevel) ? std::min(Rd<uint16_t>(r, kBlackLevel), blackLimit) : uint16_t{0});
  r[kDigitalBinning] = FitDigitalBinning(r[kDigitalBinning]);
  if (r[kBandwidth] < 1 || r[kBandwidth] > 100) r[kBandwidth] = 100;
  r[kDenoise] = std::min<uint8_t>(r[kDenoise], 100);
  Wr<uint16_t>(r, kUsmStrength, std::min<uint16_t>(Rd<uint16_t>(r, kUsmStrength), 500));
  r[kUsmRadius] = std::clamp<uint8_t>(r[kUsmRadius], 1, 10);
  uint16_t hdrK = Rd<uint16_t>(r, kHdrK);
  Wr<uint16_t>(r, kHdrK, hdrK == 0 ? uint16_t{1} : std::min<uint16_t>(hdrK, 25500));
  if (Rd<uint16_t>(r, kHdrThreshold) >= 4095) Wr<uint16_t>(r, kHdrThreshold, 4094);
  r[kHeater] = m.has(C::Heater) ? static_cast<uint8_t>(std::min<uint16_t>(r[kHeater], m.heaterMax)) : 0;
  if (m.has(C::LevelRangeHardware))
    r[kLevelRangeMode] = r[kLevelRangeMode] < 3 ? r[kLevelRangeMode] : 2;
  else
    r[kLevelRangeMode] = 0;
  if (!Dev(caps, kDevLowPower)) r[kLowPower] = 0;
  if (!Dev(caps, kDevLowPower) || m.lowPowerExpoTime == 0) Wr<uint32_t>(r, kLowPowerValue, 0);
  r[kOverclock] = static_cast<uint8_t>(std::min<uint32_t>(r[kOverclock], pl.device ? pl.device->GetOverClock() : 0));
  r[kCds] = Dev(caps, kDevCds) ? std::min(r[kCds], m.cdsMax) : uint8_t{0};
  if (r[kTailLightOff] > 1) r[kTailLightOff] = Dev(caps, kDevTailLight) ? 1 : 0;
  const uint32_t lanes = pl.device ? pl.device->GetLaneRange().second & 0xFF : 0;
  if (r[kLane] >= lanes) r[kLane] = 0;
  r[kAntiBlooming] = std::min(r[kAntiBlooming], m.antiBloomingMax);
  Wr<uint16_t>(
      r, kVoltageBias,
      std::clamp(Rd<uint16_t>(r, kVoltageBias), m.voltageBias.min, std::max(m.voltageBias.min, m.voltageBias.max)));
  r[kModelSwitch] = m.has(C::HighFullWell) && r[kModelSwitch] ? 1 : 0;
  r[kDeviceSwitch] = Dev(caps, kDevLdc) && r[kDeviceSwitch] ? 1 : 0;
  r[kScanType] = std::min(r[kScanType], m.scanTypeMax);
  r[kOperationMode] = std::min(r[kOperationMode], m.operationModeMax);
  r[kTdiTriggerMode] = std::min(r[kTdiTriggerMode], m.tdiTriggerModeMax);
  uint16_t stage = Rd<uint16_t>(r, kTdiStage);
  Wr<uint16_t>(r, kTdiStage, std::min<uint16_t>(stage == 0 ? 1 : stage, m.tdiStageMax));
  Wr<uint32_t>(r, kFrameInterval,
               std::clamp(Rd<uint32_t>(r, kFrameInterval), m.frameInterval.min,
                          std::max(m.frameInterval.min, m.frameInterval.max)));
  const auto raw = static_cast<int8_t>(r[kRawMode]);
  if (raw < -1) r[kRawMode] = 0xFF;
  if (raw > 1) r[kRawMode] = 1;
  if (r[kOutputKind] >= 6) r[kOutputKind] = 5;
  // A form the output setter would refuse here (a grey form on a colour sensor, a wide
  // one on an 8-bit model) becomes the factory form.
  if (!OutputFormFits(m, r[kOutputKind])) r[kOutputKind] = 0;
  if (m.has(C::PreciseFrameRate)) Wr<uint32_t>(r, kPrecise, pl.FixPrecise(Rd<uint32_t>(r, kPrecise)));
  (void)handle;
  // The format last: it depends on the resolution the record settled on.
  r[kPixelFormat] = FitPixelFormat(pl, r[kPixelFormat], r[kResolution]);
}

// A device setting that the record carries: kept, stored under its key, and sent
// while the device is open.
template <class V, class Send>
void Keep(pipeline::PlBase& pl, V& field, V value, const char* tag, const char* key, Send send) {
  field = value;
  KOV_LOG(Debug, "%s: %u", tag, static_cast<unsigned>(value));
  if (key && pl.cfg) pl.cfg->putUint(key, static_cast<uint32_t>(value));
  if (pl.deviceOpen && pl.device) send(*pl.device, value);
}

}  // namespace

uint8_t FitDigitalBinning(uint8_t value) {
  // Every byte the digital-binning setter takes stays: factor 2 to 8 with no method,
  // the 0x40 or the 0x80 method.
  const uint8_t factor = value & 0x0F, method = value & 0xF0;
  if (factor >= 2 && factor <= 8 && (method == 0 || method == 0x40 || method == 0x80)) return value;
  if (value & 0x80) return factor == 0 ? 0x81 : factor >= 8 ? 0x88 : value & 0x87;
  if (value == 0) return 1;
  return value > 8 ? 8 : value;
}

void PresetCapture(device::BaseImpl& handle, PresetRecord& r) {
  pipeline::PlBase& pl = *handle.pl();
  const Model& m = *pl.model;
  transport::Cam* dev = pl.device;
  const uint64_t caps = dev ? dev->GetCaps() : 0;
  r.fill(0);
  pipeline::PLConfigT b{};
  pipeline::setter::WithEngine(pl, [&](auto& e) { pipeline::PL_GetParams(e, &b); });
  PutBlock(r, b);
  r[kPixelFormat] = pl.pixelFormat;
  r[kFormatMark] = 'F';
  r[kMains] = b.mains;
  r[kSpeed] = static_cast<uint8_t>(pl.speed);
  r[kBinSkip] = static_cast<uint8_t>(pl.binSkip);
  r[kFan] = static_cast<uint8_t>(std::min<uint32_t>(pl.fanSpeed, m.info.maxFanSpeed));
  r[kCooler] = pl.coolerOn ? 1 : 0;
  const SavedBounds tec = TecTargetBounds(m, pl.cfg);
  Wr<int32_t>(r, kTecTarget, static_cast<int32_t>(std::clamp<int64_t>(pl.tecTarget, tec.min, tec.max)));
  Wr<uint32_t>(r, kTriggerExposure, pl.triggerExposure);
  Wr<uint32_t>(r, kVideoExposure, pl.videoExposure);
  if (m.has(C::BlackLevel)) Wr<uint16_t>(r, kBlackLevel, pl.blackLevel);
  r[kDigitalBinning] = dev ? dev->digitalBinning : 1;
  Wr<uint32_t>(r, kAeMaxTime, pl.aeMaxTime);
  Wr<uint32_t>(r, kAeMaxGain, pl.aeMaxGain);
  Wr<uint32_t>(r, kPrecise, pl.precise);
  r[kBandwidth] = pl.bandwidth;
  r[kDenoise] = pl.denoise;
  Wr<uint16_t>(r, kUsmStrength, pl.sharpenStrength);
  r[kUsmRadius] = pl.sharpenRadius;
  r[kUsmThreshold] = pl.sharpenThreshold;
  Wr<uint16_t>(r, kHdrK, pl.hdrCurrent[0]);
  Wr<uint16_t>(r, kHdrB, pl.hdrCurrent[1]);
  Wr<uint16_t>(r, kHdrThreshold, pl.hdrCurrent[2]);
  r[kOverclock] = pl.overclock;
  r[kBitRange] = pl.bitRange;
  r[kCds] = pl.cds;
  r[kLane] = pl.lane;
  r[kAntiBlooming] = pl.antiBlooming;
  Wr<uint16_t>(r, kVoltageBias, pl.voltageBias[0]);
  // The record has places for these device settings and applying takes them from there,
  // so they are kept too; a record without them would bring back zeros.
  r[kOperationMode] = pl.operationMode;
  r[kTdiTriggerMode] = pl.tdiTriggerMode;
  Wr<uint16_t>(r, kTdiStage, pl.tdiStage);
  Wr<uint32_t>(r, kFrameInterval, pl.frameInterval);
  if (m.has(C::Heater)) r[kHeater] = static_cast<uint8_t>(pl.heater);
  if (m.has(C::LightSource)) r[kLightSource] = static_cast<uint8_t>(pl.lightSource);
  if (m.has(C::LevelRangeHardware)) r[kLevelRangeMode] = static_cast<uint8_t>(pl.levelRangeMode.load());
  r[kSwitches363] = static_cast<uint8_t>((Dev(caps, kDevGlobalReset) && pl.globalReset ? 1 : 0) |
                                         (Dev(caps, kDevBlackLevelAuto) && pl.autoBlackLevel ? 2 : 0));
  if (m.has(C::HighFullWell)) r[kModelSwitch] = pl.modelSwitch;
  if (Dev(caps, kDevLdc)) r[kDeviceSwitch] = pl.deviceSwitch;
  r[kLowPower] = pl.lowPowerMode;
  Wr<uint32_t>(r, kLowPowerValue, pl.lowPower);
  r[kReadout] = pl.readoutMode;
  r[kTriggerCancel] = pl.triggerCancelMode;
  if (Dev(caps, kDevTailLight)) r[kTailLightOff] = pl.tailLight ? 0 : 1;
  if (Dev(caps, kDevDefectHw)) r[kDefectHwOff] = pl.hwDefectCorrection ? 0 : 1;
  if (Dev(caps, kDevShutterTrigger)) r[kShutterTrigger] = pl.shutterTrigger;
  if (dev) {
    const std::vector<std::string> values = dev->GetBinning(), methods = dev->GetBinningMethod();
    const char* value = nullptr;
    const char* method = nullptr;
    if (!values.empty() && Succeeded(handle.get_Binning(&value, &method))) {
      r[kHwBinValue] = HwBinIndex(values, value);
      if (methods.size() >= 2) r[kHwBinMethod] = HwBinIndex(methods, method);
    }
  }
  uint16_t region[4];
  if (SmallerRegion(handle, pl, region))
    for (int i = 0; i < 4; ++i) Wr<uint16_t>(r, kRegion + 2 * i, region[i]);
  r[kRawMode] = pl.cfg && pl.cfg->raw ? (pl.cfg->raw2 ? 0xFF : 1) : 0;
  r[kOutputKind] = pl.outputKind;
  r[kResolution] = pl.resolution;
}

int PresetFill(device::BaseImpl& handle, uint32_t index, PresetRecord& r) {
  pipeline::PlBase& pl = *handle.pl();
  if (!pl.engine8 && !pl.engine16) return -1;
  pipeline::PLConfigT factory{};
  {
    // The factory block; building it also resets the object's current AE threshold.
    PresetRecord f{};
    FillFactory(pl, f);
    factory = BlockOf(f);
    if (index == 0xFFFFFFFF) r = f;
  }
  if (index != 0xFFFFFFFF) {
    if (index >= pl.records.size() || pl.records[index][0] == 0) return -1;
    r = pl.records[index];
  }
  if (!pl.storeOption) {
    if (r[kResolution] >= pl.model->info.previewCount) r[kResolution] = pl.resolution;
  } else {
    uint16_t region[4] = {};
    SmallerRegion(handle, pl, region);
    for (int i = 0; i < 4; ++i) Wr<uint16_t>(r, kRegion + 2 * i, region[i]);
    r[kResolution] = index == 0xFFFFFFFF ? pl.model->defaultResolution : pl.resolution;
  }
  FitRecord(handle, pl, r, factory);
  return 0;
}

void PresetApply(device::BaseImpl& handle, const PresetRecord& r) {
  pipeline::PlBase& pl = *handle.pl();
  const Model& m = *pl.model;
  transport::Cam* dev = pl.device;
  const uint64_t caps = dev ? dev->GetCaps() : 0;
  Implcfg* cfg = pl.cfg;
  const uint8_t format = r[kPixelFormat];

  // 1. The pixel format is saved first, under the key its device uses.
  if (cfg) {
    bool perResolution = false;
    for (uint32_t i = 0; dev && i < m.info.previewCount && !perResolution; ++i)
      perResolution = !dev->GetEpfFormat(static_cast<uint8_t>(i)).empty();
    char key[32];
    if (perResolution)
      std::snprintf(key, sizeof key, "PixelFormat%u", unsigned{r[kResolution]});
    else
      std::snprintf(key, sizeof key, "PixelFormat");
    cfg->putUchar(key, format);
  }
  // 2. The parameters, with the mains mode that the record applies.
  pipeline::PLConfigT b = BlockOf(r);
  b.mains = r[kMains];
  pipeline::setter::WithEngine(pl, [&](auto& e) {
    pipeline::PL_SetParams(e, &b);
    pipeline::SavePipelineCfg(e);
  });
  // 3, 4.
  pl.SetMaxAutoExpoTimeGain(Rd<uint32_t>(r, kAeMaxTime), static_cast<uint16_t>(Rd<uint32_t>(r, kAeMaxGain)));
  pl.SaveBlackBalance(b.blackBalance, format);
  // 5. The camera's defect correction follows the process-wide switch and the block.
  if (Dev(caps, kDevDefectHw)) {
    pl.hwDefectCorrection = (Config().EnableDefect & 1) && (b.flags & pipeline::kCfgDefectCorrection) ? 1 : 0;
    if (pl.deviceOpen && dev) dev->bSetDefectHw(pl.hwDefectCorrection != 0);
  }
  // 6, 7.
  if (dev && dev->GetOverClock() != 0)
    Keep(pl, pl.overclock, r[kOverclock], "SetOverclock", "Overclock",
         [](transport::Cam& d, uint8_t v) { d.bSetOverClock(v); });
  pl.SetLightFrequency(r[kMains]);
  pl.CallExpoBoth();
  pl.tSetSpeed(r[kSpeed], false);
  // 8.
  if (m.has(C::BinSkip)) {
    pl.binSkip = r[kBinSkip];
    KOV_LOG(Debug, "%s: %u", "SetBinSkipMode", pl.binSkip);
  }
  if (m.has(C::Fan)) {
    pl.fanSpeed = r[kFan];
    KOV_LOG(Debug, "%s: %hu", "SetFan", pl.fanSpeed);
    if (pl.deviceOpen && dev) dev->bSetFan(pl.fanSpeed);
    if (pl.fanSpeed == 0 && cfg && cfg->tecFan && m.has(C::Cooler)) pl.SetTEC(0);
  }
  if (m.has(C::Cooler)) {
    if (!(m.has(C::Fan) && r[kFan] == 0 && cfg && cfg->tecFan)) pl.SetTEC(r[kCooler]);
    pl.SetTECTarget(Rd<int32_t>(r, kTecTarget));
  }
  if (m.has(C::Heater)) {
    if (r[kHeater] > m.heaterMax) {
      KOV_LOG(Debug, "%s: val = %hd, max = %hu", "SetHeat", static_cast<int16_t>(r[kHeater]), m.heaterMax);
    } else {
      Keep(pl, pl.heater, uint16_t{r[kHeater]}, "SetHeat", "Heat",
           [](transport::Cam& d, uint16_t v) { d.bSetHeat(v); });
    }
  }
  if (m.has(C::LightSource)) {
    if (r[kLightSource] > m.lightSourceMax) {
      KOV_LOG(Debug, "%s: val = %hu, max = %hu", "SetLightSource", uint16_t{r[kLightSource]}, m.lightSourceMax);
    } else {
      Keep(pl, pl.lightSource, uint16_t{r[kLightSource]}, "SetLightSource", "LightSource",
           [](transport::Cam& d, uint16_t v) { d.bSetLightSource(v); });
    }
  }
  // 9.
  if (Dev(caps, kDevDenoise)) pl.SetDenoise(r[kDenoise]);
  pl.SetAePercent(b.aePercent);
  if (Dev(caps, kDevAntiShutter)) pl.SetAntiShutter(b.antiShutter);
  pl.SetUSM(uint32_t{Rd<uint16_t>(r, kUsmStrength)} | uint32_t{r[kUsmRadius]} << 16 | uint32_t{r[kUsmThreshold]} << 24);
  // 10.
  if (Dev(caps, kDevHdr)) {
    pl.hdrCurrent = {Rd<uint16_t>(r, kHdrK), Rd<uint16_t>(r, kHdrB), Rd<uint16_t>(r, kHdrThreshold)};
    KOV_LOG(Debug, "%s: %hu, %hu", "PSetHdrKb", pl.hdrCurrent[0], pl.hdrCurrent[1]);
    KOV_LOG(Debug, "%s: %hu", "PSetHdrThreshold", pl.hdrCurrent[2]);
    if (cfg) {
      cfg->putUshort("HdrK", pl.hdrCurrent[0]);
      cfg->putUshort("HdrB", pl.hdrCurrent[1]);
      cfg->putUshort("HdrThreshold", pl.hdrCurrent[2]);
    }
    if (pl.deviceOpen && dev) {
      dev->bSetHdrKB(pl.hdrCurrent[0], pl.hdrCurrent[1]);
      dev->bSetHdrThreshold(pl.hdrCurrent[2]);
    }
  }
  // 11.
  pl.triggerExposure = Rd<uint32_t>(r, kTriggerExposure);
  pl.videoExposure = Rd<uint32_t>(r, kVideoExposure);
  // 12. The black level, in the units of the format.
  if (m.has(C::BlackLevel) && Rd<uint16_t>(r, kBlackLevel) <= BlackLevelLimit(m)) {
    pl.blackLevel = Rd<uint16_t>(r, kBlackLevel);
    if (cfg) cfg->putUshort("BlackLevel", pl.blackLevel);
    if (pl.deviceOpen && dev) dev->bSetBlackLevel(pl.BlackLevelForFormat());
  }
  // 13.
  pl.PL_SetCG(static_cast<uint8_t>(((b.flags & pipeline::kCfgConversionGainHigh) ? 2 : 0) |
                                   ((b.flags & pipeline::kCfgConversionGainLow) ? 1 : 0)));
  // 14.
  if (Dev(caps, kDevLowPower))
    Keep(pl, pl.lowPowerMode, r[kLowPower], "SetLowPower", "LowPower",
         [](transport::Cam& d, uint8_t v) { d.bSetLowPower(v); });
  if (Dev(caps, kDevReadout))
    Keep(pl, pl.readoutMode, r[kReadout], "SetReadoutMode", "ReadoutMode",
         [](transport::Cam& d, uint8_t v) { d.bSetReadoutMode(v); });
  if (Dev(caps, kDevTriggerCancel)) pl.triggerCancelMode = r[kTriggerCancel];
  if (Dev(caps, kDevBitRange))
    Keep(pl, pl.bitRange, r[kBitRange], "SetBitRange", "BitRange",
         [](transport::Cam& d, uint8_t v) { d.bSetBitRange(v); });
  // 15. Digital binning into the device; hardware binning when listed.
  pl.SetDigitalBinning(r[kDigitalBinning]);
  if (dev) {
    const std::vector<std::string> values = dev->GetBinning(), methods = dev->GetBinningMethod();
    if (r[kHwBinValue] < values.size())
      handle.put_Binning(values[r[kHwBinValue]].c_str(),
                         r[kHwBinMethod] < methods.size() ? methods[r[kHwBinMethod]].c_str() : nullptr);
  }
  // 16.
  if (m.has(C::PreciseFrameRate)) {
    if (!m.hasAny(Bits({C::Transport51, C::Transport52}))) {
      pl.SetBandwidthLoose(r[kBandwidth]);
      if (cfg) cfg->putUchar("Bandwidth", r[kBandwidth]);
    }
    pl.SetPrecise(Rd<uint32_t>(r, kPrecise));
    pl.precise = Rd<uint32_t>(r, kPrecise);
    if (cfg) {
      char key[32];
      std::snprintf(key, sizeof key, "Precise%u%u", unsigned{format}, unsigned{r[kResolution]});
      cfg->putUint(key, pl.precise);
    }
  }
  // 17.
  if (Dev(caps, kDevGlobalReset)) pl.SetGlobalReset(r[kSwitches363] & 1);
  if (Dev(caps, kDevCds))
    Keep(pl, pl.cds, r[kCds], "SetCDS", "CDS", [](transport::Cam& d, uint8_t v) { d.bSetCDS(v); });
  if (Dev(caps, kDevTailLight)) {
    const uint8_t on = r[kTailLightOff] ? 0 : 1;
    if (on != pl.tailLight)
      Keep(pl, pl.tailLight, on, "SetTaillight", nullptr, [](transport::Cam& d, uint8_t v) { d.bSetTaillight(v); });
  }
  if (dev && (dev->GetLaneRange().second & 0xFF)) pl.SetLane(r[kLane]);
  if (m.antiBloomingMax)
    Keep(pl, pl.antiBlooming, r[kAntiBlooming], "SetAntiBlooming", "AntiBlooming",
         [](transport::Cam& d, uint8_t v) { d.bSetAntiBlooming(v); });
  if (m.voltageBias.max)
    Keep(pl, pl.voltageBias[0], Rd<uint16_t>(r, kVoltageBias), "SetVoltageBias", "VoltageBias",
         [](transport::Cam& d, uint16_t v) { d.bSetVoltageBias(v); });
  if (m.scanTypeMax && dev && Succeeded(dev->bSetScanType(r[kScanType])) && cfg)
    cfg->putUchar("ScanType", r[kScanType]);
  if (m.operationModeMax)
    Keep(pl, pl.operationMode, r[kOperationMode], "SetOperationMode", "OperationMode",
         [](transport::Cam& d, uint8_t v) { d.bSetOperationMode(v); });
  if (m.tdiTriggerModeMax)
    Keep(pl, pl.tdiTriggerMode, r[kTdiTriggerMode], "SetTDITriggerMode", "TDITriggerMode",
         [](transport::Cam& d, uint8_t v) { d.bSetTDITriggerMode(v); });
  if (m.tdiStageMax)
    Keep(pl, pl.tdiStage, Rd<uint16_t>(r, kTdiStage), "SetTDIStage", "TDIStage",
         [](transport::Cam& d, uint16_t v) { d.bSetTDIStage(v); });
  if (m.frameInterval.max)
    Keep(pl, pl.frameInterval, Rd<uint32_t>(r, kFrameInterval), "SetFrameInterval", "FrameInterval",
         [](transport::Cam& d, uint32_t v) { d.bSetFrameInterval(v); });
  if (Dev(caps, kDevShutterTrigger)) pl.shutterTrigger = r[kShutterTrigger];
  // 18. The format and resolution the pipeline object is built for next.
  pl.pixelFormat = format;
  pl.resolution = r[kResolution];
  // 19. Output, and the record's region (or none), unless the store keeps them.
  if (!pl.storeOption) {
    if (cfg) {
      cfg->raw = r[kRawMode] != 0 ? 1 : 0;
      cfg->raw2 = r[kRawMode] == 0xFF ? 1 : 0;
    }
    pl.outputKind = r[kOutputKind];
    static constexpr const char* kNames[] = {"rgb24", "rgb48", "rgb32", "gray8", "gray16", "rgb64"};
    KOV_LOG(Debug, "%s: %d(%s)", "SetRGB", int{pl.outputKind}, pl.outputKind < 6 ? kNames[pl.outputKind] : "bad");
    const uint16_t x = Rd<uint16_t>(r, kRegion), y = Rd<uint16_t>(r, kRegion + 2), w = Rd<uint16_t>(r, kRegion + 4),
                   h = Rd<uint16_t>(r, kRegion + 6);
    pl.SaveRoi(x, y, w, h);
  }
}

}  // namespace kov::settings
