// Answers that an application meets in its first programs and that the guide states:
// raw pulls, corrections without a map, frame numbering, the frame-rate reading, the
// cooler at close and the focusers' exceptions to the answer of 1.
#include <gtest/gtest.h>

#include <kovsim/sim.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kovalinder.h"

namespace {

constexpr uint16_t kVendor = 0x0547;

class DocumentedAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KOVALINDER_SIM_PACE", "0", 1);
    kovsim::UnplugAll();
  }
  void TearDown() override { kovsim::UnplugAll(); }

  static void Attach(std::initializer_list<uint16_t> products) {
    uint8_t port = 1;
    for (const uint16_t product : products) {
      auto device = kovsim::MakeDevice(kVendor, product);
      ASSERT_TRUE(device) << std::hex << product;
      ASSERT_TRUE(kovsim::Plug(device, kovsim::Port{.bus = 1, .path = {port++}}));
    }
  }
};

TEST_F(DocumentedAnswers, RawPullWritesTheSamplesWhateverBitsAreAsked) {
  Attach({0x115A});
  KovalinderHandle h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Kovalinder_put_Int(h, "Raw", 1), 0);
  ASSERT_EQ(Kovalinder_put_Int(h, "BitDepth", 1), 0);
  ASSERT_EQ(Kovalinder_put_Roi(h, 0, 0, 64, 32), 0);
  unsigned fourcc = 0, bits = 0;
  ASSERT_EQ(Kovalinder_get_RawFormat(h, &fourcc, &bits), 0);
  ASSERT_EQ(bits, 14u);
  constexpr size_t kFrame = 64 * 32 * 2;
  std::vector<unsigned char> buffer(64 * 32 * 8, 0xA5);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
  for (const int asked : {0, 8, 24, 48}) {
    SCOPED_TRACE(asked);
    std::memset(buffer.data(), 0xA5, buffer.size());
    KovalinderFrameInfoV3 info{};
    ASSERT_EQ(Kovalinder_WaitImageV3(h, 5000, buffer.data(), 0, asked, 0, &info), 0);
    size_t written = 0;
    for (size_t i = 0; i < buffer.size(); ++i)
      if (buffer[i] != 0xA5) written = i + 1;
    EXPECT_LE(written, kFrame);
    EXPECT_GT(written, kFrame - 64);  // the last row is there
    for (size_t i = 0; i < 64 * 32; ++i) {
      uint16_t sample = 0;
      std::memcpy(&sample, buffer.data() + 2 * i, 2);
      ASSERT_LT(sample, 1u << 14) << i;
    }
  }
  // The sample depth is taken while streaming; the next frame already has it.
  ASSERT_EQ(Kovalinder_put_Int(h, "BitDepth", 0), 0);
  std::memset(buffer.data(), 0xA5, buffer.size());
  KovalinderFrameInfoV3 info{};
  ASSERT_EQ(Kovalinder_WaitImageV3(h, 5000, buffer.data(), 0, 0, 0, &info), 0);
  size_t written = 0;
  for (size_t i = 0; i < buffer.size(); ++i)
    if (buffer[i] != 0xA5) written = i + 1;
  EXPECT_LE(written, kFrame / 2);
  Kovalinder_Close(h);
}

TEST_F(DocumentedAnswers, ACorrectionCannotBeSwitchedOnBeforeItHasAMap) {
  Attach({0x115A});
  KovalinderHandle h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Kovalinder_put_Roi(h, 0, 0, 320, 240), 0);
  for (const bool streaming : {false, true}) {
    SCOPED_TRACE(streaming);
    if (streaming) {
      ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
    }
    for (const char* name : {"FFCEnable", "DFCEnable", "FPNCEnable"})
      EXPECT_EQ(Kovalinder_put_Int(h, name, 1), KOVALINDER_E_UNEXPECTED) << name;
  }
  Kovalinder_Close(h);
}

TEST_F(DocumentedAnswers, OnlyBoardsWithATrailerNumberTheirFramesAndNoneStampsTheExposure) {
  struct Case {
    uint16_t product;
    bool numbered;
  };
  for (const Case c : {Case{0x115A, false}, Case{0x106D, false}, Case{0x11F6, true}, Case{0x1428, true}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.product);
    kovsim::UnplugAll();
    Attach({c.product});
    KovalinderHandle h = Kovalinder_Open(nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Kovalinder_put_Roi(h, 0, 0, 320, 240), 0);
    std::vector<unsigned char> rgb(320 * 240 * 3);
    ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
    unsigned seqs[2] = {};
    for (unsigned& seq : seqs) {
      KovalinderFrameInfoV3 info{};
      ASSERT_EQ(Kovalinder_WaitImageV3(h, 8000, rgb.data(), 0, 24, 0, &info), 0);
      EXPECT_EQ((info.flag & KOVALINDER_FRAMEINFO_FLAG_SEQ) != 0, c.numbered);
      EXPECT_EQ(info.flag & (KOVALINDER_FRAMEINFO_FLAG_EXPOTIME | KOVALINDER_FRAMEINFO_FLAG_EXPOGAIN), 0u);
      EXPECT_EQ(info.expotime, 0u);
      seq = info.seq;
    }
    if (c.numbered) {
      EXPECT_GT(seqs[1], seqs[0]);
    } else {
      EXPECT_EQ(seqs[1], 0u);
    }
    Kovalinder_Close(h);
  }
}

TEST_F(DocumentedAnswers, FrameRateReadingDoesNotRestartAtEachCall) {
  Attach({0x115A});
  KovalinderHandle h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Kovalinder_put_Roi(h, 0, 0, 320, 240), 0);
  std::vector<unsigned char> rgb(320 * 240 * 3);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
  for (int i = 0; i < 6; ++i) {
    KovalinderFrameInfoV3 info{};
    ASSERT_EQ(Kovalinder_WaitImageV3(h, 5000, rgb.data(), 0, 24, 0, &info), 0);
  }
  unsigned frames[2] = {}, ms[2] = {}, total[2] = {};
  ASSERT_EQ(Kovalinder_get_FrameRate(h, &frames[0], &ms[0], &total[0]), 0);
  ASSERT_EQ(Kovalinder_get_FrameRate(h, &frames[1], &ms[1], &total[1]), 0);
  // A reading that restarted at each call would find no frame the second time.
  EXPECT_GE(frames[0], 6u);
  EXPECT_GE(frames[1], 6u);
  EXPECT_GE(total[1], 6u);
  Kovalinder_Close(h);
}

TEST_F(DocumentedAnswers, CloseSwitchesTheCoolerOff) {
  Attach({0x106D});
  KovalinderHandle h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Kovalinder_put_Int(h, "TECTarget", -100), 0);
  ASSERT_EQ(Kovalinder_put_Int(h, "TECEnable", 1), 0);
  int on = 0;
  ASSERT_EQ(Kovalinder_get_Int(h, "TECEnable", &on), 0);
  ASSERT_EQ(on, 1);
  Kovalinder_Close(h);
  h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  int target = -1;
  ASSERT_EQ(Kovalinder_get_Int(h, "TECEnable", &on), 0);
  ASSERT_EQ(Kovalinder_get_Int(h, "TECTarget", &target), 0);
  EXPECT_EQ(on, 0);
  EXPECT_EQ(target, 0);
  Kovalinder_Close(h);
}

// Opened with "tecfan", the cooler needs its fan: switching the fan off switches the
// cooler off with it.
TEST_F(DocumentedAnswers, TheFanOffSwitchesTheCoolerOffUnderTecFan) {
  Attach({0x106D});
  KovalinderDeviceRecord records[KOVALINDER_MAX_DEVICES];
  ASSERT_EQ(DllEnumV2(records), 1u);
  KovalinderHandle h = Kovalinder_Open((std::string(records[0].id) + ";tecfan=1").c_str());
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Kovalinder_put_Int(h, "TECEnable", 1), 0);
  int on = 0;
  ASSERT_EQ(Kovalinder_get_Int(h, "TECEnable", &on), 0);
  ASSERT_EQ(on, 1);
  ASSERT_EQ(Kovalinder_put_Int(h, "Fan", 0), 0);
  ASSERT_EQ(Kovalinder_get_Int(h, "TECEnable", &on), 0);
  EXPECT_EQ(on, 0);
  Kovalinder_Close(h);
}

TEST_F(DocumentedAnswers, FocusersAnswerZeroForReverseInForceAndPositionWithoutOut) {
  Attach({0x14AD, 0x16C4});
  KovalinderDeviceRecord devices[KOVALINDER_MAX_DEVICES];
  const unsigned count = Kovalinder_EnumV2(devices);
  ASSERT_EQ(count, 2u);
  for (unsigned i = 0; i < count; ++i) {
    SCOPED_TRACE(devices[i].id);
    KovalinderHandle h = Kovalinder_Open(devices[i].id);
    ASSERT_NE(h, nullptr);
    int reverse = -1, setting = -1;
    ASSERT_EQ(Kovalinder_Fovel(h, KOVALINDER_FOVEL_GET_REVERSE, 0, &reverse), 0);
    EXPECT_EQ(Kovalinder_Fovel(h, KOVALINDER_FOVEL_PUT_REVERSE, reverse, nullptr), 0);
    ASSERT_EQ(Kovalinder_Fovel(h, KOVALINDER_FOVEL_GET_SETTING_A, 0, &setting), 0);
    EXPECT_EQ(Kovalinder_Fovel(h, KOVALINDER_FOVEL_PUT_SETTING_A, setting, nullptr), 1);
    EXPECT_EQ(Kovalinder_Fovel(h, KOVALINDER_FOVEL_GET_POSITION, 0, nullptr), 0);
    EXPECT_EQ(Kovalinder_Fovel(h, KOVALINDER_FOVEL_GET_MOVING, 0, nullptr), 1);
    Kovalinder_Close(h);
  }
}

}  // namespace

// A pipe read waits for data; the stream's stop ends it when it runs beside a stream,
// and the handle's close ends it always, both with 0x8000FFFF.
TEST_F(DocumentedAnswers, APipeReadWaitsForDataAndEndsAtTheStreamsStopOrTheClose) {
  Attach({0x115A});
  for (const bool streaming : {false, true}) {
    SCOPED_TRACE(streaming ? "streaming, ended by the stop" : "stopped, ended by the close");
    KovalinderHandle h = Kovalinder_Open(nullptr);
    ASSERT_NE(h, nullptr);
    if (streaming) {
      ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
    }
    std::atomic<bool> done{false};
    KovalinderStatus answer = 0;
    std::thread reader([&] {
      unsigned char packet[64];
      answer = Kovalinder_read_Pipe(h, 2, packet, sizeof packet);  // the event pipe: nothing comes
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done.load()) << "the read waits";
    if (streaming) {
      Kovalinder_Stop(h);
      reader.join();
      Kovalinder_Close(h);
    } else {
      Kovalinder_Close(h);
      reader.join();
    }
    EXPECT_EQ(answer, static_cast<KovalinderStatus>(0x8000FFFF));
  }
}
