// The remaining transport operations: level range, region, several-write
// operations, ST4, the event pipe, named values and the close.
#include <cstring>
#include <thread>

#include "sim_fixture.h"

namespace kov::transport::testing {
namespace {

// A device class that knows its resolution and the last values of its level range.
class SizedUsb : public CUsb {
 public:
  using CUsb::CUsb;
  // A level range without a region falls back to this size.
  std::pair<uint32_t, uint32_t> CurrentSize() override { return {1920, 1080}; }
  // Each value carries a fixed number in its high half and a region edge in its low half, so a
  // test can tell the halves and the two values apart: a right edge of 1920 gives 7 and 1920.
  void SetLevelRangeHook(const Region& region, uint32_t& first, uint32_t& second) override {
    first = 0x00070000 | region.right;
    second = 0x00090000 | region.bottom;
  }
};

class Operations : public SimCameraTest {
 protected:
  // The flags go into the model before the transport is built and opened from it. A failed ASSERT
  // here leaves only this helper, not the calling test.
  void OpenSized(uint64_t flags) {
    model.info.flag = flags;
    usb = std::make_unique<SizedUsb>(nullptr, 1, &model, 100, id.c_str());
    ASSERT_EQ(usb->bOpenUSB(true), kOk);
  }
};

// Null pointers ask for the whole frame, so the region becomes 0, 0, 1920, 1080. The two zeros are
// real writes, not registers left alone.
TEST_F(Operations, AWholeFrameLevelRangeCarriesTheResolution) {
  OpenSized(Bit(Capability::Mono));
  ASSERT_EQ(usb->bWriteLevelRange(1, nullptr, nullptr, nullptr), kOk);
  EXPECT_EQ(camera->written(0x4E00), 1);
  EXPECT_EQ(camera->written(0x3C00), 0);
  EXPECT_EQ(camera->written(0x3E00), 0);
  EXPECT_EQ(camera->written(0x3800), 1920);
  EXPECT_EQ(camera->written(0x3A00), 1080);
  // The device class's own values, high halves first.
  EXPECT_EQ(camera->written(0x4400), 7);
  EXPECT_EQ(camera->written(0x4200), 1920);
  EXPECT_EQ(camera->written(0x4800), 9);
  EXPECT_EQ(camera->written(0x4600), 1080);
}

// The three 0xDA requests are switch off, region, switch on. Each pair is little-endian, register
// first: 00 40 00 00 writes 0 to 0x4000, and 00 40 01 00 writes 1. The order keeps the level range
// off while the region changes.
TEST_F(Operations, ANewRegionSwitchesTheLevelRangeAroundItAndTellsTheHandle) {
  OpenSized(Bit(Capability::LevelRangeHardware));
  std::vector<uint32_t> events;
  usb->eventCallback = [&](uint32_t event, uint32_t, uint64_t) { events.push_back(event); };
  camera->clearRequests();
  ASSERT_EQ(usb->bWriteRoi(Region{0, 0, 640, 480}), kOk);
  const auto bulk = RequestsOf(0xDA);
  ASSERT_EQ(bulk.size(), 3u);
  EXPECT_EQ(bulk.front().data, (std::vector<uint8_t>{0x00, 0x40, 0, 0}));
  EXPECT_EQ(bulk.back().data, (std::vector<uint8_t>{0x00, 0x40, 1, 0}));
  EXPECT_EQ(events, std::vector<uint32_t>{11});
  camera->failRequest(0xDA, LIBUSB_ERROR_IO);
  EXPECT_EQ(usb->bWriteRoi(Region{0, 0, 640, 480}), kDeviceFailure) << "the first failure, not always 0";
  // The handle is told of the region even when a write failed, so event 11 arrives a second time.
  EXPECT_EQ(events.size(), 2u);
}

// Two 32-bit values make four 16-bit writes. The 3 in 0x5B0C is the high half of the second value,
// which shows that the writes after the failed one still go out. WriteRegTable differs: it stops
// at its first failure.
TEST_F(Operations, OperationsOfSeveralWritesSendThemAllAndAnswerTheFirstFailure) {
  Open();
  camera->clearRequests();
  camera->failRequest(0x0B, LIBUSB_ERROR_IO);
  EXPECT_EQ(usb->bSetAETimeRange(0x00010002, 0x00030004), kDeviceFailure);
  EXPECT_EQ(RequestsOf(0x0B).size(), 4u);
  EXPECT_EQ(camera->written(0x5B0C), 3);
}

// Both flags are written for each mode, so nothing of the previous mode remains; mode 2 clears
// both.
TEST_F(Operations, TheMainsFrequencyWritesItsTwoFlags) {
  Open();
  const std::tuple<uint8_t, uint16_t, uint16_t> cases[] = {{1, 1, 0}, {0, 0, 1}, {2, 0, 0}};
  for (const auto& [mode, first, second] : cases) {
    ASSERT_EQ(usb->bSetHz(mode), kOk);
    EXPECT_EQ(camera->written(0x5B06), first) << int(mode);
    EXPECT_EQ(camera->written(0x5B07), second) << int(mode);
  }
}

// The value is the duration divided by 30 and the index is the remainder: 1000 = 33 * 30 + 10, and
// 65535 = 2184 * 30 + 15. The request code is 0x82 plus the direction.
TEST_F(Operations, AGuidePulseCarriesItsDurationInThirtiethsAndTheRest) {
  struct Case {
    uint32_t direction, duration;
    uint8_t code;
    uint16_t value, index;
  };
  // Directions 0 to 3 pulse; 4 ends the pulse under way, with no duration.
  const Case cases[] = {{0, 1000, 0x82, 33, 10},
                        {1, 29, 0x83, 0, 29},
                        {2, 30, 0x84, 1, 0},
                        {3, 65535, 0x85, 2184, 15},
                        {4, 0, 0x86, 0, 0}};
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction);
    camera->clearRequests();
    ASSERT_EQ(usb->bST4Guide(c.direction, c.duration), kOk);
    const auto requests = camera->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, c.code);
    EXPECT_EQ(requests[0].value, c.value);
    EXPECT_EQ(requests[0].index, c.index);
  }
  // The state is answered as a flag: a raw 4 becomes 1.
  camera->setSt4State(4);
  EXPECT_EQ(usb->bST4State(), 1);
}

// A count of 8 still produces a full piece of 512 bytes, the size of 256 two-byte entries.
TEST_F(Operations, AGammaTableOfFewEntriesIsSentWithoutReadingPastIt) {
  Open();
  std::vector<uint16_t> table(256, 0x0102);
  camera->clearRequests();
  ASSERT_EQ(usb->bIspSetGamma(table.data(), 8), kOk);
  const auto pieces = RequestsOf(0xD9);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].data.size(), 512u);
  EXPECT_EQ(pieces[0].index, 0x2200);
}

TEST_F(Operations, TheEventPipeReadsWithATransferOfItsOwnAndStopsWithItsFlag) {
  model.info.flag = 0;  // no device events: there is no event thread's transfer
  Open();
  camera->queueEvent({1, 2, 3, 4});
  std::atomic<bool> running{true};
  uint8_t packet[256] = {};
  ASSERT_EQ(usb->bReadPipe(2, packet, sizeof packet, &running), 4);
  EXPECT_EQ(packet[3], 4);
  // No event is queued for the second read, so it waits until this thread clears the flag after 50
  // ms and then answers kUnexpected. The thread must be joined before the flag it refers to goes
  // out of scope.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    running = false;
  });
  EXPECT_EQ(usb->bReadPipe(2, packet, sizeof packet, &running), kUnexpected);
  stopper.join();
}

// A 16-character version loses its last character to the terminator. The revision is the return
// value itself, which is why a null buffer is accepted there; 0x0100 is the release the fixture
// gives the camera.
TEST_F(Operations, VersionTextsAreTerminatedWithinSixteenBytes) {
  Open();
  camera->setVersions(std::string(16, '7'), "1.2");
  char text[16];
  ASSERT_EQ(usb->bReadPtr("fwversion", text, 0), kOk);
  EXPECT_EQ(std::strlen(text), 15u);
  ASSERT_EQ(usb->bReadPtr("hwversion", text, 0), kOk);
  EXPECT_STREQ(text, "1.2");
  EXPECT_EQ(usb->bReadPtr("revision", nullptr, 0), 0x0100);
  EXPECT_EQ(usb->bReadPtr("sn", text, 0), kNotImplemented) << "the serial of a USB camera is in its defect block";
}

// The model has a fan but asks for no switch-off at close, so no 0x0B register write may appear.
// The second close finds the transport closed and sends nothing, leaving the count of 0x88
// requests at one.
TEST_F(Operations, CloseSendsTheCloseRequestLeavesAFanRunningAndCanRunTwice) {
  model.info.flag = Bit(Capability::Fan);
  model.fanOffAtClose = 0;
  Open();
  camera->clearRequests();
  usb->CloseUSB();
  EXPECT_FALSE(usb->IsOpen());
  EXPECT_FALSE(camera->streamOpen());
  EXPECT_EQ(RequestsOf(0x88).size(), 1u);
  EXPECT_TRUE(RequestsOf(0x0B).empty()) << "no fan write";
  usb->CloseUSB();
  EXPECT_EQ(RequestsOf(0x88).size(), 1u);
  std::vector<uint8_t> frame(100);
  std::atomic<bool> running{true};
  EXPECT_EQ(usb->UsbGrabFrame(frame.data(), &running, 100, 100), kGrabNone) << "no transfers after the close";
}

}  // namespace
}  // namespace kov::transport::testing
