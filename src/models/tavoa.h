// The TavoA cameras: one sensor of 8176 x 5616 pixels (read out whole only by the
// mono camera) behind two bridge generations.
//
// The first generation (CTavoAM, CTavoAC, CTavoACV2) takes one request per sensor or
// bridge register, counts exposure in lines of a 60 MHz clock, crops in the bridge and
// sets the sensor up afresh for every start, format change and software trigger. Its
// boards with a device version of 1024 or more carry a newer bridge, which crops in
// steps of 4 pixels instead of 8 and appends a 68-byte trailer instead of 12 bytes.
//
// The V4 bridge (CTavoAMV4, CTavoACV4) takes most writes as one table of triples,
// counts the frame length and paces the lines itself (in 1/48 us), buffers frames in
// its own memory and lets a frame counter start, stop and trigger them.
//
// Threads as in models/unit.h: register sequences run under sequenceMutex(); the
// steps that call back into the pipeline front (speed, exposure, gain) run outside it.
#pragma once

#include <atomic>
#include <cstdint>

#include "models/unit.h"

namespace kov::models {

// The window of the sensor and the crop of the bridge at one of the two largest
// resolutions, for one camera and bridge.
struct TavoAWindow {
  uint16_t xo, xw;    // sensor columns before the window and added to its end
  uint8_t ysDivisor;  // first sensor row = Y / ysDivisor + ysOffset
  uint8_t ysOffset;
  uint16_t fullHeight;  // rows the window is taken from
  uint8_t d;            // the blanking count is (fullHeight - H) / d
  uint8_t p;
  uint8_t a, b;  // added to the height in the two row-count pairs
  uint8_t k;     // pixels per bridge width unit
  uint8_t p6, p8;
};

// What the three first-generation cameras do differently.
struct TavoA1Variant {
  const char* modelCode;
  UnitTraits traits;
  uint16_t startRegionHeight;
  // The trailer grows to 68 bytes on a new bridge; else it stays at 12.
  bool trailerByVersion;
  // Boards with a device version of 1024 or more carry the new bridge.
  bool newBridgePossible;
  // The mono camera reads its full resolution whole: its frame base and margin there
  // follow the whole height, its exposure has at least 4 lines.
  bool fullHeightAtRes0;
  uint32_t minLines;
  // Gain: doubled while the conversion gain is high; capped at 160 with an analog step.
  bool gainDoublesWithConversionGain;
  bool analogStep;
  // The line lengths of resolutions 0 and 1 are exchanged against the mono camera's.
  bool speedRowsSwapped;
  bool heater;
  // The mono camera's own flush: nothing on an old bridge, statuses not stopping it.
  bool ownFlush;
  // A failed flush ends a software trigger.
  bool triggerFlushFails;
  // The device version is read again at every query.
  bool versionEachQuery;
  // The old bridge takes the frame counts as two words (line word, total) at 0x5C00.
  bool shortFrameWords;
  enum class Preamble : uint8_t { Mono, Colour, ColourV2 } preamble;
  // Minimum region at resolutions 0 and 1.
  uint16_t minWidth[2];
  uint16_t minHeight[2];
  // Windows at resolutions 0 and 1: [new bridge][resolution].
  TavoAWindow window[2][2];
  // The settle pauses at resolution 1 on a slow link, by speed (8-bit, wide).
  uint16_t settleRes1[3][2];
};

const TavoA1Variant* FindTavoA1Variant(const char* modelCode);

// The first generation's driver.
class CTavoA1 : public CameraUnit<CTavoA1> {
 public:
  CTavoA1(const char* id, Implcfg* cfg, const Model* model, const TavoA1Variant& variant);
  ~CTavoA1() override;

  const TavoA1Variant& variant() const { return variant_; }

  // --- Device operations ---
  Status bSetExpoTime(uint32_t micros) override;
  Status bSetExpoGain(uint16_t percent) override;
  Status bSetSpeed(uint16_t level) override;
  // The wide flag is not read: the stored pixel format decides.
  Status bReconfigure(bool wide) override;
  Status OnTriggerMode(uint8_t previous) override;
  Status bTrigger(uint16_t count) override;
  transport::Region RoiAlign(const transport::Region& region) override;
  Status bSetHeat(uint16_t level) override;
  Status bSetTEC(uint32_t on) override;
  Status bSetTecTarget(int32_t target) override;
  Status bSetConversionGain(uint8_t value) override;
  Status bSetBlackLevel(uint16_t level) override;
  Status bGetTemperature(int16_t* tenths) override;
  Status bFlush() override;
  Status bSetDdrRealtime(uint8_t flag) override;
  Status GetDeviceVersion(uint16_t* version) override;
  // The alignment can round a region's right edge past the frame's: such a frame is
  // wider than the resolution.
  size_t LargestFrameBytes() override;

  // --- Unit operations ---
  // Sensor window, bridge crop and frame counts, then the speed step again, which
  // re-sends the line length and the exposure; answers the speed step.
  Status bSetModeRoi(uint16_t width, uint16_t height, uint16_t x, uint16_t y);
  Status WriteMode(uint16_t width, uint16_t height, uint16_t x, uint16_t y) { return bSetModeRoi(width, height, x, y); }
  Status bSetFrameWords(uint32_t width, uint32_t height);
  // Power-up and start of the sensor at the full frame of the current resolution.
  Status bInitSensor();
  Status AfterOpen();
  Status SensorStart() { return bInitSensor(); }
  Status SensorStop();
  // The frame read: the trailer by bridge, and in a trigger mode the stop that waits
  // for the next trigger.
  int ReadFrame(pipeline::FrontBuffer* buffer, uint32_t width, uint32_t height, const std::atomic<bool>* running);

  uint16_t deviceVersion() const { return deviceVersion_; }
  bool newBridge() const { return variant_.newBridgePossible && deviceVersion_ >= 1024; }
  uint16_t regionHeight() const { return regionHeight_; }
  bool triggerPending() const { return triggerPending_; }

 private:
  // Stops, sets the sensor up again, writes the region and runs: the first failure.
  Status restart();
  // The same after the bridge has been stopped: from the sensor set-up on.
  Status resume();
  Status writeRegionAgain();
  Status streamStop();
  bool fastLink() const;
  uint32_t trailerBytes() const;
  uint16_t currentGain();

  const TavoA1Variant& variant_;
  uint16_t deviceVersion_ = 0;
  uint16_t regionHeight_;  // sequenceMutex()
  std::atomic<bool> triggerPending_{false};
};

class CTavoAM : public CTavoA1 {
 public:
  CTavoAM(const char* id, Implcfg* cfg, const Model* model);
};
class CTavoAC : public CTavoA1 {
 public:
  CTavoAC(const char* id, Implcfg* cfg, const Model* model);
};
class CTavoACV2 : public CTavoA1 {
 public:
  CTavoACV2(const char* id, Implcfg* cfg, const Model* model);
};

// The V4 bridge's driver; mono and colour differ only in their records.
class CTavoAV4 : public CameraUnit<CTavoAV4> {
 public:
  CTavoAV4(const char* id, Implcfg* cfg, const Model* model);
  ~CTavoAV4() override;

  // --- Device operations ---
  uint64_t GetCaps() override;
  Status bSetExpoTime(uint32_t micros) override;
  Status bSetExpoGain(uint16_t percent) override;
  Status bSetSpeed(uint16_t level) override;
  Status bReconfigure(bool wide) override;
  Status OnTriggerMode(uint8_t previous) override;
  Status bTrigger(uint16_t count) override;
  Status bSetLED(uint8_t led, uint8_t state, uint16_t period) override;
  Status bSetTaillight(uint8_t state) override;
  Status bSetHeat(uint16_t level) override;
  Status bSetTEC(uint32_t on) override;
  Status bSetTecTarget(int32_t target) override;
  Status bSetFan(uint16_t on) override;
  Status bSetConversionGain(uint8_t value) override;
  Status bSetBlackLevel(uint16_t level) override;
  Status bGetTemperature(int16_t* tenths) override;
  Status bFlush() override;
  Status bSetDdrRealtime(uint8_t flag) override;
  Status GetDeviceVersion(uint16_t* version) override;

  // --- Unit operations ---
  Status bSetModeRoi(uint16_t width, uint16_t height, uint16_t x, uint16_t y);
  Status WriteMode(uint16_t width, uint16_t height, uint16_t x, uint16_t y) { return bSetModeRoi(width, height, x, y); }
  Status bSetFrameWords(uint32_t width, uint32_t height);
  // The mode table of the current resolution, then the full frame.
  Status bSetSensorMode();
  Status AfterOpen();
  Status SensorStart();
  Status SensorStop();

  uint16_t deviceVersion() const { return deviceVersion_; }
  uint16_t longDivider() const { return longDivider_; }
  uint16_t bufferFrames() const { return bufferFrames_; }
  uint32_t regionWidth() const { return regionWidth_; }
  uint32_t regionHeight() const { return regionHeight_; }

 private:
  Status streamStop();
  Status flushPulse();
  bool fastLink() const;

  uint16_t deviceVersion_ = 0;
  uint32_t regionWidth_ = 0;   // sequenceMutex()
  uint32_t regionHeight_ = 0;  // sequenceMutex()
  uint16_t longDivider_ = 0;   // sequenceMutex()
  uint16_t bufferFrames_ = 0;  // sequenceMutex()
};

class CTavoAMV4 : public CTavoAV4 {
 public:
  using CTavoAV4::CTavoAV4;
};
class CTavoACV4 : public CTavoAV4 {
 public:
  using CTavoAV4::CTavoAV4;
};

}  // namespace kov::models
