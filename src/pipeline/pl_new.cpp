// Creation of the pipeline object: the instance for the format, the callbacks through
// which it reaches the handle and the device, its parameters, and what the front keeps
// for every new object (AE limits, the application's callbacks, sharpening).
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "base/global_config.h"
#include "base/log.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_new.h"
#include "pipeline/pl_params.h"
#include "store/implcfg.h"
#include "transport/cam.h"

namespace kov::pipeline {
namespace {

constexpr double kEpsilon = 1.1920928955078125e-7;
constexpr std::array<double, 9> kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

// What the front hands a new object.
struct PLNewArgs {
  uint8_t pixelFormat = 0;
  uint8_t outputKind = kRgb24;
  bool bgr = false;
  bool upsideDown = false;
  uint8_t bayer = 1;
  bool creationSwitch = true;
  bool zeroPadding = false;
  bool raw = false;  // not in raw mode and the store option positive
  uint32_t resolution = 0;
  uint32_t width = 0, height = 0;
  EngineDeviceFlags device{};
  std::array<int32_t, 3> initialWb{256, 256, 256};
  std::array<double, 9> matrix = kIdentity;
  uint32_t expMin = 0, expMax = 0, expDef = 0;
  const PLConfigT* block = nullptr;
};

// The colour matrix as the pipeline takes it: rows that do not sum to 1 are rescaled.
std::array<double, 9> PipelineMatrix(const PlBase& pl) {
  if (!pl.matrixSwitch || !(pl.colorMatrix[0] > kEpsilon)) return kIdentity;
  std::array<double, 9> m = pl.colorMatrix;
  for (int r = 0; r < 3; ++r) {
    const double sum = m[3 * r] + m[3 * r + 1] + m[3 * r + 2];
    if (std::fabs(sum - 1.0) > 0.01)
      for (int c = 0; c < 3; ++c) m[3 * r + c] /= sum;
  }
  return m;
}

PLNewArgs MakeArgs(const PlBase& pl, const PLConfigT* block, uint64_t caps) {
  PLNewArgs a;
  a.pixelFormat = pl.pixelFormat;
  a.outputKind = pl.outputKind;
  a.bgr = pl.bgr != 0;
  a.upsideDown = pl.upsideDown != 0;
  a.bayer = pl.bayer;
  a.creationSwitch = pl.creationSwitch != 0;
  a.zeroPadding = pl.zeroPadding != 0;
  a.raw = pl.cfg && !pl.cfg->raw && static_cast<int32_t>(pl.storeOptionCopy) > 0;
  a.resolution = pl.resolution;
  const FrameSize size = pl.CurrentFrameSize();
  a.width = size.width;
  a.height = size.height;
  a.device.expoBoth = caps & device_caps::kExpoBoth;
  a.device.antiShutter = caps & device_caps::kAntiShutter;
  a.device.darkMark = caps & device_caps::kShutterTrigger;
  a.device.bit33 = caps & device_caps::kDynamicDefect;
  a.device.hwAe = caps & device_caps::kHardwareAe;
  if (pl.model->has(Capability::Isp)) {
    a.device.bit17 = caps & device_caps::kCameraBlackBalance;
    a.device.cpuLut = caps & device_caps::kNoIdentityGamma;
    if (!a.device.cpuLut) a.device.bit21 = caps & device_caps::kBit21;
  }
  if (pl.modelWbSwitch && pl.model->wbGains[0] >= 1)
    for (int c = 0; c < 3; ++c) a.initialWb[c] = static_cast<int32_t>(pl.model->wbGains[c]);
  a.matrix = PipelineMatrix(pl);
  a.expMin = pl.exposureMin;
  a.expMax = pl.exposureMax;
  a.expDef = pl.exposureDefault;
  a.block = block;
  return a;
}

// Output channel per Bayer phase: green 1, red and blue 2 and 0 (0 and 2 in BGR order).
std::array<std::array<uint8_t, 4>, 4> PhaseTable(bool bgr) {
  const uint8_t g = 1, r = bgr ? 0 : 2, b = bgr ? 2 : 0;
  return {{{g, r, b, g}, {b, g, g, r}, {r, g, g, b}, {g, b, r, g}}};
}

// Takes a one-shot callback and disarms it.
template <class F>
AppCallback<F> TakeOnce(std::mutex& lock, AppCallback<F>& slot) {
  std::lock_guard guard(lock);
  AppCallback<F> taken = slot;
  slot = {};
  return taken;
}

PLNotifyT MakeNotify(PlBase& pl, uint64_t caps) {
  PLNotifyT n;
  n.eventProc = [&pl](unsigned code) {
    KOV_LOG(Debug, "%s: 0x%x", "EventProc", code);
    if (pl.hooks.onDeviceEvent) pl.hooks.onDeviceEvent(code, 0, nullptr);
  };
  n.expoBoth = [&pl](uint16_t gain, bool fromAeHw) { pl.ExpoBoth(gain, fromAeHw); };
  n.tempTintOnce = [&pl](int temperature, int tint) {
    if (auto cb = TakeOnce(pl.onceLock, pl.tempTintOnce)) cb.fn(temperature, tint, cb.ctx);
    if (pl.hooks.onDeviceEvent) pl.hooks.onDeviceEvent(0x02, 0, nullptr);
  };
  n.rgbGainsOnce = [&pl](const int* gains) {
    if (auto cb = TakeOnce(pl.onceLock, pl.rgbGainsOnce))
      cb.fn(gains, cb.ctx);  // the handle's callback posts the event itself
    else if (pl.hooks.onDeviceEvent)
      pl.hooks.onDeviceEvent(0x06, 0, nullptr);
  };
  n.blackBalanceOnce = [&pl](const uint16_t* offsets) {
    if (auto cb = TakeOnce(pl.onceLock, pl.blackBalanceOnce)) cb.fn(offsets, cb.ctx);
  };
  n.ffcChanged = [&pl] {
    if (pl.hooks.onFfcChanged) pl.hooks.onFfcChanged();
  };
  n.dfcChanged = [&pl] {
    if (pl.hooks.onDfcChanged) pl.hooks.onDfcChanged();
  };
  n.fpncChanged = [&pl] {
    if (pl.hooks.onFpncChanged) pl.hooks.onFpncChanged();
  };
  n.ispMatrix = [&pl](const double* matrix) {
    if (pl.device && pl.IspPushAllowed() && Config().IspMatrix) pl.device->bIspSetMatrix(matrix);
  };
  n.ispWhiteBalance = [&pl](const int* gains) {
    if (pl.device && pl.IspPushAllowed() && Config().IspWB) pl.device->bIspSetWB(gains);
  };
  n.ispBlackBalance = [&pl](const uint16_t* offsets) {
    if (pl.device && pl.IspPushAllowed()) pl.device->bIspSetBB(offsets);
  };
  n.ispGamma = [&pl, caps](void* table) {
    if (!pl.device || !pl.IspPushAllowed() || !Config().IspGamma || (caps & device_caps::kNoIdentityGamma)) return;
    const uint8_t depth = pl.model->ispBits ? pl.model->ispBits : pl.model->maxBitDepth;
    pl.device->bIspSetGamma(static_cast<const uint16_t*>(table), depth);
  };
  n.mapValue = [&pl](unsigned time) { return pl.device ? pl.device->MapValue(time) : time; };
  return n;
}

PLHwAeT MakeHwAe(PlBase& pl, uint64_t caps) {
  PLHwAeT h;
  if (!(caps & device_caps::kHardwareAe) || !pl.device) return h;
  transport::Cam* d = pl.device;
  h.setMode = [d](uint8_t v) { return d->bSetAEMode(v); };
  h.setTarget = [d](uint16_t v) { return d->bSetAETarget(v); };
  h.setPolicy = [d](uint8_t v) { return d->bSetAEPolicy(v); };
  h.setTimeRange = [d](uint32_t lo, uint32_t hi) { return d->bSetAETimeRange(lo, hi); };
  h.setGainRange = [d](uint16_t lo, uint16_t hi) { return d->bSetAEGainRange(lo, hi); };
  h.setThreshold = [d](uint8_t v) { return d->bSetAEThreshold(v); };
  h.setPeak = [d](uint8_t v) { return d->bSetAEPeak(v >= 1 && v <= 100 ? v : 100); };
  h.setDamp = [d](uint16_t t, uint16_t g) { return d->bSetAEDamp(t, g); };
  h.setOverThreshold = [d](uint16_t v) { return d->bSetAEOverThreshold(v); };
  h.setOverPolicy = [d](uint16_t v) { return d->bSetAEOverPolicy(v); };
  h.setHz = [d](uint8_t v) { return d->bSetHz(v); };
  return h;
}

template <class T>
// NOLINTNEXTLINE(performance-unnecessary-value-param): both are moved into the engine below
std::shared_ptr<PLEngine<T>> Create(PlBase& pl, const PLNewArgs& a, PLNotifyT notify, PLHwAeT hwAe) {
  const Model& m = *pl.model;
  auto e = std::make_shared<PLEngine<T>>();
  PL_InitLocks(*e);
  e->notify = std::move(notify);
  e->hwAe = std::move(hwAe);
  e->model = pl.model;
  e->store = pl.cfg;
  e->pixelFormat = a.pixelFormat;
  e->bitDepth = sizeof(T) == 1 ? 8 : FormatBits(a.pixelFormat);
  e->outputKind = a.outputKind;
  e->bgr = a.bgr;
  e->upsideDown = a.upsideDown;
  e->bayer = a.bayer;
  e->creationSwitch = a.creationSwitch;
  e->zeroPadding = a.zeroPadding;
  e->preserveRaw = a.raw;
  e->device = a.device;
  KOV_LOG(Debug, "%s: ColorBGR = %s", "PL_SetByteOrder", a.bgr ? "true" : "false");
  e->phaseTable = PhaseTable(a.bgr);
  e->components = ComponentsOf(a.outputKind);
  e->resolution = a.resolution;
  e->width = a.width;
  e->height = a.height;
  e->minExposure = e->aeMinTime = a.expMin;
  e->maxExposure = e->aeMaxTime = a.expMax;
  e->defExposure = e->curExposure = a.expDef;
  e->matrix = a.matrix;
  e->matrixNotIdentity = false;
  for (int i = 0; i < 9; ++i)
    if (std::fabs(a.matrix[i] - kIdentity[i]) > kEpsilon) e->matrixNotIdentity = true;
  const auto w = static_cast<int32_t>(a.width), h = static_cast<int32_t>(a.height);
  const IntRect centre{2 * w / 5, 2 * h / 5, 2 * w / 5 + w / 5, 2 * h / 5 + h / 5};
  e->aeRect = e->awbRect = e->abbRect = centre;
  e->wbGains = {256, 256, 256};
  e->initialWbGains = a.initialWb;
  // The settings' white-balance form, fixed for the object's life.
  e->wbMode = TempTintMode(*e) ? WbMode::kTempTint : WbMode::kRgbGains;
  e->curGain = m.gain.def;
  const size_t levels = PLEngine<T>::kLevels;
  for (int c = 0; c < 3; ++c) {
    e->identity[c].resize(levels);
    for (size_t i = 0; i < levels; ++i) e->identity[c][i] = static_cast<T>(i);
  }
  constexpr double kLuma[3] = {0.299, 0.587, 0.114};
  for (int c = 0; c < 3; ++c) {
    e->lumaWeight[c].resize(levels);
    for (size_t i = 0; i < levels; ++i) e->lumaWeight[c][i] = kLuma[c] * double(i);
  }

  PL_DefaultParams(*e, e->cfg);
  e->cfg.switches = 255;

  const bool wideOutput =
      a.outputKind == kRgb48 || a.outputKind == kRgb64 || (a.outputKind == kGray16 && m.has(Capability::Mono));
  // Only the 16-bit body narrows its image through the intermediate buffer on the way
  // to an 8-bit output kind; the 8-bit object builds straight into the output.
  if (sizeof(T) > 1 && !wideOutput) {
    const size_t row = (size_t(e->components) * a.width + 1) & ~size_t{1};
    e->intermediate.assign(2 * size_t{a.height} * row, 0);
  }
  if (m.curveCapable && (!m.has(Capability::Isp) || a.device.cpuLut)) CalcToneMapLut(*e);

  if (a.block)
    PL_SetParams(*e, a.block);
  else
    PL_LoadSavedParams(*e);
  return e;
}

template <class T>
void HandOver(PlBase& pl, PLEngine<T>& e) {
  const uint32_t window = Config().FrameRateHistogramV2;
  if (window != 0 || (pl.cfg && pl.cfg->god)) {
    e.statsRing = std::make_unique<FrameStatsRing>();
    e.statsRing->window = window ? window : 6;
  }
  KOV_LOG(Debug,
          "%s: width = %d, height = %d, format = %s, bitdepth = %d, rgb = %u(%s), comp = %d, upsidedown = %d, simd = "
          "%d, ipp = %d, ipplut = %d, cpulut = %d",
          "PL_New", int(e.width), int(e.height), FormatName(e.pixelFormat), int(e.bitDepth), unsigned{e.outputKind},
          OutputKindName(e.outputKind), e.components, e.upsideDown ? 1 : 0, 0, 0, 0, e.device.cpuLut ? 1 : 0);
}

template <class T>
void HandOverCallbacks(PlBase& pl, PLEngine<T>& e) {
  PlBase::PL_SetAutoExpoRange(e, pl.aeMaxTime, pl.aeMinTime, pl.aeMaxGain, pl.aeMinGain);
  {
    // The object is already published: a frame may start while it is handed over.
    std::lock_guard lock(e.paramLock);
    e.histogramV2 = pl.histogramV2;
    e.histogramCallback = pl.histogram;
    e.demosaicHook = ToHook(pl.demosaic);
    e.processHook = ToHook(pl.process);
    e.curve8 = pl.curve8;
    e.curve16 = pl.curve16;
    e.linear8 = pl.linear8;
    e.linear16 = pl.linear16;
  }
  if (pl.curve8 || pl.curve16) {
    const Model& m = *pl.model;
    if (m.has(Capability::Isp) && !e.device.cpuLut)
      UpdateLut(e);
    else if (m.curveCapable)
      CalcToneMapLut(e);
  }
  if (pl.histogramV2.ctx && e.statsRing) e.statsRing->Clear();
  // A histogram asked for once was served by an earlier object; one asked for every
  // frame goes on.
  constexpr uint32_t kEveryFrame = 2;  // the request word's bit for a histogram of every frame
  e.histogramRequest.store((pl.histogramRequest & kEveryFrame) ? pl.histogramRequest : 0, std::memory_order_release);

  const uint64_t caps = pl.device ? pl.device->GetCaps() : 0;
  if (!(caps & device_caps::kCameraSharpening)) {
    KOV_LOG(Debug, "%s: strength = %d, radius = %d, threshold = %d", "PL_SetUSM", int(pl.sharpenStrength),
            int(pl.sharpenRadius), int(pl.sharpenThreshold));
    if (pl.sharpenStrength <= 500 && pl.sharpenRadius <= 10) {
      std::lock_guard lock(e.paramLock);
      e.usmStrength = pl.sharpenStrength;
      e.usmRadius = pl.sharpenRadius == 0 ? 2 : pl.sharpenRadius;
      e.usmThreshold = pl.sharpenThreshold;
    }
  }
}

}  // namespace

void PlBase::PLNew(const PLConfigT* block) {
  KOV_LOG(Debug, "%s: pixelformat = %hhu, rgb = %u(%s), bgr = %c, upsizedown = %c", "PLNew", pixelFormat.load(),
          unsigned{outputKind}, OutputKindName(outputKind), bgr ? 'y' : 'n', upsideDown ? 'y' : 'n');
  const uint64_t caps = device ? device->GetCaps() : 0;
  const PLNewArgs args = MakeArgs(*this, block, caps);
  PLNotifyT notify = MakeNotify(*this, caps);
  PLHwAeT hwAe = MakeHwAe(*this, caps);

  const bool wide = model->maxBitDepth >= 9 && IsWideFormat(pixelFormat);
  KOV_LOG(Debug, "%s: ColorBGR = %s", "PL_New", bgr ? "true" : "false");
  if (args.width < 1 || args.height < 1) {
    if (wide)
      engine16.reset();
    else
      engine8.reset();
    return;
  }
  if (wide) {
    auto e = Create<uint16_t>(*this, args, std::move(notify), std::move(hwAe));
    HandOver(*this, *e);
    engine16 = e;
    HandOverCallbacks(*this, *e);
  } else {
    auto e = Create<uint8_t>(*this, args, std::move(notify), std::move(hwAe));
    HandOver(*this, *e);
    engine8 = e;
    HandOverCallbacks(*this, *e);
  }
}

}  // namespace kov::pipeline
