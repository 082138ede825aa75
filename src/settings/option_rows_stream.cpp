// The options that change what each frame carries: trigger mode, bit depth, pixel
// format, digital binning, rotation, byte order and scan type. On a running stream each
// stops the threads, makes its change and starts them again; called from one of the
// stream's own threads it answers 0x8001010E and changes nothing.
#include <algorithm>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "base/pixel_format.h"
#include "device/base_impl.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_config.h"
#include "pipeline/pl_new.h"
#include "pipeline/pl_setter_support.h"
#include "settings/option_table.h"
#include "settings/saved_settings.h"
#include "store/implcfg.h"
#include "transport/cam.h"
#include "transport/usb_status.h"

namespace kov::settings {
namespace {

using pipeline::FormatName;
using pipeline::setter::WithEngine;

using ShapeLock = std::lock_guard<std::recursive_mutex>;

// Stops a running stream, applies the change and starts it again; a stopped handle only
// makes the change. A start that fails leaves the stream stopped and is the answer. The
// change is made under the shape lock, so that a getter finds the old shape or the new.
template <class F>
Status Restart(OptionContext& ctx, const char* tag, F&& apply) {
  const Status s = ctx.handle.stream().restart([&]() -> Status {
    ShapeLock shape(ctx.handle.shapeMutex());
    return apply();
  });
  if (Failed(s)) return s;
  KOV_LOG(Debug, "%s: ok", tag);
  return kOk;
}

bool Excluded(const OptionContext& ctx, uint8_t format) {
  const std::vector<uint8_t> list = ctx.cam.GetEpfFormat(ctx.pl.resolution);
  return std::find(list.begin(), list.end(), format) != list.end();
}

bool ModelHasFormat(const Model& m, PixelFormat f) {
  const auto& cap = Info(f).capability;
  return cap && m.has(*cap);
}

// ---- Trigger mode ----

Status PutTriggerMode(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putTriggerMode";
  KOV_LOG(Debug, "%s: %d", kTag, value);
  uint32_t mode = static_cast<uint32_t>(value);
  uint8_t mixed = 0;
  if (const Status s = ctx.pl.ValidateTriggerMode(&mode, &mixed); Failed(s)) return s;
  const uint8_t current = ctx.cam.triggerMode();
  const bool same = mode == current && (mode != 2 || ctx.cam.mixedTrigger.load() == mixed);
  if (same && !ctx.cam.triggerModeUnsent.load()) {
    KOV_LOG(Debug, "%s: sfalse", kTag);
    return kFalse;
  }
  const bool started = ctx.started();
  // The frame-rate figures start afresh: every start of the stream counts anew.
  return Restart(ctx, kTag, [&] {
    KOV_LOG(Debug, "%s: %hhu", "bTriggerMode", static_cast<uint8_t>(mode));
    ctx.cam.setTriggerMode(static_cast<uint8_t>(mode));
    if (ctx.cfg) ctx.cfg->putInt("TriggerMode", static_cast<int32_t>(mode));
    KOV_LOG(Debug, "%s: %d", "IsTriggerMix", mixed);
    ctx.cam.mixedTrigger.store(mixed);
    if (ctx.cfg && ctx.cfg->god && ctx.cfg->hasTree() &&
        ctx.model.hasAny(Bits({Capability::TriggerSoftware, Capability::TriggerExternal})))
      ctx.pl.SetExpoTime(mode != 0 ? ctx.pl.triggerExposure : ctx.pl.videoExposure);
    // The mode stays stored, as the frames are read in it, and both requests go out so
    // that the frame counter follows it; a request the camera did not take is
    // answered, and the next call sends the whole switch again.
    transport::FirstFailure sent;
    // Only a camera with frame memory takes the real-time flag.
    if (ctx.model.has(Capability::FrameMemory)) sent(ctx.handle.SetDdrRealtime());
    if (started) sent(ctx.cam.OnTriggerMode(current));
    ctx.cam.triggerModeUnsent.store(Failed(sent.status()));
    return sent.status();
  });
}

Status GetTriggerMode(OptionContext& ctx, int32_t* out) {
  const uint8_t mode = ctx.cam.triggerMode();
  *out = mode == 2 && ctx.cam.mixedTrigger.load() ? 3 : mode;
  return kOk;
}

// ---- Sample format ----

Status ChangeFormat(OptionContext& ctx, const char* tag, uint8_t format) {
  const bool started = ctx.started();
  return Restart(ctx, tag, [&] { return ctx.pl.PutPixelFormat(format, started); });
}

bool WiderThan8(const OptionContext& ctx) { return ctx.model.maxBitDepth > 8; }

Status PutBitdepth(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putBitdepth";
  KOV_LOG(Debug, "%s: %d", kTag, value);
  if (!WiderThan8(ctx)) {
    KOV_LOG(Debug, "%s: notimpl", kTag);
    return kNotImplemented;
  }
  // The widest format first; the device may refuse some at this resolution.
  static constexpr PixelFormat kWide[] = {PixelFormat::Raw16, PixelFormat::Raw14,     PixelFormat::Raw14Pack,
                                          PixelFormat::Raw12, PixelFormat::Raw12Pack, PixelFormat::Gmcy12,
                                          PixelFormat::Raw11, PixelFormat::Raw10,     PixelFormat::Raw10Pack};
  int chosen = -1;
  if (value == 0) {
    if (ModelHasFormat(ctx.model, PixelFormat::Raw8))
      chosen = static_cast<int>(PixelFormat::Raw8);
    else if (ModelHasFormat(ctx.model, PixelFormat::Gmcy8))
      chosen = static_cast<int>(PixelFormat::Gmcy8);
  } else {
    for (PixelFormat f : kWide) {
      if (ModelHasFormat(ctx.model, f) && !Excluded(ctx, static_cast<uint8_t>(f))) {
        chosen = static_cast<int>(f);
        break;
      }
    }
  }
  if (chosen < 0) {
    KOV_LOG(Debug, "%s: invalidarg, %d", kTag, 21);
    return kInvalidArg;
  }
  if (chosen == ctx.pl.pixelFormat && !ctx.pl.formatUnsent) {
    KOV_LOG(Debug, "%s: sfalse, %d", kTag, chosen);
    return kFalse;
  }
  return ChangeFormat(ctx, kTag, static_cast<uint8_t>(chosen));
}

Status GetBitdepth(OptionContext& ctx, int32_t* out) {
  ShapeLock shape(ctx.handle.shapeMutex());
  *out = pipeline::IsWideFormat(ctx.pl.pixelFormat) ? 1 : 0;
  return kOk;
}

Status PutPixelFormat(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putPixelFormat";
  if (value < 0 || value >= kPixelFormatCount) {
    KOV_LOG(Debug, "%s: out of range, %d", kTag, value);
    return kInvalidArg;
  }
  const auto format = static_cast<uint8_t>(value);
  KOV_LOG(Debug, "%s: %d(%s)", kTag, value, FormatName(format));
  if (!ctx.pl.formatSupported[format]) {
    KOV_LOG(Debug, "%s: not support", kTag);
    return kNotImplemented;
  }
  if ((format == ctx.pl.pixelFormat && !ctx.pl.formatUnsent) || ctx.pl.formatCount < 2) {
    KOV_LOG(Debug, "%s: sfalse", kTag);
    return kFalse;
  }
  if (const Status s = ctx.handle.stream().CheckWrongThread(); Failed(s)) return s;
  // A running stream can only move to a format the device delivers at this resolution.
  if (ctx.started() && Excluded(ctx, format)) {
    KOV_LOG(Debug, "%s: checkepf failed, pixelformat = %s, res = %hhu", kTag, FormatName(format), ctx.pl.resolution);
    return kNotImplemented;
  }
  return ChangeFormat(ctx, kTag, format);
}

Status GetPixelFormat(OptionContext& ctx, int32_t* out) {
  ShapeLock shape(ctx.handle.shapeMutex());
  *out = ctx.pl.pixelFormat;
  return kOk;
}

// ---- Digital binning ----

int32_t DownToEven(int64_t v) { return static_cast<int32_t>(v & ~int64_t{1}); }

Status PutDigitalBinning(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putDigitalBinning";
  KOV_LOG(Debug, "%s: 0x%08x", kTag, static_cast<unsigned>(value));
  const int factor = value & 0x0F;
  const int method = value & 0xF0;
  uint8_t byte = 1;  // a factor of 1 is no binning, whatever the method
  if (factor != 1) {
    if (factor < 2 || factor > 8 || (method != 0x00 && method != 0x40 && method != 0x80)) return kInvalidArg;
    // The plain sum overflows the sample range, so only raw output may ask for it.
    if (method == 0x40 && !(ctx.cfg && ctx.cfg->raw)) return kNotImplemented;
    byte = static_cast<uint8_t>(factor | method);
  }
  if (byte == ctx.cam.digitalBinning) {
    KOV_LOG(Debug, "%s: sfalse", kTag);
    return kFalse;
  }
  if (factor > 1) {
    const transport::Region& r = ctx.cam.region;
    int64_t width, height;
    if (r.whole()) {
      const pipeline::FrameSize full = ctx.pl.CurrentFrameSize();
      width = full.width;
      height = full.height;
    } else {
      width = int64_t{r.right} - r.left;
      height = int64_t{r.bottom} - r.top;
    }
    if (DownToEven(width / factor) < 2 || DownToEven(height / factor) < 2) {
      KOV_LOG(Debug, "%s: too small, width = %d, height = %d", kTag, static_cast<int>(width), static_cast<int>(height));
      return kInvalidArg;
    }
  }
  // The calibration maps were made at the old size; the pipeline front drops them.
  return Restart(ctx, kTag, [&] {
    ctx.pl.SetDigitalBinning(byte);
    return kOk;
  });
}

Status GetDigitalBinning(OptionContext& ctx, int32_t* out) {
  ShapeLock shape(ctx.handle.shapeMutex());
  *out = ctx.cam.digitalBinning;
  return kOk;
}

// ---- Rotation ----

Status PutRotate(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putRotate";
  KOV_LOG(Debug, "%s: %d", kTag, value);
  if (value != 0 && value != 90 && value != 180 && value != 270) {
    KOV_LOG(Debug, "%s: invalidarg", kTag);
    return kInvalidArg;
  }
  bool quarter = false;
  WithEngine(ctx.pl, [&](auto& e) {
    std::lock_guard lock(e.paramLock);
    const uint32_t f = e.cfg.flags;
    quarter = (f & pipeline::kCfgRotate90) || ((f & pipeline::kCfgRotate270) && !(f & pipeline::kCfgRotate180));
  });
  const bool nextQuarter = value == 90 || value == 270;
  const auto degrees = static_cast<uint32_t>(value);
  if (quarter == nextQuarter) {
    // Width and height stay: the frames simply turn the other way.
    ctx.pl.PL_SetRotate(degrees);
    KOV_LOG(Debug, "%s: ok", kTag);
    return kOk;
  }
  return Restart(ctx, kTag, [&] {
    ctx.pl.PL_SetRotate(degrees);
    return kOk;
  });
}

Status GetRotate(OptionContext& ctx, int32_t* out) {
  const bool found = WithEngine(ctx.pl, [&](auto& e) {
    std::lock_guard lock(e.paramLock);
    const uint32_t f = e.cfg.flags;
    *out = (f & pipeline::kCfgRotate90)    ? 90
           : (f & pipeline::kCfgRotate180) ? 180
           : (f & pipeline::kCfgRotate270) ? 270
                                           : 0;
  });
  return found ? kOk : kUnexpected;
}

// ---- Byte order ----

Status PutByteOrder(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putByteOrder";
  KOV_LOG(Debug, "%s: %d", kTag, value);
  const uint8_t order = value != 0 ? 1 : 0;
  if (order == ctx.pl.bgr) {
    KOV_LOG(Debug, "%s: sfalse", kTag);
    return kFalse;
  }
  return Restart(ctx, kTag, [&] {
    KOV_LOG(Debug, "%s: %d", "SetByteOrder", order);
    ctx.pl.bgr = order;
    // The pipeline object takes the order with the channel table made from it: it is
    // built again for the new layout, keeping its parameters.
    WithEngine(ctx.pl,
               [&](auto&) { KOV_LOG(Debug, "%s: ColorBGR = %s", "PL_SetByteOrder", order ? "true" : "false"); });
    if (ctx.pl.engine8 || ctx.pl.engine16) ctx.pl.PLInit(ctx.pl.pixelFormat);
    return kOk;
  });
}

Status GetByteOrder(OptionContext& ctx, int32_t* out) {
  ShapeLock shape(ctx.handle.shapeMutex());
  *out = ctx.pl.bgr ? 1 : 0;
  return kOk;
}

// ---- Scan type ----

bool ScanTypeSwitchable(const OptionContext& ctx) { return ctx.model.scanTypeMax != 0; }

Status PutDeviceScanType(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putDeviceScanType";
  const uint8_t max = ctx.model.scanTypeMax;
  if (static_cast<uint32_t>(value) > max) {
    KOV_LOG(Debug, "%s: out of range, [0, %hhu]", kTag, max);
    return kInvalidArg;
  }
  KOV_LOG(Debug, "%s: scantype = %d", kTag, value);
  if (static_cast<uint8_t>(value) == ctx.handle.roi().scanType) {
    KOV_LOG(Debug, "%s: sfalse", kTag);
    return kFalse;
  }
  Status device = kOk;
  // A type the device refuses leaves the old one, and a running stream restarts with it.
  const Status s = ctx.handle.stream().restart([&]() -> Status {
    ShapeLock shape(ctx.handle.shapeMutex());
    KOV_LOG(Debug, "%s: %d", "SetScanType", value);
    device = SendScanType(ctx.handle, static_cast<uint8_t>(value));
    if (Failed(device)) {
      KOV_LOG(Debug, "%s: hr = 0x08x", kTag);
      return device;
    }
    if (ctx.cfg) ctx.cfg->putInt("ScanType", value);
    return device;
  });
  if (Failed(s)) return s;
  KOV_LOG(Debug, "%s: hr = 0x08x", kTag);
  return device;
}

Status GetDeviceScanType(OptionContext& ctx, int32_t* out) {
  ShapeLock shape(ctx.handle.shapeMutex());
  *out = ctx.handle.roi().scanType;
  return kOk;
}

constexpr OptionRow kRows[] = {
    {.code = 0x06,
     .setter = "putBitdepth",
     .getNeeds = [](const OptionContext& c) { return WiderThan8(c); },
     .put = PutForm::Handler,
     .get = GetForm::Handler,
     .setHandler = PutBitdepth,
     .getHandler = GetBitdepth},
    {.code = 0x0B,
     .setter = "putTriggerMode",
     .put = PutForm::Handler,
     .get = GetForm::Handler,
     .setHandler = PutTriggerMode,
     .getHandler = GetTriggerMode},
    {.code = 0x17,
     .setter = "putDigitalBinning",
     .put = PutForm::Handler,
     .get = GetForm::Handler,
     .setHandler = PutDigitalBinning,
     .getHandler = GetDigitalBinning},
    {.code = 0x18,
     .setter = "putRotate",
     .put = PutForm::Handler,
     .get = GetForm::Handler,
     .setHandler = PutRotate,
     .getHandler = GetRotate},
    {.code = 0x1A,
     .setter = "putPixelFormat",
     .put = PutForm::Handler,
     .get = GetForm::Handler,
     .setHandler = PutPixelFormat,
     .getHandler = GetPixelFormat},
    {.code = 0x2A,
     .setter = "putByteOrder",
     .put = PutForm::Handler,
     .get = GetForm::Handler,
     .setHandler = PutByteOrder,
     .getHandler = GetByteOrder},
    {.code = 0x8E,
     .setter = "putDeviceScanType",
     .putNeeds = ScanTypeSwitchable,
     .put = PutForm::Handler,
     .get = GetForm::Handler,
     .setHandler = PutDeviceScanType,
     .getHandler = GetDeviceScanType},
};

}  // namespace

std::span<const OptionRow> StreamOptionRows() { return kRows; }

}  // namespace kov::settings
