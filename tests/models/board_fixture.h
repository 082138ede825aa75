// The fixture of a driver test for a family with a first board and a V4 board: one
// simulated camera plugged at a time, its record, its settings store, a unit of
// either board over it, and the camera's requests as short texts.
#pragma once

#include <gtest/gtest.h>

#include <kovsim/sim.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/model.h"
#include "base/status.h"
#include "models/sim_unit_fixture.h"
#include "store/implcfg.h"

namespace kov::models::testing {

template <class Sim, class First, class V4>
class BoardFixture : public ::testing::Test {
 protected:
  using ModelOf = Model (*)(uint16_t product);
  // `speed` is the level the first start-up step leaves a unit at; `bulkPauses` has
  // Requests() keep the pauses inside V4 bulks as entries.
  BoardFixture(ModelOf modelOf, uint8_t speed, bool bulkPauses = true)
      : modelOf_(modelOf), speed_(speed), bulkPauses_(bulkPauses) {}

  void SetUp() override { clock::SetSourceForTest(&clock_); }
  void TearDown() override {
    first.reset();
    v4.reset();
    cfg.reset();
    kovsim::UnplugAll();
    clock::SetSourceForTest(nullptr);
  }

  // A fresh camera of the product, with its record and an empty settings store; no unit.
  void Plug(uint16_t product, const std::function<void(Sim&)>& prepare = nullptr) {
    first.reset();
    v4.reset();
    model = modelOf_(product);
    camera = PlugCamera<Sim>(product, prepare);
    ASSERT_TRUE(camera);
    id = UsbId(product);
    cfg = std::make_unique<Implcfg>(model, "");
  }

  // A unit opened and ready for sensor writes, as the first start-up step leaves it.
  template <class Unit>
  void Ready(Unit& unit) {
    ASSERT_EQ(unit.OpenUSB(), kOk);
    unit.openStatus = kOk;
    unit.deviceReady = 1;
    unit.speed = speed_;
    camera->clearRequests();
  }
  // A unit of the board class over a camera of the product, ready.
  template <class Board, class Slot>
  void Make(std::unique_ptr<Slot>& slot, uint16_t product, const std::function<void(Sim&)>& prepare = nullptr) {
    Plug(product, prepare);
    if (!camera) return;
    slot = std::make_unique<Board>(id.c_str(), cfg.get(), &model);
    Ready(*slot);
  }

  // The requests that program the camera, in order, unscrambled; bulks one entry a line.
  Wire Requests() const { return BridgeWire(*camera, bulkPauses_); }
  // The requests from the first one that equals `from`.
  Wire From(const std::string& from) const {
    const Wire w = Requests();
    return Wire(std::find(w.begin(), w.end(), from), w.end());
  }
  // How many times the bridge register was read.
  int Reads(uint16_t reg) const { return RegisterReads(*camera, reg); }

  InstantClock clock_;
  Model model;
  std::string id;
  std::unique_ptr<Implcfg> cfg;
  std::shared_ptr<Sim> camera;
  std::unique_ptr<First> first;
  std::unique_ptr<V4> v4;

 private:
  ModelOf modelOf_;
  uint8_t speed_;
  bool bulkPauses_;
};

}  // namespace kov::models::testing
