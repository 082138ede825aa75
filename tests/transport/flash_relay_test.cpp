// The flash-programming engine through a real transport over the simulated camera:
// the relay's requests on the wire and the frames the programmable device receives.
#include <gtest/gtest.h>

#include "transport/flash_engine.h"
#include "transport/flash_image_builder.h"
#include "transport/sim_fixture.h"

namespace kov::transport {
namespace {

using FlashRelayOverSim = testing::SimCameraTest;

using testing::LogicProgram;

TEST_F(FlashRelayOverSim, ProgramsTheDeviceAndLeavesRelayModeAfterSuccess) {
  Open();
  // Forgets the requests made while opening, so the lists below hold those of the engine alone.
  camera->clearRequests();
  UsbFlashRelay relay(*usb);
  const auto image = LogicProgram();
  EXPECT_EQ(FlashProtocolEngine(relay, 4, image, nullptr, nullptr), kOk);
  // The data block is the last one in this image, followed by the 2 CRC bytes: two frames of 16
  // bytes start 34 bytes before the end.
  const std::vector<uint8_t> frames(image.end() - 34, image.end() - 2);
  EXPECT_EQ(camera->relayProgram(), frames);
  EXPECT_FALSE(camera->relayMode());
  ASSERT_EQ(RequestsOf(0x35).size(), 2u);
  // The first of the two requests enters relay mode; the other one leaves it.
  EXPECT_EQ(RequestsOf(0x35)[0].index, 1);
  std::vector<uint8_t> opcodes;
  for (const auto& r : RequestsOf(0x31)) opcodes.push_back(r.data.at(0));
  EXPECT_EQ(opcodes, (std::vector<uint8_t>{0x0F, 0xB8, 0xF2, 0x0B, 0xAE, 0xEE, 0xEE, 0x0C, 0x23, 0x23}));
}

TEST_F(FlashRelayOverSim, ADamagedImageSendsNoProgrammingCommand) {
  Open();
  camera->clearRequests();
  UsbFlashRelay relay(*usb);
  auto image = LogicProgram();
  // Header, two table entries and the 7-byte component table take 64 + 18 + 7 = 89 bytes, so this
  // flips a bit in the frame data and the stored CRC no longer matches.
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
