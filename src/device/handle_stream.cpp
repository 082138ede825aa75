// The streaming operations, which the stream carries out, and what the stream asks of
// the handle: the camera's start and stop, the frame reads and the frame processing.
#include <algorithm>

#include "base/flags.h"
#include "base/log.h"
#include "device/base_impl.h"
#include "device/handle_support.h"
#include "pipeline/pl_base.h"
#include "store/implcfg.h"
#include "transport/cam.h"
#include "transport/cusb.h"

namespace kov::device {
namespace {

constexpr uint8_t kNewStart = 0x8A;          // the device starts sending frames
constexpr uint8_t kNewStop = 0x8B;           // and stops
constexpr uint8_t kLegacyStreamRunning = 3;  // legacy stream control: running

uint32_t BytesPerPixel(uint8_t mode) {
  static constexpr uint32_t kBytes[6] = {3, 6, 4, 1, 2, 8};
  return mode < 6 ? kBytes[mode] : 3;
}

}  // namespace

// ---- ICam operations carried out by the stream ----

Status BaseImpl::start(DataCallback data1, DataCallbackV2 data2, DataCallbackV4 data3, void* dataCtx,
                       EventCallback event, EventCallbackExt eventExt, void* eventCtx) {
  KOV_LOG(Debug, "%s", "start");
  if (model_->isAccessory()) return kFalse;
  const Status open = cam_->openStatus.load();
  if (Failed(open) && open != kUnexpected) {
    KOV_LOG(Error, "%s: hropen = 0x%08x", "start", static_cast<unsigned>(open));
    return open;
  }
  StartArgs args;
  args.data1 = data1;
  args.data2 = data2;
  args.data3 = data3;
  args.dataCtx = dataCtx;
  args.event = event;
  args.eventExt = eventExt;
  args.eventCtx = eventCtx;
  awbOnce_.set(nullptr, nullptr);
  awbInit_.set(nullptr, nullptr);
  // Pull mode without "god" drops the hooks that an earlier push mode set.
  if (!args.push() && (event || eventExt) && !(cfg_ && cfg_->god)) {
    expoHook_.set(nullptr, nullptr);
    chromeHook_.set(nullptr, nullptr);
  }
  return stream_->start(args);
}

void BaseImpl::stop(bool closing) {
  (void)closing;
  stream_->stop();
}

void BaseImpl::close() {
  KOV_LOG(Debug, "%s: <--", "close");
  stream_->close([this] {
    if (usb_) {
      // A legacy-control device was closed by its last stop already.
      if (!usb_->legacyFirmware() || HasFlag(flag::kNoStore)) usb_->CloseUSB();
      usb_->DelHandle();
    } else {
      cam_->OnClose();
    }
    pl_->deviceOpen = 0;
    KOV_LOG(Debug, "%s: -->", "close");
    destroy();
  });
}

Status BaseImpl::snap(unsigned resolution, unsigned count, int raw, uint8_t mode, void* tag) {
  return stream_->snap(resolution, count, raw != 0, mode, reinterpret_cast<uintptr_t>(tag));
}

Status BaseImpl::pause(bool paused) { return stream_->pause(paused); }

Status BaseImpl::trigger(unsigned short count) {
  KOV_LOG(Verbose, "%s: %hu", "trigger", count);
  if (model_->has(Capability::TriggerSingle) && count >= 2) {
    KOV_LOG(Debug, "%s: single trigger, num = %hu", "trigger", count);
    return kInvalidArg;
  }
  if (!started()) {
    KOV_LOG(Error, "%s: unexpected", "trigger");
    return kUnexpected;
  }
  const uint8_t mode = cam_->triggerMode();
  const bool mixed = usb_ && usb_->triggerSource.load() == 5;
  // Seam: the device's trigger-mix flag, set by the trigger-mode option, also lets
  // mode 2 through here.
  if (mode != 1 && !(mode == 2 && mixed)) {
    KOV_LOG(Error, "%s: must software trigger", "trigger");
    return kUnexpected;
  }
  return stream_->trigger(count);
}

Status BaseImpl::trigger_sync(unsigned waitms, void* image, int bits, int rowPitch, FrameInfo* info) {
  return stream_->trigger_sync(waitms, image, bits, rowPitch, info, pl_->exposureMax / 1000 + 3000);
}

Status BaseImpl::pull_image(unsigned waitms, void* image, int bits, int rowPitch, FrameInfo* info) {
  return stream_->pull_image(waitms, image, bits, rowPitch, info);
}

Status BaseImpl::pull_stillimage(unsigned waitms, void* image, int bits, int rowPitch, FrameInfo* info) {
  return stream_->pull_stillimage(waitms, image, bits, rowPitch, info);
}

Status BaseImpl::pull_ImagePtr(unsigned waitms, LentFrame* record, bool still) {
  return stream_->pull_ImagePtr(waitms, record, still);
}

Status BaseImpl::push_ImagePtr(unsigned id) { return stream_->push_ImagePtr(id); }

Status BaseImpl::put_RoiMode(int mode, unsigned a, unsigned b) { return cam_->bSetRoiMode(mode, a, b); }
Status BaseImpl::get_RoiMode(int* mode, unsigned* a, unsigned* b) { return cam_->GetRoiMode(mode, a, b); }

Status BaseImpl::Flush() { return stream_->flush(3); }

Status BaseImpl::get_FrameRate(unsigned* frames, unsigned* time, unsigned* total) {
  if (!frames && !time && !total) return kPointer;
  // Seam: the stream's frame counter (queryRate) fills these.
  if (frames) *frames = 0;
  if (time) *time = 1;
  if (total) *total = 0;
  return kOk;
}

Status BaseImpl::get_FrameRateEx(unsigned* frames, unsigned* time, unsigned* total, unsigned* passed,
                                 unsigned* passedTotal) {
  if (frames) *frames = 0;
  if (time) *time = 1;
  if (total) *total = 0;
  if (passed) *passed = 0;
  if (passedTotal) *passedTotal = 0;
  return kOk;
}

void BaseImpl::put_RawCallback(RawCallback callback, void* ctx) {
  // Seam: the stream's raw callback.
  (void)callback, (void)ctx;
}

// ---- StreamHost ----

Status BaseImpl::startCamera() {
  const Status result = [&]() -> Status {
    if (const Status s = CheckOpen(); Failed(s)) {
      KOV_LOG(Error, "%s: hropen = 0x%08x", "startStep", static_cast<unsigned>(s));
      return s;
    }
    if (const Status s = StartCamera(); Failed(s)) {
      KOV_LOG(Error, "%s: startcamera = 0x%08x", "startStep", static_cast<unsigned>(s));
      return s;
    }
    SetDdrRealtime();
    pl_->InitPipeLineStep2();
    if (usb_) {
      writePendingRegion();
      if (model_->has(Capability::Isp)) {
        pl_->PSetAERect();
        if (!model_->has(Capability::Mono)) {
          pl_->PSetAWBRect();
          pl_->PSetABBRect();
        }
      }
    }
    if (const Status s = cam_->bPreStart(); Failed(s)) {
      KOV_LOG(Error, "%s: firstpush = 0x%08x", "startStep", static_cast<unsigned>(s));
      return s;
    }
    if (!usb_) return kOk;
    // Seam: the trigger-mix arming request of devices with that capability.
    if (usb_->legacyFirmware()) {
      if (const Status s = usb_->bLegacyInit(kLegacyStreamRunning); Failed(s)) return s;
      return kOk;
    }
    KOV_LOG(Debug, "%s", "bNewStart");
    if (const Status s = usb_->VenReq(transport::Out(kNewStart), nullptr, 0); Failed(s)) return s;
    return kOk;
  }();
  // The pipeline front's setters read whether the device streams.
  pl_->deviceStarted = Succeeded(result) ? 1 : 0;
  return result;
}

void BaseImpl::writePendingRegion() {
  if (!roi_.changed) return;
  roi_.changed = false;
  if (roi_.list.empty())
    cam_->bWriteRoi(roi_.aligned);
  else
    cam_->bWriteRoi(roi_.list.data(), static_cast<uint32_t>(roi_.list.size()), roi_.aligned);
}

StreamSetup BaseImpl::describeStream() {
  StreamSetup s;
  s.grabThread = !model_->hasAny(caps::kNonUsbTransport);
  s.frameMemory = model_->has(Capability::FrameMemory);
  s.emulatedTrigger = !model_->hasAny(Bits({Capability::TriggerSoftware, Capability::TriggerExternal}));
  s.triggerMode = cam_->triggerMode();
  // Seam: the device's trigger-mix flag also allows external triggering here.
  s.triggerSyncAllowed = s.triggerMode == 1 || (s.triggerMode == 2 && usb_ && usb_->triggerSource.load() == 5);
  s.realTime = s.triggerMode == 0 && pl_->realTime == 1;
  s.focusEvents = model_->has(Capability::FocusMotor);
  s.rawMode = cfg_ && cfg_->raw;
  s.resolution = pl_->resolution;
  s.stillCount = static_cast<uint8_t>(model_->info.stillCount);
  s.stillResolution = static_cast<uint8_t>(stillIndex_);
  s.pixelFormat = pl_->pixelFormat;
  const bool wide = pipeline::IsWideFormat(pl_->pixelFormat);
  uint8_t mode = pl_->outputKind;
  if (!wide) mode = mode == 1 ? 0 : mode == 4 ? 3 : mode == 5 ? 2 : mode;
  s.outputMode = mode;
  const auto [w, h] = FinalSize(roiFrame(), roi_.requested, false);
  s.width = static_cast<uint32_t>(w);
  s.height = static_cast<uint32_t>(h);
  // Fronts take the unit's largest transfer, whatever the region.
  s.frontBytes = model_->frameBufferSize;
  const size_t image = size_t{s.width} * s.height * BytesPerPixel(mode);
  // The rotated image has the same number of pixels; rows are padded to 4 bytes.
  const size_t padded = image + size_t{std::max(s.width, s.height)} * 4;
  s.backBytes = padded;
  s.pushBytes = padded;
  s.stillBytes =
      size_t{model_->maxWidth} * model_->maxHeight * 8 + size_t{std::max(model_->maxWidth, model_->maxHeight)} * 4;
  if (model_->maxBitDepth > 8) s.stillBytes2 = s.stillBytes;
  s.stillFrontBytes = model_->frameBufferSize;
  return s;
}

void BaseImpl::resetPipe() {
  if (pl_->Is2630()) return;
  KOV_LOG(Debug, "%s", "ResetPipe");
  // Seam: the transport clears the halt of the bulk-in endpoint (it offers no call yet).
}

void BaseImpl::stopCamera(bool closing) {
  (void)closing;
  pl_->deviceStarted = 0;
  // Seam: the settings subsystem's FlushCfg, and the save when automatic saving is on.
  KOV_LOG(Debug, "%s", "Fini");
  if (auto e = pl_->engine8) pipeline::PL_Stop(e.get());
  if (auto e = pl_->engine16) pipeline::PL_Stop(e.get());
  KOV_LOG(Debug, "%s: StopStream", "stop");
  StopStream();
  if (!usb_) return;
  if (usb_->legacyFirmware()) {
    if (model_->has(Capability::Fan)) cam_->bSetFan(0);
    if (model_->has(Capability::CoolerSwitch) && model_->has(Capability::Cooler)) cam_->bSetTEC(0);
    // Also marks the device unopened, so that the next start opens it again.
    usb_->CloseUSB();
    pl_->deviceOpen = 0;
    return;
  }
  KOV_LOG(Debug, "%s", "bNewStop");
  usb_->VenReq(transport::Out(kNewStop), nullptr, 0);
}

void BaseImpl::saveSettings() {
  // Seam: the settings subsystem's FlushCfg and save.
}

GrabResult BaseImpl::grabFrame(pipeline::FrontBuffer& front, const std::atomic<bool>* running) {
  pl_->PrepareFront(&front);
  const auto size = pl_->CurrentFrameSize();
  GrabResult r;
  r.result = pl_->GrabFrame(&front, size.width, size.height, running);
  r.bytes = pl_->FrameBytes(&front, size.width, size.height);
  return r;
}

void BaseImpl::afterGrab(pipeline::FrontBuffer& front) {
  pl_->ApplyDefect(&front);
  pl_->AutoExposure(&front);
}

void BaseImpl::applyThreadPriority() {}

bool BaseImpl::processFrame(pipeline::FrontBuffer& front, uint8_t* output, uint8_t* second, bool raw, bool snap,
                            FrameOut& out) {
  const auto size = pl_->CurrentFrameSize();
  out.width = front.info.width ? front.info.width : size.width;
  out.height = front.info.height ? front.info.height : size.height;
  if (raw || !output) return true;
  pl_->BlackLevelBin(&front, static_cast<int32_t>(size.width), static_cast<int32_t>(size.height));
  if (pipeline::IsWideFormat(front.pixelFormat))
    pl_->PipeLineUshort(reinterpret_cast<uint16_t*>(front.data), output, reinterpret_cast<uint16_t*>(second), nullptr,
                        front.softBinFactor, snap, &front.info, pipeline::BytesFromData(front));
  else
    pl_->PipeLineByte(front.data, output, nullptr, front.softBinFactor, snap, &front.info,
                      pipeline::BytesFromData(front));
  bool interrupted = false;
  WithEngine(*pl_, [&](auto& e) {
    interrupted = e.interrupted();
    out.width = e.width;
    out.height = e.height;
    out.rotated90 = (e.cfg.flags & (pipeline::kCfgRotate90 | pipeline::kCfgRotate270)) != 0;
    return kOk;
  });
  return !interrupted;
}

void BaseImpl::rawCallback(pipeline::FrontBuffer& front) { (void)front; }

void BaseImpl::switchStillResolution(uint8_t resolution, bool enter, bool raw) {
  SwitchStillRes(resolution, enter, raw);
}

int BaseImpl::grabStill(pipeline::FrontBuffer& front, uint8_t* output, uint8_t* second, const StillRequest& request,
                        const std::atomic<bool>* running, FrameOut& out) {
  const int r = StillGrabFrame(front, output, second, request, running);
  out.width = front.info.width;
  out.height = front.info.height;
  return r;
}

void BaseImpl::endStill(bool flushMemory) {
  cam_->bWriteRoi(roi_.aligned);
  if (flushMemory) cam_->bFlush();
}

Status BaseImpl::pauseDevice(bool paused) { return cam_->bPause(paused); }
Status BaseImpl::flushDevice() { return cam_->bFlush(); }
Status BaseImpl::triggerDevice(uint16_t frames) {
  const Status s = cam_->bTrigger(frames);
  if (Failed(s)) KOV_LOG(Debug, "%s: failed, hr = 0x%08x", "trigger", static_cast<unsigned>(s));
  return s;
}

Status BaseImpl::readEventPacket(uint8_t* packet, size_t length, const std::atomic<bool>* running) {
  return cam_->bReadPipe(0x83, packet, static_cast<int32_t>(length), running);
}

void BaseImpl::feedEventPipe() { cam_->bFeedPipe(1); }
uint16_t BaseImpl::focusPosition() { return static_cast<uint16_t>(cam_->GetFocusPos()); }
bool BaseImpl::lensData(const uint8_t*, size_t) { return false; }

}  // namespace kov::device
