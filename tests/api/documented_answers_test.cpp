// Answers that an application meets in its first programs and that the guide states:
// raw pulls, regions, pulls of processed output, the threads of events, push-mode
// stills, calibration captures, corrections without a map, frame numbering, the
// frame-rate reading, the cooler at close and the focusers' exceptions to the answer
// of 1.
#include <gtest/gtest.h>

#include <kovsim/sim.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kovalinder.h"
#include "test_time.h"

namespace {

using kov::testing::Eventually;
using kov::testing::PatientMillis;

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

// A region is delivered exactly as asked, also off the sensor's own grid; one that the
// camera cannot take is refused whole and the region before it stays.
TEST_F(DocumentedAnswers, ARegionIsDeliveredAsAskedOrRefusedLeavingTheOneInForce) {
  struct Case {
    uint16_t product;
    unsigned x, y, w, h;
    KovalinderStatus expected;
  };
  const Case cases[] = {
      {0x115A, 64, 32, 640, 480, 0},
      {0x115A, 63, 33, 641, 479, KOVALINDER_E_INVALIDARG},  // odd
      {0x115A, 64, 32, 6, 8, KOVALINDER_E_INVALIDARG},      // narrower than 8
      {0x115A, 2978, 0, 64, 32, KOVALINDER_E_INVALIDARG},   // two columns past the 3040-wide frame
      {0x1473, 2, 2, 258, 34, 0},                           // its readout moves by 16 columns and 4 rows
  };
  uint16_t attached = 0;
  KovalinderHandle h = nullptr;
  unsigned inForce[4] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.product << std::dec << ": " << c.x << ", " << c.y << ", " << c.w
                                      << ", " << c.h);
    if (c.product != attached) {
      Kovalinder_Close(h);
      kovsim::UnplugAll();
      Attach({c.product});
      attached = c.product;
      h = Kovalinder_Open(nullptr);
      ASSERT_NE(h, nullptr);
      ASSERT_EQ(Kovalinder_get_Roi(h, &inForce[0], &inForce[1], &inForce[2], &inForce[3]), 0);
    }
    ASSERT_EQ(Kovalinder_put_Roi(h, c.x, c.y, c.w, c.h), c.expected);
    unsigned now[4] = {};
    ASSERT_EQ(Kovalinder_get_Roi(h, &now[0], &now[1], &now[2], &now[3]), 0);
    if (c.expected != 0) {
      EXPECT_EQ(std::vector<unsigned>(now, now + 4), std::vector<unsigned>(inForce, inForce + 4));
      continue;
    }
    EXPECT_EQ(std::vector<unsigned>(now, now + 4), (std::vector<unsigned>{c.x, c.y, c.w, c.h}));
    std::copy(now, now + 4, inForce);
    std::vector<unsigned char> rgb(size_t{c.w} * c.h * 3 + 4 * c.h);
    ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
    KovalinderFrameInfoV3 info{};
    ASSERT_EQ(Kovalinder_WaitImageV3(h, PatientMillis(8000), rgb.data(), 0, 24, 0, &info), 0);
    EXPECT_EQ(info.width, c.w);
    EXPECT_EQ(info.height, c.h);
    Kovalinder_Stop(h);
  }
  Kovalinder_Close(h);
}

// A pull converts and never rescales: 16-bit samples from the 8-bit output keep their
// 8-bit values; a 16-bit output carries the sensor's depth and refuses the narrow
// forms. A handle that does not stream answers 0x8000FFFF, the Wait forms too.
TEST_F(DocumentedAnswers, APullWidensWithoutRescalingAndAStoppedHandleAnswersUnexpected) {
  Attach({0x115A});
  KovalinderHandle h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Kovalinder_put_Roi(h, 0, 0, 640, 480), 0);
  ASSERT_EQ(Kovalinder_put_Int(h, "BitDepth", 1), 0);
  std::vector<uint16_t> image(640 * 480 * 4);
  KovalinderFrameInfoV3 info{};
  EXPECT_EQ(Kovalinder_WaitImageV3(h, 1000, image.data(), 0, 24, 0, &info), KOVALINDER_E_UNEXPECTED);
  struct Case {
    int rgb;  // the output
    int bits;
    KovalinderStatus expected;
    bool wide;  // values above 255 come
  };
  const Case cases[] = {
      {0, 16, 0, false},
      {0, 48, 0, false},
      {1, 8, KOVALINDER_E_INVALIDARG, false},
      {1, 24, KOVALINDER_E_INVALIDARG, false},
      {1, 48, 0, true},
      {1, 16, 0, true},
  };
  int output = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "RGB " << c.rgb << ", bits " << c.bits);
    if (c.rgb != output) {
      Kovalinder_Stop(h);
      ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Int(h, "RGB", c.rgb)));
      ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
      output = c.rgb;
    }
    ASSERT_EQ(Kovalinder_WaitImageV3(h, PatientMillis(5000), image.data(), 0, c.bits, 0, &info), c.expected);
    if (c.expected != 0) continue;
    const size_t samples = size_t{640} * 480 * (c.bits == 48 ? 3 : 1);
    const uint16_t highest = *std::max_element(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(samples));
    EXPECT_EQ(highest > 255, c.wide) << highest;
    EXPECT_LT(highest, 1u << 14);
  }
  Kovalinder_Stop(h);
  EXPECT_EQ(Kovalinder_WaitImageV3(h, 1000, image.data(), 0, 48, 0, &info), KOVALINDER_E_UNEXPECTED);
  Kovalinder_Close(h);
}

// While streaming, an event that a setter raises comes on the callback thread; once
// the stream has stopped, the events of a call come on the calling thread before it
// returns, those of the stop itself too.
TEST_F(DocumentedAnswers, EventsOfACallComeOnTheCallbackThreadWhileStreamingAndOnTheCallersOnceStopped) {
  struct Seen {
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> onCaller{0}, elsewhere{0};
  } seen;
  const auto onEvent = [](unsigned event, void* ctx) {
    if (event != KOVALINDER_EVENT_EXPOSURE_CHANGED) return;
    auto& s = *static_cast<Seen*>(ctx);
    ++(std::this_thread::get_id() == s.caller ? s.onCaller : s.elsewhere);
  };
  Attach({0x106D});
  KovalinderHandle h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Kovalinder_put_Roi(h, 0, 0, 320, 240), 0);
  ASSERT_EQ(Kovalinder_put_AutoExpoEnable(h, 0), 0);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, onEvent, &seen), 0);
  std::vector<unsigned char> rgb(320 * 240 * 3);
  KovalinderFrameInfoV3 info{};
  ASSERT_EQ(Kovalinder_WaitImageV3(h, PatientMillis(8000), rgb.data(), 0, 24, 0, &info), 0);
  const int before = seen.elsewhere.load();
  ASSERT_EQ(Kovalinder_put_ExpoTime(h, 5000), 0);
  EXPECT_TRUE(Eventually([&] { return seen.elsewhere.load() > before; }, std::chrono::seconds(5)));
  EXPECT_EQ(seen.onCaller.load(), 0);

  const int elsewhere = seen.elsewhere.load();
  ASSERT_EQ(Kovalinder_Stop(h), 0);
  EXPECT_EQ(seen.onCaller.load(), 2) << "the cooled camera's two from inside the stop";
  ASSERT_EQ(Kovalinder_put_ExpoTime(h, 7000), 0);
  EXPECT_EQ(seen.onCaller.load(), 3);
  EXPECT_EQ(seen.elsewhere.load(), elsewhere);
  Kovalinder_Close(h);
}

// The still argument of a push callback marks stills only: raw video frames have 0,
// a raw still 1.
TEST_F(DocumentedAnswers, PushModeMarksStillsAndNotRawVideoFrames) {
  struct Seen {
    std::atomic<int> frames{0}, stills{0};
  } seen;
  const auto onData = [](const void*, const KovalinderFrameInfoV2*, int still, void* ctx) {
    auto& s = *static_cast<Seen*>(ctx);
    ++(still != 0 ? s.stills : s.frames);
  };
  Attach({0x115A});
  KovalinderHandle h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Kovalinder_put_Roi(h, 0, 0, 320, 240), 0);
  ASSERT_EQ(Kovalinder_put_Int(h, "Raw", 1), 0);
  ASSERT_EQ(Kovalinder_StartPushModeV2(h, onData, &seen), 0);
  ASSERT_TRUE(Eventually([&] { return seen.frames.load() >= 3; }, std::chrono::seconds(8)));
  EXPECT_EQ(seen.stills.load(), 0);
  ASSERT_EQ(Kovalinder_SnapR(h, 0, 1), 0);
  EXPECT_TRUE(Eventually([&] { return seen.stills.load() == 1; }, std::chrono::seconds(8)));
  Kovalinder_Stop(h);
  EXPECT_EQ(seen.stills.load(), 1);
  Kovalinder_Close(h);
}

// The frame count of a capture is stored also when the stream is stopped and the
// capture refused. The status word's bits 8 to 23 tell that a capture runs; its low
// byte tells meanwhile the map in use before, and after it 2 for a new map, or 1 when
// the correction stayed on.
TEST_F(DocumentedAnswers, ACaptureCountIsStoredWhileStoppedAndTheStatusWordTellsTheCapturesEnd) {
  struct Kind {
    const char* init;
    KovalinderStatus (*once)(KovalinderHandle);
    const char* status;
    const char* enable;
  };
  const Kind kinds[] = {
      {"FFCInit", Kovalinder_FfcOnce, "FFCStatus", "FFCEnable"},
      {"DFCInit", Kovalinder_DfcOnce, "DFCStatus", "DFCEnable"},
      {"FPNCInit", Kovalinder_FpncOnce, "FPNCStatus", "FPNCEnable"},
  };
  Attach({0x115A});
  KovalinderHandle h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Kovalinder_put_Roi(h, 0, 0, 320, 240), 0);
  for (const Kind& k : kinds) {
    EXPECT_EQ(Kovalinder_put_Int(h, k.init, 20), KOVALINDER_E_UNEXPECTED) << k.init;
    EXPECT_EQ(k.once(h), KOVALINDER_E_UNEXPECTED) << k.init;
  }
  std::vector<unsigned char> rgb(320 * 240 * 3);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
  const auto word = [&](const Kind& k) {
    int w = -1;
    EXPECT_EQ(Kovalinder_get_Int(h, k.status, &w), 0);
    return w;
  };
  // Pulls until the capture has ended; answers the word then.
  const auto finish = [&](const Kind& k) {
    for (int pulled = 0; pulled < 200; ++pulled) {
      KovalinderFrameInfoV3 info{};
      EXPECT_EQ(Kovalinder_WaitImageV3(h, PatientMillis(5000), rgb.data(), 0, 24, 0, &info), 0);
      if ((word(k) & 0xFFFF00) == 0) break;
    }
    return word(k);
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.init);
    ASSERT_EQ(k.once(h), 0);
    EXPECT_EQ(word(k) & 0xFF00FF, 0x140000) << "the count stored while stopped, and no map yet";
    EXPECT_EQ(finish(k), 2);
    ASSERT_EQ(Kovalinder_put_Int(h, k.enable, 1), 0);
    EXPECT_EQ(word(k), 1);
    ASSERT_EQ(Kovalinder_put_Int(h, k.init, 30), 0);
    EXPECT_EQ(word(k) & 0xFF00FF, 0x1E0001) << "the count, and the map in use";
    EXPECT_EQ(finish(k), 1);
  }
  Kovalinder_Close(h);
}

// Until a count is given a capture averages one frame, though the named default reads 5:
// one event for the frame averaged, and the map is built.
TEST_F(DocumentedAnswers, ACaptureWithoutACountAveragesOneFrame) {
  Attach({0x115A});
  KovalinderHandle h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Kovalinder_put_Roi(h, 0, 0, 320, 240), 0);
  std::atomic<int> darkEvents{0};
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(
                h,
                [](unsigned event, void* ctx) {
                  if (event == KOVALINDER_EVENT_DARK_FIELD_CHANGED) ++*static_cast<std::atomic<int>*>(ctx);
                },
                &darkEvents),
            0);
  int def = -1;
  EXPECT_EQ(Kovalinder_get_Int(h, "DFCInitDef", &def), 0);
  EXPECT_EQ(def, 5);
  ASSERT_EQ(Kovalinder_DfcOnce(h), 0);
  std::vector<unsigned char> rgb(320 * 240 * 3);
  int word = -1;
  for (int pulled = 0; pulled < 50 && word != 2; ++pulled) {
    KovalinderFrameInfoV3 info{};
    EXPECT_EQ(Kovalinder_WaitImageV3(h, PatientMillis(5000), rgb.data(), 0, 24, 0, &info), 0);
    EXPECT_EQ(Kovalinder_get_Int(h, "DFCStatus", &word), 0);
  }
  EXPECT_EQ(word, 2);
  EXPECT_TRUE(Eventually([&] { return darkEvents.load() >= 1; }, std::chrono::seconds(5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(darkEvents.load(), 1) << "one frame averaged";
  Kovalinder_Close(h);
}

// The hot- and cold-pixel removal is off until a threshold is set, although the limit
// named "...Def" reads 90.
TEST_F(DocumentedAnswers, DynamicDefectThresholdsStartAtZeroBesideTheirLimitOfNinety) {
  Attach({0x115A});
  KovalinderHandle h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  for (const char* name : {"DynamicDefectDead", "DynamicDefectHot"}) {
    SCOPED_TRACE(name);
    int value = -1;
    EXPECT_EQ(Kovalinder_get_Int(h, name, &value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(Kovalinder_get_Int(h, (std::string(name) + "Def").c_str(), &value), 0);
    EXPECT_EQ(value, 90);
  }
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
