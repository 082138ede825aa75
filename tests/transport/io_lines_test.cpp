// IO-line codes over the camera's registers.
#include "transport/io_lines.h"
#include "sim_fixture.h"

namespace kov::transport::testing {
namespace {

// 1000 units of delay times this clock are 49005 ticks; 100 units are 4900.5, which reaches the
// register as 4900.
constexpr double kClock = 49.005;

class IoLines : public SimCameraTest {
 protected:
  // The base SetUp plugs the camera and sets the id that Open needs, and Open creates the
  // transport dereferenced on the next line, so these steps cannot be reordered.
  void SetUp() override {
    SimCameraTest::SetUp();
    Open();
    io = std::make_unique<CIoUsb>(*usb, kClock, true);
  }
  std::unique_ptr<CIoUsb> io;
};

TEST_F(IoLines, CodesWithoutAnOperationAreNotImplemented) {
  uint32_t out = 0;
  for (const unsigned code : {0u, 2u, 6u, 23u, 25u, 26u, 27u, 28u, 57u, 60u, 68u, 70u, 72u})
    EXPECT_EQ(io->IoControl(1, code, 0, &out), kNotImplemented) << code;
  EXPECT_STREQ(IoCodeName(5), "LineFormat");
  EXPECT_EQ(IoCodeName(23), nullptr);
}

// Code 14 chooses source 1 before code 16 sets the delay, because the source decides which
// register group takes the ticks. 49005 is 0xBF6D, so the high half is 0 and the low half lands in
// 0xEC14. An expected 0 is a write that took place, since written() is empty for a register never
// written.
TEST_F(IoLines, ATriggerDelayFillsTheGroupOfTheSourceAndRewritesTheOthers) {
  ASSERT_EQ(io->IoControl(0, 14, 1, nullptr), kOk);
  ASSERT_EQ(io->IoControl(0, 16, 1000, nullptr), kOk);
  EXPECT_EQ(camera->written(0xEC13), 0);
  EXPECT_EQ(camera->written(0xEC14), 0xBF6D);  // 49005 ticks
  EXPECT_EQ(camera->written(0xEC11), 0);
  EXPECT_EQ(camera->written(0xEC18), 0);
  // The read takes its ticks from 0xEA13 and 0xEA14, not from the 0xEC registers written above, so
  // the test places them there by hand.
  camera->setRegister(0xEA13, 0);
  camera->setRegister(0xEA14, 0xBF6D);
  uint32_t out = 0;
  ASSERT_EQ(io->IoControl(0, 15, 0, &out), kOk);
  EXPECT_EQ(out, 1000u);
}

// Code 34 sends no request; its effect shows in where the next delay goes. The mode must therefore
// be set before code 36.
TEST_F(IoLines, TheStrobeDelayModeChoosesItsPairWithoutTrafficOfItsOwn) {
  camera->clearRequests();
  ASSERT_EQ(io->IoControl(0, 34, 5, nullptr), kOk);
  EXPECT_TRUE(camera->requests().empty());
  ASSERT_EQ(io->IoControl(0, 36, 100, nullptr), kOk);
  EXPECT_EQ(camera->written(0xEC21), 4900);
  EXPECT_EQ(camera->written(0xEC1C), 0);
  EXPECT_EQ(camera->written(0xEC1D), 0);
}

TEST_F(IoLines, ReadsAnswerTheRegisterOrTheirFailureAndWriteNothingOnFailure) {
  camera->setRegister(0xEA37, 77);
  uint32_t out = 0;
  ASSERT_EQ(io->IoControl(0, 55, 0, &out), kOk);
  EXPECT_EQ(out, 77u);
  // A recognisable value that has to survive the failed read.
  out = 12345;
  camera->failRequest(0x0A, LIBUSB_ERROR_IO);
  EXPECT_EQ(io->IoControl(0, 55, 0, &out), kDeviceFailure);
  EXPECT_EQ(out, 12345u);
  EXPECT_EQ(io->IoControl(1, 59, 0, &out), kInvalidArg);
}

TEST_F(IoLines, RefusalsOfZeroCountsAndUnsupportedLines) {
  EXPECT_EQ(io->IoControl(0, 18, 0, nullptr), kInvalidArg);
  EXPECT_EQ(io->IoControl(0, 22, 0, nullptr), kInvalidArg);
  EXPECT_EQ(io->IoControl(0, 32, 1, nullptr), kInvalidArg);
  EXPECT_EQ(io->IoControl(0, 62, 1, nullptr), kInvalidArg);
  ASSERT_EQ(io->IoControl(2, 62, 300, nullptr), kOk);
  uint32_t out = 0;
  ASSERT_EQ(io->IoControl(2, 61, 0, &out), kOk);
  EXPECT_EQ(out, 300u);
  EXPECT_EQ(camera->written(0xEC78), 300);
}

TEST_F(IoLines, LineModeAndInverterKeepTheOtherLinesBits) {
  camera->setRegister(0xEA04, 0x1);
  ASSERT_EQ(io->IoControl(2, 4, 1, nullptr), kOk);
  EXPECT_EQ(camera->written(0xEC04), 0x1);
  ASSERT_EQ(io->IoControl(3, 4, 1, nullptr), kOk);
  EXPECT_EQ(camera->written(0xEC04), 0x3);
  ASSERT_EQ(io->IoControl(2, 8, 1, nullptr), kOk);
  EXPECT_EQ(camera->written(0xEC22), 1 + 4);
}

// The failure of the first write does not stop the second, yet it decides the answer.
TEST_F(IoLines, TwoWriteCodesAnswerTheFirstFailure) {
  camera->failRequest(0x0B, LIBUSB_ERROR_IO);
  EXPECT_EQ(io->IoControl(0, 46, 1, nullptr), kDeviceFailure);
  EXPECT_EQ(camera->written(0xEC59), 0) << "the second write still went out";
}

TEST_F(IoLines, PerLineAnswersOfTheFixedAndBitCodes) {
  struct Row {
    unsigned code;
    uint32_t lines[4];
  };
  camera->setRegister(0xEA4B, 0x6);  // input states: line 0 low, lines 2 and 3 high
  for (const Row& r : {Row{1, {1, 2, 3, 3}}, Row{5, {5, 5, 2, 2}}})
    for (unsigned line = 0; line < 4; ++line) {
      // 99 is no valid answer here, so a call that answers kOk without storing a result is
      // noticed.
      uint32_t out = 99;
      ASSERT_EQ(io->IoControl(line, r.code, 0, &out), kOk) << r.code << " " << line;
      EXPECT_EQ(out, r.lines[line]) << r.code << " " << line;
    }
  for (const auto& [line, state] : {std::pair{0u, 0u}, {2u, 1u}, {3u, 1u}}) {
    uint32_t out = 99;
    ASSERT_EQ(io->IoControl(line, 59, 0, &out), kOk);
    EXPECT_EQ(out, state) << line;
  }
  camera->clearRequests();
  EXPECT_EQ(io->IoControl(1, 4, 1, nullptr), kFalse) << "line 1 has no mode to switch";
  EXPECT_TRUE(camera->requests().empty());
}

TEST_F(IoLines, CounterResetPulsesItsRegister) {
  camera->clearRequests();
  ASSERT_EQ(io->IoControl(0, 24, 0, nullptr), kOk);
  std::vector<uint16_t> values;
  for (const auto& r : camera->requests())
    if (r.code == 0x0B && r.index == 0xEC27) values.push_back(r.value);
  // Comparing the ordered list checks both count and order: the register is brought to 0, raised
  // once and returned to 0.
  EXPECT_EQ(values, (std::vector<uint16_t>{0, 1, 0}));
}

}  // namespace
}  // namespace kov::transport::testing
