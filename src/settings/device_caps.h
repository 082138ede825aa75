// The bits of the device's capability word (Cam::GetCaps) that the option rows test:
// those that the pipeline front names too, under the same values, and the rest.
#pragma once

#include <cstdint>

#include "pipeline/pl_new.h"

namespace kov::settings {

inline constexpr uint64_t kCapReload = uint64_t{1} << 0;
inline constexpr uint64_t kCapCameraSharpening = pipeline::device_caps::kCameraSharpening;
inline constexpr uint64_t kCapTailLight = pipeline::device_caps::kTailLight;
inline constexpr uint64_t kCapDenoise = pipeline::device_caps::kDenoise;
inline constexpr uint64_t kCapAntiShutter = pipeline::device_caps::kAntiShutter;
inline constexpr uint64_t kCapDelays = uint64_t{1} << 9;
inline constexpr uint64_t kCapGlobalReset = pipeline::device_caps::kGlobalReset;
inline constexpr uint64_t kCapSeqExposureKept = uint64_t{1} << 11;  // with a precise rate unset: kept, not sent
inline constexpr uint64_t kCapLowPower = uint64_t{1} << 12;
inline constexpr uint64_t kCapReadoutMode = pipeline::device_caps::kReadoutMode;
inline constexpr uint64_t kCapHdr = pipeline::device_caps::kHdr;
inline constexpr uint64_t kCapFpncHw = uint64_t{1} << 15;
inline constexpr uint64_t kCapDefectHw = pipeline::device_caps::kDefectHw;
inline constexpr uint64_t kCapCds = uint64_t{1} << 20;
inline constexpr uint64_t kCapSeqTimestampReset = uint64_t{1} << 23;
inline constexpr uint64_t kCapTriggerCancel = uint64_t{1} << 24;
inline constexpr uint64_t kCapMechanicalShutter = pipeline::device_caps::kShutterTrigger;
inline constexpr uint64_t kCapEepromSize = uint64_t{1} << 26;
inline constexpr uint64_t kCapBitRange = uint64_t{1} << 27;
inline constexpr uint64_t kCapSequencer = uint64_t{1} << 28;
inline constexpr uint64_t kCapSeqTimestampMode = uint64_t{1} << 30;
inline constexpr uint64_t kCapTimedTrigger = uint64_t{1} << 31;
inline constexpr uint64_t kCapAutoBlackLevel = uint64_t{1} << 32;
inline constexpr uint64_t kCapHardwareAe = pipeline::device_caps::kHardwareAe;
inline constexpr uint64_t kCapLdc = uint64_t{1} << 36;

}  // namespace kov::settings
