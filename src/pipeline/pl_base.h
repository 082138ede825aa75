// The pipeline front: the pipeline side of every camera and accessory. It sits between
// the handle, which forwards property calls to it, the device, to which it sends sensor
// values, and the pipeline object, which it creates, owns and deletes. It keeps the
// model, the settings store, the exposure range, the device-side settings, the preset
// list, the hooks that the handle installs at start and the supported pixel formats.
//
// PlBase holds no lock of its own: its setters run on the application's thread, and
// what it shares with the pipeline object changes under that object's parameter lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/model.h"
#include "base/status.h"
#include "pipeline/defects.h"
#include "pipeline/frame_buffers.h"
#include "pipeline/pl_engine.h"

namespace kov::store {
class Implcfg;
}
namespace kov::transport {
class Cam;
}

namespace kov::pipeline {

inline constexpr uint32_t kWideFormatMask = 0x1FF41E;  // formats wider than 8 bits
constexpr bool IsWideFormat(uint8_t format) { return format < 21 && ((kWideFormatMask >> format) & 1) != 0; }

// The application's callbacks, each with its context.
template <class F>
struct AppCallback {
  F* fn = nullptr;
  void* ctx = nullptr;
  explicit operator bool() const { return fn != nullptr; }
};
using TempTintCallback = void(int temperature, int tint, void* ctx);
using RgbGainsCallback = void(const int gains[3], void* ctx);
using BlackBalanceCallback = void(const unsigned short offsets[3], void* ctx);
using HistogramCallback = void(const float* aHistY, const float* aHistR, const float* aHistG, const float* aHistB,
                               void* ctx);
using HistogramV2Callback = void(const unsigned* aHist, unsigned nFlag, void* ctx);
using DemosaicCallback = void(unsigned fourcc, int bitDepth, int width, int height, const void* input, void* output,
                              unsigned char outputBits, void* ctx);
using ProcessCallback = void(unsigned char outputBits, int stride, int width, int height, void* data,
                             const FrameInfo* info, void* ctx);

// The hooks that the handle installs at start.
struct PlHooks {
  std::function<void(unsigned code, int length, const unsigned char* data)> onDeviceEvent;
  std::function<void()> onExpoChanged;
  std::function<void()> onChromeChanged;
  std::function<void()> onFfcChanged;
  std::function<void()> onDfcChanged;
  std::function<void()> onFpncChanged;
  std::function<BackBuffer*()> getStillBuffer;
  std::function<void(BackBuffer*, bool)> putStillBuffer;
};

// The preset list: a name and the records loaded from the settings store.
class Preset {
 public:
  char name[64]{};
  std::vector<std::array<uint8_t, 400>> records;
};

class PlBase : public Preset {
 public:
  PlBase(const Model* model, store::Implcfg* cfg);
  virtual ~PlBase();
  PlBase(const PlBase&) = delete;
  PlBase& operator=(const PlBase&) = delete;

  // ---- Virtual operations: the unit overrides what its transport does ----
  virtual Status OpenUSB() { return kUnexpected; }
  virtual Status tSetSpeed(uint16_t level, bool force);
  // > 0 a frame, 0 none, < 0 failure.
  virtual int DataProcess(FrontBuffer* buffer, uint32_t width, uint32_t height, uint8_t* data) {
    (void)buffer, (void)width, (void)height, (void)data;
    return -1;
  }
  virtual void IspInit() {}
  virtual uint8_t Is2630() { return 0; }
  virtual void SetLightFrequency(uint32_t value) { (void)value; }
  virtual void ReservedNop() {}
  virtual void ZeroQuad(uint64_t* record) { record[0] = record[1] = record[2] = record[3] = 0; }
  virtual void SetPriorityLevel(uint32_t level) { threadPriority = level; }
  virtual void SetReservedEEPROM(uint32_t length, uint32_t address) { (void)length, (void)address; }
  virtual bool NeedDefectLoad() { return true; }

  // ---- Speed, bandwidth, precise frame rate, frame size ----
  Status SetBandwidthLoose(uint32_t percent);
  void SetPrecise(uint32_t value);
  uint32_t FrameBytes(const FrontBuffer* buffer, uint32_t width, uint32_t height) const;
  uint8_t DefaultPixelFormat() const;
  void DefectClear();

  // ---- Pipeline object: creation, start-up, format switch ----

  // ---- Exposure time and gain ----

  // ---- Picture setters ----

  // ---- Sensor and stream setters ----

  // ---- Frame intake and stills ----

  // ---- Fields ----
  const Model* model = nullptr;
  store::Implcfg* cfg = nullptr;
  const uint8_t* linear8 = nullptr;
  const uint16_t* linear16 = nullptr;
  const uint8_t* curve8 = nullptr;
  const uint16_t* curve16 = nullptr;
  uint8_t outputKind = kRgb24;
  uint8_t bgr = 0;
  uint8_t modelWbSwitch = 1;
  uint8_t matrixSwitch = 1;
  uint8_t creationSwitch = 1;
  uint8_t upsideDown = 0;
  uint8_t deviceReady = 0;
  uint8_t ispActive = 0;
  std::array<uint8_t, 21> formatSupported{};
  uint8_t formatCount = 0;
  uint8_t preciseCapability = 0;
  uint8_t zeroPadding = 0;
  uint8_t hwDefectCorrection = 1;
  uint16_t blackLevel = 0;
  uint16_t aeMaxGain = 500, aeMinGain = 100;
  uint16_t levelRangeMode = 0;
  uint16_t levelRangeState16 = 0;
  uint32_t levelRangeState32 = 0;
  uint32_t exposureMin = 0, exposureMax = 0, exposureDefault = 0;
  std::array<uint32_t, 3> modelWbGains{};
  uint32_t threadPriority = 1;
  uint32_t lastExposureSent = 0;
  uint32_t triggerExposure = 0;
  uint32_t videoExposure = 0;
  uint32_t aeMaxTime = 350000;
  uint32_t aeMinTime = 0;
  std::array<uint32_t, 4> levelRangeRect{};
  uint32_t lowPower = 0;
  uint32_t framesGrabbed = 0;
  std::array<double, 9> colorMatrix{};
  std::vector<uint32_t> seqExposures;
  std::vector<uint32_t> seqList1, seqList2, seqList3;
  DefectTables defects;
  PlHooks hooks;
  AppCallback<TempTintCallback> tempTintOnce;
  AppCallback<HistogramCallback> histogram;
  uint8_t histogramRequest = 0;
  AppCallback<RgbGainsCallback> rgbGainsOnce;
  AppCallback<BlackBalanceCallback> blackBalanceOnce;
  AppCallback<HistogramV2Callback> histogramV2;
  AppCallback<DemosaicCallback> demosaic;
  AppCallback<ProcessCallback> process;
  transport::Cam* device = nullptr;
  uint8_t resolution = 0;
  uint8_t bayer = 1;
  uint8_t pixelFormat = 0;
  uint8_t storeOption = 0;
  uint32_t storeOptionCopy = 0;
  uint8_t defectLoaded = 0;
  uint8_t modelSwitch = 0, deviceSwitch = 0, denoise = 0, bandwidth = 100, overclock = 0, bitRange = 0, cds = 0,
          tailLight = 1, lane = 0, antiBlooming = 0, globalReset = 0, lowPowerMode = 0, autoBlackLevel = 0,
          readoutMode = 0, triggerCancelMode = 0, shutterTrigger = 0;
  uint8_t sharpenRadius = 2, sharpenThreshold = 0;
  uint16_t sharpenStrength = 0;
  uint16_t fanSpeed = 0, heater = 0;
  uint16_t speed = 0;
  uint16_t lastGainSent = 0;
  std::array<uint16_t, 3> hdrDefaults{}, hdrCurrent{};
  std::array<uint16_t, 2> voltageBias{};
  uint16_t lightSource = 0;
  uint16_t tdiStage = 0;
  uint32_t frameInterval = 0;
  uint32_t realTime = 0;
  uint32_t precise = 0;
  uint32_t coolerOn = 0, binSkip = 0;
  int32_t tecTarget = 0;
  uint8_t operationMode = 0, tdiTriggerMode = 0;
  uint32_t testPattern = 0;

  // At most one exists. Frames in flight hold their own reference, so a replaced
  // object lives until its last frame has left.
  std::shared_ptr<PLEngine<uint8_t>> engine8;
  std::shared_ptr<PLEngine<uint16_t>> engine16;
};

}  // namespace kov::pipeline
