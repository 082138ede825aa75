// Where the host's pauses fall among a board's requests: the cooler and fan switches,
// the thermometer's wake and the clearing after a trigger-mode switch. The bridge
// only sees the requests, so a pause lost or moved shows nowhere else.
#include <gtest/gtest.h>

#include <kovsim/sim.h>
#include <kovsim/tavoe.h>

#include <functional>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "models/family_common.h"
#include "models/sim_unit_fixture.h"
#include "models/tavoe.h"
#include "models/tavoe_model.h"

namespace kov::models {
namespace {

using testing::B;
using testing::BridgeWire;
using testing::InstantClock;
using testing::Join;
using testing::kFlush;
using testing::Pause;
using testing::R;
using testing::Wire;

class Pauses : public ::testing::Test {
 protected:
  void SetUp() override {
    clock::SetSourceForTest(&clock_);
    model = testing::TavoEModel(0x12BF);
    camera = testing::PlugCamera<kovsim::SimTavoE>(0x12BF);
    ASSERT_TRUE(camera);
    cfg = std::make_unique<Implcfg>(model, "");
    unit = std::make_unique<CTavoEM>(testing::UsbId(0x12BF).c_str(), cfg.get(), &model);
    ASSERT_EQ(unit->OpenUSB(), kOk);
  }
  void TearDown() override {
    clock_.watch(nullptr);
    unit.reset();
    cfg.reset();
    kovsim::UnplugAll();
    clock::SetSourceForTest(nullptr);
  }

  // The requests and pauses of one call, from a cleared log.
  Wire Run(const std::function<void()>& call) {
    camera->clearRequests();
    clock_.watch(camera.get());
    call();
    const std::vector<testing::Sleep> sleeps = clock_.sleeps();
    clock_.watch(nullptr);
    return BridgeWire(*camera, false, &sleeps);
  }

  InstantClock clock_;
  Model model;
  std::unique_ptr<Implcfg> cfg;
  std::shared_ptr<kovsim::SimTavoE> camera;
  std::unique_ptr<CTavoEM> unit;
};

// The transport's register write that also keeps the cooler's state.
Wire StateWrite(uint16_t reg, uint16_t value) { return {Pause(20), B(reg, value), Pause(100)}; }

TEST_F(Pauses, FallWhereEachBoardsSequenceHasThem) {
  const auto olderCooler = [this](bool on) {
    SwitchCooler(*unit, {.power = 0x2700, .on = kCoolerOnB000, .off = 0xF000}, on);
  };
  const auto stages = [](uint16_t fan) {
    return Wire{Pause(20), B(fan, 0), Pause(20), B(0xD000, 0), Pause(20), B(0xA000, 0x30), Pause(20)};
  };
  struct Case {
    const char* what;
    uint8_t coolerState;
    std::function<void()> call;
    Wire wanted;
  };
  const Case cases[] = {
      {"older boards: cooler on", 0, [&] { olderCooler(true); },
       Join({StateWrite(0x2700, 0), stages(0xB000), StateWrite(0x2700, 1)})},
      {"older boards: cooler off", 1, [&] { olderCooler(false); },
       Join({StateWrite(0x2700, 0), {Pause(20), B(0xF000, 0)}})},
      {"first TavoE board: cooler on", 0, [this] { unit->bSetTEC(1); },
       Join({StateWrite(0x4700, 0), stages(0xB100), StateWrite(0x4700, 1)})},
      {"first TavoE board: cooler off", 1, [this] { unit->bSetTEC(0); },
       Join({StateWrite(0x4700, 0), {Pause(20), B(0xF000, 0)}})},
      {"first TavoE board: fan on", 1, [this] { unit->bSetFan(1); }, {Pause(20), B(0xB100, 0)}},
      {"first TavoE board: fan off", 1, [this] { unit->bSetFan(0); },
       Join({{Pause(20)}, StateWrite(0x4700, 0), {Pause(20), B(0xE000, 0), Pause(20), B(0xF000, 0)}})},
      // Every read asks twice, 1 ms apart.
      {"thermometer asleep",
       0,
       [this] {
         int16_t t = 0;
         unit->bGetTemperature(&t);
       },
       {B(0x8800, 0), Pause(1), B(0x8800, 0), Pause(1), R(0x8800), Pause(1), R(0x8800)}},
      {"thermometer awake",
       1,
       [this] {
         int16_t t = 0;
         unit->bGetTemperature(&t);
       },
       {R(0x8800), Pause(1), R(0x8800)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unit->lastWriteValue = c.coolerState;
    EXPECT_EQ(Run(c.call), c.wanted);
  }

  // The switch to video mode runs the frame counter freely, then clears the stale
  // frames between its two pauses.
  const Wire run = Run([this] { unit->bTrigger(0xFFFF); });
  EXPECT_EQ(Run([this] { unit->OnTriggerMode(1); }), Join({run, {Pause(20), kFlush, Pause(30)}}));
}

}  // namespace
}  // namespace kov::models
