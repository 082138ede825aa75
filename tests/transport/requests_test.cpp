// Open, the device checks, vendor requests and the scrambled register access, as
// the simulated camera understands them.
#include <libusb-1.0/libusb.h>

#include <boost/property_tree/ptree.hpp>

#include "base/flags.h"
#include "sim_fixture.h"
#include "transport/handshake.h"
#include "transport/usb_status.h"

namespace kov::transport::testing {
namespace {

using Requests = SimCameraTest;

// Zero and positive results, such as a byte count of 5, are successes. A negative number outside
// the libusb list, here -100, falls back to kFail.
TEST(UsbStatusMap, EveryLibusbResultHasItsStatus) {
  const std::pair<int, Status> cases[] = {
      {0, kOk},
      {5, kOk},
      {LIBUSB_ERROR_NOT_SUPPORTED, kNotImplemented},
      {LIBUSB_ERROR_NO_MEM, kOutOfMemory},
      {LIBUSB_ERROR_INTERRUPTED, kFail},
      {LIBUSB_ERROR_PIPE, kFail},
      {LIBUSB_ERROR_OVERFLOW, kFail},
      {LIBUSB_ERROR_TIMEOUT, kDeviceFailure},
      {LIBUSB_ERROR_NOT_FOUND, kDeviceFailure},
      {LIBUSB_ERROR_NO_DEVICE, kDeviceFailure},
      {LIBUSB_ERROR_IO, kDeviceFailure},
      {LIBUSB_ERROR_BUSY, kBusy},
      {LIBUSB_ERROR_ACCESS, kAccessDenied},
      {LIBUSB_ERROR_INVALID_PARAM, kInvalidArg},
      {LIBUSB_ERROR_OTHER, kFail},
      {-100, kFail},
  };
  for (const auto& [result, status] : cases) EXPECT_EQ(UsbStatus(result), status) << result;
}

// The percentage is applied first, then the result is rounded up to a multiple of 512, or of 1024
// on a USB 3 link. 10% of 3000 is 300 and becomes 512; 1000% of 1000 is 10000 and becomes 10240. A
// model block of 0 stays 0.
TEST(BlockSize, FollowsThePercentageAndTheLinkAlignment) {
  struct Case {
    uint32_t modelBlock;
    uint32_t percent;
    bool usb3;
    uint32_t expected;
  };
  const Case cases[] = {
      {0x40000, 100, true, 0x40000},
      {0x40000, 50, true, 0x20000},
      {3000, 10, false, 512},
      {4000, 10, true, 1024},
      {0, 10, true, 0},
      {1000, 1000, false, 10240},
  };
  for (const Case& c : cases) {
    Model model = TestModel(c.modelBlock);
    if (c.usb3) model.info.flag |= Bit(Capability::Usb3);
    const CUsb usb(nullptr, 1, &model, c.percent, "usb-0547-12cf-1-1");
    EXPECT_EQ(usb.usbBlockSize, c.expected) << c.modelBlock << " at " << c.percent << "%";
  }
}

TEST(ShortLivedTransport, OnlyAHidIdIsHid) {
  EXPECT_TRUE(CUsb("hid-0547-16c4-/dev/hidraw0").isHid());
  EXPECT_FALSE(CUsb("usb-0547-12cf-1-1").isHid());
  EXPECT_FALSE(CUsb("tp-1-1-2-0547-12cf").isHid());
}

// The firmware version is the device release from the descriptor. Both sides have to hold the same
// key after the open, because register requests are scrambled with it.
TEST_F(Requests, OpenPassesBothChecksAndOpensTheStream) {
  Open();
  EXPECT_TRUE(camera->handshaken());
  EXPECT_TRUE(camera->streamOpen());
  EXPECT_TRUE(usb->IsOpen());
  EXPECT_EQ(usb->fwVersion, 0x0100);
  EXPECT_EQ(camera->key(), usb->RegisterKey());
}

// The value arrives intact only if the camera undoes the scrambling with the same key. The
// recorded requests show the register as the camera decoded it, which is why 0x4600 can be
// compared directly.
TEST_F(Requests, RegisterWritesAndReadsReachTheDeviceUnscrambled) {
  Open();
  ASSERT_EQ(usb->FpgaWrite(0x1234, 0xBEEF), kOk);
  EXPECT_EQ(camera->written(0x1234), 0xBEEF);
  // The request itself carries neither the register nor the value in the clear.
  camera->setRegister(0x4600, 0x0A0B);
  camera->clearRequests();
  uint16_t value = 0;
  ASSERT_EQ(usb->ReadReg(0x4600, value), kOk);
  EXPECT_EQ(value, 0x0A0B);
  const auto reads = RequestsOf(0x0A);
  ASSERT_EQ(reads.size(), 2u) << "a register read is sent twice";
  EXPECT_EQ(reads[0].index, 0x4600);
}

TEST_F(Requests, ADifferentSeedGivesADifferentKeyAndTheTraceBitKeepsItFixed) {
  const HandshakeKeys keys;
  EXPECT_NE(RegisterKey(0, keys), RegisterKey(1, keys));
  // The trace bit has to be set before Open, where the seed is chosen; it holds the seed at 0. The
  // old flags are put back at the end because they outlive this test.
  const uint32_t old = UpdateFlags(0, flag::kUsbTrace);
  Open();
  EXPECT_EQ(usb->seed, 0);
  EXPECT_EQ(usb->RegisterKey(), RegisterKey(0, keys));
  SetFlags(old);
}

// The transport is built by hand because Open() asserts success. A failed challenge gives
// kBadData, while a missing acknowledgement in the tests below gives kAccessDenied.
TEST_F(Requests, AForeignCameraFailsTheChallenge) {
  camera->setForeign(true);
  usb = std::make_unique<CUsb>(nullptr, 1, &model, 100, id.c_str());
  EXPECT_EQ(usb->bOpenUSB(true), kBadData);
  EXPECT_FALSE(camera->streamOpen());
}

// Three requests without acknowledgement and the one that is acknowledged make four 0x70 requests.
// The instant clock lets the two seconds of the second half pass without real waiting.
TEST_F(Requests, TheSelfCheckIsAskedAgainUntilAcknowledgedOrTwoSecondsPass) {
  InstantClock clock;
  clock::SetSourceForTest(&clock);
  camera->setSlowSelfCheck(3);
  Open();
  EXPECT_EQ(RequestsOf(0x70).size(), 4u);

  // The first transport must let go of the device before another one opens it.
  usb.reset();
  // 1000 is more than the attempts that fit into two seconds, so the time limit ends the loop.
  camera->setSlowSelfCheck(1000);
  usb = std::make_unique<CUsb>(nullptr, 1, &model, 100, id.c_str());
  EXPECT_EQ(usb->bOpenUSB(true), kAccessDenied);
  // The clock is a local object, so the source must be reset before the test returns.
  clock::SetSourceForTest(nullptr);
}

// Hexadecimal and decimal texts are both accepted. 0x10000 does not fit in 16 bits, so that key
// keeps its earlier value while the others change. The keys are shared by the process and are
// restored at the end for the tests that follow.
TEST_F(Requests, KeysFromTheSettingsReplaceTheStandInsAndACameraWithOthersDoesNotOpen) {
  const HandshakeKeys standIn = CurrentKeys();
  boost::property_tree::ptree ini;
  ini.put("HandshakeA", "0x1111");
  ini.put("ChallengeKey1", "42");
  ini.put("HandshakeB", "0x10000");  // too large: kept
  ApplyHandshakeSettings(ini);
  EXPECT_EQ(CurrentKeys().scrambleA, 0x1111);
  EXPECT_EQ(CurrentKeys().challenge1, 42u);
  EXPECT_EQ(CurrentKeys().scrambleB, standIn.scrambleB);
  InstantClock clock;
  clock::SetSourceForTest(&clock);
  usb = std::make_unique<CUsb>(nullptr, 1, &model, 100, id.c_str());
  EXPECT_EQ(usb->bOpenUSB(true), kAccessDenied) << "the camera's acknowledgement comes from its own keys";
  clock::SetSourceForTest(nullptr);
  SetKeys(standIn);
}

// A failed register write raises errorCount; a failed 0xED request reports the same status without
// counting. The status follows the libusb error: a time-out is kDeviceFailure, a pipe error is
// kFail.
TEST_F(Requests, FailedRequestsMapAndCountOnlyWhenAsked) {
  Open();
  camera->failRequest(0x0B, LIBUSB_ERROR_TIMEOUT);
  EXPECT_EQ(usb->FpgaWrite(0x10, 1), kDeviceFailure);
  EXPECT_EQ(usb->errorCount, 1u);
  camera->failRequest(0xED, LIBUSB_ERROR_TIMEOUT);
  EXPECT_EQ(usb->bSetLED(1, 1, 100), kDeviceFailure);
  EXPECT_EQ(usb->errorCount, 1u) << "requests that do not count leave errorCount alone";
  camera->failRequest(0x0B, LIBUSB_ERROR_PIPE);
  EXPECT_EQ(usb->FpgaWrite(0x10, 1), kFail);
}

// The reply comes after 2100 ms, later than the transport waits. No instant clock is installed
// here.
TEST_F(Requests, ALateReplyIsATimeOut) {
  Open();
  camera->delayRequest(0x93, std::chrono::milliseconds(2100));
  uint16_t beat = 0;
  EXPECT_EQ(usb->GetHeartbeat(&beat), kDeviceFailure);
}

// One byte of a two-byte register value arrives, and the caller's variable has to keep its 0x5555.
TEST_F(Requests, AShortReplyToARegisterReadIsAFailure) {
  Open();
  camera->shortenRequest(0x0A, 1, 2);
  uint16_t value = 0x5555;
  EXPECT_EQ(usb->ReadReg(0x10, value), kDeviceFailure);
  EXPECT_EQ(value, 0x5555);
}

// The transport is constructed but never opened, so the write is refused before it reaches the
// camera.
TEST_F(Requests, ClosedTransportSendsNothing) {
  CUsb closed(nullptr, 1, &model, 100, id.c_str());
  EXPECT_EQ(closed.FpgaWrite(1, 1), kUnexpected);
  EXPECT_TRUE(camera->requests().empty());
}

// Rows with the pause register wait for their value in milliseconds and send nothing: five rows
// give three requests, and 1500 becomes at least 1,500,000 microseconds on the clock. A pause of 0
// is allowed.
TEST_F(Requests, TablesPauseAndStopAtTheFirstFailure) {
  Open();
  InstantClock clock;
  clock::SetSourceForTest(&clock);
  const uint64_t before = clock.nowMicros();
  const RegPair table[] = {{0x100, 1}, {kPauseRegister, 1500}, {kPauseRegister, 0}, {0x102, 2}, {0x104, 3}};
  camera->clearRequests();
  ASSERT_EQ(usb->WriteRegTable(table), kOk);
  EXPECT_GE(clock.nowMicros() - before, 1'500'000u);
  EXPECT_EQ(RequestsOf(0x0B).size(), 3u);

  camera->clearRequests();
  camera->failRequest(0x0B, LIBUSB_ERROR_IO, 2);
  const RegPair two[] = {{0x200, 1}, {0x202, 2}};
  EXPECT_EQ(usb->WriteRegTable(two), kDeviceFailure);
  // An empty result means the register was never written, which a written 0 would not show.
  EXPECT_EQ(camera->written(0x202), std::nullopt);
  clock::SetSourceForTest(nullptr);
}

// A 16-bit value fills a whole word, so it is written twice, to 0x1012 and 0x1130, whose low bytes
// are the low and high byte of register 0x3012. An 8-bit write fits into one: 0x12 from the
// register and the value 0x56 share the word 0x1256, sent to 0x1030.
TEST_F(Requests, SensorWritesGoThroughTheFpgaBridge) {
  Open();
  ASSERT_EQ(usb->WriteSensorReg16(0x3012, 0x0456), kOk);
  EXPECT_EQ(camera->written(0x1012), 0x0456);
  EXPECT_EQ(camera->written(0x1130), 0x0456);
  ASSERT_EQ(usb->WriteSensorReg8(0x3012, 0x56), kOk);
  EXPECT_EQ(camera->written(0x1030), 0x1256);
}

// 2050 words are 4100 bytes. The first piece stops at 4092, which is 682 triples of 6 bytes, so
// that no triple is split between two requests; the other 8 bytes follow.
TEST_F(Requests, BulkWritersSendPairsOnceAndTriplesInPieces) {
  Open();
  const RegPair pairs[] = {{0x4000, 1}, {0x4100, 0x2233}};
  ASSERT_EQ(usb->bWriteRegBulk(pairs), kOk);
  EXPECT_EQ(camera->written(0x4100), 0x2233);
  camera->clearRequests();
  ASSERT_EQ(usb->bWriteHwBulk(std::vector<uint16_t>(2050, 7)), kOk);  // 4100 bytes
  const auto pieces = RequestsOf(0x22);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].data.size(), 4092u);
  EXPECT_EQ(pieces[1].data.size(), 8u);
}

class LegacyRequests : public SimCameraTest {
  // A release below the usual 0x0100 makes the transport take its older request forms.
  uint16_t release() override { return 0x0050; }
};

// Opening cycles the stream with request 0x01 as on, off, on, and request 0x87 is not used. A
// register write goes out as an IN request, yet the value still reaches the register.
TEST_F(LegacyRequests, WritesAreOneByteInRequestsAndTheStreamIsCycled) {
  Open(true);
  const auto legacy = RequestsOf(0x01);
  ASSERT_EQ(legacy.size(), 3u);
  EXPECT_EQ(legacy[0].value, 1);
  EXPECT_EQ(legacy[1].value, 0);
  EXPECT_EQ(legacy[2].value, 1);
  EXPECT_TRUE(RequestsOf(0x87).empty());
  ASSERT_EQ(usb->FpgaWrite(0x20, 5), kOk);  // the camera refuses an OUT write on this firmware
  EXPECT_TRUE(RequestsOf(0x0B).back().in);
  EXPECT_EQ(camera->written(0x20), 5);
}

}  // namespace
}  // namespace kov::transport::testing
