// The parameter block's one field table and what it drives: the defaults, the clamps
// of a set, the read of the saved keys and the writer of them; and the derivation of
// the working state from the block.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "base/global_config.h"
#include "base/log.h"
#include "imaging/vignetting.h"
#include "pipeline/color_locus.h"
#include "pipeline/pl_params.h"
#include "store/implcfg.h"

namespace kov::pipeline {
namespace {

// What a row depends on besides the block.
struct FieldCtx {
  // ContextOf fills this from the engine. Applies and several of the bounds and default functions
  // dereference it without a test, so a context needs its model before any row is looked at.
  const Model* model = nullptr;
  bool mono = false;
  // Chooses the form of the block's white balance: temperature and tint when true, RGB gains when
  // false. Both forms lie over the same bytes of wb, so the rows of just one form may be read or
  // written for a given camera.
  bool tempTint = true;
  // True when the model's largest gain is above its smallest. With a single possible gain, the
  // gain and policy rows are neither read nor saved.
  bool gainRange = false;
  bool perResRows = false;
  bool antiShutter = false;
  uint32_t expMin = 0, expMax = 0, expDef = 0;
  uint32_t resolution = 0;
  uint8_t pixelFormat = 0;
  uint8_t bitDepth = 8;
  // Upper end of the Gamma row, whose lower end is 20. PL_SetParams hands the pair to std::clamp,
  // which requires the lower end not to exceed the upper, so this must stay at 20 or more.
  int32_t maxGamma = 180;
  int32_t aeDefault = 1;
};

// Which models a row applies to.
enum class When : uint8_t {
  kAlways,
  kColour,
  kColourTempTint,
  kColourRgb,
  kMono,
  kGainRange,
  kPerResRows,
  // The exact opposite of kPerResRows. The two exposure rows write the same slot, and this split
  // makes one of them apply and the other not.
  kOneExposure,
  kAntiShutter,  // the device has the anti-shutter feature
  kLowNoise,     // model bit 40
  kConvGain,     // model bit 26 or 35
};

// When the writer of the saved keys puts a row; every row that applies is read.
enum class Saved : uint8_t {
  kAlways,
  kNever,    // written with the black balance, after the pipeline's keys
  kAeRect,   // the auto-exposure rectangle was set in pixels
  kAwbRect,  // a colour model's white-balance rectangle was set in pixels
  kAbbRect,  // the black-balance rectangle was set in pixels
};

// The store's getter of a row, which also decides the putter of the writer.
enum class Getter : uint8_t {
  kUchar,  // out of range gives 0
  kInt,
  kIntRange,
  kUintRange,
  kUcharRange,
  kUshortRange,
  // Reads through a store call that takes no key, default or range; the row's key is still used
  // when the value is written.
  kPseudo,
};

// How the key's value maps onto the block.
enum class Codec : uint8_t {
  kPlain,
  kBias128,      // key = gain - 128
  kAePercent,    // 100 reads as 0
  kNegative,     // flag 0x1
  kLowNoise,     // flag 0x4000
  kConvGain,     // flags 0x40 (bit 0) and 0x200 (bit 1)
  kRotate,       // 90/180/270 in flags 0x8/0x10/0x20
  kToneMapping,  // 1: 0x80, 2: 0x100, 0: neither
};

// Width and signedness of a field in the block. Load uses it to widen the value correctly, and
// Store to write no more bytes than the field has.
enum class Kind : uint8_t { kU8, kU16, kU32, kI32, kI8 };
// Names a field by its byte position, so that one loop can handle members of different types.
struct Slot {
  uint16_t offset;
  Kind kind;
};

// Which number fills the key's pattern.
enum class KeyArg : uint8_t { kNone, kIndex, kResolution, kPixelFormat };

// Both ends are inclusive. They are 64 bits wide so that a full unsigned 32-bit range and a range
// with negative values fit the same type.
struct Bounds {
  int64_t min;
  int64_t max;
};
using BoundsFn = Bounds (*)(const FieldCtx&);
using DefaultFn = std::optional<int64_t> (*)(const FieldCtx&);

// Several rows may share a slot: the exposure rows do, as do the two white-balance forms and the
// rows that edit single bits of the flags word. Such rows must either exclude each other through
// their condition or touch different bits.
struct FieldRow {
  const char* key;
  KeyArg arg;
  uint8_t index;
  When when;
  Getter getter;
  Codec codec;
  Slot slot;
  // A null entry makes BoundsOf use the full signed 32-bit range, except for the conversion-gain
  // codec, whose range it works out from the model.
  BoundsFn bounds;  // range of the saved key; null: any
  // Rows with false here are stored by PL_SetParams just as the caller gave them; their range then
  // matters to the read of the saved keys alone.
  bool clampOnSet;  // a set brings the value into the same range
  // An empty result means that the row leaves its bytes untouched, which is how rows over the same
  // bytes avoid overwriting each other's default.
  DefaultFn def;    // the block's default; null: zero (or set in code)
  Saved saved = Saved::kAlways;
};

// The offset is narrowed to 16 bits, so the block has to stay below 64 KiB for the table to
// address its fields.
constexpr Slot At(size_t offset, Kind kind) { return {static_cast<uint16_t>(offset), kind}; }
// The kind is given by hand and the compiler does not compare it with the member's type. A change
// of a member's width in the block needs the same change in its row, or Load and Store will cut
// the value or run into the next field.
#define KOV_FIELD(member, kind) At(offsetof(PLConfigT, member), Kind::kind)

// Turns a pair of constants into a plain function, so that fixed ranges and ranges that depend on
// the camera fit the same pointer type in the table.
template <int64_t Lo, int64_t Hi>
Bounds Fixed(const FieldCtx&) {
  return {Lo, Hi};
}
template <int64_t V>
std::optional<int64_t> Const(const FieldCtx&) {
  return V;
}
Bounds AnyUnsigned(const FieldCtx&) { return {0, std::numeric_limits<uint32_t>::max()}; }
Bounds Gamma(const FieldCtx& c) { return {20, c.maxGamma}; }
Bounds Exposure(const FieldCtx& c) { return {c.expMin, c.expMax}; }
Bounds GainBounds(const FieldCtx& c) { return {c.model->gain.min, c.model->gain.max}; }
// The largest sample value at the current depth: 8 bits shift 65535 right by 8 and give 255, 12
// bits shift by 4 and give 4095. The clamp keeps the shift between 0 and 15 whatever depth is
// stored.
Bounds BlackBalance(const FieldCtx& c) { return {0, 65535 >> (16 - std::clamp<int>(c.bitDepth, 1, 16))}; }
Bounds Rect(const FieldCtx&) { return {0, kFractionUnit}; }

// PL_DefaultParams runs the default of a row even where the row does not apply, so the choice
// between the two white-balance forms has to be made here. A monochrome camera takes the
// temperature and tint form in either mode.
std::optional<int64_t> WbTempDefault(const FieldCtx& c) {
  if (c.tempTint || c.mono) return kNeutralTemperature;
  return std::nullopt;
}
std::optional<int64_t> WbTintDefault(const FieldCtx& c) {
  if (c.tempTint || c.mono) return kNeutralTint;
  return std::nullopt;
}
// The counterpart of WbTempDefault and WbTintDefault: it is empty exactly where they give a value,
// so the shared bytes get one form's defaults and not a mixture.
std::optional<int64_t> WbGainDefault(const FieldCtx& c) {
  if (c.tempTint || c.mono) return std::nullopt;
  return kRgbUnityGain;
}
std::optional<int64_t> GainDefault(const FieldCtx& c) { return c.model->gain.def; }
std::optional<int64_t> ExposureDefault(const FieldCtx& c) { return c.expDef; }
std::optional<int64_t> AeDefault(const FieldCtx& c) { return c.aeDefault; }
std::optional<int64_t> MonoDefault(const FieldCtx& c) { return c.mono ? 1 : 0; }
// The model's own default counts only if the device reports the feature; otherwise the field
// starts at 0.
std::optional<int64_t> AntiShutterDefault(const FieldCtx& c) { return c.antiShutter ? c.model->antiShutterDefault : 0; }
std::optional<int64_t> PolicyDefault(const FieldCtx& c) { return c.gainRange ? 1 : 0; }
// RectPixel divides by 10000000, so this low edge lies at 40 percent of the frame and the high
// edge below at 60 percent.
std::optional<int64_t> RectLow(const FieldCtx&) { return 4000000; }
std::optional<int64_t> RectHigh(const FieldCtx&) { return 6000000; }

// The third argument is the byte position of the edge inside the rectangle, added to the
// rectangle's own offset.
#define KOV_RECT_ROW(key, member, at, def, saved)                                   \
  {                                                                                 \
    key, KeyArg::kNone, 0, When::kAlways, Getter::kIntRange, Codec::kPlain,         \
        At(offsetof(PLConfigT, member) + (at), Kind::kI32), Rect, false, def, saved \
  }
// Relies on the rectangle holding four 32-bit values in the order left, top, right, bottom, at
// bytes 0, 4, 8 and 12. Reordering its members would swap the saved edges without a compile error.
#define KOV_RECT_ROWS(prefix, member, saved)                                                                     \
  KOV_RECT_ROW(prefix "Left", member, 0, RectLow, saved), KOV_RECT_ROW(prefix "Top", member, 4, RectLow, saved), \
      KOV_RECT_ROW(prefix "Right", member, 8, RectHigh, saved),                                                  \
      KOV_RECT_ROW(prefix "Bottom", member, 12, RectHigh, saved)

// Index i serves twice: it fills the %u of the key and selects the byte in the array. For i = 2
// the keys are LevelLow2 and LevelHigh2 and the slots are levelLow[2] and levelHigh[2].
#define KOV_LEVEL_ROWS(i)                                                                     \
  {"LevelLow%u",                                                                              \
   KeyArg::kIndex,                                                                            \
   i,                                                                                         \
   When::kAlways,                                                                             \
   Getter::kUcharRange,                                                                       \
   Codec::kPlain,                                                                             \
   At(offsetof(PLConfigT, levelLow) + (i), Kind::kU8),                                        \
   Fixed<0, 255>,                                                                             \
   false,                                                                                     \
   nullptr},                                                                                  \
  {                                                                                           \
    "LevelHigh%u", KeyArg::kIndex, i, When::kAlways, Getter::kUcharRange, Codec::kPlain,      \
        At(offsetof(PLConfigT, levelHigh) + (i), Kind::kU8), Fixed<0, 255>, false, Const<255> \
  }

// The one table. Rows without a key only carry a default or a clamp.
const FieldRow kFields[] = {
    {"VideoDemosaic", KeyArg::kNone, 0, When::kColour, Getter::kUchar, Codec::kPlain, KOV_FIELD(videoDemosaic, kU8),
     Fixed<0, 4>, false, nullptr},
    {"StillDemosaic", KeyArg::kNone, 0, When::kColour, Getter::kUchar, Codec::kPlain, KOV_FIELD(stillDemosaic, kU8),
     Fixed<0, 4>, false, nullptr},
    {"AutoExposureTarget", KeyArg::kNone, 0, When::kAlways, Getter::kUcharRange, Codec::kPlain,
     KOV_FIELD(aeTarget, kU8), Fixed<16, 220>, true, Const<120>},
    {"AutoExposureEnable", KeyArg::kNone, 0, When::kAlways, Getter::kIntRange, Codec::kPlain, KOV_FIELD(aeMode, kU32),
     Fixed<0, 1>, false, AeDefault},
    {"AePercent", KeyArg::kNone, 0, When::kAlways, Getter::kUintRange, Codec::kAePercent, KOV_FIELD(aePercent, kU8),
     Fixed<0, 100>, false, nullptr},
    {"AntiShutterEffect", KeyArg::kNone, 0, When::kAntiShutter, Getter::kUintRange, Codec::kPlain,
     KOV_FIELD(antiShutter, kU8), Fixed<0, 1>, false, AntiShutterDefault},
    {"ExposureTime%d", KeyArg::kResolution, 0, When::kPerResRows, Getter::kUintRange, Codec::kPlain,
     KOV_FIELD(exposure, kU32), Exposure, false, ExposureDefault},
    {"ExposureTime", KeyArg::kNone, 0, When::kOneExposure, Getter::kUintRange, Codec::kPlain, KOV_FIELD(exposure, kU32),
     Exposure, false, ExposureDefault},
    {"ExposureAGain", KeyArg::kNone, 0, When::kGainRange, Getter::kUshortRange, Codec::kPlain, KOV_FIELD(gain, kU16),
     GainBounds, false, GainDefault},
    {"BBG%u", KeyArg::kPixelFormat, 0, When::kMono, Getter::kUshortRange, Codec::kPlain,
     At(offsetof(PLConfigT, blackBalance) + 2, Kind::kU16), BlackBalance, false, nullptr, Saved::kNever},
    {"WhiteBalanceTemp", KeyArg::kNone, 0, When::kColourTempTint, Getter::kUintRange, Codec::kPlain,
     At(offsetof(PLConfigT, wb) + 0, Kind::kI32), Fixed<kMinTemperature, kMaxTemperature>, true, WbTempDefault},
    {"WhiteBalanceTint", KeyArg::kNone, 0, When::kColourTempTint, Getter::kUintRange, Codec::kPlain,
     At(offsetof(PLConfigT, wb) + 4, Kind::kI32), Fixed<kMinTint, kMaxTint>, true, WbTintDefault},
    {"WBGainR", KeyArg::kNone, 0, When::kColourRgb, Getter::kIntRange, Codec::kBias128,
     At(offsetof(PLConfigT, wb) + 0, Kind::kU16), Fixed<-127, 127>, false, WbGainDefault},
    {"WBGainG", KeyArg::kNone, 0, When::kColourRgb, Getter::kIntRange, Codec::kBias128,
     At(offsetof(PLConfigT, wb) + 2, Kind::kU16), Fixed<-127, 127>, false, WbGainDefault},
    {"WBGainB", KeyArg::kNone, 0, When::kColourRgb, Getter::kIntRange, Codec::kBias128,
     At(offsetof(PLConfigT, wb) + 4, Kind::kU32), Fixed<-127, 127>, false, WbGainDefault},
    {"Hue", KeyArg::kNone, 0, When::kColour, Getter::kIntRange, Codec::kPlain, KOV_FIELD(hue, kI32), Fixed<-180, 180>,
     true, nullptr},
    {"Saturation", KeyArg::kNone, 0, When::kColour, Getter::kIntRange, Codec::kPlain, KOV_FIELD(saturation, kI32),
     Fixed<0, 255>, true, Const<128>},
    {"Brightness", KeyArg::kNone, 0, When::kColour, Getter::kIntRange, Codec::kPlain, KOV_FIELD(brightness, kI32),
     Fixed<-255, 255>, true, nullptr},
    {"MonochromeEnable", KeyArg::kNone, 0, When::kColour, Getter::kIntRange, Codec::kPlain, KOV_FIELD(monochrome, kU8),
     Fixed<0, 1>, false, MonoDefault},
    {"AwbContinuous", KeyArg::kNone, 0, When::kColour, Getter::kInt, Codec::kPlain, KOV_FIELD(awbContinuous, kI32),
     nullptr, false, nullptr},
    {"Contrast", KeyArg::kNone, 0, When::kAlways, Getter::kIntRange, Codec::kPlain, KOV_FIELD(contrast, kI32),
     Fixed<-255, 255>, true, nullptr},
    {"Gamma", KeyArg::kNone, 0, When::kAlways, Getter::kIntRange, Codec::kPlain, KOV_FIELD(gamma, kI32), Gamma, true,
     Const<100>},
    {"MirrorDirection", KeyArg::kNone, 0, When::kAlways, Getter::kUintRange, Codec::kPlain, KOV_FIELD(mirror, kU8),
     Fixed<0, 3>, false, nullptr},
    {"AePolicy", KeyArg::kNone, 0, When::kGainRange, Getter::kUcharRange, Codec::kPlain, KOV_FIELD(aePolicy, kU8),
     Fixed<0, 3>, false, PolicyDefault},
    {"AeThreshold", KeyArg::kNone, 0, When::kAlways, Getter::kUcharRange, Codec::kPlain, KOV_FIELD(aeThreshold, kU32),
     Fixed<2, 15>, false, Const<5>},
    {"AeThldTrigger", KeyArg::kNone, 0, When::kAlways, Getter::kUcharRange, Codec::kPlain,
     KOV_FIELD(aeThresholdTrigger, kU32), Fixed<2, 64>, false, Const<5>},
    {"ExpoTimeDamp", KeyArg::kNone, 0, When::kAlways, Getter::kUshortRange, Codec::kPlain,
     KOV_FIELD(expoTimeDamp, kU16), Fixed<0, 1000>, false, nullptr},
    {"ExpoGainDamp", KeyArg::kNone, 0, When::kAlways, Getter::kUshortRange, Codec::kPlain,
     KOV_FIELD(expoGainDamp, kU16), Fixed<0, 1000>, false, nullptr},
    {"Overexposure", KeyArg::kNone, 0, When::kAlways, Getter::kUshortRange, Codec::kPlain,
     KOV_FIELD(overexposure, kU16), Fixed<0, 1000>, false, nullptr},
    KOV_RECT_ROWS("AERect", aeRect, Saved::kAeRect),
    KOV_RECT_ROWS("AWBRect", awbRect, Saved::kAwbRect),
    KOV_RECT_ROWS("ABBRect", abbRect, Saved::kAbbRect),
    {"HZ50", KeyArg::kNone, 0, When::kAlways, Getter::kUcharRange, Codec::kPlain, KOV_FIELD(mains, kU8), Fixed<0, 2>,
     false, Const<2>},
    {"Negative", KeyArg::kNone, 0, When::kAlways, Getter::kUintRange, Codec::kNegative, KOV_FIELD(flags, kU32),
     Fixed<0, 1>, false, nullptr},
    {"LowNoise", KeyArg::kNone, 0, When::kLowNoise, Getter::kUintRange, Codec::kLowNoise, KOV_FIELD(flags, kU32),
     Fixed<0, 1>, false, nullptr},
    {"Rotate", KeyArg::kNone, 0, When::kAlways, Getter::kUintRange, Codec::kRotate, KOV_FIELD(flags, kU32), AnyUnsigned,
     false, nullptr},
    {"ToneMapping", KeyArg::kNone, 0, When::kAlways, Getter::kUintRange, Codec::kToneMapping, KOV_FIELD(flags, kU32),
     Fixed<0, 2>, false, nullptr},
    {"CG", KeyArg::kNone, 0, When::kConvGain, Getter::kUintRange, Codec::kConvGain, KOV_FIELD(flags, kU32),
     nullptr /* by model, below */, false, nullptr},
    {"DefectT1", KeyArg::kNone, 0, When::kAlways, Getter::kUcharRange, Codec::kPlain, KOV_FIELD(defectT1, kU8),
     Fixed<0, 100>, false, nullptr},
    {"DefectT2", KeyArg::kNone, 0, When::kAlways, Getter::kUcharRange, Codec::kPlain, KOV_FIELD(defectT2, kU8),
     Fixed<0, 100>, false, nullptr},
    {"PseudoStart", KeyArg::kNone, 0, When::kAlways, Getter::kUintRange, Codec::kPlain, KOV_FIELD(pseudoStart, kU32),
     AnyUnsigned, false, nullptr},
    {"PseudoEnd", KeyArg::kNone, 0, When::kAlways, Getter::kUintRange, Codec::kPlain, KOV_FIELD(pseudoEnd, kU32),
     AnyUnsigned, false, nullptr},
    {"PseudoEnable", KeyArg::kNone, 0, When::kAlways, Getter::kPseudo, Codec::kPlain, KOV_FIELD(pseudoPalette, kI8),
     Fixed<-1, imaging::kPseudoMapCount>, false, nullptr},
    KOV_LEVEL_ROWS(0),
    KOV_LEVEL_ROWS(1),
    KOV_LEVEL_ROWS(2),
    KOV_LEVEL_ROWS(3),
};

#undef KOV_RECT_ROWS
#undef KOV_RECT_ROW
#undef KOV_LEVEL_ROWS
#undef KOV_FIELD

// Widens a field to 64 bits with its sign kept, so callers can compare and clamp without caring
// about its type. The wider fields are copied with memcpy, which is valid at any alignment and
// breaks no aliasing rule.
int64_t Load(const PLConfigT& b, Slot s) {
  const auto* p = reinterpret_cast<const uint8_t*>(&b) + s.offset;
  switch (s.kind) {
    case Kind::kU8: return *p;
    case Kind::kI8: return static_cast<int8_t>(*p);
    case Kind::kU16: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case Kind::kU32: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case Kind::kI32: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
  return 0;
}

// Keeps the low bits of the value and checks no range, so clamping is up to the caller. A signed
// byte goes through the unsigned cast unharmed: -1 is stored as 255, and Load turns it back into
// -1.
void Store(PLConfigT& b, Slot s, int64_t value) {
  auto* p = reinterpret_cast<uint8_t*>(&b) + s.offset;
  switch (s.kind) {
    case Kind::kU8:
    case Kind::kI8: *p = static_cast<uint8_t>(value); break;
    case Kind::kU16: {
      const auto v = static_cast<uint16_t>(value);
      std::memcpy(p, &v, 2);
      break;
    }
    case Kind::kU32:
    case Kind::kI32: {
      const auto v = static_cast<uint32_t>(value);
      std::memcpy(p, &v, 4);
      break;
    }
  }
}

// Decides whether a row concerns this camera. Loading, saving and the clamps of a set ask it;
// PL_DefaultParams does not. A new enumerator without a case here ends at the final return and its
// rows are skipped.
bool Applies(When when, const FieldCtx& c) {
  const Model& m = *c.model;
  switch (when) {
    case When::kAlways: return true;
    case When::kColour: return !c.mono;
    case When::kColourTempTint: return !c.mono && c.tempTint;
    case When::kColourRgb: return !c.mono && !c.tempTint;
    case When::kMono: return c.mono;
    case When::kGainRange: return c.gainRange;
    case When::kPerResRows: return c.perResRows;
    case When::kOneExposure: return !c.perResRows;
    case When::kAntiShutter: return c.antiShutter;
    case When::kLowNoise: return m.has(Capability::LowNoise);
    case When::kConvGain: return m.has(Capability::ConversionGain) || m.has(Capability::ConversionGainHdr);
  }
  return false;
}

// The value a key holds for the block.
int64_t ToKey(const FieldRow& row, const PLConfigT& b) {
  // For the flag codecs the slot is the flags word itself, so the loaded value is the whole word
  // and the cases below pick their bits from it.
  const int64_t v = Load(b, row.slot);
  const auto flags = static_cast<uint32_t>(v);
  switch (row.codec) {
    case Codec::kPlain:
    // A percentage of 100 was turned into 0 when it was read and is written back as 0. Reading
    // that 0 again gives the same block, so the round trip is stable.
    case Codec::kAePercent: return v;
    case Codec::kBias128: return v - kRgbUnityGain;
    case Codec::kNegative: return (flags & kCfgNegative) ? 1 : 0;
    case Codec::kLowNoise: return (flags & kCfgLowNoise) ? 1 : 0;
    case Codec::kConvGain:
      return ((flags & kCfgConversionGainLow) ? 1 : 0) | ((flags & kCfgConversionGainHigh) ? 2 : 0);
    case Codec::kRotate:
      // If more than one rotation bit is set, the smallest angle wins.
      return (flags & kCfgRotate90) ? 90 : (flags & kCfgRotate180) ? 180 : (flags & kCfgRotate270) ? 270 : 0;
    case Codec::kToneMapping: return b.toneMapping();
  }
  return v;
}

// Writes a key's value into the block.
void FromKey(const FieldRow& row, PLConfigT& b, int64_t key) {
  // Works on a copy of the flags word, which is stored back after the switch. The codecs that are
  // not about flags return early and leave the word alone.
  uint32_t flags = b.flags;
  auto setBit = [&](uint32_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); };
  switch (row.codec) {
    case Codec::kPlain: Store(b, row.slot, key); return;
    case Codec::kAePercent: Store(b, row.slot, key == 100 ? 0 : key); return;
    // The inverse of the subtraction in ToKey. With a unity gain of 128, the key range of -127 to
    // 127 becomes gains of 1 to 255, the same limits that PL_UpdateParams puts on the gains.
    case Codec::kBias128: Store(b, row.slot, key + kRgbUnityGain); return;
    case Codec::kNegative: setBit(kCfgNegative, key != 0); break;
    case Codec::kLowNoise: setBit(kCfgLowNoise, key != 0); break;
    case Codec::kConvGain:
      // The two bits of the key are independent: 0 clears both flags, 1 sets the low one, 2 sets
      // the high one and clears the low one.
      setBit(kCfgConversionGainLow, (key & 1) != 0);
      setBit(kCfgConversionGainHigh, (key & 2) != 0);
      break;
    case Codec::kRotate:
      // Only the three right angles rotate; any other value leaves the bits alone.
      if (key == 90 || key == 180 || key == 270) {
        // Clears the old angle first, so that a new angle replaces it and does not join it.
        flags &= ~kCfgRotateMask;
        flags |= key == 90 ? kCfgRotate90 : key == 180 ? kCfgRotate180 : kCfgRotate270;
      }
      break;
    case Codec::kToneMapping:
      if (key == 1) flags |= kCfgToneMapping1;
      if (key == 2) flags |= kCfgToneMapping2;
      if (key == 0) flags &= ~(kCfgToneMapping1 | kCfgToneMapping2);
      break;
  }
  b.flags = flags;
}

// Builds the name under which a row is kept. Loading and saving both go through here, so a value
// is found again only while resolution and pixel format are the same as when it was saved.
std::string KeyOf(const FieldRow& row, const FieldCtx& c) {
  char key[64];
  switch (row.arg) {
    // Returned as it stands, without formatting; a percent sign in such a key would be kept
    // literally.
    case KeyArg::kNone: return row.key;
    case KeyArg::kIndex: std::snprintf(key, sizeof key, row.key, unsigned{row.index}); break;
    // Resolution 1 turns ExposureTime%d into ExposureTime1, which gives each resolution an
    // exposure of its own.
    case KeyArg::kResolution: std::snprintf(key, sizeof key, row.key, static_cast<int>(c.resolution)); break;
    case KeyArg::kPixelFormat: std::snprintf(key, sizeof key, row.key, unsigned{c.pixelFormat}); break;
  }
  return key;
}

Bounds BoundsOf(const FieldRow& row, const FieldCtx& c) {
  if (row.codec == Codec::kConvGain) {
    // The key's value 2 is allowed only for models with one of these two capabilities; the others
    // are limited to 0 and 1.
    const bool wide = c.model->has(Capability::ConversionGainHdr) || c.model->has(Capability::ConversionGainMcg);
    return {0, wide ? 2 : 1};
  }
  return row.bounds ? row.bounds(c) : Bounds{std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
}

// The default of a key: what the block holds, except where the key has its own.
int64_t KeyDefault(const FieldRow& row, const PLConfigT& b, const FieldCtx& c) {
  // These three keys take their default from the configuration or the model and not from the
  // block, so the bits already in the block do not decide what is handed to the store as default.
  if (row.codec == Codec::kToneMapping) return Config().ToneMapping.load();
  if (row.codec == Codec::kConvGain) return c.model->conversionGainDefault;
  if (row.codec == Codec::kLowNoise) return c.model->lowNoiseDefault;
  // Hands the block's present value to the store as the default, in the key's own form. A load
  // therefore builds on whatever the block held before it.
  return ToKey(row, b);
}

// Fetches one value with the getter the row names. The casts narrow the 64-bit default and range
// to the getter's type, so a row's range has to fit the type of its getter.
int64_t Read(const Implcfg& store, const FieldRow& row, const std::string& key, int64_t def, Bounds r) {
  const char* k = key.c_str();
  switch (row.getter) {
    case Getter::kUchar: {
      const int64_t v = store.getUchar(k, static_cast<uint8_t>(def));
      // The one range check made here and not by the store. A demosaic value of 7 against the
      // range 0 to 4 becomes 0, not 4 and not the default.
      return (v < r.min || v > r.max) ? 0 : v;
    }
    case Getter::kInt: return store.getInt(k, static_cast<int32_t>(def));
    case Getter::kIntRange:
      return store.getIntRange(k, static_cast<int32_t>(def), static_cast<int32_t>(r.min), static_cast<int32_t>(r.max));
    case Getter::kUintRange:
      return store.getUintRange(k, static_cast<uint32_t>(def), static_cast<uint32_t>(r.min),
                                static_cast<uint32_t>(r.max));
    case Getter::kUcharRange:
      return store.getUcharRange(k, static_cast<uint8_t>(def), static_cast<uint8_t>(r.min),
                                 static_cast<uint8_t>(r.max));
    case Getter::kUshortRange:
      return store.getUshortRange(k, static_cast<uint16_t>(def), static_cast<uint16_t>(r.min),
                                  static_cast<uint16_t>(r.max));
    case Getter::kPseudo: return store.getPseudoEnable();
  }
  return def;
}

// Pairs the type of the put with the type of the get. The pseudo colour choice goes out as a
// signed integer because it can be -1.
void Write(Implcfg& store, const FieldRow& row, const std::string& key, int64_t v) {
  const char* k = key.c_str();
  switch (row.getter) {
    case Getter::kInt:
    case Getter::kIntRange:
    case Getter::kPseudo: store.putInt(k, static_cast<int32_t>(v)); break;
    case Getter::kUintRange: store.putUint(k, static_cast<uint32_t>(v)); break;
    case Getter::kUchar:
    case Getter::kUcharRange: store.putUchar(k, static_cast<uint8_t>(v)); break;
    case Getter::kUshortRange: store.putUshort(k, static_cast<uint16_t>(v)); break;
  }
}

// Takes a snapshot of what the rows depend on. It copies the values, so a context made before a
// change of resolution, format or depth is stale afterwards; the functions below make a new one
// per call.
template <class T>
FieldCtx ContextOf(const PLEngine<T>& e) {
  FieldCtx c;
  c.model = e.model;
  c.mono = e.model->has(Capability::Mono);
  c.tempTint = TempTintMode(e);
  c.gainRange = e.model->gain.max > e.model->gain.min;
  c.perResRows = e.model->exposureRows != nullptr;
  c.antiShutter = e.device.antiShutter;
  c.expMin = e.minExposure;
  c.expMax = e.maxExposure;
  c.expDef = e.defExposure;
  c.resolution = e.resolution;
  c.pixelFormat = e.pixelFormat;
  c.bitDepth = e.bitDepth;
  // The store's own limit wins over the global one when the camera has a store.
  c.maxGamma = e.store ? e.store->maxGamma : Config().MaxGamma.load();
  c.aeDefault = e.store ? e.store->autoExpo : 1;
  return c;
}

// Monochrome sensors have no colour to set.
void MonoOverrides(PLConfigT& b) {
  b.hue = 0;
  b.saturation = 128;
  b.brightness = 0;
  b.wb.tt.temperature = kNeutralTemperature;
  b.wb.tt.tint = kNeutralTint;
  b.monochrome = 1;
}

// A low not below its high gives the full range.
void FixLevelPairs(PLConfigT& b) {
  for (int i = 0; i < 4; ++i) {
    // Equal values count as a bad pair too: low 100 with high 100 becomes 0 and 255, which rules
    // out a span of zero width.
    if (b.levelLow[i] >= b.levelHigh[i]) {
      b.levelLow[i] = 0;
      b.levelHigh[i] = 255;
    }
  }
}

// A pseudo colour marks itself with the top bit; other top-byte bits make it invalid.
uint32_t FixPseudoColor(uint32_t color) { return (color >> 24) & 0x7F ? 0 : color; }

uint32_t RectPixel(int32_t fraction, uint32_t size) {
  // 64-bit unsigned, as the fractions were always converted; a negative fraction wraps
  // to a huge quotient that does not fit and so gives 0.
  const uint64_t q = (static_cast<uint64_t>(static_cast<int64_t>(fraction)) * size + 5000000u) / 10000000u;
  // The half unit added above rounds to the nearest pixel: 4000000 of a width of 1920 gives 768.
  // The result may equal the size itself, which PL_RectToPixels brings back to the last pixel.
  return q > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(q);
}

// The way back from pixels to fractions, again rounded to the nearest. A size of 0 gives 0 and
// avoids the division; a negative or too large result also gives 0.
int32_t ToFraction(int32_t pixel, uint32_t size) {
  if (size == 0) return 0;
  const int64_t q = (int64_t{pixel} * kFractionUnit + size / 2) / size;
  return (q < 0 || q > std::numeric_limits<int32_t>::max()) ? 0 : static_cast<int32_t>(q);
}

template <class T>
bool HasIsp(const PLEngine<T>& e) {
  return e.model->has(Capability::Isp);
}

// With 8-bit samples the palette is indexed by a byte, so the depth is 8 whatever the engine's bit
// depth says.
template <class T>
int PaletteDepth(const PLEngine<T>& e) {
  return sizeof(T) == 1 ? 8 : e.bitDepth;
}

// A camera may send samples above the object's bit depth. The entries of a per-value
// table past the depth take the top entry, so that such a sample counts as the
// brightest value rather than as the 0 of an unbuilt entry; the stages look up
// without a clamp.
template <class Table>
void HoldTopEntry(Table& table, int bitDepth) {
  const size_t top = imaging::SampleMax(std::clamp(bitDepth, 1, 16));
  // Nothing lies past the top entry, as with a 16-bit depth and a table of 65536 entries. A table
  // shorter than the depth asks for also leaves here, before table[top] could be read out of
  // bounds.
  if (top + 1 >= table.size()) return;
  // At 12 bits, entries 4096 and up take the value of entry 4095. std::fill holds a reference to
  // that entry, which is fine because the filled range starts after it.
  std::fill(table.begin() + static_cast<ptrdiff_t>(top) + 1, table.end(), table[top]);
}

}  // namespace

// The setting of the camera's store counts if there is one, otherwise the global setting. It is
// looked up afresh on each call.
template <class T>
bool TempTintMode(const PLEngine<T>& e) {
  return e.store ? e.store->wbTempTint != 0 : Config().TempTint;
}

// Fills the caller's block and leaves the engine's own block as it is; the only engine state it
// changes is the auto-exposure threshold.
template <class T>
void PL_DefaultParams(PLEngine<T>& e, PLConfigT& b) {
  const FieldCtx c = ContextOf(e);
  // Rows without a default, and fields without a row, rely on this zero. It has to come before the
  // loop.
  std::memset(&b, 0, sizeof b);
  // The row's condition is left out on purpose of the result: MonochromeEnable is a colour row,
  // yet a monochrome camera must get its default of 1 from it.
  for (const FieldRow& row : kFields)
    if (row.def)
      if (const auto v = row.def(c)) Store(b, row.slot, *v);
  // Comes after the loop and so decides the three rectangles, whatever their rows have put there.
  b.aeRect = b.awbRect = b.abbRect = kDefaultFractionRect;
  b.vignetting = 0;
  b.vignetAmount = 0;
  b.vignetMidpoint = 0.125;
  uint32_t flags = kCfgDefaultFlags;
  const Model& m = *e.model;
  if (m.has(Capability::ConversionGain)) {
    if (m.conversionGainDefault & 1) flags |= kCfgConversionGainLow;
    if (m.conversionGainDefault & 2) flags |= kCfgConversionGainHigh;
  }
  if (m.has(Capability::LowNoise) && m.lowNoiseDefault) flags |= kCfgLowNoise;
  // Replaces the whole flags word, so anything a table row stored in it before this point is lost.
  b.flags = flags;
  e.ae.threshold = 5;
}

// Takes over a whole block: clamp a copy, repair what a single range cannot express, publish it
// under the lock, then rebuild the working state from it. A null block changes nothing.
template <class T>
void PL_SetParams(PLEngine<T>& e, const PLConfigT* block) {
  if (!block) return;
  const FieldCtx c = ContextOf(e);
  // The corrections go into this copy. The caller's block stays as it was, and PL_GetParams shows
  // the values in force.
  PLConfigT b = *block;
  for (const FieldRow& row : kFields) {
    if (!row.clampOnSet || !Applies(row.when, c)) continue;
    const Bounds r = BoundsOf(row, c);
    // A target of 5 becomes 16 and a gamma of 500 becomes the camera's limit, for example 180.
    // Bounds and value meet as 64-bit numbers, so negative ranges compare correctly.
    Store(b, row.slot, std::clamp(Load(b, row.slot), r.min, r.max));
  }
  FixLevelPairs(b);
  const imaging::VignetParams v = imaging::ClampVignet({}, b.vignetAmount, b.vignetMidpoint);
  b.vignetAmount = v.amount;
  b.vignetMidpoint = v.midPoint;
  // An empty or crossed black-balance rectangle is replaced by the default. The other two
  // rectangles are not tested here; PL_RectToPixels swaps their crossed edges.
  if (!(b.abbRect.right > b.abbRect.left && b.abbRect.bottom > b.abbRect.top)) b.abbRect = kDefaultFractionRect;
  if (c.mono) MonoOverrides(b);
  {
    std::lock_guard lock(e.paramLock);
    e.cfg = b;
    // The current exposure and gain are kept apart from the block and have to follow it under the
    // same lock, or a reader could see a new block with the old exposure.
    e.curExposure = b.exposure;
    e.curGain = b.gain;
    e.ae.delay = 0;
    e.ae.status = 0;
    e.ae.threshold = b.aeThreshold;
  }
  // Passing true makes the update take the RGB gains from the new block in place of the ones in
  // use.
  PL_UpdateParams(e, true);
}

void PL_RectToPixels(uint32_t width, uint32_t height, IntRect& out, const FractionRect& in) {
  auto fit = [](int32_t fraction, uint32_t size) {
    const auto p = static_cast<int64_t>(RectPixel(fraction, size));
    // The highest valid coordinate is size - 1, so a fraction that reaches the full width of 1920
    // gives 1919. The edges are thus inclusive pixel positions.
    return static_cast<int32_t>(p >= size ? int64_t{size} - 1 : std::max<int64_t>(p, 0));
  };
  out.left = fit(in.left, width);
  out.right = fit(in.right, width);
  out.top = fit(in.top, height);
  out.bottom = fit(in.bottom, height);
  // Crossed edges are exchanged after the conversion, so the result is ordered whichever way round
  // the fractions came.
  if (out.left > out.right) std::swap(out.left, out.right);
  if (out.top > out.bottom) std::swap(out.top, out.bottom);
}

template <class T>
void PL_GetParams(PLEngine<T>& e, PLConfigT* block) {
  if (!block) return;
  std::lock_guard lock(e.paramLock);
  PLConfigT b = e.cfg;
  // Rewrites the fractions from the pixel rectangle, using the present frame size.
  auto back = [&](FractionRect& f, const IntRect& px) {
    f.left = ToFraction(px.left, e.width);
    f.right = ToFraction(px.right, e.width);
    f.top = ToFraction(px.top, e.height);
    f.bottom = ToFraction(px.bottom, e.height);
  };
  // Where a rectangle was set in pixels, the engine's pixel values are the ones reported, and the
  // fractions in the stored block are passed over.
  if (e.aeRectInPixels) back(b.aeRect, e.aeRect);
  if (e.awbRectInPixels) back(b.awbRect, e.awbRect);
  if (e.abbRectInPixels) back(b.abbRect, e.abbRect);
  // In gain mode the gains in use are reported, which can differ from the block's own, for
  // instance after the clamp to 1 to 255 in PL_UpdateParams.
  if (!TempTintMode(e)) {
    b.wb.rgb.r = static_cast<uint16_t>(e.wbGains[0]);
    b.wb.rgb.g = static_cast<uint16_t>(e.wbGains[1]);
    b.wb.rgb.b = static_cast<uint32_t>(e.wbGains[2]);
  }
  *block = b;
}

// Reads the saved keys on top of the engine's present block, so the defaults have to be in that
// block beforehand. Without a store the keys are skipped, but the repairs and the update still
// run.
template <class T>
void PL_LoadSavedParams(PLEngine<T>& e) {
  const FieldCtx c = ContextOf(e);
  {
    std::lock_guard lock(e.paramLock);
    PLConfigT b = e.cfg;
    if (e.store) {
      for (const FieldRow& row : kFields) {
        if (!row.key || !Applies(row.when, c)) continue;
        const Bounds r = BoundsOf(row, c);
        // Rows take effect one by one on the same block, so the default of a later row already
        // sees what earlier rows have changed. This is harmless for the flags word because its
        // rows edit separate bits.
        FromKey(row, b, Read(*e.store, row, KeyOf(row, c), KeyDefault(row, b, c), r));
      }
    }
    // Has to wait until the loop is done, since the low and the high of a pair come from different
    // keys.
    FixLevelPairs(b);
    b.pseudoStart = FixPseudoColor(b.pseudoStart);
    b.pseudoEnd = FixPseudoColor(b.pseudoEnd);
    if (c.mono) {
      MonoOverrides(b);
      b.awbContinuous = 0;
      // The black-balance row of a monochrome camera fills the middle entry alone; it is copied
      // here to the other two.
      b.blackBalance[0] = b.blackBalance[2] = b.blackBalance[1];
    }
    e.cfg = b;
    e.curExposure = b.exposure;
    e.curGain = b.gain;
    e.ae.threshold = b.aeThreshold;
    // Must be done here, because the update below is called with false and would otherwise keep
    // the gains from before the load.
    if (!c.mono && !c.tempTint) e.wbGains = {b.wb.rgb.r, b.wb.rgb.g, static_cast<int32_t>(b.wb.rgb.b)};
  }
  PL_UpdateParams(e, false);
}

namespace {
// Says whether a row that applies is also written. A rectangle given in fractions is not saved, so
// the keys hold just what was set in pixels.
template <class T>
bool Written(Saved saved, const PLEngine<T>& e, const FieldCtx& c) {
  switch (saved) {
    case Saved::kAlways: return true;
    case Saved::kNever: return false;
    case Saved::kAeRect: return e.aeRectInPixels;
    case Saved::kAwbRect: return !c.mono && e.awbRectInPixels;
    case Saved::kAbbRect: return e.abbRectInPixels;
  }
  return false;
}
}  // namespace

// Writes the block back through the same table that reads it, so keys, types and codecs match
// without a second list.
template <class T>
void SavePipelineCfg(PLEngine<T>& e) {
  if (!e.store) return;
  // The rectangles' forms change with the block, under the parameter lock.
  std::lock_guard lock(e.paramLock);
  PLConfigT b;
  // PL_GetParams takes paramLock again while it is held here, so that lock has to be a recursive
  // one. Going through it also brings in the rectangles set in pixels and the gains in use.
  PL_GetParams(e, &b);
  const FieldCtx c = ContextOf(e);
  for (const FieldRow& row : kFields)
    if (row.key && Applies(row.when, c) && Written(row.saved, e, c)) Write(*e.store, row, KeyOf(row, c), ToKey(row, b));
}

// Copies the gains under the lock, builds the tables without it and then swaps them in. The slow
// part thus does not hold up other users of the parameters.
template <class T>
void PL_ApplyWB(PLEngine<T>& e) {
  std::array<int32_t, 3> gains, initial;
  {
    std::lock_guard lock(e.paramLock);
    gains = e.wbGains;
    initial = e.initialWbGains;
  }
  auto applied = BuildWbTables<T>(gains, initial, e.bitDepth, HasIsp(e));
  e.editTables([&](DerivedTables<T>& t) { t.wb = std::move(applied.tables); });
  // A camera that applies the balance itself gets its gains here, after the software tables have
  // been exchanged.
  if (applied.cameraGains && e.notify.ispWhiteBalance) e.notify.ispWhiteBalance(applied.cameraGains->data());
}

template <class T>
void CalcLevelLut(PLEngine<T>& e) {
  imaging::LevelRange range;
  {
    std::lock_guard lock(e.paramLock);
    // The four pairs are copied under one lock, so the tables are not built from a half-changed
    // set.
    for (int i = 0; i < 4; ++i) imaging::StoreLevelPair(range, i, e.cfg.levelLow[i], e.cfg.levelHigh[i]);
  }
  auto tables = std::make_shared<imaging::LevelTables<T>>();
  imaging::CalcLevelLut(range, e.bitDepth, e.bgr, *tables);
  // The builder takes the depth as at least 8 bits, and so do the tails.
  const int depth = std::max<int>(e.bitDepth, 8);
  HoldTopEntry(tables->grey, depth);
  for (auto& t : tables->colour) HoldTopEntry(t, depth);
  e.editTables([&](DerivedTables<T>& t) { t.levels = std::move(tables); });
}

template <class T>
void CalcHsbMatrix(PLEngine<T>& e) {
  imaging::HsbParams p;
  std::array<double, 9> matrix;
  {
    std::lock_guard lock(e.paramLock);
    // Brightness goes into the value curve of UpdateLut as well, so a change of it needs both
    // functions to run.
    p = {e.cfg.hue, e.cfg.saturation, e.cfg.brightness};
    matrix = e.matrix;
  }
  auto tables = std::make_shared<imaging::HsbTables<T>>();
  const imaging::HsbMatrix m = imaging::CalcHsbMatrix(p, matrix, e.bitDepth, *tables);
  for (auto& product : tables->product) HoldTopEntry(product, e.bitDepth);
  // Products and matrix belong together and are exchanged in one edit.
  e.editTables([&](DerivedTables<T>& t) {
    t.hsb = std::move(tables);
    t.hsbMatrix = m;
  });
  if (HasIsp(e) && e.notify.ispMatrix) {
    const auto camera = m.camera();
    e.notify.ispMatrix(camera.data());
  }
}

template <class T>
void UpdateLut(PLEngine<T>& e) {
  imaging::CurveParams p;
  imaging::CurveTarget target;
  {
    std::lock_guard lock(e.paramLock);
    p = {e.cfg.contrast, e.cfg.brightness, e.cfg.gamma, e.model->contrastMode};
    target.flagWord = e.cfg.flags;
    target.curve8 = e.curve8;
    target.curve16 = e.curve16;
  }
  // The camera's own table is considered only if it has an image processor and the device does not
  // ask for the curve on the host.
  target.cameraTable = HasIsp(e) && !e.device.cpuLut;
  target.curveCapable = e.model->curveCapable != 0;
  target.cameraCurve = e.device.bit21;
  target.cameraBits = e.model->ispBits ? e.model->ispBits : e.model->maxBitDepth;
  auto table = std::make_shared<imaging::ValueTable<T>>();
  // Held from the build to the publish. The workspace is shared between calls, and the copy,
  // change and publish below would lose another writer's edit if the two overlapped.
  std::lock_guard lock(e.derivedWriteLock);
  const imaging::CameraCurve camera = imaging::UpdateLut(target, e.bitDepth, p, *table, e.curveWorkspace);
  if (camera.table) {
    // The camera applies the curve; the software stage stays off.
    if (e.notify.ispGamma) e.notify.ispGamma(const_cast<void*>(camera.table));
    // The empty pointer is published as the curve, which is how the software stage learns that it
    // has nothing to do.
    table.reset();
  } else {
    HoldTopEntry(*table, e.bitDepth);
  }
  // Starts from a copy of the published set, or from an empty one before the first publish, and
  // replaces the curve alone. Readers that hold the old set keep it unchanged.
  auto next = std::make_shared<DerivedTables<T>>(e.tables() ? *e.tables() : DerivedTables<T>{});
  next->curve = std::move(table);
  e.publish(std::move(next));
}

// PL_UpdateParams does not call this, so after a change of the flags or of the 16-bit curve it
// needs a call of its own.
template <class T>
void CalcToneMapLut(PLEngine<T>& e) {
  imaging::ToneInputs in;
  {
    std::lock_guard lock(e.paramLock);
    in = {e.bitDepth, e.cfg.flags, e.curve16};
  }
  auto tables = std::make_shared<imaging::ToneTables>();
  imaging::CalcToneMapLut(in, *tables);
  // Outside 9 to 15 bits the table stays as built; at 16 bits there would be no entries past the
  // depth to fill.
  if (e.bitDepth > 8 && e.bitDepth < 16) HoldTopEntry(tables->map16, e.bitDepth);
  e.editTables([&](DerivedTables<T>& t) { t.tone = std::move(tables); });
}

template <class T>
void CalcPseudoColor(PLEngine<T>& e) {
  imaging::PseudoParams p;
  {
    std::lock_guard lock(e.paramLock);
    // NOLINTNEXTLINE(bugprone-signed-char-misuse): the byte is signed, 255 standing for -1, the gradient
    p.choice = static_cast<int8_t>(e.cfg.pseudoPalette);
    p.start = e.cfg.pseudoStart;
    p.end = e.cfg.pseudoEnd;
  }
  p.outSamplesPerPixel = static_cast<uint8_t>(e.components);
  p.bitDepth = static_cast<uint8_t>(PaletteDepth(e));
  auto p8 = std::make_shared<imaging::Palette8>();
  std::shared_ptr<imaging::Palette16> p16;
  // Stays null for 8-bit samples, and the builder and the fill below both have to cope with that:
  // the builder gets a null pointer, the fill is skipped.
  if constexpr (sizeof(T) == 2) p16 = std::make_shared<imaging::Palette16>();
  const bool active = imaging::CalcPseudoColor(p, *p8, p16.get());
  if (p16)
    for (auto& channel : p16->channel) HoldTopEntry(channel, p.bitDepth);
  e.editTables([&](DerivedTables<T>& t) {
    t.pseudoActive = active;
    // When no palette is active the pointers are cleared, so an old palette does not stay in the
    // published set.
    t.pseudo8 = active ? std::move(p8) : nullptr;
    t.pseudo16 = active ? std::move(p16) : nullptr;
  });
}

template <class T>
void CalcVignet(PLEngine<T>& e) {
  bool on;
  imaging::VignetParams p;
  {
    std::lock_guard lock(e.paramLock);
    on = e.cfg.vignetting != 0;
    p = {e.cfg.vignetAmount, e.cfg.vignetMidpoint};
  }
  const int w = static_cast<int>(e.width), h = static_cast<int>(e.height);
  // Turning the correction off, or having no frame size, drops the tables and their recorded size.
  // The next time it is on, the radius table is built anew.
  if (!on || w < 1 || h < 1) {
    e.editTables([](DerivedTables<T>& t) {
      t.vignetRadius.reset();
      t.vignetGain.reset();
      t.vignetWidth = t.vignetHeight = 0;
    });
    return;
  }
  // The radius table depends only on the size: keep the published one when it fits.
  const auto current = e.tables();
  std::shared_ptr<const std::vector<int32_t>> radius;
  // Both dimensions must match, because 640 by 480 and 480 by 640 have the same pixel count but
  // different radii.
  if (current && current->vignetRadius && current->vignetWidth == e.width && current->vignetHeight == e.height)
    radius = current->vignetRadius;
  if (!radius) {
    auto r = std::make_shared<std::vector<int32_t>>(imaging::VignetRadiusCount(w, h));
    imaging::BuildVignetRadius(*r, w, h);
    radius = std::move(r);
  }
  // Rebuilt on each call since it depends on amount and midpoint; moving a slider therefore costs
  // this table and not the radius table.
  auto gain = std::make_shared<std::vector<double>>(imaging::VignetGainCount(w, h));
  imaging::BuildVignetGain(*gain, w, h, p);
  e.editTables([&](DerivedTables<T>& t) {
    t.vignetRadius = radius;
    t.vignetGain = std::move(gain);
    // The size is published with the tables, as the next call compares against it to decide
    // whether the radius table can be kept.
    t.vignetWidth = e.width;
    t.vignetHeight = e.height;
  });
}

// Derives the working state from the engine's block. With all false, the RGB gains in use are kept
// and merely clamped; in temperature and tint mode they are computed afresh in either case.
template <class T>
void PL_UpdateParams(PLEngine<T>& e, bool all) {
  const bool mono = e.model->has(Capability::Mono);
  {
    std::lock_guard lock(e.paramLock);
    // The pixel rectangles are derived from the fractions and the frame size, so a change of size
    // needs this function to run again.
    PL_RectToPixels(e.width, e.height, e.aeRect, e.cfg.aeRect);
    if (!mono) PL_RectToPixels(e.width, e.height, e.awbRect, e.cfg.awbRect);
    PL_RectToPixels(e.width, e.height, e.abbRect, e.cfg.abbRect);
    if (!mono) {
      if (TempTintMode(e)) {
        e.wbGains = TempTintToGains(e.cfg.wb.tt.temperature, e.cfg.wb.tt.tint);
      } else {
        if (all) e.wbGains = {e.cfg.wb.rgb.r, e.cfg.wb.rgb.g, static_cast<int32_t>(e.cfg.wb.rgb.b)};
        // Brings a gain of 0 up to 1 and one of 300 down to 255. It runs for kept gains too, not
        // just for those taken from the block.
        for (auto& g : e.wbGains) g = std::clamp(g, 1, 255);
      }
    }
  }
  // From here on paramLock is no longer held by this function; each builder takes it for its own
  // copy of the inputs. The white balance is skipped for monochrome cameras, whose gains were not
  // derived above.
  CalcLevelLut(e);
  if (!mono) PL_ApplyWB(e);
  CalcHsbMatrix(e);
  UpdateLut(e);
  CalcVignet(e);
  CalcPseudoColor(e);
}

// The templates are defined in this source file, so other files can link to them only through this
// list. A new public template needs an entry here, or its callers fail at link time.
#define KOV_INSTANTIATE(T)                                    \
  template bool TempTintMode(const PLEngine<T>&);             \
  template void PL_DefaultParams(PLEngine<T>&, PLConfigT&);   \
  template void PL_SetParams(PLEngine<T>&, const PLConfigT*); \
  template void PL_UpdateParams(PLEngine<T>&, bool);          \
  template void PL_GetParams(PLEngine<T>&, PLConfigT*);       \
  template void PL_LoadSavedParams(PLEngine<T>&);             \
  template void SavePipelineCfg(PLEngine<T>&);                \
  template void PL_ApplyWB(PLEngine<T>&);                     \
  template void CalcLevelLut(PLEngine<T>&);                   \
  template void CalcHsbMatrix(PLEngine<T>&);                  \
  template void UpdateLut(PLEngine<T>&);                      \
  template void CalcToneMapLut(PLEngine<T>&);                 \
  template void CalcPseudoColor(PLEngine<T>&);                \
  template void CalcVignet(PLEngine<T>&);
KOV_INSTANTIATE(uint8_t)
KOV_INSTANTIATE(uint16_t)
#undef KOV_INSTANTIATE

}  // namespace kov::pipeline
