// The sensor and board features: each value is kept on the pipeline side, so that it
// survives a stop and goes to the device again when it opens, and is sent at once when
// the device is open. A few are sent first and kept only when the device took them.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <type_traits>

#include "base/global_config.h"
#include "base/log.h"
#include "device/base_impl.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_config.h"
#include "pipeline/pl_new.h"
#include "pipeline/pl_setter_support.h"
#include "settings/device_caps.h"
#include "settings/option_table.h"
#include "store/implcfg.h"
#include "transport/cam.h"

namespace kov::settings {
namespace {

using pipeline::setter::WithEngine;

// The HDR sample formats 14 to 18.
constexpr uint8_t kFirstHdrFormat = 14, kLastHdrFormat = 18;
constexpr int32_t kHdrKMax = 25500;
constexpr int32_t kHdrThresholdMax = 4094;

bool Has(const OptionContext& c, Capability cap) { return c.model.has(cap); }

bool Hdr(const OptionContext& c) {
  if (Has(c, Capability::ConversionGainHdr)) return true;
  for (uint8_t f = kFirstHdrFormat; f <= kLastHdrFormat; ++f)
    if (c.pl.formatSupported[f]) return true;
  return false;
}
bool HdrDevice(const OptionContext& c) { return Hdr(c) && HasDeviceCap(c, kCapHdr); }
bool PreciseCapable(const OptionContext& c) { return Has(c, Capability::PreciseFrameRate); }
bool BandwidthSettable(const OptionContext& c) {
  return PreciseCapable(c) && !c.model.hasAny(Bits({Capability::Transport51, Capability::Transport52}));
}
bool CoolerVoltageRange(const OptionContext& c) { return Has(c, Capability::Cooler) && c.model.tecVoltageRange != 0; }

Status NotImpl(const char* tag) {
  KOV_LOG(Debug, "%s: notimpl", tag);
  return kNotImplemented;
}

// ---- The members that differ from the common forms ----

Status PutCDS(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putCDS";
  KOV_LOG(Debug, "%s: %d", kTag, value);
  if (value == -1) {
    value = ctx.model.cdsDefault;
    KOV_LOG(Debug, "%s: def = %d", kTag, value);
  } else if (value < 0 || value > ctx.model.cdsMax) {
    KOV_LOG(Debug, "%s: out of range, %d, [%d, %d]", kTag, value, 0, int{ctx.model.cdsMax});
    return kInvalidArg;
  }
  const auto v = static_cast<uint8_t>(value);
  if (v == ctx.pl.cds && !ctx.pl.cdsUnsent) {
    KOV_LOG(Debug, "%s: sfalse, %d", kTag, value);
    return kFalse;
  }
  KOV_LOG(Debug, "%s: cds, %d", kTag, value);
  KOV_LOG(Debug, "%s: %hhu", "SetCDS", v);
  ctx.pl.cds = v;
  if (ctx.cfg) ctx.cfg->putUchar("CDS", v);
  if (!ctx.pl.DeviceReady()) return kFalse;
  const Status s = ctx.cam.bSetCDS(v);
  ctx.pl.cdsUnsent = Failed(s);
  return s;
}

bool LowNoiseOn(const OptionContext& ctx) {
  bool on = ctx.model.lowNoiseDefault != 0;
  WithEngine(ctx.pl, [&](auto& e) {
    std::lock_guard lock(e.paramLock);
    on = (e.cfg.flags & pipeline::kCfgLowNoise) != 0;
  });
  return on;
}

Status PutLowNoise(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putLowNoise";
  if (!Has(ctx, Capability::LowNoise)) {
    KOV_LOG(Debug, "%s: lnotimpl", kTag);
    return kNotImplemented;
  }
  const bool on = value != 0;
  if (on == LowNoiseOn(ctx)) {
    KOV_LOG(Debug, "%s: sfalse, %d", kTag, value);
    return kFalse;
  }
  KOV_LOG(Debug, "%s: %d", kTag, value);
  WithEngine(ctx.pl, [&](auto& e) {
    KOV_LOG(Debug, "%s: %d", "PL_SetLowNoise", on ? 1 : 0);
    std::lock_guard lock(e.paramLock);
    if (on)
      e.cfg.flags |= pipeline::kCfgLowNoise;
    else
      e.cfg.flags &= ~pipeline::kCfgLowNoise;
  });
  // The camera applies its sensor mode again, which takes the new setting.
  return ctx.pl.DeviceReady() ? ctx.cam.bSetStillMode(1) : kFalse;
}

Status GetLowNoise(OptionContext& ctx, int32_t* out) {
  *out = LowNoiseOn(ctx) ? 1 : 0;
  return kOk;
}

Status PutHighFullwhell(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putHighFullwhell";
  if (!Has(ctx, Capability::HighFullWell)) return NotImpl(kTag);
  const uint8_t on = value != 0 ? 1 : 0;
  if (on == ctx.pl.modelSwitch) {
    KOV_LOG(Debug, "%s: sfalse, %d", kTag, value);
    return kFalse;
  }
  KOV_LOG(Debug, "%s: %d", kTag, value);
  KOV_LOG(Debug, "%s: %d", "SetHighFullwell", int{on});
  if (!Has(ctx, Capability::LowNoise)) return kNotImplemented;
  ctx.pl.modelSwitch = on;
  return ctx.pl.DeviceReady() ? ctx.cam.bSetHighFullwell() : kFalse;
}

Status PutLowPowerConsumption(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putLowPowerConsumption";
  if (!HasDeviceCap(ctx, kCapLowPower)) return NotImpl(kTag);
  const uint8_t on = value != 0 ? 1 : 0;
  if (on == ctx.pl.lowPowerMode) {
    KOV_LOG(Debug, "%s: sfalse, %d", kTag, value);
    return kFalse;
  }
  KOV_LOG(Debug, "%s: %d", kTag, value);
  KOV_LOG(Debug, "%s: %d", "SetLowPower", int{on});
  ctx.pl.lowPowerMode = on;
  // A model with a low-power exposure time switches the mode by exposure time.
  if (ctx.pl.DeviceReady() && ctx.model.lowPowerExpoTime == 0) return ctx.cam.bSetLowPower(on);
  return kFalse;
}

Status PutLowPowerExpoTime(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putLowPowerExpoTime";
  if (ctx.model.lowPowerExpoTime == 0) return NotImpl(kTag);
  if (static_cast<uint32_t>(value) == ctx.pl.lowPower) {
    KOV_LOG(Debug, "%s: sfalse, %d", kTag, value);
    return kFalse;
  }
  KOV_LOG(Debug, "%s: %d", kTag, value);
  ctx.pl.lowPower = static_cast<uint32_t>(value);
  return kOk;
}

Status PutDenoise(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putDenoise";
  if (static_cast<uint32_t>(value) > 100) {
    KOV_LOG(Debug, "%s: out of range, %d", kTag, value);
    return kInvalidArg;
  }
  if (value == ctx.pl.denoise) {
    KOV_LOG(Debug, "%s: sfalse, %d", kTag, value);
    return kFalse;
  }
  KOV_LOG(Debug, "%s: %d", kTag, value);
  return ctx.pl.SetDenoise(static_cast<uint8_t>(value));
}

// The heater and the light source: kept 16-bit, sent once the device reports itself open.
struct Level {
  const char* tag;
  const char* inner;
  const char* overLine;
  Capability cap;
  uint16_t Model::*max;
  uint16_t pipeline::PlBase::*field;
  bool pipeline::PlBase::*unsent;  // the device refused the stored level
  Status (transport::Cam::*send)(uint16_t);
};

constexpr Level kHeat{"putHeat",
                      "SetHeat",
                      "%s: val = %hd, max = %hu",
                      Capability::Heater,
                      &Model::heaterMax,
                      &pipeline::PlBase::heater,
                      &pipeline::PlBase::heaterUnsent,
                      &transport::Cam::bSetHeat};
constexpr Level kLight{"putLightSource",
                       "SetLightSource",
                       "%s: val = %hu, max = %hu",
                       Capability::LightSource,
                       &Model::lightSourceMax,
                       &pipeline::PlBase::lightSource,
                       &pipeline::PlBase::lightSourceUnsent,
                       &transport::Cam::bSetLightSource};

Status PutLevel(const Level& l, OptionContext& ctx, int32_t value) {
  if (!Has(ctx, l.cap)) return NotImpl(l.tag);
  const uint16_t max = ctx.model.*l.max;
  if (value < 0 || value > max) {
    KOV_LOG(Debug, "%s: out of range, %d, [0, %hu]", l.tag, value, max);
    return kInvalidArg;
  }
  // While stopped the value goes out again, so that a device that was reset takes it.
  if (ctx.started() && value == ctx.pl.*l.field && !(ctx.pl.*l.unsent)) {
    KOV_LOG(Debug, "%s: sfalse, %d", l.tag, value);
    return kFalse;
  }
  KOV_LOG(Debug, "%s: %d", l.tag, value);
  if (const Status s = ctx.handle.CheckOpen(); Failed(s)) return s;
  if (&l == &kHeat) KOV_LOG(Debug, "%s: %hu", l.inner, static_cast<uint16_t>(value));
  ctx.pl.*l.field = static_cast<uint16_t>(value);
  if (!ctx.cam.IsOpen()) return kFalse;
  const Status s = (ctx.cam.*l.send)(static_cast<uint16_t>(value));
  ctx.pl.*l.unsent = Failed(s);
  return s;
}

Status PutZeroOffset(OptionContext& ctx, int32_t value) { return ctx.pl.PutZeroOffset(value); }
Status GetZeroOffset(OptionContext& ctx, int32_t* out) {
  *out = ctx.pl.zeroOffset;
  return kOk;
}
bool ZeroOffsetCapable(const OptionContext& c) { return c.model.zeroOffset != 0 || HasDeviceCap(c, kCapZeroOffset); }

Status PutHdrKB(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putHdrKB";
  auto k = static_cast<uint16_t>(static_cast<uint32_t>(value) >> 16);
  auto b = static_cast<uint16_t>(value & 0xFFFF);
  KOV_LOG(Debug, "%s: %hu, %hu", kTag, k, b);
  KOV_LOG(Debug, "%s: %d", "SetHdrKb", value);
  if (value == -1) {
    k = ctx.pl.hdrDefaults[0];
    b = ctx.pl.hdrDefaults[1];
  }
  if (k < 1 || k > kHdrKMax) return kInvalidArg;
  KOV_LOG(Debug, "%s: %hu, %hu", "PSetHdrKb", k, b);
  ctx.pl.hdrCurrent[0] = k;
  ctx.pl.hdrCurrent[1] = b;
  if (ctx.cfg) {
    ctx.cfg->putUshort("HdrK", k);
    ctx.cfg->putUshort("HdrB", b);
  }
  return ctx.cam.bSetHdrKB(k, b);
}

Status GetHdrKB(OptionContext& ctx, int32_t* out) {
  *out = static_cast<int32_t>(uint32_t{ctx.pl.hdrCurrent[0]} << 16 | ctx.pl.hdrCurrent[1]);
  return kOk;
}

Status PutHdrThreshold(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putHdrThreshold";
  KOV_LOG(Debug, "%s: %u", kTag, static_cast<unsigned>(value));
  KOV_LOG(Debug, "%s: %d", "SetHdrThreshold", value);
  if (value == -1) value = ctx.pl.hdrDefaults[2];
  if (value < 0 || value > kHdrThresholdMax) return kInvalidArg;
  const auto t = static_cast<uint16_t>(value);
  KOV_LOG(Debug, "%s: %hu", "PSetHdrThreshold", t);
  if (ctx.cfg) ctx.cfg->putUshort("HdrThreshold", t);
  ctx.pl.hdrCurrent[2] = t;
  return ctx.cam.bSetHdrThreshold(t);
}

Status GetHdrThreshold(OptionContext& ctx, int32_t* out) {
  *out = ctx.pl.hdrCurrent[2];
  return kOk;
}

Status PutTecVoltageMax(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putTecVoltageMax";
  if (!CoolerVoltageRange(ctx)) return NotImpl(kTag);
  const auto v = static_cast<uint32_t>(value);
  if (v == ctx.handle.options.tecVoltageMax.load()) {
    KOV_LOG(Debug, "%s: sfalse, %u", kTag, v);
    return kFalse;
  }
  const uint32_t lo = ctx.model.tecVoltageRange & 0xFFFF, hi = ctx.model.tecVoltageRange >> 16;
  if (v < lo || v > hi) {
    KOV_LOG(Debug, "%s: out of range, %u, [%u, %u]", kTag, v, lo, hi);
    return kInvalidArg;
  }
  KOV_LOG(Debug, "%s: %u", kTag, v);
  KOV_LOG(Debug, "%s: %u", "bSetTecVoltageMax", v);
  const Status s = ctx.cam.bSetTecVoltageMax(v);
  if (Failed(s)) return s;
  ctx.handle.options.tecVoltageMax.store(static_cast<uint16_t>(v));
  return s;
}

Status GetTecVoltageMax(OptionContext& ctx, int32_t* out) {
  *out = ctx.handle.options.tecVoltageMax.load();
  return kOk;
}

// The device's precise-rate range: a minimum of 0 counts as 1, and a maximum not above
// the minimum as one more than it.
void PreciseRange(OptionContext& ctx, uint32_t* lo, uint32_t* hi) {
  *lo = ctx.cam.GetPreciseRateMin();
  if (*lo == 0) *lo = 1;
  *hi = ctx.cam.GetPreciseRateMax();
  if (*hi <= *lo) *hi = *lo + 1;
}

Status PutPreciseFramerate(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putPreciseFramerate";
  if (!PreciseCapable(ctx)) return NotImpl(kTag);
  uint32_t lo, hi;
  PreciseRange(ctx, &lo, &hi);
  if (value < static_cast<int64_t>(lo) || value > static_cast<int64_t>(hi)) {
    KOV_LOG(Error, "%s: out of range, %d, [%d, %d]", kTag, value, static_cast<int>(lo), static_cast<int>(hi));
    return kInvalidArg;
  }
  if (static_cast<uint32_t>(value) == ctx.pl.precise) {
    KOV_LOG(Debug, "%s: sfalse, %d", kTag, value);
    return kFalse;
  }
  KOV_LOG(Debug, "%s: %d", kTag, value);
  ctx.pl.preciseInUse.store(1);
  KOV_LOG(Debug, "%s: %u", "SetPreciseLoose", static_cast<unsigned>(value));
  // The device's range may have moved since it was asked.
  PreciseRange(ctx, &lo, &hi);
  const uint32_t rate = std::clamp(static_cast<uint32_t>(value), lo, hi);
  if (rate == ctx.pl.precise) {
    KOV_LOG(Debug, "%s: sfalse, %u, range = [%u, %u]", "SetPreciseLoose", rate, lo, hi);
    return kFalse;
  }
  ctx.pl.SetPrecise(rate);
  if (ctx.cfg) {
    char key[32];
    std::snprintf(key, sizeof key, "Precise%hhu%u", ctx.pl.pixelFormat.load(), unsigned{ctx.pl.resolution});
    ctx.cfg->putUint(key, rate);
  }
  return kOk;
}

Status PutBandwidth(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putBandwidth";
  if (value < 1 || value > 100) {
    KOV_LOG(Debug, "%s: out of range, %d, [%d, %d]", kTag, value, 1, 100);
    return kInvalidArg;
  }
  if (value == ctx.pl.bandwidth) {
    KOV_LOG(Debug, "%s: sfalse, %d", kTag, value);
    return kFalse;
  }
  KOV_LOG(Debug, "%s: %d", kTag, value);
  ctx.pl.preciseInUse.store(1);
  return ctx.pl.SetBandwidthLoose(static_cast<uint32_t>(value));
}

Status PutDefectHw(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putDefectHw";
  KOV_LOG(Debug, "%s: %d", kTag, value);
  const bool on = value != 0;
  KOV_LOG(Debug, "%s: %d", "SetDefectHW", on ? 1 : 0);
  ctx.pl.hwDefectCorrection = on ? 1 : 0;
  if (!ctx.pl.DeviceReady() || !HasDeviceCap(ctx, kCapDefectHw)) return kUnexpected;
  return ctx.cam.bSetDefectHw(on);
}

Status GetFrameInterval(OptionContext& ctx, int32_t* out) {
  if (ctx.pl.frameInterval == 0) return kNotImplemented;
  *out = static_cast<int32_t>(ctx.pl.frameInterval);
  return kOk;
}

Status GetCoolerTargetRange(OptionContext& ctx, int32_t* out) {
  // The store's limits when set, else the model's.
  int32_t lo = ctx.model.tecTarget.min, hi = ctx.model.tecTarget.max;
  if (ctx.cfg && ctx.cfg->minTecTarget >= kTecTargetLowest) lo = ctx.cfg->minTecTarget;
  if (ctx.cfg && ctx.cfg->maxTecTarget >= kTecTargetLowest) hi = ctx.cfg->maxTecTarget;
  *out = static_cast<int32_t>(static_cast<uint32_t>(hi) << 16 | (static_cast<uint32_t>(lo) & 0xFFFF));
  return kOk;
}

// ---- The common forms ----

template <auto Field>
uint32_t Load(const OptionContext& c) {
  return static_cast<uint32_t>(c.pl.*Field);
}
template <auto Field>
void Keep(OptionContext& c, uint32_t v) {
  using T = std::remove_reference_t<decltype(c.pl.*Field)>;
  c.pl.*Field = static_cast<T>(v);
}

using P = pipeline::PlBase;

constexpr DeviceSetting kTestPattern{
    .mask = 0xFFFFFFFF,
    .logFirst = true,
    .inner = "SetTestPattern",
    .innerLine = "%s: %d",
    .load = Load<&P::testPattern>,
    .keep = Keep<&P::testPattern>,
    .send = [](OptionContext& c, uint32_t v) { return c.cam.bSetTestPattern(v); },
};
constexpr DeviceSetting kReadoutMode{
    .inner = "SetReadoutMode",
    .load = Load<&P::readoutMode>,
    .keep = Keep<&P::readoutMode>,
    .send = [](OptionContext& c, uint32_t v) { return c.cam.bSetReadoutMode(static_cast<uint8_t>(v)); },
};
constexpr DeviceSetting kTriggerCancelMode{
    .inner = "SetTriggerCancelMode",
    .load = Load<&P::triggerCancelMode>,
    .keep = Keep<&P::triggerCancelMode>,
    .send = [](OptionContext& c, uint32_t v) { return c.cam.bSetTriggerCancelMode(static_cast<uint8_t>(v)); },
};
// Models whose shutter is driven by the trigger take the state plus 2.
constexpr DeviceSetting kMechanicalShutter{
    .inner = "SetMechanicalShutter",
    .load = Load<&P::shutterTrigger>,
    .keep = Keep<&P::shutterTrigger>,
    .send =
        [](OptionContext& c, uint32_t v) {
          return c.cam.bSetMechanicalShutter(static_cast<uint8_t>(c.model.mechanicalShutter == 1 ? v + 2 : v));
        },
};
constexpr DeviceSetting kOverClock{
    .bounds = [](const OptionContext& c, int64_t* lo,
                 int64_t* hi) { *lo = 0, *hi = static_cast<uint8_t>(c.cam.GetOverClock()); },
    .rangeLine = "%s: out of range, %d, [0, %hhu]",
    .lowInLine = false,
    .line = "%s: %u",
    .sfalseLine = "%s: sfalse, %u",
    .inner = "SetOverclock",
    .load = Load<&P::overclock>,
    .keep = Keep<&P::overclock>,
    .send = [](OptionContext& c, uint32_t v) { return c.cam.bSetOverClock(v); },
    .key = "Overclock",
    .keyType = DeviceSetting::U8Key,
};
constexpr DeviceSetting kBitRange{
    .bounds = [](const OptionContext&, int64_t* lo, int64_t* hi) { *lo = 0, *hi = 8; },
    .rangeLine = "%s: out of range, %d, [%d,  %d]",
    .line = "%s: %u",
    .sfalseLine = "%s: sfalse, %u",
    .inner = "SetBitRange",
    .load = Load<&P::bitRange>,
    .keep = Keep<&P::bitRange>,
    .send = [](OptionContext& c, uint32_t v) { return c.cam.bSetBitRange(static_cast<uint8_t>(v)); },
    .key = "BitRange",
    .keyType = DeviceSetting::U8Key,
};
constexpr DeviceSetting kModeSeqTimestamp{
    .line = "%s: %u",
    .sfalseLine = "%s: sfalse, %u",
    .inner = "SetModeSeqTimestamp",
    .load = [](const OptionContext& c) -> uint32_t { return c.handle.options.modeSeqTimestamp.load(); },
    .keep = [](OptionContext& c, uint32_t v) { c.handle.options.modeSeqTimestamp.store(static_cast<uint8_t>(v)); },
    .send = [](OptionContext& c, uint32_t v) { return c.cam.bSetModeSeqTimestamp(static_cast<uint8_t>(v)); },
};
constexpr DeviceSetting kTaillight{
    .boolean = true,
    .inner = "SetTaillight",
    .load = Load<&P::tailLight>,
    .keep = Keep<&P::tailLight>,
    .send = [](OptionContext& c, uint32_t v) { return c.cam.bSetTaillight(static_cast<uint8_t>(v)); },
    .key = "Taillight",
    .keyType = DeviceSetting::U8Key,
};
constexpr DeviceSetting kLdc{
    .logFirst = true,
    .inner = "SetLDC",
    .load = Load<&P::deviceSwitch>,
    .keep = Keep<&P::deviceSwitch>,
    .send = [](OptionContext& c, uint32_t v) { return c.cam.bSetLDC(static_cast<uint8_t>(v)); },
};

// Sent first: the device decides, and only what it took is kept.
constexpr DeviceSetting kOperationMode{
    .form = DeviceSetting::SentFirst,
    .bounds = [](const OptionContext& c, int64_t* lo, int64_t* hi) { *lo = 1, *hi = c.model.operationModeMax; },
    .rangeLine = "%s: out of range, %d, [1, %hhu]",
    .lowInLine = false,
    .inner = "SetOperationMode",
    .innerLine = "%s: %d",
    .load = Load<&P::operationMode>,
    .keep = Keep<&P::operationMode>,
    .send = [](OptionContext& c, uint32_t v) { return c.cam.bSetOperationMode(static_cast<uint8_t>(v)); },
    .key = "OperationMode",
    .keyType = DeviceSetting::IntKey,
};
constexpr DeviceSetting kTdiTriggerMode{
    .form = DeviceSetting::SentFirst,
    .bounds = [](const OptionContext& c, int64_t* lo, int64_t* hi) { *lo = 1, *hi = c.model.tdiTriggerModeMax; },
    .rangeLine = "%s: out of range, %d, [1, %hhu]",
    .lowInLine = false,
    .inner = "SetTDITriggerMode",
    .innerLine = "%s: %d",
    .load = Load<&P::tdiTriggerMode>,
    .keep = Keep<&P::tdiTriggerMode>,
    .send = [](OptionContext& c, uint32_t v) { return c.cam.bSetTDITriggerMode(static_cast<uint8_t>(v)); },
    .key = "TDITriggerMode",
    .keyType = DeviceSetting::IntKey,
};
constexpr DeviceSetting kTdiStage{
    .form = DeviceSetting::SentFirst,
    .mask = 0xFFFF,
    .bounds = [](const OptionContext& c, int64_t* lo, int64_t* hi) { *lo = 1, *hi = c.model.tdiStageMax; },
    // The largest stage is 16-bit: shown whole.
    .rangeLine = "%s: out of range, %d, [1, %hu]",
    .lowInLine = false,
    .inner = "SetTDIStage",
    .innerLine = "%s: %d",
    .load = Load<&P::tdiStage>,
    .keep = Keep<&P::tdiStage>,
    .send = [](OptionContext& c, uint32_t v) { return c.cam.bSetTDIStage(static_cast<uint16_t>(v)); },
    .key = "TDIStage",
    .keyType = DeviceSetting::IntKey,
};
// All 32 bits are compared: a new interval differing only in its high half is sent.
constexpr DeviceSetting kFrameInterval{
    .form = DeviceSetting::SentFirst,
    .mask = 0xFFFFFFFF,
    .bounds = [](const OptionContext& c, int64_t* lo,
                 int64_t* hi) { *lo = c.model.frameInterval.min, *hi = c.model.frameInterval.max; },
    .rangeLine = "%s: out of range, %d, [%hhu, %hhu]",
    .inner = "SetFrameInterval",
    .innerLine = "%s: %d",
    .load = Load<&P::frameInterval>,
    .keep = Keep<&P::frameInterval>,
    .send = [](OptionContext& c, uint32_t v) { return c.cam.bSetFrameInterval(v); },
    .key = "FrameInterval",
    .keyType = DeviceSetting::IntKey,
};

// Kept, then sent whatever the device's state.
constexpr DeviceSetting kVoltageBias{
    .form = DeviceSetting::KeptSent,
    .mask = 0xFFFF,
    .bounds = [](const OptionContext& c, int64_t* lo,
                 int64_t* hi) { *lo = c.model.voltageBias.min, *hi = c.model.voltageBias.max; },
    .rangeLine = "%s: out of range, %d, [%hu, %hu]",
    .inner = "SetVoltageBias",
    .innerLine = "%s: %d",
    .load = [](const OptionContext& c) -> uint32_t { return c.pl.voltageBias[0]; },
    .keep = [](OptionContext& c, uint32_t v) { c.pl.voltageBias[0] = static_cast<uint16_t>(v); },
    .send = [](OptionContext& c, uint32_t v) { return c.cam.bSetVoltageBias(static_cast<uint16_t>(v)); },
    .key = "VoltageBias",
    .keyType = DeviceSetting::U16Key,
};
constexpr DeviceSetting kBlackLevelAuto{
    .form = DeviceSetting::KeptSent,
    .boolean = true,
    .inner = "SetBlacklevelAuto",
    .innerLine = "%s: %d",
    .load = Load<&P::autoBlackLevel>,
    .keep = Keep<&P::autoBlackLevel>,
    .send = [](OptionContext& c, uint32_t v) { return c.cam.bSetBlackLevelAuto(static_cast<uint8_t>(v)); },
    .key = "BlacklevelAuto",
    .keyType = DeviceSetting::IntKey,
};
constexpr DeviceSetting kAntiBlooming{
    .form = DeviceSetting::KeptSent,
    .bounds = [](const OptionContext& c, int64_t* lo, int64_t* hi) { *lo = 0, *hi = c.model.antiBloomingMax; },
    .rangeLine = "%s: out of range, %d, [0, %hhu]",
    .lowInLine = false,
    .inner = "SetAntiBlooming",
    .innerLine = "%s: %d",
    .load = Load<&P::antiBlooming>,
    .keep = Keep<&P::antiBlooming>,
    .send = [](OptionContext& c, uint32_t v) { return c.cam.bSetAntiBlooming(static_cast<uint8_t>(v)); },
    .key = "AntiBlooming",
    .keyType = DeviceSetting::U8Key,
};

// Names of the named features are given where those are defined.
constexpr OptionRow Form(uint32_t code, const char* setter, const DeviceSetting& d, OptionNeeds needs = nullptr) {
  return {.code = code,
          .setter = setter,
          .putNeeds = needs,
          .getNeeds = needs,
          .put = PutForm::Device,
          .get = GetForm::Device,
          .device = &d};
}

template <auto Field>
Status Stored(OptionContext& c, int32_t* out) {
  *out = static_cast<int32_t>(c.pl.*Field);
  return kOk;
}

constexpr OptionRow kRows[] = {
    HandlerRow(0x21, "putTecVoltageMax", PutTecVoltageMax, GetTecVoltageMax, nullptr, CoolerVoltageRange),
    Form(0x28, "putTestPattern", kTestPattern),
    HandlerRow(0x2D, "putPreciseFramerate", PutPreciseFramerate, Stored<&P::precise>, nullptr, PreciseCapable),
    HandlerRow(0x2E, "putBandwidth", PutBandwidth, Stored<&P::bandwidth>, BandwidthSettable, BandwidthSettable),
    HandlerRow(
        0x35, "putDenoise", PutDenoise, Stored<&P::denoise>,
        [](const OptionContext& c) { return HasDeviceCap(c, kCapDenoise); },
        [](const OptionContext& c) { return HasDeviceCap(c, kCapDenoise); }),
    ReadingRow(
        0x36, PutForm::Invalid, [](OptionContext& c, int32_t* out) { return *out = c.model.heaterMax, kOk; },
        [](const OptionContext& c) { return Has(c, Capability::Heater); }),
    HandlerRow(
        0x37, "putHeat", [](OptionContext& c, int32_t v) { return PutLevel(kHeat, c, v); }, Stored<&P::heater>, nullptr,
        [](const OptionContext& c) { return Has(c, Capability::Heater); }),
    HandlerRow(0x38, "putLowNoise", PutLowNoise, GetLowNoise, nullptr,
               [](const OptionContext& c) { return Has(c, Capability::LowNoise); }),
    ReadingRow(
        0x42, PutForm::NotImpl, [](OptionContext& c, int32_t* out) { return *out = c.model.lightSourceMax, kOk; },
        [](const OptionContext& c) { return Has(c, Capability::LightSource); }),
    HandlerRow(
        0x43, "putLightSource", [](OptionContext& c, int32_t v) { return PutLevel(kLight, c, v); },
        Stored<&P::lightSource>, nullptr, [](const OptionContext& c) { return Has(c, Capability::LightSource); }),
    ReadingRow(
        0x54, PutForm::Invalid,
        [](OptionContext& c, int32_t* out) { return *out = static_cast<int32_t>(c.model.tecVoltageRange), kOk; },
        CoolerVoltageRange),
    HandlerRow(0x55, "putHighFullwhell", PutHighFullwhell, Stored<&P::modelSwitch>, nullptr,
               [](const OptionContext& c) { return Has(c, Capability::HighFullWell); }),
    HandlerRow(0x57, "putHdrKB", PutHdrKB, GetHdrKB, HdrDevice, HdrDevice),
    HandlerRow(0x58, "putHdrThreshold", PutHdrThreshold, GetHdrThreshold, HdrDevice, HdrDevice),
    ReadingRow(
        0x5C, PutForm::NotImpl,
        [](OptionContext& c, int32_t* out) { return *out = static_cast<int32_t>(c.cam.GetOverClock()), kOk; },
        [](const OptionContext& c) { return c.cam.GetOverClock() != 0; }),
    Form(0x5D, "putOverClock", kOverClock, [](const OptionContext& c) { return c.cam.GetOverClock() != 0; }),
    HandlerRow(0x66, "putLowPowerConsumption", PutLowPowerConsumption, Stored<&P::lowPowerMode>, nullptr,
               [](const OptionContext& c) { return HasDeviceCap(c, kCapLowPower); }),
    Form(0x69, "putReadoutMode", kReadoutMode, [](const OptionContext& c) { return HasDeviceCap(c, kCapReadoutMode); }),
    Form(0x6A, "putTaillight", kTaillight, [](const OptionContext& c) { return HasDeviceCap(c, kCapTailLight); }),
    ReadingRow(0x6D, PutForm::Invalid, GetCoolerTargetRange,
               [](const OptionContext& c) { return Has(c, Capability::Cooler); }),
    HandlerRow(
        0x6E, "putCDS", PutCDS, Stored<&P::cds>, [](const OptionContext& c) { return HasDeviceCap(c, kCapCds); },
        [](const OptionContext& c) { return HasDeviceCap(c, kCapCds); }),
    HandlerRow(0x6F, "putLowPowerExpoTime", PutLowPowerExpoTime, Stored<&P::lowPower>, nullptr,
               [](const OptionContext& c) { return c.model.lowPowerExpoTime != 0; }),
    HandlerRow(0x70, "putZeroOffset", PutZeroOffset, GetZeroOffset, nullptr, ZeroOffsetCapable),
    Form(0x75, "putTriggerCancelMode", kTriggerCancelMode,
         [](const OptionContext& c) { return HasDeviceCap(c, kCapTriggerCancel); }),
    Form(0x76, "putMechanicalShutter", kMechanicalShutter,
         [](const OptionContext& c) { return HasDeviceCap(c, kCapMechanicalShutter); }),
    Form(0x7A, "putBitRange", kBitRange, [](const OptionContext& c) { return HasDeviceCap(c, kCapBitRange); }),
    Form(0x7B, "putModeSeqTimestamp", kModeSeqTimestamp,
         [](const OptionContext& c) { return HasDeviceCap(c, kCapSeqTimestamp); }),
    Form(0x7F, "putVoltageBias", kVoltageBias, [](const OptionContext& c) { return c.model.voltageBias.max != 0; }),
    ReadingRow(
        0x80, PutForm::NotImpl,
        [](OptionContext& c, int32_t* out) {
          return *out = static_cast<int32_t>(uint32_t{c.model.voltageBias.max} << 16 | c.model.voltageBias.min), kOk;
        },
        [](const OptionContext& c) { return c.model.voltageBias.max != 0; }),
    Form(0x89, "putBlackLevelAutoAdjust", kBlackLevelAuto,
         [](const OptionContext& c) { return HasDeviceCap(c, kCapAutoBlackLevel); }),
    Form(0x8B, "putAntiBlooming", kAntiBlooming, [](const OptionContext& c) { return c.model.antiBloomingMax != 0; }),
    ReadingRow(
        0x8C, PutForm::Invalid, [](OptionContext& c, int32_t* out) { return *out = c.model.antiBloomingMax, kOk; },
        [](const OptionContext& c) { return c.model.antiBloomingMax != 0; }),
    ReadingRow(
        0x8D, PutForm::Invalid, [](OptionContext& c, int32_t* out) { return *out = c.model.cdsMax, kOk; },
        [](const OptionContext& c) { return HasDeviceCap(c, kCapCds); }),
    Form(0x8F, "putOperationMode", kOperationMode,
         [](const OptionContext& c) { return c.model.operationModeMax != 0; }),
    Form(0x90, "putTDITriggerMode", kTdiTriggerMode,
         [](const OptionContext& c) { return c.model.tdiTriggerModeMax != 0; }),
    Form(0x91, "putTDIStage", kTdiStage, [](const OptionContext& c) { return c.model.tdiStageMax != 0; }),
    {.code = 0x92,
     .setter = "putFrameInterval",
     .putNeeds = [](const OptionContext& c) { return c.model.frameInterval.max != 0; },
     .getNeeds = [](const OptionContext& c) { return c.model.frameInterval.max != 0; },
     .put = PutForm::Device,
     .get = GetForm::Handler,
     .getHandler = GetFrameInterval,
     .device = &kFrameInterval},
    ReadingRow(
        0x93, PutForm::Invalid,
        [](OptionContext& c, int32_t* out) { return *out = static_cast<int32_t>(c.model.frameInterval.min), kOk; },
        [](const OptionContext& c) { return c.model.frameInterval.max != 0; }),
    ReadingRow(
        0x94, PutForm::Invalid,
        [](OptionContext& c, int32_t* out) { return *out = static_cast<int32_t>(c.model.frameInterval.max), kOk; },
        [](const OptionContext& c) { return c.model.frameInterval.max != 0; }),
    Form(0x97, "putLDC", kLdc, [](const OptionContext& c) { return HasDeviceCap(c, kCapLdc); }),
    HandlerRow(
        0x1005, "putDefectHw", PutDefectHw, Stored<&P::hwDefectCorrection>,
        [](const OptionContext& c) { return HasDeviceCap(c, kCapDefectHw); },
        [](const OptionContext& c) { return HasDeviceCap(c, kCapDefectHw); }),
};

}  // namespace

std::span<const OptionRow> CameraOptionRows() { return kRows; }

}  // namespace kov::settings
