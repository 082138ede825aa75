// The simulated MiroA camera on its own: it takes its frame from the registers it
// was sent and renders the scene at that exposure, gain, black level and window.
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>
#include <unistd.h>

#include <kovsim/miroa.h>
#include <kovsim/sim.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using kovsim::SimMiroA;

// Drives a simulated camera directly through control requests and bulk reads, with no USB transfer
// in between. Make creates the device, performs the handshake and derives key, which Bridge,
// Sensor and Read need to mask what they send. Run then programs a window and starts the frames,
// Frame collects one, and the tests compare its bytes with the setup from lastFrame(). A second
// Make brings a new camera, so Run has to follow it again.
constexpr uint16_t kSeed = 0x5A17;

// The request type marks a vendor request to the device, 0xC0 to read and 0x40 to write. The
// result is the number of data bytes or a negative libusb error.
int Send(SimMiroA& camera, bool in, uint8_t code, uint16_t value, uint16_t index, uint8_t* data, uint16_t length) {
  const kovsim::ControlSetup setup{static_cast<uint8_t>(in ? 0xC0 : 0x40), code, value, index, length};
  return camera.control(setup, data);
}

class SimMiroATest : public ::testing::Test {
 protected:
  void SetUp() override { Make(0x115A); }

  void Make(uint16_t product) {
    camera = std::dynamic_pointer_cast<SimMiroA>(kovsim::MakeDevice(0x0547, product));
    ASSERT_TRUE(camera);
    uint8_t ack[2];
    ASSERT_EQ(Send(*camera, true, 0x70, kSeed, 0, ack, 2), 2);
    uint8_t answer[16];
    ASSERT_EQ(Send(*camera, true, 0x71, 1, 2, answer, 16), 16);
    // The key comes from the same seed that request 0x70 sent; with another seed the masked
    // registers would not match.
    key = kovsim::HandshakeKey(kSeed);
    // Without pacing a frame is ready as soon as it is read, and without noise samples can be
    // compared exactly.
    camera->setPaced(false);
    camera->setNoise(false);
  }

  // Register and value are both XORed with the key. The write has no data stage, so success is 0
  // bytes.
  void Bridge(uint16_t reg, uint16_t value) {
    ASSERT_EQ(Send(*camera, false, 0x0B, value ^ key, reg ^ key, nullptr, 0), 0) << std::hex << reg;
  }
  void Sensor(uint16_t reg, uint16_t value) {
    ASSERT_EQ(Send(*camera, false, 0x26, value ^ key, reg ^ key, nullptr, 0), 0) << std::hex << reg;
  }
  uint16_t Read(uint16_t reg) {
    uint8_t reply[2] = {};
    // The value field carries the bare key, which is a masked 0. EXPECT is used because ASSERT
    // cannot return from a function with a result. The reply is not masked and has its high byte
    // first.
    EXPECT_EQ(Send(*camera, true, 0x0A, key, reg ^ key, reply, 2), 2);
    return static_cast<uint16_t>(reply[0] << 8 | reply[1]);
  }

  // A running full-resolution window of width x height at (x, y): 8-bit samples, 10 ms
  // (line length 1008, 268 lines), unity gain, no black level.
  void Run(uint32_t width, uint32_t height, uint32_t x = 0, uint32_t y = 0, bool wide = false) {
    Bridge(0x0200, wide ? 1 : 0);
    Sensor(0x3010, 0);
    // The column start is sent 10 higher, split into low and high byte: x = 1200 gives 1210 =
    // 0x04BA, so 0xBA and 0x04.
    Sensor(0x319C, (x + 10) & 0xFF);
    Sensor(0x319D, (x + 10) >> 8);
    Sensor(0x31A0, y & 0xFF);
    Sensor(0x31A1, y >> 8);
    // The width register counts tens of pixels, so a width must be a multiple of 10: 400 is sent
    // as 40.
    Bridge(0xA200, static_cast<uint16_t>(width / 10));
    Bridge(0xA400, static_cast<uint16_t>(height));
    Bridge(0x8000, 1008);
    Exposure(2148, 1880);
    Sensor(0x3000, 0);
    Bridge(0x0A00, 0xFFFF);
  }
  // The sensor is exposed for frameLength - shutter lines, so a larger shutter value means a
  // shorter exposure: 2148 - 1880 = 268 lines. The shutter is spread over 17 bits; 1880 = 0x758
  // goes out as 0x58, 0x07 and 0.
  void Exposure(uint32_t frameLength, uint32_t shutter) {
    Bridge(0x4000, static_cast<uint16_t>(frameLength >> 16));
    Bridge(0x5000, static_cast<uint16_t>(frameLength));
    Sensor(0x3034, shutter & 0xFF);
    Sensor(0x3035, (shutter >> 8) & 0xFF);
    Sensor(0x3036, (shutter >> 16) & 1);
  }

  // One frame as the host's bulk reads take it; empty when the camera sends none.
  std::vector<uint8_t> Frame() {
    std::vector<uint8_t> frame;
    std::vector<uint8_t> block(16384);
    // A block shorter than asked ends the frame. 400 x 320 + 4 = 128004 bytes arrive as seven full
    // blocks and one of 13316.
    for (;;) {
      auto r = camera->bulkIn(0x81, block.data(), static_cast<int>(block.size()));
      if (!r) return frame;
      EXPECT_EQ(r->status, LIBUSB_TRANSFER_COMPLETED);
      frame.insert(frame.end(), block.begin(), block.begin() + r->length);
      if (r->length < static_cast<int>(block.size())) return frame;
    }
  }

  std::shared_ptr<SimMiroA> camera;
  uint16_t key = 0;
};

TEST_F(SimMiroATest, AnswersItsChipIdAndOnlyTheSecondGenerationItsTemperature) {
  EXPECT_EQ(Read(0xFFFF), SimMiroA::kChipId);
  uint8_t reply[2];
  EXPECT_EQ(Send(*camera, true, 0x28, 0, 0, reply, 2), LIBUSB_ERROR_PIPE);
  Make(0x11CC);
  camera->setTemperature(-10.125);
  ASSERT_EQ(Send(*camera, true, 0x28, 0, 0, reply, 2), 2);
  // The arithmetic shift drops the low five bits and keeps the sign: -10.125 x 8 = -81.
  EXPECT_EQ(static_cast<int16_t>(reply[0] << 8 | reply[1]) >> 5, -81) << "top 11 bits count 1/8 degC";
}

TEST_F(SimMiroATest, SendsNothingUntilTheSensorLeavesStandbyAndTheCounterRuns) {
  Run(400, 320);
  // Each condition is tried alone: first the counter at 0 with the sensor awake, then the counter
  // running with the sensor in standby.
  Bridge(0x0A00, 0);
  EXPECT_TRUE(Frame().empty()) << "counter stopped";
  Sensor(0x3000, 1);
  Bridge(0x0A00, 0xFFFF);
  EXPECT_TRUE(Frame().empty()) << "sensor in standby";
  Sensor(0x3000, 0);
  EXPECT_EQ(Frame().size(), 400u * 320 + 4);
  ASSERT_EQ(Send(*camera, false, 0x25, 0, 0, nullptr, 0), 0);
  EXPECT_TRUE(camera->standby());
  EXPECT_FALSE(camera->sensor(0x3034)) << "a sensor reset forgets the registers";
  EXPECT_TRUE(Frame().empty());
}

TEST_F(SimMiroATest, TheFrameHasTheRegistersSizeAndDepthAndEndsWithItsNumber) {
  struct Case {
    uint32_t width, height;
    bool wide;
  };
  for (const Case c : {Case{400, 320, false}, Case{800, 40, true}, Case{3040, 2, false}}) {
    Run(c.width, c.height, 80, 6, c.wide);
    // Read before Frame(), because frames are numbered by how many were made before them.
    const uint32_t number = camera->framesMade();
    const auto frame = Frame();
    const size_t pixels = size_t{c.width} * c.height * (c.wide ? 2 : 1);
    ASSERT_EQ(frame.size(), pixels + 4) << c.width;
    EXPECT_EQ(frame[pixels] | frame[pixels + 1] << 8 | frame[pixels + 2] << 16 | frame[pixels + 3] << 24,
              static_cast<int>(number));
    const auto setup = camera->lastFrame();
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->x, 80u);
    EXPECT_EQ(setup->y, 6u);
    EXPECT_EQ(setup->wide, c.wide);
  }
}

TEST_F(SimMiroATest, SamplesFollowExposureGainAndBlackLevel) {
  Run(400, 320, 1200, 900);
  const auto sample = [&](const std::vector<uint8_t>& frame, uint32_t px, uint32_t py) {
    return static_cast<double>(frame[size_t{py} * 400 + px]);
  };
  const auto base = Frame();
  ASSERT_EQ(base.size(), 400u * 320 + 4);
  const auto setup = *camera->lastFrame();
  // One line lasts about 10000 / 268 = 37 us, so the tolerance is about one line.
  EXPECT_NEAR(setup.exposureMicros(), 10000, 40);
  // In rows of 400, index 401 is pixel (1, 1), so the first three indices cover a red, a green and
  // a blue filter.
  for (uint32_t p : {0u, 1u, 401u, 155u})
    EXPECT_EQ(sample(base, p % 400, p / 400), SimMiroA::Expected(setup, p % 400, p / 400, false)) << p;

  Exposure(2148, 1880 - 268);  // twice the lines
  const auto longer = Frame();
  Sensor(0x3034, 1880 & 0xFF);
  Sensor(0x3035, 1880 >> 8);
  // The register counts tenths of a decibel; 6 dB is a factor of about 1.995, hence the wider
  // tolerance below.
  Sensor(0x301F, 60);  // +6 dB
  const auto gained = Frame();
  Sensor(0x301F, 0);
  // Gain goes back to 0 first, so that only the black level differs from the base frame.
  Sensor(0x3015, 40);  // 10 at 8 bits
  const auto black = Frame();
  for (uint32_t p : {0u, 1u, 401u}) {
    const double v = sample(base, p % 400, p / 400);
    EXPECT_NEAR(sample(longer, p % 400, p / 400), 2 * v, 1.0) << p;
    EXPECT_NEAR(sample(gained, p % 400, p / 400), 2 * v, 1.5) << p;
    EXPECT_EQ(sample(black, p % 400, p / 400), v + 10) << p;
  }
}

TEST_F(SimMiroATest, ColourModelsSeeThroughAnRggbFilterAndMonoModelsWithout) {
  // Red sees more of the background than blue; the mono response is one level for both.
  for (const uint16_t product : {0x115A, 0x115C}) {
    Make(product);
    Run(400, 320, 2000, 0);
    const auto frame = Frame();
    ASSERT_EQ(frame.size(), 400u * 320 + 4);
    // The window starts on even coordinates, so byte 0 lies under a red filter and byte 401, pixel
    // (1, 1), under a blue one.
    const int red = frame[0], blue = frame[401];
    if (product == 0x115A)
      EXPECT_GT(red, blue + 5);
    else
      EXPECT_NEAR(red, blue, 1);
  }
}

TEST_F(SimMiroATest, CountsFramesStopsWithTheStreamAndKeepsItsPace) {
  Run(400, 40);
  Bridge(0x0A00, 2);
  EXPECT_FALSE(Frame().empty());
  EXPECT_FALSE(Frame().empty());
  EXPECT_TRUE(Frame().empty()) << "two frames were asked for";

  Bridge(0x0A00, 0xFFFF);
  ASSERT_EQ(Send(*camera, false, 0x01, 0, 15, nullptr, 0), 0);
  EXPECT_TRUE(Frame().empty()) << "stream state 0";
  // The stream resumes without the counter being written again, so state 0 did not clear it.
  ASSERT_EQ(Send(*camera, false, 0x01, 3, 15, nullptr, 0), 0);
  EXPECT_FALSE(Frame().empty());

  // A frame period of 2148 lines of 30000 ticks is over two seconds: nothing comes at once.
  camera->setPaced(true);
  Bridge(0x8000, 30000);
  EXPECT_TRUE(Frame().empty());
}

TEST_F(SimMiroATest, ASceneFileIsSeenTiledThroughTheFilterWithoutNoise) {
  // Red, green / blue, white.
  const std::string path = ::testing::TempDir() + "miroa_scene_" + std::to_string(::getpid()) + ".ppm";
  {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n# a 2 x 2 test card\n2 2\n255\n";
    const unsigned char rgb[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    out.write(reinterpret_cast<const char*>(rgb), sizeof rgb);
  }
  // The variable is set only around Make, and the file is gone before the first frame, so the
  // camera must load the scene while it is made.
  setenv("KOVALINDER_SIM_SCENE", path.c_str(), 1);
  Make(0x115A);
  unsetenv("KOVALINDER_SIM_SCENE");
  std::remove(path.c_str());
  ASSERT_TRUE(camera->sceneFromFile());
  camera->setNoise(true);  // a scene file is noise-free all the same
  Run(10, 4);
  const auto frame = Frame();
  ASSERT_EQ(frame.size(), 10u * 4 + 4);
  // At 10 ms a scene value of 255 gives half of the 8-bit range, 127.5; the actual exposure scales
  // it.
  const int full = static_cast<int>(std::lround(127.5 * camera->lastFrame()->exposureMicros() / 10000));
  // Rows: R G R G ... over red, green; G B G B ... over blue, white.
  const int expected[2][4] = {{full, full, full, full}, {0, full, 0, full}};
  // The card repeats every two pixels. At (0, 1) a green filter over blue gives 0; at (1, 1) a
  // blue filter over white gives full.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(frame[size_t(y) * 10 + x], expected[y % 2][x]) << x << "," << y;
}

TEST_F(SimMiroATest, TheBinnedReadOutTakesItsOriginFromTheBridge) {
  Run(400, 40);
  Sensor(0x3010, 1);
  // The bridge values carry offsets of 2 and 15: 18 stands for column 160 and 45 for row 30. Run
  // left the sensor's own start at (0, 0), so the origin checked below can only come from here.
  Bridge(0xA600, 160 / 10 + 2);
  Bridge(0xA800, 30 + 15);
  ASSERT_EQ(Frame().size(), 400u * 40 + 4);
  const auto setup = *camera->lastFrame();
  EXPECT_TRUE(setup.binned);
  EXPECT_EQ(setup.x, 160u);
  EXPECT_EQ(setup.y, 30u);
}

}  // namespace
