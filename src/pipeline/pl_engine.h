// The pipeline object: everything that turning one raw frame into the application's
// image needs: the parameter block, the working state derived from it, the
// auto-exposure state, statistics, calibration data, the stripe workers and the two
// callback sets towards the device and the handle. One class over the sample type;
// one instance for 8-bit samples, one for the wider formats.
//
// Sharing: setters run on the application's thread, frames on the grab and pipeline
// threads. Setters change `cfg` and the AE state under the parameter lock and build
// derived tables aside, then publish them whole; a frame copies the block and takes one
// snapshot of the tables when it starts, and reads nothing else that a setter writes.
// Flags that cross threads are atomic.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/model.h"
#include "pipeline/auto_exposure.h"
#include "pipeline/pl_config.h"

namespace kov::store {
class Implcfg;
}

namespace kov::pipeline {

// A rectangle in pixels.
struct IntRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Pipeline to handle and device.
struct PLNotifyT {
  std::function<void(unsigned code)> eventProc;
  std::function<void(uint16_t gain, bool fromAeHw)> expoBoth;
  std::function<void(int temperature, int tint)> tempTintOnce;
  std::function<void(const int* gains)> rgbGainsOnce;
  std::function<void(const uint16_t* offsets)> blackBalanceOnce;
  std::function<void()> ffcChanged;
  std::function<void()> dfcChanged;
  std::function<void()> fpncChanged;
  std::function<void(const double* matrix)> ispMatrix;
  std::function<void(const int* gains)> ispWhiteBalance;
  std::function<void(const uint16_t* offsets)> ispBlackBalance;
  std::function<void(void* table)> ispGamma;
  std::function<unsigned(unsigned time)> mapValue;
};

// Pipeline to the device's own auto exposure; each answers the device's status.
struct PLHwAeT {
  std::function<int(uint8_t mode)> setMode;
  std::function<int(uint16_t target)> setTarget;
  std::function<int(uint8_t policy)> setPolicy;
  std::function<int(uint32_t min, uint32_t max)> setTimeRange;
  std::function<int(uint16_t min, uint16_t max)> setGainRange;
  std::function<int(uint8_t threshold)> setThreshold;
  std::function<int(uint8_t peak)> setPeak;
  std::function<int(uint16_t timeDamp, uint16_t gainDamp)> setDamp;
  std::function<int(uint16_t value)> setOverThreshold;
  std::function<int(uint16_t value)> setOverPolicy;
  std::function<int(uint8_t mode)> setHz;
};

// Output kinds the application asks for.
enum OutputKind : uint8_t { kRgb24 = 0, kRgb48 = 1, kRgb32 = 2, kGray8 = 3, kGray16 = 4, kRgb64 = 5 };
const char* OutputKindName(uint8_t kind);  // "rgb24" .. "rgb64", "bad"
int ComponentsOf(uint8_t kind);            // 3, 3, 4, 1, 1, 4

// Device capability flags that the engine copies at creation.
struct EngineDeviceFlags {
  bool expoBoth = false;     // exposure and gain in one call; camera-measured AE brightness
  bool antiShutter = false;  // bit 8
  bool darkMark = false;     // bit 25: only marked frames average into the dark field
  bool bit33 = false;
  bool hwAe = false;      // bit 34: the device has its own auto exposure
  bool bit17 = false;     // in-camera ISP models only
  bool cpuLut = false;    // bit 2
  bool bit21 = false;
};

template <class T>
class PLEngine {
 public:
  using Sample = T;
  static constexpr size_t kLevels = sizeof(T) == 1 ? 256 : 65536;

  PLConfigT cfg{};  // guarded by paramLock

  const Model* model = nullptr;
  store::Implcfg* store = nullptr;

  // ---- Output description (set at creation) ----
  uint8_t bitDepth = 8;
  uint8_t pixelFormat = 0;
  uint8_t outputKind = kRgb24;
  bool bgr = false;
  bool upsideDown = false;
  uint8_t bayer = 1;
  bool creationSwitch = true;  // the multithread switch
  bool zeroPadding = false;
  bool preserveRaw = false;  // the store option copy is positive outside raw mode
  int components = 3;
  std::array<std::array<uint8_t, 4>, 4> phaseTable{};  // output channel per Bayer phase

  // ---- Geometry ----
  uint32_t resolution = 0;
  uint32_t width = 0;
  uint32_t height = 0;

  // ---- Exposure and auto exposure (paramLock) ----
  uint32_t minExposure = 0, maxExposure = 0, defExposure = 0;
  uint32_t aeMinTime = 0, aeMaxTime = 0;
  uint16_t aeMinGain = 100, aeMaxGain = 100;
  uint32_t curExposure = 0;
  uint16_t curGain = 100;
  AeState ae{};

  // ---- Colour ----
  std::array<double, 9> matrix{};
  bool matrixNotIdentity = false;

  // ---- Rectangles in pixels (paramLock) ----
  IntRect aeRect, awbRect, abbRect;
  bool aeRectInPixels = false, awbRectInPixels = false, abbRectInPixels = false;

  // ---- White and black balance (paramLock) ----
  std::array<int32_t, 3> wbGains{256, 256, 256};
  std::array<int32_t, 3> initialWbGains{256, 256, 256};

  // ---- Device flags and state ----
  EngineDeviceFlags device{};
  std::atomic<bool> hwAeActive{false};
  std::atomic<bool> running{false};
  std::atomic<uint8_t> interrupt{0};  // raised by the handle: frame work ends early

  PLNotifyT notify;
  PLHwAeT hwAe;

  // In this order: parameters, statistics, flat field, dark field, fixed pattern.
  std::recursive_mutex paramLock;
  std::recursive_mutex statsLock;
  std::recursive_mutex ffcLock;
  std::recursive_mutex dfcLock;
  std::recursive_mutex fpnLock;

  // ---- Derived tables (published whole) ----

  // ---- Frame bodies ----

  // ---- Stripe workers ----

  // ---- Balance ----

  // ---- Defects ----

  // ---- Calibration ----

  // ---- Frame intake and stills ----

  bool interrupted() const { return interrupt.load(std::memory_order_acquire) != 0; }
};

extern template class PLEngine<uint8_t>;
extern template class PLEngine<uint16_t>;

}  // namespace kov::pipeline
