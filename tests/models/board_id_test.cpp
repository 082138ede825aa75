// The board-id poll of every TavoA, TavoB and TavoD class at open: where it reads the
// id, how often it asks a board that answers another one before it gives up, and
// what it reads after the id when the process accepts any board.
#include <gtest/gtest.h>
#include <kovsim/sensor_camera.h>
#include <kovsim/sim.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/flags.h"
#include "base/status.h"
#include "models/sim_unit_fixture.h"
#include "models/tavoa.h"
#include "models/tavoa_model.h"
#include "models/tavob.h"
#include "models/tavob_model.h"
#include "models/tavod.h"
#include "models/tavod_model.h"
#include "store/implcfg.h"

namespace kov::models::testing {
namespace {

using MakeUnit = std::function<std::unique_ptr<pipeline::PlBase>(const char*, Implcfg*, const Model*)>;

template <class Unit>
MakeUnit Maker() {
  return [](const char* id, Implcfg* cfg, const Model* model) { return std::make_unique<Unit>(id, cfg, model); };
}

struct Board {
  const char* name;
  uint16_t product;
  std::function<Model()> record;
  MakeUnit make;
  uint16_t idRegister;
  int mismatchReads;  // reads of the id register until the time-out
  uint64_t minMs;     // the time-out comes after this long
  uint16_t afterId;   // the register read after an accepted id (0: none)
  bool featureLevel;  // the feature-level request follows the id
};

const Board kBoards[] = {
    // 100 ms before each read; more than 1999 ms is a time-out: the 20th read ends it.
    {"TavoAM", 0x12CF, [] { return TavoAModel("TavoAM", kTavoAMonoUsb3, 0x12CF); }, Maker<CTavoAM>(), 0xFFFF, 20, 2000,
     0xFEFF, false},
    {"TavoACV2", 0x121A, [] { return TavoAModel("TavoACV2", kTavoAColourUsb3, 0x121A); }, Maker<CTavoACV2>(), 0xFFFF,
     20, 2000, 0xFEFF, false},
    {"TavoAMV4", 0x143F, [] { return TavoAModel("TavoAMV4", kTavoAMonoUsb3, 0x143F); }, Maker<CTavoAMV4>(), 0xFF00, 20,
     2000, 0xFEFF, false},
    // The first read at once, then 30 ms between reads for 3 s.
    {"TavoBM", 0x106D, [] { return TavoBModel("TavoBM", kTavoBMonoUsb3, 0x106D); }, Maker<CTavoB>(), 0xFFFF, 98, 3000,
     0, false},
    {"TavoBMV3", 0x11F6, [] { return TavoBModel("TavoBMV3", kTavoBMonoV3Usb3, 0x11F6); }, Maker<CTavoB>(), 0xFFFF, 98,
     3000, 0xFEFF, false},
    // 100 ms before each read and 30 ms more after a mismatch: the 16th read ends it.
    {"TavoDC", 0x1258, [] { return TavoDModel(0x1258); }, Maker<CTavoDC>(), 0xFFFF, 16, 2000, 0, false},
    {"TavoDCV4", 0x1473, [] { return TavoDModel(0x1473); }, Maker<CTavoDCV4>(), 0xFF00, 20, 2000, 0xFE00, true},
};

class BoardId : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = Flags();
    clock::SetSourceForTest(&clock_);
  }
  void TearDown() override {
    unit.reset();
    cfg.reset();
    kovsim::UnplugAll();
    clock::SetSourceForTest(nullptr);
    SetFlags(saved_);
  }

  // A unit over a camera that answers `id` at the board's id register.
  void Make(const Board& b, uint16_t id) {
    unit.reset();
    model = b.record();
    camera = PlugCamera<kovsim::SimSensorCamera>(b.product,
                                                 [&](kovsim::SimSensorCamera& c) { c.setRegister(b.idRegister, id); });
    ASSERT_TRUE(camera);
    cfg = std::make_unique<Implcfg>(model, "");
    unit = b.make(UsbId(b.product).c_str(), cfg.get(), &model);
  }

  int Requests(uint8_t code) const {
    int n = 0;
    for (const auto& r : camera->requests()) n += r.code == code;
    return n;
  }

  InstantClock clock_;
  Model model;
  std::shared_ptr<kovsim::SimSensorCamera> camera;
  std::unique_ptr<Implcfg> cfg;
  std::unique_ptr<pipeline::PlBase> unit;
  uint32_t saved_ = 0;
};

TEST_F(BoardId, AnotherBoardTimesOutAfterItsPollsAndAnyBoardIsTakenWhenTheProcessSaysSo) {
  constexpr uint16_t kOther = 0x0001;
  constexpr uint8_t kFeatureLevelRequest = 0x10;
  for (const Board& b : kBoards) {
    SCOPED_TRACE(b.name);
    SetFlags(saved_ & ~flag::kNoStore);
    Make(b, kOther);
    const uint64_t before = clock::NowMillis();
    EXPECT_EQ(unit->OpenUSB(), kDeviceFailure);
    const uint64_t spent = clock::NowMillis() - before;
    EXPECT_GE(spent, b.minMs);
    EXPECT_LT(spent, b.minMs + 150);
    EXPECT_EQ(RegisterReads(*camera, b.idRegister), b.mismatchReads);
    if (b.afterId) {
      EXPECT_EQ(RegisterReads(*camera, b.afterId), 0) << "no version read without an id";
    }

    SetFlags(saved_ | flag::kNoStore);
    Make(b, kOther);
    EXPECT_GE(unit->OpenUSB(), 0);
    EXPECT_EQ(RegisterReads(*camera, b.idRegister), 1);
    if (b.afterId) {
      EXPECT_EQ(RegisterReads(*camera, b.afterId), 1);
    }
    EXPECT_EQ(Requests(kFeatureLevelRequest), b.featureLevel ? 1 : 0);
  }
}

}  // namespace
}  // namespace kov::models::testing
