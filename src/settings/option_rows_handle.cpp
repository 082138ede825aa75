// The options of the handle itself and of the device's services: time-outs, thread
// priority, callback thread, buffer queues, flushing, automatic saving, factory
// defaults, the frame-memory depth, the in-camera processor, resets and reloads, the
// board's delays, the network time-outs, user sets, the filter wheel, focus and lens,
// the cooling properties, and the readings of live counts and device values.
#include <cstddef>
#include <cstring>

#include "base/clock.h"
#include "base/log.h"
#include "base/platform.h"
#include "device/base_impl.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_setter_support.h"
#include "settings/device_caps.h"
#include "settings/option_table.h"
#include "settings/preset.h"
#include "store/implcfg.h"
#include "transport/cam.h"
#include "transport/cusb.h"
#include "transport/filter_wheel_port.h"

namespace kov::settings {

namespace {

using pipeline::setter::WithEngine;

// The model bits of the network cameras.
constexpr uint64_t kNetworkCamera = Bits({Capability::Transport45, Capability::Transport46, Capability::Transport47,
                                          Capability::Transport48, Capability::Transport61});

constexpr uint32_t kMinQueue = 2, kMaxQueue = 1024;
constexpr uint32_t kMinNoFrameTimeout = 500;  // ms; 0 and 1 are off and automatic
constexpr uint32_t kMinNoPacketTimeout = 500;
constexpr int32_t kMaxFrameRate = 63;
// How long a good cooler-voltage reading stands in for a failed one.
constexpr uint64_t kCoolerVoltageStaleMs = 2000;

bool Has(const OptionContext& c, Capability cap) { return c.model.has(cap); }
bool Network(const OptionContext& c) { return c.model.hasAny(kNetworkCamera); }

Status NotImpl(const char* tag) {
  KOV_LOG(Debug, "%s: notimpl", tag);
  return kNotImplemented;
}

Status Unchanged(const char* tag, int32_t value) {
  KOV_LOG(Debug, "%s: sfalse, %d", tag, value);
  return kFalse;
}

Status RefusedStarted(const char* tag) {
  KOV_LOG(Debug, "%s: started, unexpected", tag);
  return kUnexpected;
}

transport::CUsb* Usb(OptionContext& ctx) { return dynamic_cast<transport::CUsb*>(&ctx.cam); }

// ---- Time-outs and threads ----

Status PutNoFrameTimeout(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putNoFrameTimeout";
  if (value < 0 || (value > 1 && static_cast<uint32_t>(value) < kMinNoFrameTimeout)) {
    KOV_LOG(Debug, "%s: invalidarg, %d", kTag, value);
    return kInvalidArg;
  }
  auto& stored = ctx.handle.options.noFrameTimeout;
  if (static_cast<uint32_t>(value) == stored.load()) return Unchanged(kTag, value);
  KOV_LOG(Debug, "%s: %d", kTag, value);
  // A running stream follows it at once: the grab thread reads the live setting.
  stored.store(static_cast<uint32_t>(value));
  return kOk;
}

Status PutNoPacketTimeout(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putNoPacketTimeout";
  if (value < static_cast<int32_t>(kMinNoPacketTimeout)) {
    KOV_LOG(Debug, "%s: out of range, %d", kTag, value);
    return kInvalidArg;
  }
  if (static_cast<uint32_t>(value) == ctx.cam.noPacketTimeout.load()) return Unchanged(kTag, value);
  KOV_LOG(Debug, "%s: %d", kTag, value);
  ctx.cam.noPacketTimeout.store(static_cast<uint32_t>(value));
  return kOk;
}

Status PutThreadPriority(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putThreadPriority";
  if (static_cast<uint32_t>(value) > 3) {
    KOV_LOG(Debug, "%s: invalidarg, %d", kTag, value);
    return kInvalidArg;
  }
  if (static_cast<uint32_t>(value) == ctx.pl.threadPriority) return Unchanged(kTag, value);
  KOV_LOG(Debug, "%s: %d", kTag, value);
  // The running grab and pipeline threads take it at once; each new one at its start,
  // under the same lock.
  std::lock_guard lock(ctx.handle.options.threadsMutex);
  ctx.pl.SetPriorityLevel(static_cast<uint32_t>(value));
  if (ctx.started())
    for (uint64_t t : ctx.handle.options.threads) platform::SetThreadPriorityLevel(t, ctx.pl.threadPriority);
  return kOk;
}

Status PutCallbackThread(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putCallbackThread";
  const uint8_t on = value != 0 ? 1 : 0;
  if (on == ctx.handle.options.callbackThread.load()) {
    KOV_LOG(Debug, "%s: sfase, %d", kTag, value);
    return kFalse;
  }
  if (ctx.started()) return RefusedStarted(kTag);
  KOV_LOG(Debug, "%s: %d", kTag, value);
  ctx.handle.options.callbackThread.store(on);
  ctx.handle.stream().setCallbackThread(on != 0);
  return kOk;
}

Status PutFramerate(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putFramerate";
  if (value < 0 || value > kMaxFrameRate) {
    KOV_LOG(Debug, "%s: out of range, %d, [1, 63]", kTag, value);
    return kInvalidArg;
  }
  KOV_LOG(Debug, "%s: %d", kTag, value);
  ctx.handle.options.frameRateLimit.store(static_cast<uint32_t>(value));
  ctx.handle.stream().setFrameRateLimit(static_cast<uint32_t>(value));
  return kOk;
}

// ---- Buffer queues ----

bool QueueLengthOk(const char* tag, int32_t value) {
  if (value >= static_cast<int32_t>(kMinQueue) && value <= static_cast<int32_t>(kMaxQueue)) return true;
  KOV_LOG(Debug, "%s: out of range, %d, [%d, %d]", tag, value, int{kMinQueue}, int{kMaxQueue});
  return false;
}

Status PutFrontDequeLength(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putFrontDequeLength";
  if (!QueueLengthOk(kTag, value)) return kInvalidArg;
  if (static_cast<uint32_t>(value) == ctx.handle.stream().frontLength()) return Unchanged(kTag, value);
  // Only a device that makes its stream buffers itself can take new fronts while
  // streaming; a USB camera's fronts are the transport's, fixed until the next start.
  if (ctx.started() && (Usb(ctx) || !ctx.cam.IsStreamReady())) {
    KOV_LOG(Debug, "%s: unexpected", kTag);
    return kUnexpected;
  }
  KOV_LOG(Debug, "%s: %d", kTag, value);
  return ctx.handle.stream().setFrontLength(static_cast<uint32_t>(value));
}

Status PutBackDequeLength(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putBackDequeLength";
  if (!QueueLengthOk(kTag, value)) return kInvalidArg;
  if (static_cast<uint32_t>(value) == ctx.handle.stream().backLength()) return Unchanged(kTag, value);
  KOV_LOG(Debug, "%s: %d", kTag, value);
  // In raw mode every back holds a front: the stream grows the fronts first.
  return ctx.handle.stream().setBackLength(static_cast<uint32_t>(value));
}

Status PutFlush(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putFlush";
  if ((value & 0x3) == 0) {
    KOV_LOG(Debug, "%s: invalidarg, %d", kTag, value);
    return kInvalidArg;
  }
  KOV_LOG(Debug, "%s: %d", kTag, value);
  return ctx.handle.stream().flush(static_cast<uint32_t>(value));
}

// ---- Saving and defaults ----

bool LiveTree(const OptionContext& c) { return c.cfg && c.cfg->hasTree(); }

Status PutDumpCfg(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putDumpCfg";
  KOV_LOG(Debug, "%s: %d", kTag, value);
  if (!LiveTree(ctx)) return kNotImplemented;
  auto& on = ctx.handle.autoSave;
  switch (value) {
    case 1: return on.exchange(true) ? kFalse : kOk;
    case 0: return on.exchange(false) ? kOk : kFalse;
    case -1:
      if (ctx.handle.flushCfg) ctx.handle.flushCfg();
      return ctx.cfg->save(ctx.handle);
    default: KOV_LOG(Debug, "%s: invalidarg", kTag); return kInvalidArg;
  }
}

// The value is ignored; the factory record is applied where presets are.
Status PutFactoryOption(OptionContext& ctx, int32_t) { return PutFactory(ctx.handle); }

bool FrameMemoryDepth(const OptionContext& c) {
  return c.model.hasAny(Bits({Capability::SensorExposure2, Capability::RoiHardware, Capability::Mono}));
}

Status PutDdrDepth(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putDdrDepth";
  if (!FrameMemoryDepth(ctx)) return NotImpl(kTag);
  if (value < -1 || value > 1) {
    KOV_LOG(Debug, "%s: invalidarg, %d", kTag, value);
    return kInvalidArg;
  }
  if (value == ctx.handle.ddrDepth() && !ctx.handle.realtimeUnsent()) return Unchanged(kTag, value);
  KOV_LOG(Debug, "%s: %d", kTag, value);
  ctx.handle.setDdrDepth(value);
  return ctx.started() ? ctx.handle.SetDdrRealtime() : kFalse;
}

Status PutIsp(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putISP";
  KOV_LOG(Debug, "%s: %d", kTag, value);
  if (!Has(ctx, Capability::Isp)) return NotImpl(kTag);
  if (ctx.started()) return RefusedStarted(kTag);
  if (!ctx.cfg) return kUnexpected;
  if (value == ctx.cfg->ispEnable) return Unchanged(kTag, value);
  ctx.cfg->ispEnable = value;
  return kOk;
}

// ---- Device resets and modes ----

Status PutDeviceReset(OptionContext& ctx, int32_t) {
  KOV_LOG(Debug, "%s", "putDeviceReset");
  if (const Status s = ctx.handle.CheckOpen(); Failed(s)) return s;
  return ctx.cam.bDeviceReset();
}

Status PutResetSensor(OptionContext& ctx, int32_t) {
  KOV_LOG(Debug, "%s", "putResetSensor");
  return ctx.cam.bResetSensor();
}

Status PutReload(OptionContext& ctx, int32_t) {
  static constexpr const char* kTag = "putReload";
  if (ctx.cam.triggerMode() == 0) return RefusedStarted(kTag);
  KOV_LOG(Debug, "%s", kTag);
  return ctx.cam.bReload();
}

Status PutLineLength(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putLineLength";
  if (static_cast<uint32_t>(value) == ctx.cam.GetLineLength()) return Unchanged(kTag, value);
  if (!ctx.started()) {
    KOV_LOG(Debug, "%s: unexpected", kTag);
    return kUnexpected;
  }
  KOV_LOG(Debug, "%s: %u", kTag, static_cast<unsigned>(value));
  return ctx.cam.bSetLineLength(static_cast<uint32_t>(value));
}

Status PutUserSet(OptionContext& ctx, int32_t value) {
  KOV_LOG(Debug, "%s: %u", "putUserSet", static_cast<unsigned>(value));
  return ctx.cam.bSaveUserSet(static_cast<uint32_t>(value));
}

// The caller's variable holds the user set to load.
Status GetUserSet(OptionContext& ctx, int32_t* inout) {
  const auto set = static_cast<uint32_t>(*inout);
  KOV_LOG(Debug, "%s: user set = %u", "get_Option", set);
  if (ctx.started()) return RefusedStarted("get_Option");
  return ctx.cam.bLoadUserSet(set);
}

// The board's four delays, kept in the handle once the device took them.
struct Delay {
  const char* tag;
  size_t slot;
  Status (transport::Cam::*send)(uint32_t);
};
constexpr Delay kDelays[] = {
    {"putExposurePreDelay", 0, &transport::Cam::bSetExpoPreDelay},
    {"putExposurePostDelay", 1, &transport::Cam::bSetExpoPostDelay},
    {"putLinePreDelay", 2, &transport::Cam::bSetLinePreDelay},
    {"putLinePostDelay", 3, &transport::Cam::bSetLinePostDelay},
};

template <size_t I>
Status PutDelay(OptionContext& ctx, int32_t value) {
  const Delay& d = kDelays[I];
  KOV_LOG(Debug, "%s: %u", d.tag, static_cast<unsigned>(value));
  if (!HasDeviceCap(ctx, kCapDelays)) return kNotImplemented;
  const Status s = (ctx.cam.*d.send)(static_cast<uint32_t>(value));
  if (Failed(s)) return s;
  ctx.handle.options.delays[d.slot].store(static_cast<uint32_t>(value));
  return kOk;
}

template <size_t I>
Status GetDelay(OptionContext& ctx, int32_t* out) {
  *out = static_cast<int32_t>(ctx.handle.options.delays[kDelays[I].slot].load());
  return kOk;
}

// ---- Network cameras ----

Status PutGigeTimeout(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putGigeTimeout";
  if (value < 0 || value > 2) {
    KOV_LOG(Debug, "%s: bad, %u", kTag, static_cast<unsigned>(value));
    return kInvalidArg;
  }
  KOV_LOG(Debug, "%s: %u", kTag, static_cast<unsigned>(value));
  ctx.handle.options.gigeTimeout.store(value);
  return ctx.cam.bWritePtr("gigetimeout", nullptr, value == 2 ? 1 : 0);
}

template <int32_t Lo, int32_t Hi>
Status PutNamedWrite(OptionContext& ctx, const char* tag, const char* key, int32_t value) {
  if (value < Lo || value > Hi) {
    KOV_LOG(Debug, "%s: out of range, %d, [%d, %d]", tag, value, Lo, Hi);
    return kInvalidArg;
  }
  KOV_LOG(Debug, "%s: %d", tag, value);
  return ctx.cam.bWritePtr(key, nullptr, value);
}

Status GetNamed(OptionContext& ctx, const char* key, int32_t* out) {
  int32_t v = 0;
  if (const Status s = ctx.cam.bReadPtr(key, &v, sizeof v); Failed(s)) return s;
  *out = v;
  return kOk;
}

// Dark-field and flat-field correction inside a network camera: a 16-byte vendor
// record whose first word says which and whether.
Status PutCorrectionHw(OptionContext& ctx, const char* tag, int32_t value, uint32_t on, uint32_t off) {
  KOV_LOG(Debug, "%s: %d", tag, value);
  uint8_t record[16] = {};
  const uint32_t word = value != 0 ? on : off;
  std::memcpy(record, &word, sizeof word);
  return ctx.handle.set_Name("vendor", record, sizeof record);
}

// ---- Filter wheel, focus and lens ----

// The wheel's rows need the device to be a wheel; a negative count and a position
// below -1 (turning) are the wheel's failure.
Status PutFilterWheelSlot(OptionContext& ctx, int32_t value) {
  transport::IFilterWheel* wheel = transport::FilterWheelOf(ctx.cam);
  if (!wheel) return kNotImplemented;
  KOV_LOG(Debug, "%s: %d", "putFilterWheelSlot", value);
  return wheel->SetSlot(value);
}
Status GetFilterWheelSlot(OptionContext& ctx, int32_t* out) {
  transport::IFilterWheel* wheel = transport::FilterWheelOf(ctx.cam);
  if (!wheel) return kNotImplemented;
  const int32_t slots = wheel->GetSlot();
  if (slots < 0) return slots;
  *out = slots;
  return kOk;
}
Status PutFilterWheelPosition(OptionContext& ctx, int32_t value) {
  transport::IFilterWheel* wheel = transport::FilterWheelOf(ctx.cam);
  if (!wheel) return kNotImplemented;
  KOV_LOG(Debug, "%s: %d", "putFilterWheelPosition", value);
  return wheel->SetPosition(static_cast<uint32_t>(value));
}
Status GetFilterWheelPosition(OptionContext& ctx, int32_t* out) {
  transport::IFilterWheel* wheel = transport::FilterWheelOf(ctx.cam);
  if (!wheel) return kNotImplemented;
  const int32_t position = wheel->GetPosition();
  if (position < -1) return position;
  *out = position;
  return kOk;
}

Status PutFocusPos(OptionContext& ctx, int32_t value) {
  KOV_LOG(Debug, "%s: %d", "putFocusPos", value);
  return ctx.cam.bSetFocusPos(static_cast<uint32_t>(value));
}

// The option sets the mode alone: fixed distance off, both distances 0.
Status PutAfMode(OptionContext& ctx, int32_t value) {
  KOV_LOG(Debug, "%s: %d", "putAfMode", value);
  return ctx.handle.put_AFMode(static_cast<uint32_t>(value), 0, 0, 0);
}
Status GetAfMode(OptionContext& ctx, int32_t* out) {
  const autofocus::AFEngine* af = ctx.handle.afEngine();
  if (!af) return kNotImplemented;
  *out = static_cast<int32_t>(af->State().mode);
  return kOk;
}
Status GetAfStatusWord(OptionContext& ctx, int32_t* out) {
  const autofocus::AFEngine* af = ctx.handle.afEngine();
  if (!af) return kNotImplemented;
  *out = static_cast<int32_t>(af->status());
  return kOk;
}

// The lens state in the lens window of the EEPROM: a marker 1, the requested
// aperture step, the lens id and the requested focus position (16-bit words in the
// processor's order). It is taken back only for the same lens.
struct LensStateRecord {
  uint8_t marker = 1;
  uint8_t step = 0;
  uint16_t lensId = 0;
  uint16_t position = 0;
};
static_assert(sizeof(LensStateRecord) == 6);

Status PutLensState(OptionContext& ctx, int32_t value) {
  autofocus::AFEngine* af = ctx.handle.afEngine();
  if (!af) {
    KOV_LOG(Debug, "%s: unexpected", "putLensState");
    return kUnexpected;
  }
  KOV_LOG(Debug, "%s: %d", "putLensState", value);
  const autofocus::AFLensInfo info = af->LensInfo();
  LensStateRecord record;
  const auto bytes = static_cast<Status>(sizeof record);
  if (value == 1) {
    record.step = info.apertureStep;
    record.lensId = info.lensId;
    record.position = static_cast<uint16_t>(info.requestedPosition);
    const Status s = ctx.handle.AFWriteEEPROM(0, reinterpret_cast<const uint8_t*>(&record), sizeof record);
    return Failed(s) ? s : s == bytes ? kOk : kFail;
  }
  const Status s = ctx.handle.AFReadEEPROM(0, reinterpret_cast<uint8_t*>(&record), sizeof record);
  if (Failed(s)) return s;
  if (s != bytes || record.lensId != info.lensId) return kBadData;
  af->RestoreRequest(record.step, record.position);
  return kOk;
}

bool AutoFocus(const OptionContext& c) { return Has(c, Capability::AutoFocus); }

// ---- Cooling ----

// The cooler voltage's largest value: the model's range word when it has one, else its
// limit; 0 for a model whose cooler voltage cannot be read.
uint32_t CoolerVoltageMax(const Model& m) {
  return (m.tecVoltageRange >> 16) != 0 ? m.tecVoltageRange >> 16 : m.tecVoltageLimit;
}
bool CoolerVoltage(const OptionContext& c) { return Has(c, Capability::Cooler) && CoolerVoltageMax(c.model) != 0; }

Status GetCoolerVoltage(OptionContext& ctx, int32_t* out) {
  if (const transport::CUsb* usb = Usb(ctx); usb && usb->errorCount.load() != 0) return kUnexpected;
  if (const Status s = ctx.handle.CheckOpen(); Failed(s)) return s;
  const int32_t reading = ctx.cam.GetTecVoltage();
  if (reading == static_cast<int32_t>(kNotImplemented)) return kNotImplemented;
  const auto max = static_cast<int32_t>(CoolerVoltageMax(ctx.model));
  const uint64_t now = clock::NowMillis();
  auto& o = ctx.handle.options;
  std::lock_guard lock(o.coolerMutex);
  if (reading >= 0 && reading <= max) {
    *out = reading;
    o.coolerVoltage = reading;
    o.coolerVoltageMs = now;
    return kOk;
  }
  // A failed reading: a good one of the last two seconds stands in for it.
  if (o.coolerVoltage >= 0 && o.coolerVoltage <= max && now - o.coolerVoltageMs <= kCoolerVoltageStaleMs) {
    *out = o.coolerVoltage;
    return kOk;
  }
  return kFail;
}

Status GetTecTarget(OptionContext& ctx, int32_t* out) {
  int16_t target = 0;
  *out = Succeeded(ctx.cam.GetTecTarget(&target)) ? target : ctx.pl.tecTarget;
  return kOk;
}

// ---- Readings ----

// The precise frame rate's limits; a USB camera has them only while it streams.
Status GetPreciseLimit(OptionContext& ctx, int32_t* out, bool max) {
  if (!ctx.model.hasAny(caps::kNonUsbTransport) && !ctx.started()) {
    KOV_LOG(Debug, max ? "%s: unexpected, max precise framerate" : "%s: unexpected, min precise framerate",
            "get_Option");
    return kUnexpected;
  }
  uint32_t lo = ctx.cam.GetPreciseRateMin();
  if (lo == 0) lo = 1;
  uint32_t hi = ctx.cam.GetPreciseRateMax();
  if (hi <= lo) hi = lo + 1;
  *out = static_cast<int32_t>(max ? hi : lo);
  if (max) KOV_LOG(Debug, "%s: max precise framerate, %d", "get_Option", *out);
  return kOk;
}

Status GetFramesLost(OptionContext& ctx, int32_t* out) {
  const device::StreamStats s = ctx.handle.stream().stats();
  const uint64_t in = s.grabOk, delivered = uint64_t{s.callbacks} + s.pullOk;
  *out = in > delivered ? static_cast<int32_t>(in - delivered) : 0;
  return kOk;
}

Status GetAeConverged(OptionContext& ctx, int32_t* out) {
  *out = 0;
  WithEngine(ctx.pl, [&](auto& e) {
    std::lock_guard lock(e.paramLock);
    *out = e.ae.stable != 0 ? 1 : 0;
  });
  return kOk;
}

// A device reading by code; -1 means the device has none.
Status GetDeviceReading(OptionContext& ctx, uint32_t code, int32_t* out) {
  int32_t v = -1;
  if (const Status s = ctx.cam.GetDeviceReading(code, &v); Failed(s)) return s;
  if (v == -1) return kNotImplemented;
  *out = v;
  return kOk;
}

template <uint32_t Code>
Status DeviceReading(OptionContext& ctx, int32_t* out) {
  return GetDeviceReading(ctx, Code, out);
}

Status GetResetSeqTimestamp(OptionContext& ctx, int32_t*) {
  return HasDeviceCap(ctx, kCapSeqTimestampReset) ? kNotImplemented : kInvalidArg;
}

Status GetFpncHw(OptionContext& ctx, int32_t*) { return HasDeviceCap(ctx, kCapFpncHw) ? kInvalidArg : kNotImplemented; }

constexpr OptionRow Nothing(uint32_t code) { return {.code = code, .put = PutForm::Invalid, .get = GetForm::Invalid}; }

constexpr OptionRow kRows[] = {
    HandlerRow(0x01, "putNoFrameTimeout", PutNoFrameTimeout,
        [](OptionContext& c, int32_t* out) {
          return *out = static_cast<int32_t>(c.handle.options.noFrameTimeout.load()), kOk;
        }),
    HandlerRow(0x02, "putThreadPriority", PutThreadPriority,
        [](OptionContext& c, int32_t* out) { return *out = static_cast<int32_t>(c.pl.threadPriority), kOk; }),
    Nothing(0x03),
    HandlerRow(
        0x07, "putFan",
        [](OptionContext& c, int32_t v) { return c.handle.put_Fan(static_cast<unsigned short>(v)); },
        [](OptionContext& c, int32_t* out) { return *out = c.pl.fanSpeed, kOk; }, nullptr,
        [](const OptionContext& c) { return Has(c, Capability::Fan); }),
    HandlerRow(
        0x08, "putTECEnable", [](OptionContext& c, int32_t v) { return c.handle.put_TEC(v != 0 ? 1 : 0); },
        [](OptionContext& c, int32_t* out) {
          return *out = Has(c, Capability::CoolerSwitch) ? static_cast<int32_t>(c.pl.coolerOn) : 0, kOk;
        },
        nullptr, [](const OptionContext& c) { return Has(c, Capability::Cooler); }),
    HandlerRow(
        0x0F, "putTECTarget", [](OptionContext& c, int32_t v) { return c.handle.put_TECTarget(static_cast<short>(v)); },
        GetTecTarget, nullptr, [](const OptionContext& c) { return Has(c, Capability::Cooler); }),
    HandlerRow(0x11, "putFramerate", PutFramerate,
        [](OptionContext& c, int32_t* out) {
          return *out = static_cast<int32_t>(c.handle.options.frameRateLimit.load()), kOk;
        }),
    HandlerRow(0x1C, "putDdrDepth", PutDdrDepth, [](OptionContext& c, int32_t* out) { return *out = c.handle.ddrDepth(), kOk; }),
    HandlerRow(0x1F, "putFactory", PutFactoryOption, nullptr),
    ReadingRow(0x20, PutForm::NotImpl, GetCoolerVoltage, CoolerVoltage),
    HandlerRow(0x22, "putDeviceReset", PutDeviceReset, nullptr),
    HandlerRow(
        0x24, "putFocusPos", PutFocusPos,
        [](OptionContext& c, int32_t* out) { return *out = static_cast<int32_t>(c.cam.GetFocusPos()), kOk; },
        [](const OptionContext& c) { return Has(c, Capability::FocusMotor); },
        [](const OptionContext& c) { return Has(c, Capability::FocusMotor); }),
    HandlerRow(0x25, "putAfMode", PutAfMode, GetAfMode, AutoFocus, AutoFocus),
    Nothing(0x26),
    ReadingRow(
        0x27, PutForm::NotImpl, GetAfStatusWord, AutoFocus),
    HandlerRow(0x2B, "putNoPacketTimeout", PutNoPacketTimeout,
        [](OptionContext& c, int32_t* out) { return *out = static_cast<int32_t>(c.cam.noPacketTimeout.load()), kOk; }),
    ReadingRow(
        0x2C, PutForm::NotImpl, [](OptionContext& c, int32_t* out) { return GetPreciseLimit(c, out, true); },
        [](const OptionContext& c) { return Has(c, Capability::PreciseFrameRate); }),
    HandlerRow(
        0x2F, "putReload", PutReload,
        [](OptionContext&, int32_t*) { return kOk; }, [](const OptionContext& c) { return HasDeviceCap(c, kCapReload); },
        [](const OptionContext& c) { return HasDeviceCap(c, kCapReload); }),
    HandlerRow(0x30, "putCallbackThread", PutCallbackThread,
        [](OptionContext& c, int32_t* out) { return *out = c.handle.options.callbackThread.load(), kOk; }),
    HandlerRow(0x31, "putFrontDequeLength", PutFrontDequeLength,
        [](OptionContext& c, int32_t* out) { return *out = static_cast<int32_t>(c.handle.stream().frontLength()), kOk; }),
    ReadingRow(
        0x32, PutForm::NotImpl, [](OptionContext& c, int32_t* out) { return GetPreciseLimit(c, out, false); },
        [](const OptionContext& c) { return Has(c, Capability::PreciseFrameRate); }),
    ReadingRow(0x39, PutForm::NotImpl, DeviceReading<0x39>),
    // The status of the device's opening, 0x8000FFFF before it was opened; the figure is
    // written and the reading itself succeeds, as the named "OpenErrorCode" does.
    ReadingRow(0x3B, PutForm::Invalid,
            [](OptionContext& c, int32_t* out) { return *out = c.cam.openStatus.load(), kOk; }),
    Nothing(0x3C),
    HandlerRow(0x3D, "putFlush", PutFlush, nullptr),
    ReadingRow(0x3E, PutForm::Invalid, GetFramesLost),
    HandlerRow(
        0x3F, "putDumpCfg", PutDumpCfg,
        [](OptionContext& c, int32_t* out) { return *out = c.handle.autoSave.load() ? 1 : 0, kOk; }, nullptr, LiveTree),
    HandlerRow(0x41, "putBackDequeLength", PutBackDequeLength,
        [](OptionContext& c, int32_t* out) { return *out = static_cast<int32_t>(c.handle.stream().backLength()), kOk; }),
    ReadingRow(0x45, PutForm::NotImpl,
            [](OptionContext& c, int32_t* out) { return *out = static_cast<int32_t>(c.handle.stream().frontCount()), kOk; }),
    ReadingRow(0x46, PutForm::NotImpl,
            [](OptionContext& c, int32_t* out) { return *out = static_cast<int32_t>(c.handle.stream().backCount()), kOk; }),
    ReadingRow(0x47, PutForm::NotImpl,
            [](OptionContext& c, int32_t* out) {
              const transport::CUsb* usb = Usb(c);
              if (!usb) return kNotImplemented;
              *out = static_cast<int32_t>(usb->packetCount.load());
              return kOk;
            }),
    HandlerRow(0x48, "putFilterWheelSlot", PutFilterWheelSlot, GetFilterWheelSlot),
    HandlerRow(0x49, "putFilterWheelPosition", PutFilterWheelPosition, GetFilterWheelPosition),
    ReadingRow(0x4C, PutForm::NotImpl, DeviceReading<0x4C>),
    ReadingRow(0x4D, PutForm::NotImpl, DeviceReading<0x4D>),
    HandlerRow(0x4E, "putExposurePreDelay", PutDelay<0>, GetDelay<0>, nullptr,
        [](const OptionContext& c) { return HasDeviceCap(c, kCapDelays); }),
    HandlerRow(0x4F, "putExposurePostDelay", PutDelay<1>, GetDelay<1>, nullptr,
        [](const OptionContext& c) { return HasDeviceCap(c, kCapDelays); }),
    ReadingRow(0x50, PutForm::NotImpl, GetAeConverged),
    HandlerRow(0x52, "putLinePreDelay", PutDelay<2>, GetDelay<2>, nullptr,
        [](const OptionContext& c) { return HasDeviceCap(c, kCapDelays); }),
    HandlerRow(0x53, "putLinePostDelay", PutDelay<3>, GetDelay<3>, nullptr,
        [](const OptionContext& c) { return HasDeviceCap(c, kCapDelays); }),
    Nothing(0x59),
    HandlerRow(
        0x5A, "putGigeTimeout", PutGigeTimeout,
        [](OptionContext& c, int32_t* out) { return *out = c.handle.options.gigeTimeout.load(), kOk; }, Network,
        Network),
    // The answer is the device's EEPROM size itself.
    ReadingRow(0x5B, PutForm::Invalid, [](OptionContext& c, int32_t*) { return c.cam.GetEEPROMSize(); }),
    HandlerRow(0x5E, "putResetSensor", PutResetSensor, nullptr),
    HandlerRow(
        0x5F, "putISP", PutIsp, [](OptionContext& c, int32_t* out) { return *out = c.cfg ? c.cfg->ispEnable : 0, kOk; },
        nullptr, [](const OptionContext& c) { return Has(c, Capability::Isp); }),
    HandlerRow(0x6B, "putLensState", PutLensState, nullptr, AutoFocus),
    HandlerRow(
        0x71, "putGvcpTimeout",
        [](OptionContext& c, int32_t v) { return PutNamedWrite<20, 200>(c, "putGvcpTimeout", "gvcptimeout", v); },
        [](OptionContext& c, int32_t* out) { return GetNamed(c, "gvcptimeout", out); }, Network, Network),
    HandlerRow(
        0x72, "putGvcpRetry",
        [](OptionContext& c, int32_t v) { return PutNamedWrite<2, 20>(c, "putGvcpRetry", "gvcpretry", v); },
        [](OptionContext& c, int32_t* out) { return GetNamed(c, "gvcpretry", out); }, Network, Network),
    HandlerRow(
        0x73, "putGvspWaitPercent",
        [](OptionContext& c, int32_t v) {
          return PutNamedWrite<0, 100>(c, "putGvspWaitPercent", "gvspwaitpercent", v);
        },
        [](OptionContext& c, int32_t* out) { return GetNamed(c, "gvspwaitpercent", out); }, Network, Network),
    HandlerRow(
        0x74, "putResetSeqTimestamp",
        [](OptionContext& c, int32_t v) {
          KOV_LOG(Debug, "%s: %d", "putResetSeqTimestamp", v);
          return c.cam.bResetSeqTimestamp(static_cast<uint8_t>(v));
        },
        GetResetSeqTimestamp, [](const OptionContext& c) { return HasDeviceCap(c, kCapSeqTimestampReset); }),
    ReadingRow(
        0x77, PutForm::NotImpl,
        [](OptionContext& c, int32_t* out) { return *out = static_cast<int32_t>(c.cam.GetReadTime()), kOk; },
        [](const OptionContext& c) { return c.cam.GetReadTime() != 0; }),
    ReadingRow(
        0x79, PutForm::Invalid, [](OptionContext& c, int32_t*) { return c.cam.GetEEPROMSize(); },
        [](const OptionContext& c) { return HasDeviceCap(c, kCapEepromSize); }),
    ReadingRow(0x81, PutForm::NotImpl, DeviceReading<0x81>),
    ReadingRow(0x82, PutForm::NotImpl, DeviceReading<0x82>),
    ReadingRow(0x83, PutForm::NotImpl, DeviceReading<0x83>),
    ReadingRow(0x84, PutForm::Invalid,
            [](OptionContext& c, int32_t* out) {
              return *out = static_cast<int32_t>(c.handle.stream().stats().frontOverflow), kOk;
            }),
    ReadingRow(0x85, PutForm::Invalid,
            [](OptionContext& c, int32_t* out) {
              return *out = static_cast<int32_t>(c.handle.stream().stats().backOverflow), kOk;
            }),
    ReadingRow(
        0x86, PutForm::Invalid, [](OptionContext& c, int32_t* out) { return *out = c.cam.GetGpsState(), kOk; },
        [](const OptionContext& c) { return c.cam.GetGpsState() != 0; }),
    HandlerRow(
        0x87, "putLineLength", PutLineLength,
        [](OptionContext& c, int32_t* out) { return *out = static_cast<int32_t>(c.cam.GetLineLength()), kOk; },
        nullptr, [](const OptionContext& c) { return c.cam.GetLineLength() != 0; }),
    HandlerRow(
        0x88, "putScanDirection",
        [](OptionContext& c, int32_t v) {
          KOV_LOG(Debug, "%s: %u", "putScanDirection", static_cast<unsigned>(v));
          return c.cam.bSetScanDirection(static_cast<uint8_t>(v));
        },
        [](OptionContext& c, int32_t* out) { return c.cam.GetScanDirection(out); }),
    HandlerRow(0x8A, "putUserSet", PutUserSet, GetUserSet, [](const OptionContext& c) { return c.cam.GetUserSetCount() != 0; },
        [](const OptionContext& c) { return c.cam.GetUserSetCount() != 0; }),
    HandlerRow(
        0x1001, "putDigitalGain",
        [](OptionContext& c, int32_t v) {
          KOV_LOG(Debug, "%s: %d", "putDigitalGain", v);
          return c.cam.bSetDigitalGain(v);
        },
        [](OptionContext& c, int32_t* out) { return c.cam.GetDigitalGain(out); }),
    // The pipeline-side flag byte that this reads is never set here.
    ReadingRow(0x1002, PutForm::Invalid, [](OptionContext&, int32_t*) { return kNotImplemented; }),
    HandlerRow(
        0x1003, "putFpncHw",
        [](OptionContext& c, int32_t v) {
          KOV_LOG(Debug, "%s: %d", "putFpncHw", v);
          return c.cam.bSetFpncHw(v);
        },
        GetFpncHw, [](const OptionContext& c) { return HasDeviceCap(c, kCapFpncHw); }),
    HandlerRow(
        0x1004, "putHdrGain",
        [](OptionContext& c, int32_t v) {
          const auto high = static_cast<uint16_t>(static_cast<uint32_t>(v) >> 16);
          const auto low = static_cast<uint16_t>(v & 0xFFFF);
          KOV_LOG(Debug, "%s: %hu, %hu", "putHdrGain", high, low);
          return c.cam.bSetHdrGain(high, low);
        },
        nullptr),
    Nothing(0x1007),
    Nothing(0x1008),
    Nothing(0x1009),
    Nothing(0x100A),
    Nothing(0x100B),
    Nothing(0x100C),
    HandlerRow(
        0x100D, "putDfcHw",
        [](OptionContext& c, int32_t v) {
          if (!Network(c)) {
            KOV_LOG(Debug, "%s: %d", "putDfcHw", v);
            return NotImpl("putDfcHw");
          }
          return PutCorrectionHw(c, "putDfcHw", v, 0x20000, 0x10000);
        },
        nullptr),
    HandlerRow(
        0x100E, "putFfcHw",
        [](OptionContext& c, int32_t v) {
          if (!Network(c)) return kNotImplemented;
          return PutCorrectionHw(c, "putFfcHw", v, 0x2000000, 0x1000000);
        },
        nullptr),
    Nothing(0x100F),
    Nothing(0x1010),
};

}  // namespace

std::span<const OptionRow> HandleOptionRows() { return kRows; }

}  // namespace kov::settings
