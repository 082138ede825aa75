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
#include "settings/device_caps.h"
#include "settings/option_table.h"
#include "settings/saved_settings.h"
#include "store/implcfg.h"
#include "transport/cam.h"

namespace kov::settings {
namespace {

using C = Capability;
using namespace preset;

// A saved setting's place in a record, by its key. Every key named here has a place;
// an unknown one would read 0 and write nothing.
const SavedRow& Row(const char* key) {
  static constexpr SavedRow kNowhere{};
  const SavedRow* row = FindSavedRow(key);
  return row && row->presetOffset ? *row : kNowhere;
}
int64_t Get(const PresetRecord& r, const char* key) { return PresetValue(r.data(), Row(key)); }
void Put(PresetRecord& r, const char* key, int64_t v) {
  const SavedRow& row = Row(key);
  if (row.presetOffset) PutPresetValue(r.data(), row, v);
}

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
  std::memcpy(r.data(), "factory", sizeof "factory");
  Wr<uint8_t>(r, kPixelFormat, pl.DefaultPixelFormat());
  Wr<uint8_t>(r, kFormatMark, 'F');
  Wr<uint8_t>(r, kResolution, m.defaultResolution);
  Wr<uint8_t>(r, kMains, 2);
  Wr<uint32_t>(r, kTriggerExposure, std::min<uint32_t>(pl.exposureMax, 5000000));
  Wr<uint32_t>(r, kVideoExposure, pl.exposureDefault);
  Wr<uint32_t>(r, kAeMaxTime, 350000);
  Wr<uint32_t>(r, kAeMaxGain, 500);
  Wr<uint8_t>(r, kBandwidth, 100);
  Wr<uint8_t>(r, kScanType, m.scanTypeDefault);
  Wr<uint8_t>(r, kTriggerCancel, m.defaultTriggerCancel);
  Put(r, "FrameRate", m.defaultSpeed);
  Put(r, "Skip", m.has(C::BinSkip) ? m.defaultBinSkip : 0);
  Put(r, "Fan", m.fanDefault);
  Put(r, "TEC", 0);
  Put(r, "Binning", 1);
  Put(r, "BlackLevel", static_cast<uint16_t>(m.blackLevelDefault * (BlackLevelLimit(m) + 1) / 32));
  Put(r, "TECTarget", pl.cfg && pl.cfg->defTecTarget >= kTecTargetLowest ? pl.cfg->defTecTarget : m.tecTarget.def);
  Put(r, "Denoise", m.denoiseDefault);
  Put(r, "Heat", static_cast<uint8_t>(m.heaterDefault));
  Put(r, "UsmStrength", m.sharpeningDefault);
  Put(r, "UsmRadius", 2);
  Put(r, "LightSource", static_cast<uint8_t>(m.lightSourceMax / 2));
  Put(r, "HighFullwell", m.has(C::HighFullWell) ? m.highFullWellDefault : 0);
  Put(r, "HdrK", m.hdrKbDefaults[0]);
  Put(r, "HdrB", m.hdrKbDefaults[1]);
  Put(r, "HdrThreshold", m.hdrKbDefaults[2]);
  Put(r, "LowPower", m.lowPowerDefault);
  Put(r, "ReadoutMode", m.readoutDefault);
  Put(r, "CDS", m.cdsDefault);
  Put(r, "LowPowerTime", m.lowPowerExpoTime);
  Put(r, "Lane", m.defaultLane);
  if (m.voltageBias.max) Put(r, "VoltageBias", pl.voltageBias[1] ? pl.voltageBias[1] : m.voltageBias.def);
  Put(r, "AntiBlooming", m.antiBloomingDefault);
  Put(r, "OperationMode", 1);
  Put(r, "TDITriggerMode", 1);
  Put(r, "TDIStage", m.tdiStageMax);
  Put(r, "FrameInterval", m.frameInterval.def);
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

// A value brought into bounds; the minimum wins where the maximum lies below it.
int64_t ClampInto(int64_t v, SavedBounds b) { return std::clamp(v, b.min, std::max(b.min, b.max)); }

// A saved setting's value in a record, fitted as its row says.
int64_t FitValue(const SavedContext& c, const SavedRow& row, int64_t v) {
  const SavedBounds b = row.bounds ? row.bounds(c) : SavedBounds{INT64_MIN, INT64_MAX};
  switch (row.presetFit) {
    case PresetFit::Keep: return v;
    case PresetFit::Clamp: return ClampInto(v, b);
    case PresetFit::ClampIfApplies: return row.applies(c) ? ClampInto(v, b) : 0;
    case PresetFit::KeepIfApplies: return row.applies(c) ? v : 0;
    case PresetFit::Switch: return row.applies(c) && v != 0 ? 1 : 0;
    case PresetFit::AtMost: return std::min(v, b.max);
    case PresetFit::IndexOrZero: return row.applies(c) && v >= b.min && v <= b.max ? v : 0;
    case PresetFit::DigitalBinning: return FitDigitalBinning(static_cast<uint8_t>(v));
  }
  return v;
}

// Brings every field of a record into what the model and the device take.
void FitRecord(device::BaseImpl& handle, pipeline::PlBase& pl, PresetRecord& r, const pipeline::PLConfigT& factory) {
  const Model& m = *pl.model;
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
  // The saved settings that the record keeps, each by its row's rule.
  const SavedContext c(handle);
  for (const SavedRow& row : SavedRows())
    if (row.presetOffset) PutPresetValue(r.data(), row, FitValue(c, row, PresetValue(r.data(), row)));
  if (Get(r, "Fan") == 0 && Get(r, "TEC") && m.has(C::Fan)) Put(r, "Fan", static_cast<uint8_t>(m.info.maxFanSpeed));
  if (Rd<uint32_t>(r, kAeMaxTime) == 0) Wr<uint32_t>(r, kAeMaxTime, 350000);
  if (Rd<uint32_t>(r, kAeMaxGain) == 0) Wr<uint32_t>(r, kAeMaxGain, 500);
  if (r[kBandwidth] < 1 || r[kBandwidth] > 100) r[kBandwidth] = 100;
  if (m.has(C::LevelRangeHardware))
    r[kLevelRangeMode] = r[kLevelRangeMode] < 3 ? r[kLevelRangeMode] : 2;
  else
    r[kLevelRangeMode] = 0;
  if (r[kTailLightOff] > 1) r[kTailLightOff] = HasCap(c.caps, kCapTailLight) ? 1 : 0;
  r[kScanType] = std::min(r[kScanType], m.scanTypeMax);
  const auto raw = static_cast<int8_t>(r[kRawMode]);
  if (raw < -1) r[kRawMode] = 0xFF;
  if (raw > 1) r[kRawMode] = 1;
  if (r[kOutputKind] >= 6) r[kOutputKind] = 5;
  // A form the output setter would refuse here (a grey form on a colour sensor, a wide
  // one on an 8-bit model) becomes the factory form.
  if (!OutputFormFits(m, r[kOutputKind])) r[kOutputKind] = 0;
  if (m.has(C::PreciseFrameRate)) Wr<uint32_t>(r, kPrecise, pl.FixPrecise(Rd<uint32_t>(r, kPrecise)));
  // The format last: it depends on the resolution the record settled on.
  r[kPixelFormat] = FitPixelFormat(pl, r[kPixelFormat], r[kResolution]);
}

// When a kept setting goes to the camera: once a stream has prepared the sensor, as
// its setter sends it (a stopped camera keeps it), or whenever the device is open.
enum class SendWhen { Prepared, Open };

// A device setting that the record carries: kept, stored under its key, and sent when
// the camera takes it.
void Keep(SavedContext& c, const SavedRow& row, int64_t value, SendWhen when) {
  row.set(c, value);
  KOV_LOG(Debug, "%s: %u", row.presetTag, static_cast<unsigned>(value));
  if (c.cfg) c.cfg->putUint(row.key, static_cast<uint32_t>(value));
  const bool send = when == SendWhen::Prepared ? c.pl.DeviceReady() : c.pl.deviceOpen && c.pl.device;
  if (send) row.presetSend(*c.pl.device, value);
}
// The same for the row of `key`, where it applies.
void Keep(SavedContext& c, const PresetRecord& r, const char* key, SendWhen when) {
  const SavedRow& row = Row(key);
  if (row.presetTag && row.applies(c)) Keep(c, row, PresetValue(r.data(), row), when);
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
  const SavedContext c(handle);
  r.fill(0);
  pipeline::PLConfigT b{};
  pipeline::setter::WithEngine(pl, [&](auto& e) { pipeline::PL_GetParams(e, &b); });
  PutBlock(r, b);
  r[kPixelFormat] = pl.pixelFormat;
  r[kFormatMark] = 'F';
  r[kMains] = b.mains;
  // The saved settings, where their rows place them. The record also keeps the TDI
  // values and the frame interval, since applying takes them from there: a record
  // without them would bring back zeros.
  for (const SavedRow& row : SavedRows()) {
    if (!row.presetOffset) continue;
    if (row.presetTake == PresetTake::IfApplies && !row.applies(c)) continue;
    const int64_t v = row.get(c);
    PutPresetValue(r.data(), row,
                   row.presetTake == PresetTake::Clamped && row.bounds ? ClampInto(v, row.bounds(c)) : v);
  }
  Wr<uint32_t>(r, kTriggerExposure, pl.triggerExposure);
  Wr<uint32_t>(r, kVideoExposure, pl.videoExposure);
  Wr<uint32_t>(r, kAeMaxTime, pl.aeMaxTime);
  Wr<uint32_t>(r, kAeMaxGain, pl.aeMaxGain);
  Wr<uint32_t>(r, kPrecise, pl.precise);
  r[kBandwidth] = pl.bandwidth;
  if (m.has(C::LevelRangeHardware)) r[kLevelRangeMode] = static_cast<uint8_t>(pl.levelRangeMode.load());
  r[kSwitches] = static_cast<uint8_t>((HasCap(c.caps, kCapGlobalReset) && pl.globalReset ? 1 : 0) |
                                      (HasCap(c.caps, kCapAutoBlackLevel) && pl.autoBlackLevel ? 2 : 0));
  r[kTriggerCancel] = pl.triggerCancelMode;
  if (HasCap(c.caps, kCapTailLight)) r[kTailLightOff] = pl.tailLight ? 0 : 1;
  if (HasCap(c.caps, kCapDefectHw)) r[kDefectHwOff] = pl.hwDefectCorrection ? 0 : 1;
  if (HasCap(c.caps, kCapMechanicalShutter)) r[kShutterTrigger] = pl.shutterTrigger;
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
  SavedContext c(handle);
  const uint64_t caps = c.caps;
  Implcfg* cfg = pl.cfg;
  const uint8_t format = r[kPixelFormat];
  auto applies = [&](const char* key) { return Row(key).presetOffset && Row(key).applies(c); };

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
  if (HasCap(caps, kCapDefectHw)) {
    pl.hwDefectCorrection = (Config().EnableDefect & 1) && (b.flags & pipeline::kCfgDefectCorrection) ? 1 : 0;
    if (pl.DeviceReady()) dev->bSetDefectHw(pl.hwDefectCorrection != 0);
  }
  // 6, 7.
  Keep(c, r, "Overclock", SendWhen::Prepared);
  pl.SetLightFrequency(r[kMains]);
  pl.CallExpoBoth();
  pl.tSetSpeed(static_cast<uint8_t>(Get(r, "FrameRate")), false);
  // 8.
  if (applies("Skip")) {
    pl.binSkip = static_cast<uint32_t>(Get(r, "Skip"));
    KOV_LOG(Debug, "%s: %u", "SetBinSkipMode", pl.binSkip);
  }
  const int64_t fan = Get(r, "Fan");
  if (applies("Fan")) {
    pl.fanSpeed = static_cast<uint16_t>(fan);
    KOV_LOG(Debug, "%s: %hu", "SetFan", pl.fanSpeed);
    if (dev && dev->IsOpen()) dev->bSetFan(pl.fanSpeed);
    if (pl.fanSpeed == 0 && cfg && cfg->tecFan && m.has(C::Cooler)) pl.SetTEC(0);
  }
  if (m.has(C::Cooler)) {
    if (!(m.has(C::Fan) && fan == 0 && cfg && cfg->tecFan)) pl.SetTEC(static_cast<uint8_t>(Get(r, "TEC")));
    pl.SetTECTarget(static_cast<int32_t>(Get(r, "TECTarget")));
  }
  // A heater or light level above the model's maximum is left out.
  if (applies("Heat")) {
    const int64_t heat = Get(r, "Heat");
    if (heat > m.heaterMax)
      KOV_LOG(Debug, "%s: val = %hd, max = %hu", "SetHeat", static_cast<int16_t>(heat), m.heaterMax);
    else
      Keep(c, r, "Heat", SendWhen::Open);
  }
  if (applies("LightSource")) {
    const int64_t light = Get(r, "LightSource");
    if (light > m.lightSourceMax)
      KOV_LOG(Debug, "%s: val = %hu, max = %hu", "SetLightSource", static_cast<uint16_t>(light), m.lightSourceMax);
    else
      Keep(c, r, "LightSource", SendWhen::Open);
  }
  // 9.
  if (applies("Denoise")) pl.SetDenoise(static_cast<uint8_t>(Get(r, "Denoise")));
  pl.SetAePercent(b.aePercent);
  if (HasCap(caps, kCapAntiShutter)) pl.SetAntiShutter(b.antiShutter);
  pl.SetUSM(static_cast<uint32_t>(Get(r, "UsmStrength")) | static_cast<uint32_t>(Get(r, "UsmRadius")) << 16 |
            static_cast<uint32_t>(Get(r, "UsmThreshold")) << 24);
  // 10.
  if (applies("HdrK")) {
    pl.hdrCurrent = {static_cast<uint16_t>(Get(r, "HdrK")), static_cast<uint16_t>(Get(r, "HdrB")),
                     static_cast<uint16_t>(Get(r, "HdrThreshold"))};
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
  if (applies("BlackLevel") && Get(r, "BlackLevel") <= BlackLevelLimit(m)) {
    pl.blackLevel = static_cast<uint16_t>(Get(r, "BlackLevel"));
    if (cfg) cfg->putUshort("BlackLevel", pl.blackLevel);
    if (pl.DeviceReady()) dev->bSetBlackLevel(pl.BlackLevelForFormat());
  }
  // 13.
  pl.PL_SetCG(static_cast<uint8_t>(((b.flags & pipeline::kCfgConversionGainHigh) ? 2 : 0) |
                                   ((b.flags & pipeline::kCfgConversionGainLow) ? 1 : 0)));
  // The parameters carried the low-noise bit; the camera takes it by applying its
  // sensor mode again.
  if (m.has(C::LowNoise)) {
    KOV_LOG(Debug, "%s: %d", "PL_SetLowNoise", (b.flags & pipeline::kCfgLowNoise) ? 1 : 0);
    if (pl.DeviceReady()) dev->bSetStillMode(1);
  }
  // 14.
  Keep(c, r, "LowPower", SendWhen::Prepared);
  Keep(c, r, "ReadoutMode", SendWhen::Prepared);
  if (HasCap(caps, kCapTriggerCancel)) pl.triggerCancelMode = r[kTriggerCancel];
  Keep(c, r, "BitRange", SendWhen::Prepared);
  // 15. Digital binning into the device; hardware binning when listed.
  pl.SetDigitalBinning(static_cast<uint8_t>(Get(r, "Binning")));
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
  // 17. The camera's level range: the record's mode with the block's levels.
  if (m.has(C::LevelRangeHardware)) {
    uint16_t low[4], high[4];
    for (int i = 0; i < 4; ++i) low[i] = b.levelLow[i], high[i] = b.levelHigh[i];
    pl.SetLevelRangeV2(r[kLevelRangeMode], nullptr, low, high);
  }
  if (HasCap(caps, kCapGlobalReset)) pl.SetGlobalReset(r[kSwitches] & 1);
  Keep(c, r, "CDS", SendWhen::Prepared);
  if (HasCap(caps, kCapTailLight)) {
    const uint8_t on = r[kTailLightOff] ? 0 : 1;
    if (on != pl.tailLight) {
      pl.tailLight = on;
      KOV_LOG(Debug, "%s: %u", "SetTaillight", unsigned{on});
      if (pl.DeviceReady()) dev->bSetTaillight(on);
    }
  }
  if (applies("Lane")) pl.SetLane(static_cast<uint8_t>(Get(r, "Lane")));
  Keep(c, r, "AntiBlooming", SendWhen::Open);
  Keep(c, r, "VoltageBias", SendWhen::Open);
  if (m.scanTypeMax && dev && Succeeded(SendScanType(handle, r[kScanType])) && cfg)
    cfg->putUchar("ScanType", r[kScanType]);
  Keep(c, r, "OperationMode", SendWhen::Open);
  Keep(c, r, "TDITriggerMode", SendWhen::Open);
  Keep(c, r, "TDIStage", SendWhen::Open);
  Keep(c, r, "FrameInterval", SendWhen::Open);
  if (HasCap(caps, kCapMechanicalShutter)) pl.shutterTrigger = r[kShutterTrigger];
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
