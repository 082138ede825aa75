// The simulated camera on its own: what it answers, what it traces and what it keeps.
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>
#include <unistd.h>

#include <kovsim/accessories.h>
#include <kovsim/camera.h>
#include <kovsim/sim.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

std::shared_ptr<kovsim::SimCamera> NewCamera(uint16_t product) {
  return std::dynamic_pointer_cast<kovsim::SimCamera>(kovsim::MakeDevice(0x0547, product));
}

int Send(kovsim::SimCamera& camera, bool in, uint8_t code, uint16_t value, uint16_t index, uint8_t* data,
         uint16_t length) {
  const kovsim::ControlSetup setup{static_cast<uint8_t>(in ? 0xC0 : 0x40), code, value, index, length};
  return camera.control(setup, data);
}

// Hands the camera its seed, as a host's self check and challenge do.
void Handshake(kovsim::SimCamera& camera, uint16_t seed) {
  uint8_t ack[2];
  ASSERT_EQ(Send(camera, true, 0x70, seed, 0, ack, 2), 2);
  ASSERT_EQ((ack[0] << 8 | ack[1]), kovsim::SelfCheckAck(seed));
  uint8_t answer[16];
  ASSERT_EQ(Send(camera, true, 0x71, 0x1234, 0x5678, answer, 16), 16);
}

class TempDir {
 public:
  TempDir() : path_(std::filesystem::temp_directory_path() / ("kovsim-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(SimCamera, RefusesRegisterAccessBeforeTheSelfCheckAndWithAWrongKey) {
  auto camera = NewCamera(0x12CF);
  ASSERT_TRUE(camera);
  uint8_t reply[2];
  EXPECT_EQ(Send(*camera, true, 0x0A, 0, 0x10, reply, 2), LIBUSB_ERROR_PIPE);
  Handshake(*camera, 7);
  const uint16_t key = kovsim::HandshakeKey(7);
  EXPECT_EQ(Send(*camera, true, 0x0A, static_cast<uint16_t>(key ^ 1), 0x10, reply, 2), LIBUSB_ERROR_PIPE);
  EXPECT_EQ(Send(*camera, true, 0x0A, key, static_cast<uint16_t>(key ^ 0x10), reply, 2), 2);
}

TEST(SimCamera, OpensItsStreamOnlyAfterBothChecks) {
  auto camera = NewCamera(0x12CF);
  EXPECT_EQ(Send(*camera, false, 0x87, 0, 0, nullptr, 0), LIBUSB_ERROR_PIPE);
  Handshake(*camera, 1);
  EXPECT_EQ(Send(*camera, false, 0x87, 0, 0, nullptr, 0), 0);
  EXPECT_TRUE(camera->streamOpen());
}

TEST(SimCamera, TheTraceFileHasOneUnscrambledLinePerRequest) {
  TempDir dir;
  const std::string trace = (dir.path() / "trace.txt").string();
  setenv("KOVALINDER_SIM_TRACE", trace.c_str(), 1);
  auto camera = NewCamera(0x12CF);
  Handshake(*camera, 3);
  const uint16_t key = kovsim::HandshakeKey(3);
  Send(*camera, false, 0x0B, static_cast<uint16_t>(key ^ 0xFFFF), static_cast<uint16_t>(key ^ 0x0A00), nullptr, 0);
  unsetenv("KOVALINDER_SIM_TRACE");
  std::ifstream in(trace);
  std::string line, last;
  int lines = 0;
  while (std::getline(in, line)) {
    last = line;
    ++lines;
  }
  EXPECT_EQ(lines, 3);
  EXPECT_EQ(last, "out 0b value=ffff index=0a00 data=");
}

TEST(SimCamera, TheStateFolderKeepsTheEeprom) {
  TempDir dir;
  setenv("KOVALINDER_SIM_STATE", dir.path().c_str(), 1);
  auto camera = NewCamera(0x1259);
  uint8_t bytes[4] = {1, 2, 3, 4};
  ASSERT_EQ(Send(*camera, false, 0xEE, 16, 0, bytes, 4), 4);
  unsetenv("KOVALINDER_SIM_STATE");
  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().extension() != ".eeprom") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(content.size(), 20u);
    EXPECT_EQ(content.substr(16, 4), std::string("\x01\x02\x03\x04", 4));
    found = true;
  }
  EXPECT_TRUE(found);
}

TEST(SimCamera, AWholeBlockFrameEndsWithAnEmptyTransfer) {
  auto camera = NewCamera(0x12CF);
  camera->queueFrame(std::vector<uint8_t>(1024, 9));
  uint8_t block[512];
  EXPECT_EQ(camera->bulkIn(0x81, block, 512)->length, 512);
  EXPECT_EQ(camera->bulkIn(0x81, block, 512)->length, 512);
  EXPECT_EQ(camera->bulkIn(0x81, block, 512)->length, 0);
  EXPECT_FALSE(camera->bulkIn(0x81, block, 512)) << "nothing more to send";
}

TEST(SimCamera, AnEmptyFrameOrEventPacketArrivesAsAnEmptyTransfer) {
  auto camera = NewCamera(0x12CF);
  camera->queueFrame({});
  camera->queueEvent({});
  uint8_t block[512];
  const auto frame = camera->bulkIn(0x81, block, 512);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->status, LIBUSB_TRANSFER_COMPLETED);
  EXPECT_EQ(frame->length, 0);
  const auto event = camera->bulkIn(0x82, block, 512);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->length, 0);
  EXPECT_FALSE(camera->bulkIn(0x81, block, 512));
  EXPECT_FALSE(camera->bulkIn(0x82, block, 512));
}

// Frames come on the camera's endpoint kind (0x81, or 0x82 for the second kind);
// device events on pipe 2, 0x82, beside frames on 0x81. Other endpoints stall.
TEST(SimCamera, FramesAndEventsComeOnTheirOwnEndpoints) {
  auto camera = NewCamera(0x12CF);
  camera->queueFrame({1, 2});
  camera->queueEvent({7});
  uint8_t block[512];
  EXPECT_EQ(camera->bulkIn(0x83, block, 512)->status, LIBUSB_TRANSFER_STALL);
  const auto event = camera->bulkIn(0x82, block, 512);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->length, 1);
  EXPECT_EQ(block[0], 7);
  EXPECT_EQ(camera->bulkIn(0x81, block, 512)->length, 2);

  auto second = NewCamera(0x10FF);  // frames on 0x82
  ASSERT_EQ(second->frameEndpoint(), 0x82);
  second->queueFrame({1, 2, 3});
  EXPECT_EQ(second->bulkIn(0x81, block, 512)->status, LIBUSB_TRANSFER_STALL);
  EXPECT_EQ(second->bulkIn(0x82, block, 512)->length, 3);
}

// The feed request names the pipe whose pending read the firmware ends with an empty
// packet; only the event pipe's (2) reaches the event endpoint.
TEST(SimCamera, FeedingTheEventPipeEndsItsPendingReadAndNoOtherFeedDoes) {
  auto camera = NewCamera(0x12CF);
  uint8_t block[256];
  EXPECT_EQ(Send(*camera, false, 0x36, 1, 0, nullptr, 0), 0);
  EXPECT_FALSE(camera->dataDue(0x82));
  EXPECT_FALSE(camera->bulkIn(0x82, block, sizeof block)) << "a feed of another pipe leaves the read waiting";
  EXPECT_EQ(Send(*camera, false, 0x36, 2, 0, nullptr, 0), 0);
  EXPECT_TRUE(camera->dataDue(0x82));
  const auto fed = camera->bulkIn(0x82, block, sizeof block);
  ASSERT_TRUE(fed);
  EXPECT_EQ(fed->status, LIBUSB_TRANSFER_COMPLETED);
  EXPECT_EQ(fed->length, 0);
  EXPECT_FALSE(camera->bulkIn(0x82, block, sizeof block));
}

// A request with no data stage hands the flash a null buffer: nothing is copied.
TEST(SimUpdateFlash, RequestsWithoutDataMoveNoBytes) {
  kovsim::SimUpdateFlash flash;
  struct Case {
    const char* what;
    kovsim::ControlSetup setup;
  };
  const Case cases[] = {
      {"block write", {.requestType = 0x40, .request = 0x31, .index = 2}},
      {"stream write", {.requestType = 0x40, .request = 0x29, .value = 0}},
      {"read", {.requestType = 0xC0, .request = 0x32, .index = 2}},
      {"stream read", {.requestType = 0xC0, .request = 0x28}},
  };
  for (const Case& c : cases) EXPECT_EQ(flash.answer(c.setup, nullptr), 0) << c.what;
  EXPECT_EQ(flash.memory, std::vector<uint8_t>(kovsim::SimUpdateFlash::kSize, 0xFF));
  EXPECT_TRUE(flash.stream.empty());
}

TEST(SimCamera, PortPowerTakesTheDeviceAwayAndBringsItBack) {
  kovsim::UnplugAll();
  auto camera = NewCamera(0x12CF);
  ASSERT_TRUE(kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {2, 3}}));
  libusb_context* context = nullptr;
  ASSERT_EQ(libusb_init(&context), 0);
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(context, &list);
  libusb_device_handle* hub = nullptr;
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d{};
    libusb_get_device_descriptor(list[i], &d);
    if (d.bDeviceClass == LIBUSB_CLASS_HUB && libusb_get_port_number(list[i]) == 2) libusb_open(list[i], &hub);
  }
  libusb_free_device_list(list, 1);
  ASSERT_NE(hub, nullptr);
  const size_t attached = kovsim::List().size();
  EXPECT_EQ(libusb_control_transfer(hub, 0x23, 1, 8, 3, nullptr, 0, 1000), 0);
  EXPECT_EQ(kovsim::List().size(), attached - 1);
  EXPECT_EQ(libusb_control_transfer(hub, 0x23, 3, 8, 3, nullptr, 0, 1000), 0);
  EXPECT_EQ(kovsim::List().size(), attached);
  libusb_close(hub);
  libusb_exit(context);
  kovsim::UnplugAll();
}

TEST(SimCamera, RequestEightyThreeWithNoValueEntersTheBootLoader) {
  kovsim::UnplugAll();
  ASSERT_TRUE(kovsim::Plug(NewCamera(0x12CF), kovsim::Port{.bus = 1, .path = {4}}));
  libusb_context* context = nullptr;
  ASSERT_EQ(libusb_init(&context), 0);
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(context, &list);
  libusb_device_handle* handle = nullptr;
  for (ssize_t i = 0; i < n; ++i)
    if (libusb_get_port_number(list[i]) == 4) libusb_open(list[i], &handle);
  libusb_free_device_list(list, 1);
  ASSERT_NE(handle, nullptr);
  const auto productAtPort4 = [] {
    for (const auto& a : kovsim::List())
      if (a.at.path == std::vector<uint8_t>{4}) return a.productId;
    return uint16_t{0};
  };
  EXPECT_EQ(libusb_control_transfer(handle, 0x40, 0x83, 33, 10, nullptr, 0, 1000), 0) << "a guide pulse";
  EXPECT_EQ(productAtPort4(), 0x12CF);
  EXPECT_EQ(libusb_control_transfer(handle, 0x40, 0x83, 0, 0, nullptr, 0, 1000), 0);
  EXPECT_EQ(productAtPort4(), 0x00E1);
  EXPECT_EQ(libusb_control_transfer(handle, 0x40, 0x83, 0, 0, nullptr, 0, 1000), LIBUSB_ERROR_NO_DEVICE);
  libusb_close(handle);
  libusb_exit(context);
  kovsim::UnplugAll();
}

}  // namespace
