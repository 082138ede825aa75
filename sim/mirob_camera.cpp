/*
 * Answers register reads and plans frames for two generations of a USB camera, on top of a base
 * class for sensor cameras. Answered writes become sensor registers, directly in the first
 * generation and through address pages in the second. plan() combines them with the bridge
 * registers into the description of a frame, and finishImage() puts wide samples of the second
 * generation into their order on the wire. No frame is planned until the standby register has been
 * written with 0.
 */
#include "kovsim/mirob.h"

#include <cmath>

#include "kovsim/families.h"

namespace kovsim {
namespace {

constexpr uint8_t kSensorRead = 10;
constexpr uint8_t kBridgeRead = 0x0C;
constexpr uint8_t kSensorWrite = 0x0B;  // first generation
constexpr uint8_t kSampleMode = 0x22;
constexpr uint8_t kStatusGood = 8;

constexpr uint16_t kSensorPageFirst = 0x1002;
constexpr uint16_t kSensorPageLast = 0x1006;
constexpr uint16_t kWideV1 = 0x0200;
constexpr uint16_t kWidthV1 = 0x8200;
constexpr uint16_t kHeightV1 = 0x8400;
constexpr uint16_t kWidthV2 = 0xA200;  // x 4
constexpr uint16_t kHeightV2 = 0xA400;
constexpr uint16_t kFrameCount = 0x0A00;
constexpr uint16_t kFrameLengthHigh = 0x4000;
constexpr uint16_t kFrameLengthLow = 0x5000;
constexpr uint16_t kLineLength = 0x8000;
constexpr uint16_t kVersion = 0xFEFF;
constexpr uint16_t kChipIdReg = 0xFFFF;

constexpr uint16_t kStandby = 0x3000;
constexpr uint16_t kBlackLow = 0x300A;
constexpr uint16_t kBlackHigh = 0x300B;
constexpr uint16_t kGain = 0x3014;
constexpr uint16_t kShutter0 = 0x3020;
constexpr uint16_t kSensorChipIdReg = 0x301E;
constexpr uint16_t kChipIdV1 = 0xB200;
constexpr uint16_t kChipIdV2 = 0x327A;

constexpr double kTicksV1 = 66.5;
constexpr double kTicksV2 = 27;

}  // namespace

SimMiroB::SimMiroB(Identity identity) : SimSensorCamera(std::move(identity), kFrameCount) {}

int SimMiroB::answerModel(const ControlSetup& setup, uint8_t* data) {
  const auto reply = [data, &setup](uint16_t value, size_t length) -> int {
    // Checked before the first byte is stored, so a short buffer is left untouched. The value goes
    // high byte first, followed by the status: 0x327A in four bytes is 32 7A 08 00.
    if (setup.length < length) return LIBUSB_ERROR_OVERFLOW;
    data[0] = static_cast<uint8_t>(value >> 8);
    data[1] = static_cast<uint8_t>(value);
    data[2] = kStatusGood;
    if (length > 3) data[3] = 0;
    return static_cast<int>(length);
  };
  if (setup.in() && setup.request == kSensorRead && !secondGeneration())
    return reply(setup.index == kSensorChipIdReg ? kChipIdV1 : sensorValue(setup.index), 3);
  if (setup.in() && setup.request == kBridgeRead && secondGeneration()) {
    if (setup.index == kVersion) return reply(kBridgeVersion, 4);
    if (setup.index == kChipIdReg) return reply(kChipIdV2, 4);
    return reply(fpga(setup.index), 4);
  }
  return LIBUSB_ERROR_PIPE;
}

void SimMiroB::onModelAnswered(const Request& r, int result) {
  if (result < 0 || r.in) return;
  if (!secondGeneration() && r.code == kSensorWrite) sensor_[r.index] = r.value;
  if (secondGeneration() && r.code == kSampleMode && r.data.empty()) {
    // The index carries the mode, 1 for wide, and counts only when the value is 1; other values
    // leave the mode alone.
    if (r.value == 1) wideMode_ = r.index == 1;
  }
  if (secondGeneration() && r.index >= kSensorPageFirst && r.index <= kSensorPageLast &&
      (r.code == 0x0B || r.code == 0x0D)) {
    // The index picks a page of 256 registers, the value's high byte the register in it and the
    // low byte the content. Index 0x1003 with value 0x2C40 sets register 0x312C to 0x40.
    const auto reg = static_cast<uint16_t>(0x3000 + (r.index - kSensorPageFirst) * 0x100 + (r.value >> 8));
    sensor_[reg] = r.value & 0xFF;
  }
}

std::optional<SimSensorCamera::FramePlan> SimMiroB::plan() {
  // An unwritten register also reads as 0, so the count tells a sensor that was woken from one not
  // yet set up.
  if (sensorValue(kStandby) != 0 || !sensor_.count(kStandby)) return std::nullopt;
  const bool second = secondGeneration();
  FramePlan p;
  SceneFrame& f = p.scene;
  f.width = second ? uint32_t{fpga(kWidthV2)} * 4 : fpga(kWidthV1);
  f.height = second ? fpga(kHeightV2) : fpga(kHeightV1);
  const uint32_t sy = sensorValue(0x303C) | uint32_t{sensorValue(0x303D) & 7u} << 8;
  const uint32_t sx = sensorValue(0x3040) | uint32_t{sensorValue(0x3041) & 7u} << 8;
  // The window starts 12 columns and 8 rows into the sensor's addresses; smaller values give 0
  // instead of wrapping.
  f.x = sx >= 12 ? sx - 12 : 0;
  f.y = sy >= 8 ? sy - 8 : 0;
  const bool wide = second ? wideMode_ : fpga(kWideV1) == 1;
  f.bits = wide ? 12 : 8;
  f.bytesPerSample = wide ? 2 : 1;
  f.mono = true;
  const double ticks = second ? kTicksV2 : kTicksV1;
  const uint32_t lineLength = fpga(kLineLength);
  const uint32_t frameLength = uint32_t{fpga(kFrameLengthHigh)} << 16 | fpga(kFrameLengthLow);
  const uint32_t shutter = sensorValue(kShutter0) | uint32_t{sensorValue(kShutter0 + 1)} << 8 |
                           uint32_t{sensorValue(kShutter0 + 2) & 1u} << 16;
  // With a frame of 1125 lines, shutter 124 exposes 1000. A shutter too close to the frame's end
  // still leaves one line.
  const uint32_t lines = frameLength > shutter + 1 ? frameLength - 1 - shutter : 1;
  // Line length is in clock ticks and the divisor in ticks per microsecond: 1000 lines of 665
  // ticks at 66.5 last 10000 microseconds.
  f.exposureMicros = lines * double(lineLength) / ticks;
  // The low byte is signed and counts steps of 0.3 dB: 20 is 6 dB, about double, and 0xF6 is -10,
  // or -3 dB.
  const auto code = static_cast<int8_t>(sensorValue(kGain));
  f.gain = std::pow(10.0, code * 0.3 / 20.0);
  const uint32_t black = sensorValue(kBlackLow) | uint32_t{sensorValue(kBlackHigh) & 1u} << 8;
  // The register counts in 12-bit samples, so an 8-bit frame gets a sixteenth: 240 becomes 15.
  f.blackLevel = wide ? black : black / 16;
  p.periodMicros = frameLength * double(lineLength) / ticks;
  p.trailerBytes = 0;
  return p;
}

void SimMiroB::finishImage(const FramePlan& p, uint8_t* image) {
  if (!secondGeneration() || p.scene.bytesPerSample != 2) return;
  const size_t samples = size_t{p.scene.width} * p.scene.height;
  for (size_t i = 0; i < samples; ++i, image += 2) {
    const auto v = static_cast<uint16_t>(image[0] | image[1] << 8);
    // Rotates the sample right by four bits: 0x0ABC becomes 0xC0AB, stored as AB C0. The top eight
    // bits thus come first and the low four fill the upper half of the second byte.
    const auto wire = static_cast<uint16_t>(v >> 4 | v << 12);
    image[0] = static_cast<uint8_t>(wire);
    image[1] = static_cast<uint8_t>(wire >> 8);
  }
}

std::shared_ptr<SimCamera> MakeMiroBCamera(uint16_t productId, Identity& identity) {
  // Tested before the move, so that the identity stays with the caller when null is returned.
  if (productId != SimMiroB::kFirstGenerationProduct && productId != SimMiroB::kSecondGenerationProduct) return nullptr;
  return std::make_shared<SimMiroB>(std::move(identity));
}

}  // namespace kovsim
