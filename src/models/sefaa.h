// The SefaA cameras: a colour 6064 x 4040 sensor with 5.94 um pixels behind the
// bridge of the TavoE family (board id 0x1291 at 0xFFFF), on two board generations.
// The first board takes single register writes and (register, value) bulks; the V4
// board has the other register map, the frame memory (DDR) and the (bus id,
// register, value) bulk form of the TavoE V4 board. Both reach the sensor's pages
// through bridge registers 0x1000 + page, count exposure in lines of a 72 MHz clock
// (36 with low noise) and end a frame with a 68-byte trailer.
//
// Classes: CSefaAC (first generation), CSefaACV4 (V4).
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "models/tavoe_bridge.h"
#include "models/unit.h"

namespace kov::models {

namespace sefaa {

// The exposure registers' values for an exposure, a line length and a mode height.
struct ExposurePlan {
  uint32_t frame = 0;  // frame length in lines
  uint32_t shs = 0;    // shutter start, in two-line steps
};
ExposurePlan PlanExposure(uint32_t micros, uint32_t lineLength, uint32_t modeHeight, uint8_t resolution, bool lowNoise);
// The frame period value of each board, wrapping below zero as the bridge expects.
uint64_t PeriodFirst(const ExposurePlan& plan, uint32_t lineLength, bool lowNoise);
uint64_t PeriodV4(const ExposurePlan& plan, uint32_t lineLength, uint32_t modeHeight);

// The line length of a speed level, as the register takes it.
uint16_t LineLengthFirst(uint16_t level, uint8_t resolution, bool fastLink, bool wide);
uint16_t LineLengthV4(uint16_t level, uint8_t resolution, bool fastLink, bool wide);

}  // namespace sefaa

// What both generations share: the gain, black-level and conversion-gain writes,
// the sensor's window and the exposure arithmetic.
template <class Unit>
class SefaAUnit : public BridgeUnit<Unit> {
 public:
  using BridgeUnit<Unit>::BridgeUnit;

  Status bSetConversionGain(uint8_t value) override;
  Status bSetBlackLevel(uint16_t value) override;

 protected:
  // The exposure registers' values under sequenceMutex().
  sefaa::ExposurePlan planLocked(uint32_t micros, bool quiet) const;
  // The six sensor writes of a gain, and the three of a conversion gain.
  std::vector<transport::RegPair> gainWrites(uint16_t percent) const;
  static std::vector<transport::RegPair> conversionGainWrites(bool high);
  // The sensor's window writes: first row and height.
  std::vector<transport::RegPair> windowWrites(uint16_t height, uint16_t y) const;
  // The region as the mode writer takes it: an all-zero rectangle is the whole row.
  transport::Region resolved(const transport::Region& region) const;
  // The conversion gain again and the current gain pushed again, after a mode change.
  void reapplyGain();
};

// --- First generation ---

class CSefaAC : public BridgeGen1<SefaAUnit<CSefaAC>> {
 public:
  CSefaAC(const char* id, Implcfg* cfg, const Model* model);

  Status bSetExpoTime(uint32_t micros) override;
  Status bSetExpoGain(uint16_t percent) override;
  Status bSetSpeed(uint16_t level) override;
  Status bReconfigure(bool wide) override;
  Status bTrigger(uint16_t count) override;
  Status bApplyStill(uint8_t mode) override;

  // The window (16-bit values), then the speed again.
  Status WriteMode(uint16_t width, uint16_t height, uint16_t x, uint16_t y);
  // The preparation, the resolution's mode table and its whole window, then the run.
  Status InitMode() { return initMode(transport::Region{}); }
  Status SensorStart() { return InitMode(); }

 private:
  // The same with the window given (all zero: the whole row).
  Status initMode(const transport::Region& window);
};

// --- V4 ---

class CSefaACV4 : public BridgeV4<SefaAUnit<CSefaACV4>> {
 public:
  CSefaACV4(const char* id, Implcfg* cfg, const Model* model);

  uint64_t GetCaps() override;
  Status bSetExpoTime(uint32_t micros) override;
  Status bSetExpoGain(uint16_t percent) override;
  Status bSetSpeed(uint16_t level) override;
  Status bReconfigure(bool wide) override;
  Status bTrigger(uint16_t count) override;
  int32_t GetTecVoltage() override;
  Status bApplyStill(uint8_t mode) override;
  Status RoiFromRect(const transport::Region& region) override { return roiFromRect(region); }

  // The board sends no GPS block.
  Status WriteFrameSize(uint32_t width, uint32_t height) { return writeFrameSize(width, height, false); }
  Status WriteMode(uint16_t width, uint16_t height, uint16_t x, uint16_t y);
  Status InitMode();
  Status AfterOpen();
  Status SensorStart() { return InitMode(); }

 private:
  // The partial-height switch, then the window.
  Status roiFromRect(const transport::Region& region);
};

}  // namespace kov::models
