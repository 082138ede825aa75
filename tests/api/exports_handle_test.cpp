// The exports that forward to a handle: every one of them refuses a null handle
// without touching anything, and the few with tests of their own apply them before
// the one call on the handle.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/flags.h"
#include "base/log.h"
#include "device/icam.h"
#include "kovalinder.h"

namespace {

constexpr KovalinderStatus kInvalidArg = static_cast<KovalinderStatus>(0x80070057);
constexpr KovalinderStatus kNotImplemented = static_cast<KovalinderStatus>(0x80004001);
constexpr KovalinderStatus kPending = static_cast<KovalinderStatus>(0x8000000A);

// Calls an export with a null handle and every other argument zero or null.
template <class... A>
KovalinderStatus WithNullHandle(KovalinderStatus (*fn)(KovalinderHandle, A...)) {
  return fn(nullptr, A{}...);
}

#define ROW(fn) \
  std::pair<const char*, KovalinderStatus> { #fn, WithNullHandle(&fn) }

TEST(HandleExports, EveryExportRefusesANullHandle) {
  const std::vector<std::pair<const char*, KovalinderStatus>> rows = {
      ROW(Kovalinder_set_Name),
      ROW(Kovalinder_query_Name),
      ROW(Kovalinder_StartPullModeWithCallback),
      ROW(DllStartPullModeWithCallback),
      ROW(DllStartPullModeWithCallbackExt),
      ROW(Kovalinder_StartPushMode),
      ROW(Kovalinder_StartPushModeV2),
      ROW(Kovalinder_StartPushModeV3),
      ROW(Kovalinder_StartPushModeV4),
      ROW(Kovalinder_Stop),
      ROW(Kovalinder_Pause),
      ROW(Kovalinder_Snap),
      ROW(Kovalinder_SnapN),
      ROW(Kovalinder_SnapR),
      ROW(Kovalinder_SnapV2),
      ROW(Kovalinder_Trigger),
      ROW(Kovalinder_TriggerSync),
      ROW(Kovalinder_TriggerSyncV4),
      ROW(Kovalinder_Flush),
      ROW(Kovalinder_PullImage),
      ROW(Kovalinder_PullStillImage),
      ROW(Kovalinder_PullImageWithRowPitch),
      ROW(Kovalinder_PullStillImageWithRowPitch),
      ROW(Kovalinder_PullImageV2),
      ROW(Kovalinder_PullStillImageV2),
      ROW(Kovalinder_PullImageWithRowPitchV2),
      ROW(DllPullImageWithRowPitchV2),
      ROW(Kovalinder_PullStillImageWithRowPitchV2),
      ROW(Kovalinder_PullImageV3),
      ROW(DllPullImageV3),
      ROW(Kovalinder_WaitImageV3),
      ROW(Kovalinder_PullImageV4),
      ROW(DllPullImageV4),
      ROW(Kovalinder_WaitImageV4),
      ROW(DllPullImageExt),
      ROW(Kovalinder_PullImagePtr),
      ROW(DllPullImagePtr),
      ROW(Kovalinder_WaitImagePtr),
      ROW(Kovalinder_PushImagePtr),
      ROW(Kovalinder_put_ExpoCallback),
      ROW(Kovalinder_put_ChromeCallback),
      ROW(Kovalinder_put_Demosaic),
      ROW(Kovalinder_put_Process),
      ROW(Kovalinder_GetHistogram),
      ROW(Kovalinder_GetHistogramV2),
      ROW(Kovalinder_put_Size),
      ROW(Kovalinder_get_Size),
      ROW(Kovalinder_get_FinalSize),
      ROW(Kovalinder_put_eSize),
      ROW(Kovalinder_get_eSize),
      ROW(Kovalinder_get_ResolutionNumber),
      ROW(Kovalinder_get_Resolution),
      ROW(Kovalinder_get_ResolutionRatio),
      ROW(Kovalinder_get_Field),
      ROW(Kovalinder_get_RawFormat),
      ROW(Kovalinder_get_StillResolutionNumber),
      ROW(Kovalinder_get_StillResolution),
      ROW(Kovalinder_put_Roi),
      ROW(Kovalinder_get_Roi),
      ROW(Kovalinder_put_RoiN),
      ROW(Kovalinder_put_RoiMode),
      ROW(Kovalinder_get_RoiMode),
      ROW(Kovalinder_put_XY),
      ROW(Kovalinder_put_Binning),
      ROW(Kovalinder_get_Binning),
      ROW(Kovalinder_get_BinningNumber),
      ROW(Kovalinder_get_BinningValue),
      ROW(Kovalinder_get_BinningMethod),
      ROW(Kovalinder_put_AutoExpoEnable),
      ROW(Kovalinder_get_AutoExpoEnable),
      ROW(Kovalinder_put_AutoExpoTarget),
      ROW(Kovalinder_get_AutoExpoTarget),
      ROW(Kovalinder_put_AutoExpoRange),
      ROW(Kovalinder_get_AutoExpoRange),
      ROW(Kovalinder_put_MaxAutoExpoTimeAGain),
      ROW(Kovalinder_get_MaxAutoExpoTimeAGain),
      ROW(Kovalinder_put_MinAutoExpoTimeAGain),
      ROW(Kovalinder_get_MinAutoExpoTimeAGain),
      ROW(Kovalinder_put_ExpoTime),
      ROW(Kovalinder_get_ExpoTime),
      ROW(Kovalinder_get_RealExpoTime),
      ROW(Kovalinder_get_ExpTimeRange),
      ROW(Kovalinder_put_ExpoAGain),
      ROW(Kovalinder_get_ExpoAGain),
      ROW(Kovalinder_get_ExpoAGainRange),
      ROW(Kovalinder_AwbOnce),
      ROW(Kovalinder_AwbOnePush),
      ROW(Kovalinder_AwbInit),
      ROW(Kovalinder_AbbOnce),
      ROW(Kovalinder_AbbOnePush),
      ROW(Kovalinder_put_TempTint),
      ROW(Kovalinder_get_TempTint),
      ROW(Kovalinder_put_WhiteBalanceGain),
      ROW(Kovalinder_get_WhiteBalanceGain),
      ROW(Kovalinder_put_BlackBalance),
      ROW(Kovalinder_get_BlackBalance),
      ROW(Kovalinder_put_Hue),
      ROW(Kovalinder_get_Hue),
      ROW(Kovalinder_put_Saturation),
      ROW(Kovalinder_get_Saturation),
      ROW(Kovalinder_put_Brightness),
      ROW(Kovalinder_get_Brightness),
      ROW(Kovalinder_put_Contrast),
      ROW(Kovalinder_get_Contrast),
      ROW(Kovalinder_put_Gamma),
      ROW(Kovalinder_get_Gamma),
      ROW(Kovalinder_put_Chrome),
      ROW(Kovalinder_get_Chrome),
      ROW(Kovalinder_put_Negative),
      ROW(Kovalinder_get_Negative),
      ROW(Kovalinder_put_VFlip),
      ROW(Kovalinder_get_VFlip),
      ROW(Kovalinder_put_HFlip),
      ROW(Kovalinder_get_HFlip),
      ROW(Kovalinder_put_Linear),
      ROW(Kovalinder_put_Curve),
      ROW(Kovalinder_put_ColorMatrix),
      ROW(Kovalinder_put_InitWBGain),
      ROW(Kovalinder_put_LevelRange),
      ROW(Kovalinder_get_LevelRange),
      ROW(Kovalinder_put_LevelRangeV2),
      ROW(Kovalinder_get_LevelRangeV2),
      ROW(Kovalinder_LevelRangeAuto),
      ROW(Kovalinder_put_VignetEnable),
      ROW(Kovalinder_get_VignetEnable),
      ROW(Kovalinder_put_VignetAmountInt),
      ROW(Kovalinder_get_VignetAmountInt),
      ROW(Kovalinder_put_VignetMidPointInt),
      ROW(Kovalinder_get_VignetMidPointInt),
      ROW(Kovalinder_put_AWBAuxRect),
      ROW(Kovalinder_get_AWBAuxRect),
      ROW(Kovalinder_put_AEAuxRect),
      ROW(Kovalinder_get_AEAuxRect),
      ROW(Kovalinder_put_ABBAuxRect),
      ROW(Kovalinder_get_ABBAuxRect),
      ROW(Kovalinder_put_Speed),
      ROW(Kovalinder_get_Speed),
      ROW(Kovalinder_get_MaxSpeed),
      ROW(Kovalinder_get_FanMaxSpeed),
      ROW(Kovalinder_get_MaxBitDepth),
      ROW(Kovalinder_put_HZ),
      ROW(Kovalinder_get_HZ),
      ROW(Kovalinder_put_Mode),
      ROW(Kovalinder_get_Mode),
      ROW(Kovalinder_put_RealTime),
      ROW(Kovalinder_get_RealTime),
      ROW(Kovalinder_put_Temperature),
      ROW(Kovalinder_get_Temperature),
      ROW(Kovalinder_get_MonoMode),
      ROW(Kovalinder_get_PixelSize),
      ROW(Kovalinder_get_FrameRate),
      ROW(Kovalinder_get_FocusMotor),
      ROW(Kovalinder_get_PixelFormatSupport),
      ROW(Kovalinder_put_SelfTrigger),
      ROW(Kovalinder_get_SelfTrigger),
      ROW(Kovalinder_get_SerialNumber),
      ROW(Kovalinder_get_FwVersion),
      ROW(Kovalinder_get_HwVersion),
      ROW(Kovalinder_get_ProductionDate),
      ROW(Kovalinder_get_FpgaVersion),
      ROW(Kovalinder_get_Revision),
      ROW(DllIspEnable),
      ROW(Kovalinder_Load),
      ROW(Kovalinder_export_Cfg),
      ROW(Kovalinder_FfcOnce),
      ROW(Kovalinder_FfcOnePush),
      ROW(Kovalinder_DfcOnce),
      ROW(Kovalinder_DfcOnePush),
      ROW(Kovalinder_FpncOnce),
      ROW(Kovalinder_FfcExport),
      ROW(Kovalinder_FfcImport),
      ROW(Kovalinder_DfcExport),
      ROW(Kovalinder_DfcImport),
      ROW(Kovalinder_FpncExport),
      ROW(Kovalinder_FpncImport),
      ROW(DllResetDefect),
      ROW(ExtReadDefect),
      ROW(ExtWriteDefect),
      ROW(Kovalinder_read_EEPROM),
      ROW(Kovalinder_write_EEPROM),
      ROW(DllRdEEPROM),
      ROW(DllWrEEPROM),
      ROW(Kovalinder_rwc_Flash),
      ROW(DllRwcFlash),
      ROW(Kovalinder_read_Pipe),
      ROW(Kovalinder_write_Pipe),
      ROW(Kovalinder_feed_Pipe),
      ROW(Kovalinder_read_UART),
      ROW(Kovalinder_write_UART),
      ROW(Kovalinder_IoControl),
      ROW(Kovalinder_put_LEDState),
      ROW(Kovalinder_ST4PlusGuide),
      ROW(Kovalinder_ST4PlusGuideState),
      ROW(DllVenReq),
      ROW(DllSetHwEvent),
      ROW(Kovalinder_Fovel),
      ROW(Kovalinder_get_LensInfo),
      ROW(Kovalinder_get_AFState),
      ROW(Kovalinder_put_AFMode),
      ROW(Kovalinder_put_AFRoi),
      ROW(Kovalinder_get_AFRoi),
      ROW(Kovalinder_put_AFAperture),
      ROW(Kovalinder_put_AFFMPos),
  };
  for (const auto& [name, status] : rows) EXPECT_EQ(status, kInvalidArg) << name;
  Kovalinder_Close(nullptr);
  EXPECT_EQ(Kovalinder_query_Model(nullptr), nullptr);
}

TEST(HandleExports, SettersAndPullsLogTheirCallBeforeTheHandleIsTested) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("kov-calls-" + std::to_string(getpid()) + ".log");
  ASSERT_EQ(Kovalinder_log_File(path.c_str()), 0);
  ASSERT_EQ(Kovalinder_log_Level(2), 0);
  EXPECT_EQ(Kovalinder_put_ExpoTime(nullptr, 5000), kInvalidArg);
  EXPECT_EQ(Kovalinder_put_AutoExpoRange(nullptr, 9, 8, 7, 6), kInvalidArg);
  EXPECT_EQ(Kovalinder_put_Binning(nullptr, nullptr, "Average"), kInvalidArg);
  EXPECT_EQ(DllPullImageV3(nullptr, nullptr, 1, 24, 0, nullptr), kInvalidArg);
  EXPECT_EQ(Kovalinder_get_ExpoTime(nullptr, nullptr), kInvalidArg);
  kov::log::Close();
  kov::SetFlags(0);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(path);
  const std::string log = text.str();
  EXPECT_NE(log.find("Api_put_ExpoTime: (nil), 5000"), std::string::npos) << log;
  EXPECT_NE(log.find("Api_put_AutoExpoRange: (nil), 9 8, 7, 6"), std::string::npos) << log;
  EXPECT_NE(log.find("Api_put_Binning: (nil), (nil), 0x"), std::string::npos) << log;
  EXPECT_NE(log.find("Api_PullImageV3: (nil), (nil), 1, 24, 0, (nil)"), std::string::npos)
      << "a twin logs as its original";
  EXPECT_EQ(log.find("get_ExpoTime"), std::string::npos) << "getters write no call line";
}

// A handle that records the calls that reach it and answers what the test sets.
class StandIn : public kov::ICam {
 public:
  kov::Status put_Option(unsigned, int) override { return 0; }
  kov::Status get_Option(unsigned, int*) override { return 0; }
  kov::Status put_Int(const char*, int) override { return 0; }
  kov::Status get_Int(const char*, int*) override { return 0; }
  kov::Status put_Str(const char*, const char*) override { return 0; }
  kov::Status get_Str(const char*, char*) override { return 0; }
  kov::Status get_StrPtr(const char*, const char**) override { return 0; }
  kov::Status query_Name(const char*, void*, int) override { return 0; }
  kov::Status set_Name(const char*, const void*, int) override { return 0; }

  kov::Status snap(unsigned resolution, unsigned count, int raw, uint8_t rgb, void*) override {
    calls.push_back("snap " + std::to_string(resolution) + " " + std::to_string(count) + " " + std::to_string(raw) +
                    " " + std::to_string(rgb));
    return 0;
  }
  kov::Status put_AutoExpoEnable(int mode) override {
    calls.push_back("ae " + std::to_string(mode));
    return 0;
  }
  kov::Status rwc_Flash(unsigned action, unsigned, unsigned, void*) override {
    calls.push_back("flash " + std::to_string(action));
    return 0;
  }
  kov::Status put_LEDState(unsigned short led, unsigned short state, unsigned short period) override {
    calls.push_back("led " + std::to_string(led) + " " + std::to_string(state) + " " + std::to_string(period));
    return 0;
  }
  kov::Status start(kov::DataCallback d1, kov::DataCallbackV2 d2, kov::DataCallbackV4 d4, void*,
                    kov::EventCallback event, kov::EventCallbackExt, void*) override {
    calls.push_back(std::string("start") + (d1 ? " d1" : "") + (d2 ? " d2" : "") + (d4 ? " d4" : "") +
                    (event ? " event" : ""));
    return 0;
  }
  void stop(bool) override { calls.push_back("stop"); }
  kov::Status pull_image(unsigned wait, void*, int, int, kov::FrameInfo* info) override {
    calls.push_back("pull " + std::to_string(wait) + (info ? " record" : " none"));
    if (info) {
      std::memset(info, 0xAB, sizeof *info);
      info->width = 640;
      info->height = 480;
    }
    return pullStatus;
  }
  kov::Status pull_stillimage(unsigned, void*, int, int, kov::FrameInfo* info) override {
    calls.push_back(std::string("still") + (info ? " record" : " none"));
    return pullStatus;
  }
  kov::Status QueryInterface(const uint8_t* id, void** out) override {
    *out = nullptr;
    if (version && std::memcmp(id, kov::kIidVersion.data(), 16) == 0) *out = static_cast<kov::IVersion*>(version);
    return *out ? 0 : static_cast<kov::Status>(0x80004002);
  }

  KovalinderHandle handle() { return kov::AsHandle(this); }

  std::vector<std::string> calls;
  kov::Status pullStatus = 0;
  kov::IVersion* version = nullptr;
};

void IgnoreFrame(const void*, const void*, int, void*) {}

TEST(HandleExports, ArgumentTestsRefuseBeforeTheCallAndPassWhatIsValid) {
  StandIn cam;
  const KovalinderHandle h = cam.handle();
  EXPECT_EQ(Kovalinder_SnapV2(h, 1, 2, 6, nullptr), kInvalidArg);
  EXPECT_EQ(Kovalinder_SnapV2(h, 1, 2, -1, nullptr), kInvalidArg);
  EXPECT_EQ(Kovalinder_SnapV2(h, 1, 2, 5, nullptr), 0);
  EXPECT_EQ(Kovalinder_SnapR(h, 0, 3), 0);
  EXPECT_EQ(Kovalinder_Snap(h, 2), 0);
  EXPECT_EQ(Kovalinder_put_AutoExpoEnable(h, 3), kInvalidArg);
  EXPECT_EQ(Kovalinder_put_AutoExpoEnable(h, 2), 0);
  EXPECT_EQ(Kovalinder_rwc_Flash(h, 0x01000000, 0, 0, nullptr), kInvalidArg);
  EXPECT_EQ(DllRwcFlash(h, 0x01000000, 0, 0, nullptr), 0);
  EXPECT_EQ(Kovalinder_put_LEDState(h, 1, 2, 100), 0);
  EXPECT_EQ(Kovalinder_put_LEDState(h, 1, 1, 100), 0);
  EXPECT_EQ(Kovalinder_StartPushMode(h, nullptr, nullptr), kInvalidArg);
  EXPECT_EQ(Kovalinder_StartPushModeV4(h, nullptr, nullptr, nullptr, nullptr), kInvalidArg);
  EXPECT_EQ(DllStartPullModeWithCallbackExt(h, nullptr, nullptr), kInvalidArg);
  EXPECT_EQ(Kovalinder_PullImagePtr(h, 0, nullptr), kInvalidArg);
  EXPECT_EQ(DllPullImageExt(h, nullptr, 0, 24, 0, nullptr), kInvalidArg);
  EXPECT_EQ(Kovalinder_put_SelfTrigger(h, nullptr), kInvalidArg);
  EXPECT_EQ(Kovalinder_get_RawFormat(h, nullptr, nullptr), kInvalidArg);
  // Pull mode always gets an event callback, so that its pipeline thread runs.
  EXPECT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
  EXPECT_EQ(Kovalinder_StartPushMode(h, &IgnoreFrame, nullptr), 0);
  EXPECT_EQ(cam.calls,
            (std::vector<std::string>{"snap 1 2 0 5", "snap 0 3 1 255", "snap 2 1 0 255", "ae 2", "flash 16777216",
                                      "led 1 2 500", "led 1 1 100", "start event", "start d1"}));
}

TEST(HandleExports, StopAnswersZeroAndTheUnimplementedAnswerPassesThrough) {
  StandIn cam;
  EXPECT_EQ(Kovalinder_Stop(cam.handle()), 0);
  EXPECT_EQ(Kovalinder_put_ExpoTime(cam.handle(), 1000), kNotImplemented) << "the stand-in's default";
  EXPECT_EQ(cam.calls, std::vector<std::string>{"stop"});
}

TEST(HandleExports, FrameInformationIsCopiedInItsFormsLengthOnlyOnSuccess) {
  StandIn cam;
  const KovalinderHandle h = cam.handle();
  std::array<uint8_t, 112> info{};
  ASSERT_EQ(Kovalinder_PullImageV2(h, nullptr, 24, reinterpret_cast<KovalinderFrameInfoV2*>(info.data())), 0);
  EXPECT_EQ(info[23], 0xAB);
  EXPECT_EQ(info[24], 0) << "V2 hands out 24 bytes";
  ASSERT_EQ(Kovalinder_PullImageV4(h, nullptr, 0, 24, 0, reinterpret_cast<KovalinderFrameInfoV4*>(info.data())), 0);
  EXPECT_EQ(info[103], 0xAB);
  EXPECT_EQ(info[104], 0) << "V4 hands out 104 bytes";

  unsigned width = 0, height = 0;
  ASSERT_EQ(Kovalinder_PullImage(h, nullptr, 24, &width, &height), 0);
  EXPECT_EQ(width, 640u);
  EXPECT_EQ(height, 480u);

  cam.pullStatus = kPending;
  KovalinderFrameInfoV3 v3{};
  EXPECT_EQ(Kovalinder_WaitImageV3(h, 5, nullptr, 0, 24, 0, &v3), kPending);
  EXPECT_EQ(v3.width, 0u) << "nothing is copied on failure";
  width = 0;
  EXPECT_EQ(Kovalinder_PullImage(h, nullptr, 24, &width, nullptr), kPending);
  EXPECT_EQ(width, 0u);

  // Without an output the pull gets no record; the still argument picks the queue.
  cam.pullStatus = 0;
  cam.calls.clear();
  EXPECT_EQ(Kovalinder_PullImageV3(h, nullptr, 0, 24, 0, nullptr), 0);
  EXPECT_EQ(Kovalinder_PullImageV3(h, nullptr, 1, 24, 0, nullptr), 0);
  EXPECT_EQ(cam.calls, (std::vector<std::string>{"pull 0 none", "still none"}));
}

class Version : public kov::IVersion {
 public:
  kov::Status QueryInterface(const uint8_t*, void**) override { return 0; }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 2; }
  kov::Status get_FwVersion(char* out) override {
    std::strcpy(out, "3.1");
    return 0;
  }
  kov::Status get_HwVersion(char*) override { return 0; }
  kov::Status get_ProductionDate(char*) override { return 0; }
  kov::Status get_FpgaVersion(char*) override { return 0; }
  kov::Status get_Revision(unsigned short* out) override {
    *out = 7;
    return 0;
  }
};

TEST(HandleExports, SecondaryInterfacesAreAskedForAndAMissingOneIsNotImplemented) {
  StandIn cam;
  unsigned short revision = 0;
  EXPECT_EQ(Kovalinder_get_Revision(cam.handle(), &revision), kNotImplemented);
  EXPECT_EQ(Kovalinder_get_StillResolutionNumber(cam.handle()), kNotImplemented);
  Version version;
  cam.version = &version;
  ASSERT_EQ(Kovalinder_get_Revision(cam.handle(), &revision), 0);
  EXPECT_EQ(revision, 7);
  char text[16] = {};
  ASSERT_EQ(Kovalinder_get_FwVersion(cam.handle(), text), 0);
  EXPECT_STREQ(text, "3.1");
}

}  // namespace
