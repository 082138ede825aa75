// The pipeline's part of a stream start: matching the pipeline object to the format and
// the geometry, pushing every stored setting to the camera, starting the stripe
// workers; and the pixel-format switch. Device statuses are not checked here: each
// step runs whatever the one before answered.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/global_config.h"
#include "base/log.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_intake.h"
#include "pipeline/pl_new.h"
#include "pipeline/pl_params.h"
#include "pipeline/pl_setter_support.h"
#include "pipeline/stripe_workers.h"
#include "store/implcfg.h"
#include "transport/cam.h"

namespace kov::pipeline {
namespace {

using setter::DeviceCaps;
using setter::WithEngine;

bool HasEngine(const PlBase& pl) { return pl.engine8 || pl.engine16; }

// A true answer also means cfg is not null, so StoredPrecise may use it without a test of its own.
// Call this first.
bool PreciseKeyApplies(const PlBase& pl) {
  return pl.cfg && pl.cfg->hasTree() && pl.model->has(Capability::PreciseFrameRate);
}

// The key is the format and the resolution printed in decimal with nothing between them: format 2
// at resolution 1 reads "Precise21". The caller picks def, which is 0 for a stream start and the
// current rate for a format change.
uint32_t StoredPrecise(const PlBase& pl, uint8_t format, uint32_t def) {
  char key[32];
  std::snprintf(key, sizeof key, "Precise%hhu%u", format, unsigned{pl.resolution});
  return pl.cfg->getUint(key, def);
}

// What a pipeline object was made for besides its pixel format.
struct Geometry {
  // Wanted and Made fill this by position, so a field added or moved here has to be added or moved
  // in both of their lists. The defaulted comparison takes in each field, so a new one also
  // becomes a reason for PLInit to rebuild the object.
  uint8_t outputKind, bayer;
  bool creationSwitch, bgr, upsideDown;
  uint32_t resolution, width, height;
  bool zeroPadding, raw;
  bool operator==(const Geometry&) const = default;
};

// The switches are reduced to bool so that two different nonzero values do not count as a change.
// The last field is true only with a configuration whose raw is off and a storeOptionCopy that is
// positive as a signed number; 0xFFFFFFFF reads as -1 and gives false.
Geometry Wanted(const PlBase& pl) {
  const FrameSize size = pl.CurrentFrameSize();
  return {pl.outputKind,
          pl.bayer,
          pl.creationSwitch != 0,
          pl.bgr != 0,
          pl.upsideDown != 0,
          pl.resolution,
          size.width,
          size.height,
          pl.zeroPadding != 0,
          pl.cfg && !pl.cfg->raw && static_cast<int32_t>(pl.storeOptionCopy) > 0};
}

// Same order as Wanted, read from the live object instead of the front's settings.
template <class T>
Geometry Made(const PLEngine<T>& e) {
  return {e.outputKind, e.bayer, e.creationSwitch, e.bgr,         e.upsideDown,
          e.resolution, e.width, e.height,         e.zeroPadding, e.preserveRaw};
}

// Black-balance offsets carried from one sample width to another.
void ShiftOffsets(uint16_t offsets[3], int fromBits, int toBits) {
  // Going from 8 to 12 bits shifts left by 4, so 10 becomes 160. Going back shifts right and drops
  // the low bits, so 37 becomes 2. Equal widths take the second branch with a shift of 0 and
  // change nothing.
  for (int c = 0; c < 3; ++c) {
    if (toBits > fromBits)
      offsets[c] = static_cast<uint16_t>(offsets[c] << (toBits - fromBits));
    else
      offsets[c] = static_cast<uint16_t>(offsets[c] >> (fromBits - toBits));
  }
}

// The worker threads of a stream: started here, stopped by the stream's stop.
template <class T>
void StartWorkers(PLEngine<T>& e) {
  StartStripeWorkers(e);
  // Written after the start, from what the worker set reports, so it stays false when no worker is
  // active.
  e.running.store(e.workers.active(), std::memory_order_release);
}

}  // namespace

// Answers 0 when the existing object is kept and 1 when a new one was made. SwitchPipeline relies
// on this: after a 0 it does not push the settings again.
int PlBase::PLInit(uint8_t newFormat) {
  KOV_LOG(Debug, "%s: newformat = %hhu(%s)", "PLInit", newFormat, FormatName(newFormat));
  const Geometry wanted = Wanted(*this);
  if (!HasEngine(*this)) {
    pixelFormat = newFormat;
    PLNew(nullptr);
    return 1;
  }
  bool same = false;
  // Both the format and the whole geometry must match. A flip or a new frame size alone is enough
  // to rebuild.
  WithEngine(*this, [&](auto& e) { same = e.pixelFormat == newFormat && Made(e) == wanted; });
  if (same) {
    // The object is kept. Record the format it works in: a choice made while stopped
    // may have named another, and the frames and the sensor must follow the object.
    pixelFormat = newFormat;
    return 0;
  }

  // Everything that outlives the old object is read here, before PL_Delete: the mark, the
  // parameter block and the sample width that its offsets are scaled to.
  bool mark = false;
  PLConfigT block{};
  const uint8_t oldFormat = pixelFormat;
  int oldBits = 8;
  WithEngine(*this, [&](auto& e) {
    mark = e.aeMark.load(std::memory_order_acquire);
    PL_GetParams(e, &block);
    oldBits = e.bitDepth;
  });
  // Saved under the old format and before the shift below, so the stored offsets keep the scale of
  // the format they are filed under.
  SaveBlackBalance(block.blackBalance, oldFormat);
  // The new object's sample width decides the offsets' scale; a change of geometry at
  // the same width keeps them.
  const bool wideNext = model->maxBitDepth >= 9 && IsWideFormat(newFormat);
  // A model with a maxBitDepth below 9 counts as 8 bits whatever the format says. With 8 bits
  // before and a 12-bit format next, an offset of 5 becomes 80.
  ShiftOffsets(block.blackBalance, oldBits, wideNext ? FormatBits(newFormat) : 8);
  // Has to come before the deletes, as it reads the settings out of the object.
  WithEngine(*this, [&](auto& e) { SavePipelineCfg(e); });
  PL_Delete(engine8);
  PL_Delete(engine16);
  pixelFormat = newFormat;
  PLNew(&block);
  WithEngine(*this, [&](auto& e) {
    KOV_LOG(Debug, "%s: %d, %d, %d", "PL_SetBlackBalance", block.blackBalance[0], block.blackBalance[1],
            block.blackBalance[2]);
    {
      // Only the object's own block is written here, under its lock; this step sends nothing to
      // the camera.
      std::lock_guard lock(e.paramLock);
      std::copy_n(block.blackBalance, 3, e.cfg.blackBalance);
    }
    e.aeMark.store(mark, std::memory_order_release);
  });
  return 1;
}

// The exposure range and the precise rate are settled before PLInit, and the device pushes come
// after it because they read their values from the object it leaves in place. Without a device the
// function still prepares the object and stops before the pushes.
void PlBase::InitPipeLineStep1() {
  const FrameSize row = VideoSize(*model, resolution);
  KOV_LOG(Debug, "%s: res = %hhu, %dx%d, bin = %hhux%hhu", "InitPipeLineStep1", resolution, int(row.width),
          int(row.height), device ? device->hwBinX : uint8_t{1}, device ? device->hwBinY : uint8_t{1});
  deviceReady = 1;
  // A model may have no table of rows, and a resolution at or past previewCount would read beyond
  // it. In both cases the range stays as it was.
  if (model->exposureRows && resolution < model->info.previewCount) {
    // The resolution's setters keep the range; a start writes only one they left
    // behind, as getters read it beside the start.
    const Range<uint32_t>& r = model->exposureRows[resolution];
    if (exposureMin != r.min || exposureMax != r.max || exposureDefault != r.def) {
      exposureMin = r.min;
      exposureMax = r.max;
      exposureDefault = r.def;
    }
  }
  // Zero stands for no rate chosen yet, so a rate already set wins over the stored one. If it is
  // still 0 afterwards, InitPipeLineStep2 takes a rate from the device's own limits.
  if (PreciseKeyApplies(*this) && precise == 0) precise = StoredPrecise(*this, pixelFormat, 0);
  PLInit(pixelFormat);

  const bool triggerable = model->has(Capability::TriggerSoftware) || model->has(Capability::TriggerExternal);
  if (cfg && cfg->god && triggerable && device && device->triggerMode() == 0) {
    // The upper limit is the smaller of exposureMax and 5000000, and videoExposure serves as the
    // default.
    const uint32_t t =
        cfg->getUintRange("VideoModeTime", videoExposure, exposureMin, std::min<uint32_t>(exposureMax, 5000000));
    WithEngine(*this, [&](auto& e) {
      KOV_LOG(Debug, "%s: %u", "PL_SetExpoTime", t);
      // The object's own limits apply on top of the configured range: with limits of 100 and 1000,
      // 50 becomes 100 and 5000 becomes 1000. The current and the configured exposure change under
      // one lock, so a reader holding it sees them agree.
      const uint32_t v = t < e.minExposure ? e.minExposure : std::min(t, e.maxExposure);
      std::lock_guard lock(e.paramLock);
      e.curExposure = v;
      e.cfg.exposure = v;
      e.ae.delay = 0;
      e.ae.status = 0;
    });
  }
  if (model->has(Capability::Isp)) IspInit();

  const uint64_t caps = DeviceCaps(*this);
  // DeviceCaps already answers 0 without a device, but the lines below use the pointer directly.
  if (!device) return;
  if (caps & device_caps::kAntiShutter) {
    WithEngine(*this, [&](auto& e) {
      KOV_LOG(Debug, "%s: %hhu", "PSetAntiShutter", e.cfg.antiShutter);
      if (DeviceReady()) device->bSetAntiShutter(e.cfg.antiShutter);
    });
  }
  if (caps & device_caps::kDefectHw) {
    WithEngine(*this, [&](auto& e) {
      // Needs both bit 0 of the global EnableDefect and the object's own flag. False is sent as
      // well, which turns off a correction left on earlier.
      device->bSetDefectHw((Config().EnableDefect & 1) && (e.cfg.flags & kCfgDefectCorrection));
    });
  }
  if (caps & device_caps::kDynamicDefect) {
    uint16_t t1 = 0, t2 = 0;
    WithEngine(*this, [&](auto& e) { t1 = e.cfg.defectT1, t2 = e.cfg.defectT2; });
    device->bSetDynamicDefect(t1, t2);
  }
  // A mechanicalShutter of 1 adds 2 to the stored value, so a shutterTrigger of 1 goes out as 3.
  if (caps & device_caps::kShutterTrigger)
    device->bSetMechanicalShutter(static_cast<uint8_t>(shutterTrigger + (model->mechanicalShutter == 1 ? 2 : 0)));
  // InitPipeLineStep2 makes the same call under the opposite test, so a start that runs both steps
  // makes it once, at the point that suits the transport.
  if (model->hasAny(caps::kNonUsbTransport)) CallExpoBoth();
}

Status PlBase::InitPipeLineStep2() {
  KOV_LOG(Debug, "%s", "InitPipeLineStep2");
  if (!device) return kOk;
  const uint64_t caps = DeviceCaps(*this);
  const Model& m = *model;
  // The settings are independent of each other: each goes out, and the first failure
  // is answered. A setting that the device does not have is none.
  Status pushed = kOk;
  const auto keep = [&](Status s) {
    if (Failed(s) && s != kNotImplemented && !Failed(pushed)) pushed = s;
  };
  // Set ahead of the ISP block further down, whose pushes test it.
  if (m.has(Capability::Isp)) ispActive = 1;
  if (caps & device_caps::kReadoutMode) keep(device->bSetReadoutMode(readoutMode));

  // The speed and the bandwidth that a setter may change beside this start.
  std::unique_lock speedTurn(pushLock);
  if (m.has(Capability::PreciseFrameRate) && !m.has(Capability::Transport51) && !m.has(Capability::Transport52)) {
    uint8_t value = bandwidth;
    // Without the precise capability the share follows the speed step: with a maxSpeed of 9, speed
    // 4 gives 500 / 10 = 50 and speed 9 gives 100. A maxSpeed of 0xFFFFFFFF is split off because
    // top + 1 would wrap to 0 and divide by it.
    if (!preciseCapability) {
      const uint32_t top = m.info.maxSpeed;
      value = static_cast<uint8_t>(top == 0xFFFFFFFFu ? 0 : (uint32_t{speed} * 100 + 100) / (top + 1));
    }
    KOV_LOG(Debug, "%s: %u, precise = %s", "SetBandwidth", unsigned{value}, "false");
    // The member keeps the limited value, 1 to 100, and not the one computed above.
    bandwidth = value == 0 ? 1 : std::min<uint8_t>(value, 100);
    keep(device->bSetBandwidth(bandwidth, false));
    if (preciseCapability && precise != 0) {
      // Called with pushLock held, here and in the other branch.
      SetPrecise(precise);
    } else {
      const uint32_t p = device->GetPreciseRateMax();
      const uint32_t lo = std::max<uint32_t>(device->GetPreciseRateMin(), 1);
      // Takes the device's maximum, or one above the minimum when the maximum is not larger: a
      // device answering 0 for both gets 2.
      SetPrecise(p > lo ? p : lo + 1);
    }
  } else if (m.hasAny(Bits({Capability::Transport45, Capability::Transport46, Capability::Transport47,
                            Capability::Transport48, Capability::Transport61}))) {
    keep(device->bSetSpeed(speed));
  }
  // Released here and not at the end of the function, as the exposure limits further down lock
  // pushLock again.
  speedTurn.unlock();

  if ((caps & device_caps::kDenoise) && denoise) {
    KOV_LOG(Debug, "%s: %hhu", "PSetDenoise", denoise);
    if (DeviceReady()) keep(device->bSetDenoise(denoise));
  }
  // A strength above 500 or a radius above 10 skips the whole step, while a radius of 0 is
  // replaced by 2. The values are stored before SetUsm, which takes no arguments.
  if (sharpenStrength <= 500) {
    const uint8_t radius = sharpenRadius == 0 ? 2 : sharpenRadius;
    if (radius <= 10) {
      KOV_LOG(Debug, "%s: strength = %d, radius = %d, threshold = %d", "SetUSM", int(sharpenStrength), int(radius),
              int(sharpenThreshold));
      sharpenRadius = radius;
      if (cfg) {
        cfg->putUshort("UsmStrength", sharpenStrength);
        cfg->putUchar("UsmRadius", sharpenRadius);
        cfg->putUchar("UsmThreshold", sharpenThreshold);
      }
      keep(SetUsm());
    }
  }
  WithEngine(*this, [](auto& e) { StartWorkers(e); });
  uint32_t aeMode = 0;
  WithEngine(*this, [&](auto& e) {
    // The mode is copied out so that paramLock is free again when SetAutoExpoEnable runs. Without
    // an object the mode stays 0.
    std::lock_guard lock(e.paramLock);
    aeMode = e.cfg.aeMode;
  });
  keep(SetAutoExpoEnable(static_cast<int>(aeMode)));
  if (caps & device_caps::kExpoBoth) {
    WithEngine(*this, [&](auto& e) {
      KOV_LOG(Debug, "%s: %hhu", "SetHwPercent", e.cfg.aePercent);
      if (e.cfg.aePercent <= 100 && DeviceReady()) keep(device->bSetAePercent(e.cfg.aePercent));
    });
  }
  if (testPattern) keep(device->bSetTestPattern(testPattern));
  if (caps & device_caps::kHdr) {
    keep(device->bSetHdrKB(hdrCurrent[0], hdrCurrent[1]));
    keep(device->bSetHdrThreshold(hdrCurrent[2]));
  }
  if (caps & device_caps::kGlobalReset) keep(device->bSetGlobalReset(static_cast<uint8_t>(globalReset)));

  if (m.has(Capability::Isp)) {
    const bool inUse = IspInUse(cfg);
    // Each ISP stage that the settings do not drive gets a neutral value, so that nothing set
    // earlier keeps acting on the image. The statuses of these pushes do not enter the answer.
    if (ispActive && !(Config().IspWB && inUse)) {
      const int32_t unity[3] = {256, 256, 256};
      device->bIspSetWB(unity);
    }
    if (ispActive && !inUse) {
      const uint16_t zero[3] = {0, 0, 0};
      device->bIspSetBB(zero);
    }
    if (ispActive && !(Config().IspMatrix && inUse)) {
      const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
      device->bIspSetMatrix(identity);
    }
    if (ispActive && !((caps & device_caps::kNoIdentityGamma) || (inUse && Config().IspGamma))) {
      // The ISP's own depth decides the table, and the sensor's depth stands in when ispBits is 0.
      const uint8_t d = m.ispBits ? m.ispBits : m.maxBitDepth;
      if (d < 9) {
        std::vector<uint8_t> table(256);
        for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i);
        // Up to 8 bits the entries are single bytes; the cast only fits the parameter type, and d
        // has to go along to tell the two layouts apart.
        device->bIspSetGamma(reinterpret_cast<const uint16_t*>(table.data()), d);
      } else {
        // 12 bits give 4096 entries. The cap at 16 keeps the last index, 65535, within an entry.
        std::vector<uint16_t> table(size_t{1} << std::min<uint8_t>(d, 16));
        for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint16_t>(i);
        device->bIspSetGamma(table.data(), d);
      }
    }
    WithEngine(*this, [](auto& e) {
      const auto tables = e.tables();
      if (tables && e.notify.ispMatrix) {
        double matrix[9];
        // The factor is 1 / 16384, so the table holds 14 fractional bits: 16384 becomes 1.0 and
        // 8192 becomes 0.5.
        for (int i = 0; i < 9; ++i) matrix[i] = tables->hsbMatrix.fixed[i] * 6.103515625e-5;
        e.notify.ispMatrix(matrix);
      }
      UpdateLut(e);
      PL_ApplyWB(e);
    });
  }
  if (!m.hasAny(caps::kNonUsbTransport)) keep(CallExpoBoth());
  if (Is2630()) InitDefect();
  if (DeviceReady()) keep(device->bSetBlackLevel(BlackLevelForFormat()));
  keep(SetTECTarget(tecTarget));

  if (m.has(Capability::Fan) && fanSpeed <= m.info.maxFanSpeed) {
    KOV_LOG(Debug, "%s: %hu", "SetFan", fanSpeed);
    if (fanSpeed == 0 && cfg && cfg->tecFan) keep(SetTEC(0));
    if (device->IsOpen()) keep(device->bSetFan(fanSpeed));
  }
  keep(SetTEC(coolerOn));
  if (m.has(Capability::Heater)) {
    // A value over the model's maximum is logged and dropped, and does not make the start answer a
    // failure.
    if (heater <= m.heaterMax) {
      KOV_LOG(Debug, "%s: %hu", "SetHeat", heater);
      if (device->IsOpen()) keep(device->bSetHeat(heater));
    } else {
      KOV_LOG(Debug, "%s: val = %hd, max = %hu", "SetHeat", static_cast<int16_t>(heater), m.heaterMax);
    }
  }
  if (m.has(Capability::LightSource)) {
    if (lightSource <= m.lightSourceMax) {
      if (device->IsOpen()) keep(device->bSetLightSource(lightSource));
    } else {
      KOV_LOG(Debug, "%s: val = %hu, max = %hu", "SetLightSource", lightSource, m.lightSourceMax);
    }
  }

  // Bit 0 is the low flag and bit 1 the high flag, so both together give 3. The model's default
  // survives only when there is no object.
  uint8_t cg = m.conversionGainDefault;
  WithEngine(*this, [&](auto& e) {
    cg = m.has(Capability::ConversionGain) ? static_cast<uint8_t>(((e.cfg.flags & kCfgConversionGainLow) ? 1 : 0) |
                                                                  ((e.cfg.flags & kCfgConversionGainHigh) ? 2 : 0))
                                           : 0;
  });
  KOV_LOG(Debug, "%s: %hhu", "PSetCG", cg);
  if (m.has(Capability::ConversionGain) && DeviceReady()) keep(device->bSetConversionGain(cg));

  if (setter::CameraMeasuresAe(*this)) PSetAERect();
  if (m.has(Capability::Isp) && !m.has(Capability::Mono)) {
    PSetAWBRect();
    PSetABBRect();
  }

  if (m.has(Capability::LevelRangeHardware) && cfg && cfg->hasTree()) {
    uint16_t mode = cfg->getUshortRange("LevelRange", 0, 0, 65535);
    // Only modes 2 and 65534 pass; any other stored value becomes 0.
    if (mode != 2 && mode != 65534) mode = 0;
    const uint32_t lowWord = cfg->getUint("LevelRangeLow", 0);
    const uint32_t highWord = cfg->getUint("LevelRangeHigh", 0xFFFFFFFFu);
    uint16_t low[4], high[4];
    // One byte per channel, lowest first: a high word of 0xFF80FF40 gives 64, 255, 128, 255. The
    // defaults unpack to 0 and 255 throughout, which is the full range and is not pushed.
    for (int c = 0; c < 4; ++c) {
      low[c] = (lowWord >> (8 * c)) & 0xFF;
      high[c] = (highWord >> (8 * c)) & 0xFF;
    }
    const bool full = std::all_of(low, low + 4, [](uint16_t v) { return v == 0; }) &&
                      std::all_of(high, high + 4, [](uint16_t v) { return v == 255; });
    if (!full) {
      KOV_LOG(Debug, "%s: levelrange = %hu, low = (%hu, %hu, %hu, %hu), high = (%hu, %hu, %hu, %hu)",
              "InitPipeLineStep2", mode, low[0], low[1], low[2], low[3], high[0], high[1], high[2], high[3]);
      SetLevelRangeV2(mode, nullptr, low, high);
    }
  }
  if (cfg && cfg->hasTree()) {
    std::lock_guard limits(pushLock);
    CfgTryGetUInt(cfg, "AeMaxTime", &aeMaxTime, 10000, 5000000);
    uint32_t gain = 0;
    // aeMaxGain changes only when the model has a gain range and the lookup succeeds. The limit of
    // 5000 fits the 16-bit member.
    if (m.gain.max > m.gain.min && CfgTryGetUInt(cfg, "AeMaxGain", &gain, 100, 5000))
      aeMaxGain = static_cast<uint16_t>(gain);
    SetMaxAutoExpoTimeGain(aeMaxTime, aeMaxGain);
  }
  if (caps & device_caps::kTailLight) keep(device->bSetTaillight(tailLight));

  if (caps & device_caps::kHardwareAe) {
    WithEngine(*this, [](auto& e) {
      KOV_LOG(Debug, "%s", "PL_InitAE");
      // HwAeOn reads this flag. It goes up before the settings are copied, so a setter running
      // beside this already finds the camera's auto exposure on.
      e.hwAeActive.store(true, std::memory_order_release);
      PLConfigT c;
      uint32_t minTime, maxTime;
      uint16_t minGain, maxGain;
      {
        // Block and limits are copied under one lock, and the calls to the camera then run without
        // it.
        std::lock_guard lock(e.paramLock);
        c = e.cfg;
        minTime = e.aeMinTime, maxTime = e.aeMaxTime, minGain = e.aeMinGain, maxGain = e.aeMaxGain;
      }
      PLHwAeT& h = e.hwAe;
      // This one test stands for the whole table: whoever fills setMode has to fill the other
      // entries too, as they are called unchecked.
      if (!h.setMode) return;
      h.setHz(c.mains);
      h.setOverThreshold(230);
      h.setTimeRange(minTime, maxTime);
      h.setGainRange(minGain, maxGain);
      h.setTarget(c.aeTarget);
      h.setPolicy(c.aePolicy);
      h.setOverPolicy(c.overexposure);
      h.setThreshold(static_cast<uint8_t>(c.aeThreshold));
      h.setDamp(c.expoTimeDamp, c.expoGainDamp);
      h.setPeak(c.aePercent);
      // The mode goes last, once the limits, the target and the policies are in place.
      h.setMode(static_cast<uint8_t>(c.aeMode));
    });
  }
  return pushed;
}

// A stopped stream only records the choice. A running one rebuilds the object and pushes all
// settings again, unless PLInit kept the object.
Status PlBase::SwitchPipeline(uint8_t newFormat, bool started) {
  KOV_LOG(Debug, "%s: newformat = %hhu(%s), bStarted = %s", "SwitchPipeline", newFormat, FormatName(newFormat),
          started ? "true" : "false");
  bool perResolution = false;
  // One resolution with a format list of its own is enough to store the choice per resolution:
  // "PixelFormat3" for resolution 3, otherwise plain "PixelFormat".
  for (uint32_t r = 0; device && r < model->info.previewCount && !perResolution; ++r)
    perResolution = !device->GetEpfFormat(static_cast<uint8_t>(r)).empty();
  if (cfg) {
    char key[32];
    if (perResolution)
      std::snprintf(key, sizeof key, "PixelFormat%u", unsigned{resolution});
    else
      std::snprintf(key, sizeof key, "PixelFormat");
    cfg->putUchar(key, newFormat);
  }
  if (!started) {
    // The object still works in the old format; PLInit finds the difference at the next start and
    // rebuilds it then.
    pixelFormat = newFormat;
    if (PreciseKeyApplies(*this)) precise = StoredPrecise(*this, newFormat, precise);
    return kOk;
  }
  if (PLInit(newFormat) == 0) return kOk;
  // Must come before InitPipeLineStep2, which sends the rate. The current rate is the default.
  if (PreciseKeyApplies(*this)) precise = StoredPrecise(*this, newFormat, precise);
  return InitPipeLineStep2();
}

Status PlBase::PutPixelFormat(uint8_t newFormat, bool started) {
  KOV_LOG(Debug, "%s: newformat = %hhu(%s)", "PutPixelFormat", newFormat, FormatName(newFormat));
  // An unknown or unsupported format, or a camera with fewer than two, is answered with kOk and
  // changes nothing.
  if (newFormat >= formatSupported.size() || !formatSupported[newFormat] || formatCount < 2) return kOk;
  if (newFormat == pixelFormat && !formatUnsent) return kOk;
  const uint8_t oldFormat = pixelFormat;
  formatUnsent = false;
  // A change that the device did not take sends the new object's pushes again.
  Status s = newFormat != pixelFormat ? SwitchPipeline(newFormat, started) : started ? InitPipeLineStep2() : kOk;
  // A stopped device takes the format at its start.
  if (!started && !model->has(Capability::Transport51) && !model->has(Capability::Transport52)) return kOk;
  if (!device) return kOk;
  // SwitchPipeline has already recorded the new format by now. The mark lets a repeated call with
  // the same format get past the early return above and push the settings again.
  if (Failed(s)) {
    formatUnsent = true;
    return s;
  }
  // With two formats the device needs only wide or not. Otherwise it is handed the format being
  // left, the new one being in pixelFormat already.
  if (formatCount == 2) {
    if (s = device->bReconfigure(IsWideFormat(newFormat)); Failed(s))
      KOV_LOG(Error, "%s: reconfigure, hr = 0x%08x", "PutPixelFormat", static_cast<unsigned>(s));
  } else {
    device->OnPixelFormat(oldFormat);
  }
  // The level depends on the format, so it is sent again, but only after the device took the
  // change. A failure here also leaves the format marked as unsent.
  if (Succeeded(s) && DeviceReady()) s = device->bSetBlackLevel(BlackLevelForFormat());
  formatUnsent = Failed(s);
  return s;
}

}  // namespace kov::pipeline
