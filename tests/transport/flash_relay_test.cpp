// The flash-programming engine through a real transport over the simulated camera:
// the relay's requests on the wire and the frames the programmable device receives.
#include <gtest/gtest.h>

#include <cstring>

#include "transport/flash_engine.h"
#include "transport/sim_fixture.h"

namespace kov::transport {
namespace {

using FlashRelayOverSim = testing::SimCameraTest;

// An image of one component of two data frames, for the simulated device's code.
std::vector<uint8_t> SmallImage() {
  constexpr uint32_t h = 64;
  std::vector<uint8_t> b(h + 18, 0);
  std::memcpy(b.data(), "RTG4", 4);
  b[24] = h;
  const uint32_t id = 0x0F8101CF;
  for (int i = 0; i < 4; ++i) b[37 + i] = static_cast<uint8_t>(id >> (8 * i)), b[41 + i] = 0xFF;
  b[55] = 1;  // main components
  b[h - 1] = 2;
  const std::vector<uint8_t> components = {2, 0, 0, 0, 0, 0, 0};
  b[h] = 5;
  b[h + 1] = static_cast<uint8_t>(b.size());
  b.insert(b.end(), components.begin(), components.end());
  b[h + 9] = 8;
  b[h + 10] = static_cast<uint8_t>(b.size());
  for (int i = 0; i < 32; ++i) b.push_back(static_cast<uint8_t>(0xA0 + i));
  b.resize(b.size() + 2);
  b[25] = static_cast<uint8_t>(b.size());
  const uint16_t crc = FlashCrc16(std::span(b).first(b.size() - 2));
  b[b.size() - 2] = static_cast<uint8_t>(crc);
  b[b.size() - 1] = static_cast<uint8_t>(crc >> 8);
  return b;
}

TEST_F(FlashRelayOverSim, ProgramsTheDeviceAndLeavesRelayModeAfterSuccess) {
  Open();
  camera->clearRequests();
  UsbFlashRelay relay(*usb);
  const auto image = SmallImage();
  EXPECT_EQ(FlashProtocolEngine(relay, 4, image, nullptr, nullptr), kOk);
  const std::vector<uint8_t> frames(image.end() - 34, image.end() - 2);
  EXPECT_EQ(camera->relayProgram(), frames);
  EXPECT_FALSE(camera->relayMode());
  ASSERT_EQ(RequestsOf(0x35).size(), 2u);
  EXPECT_EQ(RequestsOf(0x35)[0].index, 1);
  std::vector<uint8_t> opcodes;
  for (const auto& r : RequestsOf(0x31)) opcodes.push_back(r.data.at(0));
  EXPECT_EQ(opcodes, (std::vector<uint8_t>{0x0F, 0xB8, 0xF2, 0x0B, 0xAE, 0xEE, 0xEE, 0x0C, 0x23, 0x23}));
}

TEST_F(FlashRelayOverSim, ADamagedImageSendsNoProgrammingCommand) {
  Open();
  camera->clearRequests();
  UsbFlashRelay relay(*usb);
  auto image = SmallImage();
  image[90] ^= 0x10;
  EXPECT_EQ(FlashProtocolEngine(relay, 4, image, nullptr, nullptr), kFail);
  EXPECT_TRUE(camera->relayProgram().empty());
  EXPECT_TRUE(camera->relayMode()) << "relay mode is left only after success";
  std::vector<uint8_t> opcodes;
  for (const auto& r : RequestsOf(0x31)) opcodes.push_back(r.data.at(0));
  EXPECT_EQ(opcodes, (std::vector<uint8_t>{0x0F, 0x23, 0x23}));
}

}  // namespace
}  // namespace kov::transport
