// Construction, the deferred device open, the first open with its capability log, and
// destruction of the handle.
#include <cstring>

#include "base/clock.h"
#include "base/flags.h"
#include "base/global_config.h"
#include "base/log.h"
#include "device/base_impl.h"
#include "device/option_dispatch.h"
#include "pipeline/pl_base.h"
#include "store/implcfg.h"
#include "transport/cam.h"
#include "transport/cusb.h"

namespace kov::device {
namespace {

const char* YesNo(bool b) { return b ? "yes" : "no"; }
const char* Support(bool b) { return b ? "support" : "na"; }
bool CapsBit(uint64_t caps, unsigned bit) { return ((caps >> bit) & 1) != 0; }

}  // namespace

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
  pl_->hooks.onDeviceEvent = [this](unsigned code, int length, const unsigned char* data) {
    stream_->post(code, length > 0 ? static_cast<uint32_t>(length) : 0, data);
  };
}

RoiFrame BaseImpl::roiFrame() const {
  RoiFrame f = BinnedFrame(*model_, pl_->resolution, cam_->hwBinX, cam_->hwBinY);
  f.scanType = roi_.scanType;
  f.softBin = cam_->digitalBinning & 0x0F;
  f.upsideDown = pl_->upsideDown != 0;
  return f;
}

void BaseImpl::post(uint32_t code) { stream_->post(code); }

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
  // No model of this build has a lens mount, so no autofocus engine is made here.
  const uint32_t usm = CapsBit(cam_->GetCaps(), 3) ? 1 : 2;  // sharpening in the camera, else in software
  if (cfg_ && cfg_->usmSelect != usm) cfg_->usmSelect = usm;
  return s;
}

Status BaseImpl::FirstOpen() {
  const Status open = CheckOpen();
  KOV_LOG(Debug, "%s: hropen = 0x%08x", "FirstOpen", static_cast<unsigned>(open));
  if (HasFlag(flag::kNoStore) || Failed(open)) return cam_->OnFirstOpen();

  KOV_LOG(Debug, "%s", "PlbFirstOpen1");
  if (!model_->isAccessory()) {
    if (!model_->hasAny(caps::kNonUsbTransport) && pl_->voltageBias[0] != model_->voltageBias.def)
      KOV_LOG(Debug, "%s: voltage bias, def = %hu", "PlbFirstOpen1", pl_->voltageBias[0]);
    if (pl_->NeedDefectLoad()) pl_->InitDefect();
  } else if (model_->asksSerialNumber) {
    char sn[sizeof pl_->serialNumber] = {};
    if (Succeeded(cam_->bReadPtr("sn", sn, sizeof sn - 1))) {
      sn[sizeof sn - 1] = '\0';
      std::memcpy(pl_->serialNumber, sn, sizeof sn);
      pl_->serialLength = static_cast<int32_t>(std::strlen(sn));
    }
  }
  if (log::Enabled(log::Level::Debug)) logCapabilities();

  if (!model_->isAccessory() && cfg_ && cfg_->loadEEPROM(*this) == kOk) {
    // Seam: the settings subsystem reloads the preset list from the "pgt" blob here.
  }
  // The settings bring back what was stored, and build the pipeline object for it.
  if (const OptionDispatch* d = InstalledOptionDispatch(); d && d->postCfg && !model_->isAccessory()) d->postCfg(*this);
  return cam_->OnFirstOpen();
}

void BaseImpl::logCapabilities() {
  static constexpr const char* kTag = "log";
  char text[256];
  auto named = [&](const char* key, const char* ok, const char* bad) {
    std::memset(text, 0, sizeof text);
    const Status s = query_Name(key, text, sizeof text - 1);
    if (Succeeded(s))
      KOV_LOG(Debug, ok, kTag, text);
    else
      KOV_LOG(Debug, bad, kTag, static_cast<unsigned>(s));
    return s;
  };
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
  const bool sw = model_->has(Capability::TriggerSoftware), ext = model_->has(Capability::TriggerExternal);
  const char* single = model_->has(Capability::TriggerSingle) ? "single" : "multiple";
  KOV_LOG(Debug, "%s: sensor = %s", kTag, model_->has(Capability::Mono) ? "mono" : "color");
  KOV_LOG(Debug, "%s: physical pixel size = (%.3f, %.3f)(um)", kTag, static_cast<double>(model_->info.pixelSizeX),
          static_cast<double>(model_->info.pixelSizeY));
  KOV_LOG(Debug, "%s: preview = %u, still = %u", kTag, model_->info.previewCount, model_->info.stillCount);
  KOV_LOG(Debug, "%s: revision = %d", kTag, static_cast<int>(cam_->bReadPtr("revision", nullptr, 0)));
  if (pl_->serialLength > 0) KOV_LOG(Debug, "%s: sn = %s", kTag, pl_->serialNumber);
  std::memset(text, 0, sizeof text);
  if (Succeeded(query_Name("productiondate", text, sizeof text - 1)))
    KOV_LOG(Debug, "%s: production date = %s", kTag, text);
  named("hwversion", "%s: hwver = %s", "%s: hwver, hr = 0x%08x");
  named("fwversion", "%s: fwver = %s", "%s: fwver, hr = 0x%08x");
  named("fpgaversion", "%s: fpgaver = %s", "%s: fpgaver, hr = 0x%08x");
  KOV_LOG(Debug, "%s: res, def = %hhu", kTag, model_->defaultResolution);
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
  if (sw || ext) KOV_LOG(Debug, "%s: loop trigger, %s", kTag, Support(CapsBit(caps, 6)));
  if ((sw || ext) && ext) {
    KOV_LOG(Debug, "%s: ioctrol = %u", kTag, model_->info.ioLineCount);
    KOV_LOG(Debug, "%s: triggermix, %s", kTag, Support(CapsBit(caps, 1)));
    KOV_LOG(Debug, "%s: uart, %s", kTag, Support(CapsBit(caps, 29)));
  }
  KOV_LOG(Debug, "%s: ddr = %s", kTag, YesNo(model_->has(Capability::FrameMemory)));
  if (model_->has(Capability::PreciseFrameRate))
    KOV_LOG(Debug, "%s: precise frame rate", kTag);
  else
    KOV_LOG(Debug, "%s: speed, max = %u, def = %hhu", kTag, model_->info.maxSpeed, model_->defaultSpeed);
  KOV_LOG(Debug, "%s: roi = %s", kTag, model_->has(Capability::RoiHardware) ? "hardware" : "software");
  KOV_LOG(Debug, "%s: roin = %hu", kTag, model_->regionCount);
  KOV_LOG(Debug, "%s: ae = %s", kTag, CapsBit(caps, 34) ? "hardware" : "software");
  KOV_LOG(Debug, "%s: usm = %s, def = %hu", kTag, CapsBit(caps, 3) ? "hardware" : "software",
          model_->sharpeningDefault);
  if (model_->has(Capability::Fan))
    KOV_LOG(Debug, "%s: fan, max = %u, def = %hu", kTag, model_->info.maxFanSpeed,
            static_cast<unsigned short>(model_->fanDefault));
  else
    KOV_LOG(Debug, "%s: fan, na", kTag);
  if (model_->has(Capability::Cooler)) {
    KOV_LOG(Debug, "%s: tec, def = %s", kTag, cfg_ && cfg_->tecFan ? "on" : "off");
    KOV_LOG(Debug, "%s: tectarget, range = [%d, %d], def = %d", kTag, model_->tecTarget.min, model_->tecTarget.max,
            model_->tecTarget.def);
  } else {
    KOV_LOG(Debug, "%s: tec, na", kTag);
  }
  if (!model_->hasAny(caps::kNonUsbTransport)) {
    const char* link = model_->has(Capability::Usb32)           ? "USB3.2"
                       : model_->has(Capability::Usb32OverUsb3) ? "USB3.2 over USB3.0"
                       : model_->has(Capability::Usb3)          ? "USB3.0"
                       : model_->has(Capability::Usb2)          ? "USB3.0 over USB2.0"
                                                                : "USB2.0";
    if (pl_->Is2630())
      KOV_LOG(Debug, "%s: %s; 2630", kTag, link);
    else if (CapsBit(caps, 35))
      KOV_LOG(Debug, "%s: %s; fx5", kTag, link);
    else
      KOV_LOG(Debug, "%s: %s", kTag, link);
  }
}

Status BaseImpl::readEeprom(uint32_t address, std::span<uint8_t> into) {
  return read_EEPROM(address, into.data(), static_cast<unsigned>(into.size()));
}

Status BaseImpl::writeEeprom(uint32_t address, std::span<const uint8_t> bytes) {
  return write_EEPROM(address, bytes.data(), static_cast<unsigned>(bytes.size()));
}

}  // namespace kov::device
