/*
 * Moves the camera's settings between the running objects and the stored configuration, driven by
 * one table. A row joins a key with its type, condition, accessors, bounds, two order numbers and
 * its place in a preset record, so the flush and the restore work from the same entries. An open
 * restores in three stages: sizes, output form and binning; then exposure, trigger and the table's
 * rows; then black balance, the resend to the device, region, I/O lines and a named preset. Later
 * stages build keys and limits from what earlier ones restored.
 */
#include "settings/saved_settings.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "base/global_config.h"
#include "base/log.h"
#include "base/pixel_format.h"
#include "base/text.h"
#include "device/base_impl.h"
#include "device/option_dispatch.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_params.h"
#include "pipeline/pl_setter_support.h"
#include "settings/config_sources.h"
#include "settings/device_caps.h"
#include "settings/option_names.h"
#include "settings/preset.h"
#include "settings/preset_record.h"
#include "settings/saved_keys.h"
#include "store/implcfg.h"
#include "transport/cam.h"
#include "transport/io_lines.h"

namespace kov::settings {

// The capability bits are read from the device once, so the row conditions tested with one context
// see the same bits. The handle must already have its camera object.
SavedContext::SavedContext(device::BaseImpl& h) : HandleParts(h), caps(h.cam()->GetCaps()) {}

namespace {

bool Has(const SavedContext& c, Capability bit) { return c.model.has(bit); }
bool Always(const SavedContext&) { return true; }
// The low byte of the range's second value is the count: 0x0104 means 4 lanes.
uint32_t LaneCount(const SavedContext& c) { return c.cam.GetLaneRange().second & 0xFF; }

// The raw output switch as stored: 0 processed, 1 raw, -1 raw of the second kind.
int64_t GetRaw(const SavedContext& c) {
  // The second kind counts only while raw is on: raw 0 with raw2 1 still reads as 0.
  if (!c.cfg || !c.cfg->raw) return 0;
  return c.cfg->raw2 ? -1 : 1;
}
void SetRaw(SavedContext& c, int64_t v) {
  if (!c.cfg) return;
  // Both flags are written each time, so a change from -1 to 1 also clears the second kind. -1
  // gives raw 1 and raw2 1, 1 gives 1 and 0, and 0 clears both.
  c.cfg->raw = v != 0 ? 1 : 0;
  c.cfg->raw2 = v < 0 ? 1 : 0;
}

// Expands to two entries of a row, a getter and a setter for the same field, hence the comma
// between the lambdas. The setter casts to the field's own type without a check, so a value has to
// be brought into range before it gets here; the restore does that through Get.
#define KOV_FIELD(expr)                                    \
  [](const SavedContext& c) -> int64_t { return c.expr; }, \
      [](SavedContext& c, int64_t v) { c.expr = static_cast<std::remove_reference_t<decltype(c.expr)>>(v); }
// The limits are worked out when a row is used, not when the table is built, because many of them
// depend on the camera at hand.
#define KOV_BOUNDS(lo, hi)                   \
  [](const SavedContext& c) -> SavedBounds { \
    (void)c;                                 \
    return {lo, hi};                         \
  }
#define KOV_WHEN(expr)                \
  [](const SavedContext& c) -> bool { \
    (void)c;                          \
    return expr;                      \
  }

// Where a preset record keeps the setting, how it takes and fits it; then, for a device
// setting that applying keeps as it is, its log name and its device setter.
#define KOV_PRESET(offset, bytes, take, fit) offset, bytes, PresetTake::take, PresetFit::fit
// Offset 0 marks a row that has no place in a record; no setting can lie there, since a record
// begins with its name. The two nulls at the end already fill the log name and the setter, so
// neither KOV_APPLIED nor KOV_KEPT follows this one.
#define KOV_NO_PRESET 0, 0, PresetTake::Always, PresetFit::Keep, nullptr, nullptr
#define KOV_APPLIED nullptr, nullptr
// The lambda gives each device setter the same signature; the value is converted from int64_t to
// the setter's parameter type at the call.
#define KOV_KEPT(tag, setter) tag, [](transport::Cam& d, int64_t v) { d.setter(v); }

using T = SavedType;
using C = Capability;

// The keys of the device and the pipeline front. flushOrder is the order in which a
// stop writes them (after "PreviewSize" to "BinMethod", which the flush writes itself);
// restoreOrder the order in which an open reads them back.
const SavedRow kRows[] = {
    {"Binning", T::Uchar, 0, 2, Always, KOV_FIELD(cam.digitalBinning), KOV_BOUNDS(1, 255),
     [](const SavedContext&) -> int64_t { return 1; }, KOV_PRESET(333, 1, Always, DigitalBinning), KOV_APPLIED},
    {"Skip", T::Int, 1, 1, KOV_WHEN(Has(c, C::BinSkip)), KOV_FIELD(pl.binSkip), KOV_BOUNDS(0, 1), nullptr,
     KOV_PRESET(329, 1, Always, Keep), KOV_APPLIED},
    // The speed level is under pushLock: a setter or a start's resend may meet the flush.
    {"FrameRate", T::Ushort, 2, 0, Always, [](const SavedContext& c) -> int64_t { return c.pl.Speed(); },
     [](SavedContext& c, int64_t v) {
       std::lock_guard lock(c.pl.pushLock);
       c.pl.speed = static_cast<uint16_t>(v);
     },
     KOV_BOUNDS(0, c.model.info.maxSpeed), nullptr, KOV_PRESET(328, 1, Always, Clamp), KOV_APPLIED},
    {"Fan", T::Ushort, 3, 3, KOV_WHEN(Has(c, C::Fan)), KOV_FIELD(pl.fanSpeed), KOV_BOUNDS(0, c.model.info.maxFanSpeed),
     nullptr, KOV_PRESET(331, 1, Clamped, Clamp), KOV_APPLIED},
    {"TEC", T::Int, 4, 4, KOV_WHEN(Has(c, C::Cooler)), KOV_FIELD(pl.coolerOn), KOV_BOUNDS(0, 1), nullptr,
     KOV_PRESET(332, 1, Clamped, Keep), KOV_APPLIED},
    {"TECTarget", T::Int, 5, 5, KOV_WHEN(Has(c, C::Cooler)), KOV_FIELD(pl.tecTarget),
     [](const SavedContext& c) { return TecTargetBounds(c.model, c.cfg); }, nullptr, KOV_PRESET(336, 4, Clamped, Clamp),
     KOV_APPLIED},
    {"Heat", T::Ushort, 6, 6, KOV_WHEN(Has(c, C::Heater)), KOV_FIELD(pl.heater), KOV_BOUNDS(0, c.model.heaterMax),
     nullptr, KOV_PRESET(362, 1, IfApplies, ClampIfApplies), KOV_KEPT("SetHeat", bSetHeat)},
    {"LightSource", T::Ushort, 7, 7, KOV_WHEN(Has(c, C::LightSource)), KOV_FIELD(pl.lightSource),
     KOV_BOUNDS(0, c.model.lightSourceMax), nullptr, KOV_PRESET(369, 1, IfApplies, Keep),
     KOV_KEPT("SetLightSource", bSetLightSource)},
    {"BlackLevel", T::Ushort, 8, 8, KOV_WHEN(Has(c, C::BlackLevel)), KOV_FIELD(pl.blackLevel),
     KOV_BOUNDS(0, BlackLevelLimit(c.model)), nullptr, KOV_PRESET(334, 2, IfApplies, ClampIfApplies), KOV_APPLIED},
    {"HighFullwell", T::Int, 9, 9, KOV_WHEN(Has(c, C::HighFullWell)), KOV_FIELD(pl.modelSwitch), KOV_BOUNDS(0, 1),
     nullptr, KOV_PRESET(370, 1, IfApplies, Switch), KOV_APPLIED},
    {"LDC", T::Uchar, 10, 10, KOV_WHEN(HasCap(c.caps, kCapLdc)), KOV_FIELD(pl.deviceSwitch), nullptr, nullptr,
     KOV_PRESET(307, 1, IfApplies, Switch), KOV_APPLIED},
    {"LowPower", T::Int, 11, 11, KOV_WHEN(HasCap(c.caps, kCapLowPower)), KOV_FIELD(pl.lowPowerMode), KOV_BOUNDS(0, 1),
     nullptr, KOV_PRESET(379, 1, Always, KeepIfApplies), KOV_KEPT("SetLowPower", bSetLowPower)},
    {"LowPowerTime", T::Uint, 12, 12, KOV_WHEN(HasCap(c.caps, kCapLowPower) && c.model.lowPowerExpoTime != 0),
     KOV_FIELD(pl.lowPower), nullptr, nullptr, KOV_PRESET(384, 4, Always, KeepIfApplies), KOV_APPLIED},
    {"ReadoutMode", T::Uchar, 13, 13, KOV_WHEN(HasCap(c.caps, kCapReadoutMode)), KOV_FIELD(pl.readoutMode),
     KOV_BOUNDS(0, 1), nullptr, KOV_PRESET(380, 1, Always, Keep), KOV_KEPT("SetReadoutMode", bSetReadoutMode)},
    {"Raw", T::Int, 14, -1, Always, GetRaw, SetRaw, KOV_BOUNDS(-1, 1), nullptr, KOV_NO_PRESET},
    {"RGB", T::Int, 15, -1, Always, KOV_FIELD(pl.outputKind), KOV_BOUNDS(0, 5), nullptr, KOV_NO_PRESET},
    {"Denoise", T::Uchar, -1, 14, KOV_WHEN(HasCap(c.caps, kCapDenoise)), KOV_FIELD(pl.denoise), KOV_BOUNDS(0, 100),
     nullptr, KOV_PRESET(361, 1, Always, Clamp), KOV_APPLIED},
    {"UsmStrength", T::Ushort, -1, 15, Always, KOV_FIELD(pl.sharpenStrength), KOV_BOUNDS(0, 500), nullptr,
     KOV_PRESET(364, 2, Always, Clamp), KOV_APPLIED},
    {"UsmRadius", T::Uchar, -1, 16, Always, KOV_FIELD(pl.sharpenRadius), KOV_BOUNDS(1, 10), nullptr,
     KOV_PRESET(366, 1, Always, Clamp), KOV_APPLIED},
    {"UsmThreshold", T::Uchar, -1, 17, Always, KOV_FIELD(pl.sharpenThreshold), KOV_BOUNDS(0, 255), nullptr,
     KOV_PRESET(367, 1, Always, Keep), KOV_APPLIED},
    {"HdrK", T::Ushort, -1, 18, KOV_WHEN(HasCap(c.caps, kCapHdr)), KOV_FIELD(pl.hdrCurrent[0]), KOV_BOUNDS(1, 25500),
     nullptr, KOV_PRESET(372, 2, Always, Clamp), KOV_APPLIED},
    {"HdrB", T::Ushort, -1, 19, KOV_WHEN(HasCap(c.caps, kCapHdr)), KOV_FIELD(pl.hdrCurrent[1]), KOV_BOUNDS(0, 65535),
     nullptr, KOV_PRESET(374, 2, Always, Keep), KOV_APPLIED},
    {"HdrThreshold", T::Ushort, -1, 20, KOV_WHEN(HasCap(c.caps, kCapHdr)), KOV_FIELD(pl.hdrCurrent[2]),
     KOV_BOUNDS(0, 4094), nullptr, KOV_PRESET(376, 2, Always, Clamp), KOV_APPLIED},
    {"GlobalResetMode", T::Int, -1, 21, KOV_WHEN(HasCap(c.caps, kCapGlobalReset)),
     [](const SavedContext& c) -> int64_t { return c.pl.globalReset; },
     [](SavedContext& c, int64_t v) { c.pl.globalReset = v != 0 ? 1 : 0; }, nullptr, nullptr, KOV_NO_PRESET},
    {"Overclock", T::Uchar, -1, 22, KOV_WHEN(c.cam.GetOverClock() != 0), KOV_FIELD(pl.overclock),
     KOV_BOUNDS(0, c.cam.GetOverClock()), nullptr, KOV_PRESET(378, 1, Always, Clamp),
     KOV_KEPT("SetOverclock", bSetOverClock)},
    {"BitRange", T::Uchar, -1, 23, KOV_WHEN(HasCap(c.caps, kCapBitRange)), KOV_FIELD(pl.bitRange), KOV_BOUNDS(0, 16),
     nullptr, KOV_PRESET(383, 1, Always, Keep), KOV_KEPT("SetBitRange", bSetBitRange)},
    {"CDS", T::Uchar, -1, 24, KOV_WHEN(HasCap(c.caps, kCapCds)), KOV_FIELD(pl.cds), KOV_BOUNDS(0, c.model.cdsMax),
     nullptr, KOV_PRESET(381, 1, Always, ClampIfApplies), KOV_KEPT("SetCDS", bSetCDS)},
    // A lane index selects one of the device's lanes, so it stays below their count.
    {"Lane", T::Uchar, -1, 25, KOV_WHEN(LaneCount(c) != 0), KOV_FIELD(pl.lane), KOV_BOUNDS(0, LaneCount(c) - 1),
     nullptr, KOV_PRESET(389, 1, Always, IndexOrZero), KOV_APPLIED},
    {"AntiBlooming", T::Uchar, -1, 26, KOV_WHEN(c.model.antiBloomingMax != 0), KOV_FIELD(pl.antiBlooming),
     KOV_BOUNDS(0, c.model.antiBloomingMax), nullptr, KOV_PRESET(392, 1, Always, Clamp),
     KOV_KEPT("SetAntiBlooming", bSetAntiBlooming)},
    {"VoltageBias", T::Ushort, -1, 27, KOV_WHEN(c.model.voltageBias.max != 0), KOV_FIELD(pl.voltageBias[0]),
     KOV_BOUNDS(c.model.voltageBias.min, c.model.voltageBias.max),
     [](const SavedContext& c) -> int64_t { return c.pl.voltageBias[1]; }, KOV_PRESET(390, 2, Always, Clamp),
     KOV_KEPT("SetVoltageBias", bSetVoltageBias)},
    {"Taillight", T::Uchar, -1, 28, KOV_WHEN(HasCap(c.caps, kCapTailLight)), KOV_FIELD(pl.tailLight), KOV_BOUNDS(0, 1),
     nullptr, KOV_NO_PRESET},
    {"OperationMode", T::Uchar, -1, 30, KOV_WHEN(c.model.operationModeMax != 0), KOV_FIELD(pl.operationMode),
     KOV_BOUNDS(1, c.model.operationModeMax), nullptr, KOV_PRESET(394, 1, Always, AtMost),
     KOV_KEPT("SetOperationMode", bSetOperationMode)},
    {"TDITriggerMode", T::Uchar, -1, 31, KOV_WHEN(c.model.tdiTriggerModeMax != 0), KOV_FIELD(pl.tdiTriggerMode),
     KOV_BOUNDS(1, c.model.tdiTriggerModeMax), nullptr, KOV_PRESET(395, 1, Always, AtMost),
     KOV_KEPT("SetTDITriggerMode", bSetTDITriggerMode)},
    {"TDIStage", T::Ushort, -1, 32, KOV_WHEN(c.model.tdiStageMax != 0), KOV_FIELD(pl.tdiStage),
     KOV_BOUNDS(1, c.model.tdiStageMax), nullptr, KOV_PRESET(312, 2, Always, ClampIfApplies),
     KOV_KEPT("SetTDIStage", bSetTDIStage)},
    {"FrameInterval", T::Uint, -1, 33, KOV_WHEN(c.model.frameInterval.max != 0), KOV_FIELD(pl.frameInterval),
     KOV_BOUNDS(c.model.frameInterval.min, c.model.frameInterval.max), nullptr, KOV_PRESET(316, 4, Always, Clamp),
     KOV_KEPT("SetFrameInterval", bSetFrameInterval)},
};

#undef KOV_FIELD
#undef KOV_BOUNDS
#undef KOV_WHEN
#undef KOV_PRESET
#undef KOV_NO_PRESET
#undef KOV_APPLIED
#undef KOV_KEPT

// The scan type has no field of its own: the handle keeps what the device took.
constexpr int8_t kScanTypeOrder = 29;

// Collects the rows whose chosen order is not negative and sorts them by it. An order of -1 leaves
// a row out: Raw and RGB are flushed from the table but not restored from it, as
// RestoreSavedBefore reads them itself. The two orders may differ for one row; FrameRate has 2 for
// the flush and 0 for the restore. The pointers lead into the static table and stay valid.
std::vector<const SavedRow*> Ordered(int8_t SavedRow::*order) {
  std::vector<const SavedRow*> rows;
  for (const SavedRow& r : kRows)
    if (r.*order >= 0) rows.push_back(&r);
  std::sort(rows.begin(), rows.end(), [&](const SavedRow* a, const SavedRow* b) { return a->*order < b->*order; });
  return rows;
}

// The row's type picks the store call, so a value is written in the form in which Get reads it
// back. The casts keep only the low bits, so the row's getter has to return a value that fits its
// type.
void Put(Implcfg& cfg, const char* key, SavedType type, int64_t v) {
  switch (type) {
    case T::Int: cfg.putInt(key, static_cast<int32_t>(v)); break;
    case T::Uint: cfg.putUint(key, static_cast<uint32_t>(v)); break;
    case T::Uchar: cfg.putUchar(key, static_cast<uint8_t>(v)); break;
    case T::Ushort: cfg.putUshort(key, static_cast<uint16_t>(v)); break;
  }
}

// The stored value of a key with the row's getter: the default when absent, clamped
// into the bounds when present.
int64_t Get(const Implcfg& cfg, const char* key, SavedType type, int64_t def, const SavedBounds* b) {
  // Cuts the row's bounds to what the type can hold before they are cast. An upper bound of 300 on
  // a Uchar row becomes 255; cast directly it would turn into 44. A row without bounds gets the
  // whole range of its type.
  auto clampTo = [&](int64_t lo, int64_t hi) {
    return b ? SavedBounds{std::max(b->min, lo), std::min(b->max, hi)} : SavedBounds{lo, hi};
  };
  switch (type) {
    case T::Int: {
      const SavedBounds r = clampTo(INT32_MIN, INT32_MAX);
      return cfg.getIntRange(key, static_cast<int32_t>(def), static_cast<int32_t>(r.min), static_cast<int32_t>(r.max));
    }
    case T::Uint: {
      const SavedBounds r = clampTo(0, UINT32_MAX);
      return cfg.getUintRange(key, static_cast<uint32_t>(def), static_cast<uint32_t>(r.min),
                              static_cast<uint32_t>(r.max));
    }
    case T::Uchar: {
      const SavedBounds r = clampTo(0, 255);
      return cfg.getUcharRange(key, static_cast<uint8_t>(def), static_cast<uint8_t>(r.min),
                               static_cast<uint8_t>(r.max));
    }
    case T::Ushort: {
      const SavedBounds r = clampTo(0, 65535);
      return cfg.getUshortRange(key, static_cast<uint16_t>(def), static_cast<uint16_t>(r.min),
                                static_cast<uint16_t>(r.max));
    }
  }
  return def;
}

// The hardware binning choice as indices into the device's lists.
struct HwBinning {
  // The two indices point into these lists. 0 is the first entry, and also the result when the
  // current choice cannot be read or is not in the list.
  std::vector<std::string> values, methods;
  uint8_t value = 0, method = 0;
};
HwBinning CurrentHwBinning(SavedContext& c) {
  HwBinning b{c.cam.GetBinning(), c.cam.GetBinningMethod()};
  const char* value = nullptr;
  const char* method = nullptr;
  // The handle reports its binning as text, so the index is found by comparing names; either
  // pointer may still be null and is tested before it is compared.
  if (Succeeded(c.handle.get_Binning(&value, &method))) {
    for (size_t i = 0; i < b.values.size(); ++i)
      if (value && b.values[i] == value) b.value = static_cast<uint8_t>(i);
    for (size_t i = 0; i < b.methods.size(); ++i)
      if (method && b.methods[i] == method) b.method = static_cast<uint8_t>(i);
  }
  return b;
}

const char* OutputName(int32_t kind) {
  static constexpr const char* kNames[] = {"rgb24", "rgb48", "rgb32", "gray8", "gray16", "rgb64"};
  // A kind outside 0 to 5 gives a word for the log instead of a read past the table.
  return kind >= 0 && kind < 6 ? kNames[kind] : "bad";
}

// Callers with a single placeholder pass 0 for b, an extra argument that snprintf ignores. Io%ux%u
// with 1 and 4 gives Io1x4. A key longer than 47 characters would be cut.
std::string KeyOf(const char* format, unsigned a, unsigned b) {
  char key[48];
  std::snprintf(key, sizeof key, format, a, b);
  return key;
}

// The precise frame-rate key of the current pixel format and resolution.
std::string PreciseKey(const pipeline::PlBase& pl) { return KeyOf("Precise%u%u", pl.pixelFormat, pl.resolution); }

// The key suffix of the region: the resolution, and the hardware binning divisors
// when the device offers several.
std::string RoiKey(const SavedContext& c, const char* base) {
  char key[48];
  // With several binning values, resolution 1 at 2 by 2 turns roi into roi122; otherwise the key
  // is roi1. Each binning thus has its own region, and whatever stores a region must build its
  // keys in the same way.
  if (c.cam.GetBinning().size() >= 2)
    std::snprintf(key, sizeof key, "%s%u%u%u", base, unsigned{c.pl.resolution}, unsigned{c.cam.hwBinX},
                  unsigned{c.cam.hwBinY});
  else
    std::snprintf(key, sizeof key, "%s%u", base, unsigned{c.pl.resolution});
  return key;
}

void RestoreIoLines(SavedContext& c) {
  // Line settings need a loaded tree to read from, lines in the model and a line object in the
  // device.
  if (!c.cfg || !c.cfg->hasTree() || c.model.info.ioLineCount == 0 || !c.cam.IoLines()) return;
  constexpr unsigned kTriggerSource = 14;
  // The stored trigger source is only kept by the device here; no register is written.
  const uint8_t source = c.cfg->getUcharRange(KeyOf("Io%ux%u", 0, kTriggerSource).c_str(), 5, 0, 5);
  c.cam.IoLines()->bKeepTriggerSource(source);
  int out = 0;
  static constexpr unsigned kWritable[] = {4,  6,  8,  10, 12, 14, 16, 18, 20, 22, 30,
                                           32, 34, 36, 38, 40, 48, 50, 52, 54, 56};
  static constexpr unsigned kOnce[] = {10, 18, 20, 22, 30, 48, 52, 54, 56};
  for (unsigned line = 0; line < c.model.info.ioLineCount; ++line) {
    for (unsigned code : kWritable) {
      if (line != 0 && std::find(std::begin(kOnce), std::end(kOnce), code) != std::end(kOnce)) continue;
      // With god set the trigger source is kept, as done above, but not sent through IoControl.
      if (code == kTriggerSource && c.cfg->god) continue;
      const char* name = transport::IoCodeName(code);
      if (!name) continue;
      // Without a known maximum, hi stays -1, which the cast below turns into 0xFFFFFFFF, so the
      // stored value has no upper limit. The default falls back to the minimum, which is why the
      // minimum is looked up before it.
      int32_t lo = 0, hi = -1, def = 0;
      const std::string n = name;
      if (Failed(FindOptionLimit(n + "Min", &lo))) lo = 0;
      if (Failed(FindOptionLimit(n + "Max", &hi))) hi = -1;
      if (Failed(FindOptionLimit(n + "Def", &def))) def = lo;
      const uint32_t value = c.cfg->getUintRange(KeyOf("Io%ux%u", line, code).c_str(), static_cast<uint32_t>(def),
                                                 static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
      // A code with nothing stored is sent too, with its default. Neither the result nor the value
      // left in out is looked at, so one refused code does not stop the rest.
      c.handle.IoControl(line, code, static_cast<int>(value), &out);
    }
  }
}

// The preset named by the open parameters: "factory" in any case, or a record name.
void ApplyOpenPreset(SavedContext& c) {
  if (!c.cfg || !c.cfg->hasTree() || c.cfg->presetName.empty()) return;
  const std::string& name = c.cfg->presetName;
  uint32_t index = kFactoryPreset;
  if (!EqualsIgnoreCase(name, "factory")) {
    const auto& list = c.pl.records;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& r) {
      // The name is at the start of the record. The comparison ends at 128 bytes, where the
      // parameter block begins, so a name without a terminator does not run on into the block.
      return std::strncmp(reinterpret_cast<const char*>(r.data()), name.c_str(), 128) == 0;
    });
    if (it == list.end()) {
      KOV_LOG(Debug, "%s: preset not found", "postCfg");
      return;
    }
    // The position in the record list is the index that PresetFill expects; the factory preset
    // keeps its special index instead.
    index = static_cast<uint32_t>(it - list.begin());
  }
  PresetRecord record{};
  // When the record cannot be filled, the settings restored so far stay in force.
  if (PresetFill(c.handle, index, record) != 0) return;
  PresetApply(c.handle, record);
  // The region's keys contain the resolution and the binning, so the region is looked up again
  // once the record has been applied.
  RestoreRoiCfg(c.handle);
}

}  // namespace

// The rows come in table order, which is neither the flush nor the restore order; those come from
// Ordered.
std::span<const SavedRow> SavedRows() { return kRows; }

// The name must match exactly, case included. A null key gives nullptr, as an unknown one does.
const SavedRow* FindSavedRow(const char* key) {
  for (const SavedRow& r : kRows)
    if (key && std::strcmp(r.key, key) == 0) return &r;
  return nullptr;
}

// Reads only the row's own bytes and leaves the upper ones zero. A 4-byte Int is converted back to
// signed: a cooler target of -50 is stored as 0xFFFFFFCE and would otherwise read as 4294967246.
// Narrower fields are read as unsigned whatever the row's type.
int64_t PresetValue(const uint8_t* record, const SavedRow& row) {
  uint32_t v = 0;  // the record is little-endian, as the host
  std::memcpy(&v, record + row.presetOffset, std::min<size_t>(row.presetBytes, sizeof v));
  if (row.type == T::Int && row.presetBytes == 4) return static_cast<int32_t>(v);
  return v;
}

// Writes the low bytes of the value and touches nothing beside them: 300 in the 2-byte black level
// puts 2C at byte 334 and 01 at byte 335. A value too wide for its field loses its upper bytes, so
// it has to fit beforehand.
void PutPresetValue(uint8_t* record, const SavedRow& row, int64_t value) {
  const auto v = static_cast<uint32_t>(value);
  std::memcpy(record + row.presetOffset, &v, std::min<size_t>(row.presetBytes, sizeof v));
}

// 0 is the answer both for a stored zero and for a key that is unknown or has no place in the
// record.
int64_t PresetValue(const uint8_t* record, const char* key) {
  const SavedRow* row = FindSavedRow(key);
  return row && row->presetOffset ? PresetValue(record, *row) : 0;
}

// The limit is 31 for 8 bits and doubles with each further bit: 31 * 4 = 124 for 10 bits, 31 * 16
// = 496 for 12, 31 * 256 = 7936 for 16. The first format that matches decides.
uint16_t BlackLevelLimit(const Model& m) {
  if (m.hasAny(Bits({C::Raw10, C::Raw10Pack}))) return 124;
  if (m.has(C::Raw11)) return 248;
  if (m.hasAny(Bits({C::Raw12, C::Gmcy12, C::Raw12Pack}))) return 496;
  if (m.hasAny(Bits({C::Raw14, C::Raw14Pack}))) return 1984;
  if (m.has(C::Raw16)) return 7936;
  return 31;
}

SavedBounds TecTargetBounds(const Model& m, const Implcfg* cfg) {
  // A stored limit below the lowest target means unset.
  const int32_t lo = cfg && cfg->minTecTarget >= kTecTargetLowest ? cfg->minTecTarget : m.tecTarget.min;
  const int32_t hi = cfg && cfg->maxTecTarget >= kTecTargetLowest ? cfg->maxTecTarget : m.tecTarget.max;
  // The range is kept from turning inside out when only one end is stored: a stored minimum of 200
  // with a model maximum of 150 gives 200 to 200.
  return {lo, std::max(lo, hi)};
}

// The handle's copy changes only when the device took the type, so a refused one leaves the
// earlier value, and RestoreSavedAfter sends that copy again.
Status SendScanType(device::BaseImpl& handle, uint8_t type) {
  const Status s = handle.cam()->bSetScanType(type);
  if (Succeeded(s)) handle.roi().scanType = type;
  return s;
}

// Turns a stored number into a byte the setter takes. 0x43, factor 3 with method 0x40, and plain 4
// come back unchanged; 0x41 fits no case and becomes 1, as does 0.
uint8_t RestoredBinning(int32_t stored) {
  // Every byte the digital-binning setter takes comes back as it was: a factor of 2 to
  // 8 with no method, the 0x40 or the 0x80 method.
  const int32_t factor = stored & 0x0F, method = stored & 0xF0;
  if (stored >= 0 && stored <= 0xFF && factor >= 2 && factor <= 8 && (method == 0 || method == 0x40 || method == 0x80))
    return static_cast<uint8_t>(stored);
  // 0x81 itself has factor 1 and fails the test above, so it is kept here. Other bytes with the
  // 0x80 bit and a bad factor, such as 0x89, also end up as 0x81.
  if (stored & 0x80) return 0x81;
  return stored >= 1 && stored <= 8 ? static_cast<uint8_t>(stored) : 1;
}

// Copies the current settings into the configuration object: sizes and binning, the rows in flush
// order, the engine's parameters, then the black balance. It needs only the configuration object,
// not a loaded tree as the restoring functions do.
void FlushCfg(device::BaseImpl& handle) {
  SavedContext c(handle);
  if (!c.cfg) return;
  Implcfg& cfg = *c.cfg;
  const auto& info = c.model.info;
  // With a single preview size there is no choice to keep. RestoreSavedBefore makes the same count
  // tests before it reads these keys, so the two have to change together.
  if (info.previewCount >= 2) cfg.putUint("PreviewSize", c.pl.resolution);
  if (info.previewCount >= 2 && info.stillCount >= 2) {
    unsigned still = 0;
    handle.get_eStillSize(&still);
    cfg.putUchar("StillSize", static_cast<uint8_t>(still));
  }
  const HwBinning bin = CurrentHwBinning(c);
  if (bin.values.size() >= 2) {
    cfg.putUchar("BinValue", bin.value);
    if (bin.methods.size() >= 2) cfg.putUchar("BinMethod", bin.method);
  }
  KOV_LOG(Debug, "%s", "FlushCfg");
  for (const SavedRow* r : Ordered(&SavedRow::flushOrder)) {
    // A row that does not apply writes nothing, so a value already stored under its key stays
    // there.
    if (!r->applies(c)) continue;
    Put(cfg, r->key, r->type, r->get(c));
    // The precise frame rate and the bandwidth follow the frame rate.
    if (std::strcmp(r->key, "FrameRate") == 0 && c.model.has(C::PreciseFrameRate)) {
      // The key names the pixel format and the resolution: format 2 at resolution 1 is Precise21.
      // Each such pair keeps its own frame rate.
      cfg.putUint(PreciseKey(c.pl).c_str(), c.pl.precise);
      if (!c.model.hasAny(Bits({C::Transport51, C::Transport52}))) cfg.putUchar("Bandwidth", c.pl.bandwidth);
    }
  }
  // The engine in engine8 is saved when there is one, and engine16 only in its absence.
  if (auto e = c.pl.engine8) {
    pipeline::SavePipelineCfg(*e);
  } else if (auto e16 = c.pl.engine16) {
    pipeline::SavePipelineCfg(*e16);
  }
  uint16_t offsets[3];
  // The offsets are copied under the parameter lock and stored after it is released. Without an
  // engine the array is never filled, so the returned flag has to guard the save.
  const bool engine = pipeline::setter::WithEngine(c.pl, [&](auto& e) {
    std::lock_guard lock(e.paramLock);
    std::copy(e.cfg.blackBalance, e.cfg.blackBalance + 3, offsets);
  });
  if (engine) c.pl.SaveBlackBalance(offsets, c.pl.pixelFormat);
}

// First stage of a restore. It settles the resolution, output form and binning, on which the
// limits and key names of the later stages depend.
void RestoreSavedBefore(device::BaseImpl& handle) {
  SavedContext c(handle);
  // The flush hook and the dispatch table are set before the test for a loaded tree, so a camera
  // with nothing stored yet still gets both.
  handle.flushCfg = [&handle] { FlushCfg(handle); };
  InstallSavedSettings();
  Implcfg* cfg = c.cfg && c.cfg->hasTree() ? c.cfg : nullptr;
  const auto& info = c.model.info;
  if (!cfg) return;

  // The current still size is the default, so an absent key puts the same size again.
  if (info.previewCount >= 2 && info.stillCount >= 2) {
    unsigned still = 0;
    handle.get_eStillSize(&still);
    handle.put_eStillSize(cfg->getUintRange("StillSize", still, 0, info.stillCount - 1));
  }
  if (info.previewCount >= 2) {
    c.pl.resolution = static_cast<uint8_t>(cfg->getUintRange("PreviewSize", c.pl.resolution, 0, info.previewCount - 1));
    // Models that give exposure limits per resolution take those of the restored one.
    if (c.model.exposureRows) {
      // The row follows the resolution restored just above, so this cannot move before it.
      // RestoreSavedDevice then holds the stored exposure times to these limits.
      const Range<uint32_t>& row = c.model.exposureRows[c.pl.resolution];
      c.pl.exposureMin = row.min, c.pl.exposureMax = row.max, c.pl.exposureDefault = row.def;
    }
  }
  // With god set, the output form stays as the handle has it and the stored Raw and RGB are not
  // read.
  if (!cfg->god) {
    const int32_t raw = cfg->getIntRange("Raw", 0, -1, 1);
    KOV_LOG(Debug, "%s: raw = %d", "PlbFirstOpen2", raw);
    SetRaw(c, raw);
    const int32_t rgb = cfg->getIntRange("RGB", 0, 0, 5);
    c.pl.outputKind = static_cast<uint8_t>(rgb);
    KOV_LOG(Debug, "%s: %d(%s)", "SetRGB", rgb, OutputName(rgb));
  }
  const HwBinning bin = CurrentHwBinning(c);
  if (bin.values.size() >= 2) {
    // The upper bound is the last index of the present list, so an index stored for a longer list
    // is clamped before it is used: a stored 5 with 3 values becomes 2.
    const uint8_t value = cfg->getUcharRange("BinValue", 0, 0, static_cast<uint8_t>(bin.values.size() - 1));
    const char* method = nullptr;
    if (bin.methods.size() >= 2) {
      const uint8_t m = cfg->getUcharRange("BinMethod", 0, 0, static_cast<uint8_t>(bin.methods.size() - 1));
      // Points into bin, which outlives the call below. With fewer than two methods the pointer
      // stays null.
      method = bin.methods[m].c_str();
      KOV_LOG(Debug, "%s: bin = %hhu(%s), %hhu(%s)", "PlbFirstOpen2", value, bin.values[value].c_str(), m, method);
    } else {
      KOV_LOG(Debug, "%s: bin = %hhu(%s)", "PlbFirstOpen2", value, bin.values[value].c_str());
    }
    handle.put_Binning(bin.values[value].c_str(), method);
  }
}

// Second stage of a restore: exposure times and trigger mode first, then the table's rows in
// restore order. Most rows only fill fields here; RestoreSavedAfter sends them to the device.
void RestoreSavedDevice(device::BaseImpl& handle) {
  SavedContext c(handle);
  Implcfg* cfg = c.cfg && c.cfg->hasTree() ? c.cfg : nullptr;
  if (!cfg) return;
  if (c.model.hasAny(Bits({C::TriggerSoftware, C::TriggerExternal}))) {
    // These limits may come from the row of the restored resolution, so RestoreSavedBefore has to
    // run first.
    const uint32_t lo = c.pl.exposureMin, hi = c.pl.exposureMax;
    if (cfg->god) {
      c.pl.videoExposure = cfg->getUintRange("VideoModeTime", c.pl.videoExposure, lo, std::min<uint32_t>(hi, 5000000));
      c.pl.triggerExposure = cfg->getUintRange("TriggerModeTime", c.pl.triggerExposure, lo, hi);
    } else {
      pipeline::PlBase::CfgTryGetUInt(cfg, "VideoModeTime", &c.pl.videoExposure, lo, hi);
      pipeline::PlBase::CfgTryGetUInt(cfg, "TriggerModeTime", &c.pl.triggerExposure, lo, hi);
      uint32_t mode = static_cast<uint32_t>(cfg->getIntRange("TriggerMode", Config().TriggerMode.load(), 0, 4));
      uint8_t mixed = 0;
      // The mode is passed by pointer and may come back changed, so the device gets the value
      // after the check. A refused mode leaves both the trigger mode and the mixed flag as they
      // were.
      if (Succeeded(c.pl.ValidateTriggerMode(&mode, &mixed))) {
        c.cam.setTriggerMode(static_cast<uint8_t>(mode));
        KOV_LOG(Debug, "%s: %hhu", "bTriggerMode", static_cast<uint8_t>(mode));
        c.cam.mixedTrigger = mixed;
        KOV_LOG(Debug, "%s: %d", "IsTriggerMix", int{mixed});
      }
    }
  }

  for (const SavedRow* r : Ordered(&SavedRow::restoreOrder)) {
    // No row has order 29, so the scan type is sent when the loop reaches the row with order 30.
    // The test stands before the applies check because that row's own setting may be missing on a
    // model that has a scan type. Some row must keep order 30 for this to run.
    if (r->restoreOrder == kScanTypeOrder + 1 && c.model.scanTypeMax != 0) {
      // The scan type sits between the tail light and the operation mode.
      const uint8_t scan = cfg->getUcharRange("ScanType", c.model.scanTypeDefault, 0, c.model.scanTypeMax);
      SendScanType(handle, scan);
    }
    // The condition comes before the bounds, since some bounds make sense only when it holds: the
    // lane limit is the lane count minus 1, which would wrap around for a count of 0.
    if (!r->applies(c)) continue;
    const SavedBounds b = r->bounds ? r->bounds(c) : SavedBounds{INT32_MIN, UINT32_MAX};
    // An absent key takes the row's fixed default if it has one, as Binning does with 1; otherwise
    // the current value is read and set again.
    const int64_t def = r->fallback ? r->fallback(c) : r->get(c);
    int64_t v = Get(*cfg, r->key, r->type, def, r->bounds ? &b : nullptr);
    // Clamping to 1 to 255 still lets through bytes with no valid factor or method, so the value
    // is fitted once more.
    if (std::strcmp(r->key, "Binning") == 0) v = RestoredBinning(static_cast<int32_t>(v));
    if (std::strcmp(r->key, "HighFullwell") == 0 || std::strcmp(r->key, "LowPower") == 0) v = v != 0;
    r->set(c, v);
    // These two reach the device as they are read, in their place in the order.
    if (std::strcmp(r->key, "ReadoutMode") == 0) c.cam.bSetReadoutMode(c.pl.readoutMode);
    if (std::strcmp(r->key, "Taillight") == 0) c.cam.bSetTaillight(c.pl.tailLight);
  }
  // An absent key keeps the current sharpening, which must lie in range too.
  c.pl.sharpenStrength = std::min<uint16_t>(c.pl.sharpenStrength, 500);
  c.pl.sharpenRadius = std::clamp<uint8_t>(c.pl.sharpenRadius, 1, 10);
}

// Last stage of a restore. The part that sends values to the device does not depend on a loaded
// tree, so a camera with nothing stored also gets the current fields.
void RestoreSavedAfter(device::BaseImpl& handle) {
  SavedContext c(handle);
  Implcfg* cfg = c.cfg && c.cfg->hasTree() ? c.cfg : nullptr;
  if (cfg) {
    if (c.model.has(C::PreciseFrameRate)) {
      // The key contains the pixel format and the resolution, so both must be final by now.
      c.pl.precise = cfg->getUint(PreciseKey(c.pl).c_str(), c.pl.precise);
      if (!c.model.hasAny(Bits({C::Transport51, C::Transport52})))
        c.pl.bandwidth = cfg->getUcharRange("Bandwidth", c.pl.bandwidth, 1, 100);
    }
    const uint8_t p = c.pl.pixelFormat;
    // An offset may reach the largest sample of the format: 12 bits give 4095, and formats that
    // are not wide give 255. The format's entry is looked up only in the wide case.
    const uint16_t max =
        pipeline::IsWideFormat(p) ? static_cast<uint16_t>((1u << FindPixelFormat(p)->bits) - 1) : uint16_t{255};
    uint16_t bb[3];
    if (c.model.has(C::Mono)) {
      // A mono model has one offset, read from the green key and copied to all three channels.
      bb[0] = bb[1] = bb[2] = cfg->getUshortRange(KeyOf("BBG%u", p, 0).c_str(), 0, 0, max);
    } else {
      bb[0] = cfg->getUshortRange(KeyOf("BBR%u", p, 0).c_str(), 0, 0, max);
      bb[1] = cfg->getUshortRange(KeyOf("BBG%u", p, 0).c_str(), 0, 0, max);
      bb[2] = cfg->getUshortRange(KeyOf("BBB%u", p, 0).c_str(), 0, 0, max);
    }
    // Without an engine the values read are dropped. With one, the three offsets change together
    // under the parameter lock.
    pipeline::setter::WithEngine(c.pl, [&](auto& e) {
      KOV_LOG(Debug, "%s: %d, %d, %d", "PL_SetBlackBalance", bb[0], bb[1], bb[2]);
      std::lock_guard lock(e.paramLock);
      std::copy(bb, bb + 3, e.cfg.blackBalance);
    });
  }
  if (c.model.hasAny(Bits({C::Transport45, C::Transport46, C::Transport47, C::Transport48, C::Transport51,
                           C::Transport52, C::Transport61}))) {
    // The conditions match those of the table's rows, so a device is not sent a setting that its
    // row would have skipped.
    transport::Cam& d = c.cam;
    if (d.GetOverClock() != 0) d.bSetOverClock(c.pl.overclock);
    if (c.model.has(C::LowNoise)) d.bSetStillMode(0);
    if (HasCap(c.caps, kCapLowPower)) d.bSetLowPower(c.pl.lowPowerMode);
    if (HasCap(c.caps, kCapCds)) d.bSetCDS(c.pl.cds);
    if (HasCap(c.caps, kCapBitRange)) d.bSetBitRange(c.pl.bitRange);
    if (HasCap(c.caps, kCapTailLight)) d.bSetTaillight(c.pl.tailLight);
    if (HasCap(c.caps, kCapSeqTimestamp)) d.bSetModeSeqTimestamp(handle.options.modeSeqTimestamp.load());
    if (LaneCount(c) != 0) d.bSetLaneNumber(c.pl.lane);
    if (c.model.antiBloomingMax) d.bSetAntiBlooming(c.pl.antiBlooming);
    if (c.model.voltageBias.max) d.bSetVoltageBias(c.pl.voltageBias[0]);
    if (c.model.scanTypeMax) d.bSetScanType(handle.roi().scanType);
    if (c.model.operationModeMax) d.bSetOperationMode(c.pl.operationMode);
    if (c.model.tdiTriggerModeMax) d.bSetTDITriggerMode(c.pl.tdiTriggerMode);
    if (c.model.tdiStageMax) d.bSetTDIStage(c.pl.tdiStage);
    if (c.model.frameInterval.max) d.bSetFrameInterval(c.pl.frameInterval);
  }
  RestoreRoiCfg(handle);
  RestoreIoLines(c);
  // Last, so that the pipeline object it needs exists and nothing restored after it
  // undoes it.
  ApplyOpenPreset(c);
}

// Puts back the region saved for the present resolution and binning, or clears a region that no
// longer belongs to it. It runs at the end of an open, after a preset and on request through the
// dispatch table, and does nothing when god is set.
void RestoreRoiCfg(device::BaseImpl& handle) {
  SavedContext c(handle);
  if (!c.cfg || !c.cfg->hasTree() || c.cfg->god) return;
  // The value under roi is the resolution the region was saved for. An absent key gives -1, which
  // matches no resolution, so the four numbers below stay -1 and the region counts as not saved.
  const int32_t savedFor = c.cfg->getInt(RoiKey(c, "roi").c_str(), -1);
  int32_t x = -1, y = -1, w = -1, h = -1;
  if (savedFor == static_cast<int32_t>(c.pl.resolution)) {
    x = c.cfg->getInt(RoiKey(c, "xOffset").c_str(), 0);
    w = c.cfg->getInt(RoiKey(c, "xWidth").c_str(), 0);
    y = c.cfg->getInt(RoiKey(c, "yOffset").c_str(), 0);
    h = c.cfg->getInt(RoiKey(c, "yHeight").c_str(), 0);
  }
  // One negative number rejects the whole region. Parts that are missing from the store read as 0
  // and pass.
  if (x >= 0 && y >= 0 && w >= 0 && h >= 0) {
    handle.put_Roi(static_cast<unsigned>(x), static_cast<unsigned>(y), static_cast<unsigned>(w),
                   static_cast<unsigned>(h));
    return;
  }
  // No saved region for this resolution: the old one does not fit it either.
  unsigned rx = 0, ry = 0, rw = 0, rh = 0;
  if (Succeeded(handle.get_Roi(&rx, &ry, &rw, &rh))) {
    const pipeline::FrameSize full = c.pl.CurrentFrameSize();
    // Only a region smaller than the frame is cleared. With a 1920 by 1080 frame, 800 by 600 is
    // reset by the four zeros, while a full-size region or one with a zero side is left alone.
    if (rw != 0 && rh != 0 && (rw < full.width || rh < full.height)) handle.put_Roi(0, 0, 0, 0);
  }
}

void InstallSavedSettings() {
  // The table is static because the device layer is given its address, which must stay valid after
  // the return. Installing again, as each RestoreSavedBefore does, hands over the same table.
  static const device::SettingsDispatch table{
      .load = [](device::BaseImpl& h, const char* source) { return LoadCfg(h, source); },
      .exportCfg = [](device::BaseImpl& h, const char* target) { return ExportCfg(h, target); },
      .presetAdd = [](device::BaseImpl& h, const char* name) { return settings::PresetAdd(h, name); },
      .presetLoad = [](device::BaseImpl& h, uint32_t index) { return settings::PresetLoad(h, index); },
      .presetSave = [](device::BaseImpl& h, uint32_t index) { return settings::PresetSave(h, index); },
      .restoreRoi = [](device::BaseImpl& h) { RestoreRoiCfg(h); },
      .queryCapability = [](device::BaseImpl& h, const char* key) { return QueryCapability(h, key); },
      .queryName = [](device::BaseImpl& h, const char* key, void* buffer,
                      int32_t argument) { return QueryName(h, key, buffer, argument); },
      .setName = [](device::BaseImpl& h, const char* key, const void* data,
                    int32_t argument) { return SetName(h, key, data, argument); },
  };
  device::InstallSettingsDispatch(&table);
}

namespace {
// The entry points are in place before the first handle exists.
const bool kInstalled = (InstallSavedSettings(), true);
}  // namespace

}  // namespace kov::settings
