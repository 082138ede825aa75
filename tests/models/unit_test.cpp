// What every camera unit shares, through a unit of a test-only family with the
// 68-byte trailer and a pause after a mismatching chip id, which no MiroA has.
#include "models/unit.h"

#include <gtest/gtest.h>

#include <kovsim/camera.h>
#include <kovsim/sim.h>

#include <atomic>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "models/sim_unit_fixture.h"
#include "pipeline/pl_engine.h"

namespace kov::models {
namespace {

using models::testing::InstantClock;
using transport::Region;

constexpr uint16_t kProduct = 0x7E57;
constexpr uint16_t kChipId = 0x1291;
constexpr ResolutionRow kRows[] = {{6224, 4168, 14, 1}, {3104, 2084, 37, 2}};

constexpr UnitTraits kTraits{
    .chip = {.reg = 0xFFFF, .id = kChipId, .pauseMs = 100, .mismatchPauseMs = 30, .limitMs = 1999},
    .trailer = {.bytes = 68, .inFrameBytes = true, .parsed = true, .ticksPerMicro = 100.0},
    .alignment = {.x = 16, .y = 4, .minWidth = 96, .minHeight = 32, .fullResolutionOnly = false},
    .lineLength = 1200};

class TestUnit final : public CameraUnit<TestUnit> {
 public:
  TestUnit(const char* id, Implcfg* cfg, const Model* model) : CameraUnit(id, cfg, model, kTraits) {}
  Status WriteMode(uint16_t width, uint16_t height, uint16_t x, uint16_t y) {
    modes.push_back({x, y, uint32_t{x} + width, uint32_t{y} + height});
    return kOk;
  }
  Status AfterOpen() { return kOk; }
  Status SensorStart() { return kOk; }
  Status SensorStop() { return kOk; }
  std::vector<Region> modes;
};

Model TestModel() {
  Model m{};
  m.info.name = "Test Unit";
  m.info.flag = Bits({Capability::Raw8, Capability::Raw12, Capability::Usb3, Capability::ConversionGain});
  m.info.previewCount = 2;
  m.productIds = {kProduct, 0, 0};
  m.modelCode = "TestUnit";
  m.resolutionRows = kRows;
  m.exposure = {100, 3600000000u, 10000};
  m.gain = {100, 10000, 100};
  m.usbBlockSize = 0x40000;
  m.maxBitDepth = 12;
  m.grabRetries = 3;
  return m;
}

class Unit : public ::testing::Test {
 protected:
  void SetUp() override {
    clock::SetSourceForTest(&clock_);
    kovsim::UnplugAll();
    kovsim::Identity identity;
    identity.descriptor =
        kovsim::MakeDeviceDescriptor(0x0547, kProduct, LIBUSB_CLASS_VENDOR_SPEC, 0x0100, kovsim::Speed::High);
    kovsim::Interface vendor;
    vendor.interfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
    vendor.endpoints.push_back(kovsim::Endpoint{0x81, LIBUSB_ENDPOINT_TRANSFER_TYPE_BULK, 512, 0});
    identity.configuration.interfaces.push_back(vendor);
    camera = std::make_shared<kovsim::SimCamera>(std::move(identity));
    camera->setRegister(0xFFFF, kChipId);
    ASSERT_TRUE(kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}}));
    cfg = std::make_unique<Implcfg>(model, "");
    unit = std::make_unique<TestUnit>("usb-0547-7e57-1-1", cfg.get(), &model);
  }
  void TearDown() override {
    unit.reset();
    kovsim::UnplugAll();
    clock::SetSourceForTest(nullptr);
  }
  int Reads() const {
    int n = 0;
    for (const auto& r : camera->requests()) n += r.code == 0x0A && r.index == 0xFFFF;
    return n / 2;
  }

  InstantClock clock_;
  Model model = TestModel();
  std::shared_ptr<kovsim::SimCamera> camera;
  std::unique_ptr<Implcfg> cfg;
  std::unique_ptr<TestUnit> unit;
};

TEST(AlignRegion, RoundsOutwardsAndGrowsSmallRegionsTowardsTheRoomThereIs) {
  struct Case {
    Region in, out;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, {0, 0, 6224, 4168}},
      {{17, 5, 200, 70}, {16, 4, 208, 72}},
      {{6214, 100, 6224, 110}, {6128, 100, 6224, 132}},  // 10 wide at the right edge: grows left
      {{0, 4140, 10, 4168}, {0, 4136, 96, 4168}},        // at the left edge: grows right; at the bottom: up
  };
  for (const Case& c : cases)
    EXPECT_EQ(AlignRegion(c.in, kTraits.alignment, 6224, 4168, true), c.out) << c.in.left << "," << c.in.top;
  EXPECT_EQ(AlignRegion({0, 0, 0, 0}, kTraits.alignment, 6224, 4168, false), (Region{0, 0, 0, 0}));
}

TEST(CountBlocks, SplitsALineIntoBlocksAndPartsAndCarriesARestIntoTheTotal) {
  struct Case {
    uint32_t width;
    bool wide;
    BlockForm form;
    uint16_t lineWord;
    uint32_t total;  // of 100 rows
  };
  constexpr BlockForm k512{.shift = 9}, k1K{.shift = 10}, k1KHalf{.shift = 10, .carryOnHalfPart = true};
  const Case cases[] = {
      {8176, false, k1K, 0x3F07, 800},   // 7 blocks and 63 parts
      {5280, false, k1K, 0x0A05, 600},   // 5 blocks and 10 parts
      {5280, true, k512, 0x2814, 2100},  // wide: 20 blocks of 256 samples and 40 parts
      {1024, false, k1KHalf, 0x0001, 100}, {1032, false, k1K, 0x0001, 100},  // 8 bytes over: no whole part
      {1032, false, k1KHalf, 0x0001, 200},                                   // but half a part carries
      {516, true, k1KHalf, 0x0001, 200},   {512, true, k1KHalf, 0x0001, 100},
  };
  for (const Case& c : cases) {
    const BlockCount b = CountBlocks(c.width, 100, c.wide, c.form);
    EXPECT_EQ(b.lineWord, c.lineWord) << c.width << (c.wide ? " wide" : "");
    EXPECT_EQ(b.total, c.total) << c.width << (c.wide ? " wide" : "");
  }
}

TEST(ReadTrailer, TakesFrameNumberAndCounterFromTheirOffsets) {
  std::vector<uint8_t> trailer(68, 0xEE);
  const uint32_t number = 0x01020304;
  const uint64_t counter = 12345;
  for (int i = 0; i < 4; ++i) trailer[48 + i] = static_cast<uint8_t>(number >> (8 * i));
  for (int i = 0; i < 8; ++i) trailer[56 + i] = static_cast<uint8_t>(counter >> (8 * i));
  FrameInfo info{};
  ReadTrailer(trailer, kTraits.trailer, info);
  EXPECT_EQ(info.flag, kFrameSeqValid | kFrameTimestampValid);
  EXPECT_EQ(info.seq, number);
  EXPECT_EQ(info.timestamp, 123u) << "12345 ticks of 100 per microsecond";

  FrameInfo untouched{};
  ReadTrailer(std::span<const uint8_t>(trailer).first(60), kTraits.trailer, untouched);
  EXPECT_EQ(untouched.flag, 0u) << "a short trailer is not read";
}

TEST(ReadTrailer, ACounterPastWhatMicrosecondsHoldSaturates) {
  std::vector<uint8_t> trailer(68, 0xFF);  // the counter is 2^64 - 1
  TrailerForm slow = kTraits.trailer;
  slow.ticksPerMicro = 0.5;
  FrameInfo info{};
  ReadTrailer(trailer, slow, info);
  EXPECT_EQ(info.timestamp, UINT64_MAX);
}

TEST(FrameTimeout, HasNoLimitInTriggerModeAndTheLongestExposureAndThreeSecondsElse) {
  EXPECT_EQ(FrameTimeoutMs(1, 10000), transport::kNoTimeout);
  EXPECT_EQ(FrameTimeoutMs(0, 3600000000u), 3603000u);
  EXPECT_EQ(FrameTimeoutMs(0, 999), 3000u);
}

TEST_F(Unit, AMismatchPausesBeforeTheNextReadAndTheTimeOutComesAfterTwoSeconds) {
  camera->setRegister(0xFFFF, 0x0001);
  EXPECT_EQ(unit->OpenUSB(), kDeviceFailure);
  // 100 ms, a read of 1 ms and 30 ms per pass: the 16th read ends 2066 ms after the start.
  EXPECT_EQ(Reads(), 16);
}

TEST_F(Unit, AFrameWithAParsedTrailerFillsTheFrameRecord) {
  ASSERT_EQ(unit->OpenUSB(), kOk);
  unit->openStatus = kOk;
  const Region region = unit->RoiAlign({0, 0, 100, 40});
  ASSERT_EQ(region, (Region{0, 0, 112, 40}));
  std::vector<uint8_t> frame(112 * 40 + 68, 7);
  for (int i = 0; i < 4; ++i) frame[112 * 40 + 48 + i] = static_cast<uint8_t>(77 >> (8 * i));
  for (int i = 0; i < 8; ++i) frame[112 * 40 + 56 + i] = i == 0 ? 200 : 0;  // two microseconds
  camera->queueFrame(frame);

  std::vector<uint8_t> data(frame.size() + 100);
  pipeline::FrontBuffer b;
  b.roi = 1;
  b.roiRect = {region.left, region.top, region.right, region.bottom};
  b.data = b.baseData = data.data();
  b.capacity = data.size();
  std::atomic<bool> running{true};
  ASSERT_EQ(unit->DataProcess(&b, 6224, 4168, &running), transport::kGrabFrame);
  EXPECT_EQ(b.trailerBytes, 68u);
  EXPECT_EQ(b.info.flag, kFrameSeqValid | kFrameTimestampValid);
  EXPECT_EQ(b.info.seq, 77u);
  EXPECT_EQ(b.info.timestamp, 2u);

  // No frame: the record stays as it was.
  b.info = FrameInfo{};
  running = false;
  EXPECT_EQ(unit->DataProcess(&b, 6224, 4168, &running), transport::kGrabNone);
  EXPECT_EQ(b.info.flag, 0u);
}

TEST_F(Unit, AnEmptyRegionWritesTheWholeRowOfTheCurrentResolution) {
  unit->resolution = 1;
  unit->RoiFromRect(Region{});
  unit->RoiFromRect(Region{16, 8, 128, 48});
  ASSERT_EQ(unit->modes.size(), 2u);
  EXPECT_EQ(unit->modes[0], (Region{0, 0, 3104, 2084}));
  EXPECT_EQ(unit->modes[1], (Region{16, 8, 128, 48}));
}

TEST_F(Unit, SensorConditionsComeFromThePipelineObjectElseFromTheModel) {
  unit->pixelFormat = KOVALINDER_PIXELFORMAT_RAW12;
  EXPECT_TRUE(WideSamples(*unit));
  unit->pixelFormat = KOVALINDER_PIXELFORMAT_RAW8;
  EXPECT_FALSE(WideSamples(*unit));

  model.lowNoiseDefault = 1;
  model.conversionGainDefault = 0;
  EXPECT_TRUE(LowNoise(*unit));
  EXPECT_FALSE(HighConversionGain(*unit));

  auto engine = std::make_shared<pipeline::PLEngine<uint8_t>>();
  engine->model = &model;
  engine->cfg.flags = pipeline::kCfgConversionGainHigh;
  unit->engine8 = engine;
  EXPECT_FALSE(LowNoise(*unit)) << "the object's flag, not the model's default";
  EXPECT_TRUE(HighConversionGain(*unit));
  unit->engine8.reset();
}

}  // namespace
}  // namespace kov::models
