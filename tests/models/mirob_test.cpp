// The MiroB driver over the simulated camera, on both board generations: the chip-id
// checks, exposure, gain and window requests worked out by hand, region alignment,
// guiding, and frames of both sample widths with the second generation's rotation.
#include "models/mirob.h"

#include <gtest/gtest.h>

#include <kovsim/mirob.h>
#include <kovsim/sim.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "kovalinder.h"
#include "models/mirob_model.h"
#include "models/mirob_tables.h"
#include "models/sim_unit_fixture.h"

namespace kov::models {
namespace {

using models::testing::InstantClock;
using models::testing::MiroBModel;
using transport::Region;

// Both ids are also in the productIds of the record that MiroBModel builds, so one record serves
// whichever camera Make plugs in.
constexpr uint16_t kFirst = 0x10FF;
constexpr uint16_t kSecond = 0x1368;

// The parameter reaches only the TEST_P case at the end. The TEST_F cases have no parameter, must
// not call GetParam, and name their product in Make or Open instead.
class MiroB : public ::testing::TestWithParam<uint16_t> {
 protected:
  void SetUp() override { clock::SetSourceForTest(&clock_); }
  void TearDown() override {
    // The unit was built on raw pointers to cfg and model, so it goes first. The test clock is
    // removed last, so that whatever the unit does while being destroyed still runs on it.
    unit.reset();
    cfg.reset();
    kovsim::UnplugAll();
    clock::SetSourceForTest(nullptr);
  }

  // Also serves to switch cameras within one test: the old unit is destroyed before the model and
  // cfg it points to are replaced. A failed ASSERT in here leaves only this function, which is why
  // tests wrap the call in ASSERT_NO_FATAL_FAILURE.
  void Make(uint16_t product) {
    unit.reset();
    kovsim::UnplugAll();
    model = MiroBModel();
    camera = testing::PlugCamera<kovsim::SimMiroB>(product);
    ASSERT_TRUE(camera);
    const std::string id = testing::UsbId(product);
    cfg = std::make_unique<Implcfg>(model, "");
    unit = std::make_unique<CMiroBM>(id.c_str(), cfg.get(), &model);
  }
  void Open(uint16_t product) {
    Make(product);
    ASSERT_EQ(unit->OpenUSB(), kOk);
    // OpenUSB is called directly on the unit, so the fixture sets the opened state itself for the
    // calls that follow.
    unit->openStatus = kOk;
    unit->deviceReady = 1;
    // Drops the requests of the opening, so that Wire() starts with the first request of the call
    // under test.
    camera->clearRequests();
  }
  // Asks the plugged camera rather than remembering the product, so it stays right after a second
  // Make in the same test.
  bool second() const { return camera->secondGeneration(); }

  // The requests that program the camera, in order: bridge writes "B", sensor writes "S".
  std::vector<std::string> Wire() const {
    std::vector<std::string> out;
    for (const auto& r : camera->requests()) {
      char text[32];
      // Code 0x0B means a sensor write on the first generation. On the second the sensor is
      // reached through bridge register 0x1002, so the same code is printed as a bridge write.
      // Writes print as index=value; other codes print raw as code, value, index, so an unexpected
      // request also shows up in a comparison.
      if (r.code == 0x0D || (r.code == 0x0B && second()))
        std::snprintf(text, sizeof text, "B %04x=%04x", r.index, r.value);
      else if (r.code == 0x0B)
        std::snprintf(text, sizeof text, "S %04x=%04x", r.index, r.value);
      else if (r.code == 0x2A)
        std::snprintf(text, sizeof text, "flush");
      else
        std::snprintf(text, sizeof text, "%02x %04x %04x", r.code, r.value, r.index);
      out.emplace_back(text);
    }
    return out;
  }

  // One frame read of the whole window.
  int Grab(pipeline::FrontBuffer& b, uint32_t width, uint32_t height) {
    // Stays true for the whole call, so nothing here ends the read early.
    std::atomic<bool> running{true};
    return unit->DataProcess(&b, width, height, &running);
  }
  pipeline::FrontBuffer Front(uint8_t format, uint32_t width, uint32_t height) {
    // Room for two bytes a sample whatever the format, and 64 spare: 1920 x 1080 gives 4147264
    // bytes. Zeroing keeps samples of an earlier frame from passing as new ones. The returned
    // buffer only points into block, so the next Front() call makes it stale.
    block.assign(size_t{width} * height * 2 + 64, 0);
    pipeline::FrontBuffer b;
    b.pixelFormat = format;
    b.data = b.baseData = block.data();
    b.capacity = block.size();
    return b;
  }

  InstantClock clock_;
  // The unit holds this object's address, so a test can change a setting after opening and the
  // unit sees it.
  Model model;
  std::shared_ptr<kovsim::SimMiroB> camera;
  std::unique_ptr<Implcfg> cfg;
  std::unique_ptr<CMiroBM> unit;
  std::vector<uint8_t> block;
};

TEST_F(MiroB, TellsTheGenerationsApartByProductAndBridgeVersion) {
  // Make and OpenUSB instead of Open, because Open clears the log and the chip-id read looked for
  // below happens during the opening.
  ASSERT_NO_FATAL_FAILURE(Make(kFirst));
  ASSERT_EQ(unit->OpenUSB(), kOk);
  EXPECT_EQ(unit->bridgeVersion(), 0);
  uint16_t version = 0;
  EXPECT_EQ(unit->GetDeviceVersion(&version), kNotImplemented);
  bool sensorRead = false;
  for (const auto& r : camera->requests()) sensorRead |= r.code == 10 && r.index == 0x301E;
  EXPECT_TRUE(sensorRead) << "the first generation asks the sensor for its chip id";

  ASSERT_NO_FATAL_FAILURE(Make(kSecond));
  ASSERT_EQ(unit->OpenUSB(), kOk);
  EXPECT_EQ(unit->bridgeVersion(), kovsim::SimMiroB::kBridgeVersion);
  EXPECT_EQ(unit->GetDeviceVersion(&version), kOk);
  EXPECT_EQ(version, kovsim::SimMiroB::kBridgeVersion);
}

TEST_F(MiroB, WritesExposureAndGainInEachGenerationsForm) {
  // 10 ms over a 1080-line window: 196 lines at 3400 ticks of 66.5 MHz (shutter 928),
  // 104 lines at 2600 ticks of 27 MHz (shutter 1020); the frame length is 1125 either way.
  ASSERT_NO_FATAL_FAILURE(Open(kFirst));
  ASSERT_EQ(unit->bSetExpoTime(10000), kOk);
  ASSERT_EQ(unit->bSetExpoGain(200), kOk);
  // Shutter 928 is 1125 - 1 - 196, or 0x3A0, split into a0, 03 and 00 from the low byte up. 0x0465
  // is the frame length 1125. The writes of 1 and 0 to 3001 bracket the exposure; the gain goes
  // out after them.
  EXPECT_EQ(Wire(), (std::vector<std::string>{"S 3001=0001", "S 3020=00a0", "S 3021=0003", "S 3022=0000", "B 4000=0000",
                                              "B 5000=0465", "S 3001=0000", "S 3014=0014"}));

  ASSERT_NO_FATAL_FAILURE(Open(kSecond));
  // Level 0 gives the 2600-tick line of the calculation above; the record's default level 2 would
  // give 1340. The speed change sends requests of its own, hence the second clearing.
  ASSERT_EQ(unit->bSetSpeed(0), kOk);
  camera->clearRequests();
  ASSERT_EQ(unit->bSetExpoTime(10000), kOk);
  ASSERT_EQ(unit->bSetExpoGain(200), kOk);
  // Each word to 1002 carries the low byte of the sensor register in its high byte and the value
  // in its low byte: 20fc puts fc in 3020. Shutter 1020 is 0x3FC, so fc, 03 and 00 follow each
  // other.
  EXPECT_EQ(Wire(), (std::vector<std::string>{"B 1002=0101", "B 1002=20fc", "B 1002=2103", "B 1002=2200", "B 4000=0000",
                                              "B 5000=0465", "B 1002=0100", "B 1002=1414"}));
}

// A write that fails is answered; the writes after it still go out.
TEST_F(MiroB, ASequenceAnswersItsFirstFailureAndSendsTheRest) {
  struct Case {
    uint16_t product;
    const char* what;
    uint8_t failing;  // the request code whose next request fails
    Status (*call)(CMiroBM&);
    std::vector<std::string> wire;  // what went out after the failed request
  };
  constexpr uint8_t kSensor = 0x0B, kBridge = 0x0D, kStreamState = 0x01;
  const Case cases[] = {
      {kFirst,
       "exposure",
       kSensor,
       [](CMiroBM& u) { return u.bSetExpoTime(10000); },
       {"S 3020=00a0", "S 3021=0003", "S 3022=0000", "B 4000=0000", "B 5000=0465", "S 3001=0000"}},
      {kFirst, "trigger", kBridge, [](CMiroBM& u) { return u.bTrigger(5); }, {"B 0a00=0005"}},
      {kFirst, "stop", kBridge, [](CMiroBM& u) { return u.StopSensor(); }, {"B 0a00=0000", "S 3003=0001"}},
      // The stop's trigger ends at its failure; the sensor stop still goes out.
      {kSecond, "stop", kStreamState, [](CMiroBM& u) { return u.StopSensor(); }, {"B 1002=0301"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.product == kFirst ? "first " : "second ") + c.what);
    ASSERT_NO_FATAL_FAILURE(Open(c.product));
    // Armed after Open, so that the failure hits the call under test and not the opening.
    camera->failRequest(c.failing, LIBUSB_ERROR_IO);
    EXPECT_TRUE(Failed(c.call(*unit)));
    std::vector<std::string> wire = Wire();
    ASSERT_FALSE(wire.empty());
    // Erasing the front is right only because each case fails the very first request its call
    // sends. A new case must keep to that.
    wire.erase(wire.begin());  // the failed request, recorded as it was sent
    EXPECT_EQ(wire, c.wire);
  }
}

// Every request of the start counts: one that failed is answered on both generations,
// so that the stream does not run on a sensor that missed part of its set-up.
TEST_F(MiroB, EveryFailedRequestOfTheStartIsAnswered) {
  for (const uint16_t product : {kFirst, kSecond}) {
    SCOPED_TRACE(product == kFirst ? "first" : "second");
    testing::ExpectEveryFailedRequestAnswered(
        [&] {
          // The set-up is a callable, so a run can begin from a newly opened unit instead of one
          // left behind by a failed start.
          ASSERT_NO_FATAL_FAILURE(Open(product));
          testing::AttachEngine(*unit, model);
        },
        [&] { return unit->SensorStart(); });
  }
}

TEST_F(MiroB, SpeedSetsTheLineLengthAndTheSecondGenerationsFrameSize) {
  ASSERT_NO_FATAL_FAILURE(Open(kSecond));
  ASSERT_EQ(unit->bSetSpeed(3), kOk);
  // (1920 / 4) x 1080 words = 518400: low 5 bits 0, then 16200, then 0.
  EXPECT_EQ(Wire(),
            (std::vector<std::string>{"B b600=0001", "B 5a00=0000", "B 5c00=3f48", "B 5e00=0000", "B 8000=0d48"}));
  // The same 3400 went out as 0x0d48 in the last write above.
  EXPECT_EQ(unit->GetLineLength(), 3400u);
}

TEST_F(MiroB, AlignsRegionsToTheGenerationsGridAndMinimumSize) {
  struct Case {
    uint16_t product;
    Region in, out;
  };
  // Left and top round down and right and bottom round up, to 4 or to 16. A region below 368 x 304
  // then grows right and down, as 16 + 368 = 384, unless that leaves the sensor. In that case the
  // far edge stays and the near one moves back: 1912 - 368 = 1544 and 1076 - 304 = 772. All zeros
  // stand for the whole frame.
  const Case cases[] = {
      {kFirst, {0, 0, 0, 0}, {0, 0, 1920, 1080}},
      {kFirst, {1900, 1070, 1910, 1075}, {1544, 772, 1912, 1076}},
      {kFirst, {10, 10, 401, 401}, {8, 8, 404, 404}},
      {kSecond, {10, 10, 401, 401}, {0, 0, 416, 416}},
      {kSecond, {20, 20, 100, 100}, {16, 16, 384, 320}},
      {kSecond, {0, 992, 400, 1085}, {0, 784, 400, 1088}},  // rounded past the bottom: grows upwards
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(Open(c.product));
    const Region r = unit->RoiAlign(c.in);
    EXPECT_EQ(r, c.out) << c.product << ": " << c.in.left << "," << c.in.top << " -> " << r.left << "," << r.top << ","
                        << r.right << "," << r.bottom;
  }
}

TEST_F(MiroB, BlackLevelAndConversionGainInEachGenerationsForm) {
  ASSERT_NO_FATAL_FAILURE(Open(kFirst));
  EXPECT_EQ(unit->bSetBlackLevel(10), kOk);  // sixteenths of an 8-bit step: 160
  EXPECT_EQ(unit->bSetConversionGain(1), kOk);
  EXPECT_EQ(unit->bSetConversionGain(0), kOk);
  EXPECT_EQ(Wire(), (std::vector<std::string>{"S 3001=0001", "S 300a=00a0", "S 300b=0000", "S 3001=0000", "S 3009=0012",
                                              "S 3009=0002"}));

  // The second generation takes the conversion gain from the settings, not the argument.
  ASSERT_NO_FATAL_FAILURE(Open(kSecond));
  EXPECT_EQ(unit->bSetBlackLevel(10), kOk);
  // At 12 bits the level is sent unscaled: 0x1FF goes out as ff and 01, where the 10 at 8 bits
  // became 160, or a0 and 00.
  unit->pixelFormat = KOVALINDER_PIXELFORMAT_RAW12;
  EXPECT_EQ(unit->bSetBlackLevel(0x1FF), kOk);
  // Setting and argument are opposites in both calls, so the value sent shows which of them was
  // used: 0902 for setting 0, 0912 for setting 1.
  model.conversionGainDefault = 0;
  EXPECT_EQ(unit->bSetConversionGain(1), kOk);
  model.conversionGainDefault = 1;
  EXPECT_EQ(unit->bSetConversionGain(0), kOk);
  EXPECT_EQ(Wire(),
            (std::vector<std::string>{"B 1002=0101", "B 1002=0aa0", "B 1002=0b00", "B 1002=0100", "B 1002=0101",
                                      "B 1002=0aff", "B 1002=0b01", "B 1002=0100", "B 1002=0902", "B 1002=0912"}));
}

// Flush, real time, trigger counts and the trigger-mode switch: the first generation
// has no flush bracket and no frame memory; the second stops its stream around them.
TEST_F(MiroB, FrameCounterFormsOfEachGeneration) {
  const std::string stop = "01 0000 000f", run = "01 0003 000f";
  ASSERT_NO_FATAL_FAILURE(Open(kFirst));
  EXPECT_EQ(unit->bFlush(), kOk);
  EXPECT_EQ(unit->bSetDdrRealtime(1), kOk);
  EXPECT_EQ(unit->bTrigger(5), kOk);
  unit->OnTriggerMode(0);
  EXPECT_EQ(unit->StopSensor(), kOk);
  // bFlush and bSetDdrRealtime succeed without sending anything here. The log starts with
  // bTrigger(5), which writes 0 before its count, and the single flush comes from OnTriggerMode
  // after it sets the counter running free.
  EXPECT_EQ(Wire(), (std::vector<std::string>{"B 0a00=0000", "B 0a00=0005", "B 0a00=0000", "B 0a00=ffff", "flush",
                                              "B 0a00=0000", "B 0a00=0000", "S 3003=0001"}));

  ASSERT_NO_FATAL_FAILURE(Open(kSecond));
  EXPECT_EQ(unit->bFlush(), kOk);
  EXPECT_EQ(unit->bSetDdrRealtime(1), kOk);
  EXPECT_EQ(unit->bSetDdrRealtime(0), kOk);
  EXPECT_EQ(unit->bTrigger(0), kOk);
  EXPECT_EQ(unit->bTrigger(0xFFFF), kOk);
  EXPECT_EQ(unit->bTrigger(5), kOk);
  // Real time on writes 0 to b600 and off writes 1. Only a count of 0 stops the stream, flushes
  // and runs it again; 0xFFFF goes out alone, and 5 after a 0.
  EXPECT_EQ(Wire(), (std::vector<std::string>{"B b200=0001", "flush", "B b200=0000", "B b600=0000", "B b600=0001", stop,
                                              "B 0a00=0000", "B b200=0001", "flush", "B b200=0000", run, "B 0a00=ffff",
                                              "B 0a00=0000", "B 0a00=0005"}));
  camera->clearRequests();
  unit->setTriggerMode(1);
  unit->OnTriggerMode(0);
  // The first stop belongs to the mode switch and the second to the zero count inside it, which
  // flushes and restarts. The switch then flushes and restarts once more and ends with a plain
  // flush. In trigger mode no ffff follows, so the counter stays at 0.
  EXPECT_EQ(Wire(), (std::vector<std::string>{stop, stop, "B 0a00=0000", "B b200=0001", "flush", "B b200=0000", run,
                                              "B b200=0001", "flush", "B b200=0000", run, "flush"}));
}

TEST_F(MiroB, ReconfigureSwitchesTheSampleModeInEachGenerationsForm) {
  ASSERT_NO_FATAL_FAILURE(Open(kFirst));
  unit->bReconfigure(true);
  std::vector<std::string> w = Wire();
  // Guards front() on an empty log, as the size check below guards the range of two. Only the head
  // of each log is compared; what follows the mode switch is left open.
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.front(), "B 0200=0001");
  ASSERT_NO_FATAL_FAILURE(Open(kSecond));
  unit->bReconfigure(true);
  w = Wire();
  ASSERT_GE(w.size(), 2u);
  EXPECT_EQ((std::vector<std::string>(w.begin(), w.begin() + 2)),
            (std::vector<std::string>{"22 0000 0000", "22 0001 0001"}));
}

TEST_F(MiroB, AChipIdThatNeverComesFailsTheOpenAfterThirtyReads) {
  ASSERT_NO_FATAL_FAILURE(Make(kFirst));
  // A thousand failures outlast the thirty attempts, so no read can succeed and the count below
  // shows where the driver gives up.
  camera->failRequest(10, LIBUSB_ERROR_IO, 1000);
  EXPECT_EQ(unit->OpenUSB(), static_cast<Status>(0x8007001F));
  int reads = 0;
  for (const auto& r : camera->requests()) reads += r.code == 10;
  EXPECT_EQ(reads, 30);
}

TEST_F(MiroB, LineLengthsOfTheLevelsDoubleInTwelveBits) {
  constexpr uint8_t k8 = KOVALINDER_PIXELFORMAT_RAW8, k12 = KOVALINDER_PIXELFORMAT_RAW12;
  struct Case {
    uint16_t product;
    uint8_t format;
    uint16_t level, lineLength;
  };
  for (const Case c : {Case{kFirst, k8, 0, 6800}, Case{kFirst, k8, 1, 5100}, Case{kFirst, k8, 2, 3400},
                       Case{kFirst, k12, 1, 10200}, Case{kSecond, k8, 0, 2600}, Case{kSecond, k8, 1, 1950},
                       Case{kSecond, k8, 2, 1340}, Case{kSecond, k12, 2, 2680}}) {
    ASSERT_NO_FATAL_FAILURE(Open(c.product));
    // The format must be set before the speed, because the line length is worked out for the depth
    // in force: level 1 gives 5100 at 8 bits and 10200 at 12.
    unit->pixelFormat = c.format;
    EXPECT_EQ(unit->bSetSpeed(c.level), kOk);
    EXPECT_EQ(unit->GetLineLength(), c.lineLength) << c.product << " level " << c.level;
  }
}

// The start ends with the frame counter stopped, then running free in video mode only.
TEST_F(MiroB, TheStartStopsTheCounterAndRunsItFreeOnlyInVideoMode) {
  const std::string stop = "01 0000 000f", run = "01 0003 000f";
  struct Case {
    uint16_t product;
    uint8_t trigger;
    std::vector<std::string> tail;  // after the start's 10 ms exposure
  };
  // In the first generation's rows the writes pair up, as each count is preceded by a 0: run free,
  // stop, then run free again in video mode. In the second's, the stop is the whole sequence from
  // stop to run, and a last ffff follows in video mode only.
  const Case cases[] = {
      {kFirst, 0, {"B 0a00=0000", "B 0a00=ffff", "B 0a00=0000", "B 0a00=0000", "B 0a00=0000", "B 0a00=ffff"}},
      {kFirst, 1, {"B 0a00=0000", "B 0a00=ffff", "B 0a00=0000", "B 0a00=0000"}},
      {kSecond, 0, {"B 0a00=ffff", stop, "B 0a00=0000", "B b200=0001", "flush", "B b200=0000", run, "B 0a00=ffff"}},
      {kSecond, 1, {"B 0a00=ffff", stop, "B 0a00=0000", "B b200=0001", "flush", "B b200=0000", run}},
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(Open(c.product));
    // Set before the start, since the stored mode decides whether the counter is left running.
    unit->setTriggerMode(c.trigger);
    EXPECT_EQ(unit->StartSensor(), kOk);
    const std::vector<std::string> w = Wire();
    // Keeps the tail's range inside the log and the first request, checked next, outside the tail.
    ASSERT_GT(w.size(), c.tail.size() + 2);
    EXPECT_EQ(w.front(), c.product == kFirst ? "S 3003=0001" : "22 0001 0000");
    EXPECT_EQ(std::vector<std::string>(w.end() - static_cast<long>(c.tail.size()), w.end()), c.tail)
        << c.product << " trigger " << int{c.trigger};
  }
}

TEST_F(MiroB, GuidesWithTheDurationDoubled) {
  ASSERT_NO_FATAL_FAILURE(Open(kFirst));
  ASSERT_EQ(unit->bST4Guide(0, 100), kOk);
  // The 100 goes out as 0x14, which is 20, or twice 100 / 10.
  EXPECT_EQ(Wire(), std::vector<std::string>{"82 0006 0014"});
}

TEST_P(MiroB, StreamsTheSceneAtBothDepthsAndInARegion) {
  ASSERT_NO_FATAL_FAILURE(Open(GetParam()));
  struct Step {
    uint8_t format;
    Region region;  // all zero: the whole frame
  };
  // One unit runs all three steps, so the depth changes between a stop and the next start. The
  // region lies on both grids and above the minimum size, so alignment keeps it at 400 x 320 on
  // either generation.
  const Step steps[] = {{KOVALINDER_PIXELFORMAT_RAW8, {}},
                        {KOVALINDER_PIXELFORMAT_RAW12, {}},
                        {KOVALINDER_PIXELFORMAT_RAW12, {400, 320, 800, 640}}};
  for (const Step& s : steps) {
    unit->pixelFormat = s.format;
    const bool wide = s.format != KOVALINDER_PIXELFORMAT_RAW8;
    ASSERT_EQ(unit->StartSensor(), kOk);
    const Region aligned = unit->RoiAlign(s.region);
    // The region is applied after the start, to a running sensor. For the whole frame the call is
    // skipped, and the aligned region supplies only the 1920 x 1080 size.
    if (!s.region.whole()) unit->RoiFromRect(aligned);
    const uint32_t w = aligned.right - aligned.left, h = aligned.bottom - aligned.top;
    pipeline::FrontBuffer b = Front(s.format, w, h);
    ASSERT_EQ(Grab(b, w, h), 1);
    const auto frame = camera->lastFrame();
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width, w);
    ASSERT_EQ(frame->height, h);
    EXPECT_EQ(frame->bits, wide ? 12u : 8u);
    // The step of 97 shares no factor with the widths 1920 and 400, so the checked samples move
    // across the columns instead of staying in a few. The first mismatch ends the test.
    for (uint32_t p = 0; p < w * h; p += 97) {
      // Wide samples lie low byte first, two bytes each, so sample p starts at byte 2 * p.
      const uint32_t got = wide ? uint32_t{block[2 * p]} | uint32_t{block[2 * p + 1]} << 8 : block[p];
      ASSERT_EQ(got, kovsim::ExpectedSample(*frame, p % w, p / w)) << p;
    }
    unit->StopSensor();
  }
}

// Applies to the TEST_P case alone; the TEST_F cases run once and cover the generations
// themselves.
INSTANTIATE_TEST_SUITE_P(BothGenerations, MiroB, ::testing::Values(kFirst, kSecond));

}  // namespace
}  // namespace kov::models
