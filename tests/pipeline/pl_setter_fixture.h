// A pipeline front over a recording device with an in-memory settings store and a
// pipeline object made the way a stream start makes it, for tests of the setters.
#pragma once

#include <cstdint>
#include <memory>

#include "base/capability.h"
#include "base/model.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_engine.h"
#include "recording_cam.h"
#include "store/implcfg.h"
#include "test_model.h"

namespace kov::testing {

// Model bits 0-2: the sensor takes exposure and gain.
inline constexpr uint64_t kSensorExposureBit = Bit(Capability::SensorExposure0);

struct SetterRig {
  // `caps` is the device's capability word; it decides what the pipeline object copies.
  explicit SetterRig(Model m = MakeColorModel(kSensorExposureBit), uint64_t caps = 0, bool engine = true) : model(m) {
    cam.caps = caps;
    store = std::make_unique<Implcfg>(model, "fake");
    pl = std::make_unique<pipeline::PlBase>(&model, store.get());
    pl->device = &cam;
    pl->deviceReady = 1;
    pl->deviceOpen = 1;
    pl->hooks.onExpoChanged = [this] { ++expoChanged; };
    pl->hooks.onChromeChanged = [this] { ++chromeChanged; };
    if (engine) pl->PLNew(nullptr);
    cam.clear();
  }

  pipeline::PLEngine<uint8_t>& e() { return *pl->engine8; }
  // The camera's own auto exposure, as the stream start switches it on.
  void hwAeActive() { e().hwAeActive = true; }

  Model model;
  RecordingCam cam;
  std::unique_ptr<Implcfg> store;
  std::unique_ptr<pipeline::PlBase> pl;
  int expoChanged = 0;
  int chromeChanged = 0;
};

}  // namespace kov::testing
