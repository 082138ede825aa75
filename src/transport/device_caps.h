// The bits of the device's capability word (Cam::GetCaps): what the camera itself can
// do, as the device drivers answer it. Every layer above tests and sets them by these names.
#pragma once

#include <cstdint>

namespace kov::transport::device_caps {

inline constexpr uint64_t kReload = uint64_t{1} << 0;            // the frame memory can be reloaded
inline constexpr uint64_t kTriggerMix = uint64_t{1} << 1;        // external and software triggering together
inline constexpr uint64_t kNoIdentityGamma = uint64_t{1} << 2;   // the camera needs no identity gamma
inline constexpr uint64_t kCameraSharpening = uint64_t{1} << 3;  // sharpening in the camera
inline constexpr uint64_t kTailLight = uint64_t{1} << 4;
inline constexpr uint64_t kDenoise = uint64_t{1} << 5;
inline constexpr uint64_t kLoopTrigger = uint64_t{1} << 6;
inline constexpr uint64_t kExpoBoth = uint64_t{1} << 7;  // exposure and gain in one call; AE percent
inline constexpr uint64_t kAntiShutter = uint64_t{1} << 8;
inline constexpr uint64_t kDelays = uint64_t{1} << 9;
inline constexpr uint64_t kGlobalReset = uint64_t{1} << 10;
inline constexpr uint64_t kSeqExposureKept = uint64_t{1} << 11;  // with a precise rate unset: kept, not sent
inline constexpr uint64_t kLowPower = uint64_t{1} << 12;
inline constexpr uint64_t kReadoutMode = uint64_t{1} << 13;
inline constexpr uint64_t kHdr = uint64_t{1} << 14;
inline constexpr uint64_t kFpncHw = uint64_t{1} << 15;    // fixed-pattern correction in the camera
inline constexpr uint64_t kDefectHw = uint64_t{1} << 16;  // the camera keeps a defect table of its own
inline constexpr uint64_t kCameraBlackBalance = uint64_t{1} << 17;
inline constexpr uint64_t kExpoActive = uint64_t{1} << 18;  // IO lines signal the exposure
inline constexpr uint64_t kOemId = uint64_t{1} << 19;       // the camera answers an OEM id
inline constexpr uint64_t kCds = uint64_t{1} << 20;
inline constexpr uint64_t kBit21 = uint64_t{1} << 21;
inline constexpr uint64_t kZeroOffset = uint64_t{1} << 22;  // the camera removes the zero offset itself
inline constexpr uint64_t kSeqTimestampReset = uint64_t{1} << 23;
inline constexpr uint64_t kTriggerCancel = uint64_t{1} << 24;
inline constexpr uint64_t kShutterTrigger = uint64_t{1} << 25;  // a mechanical shutter
inline constexpr uint64_t kEepromSize = uint64_t{1} << 26;
inline constexpr uint64_t kUptime = kEepromSize;  // the same bit gates the uptime reading
inline constexpr uint64_t kBitRange = uint64_t{1} << 27;
inline constexpr uint64_t kSequencer = uint64_t{1} << 28;
inline constexpr uint64_t kUart = uint64_t{1} << 29;  // IO lines carry a UART
inline constexpr uint64_t kSeqTimestampMode = uint64_t{1} << 30;
inline constexpr uint64_t kTimedTrigger = uint64_t{1} << 31;
inline constexpr uint64_t kAutoBlackLevel = uint64_t{1} << 32;
inline constexpr uint64_t kDynamicDefect = uint64_t{1} << 33;  // the camera removes hot and cold pixels itself
inline constexpr uint64_t kHardwareAe = uint64_t{1} << 34;     // the camera runs its own auto exposure
inline constexpr uint64_t kFx5 = uint64_t{1} << 35;
inline constexpr uint64_t kLdc = uint64_t{1} << 36;                // lens distortion correction
inline constexpr uint64_t kChamberSensor = uint64_t{1} << 37;      // chamber humidity and temperature
inline constexpr uint64_t kEnvironmentSensor = uint64_t{1} << 38;  // outside humidity and temperature

// Either of the two sequencer timestamp bits.
inline constexpr uint64_t kSeqTimestamp = kSeqTimestampReset | kSeqTimestampMode;

// Whether the capability word `caps` has any bit of `mask`.
constexpr bool HasCap(uint64_t caps, uint64_t mask) { return (caps & mask) != 0; }

// Whether the device's IO lines serve the IO code `code`: the exposure signals (codes 47
// to 54) and the UART (codes 41 to 46) each need their bit; the other codes need none.
constexpr bool IoCodeServed(uint64_t caps, unsigned code) {
  if (code >= 47 && code <= 54) return HasCap(caps, kExpoActive);
  if (code >= 41 && code <= 46) return HasCap(caps, kUart);
  return true;
}

}  // namespace kov::transport::device_caps
