// The options that the pipeline front carries out itself: calibration switches,
// sharpening, the auto-exposure thresholds, peak and damping, defect correction,
// pseudo colour, continuous white balance, global reset and the sensor lanes. Each row
// hands the value on and answers what the pipeline front answers; the readings read
// the pipeline object's parameters.
#include "base/log.h"
#include "device/base_impl.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_config.h"
#include "pipeline/pl_setter_support.h"
#include "settings/device_caps.h"
#include "settings/option_table.h"
#include "transport/cam.h"

namespace kov::settings {
namespace {

using pipeline::PlBase;
using pipeline::setter::WithEngine;

// The pseudo-colour words carry "set" in bit 31 and the colour in the low 24 bits.
constexpr uint32_t kColourSet = 0x80000000;
// Reading cuts a stored word down to these 24 bits, so bits 24 to 30 never reach the caller.
// Keeping the set bit apart from the colour lets black count as a real choice: 0x80000000 reads as
// 0, while a plain 0 reads as not set.
constexpr uint32_t kColourMask = 0x00FFFFFF;

// The continuous white balance row tests this for both putting and reading, since a monochrome
// sensor has no colour channels to balance.
bool Colour(const OptionContext& c) { return !c.model.has(Capability::Mono); }
// The low 16 bits of the range's second value are the highest lane setting. Zero there means
// setting 0 is the single one, so there is nothing to choose and the lane row uses this as its
// condition.
bool HasLanes(const OptionContext& c) { return (c.cam.GetLaneRange().second & 0xFFFF) != 0; }

// Reads one value of the pipeline object's parameters; 0x8000FFFF without one.
template <class F>
Status ReadParams(OptionContext& ctx, int32_t* out, F&& read) {
  // The lambda is generic because the pipeline object holds either an 8-bit or a 16-bit engine,
  // and WithEngine picks the one that exists. Without an engine the lambda does not run and *out
  // keeps what the caller had in it, which GetDefectPixel relies on to put in its own default.
  const bool found = WithEngine(ctx.pl, [&](auto& e) {
    // The lock is held for the whole read, so a reader that combines two fields, as
    // GetDynamicDefect does, gets both from the same moment.
    std::lock_guard lock(e.paramLock);
    *out = read(e.cfg);
  });
  return found ? kOk : kUnexpected;
}

// ---- Calibration: flat field, dark field, fixed pattern ----

Status CalibrationState(OptionContext& ctx, int32_t* out, uint32_t (PlBase::*status)()) {
  // The status getters return a bare number with no room for an error, so a missing engine has to
  // be caught before the call.
  if (!ctx.pl.engine8 && !ctx.pl.engine16) return kUnexpected;
  *out = static_cast<int32_t>((ctx.pl.*status)());
  return kOk;
}

// The setter is a template argument, so the flat field, dark field and fixed pattern rows share
// this body and differ just in setter and log tag. The value goes on unchecked, and the answer is
// the setter's own.
template <Status (PlBase::*Set)(uint32_t)>
Status PutCalibration(OptionContext& ctx, const char* tag, int32_t value) {
  KOV_LOG(Debug, "%s: %d", tag, value);
  return (ctx.pl.*Set)(static_cast<uint32_t>(value));
}

// ---- Sharpening ----

Status PutSharpen(OptionContext& ctx, int32_t value) {
  KOV_LOG(Debug, "%s: 0x%08x", "putSharpen", static_cast<unsigned>(value));
  return ctx.pl.SetUSM(static_cast<uint32_t>(value));
}

// Packs three settings into one word: threshold in the top byte, radius in the next, strength in
// the low 16 bits. Threshold 5, radius 2 and strength 100 give 0x05020064. The values come from
// the pipeline front's own members, so this works without an engine, unlike the readings that go
// through ReadParams.
Status GetSharpen(OptionContext& ctx, int32_t* out) {
  *out = static_cast<int32_t>(uint32_t{ctx.pl.sharpenThreshold} << 24 | uint32_t{ctx.pl.sharpenRadius} << 16 |
                              ctx.pl.sharpenStrength);
  return kOk;
}

// ---- Auto exposure ----

// A value within [lo, hi] handed to the pipeline front; else the range line.
template <int32_t Lo, int32_t Hi>
Status PutRanged(OptionContext& ctx, const char* tag, int32_t value, Status (*apply)(PlBase&, int32_t)) {
  // Both ends are allowed: with <2, 15> the values 2 and 15 pass, 1 and 16 are refused. The check
  // comes before apply, so the narrowing casts in the rows' lambdas cannot change a value; the
  // largest damping value, 1000, fits 16 bits.
  if (value < Lo || value > Hi) {
    KOV_LOG(Debug, "%s: out of range, %d, [%d, %d]", tag, value, Lo, Hi);
    return kInvalidArg;
  }
  KOV_LOG(Debug, "%s: %d", tag, value);
  return apply(ctx.pl, value);
}

Status PutAEPeak(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putAEPeak";
  const auto peak = static_cast<uint8_t>(value);
  // The test uses the full value and not the narrowed byte. Otherwise 300 would wrap to 44 and
  // pass as a valid percentage.
  if (value < 0 || value > 100) {
    KOV_LOG(Debug, "%s: out of range, %hhu, [%d, %d]", kTag, peak, 0, 100);
    return kInvalidArg;
  }
  KOV_LOG(Debug, "%s: %hhu", kTag, peak);
  return ctx.pl.SetAePercent(peak);
}

Status PutAntiShutter(OptionContext& ctx, int32_t value) {
  KOV_LOG(Debug, "%s: %d", "putAntiShutter", value);
  // Just the low byte counts, so 0x101 acts as 1 and 0x100 as 0.
  return ctx.pl.SetAntiShutter(static_cast<uint8_t>(value & 0xFF));
}

// ---- Defects ----

Status PutDefectPixel(OptionContext& ctx, int32_t value) {
  KOV_LOG(Debug, "%s: %d", "putDefectPixel", value);
  // The setter receives 0 or 1; every non-zero value, negative ones included, means on.
  return ctx.pl.SetDefectEanble(value != 0 ? 1 : 0);
}

Status GetDefectPixel(OptionContext& ctx, int32_t* out) {
  // ReadParams fails just when there is no engine. Correction is then reported as on and the call
  // still succeeds, so this option can be read before the pipeline has been built.
  if (ReadParams(ctx, out, [](const auto& c) { return (c.flags & pipeline::kCfgDefectCorrection) ? 1 : 0; }) != kOk)
    *out = 1;
  return kOk;
}

Status PutDynamicDefect(OptionContext& ctx, int32_t value) {
  // One option word carries two 16-bit thresholds, the first in the high half. 0x00640032 splits
  // into t1 = 100 and t2 = 50. GetDynamicDefect joins them in the same order, so the two must
  // change together.
  const auto t1 = static_cast<uint16_t>(static_cast<uint32_t>(value) >> 16);
  const auto t2 = static_cast<uint16_t>(value & 0xFFFF);
  KOV_LOG(Debug, "%s: %hu, %hu", "putDynamicDefect", t1, t2);
  return ctx.pl.SetDynamicDefect(t1, t2);
}

Status GetDynamicDefect(OptionContext& ctx, int32_t* out) {
  // The first threshold is widened to unsigned before the shift, so a value of 0x8000 or more can
  // reach bit 31 without overflowing a signed int. Both thresholds are read under one lock and so
  // belong together.
  return ReadParams(ctx, out,
                    [](const auto& c) { return static_cast<int32_t>(uint32_t{c.defectT1} << 16 | c.defectT2); });
}

Status PutDefectSw(OptionContext& ctx, int32_t value) {
  KOV_LOG(Debug, "%s: %d", "putDefectSw", value);
  return ctx.pl.SetDefectSW(value != 0 ? 1 : 0);
}

// ---- Pseudo colour ----

template <Status (PlBase::*Set)(uint32_t)>
Status PutPseudoColour(OptionContext& ctx, const char* tag, int32_t value) {
  KOV_LOG(Debug, "%s: %u", tag, static_cast<unsigned>(value));
  return (ctx.pl.*Set)(static_cast<uint32_t>(value));
}

// The start and end colours share this reader; the template argument names the configuration field
// to read.
template <uint32_t pipeline::PLConfigT::*Word>
Status GetPseudoColour(OptionContext& ctx, int32_t* out) {
  // The word goes into a local first, so *out stays untouched both without an engine and when no
  // colour has been set.
  int32_t word = 0;
  if (const Status s = ReadParams(ctx, &word, [](const auto& c) { return static_cast<int32_t>(c.*Word); }); Failed(s))
    return s;
  // A stored 0x80FF8000 reads as 0x00FF8000. The same colour without bit 31 answers
  // kNotImplemented, which tells the caller that no colour was chosen.
  if ((static_cast<uint32_t>(word) & kColourSet) == 0) return kNotImplemented;
  *out = static_cast<int32_t>(static_cast<uint32_t>(word) & kColourMask);
  return kOk;
}

Status PutPseudoColorEnable(OptionContext& ctx, int32_t value) {
  KOV_LOG(Debug, "%s: %d", "putPseudoColorEnable", value);
  // The low byte is taken as a signed number, so both -1 and 0xFF arrive as -1. The row's reader
  // widens the stored byte with its sign to match.
  return ctx.pl.SetPseudoEnable(static_cast<int8_t>(value & 0xFF));
}

// ---- Lanes ----

Status PutLane(OptionContext& ctx, int32_t value) {
  static constexpr const char* kTag = "putLane";
  // A lane that is already current is answered with kFalse and SetLane is not called, so repeating
  // a choice costs nothing and the caller can tell it from a real change.
  if (static_cast<uint32_t>(value) == ctx.pl.lane) {
    KOV_LOG(Debug, "%s: sfalse, %d", kTag, value);
    return kFalse;
  }
  KOV_LOG(Debug, "%s: %d", kTag, value);
  return ctx.pl.SetLane(static_cast<uint32_t>(value));
}

// The caller's variable asks: top byte 0xFF the number of lane settings, 0xFE the
// setting of the index in the low byte, anything else the current setting. The
// settings are 0 up to the device's highest lane value.
Status GetLane(OptionContext& ctx, int32_t* inout) {
  // Settings start at 0, so their number is the highest value plus one: a highest lane of 3 gives
  // 4 settings.
  const uint32_t count = (ctx.cam.GetLaneRange().second & 0xFFFF) + 1;
  const uint32_t ask = static_cast<uint32_t>(*inout);
  // The variable is read before it is written, so a caller must initialise it even when asking for
  // the current setting; 0 does for that.
  if ((ask >> 24) == 0xFF) {
    *inout = static_cast<int32_t>(count);
  } else if ((ask >> 24) == 0xFE) {
    const uint32_t index = ask & 0xFF;
    // The settings run without gaps, so an index is its own setting. With 4 settings, 0xFE000002
    // answers 2, while 0xFE000004 is refused and leaves the variable as it was.
    if (index >= count) return kNotImplemented;
    *inout = static_cast<int32_t>(index);
  } else {
    *inout = ctx.pl.lane;
  }
  return kOk;
}

// The handlers follow the code and log name, put before get; the last two places hold capability
// tests, for putting and then for reading. Code 0x1006 has a null reader and can just be set. A
// lambda here cannot capture, so what it needs must come through the context or a template
// argument.
constexpr OptionRow kRows[] = {
    HandlerRow(
        0x1B, "putFFC",
        [](OptionContext& c, int32_t v) { return PutCalibration<&PlBase::SetFfcStatus>(c, "putFFC", v); },
        [](OptionContext& c, int32_t* out) { return CalibrationState(c, out, &PlBase::GetFfcStatus); }),
    HandlerRow(
        0x1D, "putDFC",
        [](OptionContext& c, int32_t v) { return PutCalibration<&PlBase::SetDfcStatus>(c, "putDFC", v); },
        [](OptionContext& c, int32_t* out) { return CalibrationState(c, out, &PlBase::GetDfcStatus); }),
    HandlerRow(0x1E, "putSharpen", PutSharpen, GetSharpen),
    HandlerRow(
        0x29, "putAEThreshold",
        [](OptionContext& c, int32_t v) {
          return PutRanged<2, 15>(c, "putAEThreshold", v,
                                  [](PlBase& pl, int32_t x) { return pl.SetAeThreshold(static_cast<uint32_t>(x)); });
        },
        [](OptionContext& c, int32_t* out) {
          return ReadParams(c, out, [](const auto& p) { return static_cast<int32_t>(p.aeThreshold); });
        }),
    HandlerRow(
        0x3A, "putGlobalReset",
        [](OptionContext& c, int32_t v) {
          KOV_LOG(Debug, "%s: %d", "putGlobalReset", v);
          return c.pl.SetGlobalReset(v != 0 ? 1 : 0);
        },
        [](OptionContext& c, int32_t* out) { return *out = static_cast<int32_t>(c.pl.globalReset), kOk; }, nullptr,
        [](const OptionContext& c) { return HasDeviceCap(c, kCapGlobalReset); }),
    HandlerRow(0x40, "putDefectPixel", PutDefectPixel, GetDefectPixel),
    HandlerRow(
        0x4A, "putAEPeak", PutAEPeak,
        [](OptionContext& c, int32_t* out) { return ReadParams(c, out, [](const auto& p) { return p.aePercent; }); }),
    HandlerRow(
        0x4B, "putAntiShutter", PutAntiShutter,
        [](OptionContext& c, int32_t* out) { return ReadParams(c, out, [](const auto& p) { return p.antiShutter; }); },
        [](const OptionContext& c) { return HasDeviceCap(c, kCapAntiShutter); },
        [](const OptionContext& c) { return HasDeviceCap(c, kCapAntiShutter); }),
    HandlerRow(0x56, "putDynamicDefect", PutDynamicDefect, GetDynamicDefect),
    HandlerRow(
        0x60, "putAEDampTime",
        [](OptionContext& c, int32_t v) {
          return PutRanged<0, 1000>(c, "putAEDampTime", v,
                                    [](PlBase& pl, int32_t x) { return pl.SetExpoTimeDamp(static_cast<uint16_t>(x)); });
        },
        [](OptionContext& c, int32_t* out) {
          return ReadParams(c, out, [](const auto& p) { return p.expoTimeDamp; });
        }),
    HandlerRow(
        0x61, "putAEDampGain",
        [](OptionContext& c, int32_t v) {
          return PutRanged<0, 1000>(c, "putAEDampGain", v,
                                    [](PlBase& pl, int32_t x) { return pl.SetExpoGainDamp(static_cast<uint16_t>(x)); });
        },
        [](OptionContext& c, int32_t* out) {
          return ReadParams(c, out, [](const auto& p) { return p.expoGainDamp; });
        }),
    HandlerRow(
        0x63, "putPseudoColorStart",
        [](OptionContext& c, int32_t v) {
          return PutPseudoColour<&PlBase::SetPseudoStart>(c, "putPseudoColorStart", v);
        },
        GetPseudoColour<&pipeline::PLConfigT::pseudoStart>),
    HandlerRow(
        0x64, "putPseudoColorEnd",
        [](OptionContext& c, int32_t v) { return PutPseudoColour<&PlBase::SetPseudoEnd>(c, "putPseudoColorEnd", v); },
        GetPseudoColour<&pipeline::PLConfigT::pseudoEnd>),
    HandlerRow(0x65, "putPseudoColorEnable", PutPseudoColorEnable,
               [](OptionContext& c, int32_t* out) {
                 // Going through int8_t keeps the sign: a stored byte 0xFF reads as -1 and not as
                 // 255.
                 return ReadParams(c, out, [](const auto& p) { return int32_t{static_cast<int8_t>(p.pseudoPalette)}; });
               }),
    HandlerRow(
        0x67, "putFPNC",
        [](OptionContext& c, int32_t v) { return PutCalibration<&PlBase::SetFpncStatus>(c, "putFPNC", v); },
        [](OptionContext& c, int32_t* out) { return CalibrationState(c, out, &PlBase::GetFpncStatus); }),
    HandlerRow(
        0x6C, "putAwbContinuous",
        [](OptionContext& c, int32_t v) {
          KOV_LOG(Debug, "%s: %d", "putAwbContinuous", v);
          return c.pl.PL_SetAwbContinuous(v);
        },
        [](OptionContext& c, int32_t* out) {
          return ReadParams(c, out, [](const auto& p) { return p.awbContinuous; });
        },
        Colour, Colour),
    HandlerRow(
        0x7D, "putAEThldTrigger",
        [](OptionContext& c, int32_t v) {
          return PutRanged<2, 64>(c, "putAEThldTrigger", v,
                                  [](PlBase& pl, int32_t x) { return pl.SetAeThldTrigger(static_cast<uint32_t>(x)); });
        },
        [](OptionContext& c, int32_t* out) {
          return ReadParams(c, out, [](const auto& p) { return static_cast<int32_t>(p.aeThresholdTrigger); });
        }),
    HandlerRow(0x7E, "putLane", PutLane, GetLane, nullptr, HasLanes),
    HandlerRow(0x1006, "putDefectSw", PutDefectSw, nullptr),
};

}  // namespace

// The table has static storage, so the span stays valid for the life of the program.
std::span<const OptionRow> PipelineOptionRows() { return kRows; }

}  // namespace kov::settings
