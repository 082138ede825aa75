// The TavoA drivers over the simulated cameras: exposure, gain, speed, window and
// frame counts as exact requests worked out from the formulas, region alignment, the
// trailer by board, the stop after every triggered frame, the cancel of a trigger,
// the first failure of a sequence, the cooler and temperature, LED and capabilities.
#include "models/tavoa.h"

#include <gtest/gtest.h>

#include <kovsim/sim.h>
#include <kovsim/tavoa.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "models/sim_unit_fixture.h"
#include "models/tavoa_common.h"
#include "models/tavoa_model.h"
#include "store/implcfg.h"

namespace kov::models {
namespace {

using models::testing::B;
using models::testing::InstantClock;
using testing::TavoAModel;
using transport::Region;

constexpr uint8_t kRaw8 = KOVALINDER_PIXELFORMAT_RAW8;
constexpr uint8_t kRaw14 = KOVALINDER_PIXELFORMAT_RAW14;

// A sensor register write.
std::string S(uint16_t reg, uint16_t value) { return models::testing::Text("S %04x=%02x", reg, value); }

struct Camera {
  const char* code;
  uint64_t flag;
  uint16_t product;
};
constexpr Camera kAM{"TavoAM", testing::kTavoAMonoUsb3, 0x12CF};
constexpr Camera kAMSlow{"TavoAM", testing::kTavoAMonoUsb2, 0x12D0};
constexpr Camera kAC{"TavoAC", testing::kTavoAFirstColourUsb3, 0x11FD};
constexpr Camera kACSlow{"TavoACV2", testing::kTavoAColourUsb2, 0x121B};
constexpr Camera kACV2{"TavoACV2", testing::kTavoAColourUsb3, 0x121A};
constexpr Camera kAMV4{"TavoAMV4", testing::kTavoAMonoUsb3, 0x143F};
constexpr Camera kACV4{"TavoACV4", testing::kTavoAColourUsb3, 0x1433};

bool IsV4(const Camera& c) { return std::string_view(c.code).ends_with("V4"); }

class TavoA : public ::testing::Test {
 protected:
  void SetUp() override { clock::SetSourceForTest(&clock_); }
  void TearDown() override {
    first.reset();
    v4.reset();
    cfg.reset();
    kovsim::UnplugAll();
    clock::SetSourceForTest(nullptr);
  }

  // A unit over its simulated camera, opened, ready for writes, with no requests seen.
  void Make(const Camera& c, uint16_t version = 0, uint8_t conversionGainDefault = 0) {
    first.reset();
    v4.reset();
    kovsim::UnplugAll();
    model = TavoAModel(c.code, c.flag, c.product);
    model.conversionGainDefault = conversionGainDefault;
    camera = testing::PlugCamera<kovsim::SimTavoA>(c.product, [version](kovsim::SimTavoA& sim) {
      if (version) sim.setDeviceVersion(version);
    });
    ASSERT_TRUE(camera);
    const std::string id = testing::UsbId(c.product);
    cfg = std::make_unique<Implcfg>(model, "");
    const std::string_view code = c.code;
    if (code == "TavoAM")
      first = std::make_unique<CTavoAM>(id.c_str(), cfg.get(), &model);
    else if (code == "TavoAC")
      first = std::make_unique<CTavoAC>(id.c_str(), cfg.get(), &model);
    else if (code == "TavoACV2")
      first = std::make_unique<CTavoACV2>(id.c_str(), cfg.get(), &model);
    else
      v4 = std::make_unique<CTavoAV4>(id.c_str(), cfg.get(), &model);
    pipeline::PlBase& pl = front();
    ASSERT_EQ(pl.OpenUSB(), kOk);
    device().openStatus = kOk;
    pl.deviceReady = 1;
    camera->clearRequests();
  }

  pipeline::PlBase& front() { return first ? static_cast<pipeline::PlBase&>(*first) : *v4; }
  transport::CUsb& device() { return first ? static_cast<transport::CUsb&>(*first) : *v4; }

  // The region height and line length that an exposure needs, at a resolution and speed 0.
  void Mode(uint8_t resolution, uint16_t width, uint16_t height) {
    front().resolution = resolution;
    front().speed = 0;
    if (first)
      first->bSetModeRoi(width, height, 0, 0);
    else
      v4->bSetModeRoi(width, height, 0, 0);
    camera->clearRequests();
  }

  // The requests that program the camera, in order: bridge and sensor writes, one
  // per register, the entries of bulk tables as single writes.
  std::vector<std::string> Wire() const {
    std::vector<std::string> out;
    for (const auto& r : camera->requests()) {
      switch (r.code) {
        case 0x0B: out.push_back(B(r.index, r.value)); break;
        case 0x26: out.push_back(S(r.index, r.value)); break;
        case 0x22:
          for (size_t i = 0; i + 6 <= r.data.size(); i += 6) {
            const auto w = [&](size_t k) { return static_cast<uint16_t>(r.data[i + k] | r.data[i + k + 1] << 8); };
            if (w(0) == 0x0120) out.push_back(S(w(2), w(4)));
            if (w(0) == 0x02BA) out.push_back(B(w(2), w(4)));
            if (w(0) == 0xFFFF) out.push_back("pause " + std::to_string(w(4)));
          }
          break;
        case 0xDA: out.push_back("pairs " + std::to_string(r.data.size() / 4)); break;
        case 0x01: out.push_back("stream " + std::to_string(r.value)); break;
        case 0x2A: out.push_back("stop"); break;
        case 0x25: out.push_back("reset"); break;
        default: break;
      }
    }
    return out;
  }

  InstantClock clock_;
  Model model;
  std::shared_ptr<kovsim::SimTavoA> camera;
  std::unique_ptr<Implcfg> cfg;
  std::unique_ptr<CTavoA1> first;
  std::unique_ptr<CTavoAV4> v4;
};

// --- Exposure ---

struct ExposureCase {
  Camera camera;
  uint16_t version;
  uint8_t resolution;
  uint16_t width, height;
  uint32_t micros;
  std::vector<std::string> wire;
};

TEST_F(TavoA, ExposureSendsShutterAndFrameLengthFromTheLineLengthAndRegionHeight) {
  const ExposureCase cases[] = {
      // 242 lines of 2480 ticks under a frame base of 5616 + 100: shutter 5474, frame 5716.
      {kAM,
       1100,
       0,
       8176,
       5616,
       10000,
       {S(0x302B, 1), S(0x302C, 0x62), S(0x302D, 0x15), S(0x300E, 0), S(0x300F, 0), S(0x30A9, 0x54), S(0x30AA, 0x16),
        S(0x30AB, 0), S(0x302B, 0)}},
      // 96774 lines: the long mode, shutter 12, frame length 96 thousand lines.
      {kAM,
       1100,
       0,
       8176,
       5616,
       4000000,
       {S(0x302B, 1), S(0x302C, 12), S(0x302D, 0), S(0x300E, 0xE7), S(0x300F, 0x03), S(0x30A9, 96), S(0x30AA, 0),
        S(0x30AB, 0), S(0x302B, 0)}},
      // The colour camera's rows are exchanged: 3900 ticks at resolution 0; 154 lines
      // under 2808 / 2 + 100 = 1504.
      {kACV2,
       1100,
       0,
       4128,
       2808,
       10000,
       {S(0x302B, 1), S(0x302C, 0x46), S(0x302D, 0x05), S(0x300E, 0), S(0x300F, 0), S(0x30A9, 0xE0), S(0x30AA, 0x05),
        S(0x30AB, 0), S(0x302B, 0)}},
      // V4, 194 lines of 2480 under 2160 / 2 + 50 = 1130; from 1280 on the ten rows of
      // the extra count follow, here all 0.
      {kACV4,
       1300,
       1,
       4096,
       2160,
       10000,
       {S(0x300E, 0), S(0x300F, 0), S(0x302B, 1), S(0x302C, 0xA8), S(0x302D, 0x03), S(0x302B, 0), B(0x0500, 0),
        B(0x0600, 1130), S(0x332C, 0), S(0x332D, 0), S(0x334A, 0), S(0x334B, 0), S(0x35B6, 0), S(0x35B7, 0),
        S(0x35B8, 0), S(0x35B9, 0), S(0x36BC, 0), S(0x36BD, 0)}},
      // Two seconds: 38710 lines, frame 38722 counted in eighths (4840), 37590 extra.
      {kACV4,
       1300,
       1,
       4096,
       2160,
       2000000,
       {S(0x300E, 7), S(0x300F, 0), S(0x302B, 1), S(0x302C, 5), S(0x302D, 0), S(0x302B, 0), B(0x0500, 0),
        B(0x0600, 4840), S(0x332C, 0xD6), S(0x332D, 0x92), S(0x334A, 0xD6), S(0x334B, 0x92), S(0x35B6, 0xD6),
        S(0x35B7, 0x92), S(0x35B8, 0xD1), S(0x35B9, 0x92), S(0x36BC, 0xD6), S(0x36BD, 0x92)}},
      // An older V4 board has no divider and no extra rows.
      {kAMV4,
       1279,
       1,
       4096,
       2160,
       2000000,
       {S(0x300E, 0), S(0x300F, 0), S(0x302B, 1), S(0x302C, 5), S(0x302D, 0), S(0x302B, 0), B(0x0500, 0),
        B(0x0600, 38722)}},
  };
  for (const ExposureCase& c : cases) {
    SCOPED_TRACE(std::string(c.camera.code) + " " + std::to_string(c.micros));
    Make(c.camera, c.version);
    Mode(c.resolution, c.width, c.height);
    EXPECT_EQ(device().bSetExpoTime(c.micros), kOk);
    EXPECT_EQ(Wire(), c.wire);
  }
}

// --- Gain ---

TEST_F(TavoA, GainSendsItsCodeWithTheAnalogStepWhereTheCameraHasOne) {
  struct Case {
    Camera camera;
    uint8_t conversionGain;
    uint16_t percent;
    std::vector<std::string> wire;
  };
  const Case cases[] = {
      {kAM, 0, 100, {S(0x302B, 1), S(0x300A, 0), S(0x300B, 0), S(0x3012, 0), S(0x302B, 0)}},
      // 20 x is step 1 at 10 x: code 2048 - 204.8 = 1843.
      {kAM, 0, 2000, {S(0x302B, 1), S(0x300A, 0x33), S(0x300B, 7), S(0x3012, 1), S(0x302B, 0)}},
      // 200 x is held at 160 x, step 3 at 20 x: 1945.
      {kAM, 0, 20000, {S(0x302B, 1), S(0x300A, 0x99), S(0x300B, 7), S(0x3012, 3), S(0x302B, 0)}},
      // The mono camera does not double its gain with a high conversion gain.
      {kAM, 1, 300, {S(0x302B, 1), S(0x300A, 0x55), S(0x300B, 5), S(0x3012, 0), S(0x302B, 0)}},
      // The first colour camera does: 6 x, 1706.
      {kAC, 1, 300, {S(0x302B, 1), S(0x300A, 0xAA), S(0x300B, 6), S(0x3012, 0), S(0x302B, 0)}},
      // The second has neither cap nor step register.
      {kACV2, 1, 300, {S(0x302B, 1), S(0x300A, 0xAA), S(0x300B, 6), S(0x302B, 0)}},
      {kACV4, 0, 300, {S(0x302B, 1), S(0x300A, 0x55), S(0x300B, 5), S(0x302B, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.camera.code) + " " + std::to_string(c.percent));
    Make(c.camera, 0, c.conversionGain);
    EXPECT_EQ(device().bSetExpoGain(c.percent), kOk);
    EXPECT_EQ(Wire(), c.wire);
  }
}

// --- Speed ---

TEST_F(TavoA, SpeedPicksTheLineLengthByLinkResolutionAndDepth) {
  // The first generation: the line length into the sensor, bit 0 cleared.
  Make(kAMSlow);
  front().resolution = 0;
  front().pixelFormat = kRaw14;
  EXPECT_EQ(device().bSetSpeed(1), kOk);
  EXPECT_EQ(Wire(), (std::vector<std::string>{S(0x302B, 1), S(0x3084, 0x40), S(0x3085, 0x83), S(0x3086, 0x40),
                                              S(0x3087, 0x83), S(0x30AC, 0x40), S(0x30AD, 0x83), S(0x302B, 0)}));
  EXPECT_EQ(device().GetLineLength(), 33600u);

  // V4: the bridge paces the lines; the sensor keeps its mode's line value, but at resolution 2.
  struct Case {
    uint8_t resolution;
    uint16_t bridge;
    uint16_t sensor;
  };
  for (const Case& c : {Case{0, 3900, 1280}, Case{2, 2400, 2400}, Case{3, 1620, 540}}) {
    SCOPED_TRACE(c.resolution);
    Make(kAMV4);
    front().resolution = c.resolution;
    EXPECT_EQ(device().bSetSpeed(0), kOk);
    const std::vector<std::string> wire = Wire();
    const std::vector<std::string> tail(wire.end() - 9, wire.end());
    const uint16_t lo = c.sensor & 0xFF, hi = c.sensor >> 8;
    EXPECT_EQ(tail,
              (std::vector<std::string>{B(0x0700, c.bridge), S(0x302B, 1), S(0x3084, lo), S(0x3085, hi), S(0x3086, lo),
                                        S(0x3087, hi), S(0x30AC, lo), S(0x30AD, hi), S(0x302B, 0)}));
    EXPECT_EQ(device().GetLineLength(), c.bridge);
  }
}

// --- Window and frame counts ---

TEST_F(TavoA, TheModeWritesWindowCropAndFrameCountsBeforeTheSpeed) {
  // The mono camera's full frame on a new bridge.
  Make(kAM, 1100);
  front().resolution = 0;
  first->bSetModeRoi(8176, 5616, 0, 0);
  std::vector<std::string> wire = Wire();
  ASSERT_GE(wire.size(), 24u);
  wire.resize(24);
  EXPECT_EQ(wire,
            (std::vector<std::string>{
                S(0x3034, 0),    S(0x3035, 1),    S(0x3036, 0x60), S(0x3037, 0),      S(0x3038, 0xA0),  S(0x3039, 0x20),
                S(0x30DD, 1),    S(0x30E0, 0),    S(0x30E1, 0),    S(0x30DE, 0),      S(0x30DF, 0),     S(0x30E2, 0),
                S(0x312F, 0x20), S(0x3130, 0x20), S(0x3131, 0x16), S(0x3132, 0),      S(0x3133, 0x16),  B(0xA200, 2044),
                B(0xA400, 5616), B(0xA600, 8),    B(0xA800, 0x24), B(0x5A00, 0x3F07), B(0x5C00, 44928), B(0x5E00, 0)}));

  // The first colour camera's old bridge at resolution 2: crop in 8s, the counts of
  // two rows as one, in its two-word form.
  Make(kAC);
  front().resolution = 2;
  first->bSetModeRoi(1024, 512, 64, 32);
  wire = Wire();
  ASSERT_GE(wire.size(), 6u);
  wire.resize(6);
  // 2048 wide: n = 4, r = 0; 256 rows.
  EXPECT_EQ(wire, (std::vector<std::string>{B(0xA200, 128), B(0xA400, 512), B(0xA600, 12), B(0xA800, 42), B(0x5C00, 4),
                                            B(0x5E00, 1024)}));

  // The V4 bridge's frame memory for 4128 x 2808, 8-bit and wide.
  Make(kAMV4);
  EXPECT_EQ(v4->bSetFrameWords(4128, 2808), kOk);
  EXPECT_EQ(Wire(), (std::vector<std::string>{B(0xB600, 43), B(0xB800, 0xEF00), B(0xBA00, 0xB0), B(0xBC00, 0x2500),
                                              B(0xBE00, 0x1DB8), B(0x5A00, 0x3400), B(0x5C00, 0x2C37), B(0x5E00, 0)}));
  camera->clearRequests();
  front().pixelFormat = kRaw14;
  EXPECT_EQ(v4->bSetFrameWords(4128, 2808), kOk);
  EXPECT_EQ(Wire(), (std::vector<std::string>{B(0xB600, 21), B(0xB800, 0xCE00), B(0xBA00, 0x161), B(0xBC00, 0xE600),
                                              B(0xBE00, 0x1D05), B(0x5A00, 0x2400), B(0x5C00, 0x586F), B(0x5E00, 0)}));
  EXPECT_EQ(v4->bufferFrames(), 21);
}

// The V4 mode: one bulk of the mode code and the sensor's mode table of the resolution.
TEST_F(TavoA, TheV4ModeSendsTheModeCodeAndTheTableOfTheResolution) {
  struct Case {
    uint8_t resolution, format;
    size_t entries;
    std::vector<std::string> has;  // in this order
  };
  const std::vector<std::string> appended = {S(0x3E7E, 0), S(0x3E7F, 8), S(0x3ED0, 0x60), S(0x3ED1, 0x10)};
  const Case cases[] = {
      {0, kRaw8, 25, {B(0x0400, 0), S(0x3005, 6), S(0x3080, 1), S(0x3600, 0x7D)}},
      {0, kRaw14, 25, {B(0x0400, 0), S(0x3005, 0x0B), S(0x3068, 0x44), S(0x3080, 0), S(0x3600, 0x90)}},
      {1, kRaw8, 25, {B(0x0400, 1), S(0x3004, 0x1A), S(0x3080, 0), S(0x3600, 0x90)}},
      {2, kRaw8, 38, testing::Join({{B(0x0400, 2), S(0x3004, 0x0A), S(0x30A8, 2), S(0x30DD, 0)}, appended})},
      {3, kRaw8, 38, testing::Join({{B(0x0400, 3), S(0x3004, 0x4F), S(0x30E2, 5), S(0x30DD, 0)}, appended})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.resolution) + (c.format == kRaw8 ? " 8-bit" : " wide"));
    Make(kAMV4, 1300);
    front().resolution = c.resolution;
    front().pixelFormat = c.format;
    v4->bSetSensorMode();
    const auto all = camera->requests();
    const auto bulk = std::find_if(all.begin(), all.end(), [](const kovsim::Request& r) { return r.code == 0x22; });
    ASSERT_NE(bulk, all.end());
    EXPECT_EQ(bulk->data.size() / 6, c.entries);
    const std::vector<std::string> w = Wire();
    ASSERT_GE(w.size(), c.entries);
    const std::vector<std::string> mode(w.begin(), w.begin() + std::ptrdiff_t(c.entries));
    EXPECT_EQ(mode.front(), c.has.front());
    EXPECT_EQ(testing::MissingInOrder(mode, c.has), std::vector<std::string>{});
    if (c.resolution >= 2) {
      // The inserted row follows its neighbour at once.
      const std::string after = c.resolution == 2 ? S(0x30A8, 2) : S(0x30E2, 5);
      const auto at = std::find(mode.begin(), mode.end(), after);
      ASSERT_NE(at, mode.end());
      ASSERT_NE(at + 1, mode.end());
      EXPECT_EQ(*(at + 1), S(0x30DD, 0));
      EXPECT_EQ(std::vector<std::string>(mode.end() - 4, mode.end()), appended);
    }
  }
}

// --- Region alignment ---

TEST_F(TavoA, RegionsAreAlignedAndGrownToTheMinimumTowardsTheRoom) {
  struct Case {
    Camera camera;
    uint8_t resolution;
    uint8_t triggerMode;
    Region in, out;
  };
  const Case cases[] = {
      // 24 x 4 steps; 24 rows grow to 1080 downwards, where there is room.
      {kAM, 0, 0, {100, 50, 1000, 70}, {96, 48, 1008, 1128}},
      // At the corner both grow inwards.
      {kAM, 1, 0, {4100, 2800, 4128, 2808}, {4008, 2744, 4128, 2808}},
      // Small resolutions keep the rounded rectangle.
      {kAC, 3, 0, {13, 5, 30, 9}, {8, 4, 32, 12}},
      // A trigger mode reads the full frame.
      {kACV2, 0, 1, {100, 50, 1000, 70}, {}},
      {kAMV4, 0, 0, {100, 50, 150, 70}, {96, 48, 224, 112}},
      {kACV4, 0, 0, {4100, 2800, 4128, 2808}, {4000, 2744, 4128, 2808}},
      {kACV4, 2, 1, {0, 0, 0, 0}, {0, 0, 2048, 1080}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.camera.code) + " at " + std::to_string(c.resolution));
    Make(c.camera);
    front().resolution = c.resolution;
    device().setTriggerMode(c.triggerMode);
    EXPECT_EQ(device().RoiAlign(c.in), c.out);
  }
}

// --- Frames and their trailer ---

TEST_F(TavoA, TheTrailerFollowsTheBoard) {
  struct Case {
    Camera camera;
    uint16_t version;
    uint32_t trailer;
    bool parsed;
    uint64_t counter, stamp;
  };
  const Case cases[] = {
      {kAM, 1023, 12, false, 0, 0}, {kAM, 1024, 68, true, 12345, 123},   {kACV2, 1100, 68, false, 0, 0},
      {kAC, 1100, 12, false, 0, 0}, {kACV4, 1300, 68, true, 18000, 100},
  };
  constexpr uint32_t kWidth = 64, kHeight = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.camera.code) + " " + std::to_string(c.version));
    Make(c.camera, c.version);
    std::vector<uint8_t> frame(kWidth * kHeight + c.trailer, 0x20);
    if (c.trailer == 68) {
      std::fill(frame.end() - 68, frame.end(), 0);
      for (int i = 0; i < 4; ++i) frame[frame.size() - 20 + i] = static_cast<uint8_t>(77 >> (8 * i));
      for (int i = 0; i < 8; ++i) frame[frame.size() - 12 + i] = static_cast<uint8_t>(c.counter >> (8 * i));
    }
    camera->queueFrame(frame);
    std::vector<uint8_t> block(kWidth * kHeight * 2 + 128);
    pipeline::FrontBuffer b;
    b.pixelFormat = kRaw8;
    b.data = b.baseData = block.data();
    b.capacity = block.size();
    std::atomic<bool> running{true};
    ASSERT_EQ(front().DataProcess(&b, kWidth, kHeight, &running), 1);
    EXPECT_EQ(b.info.flag & (kFrameSeqValid | kFrameTimestampValid),
              c.parsed ? kFrameSeqValid | kFrameTimestampValid : 0u);
    if (c.parsed) {
      EXPECT_EQ(b.info.seq, 77u);
      EXPECT_EQ(b.info.timestamp, c.stamp);
    }
    EXPECT_EQ(camera->framesQueued(), 0u) << "the whole transfer was read";
  }
}

TEST_F(TavoA, InATriggerModeEveryFrameIsFollowedByTheStop) {
  Make(kAM, 1100);
  device().setTriggerMode(1);
  camera->queueFrame(std::vector<uint8_t>(64 * 4 + 68, 1));
  std::vector<uint8_t> block(1024);
  pipeline::FrontBuffer b;
  b.pixelFormat = kRaw8;
  b.data = b.baseData = block.data();
  b.capacity = block.size();
  std::atomic<bool> running{true};
  ASSERT_EQ(front().DataProcess(&b, 64, 4, &running), 1);
  // 8-bit samples write 1 here, the other way round from the start sequence.
  EXPECT_EQ(Wire(), (std::vector<std::string>{B(0x0200, 1), "stream 0", "stop"}));
}

// --- Triggers ---

TEST_F(TavoA, ATriggerOfNothingOnlyStopsTheStream) {
  Make(kACV2, 1100);
  device().setTriggerMode(1);
  EXPECT_EQ(device().bTrigger(0), kOk);
  EXPECT_EQ(Wire(), (std::vector<std::string>{"stream 0", "stop"}));
  EXPECT_FALSE(first->triggerPending());
}

TEST_F(TavoA, AFailedTriggerLeavesNothingPending) {
  Make(kACV2, 1100);
  device().setTriggerMode(1);
  camera->failRequest(0x01, LIBUSB_ERROR_IO);
  EXPECT_TRUE(Failed(device().bTrigger(1)));
  EXPECT_FALSE(first->triggerPending());
  // So the sensor does not start outside a trigger.
  camera->clearRequests();
  EXPECT_EQ(first->bInitSensor(), kOk);
  EXPECT_TRUE(Wire().empty());

  // A trigger runs the whole start and leaves the stream running.
  EXPECT_EQ(device().bTrigger(1), kOk);
  const std::vector<std::string> wire = Wire();
  EXPECT_NE(std::find(wire.begin(), wire.end(), S(0x3033, 0x20)), wire.end());
  EXPECT_EQ(wire.back(), "stream 3");
  EXPECT_FALSE(first->triggerPending());
}

// The first generation's trigger-mode change: the width register the other way round,
// the stream state stopped and the stream stop; back in video the sensor starts again
// and the stream runs. A depth change does the same in video and nothing in a trigger
// mode.
TEST_F(TavoA, TriggerModeAndDepthChangesStopAndStartTheSensor) {
  const std::vector<std::string> stop = {B(0x0200, 1), "stream 0", "stop"};
  struct Case {
    Camera camera;
    const char* what;
    uint8_t mode;  // the trigger mode when the call comes
    std::function<Status(transport::CUsb&)> call;
    bool restarts;  // the sensor start and the run follow
  };
  const Case cases[] = {
      {kAM, "to trigger", 1,
       [](transport::CUsb& d) {
         d.OnTriggerMode(0);
         return kOk;
       },
       false},
      {kACV2, "to video", 0,
       [](transport::CUsb& d) {
         d.OnTriggerMode(1);
         return kOk;
       },
       true},
      {kAC, "depth in video", 0,
       [](transport::CUsb& d) {
         d.bReconfigure(true);
         return kOk;
       },
       true},
      {kACV2, "depth in trigger", 1,
       [](transport::CUsb& d) {
         d.bReconfigure(true);
         return kOk;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.camera.code) + " " + c.what);
    Make(c.camera, 1100);
    device().setTriggerMode(c.mode);
    c.call(device());
    const std::vector<std::string> w = Wire();
    const bool depth = std::string(c.what).rfind("depth", 0) == 0;
    if (!c.restarts) {
      EXPECT_EQ(w, depth ? std::vector<std::string>{} : stop);
      continue;
    }
    ASSERT_GE(w.size(), 4u);
    if (depth)
      EXPECT_EQ(w.front(), "stream 0");
    else
      EXPECT_EQ(std::vector<std::string>(w.begin(), w.begin() + 3), stop);
    EXPECT_EQ(testing::MissingInOrder(w, {"stream 0", "pairs 11", S(0x3033, 0x20), B(0xB200, 1), "stop", B(0xB200, 0)}),
              std::vector<std::string>{});
    EXPECT_EQ(w.back(), "stream 3");
  }
}

// A software trigger on the mono camera flushes the path around the sensor start only
// on a new bridge; an old one has no flush pulse.
TEST_F(TavoA, TheMonoTriggerFlushesOnlyOnANewBridge) {
  for (const uint16_t version : {1000, 1100}) {
    SCOPED_TRACE(version);
    Make(kAM, version);
    device().setTriggerMode(1);
    ASSERT_EQ(device().bTrigger(1), kOk);
    const std::vector<std::string> w = Wire();
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.front(), "stream 0");
    EXPECT_EQ(w.back(), "stream 3");
    EXPECT_EQ(std::count(w.begin(), w.end(), B(0xB200, 1)), version >= 1024 ? 2 : 0);
    EXPECT_EQ(std::count(w.begin(), w.end(), std::string("pairs 11")), 1) << "one sensor start";
  }
}

// The V4 trigger-mode change stops the counter (or runs it for video) with the flush
// pulse, then stops the stream.
TEST_F(TavoA, AV4TriggerModeChangeStopsOrRunsTheCounterThenTheStream) {
  for (const uint8_t mode : {1, 0}) {
    SCOPED_TRACE(mode ? "to trigger" : "to video");
    Make(kAMV4, 1100);
    device().setTriggerMode(mode);
    device().OnTriggerMode(mode ? 0 : 1);
    EXPECT_EQ(Wire(), (std::vector<std::string>{B(0x0100, 0), "stop", B(0xB200, 1), B(0xB200, 0),
                                                B(0x0100, mode ? 0 : 0xFFFF), "stop"}));
  }
}

// The sensor start waits for the sensor to settle before its last write: 300 ms on a
// USB 3 link; on USB 2.0 by resolution, speed and sample width, with no pause (a yield)
// at the fastest speeds of the large resolutions.
TEST_F(TavoA, TheSensorStartSettlesByLinkResolutionSpeedAndDepth) {
  struct Case {
    Camera camera;
    uint8_t resolution, speed, format;
    uint64_t ms;
  };
  const Case cases[] = {
      {kAM, 0, 0, kRaw8, 300},      {kAMSlow, 0, 0, kRaw8, 1300}, {kAMSlow, 0, 0, kRaw14, 1800},
      {kAMSlow, 1, 2, kRaw14, 900}, {kAMSlow, 0, 3, kRaw8, 0},    {kACSlow, 1, 0, kRaw8, 600},
      {kACSlow, 1, 1, kRaw14, 900}, {kACSlow, 2, 0, kRaw14, 700}, {kACSlow, 2, 1, kRaw14, 300},
      {kACSlow, 3, 3, kRaw8, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.camera.code) + " " + std::to_string(c.resolution) + "/" + std::to_string(c.speed));
    Make(c.camera, 1100);
    front().resolution = c.resolution;
    front().speed = c.speed;
    front().pixelFormat = c.format;
    clock_.watch(camera.get());
    ASSERT_EQ(first->bInitSensor(), kOk);
    const auto sleeps = clock_.sleeps();
    clock_.watch(nullptr);
    const size_t last = camera->requests().size() - 1;  // the fan register
    uint64_t settle = 0;
    bool found = false;
    for (const auto& s : sleeps)
      if (s.after == last) {
        settle = s.ms;
        found = true;
      }
    EXPECT_TRUE(found || c.ms == 0) << "no pause before the last write";
    EXPECT_EQ(settle, c.ms);
  }
}

// The sensor start pushes the black level only to a sensor that is ready for settings
// (from the first start-up step of a stream to its stop), not to one merely opened.
TEST_F(TavoA, TheSensorStartSendsTheBlackLevelOnlyWhenTheSensorIsReady) {
  for (const bool ready : {false, true}) {
    SCOPED_TRACE(ready ? "ready" : "opened only");
    Make(kACV2, 1100);
    front().deviceOpen = 1;
    front().deviceReady = ready;
    ASSERT_EQ(first->bInitSensor(), kOk);
    const std::vector<std::string> w = Wire();
    const auto black =
        std::find_if(w.begin(), w.end(), [](const std::string& e) { return e.rfind("S 3042=", 0) == 0; });
    EXPECT_EQ(black != w.end(), ready);
  }
}

TEST_F(TavoA, AV4TriggerLatchesTheDividerAndArmsTheCounter) {
  Make(kAMV4, 1300);
  front().resolution = 1;
  v4->bSetModeRoi(4096, 2160, 0, 0);
  device().bSetExpoTime(2000000);
  camera->clearRequests();
  EXPECT_EQ(device().bTrigger(3), kOk);
  EXPECT_EQ(Wire(), (std::vector<std::string>{B(0x1F20, 7), S(0x3000, 1), S(0x3000, 0), B(0x0100, 0), "stop",
                                              B(0xB200, 1), B(0xB200, 0), B(0x0100, 3)}));
}

// The mode of the new depth leaves the full frame; the host's region is written again
// before the counts and the run, so camera and host agree on the frame.
TEST_F(TavoA, AV4DepthChangeKeepsTheRegionAndRunsAgain) {
  Make(kACV4, 1300);
  front().resolution = 0;
  front().pixelFormat = kRaw14;
  device().region = {96, 64, 576, 304};
  EXPECT_EQ(device().bReconfigure(true), kOk);  // without a pipeline object the line length alone
  EXPECT_EQ(v4->regionWidth(), 480u);
  EXPECT_EQ(v4->regionHeight(), 240u);
  const std::vector<std::string> wire = Wire();
  const auto full = std::find(wire.begin(), wire.end(), B(0x0800, 4128 / 4));
  ASSERT_NE(full, wire.end());
  EXPECT_NE(std::find(full, wire.end(), B(0x0800, 480 / 4)), wire.end());
  EXPECT_EQ(wire.front(), "stream 0");
  EXPECT_EQ(wire.back(), "stream 3");
}

// --- Failures ---

TEST_F(TavoA, ASequenceAnswersItsFirstFailureAndSendsTheRest) {
  struct Case {
    Camera camera;
    const char* what;
    Status (*call)(transport::CUsb&);
    std::vector<std::string> wire;  // what went out after the failed first write
  };
  const Case cases[] = {
      {kAM, "heater", [](transport::CUsb& d) { return d.bSetHeat(2); }, {B(0x4500, 1)}},
      {kACV4, "heater", [](transport::CUsb& d) { return d.bSetHeat(7); }, {B(0x4D00, 1)}},
      {kACV4,
       "cooler",
       [](transport::CUsb& d) { return d.bSetTEC(1); },
       {B(0x4900, 0), B(0x4400, 0), B(0x4800, 0x30), B(0x4200, 1)}},
      {kAMV4, "fan", [](transport::CUsb& d) { return d.bSetFan(0); }, {B(0x4A00, 0), B(0x4500, 0)}},
      {kAM, "flush", [](transport::CUsb& d) { return d.bFlush(); }, {"stop", B(0xB200, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.camera.code) + " " + c.what);
    Make(c.camera, IsV4(c.camera) ? 1300 : 1100);
    camera->failRequest(0x0B, LIBUSB_ERROR_IO);
    EXPECT_TRUE(Failed(c.call(device())));
    std::vector<std::string> wire = Wire();
    ASSERT_FALSE(wire.empty());
    wire.erase(wire.begin());  // the failed write, recorded as it was sent
    EXPECT_EQ(wire, c.wire);
  }
}

// A grouped update that fails once the hold is up lets the hold go again, so that the
// sensor takes the updates that follow, and answers the failure. (The V4 bridge sends
// each group as one bulk request, which arrives whole or not at all.)
TEST_F(TavoA, AGroupedUpdateThatFailsLetsTheHoldGo) {
  const std::pair<const char*, Status (*)(transport::CUsb&)> cases[] = {
      {"exposure", [](transport::CUsb& d) { return d.bSetExpoTime(10000); }},
      {"gain", [](transport::CUsb& d) { return d.bSetExpoGain(200); }},
      {"speed", [](transport::CUsb& d) { return d.bSetSpeed(1); }},
  };
  for (const Camera& c : {kAM, kAC, kACV2}) {
    Make(c);
    // The second request is the update's first register, the third its second.
    for (const uint64_t strike : {2u, 3u}) {
      for (const auto& [what, set] : cases) {
        SCOPED_TRACE(std::string(c.code) + " " + what + ", request " + std::to_string(strike));
        kovsim::CountRequests(strike);
        EXPECT_TRUE(Failed(set(device())));
        kovsim::CountRequests();
        EXPECT_EQ(camera->sensor(0x302B).value_or(0xFFFF), 0);
      }
    }
  }
}

// A start or a trigger ends at its first failed request and answers it: a sensor that
// missed a step is never started, a trigger that missed one never runs, and a divider
// that was not latched arms no counter. Each request is struck in turn; the clean
// run's last step must then stay unsent (the V4 start's run writes, its last two, are
// left out of the strikes: they answer their first failure and both go out).
TEST_F(TavoA, AStartOrTriggerEndsAtItsFirstFailure) {
  struct Case {
    Camera camera;
    const char* what;
    uint8_t triggerMode;
    std::function<Status()> call;
    std::string last;   // the step that no failed call may reach
    uint64_t unstruck;  // requests at the end that are not struck
  };
  const auto start = [this] { return first->bInitSensor(); };
  const Case cases[] = {
      {kAM, "start", 0, start, B(0x0C00, 1), 0},
      {kAC, "start", 0, start, B(0x0C00, 1), 0},
      {kACV2, "start", 0, start, B(0x0C00, 1), 0},
      {kAC, "trigger", 1, [this] { return device().bTrigger(1); }, "stream 3", 0},
      {kACV2, "trigger", 1, [this] { return device().bTrigger(1); }, "stream 3", 0},
      {kACV4, "start", 0, [this] { return v4->SensorStart(); }, B(0xEE00, 1), 2},
      {kAMV4, "trigger", 0, [this] { return device().bTrigger(3); }, B(0x0100, 3), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.camera.code) + " " + c.what);
    const auto prepare = [&] {
      Make(c.camera, IsV4(c.camera) ? 1300 : 1100);
      front().fanSpeed = 1;
      device().setTriggerMode(c.triggerMode);
    };
    prepare();
    kovsim::CountRequests();
    ASSERT_EQ(c.call(), kOk);
    const uint64_t n = kovsim::RequestsCounted();
    ASSERT_EQ(Wire().back(), c.unstruck ? B(0xEE00, 1) : c.last);
    for (uint64_t k = 1; k + c.unstruck <= n; ++k) {
      SCOPED_TRACE("request " + std::to_string(k) + " of " + std::to_string(n));
      prepare();
      kovsim::CountRequests(k);
      const Status status = c.call();
      ASSERT_TRUE(kovsim::Struck());
      kovsim::CountRequests();
      EXPECT_TRUE(Failed(status));
      const std::vector<std::string> wire = Wire();
      EXPECT_EQ(std::find(wire.begin(), wire.end(), c.last), wire.end());
    }
  }
}

// The V4 flush holds its pulse register around the transfer's flush and ends at the
// first request that fails, answering it. A struck request never reaches the camera,
// so the wire holds only the steps before it.
TEST_F(TavoA, AV4FlushAnswersTheStepThatFailsAndEndsThere) {
  struct Case {
    uint64_t strike;  // the request that fails, 1 the first; 0 none
    std::vector<std::string> wire;
  };
  const Case cases[] = {
      {0, {B(0xB200, 1), "stop", B(0xB200, 0)}},
      {1, {}},
      {2, {B(0xB200, 1)}},
      {3, {B(0xB200, 1), "stop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strike);
    Make(kAMV4, 1300);
    kovsim::CountRequests(c.strike);
    const Status status = device().bFlush();
    EXPECT_EQ(kovsim::Struck(), c.strike != 0);
    kovsim::CountRequests();
    EXPECT_EQ(Failed(status), c.strike != 0);
    EXPECT_EQ(Wire(), c.wire);
  }
}

TEST_F(TavoA, SettingsReachTheirRegisters) {
  struct Case {
    Camera camera;
    const char* what;
    uint8_t format;
    Status (*call)(transport::CUsb&);
    Status result;
    std::vector<std::string> wire;
  };
  const Case cases[] = {
      // Four times the level at 8 bits, a sixteenth at 14, kept to a byte.
      {kAM, "black 8-bit", kRaw8, [](transport::CUsb& d) { return d.bSetBlackLevel(100); }, kOk, {S(0x3042, 0x90)}},
      {kACV4, "black wide", kRaw14, [](transport::CUsb& d) { return d.bSetBlackLevel(1000); }, kOk, {S(0x3042, 62)}},
      // The switch goes out; the gain step needs a pipeline object.
      {kACV2,
       "conversion gain",
       kRaw8,
       [](transport::CUsb& d) { return d.bSetConversionGain(2); },
       kUnexpected,
       {S(0x3092, 1)}},
      {kAM, "heater off", kRaw8, [](transport::CUsb& d) { return d.bSetHeat(0); }, kOk, {B(0x2500, 0)}},
      {kAC, "no heater", kRaw8, [](transport::CUsb& d) { return d.bSetHeat(1); }, kNotImplemented, {}},
      {kACV4, "heater", kRaw8, [](transport::CUsb& d) { return d.bSetHeat(3); }, kOk, {B(0x4E00, 150), B(0x4D00, 1)}},
      {kAMV4, "real time", kRaw8, [](transport::CUsb& d) { return d.bSetDdrRealtime(1); }, kOk, {B(0xB600, 0)}},
      {kACV2, "target", kRaw8, [](transport::CUsb& d) { return d.bSetTecTarget(-50); }, kOk, {B(0x2600, 0xFFCE)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.camera.code) + " " + c.what);
    Make(c.camera);
    front().pixelFormat = c.format;
    EXPECT_EQ(c.call(device()), c.result);
    EXPECT_EQ(Wire(), c.wire);
  }
}

// --- Cooler, temperature, LED, capabilities ---

TEST_F(TavoA, TheCoolerTakesTheSensorTowardsItsTarget) {
  for (const Camera& c : {kACV2, kAMV4}) {
    SCOPED_TRACE(c.code);
    Make(c);
    int16_t before = 0, after = 0;
    ASSERT_EQ(device().bGetTemperature(&before), kOk);
    EXPECT_NEAR(before, 215, 3);
    ASSERT_EQ(device().bSetTecTarget(-100), kOk);
    ASSERT_EQ(device().bSetTEC(1), kOk);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(device().bGetTemperature(&after), kOk);
    EXPECT_NEAR(after, -100, 5);
  }
  // The raw reading in 0.1 degC comes back as it is; -273 degC is no reading.
  int16_t t = 0;
  for (const int16_t raw : {250, 7, -2732}) {
    ASSERT_EQ(tavoa::Temperature(static_cast<uint16_t>(raw), &t), kOk);
    EXPECT_EQ(t, raw);
  }
  EXPECT_EQ(tavoa::Temperature(static_cast<uint16_t>(int16_t{-27300}), &t), kFail);
}

TEST_F(TavoA, TheV4TailLightAndItsCapability) {
  Make(kACV4, 1055);
  EXPECT_EQ(device().GetCaps() & 0x10, 0u);
  EXPECT_EQ(device().bSetLED(0, 2, 0), kNotImplemented);
  EXPECT_TRUE(Wire().empty());
  EXPECT_EQ(device().bSetLED(0, 3, 0), kOk);
  EXPECT_EQ(device().bSetTaillight(1), kOk);
  EXPECT_EQ(Wire(), (std::vector<std::string>{B(0x2000, 0), B(0x2000, 1)}));
  Make(kACV4, 1056);
  EXPECT_EQ(device().GetCaps() & 0x10, 0x10u);
}

// --- Start ---

TEST_F(TavoA, TheStartRunsItsStepsInOrderAndEndsWithTheFan) {
  Make(kAM, 1100);
  front().resolution = 1;
  front().fanSpeed = 1;
  ASSERT_EQ(first->bInitSensor(), kOk);
  const std::vector<std::string> wire = Wire();
  // Mode code 0 for the mono camera's second resolution, then 8-bit samples.
  ASSERT_GE(wire.size(), 2u);
  EXPECT_EQ(wire[0], B(0x2000, 0));
  EXPECT_EQ(wire[1], B(0x0200, 0));
  // Tables A, B (the part known of it) and the mode as one request each.
  const auto at = [&](const std::string& s) { return std::find(wire.begin(), wire.end(), s) - wire.begin(); };
  EXPECT_LT(at("pairs 11"), at("pairs 10"));
  EXPECT_LT(at("pairs 10"), at("pairs 24"));
  EXPECT_LT(at("pairs 24"), at(B(0xA200, 4128 / 4)));
  EXPECT_LT(at(B(0xA200, 4128 / 4)), at(S(0x3033, 0x20)));
  EXPECT_LT(at(S(0x3033, 0x20)), at(B(0xEE00, 1)));
  EXPECT_EQ(wire.back(), B(0x0C00, 1));
  EXPECT_EQ(first->regionHeight(), 2808);

  // V4: reset, mode and width, tables, closing, counter and start.
  Make(kACV4, 1300);
  front().resolution = 3;
  ASSERT_EQ(v4->SensorStart(), kOk);
  const std::vector<std::string> w4 = Wire();
  ASSERT_GE(w4.size(), 3u);
  EXPECT_EQ(w4[0], "reset");
  EXPECT_EQ(w4[1], B(0x0400, 3));
  EXPECT_EQ(w4[2], B(0x0200, 0));
  EXPECT_EQ(w4[w4.size() - 2], B(0x0100, 0xFFFF));
  EXPECT_EQ(w4.back(), B(0xEE00, 1));
  EXPECT_EQ(v4->regionWidth(), 1360u);
  EXPECT_EQ(v4->regionHeight(), 720u);
}

}  // namespace
}  // namespace kov::models
