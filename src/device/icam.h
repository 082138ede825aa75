// The camera interface that the exports call on a handle, and the smaller interfaces
// that an export reaches by asking the handle for them by their 128-bit id.
//
// The handle object implements every operation. The operations that reach the
// device, the pipeline or the settings store have a body in the handle; the defaults
// below answer "not implemented" so that stand-ins in tests need only override what
// they record.
#pragma once

#include <array>
#include <cstdint>

#include "base/frame_info.h"
#include "base/status.h"
#include "imaging/user_hooks.h"
#include "kovalinder.h"

namespace kov {

namespace device {
struct LentFrame;  // a pulled frame lent to the application until it gives it back
class Stream;
}  // namespace device

// A 128-bit interface id, in memory order.
using InterfaceId = std::array<uint8_t, 16>;

// The ids that the handle answers, in the order its query tests them.
inline constexpr InterfaceId kIidStillImage{0xa0, 0xee, 0x78, 0xe9, 0xff, 0xa0, 0x5f, 0x46,
                                            0xab, 0x35, 0x65, 0x90, 0x7b, 0x8c, 0x62, 0xac};
inline constexpr InterfaceId kIidCam{0xb5, 0xea, 0xb8, 0x66, 0x94, 0xb5, 0x41, 0x41,
                                     0x95, 0xfc, 0x69, 0x1a, 0x81, 0xb4, 0x45, 0xf6};
inline constexpr InterfaceId kIidSerialNumber{0x13, 0x4b, 0x2d, 0xe1, 0x3f, 0x33, 0xae, 0x4e,
                                              0xbc, 0x89, 0x04, 0x46, 0xd1, 0xfc, 0x63, 0x4d};
inline constexpr InterfaceId kIidInternal{0x13, 0x8e, 0x8a, 0xf5, 0x5a, 0x17, 0xdb, 0x40,
                                          0xa2, 0xb2, 0x41, 0xca, 0x34, 0x07, 0xcb, 0x96};
inline constexpr InterfaceId kIidPreset{0x23, 0xe9, 0x62, 0x64, 0xb3, 0x5f, 0x9b, 0x44,
                                        0xba, 0x1b, 0x48, 0xa7, 0x9f, 0xb8, 0x0a, 0x8a};
inline constexpr InterfaceId kIidUpdate{0x38, 0xa6, 0x87, 0x5c, 0x74, 0x45, 0xd4, 0x40,
                                        0x9e, 0x1d, 0x69, 0xd7, 0x0f, 0xcd, 0xb2, 0x32};
inline constexpr InterfaceId kIidVersion{0xc7, 0xb0, 0x69, 0xfc, 0x40, 0x61, 0xe7, 0x4f,
                                         0xb3, 0x85, 0x47, 0x3e, 0x5e, 0xa8, 0x78, 0x87};
inline constexpr InterfaceId kIidST4{0x37, 0x70, 0x86, 0x29, 0xa9, 0x78, 0x2f, 0x43,
                                     0xbf, 0x33, 0xa3, 0xcf, 0xe0, 0xd6, 0xc9, 0xb3};
inline constexpr InterfaceId kIidUnknown{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// A rectangle in pixels: left, top, right, bottom.
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const Rect&) const = default;
};

// The self-trigger record, 36 bytes as the application passes it.
struct SelfTriggerRecord {
  uint32_t left, top, width, height;  // sensing area
  uint32_t threshold1, threshold2;
  uint32_t expoTime;  // us
  uint16_t expoGain;  // percent
  uint16_t count1, count2;
  uint8_t reserved[2];
  bool operator==(const SelfTriggerRecord&) const = default;
};
static_assert(sizeof(SelfTriggerRecord) == 36);

// Application callbacks, each followed by its context where it has one.
using HookCallback = void (*)(void* ctx);
using EventCallback = void (*)(unsigned event, void* ctx);
using EventCallbackExt = void (*)(unsigned event, const void* data, unsigned length, void* ctx);
// Push mode: (image, description, still flag, context). The description is the 40-byte
// bitmap header, the first 24 bytes of the frame information, or the whole record.
using DataCallback = void (*)(const void* data, const void* header, int still, void* ctx);
using DataCallbackV2 = void (*)(const void* data, const void* info, int still, void* ctx);
using DataCallbackV4 = void (*)(const void* data, const FrameInfo* info, int still, void* ctx);
using RawCallback = void (*)(const void* data, const FrameInfo* info, void* ctx);
using HistogramCallback = void (*)(const float* histY, const float* histR, const float* histG, const float* histB,
                                   void* ctx);
using HistogramV2Callback = void (*)(const unsigned* hist, unsigned flags, void* ctx);
// Called as the processing kernels call their hooks (see imaging/user_hooks.h).
using DemosaicCallback = imaging::DemosaicHookFn;
using ProcessCallback = imaging::ProcessHookFn;
using AwbOnceCallback = void (*)(int temperature, int tint, void* ctx);
using AwbInitCallback = void (*)(const int gains[3], void* ctx);
using AbbOnceCallback = void (*)(const unsigned short values[3], void* ctx);

class IUnknown {
 public:
  virtual Status QueryInterface(const uint8_t* id, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

class ICam : public IUnknown {
 public:
  // The handle answers its interfaces; a stand-in without them answers none.
  Status QueryInterface(const uint8_t*, void** out) override {
    if (!out) return kPointer;
    *out = nullptr;
    return kNoInterface;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 2; }

  // ---- Resolution, histograms, auto exposure ----
  virtual Status put_Size(unsigned, unsigned) { return kNotImplemented; }
  virtual Status get_Size(int*, int*) { return kNotImplemented; }
  virtual Status put_eSize(unsigned) { return kNotImplemented; }
  virtual Status get_eSize(unsigned*) { return kNotImplemented; }
  virtual Status LevelRangeAuto() { return kNotImplemented; }
  virtual Status GetHistogram(HistogramCallback, void*) { return kNotImplemented; }
  virtual Status put_ExpoCallback(HookCallback, void*) { return kNotImplemented; }
  virtual Status get_AutoExpoEnable(int*) { return kNotImplemented; }
  virtual Status put_AutoExpoEnable(int) { return kNotImplemented; }
  virtual Status get_AutoExpoTarget(unsigned short*) { return kNotImplemented; }
  virtual Status put_AutoExpoTarget(unsigned short) { return kNotImplemented; }
  virtual Status AwbInit(AwbInitCallback, void*) { return kNotImplemented; }
  virtual Status put_AuxRect(const Rect*) { return kNotImplemented; }
  virtual Status get_AuxRect(Rect*) { return kNotImplemented; }
  virtual Status put_AuxRectShow(int) { return kNotImplemented; }
  virtual Status get_AuxRectShow(int*) { return kNotImplemented; }
  virtual Status put_VignetEnable(int) { return kNotImplemented; }
  virtual Status get_VignetEnable(int*) { return kNotImplemented; }
  virtual Status put_VignetAmount(double) { return kNotImplemented; }
  virtual Status get_VignetAmount(double*) { return kNotImplemented; }
  virtual Status put_VignetMidPoint(double) { return kNotImplemented; }
  virtual Status get_VignetMidPoint(double*) { return kNotImplemented; }

  // ---- Picture ----
  virtual Status put_WhiteBalanceGain(const int[3]) { return kNotImplemented; }
  virtual Status get_WhiteBalanceGain(int[3]) { return kNotImplemented; }
  virtual Status put_Hue(int) { return kNotImplemented; }
  virtual Status get_Hue(int*) { return kNotImplemented; }
  virtual Status put_Saturation(int) { return kNotImplemented; }
  virtual Status get_Saturation(int*) { return kNotImplemented; }
  virtual Status put_Brightness(int) { return kNotImplemented; }
  virtual Status get_Brightness(int*) { return kNotImplemented; }
  virtual Status get_ExpoTime(unsigned*) { return kNotImplemented; }
  virtual Status put_ExpoTime(unsigned) { return kNotImplemented; }
  virtual Status get_ExpoAGain(unsigned short*) { return kNotImplemented; }
  virtual Status put_ExpoAGain(unsigned short) { return kNotImplemented; }
  virtual Status put_LevelRange(const unsigned short[4], const unsigned short[4]) { return kNotImplemented; }
  virtual Status get_LevelRange(unsigned short[4], unsigned short[4]) { return kNotImplemented; }
  virtual Status get_Contrast(int*) { return kNotImplemented; }
  virtual Status put_Contrast(int) { return kNotImplemented; }
  virtual Status get_Gamma(int*) { return kNotImplemented; }
  virtual Status put_Gamma(int) { return kNotImplemented; }
  virtual Status get_Chrome(int*) { return kNotImplemented; }
  virtual Status put_Chrome(int) { return kNotImplemented; }
  virtual Status get_VFlip(int*) { return kNotImplemented; }
  virtual Status put_VFlip(int) { return kNotImplemented; }
  virtual Status get_HFlip(int*) { return kNotImplemented; }
  virtual Status put_HFlip(int) { return kNotImplemented; }

  // ---- Speed, mains, bin/skip, ranges, resolutions ----
  virtual Status put_Speed(unsigned short) { return kNotImplemented; }
  virtual Status get_Speed(unsigned short*) { return kNotImplemented; }
  virtual Status get_MaxSpeed() { return kNotImplemented; }
  virtual Status put_HZ(int) { return kNotImplemented; }
  virtual Status get_HZ(int*) { return kNotImplemented; }
  virtual Status put_Mode(int) { return kNotImplemented; }
  virtual Status get_Mode(int*) { return kNotImplemented; }
  virtual Status put_ChromeCallback(HookCallback, void*) { return kNotImplemented; }
  virtual Status get_ExpTimeRange(unsigned*, unsigned*, unsigned*) { return kNotImplemented; }
  virtual Status get_ExpoAGainRange(unsigned short*, unsigned short*, unsigned short*) { return kNotImplemented; }
  virtual Status get_ResolutionNumber() { return kNotImplemented; }
  virtual Status get_Resolution(unsigned, int*, int*) { return kNotImplemented; }
  virtual Status put_TempTint(int, int) { return kNotImplemented; }
  virtual Status get_TempTint(int*, int*) { return kNotImplemented; }
  virtual Status put_VignetAmountInt(int) { return kNotImplemented; }
  virtual Status get_VignetAmountInt(int*) { return kNotImplemented; }
  virtual Status put_VignetMidPointInt(int) { return kNotImplemented; }
  virtual Status get_VignetMidPointInt(int*) { return kNotImplemented; }
  virtual Status AwbOnce(AwbOnceCallback, void*) { return kNotImplemented; }
  virtual Status put_AWBAuxRect(const Rect*) { return kNotImplemented; }
  virtual Status get_AWBAuxRect(Rect*) { return kNotImplemented; }
  virtual Status put_AEAuxRect(const Rect*) { return kNotImplemented; }
  virtual Status get_AEAuxRect(Rect*) { return kNotImplemented; }
  virtual Status get_MonoMode() { return kNotImplemented; }
  virtual Status put_MaxAutoExpoTimeAGain(unsigned, unsigned short) { return kNotImplemented; }
  virtual Status get_RealExpoTime(unsigned*) { return kNotImplemented; }
  virtual Status get_MaxBitDepth() { return kNotImplemented; }
  virtual Status get_Bitdepth(unsigned*) { return kNotImplemented; }
  virtual Status put_Bitdepth(int) { return kNotImplemented; }

  // ---- Temperature, region, fan, cooler ----
  virtual Status get_Temperature(short*) { return kNotImplemented; }
  virtual Status put_Temperature(short) { return kNotImplemented; }
  virtual Status put_Roi(unsigned, unsigned, unsigned, unsigned) { return kNotImplemented; }
  virtual Status get_Roi(unsigned*, unsigned*, unsigned*, unsigned*) { return kNotImplemented; }
  virtual Status get_Fan(unsigned short*) { return kNotImplemented; }
  virtual Status put_Fan(unsigned short) { return kNotImplemented; }
  virtual Status get_TEC(int*) { return kNotImplemented; }
  virtual Status put_TEC(int) { return kNotImplemented; }
  virtual Status get_ResolutionRatio(unsigned, int*, int*) { return kNotImplemented; }
  virtual Status get_TECTarget(short*) { return kNotImplemented; }
  virtual Status put_TECTarget(short) { return kNotImplemented; }
  virtual Status get_Field() { return kNotImplemented; }
  virtual Status get_PixelSize(unsigned, float*, float*) { return kNotImplemented; }
  virtual Status get_FanMaxSpeed() { return kNotImplemented; }
  virtual Status get_FrameRate(unsigned*, unsigned*, unsigned*) { return kNotImplemented; }

  // ---- Numeric options ----
  virtual Status put_Option(unsigned code, int value) = 0;
  virtual Status get_Option(unsigned code, int* value) = 0;

  // ---- Tables, balance, calibration, IO ----
  virtual Status put_Linear(const uint8_t*, const uint16_t*) { return kNotImplemented; }
  virtual Status put_Curve(const uint8_t*, const uint16_t*) { return kNotImplemented; }
  virtual Status put_ColorMatrix(const double[9]) { return kNotImplemented; }
  virtual Status put_InitWBGain(const unsigned short[3]) { return kNotImplemented; }
  virtual Status put_BlackBalance(const unsigned short[3]) { return kNotImplemented; }
  virtual Status get_BlackBalance(unsigned short[3]) { return kNotImplemented; }
  virtual Status AbbOnce(AbbOnceCallback, void*) { return kNotImplemented; }
  virtual Status put_ABBAuxRect(const Rect*) { return kNotImplemented; }
  virtual Status get_ABBAuxRect(Rect*) { return kNotImplemented; }
  virtual Status get_PixelFormat(unsigned*) { return kNotImplemented; }
  virtual Status put_PixelFormat(unsigned) { return kNotImplemented; }
  virtual Status FfcOnce() { return kNotImplemented; }
  virtual Status get_FFC(unsigned*) { return kNotImplemented; }
  virtual Status put_FFC(int) { return kNotImplemented; }
  virtual Status IoControl(unsigned, unsigned, int, int*) { return kNotImplemented; }
  virtual Status DfcOnce() { return kNotImplemented; }
  virtual Status get_DFC(unsigned*) { return kNotImplemented; }
  virtual Status put_DFC(int) { return kNotImplemented; }
  virtual Status put_RealTime(int) { return kNotImplemented; }
  virtual Status get_RealTime(int*) { return kNotImplemented; }
  virtual Status Flush() { return kNotImplemented; }
  virtual Status put_Negative(int) { return kNotImplemented; }
  virtual Status get_Negative(int*) { return kNotImplemented; }
  virtual Status put_LEDState(unsigned short, unsigned short, unsigned short) { return kNotImplemented; }
  virtual Status read_EEPROM(unsigned, uint8_t*, unsigned) { return kNotImplemented; }
  virtual Status write_EEPROM(unsigned, const uint8_t*, unsigned) { return kNotImplemented; }
  virtual Status read_UART(uint8_t*, unsigned) { return kNotImplemented; }
  virtual Status write_UART(const uint8_t*, unsigned) { return kNotImplemented; }
  virtual Status DfcExport(const char*) { return kNotImplemented; }
  virtual Status DfcImport(const char*) { return kNotImplemented; }
  virtual Status FfcExport(const char*) { return kNotImplemented; }
  virtual Status FfcImport(const char*) { return kNotImplemented; }
  virtual Status read_Pipe(unsigned, void*, unsigned) { return kNotImplemented; }
  virtual Status write_Pipe(unsigned, const void*, unsigned) { return kNotImplemented; }
  virtual Status feed_Pipe(unsigned) { return kNotImplemented; }
  virtual Status get_MaxAutoExpoTimeAGain(unsigned*, unsigned short*) { return kNotImplemented; }
  virtual Status put_MinAutoExpoTimeAGain(unsigned, unsigned short) { return kNotImplemented; }
  virtual Status get_MinAutoExpoTimeAGain(unsigned*, unsigned short*) { return kNotImplemented; }
  virtual Status get_FocusMotor(void*) { return kNotImplemented; }
  virtual Status get_FinalSize(int*, int*) { return kNotImplemented; }
  virtual Status put_LevelRangeV2(unsigned short, const Rect*, const unsigned short[4], const unsigned short[4]) {
    return kNotImplemented;
  }
  virtual Status get_LevelRangeV2(unsigned short*, Rect*, unsigned short[4], unsigned short[4]) {
    return kNotImplemented;
  }
  virtual Status get_RawFormat(unsigned*, unsigned*) { return kNotImplemented; }
  virtual Status trigger(unsigned short) { return kNotImplemented; }
  virtual Status get_ModelFlags(unsigned long long*) { return kNotImplemented; }
  virtual Status put_RoiN(const unsigned*, const unsigned*, const unsigned*, const unsigned*, unsigned) {
    return kNotImplemented;
  }
  virtual Status put_AutoExpoRange(unsigned, unsigned, unsigned short, unsigned short) { return kNotImplemented; }
  virtual Status get_AutoExpoRange(unsigned*, unsigned*, unsigned short*, unsigned short*) { return kNotImplemented; }
  virtual Status get_EEPROMSize() { return kNotImplemented; }
  virtual Status put_SelfTrigger(const SelfTriggerRecord*) { return kNotImplemented; }
  virtual Status get_SelfTrigger(SelfTriggerRecord*) { return kNotImplemented; }
  virtual Status get_PixelFormatSupport(int, int*) { return kNotImplemented; }
  virtual Status put_XY(int, int) { return kNotImplemented; }
  virtual Status FpncOnce() { return kNotImplemented; }
  virtual Status get_FPNC(unsigned*) { return kNotImplemented; }
  virtual Status put_FPNC(int) { return kNotImplemented; }
  virtual Status FpncExport(const char*) { return kNotImplemented; }
  virtual Status FpncImport(const char*) { return kNotImplemented; }
  virtual Status get_BinningNumber() { return kNotImplemented; }
  virtual Status get_BinningValue(unsigned, const char**) { return kNotImplemented; }
  virtual Status get_BinningMethod(unsigned, const char**) { return kNotImplemented; }
  virtual Status get_Binning(const char**, const char**) { return kNotImplemented; }
  virtual Status put_Binning(const char*, const char*) { return kNotImplemented; }

  // ---- Named features ----
  virtual Status put_Int(const char* name, int value) = 0;
  virtual Status get_Int(const char* name, int* value) = 0;
  virtual Status put_Str(const char* name, const char* value) = 0;
  virtual Status get_Str(const char* name, char* value) = 0;
  virtual Status get_StrPtr(const char* name, const char** value) = 0;
  virtual Status Load(const char*) { return kNotImplemented; }
  virtual Status EnumNamedValues(const char*, unsigned*, int*, const char**) { return kNotImplemented; }

  // ---- Streaming ----
  virtual Status start(DataCallback, DataCallbackV2, DataCallbackV4, void*, EventCallback, EventCallbackExt, void*) {
    return kNotImplemented;
  }
  virtual void stop(bool) {}
  // Stops, releases everything and destroys the handle: its last use.
  virtual void close() {}
  // The stream whose close guard every other call on the handle holds; none for a
  // handle that has no stream.
  virtual device::Stream* callStream() { return nullptr; }
  virtual Status snap(unsigned, unsigned, int, uint8_t, void*) { return kNotImplemented; }
  virtual Status pause(bool) { return kNotImplemented; }
  virtual Status put_RoiMode(int, unsigned, unsigned) { return kNotImplemented; }
  virtual Status get_RoiMode(int*, unsigned*, unsigned*) { return kNotImplemented; }
  virtual void put_RawCallback(RawCallback, void*) {}
  virtual Status GetHistogramV2(HistogramV2Callback, void*) { return kNotImplemented; }
  virtual void put_Demosaic(DemosaicCallback, void*) {}
  virtual Status VendorRequest(int, unsigned char, int, unsigned short, unsigned short, void*, unsigned short,
                               unsigned*) {
    return kNotImplemented;
  }
  virtual Status get_FrameRateEx(unsigned*, unsigned*, unsigned*, unsigned*, unsigned*) { return kNotImplemented; }
  virtual Status export_Cfg(const char*) { return kNotImplemented; }
  virtual const KovalinderModel* query_Model() { return nullptr; }
  virtual Status rwc_Flash(unsigned, unsigned, unsigned, void*) { return kNotImplemented; }
  virtual Status reset_Defect() { return kNotImplemented; }

  // ---- Accessories and lens ----
  virtual Status Fovel(int, int, int*) { return kNotImplemented; }
  virtual Status get_ExtraPixelFormat(int, unsigned*) { return kNotImplemented; }
  virtual Status RdEEPROM(unsigned, uint8_t*, unsigned) { return kNotImplemented; }
  virtual Status WrEEPROM(unsigned, const uint8_t*, unsigned) { return kNotImplemented; }
  virtual Status get_LensInfo(void*) { return kNotImplemented; }
  virtual Status get_AFState(void*) { return kNotImplemented; }
  // Mode, fixed-distance flag, near and far distance.
  virtual Status put_AFMode(unsigned, int, unsigned, unsigned) { return kNotImplemented; }
  virtual Status put_AFRoi(unsigned, unsigned, unsigned, unsigned) { return kNotImplemented; }
  virtual Status put_AFAperture(int) { return kNotImplemented; }
  virtual Status put_AFFMPos(int) { return kNotImplemented; }

  // ---- Pulling frames, triggers, device events ----
  virtual Status pull_image(unsigned, void*, int, int, FrameInfo*) { return kNotImplemented; }
  virtual Status pull_stillimage(unsigned, void*, int, int, FrameInfo*) { return kNotImplemented; }
  virtual Status trigger_sync(unsigned, void*, int, int, FrameInfo*) { return kNotImplemented; }
  virtual Status SetHwEvent(uint32_t, bool) { return kNotImplemented; }
  virtual Status get_AFRoi(unsigned*, unsigned*, unsigned*, unsigned*) { return kNotImplemented; }
  virtual Status QueryCapability(const char*) { return kNotImplemented; }
  // Named values carried by pointer: set_Name(key, data, length), query_Name(key, buffer, length).
  virtual Status query_Name(const char* key, void* buffer, int length) = 0;
  virtual Status set_Name(const char* key, const void* data, int length) = 0;
  virtual void put_Process(ProcessCallback, void*) {}
  virtual Status pull_ImagePtr(unsigned, device::LentFrame*, bool) { return kNotImplemented; }
  virtual Status push_ImagePtr(unsigned) { return kNotImplemented; }
  virtual Status get_CfgInt(const char*, unsigned*) { return kNotImplemented; }
  virtual Status put_CfgInt(const char*, int) { return kNotImplemented; }
  virtual Status ReadDefect(void**) { return kNotImplemented; }
  virtual Status WrDefect(const void*, unsigned) { return kNotImplemented; }

 protected:
  ~ICam() = default;  // handles are destroyed by close, never through this interface
};

// ---- Secondary interfaces, reached by QueryInterface ----

class IStillImage : public IUnknown {
 public:
  virtual Status put_StillSize(unsigned width, unsigned height) = 0;
  virtual Status get_StillSize(int* width, int* height) = 0;
  virtual Status put_eStillSize(unsigned index) = 0;
  virtual Status get_eStillSize(unsigned* index) = 0;
  virtual Status get_StillResolutionNumber() = 0;
  virtual Status get_StillResolution(unsigned index, int* width, int* height) = 0;

 protected:
  ~IStillImage() = default;
};

class ISerialNumber : public IUnknown {
 public:
  virtual Status get_SerialNumber(char* out) = 0;
  virtual Status get_ModelName(char* out) = 0;

 protected:
  ~ISerialNumber() = default;
};

class IInternal : public IUnknown {
 public:
  virtual uint32_t NominalFps() = 0;
  virtual uint32_t NominalFpsOf(unsigned resolution) = 0;
  virtual Status GetHistogramEx(HistogramCallback callback, void* ctx, unsigned mode) = 0;
  virtual Status put_ModeTime(int mode, unsigned time) = 0;
  virtual Status get_ModeTime(int mode, unsigned* time) = 0;
  virtual Status put_ParamWord(int value) = 0;
  virtual Status get_ParamWord(unsigned* value) = 0;

 protected:
  ~IInternal() = default;
};

class IPreset : public IUnknown {
 public:
  virtual Status PresetCount() = 0;                            // the number of records
  virtual Status PresetName(char* name) = 0;                   // the list name, at most 64 bytes
  virtual Status PresetGet(unsigned index, void* record) = 0;  // 400 bytes
  virtual Status PresetAdd(const char* name) = 0;
  virtual Status preset_load(unsigned index) = 0;  // 0xFFFFFFFF: the factory settings
  virtual Status PresetSave(unsigned index) = 0;
  virtual Status PresetSetAll(const void* records, unsigned count) = 0;

 protected:
  ~IPreset() = default;
};

class IVersion : public IUnknown {
 public:
  virtual Status get_FwVersion(char* out) = 0;
  virtual Status get_HwVersion(char* out) = 0;
  virtual Status get_ProductionDate(char* out) = 0;
  virtual Status get_FpgaVersion(char* out) = 0;
  virtual Status get_Revision(unsigned short* out) = 0;

 protected:
  ~IVersion() = default;
};

class IST4 : public IUnknown {
 public:
  virtual Status ST4PlusGuide(unsigned direction, unsigned duration) = 0;
  virtual Status ST4PlusGuideState() = 0;

 protected:
  ~IST4() = default;
};

// The progress callback of a firmware update: a percentage from 0 to 100.
using UpdateProgress = void (*)(int percent, void* ctx);

// The device-level steps of a firmware update. Banks: 0 the sensor image, 0xFF the
// logic image and the main firmware.
class IUpdate : public IUnknown {
 public:
  virtual Status UpdateWrite(unsigned bank, const void* buffer, unsigned length, unsigned address) = 0;
  // 0 ready, kPending busy, or a failure.
  virtual Status UpdateStatus(unsigned bank) = 0;
  virtual Status UpdateCommand(int value) = 0;
  virtual Status UpdateDeviceReset() = 0;
  virtual Status UpdateReset() = 0;
  // Over USB the number of bytes read (0 for a failed request).
  virtual Status UpdateRead(unsigned bank, void* buffer, unsigned length, unsigned address) = 0;
  virtual Status UpdateErase(unsigned bank, unsigned sector) = 0;
  // The byte stream of a firmware behind an IIC bus; both answer the length.
  virtual Status fw_Write(unsigned length, const void* buffer) = 0;
  virtual Status fw_Read(unsigned length, void* buffer) = 0;
  // One action of the flash-programming engine over the programming relay, with the
  // whole programming image of `length` bytes.
  virtual Status UpdateFlash(int action, const void* image, unsigned length, UpdateProgress progress, void* ctx) = 0;

 protected:
  ~IUpdate() = default;
};

// Asks a handle for one of its interfaces; null when it has none.
template <class I>
I* QueryAs(ICam& cam, const InterfaceId& id) {
  void* out = nullptr;
  if (cam.QueryInterface(id.data(), &out) != kOk) return nullptr;
  return static_cast<I*>(out);
}

inline ICam* AsCam(KovalinderHandle h) { return reinterpret_cast<ICam*>(h); }
inline KovalinderHandle AsHandle(ICam* cam) { return reinterpret_cast<KovalinderHandle>(cam); }

}  // namespace kov
