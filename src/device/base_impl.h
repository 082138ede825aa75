// The handle object: one open device. It is the camera interface that the exports
// call, the smaller interfaces that they ask it for, the callback target of the
// pipeline front, and the host of the streaming engine that it owns.
//
// The concrete handle of a model is ImplUsb<Unit> (device/impl_usb.h): it derives from
// BaseImpl and from the unit, which is at once the device (transport::Cam) and the
// pipeline front (pipeline::PlBase). The factory connects the three parts.
//
// Threads: the operations run on the application's thread; the frame's shape and the
// settings have a lock each (below), the pipeline front and the pipeline object guard
// their own parameters. The ImplCallback operations run on the pipeline's thread.
// Hooks that the application sets (exposure, chrome, one-shot balance callbacks) are
// published as whole immutable pairs, so a thread that calls one never sees half of a
// replacement.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "autofocus/af_engine.h"
#include "base/model.h"
#include "base/published.h"
#include "base/status.h"
#include "device/icam.h"
#include "device/roi.h"
#include "device/stream.h"
#include "device/stream_host.h"
#include "store/eeprom_port.h"

namespace kov {
class Implcfg;
}
namespace kov::transport {
class Cam;
class CIo;
class CUsb;
}  // namespace kov::transport
namespace kov::pipeline {
class PlBase;
}

namespace kov::device {

// The pipeline front's way back into the handle: it reaches these through the
// completion thunks of the one-shot balances and through the hooks that start binds.
class ImplCallback {
 public:
  virtual void ExpoCallback() = 0;
  virtual void TempTintCallback(int temperature, int tint) = 0;
  virtual void WhiteBalanceCallback(const int gains[3]) = 0;
  virtual void ChromeCallback() = 0;
  virtual void BlackBalanceCallback(const uint16_t values[3]) = 0;
  virtual void FfcCallback() = 0;
  virtual void DfcCallback() = 0;
  virtual void FpncCallback() = 0;

 protected:
  ~ImplCallback() = default;
};

// The completion thunks handed to the pipeline front with the ImplCallback as context.
void AwbOnceDone(int temperature, int tint, void* ctx);
void AwbInitDone(const int gains[3], void* ctx);
void AbbOnceDone(const unsigned short values[3], void* ctx);

// Register and EEPROM access of an electronic lens mount.
class IAF {
 public:
  virtual Status AFWriteReg(unsigned address, unsigned value) = 0;
  virtual Status AFReadReg(unsigned address, unsigned* value) = 0;
  virtual Status AFWriteEEPROM(unsigned address, const uint8_t* data, unsigned length) = 0;
  virtual Status AFReadEEPROM(unsigned address, uint8_t* data, unsigned length) = 0;

 protected:
  ~IAF() = default;
};

// Events the handle posts, by code.
enum HandleEvent : uint32_t {
  kEventExposure = 0x01,
  kEventChrome = 0x03,
  kEventWhiteBalance = 0x06,
  kEventBlackBalance = 0x08,
  kEventFfc = 0x09,
  kEventDfc = 0x0A,
  kEventFpnc = 0x0F,
};

// A function of the application with its context, published whole.
template <class F>
struct Hook {
  F fn = nullptr;
  void* ctx = nullptr;
};
template <class F>
class HookSlot {
 public:
  void set(F fn, void* ctx) { slot_.store(fn ? std::make_shared<const Hook<F>>(Hook<F>{fn, ctx}) : nullptr); }
  std::shared_ptr<const Hook<F>> get() const { return slot_.load(); }

 private:
  Published<Hook<F>> slot_;
};

class BaseImpl : public ICam,
                 public IStillImage,
                 public ISerialNumber,
                 public IInternal,
                 public IPreset,
                 public ImplCallback,
                 public IVersion,
                 public IST4,
                 public IUpdate,
                 public IAF,
                 public StreamHost,
                 public EepromPort {
 public:
  // Takes over the settings store. Touches no device.
  BaseImpl(const Model* model, Implcfg* cfg);
  ~BaseImpl() override;
  BaseImpl(const BaseImpl&) = delete;
  BaseImpl& operator=(const BaseImpl&) = delete;

  // The factory's step once the device and the pipeline front exist.
  void connect(transport::Cam* cam, transport::CUsb* usb, pipeline::PlBase* pl);
  // The first open, its capability log and the stored settings. Answers the device's
  // OnFirstOpen status; a failed open is kept as the open status.
  Status FirstOpen();
  // Opens the device the first time something needs it; answers the open status.
  Status CheckOpen();

  // ---- IUnknown (one body for every interface) ----
  Status QueryInterface(const uint8_t* id, void** out) override;
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 2; }

  // ---- ICam: resolution, histograms, auto exposure ----
  Status put_Size(unsigned width, unsigned height) override;
  Status get_Size(int* width, int* height) override;
  Status put_eSize(unsigned index) override;
  Status get_eSize(unsigned* index) override;
  Status LevelRangeAuto() override;
  Status GetHistogram(HistogramCallback callback, void* ctx) override;
  Status put_ExpoCallback(HookCallback callback, void* ctx) override;
  Status get_AutoExpoEnable(int* mode) override;
  Status put_AutoExpoEnable(int mode) override;
  Status get_AutoExpoTarget(unsigned short* target) override;
  Status put_AutoExpoTarget(unsigned short target) override;
  Status AwbInit(AwbInitCallback callback, void* ctx) override;
  Status put_AuxRect(const Rect* rect) override;
  Status get_AuxRect(Rect* rect) override;
  Status put_AuxRectShow(int show) override;
  Status get_AuxRectShow(int* show) override;

  // ---- ICam: picture ----
  Status put_WhiteBalanceGain(const int gains[3]) override;
  Status get_WhiteBalanceGain(int gains[3]) override;
  Status put_Hue(int value) override;
  Status get_Hue(int* value) override;
  Status put_Saturation(int value) override;
  Status get_Saturation(int* value) override;
  Status put_Brightness(int value) override;
  Status get_Brightness(int* value) override;
  Status put_LevelRange(const unsigned short low[4], const unsigned short high[4]) override;
  Status get_LevelRange(unsigned short low[4], unsigned short high[4]) override;
  Status get_Contrast(int* value) override;
  Status put_Contrast(int value) override;
  Status get_Gamma(int* value) override;
  Status put_Gamma(int value) override;
  Status get_Chrome(int* value) override;
  Status put_Chrome(int value) override;
  Status get_VFlip(int* value) override;
  Status put_VFlip(int value) override;
  Status get_HFlip(int* value) override;
  Status put_HFlip(int value) override;
  Status put_TempTint(int temperature, int tint) override;
  Status get_TempTint(int* temperature, int* tint) override;
  Status AwbOnce(AwbOnceCallback callback, void* ctx) override;
  Status put_AWBAuxRect(const Rect* rect) override;
  Status get_AWBAuxRect(Rect* rect) override;
  Status put_AEAuxRect(const Rect* rect) override;
  Status get_AEAuxRect(Rect* rect) override;
  Status get_MonoMode() override;
  Status put_Linear(const uint8_t* table8, const uint16_t* table16) override;
  Status put_Curve(const uint8_t* table8, const uint16_t* table16) override;
  Status put_ColorMatrix(const double matrix[9]) override;
  Status put_InitWBGain(const unsigned short gains[3]) override;
  Status put_BlackBalance(const unsigned short values[3]) override;
  Status get_BlackBalance(unsigned short values[3]) override;
  Status AbbOnce(AbbOnceCallback callback, void* ctx) override;
  Status put_ABBAuxRect(const Rect* rect) override;
  Status get_ABBAuxRect(Rect* rect) override;
  Status put_Negative(int value) override;
  Status get_Negative(int* value) override;
  Status put_ChromeCallback(HookCallback callback, void* ctx) override;
  Status put_VignetEnable(int on) override;
  Status get_VignetEnable(int* on) override;
  Status put_VignetAmount(double amount) override;
  Status get_VignetAmount(double* amount) override;
  Status put_VignetMidPoint(double midpoint) override;
  Status get_VignetMidPoint(double* midpoint) override;
  Status put_VignetAmountInt(int amount) override;
  Status get_VignetAmountInt(int* amount) override;
  Status put_VignetMidPointInt(int midpoint) override;
  Status get_VignetMidPointInt(int* midpoint) override;
  Status put_LevelRangeV2(unsigned short mode, const Rect* rect, const unsigned short low[4],
                          const unsigned short high[4]) override;
  Status get_LevelRangeV2(unsigned short* mode, Rect* rect, unsigned short low[4], unsigned short high[4]) override;

  // ---- ICam: exposure, gain, speed, mains ----
  Status get_ExpoTime(unsigned* time) override;
  Status put_ExpoTime(unsigned time) override;
  Status get_ExpoAGain(unsigned short* gain) override;
  Status put_ExpoAGain(unsigned short gain) override;
  Status put_Speed(unsigned short level) override;
  Status get_Speed(unsigned short* level) override;
  Status get_MaxSpeed() override;
  Status put_HZ(int value) override;
  Status get_HZ(int* value) override;
  Status put_Mode(int mode) override;
  Status get_Mode(int* mode) override;
  Status get_ExpTimeRange(unsigned* min, unsigned* max, unsigned* def) override;
  Status get_ExpoAGainRange(unsigned short* min, unsigned short* max, unsigned short* def) override;
  Status put_MaxAutoExpoTimeAGain(unsigned time, unsigned short gain) override;
  Status get_MaxAutoExpoTimeAGain(unsigned* time, unsigned short* gain) override;
  Status put_MinAutoExpoTimeAGain(unsigned time, unsigned short gain) override;
  Status get_MinAutoExpoTimeAGain(unsigned* time, unsigned short* gain) override;
  Status get_RealExpoTime(unsigned* time) override;
  Status put_AutoExpoRange(unsigned maxTime, unsigned minTime, unsigned short maxGain, unsigned short minGain) override;
  Status get_AutoExpoRange(unsigned* maxTime, unsigned* minTime, unsigned short* maxGain,
                           unsigned short* minGain) override;

  // ---- ICam: model facts, resolutions, region ----
  Status get_ResolutionNumber() override;
  Status get_Resolution(unsigned index, int* width, int* height) override;
  Status get_ResolutionRatio(unsigned index, int* numerator, int* denominator) override;
  Status get_PixelSize(unsigned index, float* x, float* y) override;
  Status get_Field() override;
  Status get_MaxBitDepth() override;
  Status get_Bitdepth(unsigned* value) override;
  Status put_Bitdepth(int value) override;
  Status get_PixelFormat(unsigned* format) override;
  Status put_PixelFormat(unsigned format) override;
  Status get_PixelFormatSupport(int index, int* format) override;
  Status get_RawFormat(unsigned* fourcc, unsigned* bits) override;
  Status get_ModelFlags(unsigned long long* flags) override;
  const KovalinderModel* query_Model() override;
  Status put_Roi(unsigned x, unsigned y, unsigned width, unsigned height) override;
  Status get_Roi(unsigned* x, unsigned* y, unsigned* width, unsigned* height) override;
  Status put_RoiN(const unsigned* xs, const unsigned* ys, const unsigned* widths, const unsigned* heights,
                  unsigned count) override;
  Status get_FinalSize(int* width, int* height) override;
  Status put_XY(int x, int y) override;

  // ---- ICam: cooling ----
  Status get_Temperature(short* value) override;
  Status put_Temperature(short value) override;
  Status get_Fan(unsigned short* speed) override;
  Status put_Fan(unsigned short speed) override;
  Status get_FanMaxSpeed() override;
  Status get_TEC(int* on) override;
  Status put_TEC(int on) override;
  Status get_TECTarget(short* target) override;
  Status put_TECTarget(short target) override;

  // ---- ICam: calibration ----
  Status FfcOnce() override;
  Status DfcOnce() override;
  Status FpncOnce() override;
  Status get_FFC(unsigned* status) override;
  Status get_DFC(unsigned* status) override;
  Status get_FPNC(unsigned* status) override;
  Status put_FFC(int value) override;
  Status put_DFC(int value) override;
  Status put_FPNC(int value) override;
  Status FfcExport(const char* path) override;
  Status FfcImport(const char* path) override;
  Status DfcExport(const char* path) override;
  Status DfcImport(const char* path) override;
  Status FpncExport(const char* path) override;
  Status FpncImport(const char* path) override;

  // ---- ICam: device access ----
  Status put_LEDState(unsigned short led, unsigned short state, unsigned short period) override;
  Status read_EEPROM(unsigned address, uint8_t* buffer, unsigned length) override;
  Status write_EEPROM(unsigned address, const uint8_t* buffer, unsigned length) override;
  Status get_EEPROMSize() override;
  Status read_Pipe(unsigned pipe, void* buffer, unsigned length) override;
  Status write_Pipe(unsigned pipe, const void* buffer, unsigned length) override;
  Status feed_Pipe(unsigned pipe) override;
  Status SetHwEvent(uint32_t event, bool on) override;
  Status get_CfgInt(const char* key, unsigned* value) override;
  Status put_RealTime(int value) override;
  Status get_RealTime(int* value) override;
  Status read_UART(uint8_t* buffer, unsigned length) override;
  Status write_UART(const uint8_t* buffer, unsigned length) override;
  Status get_FocusMotor(void* record) override;
  Status put_SelfTrigger(const SelfTriggerRecord* record) override;
  Status get_SelfTrigger(SelfTriggerRecord* record) override;
  Status get_BinningNumber() override;
  Status get_BinningValue(unsigned index, const char** name) override;
  Status get_BinningMethod(unsigned index, const char** name) override;
  Status get_Binning(const char** value, const char** method) override;
  Status put_Binning(const char* value, const char* method) override;
  Status ReadDefect(void** list) override;
  Status WrDefect(const void* set, unsigned capacity) override;
  Status reset_Defect() override;
  Status rwc_Flash(unsigned command, unsigned address, unsigned length, void* buffer) override;
  Status IoControl(unsigned line, unsigned code, int value, int* out) override;
  Status VendorRequest(int scramble, unsigned char request, int direction, unsigned short index, unsigned short value,
                       void* buffer, unsigned short length, unsigned* transferred) override;
  // The device's real-time flag from the settings; 0x80004001 without frame memory.
  Status SetDdrRealtime();
  Status put_CfgInt(const char* key, int value) override;

  // ---- ICam: accessories (handle_accessory.cpp) ----
  Status Fovel(int id, int value, int* out) override;
  Status RdEEPROM(unsigned offset, uint8_t* buffer, unsigned length) override;
  Status WrEEPROM(unsigned offset, const uint8_t* buffer, unsigned length) override;
  Status get_ExtraPixelFormat(int index, unsigned* out) override;
  Status get_LensInfo(void* out) override;
  Status get_AFState(void* out) override;
  Status put_AFMode(unsigned mode, int fixwd, unsigned nearDistance, unsigned farDistance) override;
  Status put_AFRoi(unsigned x, unsigned y, unsigned w, unsigned h) override;
  Status put_AFAperture(int step) override;
  Status put_AFFMPos(int position) override;
  Status get_AFRoi(unsigned* x, unsigned* y, unsigned* w, unsigned* h) override;

  // ---- ICam: options and named features (the option table's) ----
  Status put_Option(unsigned code, int value) override;
  Status get_Option(unsigned code, int* value) override;
  Status put_Int(const char* name, int value) override;
  Status get_Int(const char* name, int* value) override;
  Status put_Str(const char* name, const char* value) override;
  Status get_Str(const char* name, char* value) override;
  Status get_StrPtr(const char* name, const char** value) override;
  Status EnumNamedValues(const char* name, unsigned* count, int* values, const char** labels) override;
  Status query_Name(const char* key, void* buffer, int length) override;
  Status QueryCapability(const char* key) override;
  Status set_Name(const char* key, const void* data, int length) override;

  // ---- ICam: streaming ----
  Status start(DataCallback data1, DataCallbackV2 data2, DataCallbackV4 data3, void* dataCtx, EventCallback event,
               EventCallbackExt eventExt, void* eventCtx) override;
  void stop(bool closing) override;
  void close() override;
  Stream* callStream() override { return stream_.get(); }
  Status snap(unsigned resolution, unsigned count, int raw, uint8_t mode, void* tag) override;
  Status pause(bool paused) override;
  Status trigger(unsigned short count) override;
  Status trigger_sync(unsigned waitms, void* image, int bits, int rowPitch, FrameInfo* info) override;
  Status pull_image(unsigned waitms, void* image, int bits, int rowPitch, FrameInfo* info) override;
  Status pull_stillimage(unsigned waitms, void* image, int bits, int rowPitch, FrameInfo* info) override;
  Status pull_ImagePtr(unsigned waitms, LentFrame* record, bool still) override;
  Status push_ImagePtr(unsigned id) override;
  Status put_RoiMode(int mode, unsigned a, unsigned b) override;
  Status get_RoiMode(int* mode, unsigned* a, unsigned* b) override;
  Status Flush() override;
  Status get_FrameRate(unsigned* frames, unsigned* time, unsigned* total) override;
  Status get_FrameRateEx(unsigned* frames, unsigned* time, unsigned* total, unsigned* passed,
                         unsigned* passedTotal) override;
  void put_RawCallback(RawCallback callback, void* ctx) override;
  Status GetHistogramV2(HistogramV2Callback callback, void* ctx) override;
  void put_Demosaic(DemosaicCallback callback, void* ctx) override;
  void put_Process(ProcessCallback callback, void* ctx) override;

  // ---- IStillImage ----
  Status put_StillSize(unsigned width, unsigned height) override;
  Status get_StillSize(int* width, int* height) override;
  Status put_eStillSize(unsigned index) override;
  Status get_eStillSize(unsigned* index) override;
  Status get_StillResolutionNumber() override;
  Status get_StillResolution(unsigned index, int* width, int* height) override;

  // ---- ISerialNumber ----
  Status get_SerialNumber(char* out) override;
  Status get_ModelName(char* out) override;

  // ---- IInternal ----
  uint32_t NominalFps() override;
  uint32_t NominalFpsOf(unsigned resolution) override;
  Status GetHistogramEx(HistogramCallback callback, void* ctx, unsigned mode) override;
  Status put_ModeTime(int mode, unsigned time) override;
  Status get_ModeTime(int mode, unsigned* time) override;
  Status put_ParamWord(int value) override;
  Status get_ParamWord(unsigned* value) override;

  // ---- IPreset (the settings subsystem's) ----
  Status PresetCount() override;
  Status PresetName(char* name) override;
  Status PresetGet(unsigned index, void* record) override;
  Status PresetAdd(const char* name) override;
  Status preset_load(unsigned index) override;
  Status PresetSave(unsigned index) override;
  Status PresetSetAll(const void* records, unsigned count) override;

  // ---- Settings sources (the settings subsystem's) ----
  Status Load(const char* source) override;
  Status export_Cfg(const char* target) override;
  // Gives the settings store what `next` holds; the old content goes with `next`. The
  // store itself stays for the handle's life: the pipeline, its engines and the setters
  // keep pointing at it.
  void replaceCfg(std::unique_ptr<Implcfg> next);
  // Cleared when the open failed or the stored settings could not be read from the
  // camera, so that no automatic save writes defaults over them.
  std::atomic<bool> storeReadable{true};

  // ---- ImplCallback ----
  void ExpoCallback() override;
  void TempTintCallback(int temperature, int tint) override;
  void WhiteBalanceCallback(const int gains[3]) override;
  void ChromeCallback() override;
  void BlackBalanceCallback(const uint16_t values[3]) override;
  void FfcCallback() override;
  void DfcCallback() override;
  void FpncCallback() override;

  // ---- IVersion ----
  Status get_FwVersion(char* out) override;
  Status get_HwVersion(char* out) override;
  Status get_ProductionDate(char* out) override;
  Status get_FpgaVersion(char* out) override;
  Status get_Revision(unsigned short* out) override;

  // ---- IST4 ----
  Status ST4PlusGuide(unsigned direction, unsigned duration) override;
  Status ST4PlusGuideState() override;

  // ---- IUpdate (the firmware update's) ----
  Status UpdateWrite(unsigned bank, const void* buffer, unsigned length, unsigned address) override;
  Status UpdateStatus(unsigned bank) override;
  Status UpdateCommand(int value) override;
  Status UpdateDeviceReset() override;
  Status UpdateReset() override;
  Status UpdateRead(unsigned bank, void* buffer, unsigned length, unsigned address) override;
  Status UpdateErase(unsigned bank, unsigned sector) override;
  Status fw_Write(unsigned length, const void* buffer) override;
  Status fw_Read(unsigned length, void* buffer) override;
  Status UpdateFlash(int action, const void* image, unsigned length, UpdateProgress progress, void* ctx) override;

  // ---- IAF (the lens mount's) ----
  Status AFWriteReg(unsigned address, unsigned value) override;
  Status AFReadReg(unsigned address, unsigned* value) override;
  Status AFWriteEEPROM(unsigned address, const uint8_t* data, unsigned length) override;
  Status AFReadEEPROM(unsigned address, uint8_t* data, unsigned length) override;

  // ---- Slots of the concrete handle ----
  // The pipeline front's first start step and the model's sensor start sequence.
  virtual Status StartCamera() = 0;
  // The model's stream-stop requests.
  virtual Status StopStream() = 0;
  // Still-resolution switch around a still capture; nothing here. Answers the first
  // failed request.
  virtual Status SwitchStillRes(uint32_t resolution, bool enter, bool raw) {
    (void)resolution, (void)enter, (void)raw;
    return kOk;
  }
  // Whether the unit has that switch: without it no still comes at another resolution.
  virtual bool SwitchesStillRes() const { return false; }
  // One still frame: read into the front buffer and made into the image the request
  // asks for by the pipeline front's still grab (without an output it is only read
  // and corrected, for the raw delivery).
  virtual int StillGrabFrame(pipeline::FrontBuffer& front, uint8_t* output, uint8_t* second,
                             const device::StillRequest& request, const std::atomic<bool>* running);

  // ---- StreamHost ----
  Status startCamera() override;
  Status writePendingRegion() override;
  StreamSetup describeStream() override;
  void resetPipe() override;
  void stopCamera(bool closing) override;
  void saveSettings() override;
  GrabResult grabFrame(pipeline::FrontBuffer& front, const std::atomic<bool>* running) override;
  void afterGrab(pipeline::FrontBuffer& front) override;
  void applyThreadPriority() override;
  void streamThreadEnds() override;
  bool processFrame(pipeline::FrontBuffer& front, uint8_t* output, uint8_t* second, bool raw, bool snap,
                    FrameOut& out) override;
  void interruptPipeline(bool on) override;
  void rawCallback(pipeline::FrontBuffer& front) override;
  Status switchStillResolution(uint8_t resolution, bool enter, bool raw) override;
  size_t stillOutputBytes(const StillRequest& request, size_t* second) override;
  int grabStill(pipeline::FrontBuffer& front, uint8_t* output, uint8_t* second, const StillRequest& request,
                const std::atomic<bool>* running, FrameOut& out) override;
  void endStill(bool flushMemory) override;
  bool processStill(pipeline::FrontBuffer& front, uint8_t* output, uint8_t* second, uint8_t outputMode,
                    FrameOut& out) override;
  void streamStarted(bool startedCamera) override;
  uint32_t noFrameTimeoutMs(uint32_t atStart) override;
  // The start's check of the pixel format against the ones the device cannot deliver at
  // the current resolution.
  Status checkExcludedFormat();
  // What a delivered frame or still is, its size already in `out`: raw data with the
  // pixel format's own depth and FourCC, or the image in `mode`, turned as the
  // pipeline turns it.
  void describeDelivered(const pipeline::FrontBuffer& front, bool raw, uint8_t mode, FrameOut& out);
  void transferCounts(uint32_t* directRetry, uint32_t* badPacket) override;
  Status pauseDevice(bool paused) override;
  Status flushDevice() override;
  Status triggerDevice(uint16_t frames) override;
  Status readEventPacket(uint8_t* packet, size_t length, const std::atomic<bool>* running) override;
  void feedEventPipe() override;
  void prepareStop() override;
  uint16_t focusPosition() override;
  bool lensData(const uint8_t* packet, size_t length) override;

  // ---- EepromPort (the settings store's view of the camera EEPROM) ----
  Status readEeprom(uint32_t address, std::span<uint8_t> into) override;
  Status writeEeprom(uint32_t address, std::span<const uint8_t> bytes) override;

  // The value check of the IO codes that have a name: the named-value lists and the
  // option limits belong to the settings, which set this. Answers 0 or the refusal.
  std::function<Status(unsigned line, unsigned code, const char* name, int value)> ioValueCheck;
  // Writes the current settings into the store's tree before a stop saves it; the
  // settings set it.
  std::function<void()> flushCfg;
  // The automatic-save switch: a stop saves the store when it has a tree.
  std::atomic<bool> autoSave{true};

  // ---- State other parts read ----
  const Model& model() const { return *model_; }
  Implcfg* cfg() const { return cfg_.get(); }
  transport::Cam* cam() const { return cam_; }
  pipeline::PlBase* pl() const { return pl_; }
  Stream& stream() { return *stream_; }
  RoiState& roi() { return roi_; }
  // The region's frame: the binned current resolution, digital binning, orientation.
  RoiFrame roiFrame() const;
  // Held while the shape of the frames changes (resolution, region, sample format,
  // binning, rotation, trigger and scan type: what a restart applies between its stop
  // and its start) and by the getters that read it, so that a getter answers the old
  // shape or the new one. Never held over a stop, a start or an application callback.
  std::recursive_mutex& shapeMutex() const { return shapeMutex_; }
  // The settings' turn (device/settings_turn.h).
  std::shared_mutex& settingsMutex() { return settingsMutex_; }
  bool started() const { return stream_ && stream_->started(); }
  // The histogram option (code 0x05), set by the option table.
  std::atomic<bool> histogramOption{false};

  // The handle's own option values, set and read by the option table on any thread.
  struct OptionValues {
    std::atomic<uint32_t> noFrameTimeout{0};   // 0 off, 1 worked out from the exposure, else ms
    std::atomic<uint8_t> callbackThread{1};    // deliver events on the callback thread
    std::atomic<uint32_t> frameRateLimit{0};   // frames per second delivered, 0 no limit
    std::atomic<uint8_t> deviceEvents{0};      // run the device event thread at start
    std::atomic<int32_t> gigeTimeout{0};       // the network time-out mode
    std::atomic<uint8_t> modeSeqTimestamp{0};  // the frame-sequence time-stamp mode sent
    std::atomic<uint16_t> tecVoltageMax{0};    // the cooler-voltage limit the device took
    // The board's delays: exposure pre, exposure post, line pre, line post.
    std::array<std::atomic<uint32_t>, 4> delays{};
    // The last good cooler-voltage reading and when it was made (ms), for a short while
    // after which a failed reading may still answer it.
    std::mutex coolerMutex;
    int32_t coolerVoltage = -1;
    uint64_t coolerVoltageMs = 0;
    // The running stream's grab and pipeline threads, as the platform names them, for a
    // priority change while they run; emptied at every start. The lock also guards the
    // pipeline front's priority level.
    std::mutex threadsMutex;
    std::vector<uint64_t> threads;
  } options;
  // The named features' selectors: the IO line, sequencer entry, event type and
  // timed-trigger entry that a name without an index addresses. Only put_Int writes them.
  struct Selectors {
    std::atomic<int32_t> line{0}, sequencer{0}, event{0}, timedTrigger{0};
  } selectors;
  // The autofocus engine of a model with a lens mount, from the first open that
  // succeeded until close; null otherwise.
  autofocus::AFEngine* afEngine() const { return af_.get(); }
  // The frame-memory depth setting (-1 to 1), set by the option table.
  int ddrDepth() const { return ddrDepth_; }
  void setDdrDepth(int depth) { ddrDepth_ = depth; }
  // The device refused the last real-time flag: an unchanged depth or real-time
  // setting sends it again.
  bool realtimeUnsent() const { return realtimeUnsent_.load(); }

 protected:
  // Destroys the whole object through its most derived class.
  virtual void destroy() = 0;

 private:
  // Lets the device go at close: the autofocus worker, the USB claim and handle.
  void releaseDevice();
  void post(uint32_t code);
  // The lens transport of the autofocus engine: the handle's lens register access.
  class LensLink final : public autofocus::LensPort {
   public:
    explicit LensLink(BaseImpl& handle) : handle_(handle) {}
    Status AFWriteReg(uint32_t reg, uint32_t value) override;
    Status AFReadReg(uint32_t reg, uint16_t* out) override;

   private:
    BaseImpl& handle_;
  };
  // The open's step for a model with a lens mount: the engine and its worker.
  void createAfEngine();
  // The frame the autofocus region lies in: the binned current resolution.
  std::pair<uint32_t, uint32_t> afFrame() const;
  // The autofocus setters' common checks: engine and started.
  Status afReady() const;
  // Arms a calibration capture of the running stream.
  Status armCalibration(Status (pipeline::PlBase::*once)());
  // The trigger-mix arming request of a start in external trigger mode.
  void armTriggerMix();
  // The store's save of a stop, when automatic saving is on.
  void autoSaveSettings();
  // Clears the device's region state, as a new resolution or binning must.
  void clearRegion();
  // Stores a region the check accepted; restarts a started stream around it.
  Status applyRegion(const Region& requested, const std::vector<Region>* list, bool save, const RoiRect& saved);
  void logCapabilities();
  // The IO lines when they carry the device's UART, else null.
  transport::CIo* uartLines();
  Status versionQuery(const char* key, char* out);

  const Model* model_;
  std::unique_ptr<Implcfg> cfg_;
  transport::Cam* cam_ = nullptr;
  transport::CUsb* usb_ = nullptr;
  pipeline::PlBase* pl_ = nullptr;
  std::unique_ptr<Stream> stream_;

  RoiState roi_;
  mutable std::recursive_mutex shapeMutex_;
  std::shared_mutex settingsMutex_;
  uint32_t stillIndex_ = 0;
  // The requested region and the output mode of the running stream, taken when it is
  // described (before its threads start) and read by its pipeline thread.
  Region streamCrop_;
  // A start or restart wrote a pending region (application thread).
  bool regionWritten_ = false;
  uint8_t describedMode_ = 0;
  size_t describedOutBytes_ = 0;  // the room of each processed output

  HookSlot<HookCallback> expoHook_, chromeHook_;
  HookSlot<AwbOnceCallback> awbOnce_;
  HookSlot<AwbInitCallback> awbInit_;
  HookSlot<AbbOnceCallback> abbOnce_;
  HookSlot<RawCallback> rawHook_;

  // The stored self-trigger record.
  SelfTriggerRecord selfTrigger_{};
  // Hardware binning: the current value and method, as indices into the device's lists.
  uint8_t binValue_ = 0, binMethod_ = 0;
  std::vector<std::string> binValues_, binMethods_;
  // The frame-memory depth setting (-1 to 1), set by the option table.
  int ddrDepth_ = 0;
  // Written by every start as well as by the setters.
  std::atomic<bool> realtimeUnsent_{false};
  // The device refused the last binning: the same choice is sent again.
  bool binningUnsent_ = false;
  // The autofocus engine and its lens transport; made by the first open, stopped at
  // close before the device goes. Written only there, on the opener's thread.
  std::unique_ptr<LensLink> lensLink_;
  std::unique_ptr<autofocus::AFEngine> af_;

  // The last good temperature and when it was read (ms of the monotonic clock).
  std::mutex temperatureMutex_;
  bool temperatureCached_ = false;
  int16_t temperature_ = 0;
  uint64_t temperatureMs_ = 0;
};

}  // namespace kov::device
