// The TavoE cameras: a 6224 x 4168 sensor with 3.76 um pixels behind a bridge whose
// board id is 0x1291, on two board generations. The first board takes single
// register writes and (register, value) bulks; the V4 board has another register
// map, a frame memory (DDR) and a bulk form of (bus id, register, value) triples.
// Both reach the sensor's register pages through bridge registers 0x1000 + page,
// count exposure in lines of a 72 MHz clock and end a frame with a 68-byte trailer
// (132 bytes with the GPS block on the mono V4 board's GPS model).
//
// Classes: CTavoEM and CTavoEC (first generation, one code and one set of tables),
// CTavoEMV4 and CTavoECV4 (V4; the colour board differs in its exposure, speed,
// trigger, region and start sequences).
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "models/tavoe_bridge.h"
#include "models/unit.h"

namespace kov::models {

namespace tavoe {

// The exposure registers' values for an exposure, a line length and a mode height.
struct ExposurePlan {
  uint32_t frame = 0;    // frame length in lines
  uint32_t shs = 0;      // shutter start, in readout steps
  uint32_t shutter = 0;  // the same in lines, not halved in two-line steps
  uint64_t period = 0;   // line length x frame - 21,600,000, wrapping below zero
};
ExposurePlan PlanExposure(uint32_t micros, uint32_t lineLength, uint32_t modeHeight, bool oneLineSteps);

// From this gain code on, the sensor's high analogue range.
inline constexpr uint16_t kHighGainCode = 3580;

// The sensor's gain code for a gain in percent (100 = 1x), in its low 16 bits.
uint16_t GainCode(uint16_t percent);
// The analogue range byte and the conversion-gain byte of a gain code.
uint8_t GainRange(uint16_t code);
uint8_t ConversionGainByte(bool high, uint16_t code);

// The base line length of a resolution, before the speed level divides it.
uint32_t BaseLineLength(uint8_t resolution, bool fastLink, bool wide, bool lowNoise);

using bridge::SensorWrite;

}  // namespace tavoe

// What both generations share: the exposure, gain and black level arithmetic and
// the mode tables' choice.
template <class Unit>
class TavoEUnit : public BridgeUnit<Unit> {
 public:
  using BridgeUnit<Unit>::BridgeUnit;

  Status bSetConversionGain(uint8_t value) override;
  Status bSetHighFullwell() override;

 protected:
  // One-line readout steps: the 2 x 2 binned resolution, and full resolution with low noise.
  bool oneLineSteps() const;
  // The current gain in percent, 0 without a pipeline object.
  uint16_t currentGain();
  // The mode table of the current resolution, sample width and noise setting.
  const RegisterTable& modeTable(bool firstGeneration) const;
  // The exposure registers' values under sequenceMutex().
  tavoe::ExposurePlan planLocked(uint32_t micros) const;
  // The line length of a speed level; `saturate` keeps it within the 16-bit register.
  uint32_t lineLengthFor(uint16_t level, bool saturate) const;
  // The six sensor writes of a gain, and the four of a black level.
  std::vector<transport::RegPair> gainWrites(uint16_t percent) const;
  std::vector<transport::RegPair> blackLevelWrites(uint16_t value) const;
};

// --- First generation ---

class TavoE1 : public BridgeGen1<TavoEUnit<TavoE1>> {
 public:
  TavoE1(const char* id, Implcfg* cfg, const Model* model);

  Status bSetExpoTime(uint32_t micros) override;
  Status bSetExpoGain(uint16_t percent) override;
  Status bSetSpeed(uint16_t level) override;
  Status bReconfigure(bool wide) override;
  Status bTrigger(uint16_t count) override;
  Status bSetBlackLevel(uint16_t value) override;
  Status bApplyStill(uint8_t mode) override;

  // The window (16-bit values), then the speed again, whose status is answered after
  // the window's first failure.
  Status WriteMode(uint16_t width, uint16_t height, uint16_t x, uint16_t y);
  // The resolution's mode table and its whole window.
  Status InitMode();
  Status SensorStart();
};

class CTavoEM : public TavoE1 {
 public:
  using TavoE1::TavoE1;
};
class CTavoEC : public TavoE1 {
 public:
  using TavoE1::TavoE1;
};

// --- V4 ---

class TavoEV4 : public BridgeV4<TavoEUnit<TavoEV4>> {
 public:
  TavoEV4(const char* id, Implcfg* cfg, const Model* model, bool colour);

  bool colour() const { return colour_; }

  uint64_t GetCaps() override;
  Status bSetExpoTime(uint32_t micros) override;
  Status bSetExpoGain(uint16_t percent) override;
  Status bSetSpeed(uint16_t level) override;
  Status bReconfigure(bool wide) override;
  // The colour board flushes its frame path before the transfer's flush.
  Status OnTriggerMode(uint8_t) override { return switchTriggerMode(colour_); }
  Status bTrigger(uint16_t count) override;
  uint32_t GetReadTime() override;
  int32_t GetGpsState() override;
  Status bSetBlackLevel(uint16_t value) override;
  Status bApplyStill(uint8_t mode) override;
  Status RoiFromRect(const transport::Region& region) override;

  // The frame size and frame memory registers of a window.
  Status WriteFrameSize(uint32_t width, uint32_t height) {
    return writeFrameSize(width, height, !colour_ && gps_ != 0);
  }
  Status WriteMode(uint16_t width, uint16_t height, uint16_t x, uint16_t y);
  Status InitMode();
  Status AfterOpen();
  Status SensorStart();

  // A frame with the trailer that the board sends: 132 bytes with the GPS block while
  // a receiver answered at open, else 68.
  int ReadFrame(pipeline::FrontBuffer* buffer, uint32_t width, uint32_t height, const std::atomic<bool>* running);

  uint16_t gpsWord() const { return gps_.load(); }

 private:
  bool gpsRecord() const;
  bool flushBracket() const { return colour_ && version() >= 0x500; }
  // The colour board from version 0x500 on: the frame path flushed and run again.
  Status closeBracket();
  Status roiFromRect(const transport::Region& region);

  const bool colour_;
  std::atomic<uint16_t> gps_{0};  // decided at open; 0 = no receiver
  bool partialHeight_ = false;    // sequenceMutex(); colour board only
};

class CTavoEMV4 : public TavoEV4 {
 public:
  CTavoEMV4(const char* id, Implcfg* cfg, const Model* model) : TavoEV4(id, cfg, model, false) {}
};
class CTavoECV4 : public TavoEV4 {
 public:
  CTavoECV4(const char* id, Implcfg* cfg, const Model* model) : TavoEV4(id, cfg, model, true) {}
};

}  // namespace kov::models
