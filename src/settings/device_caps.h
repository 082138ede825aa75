// The settings' names for the bits of the device's capability word (Cam::GetCaps).
#pragma once

#include <cstdint>

#include "transport/device_caps.h"

namespace kov::settings {

using transport::device_caps::HasCap;
using transport::device_caps::IoCodeServed;

inline constexpr uint64_t kCapReload = transport::device_caps::kReload;
inline constexpr uint64_t kCapTriggerMix = transport::device_caps::kTriggerMix;
inline constexpr uint64_t kCapNoIdentityGamma = transport::device_caps::kNoIdentityGamma;
inline constexpr uint64_t kCapCameraSharpening = transport::device_caps::kCameraSharpening;
inline constexpr uint64_t kCapTailLight = transport::device_caps::kTailLight;
inline constexpr uint64_t kCapDenoise = transport::device_caps::kDenoise;
inline constexpr uint64_t kCapLoopTrigger = transport::device_caps::kLoopTrigger;
inline constexpr uint64_t kCapAntiShutter = transport::device_caps::kAntiShutter;
inline constexpr uint64_t kCapDelays = transport::device_caps::kDelays;
inline constexpr uint64_t kCapGlobalReset = transport::device_caps::kGlobalReset;
inline constexpr uint64_t kCapSeqExposureKept = transport::device_caps::kSeqExposureKept;
inline constexpr uint64_t kCapLowPower = transport::device_caps::kLowPower;
inline constexpr uint64_t kCapReadoutMode = transport::device_caps::kReadoutMode;
inline constexpr uint64_t kCapHdr = transport::device_caps::kHdr;
inline constexpr uint64_t kCapFpncHw = transport::device_caps::kFpncHw;
inline constexpr uint64_t kCapDefectHw = transport::device_caps::kDefectHw;
inline constexpr uint64_t kCapExpoActive = transport::device_caps::kExpoActive;
inline constexpr uint64_t kCapCds = transport::device_caps::kCds;
inline constexpr uint64_t kCapZeroOffset = transport::device_caps::kZeroOffset;
inline constexpr uint64_t kCapSeqTimestampReset = transport::device_caps::kSeqTimestampReset;
inline constexpr uint64_t kCapTriggerCancel = transport::device_caps::kTriggerCancel;
inline constexpr uint64_t kCapMechanicalShutter = transport::device_caps::kShutterTrigger;
inline constexpr uint64_t kCapEepromSize = transport::device_caps::kEepromSize;
inline constexpr uint64_t kCapUptime = transport::device_caps::kUptime;
inline constexpr uint64_t kCapBitRange = transport::device_caps::kBitRange;
inline constexpr uint64_t kCapSequencer = transport::device_caps::kSequencer;
inline constexpr uint64_t kCapUart = transport::device_caps::kUart;
inline constexpr uint64_t kCapSeqTimestampMode = transport::device_caps::kSeqTimestampMode;
inline constexpr uint64_t kCapTimedTrigger = transport::device_caps::kTimedTrigger;
inline constexpr uint64_t kCapAutoBlackLevel = transport::device_caps::kAutoBlackLevel;
inline constexpr uint64_t kCapHardwareAe = transport::device_caps::kHardwareAe;
inline constexpr uint64_t kCapFx5 = transport::device_caps::kFx5;
inline constexpr uint64_t kCapLdc = transport::device_caps::kLdc;
inline constexpr uint64_t kCapChamberSensor = transport::device_caps::kChamberSensor;
inline constexpr uint64_t kCapEnvironmentSensor = transport::device_caps::kEnvironmentSensor;
inline constexpr uint64_t kCapSeqTimestamp = transport::device_caps::kSeqTimestamp;

}  // namespace kov::settings
