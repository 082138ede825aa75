// The streaming operations, which the stream carries out, and what the stream asks of
// the handle: the camera's start and stop, the frame reads and the frame processing.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/flags.h"
#include "base/log.h"
#include "base/platform.h"
#include "device/base_impl.h"
#include "device/handle_support.h"
#include "device/settings_turn.h"
#include "device/stream_convert.h"
#include "imaging/binning.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_intake.h"
#include "pipeline/pl_new.h"
#include "store/implcfg.h"
#include "transport/cam.h"
#include "transport/cusb.h"
#include "transport/device_caps.h"

namespace kov::device {
namespace {

constexpr uint8_t kNewStart = 0x8A;          // the device starts sending frames
constexpr uint8_t kNewStop = 0x8B;           // and stops
constexpr uint8_t kLegacyStreamRunning = 3;  // legacy stream control: running
constexpr uint8_t kTriggerMixArm = 11;       // arms external and software triggers together
constexpr uint16_t kTriggerMixValueMask = 0x3C5A;
constexpr uint16_t kTriggerMixIndexMask = 0xA5C3;
constexpr uint32_t kEventPipe = 2;  // the pipe of the device's event packets

uint32_t BytesPerPixel(uint8_t mode) {
  static constexpr uint32_t kBytes[6] = {3, 6, 4, 1, 2, 8};
  return mode < 6 ? kBytes[mode] : 3;
}

// An output image of this size in either orientation, its rows padded to 4 bytes.
size_t StillBytes(uint32_t width, uint32_t height, uint8_t mode) {
  return size_t{width} * height * BytesPerPixel(mode) + size_t{std::max(width, height)} * 4;
}

// A USB camera takes sensor settings only once a start has prepared it, so the ones
// kept while it was stopped that the pipeline's start-up does not carry go out here; a
// network camera had them at its open and takes each change at once.
void SendKeptSensorSettings(transport::Cam& cam, const pipeline::PlBase& pl, const Model& model,
                            uint8_t modeSeqTimestamp) {
  namespace dc = transport::device_caps;
  const uint64_t caps = cam.GetCaps();
  if (cam.GetOverClock() != 0) cam.bSetOverClock(pl.overclock);
  // A model with a low-power exposure time switches the mode by exposure time.
  if ((caps & dc::kLowPower) && model.lowPowerExpoTime == 0) cam.bSetLowPower(pl.lowPowerMode);
  if (caps & dc::kCds) cam.bSetCDS(pl.cds);
  if (caps & dc::kBitRange) cam.bSetBitRange(pl.bitRange);
  if (caps & dc::kTriggerCancel) cam.bSetTriggerCancelMode(pl.triggerCancelMode);
  if (caps & dc::kSeqTimestamp) cam.bSetModeSeqTimestamp(modeSeqTimestamp);
  if (caps & dc::kLdc) cam.bSetLDC(pl.deviceSwitch);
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
  if (!started()) {
    if (const Status s = checkExcludedFormat(); Failed(s)) return s;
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
  // The pipeline's still hooks; the same at every start, so they are set once.
  if (!pl_->hooks.getStillBuffer) {
    pl_->hooks.getStillBuffer = [this] { return stream_->stillBuffer(); };
    pl_->hooks.putStillBuffer = [this](pipeline::BackBuffer* still, bool filled) { stream_->stillDone(still, filled); };
  }
  // Pull mode without "god" drops the hooks that an earlier push mode set.
  if (!args.push() && (event || eventExt) && !(cfg_ && cfg_->god)) {
    expoHook_.set(nullptr, nullptr);
    chromeHook_.set(nullptr, nullptr);
  }
  return stream_->start(args);
}

// Some devices cannot deliver every pixel format at every resolution. A handle opened
// with "god" moves to the format stored for the resolution, or the default, instead of
// refusing the start.
Status BaseImpl::checkExcludedFormat() {
  static constexpr const char* kTag = "EpfPixelFormat";
  const uint8_t resolution = pl_->resolution;
  const std::vector<uint8_t> excluded = cam_->GetEpfFormat(resolution);
  const auto listed = [&](uint8_t f) { return std::find(excluded.begin(), excluded.end(), f) != excluded.end(); };
  if (!listed(pl_->pixelFormat)) return kOk;
  if (!(cfg_ && cfg_->god)) {
    KOV_LOG(Error, "%s: checkepf failed, pixelformat = %s, res = %hhu", kTag, pipeline::FormatName(pl_->pixelFormat),
            resolution);
    return kNotImplemented;
  }
  KOV_LOG(Debug, "%s: res = %u", kTag, unsigned{resolution});
  const uint8_t fallback = pl_->DefaultPixelFormat();
  char key[32];
  std::snprintf(key, sizeof key, "PixelFormat%u", unsigned{resolution});
  uint8_t format = cfg_->getUcharRange(key, fallback, 0, 20);
  if (!pl_->formatSupported[format] || listed(format)) format = fallback;
  pl_->PutPixelFormat(format, false);
  KOV_LOG(Debug, "%s: res = %u, pixelformat = %s", kTag, unsigned{resolution}, pipeline::FormatName(pl_->pixelFormat));
  return kOk;
}

void BaseImpl::stop(bool closing) {
  (void)closing;
  stream_->stop();
}

void BaseImpl::close() {
  KOV_LOG(Debug, "%s: <--", "close");
  stream_->close([this] { destroy(); }, [this] { releaseDevice(); });
}

void BaseImpl::releaseDevice() {
  // The engine's worker talks to the lens through the device: it ends first.
  if (af_) af_->Stop();
  if (usb_) {
    // A legacy-control device was closed by its last stop already; an accessory
    // never streams, so its close is always its own.
    if (!usb_->legacyFirmware() || HasFlag(flag::kNoStore) || model_->isAccessory()) usb_->CloseUSB();
    usb_->DelHandle();
  } else {
    cam_->OnClose();
  }
  pl_->deviceOpen = 0;
  KOV_LOG(Debug, "%s: -->", "close");
}

Status BaseImpl::snap(unsigned resolution, unsigned count, int raw, uint8_t mode, void* tag) {
  return stream_->snap(resolution, count, raw != 0, mode, reinterpret_cast<uintptr_t>(tag));
}

Status BaseImpl::pause(bool paused) { return stream_->pause(paused); }

Status BaseImpl::trigger(unsigned short count) {
  // The checks read the camera: held against a close like the trigger itself.
  return stream_->guarded([&]() -> Status {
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
    // External triggering takes a software trigger too with the trigger-mix flag or
    // with trigger source 5.
    const bool mixed = cam_->mixedTrigger.load() != 0 || (usb_ && usb_->triggerSource.load() == 5);
    if (mode != 1 && !(mode == 2 && mixed)) {
      KOV_LOG(Error, "%s: must software trigger", "trigger");
      return kUnexpected;
    }
    return stream_->trigger(count);
  });
}

Status BaseImpl::trigger_sync(unsigned waitms, void* image, int bits, int rowPitch, FrameInfo* info) {
  return stream_->guarded([&] {
    unsigned exposure = 0;
    get_ExpoTime(&exposure);
    const auto& t = model_->triggerTimeouts;
    return stream_->trigger_sync(waitms, image, bits, rowPitch, info, DefaultTriggerWait(exposure, t[0], t[1]));
  });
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
  const FrameCounter::Rate r = stream_->frameRate();
  if (frames) *frames = r.receivedFrames;
  if (time) *time = r.elapsedMs ? r.elapsedMs : 1;
  if (total) *total = r.receivedTotal;
  return kOk;
}

Status BaseImpl::get_FrameRateEx(unsigned* frames, unsigned* time, unsigned* total, unsigned* passed,
                                 unsigned* passedTotal) {
  const FrameCounter::Rate r = stream_->frameRate();
  if (frames) *frames = r.receivedFrames;
  if (time) *time = r.elapsedMs ? r.elapsedMs : 1;
  if (total) *total = r.receivedTotal;
  if (passed) *passed = r.passedFrames;
  if (passedTotal) *passedTotal = r.passedTotal;
  return kOk;
}

void BaseImpl::put_RawCallback(RawCallback callback, void* ctx) { rawHook_.set(callback, ctx); }

// ---- StreamHost ----

Status BaseImpl::startCamera() {
  // The last stop ended the frame work of the pipeline objects; this start's frames run.
  if (auto e = pl_->engine8) pipeline::PL_Resume(e.get());
  if (auto e = pl_->engine16) pipeline::PL_Resume(e.get());
  const Status result = [&]() -> Status {
    if (const Status s = CheckOpen(); Failed(s)) {
      KOV_LOG(Error, "%s: hropen = 0x%08x", "startStep", static_cast<unsigned>(s));
      return s;
    }
    if (const Status s = StartCamera(); Failed(s)) {
      KOV_LOG(Error, "%s: startcamera = 0x%08x", "startStep", static_cast<unsigned>(s));
      return s;
    }
    // Frame memory that did not take its real-time flag would hold back frames, or drop
    // them, other than asked: the start answers it, and the next start sends it again.
    if (model_->has(Capability::FrameMemory))
      if (const Status s = SetDdrRealtime(); Failed(s)) return s;
    pl_->InitPipeLineStep2();
    if (!model_->hasAny(caps::kNonUsbTransport))
      SendKeptSensorSettings(*cam_, *pl_, *model_, options.modeSeqTimestamp.load());
    if (usb_) {
      {
        // A region setter beside the start records its region under the same lock.
        std::lock_guard shape(shapeMutex_);
        // The sensor start writes the whole row, so a held region is written again.
        if (!roi_.aligned.whole() || !roi_.list.empty()) roi_.changed = true;
      }
      if (const Status s = writePendingRegion(); Failed(s)) return s;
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
    if ((cam_->GetCaps() & transport::device_caps::kTriggerMix) != 0 && cam_->triggerMode() == 2) armTriggerMix();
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

void BaseImpl::armTriggerMix() {
  // The arming words are the per-open key in a fixed form of this library's own; the
  // value's lowest bit carries the trigger-mix flag.
  const uint16_t key = usb_->RegisterKey();
  const auto value = static_cast<uint16_t>(((key ^ kTriggerMixValueMask) & ~1u) | (cam_->mixedTrigger.load() ? 1 : 0));
  const auto index = static_cast<uint16_t>((key << 8 | key >> 8) ^ kTriggerMixIndexMask);
  // Legacy-control devices take the request with a one-byte data stage.
  uint8_t data = 0;
  const bool legacy = usb_->legacyFirmware();
  const Status s = legacy ? usb_->VenReq(transport::In(kTriggerMixArm, value, index), &data, 1)
                          : usb_->VenReq(transport::Out(kTriggerMixArm, value, index), nullptr, 0);
  if (Failed(s)) KOV_LOG(Debug, "%s: trigger mix, hr = 0x%08x", "startStep", static_cast<unsigned>(s));
}

Status BaseImpl::writePendingRegion() {
  // A region setter beside a start records its region under the same lock.
  std::lock_guard shape(shapeMutex_);
  if (!roi_.changed) return kOk;
  roi_.changed = false;
  regionWritten_ = true;
  const Status s = roi_.list.empty()
                       ? cam_->bWriteRoi(roi_.aligned)
                       : cam_->bWriteRoi(roi_.list.data(), static_cast<uint32_t>(roi_.list.size()), roi_.aligned);
  // A region that the device did not take is written again by the next call or start.
  if (Failed(s)) roi_.changed = true;
  return s;
}

StreamSetup BaseImpl::describeStream() {
  // The shape as a region setter beside the start leaves it, whole.
  std::lock_guard shape(shapeMutex_);
  StreamSetup s;
  s.grabThread = !model_->hasAny(caps::kNonUsbTransport);
  s.frameMemory = model_->has(Capability::FrameMemory);
  s.emulatedTrigger = !model_->hasAny(Bits({Capability::TriggerSoftware, Capability::TriggerExternal}));
  s.triggerMode = cam_->triggerMode();
  const bool mixed = cam_->mixedTrigger.load() != 0 || (usb_ && usb_->triggerSource.load() == 5);
  s.triggerSyncAllowed = s.triggerMode == 1 || (s.triggerMode == 2 && mixed);
  s.realTime = s.triggerMode == 0 && pl_->realTime == 1;
  s.focusEvents = model_->has(Capability::FocusMotor);
  // Lens packets go to the autofocus engine: on the event pipe of a USB camera, or
  // as events with data from another transport.
  s.lens = af_ != nullptr;
  s.lensInEvents = af_ != nullptr && model_->hasAny(caps::kNonUsbTransport);
  s.rawMode = cfg_ && cfg_->raw;
  s.frontNeed = cam_->GetFrontNeed();
  s.resolution = pl_->resolution;
  s.stillCount = static_cast<uint8_t>(model_->info.stillCount);
  s.stillSwitch = SwitchesStillRes();
  s.stillResolution = static_cast<uint8_t>(stillIndex_);
  s.pixelFormat = pl_->pixelFormat;
  const bool wide = pipeline::IsWideFormat(pl_->pixelFormat);
  uint8_t mode = pl_->outputKind;
  if (!wide) mode = mode == 1 ? 0 : mode == 4 ? 3 : mode == 5 ? 2 : mode;
  s.outputMode = mode;
  // What the pipeline thread of this run reads: the threads start after this.
  describedMode_ = mode;
  streamCrop_ = roi_.list.empty() ? roi_.requested : Region{};
  const auto [w, h] = FinalSize(roiFrame(), roi_.requested, false);
  s.width = static_cast<uint32_t>(w);
  s.height = static_cast<uint32_t>(h);
  // Fronts take the unit's largest transfer, whatever the region.
  s.frontBytes = std::max<size_t>(model_->frameBufferSize, cam_->LargestFrameBytes());
  const size_t image = size_t{s.width} * s.height * BytesPerPixel(mode);
  // The rotated image has the same number of pixels; rows are padded to 4 bytes.
  const size_t padded = image + size_t{std::max(s.width, s.height)} * 4;
  s.backBytes = padded;
  s.pushBytes = padded;
  describedOutBytes_ = padded;
  // Stills the pipeline makes come from a stream frame in the stream's output mode;
  // requested stills grow their buffers to what each request writes.
  s.stillBytes = StillBytes(model_->maxWidth, model_->maxHeight, mode);
  if (model_->maxBitDepth > 8) s.stillBytes2 = s.stillBytes;
  s.binX = cam_->hwBinX;
  s.binY = cam_->hwBinY;
  s.stillFrontBytes = std::max<size_t>(model_->frameBufferSize, cam_->LargestFrameBytes());
  // Back buffers that lend the wide image beside the 8-bit one carry it in a second
  // buffer, sized as the main one for the wide partner of the output mode.
  if (pl_->imagePtrBoth && wide && (mode == 0 || mode == 2 || mode == 3)) {
    const uint8_t partner = mode == 0 ? 1 : mode == 2 ? 5 : 4;
    const size_t image2 = size_t{s.width} * s.height * BytesPerPixel(partner);
    s.backBytes2 = image2 + size_t{std::max(s.width, s.height)} * 4;
  }
  s.eventThread = model_->has(Capability::DeviceEvents) && options.deviceEvents.load() != 0;
  s.noFrameTimeoutMs = noFrameTimeoutMs(0);
  return s;
}

uint32_t BaseImpl::noFrameTimeoutMs(uint32_t atStart) {
  (void)atStart;
  // 1 asks for a time-out worked out from the exposure: two exposures and two seconds.
  const uint32_t noFrame = options.noFrameTimeout.load();
  if (noFrame != 1) return noFrame;
  unsigned exposure = 0;
  get_ExpoTime(&exposure);
  return static_cast<uint32_t>(std::min<uint64_t>(2000 + uint64_t{2} * exposure / 1000, UINT32_MAX));
}

void BaseImpl::resetPipe() {
  if (pl_->Is2630()) return;
  KOV_LOG(Debug, "%s", "ResetPipe");
  if (usb_) usb_->ClearFrameHalt();
}

void BaseImpl::stopCamera(bool closing) {
  (void)closing;
  pl_->deviceStarted = 0;
  const SettingsTurn turn(settingsMutex_, SettingsTurn::Shared);
  // Settings given from here on wait for the next start, which sends them.
  if (!model_->hasAny(caps::kNonUsbTransport)) pl_->deviceReady = 0;
  if (flushCfg) flushCfg();
  KOV_LOG(Debug, "%s", "Fini");
  if (auto e = pl_->engine8) pipeline::PL_Stop(e.get());
  if (auto e = pl_->engine16) pipeline::PL_Stop(e.get());
  autoSaveSettings();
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
  const SettingsTurn turn(settingsMutex_, SettingsTurn::Shared);
  if (flushCfg) flushCfg();
  autoSaveSettings();
}

void BaseImpl::autoSaveSettings() {
  const SettingsTurn turn(settingsMutex_, SettingsTurn::Shared);
  if (autoSave.load() && storeReadable.load() && cfg_ && cfg_->hasTree()) cfg_->save(*this);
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

// Runs on the grab and the pipeline thread as each begins; the threads are kept while
// they run so that a new level reaches them, and never after they have left.
void BaseImpl::applyThreadPriority() {
  const uint64_t self = platform::CurrentThreadHandle();
  // The level's setter writes it under the same lock.
  std::lock_guard lock(options.threadsMutex);
  options.threads.push_back(self);
  platform::SetThreadPriorityLevel(self, pl_->threadPriority);
}

void BaseImpl::streamThreadEnds() {
  const uint64_t self = platform::CurrentThreadHandle();
  std::lock_guard lock(options.threadsMutex);
  std::erase(options.threads, self);
}

bool BaseImpl::processFrame(pipeline::FrontBuffer& front, uint8_t* output, uint8_t* second, bool raw, bool snap,
                            FrameOut& out) {
  const auto size = pl_->CurrentFrameSize();
  // The frame holds the aligned region the camera read out, or the whole frame.
  pipeline::PixelRect sent{0, 0, size.width, size.height};
  if (front.roi && front.roiRect.right > front.roiRect.left && front.roiRect.bottom > front.roiRect.top)
    sent = front.roiRect;
  // Packed samples become one 16-bit sample each, the trailer behind them, before the
  // defect correction and every later step reads them.
  if (pipeline::IsPackedFormat(front.pixelFormat)) {
    const uint64_t unpacked =
        pipeline::UnpackedBufferBytes(front.pixelFormat, sent.width(), sent.height(), front.trailerBytes);
    if (!pipeline::HoldsBytes(front, unpacked)) return false;
    pipeline::UnpackPacked(front.pixelFormat, front.data, front.trailerBytes, sent.width(), sent.height());
    pl_->ApplyDefect(&front, true);
  }
  // The requested region inside it; the rest of the aligned rows and columns is cut off.
  pipeline::PixelRect want = sent;
  const Region& r = streamCrop_;
  if (!r.whole() && r.left >= sent.left && r.top >= sent.top && r.right <= sent.right && r.bottom <= sent.bottom)
    want = {r.left, r.top, r.right, r.bottom};
  const uint32_t bpp = pipeline::BytesPerPixel(front.pixelFormat);
  if (want.width() != sent.width() || want.height() != sent.height()) {
    const size_t from = size_t{sent.width()} * bpp;
    const size_t row = size_t{want.width()} * bpp;
    const size_t origin = (size_t{want.top - sent.top} * sent.width() + (want.left - sent.left)) * bpp;
    const size_t trailerAt = from * sent.height();
    for (uint32_t y = 0; y < want.height(); ++y)
      std::memmove(front.data + y * row, front.data + origin + y * from, row);
    if (front.trailerBytes && pipeline::HoldsBytes(front, trailerAt + front.trailerBytes))
      std::memmove(front.data + row * want.height(), front.data + trailerAt, front.trailerBytes);
  }
  const uint32_t bin = front.softBinFactor >= 2 ? front.softBinFactor : 1;
  pl_->BlackLevelBin(&front, static_cast<int32_t>(want.width()), static_cast<int32_t>(want.height()));
  out.width = bin > 1 ? imaging::BinnedExtent(want.width(), bin) : want.width();
  out.height = bin > 1 ? imaging::BinnedExtent(want.height(), bin) : want.height();
  front.info.width = out.width;
  front.info.height = out.height;
  // The second raw form runs the corrections on the raw frame itself and hands that out.
  const bool rawPipeline = raw && cfg_ && cfg_->raw && cfg_->raw2;
  // A capture begun in the second raw form would wait for ever once the stream has
  // turned to raw output, which nothing averages.
  if (raw && cfg_ && cfg_->raw && !cfg_->raw2) pl_->EndCalibrationCaptures();
  if ((raw && !rawPipeline) || (!raw && !output)) {
    describeDelivered(front, true, 0, out);
    return true;
  }
  if (raw) {
    describeDelivered(front, true, 0, out);
    output = second = nullptr;
  } else {
    describeDelivered(front, false, describedMode_, out);
    // The outputs were made for the shape described at the start; a frame of another
    // shape would not fit them.
    if (out.imageBytes > describedOutBytes_) {
      KOV_LOG(Error, "%s: %ux%u, %u > %zu", "DoPipeLine", out.width, out.height, out.imageBytes, describedOutBytes_);
      return false;
    }
    if (auto hook = rawHook_.get()) hook->fn(front.data, &front.info, hook->ctx);
  }
  // The pipeline reads the frame as the region's pixels; the crop places them in the frame.
  const bool cropped = want.width() != size.width || want.height() != size.height;
  // The pipeline counts rows of a flipped picture from the other edge, so the region's
  // top and bottom are mirrored within the frame's height for it.
  bool flip = false;
  WithEngine(*pl_, [&](auto& e) {
    flip = e.upsideDown;
    return kOk;
  });
  const auto top = static_cast<int32_t>(flip ? size.height - want.bottom : want.top);
  const auto bottom = static_cast<int32_t>(flip ? size.height - want.top : want.bottom);
  const int32_t crop[4] = {static_cast<int32_t>(want.left), top, static_cast<int32_t>(want.right), bottom};
  const int32_t* c = cropped ? crop : nullptr;
  bool done;
  if (pipeline::IsWideFormat(front.pixelFormat))
    done = pl_->PipeLineUshort(reinterpret_cast<uint16_t*>(front.data), output, reinterpret_cast<uint16_t*>(second), c,
                               bin, snap, &front.info, pipeline::BytesFromData(front));
  else
    done = pl_->PipeLineByte(front.data, output, c, bin, snap, &front.info, pipeline::BytesFromData(front));
  bool interrupted = false, preserved = false;
  WithEngine(*pl_, [&](auto& e) {
    interrupted = e.interrupted();
    out.rotated90 = !raw && (e.cfg.flags & (pipeline::kCfgRotate90 | pipeline::kCfgRotate270)) != 0;
    preserved = e.preserveRaw;
    return kOk;
  });
  // A pipeline that left the delivered frame as it came ("ImagePtrRaw") lends it out
  // beside the image, so the image holds its front until it is given back.
  out.keepSource = preserved || pl_->keepSource.load();
  // Without an output the body ends after the corrections, which is all a raw frame needs.
  if (raw) return !interrupted;
  return done && !interrupted;
}

void BaseImpl::interruptPipeline(bool on) {
  WithEngine(*pl_, [on](auto& e) {
    if (on)
      e.interrupt.fetch_or(pipeline::kInterruptHeld, std::memory_order_acq_rel);
    else
      e.interrupt.fetch_and(static_cast<uint8_t>(~pipeline::kInterruptHeld), std::memory_order_acq_rel);
    return kOk;
  });
}

void BaseImpl::rawCallback(pipeline::FrontBuffer& front) {
  if (auto hook = rawHook_.get()) hook->fn(front.data, &front.info, hook->ctx);
}

Status BaseImpl::switchStillResolution(uint8_t resolution, bool enter, bool raw) {
  return SwitchStillRes(resolution, enter, raw);
}

int BaseImpl::grabStill(pipeline::FrontBuffer& front, uint8_t* output, uint8_t* second, const StillRequest& request,
                        const std::atomic<bool>* running, FrameOut& out) {
  const int r = StillGrabFrame(front, output, second, request, running);
  out.width = front.info.width;
  out.height = front.info.height;
  if (r > 0) describeDelivered(front, output == nullptr, EffectiveMode(request.outputMode, front.pixelFormat), out);
  return r;
}

void BaseImpl::describeDelivered(const pipeline::FrontBuffer& front, bool raw, uint8_t mode, FrameOut& out) {
  if (raw) {
    // The header of raw data gives the format's sample depth, not its container's.
    unsigned fourcc = 0, bits = 0;
    get_RawFormat(&fourcc, &bits);
    out.bits = static_cast<uint16_t>(bits);
    out.fourcc = fourcc;
    out.imageBytes = out.width * out.height * pipeline::BytesPerPixel(front.pixelFormat);
    out.rotated90 = false;
    return;
  }
  out.bits = static_cast<uint16_t>(BytesPerPixel(mode) * 8);
  out.fourcc = 0;
  out.imageBytes = ((out.width * BytesPerPixel(mode) + 3) & ~3u) * out.height;
  WithEngine(*pl_, [&](auto& e) {
    out.rotated90 = (e.cfg.flags & (pipeline::kCfgRotate90 | pipeline::kCfgRotate270)) != 0;
    return kOk;
  });
}

// A requested still is made at the still or the preview resolution of its index: its
// buffers take the larger of the two, in the request's output mode.
size_t BaseImpl::stillOutputBytes(const StillRequest& request, size_t* second) {
  uint32_t width = 0, height = 0;
  const auto consider = [&](Status found, int w, int h) {
    if (Failed(found) || w <= 0 || h <= 0) return;
    width = std::max(width, static_cast<uint32_t>(w));
    height = std::max(height, static_cast<uint32_t>(h));
  };
  int w = 0, h = 0;
  consider(get_StillResolution(request.resolution, &w, &h), w, h);
  w = h = 0;
  consider(get_Resolution(request.resolution, &w, &h), w, h);
  if (width == 0 || height == 0) {
    width = model_->maxWidth;
    height = model_->maxHeight;
  }
  const size_t bytes = StillBytes(width, height, EffectiveMode(request.outputMode, pl_->pixelFormat));
  *second = model_->maxBitDepth > 8 ? bytes : 0;
  return bytes;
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
  return cam_->bReadPipe(kEventPipe, packet, static_cast<int32_t>(length), running);
}

// Feeding the event pipe ends the read the event thread has pending on it.
void BaseImpl::feedEventPipe() { cam_->bFeedPipe(kEventPipe); }
uint16_t BaseImpl::focusPosition() { return static_cast<uint16_t>(cam_->GetFocusPos()); }

// ---- Stills the pipeline makes, and the stream's start and stop figures ----

bool BaseImpl::processStill(pipeline::FrontBuffer& front, uint8_t* output, uint8_t* second, uint8_t outputMode,
                            FrameOut& out) {
  const uint32_t bits = output ? BytesPerPixel(outputMode) * 8 : 0;
  uint8_t* destination = bits == 16 || bits == 48 || bits == 64 ? (second ? second : output) : output;
  const auto table = pl_->defects.loaded() ? pl_->ShiftDefectTable(pl_->resolution, true) : nullptr;
  const Status s =
      pl_->ProcessStill(&front, destination, bits, table && !table->points.empty() ? table.get() : nullptr);
  if (Failed(s)) return false;
  out.width = front.info.width;
  out.height = front.info.height;
  describeDelivered(front, output == nullptr, outputMode, out);
  return true;
}

// The transports with their own precise rate lose it when a restart writes the region:
// it is set again, the application's choice or else the top of the camera's range.
void BaseImpl::streamStarted(bool startedCamera) {
  const bool wrote = std::exchange(regionWritten_, false);
  if (startedCamera || !wrote) return;
  if (!model_->hasAny(Bits({Capability::Transport51, Capability::Transport52}))) return;
  if (!model_->has(Capability::PreciseFrameRate)) return;
  uint32_t value;
  if (pl_->preciseInUse.load() != 0) {
    value = pl_->FixPrecise(pl_->precise);
  } else {
    const uint32_t lo = std::max<uint32_t>(cam_->GetPreciseRateMin(), 1);
    const uint32_t top = cam_->GetPreciseRateMax();
    value = top > lo ? top : lo + 1;
  }
  pl_->SetPrecise(value);
}

void BaseImpl::transferCounts(uint32_t* directRetry, uint32_t* badPacket) {
  // The trigger counters of the IO lines log themselves as they are read.
  if (model_->has(Capability::TriggerExternal) && model_->info.ioLineCount != 0 && cam_->IoLines()) {
    for (unsigned code : {67u, 69u, 71u}) {
      int value = 0;
      IoControl(0, code, 0, &value);
    }
  }
  *directRetry = 0;
  *badPacket = usb_ ? usb_->badPacketCount.load() : 0;
}

int BaseImpl::StillGrabFrame(pipeline::FrontBuffer& front, uint8_t* output, uint8_t* second,
                             const StillRequest& request, const std::atomic<bool>* running) {
  const pipeline::PlBase::StillRequest still{.destination = output, .destination16 = second, .buffer = &front};
  const uint32_t bits = output ? BitsOfMode(EffectiveMode(request.outputMode, front.pixelFormat)) : 0;
  return pl_->GrabStill(still, false, bits, running, request.resolution);
}

}  // namespace kov::device
