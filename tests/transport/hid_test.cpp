// HID reports to the second focuser generation.
#include <cstring>

#include "sim_fixture.h"

namespace kov::transport::testing {
namespace {

class HidReports : public ::testing::Test {
 protected:
  // Starts with nothing plugged, whatever an earlier test left, then opens the device by an id
  // that ends in the hidraw path it was given on plugging.
  void SetUp() override {
    kovsim::UnplugAll();
    device = std::dynamic_pointer_cast<kovsim::SimHidAccessory>(kovsim::MakeDevice(kVendor, 0x16C4));
    ASSERT_TRUE(device);
    const auto attached = kovsim::Plug(device, kovsim::Port{.bus = 1, .path = {2}});
    ASSERT_TRUE(attached);
    id = "hid-0547-16c4-" + attached->hidrawPath;
    usb = std::make_unique<CUsb>(id.c_str());
    ASSERT_EQ(usb->NewHandle(), kOk);
  }
  void TearDown() override {
    // The handle is closed while its device is still plugged.
    usb.reset();
    kovsim::UnplugAll();
  }

  std::shared_ptr<kovsim::SimHidAccessory> device;
  std::string id;
  std::unique_ptr<CUsb> usb;
};

TEST_F(HidReports, ARegisterWriteIsOneReportMostSignificantByteFirst) {
  ASSERT_EQ(usb->bWriteHid(0x0506, 0x1234), kOk);
  const auto reports = device->reports();
  ASSERT_EQ(reports.size(), 1u);
  // All 64 bytes are compared, so the unused tail must be zero too.
  std::vector<uint8_t> expected(64, 0);
  expected[0] = 1;
  expected[1] = 13;
  expected[2] = 0x05;
  expected[3] = 0x06;
  expected[4] = 0x12;
  expected[5] = 0x34;
  EXPECT_EQ(reports[0], expected);
}

TEST_F(HidReports, ByteStringsTakeAtMostSixtyBytes) {
  // A register write puts four bytes ahead of its value, and 60 is what remains of a 64-byte
  // report. The refused call sends nothing, hence the single report below.
  const std::vector<uint8_t> bytes(61, 'a');
  EXPECT_EQ(usb->bWriteHid(0x10, bytes.data(), 60), kOk);
  EXPECT_EQ(usb->bWriteHid(0x10, bytes.data(), 61), kInvalidArg);
  EXPECT_EQ(device->reports().size(), 1u);
}

TEST_F(HidReports, AReadAnswersTheReplyLengthOrATimeOut) {
  device->setRegister(0x20, 0xABCD);
  uint8_t reply[64] = {};
  ASSERT_EQ(usb->bReadHid(0x20, reply), 64);
  EXPECT_EQ(reply[4] << 8 | reply[5], 0xABCD);
  // Longer than the read is willing to wait, so the reply misses it.
  device->delayNextReply(std::chrono::milliseconds(400));
  EXPECT_EQ(usb->bReadHid(0x20, reply), kTimeout);
}

TEST_F(HidReports, ALateReplyIsNeverTakenForTheNextRequest) {
  device->setRegister(0x20, 0x1111);
  device->setRegister(0x30, 0x2222);
  device->delayNextReply(std::chrono::milliseconds(250));
  uint8_t reply[64] = {};
  EXPECT_EQ(usb->bReadHid(0x20, reply), kTimeout);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the late reply is queued now
  ASSERT_EQ(usb->bReadHid(0x30, reply), 64);
  // The reply repeats the register it answers in bytes 2 and 3, which tells the late reply for
  // 0x20 from the one for 0x30.
  EXPECT_EQ(reply[2] << 8 | reply[3], 0x30);
  EXPECT_EQ(reply[4] << 8 | reply[5], 0x2222);
}

TEST_F(HidReports, AFailedWriteIsADeviceFailure) {
  device->failWrites(true);
  EXPECT_EQ(usb->bWriteHid(0x10, 1), kDeviceFailure);
  uint8_t reply[64];
  // A read starts by sending its request as a report, so failing writes fail it as well.
  EXPECT_EQ(usb->bReadHid(0x10, reply), kDeviceFailure);
}

TEST_F(HidReports, VersionAndSerialTextsAreBoundedAndTerminated) {
  // 40 characters for a 16-byte buffer: 15 are kept and the last byte is the terminator.
  device->setText(0xFF01, std::string(40, 'v'));
  char version[16];
  ASSERT_EQ(usb->bReadPtr("fwversion", version, 0), kOk);
  EXPECT_EQ(std::strlen(version), 15u);
  char serial[32];
  ASSERT_EQ(usb->bReadPtr("sn", serial, 0), kOk);
  // These 31 characters and the terminator fill the 32 bytes exactly.
  EXPECT_STREQ(serial, "FV2206151200001234567890ABCDEFG");
  EXPECT_EQ(usb->bWritePtr("sn", std::string(60, 'S').c_str(), 0), kInvalidArg);
  ASSERT_EQ(usb->bWritePtr("sn", "AB24061512", 0), kOk);
  EXPECT_EQ(device->text(0xFF02), "AB24061512");
  // A name the transport does not know is told apart from a bad argument.
  EXPECT_EQ(usb->bReadPtr("hwversion", version, 0), kNotImplemented);
}

TEST_F(HidReports, TheFirmwarePushFramesItsReports) {
  // The last argument chooses the stage: 0 opens the push with a 32-bit number, 1 carries data and
  // -1 ends it.
  ASSERT_EQ(usb->bOtaHid(nullptr, 0x01020304, 0), kOk);
  // Data starts behind three bytes, the third being its length, so 3 + 61 fills the 64-byte report
  // and 62 is refused without sending one.
  const uint8_t data[61] = {9};
  ASSERT_EQ(usb->bOtaHid(data, 61, 1), kOk);
  EXPECT_EQ(usb->bOtaHid(data, 62, 1), kInvalidArg);
  ASSERT_EQ(usb->bOtaHid(nullptr, 0, -1), kOk);
  const auto reports = device->reports();
  ASSERT_EQ(reports.size(), 3u);
  // The number goes out most significant byte first, from byte 2 on.
  EXPECT_EQ(std::vector<uint8_t>(reports[0].begin(), reports[0].begin() + 6),
            (std::vector<uint8_t>{0x10, 0, 1, 2, 3, 4}));
  EXPECT_EQ(reports[1][2], 61);
  EXPECT_EQ(reports[2][1], 2);
}

TEST_F(HidReports, VendorRequestsDoNotReachAHidDevice) {
  // The write is refused as not implemented, while opening anew, which needs no such request here,
  // still succeeds.
  EXPECT_EQ(usb->FpgaWrite(1, 1), kNotImplemented);
  EXPECT_EQ(usb->bNewOpen(true), kOk);
}

}  // namespace
}  // namespace kov::transport::testing
