// The registers that the V4 bridge of the TavoA and TavoD boards has at the same
// places: the frame counter, sample width, mode, frame length, crop, heater, the
// flush pulse and the start.
#pragma once

#include <cstdint>

namespace kov::models::v4bridge {

inline constexpr uint16_t kFrameCounter = 0x0100;  // 0xFFFF free-running, n frames, 0 none
inline constexpr uint16_t kSampleWidth = 0x0200;
inline constexpr uint16_t kModeCode = 0x0400;
inline constexpr uint16_t kFrameLengthHigh = 0x0500;
inline constexpr uint16_t kFrameLengthLow = 0x0600;
inline constexpr uint16_t kCropWidth = 0x0800;  // in units of 4 pixels
inline constexpr uint16_t kCropHeight = 0x0900;
inline constexpr uint16_t kCropX = 0x0A00;
inline constexpr uint16_t kCropY = 0x0B00;
inline constexpr uint16_t kHeaterOn = 0x4D00;
inline constexpr uint16_t kHeaterLevel = 0x4E00;
inline constexpr uint16_t kFlushPulse = 0xB200;
inline constexpr uint16_t kStart = 0xEE00;

inline constexpr uint16_t kFree = 0xFFFF;  // the frame counter's free run

}  // namespace kov::models::v4bridge
