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
#include <type_traits>
#include <vector>

#include "base/frame_info.h"
#include "base/model.h"
#include "base/published.h"
#include "imaging/contrast_gamma.h"
#include "imaging/hue_saturation.h"
#include "imaging/level_range.h"
#include "imaging/pseudo_color.h"
#include "imaging/tone_curve.h"
#include "imaging/user_hooks.h"
#include "imaging/value_table.h"
#include "pipeline/auto_exposure.h"
#include "pipeline/calibration.h"
#include "pipeline/defects.h"
#include "pipeline/pl_config.h"
#include "pipeline/stripe_workers.h"
#include "pipeline/white_balance.h"

namespace kov {
class Implcfg;
}

namespace kov::pipeline {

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
// The application's demosaic and processing callbacks are called as the processing
// kernels call their hooks, so the handle's pair passes straight through.
using DemosaicCallback = std::remove_pointer_t<imaging::DemosaicHookFn>;
using ProcessCallback = std::remove_pointer_t<imaging::ProcessHookFn>;
inline imaging::DemosaicHook ToHook(const AppCallback<DemosaicCallback>& cb) { return {cb.fn, cb.ctx}; }
inline imaging::ProcessHook ToHook(const AppCallback<ProcessCallback>& cb) { return {cb.fn, cb.ctx}; }

// The frame-statistics ring: one record per delivered frame, for the frame-rate
// histogram. Guarded by its own mutex (pipeline thread and the application's reader).
struct FrameStatsRing {
  struct Entry {
    uint32_t timeMs = 0;
    uint32_t bytes = 0;
    uint32_t flags = 0;
  };
  static constexpr size_t kEntries = 151;
  std::mutex mutex;
  std::array<Entry, kEntries> entries{};
  uint32_t readPos = 0, writePos = 0, count = 0;
  uint32_t window = 6;
  void Clear() {
    std::lock_guard lock(mutex);
    readPos = writePos = count = 0;
  }
};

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
  bool hwAe = false;    // bit 34: the device has its own auto exposure
  bool bit17 = false;   // in-camera ISP models only
  bool cpuLut = false;  // bit 2
  bool bit21 = false;
};

// The tables derived from the parameter block. A set is immutable once published; a
// member that has not changed is shared with the previous set. Null means the stage
// has no table (it does nothing).
template <class T>
struct DerivedTables {
  std::shared_ptr<const imaging::LevelTables<T>> levels;
  std::shared_ptr<const WbTables<T>> wb;                // white balance; null or !active: none
  std::shared_ptr<const imaging::ValueTable<T>> curve;  // brightness, contrast, gamma, curve
  std::shared_ptr<const imaging::HsbTables<T>> hsb;     // hue and saturation with the colour matrix
  imaging::HsbMatrix hsbMatrix{};
  std::shared_ptr<const imaging::ToneTables> tone;  // tone-mapping tables
  std::shared_ptr<const imaging::Palette8> pseudo8;
  std::shared_ptr<const imaging::Palette16> pseudo16;  // 16-bit instance only
  bool pseudoActive = false;
  // Vignetting, for vignetWidth x vignetHeight: a radius per pixel (row-major) and a
  // gain per radius. Null while the correction is off.
  std::shared_ptr<const std::vector<int32_t>> vignetRadius;
  std::shared_ptr<const std::vector<double>> vignetGain;
  uint32_t vignetWidth = 0, vignetHeight = 0;
};

// What a frame reads of the fields below that setters change while it runs: the
// application's hooks, callbacks and tables, the sharpening and the colour-matrix
// flag. Setters
// write those fields under the parameter lock; a frame copies them under the same
// lock when it starts (PLEngine::frameInputs) and reads only its copy.
template <class T>
struct FrameInputs {
  imaging::ProcessHook processHook;
  imaging::DemosaicHook demosaicHook;
  AppCallback<HistogramCallback> histogramCallback;
  AppCallback<HistogramV2Callback> histogramV2;
  const T* linear = nullptr;  // the application's linear table of this sample type, or null
  const T* curve = nullptr;   // its tone curve, or null
  uint16_t usmStrength = 0;
  uint8_t usmRadius = 2;
  uint8_t usmThreshold = 0;
  bool matrixNotIdentity = false;
};

template <class T>
class PLEngine {
 public:
  using Sample = T;
  static constexpr size_t kLevels = sizeof(T) == 1 ? 256 : 65536;

  PLConfigT cfg{};  // guarded by paramLock

  const Model* model = nullptr;
  Implcfg* store = nullptr;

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

  // ---- Handed over by the pipeline front at creation (application's thread) ----
  // The application's histogram callbacks (paramLock; frames read frameInputs()); the
  // request word is with the frame bodies.
  AppCallback<HistogramCallback> histogramCallback;
  AppCallback<HistogramV2Callback> histogramV2;
  // The application's tables and the sharpening change under paramLock too; frames
  // read them through frameInputs().
  const uint8_t* curve8 = nullptr;  // the application's tone curves, or null
  const uint16_t* curve16 = nullptr;
  const uint8_t* linear8 = nullptr;  // the application's linear tables, or null
  const uint16_t* linear16 = nullptr;
  uint16_t usmStrength = 0;  // sharpening
  uint8_t usmRadius = 2;
  uint8_t usmThreshold = 0;
  std::unique_ptr<FrameStatsRing> statsRing;  // null unless frame statistics are on
  // Output work buffer: two rows-worth of height x (components x width, rounded up to
  // even) bytes; empty for the 16-bit output kinds.
  std::vector<uint8_t> intermediate;

  // ---- Device flags and state ----
  EngineDeviceFlags device{};
  std::atomic<bool> hwAeActive{false};
  std::atomic<bool> running{false};
  // Raised by the handle, or by a stop (kInterruptStopped): frame work ends early.
  std::atomic<uint8_t> interrupt{0};

  PLNotifyT notify;
  PLHwAeT hwAe;

  // In this order: parameters, statistics, flat field, dark field, fixed pattern.
  std::recursive_mutex paramLock;
  std::recursive_mutex statsLock;
  std::recursive_mutex ffcLock;
  std::recursive_mutex dfcLock;
  std::recursive_mutex fpnLock;

  // ---- Derived tables (published whole) ----
  // A frame takes one snapshot with tables() and reads only it; writers build a new
  // set aside and publish it with publish() or editTables().
  std::shared_ptr<const DerivedTables<T>> tables() const { return derived_.load(); }
  void publish(std::shared_ptr<const DerivedTables<T>> next) { derived_.store(std::move(next)); }
  // Copies the published set, lets `edit` change the copy and publishes it; writers
  // are serialised, so two edits never lose each other's change.
  template <class F>
  void editTables(F&& edit) {
    std::lock_guard lock(derivedWriteLock);
    auto current = tables();
    auto next = current ? std::make_shared<DerivedTables<T>>(*current) : std::make_shared<DerivedTables<T>>();
    edit(*next);
    publish(std::move(next));
  }
  std::mutex derivedWriteLock;             // serialises the writers of the published set
  imaging::CurveWorkspace curveWorkspace;  // scratch of the curve builder (writers only)
  // Built at creation and never changed: identity tables per channel, the luma weights
  // 0.299 i, 0.587 i, 0.114 i per sample value.
  std::array<std::vector<T>, 3> identity;
  std::array<std::vector<double>, 3> lumaWeight;

  // ---- Frame bodies ----

  // The application's hooks into processing, handed over at creation and replaced by
  // the handle (paramLock).
  imaging::ProcessHook processHook;
  imaging::DemosaicHook demosaicHook;
  // The copy a frame takes when it starts; the caller holds paramLock.
  FrameInputs<T> frameInputs() const {
    FrameInputs<T> in;
    in.processHook = processHook;
    in.demosaicHook = demosaicHook;
    in.histogramCallback = histogramCallback;
    in.histogramV2 = histogramV2;
    if constexpr (sizeof(T) == 1) {
      in.linear = linear8;
      in.curve = curve8;
    } else {
      in.linear = linear16;
      in.curve = curve16;
    }
    in.usmStrength = usmStrength;
    in.usmRadius = usmRadius;
    in.usmThreshold = usmThreshold;
    in.matrixNotIdentity = matrixNotIdentity;
    return in;
  }
  // Under paramLock: the frame's copy of the parameters and of the inputs above.
  void takeFrameCopy(PLConfigT& block, FrameInputs<T>& in) {
    std::lock_guard lock(paramLock);
    block = cfg;
    in = frameInputs();
  }
  // Bit 0 asks for the histograms of one frame, a higher bit for those of every frame.
  std::atomic<uint32_t> histogramRequest{0};
  // The AE rectangle blinks in the image: three frames of four show it inverted.
  std::atomic<bool> aeMark{false};
  uint32_t aeMarkCounter = 0;  // pipeline thread
  // The published histograms as counts: luma, red, green, blue (statsLock).
  std::array<std::array<float, 256>, 4> histogram{};
  // The frame bodies' scratch: made on the first frame that needs it and kept for the
  // life of the object; the pipeline thread alone uses it.
  std::shared_ptr<FrameWork<T>> frameWork;
  // The rate limiter of the second histogram: false skips this frame; null: none.
  std::function<bool()> histogramV2Rate;
  // One-shot balance requests and the continuous schedule; the white-balance mode
  // of the camera's settings (temperature/tint or RGB gains), fixed at creation.
  BalanceRequests balance;
  WbMode wbMode = WbMode::kTempTint;

  // ---- Stripe workers ----

  // Exist from the pipeline start to its stop; a frame body runs its last stages
  // over them (on the pipeline thread alone while there are none).
  StripeWorkers workers;

  // ---- Balance ----

  // ---- Defects ----

  // Working lists of the camera's defect tables for the geometry in use, and the hot
  // pixels of the last dark frame. A region change and a dark-field discard drop both.
  DefectState defects;

  // Corrects the listed pixels of one raw frame in place (grab thread or still path).
  // width x height is the resolution's size; with a region, data holds only the
  // region's pixels. Does nothing unless defect correction is on.
  void PL_DefectCorrect(const DefectTable& table, uint32_t width, uint32_t height, uint8_t* data,
                        const DefectRegion* roi);
  // The tables were cleared: their working lists go too.
  void PL_DefectClear();

  // ---- Calibration ----

  // Flat field, dark field and fixed pattern of the frames this object processes; each
  // kind has its own lock inside.
  struct Calibrations {
    Calibrations(uint8_t depth, typename FlatField<T>::Hooks f, typename DarkField<T>::Hooks d,
                 typename FixedPattern<T>::Hooks p)
        : ffc(depth, std::move(f)), dfc(depth, std::move(d)), fpnc(depth, std::move(p)) {}
    FlatField<T> ffc;
    DarkField<T> dfc;
    FixedPattern<T> fpnc;
    // The Bayer code of the frames the dark field was made from, for the hot-pixel search.
    std::atomic<uint8_t> darkBayer{0};
  };
  // Made on first use, once creation has set the bit depth and the notifications.
  Calibrations& calibration();
  // Any of the three averages is running: auto exposure holds still.
  bool calibrating();
  // How this object's frames are laid out for the calibration.
  FrameLayout calibrationLayout() const;

  // The calibration steps of one frame, in place, before demosaicing: average and
  // correct the flat field, then the dark field (with the hot-pixel repair), then the
  // fixed pattern. cfg is the frame's copy of the parameters, infoFlags its FrameInfo
  // flag word. False when the pipeline was interrupted: the frame is to be dropped.
  bool RunCalibration(ImageView<T> frame, const FrameLayout& layout, const PLConfigT& cfg, uint32_t infoFlags);

  // Made on first use under the mutex, and published through the pointer once whole:
  // a failed allocation leaves nothing made, and the next use tries again.
  std::mutex calibrationMutex_;
  std::atomic<Calibrations*> calibrationsReady_{nullptr};
  std::unique_ptr<Calibrations> calibrations_;

  // ---- Frame intake and stills ----

  bool interrupted() const { return interrupt.load(std::memory_order_acquire) != 0; }

 private:
  Published<DerivedTables<T>> derived_;
};

extern template class PLEngine<uint8_t>;
extern template class PLEngine<uint16_t>;

// The stop's bit of the interrupt byte. A frame begun before a stop, on a thread that
// the stop could not join (it stopped from one of the frame's own hooks), calls no
// hook of the application after it and is dropped; the next start lowers the bit.
inline constexpr uint8_t kInterruptStopped = 2;
// The handle's bit: raised while a flush holds the pipeline thread, so that the frame
// in progress ends at its next step and is dropped.
inline constexpr uint8_t kInterruptHeld = 1;

// Nothing to construct: the five locks are members and cannot fail.
template <class T>
void PL_InitLocks(PLEngine<T>& engine);
// Stops and joins the stripe workers and raises the stop's interrupt; the object stays
// usable once PL_Resume has lowered it (null: nothing).
template <class T>
void PL_Stop(PLEngine<T>* engine);
template <class T>
void PL_Resume(PLEngine<T>* engine);
// Stops the object and drops the front's reference (null: nothing); frames in flight
// keep theirs until they leave.
template <class T>
void PL_Delete(std::shared_ptr<PLEngine<T>>& engine);

}  // namespace kov::pipeline
