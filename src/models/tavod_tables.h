// The TavoD sensor's register tables, as (sensor register, 8-bit value) rows, and
// the bridge's per-resolution figures. The mode tables are known only in part: the
// known rows go out in their order and the rest is not invented.
#pragma once

#include <cstdint>

#include "models/unit.h"

namespace kov::models::tavod {

using transport::RegPair;

// Sensor registers.
inline constexpr uint16_t kSensorMode = 0x0200;  // 0x04 run, 0x06 long exposure, 1 standby
inline constexpr uint16_t kShutterLow = 0x0207, kShutterHigh = 0x0208;
inline constexpr uint16_t kReadout = 0x0202;  // 0xA1 normal, 0xA5 long exposure
inline constexpr uint16_t kStartRowLow = 0x020E, kStartRowHigh = 0x020F;
inline constexpr uint16_t kRowsLow = 0x0210, kRowsHigh = 0x0211;
inline constexpr uint16_t kBlackLow = 0x024A, kBlackHigh = 0x024B;
inline constexpr uint16_t kGainA = 0x0275, kGainB = 0x0277;  // each a low and a high byte

// The first of the sensor's rows that the window counts from.
inline constexpr uint32_t kFirstRow = 51;
// Exposure lines per microsecond of line length: the line length counts 1/36 us.
inline constexpr uint32_t kTicksPerMicro = 36;

// The start table of the first bridge.
inline constexpr RegPair kStart1[] = {
    {0x0216, 0}, {0x0218, 0},    {0x0219, 0}, {0x021B, 0}, {0x021C, 0},    {0x021D, 0},    {0x021E, 0},
    {0x0220, 0}, {0x0221, 0},    {0x0232, 0}, {0x0236, 0}, {0x0237, 0},    {0x0239, 0},    {0x023A, 0},
    {0x024F, 2}, {0x0251, 0xF2}, {0x0252, 4}, {0x0255, 0}, {0x02EE, 0x0F}, {0x02B0, 0x40}, {0x02EC, 0x95}};
// The start table both bridges send.
inline constexpr RegPair kStart2[] = {{0x024A, 0},    {0x024B, 0},    {0x0209, 8}, {0x0202, 0xA1}, {0x0212, 0},
                                      {0x028E, 0x12}, {0x0293, 0x70}, {0x02A2, 0}, {0x0458, 0x12}};

// Conversion gain, at resolutions 0 to 2.
inline constexpr RegPair kGainHigh[] = {{0x03DE, 0xDA}, {0x03DF, 0},    {0x0500, 0x4D}, {0x0502, 0xAD},
                                        {0x050A, 0x86}, {0x050B, 0x10}, {0x050C, 0x0E}, {0x050D, 0x11}};
inline constexpr RegPair kGainLow[] = {{0x03DE, 0x84}, {0x03DF, 1}, {0x0500, 0}, {0x0502, 0},
                                       {0x050A, 0},    {0x050B, 0}, {0x050C, 0}, {0x050D, 0}};

// Mode table W (resolutions 0 to 2): 55 rows from 0x0201 to 0x050D.
inline constexpr RegPair kModeWRows[] = {{0x0201, 1},    {0x0234, 0xF9}, {0x023B, 0x10}, {0x023C, 3},
                                         {0x03DE, 0x84}, {0x03DF, 1},    {0x0500, 0},    {0x0502, 0},
                                         {0x050A, 0},    {0x050B, 0},    {0x050C, 0},    {0x050D, 0}};
// Mode table N (resolutions 3 and 4, which differ in the first row): the rows of W
// without 0x023B, 0x0266, 0x02A4 and 0x02A6.
inline constexpr RegPair kModeN3Rows[] = {{0x0201, 0x0B}, {0x0234, 0xF3}, {0x03DE, 0x81}};
inline constexpr RegPair kModeN4Rows[] = {{0x0201, 0x0F}, {0x0234, 0xF3}, {0x03DE, 0x81}};
// The V4 bridge's table N adds 0x023B and 0x0266 back, each 0.
inline constexpr RegPair kModeN3V4Rows[] = {{0x0201, 0x0B}, {0x0234, 0xF3}, {0x023B, 0}, {0x0266, 0}, {0x03DE, 0x81}};
inline constexpr RegPair kModeN4V4Rows[] = {{0x0201, 0x0F}, {0x0234, 0xF3}, {0x023B, 0}, {0x0266, 0}, {0x03DE, 0x81}};

inline constexpr RegisterTable kModeW{kModeWRows, 55};
inline constexpr RegisterTable kModeN3{kModeN3Rows, 51};
inline constexpr RegisterTable kModeN4{kModeN4Rows, 51};
inline constexpr RegisterTable kModeN3V4{kModeN3V4Rows, 53};
inline constexpr RegisterTable kModeN4V4{kModeN4V4Rows, 53};

// The row factor of the window's first row by resolution (indices above 4: 1).
inline constexpr uint32_t LineFactor(uint8_t resolution) {
  constexpr uint32_t kFactor[] = {1, 1, 2, 3, 9};
  return resolution < 5 ? kFactor[resolution] : 1;
}

// The row of a speed table: resolutions 0 and 1 share one, indices above 4 take 4's.
inline constexpr unsigned SpeedRow(uint8_t resolution) {
  return resolution <= 1 ? 0 : resolution >= 4 ? 3 : resolution - 1u;
}

// Line lengths by speed row and level (levels from 3 on take the last column).
inline constexpr uint16_t kLineSlow[4][4] = {
    {16000, 11288, 9030, 5644}, {7000, 5974, 3584, 2800}, {4000, 3336, 2212, 1844}, {1168, 956, 716, 584}};
inline constexpr uint16_t kLineFast[4][4] = {
    {1000, 752, 600, 500}, {752, 644, 564, 486}, {666, 532, 442, 352}, {762, 542, 422, 352}};
inline constexpr uint16_t kLineFastV4[4][4] = {
    {1060, 752, 600, 530}, {752, 644, 564, 486}, {792, 666, 534, 396}, {792, 636, 508, 396}};

// Where the bridge's crop starts by resolution: a column offset added to the
// region's x and the first row (indices above 4 as resolution 0).
struct CropOrigin {
  uint16_t x, y;
};
inline constexpr CropOrigin kCrop[5] = {{72, 0x17}, {732, 0x17}, {36, 0x0B}, {24, 9}, {8, 9}};
inline constexpr CropOrigin kCropV4[5] = {{72, 23}, {732, 23}, {36, 11}, {28, 9}, {12, 9}};
inline constexpr CropOrigin Crop(const CropOrigin (&table)[5], uint8_t resolution) {
  return table[resolution < 5 ? resolution : 0];
}

// The frame's lines for an exposure, a line length and a frame base: shutter and
// frame length.
struct ExposureLines {
  uint32_t shutter;
  uint32_t frameLength;
};
inline ExposureLines PlanExposure(uint32_t micros, uint32_t lineLength, uint32_t frameBase) {
  uint64_t lines = 0;
  if (lineLength != 0) {
    const uint64_t q = (uint64_t{micros} * kTicksPerMicro + lineLength / 2) / lineLength;
    lines = q > UINT32_MAX ? 0 : q;
  }
  const uint64_t l = lines < 2 ? 2 : lines;
  if (l < frameBase - 2u) return {static_cast<uint32_t>(frameBase - l), frameBase};
  return {2, l + 2 > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(l + 2)};
}

// The frame base: the region's rows and the sensor's margin (twice the rows at the
// 2 x 2 binned resolution).
inline constexpr uint32_t FrameBase(uint8_t resolution, uint32_t frameHeight) {
  return resolution == 2 ? 2 * frameHeight + 40 : frameHeight + 34;
}

// A sensor register as the bridge's sensor-port write.
inline constexpr RegPair SensorPort(uint16_t reg, uint32_t value) {
  return {static_cast<uint16_t>(0x1000 | reg >> 8), static_cast<uint16_t>((reg & 0xFF) << 8 | (value & 0xFF))};
}

}  // namespace kov::models::tavod
