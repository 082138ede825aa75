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
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/model.h"
#include "base/pixel_format.h"
#include "base/status.h"
#include "pipeline/defects.h"
#include "pipeline/frame_buffers.h"
#include "pipeline/pl_engine.h"

namespace kov {
class Implcfg;
}
namespace kov::transport {
class Cam;
}

namespace kov::pipeline {

inline constexpr uint32_t kWideFormatMask = 0x1FF41E;  // formats wider than 8 bits
constexpr bool IsWideFormat(uint8_t format) { return format < 21 && ((kWideFormatMask >> format) & 1) != 0; }

// Formats that arrive as colour pixels rather than as a mosaic (GMCY is a mosaic).
constexpr bool IsColourInputFormat(uint8_t format) {
  switch (static_cast<PixelFormat>(format)) {
    case PixelFormat::Yuv411:
    case PixelFormat::Vuyy:
    case PixelFormat::Yuv444:
    case PixelFormat::Rgb888:
    case PixelFormat::Uyvy: return true;
    default: return false;
  }
}

// Formats whose samples the camera packs across byte boundaries.
constexpr bool IsPackedFormat(uint8_t format) {
  return format == uint8_t(PixelFormat::Raw12Pack) || format == uint8_t(PixelFormat::Raw10Pack) ||
         format == uint8_t(PixelFormat::Raw14Pack);
}

// Bytes of one pixel of an unpacked frame as the camera sends it: three for RGB888 and
// YUV444, two for UYVY, VUYY and the wide formats, else one (YUV411 too).
constexpr uint32_t BytesPerPixel(uint8_t format) {
  switch (static_cast<PixelFormat>(format)) {
    case PixelFormat::Yuv444:
    case PixelFormat::Rgb888: return 3;
    case PixelFormat::Vuyy:
    case PixelFormat::Uyvy: return 2;
    default: return IsWideFormat(format) ? 2 : 1;
  }
}

// Bytes of one pixel as the per-pixel steps walk the frame: YUV411 as two bytes a pixel.
constexpr uint32_t KernelBytesPerPixel(uint8_t format) {
  return format == uint8_t(PixelFormat::Yuv411) ? 2 : BytesPerPixel(format);
}

// The camera appends its own figures to every frame: the statistics of its image
// processor, or the channel sums of the models with packed formats.
inline bool CameraAppendsStatistics(const Model& m) {
  return m.cameraStatistics != 0 ||
         m.hasAny(Bits({Capability::Isp, Capability::Raw12Pack, Capability::Raw10Pack, Capability::Raw14Pack}));
}

// The bytes from the buffer's data pointer to the end of its block; 0 when the
// capacity is not known.
inline size_t BytesFromData(const FrontBuffer& b) {
  if (b.capacity == 0 || !b.baseData || !b.data || b.data < b.baseData) return 0;
  const size_t offset = size_t(b.data - b.baseData);
  return offset <= b.capacity ? b.capacity - offset : 0;
}

// Whether `bytes` bytes lie in the buffer from its data pointer; a buffer whose
// capacity is not known is trusted.
inline bool HoldsBytes(const FrontBuffer& b, uint64_t bytes) {
  if (b.capacity == 0 || !b.baseData || b.data < b.baseData) return true;
  const size_t offset = size_t(b.data - b.baseData);
  return offset <= b.capacity && bytes <= b.capacity - offset;
}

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

// Where the pipeline object lives. A restart replaces the object while application
// threads may be reading it, so the slot is only read and written under its own lock
// (held for the copy of a pointer, never over a call). A copy
// of the slot is a snapshot: it keeps the object it saw alive and reads it without
// further synchronisation, so `if (auto e = pl.engine8)` holds one object throughout.
template <class T>
class EngineSlot {
 public:
  EngineSlot() = default;
  EngineSlot(const EngineSlot& other) : snapshot_(other.load()), isSnapshot_(true) {}
  EngineSlot& operator=(const EngineSlot& other) {
    store(other.load());
    return *this;
  }
  EngineSlot& operator=(std::shared_ptr<T> p) {
    store(std::move(p));
    return *this;
  }

  std::shared_ptr<T> load() const {
    if (isSnapshot_) return snapshot_;
    std::lock_guard lock(mutex_);
    return snapshot_;
  }
  void store(std::shared_ptr<T> p) { exchange(std::move(p)); }
  // The old object is released by the caller, outside the lock.
  std::shared_ptr<T> exchange(std::shared_ptr<T> p) {
    if (isSnapshot_) return std::exchange(snapshot_, std::move(p));
    std::lock_guard lock(mutex_);
    return std::exchange(snapshot_, std::move(p));
  }
  void reset() { store(nullptr); }

  // On the slot itself these read the object of the moment; the stream threads, which
  // a restart stops first, use them so.
  T* get() const { return isSnapshot_ ? snapshot_.get() : load().get(); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  // NOLINTNEXTLINE(google-explicit-constructor): a slot passes as its object
  operator std::shared_ptr<T>() const { return load(); }
  bool operator==(const EngineSlot& other) const { return get() == other.get(); }
  bool operator==(const std::shared_ptr<T>& p) const { return get() == p.get(); }
  bool operator==(std::nullptr_t) const { return get() == nullptr; }

 private:
  mutable std::mutex mutex_;  // guards snapshot_ in the slot; unused in a snapshot
  std::shared_ptr<T> snapshot_;
  bool isSnapshot_ = false;
};

// Stops and releases the object in the slot; readers that hold a snapshot keep theirs.
template <class T>
void PL_Delete(EngineSlot<PLEngine<T>>& slot) {
  std::shared_ptr<PLEngine<T>> e = slot.exchange(nullptr);
  PL_Delete(e);
}

// The preset list: a name and the records loaded from the settings store.
class Preset {
 public:
  char name[64]{};
  std::vector<std::array<uint8_t, 400>> records;
};

class PlBase : public Preset {
 public:
  PlBase(const Model* model, Implcfg* cfg);
  virtual ~PlBase();
  PlBase(const PlBase&) = delete;
  PlBase& operator=(const PlBase&) = delete;

  // ---- Virtual operations: the unit overrides what its transport does ----
  virtual Status OpenUSB() { return kUnexpected; }
  virtual Status tSetSpeed(uint16_t level, bool force);
  // The current speed level sent again, as tSetSpeed(speed, true) would, with the level
  // read in the same turn of pushLock as its requests: a setter's new level beside it
  // is not overwritten by the one before.
  Status SpeedAgain();
  uint16_t Speed();  // under pushLock
  // > 0 a frame, 0 none (time-out, or `running` cleared), < 0 failure. `running` is
  // the stream's run flag; clearing it ends the wait for the frame.
  virtual int DataProcess(FrontBuffer* buffer, uint32_t width, uint32_t height, const std::atomic<bool>* running) {
    (void)buffer, (void)width, (void)height, (void)running;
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

  // Creates the pipeline object for the current resolution and pixel format, with the
  // given parameters or (null) those saved in the settings store; none for an empty
  // frame. Never deletes an existing object: the caller has.
  void PLNew(const PLConfigT* block);
  // 0 when the existing object already fits the format and the geometry, 1 when it was
  // (re)created; the parameters survive a re-creation.
  int PLInit(uint8_t newFormat);
  // The stream start's steps: the first before the sensor is initialised, the second
  // after it runs (also after a format switch while streaming).
  void InitPipeLineStep1();
  // Answers the first failure of the exposure, gain and black-level pushes; the rest of
  // the start-up goes out all the same.
  Status InitPipeLineStep2();
  // Records a format choice and, while streaming, rebuilds the object for it.
  Status SwitchPipeline(uint8_t newFormat, bool started);
  // The bit-depth and pixel-format options' entry: while streaming, the device's first
  // failure to take the format, which is then sent again by the next call for it.
  Status PutPixelFormat(uint8_t newFormat, bool started);
  // An in-camera processor push is allowed now: the store lets the processor work and
  // the stream has switched it on.
  bool IspPushAllowed() const;
  // The black level in the sample units of the current pixel format.
  uint16_t BlackLevelForFormat() const;

  // ---- Exposure time and gain ----

  // Setters: check the range, store in the pipeline object and push.
  Status SetExpoTime(uint32_t us);
  Status SetExpoGain(uint16_t percent);
  Status SetAutoExpoEnable(int mode);
  // Pushes: the value the sensor will really use, skipped when it was sent already
  // (unless forced). A value the device refused counts as not sent.
  Status ExpoTime(bool force);
  Status PSetExpoTime(uint32_t us);  // kFalse when skipped for a zero precise value
  Status ExpoGain(uint16_t percent, bool force);
  Status CallExpoBoth();  // forced push of exposure and gain; the first failure ends it
  // The sink of an auto-exposure result, or of what a camera's own AE reports.
  Status ExpoBoth(uint16_t gain, bool fromAeHw);
  // Serialises the pushes: the grab thread's ExpoBoth against the setters, and a
  // start's speed, bandwidth and auto-exposure limits against the setters beside it.
  std::recursive_mutex pushLock;
  // The exposure the camera really uses for a requested time: snapped to the mains
  // flicker period, then mapped by the device.
  template <class T>
  static uint32_t PL_RealExpoTime(PLEngine<T>& engine, uint32_t us);
  // The auto-exposure limits of the pipeline object; a zero argument keeps its limit.
  template <class T>
  static void PL_SetAutoExpoRange(PLEngine<T>& engine, uint32_t maxTime, uint32_t minTime, uint16_t maxGain,
                                  uint16_t minGain);

  // ---- Picture setters ----

  Status SetHue(int32_t value);         // -180..180
  Status SetSaturation(int32_t value);  // 0..255
  Status SetBrightness(int32_t value);  // -255..255
  Status SetContrast(int32_t value);    // -255..255
  Status SetGamma(int32_t value);       // 20..MaxGamma
  Status SetMonochrome(uint8_t on);
  Status SetNegative(bool on);
  void PL_SetRotate(uint32_t degrees);  // 90, 180, 270; anything else: none
  Status SetPseudoStart(uint32_t rgb);  // 0x00RRGGBB
  Status SetPseudoEnd(uint32_t rgb);
  Status SetPseudoEnable(int32_t palette);   // -1..27
  Status SetAutoExpoTarget(uint8_t target);  // 16..220
  Status SetDenoise(uint8_t level);
  // Strength in bits 0..15 (0..500), radius in 16..23 (1..10, 0 means 2), threshold above.
  Status SetUSM(uint32_t packed);
  Status SetUsm();  // applies the stored sharpening, in the camera or in software
  // mode 0 or 65534 manual (low and high), 1 and 2 automatic, 65535 region only.
  // region: x, y and the right and bottom limits, or null.
  Status SetLevelRangeV2(uint16_t mode, const int32_t* region, const uint16_t* low, const uint16_t* high);
  void CalcLevelRangeAuto();  // level range from the statistics histograms
  void ApplyColorMatrix();    // the colour matrix to the pipeline object

  // ---- Sensor and stream setters ----

  // The pipeline object's pixel rectangles to the camera's image processor.
  void PSetAERect();
  void PSetAWBRect();
  void PSetABBRect();
  // Rectangles in pixels of the current frame: left, top, right, bottom.
  Status SetAERect(const int32_t rect[4]);
  Status SetAWBRect(const int32_t rect[4]);
  Status SetABBRect(const int32_t rect[4]);
  Status SetDefectEanble(uint32_t on);  // the camera's correction too, when it has one
  Status SetDefectSW(uint32_t on);
  Status SetAeThreshold(uint32_t value);
  Status SetAeThldTrigger(uint32_t value);
  Status SetExpoTimeDamp(uint16_t value);
  Status SetExpoGainDamp(uint16_t value);
  Status PL_SetLightFrquency(uint32_t mode);  // 0 60 Hz, 1 50 Hz, 2 none
  Status SetMaxAutoExpoTimeGain(uint32_t time, uint16_t gain);
  Status SetMinAutoExpoTimeGain(uint32_t time, uint16_t gain);
  Status PL_SetAwbContinuous(int32_t value);
  Status SetAePercent(uint8_t value);
  Status SetAntiShutter(uint8_t value);
  Status PL_SetCG(uint8_t value);
  Status SetGlobalReset(uint32_t mode);
  Status SetLane(uint32_t value);
  Status SetTEC(uint32_t on);
  Status SetTECTarget(int32_t target);  // 0.1 degC
  Status SetMotorNumber(uint32_t n);
  Status SetTimedTriggerHigh(uint32_t index, uint32_t high);
  // Mode 3 (external and software) becomes 2 with flag 1 where supported.
  Status ValidateTriggerMode(uint32_t* mode, uint8_t* flag);
  void SaveRoi(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
  void SaveBlackBalance(const uint16_t offsets[3], uint8_t index);
  // The unsigned value at key when present and within [min, max].
  static bool CfgTryGetUInt(const Implcfg* cfg, const char* key, uint32_t* out, uint32_t min, uint32_t max);

  // Whether a sensor setting goes to the camera now; otherwise it is kept for the next
  // start, which sends it.
  bool DeviceReady() const { return deviceReady != 0 && device != nullptr; }
  // Set by the handle's open and close, start and stop; read by setters on any thread.
  std::atomic<uint8_t> deviceOpen{0};     // the device accepts requests
  std::atomic<uint8_t> deviceStarted{0};  // the device streams
  uint8_t mixedTrigger = 0;               // the model takes external and software triggers together
  std::atomic<bool> tecBusy{false};       // SetTEC's device access
  std::vector<uint32_t> motorValues;      // sized by SetMotorNumber
  std::vector<uint64_t> timedTriggers;    // ns since 1970; 0 = unset

  // ---- Frame intake and stills ----

  // Pipeline thread, per frame, before the body: removes the model's zero offset
  // (when the software switch asks for it) and bins the frame in software in place.
  void BlackLevelBin(FrontBuffer* buffer, int32_t width, int32_t height);
  // The frame bodies: one video frame into the output image. crop is left, top, right,
  // bottom of the delivered region inside the frame, or null; bin the software binning
  // factor already applied (below 2: none). Without an output buffer only the
  // corrections, the calibration averaging and the balance measurements run.
  // False when the frame is not to be delivered: interrupted, no output made, or
  // dropped for want of memory ("oom"). `dataBytes` is what may be read from the data:
  // what the camera appends after the samples is used only when it lies inside (0: the
  // samples alone).
  bool PipeLineByte(uint8_t* data, uint8_t* output, const int32_t* crop, uint32_t bin, bool still,
                    const FrameInfo* info, size_t dataBytes = 0);
  bool PipeLineUshort(uint16_t* raw, uint8_t* output, uint16_t* output16, const int32_t* crop, uint32_t bin, bool still,
                      const FrameInfo* info, size_t dataBytes = 0);
  // Software zero offset of the wide raw formats (option 0x70, when the device cannot).
  std::atomic<uint8_t> softZeroOffset{0};  // read by the pipeline thread
  uint8_t zeroOffset = 0;                  // the zero-offset switch as last set
  // The zero-offset option: in the camera when it can, else in software. kNotImplemented
  // when the model has no zero offset and the camera cannot remove one.
  Status PutZeroOffset(int32_t value);

  // Grab thread, per frame: PrepareFront, GrabFrame, then on success ApplyDefect and
  // AutoExposure.
  void PrepareFront(FrontBuffer* buffer);
  // The unit's frame read: > 0 a frame, 0 none (time-out or stop), < 0 failure.
  int GrabFrame(FrontBuffer* buffer, uint32_t width, uint32_t height, const std::atomic<bool>* running);
  // Corrects the stored defect pixels of a grabbed frame. A packed format is corrected
  // only once the delivery path has unpacked it (unpacked set).
  void ApplyDefect(FrontBuffer* buffer, bool unpacked = false);
  // One auto-exposure step on a grabbed frame: the software loop, or the values that a
  // camera with its own auto exposure reports. Sends a new exposure and posts the
  // loop's events itself. Returns the step's result word.
  uint32_t AutoExposure(FrontBuffer* buffer);

  // A still the pipeline thread asks for: where it goes and the buffer it is read into.
  struct StillRequest {
    uint8_t* destination = nullptr;
    uint8_t* destination16 = nullptr;  // for 16, 48 and 64 output bits, when given
    FrontBuffer* buffer = nullptr;
  };
  // 1 a still was produced, 0 the run flag was cleared first, < 0 the read failed.
  int GrabStill(const StillRequest& request, bool skipDefect, uint32_t outputBits, const std::atomic<bool>* running,
                uint32_t resolution);
  // Unpacks, corrects and converts a grabbed still into destination (none: unpack and
  // correct only). outputBits 0 copies the raw frame. Fails for a frame that does not
  // fit its buffer and for colour input that has no image of those bits.
  Status ProcessStill(FrontBuffer* buffer, uint8_t* destination, uint32_t outputBits, const DefectTable* table);

  // The frame size of the current resolution: the resolution row divided by the
  // device's binning, each rounded down to an even number.
  FrameSize CurrentFrameSize() const;

  // ---- Defect tables ----

  // Reads the camera's defect block once: kFalse when loaded already, kOk when loaded
  // now, kFail otherwise. Also takes the serial number and the reserved EEPROM area.
  Status InitDefect();
  // The table for a resolution: its copy moved by the image processor's offset when
  // the device gives one, else the stored table; null without a table.
  DefectTables::Ptr ShiftDefectTable(uint32_t resolution, bool still);
  // Thresholds (percent) of the hot- and cold-pixel removal stage.
  Status SetDynamicDefect(uint16_t t1, uint16_t t2);
  // The defect-table entry of a resolution of the current bin/skip mode.
  uint32_t DefectEntry(uint32_t resolution, bool still) const;

  char serialNumber[32]{};  // from the defect block; valid when serialLength > 0
  int32_t serialLength = 0;
  std::vector<FrameSize> defectVideoSizes, defectStillSizes;  // sizes the table log names

  // ---- Calibration ----

  // Flat field, dark field and fixed pattern of the pipeline object in use; without
  // one each answers kUnexpected.
  Status OnceFfc();
  Status OnceDfc();
  Status OnceFpnc();
  // 1 on, 0 off, 0xFFFFFFFF discard, 0xFF0000nn the number of frames to average.
  Status SetFfcStatus(uint32_t value);
  Status SetDfcStatus(uint32_t value);
  Status SetFpncStatus(uint32_t value);
  // 0 no map, 1 map on, 2 map off; while averaging also the frames to average in bits
  // 16..23 and the frames added in bits 8..15.
  uint32_t GetFfcStatus();
  uint32_t GetDfcStatus();
  uint32_t GetFpncStatus();
  // A calibration file, or the averaged frame of the last capture for a ".raw" path.
  Status FfcExportFile(const char* path);
  Status DfcExportFile(const char* path);
  Status FpncExportFile(const char* path);
  Status FfcImportFfc(const char* path);
  Status DfcImportDfc(const char* path);
  Status FpncImportFpnc(const char* path);
  // Drops the three maps, their running averages, the defect working lists and the
  // hot pixels (each status set to 0xFFFFFFFF), as a change of the region or of the
  // digital binning must.
  void DiscardCalibration();
  // Ends the captures under way, keeping the maps: raw output averages no frame.
  void EndCalibrationCaptures();
  // Sets the device's digital-binning byte (factor in the low four bits, method above);
  // a change discards the calibration, which was made at the old size.
  void SetDigitalBinning(uint8_t value);
  // The size of the frames the calibration sees: region, binning, digital binning.
  FrameSize CalibrationSize() const;
  // The region that delivered frames are cut to from the wider one the device reads
  // out after alignment; all zero: the device's region as it is. Set by the handle.
  PixelRect frameRegion{};

  // ---- Fields ----
  const Model* model = nullptr;
  Implcfg* cfg = nullptr;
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
  // Set while the sensor takes settings: from the first start-up step of a stream to
  // its stop, and from the open for transports that keep it ready (DeviceReady).
  // Setters on other threads read it while a start sets it.
  std::atomic<uint8_t> deviceReady{0};
  uint8_t ispActive = 0;
  std::array<uint8_t, 21> formatSupported{};
  uint8_t formatCount = 0;
  uint8_t preciseCapability = 0;
  uint8_t zeroPadding = 0;
  uint8_t hwDefectCorrection = 1;
  uint16_t blackLevel = 0;
  uint16_t aeMaxGain = 500, aeMinGain = 100;
  // The frame bodies read the mode and count the one-shot state while setters reset them.
  std::atomic<uint16_t> levelRangeMode{0};
  std::atomic<uint16_t> levelRangeState16{0};
  uint32_t levelRangeState32 = 0;
  uint32_t exposureMin = 0, exposureMax = 0, exposureDefault = 0;
  std::array<uint32_t, 3> modelWbGains{};
  uint32_t threadPriority = 1;
  uint32_t lastExposureSent = 0;
  uint32_t triggerExposure = 0;
  uint32_t videoExposure = 0;
  // The auto-exposure limits (and aeMaxGain, aeMinGain) are under pushLock: a start
  // reloads them from the store beside the setters and getters.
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
  // The shape getters read it while a start's pipeline set-up writes it.
  std::atomic<uint8_t> pixelFormat{0};
  uint8_t storeOption = 0;
  uint32_t storeOptionCopy = 0;
  uint8_t aeTrigger = 0;     // the auto exposure also runs in a trigger mode
  uint8_t imagePtrBoth = 0;  // the pointer pull lends the raw frame beside the image
  uint8_t defectLoaded = 0;
  uint8_t modelSwitch = 0, deviceSwitch = 0, denoise = 0, bandwidth = 100, overclock = 0, bitRange = 0, cds = 0,
          tailLight = 1, lane = 0, antiBlooming = 0, lowPowerMode = 0, autoBlackLevel = 0, readoutMode = 0,
          triggerCancelMode = 0, shutterTrigger = 0;
  uint32_t globalReset = 0;  // as set; the device takes its low byte
  uint8_t sharpenRadius = 2, sharpenThreshold = 0;
  uint16_t sharpenStrength = 0;
  uint16_t fanSpeed = 0, heater = 0;
  // pushLock: setters write it beside a start, which sends it again.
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
  // The device refused the last speed or bandwidth: the same value is sent again.
  bool speedUnsent = false;
  bool bandwidthUnsent = false;
  // The device refused the running stream's change to the current pixel format.
  bool formatUnsent = false;
  // The device refused the last black level: the same value is sent again.
  bool blackLevelUnsent = false;
  // The device refused the last fan speed, cooler switch, cooler target, heater level,
  // light-source level or CDS: the same value is sent again.
  bool fanUnsent = false, coolerUnsent = false, tecTargetUnsent = false, heaterUnsent = false,
       lightSourceUnsent = false, cdsUnsent = false;
  // Guards the three one-shot callbacks between the handle that arms them and the
  // pipeline thread that fires them.
  std::mutex onceLock;

  // At most one exists. Frames in flight hold their own reference, so a replaced
  // object lives until its last frame has left.
  EngineSlot<PLEngine<uint8_t>> engine8;
  EngineSlot<PLEngine<uint16_t>> engine16;

  // ---- Stream and still ----

  // The application chose a precise frame rate; a speed level given later replaces it.
  // Written by the setters, read when a restart sets the rate again.
  std::atomic<uint8_t> preciseInUse{0};
  // The pipeline's own workers still read a frame after it is delivered: a pulled image
  // then holds its source front until the application is done with it.
  std::atomic<bool> keepSource{false};
  // A stored precise value fitted into the camera's range; 0 becomes the model's
  // default share of the range.
  uint32_t FixPrecise(uint32_t value) const;

 private:
  // Sends `speed`, read under `lock` (on pushLock), which it lets go before the
  // exposure follows.
  Status SendSpeed(std::unique_lock<std::recursive_mutex>& lock);
};

}  // namespace kov::pipeline
