// The abstract device: every camera and accessory is one object whose device side
// derives from Cam. The handle and the pipeline call a device only through these
// virtual operations; the defaults answer "not implemented" unless said otherwise,
// and the sensor drivers and accessories override what their devices can do.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"

namespace kov::transport {

class CIo;  // the IO lines of the devices that carry them

// A region of the sensor in pixels; all zero means the whole current resolution.
struct Region {
  uint32_t left = 0;
  uint32_t top = 0;
  uint32_t right = 0;
  uint32_t bottom = 0;
  bool operator==(const Region&) const = default;
  bool whole() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
};

// Device events raised to the handle: (event code, value, data).
using DeviceEventCallback = std::function<void(uint32_t event, uint32_t value, uint64_t data)>;

// The 17 register words of a level-range record and its values.
struct LevelRangeRecord {
  uint16_t reg[17] = {};
  uint16_t value[17] = {};
};

class Cam {
 public:
  virtual ~Cam() = default;
  Cam(const Cam&) = delete;
  Cam& operator=(const Cam&) = delete;

  // --- Stream and open ---
  virtual uint64_t GetCaps() { return 0; }
  virtual bool IsOpen() = 0;
  virtual bool IsStreamReady() { return false; }
  virtual Status bStreamOpen() { return kNotImplemented; }
  virtual Status OnFirstOpen() { return kOk; }
  virtual void OnClose() {}
  virtual Status bStreamBuffers() { return kFalse; }
  virtual Status bStreamGiveBuffer(void*) { return kNotImplemented; }
  virtual Status bStreamInterrupt() { return kOk; }
  virtual Status bDeviceReset() = 0;
  virtual Status bIspEn(bool on) = 0;

  // --- Exposure, gain, speed ---
  virtual Status bSetExpoTime(uint32_t) { return kNotImplemented; }
  virtual Status bSetExpoGain(uint16_t) { return kNotImplemented; }
  virtual Status bSetExpoBoth(uint32_t, uint16_t) { return kNotImplemented; }
  virtual Status bSetSpeed(uint16_t) { return kNotImplemented; }
  virtual uint32_t bReadDefect(std::vector<uint8_t>& block) = 0;
  virtual Status bPreStart() { return kFalse; }
  // Sets the sensor up again for the other sample width; answers the failure.
  virtual Status bReconfigure(bool) { return kNotImplemented; }
  virtual void OnPixelFormat(uint8_t) {}
  // Switches the frame counter for the trigger mode just stored; answers the first
  // failed request.
  virtual Status OnTriggerMode(uint8_t) { return kOk; }
  virtual Status bTrigger(uint16_t) { return kNotImplemented; }

  // --- Region ---
  virtual Region RoiAlign(const Region& region) = 0;
  virtual Status bWriteRoi(const Region&) { return kNotImplemented; }
  virtual Status bWriteRoi(const Region*, uint32_t, const Region&) { return kNotImplemented; }
  virtual Status bSetRoiN(const Region*, uint32_t) { return kNotImplemented; }
  virtual Status bSetLED(uint8_t led, uint8_t state, uint16_t period) = 0;

  // --- Device memory ---
  virtual Status bRdEEPROM(uint32_t address, uint8_t* buffer, uint32_t length) = 0;
  virtual Status bWrEEPROM(uint32_t address, const uint8_t* buffer, uint32_t length) = 0;
  virtual Status GetEEPROMSize() = 0;
  virtual Status bRwcFlash(uint32_t, uint32_t, uint32_t, uint8_t*) { return kNotImplemented; }

  // --- Sensor settings ---
  virtual Status bSetBinSkip(uint8_t) { return kNotImplemented; }
  virtual Status bSetHeat(uint16_t) { return kNotImplemented; }
  virtual Status bSetTEC(uint32_t) { return kNotImplemented; }
  virtual Status bSetTecTarget(int32_t) { return kNotImplemented; }
  virtual Status bSetFan(uint16_t) { return kNotImplemented; }
  virtual Status bSetConversionGain(uint8_t) { return kNotImplemented; }
  virtual Status bSetBlackLevel(uint16_t) { return kNotImplemented; }
  virtual Status bGetTemperature(int16_t*) { return kNotImplemented; }
  virtual Status bSetStillMode(uint8_t) { return kNotImplemented; }

  // --- In-camera image processor ---
  virtual Status bIspSetWB(const int32_t gains[3]) = 0;
  virtual Status bIspSetBB(const uint16_t offsets[3]) = 0;
  virtual Status bIspSetMatrix(const double matrix[9]) = 0;
  virtual Status bIspSetAWBRect(uint16_t x, uint16_t y, uint16_t w, uint16_t h) = 0;
  virtual Status bIspSetAERect(uint16_t x, uint16_t y, uint16_t w, uint16_t h) = 0;
  virtual Status bIspSetABBRect(uint16_t x, uint16_t y, uint16_t w, uint16_t h) = 0;
  virtual Status bIspSetGamma(const uint16_t* table, uint8_t bitDepth) = 0;
  virtual Status bPause(bool on) = 0;
  virtual Status bFlush() = 0;
  virtual Status bSetDdrRealtime(uint8_t value) = 0;
  virtual uint32_t GetPreciseRateMax() { return 0; }
  virtual uint32_t GetPreciseRateMin() { return 1; }
  virtual Status bSetPrecise(uint32_t) { return kNotImplemented; }
  virtual Status bSetBandwidth(uint32_t, bool) { return kNotImplemented; }
  virtual Status bSetUsm(uint16_t, uint8_t, uint8_t) { return kNotImplemented; }
  virtual Status bSetDenoise(uint8_t) { return kNotImplemented; }
  virtual Status bReload() { return kNotImplemented; }
  virtual Status bSetAePercent(uint8_t) { return kNotImplemented; }
  virtual Status bSetAntiShutter(uint8_t) { return kNotImplemented; }
  virtual Status bSetGlobalReset(uint8_t) { return kNotImplemented; }
  virtual Status GetSequencerMode(uint8_t*) { return kNotImplemented; }
  virtual Status bSetSeqExpoTime(uint32_t, uint32_t) { return kNotImplemented; }
  virtual Status bSetSeqExpoGain(uint32_t, uint16_t) { return kNotImplemented; }

  // --- Heartbeat and hardware events ---
  virtual Status GetHeartbeat(uint16_t*) { return kNotImplemented; }
  virtual Status bSetHeartbeat(uint16_t) { return kNotImplemented; }
  virtual Status IsHeartbeat(uint16_t n) = 0;
  virtual Status bSetHwEvent(uint16_t a, uint16_t b) = 0;
  virtual Status bSetInitParam(uint16_t value) = 0;

  // --- Level range ---
  virtual Status bEnableLevelRange(bool) { return kNotImplemented; }
  // The last four values of a level-range record, from its aligned region; both stay 0
  // unless a device class knows them.
  virtual void SetLevelRangeHook(const Region& /*region*/, uint32_t& /*first*/, uint32_t& /*second*/) {}
  virtual uint32_t GetLevelRangeN() { return 4; }
  virtual Status bWriteLevelRange(uint16_t, const Region*, const uint16_t*, const uint16_t*) { return kNotImplemented; }
  virtual int32_t GetLinkValue() { return kNotImplemented; }

  // --- Pipes, UART, ST4 ---
  virtual Status bFeedPipe(uint32_t) { return kNotImplemented; }
  virtual Status bReadPipe(uint8_t, uint8_t*, int32_t, const std::atomic<bool>*) { return kNotImplemented; }
  virtual Status bWritePipe(uint8_t, const uint8_t*, int32_t) { return kNotImplemented; }
  virtual Status bWriteUART(const uint8_t*, uint16_t) { return kNotImplemented; }
  virtual Status bReadUART(uint8_t*, uint16_t) { return kNotImplemented; }
  virtual Status bST4Guide(uint32_t, uint32_t) { return kNotImplemented; }
  virtual Status bST4State() { return kOk; }
  virtual uint32_t GetFocusPos() { return 0; }

  // --- HDR and defects ---
  virtual Status bSetHdrKB(uint16_t, uint16_t) { return kNotImplemented; }
  virtual Status bSetHdrThreshold(uint16_t) { return kNotImplemented; }
  virtual Status bWriteDefect(uint32_t, const uint8_t*) { return kNotImplemented; }
  virtual Status bReadDefect(uint32_t, uint8_t*) { return kNotImplemented; }

  // --- Registers and named values ---
  virtual Status bWriteReg(uint16_t, uint16_t) { return kNotImplemented; }
  virtual Status bReadReg(uint16_t, uint16_t*) { return kNotImplemented; }
  virtual Status bSetReadoutMode(uint8_t) { return kNotImplemented; }
  virtual Status bReadPtr(const char*, void*, int32_t) { return kNotImplemented; }
  virtual Status bWritePtr(const char*, const void*, int32_t) { return kNotImplemented; }
  virtual uint32_t MapValue(uint32_t value) { return value; }
  virtual Status bSetDynamicDefect(uint16_t, uint16_t) { return kNotImplemented; }

  // --- Hardware auto exposure ---
  virtual Status bSetAEMode(uint8_t) { return kNotImplemented; }
  virtual Status bSetAETarget(uint16_t) { return kNotImplemented; }
  virtual Status bSetAEPolicy(uint8_t) { return kNotImplemented; }
  virtual Status bSetAETimeRange(uint32_t, uint32_t) { return kNotImplemented; }
  virtual Status bSetAEGainRange(uint16_t, uint16_t) { return kNotImplemented; }
  virtual Status bSetAEThreshold(uint8_t) { return kNotImplemented; }
  virtual Status bSetAEPeak(uint8_t) { return kNotImplemented; }
  virtual Status bSetAEDamp(uint16_t, uint16_t) { return kNotImplemented; }
  virtual Status bSetAEOverThreshold(uint16_t) { return kNotImplemented; }
  virtual Status bSetAEOverPolicy(uint16_t) { return kNotImplemented; }
  virtual Status bSetHz(uint8_t) { return kNotImplemented; }

  // --- Further sensor settings and queries the drivers answer ---
  virtual Status bSetHighFullwell() { return kNotImplemented; }
  virtual Status bSetTestPattern(uint32_t) { return kNotImplemented; }
  virtual Status bSetDefectHw(bool) { return kNotImplemented; }
  virtual Status bSetMechanicalShutter(uint8_t) { return kNotImplemented; }
  virtual Status bSetTaillight(uint8_t) { return kNotImplemented; }
  virtual Status bSetLightSource(uint16_t) { return kNotImplemented; }
  virtual Status bSetHdrGain(uint16_t, uint16_t) { return kNotImplemented; }
  virtual Status bSetOverClock(uint32_t) { return kNotImplemented; }
  virtual uint32_t GetOverClock() { return 0; }
  virtual Status bSetModeSeqTimestamp(uint8_t) { return kNotImplemented; }
  virtual Status bResetSensor() { return kNotImplemented; }
  virtual Status bResetSeqTimestamp(uint8_t) { return kNotImplemented; }
  virtual Status bSetSequencer(uint8_t) { return kNotImplemented; }
  virtual Status bSetSequencerLength(uint8_t) { return kNotImplemented; }
  virtual Status bSetSeqNum(uint32_t) { return kNotImplemented; }
  virtual Status bSetMotorPos(uint32_t, uint32_t) { return kNotImplemented; }
  virtual uint32_t GetReadTime() { return 0; }
  virtual uint32_t GetLineLength() { return 0; }
  virtual Status bSetLineLength(uint32_t) { return kNotImplemented; }
  virtual int32_t GetGpsState() { return 0; }
  virtual Status GetPower(uint32_t*) { return kNotImplemented; }
  virtual int32_t GetTecVoltage() { return kNotImplemented; }

  // --- Fields the handle and the drivers share ---
  uint8_t triggerMode() const { return triggerMode_.load(std::memory_order_relaxed); }
  void setTriggerMode(uint8_t mode) { triggerMode_.store(mode, std::memory_order_relaxed); }

  std::atomic<uint16_t> realtime{0};
  std::atomic<uint32_t> noPacketTimeout{0};  // ms; 0 = none
  std::atomic<Status> openStatus{kUnexpected};
  Region region;  // the current region, written by the handle
  uint64_t frameCounters[2] = {0, 0};
  DeviceEventCallback eventCallback;
  // Hardware binning factors in x and y (1 = none); the frame size is divided by them.
  uint8_t hwBinX = 1;
  uint8_t hwBinY = 1;
  // Low nibble the bin, high nibble the skip setting of the sensor.
  uint8_t binSkip = 0;
  // Low seven bits the digital binning factor (1..8; 0 and 1 = none), bit 7 the method.
  uint8_t digitalBinning = 1;
  // The sensor's readout window; all zero = the whole resolution.
  Region readoutWindow;

  // The image processor's offsets of the defect tables: (x, y) pairs, one for all
  // resolutions or one per table or per resolution; none when it moves nothing.
  virtual std::vector<int16_t> GetIspOffset() { return {}; }

  // Pixel formats that need the settings store's option byte at this resolution; empty = none.
  virtual std::vector<uint8_t> GetEpfFormat(uint8_t resolution) {
    (void)resolution;
    return {};
  }

  // Sensor lanes: the second half's low 16 bits are the highest lane value (0 = none).
  virtual std::pair<uint32_t, uint32_t> GetLaneRange() { return {0, 0}; }
  virtual Status bSetLaneNumber(uint32_t) { return kNotImplemented; }
  // A timed trigger: year - 2000, month, day, hour, minute, second, ms, us, ns.
  virtual Status bSetTimedTrigger(uint32_t, const uint16_t[9]) { return kNotImplemented; }
  // The hardware binning settings as "%hhux%hhu" texts; fewer than two: no choice.
  virtual std::vector<std::string> GetBinning() { return {}; }

  // --- Handle operations that reach the device ---
  // The hardware binning methods as texts; their choice goes with the value.
  virtual std::vector<std::string> GetBinningMethod() { return {}; }
  // Applies the hardware binning of the value and method indices.
  virtual Status bSetBinning(uint8_t, uint8_t) { return kNotImplemented; }
  virtual Status bSetXY(int32_t, int32_t) { return kNotImplemented; }
  // The 36-byte self-trigger record as the application gives it.
  virtual Status bSetSelfTrigger(const void*) { return kNotImplemented; }
  virtual Status bSetRoiMode(int32_t, uint32_t, uint32_t) { return kNotImplemented; }
  virtual Status GetRoiMode(int32_t*, uint32_t*, uint32_t*) { return kNotImplemented; }
  // The IO-line object of a device that has IO lines, else null.
  virtual CIo* IoLines() { return nullptr; }
  // Removes the sensor's zero offset in the camera (capability bit 22).
  virtual Status bSetZeroOffset(uint8_t) { return kNotImplemented; }
  // Switches between area and line scan (0 up to the model's largest scan type).
  virtual Status bSetScanType(uint8_t) { return kNotImplemented; }
  // External and software triggers together; the trigger mode is then 2.
  std::atomic<uint8_t> mixedTrigger{0};
  // The stored trigger mode did not reach the camera: the next trigger-mode call sends
  // it again, though it asks for the same mode.
  std::atomic<bool> triggerModeUnsent{false};
  // The AD offset from the EEPROM record, handed to the sensor.
  virtual Status bSetAdOffset(int16_t) { return kNotImplemented; }

  // --- Sensor, board and service settings of the numeric options ---
  virtual Status bSetTriggerCancelMode(uint8_t) { return kNotImplemented; }
  virtual Status bSetBitRange(uint8_t) { return kNotImplemented; }
  virtual Status bSetCDS(uint8_t) { return kNotImplemented; }
  virtual Status bSetLDC(uint8_t) { return kNotImplemented; }
  virtual Status bSetLowPower(uint8_t) { return kNotImplemented; }
  virtual Status bSetOperationMode(uint8_t) { return kNotImplemented; }
  virtual Status bSetTDITriggerMode(uint8_t) { return kNotImplemented; }
  virtual Status bSetTDIStage(uint16_t) { return kNotImplemented; }
  virtual Status bSetFrameInterval(uint32_t) { return kNotImplemented; }
  virtual Status bSetVoltageBias(uint16_t) { return kNotImplemented; }
  virtual Status bSetBlackLevelAuto(uint8_t) { return kNotImplemented; }
  virtual Status bSetAntiBlooming(uint8_t) { return kNotImplemented; }
  virtual Status bSetTecVoltageMax(uint32_t) { return kNotImplemented; }
  // Exposure pre- and post-delay, line pre- and post-delay of the board.
  virtual Status bSetExpoPreDelay(uint32_t) { return kNotImplemented; }
  virtual Status bSetExpoPostDelay(uint32_t) { return kNotImplemented; }
  virtual Status bSetLinePreDelay(uint32_t) { return kNotImplemented; }
  virtual Status bSetLinePostDelay(uint32_t) { return kNotImplemented; }
  virtual Status bSetTimedTriggerNum(uint32_t) { return kNotImplemented; }
  // 1 when the device event is on, 0 when off, or a failure.
  virtual Status GetHwEvent(uint16_t) { return kNotImplemented; }
  virtual Status bSetFocusPos(uint32_t) { return kNotImplemented; }
  virtual Status bSetScanDirection(uint8_t) { return kNotImplemented; }
  virtual Status GetScanDirection(int32_t*) { return kNotImplemented; }
  virtual Status bSetDigitalGain(int32_t) { return kNotImplemented; }
  virtual Status GetDigitalGain(int32_t*) { return kNotImplemented; }
  virtual Status bSetFpncHw(int32_t) { return kNotImplemented; }
  // The device's own reading of the cooler target, in 0.1 degC.
  virtual Status GetTecTarget(int16_t*) { return kNotImplemented; }
  // User sets: how many the device keeps, loading one, saving into one.
  virtual uint32_t GetUserSetCount() { return 0; }
  virtual Status bLoadUserSet(uint32_t) { return kNotImplemented; }
  virtual Status bSaveUserSet(uint32_t) { return kNotImplemented; }
  // Readings whose meaning belongs to the device, by the option code that reads them
  // (57, 76, 77, 129 to 131); -1 or a failure when it has none.
  virtual Status GetDeviceReading(uint32_t, int32_t*) { return kNotImplemented; }

  // The largest frame transfer the device can send, when the model's frame buffer
  // is too small for it; 0 when the model's size holds every frame.
  virtual size_t LargestFrameBytes() { return 0; }

  // Named readings of the device: its up time, the fan's speed, the climate of the
  // sensor chamber and of the surroundings (temperature, then humidity), and the
  // readout, all-rows exposure and scan-period times (-1 when it has none).
  virtual Status GetUptime(int32_t*) { return kNotImplemented; }
  virtual Status GetFanSpeed(int32_t*) { return kNotImplemented; }
  virtual Status GetChamberClimate(uint16_t climate[2]) { return (void)climate, kNotImplemented; }
  virtual Status GetEnvironmentClimate(uint16_t climate[2]) { return (void)climate, kNotImplemented; }
  virtual int32_t GetReadoutTime() { return -1; }
  virtual int32_t GetAllExpoTime() { return -1; }
  virtual int32_t GetScanType() { return -1; }

  // The device's extra pixel formats: up to 8 one-byte format codes into `formats`,
  // answering how many (0: none).
  virtual uint32_t GetAccInfo(uint8_t formats[8]) { return (void)formats, 0; }
  // Reloads a defect table that the camera applies itself.
  virtual Status bResetDefect() { return kNotImplemented; }
  // Front buffers the device keeps for itself beyond the front queue's length.
  virtual uint32_t GetFrontNeed() { return 0; }

 protected:
  Cam() = default;

 private:
  std::atomic<uint8_t> triggerMode_{0};
};

}  // namespace kov::transport
