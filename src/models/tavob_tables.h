// The register data of the TavoB cameras: the sensor sequences, the bridge windows of
// each resolution, the line lengths by speed level and what the two bridge generations
// (the first board and the V3 board) do differently. Sensor tables go through the
// bridge's sensor port; bridge tables are FPGA writes. Register 0xFFFF is a pause in
// milliseconds. Every table here is the device's whole sequence.
#pragma once

#include <cstdint>
#include <span>

#include "transport/cusb.h"

namespace kov::models::tavob {

using transport::kPauseRegister;
using transport::RegPair;

// ---- Sequences both generations send ----

// Sensor: out of standby with the black level cleared, at every stream start.
inline constexpr RegPair kSensorWake[] = {{0x2D, 0x1041}, {0x1CC, 0}, {0x2CC, 0}};
// The same after the sensor settled from a read-out change.
inline constexpr RegPair kSensorWakeSettled[] = {{kPauseRegister, 100}, {0x2D, 0x1041}, {0x1CC, 0}, {0x2CC, 0}};

// Bridge: the frame counter stopped and the sensor handed to the run command.
inline constexpr RegPair kRunPrepare[] = {{0x0A00, 0}, {0xB600, 0}, {0xE600, 1}, {0x1200, 5}, {kPauseRegister, 3}};

// Sensor: re-arms the exposure after a frame of a long exposure.
inline constexpr RegPair kLongRearm[] = {{kPauseRegister, 1}, {0x06, 0x73FF}, {kPauseRegister, 1}, {0x11, 0x3C42},
                                         {kPauseRegister, 1}, {0x1C, 0},      {kPauseRegister, 1}, {0x00, 0}};
// Sensor: the re-arm with the exposure start that begins a long exposure.
inline constexpr RegPair kLongStart[] = {{kPauseRegister, 1}, {0x06, 0x73FF}, {kPauseRegister, 1}, {0x11, 0x3C42},
                                         {kPauseRegister, 1}, {0x1C, 0},      {kPauseRegister, 1}, {0x00, 0},
                                         {kPauseRegister, 1}, {0xD600, 0x10}, {kPauseRegister, 1}, {0x05, 0x1000}};

// ---- First board ----

// Bridge: the sensor's read-out path reset after a sample-width change.
inline constexpr RegPair kReadoutReset[] = {
    {0xE600, 1}, {0x2400, 1}, {kPauseRegister, 50}, {0x2800, 1}, {kPauseRegister, 200}};
// Bridge: the gate opened for the long exposure's first frame.
inline constexpr RegPair kLongGate[] = {{0x0A00, 0}, {0x0A00, 1}, {kPauseRegister, 150}};
inline constexpr RegPair kLongHandOver[] = {{0x0A00, 0}, {0xE600, 1}, {0xB600, 1}};
// Sensor: the long exposure's timing.
inline constexpr RegPair kLongTiming[] = {{0x1DC, 0x20}, {0x1DD, 0xDE4}, {0x1CC, 0}, {0x0A, 1}};

// ---- V3 board ----

// Bridge: frames and the transfer path held off before a start.
inline constexpr RegPair kV3Hold[] = {{0x0A00, 0}, {kPauseRegister, 50}, {0x5200, 0}};
inline constexpr RegPair kV3StartGates[] = {{0xB400, 0}, {0xB600, 0}, {0xE800, 0x14}, {kPauseRegister, 20}};
// Bridge: the gate opened for the long exposure's first frame, and closed again.
inline constexpr RegPair kV3LongGate[] = {{0x0A00, 0}, {0x0A00, 1}, {kPauseRegister, 150}, {0x0A00, 0}};
// Sensor: the long exposure's timing (the black level stays).
inline constexpr RegPair kV3LongTiming[] = {{0x1DC, 0x20}, {0x1DD, 0xDE4}, {0x0A, 1}};
// Sensor: arms one frame of a short exposure.
inline constexpr RegPair kV3SingleFrame[] = {
    {0x0A, 1},      {0x1C, 8}, {0x00, 0x53},  {0x0A, 0}, {0x0A, 0},      {0x0A, 0},      {kPauseRegister, 30},
    {0x05, 0x1000}, {0x5F, 7}, {0x61, 0x877}, {0x1C, 8}, {0x11, 0x3C43}, {0x06, 0x7400}, {0x00, 0x173},
    {0x00, 0x173}};

// ---- Windows ----

// The bridge window of a fixed read-out: width and offset in the board's units, the
// rows sent (the image and 20 rows after it), the window's vertical setting in video
// and in a long exposure, and the lines the transfer counts.
struct FixedWindow {
  uint16_t width;
  uint16_t rows;
  uint16_t x;
  uint16_t videoY;
  uint16_t longY;
  uint32_t lines;
};

// The full-resolution window with 8-bit samples follows the region: the sensor rows
// and the bridge offsets around it.
struct RegionWindow {
  uint16_t unit;         // pixels per bridge width unit
  uint16_t xOffset;      // added to x / unit
  uint16_t videoTop;     // sensor 0x2DC is y plus this in video
  uint16_t videoBottom;  // sensor 0x2DD is height + y plus this in video
  uint16_t videoY;       // bridge 0xA800 in video
  uint16_t longY;        // and in a long exposure
  bool rowCount;         // the sensor also takes the rows to read (0x209)
};

// Line lengths by speed level 0..3 for 8-bit and for wide samples; level 4 and above
// take kSlowestLine. Rows: a fast link at resolutions 0, 1, 2, then a slow one.
struct SpeedRow {
  uint16_t narrow[4];
  uint16_t wide[4];
};
inline constexpr uint16_t kSlowestLine = 6440;
// A slow link at resolutions 1 and 2 needs twice the slowest line for wide samples.
inline constexpr uint16_t kSlowestLineSlowWide = 12880;

struct Board {
  const char* name;
  // Exposure: lines of a line length in clock ticks.
  bool integerLines;      // lines worked out in integers at 54 ticks/us, else in doubles at 53.539
  uint16_t fullRowExtra;  // the frame length at full resolution with 8-bit samples: region height + this
  uint16_t frameLengthLowReg;
  uint16_t lineLengthReg;
  double wideGainOffsetDb;  // at full resolution with wide samples; -9 dB elsewhere
  SpeedRow fullSpeed[2];    // full resolution: fast link, slow link
  RegionWindow region;
  FixedWindow fullWide, res1, res2;
  // The footer: where the image starts after a long exposure's frame. A count at or
  // below `footerLimit` moves it down by (expected - count) rows.
  uint8_t footerLimit;
  uint8_t expectedFull, expectedFullWide, expectedRes1, expectedRes2;
};

inline constexpr SpeedRow kSpeedRes1Fast{{1800, 1200, 900, 600}, {1800, 1200, 900, 720}};
inline constexpr SpeedRow kSpeedRes2Fast{{1800, 1200, 960, 600}, {1800, 1200, 960, 600}};
inline constexpr SpeedRow kSpeedRes1Slow{{10800, 7200, 5400, 3600}, {21600, 14400, 10800, 7200}};
inline constexpr SpeedRow kSpeedRes2Slow{{5400, 3600, 2700, 1800}, {10800, 7200, 5400, 3600}};

inline constexpr Board kFirstBoard{
    .name = "first",
    .integerLines = false,
    .fullRowExtra = 101,
    .frameLengthLowReg = 0x5000,
    .lineLengthReg = 0x8000,
    .wideGainOffsetDb = 3,
    .fullSpeed = {{{1980, 1320, 900, 660}, {3960, 2640, 1980, 1320}},
                  {{11880, 10560, 9240, 7920}, {19800, 18480, 17160, 15840}}},
    .region =
        {.unit = 8, .xOffset = 10, .videoTop = 34, .videoBottom = 49, .videoY = 26, .longY = 12, .rowCount = false},
    .fullWide = {.width = 0x244, .rows = 0xDC6, .x = 0x0A, .videoY = 26, .longY = 12, .lines = 3526},
    .res1 = {.width = 0x180, .rows = 0x6EA, .x = 0x11, .videoY = 0x10, .longY = 3, .lines = 1770},
    .res2 = {.width = 0x100, .rows = 0x49C, .x = 0x11, .videoY = 0x10, .longY = 3, .lines = 1180},
    .footerLimit = 17,
    .expectedFull = 18,
    .expectedFullWide = 20,
    .expectedRes1 = 18,
    .expectedRes2 = 16,
};

inline constexpr Board kV3Board{
    .name = "V3",
    .integerLines = true,
    .fullRowExtra = 303,
    .frameLengthLowReg = 0x4100,
    .lineLengthReg = 0x4200,
    .wideGainOffsetDb = 0,
    .fullSpeed = {{{1980, 1320, 900, 660}, {3984, 2648, 2048, 1328}},
                  {{23760, 15840, 10800, 7920}, {47808, 31776, 24576, 15936}}},
    // The long exposure keeps the first board's sensor rows (34 and 49).
    .region = {.unit = 4, .xOffset = 13, .videoTop = 35, .videoBottom = 50, .videoY = 20, .longY = 8, .rowCount = true},
    .fullWide = {.width = 0x488, .rows = 0xDC6, .x = 0x0D, .videoY = 0x16, .longY = 8, .lines = 3526},
    .res1 = {.width = 0x240, .rows = 0x6EA, .x = 0x0F, .videoY = 0x0E, .longY = 1, .lines = 1770},
    .res2 = {.width = 0x180, .rows = 0x49C, .x = 0x0F, .videoY = 0x0E, .longY = 1, .lines = 1180},
    .footerLimit = 12,
    .expectedFull = 15,
    .expectedFullWide = 17,
    .expectedRes1 = 17,
    .expectedRes2 = 15,
};

// The long exposure's sensor rows at full resolution with 8-bit samples, on both boards.
inline constexpr uint16_t kLongTop = 34;
inline constexpr uint16_t kLongBottom = 49;

// The line length a long exposure runs at: fast and wide-sample values by resolution.
inline constexpr uint16_t kLongLine[3][2] = {{660, 1320}, {600, 720}, {600, 600}};

}  // namespace kov::models::tavob
