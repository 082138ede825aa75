// A pipeline front over a test-only model, a settings store in memory and a recording
// device, for the tests of the front's creation, parameters and start-up.
#pragma once

#include <memory>

#include "base/model.h"
#include "pipeline/pl_base.h"
#include "store/implcfg.h"
#include "tests/pipeline/recording_cam.h"
#include "tests/pipeline/test_model.h"

namespace kov::testing {

// Declared in this order so that the store and the device outlive the front.
struct Front {
  explicit Front(Model m, const char* params = "fake") : model(m), cfg(model, params) {
    pl = std::make_unique<pipeline::PlBase>(&model, &cfg);
    pl->device = &cam;
  }
  ~Front() { pl.reset(); }

  Model model;
  Implcfg cfg;
  RecordingCam cam;
  std::unique_ptr<pipeline::PlBase> pl;
};

}  // namespace kov::testing
