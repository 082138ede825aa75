// A test-only model with nearly every capability over a recording device, so that the
// option and feature rows run past their capability tests, and a handle opened over it
// with the option table connected.
#pragma once

#include <cstdint>

#include "base/capability.h"
#include "base/model.h"
#include "device/handle_fixture.h"
#include "pipeline/test_model.h"
#include "settings/option_table.h"

namespace kov::settings::testing {

// Every capability but those of other kinds of device (mono, accessories) and of
// other transports, with every range and limit a row may test.
inline Model EveryFeatureModel() {
  Model m = kov::testing::MakeColorModel(
      ~Bits({Capability::Mono, Capability::FilterWheel, Capability::Focuser, Capability::UpdaterOrLight,
             Capability::Transport45, Capability::Transport46, Capability::Transport47, Capability::Transport48,
             Capability::Transport51, Capability::Transport52, Capability::Transport61}));
  m.info.ioLineCount = 4;
  m.info.maxFanSpeed = 3;
  m.tecVoltageLimit = 100;
  m.heaterMax = 10;
  m.lightSourceMax = 8;
  m.voltageBias = {.min = 1, .max = 9, .def = 5};
  m.frameInterval = {.min = 10, .max = 1000, .def = 100};
  m.antiBloomingMax = 3;
  m.operationModeMax = 1;
  m.tdiTriggerModeMax = 1;
  m.tdiStageMax = 64;
  m.curveCapable = 1;
  m.lowPowerExpoTime = 5000;
  return m;
}

// The table is connected before the handle opens, as the library does at load.
struct OptionTableInstalled {
  OptionTableInstalled() { InstallOptionTable(); }
};

// A handle over the model, its device claiming every capability and IO lines.
struct EveryFeatureRig : OptionTableInstalled, device::testing::HandleFixture {
  EveryFeatureRig() : HandleFixture(EveryFeatureModel()) {
    unit().caps = ~uint64_t{0};
    unit().withIo = true;
  }
};

}  // namespace kov::settings::testing
