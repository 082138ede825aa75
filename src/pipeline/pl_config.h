// The parameter block of the pipeline object: every processing setting that the
// application's calls end up in. Presets store it as its 200 bytes, so its layout is
// fixed; the bytes that no field names are kept as they come.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kov::pipeline {

// A rectangle in 1/10^7 of the frame's width and height.
struct FractionRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};
inline constexpr FractionRect kDefaultFractionRect{4000000, 4000000, 6000000, 6000000};
inline constexpr int32_t kFractionUnit = 10000000;

// White balance: temperature and tint in temperature/tint mode, three gains (1..255,
// 128 neutral) in RGB-gain mode.
union WhiteBalanceField {
  struct {
    int32_t temperature;  // K
    int32_t tint;
  } tt;
  struct {
    uint16_t r;
    uint16_t g;
    uint32_t b;
  } rgb;
};

// Bits of PLConfigT::flags.
inline constexpr uint32_t kCfgNegative = 0x1;
inline constexpr uint32_t kCfgRotate90 = 0x8;
inline constexpr uint32_t kCfgRotate180 = 0x10;
inline constexpr uint32_t kCfgRotate270 = 0x20;
inline constexpr uint32_t kCfgRotateMask = kCfgRotate90 | kCfgRotate180 | kCfgRotate270;
inline constexpr uint32_t kCfgConversionGainLow = 0x40;
inline constexpr uint32_t kCfgToneMapping1 = 0x80;
inline constexpr uint32_t kCfgToneMapping2 = 0x100;
inline constexpr uint32_t kCfgConversionGainHigh = 0x200;
inline constexpr uint32_t kCfgDefectCorrection = 0x1000;
inline constexpr uint32_t kCfgLowNoise = 0x4000;
inline constexpr uint32_t kCfgDefaultFlags = kCfgToneMapping2 | kCfgDefectCorrection;

// Bit of PLConfigT::switches that lets the frame bodies apply the application's linear table.
inline constexpr uint8_t kSwitchLinearTable = 0x4;

struct PLConfigT {
  uint8_t switches;   // 255 after creation
  uint8_t aeTarget;   // 16..220
  uint16_t gain;      // percent
  uint32_t aeMode;    // 0 off, 1 continuous, 2 once
  uint32_t exposure;  // us
  int32_t hue;        // degrees
  int32_t saturation;
  int32_t brightness;
  int32_t contrast;
  int32_t gamma;  // percent
  uint8_t monochrome;
  uint8_t aePercent;
  uint8_t videoDemosaic;
  uint8_t stillDemosaic;
  uint8_t mirror;  // 0..3
  uint8_t antiShutter;
  uint8_t defectT1;  // percent
  uint8_t defectT2;
  WhiteBalanceField wb;
  uint8_t levelLow[4];
  uint8_t levelHigh[4];
  FractionRect aeRect;
  FractionRect awbRect;
  uint8_t vignetting;
  uint8_t unused89;
  uint16_t expoTimeDamp;  // per mille
  uint16_t overexposure;
  uint8_t unused94[2];
  double vignetAmount;    // -100..100
  double vignetMidpoint;  // 0..0.25
  uint8_t mains;          // 0 60 Hz, 1 50 Hz, 2 no correction
  uint8_t unused113;
  uint16_t expoGainDamp;  // per mille
  uint32_t flags;         // kCfg* bits
  FractionRect abbRect;
  uint16_t blackBalance[3];  // R, G, B offsets
  uint8_t unused142[2];
  uint8_t aePolicy;  // 0..3
  uint8_t unused145[7];
  uint32_t aeThreshold;
  uint32_t aeThresholdTrigger;
  uint8_t unused160[8];
  uint32_t pseudoStart;
  uint32_t pseudoEnd;
  uint8_t pseudoPalette;
  uint8_t unused177[3];
  int32_t awbContinuous;
  uint8_t unused184[16];

  // Tone mapping mode read from the flag word: 1 whenever 0x80 is set, else 2 with 0x100.
  constexpr uint32_t toneMapping() const { return (flags & kCfgToneMapping1) ? 1 : (flags & kCfgToneMapping2) ? 2 : 0; }
};

static_assert(sizeof(PLConfigT) == 200);
static_assert(offsetof(PLConfigT, aeTarget) == 1);
static_assert(offsetof(PLConfigT, gain) == 2);
static_assert(offsetof(PLConfigT, aeMode) == 4);
static_assert(offsetof(PLConfigT, exposure) == 8);
static_assert(offsetof(PLConfigT, hue) == 12);
static_assert(offsetof(PLConfigT, gamma) == 28);
static_assert(offsetof(PLConfigT, monochrome) == 32);
static_assert(offsetof(PLConfigT, defectT2) == 39);
static_assert(offsetof(PLConfigT, wb) == 40);
static_assert(offsetof(PLConfigT, levelLow) == 48);
static_assert(offsetof(PLConfigT, levelHigh) == 52);
static_assert(offsetof(PLConfigT, aeRect) == 56);
static_assert(offsetof(PLConfigT, awbRect) == 72);
static_assert(offsetof(PLConfigT, vignetting) == 88);
static_assert(offsetof(PLConfigT, expoTimeDamp) == 90);
static_assert(offsetof(PLConfigT, overexposure) == 92);
static_assert(offsetof(PLConfigT, vignetAmount) == 96);
static_assert(offsetof(PLConfigT, vignetMidpoint) == 104);
static_assert(offsetof(PLConfigT, mains) == 112);
static_assert(offsetof(PLConfigT, expoGainDamp) == 114);
static_assert(offsetof(PLConfigT, flags) == 116);
static_assert(offsetof(PLConfigT, abbRect) == 120);
static_assert(offsetof(PLConfigT, blackBalance) == 136);
static_assert(offsetof(PLConfigT, aePolicy) == 144);
static_assert(offsetof(PLConfigT, aeThreshold) == 152);
static_assert(offsetof(PLConfigT, aeThresholdTrigger) == 156);
static_assert(offsetof(PLConfigT, pseudoStart) == 168);
static_assert(offsetof(PLConfigT, pseudoEnd) == 172);
static_assert(offsetof(PLConfigT, pseudoPalette) == 176);
static_assert(offsetof(PLConfigT, awbContinuous) == 180);

}  // namespace kov::pipeline
