// The support gates of get_Int: before a value is read, a name whose feature the
// camera lacks answers "not implemented", and a few probes answer at once. The first
// gate whose name matches decides.
#include "device/base_impl.h"
#include "pipeline/pl_base.h"
#include "settings/device_caps.h"
#include "settings/feature_rows.h"
#include "store/implcfg.h"
#include "transport/cam.h"
#include "transport/filter_wheel_port.h"

namespace kov::settings {
namespace {

using C = OptionContext;
using T = GateTest;

// Turns a yes or no into the two usual gate answers. Gates that must answer something else return
// their status directly.
Status Need(bool ok) { return ok ? kOk : kNotImplemented; }
// Shifts before masking, so a bit number as high as 61 works on the wide flag word without
// building a mask.
bool Flag(const C& c, unsigned bit) { return (c.model.info.flag >> bit) & 1; }
// One of these five model bits is enough. GigeTimeout's list of choices tests the same five, so a
// change here belongs there too, or a setting could be readable with no choices listed.
bool Network(const C& c) { return Flag(c, 45) || Flag(c, 46) || Flag(c, 47) || Flag(c, 48) || Flag(c, 61); }
// Bit 4 marks a monochrome model, hence the negation.
bool Colour(const C& c) { return !Flag(c, 4); }

// All three bits must be clear; one of them set is enough to refuse the three resolution names.
Status Resolution(C& c) { return Need(!Flag(c, 44) && !Flag(c, 49) && !Flag(c, 50)); }
// An empty list means no hardware binning to report. The same gate serves BinningMode, so that
// name depends on the list of binnings and not on the list of methods.
Status Binning(C& c) { return Need(!c.cam.GetBinning().empty()); }
// The comparison is strict: a range of 100 to 100 leaves nothing to adjust and counts as no gain
// control, as does a range left at zero.
Status GainRange(C& c) { return Need(c.model.gain.max > c.model.gain.min); }
Status IsColour(C& c) { return Need(Colour(c)); }
// The bit is a template argument so that each instance has the plain gate signature and fits the
// table as a function pointer. ModelBit<10> answers kOk when bit 10 of the model flags is set.
template <unsigned Bit>
Status ModelBit(C& c) {
  return Need(Flag(c, Bit));
}
// The same scheme for the capabilities the device itself reports. The mask is 64 bits wide because
// the table uses device bits above 31, such as 36 for LDC.
template <uint64_t Mask>
Status DeviceCap(C& c) {
  return Need(HasDeviceCap(c, Mask));
}
// Hands on the camera's return value as the status, so the caller finds the size in the status and
// not in the output value.
Status EepromSize(C& c) { return c.cam.GetEEPROMSize(); }
Status EepromCfg(C&) {
  // The flag byte that the reading of option 0x1002 tests is always clear.
  return kNotImplemented;
}
Status Reload(C& c) { return HasDeviceCap(c, kCapReload) ? kOk : kNotImplemented; }
// Also serves the two EventHardware names, since device events and the heartbeat hang on the same
// model bit.
Status Heartbeat(C& c) { return Need(Flag(c, 42)); }
// A camera limited to 8 bits has no choice of depth: a maximum of 8 is refused and 12 passes.
Status BitDepth(C& c) { return Need(c.model.maxBitDepth > 8); }
Status ToneMapping(C& c) { return Need(c.model.curveCapable != 0); }
// Both parts are needed: model bit 17 for the cooler and a non-zero limit for its voltage. A
// cooler without a limit still passes the TECEnable and TECTarget gates, which test the bit alone.
Status TecVoltage(C& c) { return Need(Flag(c, 17) && c.model.tecVoltageLimit != 0); }
// Needs the precise frame rate bit and neither of bits 51 and 52, so a model can pass the
// AcquisitionFrameRate gate and still be refused here.
Status Bandwidth(C& c) { return Need(Flag(c, 38) && !Flag(c, 51) && !Flag(c, 52)); }
// The store pointer can be null, so it is tested before the tree is asked for.
Status DumpCfg(C& c) { return Need(c.cfg && c.cfg->hasTree()); }
Status LowPowerExpo(C& c) { return Need(c.model.lowPowerExpoTime != 0); }
// Either source is enough: a non-zero value in the model or the capability bit reported by the
// device.
Status ZeroOffset(C& c) { return Need(c.model.zeroOffset != 0 || HasDeviceCap(c, kCapZeroOffset)); }
Status NetworkOnly(C& c) { return Need(Network(c)); }
Status OverClock(C& c) { return Need(c.cam.GetOverClock() != 0); }
Status ModeSeq(C& c) { return Need(HasDeviceCap(c, kCapSeqTimestamp)); }
// HDR: model flag bit 35, or a supported HDR sample format (14 to 18).
Status Hdr(C& c) {
  bool any = Flag(c, 35);
  for (unsigned f = 14; f <= 18; ++f) any = any || c.pl.formatSupported[f];
  return Need(any);
}
// There is no reading in either case. The status only tells whether the camera has the feature
// (kInvalidArg) or lacks it (kNotImplemented).
Status FpncHw(C& c) { return HasDeviceCap(c, kCapFpncHw) ? kInvalidArg : kNotImplemented; }
// Zero means there is no line time here, whereas the readout, exposure and scan period gates below
// compare with -1. For those a reading of 0 counts as supported, so the two tests must not be
// swapped.
Status LineTime(C& c) { return Need(c.cam.GetReadTime() != 0); }
Status LineLength(C& c) { return Need(c.cam.GetLineLength() != 0); }
// Asks the camera now, and GetReadoutTime in the feature rows asks again for the value itself. The
// gate keeps the -1 from reaching the caller as a time.
Status ReadoutTime(C& c) { return Need(c.cam.GetReadoutTime() != -1); }
Status AllExpoTime(C& c) { return Need(c.cam.GetAllExpoTime() != -1); }
Status ScanPeriod(C& c) { return Need(c.cam.GetScanType() != -1); }
Status Lane(C& c) { return Need(c.cam.GetLaneRange().second != 0); }
Status VoltageBias(C& c) { return Need(c.model.voltageBias.max != 0); }
Status Gps(C& c) { return Need(c.cam.GetGpsState() != 0); }
// For names that trigger something and hold no value: the answer is kInvalidArg whatever the
// camera can do, so the context is not looked at.
Status Action(C&) { return kInvalidArg; }
Status UserSet(C& c) { return Need(c.cam.GetUserSetCount() != 0); }
Status AntiBlooming(C& c) { return Need(c.model.antiBloomingMax != 0); }
Status FrameInterval(C& c) { return Need(c.model.frameInterval.max != 0); }
Status OperationMode(C& c) { return Need(c.model.operationModeMax != 0); }
Status TdiTrigger(C& c) { return Need(c.model.tdiTriggerModeMax != 0); }
Status TdiStage(C& c) { return Need(c.model.tdiStageMax != 0); }
// A null pointer from FilterWheelOf stands for a camera without a wheel, and both wheel names
// share this test.
Status FilterWheel(C& c) { return Need(transport::FilterWheelOf(c.cam) != nullptr); }
// The model's line count and the device's line object are both required, the same pair the listing
// of LineSelector's choices tests.
Status LineSelector(C& c) { return Need(c.model.info.ioLineCount != 0 && c.cam.IoLines() != nullptr); }

// The columns are the name, how it is compared, the gate, whether the gate's status is itself the
// reply, and the need in words. Because the first match decides, two rows that could match one
// name must stand in the intended order. As an example, "Hue" on a model with bit 4 set gets
// kNotImplemented from IsColour, while on a colour model the gate gives kOk and the value can be
// read.
constexpr FeatureGate kGates[] = {
    {"ResolutionMax", T::Exact, Resolution, false, "not an accessory"},
    {"ResolutionMin", T::Exact, Resolution, false, "not an accessory"},
    {"ResolutionDef", T::Exact, Resolution, false, "not an accessory"},
    {"Binning", T::Family, Binning, false, "device binning list"},
    {"BinningMode", T::Family, Binning, false, "device binning list"},
    {"Gain", T::Family, GainRange, false, "gain range"},
    {"SequencerGain", T::FamilyOrIndexed, GainRange, false, "gain range"},
    {"Hue", T::Family, IsColour, false, "colour camera"},
    {"Saturation", T::Family, IsColour, false, "colour camera"},
    {"Brightness", T::Family, IsColour, false, "colour camera"},
    {"Temp", T::Family, IsColour, false, "colour camera"},
    {"Tint", T::Family, IsColour, false, "colour camera"},
    {"Chrome", T::Family, IsColour, false, "colour camera"},
    {"Mode", T::Family, ModelBit<5>, false, "model bit 5"},
    {"SensorTemperature", T::Exact, ModelBit<10>, false, "model bit 10"},
    {"EEPROMSize", T::Exact, EepromSize, true, "answers the EEPROM size"},
    {"EEPROMCfg", T::Exact, EepromCfg, true, "stored settings block"},
    {"Uptime", T::Exact, DeviceCap<kCapUptime>, false, "device bit 26"},
    {"ISP", T::Family, ModelBit<18>, false, "model bit 18"},
    {"Reload", T::Family, Reload, true, "device bit 0"},
    {"Heartbeat", T::Family, Heartbeat, false, "device events (model bit 42)"},
    {"EventHardware", T::FamilyOrIndexed, Heartbeat, false, "device events (model bit 42)"},
    {"EventHardwareSelector", T::Exact, Heartbeat, false, "device events (model bit 42)"},
    {"LowNoise", T::Family, ModelBit<40>, false, "model bit 40"},
    {"Denoise", T::Family, DeviceCap<kCapDenoise>, false, "device bit 5"},
    {"Heat", T::Family, ModelBit<39>, false, "model bit 39"},
    {"LightSource", T::Family, ModelBit<43>, false, "model bit 43"},
    {"SequencerSelector", T::Family, DeviceCap<kCapSequencer>, false, "device bit 28"},
    {"SequencerMumber", T::Family, DeviceCap<kCapSequencer>, false, "device bit 28"},
    {"SequencerMode", T::Family, DeviceCap<kCapSequencer>, false, "device bit 28"},
    {"SequencerExposureTime", T::FamilyOrIndexed, DeviceCap<kCapSequencer>, false, "device bit 28"},
    {"BitDepth", T::Family, BitDepth, false, "more than 8 bits"},
    {"ToneMapping", T::Family, ToneMapping, false, "tone-mapping capability"},
    {"Demosaic", T::Family, IsColour, false, "colour camera"},
    {"DemosaicVideo", T::Family, IsColour, false, "colour camera"},
    {"DemosaicStill", T::Family, IsColour, false, "colour camera"},
    {"BlackLevel", T::Family, ModelBit<22>, false, "model bit 22"},
    {"Fan", T::Family, ModelBit<16>, false, "model bit 16"},
    {"ConversionGain", T::Family, ModelBit<26>, false, "model bit 26"},
    {"TECEnable", T::Family, ModelBit<17>, false, "model bit 17"},
    {"TECTarget", T::Family, ModelBit<17>, false, "model bit 17"},
    {"TECTargetRange", T::Exact, ModelBit<17>, false, "model bit 17"},
    {"TECVoltage", T::Family, TecVoltage, false, "cooler with a voltage limit"},
    {"TECVoltageMaxRange", T::Exact, TecVoltage, false, "cooler with a voltage limit"},
    {"FocusPos", T::Exact, ModelBit<37>, false, "model bit 37"},
    {"AfStatus", T::Family, ModelBit<23>, false, "model bit 23"},
    {"AfMode", T::Exact, ModelBit<23>, false, "model bit 23"},
    {"AcquisitionFrameRate", T::Family, ModelBit<38>, false, "model bit 38"},
    {"MaxFrameRate", T::Exact, ModelBit<38>, false, "model bit 38"},
    {"MinFrameRate", T::Exact, ModelBit<38>, false, "model bit 38"},
    {"Bandwidth", T::Family, Bandwidth, false, "precise frame rate over USB"},
    {"DumpCfg", T::Family, DumpCfg, false, "a settings tree"},
    {"AntiShutter", T::Family, DeviceCap<kCapAntiShutter>, false, "device bit 8"},
    {"HighFullwell", T::Family, ModelBit<11>, false, "model bit 11"},
    {"LowPowerConsumption", T::Family, DeviceCap<kCapLowPower>, false, "device bit 12"},
    {"LowPowerExpoTime", T::Family, LowPowerExpo, false, "low-power exposure time"},
    {"ZeroOffset", T::Family, ZeroOffset, false, "zero offset"},
    {"ReadoutMode", T::Family, DeviceCap<kCapReadoutMode>, false, "device bit 13"},
    {"TriggerCancelMode", T::Family, DeviceCap<kCapTriggerCancel>, false, "device bit 24"},
    {"MechanicalShutter", T::Family, DeviceCap<kCapMechanicalShutter>, false, "device bit 25"},
    {"GigeTimeout", T::Family, NetworkOnly, false, "network transport"},
    {"GlobalReset", T::Family, DeviceCap<kCapGlobalReset>, false, "device bit 10"},
    {"OverClock", T::Family, OverClock, false, "overclock range"},
    {"BitRange", T::Family, DeviceCap<kCapBitRange>, false, "device bit 27"},
    {"ResetSeqTimestamp", T::Family, DeviceCap<kCapSeqTimestampReset>, false, "device bit 23"},
    {"ModeSeqTimestamp", T::Family, ModeSeq, false, "device bit 23 or 30"},
    {"TimedTriggerNum", T::Family, DeviceCap<kCapTimedTrigger>, false, "device bit 31"},
    {"TimedTriggerSelector", T::Family, DeviceCap<kCapTimedTrigger>, false, "device bit 31"},
    {"TimedTriggerHigh", T::FamilyOrIndexed, DeviceCap<kCapTimedTrigger>, false, "device bit 31"},
    {"TimedTriggerLow", T::FamilyOrIndexed, DeviceCap<kCapTimedTrigger>, false, "device bit 31"},
    {"HdrKB", T::Exact, Hdr, false, "HDR formats (model bit 35)"},
    {"HdrThreshold", T::Family, Hdr, false, "HDR formats (model bit 35)"},
    {"HdrK", T::Family, Hdr, false, "HDR formats (model bit 35)"},
    {"HdrB", T::Family, Hdr, false, "HDR formats (model bit 35)"},
    {"Taillight", T::Family, DeviceCap<kCapTailLight>, false, "device bit 4"},
    {"CDS", T::Family, DeviceCap<kCapCds>, false, "device bit 20"},
    {"AwbContinuous", T::Family, IsColour, false, "colour camera"},
    {"BlackLevelAutoAdjust", T::Family, DeviceCap<kCapAutoBlackLevel>, false, "device bit 32"},
    {"GvcpTimeout", T::Family, NetworkOnly, false, "network transport"},
    {"GvcpRetry", T::Family, NetworkOnly, false, "network transport"},
    {"GvspWaitPercent", T::Family, NetworkOnly, false, "network transport"},
    {"FpncHw", T::Family, FpncHw, true, "cannot be read"},
    {"LineTime", T::Exact, LineTime, false, "line time reading"},
    {"LineLength", T::Exact, LineLength, false, "line length reading"},
    {"ReadTime", T::Family, ReadoutTime, false, "readout time reading"},
    {"AllExpoTime", T::Exact, AllExpoTime, false, "all-rows exposure reading"},
    {"CameraPeriod", T::Exact, ScanPeriod, false, "scan period reading"},
    {"Lane", T::Family, Lane, false, "lane choices"},
    {"VoltageBias", T::Family, VoltageBias, false, "voltage bias range"},
    {"GPS", T::Exact, Gps, false, "GPS receiver"},
    {"Factory", T::Exact, Action, true, "an action, cannot be read"},
    {"DeviceReset", T::Exact, Action, true, "an action, cannot be read"},
    {"ResetSensor", T::Exact, Action, true, "an action, cannot be read"},
    {"UserSet", T::Exact, UserSet, false, "user sets"},
    {"AntiBlooming", T::Family, AntiBlooming, false, "anti-blooming range"},
    {"DefectHw", T::Family, DeviceCap<kCapDefectHw>, false, "device bit 16"},
    {"UsmSelect", T::Exact, DeviceCap<kCapCameraSharpening>, false, "device bit 3"},
    {"FrameInterval", T::Family, FrameInterval, false, "frame-interval range"},
    {"OperationMode", T::Family, OperationMode, false, "operation modes"},
    {"TDITriggerMode", T::Family, TdiTrigger, false, "TDI trigger modes"},
    {"TDIStage", T::Family, TdiStage, false, "TDI stages"},
    {"FilterWheelSlot", T::Exact, FilterWheel, false, "filter wheel"},
    {"FilterWheelPosition", T::Exact, FilterWheel, false, "filter wheel"},
    {"LineSelector", T::Exact, LineSelector, false, "IO lines"},
    {"LDC", T::Exact, DeviceCap<kCapLdc>, false, "device bit 36"},
    {"AdapterSpeed", T::Exact, NetworkOnly, false, "network transport"},
};

}  // namespace

// The span keeps the table order, which the rule of the first match depends on, and it refers to
// static storage, so it may be kept.
std::span<const FeatureGate> FeatureGates() { return kGates; }

}  // namespace kov::settings
