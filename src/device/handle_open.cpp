// Construction, the deferred device open, the first open with its capability log, and
// destruction of the handle.
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/flags.h"
#include "base/global_config.h"
#include "base/log.h"
#include "base/pixel_format.h"
#include "device/base_impl.h"
#include "device/option_dispatch.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_intake.h"
#include "store/implcfg.h"
#include "store/preset_blob.h"
#include "transport/cam.h"
#include "transport/cusb.h"
#include "transport/device_caps.h"

namespace kov::device {
namespace {

namespace device_caps = transport::device_caps;
using transport::device_caps::HasCap;

const char* YesNo(bool b) { return b ? "yes" : "no"; }
const char* Support(bool b) { return b ? "support" : "na"; }
// A capability line that says "support" when any bit of the mask is set.
struct CapsLine {
  // Must hold exactly two %s, the tag first and the word second, because the logging loop passes
  // just those two arguments.
  const char* format;
  uint64_t mask;
  // The word logged when no bit of the mask is set. The reload line overrides it with "no".
  const char* absent = "na";
};

// The comma goes in once the result is no longer empty, so {"1", "2", "4"} becomes "1,2,4" and an
// empty list gives an empty string.
std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ",") + p;
  return out;
}

}  // namespace

// The handle takes ownership of cfg, which may be null, while the model must outlive the handle.
// The stream receives a reference to a handle that is still being built: the camera, USB and
// pipeline pointers arrive later through connect(), so nothing that uses them may run before that
// call.
BaseImpl::BaseImpl(const Model* model, Implcfg* cfg)
    : model_(model),
      cfg_(cfg),
      // The queue lengths are the process-wide ones at construction, not later changes.
      stream_(std::make_unique<Stream>(*this, Config().FrontEnd, Config().BackEnd)) {
  KOV_LOG(Debug, "%s", "BaseImpl");
}

BaseImpl::~BaseImpl() {
  KOV_LOG(Debug, "%s", "~BaseImpl");
  // The stream goes first: it waits for any thread that is still leaving.
  stream_.reset();
}

// Must run before the methods below, which use cam_ and pl_ without a null test. The hooks capture
// this, so the handle has to stay at its address and outlive any notification the pipeline can
// still send.
void BaseImpl::connect(transport::Cam* cam, transport::CUsb* usb, pipeline::PlBase* pl) {
  cam_ = cam;
  usb_ = usb;
  pl_ = pl;
  // The pipeline's notifications post the handle's events and call the user hooks.
  // Bound once, before any thread of the handle exists.
  pl_->hooks.onExpoChanged = [this] { ExpoCallback(); };
  pl_->hooks.onChromeChanged = [this] { ChromeCallback(); };
  pl_->hooks.onFfcChanged = [this] { FfcCallback(); };
  pl_->hooks.onDfcChanged = [this] { DfcCallback(); };
  pl_->hooks.onFpncChanged = [this] { FpncCallback(); };
  // A negative length becomes 0 before the cast to unsigned, since -1 would otherwise be posted as
  // 4294967295 bytes.
  pl_->hooks.onDeviceEvent = [this](unsigned code, int length, const unsigned char* data) {
    stream_->post(code, length > 0 ? static_cast<uint32_t>(length) : 0, data);
  };
}

// Computed afresh from the current resolution, binning, pixel format and flip on each call. The
// result is a snapshot, so a caller that changes one of these must ask again.
RoiFrame BaseImpl::roiFrame() const {
  RoiFrame f = BinnedFrame(*model_, pl_->resolution, cam_->hwBinX, cam_->hwBinY);
  f.scanType = roi_.scanType;
  // Formats that the software binning leaves alone keep their size.
  f.softBin = pipeline::SoftBinFactor(cam_->digitalBinning, pl_->pixelFormat);
  f.upsideDown = pl_->upsideDown != 0;
  return f;
}

void BaseImpl::post(uint32_t code) { stream_->post(code); }

// Opens the device on first use and afterwards answers from openStatus. kUnexpected in openStatus
// means "not tried yet"; any other value, a failure included, is returned without a new attempt,
// so a retry needs openStatus put back to kUnexpected first.
Status BaseImpl::CheckOpen() {
  const Status current = cam_->openStatus.load();
  if (current != kUnexpected) return current;
  Status s;
  if (model_->hasAny(caps::kNonUsbTransport)) {
    s = cam_->bStreamOpen();
  } else {
    s = pl_->OpenUSB();
  }
  cam_->openStatus.store(s);
  pl_->deviceOpen = Succeeded(s) ? 1 : 0;
  // These transports keep the sensor ready from the open on; over USB a stream's
  // start-up makes it ready.
  if (Succeeded(s) && model_->hasAny(caps::kNonUsbTransport)) pl_->deviceReady = 1;
  // The autofocus engine needs an open device and a model that has the feature, and the settings
  // can switch it off. The test of af_ keeps an engine that already exists.
  if (Succeeded(s) && model_->has(Capability::AutoFocus) && !(cfg_ && cfg_->disableAf) && !af_) createAfEngine();
  // Sharpening in the camera, else in software.
  const uint32_t usm = HasCap(cam_->GetCaps(), device_caps::kCameraSharpening) ? 1 : 2;
  // This runs after a failed open too, so usmSelect follows whatever GetCaps() reports at that
  // point. It is written just on a difference.
  if (cfg_ && cfg_->usmSelect != usm) cfg_->usmSelect = usm;
  return s;
}

// Runs the start-up in a fixed order: open, identify, log, load the stored settings, apply them,
// and tell the camera last. The status returned is that of the camera's OnFirstOpen() on each
// path; a failed open shows up in the log and in storeReadable.
Status BaseImpl::FirstOpen() {
  const Status open = CheckOpen();
  KOV_LOG(Debug, "%s: hropen = 0x%08x", "FirstOpen", static_cast<unsigned>(open));
  if (Failed(open)) storeReadable = false;  // nothing was read, so nothing may be saved over it
  // Leaving here skips the defect load, the accessory's serial number, the capability log, the
  // stored settings and the postCfg step.
  if (HasFlag(flag::kNoStore) || Failed(open)) return cam_->OnFirstOpen();

  KOV_LOG(Debug, "%s", "PlbFirstOpen1");
  if (!model_->isAccessory()) {
    if (!model_->hasAny(caps::kNonUsbTransport) && pl_->voltageBias[0] != model_->voltageBias.def)
      KOV_LOG(Debug, "%s: voltage bias, def = %hu", "PlbFirstOpen1", pl_->voltageBias[0]);
    if (pl_->NeedDefectLoad()) pl_->InitDefect();
  } else if (model_->asksSerialNumber) {
    char sn[sizeof pl_->serialNumber] = {};
    // The read is one byte shorter than the buffer, which leaves room for the terminator. It goes
    // into a local array first, so a failed read leaves the pipeline's serial number and its
    // length as they were.
    if (Succeeded(cam_->bReadPtr("sn", sn, sizeof sn - 1))) {
      sn[sizeof sn - 1] = '\0';
      std::memcpy(pl_->serialNumber, sn, sizeof sn);
      pl_->serialLength = static_cast<int32_t>(std::strlen(sn));
    }
  }
  // Tested first because the log queries the device many times, which would be wasted work with
  // debug output off. It comes after the serial number read, as the log prints that number.
  if (log::Enabled(log::Level::Debug)) logCapabilities();

  if (!model_->isAccessory() && cfg_) {
    // There are three outcomes. kOk and kFalse go on to the presets. kBadData, kBadFormat and the
    // code 12 mean that a block was read but its content was refused, and they leave storeReadable
    // alone. Any other status clears storeReadable.
    const Status loaded = cfg_->loadEEPROM(*this);
    if (loaded == kOk || loaded == kFalse) {
      // The presets of the loaded block; a file store read its tree when it was built.
      store::LoadPresetList(*model_, *cfg_, pl_->name, pl_->records);
    } else if (constexpr Status kLengthsRejected = 12;
               Failed(loaded) ? loaded != kBadData && loaded != kBadFormat : loaded != kLengthsRejected) {
      // The block could not be read over USB (a failed or short read): the settings
      // in the camera are unknown, and a save would replace them with defaults.
      storeReadable = false;
    }
  }
  // The settings bring back what was stored, and build the pipeline object for it.
  if (const OptionDispatch* d = InstalledOptionDispatch(); d && d->postCfg && !model_->isAccessory()) d->postCfg(*this);
  // The camera is told last, when the stored settings have already been applied by postCfg.
  return cam_->OnFirstOpen();
}

// Draws on two sources: the model's constant data through model_, and the capability mask that the
// open camera reports through GetCaps(). It needs an open device and changes no setting.
void BaseImpl::logCapabilities() {
  static constexpr const char* kTag = "log";
  char text[256];
  // Shares one buffer between queries, so it clears the buffer each time and offers one byte less
  // than its size to keep a terminator. The ok format takes the tag and the text, the bad format
  // the tag and the status in hex.
  auto named = [&](const char* key, const char* ok, const char* bad) {
    std::memset(text, 0, sizeof text);
    const Status s = query_Name(key, text, sizeof text - 1);
    if (Succeeded(s))
      KOV_LOG(Debug, ok, kTag, text);
    else
      KOV_LOG(Debug, bad, kTag, static_cast<unsigned>(s));
    return s;
  };
  // Accessories have no sensor data to report, so they get their serial number, production date
  // and firmware version, and the rest of the method runs for cameras alone.
  if (model_->isAccessory()) {
    if (model_->asksSerialNumber) {
      if (pl_->serialLength > 0) KOV_LOG(Debug, "%s: sn = %s", kTag, pl_->serialNumber);
      std::memset(text, 0, sizeof text);
      if (Succeeded(query_Name("productiondate", text, sizeof text - 1)))
        KOV_LOG(Debug, "%s: production date = %s", kTag, text);
    }
    named("fwversion", "%s: fwver = %s", "%s: fwver, hr = 0x%08x");
    return;
  }
  const uint64_t caps = cam_->GetCaps();
  auto has = [&](uint64_t mask) { return HasCap(caps, mask); };
  // Lines that only say whether the camera can do something, in the order they are written.
  auto flags = [&](std::initializer_list<CapsLine> lines) {
    for (const CapsLine& l : lines) KOV_LOG(Debug, l.format, kTag, has(l.mask) ? "support" : l.absent);
  };
  const bool sw = model_->has(Capability::TriggerSoftware), ext = model_->has(Capability::TriggerExternal);
  const char* single = model_->has(Capability::TriggerSingle) ? "single" : "multiple";
  // Models without the capability are not asked and count as having no offsets. A list of 6 values
  // makes ispCount 3, and the "isp offset" line below prints 2 * 3 = 6. The mask 0x7FFF keeps that
  // doubled number within 16 bits, at most 65534.
  const std::vector<int16_t> ispOffsets = model_->has(Capability::Isp) ? cam_->GetIspOffset() : std::vector<int16_t>{};
  // The offsets come as (x, y) pairs.
  const auto ispCount = static_cast<unsigned short>((ispOffsets.size() / 2) & 0x7FFF);
  KOV_LOG(Debug, "%s: sensor = %s", kTag, model_->has(Capability::Mono) ? "mono" : "color");
  KOV_LOG(Debug, "%s: physical pixel size = (%.3f, %.3f)(um)", kTag, static_cast<double>(model_->info.pixelSizeX),
          static_cast<double>(model_->info.pixelSizeY));
  KOV_LOG(Debug, "%s: preview = %u, still = %u", kTag, model_->info.previewCount, model_->info.stillCount);
  // With no buffer given, the returned status itself carries the answer, so it is printed as the
  // revision number.
  KOV_LOG(Debug, "%s: revision = %d", kTag, static_cast<int>(cam_->bReadPtr("revision", nullptr, 0)));
  if (pl_->serialLength > 0) KOV_LOG(Debug, "%s: sn = %s", kTag, pl_->serialNumber);
  std::memset(text, 0, sizeof text);
  // Unlike the versions below, a production date that can't be read leaves no line in the log.
  if (Succeeded(query_Name("productiondate", text, sizeof text - 1)))
    KOV_LOG(Debug, "%s: production date = %s", kTag, text);
  named("hwversion", "%s: hwver = %s", "%s: hwver, hr = 0x%08x");
  named("fwversion", "%s: fwver = %s", "%s: fwver, hr = 0x%08x");
  named("fpgaversion", "%s: fpgaver = %s", "%s: fpgaver, hr = 0x%08x");
  // The camera is asked for the value just when it reports the capability, so other cameras get no
  // line at all.
  if (has(device_caps::kOemId)) {
    uint32_t oemid = 0;
    const Status s = cam_->bReadPtr("oemid", &oemid, sizeof oemid);
    if (Succeeded(s))
      KOV_LOG(Debug, "%s: oemid = %u", kTag, oemid);
    else
      KOV_LOG(Debug, "%s: oemid, hr = 0x%08x", kTag, static_cast<unsigned>(s));
  }
  KOV_LOG(Debug, "%s: res, def = %hhu", kTag, model_->defaultResolution);
  // The index is checked against the table, and a default format outside it prints an empty name
  // instead of reading past the end.
  KOV_LOG(Debug, "%s: pixel format, def = %s", kTag,
          model_->defaultPixelFormat < kPixelFormats.size() ? kPixelFormats[model_->defaultPixelFormat].name : "");
  KOV_LOG(Debug, "%s: max bitdepth = %hhu", kTag, model_->maxBitDepth);
  KOV_LOG(Debug, "%s: autoexpostep = %u", kTag, model_->autoExpoStep);
  KOV_LOG(Debug, "%s: ghopto = %s", kTag, YesNo(model_->has(Capability::ConversionGainMcg)));
  if (sw && ext)
    KOV_LOG(Debug, "%s: trigger = software, external, %s", kTag, single);
  else if (sw)
    KOV_LOG(Debug, "%s: trigger = software, %s", kTag, single);
  else if (ext)
    KOV_LOG(Debug, "%s: trigger = external, %s", kTag, single);
  else
    KOV_LOG(Debug, "%s: trigger, na", kTag);
  if (sw || ext) KOV_LOG(Debug, "%s: loop trigger, %s", kTag, Support(has(device_caps::kLoopTrigger)));
  // I/O lines, mixed triggering and the UART are reported just for models with an external
  // trigger.
  if (ext) {
    KOV_LOG(Debug, "%s: ioctrol = %u", kTag, model_->info.ioLineCount);
    KOV_LOG(Debug, "%s: triggermix, %s", kTag, Support(has(device_caps::kTriggerMix)));
    KOV_LOG(Debug, "%s: uart, %s", kTag, Support(has(device_caps::kUart)));
  }
  KOV_LOG(Debug, "%s: ddr = %s", kTag, YesNo(model_->has(Capability::FrameMemory)));
  // A model with a precise frame rate is described by that line in place of its speed levels.
  if (model_->has(Capability::PreciseFrameRate))
    KOV_LOG(Debug, "%s: precise frame rate", kTag);
  else
    KOV_LOG(Debug, "%s: speed, max = %u, def = %hhu", kTag, model_->info.maxSpeed, model_->defaultSpeed);
  KOV_LOG(Debug, "%s: roi = %s", kTag, model_->has(Capability::RoiHardware) ? "hardware" : "software");
  KOV_LOG(Debug, "%s: roin = %hu", kTag, model_->regionCount);
  KOV_LOG(Debug, "%s: isp = %s, offset = %hu", kTag, model_->has(Capability::Isp) ? "hardware" : "software", ispCount);
  KOV_LOG(Debug, "%s: ae = %s", kTag, has(device_caps::kHardwareAe) ? "hardware" : "software");
  KOV_LOG(Debug, "%s: isp offset = %hu", kTag, static_cast<unsigned short>(2 * ispCount));
  // A hardware table needs both the Isp capability and a camera that does not report
  // kNoIdentityGamma; either one missing makes it software.
  KOV_LOG(Debug, "%s: lut = %s", kTag,
          model_->has(Capability::Isp) && !has(device_caps::kNoIdentityGamma) ? "hardware" : "software");
  KOV_LOG(Debug, "%s: usm = %s, def = %hu", kTag, has(device_caps::kCameraSharpening) ? "hardware" : "software",
          model_->sharpeningDefault);
  if (model_->has(Capability::BlackLevel))
    KOV_LOG(Debug, "%s: black level, def = %hu", kTag, model_->blackLevelDefault);
  else
    KOV_LOG(Debug, "%s: black level, na", kTag);
  if (has(device_caps::kDenoise))
    KOV_LOG(Debug, "%s: denoise, def = %hhu", kTag, model_->denoiseDefault);
  else
    KOV_LOG(Debug, "%s: denoise, na", kTag);
  // The HDR variant is tested first, so a model that has both flags is logged as cghdr. Both lines
  // print the same default field.
  if (model_->has(Capability::ConversionGainHdr))
    KOV_LOG(Debug, "%s: cghdr, def = %hhu", kTag, model_->conversionGainDefault);
  else if (model_->has(Capability::ConversionGain))
    KOV_LOG(Debug, "%s: cg, def = %hhu", kTag, model_->conversionGainDefault);
  else
    KOV_LOG(Debug, "%s: cg, na", kTag);
  flags({{"%s: reload, %s", device_caps::kReload, "no"},
         {"%s: loop trigger, %s", device_caps::kLoopTrigger},
         {"%s: sequencer, %s", device_caps::kSequencer},
         {"%s: sequencer expotime precise, %s", device_caps::kSeqExposureKept},
         {"%s: hw percent, %s", device_caps::kExpoBoth}});
  if (has(device_caps::kAntiShutter))
    KOV_LOG(Debug, "%s: anti shutter, def = %hhu", kTag, model_->antiShutterDefault);
  else
    KOV_LOG(Debug, "%s: anti shutter, na", kTag);
  flags({{"%s: delay, %s", device_caps::kDelays}, {"%s: global reset, %s", device_caps::kGlobalReset}});
  if (model_->has(Capability::LowNoise))
    KOV_LOG(Debug, "%s: low noise, def = %d", kTag, model_->lowNoiseDefault);
  else
    KOV_LOG(Debug, "%s: low noise, na", kTag);
  if (has(device_caps::kLowPower))
    KOV_LOG(Debug, "%s: low power, def = %d", kTag, model_->lowPowerDefault);
  else
    KOV_LOG(Debug, "%s: low power, na", kTag);
  if (has(device_caps::kReadoutMode))
    KOV_LOG(Debug, "%s: readout, def = %hhu", kTag, model_->readoutDefault);
  else
    KOV_LOG(Debug, "%s: readout, na", kTag);
  if (has(device_caps::kHdr))
    KOV_LOG(Debug, "%s: hdrkb, def = %hu, %hu, %hu", kTag, model_->hdrKbDefaults[0], model_->hdrKbDefaults[1],
            model_->hdrKbDefaults[2]);
  else
    KOV_LOG(Debug, "%s: hdrkb, na", kTag);
  // A list with a single entry counts as no hardware binning, so at least two are needed before
  // the methods are queried.
  if (const std::vector<std::string> bins = cam_->GetBinning(); bins.size() > 1)
    KOV_LOG(Debug, "%s: hwbin: %s; %s", kTag, Joined(bins).c_str(), Joined(cam_->GetBinningMethod()).c_str());
  else
    KOV_LOG(Debug, "%s: hwbin: na", kTag);
  flags({{"%s: hwdefect, %s", device_caps::kDefectHw},
         {"%s: hwfpnc, %s", device_caps::kFpncHw},
         {"%s: expo active mode, %s", device_caps::kExpoActive},
         {"%s: mode seq timestamp, %s", device_caps::kSeqTimestamp},
         {"%s: timed trigger, %s", device_caps::kTimedTrigger}});
  if (has(device_caps::kCds))
    KOV_LOG(Debug, "%s: cds, def = %hhu", kTag, model_->cdsDefault);
  else
    KOV_LOG(Debug, "%s: cds, na", kTag);
  if (model_->has(Capability::HighFullWell))
    KOV_LOG(Debug, "%s: high fullwell, def = %d", kTag, model_->highFullWellDefault);
  else
    KOV_LOG(Debug, "%s: high fullwell, na", kTag);
  if (model_->antiBloomingMax != 0)
    KOV_LOG(Debug, "%s: anti blooming, max = %hhu, def = %hhu", kTag, model_->antiBloomingMax,
            model_->antiBloomingDefault);
  else
    KOV_LOG(Debug, "%s: anti blooming, na", kTag);
  flags({{"%s: ldc, %s", device_caps::kLdc}});
  // No model of this build has a dynamic-defect default of its own; the line says 0.
  KOV_LOG(Debug, "%s: dynamic defect, %s, def = %hhu, hhu", kTag,
          has(device_caps::kDynamicDefect) ? "hardware" : "software", uint8_t{0});
  flags({{"%s: zero offset, %s", device_caps::kZeroOffset},
         {"%s: tail light, %s", device_caps::kTailLight},
         {"%s: reset seq timestamp, %s", device_caps::kSeqTimestampReset},
         {"%s: trigger cancel mode, %s", device_caps::kTriggerCancel}});
  // The trigger value is the pipeline's current one, not a default of the model as in the
  // neighbouring lines.
  if (has(device_caps::kShutterTrigger))
    KOV_LOG(Debug, "%s: mechanical shutter, trigger = %hhu", kTag, pl_->shutterTrigger);
  else
    KOV_LOG(Debug, "%s: mechanical shutter, na", kTag);
  flags({{"%s: uptime, %s", device_caps::kUptime}, {"%s: bit range, %s", device_caps::kBitRange}});
  if (const auto lanes = cam_->GetLaneRange(); (lanes.second & 0xFFFF) != 0) {
    // The lane counts the sensor takes, a byte each.
    std::vector<std::string> counts;
    // Unpacks from the lowest byte up and skips zero bytes, so 0x00080402 is logged as "2,4,8".
    for (unsigned shift = 0; shift < 32; shift += 8)
      if (const unsigned b = (lanes.first >> shift) & 0xFF; b != 0) counts.push_back(std::to_string(b));
    KOV_LOG(Debug, "%s: lane, %s, def = %hhu", kTag, Joined(counts).c_str(), model_->defaultLane);
  } else {
    KOV_LOG(Debug, "%s: lane, na", kTag);
  }
  if (model_->has(Capability::Fan))
    KOV_LOG(Debug, "%s: fan, max = %u, def = %hu", kTag, model_->info.maxFanSpeed,
            static_cast<unsigned short>(model_->fanDefault));
  else
    KOV_LOG(Debug, "%s: fan, na", kTag);
  if (model_->has(Capability::Cooler)) {
    // Without a settings object the state is logged as off.
    KOV_LOG(Debug, "%s: tec, def = %s", kTag, cfg_ && cfg_->tecFan ? "on" : "off");
    KOV_LOG(Debug, "%s: tectarget, range = [%d, %d], def = %d", kTag, model_->tecTarget.min, model_->tecTarget.max,
            model_->tecTarget.def);
  } else {
    KOV_LOG(Debug, "%s: tec, na", kTag);
  }
  if (model_->has(Capability::Heater))
    KOV_LOG(Debug, "%s: heat, max = %hu, def = %hu", kTag, model_->heaterMax, model_->heaterDefault);
  else
    KOV_LOG(Debug, "%s: heat, na", kTag);
  if (!model_->hasAny(caps::kNonUsbTransport)) {
    // The first match wins, so the order matters. Usb2 marks a USB3.0 camera on a USB2.0 link,
    // whereas a plain USB2.0 camera is the case with none of the four flags.
    const char* link = model_->has(Capability::Usb32)           ? "USB3.2"
                       : model_->has(Capability::Usb32OverUsb3) ? "USB3.2 over USB3.0"
                       : model_->has(Capability::Usb3)          ? "USB3.0"
                       : model_->has(Capability::Usb2)          ? "USB3.0 over USB2.0"
                                                                : "USB2.0";
    if (pl_->Is2630())
      KOV_LOG(Debug, "%s: %s; 2630", kTag, link);
    else if (has(device_caps::kFx5))
      KOV_LOG(Debug, "%s: %s; fx5", kTag, link);
    else
      KOV_LOG(Debug, "%s: %s", kTag, link);
  }
  if (model_->has(Capability::Transport51) || model_->has(Capability::Transport52)) {
    // Again the status is the answer: 1 means there is a path, and just then are the two texts
    // worth reading.
    if (cam_->bReadPtr("ctipath", nullptr, 0) == 1) {
      for (const auto& [key, format] :
           {std::pair{"tltype", "%s: tltype = %s"}, std::pair{"vendor", "%s: vendor = %s"}}) {
        // Cleared for each key, because the status of the read is not looked at: a read that fills
        // in nothing then prints an empty value, not the text of the key before.
        std::memset(text, 0, sizeof text);
        cam_->bReadPtr(key, text, sizeof text - 1);
        KOV_LOG(Debug, format, kTag, text);
      }
    }
  }
  // What the model's constant block offers of line scanning.
  KOV_LOG(Debug, "%s: scantype, %s", kTag, Support(model_->scanTypeMax != 0));
  KOV_LOG(Debug, "%s: operation mode, %s", kTag, Support(model_->operationModeMax != 0));
  KOV_LOG(Debug, "%s: tdi trigger mode, %s", kTag, Support(model_->tdiTriggerModeMax != 0));
  KOV_LOG(Debug, "%s: tdi scan stage, %s", kTag, Support(model_->tdiStageMax != 0));
  KOV_LOG(Debug, "%s: frame interval, %s", kTag, Support(model_->frameInterval.max != 0));
}

// ---- Settings sources: carried out by the settings ----

Status BaseImpl::Load(const char* source) {
  // The settings code is reached through a table installed at run time. With no table, or no entry
  // in it, the call answers kNotImplemented.
  const SettingsDispatch* d = InstalledSettingsDispatch();
  return d && d->load ? d->load(*this, source) : kNotImplemented;
}

Status BaseImpl::export_Cfg(const char* target) {
  const SettingsDispatch* d = InstalledSettingsDispatch();
  return d && d->exportCfg ? d->exportCfg(*this, target) : kNotImplemented;
}

// When settings exist, their object stays and takes over the new content, so pl_->cfg and other
// pointers to it remain valid, and next is destroyed on return. Just the first settings object is
// moved in, and then the pipeline must be given its address.
void BaseImpl::replaceCfg(std::unique_ptr<Implcfg> next) {
  if (cfg_) {
    cfg_->takeOver(*next);
  } else {
    cfg_ = std::move(next);
    pl_->cfg = cfg_.get();
  }
  // The settings held are now known ones, which lifts the block that FirstOpen() sets when the
  // camera's own could not be read.
  storeReadable = true;
}

Status BaseImpl::readEeprom(uint32_t address, std::span<uint8_t> into) {
  return read_EEPROM(address, into.data(), static_cast<unsigned>(into.size()));
}

Status BaseImpl::writeEeprom(uint32_t address, std::span<const uint8_t> bytes) {
  return write_EEPROM(address, bytes.data(), static_cast<unsigned>(bytes.size()));
}

}  // namespace kov::device
