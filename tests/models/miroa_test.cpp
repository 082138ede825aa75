// The MiroA driver over the simulated camera: the board-id poll, the reset sequence
// in its order, exposure, gain, speed and black-level registers, region alignment,
// frames of the aligned region and the reconfiguration for another sample depth.
#include "models/miroa.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <kovsim/miroa.h>
#include <kovsim/sim.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/flags.h"
#include "base/log.h"
#include "models/miroa_model.h"
#include "models/miroa_tables.h"
#include "models/sim_unit_fixture.h"
#include "test_time.h"

namespace kov::models {
namespace {

using models::testing::B;
using models::testing::InstantClock;
using testing::kRows;
using testing::MiroAModel;
using transport::Region;

// Make takes one of these flag words together with a model code and a product id, and nothing
// derives one from the other, so the three have to be chosen to match. The mono word differs from
// kColourUsb3 in bit 0x10 alone, the V2 word in bit 0x400 alone.
constexpr uint64_t kColourUsb3 = 0x81484249;
constexpr uint64_t kColourUsb2 = 0x81484309;
constexpr uint64_t kMonoUsb3 = 0x81484259;
constexpr uint64_t kColourV2Usb3 = 0x81484649;
constexpr uint8_t kRaw8 = KOVALINDER_PIXELFORMAT_RAW8;
constexpr uint8_t kRaw14 = KOVALINDER_PIXELFORMAT_RAW14;

// A sensor register write.
std::string S(uint16_t reg, uint16_t value) { return models::testing::Text("S %04x=%04x", reg, value); }

// Drives CMiroA directly, without a handle around it. A test builds a camera and a unit with Make,
// usually brings the unit up with Open, calls the driver and then compares Wire with the requests
// it expects, or looks at the simulated camera's registers. Steps that a handle would take, such
// as setting the resolution, the pixel format or the region, are done here by writing the unit's
// fields.
class MiroA : public ::testing::Test {
 protected:
  void SetUp() override { clock::SetSourceForTest(&clock_); }
  // The unit was built on raw pointers to cfg and model, so it goes before cfg does. The clock
  // source is taken back last, after everything that might still ask for the time and before
  // clock_ itself is destroyed with the fixture.
  void TearDown() override {
    unit.reset();
    cfg.reset();
    kovsim::UnplugAll();
    clock::SetSourceForTest(nullptr);
  }

  // May be called several times in one test: each call drops the old unit and camera and plugs a
  // new one, so no register value or recorded request carries over. The unit has to go first,
  // because the assignments below replace the model and the configuration it points to. Open is
  // needed again afterwards.
  void Make(const char* code = "MiroAC", uint64_t flag = kColourUsb3, uint16_t product = 0x115A) {
    unit.reset();
    kovsim::UnplugAll();
    model = MiroAModel(code, flag, product);
    camera = testing::PlugCamera<kovsim::SimMiroA>(product);
    ASSERT_TRUE(camera);
    const std::string id = testing::UsbId(product);
    cfg = std::make_unique<Implcfg>(model, "");
    unit = std::make_unique<CMiroA>(id.c_str(), cfg.get(), &model);
  }

  // Opened and ready for sensor writes, as the first start-up step leaves it.
  void Open() {
    ASSERT_EQ(unit->OpenUSB(), kOk);
    // StartSensor would set deviceReady itself; setting it by hand lets a test send sensor writes
    // without starting the stream.
    unit->openStatus = kOk;
    unit->deviceReady = 1;
    // Drops what opening has sent, so that Wire begins with the first request the test itself
    // causes.
    camera->clearRequests();
  }

  // The requests that program the camera, in order, unscrambled.
  std::vector<std::string> Wire() const {
    std::vector<std::string> out;
    for (const auto& r : camera->requests()) {
      char text[24];
      // The texts have the form that S() and B() give the expected values, four hex digits on both
      // sides: a 1 written to sensor register 0x3007 becomes "S 3007=0001". Requests with other
      // codes leave no entry, so an expected list need not account for them.
      switch (r.code) {
        case 0x0B: std::snprintf(text, sizeof text, "B %04x=%04x", r.index, r.value); break;
        case 0x26: std::snprintf(text, sizeof text, "S %04x=%04x", r.index, r.value); break;
        case 0x25: std::snprintf(text, sizeof text, "reset"); break;
        case 0x2A: std::snprintf(text, sizeof text, "flush"); break;
        case 0x01: std::snprintf(text, sizeof text, "stream %u", r.value); break;
        default: continue;
      }
      out.emplace_back(text);
    }
    return out;
  }
  int Reads(uint16_t reg) const { return models::testing::RegisterReads(*camera, reg); }

  // A front buffer of the aligned region, as the grab thread prepares it.
  pipeline::FrontBuffer Front(const Region& region, uint8_t format, size_t capacity = 0) {
    // With capacity 0 the buffer gets two bytes per pixel, enough for either sample depth, and 64
    // more for the trailer: 400 x 320 gives 256064 bytes. The storage is the fixture's one block,
    // so a further call overwrites it and may move it; a buffer from an earlier call must not be
    // used after that.
    const size_t pixels = size_t{region.right - region.left} * (region.bottom - region.top);
    block.assign(capacity ? capacity : pixels * 2 + 64, 0);
    pipeline::FrontBuffer b;
    b.pixelFormat = format;
    b.roi = 1;
    b.roiRect = {region.left, region.top, region.right, region.bottom};
    b.data = b.baseData = block.data();
    b.capacity = block.size();
    return b;
  }

  // One frame read; the read gives up after ten seconds of nothing (longer when instrumented).
  int Grab(pipeline::FrontBuffer& b) {
    // DataProcess blocks this thread, so a second one watches the time and clears the running flag
    // when it is up, which makes the read return. The wait runs on real time, not on the test
    // clock.
    std::atomic<bool> running{true};
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    std::thread watchdog([&] {
      std::unique_lock lock(m);
      if (!cv.wait_for(lock, kov::testing::Patient(std::chrono::seconds(10)), [&] { return finished; }))
        running = false;
    });
    // The driver is given the full picture size of the current resolution, 3040 x 2048 or 1520 x
    // 1024, even when a region is set; the region travels in the buffer's roiRect.
    const auto& row = kRows[unit->resolution];
    const int result = unit->DataProcess(&b, row.width, row.height, &running);
    {
      // Set under the mutex so that the watchdog cannot check the flag, miss the notification and
      // then sleep out its full time while the join below waits for it.
      std::lock_guard lock(m);
      finished = true;
    }
    cv.notify_all();
    watchdog.join();
    return result;
  }

  // The stream as the handle's start leaves it: sensor reset and running, the region written.
  Region StartWithRegion(const Region& requested) {
    // The reset comes first because it programs the window itself and would overwrite a region
    // written before it. EXPECT is used since ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_EQ(unit->ResetHW(), kOk);
    const Region aligned = unit->RoiAlign(requested);
    // bWriteRoi gets the rectangle as an argument; the field is set as well, so that a later
    // Reconfigure finds the region to write again.
    unit->region = aligned;
    unit->bWriteRoi(aligned);
    return aligned;
  }

  // Declared ahead of the unit and the configuration, and so destroyed after them. The order of
  // model, cfg and unit matters in the same way: the unit points to the other two.
  InstantClock clock_;
  Model model;
  std::shared_ptr<kovsim::SimMiroA> camera;
  std::unique_ptr<Implcfg> cfg;
  std::unique_ptr<CMiroA> unit;
  std::vector<uint8_t> block;
};

TEST_F(MiroA, OpensAtTheFirstReadOfItsChipId) {
  Make();
  const uint64_t before = clock::NowMillis();
  ASSERT_EQ(unit->OpenUSB(), kOk);
  EXPECT_EQ(Reads(0xFFFF), 1);
  EXPECT_GE(clock::NowMillis() - before, 100u) << "a 100 ms pause comes before the read";
}

TEST_F(MiroA, AWrongChipIdTimesOutAfterTwoSecondsWithALinePerMismatch) {
  Make();
  camera->setRegister(0xFFFF, 0x1234);
  // The process id in the name keeps test processes that run side by side out of each other's log.
  const std::string path = ::testing::TempDir() + "miroa_open_" + std::to_string(::getpid()) + ".log";
  // The flags are shared by the whole process, so the old word is kept and put back once both
  // halves of the test are through.
  const uint32_t saved = Flags();
  SetFlags(flag::kLogDebug);
  ASSERT_EQ(log::OpenFile(path.c_str()), kOk);
  EXPECT_EQ(unit->OpenUSB(), kDeviceFailure);
  // The log is closed before it is read back, so that its last lines are in the file.
  log::Close();
  // Each pass is a 100 ms pause and a read of two requests 1 ms apart; the 20th read
  // ends 2020 ms after the start.
  EXPECT_EQ(Reads(0xFFFF), 20);
  int mismatches = 0, timeouts = 0;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    mismatches += line.find("OpenUSB: chipid mismatch, chipid = 0x1234, id = 0x230b") != std::string::npos;
    timeouts += line.find("OpenUSB: chipid timeout, chipid = 0x1234, id = 0x230b") != std::string::npos;
  }
  // A pass takes 101 ms. The 19th ends at 1919 ms, still inside the two seconds, and logs a
  // mismatch; the 20th ends at 2020 ms and logs the timeout in place of a mismatch.
  EXPECT_EQ(mismatches, 19);
  EXPECT_EQ(timeouts, 1);
  std::remove(path.c_str());

  // The process-wide switch accepts any id at the first read.
  Make();
  camera->setRegister(0xFFFF, 0x1234);
  SetFlags(flag::kNoStore);
  EXPECT_EQ(unit->OpenUSB(), kOk);
  SetFlags(saved);
  EXPECT_EQ(Reads(0xFFFF), 1);
}

// The reset sequence, step by step, for a full-resolution 8-bit stream on a fast link.
std::vector<std::string> FullResolutionReset(bool video) {
  // The sensor window is 32 columns and 16 rows larger than the picture, and is sent low byte
  // first: 3072 is 0x0C00, giving 0x00 and 0x0C, and 2064 is 0x0810, giving 0x10 and 0x08. The
  // bridge takes the width in tens, 304 for 3040, and the height as it is.
  std::vector<std::string> w = {"reset", S(0x3009, 1)};
  // The pause entries of the table cause no request, so none is expected for them.
  for (const auto& p : miroa::kInit.pairs)
    if (p.reg != transport::kPauseRegister) w.push_back(S(p.reg, p.value));
  for (const auto& s : {S(0x3007, 1), S(0x3004, 0), S(0x3059, 2), S(0x3066, 6), S(0x301B, 0x1E), S(0x3015, 0),
                        S(0x3016, 0), S(0x3018, 0)})
    w.push_back(s);
  for (const auto& s :
       {B(0x0200, 0), S(0x300D, 0), S(0x3059, 0), S(0x300E, 0), S(0x300F, 0), S(0x3010, 0), S(0x3101, 0x30)})
    w.push_back(s);
  // The window 3040 x 2048 at (0, 0), then the speed step (level 2).
  for (const auto& s :
       {S(0x31A5, 1), S(0x31A4, 1), S(0x319C, 10), S(0x319D, 0), S(0x31A0, 0), S(0x31A1, 0),
        S(0x319E, (3040 + 32) & 0xFF), S(0x319F, (3040 + 32) >> 8), S(0x31A2, (2048 + 16) & 0xFF),
        S(0x31A3, (2048 + 16) >> 8), B(0xA200, 304), B(0xA400, 2048), B(0xA600, 2), B(0xA800, 21), B(0x8000, 214)})
    w.push_back(s);
  // Lets go the hold that was set right after the common table, so the mode, the window and the
  // speed lie inside one held update.
  w.push_back(S(0x3007, 0));
  w.push_back(S(0x3000, 0));
  // In a trigger mode the reset leaves the frame counter alone; bTrigger writes it later with the
  // number of frames wanted.
  if (video) {
    w.push_back(B(0x0A00, 0));
    w.push_back(B(0x0A00, 0xFFFF));
  }
  return w;
}

TEST_F(MiroA, TheResetSequenceRunsInItsOrderAndStartsTheCounterOnlyInVideoMode) {
  Make();
  Open();
  // Open creates no pipeline object, so the speed step ends with the line length here. After
  // StartSensor the exposure writes would follow it.
  EXPECT_EQ(unit->ResetHW(), kOk);
  EXPECT_EQ(Wire(), FullResolutionReset(true));
  // The expected list is built from this same table, so a pair lost from it would go unnoticed in
  // the comparison above. The fixed count catches that.
  EXPECT_EQ(miroa::kInit.pairs.size(), 23u);
  EXPECT_TRUE(miroa::kInit.partial());

  camera->clearRequests();
  unit->setTriggerMode(1);
  EXPECT_EQ(unit->ResetHW(), kOk);
  EXPECT_EQ(Wire(), FullResolutionReset(false));
}

TEST_F(MiroA, TheStreamStartPreparesThePipelineThenResetsWithSpeedAndExposure) {
  Make();
  // Open is not used here: it would set deviceReady, which StartSensor is expected to do by
  // itself.
  ASSERT_EQ(unit->OpenUSB(), kOk);
  unit->openStatus = kOk;
  camera->clearRequests();
  EXPECT_EQ(unit->StartSensor(), kOk);
  EXPECT_TRUE(unit->deviceReady);
  EXPECT_TRUE(unit->engine8) << "the pipeline object exists before the sensor starts";
  const auto w = Wire();
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.front(), "reset");
  // The window's speed step re-sends the line length and then, through the pipeline,
  // the exposure: one held update and the frame length of a 2048-line window.
  const auto speed = std::find(w.begin(), w.end(), B(0x8000, 214));
  ASSERT_NE(speed, w.end());
  // One entry for the line length, seven for the exposure and four that close the sequence make
  // twelve. The check also keeps the indexing below inside the list.
  ASSERT_GE(w.end() - speed, 12);
  EXPECT_EQ(speed[1], S(0x3007, 1));
  EXPECT_EQ(speed[5], S(0x3007, 0));
  EXPECT_EQ(speed[7], B(0x5000, 2148));
  EXPECT_EQ((std::vector<std::string>(w.end() - 4, w.end())),
            (std::vector<std::string>{S(0x3007, 0), S(0x3000, 0), B(0x0A00, 0), B(0x0A00, 0xFFFF)}));
  EXPECT_FALSE(camera->standby());
  EXPECT_EQ(unit->SensorStop(), kOk);
}

TEST_F(MiroA, TheBinnedWideResetTakesTheBinnedTableAndTheBridgeWindow) {
  Make();
  Open();
  // Both fields are set before the reset, which reads them to choose its mode table and its line
  // length.
  unit->resolution = 1;
  unit->pixelFormat = kRaw14;
  EXPECT_EQ(unit->ResetHW(), kOk);
  const auto w = Wire();
  const std::vector<std::string> mode = {B(0x0200, 1),    S(0x300E, 0x23), S(0x300F, 0),    S(0x3010, 1),
                                         S(0x300D, 5),    S(0x3059, 2),    S(0x3101, 0x30), B(0xA200, 152),
                                         B(0xA400, 1024), B(0xA600, 2),    B(0xA800, 15),   B(0x8000, 210)};
  // The twelve entries must stand together and in this order. No sensor window write appears among
  // them: the whole binned row is described to the bridge alone, with 1520 / 10 = 152 as its
  // width.
  const auto at = std::search(w.begin(), w.end(), mode.begin(), mode.end());
  EXPECT_NE(at, w.end()) << "mode, window and speed follow the common table";
  EXPECT_EQ(w.back(), B(0x0A00, 0xFFFF));
}

TEST_F(MiroA, TheRunWritesDecideTheResetStatusOnlyOnTheMonoFirstGeneration) {
  struct Case {
    const char* code;
    uint64_t flag;
    uint16_t product;
    bool answered;
  };
  for (const Case c : {Case{"MiroAC", kColourUsb3, 0x115A, false}, Case{"MiroAM", kMonoUsb3, 0x115C, true},
                       Case{"MiroACV2", kColourV2Usb3, 0x11CA, false}}) {
    Make(c.code, c.flag, c.product);
    Open();
    // This is the last write of a reset in video mode, so the rest of the sequence has been sent
    // in every case and just the returned status differs between the models.
    camera->failBridgeWrite(0x0A00, 0xFFFF);
    const Status s = unit->ResetHW();
    EXPECT_EQ(Failed(s), c.answered) << c.code;
  }
  // A failed reset request ends the sequence with its failure.
  Make();
  Open();
  camera->failRequest(0x25, LIBUSB_ERROR_IO);
  EXPECT_TRUE(Failed(unit->ResetHW()));
  EXPECT_EQ(Wire(), std::vector<std::string>{"reset"});
}

TEST_F(MiroA, ExposureSetsShutterAndFrameLengthInOneHeldUpdate) {
  struct Case {
    const char* code;
    uint64_t flag;
    uint16_t product;
    uint8_t resolution;
    uint32_t micros;
    uint32_t shutter, frameLength;
  };
  // The shutter value counts from the start of the frame, so it is the frame length less the
  // exposure in lines: 10000 us are 268 lines, and 2148 - 268 = 1880. An exposure of 0 still takes
  // one line, giving 2147. Once the exposure no longer fits, the shutter stays at 8 and the frame
  // grows to the exposure plus 8: 1000000 us are 26786 lines, in a frame of 26794.
  const Case cases[] = {
      {"MiroAC", kColourUsb3, 0x115A, 0, 10000, 1880, 2148},  // 268 lines
      {"MiroACV2", kColourV2Usb3, 0x11CA, 0, 10000, 1840, 2108},  {"MiroAC", kColourUsb3, 0x115A, 1, 10000, 1932, 2200},
      {"MiroAC", kColourUsb3, 0x115A, 0, 0, 2147, 2148},           // one line at least
      {"MiroAC", kColourUsb3, 0x115A, 0, 1000000, 8, 26786 + 8},   // longer than the frame
      {"MiroAC", kColourUsb3, 0x115A, 0, 5000000, 8, 133929 + 8},  // more than 16 bits
  };
  for (const Case& c : cases) {
    Make(c.code, c.flag, c.product);
    Open();
    unit->resolution = c.resolution;
    EXPECT_EQ(unit->bSetExpoTime(c.micros), kOk);
    // The shutter goes to the sensor in three pieces inside the hold; the frame length follows to
    // the bridge after the release, upper half first. For 5000000 us it is 133937, sent as 2 and
    // 2865.
    EXPECT_EQ(Wire(),
              (std::vector<std::string>{S(0x3007, 1), S(0x3034, c.shutter & 0xFF), S(0x3035, (c.shutter >> 8) & 0xFF),
                                        S(0x3036, (c.shutter >> 16) & 1), S(0x3007, 0), B(0x4000, c.frameLength >> 16),
                                        B(0x5000, c.frameLength & 0xFFFF)}))
        << c.code << " " << c.micros;
  }
}

TEST_F(MiroA, ExposuresFromTwoThreadsKeepEachSequenceWhole) {
  Make();
  Open();
  // A setter on the application's thread and the auto exposure on the grab thread.
  const auto run = [&](uint32_t micros) {
    for (int i = 0; i < 30; ++i) unit->bSetExpoTime(micros);
  };
  // The two exposures give different shutter bytes and frame lengths, so a sequence mixed from
  // both matches neither of the expected ones.
  std::thread a(run, 10000), b(run, 1000000);
  a.join();
  b.join();
  const auto w = Wire();
  // Sixty calls of seven requests. The exact count has to hold before the list is cut into sevens
  // below.
  ASSERT_EQ(w.size(), 60u * 7);
  const std::vector<std::string> shortOne = {S(0x3007, 1), S(0x3034, 1880 & 0xFF), S(0x3035, 1880 >> 8), S(0x3036, 0),
                                             S(0x3007, 0), B(0x4000, 0),           B(0x5000, 2148)};
  const std::vector<std::string> longOne = {S(0x3007, 1), S(0x3034, 8), S(0x3035, 0),    S(0x3036, 0),
                                            S(0x3007, 0), B(0x4000, 0), B(0x5000, 26794)};
  for (size_t i = 0; i < w.size(); i += 7) {
    const std::vector<std::string> one(w.begin() + static_cast<std::ptrdiff_t>(i),
                                       w.begin() + static_cast<std::ptrdiff_t>(i + 7));
    EXPECT_TRUE(one == shortOne || one == longOne) << "sequence " << i / 7 << " starts " << one[0] << ", " << one[1];
  }
}

TEST_F(MiroA, GainAndBlackLevelGoToTheSensorInItsUnits) {
  Make();
  Open();
  struct Gain {
    uint16_t percent, code;
  };
  // The codes fit tenths of a decibel, 200 * log10(percent / 100), rounded: 200 percent gives 60.2
  // and so 60, 5000 percent gives 339.8 and so 340, which is sent as 0x54 and 0x01. A value below
  // 100 percent gets code 0 as well.
  for (const Gain g : {Gain{100, 0}, Gain{99, 0}, Gain{200, 60}, Gain{5000, 340}}) {
    camera->clearRequests();
    EXPECT_EQ(unit->bSetExpoGain(g.percent), kOk);
    EXPECT_EQ(Wire(),
              (std::vector<std::string>{S(0x3007, 1), S(0x301F, g.code & 0xFF), S(0x3020, g.code >> 8), S(0x3007, 0)}))
        << g.percent;
  }
  struct Black {
    uint8_t format, resolution;
    uint16_t value, sensor;
  };
  // The factor depends on depth and resolution: at 8 bits the value is multiplied by 4, or by 16
  // when binned; at 14 bits it is sent as it is, or divided by 4 when binned, where 10 becomes 2.
  // The largest value, 4095, fills the low byte and the four upper bits.
  for (const Black b : {Black{kRaw8, 0, 10, 40}, Black{kRaw8, 1, 10, 160}, Black{kRaw14, 0, 10, 10},
                        Black{kRaw14, 1, 10, 2}, Black{kRaw14, 0, 4095, 4095}}) {
    unit->pixelFormat = b.format;
    unit->resolution = b.resolution;
    EXPECT_EQ(unit->bSetBlackLevel(b.value), kOk);
    EXPECT_EQ(camera->sensor(0x3015), b.sensor & 0xFF) << b.value;
    EXPECT_EQ(camera->sensor(0x3016), (b.sensor >> 8) & 0xF) << b.value;
  }
}

// A grouped update that fails once the hold is up lets the hold go again, so that the
// sensor takes the updates that follow, and answers the failure.
TEST_F(MiroA, AGroupedUpdateThatFailsLetsTheHoldGo) {
  Make();
  Open();
  const std::pair<const char*, std::function<Status()>> cases[] = {
      {"exposure", [&] { return unit->bSetExpoTime(10000); }},
      {"gain", [&] { return unit->bSetExpoGain(200); }},
      {"black level", [&] { return unit->bSetBlackLevel(10); }},
  };
  // The second request is the update's first register, the third its second.
  for (const uint64_t strike : {2u, 3u}) {
    for (const auto& [what, set] : cases) {
      // Armed anew for each setter, so that the count starts at that setter's own first request,
      // the one that sets the hold.
      kovsim::CountRequests(strike);
      EXPECT_TRUE(Failed(set())) << what << ", request " << strike;
      kovsim::CountRequests();
      // A register without a value reads as 0xFFFF here and fails the check, instead of passing
      // for a released hold.
      EXPECT_EQ(camera->sensor(0x3007).value_or(0xFFFF), 0) << what << ", request " << strike;
    }
  }
}

TEST_F(MiroA, SpeedPicksTheLineLengthByLinkResolutionAndDepth) {
  struct Case {
    uint64_t flag;
    uint8_t format, resolution;
    uint16_t level;
    uint32_t lineLength;
  };
  // Level 5 lies past the model's highest speed of 2. It does not fall back to level 2 but gets a
  // much longer line, 3750 at 8 bits on the fast link and 7500 at 14 bits on the slow one.
  const Case cases[] = {
      {kColourUsb3, kRaw8, 0, 0, 490},   {kColourUsb3, kRaw8, 0, 2, 214},   {kColourUsb3, kRaw14, 0, 1, 735},
      {kColourUsb3, kRaw14, 1, 0, 420},  {kColourUsb3, kRaw8, 0, 5, 3750},  {kColourUsb2, kRaw8, 0, 2, 2506},
      {kColourUsb2, kRaw14, 1, 1, 1540}, {kColourUsb2, kRaw14, 0, 5, 7500},
  };
  for (const Case& c : cases) {
    Make("MiroAC", c.flag, c.flag == kColourUsb2 ? 0x115B : 0x115A);
    Open();
    unit->pixelFormat = c.format;
    unit->resolution = c.resolution;
    EXPECT_EQ(unit->bSetSpeed(c.level), kOk);
    // The value sent to the bridge and the one the driver answers have to agree.
    EXPECT_EQ(camera->written(0x8000), c.lineLength) << c.level;
    EXPECT_EQ(unit->GetLineLength(), c.lineLength) << c.level;
  }
}

TEST_F(MiroA, RegionsAlignToTheBridgeAndGrowToTheMinimumAtFullResolution) {
  struct Case {
    const char* code;
    uint64_t flag;
    uint16_t product;
    uint8_t resolution;
    Region in, out;
  };
  // Left and right go outwards to multiples of 80, top and bottom to even rows: 85..170 becomes
  // 80..240 and 3..9 becomes 2..10. At full resolution the result is then widened to at least 400
  // columns and 320 rows, or 40 rows on the second generation. In the third case 3000..3030
  // becomes 2960..3040 and reaches back to 2640. An empty region means the whole picture at full
  // resolution but stays empty when binned.
  const Case cases[] = {
      {"MiroAC", kColourUsb3, 0x115A, 0, {0, 0, 0, 0}, {0, 0, 3040, 2048}},
      {"MiroAC", kColourUsb3, 0x115A, 1, {0, 0, 0, 0}, {0, 0, 0, 0}},
      // No room on the right: the width grows to the left; the height grows downwards.
      {"MiroAC", kColourUsb3, 0x115A, 0, {3000, 100, 3030, 110}, {2640, 100, 3040, 420}},
      {"MiroAC", kColourUsb3, 0x115A, 0, {10, 1951, 30, 2047}, {0, 1728, 400, 2048}},
      {"MiroACV2", kColourV2Usb3, 0x11CA, 0, {0, 100, 80, 110}, {0, 100, 400, 140}},
      {"MiroAC", kColourUsb3, 0x115A, 1, {85, 3, 170, 9}, {80, 2, 240, 10}},
  };
  for (const Case& c : cases) {
    Make(c.code, c.flag, c.product);
    // Aligning is plain arithmetic on the model and the resolution, so the unit need not be
    // opened.
    unit->resolution = c.resolution;
    EXPECT_EQ(unit->RoiAlign(c.in), c.out) << c.code << " " << c.in.left << "," << c.in.top;
  }

  // An empty region at the binned resolution writes its whole row to the bridge only.
  Make();
  Open();
  unit->resolution = 1;
  unit->RoiFromRect(Region{});
  EXPECT_EQ(Wire(),
            (std::vector<std::string>{B(0xA200, 152), B(0xA400, 1024), B(0xA600, 2), B(0xA800, 15), B(0x8000, 210)}));
}

TEST_F(MiroA, ReadsAFrameOfTheAlignedRegionWithItsTrailerAndNoFrameRecord) {
  Make();
  Open();
  const Region aligned = StartWithRegion({1000, 500, 1290, 700});
  ASSERT_EQ(aligned, (Region{960, 500, 1360, 820}));
  // The sensor's window starts ten columns further in than the region: 970 is 0x03CA, whose low
  // byte is 0xCA.
  EXPECT_EQ(camera->sensor(0x319C), (960 + 10) & 0xFF);
  auto front = Front(aligned, kRaw8);
  ASSERT_EQ(Grab(front), transport::kGrabFrame);
  const auto setup = camera->lastFrame();
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->width, 400u);
  EXPECT_EQ(setup->height, 320u);
  EXPECT_EQ(setup->x, 960u);
  EXPECT_EQ(setup->y, 500u);
  // The probes are the first two pixels, the second pixel of the second row, which a wrong row
  // length would shift, and the last pixel of the 128000.
  for (uint32_t p : {0u, 1u, 401u, 127999u})
    EXPECT_EQ(block[p], kovsim::SimMiroA::Expected(*setup, p % 400, p / 400, false)) << p;
  // The trailer starts right behind the last pixel and opens with the camera's frame number, four
  // bytes with the lowest first.
  const size_t end = 400 * 320;
  EXPECT_EQ(block[end] | block[end + 1] << 8 | block[end + 2] << 16 | block[end + 3] << 24,
            static_cast<int>(setup->number));
  EXPECT_EQ(front.info.flag, 0u) << "the trailer carries no frame number or time stamp for the host";
  EXPECT_EQ(front.info.seq, 0u);

  // A buffer that cannot hold the transfer is never read into.
  const uint32_t made = camera->framesMade();
  // One byte short of the picture and the four bytes of the frame number.
  auto small = Front(aligned, kRaw8, 400 * 320 + 3);
  EXPECT_LT(Grab(small), 0);
  EXPECT_EQ(camera->framesMade(), made);
}

TEST_F(MiroA, GoingWideWhileStreamingKeepsTheRegionInTheCamera) {
  Make();
  Open();
  const Region aligned = StartWithRegion({960, 500, 1360, 820});
  auto narrow = Front(aligned, kRaw8);
  // The first frame makes sure the stream is running before the format changes under it.
  ASSERT_EQ(Grab(narrow), transport::kGrabFrame);

  // The pixel format changes first; the reconfiguration reads it.
  unit->pixelFormat = kRaw14;
  camera->clearRequests();
  EXPECT_EQ(unit->Reconfigure(), kOk);
  const auto w = Wire();
  ASSERT_GE(w.size(), 4u);
  EXPECT_EQ(w.front(), "stream 0");
  EXPECT_EQ(w[1], "reset");
  EXPECT_EQ(w[w.size() - 2], "flush");
  EXPECT_EQ(w.back(), "stream 3");
  EXPECT_EQ(camera->written(0x0200), 1);
  // The bridge's width is 400 / 10 = 40 at this depth too; it counts pixels, not bytes.
  EXPECT_EQ(camera->written(0xA200), 40) << "the region, not the whole row";
  EXPECT_EQ(camera->written(0xA400), 320);
  EXPECT_EQ(camera->sensor(0x319C), (960 + 10) & 0xFF);

  auto wide = Front(aligned, kRaw14);
  ASSERT_EQ(Grab(wide), transport::kGrabFrame);
  const auto setup = *camera->lastFrame();
  EXPECT_TRUE(setup.wide);
  for (uint32_t p : {0u, 401u}) {
    // Wide samples take two bytes, the low one first, so pixel 401 lies at bytes 802 and 803.
    const uint32_t sample = block[2 * p] | block[2 * p + 1] << 8;
    EXPECT_EQ(sample, kovsim::SimMiroA::Expected(setup, p % 400, p / 400, false)) << p;
  }
}

TEST_F(MiroA, TheReconfigurationAnswersAFailedRunWrite) {
  Make();
  Open();
  StartWithRegion({960, 500, 1360, 820});
  // The same failure goes unanswered by ResetHW on this model, as the test of the run writes
  // shows; Reconfigure does report it.
  camera->failBridgeWrite(0x0A00, 0xFFFF);
  EXPECT_TRUE(Failed(unit->Reconfigure())) << "the frame counter did not start again";
  EXPECT_EQ(Wire().back(), "stream 3") << "the rest of the sequence still ran";

  // The sequence sends two stream requests, "stream 0" at its start and "stream 3" at its end; the
  // 2 picks the second.
  camera->failRequest(0x01, LIBUSB_ERROR_IO, 2);
  EXPECT_TRUE(Failed(unit->Reconfigure())) << "the stream state did not return to running";

  // The device slot that a depth change calls answers the same.
  camera->failBridgeWrite(0x0A00, 0xFFFF);
  EXPECT_TRUE(Failed(unit->bReconfigure(true)));
}

TEST_F(MiroA, TriggerAndStopDriveTheFrameCounter) {
  Make();
  Open();
  EXPECT_EQ(unit->bTrigger(5), kOk);
  unit->setTriggerMode(1);
  // The new mode is set on the unit first, and the argument is the mode it has just left.
  unit->OnTriggerMode(0);
  unit->setTriggerMode(0);
  unit->OnTriggerMode(1);
  EXPECT_EQ(unit->SensorStop(), kOk);
  // In order: the trigger's zero and its count of 5; the change to trigger mode, which leaves the
  // counter at 0 and flushes; the change back to video, which sets it to 0xFFFF and flushes; and
  // the stop, which clears the counter and then writes sensor register 0x3009, as a reset does
  // near its start.
  EXPECT_EQ(Wire(),
            (std::vector<std::string>{B(0x0A00, 0), B(0x0A00, 5), B(0x0A00, 0), B(0x0A00, 0), "flush", B(0x0A00, 0),
                                      B(0x0A00, 0xFFFF), "flush", B(0x0A00, 0), B(0x0A00, 0), S(0x3009, 1)}));

  // A failed first write ends the trigger with its failure.
  camera->clearRequests();
  camera->failBridgeWrite(0x0A00, 0);
  EXPECT_TRUE(Failed(unit->bTrigger(3)));
  // A refused bridge write is not recorded, unlike the failed reset request in the test of the run
  // writes. The empty list shows that the count of 3 was not sent after it.
  EXPECT_EQ(Wire(), std::vector<std::string>{});
}

TEST_F(MiroA, OnlyTheSecondGenerationReadsItsTemperature) {
  Make();
  Open();
  int16_t tenths = 0;
  EXPECT_EQ(unit->bGetTemperature(&tenths), kNotImplemented);
  uint16_t version = 0;
  EXPECT_EQ(unit->GetDeviceVersion(&version), kOk);
  EXPECT_EQ(version, 0x0102);

  Make("MiroACV2", kColourV2Usb3, 0x11CA);
  Open();
  struct Case {
    double celsius;
    int16_t tenths;
  };
  // The answer is in whole tenths of a degree: -10.125 is -101.25 tenths and gives -101, 0.125 is
  // 1.25 tenths and gives 1.
  for (const Case c : {Case{21.5, 215}, Case{-10.125, -101}, Case{0.125, 1}}) {
    camera->setTemperature(c.celsius);
    EXPECT_EQ(unit->bGetTemperature(&tenths), kOk);
    EXPECT_EQ(tenths, c.tenths) << c.celsius;
  }
  // A failed transfer is answered with the general kFail, not with the error of the transfer.
  camera->failRequest(0x28, LIBUSB_ERROR_IO);
  EXPECT_EQ(unit->bGetTemperature(&tenths), kFail);
}

}  // namespace
}  // namespace kov::models
