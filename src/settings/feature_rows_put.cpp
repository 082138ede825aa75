// The handlers of the named features that no option code carries: the auto-exposure
// limits, the three rectangles, the picture setters the handle also offers as calls,
// the selectors, the calibration switches, sharpening, the dynamic defect thresholds
// and the region fields.
#include <cstdio>
#include <mutex>

#include "base/log.h"
#include "base/text.h"
#include "device/base_impl.h"
#include "device/roi.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_setter_support.h"
#include "settings/device_caps.h"
#include "settings/enum_options.h"
#include "settings/feature_rows.h"
#include "settings/preset.h"
#include "store/implcfg.h"
#include "transport/cam.h"
#include "transport/filter_wheel_port.h"

namespace kov::settings::feature {

using pipeline::setter::HasGainRange;
using pipeline::setter::WithEngine;

// Turns a named feature's value into calls on the pipeline, the handle or the camera. Many setters
// below take a whole group of values, so the handler first reads the current group, replaces the
// addressed member and sends the group back. Checks on the model, the device bits, the range and
// the running state come before the change in most handlers, and their order decides which status
// a caller sees. Selectors are stored on the handle for later calls, while sharpening and the
// shutter trigger keep their state in the pipeline object.
bool Mono(const OptionContext& c) { return c.model.has(Capability::Mono); }

// ---- Auto-exposure limits ----

Status PutAeTimeMax(OptionContext& c, uint32_t, int32_t v) {
  // The current maximum gain goes along so that changing the time does not disturb it. A model
  // without a gain range gets a fixed 100 instead of the stored limit.
  return c.pl.SetMaxAutoExpoTimeGain(static_cast<uint32_t>(v), HasGainRange(c.model) ? c.pl.aeMaxGain : 100);
}
Status PutAeTimeMin(OptionContext& c, uint32_t, int32_t v) {
  return c.pl.SetMinAutoExpoTimeGain(static_cast<uint32_t>(v), HasGainRange(c.model) ? c.pl.aeMinGain : 100);
}
Status PutAeGainMax(OptionContext& c, uint32_t, int32_t v) {
  // The counterpart of PutAeTimeMax: the stored maximum time is passed back unchanged, and the
  // gain is cut to its low 16 bits, the width of the parameter.
  return c.pl.SetMaxAutoExpoTimeGain(c.pl.aeMaxTime, static_cast<uint16_t>(v & 0xFFFF));
}
Status PutAeGainMin(OptionContext& c, uint32_t, int32_t v) {
  return c.pl.SetMinAutoExpoTimeGain(c.pl.aeMinTime, static_cast<uint16_t>(v & 0xFFFF));
}

// ---- Rectangles: one field changes, the opposite edge stays ----

namespace {

// Names the one field a call addresses. The offsets are stored directly as the left or top edge,
// while a width or height has to be turned into a right or bottom edge first.
enum class Edge { OffsetX, OffsetY, Width, Height };

// Shared by the three rectangles: pick copies one out of the engine, apply hands the edited copy
// to the matching pipeline setter. With left 100 and right 300, OffsetX 150 gives 150 to 300, so
// the width shrinks from 200 to 150; Width 50 gives 100 to 150.
template <class Pick, class Apply>
Status PutRectField(OptionContext& c, Edge edge, int32_t v, Pick pick, Apply apply) {
  pipeline::IntRect rect;
  // The engine's concrete type varies, hence the generic lambda. If WithEngine reports false there
  // is no current rectangle to edit, and going on would apply one built from defaults.
  if (!WithEngine(c.pl, [&](auto& e) {
        // The lock covers just the copy, so the four edges belong together. It is released before
        // apply runs.
        std::lock_guard lock(e.paramLock);
        rect = pick(e);
      }))
    return kUnexpected;
  // A far edge that does not fit 32 bits is refused rather than wrapped.
  const auto far = [](int32_t from, int32_t size, int32_t* out) {
    // The sum is made in 64 bits because a signed 32-bit overflow would be undefined. A left of
    // 2147483600 with a width of 100 gives 2147483700, above INT32_MAX, and is refused.
    const int64_t sum = int64_t{from} + size;
    if (sum > INT32_MAX || sum < INT32_MIN) return false;
    *out = static_cast<int32_t>(sum);
    return true;
  };
  // Moving an offset leaves right and bottom alone, so the size changes with it. To move a
  // rectangle and keep its size, the caller has to put the width or height again after the offset.
  switch (edge) {
    case Edge::OffsetX: rect.left = v; break;
    case Edge::OffsetY: rect.top = v; break;
    case Edge::Width:
      if (!far(rect.left, v, &rect.right)) return kInvalidArg;
      break;
    case Edge::Height:
      if (!far(rect.top, v, &rect.bottom)) return kInvalidArg;
      break;
  }
  // The setters take the edges in the order left, top, right, bottom, not as an offset and a size.
  const int32_t r[4] = {rect.left, rect.top, rect.right, rect.bottom};
  return apply(r);
}

Status Ae(OptionContext& c, Edge edge, int32_t v) {
  return PutRectField(
      c, edge, v, [](auto& e) { return e.aeRect; }, [&](const int32_t* r) { return c.pl.SetAERect(r); });
}
Status Awb(OptionContext& c, Edge edge, int32_t v) {
  // White balance has no meaning on a monochrome model, so the call is refused before the engine
  // is read. The other two rectangles have no such test.
  if (Mono(c)) return kNotImplemented;
  return PutRectField(
      c, edge, v, [](auto& e) { return e.awbRect; }, [&](const int32_t* r) { return c.pl.SetAWBRect(r); });
}
Status Abb(OptionContext& c, Edge edge, int32_t v) {
  return PutRectField(
      c, edge, v, [](auto& e) { return e.abbRect; }, [&](const int32_t* r) { return c.pl.SetABBRect(r); });
}

}  // namespace

Status PutAeOffsetX(OptionContext& c, uint32_t, int32_t v) { return Ae(c, Edge::OffsetX, v); }
Status PutAeOffsetY(OptionContext& c, uint32_t, int32_t v) { return Ae(c, Edge::OffsetY, v); }
Status PutAeWidth(OptionContext& c, uint32_t, int32_t v) { return Ae(c, Edge::Width, v); }
Status PutAeHeight(OptionContext& c, uint32_t, int32_t v) { return Ae(c, Edge::Height, v); }
Status PutAwbOffsetX(OptionContext& c, uint32_t, int32_t v) { return Awb(c, Edge::OffsetX, v); }
Status PutAwbOffsetY(OptionContext& c, uint32_t, int32_t v) { return Awb(c, Edge::OffsetY, v); }
Status PutAwbWidth(OptionContext& c, uint32_t, int32_t v) { return Awb(c, Edge::Width, v); }
Status PutAwbHeight(OptionContext& c, uint32_t, int32_t v) { return Awb(c, Edge::Height, v); }
Status PutAbbOffsetX(OptionContext& c, uint32_t, int32_t v) { return Abb(c, Edge::OffsetX, v); }
Status PutAbbOffsetY(OptionContext& c, uint32_t, int32_t v) { return Abb(c, Edge::OffsetY, v); }
Status PutAbbWidth(OptionContext& c, uint32_t, int32_t v) { return Abb(c, Edge::Width, v); }
Status PutAbbHeight(OptionContext& c, uint32_t, int32_t v) { return Abb(c, Edge::Height, v); }

// ---- Presets by number ----

namespace {
// PresetFeature returns whether it knew the name and gives the outcome through s. An unknown name
// therefore becomes kNotImplemented, whatever s holds.
Status Preset(OptionContext& c, const char* name, int32_t v) {
  Status s = kNotImplemented;
  return PresetFeature(c.handle, name, v, &s) ? s : kNotImplemented;
}
}  // namespace
Status PutPresetNumber(OptionContext& c, uint32_t, int32_t v) { return Preset(c, "Preset", v); }
Status PutPresetDelete(OptionContext& c, uint32_t, int32_t v) { return Preset(c, "PresetDelete", v); }
Status PutPresetOverwrite(OptionContext& c, uint32_t, int32_t v) { return Preset(c, "PresetOverwrite", v); }

// ---- Output form and picture ----

// 256 asks for raw output; 0 to 5 for a processed form, checked before raw output is
// switched off so that a refused form changes nothing.
Status PutOutputFormat(OptionContext& c, uint32_t, int32_t v) {
  // Raw output is a feature of its own, so this value is redirected to it and the processed form
  // stays as it was.
  if (v == 256) return PutFeature(c.handle, "Raw", 1);
  // The values accepted are those listed for the "RGB" option, so a form added to that list is
  // accepted here too, up to 254.
  if (v > 254 || !FindEnumOption("RGB").has(v)) return kInvalidArg;
  // Refuse a form the model cannot give before raw output is switched off.
  if (const Status s = CheckOutputForm(c, v); Failed(s)) return s;
  // Raw goes off first and the form is set second. If switching raw off fails, the form is left
  // alone and that status is returned.
  if (const Status s = PutFeature(c.handle, "Raw", 0); Failed(s)) return s;
  return PutFeature(c.handle, "RGB", v);
}

Status PutPause(OptionContext& c, uint32_t, int32_t v) { return c.handle.pause(v != 0); }

Status PutExposureAuto(OptionContext& c, uint32_t, int32_t v) {
  // The unsigned comparison catches negative values as well: 0, 1 and 2 pass through, while 3 and
  // -1 both become 1.
  const int mode = static_cast<uint32_t>(v) > 2 ? 1 : v;
  const Status s = c.pl.SetAutoExpoEnable(mode);
  // Runs whether or not the mode was accepted, and its result is dropped on purpose: the caller
  // gets the status of the exposure setting.
  if (c.handle.ddrDepth() == 0) (void)c.handle.SetDdrRealtime();
  return s;
}

Status PutAeTarget(OptionContext& c, uint32_t, int32_t v) {
  return c.pl.SetAutoExpoTarget(static_cast<uint8_t>(v & 0xFF));
}
Status PutExposureTime(OptionContext& c, uint32_t, int32_t v) { return c.pl.SetExpoTime(static_cast<uint32_t>(v)); }

Status PutGain(OptionContext& c, uint32_t, int32_t v) {
  // Without a gain range there is nothing to set. The limit handlers above use the same test but
  // fall back to 100 instead of refusing.
  if (!HasGainRange(c.model)) {
    KOV_LOG(Debug, "%s: notimpl", "put_ExpoAGain");
    return kNotImplemented;
  }
  return c.pl.SetExpoGain(static_cast<uint16_t>(v & 0xFFFF));
}

// Hue, saturation, brightness and the chrome switch are refused on monochrome models, while
// contrast, gamma and negative go to the pipeline on both kinds.
Status PutHue(OptionContext& c, uint32_t, int32_t v) { return Mono(c) ? kNotImplemented : c.pl.SetHue(v); }
Status PutSaturation(OptionContext& c, uint32_t, int32_t v) {
  return Mono(c) ? kNotImplemented : c.pl.SetSaturation(v);
}
Status PutBrightness(OptionContext& c, uint32_t, int32_t v) {
  return Mono(c) ? kNotImplemented : c.pl.SetBrightness(v);
}
Status PutContrast(OptionContext& c, uint32_t, int32_t v) { return c.pl.SetContrast(v); }
Status PutGamma(OptionContext& c, uint32_t, int32_t v) { return c.pl.SetGamma(v); }
Status PutChrome(OptionContext& c, uint32_t, int32_t v) {
  // Any nonzero value is reduced to 1 before it reaches the pipeline.
  return Mono(c) ? kNotImplemented : c.pl.SetMonochrome(v != 0 ? 1 : 0);
}
Status PutVFlip(OptionContext& c, uint32_t, int32_t v) { return c.handle.put_VFlip(v); }
Status PutHFlip(OptionContext& c, uint32_t, int32_t v) { return c.handle.put_HFlip(v); }
Status PutNegative(OptionContext& c, uint32_t, int32_t v) { return c.pl.SetNegative(v != 0); }
Status PutSpeed(OptionContext& c, uint32_t, int32_t v) {
  return c.handle.put_Speed(static_cast<unsigned short>(v & 0xFFFF));
}
Status PutHz(OptionContext& c, uint32_t, int32_t v) {
  return c.pl.PL_SetLightFrquency(static_cast<uint32_t>(v & 0xFF));
}
Status PutMode(OptionContext& c, uint32_t, int32_t v) { return c.handle.put_Mode(v); }
Status PutRealTime(OptionContext& c, uint32_t, int32_t v) { return c.handle.put_RealTime(v); }

// ---- Selectors ----

Status PutEventSelector(OptionContext& c, uint32_t, int32_t v) {
  // The selector is refused on models without device events, so it keeps its earlier number there.
  if (!c.model.has(Capability::DeviceEvents)) {
    KOV_LOG(Debug, "%s: notimpl", "putEventHardwareSelector");
    return kNotImplemented;
  }
  c.handle.selectors.event.store(v);
  return kOk;
}

Status PutSequencerSelector(OptionContext& c, uint32_t, int32_t v) {
  static constexpr const char* kTag = "putSequencerSelector";
  // The range is tested before the device bit, so 0 gives kInvalidArg even on a camera without a
  // sequencer. The timed trigger selector below tests in the opposite order.
  if (v < 1 || v > 255) {
    KOV_LOG(Debug, "%s: out of range, %d, [%d, %d]", kTag, v, 1, 255);
    return kInvalidArg;
  }
  if (!HasDeviceCap(c, kCapSequencer)) {
    KOV_LOG(Debug, "%s: notimpl", kTag);
    return kNotImplemented;
  }
  KOV_LOG(Debug, "%s: %d", kTag, v);
  c.handle.selectors.sequencer.store(v);
  return kOk;
}

Status PutTimedTriggerSelector(OptionContext& c, uint32_t, int32_t v) {
  static constexpr const char* kTag = "putTimedTriggerSelector";
  // The device bit comes first here: -1 on a camera without timed triggers gives kNotImplemented,
  // not kInvalidArg.
  if (!HasDeviceCap(c, kCapTimedTrigger)) {
    KOV_LOG(Debug, "%s: notimpl", kTag);
    return kNotImplemented;
  }
  if (v < 0) {
    KOV_LOG(Debug, "%s: invalidarg, %d", kTag, v);
    return kInvalidArg;
  }
  KOV_LOG(Debug, "%s: %d", kTag, v);
  c.handle.selectors.timedTrigger.store(v);
  return kOk;
}

Status PutLineSelector(OptionContext& c, uint32_t, int32_t v) {
  static constexpr const char* kTag = "putLineSelector";
  const unsigned lines = c.model.info.ioLineCount;
  // Both the model's line count and the camera's line interface are needed; either one missing
  // means the feature does not exist.
  if (lines == 0 || !c.cam.IoLines()) return kNotImplemented;
  KOV_LOG(Debug, "%s: %d", kTag, v);
  if (v < 0 || static_cast<unsigned>(v) >= lines) {
    KOV_LOG(Debug, "%s: invalidarg", kTag);
    return kInvalidArg;
  }
  c.handle.selectors.line.store(v);
  return kOk;
}

// ---- Calibration switches ----

namespace {
// Picks among the flat field, dark field and fixed pattern variants, so that Enable and Init are
// written once. The helpers below test for the first two and treat the remaining value as the
// third.
enum class Calib { Ffc, Dfc, Fpnc };
const char* CalibTag(Calib k) { return k == Calib::Ffc ? "putFFC" : k == Calib::Dfc ? "putDFC" : "putFPNC"; }
Status CalibStatus(OptionContext& c, Calib k, uint32_t v) {
  return k == Calib::Ffc ? c.pl.SetFfcStatus(v) : k == Calib::Dfc ? c.pl.SetDfcStatus(v) : c.pl.SetFpncStatus(v);
}
// The handle's own calibration steps, with their checks.
Status CalibOnce(OptionContext& c, Calib k) {
  return k == Calib::Ffc ? c.handle.FfcOnce() : k == Calib::Dfc ? c.handle.DfcOnce() : c.handle.FpncOnce();
}
Status Enable(OptionContext& c, Calib k, int32_t value) {
  // Keeping the low byte leaves the upper bits zero, so a switch value cannot be mistaken for the
  // frame count form that Init builds with a top byte of 0xFF.
  const uint32_t v = static_cast<uint32_t>(value) & 0xFF;
  KOV_LOG(Debug, "%s: %d", CalibTag(k), static_cast<int>(v));
  return CalibStatus(c, k, v);
}
// The low 24 bits are the number of frames to average; -1 discards the data.
Status Init(OptionContext& c, Calib k, int32_t value) {
  // The top byte marks the value as a frame count: 10 becomes 0xFF00000A. The log line prints that
  // as a signed number, -16777206.
  const uint32_t v = static_cast<uint32_t>(value) | 0xFF000000u;
  KOV_LOG(Debug, "%s: %d", CalibTag(k), static_cast<int>(v));
  // The count has to be accepted before the calibration step runs, since the step takes no count
  // of its own.
  if (const Status s = CalibStatus(c, k, v); Failed(s)) return s;
  // The calibration step needs a running camera. The status set just above stays in place when
  // this returns kUnexpected.
  if (!c.started()) return kUnexpected;
  return CalibOnce(c, k);
}
}  // namespace

Status PutFfcEnable(OptionContext& c, uint32_t, int32_t v) { return Enable(c, Calib::Ffc, v); }
Status PutDfcEnable(OptionContext& c, uint32_t, int32_t v) { return Enable(c, Calib::Dfc, v); }
Status PutFpncEnable(OptionContext& c, uint32_t, int32_t v) { return Enable(c, Calib::Fpnc, v); }
Status PutFfcInit(OptionContext& c, uint32_t, int32_t v) { return Init(c, Calib::Ffc, v); }
Status PutDfcInit(OptionContext& c, uint32_t, int32_t v) { return Init(c, Calib::Dfc, v); }
Status PutFpncInit(OptionContext& c, uint32_t, int32_t v) { return Init(c, Calib::Fpnc, v); }

// ---- Sharpening ----

namespace {
// The order matters: the enumerators index the tag and range tables in PutUsm, so a new or moved
// one needs the same change in those tables.
enum class Usm { Strength, Radius, Threshold };
Status PutUsm(OptionContext& c, Usm which, int32_t value) {
  static constexpr const char* kTags[] = {"putSharpenStrength", "putSharpenRadius", "putSharpenThreshold"};
  static constexpr uint32_t kLow[] = {0, 1, 0}, kHigh[] = {500, 10, 255};
  const auto i = static_cast<size_t>(which);
  KOV_LOG(Debug, "%s: %d", kTags[i], value);
  // The conversion to unsigned turns a negative value into a very large one, which the upper bound
  // then refuses. That is why a low bound of 0 is enough for strength and threshold.
  const auto v = static_cast<uint32_t>(value);
  if (v < kLow[i] || v > kHigh[i]) return kInvalidArg;
  pipeline::PlBase& pl = c.pl;
  const uint32_t current = which == Usm::Strength ? pl.sharpenStrength
                           : which == Usm::Radius ? pl.sharpenRadius
                                                  : pl.sharpenThreshold;
  // An unchanged value answers kFalse and skips both the configuration write and the call to the
  // pipeline.
  if (current == v) return kFalse;
  // The narrowing is exact because the range was checked: 500 fits 16 bits, and 10 and 255 fit 8.
  if (which == Usm::Strength) pl.sharpenStrength = static_cast<uint16_t>(v);
  if (which == Usm::Radius) pl.sharpenRadius = static_cast<uint8_t>(v);
  if (which == Usm::Threshold) pl.sharpenThreshold = static_cast<uint8_t>(v);
  // The configuration is optional. When present it receives the three fields together, so the
  // saved set matches what the pipeline is about to use.
  if (c.cfg) {
    c.cfg->putUshort("UsmStrength", pl.sharpenStrength);
    c.cfg->putUchar("UsmRadius", pl.sharpenRadius);
    c.cfg->putUchar("UsmThreshold", pl.sharpenThreshold);
  }
  // SetUsm takes no arguments and so works from the stored fields, which is why they are written
  // before it.
  return pl.SetUsm();
}
}  // namespace

Status PutSharpenStrength(OptionContext& c, uint32_t, int32_t v) { return PutUsm(c, Usm::Strength, v); }
Status PutSharpenRadius(OptionContext& c, uint32_t, int32_t v) { return PutUsm(c, Usm::Radius, v); }
Status PutSharpenThreshold(OptionContext& c, uint32_t, int32_t v) { return PutUsm(c, Usm::Threshold, v); }

// ---- Dynamic defect thresholds ----

namespace {
// One threshold is addressed, but the pipeline takes the pair. With dead 10 and hot 20, putting
// hot 30 sends 10 and 30.
Status PutDefectThreshold(OptionContext& c, bool hot, int32_t value) {
  static constexpr const char* kTags[] = {"putDynamicDefectDead", "putDynamicDefectHot"};
  KOV_LOG(Debug, "%s: %d", kTags[hot], value);
  // One unsigned comparison covers both ends: 100 passes, 101 is refused, and -1 becomes
  // 4294967295 and is refused too.
  if (static_cast<uint32_t>(value) > 100) {
    KOV_LOG(Debug, "%s: invalidarg", kTags[hot]);
    return kInvalidArg;
  }
  uint16_t dead = 0, hotT = 0;
  WithEngine(c.pl, [&](auto& e) {
    // Both thresholds are copied under one lock so that they form a matching pair.
    std::lock_guard lock(e.paramLock);
    dead = e.cfg.defectT1;
    hotT = e.cfg.defectT2;
  });
  // The reference lets the test and the change below work on the addressed threshold without
  // repeating the choice.
  uint16_t& addressed = hot ? hotT : dead;
  if (addressed == value) return kFalse;
  addressed = static_cast<uint16_t>(value);
  return c.pl.SetDynamicDefect(dead, hotT);
}
}  // namespace

Status PutDefectDead(OptionContext& c, uint32_t, int32_t v) { return PutDefectThreshold(c, false, v); }
Status PutDefectHot(OptionContext& c, uint32_t, int32_t v) { return PutDefectThreshold(c, true, v); }

// ---- Filter wheel served by the camera, binning by label number, shutter trigger ----

// The wheel answers its speed as not settable.
Status PutFilterWheelSpeed(OptionContext& c, uint32_t, int32_t v) {
  transport::IFilterWheel* wheel = transport::FilterWheelOf(c.cam);
  if (!wheel) return kNotImplemented;
  KOV_LOG(Debug, "%s: %d", "putFilterWheelSpeed", v);
  return wheel->SetSpeed(v);
}
Status GetFilterWheelSpeed(OptionContext& c, uint32_t, int32_t* out) {
  transport::IFilterWheel* wheel = transport::FilterWheelOf(c.cam);
  if (!wheel) return kNotImplemented;
  const int32_t speed = wheel->GetSpeed();
  // A negative speed is an error status from the wheel and is passed on as such, so *out receives
  // speeds of 0 and above.
  if (speed < 0) return speed;
  *out = speed;
  return kOk;
}

namespace {
// Turns a position in the camera's list into the label that put_Binning expects. With method set,
// the position refers to the list of binning methods instead of the list of values.
Status PutBinningIndex(OptionContext& c, bool method, int32_t v) {
  const char* tag = method ? "putBinningMode" : "putBinning";
  KOV_LOG(Debug, "%s: %d", tag, v);
  // Binning can be changed by number just while the camera is stopped; this is tested before the
  // lists are read.
  if (c.started()) {
    KOV_LOG(Debug, "%s: started, unexpected", tag);
    return kUnexpected;
  }
  const std::vector<std::string> values = c.cam.GetBinning();
  const std::vector<std::string> methods = method ? c.cam.GetBinningMethod() : std::vector<std::string>{};
  // A list with fewer than two entries offers no choice, so it counts as not implemented. A method
  // also needs at least two binning values.
  if (values.size() < 2 || (method && methods.size() < 2)) {
    KOV_LOG(Debug, "%s: notimpl", tag);
    return kNotImplemented;
  }
  const auto& list = method ? methods : values;
  if (v < 0 || static_cast<size_t>(v) >= list.size()) {
    KOV_LOG(Debug, "%s: invalidarg", tag);
    return kInvalidArg;
  }
  // The reference points into the local lists, which live until put_Binning has returned.
  const std::string& label = list[static_cast<size_t>(v)];
  return method ? c.handle.put_Binning(nullptr, label.c_str()) : c.handle.put_Binning(label.c_str(), nullptr);
}
}  // namespace

Status PutBinning(OptionContext& c, uint32_t, int32_t v) { return PutBinningIndex(c, false, v); }
Status PutBinningMode(OptionContext& c, uint32_t, int32_t v) { return PutBinningIndex(c, true, v); }

Status PutShutterTrigger(OptionContext& c, uint32_t, int32_t v) {
  static constexpr const char* kTag = "putShutterTrigger";
  // The low byte is what counts, for the comparison as well as for the store: 257 is treated as 1.
  const auto byte = static_cast<uint8_t>(v & 0xFF);
  if (byte == c.pl.shutterTrigger) {
    KOV_LOG(Debug, "%s: sfalse", kTag);
    return kFalse;
  }
  KOV_LOG(Debug, "%s: %d", kTag, v);
  KOV_LOG(Debug, "%s: %hhu", "SetShutterTrigger", byte);
  // Nothing is sent to the camera at this point; the handler just records the value in the
  // pipeline object.
  c.pl.shutterTrigger = byte;
  return kOk;
}

// ---- Region fields ----

namespace {
// The order matches the tag table in PutRegionField, which is indexed by the enumerator.
enum class Field { X, Y, W, H };
// Edits one field of the requested region and sends the four together. Unlike the exposure
// rectangles, moving an offset keeps the size: a region 200 wide at 64 put to offset 32 is sent as
// 32 with width 200.
Status PutRegionField(OptionContext& c, Field f, int32_t v) {
  static constexpr const char* kTags[] = {"putOffsetX", "putOffsetY", "putWidth", "putHeight"};
  const char* tag = kTags[static_cast<size_t>(f)];
  KOV_LOG(Debug, "%s: %d", tag, v);
  if (c.started()) {
    KOV_LOG(Debug, "%s: started, unexpected", tag);
    return kUnexpected;
  }
  // Sizes are compared with the frame after the hardware binning, since that is the largest region
  // at the current resolution.
  const device::RoiFrame frame = device::BinnedFrame(c.model, c.pl.resolution, c.cam.hwBinX, c.cam.hwBinY);
  const transport::Region r = c.handle.roi().requested;
  const uint32_t w = r.right - r.left, h = r.bottom - r.top;
  // A region counts as active when it is not the whole-frame marker and is smaller than the frame
  // in at least one direction. Otherwise the frame's own size is the starting point: on a 1920 by
  // 1080 frame, Width 800 sends 800 by 1080.
  const bool active = !r.whole() && (w < frame.width || h < frame.height);
  uint32_t x = r.left, y = r.top, width = active ? w : frame.width, height = active ? h : frame.height;
  const auto value = static_cast<uint32_t>(v);
  switch (f) {
    case Field::X: x = value; break;
    case Field::Y: y = value; break;
    case Field::W: width = value; break;
    case Field::H: height = value; break;
  }
  // The checks on the combined region are left to put_Roi, whose status is returned as it is.
  return c.handle.put_Roi(x, y, width, height);
}
}  // namespace

Status PutOffsetX(OptionContext& c, uint32_t, int32_t v) { return PutRegionField(c, Field::X, v); }
Status PutOffsetY(OptionContext& c, uint32_t, int32_t v) { return PutRegionField(c, Field::Y, v); }
Status PutWidth(OptionContext& c, uint32_t, int32_t v) { return PutRegionField(c, Field::W, v); }
Status PutHeight(OptionContext& c, uint32_t, int32_t v) { return PutRegionField(c, Field::H, v); }

}  // namespace kov::settings::feature
