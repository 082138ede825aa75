// The frame information record that travels with every frame buffer from the camera
// unit to the application. Bytes 0..103 are public (the V2, V3 and V4 records of
// kovalinder.h are its leading 24, 40 and 104 bytes); bytes 104..111 stay inside.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "kovalinder.h"

namespace kov {

// Bits of FrameInfo::flag.
inline constexpr uint32_t kFrameSeqValid = KOVALINDER_FRAMEINFO_FLAG_SEQ;
inline constexpr uint32_t kFrameTimestampValid = KOVALINDER_FRAMEINFO_FLAG_TIMESTAMP;
inline constexpr uint32_t kFrameExpoTimeValid = KOVALINDER_FRAMEINFO_FLAG_EXPOTIME;
inline constexpr uint32_t kFrameExpoGainValid = KOVALINDER_FRAMEINFO_FLAG_EXPOGAIN;
inline constexpr uint32_t kFrameGpsValid = KOVALINDER_FRAMEINFO_FLAG_GPS;
inline constexpr uint32_t kFrameFvLumValid = KOVALINDER_FRAMEINFO_FLAG_FV_LUM;
// Devices that mark dark frames average only marked frames into the dark field.
inline constexpr uint32_t kFrameDarkMark = KOVALINDER_FRAMEINFO_FLAG_DARK;
inline constexpr uint32_t kFrameStillFromVideo = KOVALINDER_FRAMEINFO_FLAG_STILL;

// Sizes of the public forms the exports copy out.
inline constexpr size_t kFrameInfoV2Bytes = 24;
inline constexpr size_t kFrameInfoV3Bytes = 40;
inline constexpr size_t kFrameInfoV4Bytes = 104;

// Reserved fields stay 0. The record is handed out as bytes, and those are little-endian.
static_assert(std::endian::native == std::endian::little);

struct FrameInfo {
  uint32_t width;      // delivered image, pixels, after crop, binning and rotation
  uint32_t height;     // pixels
  uint32_t flag;       // kFrame* bits
  uint32_t seq;        // frame number from the camera's trailer
  uint64_t timestamp;  // camera time, microseconds (ticks / ticks per microsecond)
  uint32_t reserved1;
  uint32_t expotime;  // exposure the frame was taken with, microseconds
  uint16_t expogain;  // gain the frame was taken with, percent
  uint16_t reserved2;
  uint32_t reserved3;
  uint32_t reserved4;
  uint32_t lum;  // camera-reported figure, logged as "lum"
  uint64_t fv;   // camera-reported figure, logged as "fv"
  uint8_t reserved5[16];
  uint64_t utcstart;   // start of exposure, UTC nanoseconds since 1970-01-01
  uint64_t utcend;     // end of exposure, same unit
  int32_t longitude;   // millionths of a degree, west negative
  int32_t latitude;    // millionths of a degree, south negative
  int32_t altitude;    // thousandths of a metre
  uint16_t satellite;  // satellites used by the GPS receiver
  uint16_t reserved6;
  // Internal from here on.
  int32_t cameraBrightness;      // average of the AE rectangle measured by the camera; < 0: none
  int32_t cameraPeakBrightness;  // peak average, same use
};

static_assert(offsetof(FrameInfo, width) == 0);
static_assert(offsetof(FrameInfo, height) == 4);
static_assert(offsetof(FrameInfo, flag) == 8);
static_assert(offsetof(FrameInfo, seq) == 12);
static_assert(offsetof(FrameInfo, timestamp) == 16);
static_assert(offsetof(FrameInfo, reserved1) == 24);
static_assert(offsetof(FrameInfo, expotime) == 28);
static_assert(offsetof(FrameInfo, expogain) == 32);
static_assert(offsetof(FrameInfo, reserved2) == 34);
static_assert(offsetof(FrameInfo, reserved3) == 36);
static_assert(offsetof(FrameInfo, reserved4) == 40);
static_assert(offsetof(FrameInfo, lum) == 44);
static_assert(offsetof(FrameInfo, fv) == 48);
static_assert(offsetof(FrameInfo, reserved5) == 56);
static_assert(offsetof(FrameInfo, utcstart) == 72);
static_assert(offsetof(FrameInfo, utcend) == 80);
static_assert(offsetof(FrameInfo, longitude) == 88);
static_assert(offsetof(FrameInfo, latitude) == 92);
static_assert(offsetof(FrameInfo, altitude) == 96);
static_assert(offsetof(FrameInfo, satellite) == 100);
static_assert(offsetof(FrameInfo, reserved6) == 102);
static_assert(offsetof(FrameInfo, cameraBrightness) == kFrameInfoV4Bytes);
static_assert(offsetof(FrameInfo, cameraPeakBrightness) == 108);
static_assert(sizeof(FrameInfo) == 112);

}  // namespace kov
