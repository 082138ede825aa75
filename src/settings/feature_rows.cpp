// The named-feature rows: every name that put_Int sets or get_Int reads, the option
// code it shares with put_Option and get_Option, or its own handler. Readings of
// limits, defaults and live values that no code has are here too.
#include "settings/feature_rows.h"

#include <array>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/global_config.h"
#include "base/log.h"
#include "base/pixel_format.h"
#include "device/base_impl.h"
#include "device/roi.h"
#include "device/stream.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_setter_support.h"
#include "settings/device_caps.h"
#include "settings/enum_options.h"
#include "settings/option_names.h"
#include "store/implcfg.h"
#include "transport/cam.h"
#include "transport/cusb.h"

namespace kov::settings::feature {
namespace {

using pipeline::setter::HasGainRange;
using pipeline::setter::WithEngine;

// Reads one value of the pipeline object in use; without one `none` is the answer,
// or with `fallback` that value is written and the answer is 0.
template <class F>
Status FromEngine(OptionContext& c, int32_t* out, F read, Status none = kUnexpected) {
  // The value lands in a local first, so *out stays untouched when there is no engine to read.
  int32_t v = 0;
  // The lambda is generic because the engine in use may be of either type, the 8-bit or the 16-bit
  // one. WithEngine's false result means neither was there.
  if (!WithEngine(c.pl, [&](auto& e) {
        // Held for the length of the read alone, so that a value built from several fields, such
        // as a rectangle's width, comes from one consistent state. The reader passed in must not
        // take paramLock again.
        std::lock_guard lock(e.paramLock);
        v = static_cast<int32_t>(read(e));
      }))
    return none;
  *out = v;
  return kOk;
}
// For settings that have a sensible answer before an engine exists. It relies on FromEngine
// failing only for want of an engine, and it returns kOk in both cases.
template <class F>
Status FromEngineOr(OptionContext& c, int32_t* out, F read, int32_t fallback) {
  if (FromEngine(c, out, read) != kOk) *out = fallback;
  return kOk;
}

// Takes 64 bits so that signed, unsigned and size values all arrive unchanged; the cast then keeps
// the low 32. An unsigned 4000000000 therefore reads as -294967296. The pointer is not checked
// here, so a getter that may be handed null must test it first.
Status Value(int32_t* out, int64_t v) {
  *out = static_cast<int32_t>(v);
  return kOk;
}

// ---- Early answers: the auto-exposure limits take a null pointer ----

Status GetAeTimeMax(OptionContext& c, uint32_t, int32_t* out) { return out ? Value(out, c.pl.aeMaxTime) : kOk; }
// A null pointer gives kOk with nothing written, so the call can serve as a probe for the name.
Status GetAeTimeMin(OptionContext& c, uint32_t, int32_t* out) { return out ? Value(out, c.pl.aeMinTime) : kOk; }
// A model without a gain range answers 100 for both the upper and the lower limit, whatever the
// pipeline stores.
Status GetAeGainMax(OptionContext& c, uint32_t, int32_t* out) {
  return out ? Value(out, HasGainRange(c.model) ? c.pl.aeMaxGain : 100) : kOk;
}
Status GetAeGainMin(OptionContext& c, uint32_t, int32_t* out) {
  return out ? Value(out, HasGainRange(c.model) ? c.pl.aeMinGain : 100) : kOk;
}

// Picks the part of a rectangle at compile time, so one template yields four getters that fit the
// table.
enum class Edge { X, Y, W, H };
// Right and bottom lie one past the edge, so sizes are plain differences. A rectangle of left 100,
// top 50, right 740 and bottom 530 gives 100, 50, 640 and 480 for X, Y, W and H. H is the case
// left over after the three tests.
template <Edge P>
int32_t RectPart(const pipeline::IntRect& r) {
  if constexpr (P == Edge::X) return r.left;
  if constexpr (P == Edge::Y) return r.top;
  if constexpr (P == Edge::W) return r.right - r.left;
  return r.bottom - r.top;
}
// Unlike the limits above, a null pointer is an error here. The pointer is tested before the
// engine, so null gives kPointer even when no engine exists.
template <Edge P>
Status GetAe(OptionContext& c, uint32_t, int32_t* out) {
  if (!out) return kPointer;
  return FromEngine(c, out, [](auto& e) { return RectPart<P>(e.aeRect); });
}
// The monochrome test comes first, so such a camera answers kNotImplemented even to a null
// pointer.
template <Edge P>
Status GetAwb(OptionContext& c, uint32_t, int32_t* out) {
  if (Mono(c)) return kNotImplemented;
  if (!out) return kPointer;
  return FromEngine(c, out, [](auto& e) { return RectPart<P>(e.awbRect); });
}
// The black balance rectangle has no monochrome test, so it can be read on both kinds of camera.
template <Edge P>
Status GetAbb(OptionContext& c, uint32_t, int32_t* out) {
  if (!out) return kPointer;
  return FromEngine(c, out, [](auto& e) { return RectPart<P>(e.abbRect); });
}

// The value of the output-form label: "Raw2", "Raw" or the label of the stored form.
Status GetOutputFormat(OptionContext& c, uint32_t, int32_t* out) {
  if (!out) return kPointer;
  const char* label = nullptr;
  // The order matters when both flags are set: raw2 wins. Its label is then turned into the number
  // the "OutputFormat" row holds for it, 257, while "Raw" gives 256. The stored RGB form is asked
  // for when neither flag is set, or when there is no store.
  if (c.cfg && c.cfg->raw2)
    label = "Raw2";
  else if (c.cfg && c.cfg->raw)
    label = "Raw";
  else if (GetStrPtr(c.handle, "RGB", &label) != kOk)
    return kOk;
  (void)ParseValueName("OutputFormat", label, out);
  return kOk;
}

Status GetPause(OptionContext& c, uint32_t, int32_t* out) {
  if (!out) return kPointer;
  return Value(out, c.handle.stream().paused() ? 1 : 0);
}

// ---- Calibration state words ----

// The words live in the pipeline object, as the option codes read them; the switches
// are on when the state byte says "on".
template <uint32_t (pipeline::PlBase::*Word)(), bool Switch>
Status GetCalibration(OptionContext& c, uint32_t, int32_t* out) {
  // Without an engine the answer is kUnexpected, and the state word is not read.
  if (!c.pl.engine8 && !c.pl.engine16) return kUnexpected;
  const uint32_t w = (c.pl.*Word)();
  // The low byte of the word is the state. A word of 0x0301 reads as 1 through the Enable name and
  // as 769 through the Status name. A low byte of 2 reads as off, because only 1 counts as on.
  return Value(out, Switch ? (w & 0xFF) == 1 : w);
}

// ---- Model constants ----

Status GetPresetCount(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.pl.records.size()); }
Status GetHid(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.hidDevice ? 1 : 0); }
Status GetResolutionMax(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.info.previewCount); }
// Serves ResolutionMin: resolutions are numbered from 0, so the lowest is the same for all models.
Status GetZero(OptionContext&, uint32_t, int32_t* out) { return Value(out, 0); }
Status GetResolutionDef(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.defaultResolution); }
// The first resolution of the model is taken as the sensor size. The count is tested first, and a
// model that lists none answers 0.
Status GetSensorWidth(OptionContext& c, uint32_t, int32_t* out) {
  return Value(out, c.model.info.previewCount ? c.model.info.resolutions[0].width : 0);
}
Status GetSensorHeight(OptionContext& c, uint32_t, int32_t* out) {
  return Value(out, c.model.info.previewCount ? c.model.info.resolutions[0].height : 0);
}
// The largest image at the current resolution and hardware binning. WidthMax and HeightMax are
// built on it, so both change when either setting does and must not be kept across such a change.
device::RoiFrame Frame(OptionContext& c) {
  return device::BinnedFrame(c.model, c.pl.resolution, c.cam.hwBinX, c.cam.hwBinY);
}
Status GetWidthMax(OptionContext& c, uint32_t, int32_t* out) { return Value(out, Frame(c).width); }
Status GetHeightMax(OptionContext& c, uint32_t, int32_t* out) { return Value(out, Frame(c).height); }
// The number of entries in the device's list, not the largest binning factor. Numbers returned by
// GetBinning are positions in that same list.
Status GetBinningMax(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.cam.GetBinning().size()); }
Status GetBinningModeMax(OptionContext& c, uint32_t, int32_t* out) {
  return Value(out, c.cam.GetBinningMethod().size());
}
// Exposure limits come from the pipeline object and not from the model, unlike the gain limits
// below. The SequencerExposureTime limit names read these same three getters.
Status GetExposureTimeMin(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.pl.exposureMin); }
Status GetExposureTimeMax(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.pl.exposureMax); }
Status GetExposureTimeDef(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.pl.exposureDefault); }
// The model's own range, not narrowed by the automatic exposure limits, which have getters of
// their own.
Status GetGainMax(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.gain.max); }
Status GetGainMin(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.gain.min); }
Status GetGainDef(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.gain.def); }
Status GetSpeedMax(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.info.maxSpeed); }
Status GetSpeedDef(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.defaultSpeed); }
// Comes from the global configuration, so it is the same for all cameras in the process.
Status GetGammaMax(OptionContext&, uint32_t, int32_t* out) { return Value(out, Config().MaxGamma.load()); }
Status GetLowNoiseDef(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.lowNoiseDefault); }
Status GetLowPowerDef(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.lowPowerDefault); }
Status GetDenoiseDef(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.denoiseDefault); }
Status GetHeatMax(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.heaterMax); }
Status GetHeatDef(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.heaterDefault); }
Status GetLightMax(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.lightSourceMax); }
Status GetFanMax(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.info.maxFanSpeed); }
Status GetFanDef(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.fanDefault); }
Status GetCdsMax(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.cdsMax); }
Status GetCdsDef(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.cdsDefault); }
Status GetLaneMax(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.cam.GetLaneRange().second); }
Status GetLaneDef(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.defaultLane); }
Status GetBiasMin(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.voltageBias.min); }
Status GetBiasMax(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.voltageBias.max); }
Status GetBiasDef(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.voltageBias.def); }
Status GetBloomMax(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.antiBloomingMax); }
Status GetBloomDef(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.antiBloomingDefault); }
Status GetIntervalMin(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.frameInterval.min); }
Status GetIntervalMax(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.frameInterval.max); }
Status GetIntervalDef(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.frameInterval.def); }
Status GetVoltageRange(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.model.tecVoltageRange); }
// The array holds factor, offset and threshold in that order. hdrCurrent uses the same order for
// its first two places, so the indexes in these getters must stay in step.
Status GetHdrKDef(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.pl.hdrDefaults[0]); }
Status GetHdrBDef(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.pl.hdrDefaults[1]); }
Status GetHdrThresholdDef(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.pl.hdrDefaults[2]); }
// The HDR factor and offset need the device's HDR bit.
Status GetHdrK(OptionContext& c, uint32_t, int32_t* out) {
  return HasDeviceCap(c, kCapHdr) ? Value(out, c.pl.hdrCurrent[0]) : kNotImplemented;
}
Status GetHdrB(OptionContext& c, uint32_t, int32_t* out) {
  return HasDeviceCap(c, kCapHdr) ? Value(out, c.pl.hdrCurrent[1]) : kNotImplemented;
}
Status GetPixelFormatDef(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.pl.DefaultPixelFormat()); }
Status GetOverclockMax(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.cam.GetOverClock()); }
Status GetLineTime(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.cam.GetReadTime()); }
Status GetGps(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.cam.GetGpsState()); }

// The cooler target limits: the store's when it has them, else the model's.
int32_t TecLimit(const Implcfg* cfg, int32_t Implcfg::*field, int16_t model) {
  // The member pointer chooses which stored limit to look at. A stored value counts only when it
  // is above -2731: with a model limit of -500, a stored -300 gives -300, while a stored -2731, or
  // no store at all, gives -500. The three limits are decided one by one, so some may come from
  // the store and others from the model.
  return cfg && cfg->*field > -2731 ? cfg->*field : model;
}
Status GetTecMin(OptionContext& c, uint32_t, int32_t* out) {
  return Value(out, TecLimit(c.cfg, &Implcfg::minTecTarget, c.model.tecTarget.min));
}
Status GetTecMax(OptionContext& c, uint32_t, int32_t* out) {
  return Value(out, TecLimit(c.cfg, &Implcfg::maxTecTarget, c.model.tecTarget.max));
}
Status GetTecDef(OptionContext& c, uint32_t, int32_t* out) {
  return Value(out, TecLimit(c.cfg, &Implcfg::defTecTarget, c.model.tecTarget.def));
}
// Packs both limits into one number, the maximum in the upper 16 bits and the minimum in the
// lower. A maximum of 200 and a minimum of -300 give 200 * 65536 + 65236 = 13172436. The reader
// has to treat both halves as signed 16-bit numbers.
Status GetTecRange(OptionContext& c, uint32_t, int32_t* out) {
  // Unsigned, so that shifting a negative limit is well defined.
  const auto high = static_cast<uint32_t>(TecLimit(c.cfg, &Implcfg::maxTecTarget, c.model.tecTarget.max));
  const auto low = static_cast<uint32_t>(TecLimit(c.cfg, &Implcfg::minTecTarget, c.model.tecTarget.min));
  // The mask is needed for a negative minimum, whose sign bits would otherwise overwrite the
  // maximum.
  return Value(out, static_cast<int32_t>(high << 16 | (low & 0xFFFF)));
}

// ---- Pipeline values ----

Status GetExposureAuto(OptionContext& c, uint32_t, int32_t* out) {
  return FromEngine(c, out, [](auto& e) { return e.cfg.aeMode; });
}
Status GetAeTarget(OptionContext& c, uint32_t, int32_t* out) {
  // The one engine reading that answers kFail instead of kUnexpected when there is no engine.
  return FromEngine(
      c, out, [](auto& e) { return e.cfg.aeTarget; }, kFail);
}
// The exposure as it was set. RealExposureTime takes this same field and runs it through
// PL_RealExpoTime.
Status GetExposureTime(OptionContext& c, uint32_t, int32_t* out) {
  return FromEngine(c, out, [](auto& e) { return e.cfg.exposure; });
}
Status GetRealExposureTime(OptionContext& c, uint32_t, int32_t* out) {
  // Runs inside FromEngine's lock, so the exposure and the engine it is worked out for belong to
  // the same moment. PL_RealExpoTime must therefore not lock paramLock itself.
  return FromEngine(c, out, [](auto& e) { return pipeline::PlBase::PL_RealExpoTime(e, e.cfg.exposure); });
}
Status GetGain(OptionContext& c, uint32_t, int32_t* out) {
  // Tested before the engine, so a model without a gain range answers kNotImplemented whether or
  // not an engine exists.
  if (!HasGainRange(c.model)) return kNotImplemented;
  return FromEngine(c, out, [](auto& e) { return e.cfg.gain; });
}
Status GetTemp(OptionContext& c, uint32_t, int32_t* out) {
  // The white balance must be kept as temperature and tint for wb.tt to be read. A store in
  // another mode, or no store, answers kNotImplemented, as does a monochrome camera.
  if (Mono(c) || !c.cfg || !c.cfg->wbTempTint) return kNotImplemented;
  return FromEngine(c, out, [](auto& e) { return e.cfg.wb.tt.temperature; });
}
// Must test the same conditions as GetTemp, since the two values form one pair.
Status GetTint(OptionContext& c, uint32_t, int32_t* out) {
  if (Mono(c) || !c.cfg || !c.cfg->wbTempTint) return kNotImplemented;
  return FromEngine(c, out, [](auto& e) { return e.cfg.wb.tt.tint; });
}
Status GetHue(OptionContext& c, uint32_t, int32_t* out) {
  return Mono(c) ? kNotImplemented : FromEngine(c, out, [](auto& e) { return e.cfg.hue; });
}
Status GetSaturation(OptionContext& c, uint32_t, int32_t* out) {
  return Mono(c) ? kNotImplemented : FromEngine(c, out, [](auto& e) { return e.cfg.saturation; });
}
Status GetBrightness(OptionContext& c, uint32_t, int32_t* out) {
  return Mono(c) ? kNotImplemented : FromEngine(c, out, [](auto& e) { return e.cfg.brightness; });
}
Status GetContrast(OptionContext& c, uint32_t, int32_t* out) {
  return FromEngine(c, out, [](auto& e) { return e.cfg.contrast; });
}
Status GetGamma(OptionContext& c, uint32_t, int32_t* out) {
  return FromEngine(c, out, [](auto& e) { return e.cfg.gamma; });
}
// Read before the colour gate, so that a monochrome camera answers 1 with status 1.
Status GetChrome(OptionContext& c, uint32_t, int32_t* out) {
  // A null pointer on a monochrome camera gives kNotImplemented and on a colour camera kPointer,
  // so the status still tells the two apart.
  if (!out) return Mono(c) ? kNotImplemented : kPointer;
  if (Mono(c)) {
    *out = 1;
    return kFalse;
  }
  // Here the value is the setting: 1 when a colour camera is switched to monochrome output, else
  // 0.
  return FromEngine(c, out, [](auto& e) { return e.cfg.monochrome ? 1 : 0; });
}
Status GetVFlip(OptionContext& c, uint32_t, int32_t* out) {
  // The mirror field holds both flips: bit 1 is vertical and bit 0 horizontal. A mirror of 2 reads
  // as VFlip 1 and HFlip 0; a mirror of 3 reads as 1 for both. ReverseY and ReverseX read through
  // these same two getters.
  return FromEngine(c, out, [](auto& e) { return (e.cfg.mirror >> 1) & 1; });
}
Status GetHFlip(OptionContext& c, uint32_t, int32_t* out) {
  return FromEngine(c, out, [](auto& e) { return e.cfg.mirror & 1; });
}
Status GetNegative(OptionContext& c, uint32_t, int32_t* out) {
  // Returns the masked flag as it stands in the flag word, so test it for non-zero.
  return FromEngine(c, out, [](auto& e) { return e.cfg.flags & pipeline::kCfgNegative; });
}
Status GetSpeed(OptionContext& c, uint32_t, int32_t* out) {
  // A model whose highest speed is below 1 has no speed levels and answers kUnexpected, without a
  // look at the pipeline.
  return c.model.info.maxSpeed < 1 ? kUnexpected : Value(out, c.pl.Speed());
}
Status GetHz(OptionContext& c, uint32_t, int32_t* out) {
  // With no engine the answer is 0, the number of "60HZ", together with kOk.
  return FromEngineOr(
      c, out, [](auto& e) { return e.cfg.mains; }, 0);
}
Status GetMode(OptionContext& c, uint32_t, int32_t* out) {
  // The two answers match the "Mode" labels: 1 is "Skip" and 0 is "Bin".
  return c.model.has(Capability::BinSkip) ? Value(out, c.pl.binSkip ? 1 : 0) : kNotImplemented;
}
Status GetRealTime(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.pl.realTime); }
Status GetSensorTemperature(OptionContext& c, uint32_t, int32_t* out) {
  // The camera call fills a 16-bit signed number, which Value widens with its sign kept. A failed
  // call returns its own status and leaves *out alone.
  short t = 0;
  if (const Status s = c.handle.get_Temperature(&t); Failed(s)) return s;
  return Value(out, t);
}
Status GetRevision(OptionContext& c, uint32_t, int32_t* out) {
  // The revision is the return value of the query itself, so no buffer is passed. The mask keeps
  // its low 16 bits.
  return Value(out, c.handle.query_Name("revision", nullptr, 0) & 0xFFFF);
}
Status GetOpenErrorCode(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.cam.openStatus.load()); }
// Without a store the answer is 0, which is "Auto" among the ISP labels.
Status GetIsp(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.cfg ? c.cfg->ispEnable : 0); }
Status GetBackCurrent(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.handle.stream().backCount()); }
Status GetFrontCurrent(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.handle.stream().frontCount()); }
// Counts frames lost to a full front queue, a running statistic; GetFrontCurrent gives the present
// fill of that queue.
Status GetFrontFull(OptionContext& c, uint32_t, int32_t* out) {
  return Value(out, c.handle.stream().stats().frontOverflow);
}
Status GetBackFull(OptionContext& c, uint32_t, int32_t* out) {
  return Value(out, c.handle.stream().stats().backOverflow);
}
// Frames received but not passed on.
Status GetDropFrame(OptionContext& c, uint32_t, int32_t* out) {
  // Both totals come from one call, so they belong to the same reading.
  const auto rate = c.handle.stream().frameRate();
  // Compared before subtracting, so that a passed total ahead of the received one gives 0 and not
  // a huge or negative number. 1000 received and 990 passed give 10.
  return Value(out, rate.receivedTotal > rate.passedTotal ? rate.receivedTotal - rate.passedTotal : 0);
}
// The current hardware binning and method, as numbers in the device's lists.
Status GetBinningChoice(OptionContext& c, bool method, int32_t* out) {
  const char* value = nullptr;
  const char* how = nullptr;
  // One call fetches both texts, and method then picks which is looked up. On failure its status
  // goes back and *out is untouched.
  if (const Status s = c.handle.get_Binning(&value, &how); Failed(s)) return s;
  const std::vector<std::string> list = method ? c.cam.GetBinningMethod() : c.cam.GetBinning();
  const std::string_view current = method ? how : value;
  // The comparison is exact, case included. With a list of 1x1, 2x2 and 3x3 and a current value of
  // 2x2, the answer is 1.
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == current) return Value(out, static_cast<int64_t>(i));
  // A current value missing from the list reads as 0, the same number as the first entry, so 0
  // alone doesn't prove that the first entry is in use.
  return Value(out, 0);
}
Status GetBinning(OptionContext& c, uint32_t, int32_t* out) { return GetBinningChoice(c, false, out); }
Status GetBinningMode(OptionContext& c, uint32_t, int32_t* out) { return GetBinningChoice(c, true, out); }
Status GetLowNoise(OptionContext& c, uint32_t, int32_t* out) {
  // Without an engine the model's default stands in, reduced to 0 or 1 like the flag itself.
  return FromEngineOr(
      c, out, [](auto& e) { return (e.cfg.flags & pipeline::kCfgLowNoise) ? 1 : 0; }, c.model.lowNoiseDefault ? 1 : 0);
}
Status GetDefectPixel(OptionContext& c, uint32_t, int32_t* out) {
  // The fallback is 1: with no engine, defect correction is reported as on.
  return FromEngineOr(
      c, out, [](auto& e) { return (e.cfg.flags & pipeline::kCfgDefectCorrection) ? 1 : 0; }, 1);
}
// Read from the pipeline object and not from the device, so this works without an engine and costs
// no transfer.
Status GetHeat(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.pl.heater); }
Status GetLightSource(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.pl.lightSource); }
Status GetSharpenStrength(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.pl.sharpenStrength); }
Status GetSharpenRadius(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.pl.sharpenRadius); }
Status GetSharpenThreshold(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.pl.sharpenThreshold); }
Status GetDefectDead(OptionContext& c, uint32_t, int32_t* out) {
  // A threshold of its own for dead pixels, with defectT2 below for hot ones. Both read as 0 with
  // kOk when there is no engine.
  return FromEngineOr(
      c, out, [](auto& e) { return e.cfg.defectT1; }, 0);
}
Status GetDefectHot(OptionContext& c, uint32_t, int32_t* out) {
  return FromEngineOr(
      c, out, [](auto& e) { return e.cfg.defectT2; }, 0);
}
Status GetAeThreshold(OptionContext& c, uint32_t, int32_t* out) {
  // The remaining auto-exposure settings have no fallback, so without an engine they answer
  // kUnexpected.
  return FromEngine(c, out, [](auto& e) { return e.cfg.aeThreshold; });
}
Status GetAeThldTrigger(OptionContext& c, uint32_t, int32_t* out) {
  return FromEngine(c, out, [](auto& e) { return e.cfg.aeThresholdTrigger; });
}
Status GetAeDampTime(OptionContext& c, uint32_t, int32_t* out) {
  return FromEngine(c, out, [](auto& e) { return e.cfg.expoTimeDamp; });
}
Status GetAeDampGain(OptionContext& c, uint32_t, int32_t* out) {
  return FromEngine(c, out, [](auto& e) { return e.cfg.expoGainDamp; });
}
Status GetAePeak(OptionContext& c, uint32_t, int32_t* out) {
  return FromEngine(c, out, [](auto& e) { return e.cfg.aePercent; });
}
Status GetAntiShutter(OptionContext& c, uint32_t, int32_t* out) {
  return FromEngine(c, out, [](auto& e) { return e.cfg.antiShutter; });
}
Status GetShutterTrigger(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.pl.shutterTrigger); }
// The line selected through this handle. It is an atomic, so no lock is needed to read it.
Status GetLineSelector(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.handle.selectors.line.load()); }

// The precise frame-rate limits: network models, or a streaming handle.
bool PreciseReadable(OptionContext& c) {
  // Models with one of these seven bits can be asked at any time. For others the limits can be
  // read only once the handle has started, and both limit getters answer kUnexpected before that.
  return c.model.hasAny(
             Bits({Capability::Transport45, Capability::Transport46, Capability::Transport47, Capability::Transport48,
                   Capability::Transport51, Capability::Transport52, Capability::Transport61})) ||
         c.started();
}
// Raises a limit of 0 to 1, so the lowest rate reported is at least 1. GetMaxFrameRate builds on
// this corrected value and not on the raw one.
uint32_t PreciseMin(OptionContext& c) {
  const uint32_t low = c.cam.GetPreciseRateMin();
  return low == 0 ? 1 : low;
}
Status GetMaxFrameRate(OptionContext& c, uint32_t, int32_t* out) {
  if (!PreciseReadable(c)) {
    KOV_LOG(Debug, "%s: unexpected, max precise framerate", "get_Int");
    return kUnexpected;
  }
  // The maximum is kept above the minimum: 30 and 5 give 30, while 5 and 5 give 6, one more than
  // the minimum. If both raw limits are 0, the minimum becomes 1 and the maximum 2, so a caller
  // gets a range that isn't empty.
  const uint32_t a = c.cam.GetPreciseRateMax(), b = PreciseMin(c);
  *out = static_cast<int32_t>(a > b ? a : b + 1);
  KOV_LOG(Debug, "%s: max precise framerate, %d", "get_Int", *out);
  return kOk;
}
// Needs the same readiness test as the maximum, so that a caller gets both limits or neither.
Status GetMinFrameRate(OptionContext& c, uint32_t, int32_t* out) {
  if (!PreciseReadable(c)) {
    KOV_LOG(Debug, "%s: unexpected, min precise framerate", "get_Int");
    return kUnexpected;
  }
  return Value(out, PreciseMin(c));
}

// The current image size: the region's when it is smaller than the binned frame.
void ImageSize(OptionContext& c, uint32_t* w, uint32_t* h) {
  // The full frame is the default answer, and it already takes the current resolution and binning
  // into account.
  const device::RoiFrame f = Frame(c);
  const transport::Region r = c.handle.roi().requested;
  *w = f.width;
  *h = f.height;
  // A region that covers the whole frame has no size of its own to report, so the frame stands.
  if (r.whole()) return;
  const uint32_t rw = r.right - r.left, rh = r.bottom - r.top;
  // The region's two sides are taken together. In a frame of 1920 by 1080, a region 640 wide and
  // 1080 high gives 640 by 1080. A region at least as large as the frame both ways, as can remain
  // after a change of binning, leaves the frame size in place.
  if (rw < f.width || rh < f.height) {
    *w = rw;
    *h = rh;
  }
}
// The offset as it was requested, in the same region that ImageSize measures, so offset and size
// describe one rectangle.
Status GetOffsetX(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.handle.roi().requested.left); }
Status GetOffsetY(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.handle.roi().requested.top); }
Status GetWidth(OptionContext& c, uint32_t, int32_t* out) {
  // Both sides are worked out though one is used, because ImageSize decides on them together.
  uint32_t w = 0, h = 0;
  ImageSize(c, &w, &h);
  return Value(out, w);
}
Status GetHeight(OptionContext& c, uint32_t, int32_t* out) {
  uint32_t w = 0, h = 0;
  ImageSize(c, &w, &h);
  return Value(out, h);
}

// ---- Device readings ----

Status GetUptime(OptionContext& c, uint32_t, int32_t* out) { return c.cam.GetUptime(out); }
Status GetFanSpeed(OptionContext& c, uint32_t, int32_t* out) { return c.cam.GetFanSpeed(out); }
Status GetPower(OptionContext& c, uint32_t, int32_t* out) {
  // Read into a local, so a failed transfer leaves the caller's value alone and returns the
  // device's status.
  uint32_t power = 0;
  if (const Status s = c.cam.GetPower(&power); Failed(s)) return s;
  return Value(out, power);
}
// Four getters from one body: the first argument picks the device call and the second the element
// of its result.
template <bool Chamber, bool Humidity>
Status GetClimate(OptionContext& c, uint32_t, int32_t* out) {
  uint16_t climate[2] = {0, 0};  // temperature, humidity
  const Status s = Chamber ? c.cam.GetChamberClimate(climate) : c.cam.GetEnvironmentClimate(climate);
  if (Failed(s)) return s;
  // The call delivers both readings at once, temperature first, so asking for temperature and then
  // humidity costs two transfers.
  return Value(out, climate[Humidity ? 1 : 0]);
}
// The ReadTime gate has already refused a camera that answers -1, so the value is not tested
// again.
Status GetReadoutTime(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.cam.GetReadoutTime()); }
Status GetAllExpoTime(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.cam.GetAllExpoTime()); }
Status GetCameraPeriod(OptionContext& c, uint32_t, int32_t* out) { return Value(out, c.cam.GetScanType()); }
Status GetPacketNum(OptionContext& c, uint32_t, int32_t* out) {
  // The packet count exists on the USB transport alone. The cast gives null for other transports,
  // which then answer kNotImplemented.
  const auto* usb = dynamic_cast<transport::CUsb*>(&c.cam);
  return usb ? Value(out, usb->packetCount.load()) : kNotImplemented;
}
Status GetAfStatus(OptionContext& c, uint32_t, int32_t* out) {
  // The autofocus engine may be absent, so the pointer is tested before its status is asked for.
  const autofocus::AFEngine* af = c.handle.afEngine();
  if (!af) return kNotImplemented;
  return Value(out, static_cast<int32_t>(af->status()));
}

// Here the query writes its number through the pointer and its status is returned, whereas
// GetRevision uses the return value itself as the answer.
Status GetAdapterSpeed(OptionContext& c, uint32_t, int32_t* out) { return c.handle.query_Name("mbps", out, 0); }
Status GetPacketSize(OptionContext& c, uint32_t, int32_t* out) { return c.handle.query_Name("packetsize", out, 0); }

// ---- The table ----

using R = FeatureRow;
constexpr auto Sel = FeatureIndex::Selector;

// A name that reaches option `code` for setting and reading alike.
constexpr R Code(const char* name, uint32_t code, const char* alias = nullptr) {
  // Setting and reading go to the same code with no handler, so a change to that option's
  // behaviour shows under this name as well. The alias is a second spelling of the same row.
  return {.name = name, .alias = alias, .putCode = code, .getCode = code};
}
// A name whose setting reaches `code` and that has no reading of its own.
constexpr R PutCode(const char* name, uint32_t code) { return {.name = name, .putCode = code}; }
// Bypasses the option codes: the two handlers do the work. A null handler means that direction has
// none, as with "PresetDelete", which can be set and not read.
constexpr R Own(const char* name, FeaturePut put, FeatureGet get) { return {.name = name, .put = put, .get = get}; }
// For rows answered ahead of the support gates. Their getters must therefore do the null and
// monochrome tests themselves, as GetAwb and GetChrome do.
constexpr R Early(const char* name, FeaturePut put, FeatureGet get) {
  return {.name = name, .put = put, .early = true, .get = get};
}
// Leaves the setter empty without marking the row read-only, which is what sets it apart from
// ReadOnly below.
constexpr R Read(const char* name, FeatureGet get) { return {.name = name, .get = get}; }
// A reading that put_Int refuses as not implemented.
constexpr R ReadOnly(const char* name, FeatureGet get = nullptr, uint32_t code = 0) {
  // The reading comes from a getter or, when that is null, from an option code: "TECVoltage" uses
  // code 0x20. With neither, as for "ChamberHT", the row serves only to refuse the setting.
  return {.name = name, .readOnly = true, .getCode = code, .get = get};
}
// For names that address one of several items. The class value is the code for setting and reading
// alike, kind tells where the index comes from, and sel names the selector to use. "MotorPos"
// takes its index from digits in the name and can be read up to 20; the sequencer rows can be read
// up to 255.
constexpr R Indexed(const char* name, uint32_t cls, FeatureIndex kind, FeatureSelector sel,
                    uint32_t maxIndex = option::kIndexMask) {
  return {.name = name, .index = kind, .selector = sel, .putCode = cls, .getCode = cls, .maxReadIndex = maxIndex};
}
// A limit that is the same for all items, so an index in the name is accepted and dropped.
// "SequencerGainMax" reads model.gain.max whichever item is meant.
constexpr R Limit(const char* name, FeatureGet get) {
  return {.name = name, .index = FeatureIndex::Ignored, .get = get};
}

// One row for each name, built by the helpers above so that unused fields keep their defaults. A
// row may mix the two ways: "ISP" is set through code 0x5F but read by GetIsp. Different names may
// share handlers, as "ReverseX" and "HFlip" do, so a change to PutHFlip or GetHFlip affects both.
// A new reading for a feature that some cameras lack also needs a row in the gate table, or a test
// in its getter, as GetHdrK has.
const R kRows[] = {
    Early("AETimeMax", PutAeTimeMax, GetAeTimeMax),
    Early("AETimeMin", PutAeTimeMin, GetAeTimeMin),
    Early("AEGainMax", PutAeGainMax, GetAeGainMax),
    Early("AEGainMin", PutAeGainMin, GetAeGainMin),
    Early("AEOffsetX", PutAeOffsetX, GetAe<Edge::X>),
    Early("AEOffsetY", PutAeOffsetY, GetAe<Edge::Y>),
    Early("AEWidth", PutAeWidth, GetAe<Edge::W>),
    Early("AEHeight", PutAeHeight, GetAe<Edge::H>),
    Early("AWBOffsetX", PutAwbOffsetX, GetAwb<Edge::X>),
    Early("AWBOffsetY", PutAwbOffsetY, GetAwb<Edge::Y>),
    Early("AWBWidth", PutAwbWidth, GetAwb<Edge::W>),
    Early("AWBHeight", PutAwbHeight, GetAwb<Edge::H>),
    Early("ABBOffsetX", PutAbbOffsetX, GetAbb<Edge::X>),
    Early("ABBOffsetY", PutAbbOffsetY, GetAbb<Edge::Y>),
    Early("ABBWidth", PutAbbWidth, GetAbb<Edge::W>),
    Early("ABBHeight", PutAbbHeight, GetAbb<Edge::H>),
    Own("Preset", PutPresetNumber, GetPresetCount),
    Own("PresetDelete", PutPresetDelete, nullptr),
    Own("PresetOverwrite", PutPresetOverwrite, nullptr),
    Early("OutputFormat", PutOutputFormat, GetOutputFormat),
    Early("Pause", PutPause, GetPause),
    Own("ExposureAuto", PutExposureAuto, GetExposureAuto),
    Own("AETarget", PutAeTarget, GetAeTarget),
    Own("ExposureTime", PutExposureTime, GetExposureTime),
    Own("Gain", PutGain, GetGain),
    Own("Hue", PutHue, GetHue),
    Own("Saturation", PutSaturation, GetSaturation),
    Own("Brightness", PutBrightness, GetBrightness),
    Own("Contrast", PutContrast, GetContrast),
    Own("Gamma", PutGamma, GetGamma),
    Early("Chrome", PutChrome, GetChrome),
    Own("VFlip", PutVFlip, GetVFlip),
    Own("HFlip", PutHFlip, GetHFlip),
    Own("Negative", PutNegative, GetNegative),
    Own("Speed", PutSpeed, GetSpeed),
    Own("HZ", PutHz, GetHz),
    Own("Mode", PutMode, GetMode),
    Own("RealTime", PutRealTime, GetRealTime),
    {.name = "ISP", .putCode = 0x5F, .get = GetIsp},
    Code("Heartbeat", 0x44),
    Own("EventHardwareSelector", PutEventSelector, nullptr),
    Indexed("EventHardware", 0x04000000, Sel, FeatureSelector::Event),
    {.name = "DefectPixel", .putCode = 0x40, .get = GetDefectPixel},
    Code("DefectHw", 0x1005),
    PutCode("DefectSw", 0x1006),
    Code("DumpCfg", 0x3F),
    PutCode("Flush", 0x3D),
    Code("GlobalReset", 0x3A),
    Code("AETrigger", 0x51),
    {.name = "LowNoise", .putCode = 0x38, .get = GetLowNoise},
    Code("HighFullwell", 0x55),
    Code("LowPowerConsumption", 0x66),
    Code("LowPowerExpoTime", 0x6F),
    Code("ReadoutMode", 0x69),
    Code("TriggerCancelMode", 0x75),
    Code("MechanicalShutter", 0x76),
    Code("Denoise", 0x35),
    {.name = "Heat", .putCode = 0x37, .get = GetHeat},
    {.name = "LightSource", .putCode = 0x43, .get = GetLightSource},
    Code("SequencerMode", 0x33),
    Own("SequencerSelector", PutSequencerSelector, nullptr),
    Code("SequencerNumber", 0x34),
    Indexed("SequencerExposureTime", 0x01000000, Sel, FeatureSelector::Sequencer, 255),
    Indexed("SequencerGain", 0x02000000, Sel, FeatureSelector::Sequencer, 255),
    Code("FrontDequeLength", 0x31),
    Code("BackDequeLength", 0x41),
    Code("CallbackThread", 0x30),
    Code("NoPacketTimeout", 0x2B),
    // Both spellings set and read the same switch.
    Code("UpsideDown", 0x23, "UpsizeDown"),
    PutCode("DeviceReset", 0x22),
    Code("DdrDepth", 0x1C),
    Code("Rotate", 0x18),
    Code("TriggerMode", 0x0B),
    Code("DigitalBinning", 0x17),
    Code("BitDepth", 0x06),
    Code("RGB", 0x0C),
    Code("Colormatix", 0x0D),
    Code("WbGain", 0x0E),
    Code("AEPolicy", 0x10),
    Code("AEOverPolicy", 0x68),
    Code("Demosaic", 0x12),
    Code("DemosaicVideo", 0x13),
    Code("DemosaicStill", 0x14),
    Code("BlackLevel", 0x15),
    Code("MultiThread", 0x16),
    Code("NoFrameTimeout", 0x01),
    Code("Raw", 0x04),
    Code("Histogram", 0x05),
    Code("Fan", 0x07),
    Code("TECEnable", 0x08),
    Code("TECTarget", 0x0F),
    Code("Framerate", 0x11),
    Code("ThreadPriority", 0x02),
    Code("Linear", 0x09),
    Code("ToneMapping", 0x0A),
    Code("ConversionGain", 0x19, "CG"),
    Code("PixelFormat", 0x1A),
    Own("FFCEnable", PutFfcEnable, GetCalibration<&pipeline::PlBase::GetFfcStatus, true>),
    Own("FFCInit", PutFfcInit, nullptr),
    Own("DFCEnable", PutDfcEnable, GetCalibration<&pipeline::PlBase::GetDfcStatus, true>),
    Own("DFCInit", PutDfcInit, nullptr),
    Own("FPNCEnable", PutFpncEnable, GetCalibration<&pipeline::PlBase::GetFpncStatus, true>),
    Own("FPNCInit", PutFpncInit, nullptr),
    Own("SharpenStrength", PutSharpenStrength, GetSharpenStrength),
    Own("SharpenRadius", PutSharpenRadius, GetSharpenRadius),
    Own("SharpenThreshold", PutSharpenThreshold, GetSharpenThreshold),
    Own("DynamicDefectDead", PutDefectDead, GetDefectDead),
    Own("DynamicDefectHot", PutDefectHot, GetDefectHot),
    PutCode("Factory", 0x1F),
    Code("FocusPos", 0x24),
    Code("AfMode", 0x25),
    Code("TestPattern", 0x28),
    {.name = "AEThreshold", .putCode = 0x29, .get = GetAeThreshold},
    {.name = "AEDampTime", .putCode = 0x60, .get = GetAeDampTime},
    {.name = "AEDampGain", .putCode = 0x61, .get = GetAeDampGain},
    {.name = "AEPeak", .putCode = 0x4A, .get = GetAePeak},
    {.name = "AEThldTrigger", .putCode = 0x7D, .get = GetAeThldTrigger},
    Code("ByteOrder", 0x2A),
    Code("AcquisitionFrameRate", 0x2D),
    Code("Bandwidth", 0x2E),
    PutCode("Reload", 0x2F),
    // Both spellings set and read the pipeline's anti-shutter byte.
    {.name = "AntiShutter", .alias = "AntiShuter", .putCode = 0x4B, .get = GetAntiShutter},
    Code("DigitalGain", 0x1001),
    Code("ExposurePreDelay", 0x4E),
    Code("ExposurePostDelay", 0x4F),
    Code("LinePreDelay", 0x52),
    Code("LinePostDelay", 0x53),
    Code("TecVoltageMax", 0x21),
    Code("HdrKB", 0x57),
    Code("HdrThreshold", 0x58),
    PutCode("HdrGain", 0x1004),
    Code("GigeTimeout", 0x5A),
    Code("OverClock", 0x5D),
    Code("BitRange", 0x7A),
    PutCode("ResetSeqTimestamp", 0x74),
    Code("ModeSeqTimestamp", 0x7B),
    Code("TimedTriggerNum", 0x7C),
    Own("TimedTriggerSelector", PutTimedTriggerSelector, nullptr),
    Indexed("TimedTriggerHigh", 0x40000000, Sel, FeatureSelector::TimedTrigger),
    Indexed("TimedTriggerLow", 0x20000000, Sel, FeatureSelector::TimedTrigger),
    PutCode("ResetSensor", 0x5E),
    Code("MotorNumber", 0x62),
    Indexed("MotorPos", 0x10000000, FeatureIndex::Digits, FeatureSelector::None, 20),
    Code("PseudoColorStart", 0x63),
    Code("PseudoColorEnd", 0x64),
    Code("PseudoColorEnable", 0x65),
    Code("Taillight", 0x6A),
    PutCode("LensState", 0x6B),
    Code("AwbContinuous", 0x6C),
    PutCode("FpncHw", 0x1003),
    Code("CDS", 0x6E),
    Code("ZeroOffset", 0x70),
    Code("ZeroPadding", 0x78),
    Code("Lane", 0x7E),
    Code("VoltageBias", 0x7F),
    Code("LineLength", 0x87),
    Code("ScanDirection", 0x88),
    Code("BlackLevelAutoAdjust", 0x89),
    Code("UserSet", 0x8A),
    Code("AntiBlooming", 0x8B),
    PutCode("DfcHw", 0x100D),
    PutCode("FfcHw", 0x100E),
    Code("GvcpTimeout", 0x71),
    Code("GvcpRetry", 0x72),
    Code("GvspWaitPercent", 0x73),
    Code("UsmSelect", 0x1011),
    Code("DeviceScanType", 0x8E),
    Code("OperationMode", 0x8F),
    Code("TDITriggerMode", 0x90),
    Code("TDIStage", 0x91),
    Code("ImagePtrRaw", 0x95),
    Code("ImagePtrBoth", 0x96),
    Code("FrameInterval", 0x92),
    Code("FilterWheelSlot", 0x48),
    Code("FilterWheelPosition", 0x49),
    Own("FilterWheelSpeed", PutFilterWheelSpeed, GetFilterWheelSpeed),
    Own("LineSelector", PutLineSelector, GetLineSelector),
    Own("OffsetX", PutOffsetX, GetOffsetX),
    Own("OffsetY", PutOffsetY, GetOffsetY),
    Own("Width", PutWidth, GetWidth),
    Own("Height", PutHeight, GetHeight),
    Own("ReverseX", PutHFlip, GetHFlip),
    Own("ReverseY", PutVFlip, GetVFlip),
    Code("LDC", 0x97),
    Own("Binning", PutBinning, GetBinning),
    Own("BinningMode", PutBinningMode, GetBinningMode),
    Own("ShutterTrigger", PutShutterTrigger, GetShutterTrigger),

    // Readings that cannot be set.
    ReadOnly("MinFrameRate", GetMinFrameRate),
    ReadOnly("MaxFrameRate", GetMaxFrameRate),
    ReadOnly("AcquisitionFrameRateMin", GetMinFrameRate),
    ReadOnly("AcquisitionFrameRateMax", GetMaxFrameRate),
    ReadOnly("AfStatus", GetAfStatus),
    ReadOnly("TECVoltage", nullptr, 0x20),
    ReadOnly("LightSourceMax", GetLightMax),
    ReadOnly("FrontDequeCurrent", GetFrontCurrent),
    ReadOnly("BackDequeCurrent", GetBackCurrent),
    ReadOnly("FrontFull", GetFrontFull),
    ReadOnly("BackFull", GetBackFull),
    ReadOnly("PowerConsumption"),
    ReadOnly("PacketNumber"),
    ReadOnly("AEConv", nullptr, 0x50),
    ReadOnly("ChamberHT"),
    ReadOnly("EmvHT"),
    ReadOnly("OverclockMax", GetOverclockMax),
    ReadOnly("LineTime", GetLineTime),
    ReadOnly("ReadTime", GetReadoutTime),
    ReadOnly("AllExpoTime", GetAllExpoTime),
    ReadOnly("CameraPeriod", GetCameraPeriod),

    // Readings only.
    Read("DFCStatus", GetCalibration<&pipeline::PlBase::GetDfcStatus, false>),
    Read("FFCStatus", GetCalibration<&pipeline::PlBase::GetFfcStatus, false>),
    Read("FPNCStatus", GetCalibration<&pipeline::PlBase::GetFpncStatus, false>),
    Read("Hid", GetHid),
    Read("ResolutionMax", GetResolutionMax),
    Read("ResolutionMin", GetZero),
    Read("ResolutionDef", GetResolutionDef),
    Read("SensorWidth", GetSensorWidth),
    Read("SensorHeight", GetSensorHeight),
    Read("WidthMax", GetWidthMax),
    Read("HeightMax", GetHeightMax),
    Read("BinningMax", GetBinningMax),
    Read("BinningModeMax", GetBinningModeMax),
    Read("RealExposureTime", GetRealExposureTime),
    Read("ExposureTimeMin", GetExposureTimeMin),
    Limit("SequencerExposureTimeMin", GetExposureTimeMin),
    Read("ExposureTimeMax", GetExposureTimeMax),
    Limit("SequencerExposureTimeMax", GetExposureTimeMax),
    Read("ExposureTimeDef", GetExposureTimeDef),
    Limit("SequencerExposureTimeDef", GetExposureTimeDef),
    Read("GainMax", GetGainMax),
    Limit("SequencerGainMax", GetGainMax),
    Read("GainMin", GetGainMin),
    Limit("SequencerGainMin", GetGainMin),
    Read("GainDef", GetGainDef),
    Limit("SequencerGainDef", GetGainDef),
    Read("Temp", GetTemp),
    Read("Tint", GetTint),
    Read("GammaMax", GetGammaMax),
    Read("SpeedMax", GetSpeedMax),
    Read("SpeedDef", GetSpeedDef),
    Read("SensorTemperature", GetSensorTemperature),
    Read("Revision", GetRevision),
    Read("OpenErrorCode", GetOpenErrorCode),
    Read("LowNoiseDef", GetLowNoiseDef),
    Read("LowPowerConsumptionDef", GetLowPowerDef),
    Read("DenoiseDef", GetDenoiseDef),
    Read("HeatMax", GetHeatMax),
    Read("HeatDef", GetHeatDef),
    Read("LightsourceDef", GetLightMax),
    Read("FanMax", GetFanMax),
    Read("FanDef", GetFanDef),
    Read("TECTargetRange", GetTecRange),
    Read("TECTargetMin", GetTecMin),
    Read("TECTargetMax", GetTecMax),
    Read("TECTargetDef", GetTecDef),
    Read("PixelFormatDef", GetPixelFormatDef),
    Read("HdrK", GetHdrK),
    Read("HdrB", GetHdrB),
    Read("HdrKDef", GetHdrKDef),
    Read("HdrBDef", GetHdrBDef),
    Read("HdrThresholdDef", GetHdrThresholdDef),
    Read("TecVoltageMaxRange", GetVoltageRange),
    Read("CDSMax", GetCdsMax),
    Read("CDSDef", GetCdsDef),
    Read("LaneMax", GetLaneMax),
    Read("LaneDef", GetLaneDef),
    Read("VoltageBiasMin", GetBiasMin),
    Read("VoltageBiasMax", GetBiasMax),
    Read("VoltageBiasDef", GetBiasDef),
    Read("GPS", GetGps),
    Read("AntiBloomingMax", GetBloomMax),
    Read("AntiBloomingDef", GetBloomDef),
    Read("FrameIntervalMin", GetIntervalMin),
    Read("FrameIntervalMax", GetIntervalMax),
    Read("FrameIntervalDef", GetIntervalDef),
    Read("DropFrame", GetDropFrame),
    Read("Uptime", GetUptime),
    Read("FanSpeed", GetFanSpeed),
    Read("Power", GetPower),
    Read("PacketNum", GetPacketNum),
    Read("ChamberHumidity", GetClimate<true, true>),
    Read("ChamberTemperature", GetClimate<true, false>),
    Read("EnvironmentHumidity", GetClimate<false, true>),
    Read("EnvironmentTemperature", GetClimate<false, false>),
    Read("AdapterSpeed", GetAdapterSpeed),
    Read("PacketSize", GetPacketSize),
};

}  // namespace
}  // namespace kov::settings::feature

namespace kov::settings {

// Gives the rest of the settings code a view of the table without copying it. The rows are static
// and constant, so the span and pointers to its rows may be kept.
std::span<const FeatureRow> FeatureRows() { return feature::kRows; }

}  // namespace kov::settings
