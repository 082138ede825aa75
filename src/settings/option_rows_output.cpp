// The options that choose what the pipeline makes of each frame and how it is handed
// out: raw or processed output, output form, row order, threading, curves, colour
// matrix and white-balance gains, demosaicing, the auto-exposure policies, conversion
// gain, black level and the sharpening source. None restarts the stream; those that
// change the buffers are refused while it runs.
#include "base/global_config.h"
#include "base/log.h"
#include "base/pixel_format.h"
#include "device/base_impl.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_config.h"
#include "pipeline/pl_new.h"
#include "pipeline/pl_params.h"
#include "pipeline/pl_setter_support.h"
#include "settings/device_caps.h"
#include "settings/option_table.h"
#include "store/implcfg.h"
#include "transport/cam.h"

namespace kov::settings {
namespace {

using pipeline::setter::WithEngine;

// Bit 2 of the pipeline object's flag word: the linear output curve.
constexpr uint32_t kCfgLinear = 0x4;

const char* const kOutputNames[] = {"rgb24", "rgb48", "rgb32", "gray8", "gray16", "rgb64"};

bool Mono(const OptionContext& c) { return c.model.has(Capability::Mono); }
bool Colour(const OptionContext& c) { return !Mono(c); }
bool HasBlackLevel(const OptionContext& c) { return c.model.has(Capability::BlackLevel); }
bool ToneCapable(const OptionContext& c) { return c.model.curveCapable != 0; }
bool HasConversionGain(const OptionContext& c) { return c.model.has(Capability::ConversionGain); }
bool CameraSharpens(const OptionContext& c) { return HasDeviceCap(c, kCapCameraSharpening); }

// ---- Raw output, histogram ----

int32_t RawValue(const Implcfg* cfg) { return !cfg || !cfg->raw ? 0 : cfg->raw2 ? -1 : 1; }

Status PutRaw(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putRaw";
  KOV_LOG(Debug, "%s: %d", kTag, value);
  if (!ctx.cfg) return kUnexpected;
  int32_t mapped = value > 0 ? 1 : value == 0 ? 0 : -1;
  if (mapped == 1 && Config().Raw2) {
    mapped = -1;
    KOV_LOG(Debug, "%s: %d", kTag, mapped);
  }
  if (mapped == RawValue(ctx.cfg)) {
    KOV_LOG(Debug, "%s: sfalse, %d", kTag, mapped);
    return kFalse;
  }
  // Between the two raw forms the buffers stay, so a running stream may switch.
  if (ctx.cfg->raw && mapped != 0) {
    ctx.cfg->raw2 = mapped == -1 ? 1 : 0;
    return kOk;
  }
  if (ctx.started()) {
    KOV_LOG(Debug, "%s: started, unexpected", kTag);
    return kUnexpected;
  }
  ctx.cfg->raw = mapped != 0 ? 1 : 0;
  ctx.cfg->raw2 = mapped == -1 ? 1 : 0;
  return kOk;
}

Status GetRaw(OptionContext& ctx, int32_t* out) {
  *out = RawValue(ctx.cfg);
  return kOk;
}

Status PutHistogram(OptionContext& ctx, int32_t value) {
  KOV_LOG(Debug, "%s: %d", "putHistogram", value);
  ctx.handle.histogramOption.store(value != 0);
  return kOk;
}

Status GetHistogram(OptionContext& ctx, int32_t* out) {
  *out = ctx.handle.histogramOption.load() ? 1 : 0;
  return kOk;
}

// ---- Curves ----

Status PutLinear(OptionContext& ctx, int32_t value) {
  KOV_LOG(Debug, "%s: %d", "putLinear", value);
  const bool mono = Mono(ctx);
  const bool found = WithEngine(ctx.pl, [&](auto& e) {
    {
      std::lock_guard lock(e.paramLock);
      e.cfg.flags = value != 0 ? (e.cfg.flags | kCfgLinear) : (e.cfg.flags & ~kCfgLinear);
    }
    pipeline::UpdateLut(e);
    if (!mono) pipeline::PL_ApplyWB(e);
  });
  return found ? kOk : kUnexpected;
}

Status GetLinear(OptionContext& ctx, int32_t* out) {
  *out = 0;
  WithEngine(ctx.pl, [&](auto& e) {
    std::lock_guard lock(e.paramLock);
    *out = (e.cfg.flags & kCfgLinear) ? 1 : 0;
  });
  return kOk;
}

int32_t CurrentToneMapping(OptionContext& ctx) {
  int32_t current = 0;
  WithEngine(ctx.pl, [&](auto& e) {
    std::lock_guard lock(e.paramLock);
    current = (e.cfg.flags & pipeline::kCfgToneMapping1) ? 1 : (e.cfg.flags & pipeline::kCfgToneMapping2) ? 2 : 0;
  });
  return current;
}

Status PutToneMapping(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putToneMapping";
  if (static_cast<uint32_t>(value) >= 3) {
    KOV_LOG(Debug, "%s: out of range, %d, [0, 2]", kTag, value);
    return kInvalidArg;
  }
  if (value == CurrentToneMapping(ctx)) {
    KOV_LOG(Debug, "%s: sfalse, %d", kTag, value);
    return kFalse;
  }
  KOV_LOG(Debug, "%s: %d", kTag, value);
  const bool isp = ctx.model.has(Capability::Isp), tone = ToneCapable(ctx);
  const bool found = WithEngine(ctx.pl, [&](auto& e) {
    KOV_LOG(Debug, "%s: %d", "PL_SetCurve", value);
    bool changed;
    {
      std::lock_guard lock(e.paramLock);
      const uint32_t old = e.cfg.flags;
      uint32_t next = old & ~(pipeline::kCfgToneMapping1 | pipeline::kCfgToneMapping2);
      if (value == 1) next |= pipeline::kCfgToneMapping1;
      if (value == 2) next |= pipeline::kCfgToneMapping2;
      e.cfg.flags = next;
      changed = next != old;
    }
    if (!changed) return;
    if (isp) pipeline::UpdateLut(e);
    if (tone) pipeline::CalcToneMapLut(e);
  });
  return found ? kOk : kUnexpected;
}

Status GetToneMapping(OptionContext& ctx, int32_t* out) {
  *out = CurrentToneMapping(ctx);
  return kOk;
}

// ---- Output form ----

}  // namespace

namespace {
bool WideOutput(int32_t value) {
  return value == pipeline::kRgb48 || value == pipeline::kGray16 || value == pipeline::kRgb64;
}
bool GreyOutput(int32_t value) { return value == pipeline::kGray8 || value == pipeline::kGray16; }
}  // namespace

bool OutputFormFits(const Model& model, int32_t value) {
  if (static_cast<uint32_t>(value) >= 6) return false;
  if (WideOutput(value) && model.maxBitDepth <= 8) return false;
  return !GreyOutput(value) || model.has(Capability::Mono);
}

Status CheckOutputForm(const OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putRGB";
  if (static_cast<uint32_t>(value) >= 6) {
    KOV_LOG(Debug, "%s: invalidarg, %d", kTag, value);
    return kInvalidArg;
  }
  if (WideOutput(value) && ctx.model.maxBitDepth <= 8) {
    KOV_LOG(Debug, "%s: notimpl, maxbitdepth = %hhu", kTag, ctx.model.maxBitDepth);
    return kNotImplemented;
  }
  if (GreyOutput(value) && !Mono(ctx)) {
    KOV_LOG(Debug, "%s: notimpl, color sensor", kTag);
    return kNotImplemented;
  }
  return kOk;
}

namespace {

Status PutRGB(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putRGB";
  if (const Status s = CheckOutputForm(ctx, value); Failed(s)) return s;
  if (value == ctx.pl.outputKind) {
    KOV_LOG(Debug, "%s: sfalse, %d", kTag, value);
    return kFalse;
  }
  if (ctx.started()) {
    KOV_LOG(Debug, "%s: started, unexpected", kTag);
    return kUnexpected;
  }
  const char* name = kOutputNames[value];
  KOV_LOG(Debug, "%s: %d(%s)", kTag, value, name);
  KOV_LOG(Debug, "%s: %d(%s)", "SetRGB", value, name);
  ctx.pl.outputKind = static_cast<uint8_t>(value);
  return kOk;
}

Status GetRGB(OptionContext& ctx, int32_t* out) {
  *out = ctx.pl.outputKind;
  return kOk;
}

// ---- Colour matrix and white-balance gains ----

Status PutColourSwitch(OptionContext& ctx, const char* tag, uint8_t& field, int32_t value) {
  if (Mono(ctx)) {
    KOV_LOG(Debug, "%s: sfalse, mono", tag);
    return kFalse;
  }
  const uint8_t next = value != 0 ? 1 : 0;
  if (next == field) {
    KOV_LOG(Debug, "%s: sfalse, %d", tag, value);
    return kFalse;
  }
  KOV_LOG(Debug, "%s: %d", tag, value);
  field = next;
  return kOk;
}

Status PutColormatix(OptionContext& ctx, int32_t value) {
  const Status s = PutColourSwitch(ctx, "putColormatix", ctx.pl.matrixSwitch, value);
  if (s != kOk) return s;
  ctx.pl.ApplyColorMatrix();
  return kOk;
}

Status PutWbGain(OptionContext& ctx, int32_t value) {
  const Status s = PutColourSwitch(ctx, "putWbGain", ctx.pl.modelWbSwitch, value);
  if (s != kOk) return s;
  // A model without its own gains keeps the pipeline's.
  if (ctx.pl.modelWbGains[0] < 1) return kOk;
  const bool on = ctx.pl.modelWbSwitch != 0;
  const auto gains = ctx.pl.modelWbGains;
  WithEngine(ctx.pl, [&](auto& e) {
    {
      std::lock_guard lock(e.paramLock);
      for (int c = 0; c < 3; ++c) e.wbGains[c] = on ? static_cast<int32_t>(gains[c]) : 256;
    }
    pipeline::PL_ApplyWB(e);
  });
  return kOk;
}

// ---- Auto-exposure policies ----

Status PutAEPolicy(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putAEPolicy";
  const bool gainRange = pipeline::setter::HasGainRange(ctx.model);
  if (!gainRange) {
    if (value == 0) return kFalse;
    KOV_LOG(Debug, "%s: notimpl, %d", kTag, value);
    return kNotImplemented;
  }
  if (static_cast<uint32_t>(value) >= 4) {
    KOV_LOG(Debug, "%s: invalidarg, %d", kTag, value);
    return kInvalidArg;
  }
  const auto policy = static_cast<uint8_t>(value);
  Status result = kUnexpected;
  uint8_t old = 0;
  bool aeOn = false, hwAe = false;
  uint16_t gain = 0;
  WithEngine(ctx.pl, [&](auto& e) {
    {
      std::lock_guard lock(e.paramLock);
      old = e.cfg.aePolicy;
      if (old == policy) {
        result = kFalse;
        return;
      }
    }
    KOV_LOG(Debug, "%s: %d", kTag, value);
    KOV_LOG(Debug, "%s: %hhd", "SetAePolicy", static_cast<signed char>(policy));
    KOV_LOG(Debug, "%s: %hhu", "PL_SetAePolicy", policy);
    {
      std::lock_guard lock(e.paramLock);
      e.cfg.aePolicy = policy;
      aeOn = e.cfg.aeMode != 0;
      gain = e.curGain;
    }
    result = kOk;
    hwAe = pipeline::setter::HwAeOn(e);
    if (aeOn && hwAe && e.hwAe.setPolicy) {
      if (const int s = e.hwAe.setPolicy(policy); s < 0) result = s;
    }
  });
  if (result == kFalse) KOV_LOG(Debug, "%s: sfalse, %d", kTag, value);
  if (result != kOk || !aeOn) return result;
  // Which of exposure time and gain enter or leave automatic control.
  int32_t change = 0;
  if ((old == 0) != (policy == 0)) change |= 4;
  if ((old == 2) != (policy == 2)) change |= 2;
  if (change < 2 || !HasDeviceCap(ctx, kCapHardwareAe)) return change;
  if (change & 2) {
    KOV_LOG(Debug, "%s", "CallExpoTime");
    ctx.pl.ExpoTime(true);
  }
  if (change & 4) {
    KOV_LOG(Debug, "%s", "CallExpoGain");
    ctx.pl.ExpoGain(gain, true);
  }
  return kOk;
}

Status GetAEPolicy(OptionContext& ctx, int32_t* out) {
  const bool found = WithEngine(ctx.pl, [&](auto& e) {
    std::lock_guard lock(e.paramLock);
    *out = e.cfg.aePolicy;
  });
  return found ? kOk : kUnexpected;
}

Status PutAEOverPolicy(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putAEOverPolicy";
  if (static_cast<uint32_t>(value) > 1000) {
    KOV_LOG(Debug, "%s: invalidarg, %d", kTag, value);
    return kInvalidArg;
  }
  const auto policy = static_cast<uint16_t>(value);
  Status result = kUnexpected;
  WithEngine(ctx.pl, [&](auto& e) {
    bool aeOn;
    {
      std::lock_guard lock(e.paramLock);
      if (e.cfg.overexposure == policy) {
        KOV_LOG(Debug, "%s: sfalse, %d", kTag, value);
        result = kFalse;
        return;
      }
      KOV_LOG(Debug, "%s: %u", kTag, unsigned{policy});
      KOV_LOG(Debug, "%s: %u", "SetOverPolicy", unsigned{policy});
      KOV_LOG(Debug, "%s: %u", "PL_SetOverPolicy", unsigned{policy});
      e.cfg.overexposure = policy;
      aeOn = e.cfg.aeMode != 0;
    }
    result = kOk;
    if (aeOn && pipeline::setter::HwAeOn(e) && e.hwAe.setOverPolicy) {
      if (const int s = e.hwAe.setOverPolicy(policy); s < 0) result = s;
    }
  });
  return result;
}

Status GetAEOverPolicy(OptionContext& ctx, int32_t* out) {
  const bool found = WithEngine(ctx.pl, [&](auto& e) {
    std::lock_guard lock(e.paramLock);
    *out = e.cfg.overexposure;
  });
  return found ? kOk : kUnexpected;
}

// ---- Demosaic methods ----

enum DemosaicWhich : uint8_t { kVideo = 1, kStill = 2, kBoth = 3 };

Status PutDemosaicOf(OptionContext& ctx, const char* tag, uint8_t which, int32_t value) {
  if (Mono(ctx)) {
    KOV_LOG(Debug, "%s: sfalse, mono", tag);
    return kFalse;
  }
  const auto method = static_cast<uint8_t>(value);
  bool same = false;
  WithEngine(ctx.pl, [&](auto& e) {
    std::lock_guard lock(e.paramLock);
    same = (!(which & kVideo) || e.cfg.videoDemosaic == method) && (!(which & kStill) || e.cfg.stillDemosaic == method);
  });
  if (same) {
    KOV_LOG(Debug, "%s: sfalse, %d", tag, value);
    return kFalse;
  }
  KOV_LOG(Debug, "%s: %d", tag, value);
  if (!ctx.pl.engine8 && !ctx.pl.engine16) return kUnexpected;
  if (method > 4) return kInvalidArg;
  WithEngine(ctx.pl, [&](auto& e) {
    std::lock_guard lock(e.paramLock);
    if (which & kVideo) e.cfg.videoDemosaic = method;
    if (which & kStill) e.cfg.stillDemosaic = method;
  });
  return kOk;
}

Status GetDemosaicOf(OptionContext& ctx, uint8_t which, int32_t* out) {
  Status result = kOk;
  const bool stills = ctx.model.info.stillCount != 0;
  const bool found = WithEngine(ctx.pl, [&](auto& e) {
    std::lock_guard lock(e.paramLock);
    if (which == kStill) {
      *out = e.cfg.stillDemosaic;
    } else if (which == kVideo || !stills || e.cfg.videoDemosaic == e.cfg.stillDemosaic) {
      *out = e.cfg.videoDemosaic;
    } else {
      result = kInvalidArg;  // the two methods differ
    }
  });
  return found ? result : kUnexpected;
}

// ---- Black level ----

// The widest sample width that the model's formats offer.
int WidestWidth(const Model& m) {
  if (m.has(Capability::Raw16)) return 16;
  if (m.hasAny(Bits({Capability::Raw14, Capability::Raw14Pack}))) return 14;
  if (m.hasAny(Bits({Capability::Raw12, Capability::Gmcy12, Capability::Raw12Pack}))) return 12;
  if (m.has(Capability::Raw11)) return 11;
  if (m.hasAny(Bits({Capability::Raw10, Capability::Raw10Pack}))) return 10;
  return 8;
}

// The highest black level, in units of the widest width.
int32_t BlackLevelLimit(const Model& m) { return 31 << (WidestWidth(m) - 8); }

// From the stored black level (widest width) to the current format's units: the same
// shift as the value sent to the camera at a start.
int BlackLevelShift(const OptionContext& ctx) {
  const int depth = ctx.model.maxBitDepth;
  const int bits = pipeline::FormatBits(ctx.pl.pixelFormat);
  return depth >= 9 && depth > bits ? depth - bits : 0;
}

Status StoreBlackLevel(OptionContext& ctx, int32_t scaled, int shift) {
  ctx.pl.blackLevel = static_cast<uint16_t>(scaled);
  if (!ctx.pl.DeviceReady()) return kFalse;
  const Status s = ctx.cam.bSetBlackLevel(static_cast<uint16_t>((scaled >> shift) & 0xFFFF));
  ctx.pl.blackLevelUnsent = Failed(s);
  return s;
}

Status PutBlackLevel(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putBlackLevel";
  const int shift = BlackLevelShift(ctx);
  if ((ctx.pl.blackLevel >> shift) == value && !ctx.pl.blackLevelUnsent) {
    KOV_LOG(Debug, "%s: sfalse, %d", kTag, value);
    return kFalse;
  }
  KOV_LOG(Debug, "%s: %d", kTag, value);
  // A negative level has no meaning and cannot be shifted.
  const int64_t scaled = value < 0 ? -1 : int64_t{value} << shift;
  if (scaled < 0 || scaled > BlackLevelLimit(ctx.model)) return kInvalidArg;
  return StoreBlackLevel(ctx, static_cast<int32_t>(scaled), shift);
}

Status GetBlackLevel(OptionContext& ctx, int32_t* out) {
  *out = ctx.pl.blackLevel >> BlackLevelShift(ctx);
  return kOk;
}

Status PutBlacklevelInternal(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putBlacklevelInternal";
  if (value == ctx.pl.blackLevel && !ctx.pl.blackLevelUnsent) {
    KOV_LOG(Debug, "%s: sfalse, %d", kTag, value);
    return kFalse;
  }
  KOV_LOG(Debug, "%s: %d", kTag, value);
  if (value < 0 || value > BlackLevelLimit(ctx.model)) return kInvalidArg;
  return StoreBlackLevel(ctx, value, BlackLevelShift(ctx));
}

Status GetBlacklevelInternal(OptionContext& ctx, int32_t* out) {
  *out = ctx.pl.blackLevel;
  return kOk;
}

// ---- Conversion gain ----

Status PutConversionGain(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putConversionGain";
  KOV_LOG(Debug, "%s: %d", kTag, value);
  if (ctx.model.hasAny(Bits({Capability::ConversionGainHdr, Capability::ConversionGainMcg}))) {
    if (static_cast<uint32_t>(value) > 2) {
      KOV_LOG(Debug, "%s: out of range, %d, [0, 2]", kTag, value);
      return kInvalidArg;
    }
  } else if (static_cast<uint32_t>(value) > 1) {
    KOV_LOG(Debug, "%s: out of range, %d, [0, 1]", kTag, value);
    return kInvalidArg;
  }
  int32_t current = ctx.model.conversionGainDefault;
  WithEngine(ctx.pl, [&](auto& e) {
    std::lock_guard lock(e.paramLock);
    current = (e.cfg.flags & pipeline::kCfgConversionGainHigh)  ? 2
              : (e.cfg.flags & pipeline::kCfgConversionGainLow) ? 1
                                                                : 0;
  });
  if (current == value) {
    KOV_LOG(Debug, "%s: sfalse, %d", kTag, value);
    return kFalse;
  }
  return ctx.pl.PL_SetCG(static_cast<uint8_t>(value));
}

Status GetConversionGain(OptionContext& ctx, int32_t* out) {
  *out = ctx.model.conversionGainDefault;
  WithEngine(ctx.pl, [&](auto& e) {
    std::lock_guard lock(e.paramLock);
    *out = (e.cfg.flags & pipeline::kCfgConversionGainHigh)  ? 2
           : (e.cfg.flags & pipeline::kCfgConversionGainLow) ? 1
                                                             : 0;
  });
  return kOk;
}

// ---- Pointer pull, sharpening source ----

Status PutImagePtrRaw(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putImagePtrRaw";
  if (ctx.started()) {
    KOV_LOG(Debug, "%s: started, unexpected", kTag);
    return kUnexpected;
  }
  ctx.pl.storeOptionCopy = static_cast<uint32_t>(value);
  KOV_LOG(Debug, "%s: %d", kTag, value);
  return kOk;
}

Status GetImagePtrRaw(OptionContext& ctx, int32_t* out) {
  *out = static_cast<int32_t>(ctx.pl.storeOptionCopy);
  return kOk;
}

Status PutUsmSelect(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putUsmSelect";
  if (value == 0) value = CameraSharpens(ctx) ? 1 : 2;
  if (value != 1 && value != 2) {
    KOV_LOG(Debug, "%s: invalidarg,  %d", kTag, value);
    return kInvalidArg;
  }
  if (!ctx.cfg) return kUnexpected;
  if (ctx.cfg->usmSelect == static_cast<uint32_t>(value)) {
    KOV_LOG(Debug, "%s: sfalse,  %d", kTag, value);
    return kFalse;
  }
  ctx.cfg->usmSelect = static_cast<uint32_t>(value);
  return ctx.pl.SetUsm();
}

Status GetUsmSelect(OptionContext& ctx, int32_t* out) {
  *out = ctx.cfg ? static_cast<int32_t>(ctx.cfg->usmSelect) : 0;
  return kOk;
}

constexpr OptionRow Switch(uint32_t code, const char* setter, uint8_t& (*field)(OptionContext&), uint8_t flags) {
  return {.code = code,
          .setter = setter,
          .put = PutForm::Switch,
          .get = GetForm::Switch,
          .field = field,
          .switchFlags = flags};
}

constexpr OptionRow kRows[] = {
    HandlerRow(0x04, "putRaw", PutRaw, GetRaw),
    HandlerRow(0x05, "putHistogram", PutHistogram, GetHistogram),
    HandlerRow(0x09, "putLinear", PutLinear, GetLinear),
    HandlerRow(0x0A, "putToneMapping", PutToneMapping, GetToneMapping, ToneCapable, ToneCapable),
    HandlerRow(0x0C, "putRGB", PutRGB, GetRGB),
    {.code = 0x0D,
     .setter = "putColormatix",
     .getNeeds = Colour,
     .put = PutForm::Handler,
     .get = GetForm::Switch,
     .field = [](OptionContext& c) -> uint8_t& { return c.pl.matrixSwitch; },
     .setHandler = PutColormatix},
    {.code = 0x0E,
     .setter = "putWbGain",
     .getNeeds = Colour,
     .put = PutForm::Handler,
     .get = GetForm::Switch,
     .field = [](OptionContext& c) -> uint8_t& { return c.pl.modelWbSwitch; },
     .setHandler = PutWbGain},
    HandlerRow(0x10, "putAEPolicy", PutAEPolicy, GetAEPolicy),
    HandlerRow(
        0x12, "putDemosaic", [](OptionContext& c, int32_t v) { return PutDemosaicOf(c, "putDemosaic", kBoth, v); },
        [](OptionContext& c, int32_t* out) { return GetDemosaicOf(c, kBoth, out); }, nullptr, Colour),
    HandlerRow(
        0x13, "putDemosaicVideo",
        [](OptionContext& c, int32_t v) { return PutDemosaicOf(c, "putDemosaicVideo", kVideo, v); },
        [](OptionContext& c, int32_t* out) { return GetDemosaicOf(c, kVideo, out); }, nullptr, Colour),
    HandlerRow(
        0x14, "putDemosaicStill",
        [](OptionContext& c, int32_t v) { return PutDemosaicOf(c, "putDemosaicStill", kStill, v); },
        [](OptionContext& c, int32_t* out) { return GetDemosaicOf(c, kStill, out); }, nullptr, Colour),
    HandlerRow(0x15, "putBlackLevel", PutBlackLevel, GetBlackLevel, HasBlackLevel, HasBlackLevel),
    Switch(
        0x16, "putMultithread", [](OptionContext& c) -> uint8_t& { return c.pl.creationSwitch; },
        kSwitchSfalse | kSwitchRefuseStarted),
    HandlerRow(0x19, "putConversionGain", PutConversionGain, GetConversionGain, HasConversionGain, HasConversionGain),
    Switch(
        0x23, "putUpsideDown", [](OptionContext& c) -> uint8_t& { return c.pl.upsideDown; },
        kSwitchSfalse | kSwitchRefuseStarted),
    Switch(
        0x51, "putAETrigger", [](OptionContext& c) -> uint8_t& { return c.pl.aeTrigger; }, kSwitchSfalse),
    HandlerRow(0x68, "putAEOverPolicy", PutAEOverPolicy, GetAEOverPolicy),
    Switch(
        0x78, "putZeroPadding", [](OptionContext& c) -> uint8_t& { return c.pl.zeroPadding; }, kSwitchSfalse),
    HandlerRow(0x95, "putImagePtrRaw", PutImagePtrRaw, GetImagePtrRaw),
    Switch(
        0x96, "putImagePtrBoth", [](OptionContext& c) -> uint8_t& { return c.pl.imagePtrBoth; }, kSwitchRefuseStarted),
    HandlerRow(0x1011, "putUsmSelect", PutUsmSelect, GetUsmSelect, CameraSharpens, CameraSharpens),
    HandlerRow(option::kBlackLevelInternal, "putBlacklevelInternal", PutBlacklevelInternal, GetBlacklevelInternal,
               HasBlackLevel, HasBlackLevel),
};

}  // namespace

std::span<const OptionRow> OutputOptionRows() { return kRows; }

}  // namespace kov::settings
