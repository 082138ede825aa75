// What the setters of the pipeline front share: the device capability bits they read,
// the pipeline object in use, and the test for a camera's own auto exposure.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/capability.h"
#include "base/model.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_engine.h"
#include "pipeline/pl_new.h"
#include "transport/cam.h"

namespace kov::pipeline::setter {

// Bits of the device's capability word (Cam::GetCaps): those of the pipeline's
// creation, and the two that only the setters read.
namespace devcap {
using device_caps::kCameraBlackBalance;
using device_caps::kCameraSharpening;
using device_caps::kDefectHw;
using device_caps::kExpoBoth;
using device_caps::kHardwareAe;
using device_caps::kSequencer;  // values also go to sequencer entry 0
inline constexpr uint64_t kMixedTrigger = device_caps::kTriggerMix;
}  // namespace devcap

// Model bits 0-2: the sensor takes an exposure time and a gain.
inline constexpr uint64_t kSensorExposure =
    Bits({Capability::SensorExposure0, Capability::SensorExposure1, Capability::SensorExposure2});

inline uint64_t DeviceCaps(const PlBase& pl) { return pl.device ? pl.device->GetCaps() : 0; }

inline bool HasGainRange(const Model& m) { return m.gain.max > m.gain.min; }

// Calls f with the pipeline object in use (the 8-bit one first). False without one.
template <class F>
bool WithEngine(PlBase& pl, F&& f) {
  if (auto e = pl.engine8) {
    f(*e);
    return true;
  }
  if (auto e = pl.engine16) {
    f(*e);
    return true;
  }
  return false;
}

// The camera measures the AE rectangle itself: statistics in the camera or its own
// auto exposure.
inline bool CameraMeasuresAe(const PlBase& pl) {
  return CameraAppendsStatistics(*pl.model) || (DeviceCaps(pl) & devcap::kHardwareAe) != 0;
}

// The camera runs its own auto exposure and it has been set up for this stream.
template <class T>
bool HwAeOn(const PLEngine<T>& e) {
  return e.device.hwAe && e.hwAeActive.load(std::memory_order_acquire);
}

}  // namespace kov::pipeline::setter
