// The shared base of the simulated sensors: frames learnt from the registers at
// frame start, the frame count, the bulk triples, the trailer and the rendering.
#include <gtest/gtest.h>

#include <kovsim/camera.h>
#include <kovsim/sensor_camera.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using kovsim::SceneFrame;

// Tests the shared sensor base through ToyCamera, a minimal subclass whose plan() turns register
// values into a frame description. SetUp performs the handshake that yields key; Fpga then writes
// single masked registers, while Triples sends many in one transfer. A nonzero frame count lets
// the base produce frames, which Frame() reads and the tests compare with ExpectedSample for the
// setup in lastFrame(). The last test calls SceneChannel alone, without a camera.
constexpr uint16_t kSeed = 0x1234;
constexpr uint16_t kFrameCount = 0x0100;
constexpr uint16_t kWidth = 0x0800;  // x 4
constexpr uint16_t kHeight = 0x0900;
constexpr uint16_t kWide = 0x0200;
constexpr uint16_t kGainSensor = 0x3010;  // a sensor register: gain in percent

// A camera of no family: a window and a sample width from FPGA registers, a gain
// from a sensor register, a 68-byte trailer.
class ToyCamera : public kovsim::SimSensorCamera {
 public:
  // The base is told which register holds the frame count; plan() itself never looks at it.
  explicit ToyCamera(kovsim::Identity identity) : SimSensorCamera(std::move(identity), kFrameCount) {}

 protected:
  // Always returns a plan, so whether a frame is sent rests with the base's count. A width
  // register of 16 means 64 pixels.
  std::optional<FramePlan> plan() override {
    FramePlan p;
    p.scene.width = uint32_t{fpga(kWidth)} * 4;
    p.scene.height = fpga(kHeight);
    const bool wide = fpga(kWide) == 1;
    p.scene.bits = wide ? 12 : 8;
    p.scene.bytesPerSample = wide ? 2 : 1;
    p.scene.msbAligned = wide;
    // A gain register of 0 means unity rather than a black picture; 200 means 2.0.
    p.scene.gain = sensorValue(kGainSensor) ? sensorValue(kGainSensor) / 100.0 : 1.0;
    p.scene.x = 100;
    p.scene.y = 40;
    p.trailerBytes = 68;
    p.periodMicros = 1000;
    return p;
  }
};

class SensorCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kovsim::Identity id;
    id.descriptor = kovsim::MakeDeviceDescriptor(0x0547, 0x7777, 0xFF, 0x0100, kovsim::Speed::High);
    camera = std::make_shared<ToyCamera>(std::move(id));
    uint8_t ack[2];
    ASSERT_EQ(Send(true, 0x70, kSeed, 0, ack, 2), 2);
    key = kovsim::HandshakeKey(kSeed);
    camera->setPaced(false);
    camera->setNoise(false);
  }
  int Send(bool in, uint8_t code, uint16_t value, uint16_t index, uint8_t* data, uint16_t length) {
    const kovsim::ControlSetup setup{static_cast<uint8_t>(in ? 0xC0 : 0x40), code, value, index, length};
    return camera->control(setup, data);
  }
  void Fpga(uint16_t reg, uint16_t value) { ASSERT_EQ(Send(false, 0x0B, value ^ key, reg ^ key, nullptr, 0), 0); }
  // Words go out low byte first and, unlike in Fpga, without the key. The request must accept the
  // whole payload: 15 words are 30 bytes.
  void Triples(std::vector<uint16_t> words) {
    std::vector<uint8_t> bytes;
    for (uint16_t w : words) bytes.insert(bytes.end(), {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)});
    ASSERT_EQ(Send(false, 0x22, 0, 0, bytes.data(), static_cast<uint16_t>(bytes.size())),
              static_cast<int>(bytes.size()));
  }
  std::vector<uint8_t> Frame() {
    std::vector<uint8_t> frame, block(4096);
    // A short block ends the frame; 64 x 8 + 68 = 580 bytes fit in a single read.
    for (;;) {
      auto r = camera->bulkIn(0x81, block.data(), static_cast<int>(block.size()));
      if (!r) return frame;
      frame.insert(frame.end(), block.begin(), block.begin() + r->length);
      if (r->length < static_cast<int>(block.size())) return frame;
    }
  }

  std::shared_ptr<ToyCamera> camera;
  uint16_t key = 0;
};

TEST_F(SensorCameraTest, SendsAsManyFramesAsCountedAndStopsAtZeroOrAFlush) {
  Fpga(kWidth, 16);
  Fpga(kHeight, 8);
  EXPECT_TRUE(Frame().empty());  // no frame count yet
  Fpga(kFrameCount, 2);
  EXPECT_EQ(Frame().size(), 64u * 8 + 68);
  EXPECT_EQ(Frame().size(), 64u * 8 + 68);
  EXPECT_TRUE(Frame().empty());
  Fpga(kFrameCount, 0xFFFF);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Frame().empty());
  Fpga(kFrameCount, 0);
  EXPECT_TRUE(Frame().empty());
  Fpga(kFrameCount, 0xFFFF);
  ASSERT_EQ(Send(false, 0x2A, 0, 0, nullptr, 0), 0);  // a flush drops the frame in progress only
  EXPECT_FALSE(Frame().empty());
  // 2 counted frames, 3 free-running ones and 1 after the flush; the empty reads add nothing.
  EXPECT_EQ(camera->framesMade(), 6u);
}

TEST_F(SensorCameraTest, TakesBulkTriplesApartIntoFpgaAndSensorRegisters) {
  // Each group is a tag, a register and a value; 0x02BA addresses the FPGA and 0x0120 the sensor.
  // The frame count comes last, so window and gain are in place before a frame can start.
  Triples({0x02BA, kWidth, 8, 0xFFFF, 0, 10, 0x02BA, kHeight, 4, 0x0120, kGainSensor, 200, 0x02BA, kFrameCount, 1});
  EXPECT_EQ(camera->written(kWidth), 8);
  EXPECT_EQ(camera->sensor(kGainSensor), 200);
  const std::vector<uint8_t> frame = Frame();
  ASSERT_EQ(frame.size(), 32u * 4 + 68);
  const SceneFrame setup = *camera->lastFrame();
  EXPECT_DOUBLE_EQ(setup.gain, 2.0);
  for (uint32_t p = 0; p < 32 * 4; ++p) EXPECT_EQ(frame[p], kovsim::ExpectedSample(setup, p % 32, p / 32)) << p;
}

TEST_F(SensorCameraTest, RendersWideSamplesAtTheTopOfTheirWordsAndNumbersTheTrailer) {
  Fpga(kWide, 1);
  Fpga(kWidth, 4);
  Fpga(kHeight, 2);
  Fpga(kFrameCount, 0xFFFF);
  // This frame, number 0, is dropped so that the next one must carry number 1.
  Frame();
  const std::vector<uint8_t> frame = Frame();
  ASSERT_EQ(frame.size(), 16u * 2 * 2 + 68);
  const SceneFrame setup = *camera->lastFrame();
  for (uint32_t p = 0; p < 32; ++p) {
    const uint32_t sample = frame[2 * p] | frame[2 * p + 1] << 8;
    // A 12-bit sample fills the upper bits of its 16-bit word: 0x7FF is stored as 0x7FF0.
    EXPECT_EQ(sample, kovsim::ExpectedSample(setup, p % 16, p / 16) << 4) << p;
  }
  uint32_t number;
  // The 64 bytes of pixels come first, then the trailer with the number at its byte 48. memcpy
  // avoids reading a byte buffer through a uint32_t pointer.
  std::memcpy(&number, frame.data() + 64 + 48, 4);
  EXPECT_EQ(number, 1u);
}

TEST(SceneTest, FollowsTheColourFilterOrderFromTheSensorsCorner) {
  SceneFrame f;
  f.x = 1;  // an odd start moves an RGGB row to G R
  // Channels are 0 red, 1 green, 2 blue and 3 mono. With x = 1, pixel 0 is sensor column 1, which
  // is green.
  EXPECT_EQ(kovsim::SceneChannel(f, 0, 0), 1);
  EXPECT_EQ(kovsim::SceneChannel(f, 1, 0), 0);
  f.x = 0;
  f.bayer = kovsim::BayerOrder::BGGR;
  EXPECT_EQ(kovsim::SceneChannel(f, 0, 0), 2);
  EXPECT_EQ(kovsim::SceneChannel(f, 1, 1), 0);
  // The BGGR order is still set here, so mono has to take precedence over it.
  f.mono = true;
  EXPECT_EQ(kovsim::SceneChannel(f, 0, 0), 3);
}

}  // namespace
