// The auto-exposure step as the grab thread runs it after every frame: the software
// loop measures the frame and moves exposure and gain; a camera with its own auto
// exposure reports the values it took in the frame's trailer instead.
#include <cstring>

#include "base/log.h"
#include "base/pixel_format.h"
#include "pipeline/auto_exposure.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_intake.h"

namespace kov::pipeline {
namespace {

constexpr size_t kSumsBytes = 24;
// The camera's auto-exposure word is the second 64-bit word after the pixel data.
constexpr size_t kHwAeWordOffset = 8;

// The bytes at offset..offset+n of the frame, or empty when the buffer ends before them.
std::span<const uint8_t> FrameBytesAt(const FrontBuffer& b, size_t offset, size_t n) {
  if (!b.data || !HoldsBytes(b, uint64_t{offset} + n)) return {};
  return {b.data + offset, n};
}

template <class T>
uint32_t Step(PlBase& pl, PLEngine<T>& e, FrontBuffer& b) {
  const Model* model = pl.model;
  const FrameSize size = pl.CurrentFrameSize();
  // Where the pixel data ends and the camera's own figures begin.
  const size_t pixelBytes = pl.FrameBytes(&b, size.width, size.height) - b.trailerBytes;

  AeOutcome out;
  uint16_t sendGain = 0;
  bool fromCamera = false;

  if (e.device.hwAe) {
    uint64_t word = 0;
    const auto bytes = FrameBytesAt(b, pixelBytes + kHwAeWordOffset, sizeof word);
    if (b.trailerBytes < kHwAeWordOffset + sizeof word || bytes.empty()) return kAeSkip;
    std::memcpy(&word, bytes.data(), sizeof word);
    const HwAeReport report = DecodeHwAeWord(word);
    b.info.expotime = report.time;
    b.info.expogain = report.gain;
    b.info.flag |= kFrameExpoTimeValid | kFrameExpoGainValid;
    if (!e.hwAeActive.load(std::memory_order_acquire)) return kAeSkip;
    std::lock_guard lock(e.paramLock);
    if (e.cfg.aeMode == kAeOff) return kAeSkip;
    AeParams params{e.cfg.aeMode, e.cfg.exposure, e.cfg.gain};
    AeParams applied{e.cfg.aeMode, e.curExposure, e.curGain};
    out = ApplyHwAeReport(e.ae, params, applied, e.cfg.aePolicy, report);
    e.cfg.exposure = params.time;
    e.cfg.gain = params.gain;
    e.curExposure = applied.time;
    e.curGain = applied.gain;
    sendGain = applied.gain;
    fromCamera = true;
  } else {
    // What the measurement needs, taken under the lock; the pixels are read outside it.
    AeSource<T> src;
    {
      std::lock_guard lock(e.paramLock);
      if (e.cfg.aeMode == kAeOff) return kAeSkip;
      src.percent = e.cfg.aePercent;
      src.ae = {e.aeRect.left, e.aeRect.top, e.aeRect.right, e.aeRect.bottom};
    }
    // The averages feed on the frames as they are: exposure holds still meanwhile.
    if (e.calibrating()) return kAeSkip;

    const AeRect roi{int32_t(b.roiRect.left), int32_t(b.roiRect.top), int32_t(b.roiRect.right),
                     int32_t(b.roiRect.bottom)};
    const uint32_t w = b.roi ? b.roiRect.width() : size.width;
    const uint32_t h = b.roi ? b.roiRect.height() : size.height;
    const int channels = sizeof(T) == 1 ? int(KernelBytesPerPixel(b.pixelFormat)) : 1;
    if (FrameBytesAt(b, 0, size_t(w) * h * channels * sizeof(T)).empty()) return kAeSkip;
    src.frame = ImageView<const T>(reinterpret_cast<const T*>(b.data), int(w), int(h), channels);
    src.format = static_cast<PixelFormat>(b.pixelFormat);
    src.bitDepth = e.bitDepth;
    src.roi = b.roi ? &roi : nullptr;
    src.cameraMeasured = e.device.expoBoth;
    src.cameraAverage = b.info.cameraBrightness;
    src.cameraPeak = b.info.cameraPeakBrightness;
    src.appendedSums = model && CameraAppendsStatistics(*model);
    if (src.appendedSums) {
      src.sumBits = model->ispBits ? model->ispBits : model->maxBitDepth;
      src.sums = FrameBytesAt(b, pixelBytes, kSumsBytes);
    }
    const AeFrame frame{MeasureBrightness(src), b.info.expotime, b.info.expogain};

    std::lock_guard lock(e.paramLock);
    if (e.cfg.aeMode == kAeOff) return kAeSkip;
    const AeSettings settings{.target = e.cfg.aeTarget,
                              .policy = e.cfg.aePolicy,
                              .threshold = e.cfg.aeThreshold,
                              .thresholdTrigger = e.cfg.aeThresholdTrigger,
                              .overLimit = e.cfg.overexposure,
                              .timeDamp = e.cfg.expoTimeDamp,
                              .gainDamp = e.cfg.expoGainDamp};
    const AeLimits limits{.minTime = e.aeMinTime,
                          .maxTime = e.aeMaxTime,
                          .minGain = e.aeMinGain,
                          .maxGain = e.aeMaxGain,
                          .minExposure = e.minExposure,
                          .frameDelay = model ? model->autoExpoStep : 0};
    const ExposureSnap snap{.mains = e.cfg.mains, .maxExposure = e.maxExposure, .mapValue = e.notify.mapValue};
    AeParams params{e.cfg.aeMode, e.cfg.exposure, e.cfg.gain};
    AeParams applied{e.cfg.aeMode, e.curExposure, e.curGain};
    out = RunAutoExposure(e.ae, params, applied, settings, limits, frame, snap);
    e.cfg.aeMode = params.mode;
    e.cfg.exposure = params.time;
    e.cfg.gain = params.gain;
    e.curExposure = applied.time;
    e.curGain = applied.gain;
    sendGain = applied.gain;
  }

  // The device is called and the event posted after the lock is released.
  if (out.send && e.notify.expoBoth) e.notify.expoBoth(sendGain, fromCamera);
  if (out.event && e.notify.eventProc) e.notify.eventProc(out.event);
  return out.code;
}

}  // namespace

uint32_t PlBase::AutoExposure(FrontBuffer* buffer) {
  if (!buffer) return kAeSkip;
  if (auto e = engine8) return Step(*this, *e, *buffer);
  if (auto e = engine16) return Step(*this, *e, *buffer);
  return kAeSkip;
}

}  // namespace kov::pipeline
