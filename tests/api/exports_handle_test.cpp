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

#include "api/log_capture.h"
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

// Each setter, action and pull writes its call line with the export's own format
// (the handle first); getters, queries and the raw entry points write none.
TEST(HandleExports, EveryLoggedExportWritesItsOwnFormatAndTheOthersNothing) {
  kov::testing::LogCapture log(KOVALINDER_PRIVATE_LOG_DEBUG);
  ASSERT_TRUE(log.opened());
  const KovalinderHandle n = nullptr;
  Kovalinder_Close(n);
  const std::pair<KovalinderStatus, const char*> written[] = {
      {Kovalinder_put_Size(n, 11, 12), "Api_put_Size: (nil), 11, 12"},
      {Kovalinder_put_eSize(n, 13), "Api_put_eSize: (nil), 13"},
      {Kovalinder_put_Roi(n, 1, 2, 3, 4), "Api_put_Roi: (nil), 1, 2, 3, 4"},
      {Kovalinder_put_RoiN(n, nullptr, nullptr, nullptr, nullptr, 5),
       "Api_put_RoiN: (nil), (nil), (nil), (nil), (nil), 5"},
      {Kovalinder_put_RoiMode(n, -1, 2, 3), "Api_put_RoiMode: (nil), -1, 2, 3"},
      {Kovalinder_put_XY(n, -5, 6), "Api_put_XY: (nil), -5, 6"},
      {Kovalinder_put_Binning(n, nullptr, nullptr), "Api_put_Binning: (nil), (nil), (nil)"},
      {Kovalinder_put_AutoExpoEnable(n, 1), "Api_put_AutoExpoEnable: (nil), 1"},
      {Kovalinder_put_AutoExpoTarget(n, 121), "Api_put_AutoExpoTarget: (nil), 121"},
      {Kovalinder_put_MaxAutoExpoTimeAGain(n, 1001, 202), "Api_put_MaxAutoExpoTimeAGain: (nil), 1001, 202"},
      {Kovalinder_put_MinAutoExpoTimeAGain(n, 1002, 203), "Api_put_MinAutoExpoTimeAGain: (nil), 1002, 203"},
      {Kovalinder_put_ExpoAGain(n, 333), "Api_put_ExpoAGain: (nil), 333"},
      {Kovalinder_AwbOnce(n, nullptr, nullptr), "Api_AwbOnce: (nil), (nil), (nil)"},
      {Kovalinder_AwbInit(n, nullptr, nullptr), "Api_AwbInit: (nil), (nil), (nil)"},
      {Kovalinder_put_TempTint(n, 6500, 1001), "Api_put_TempTint: (nil), 6500, 1001"},
      {Kovalinder_put_WhiteBalanceGain(n, nullptr), "Api_put_WhiteBalanceGain: (nil), (nil)"},
      {Kovalinder_AbbOnce(n, nullptr, nullptr), "Api_AbbOnce: (nil), (nil), (nil)"},
      {Kovalinder_put_BlackBalance(n, nullptr), "Api_put_BlackBalance: (nil), (nil)"},
      {Kovalinder_put_Hue(n, -7), "Api_put_Hue: (nil), -7"},
      {Kovalinder_put_Saturation(n, 8), "Api_put_Saturation: (nil), 8"},
      {Kovalinder_put_Brightness(n, -9), "Api_put_Brightness: (nil), -9"},
      {Kovalinder_put_Contrast(n, 10), "Api_put_Contrast: (nil), 10"},
      {Kovalinder_put_Gamma(n, 111), "Api_put_Gamma: (nil), 111"},
      {Kovalinder_put_Chrome(n, 1), "Api_put_Chrome: (nil), 1"},
      {Kovalinder_put_Negative(n, 1), "Api_put_Negative: (nil), 1"},
      {Kovalinder_put_VFlip(n, 1), "Api_put_VFlip: (nil), 1"},
      {Kovalinder_put_HFlip(n, 1), "Api_put_HFlip: (nil), 1"},
      {Kovalinder_put_Linear(n, nullptr, nullptr), "Api_put_Linear: (nil), (nil), (nil)"},
      {Kovalinder_put_Curve(n, nullptr, nullptr), "Api_put_Curve: (nil), (nil), (nil)"},
      {Kovalinder_put_ColorMatrix(n, nullptr), "Api_put_ColorMatrix: (nil), (nil)"},
      {Kovalinder_put_InitWBGain(n, nullptr), "Api_put_InitWBGain: (nil), (nil)"},
      {Kovalinder_put_LevelRange(n, nullptr, nullptr), "Api_put_LevelRange: (nil), (nil), (nil)"},
      {Kovalinder_put_LevelRangeV2(n, 3, nullptr, nullptr, nullptr),
       "Api_put_LevelRangeV2: (nil), 3, (nil), (nil), (nil)"},
      {Kovalinder_LevelRangeAuto(n), "Api_LevelRangeAuto: (nil)"},
      {Kovalinder_put_VignetEnable(n, 1), "Api_put_VignetEnable: (nil), 1"},
      {Kovalinder_put_VignetAmountInt(n, 12), "Api_put_VignetAmountInt: (nil), 12"},
      {Kovalinder_put_VignetMidPointInt(n, 13), "Api_put_VignetMidPointInt: (nil), 13"},
      {Kovalinder_put_AWBAuxRect(n, nullptr), "Api_put_AWBAuxRect: (nil), (nil)"},
      {Kovalinder_put_AEAuxRect(n, nullptr), "Api_put_AEAuxRect: (nil), (nil)"},
      {Kovalinder_put_ABBAuxRect(n, nullptr), "Api_put_ABBAuxRect: (nil), (nil)"},
      {Kovalinder_put_Speed(n, 2), "Api_put_Speed: (nil), 2"},
      {Kovalinder_put_HZ(n, 1), "Api_put_HZ: (nil), 1"},
      {Kovalinder_put_Mode(n, 1), "Api_put_Mode: (nil), 1"},
      {Kovalinder_put_RealTime(n, 2), "Api_put_RealTime: (nil), 2"},
      {Kovalinder_put_Temperature(n, 55), "Api_put_Temperature: (nil), 55"},
      {Kovalinder_put_SelfTrigger(n, nullptr), "Api_put_SelfTrigger: (nil)"},
      {Kovalinder_Load(n, "abc"), "Api_Load: (nil), abc"},
      {Kovalinder_export_Cfg(n, "x.ini"), "Api_export_Cfg: (nil), x.ini"},
      {Kovalinder_FfcOnce(n), "Api_FfcOnce: (nil)"},
      {Kovalinder_DfcOnce(n), "Api_DfcOnce: (nil)"},
      {Kovalinder_FpncOnce(n), "Api_FpncOnce: (nil)"},
      {Kovalinder_FfcImport(n, "ffile"), "Api_FfcImport: (nil), ffile"},
      {Kovalinder_DfcImport(n, "dfile"), "Api_DfcImport: (nil), dfile"},
      {Kovalinder_FpncImport(n, "pfile"), "Api_FpncImport: (nil), pfile"},
      {ExtWriteDefect(n, nullptr, 7), "ExtWriteDefect: (nil), (nil), 7"},
      {Kovalinder_read_EEPROM(n, 0x10, nullptr, 5), "Api_read_EEPROM: (nil), 0x00000010, (nil), 5"},
      {Kovalinder_write_EEPROM(n, 0x10, nullptr, 5), "Api_write_EEPROM: (nil), 0x0010, (nil), 5"},
      {Kovalinder_rwc_Flash(n, 2, 0x40, 9, nullptr), "Api_rwc_Flash: (nil), 0x00000002, 0x00000040, 9, (nil)"},
      {DllRwcFlash(n, 2, 0x40, 9, nullptr), "DllRwcFlash: (nil), 0x00000002, 0x00000040, 9, (nil)"},
      {Kovalinder_write_Pipe(n, 3, nullptr, 4), "Api_write_Pipe: (nil), 3, (nil), 4"},
      {Kovalinder_feed_Pipe(n, 3), "Api_feed_Pipe: (nil), 3"},
      {Kovalinder_write_UART(n, nullptr, 4), "Api_write_UART: (nil), (nil), 4"},
      {Kovalinder_IoControl(n, 1, 0x0D, -2, nullptr), "Api_IoControl: (nil), 1, 0x0000000d, -2, (nil)"},
      {Kovalinder_put_LEDState(n, 1, 2, 100), "Api_put_LEDState: (nil), 1, 2, 100"},
      {Kovalinder_ST4PlusGuide(n, 1, 200), "Api_ST4PlusGuide: (nil), 1, 200"},
      {Kovalinder_Fovel(n, 3, -4, nullptr), "Api_Fovel: (nil), 3, -4"},
      {Kovalinder_put_AFMode(n, 1, -2, 3, 4), "Api_put_AFMode: (nil), 1, -2, 3, 4"},
      {Kovalinder_put_AFRoi(n, 1, 2, 3, 4), "Api_put_AFRoi: (nil), 1, 2, 3, 4"},
      {Kovalinder_put_AFAperture(n, -5), "Api_put_AFAperture: (nil), -5"},
      {Kovalinder_put_AFFMPos(n, 6), "Api_put_AFFMPos: (nil), 6"},
      {Kovalinder_Snap(n, 1), "Api_Snap: (nil), 1"},
      {Kovalinder_SnapN(n, 1, 2), "Api_SnapN: (nil), 1, 2"},
      {Kovalinder_SnapR(n, 1, 2), "Api_SnapR: (nil), 1, 2"},
      {Kovalinder_SnapV2(n, 1, 2, 3, nullptr), "Api_SnapV2: (nil), 1, 2, 3, (nil)"},
      {Kovalinder_Trigger(n, 7), "Api_Trigger: (nil), 7"},
      {Kovalinder_TriggerSync(n, 100, nullptr, 24, 0, nullptr), "Api_TriggerSync: (nil), 100, (nil), 24, 0, (nil)"},
      {Kovalinder_TriggerSyncV4(n, 101, nullptr, 24, 0, nullptr), "Api_TriggerSyncV4: (nil), 101, (nil), 24, 0, (nil)"},
      {Kovalinder_Flush(n), "Api_Flush: (nil)"},
      {Kovalinder_Stop(n), "Api_Stop: (nil)"},
      {Kovalinder_Pause(n, 1), "Api_Pause: (nil), 1"},
      {Kovalinder_StartPullModeWithCallback(n, nullptr, nullptr), "Api_StartPullModeWithCallback: (nil), (nil), (nil)"},
      {Kovalinder_StartPushMode(n, nullptr, nullptr), "Api_StartPushMode: (nil), (nil), (nil)"},
      {Kovalinder_StartPushModeV2(n, nullptr, nullptr), "Api_StartPushModeV2: (nil), (nil), (nil)"},
      {Kovalinder_StartPushModeV3(n, nullptr, nullptr, nullptr, nullptr),
       "Api_StartPushModeV3: (nil), (nil), (nil), (nil), (nil)"},
      {Kovalinder_StartPushModeV4(n, nullptr, nullptr, nullptr, nullptr),
       "Api_StartPushModeV4: (nil), (nil), (nil), (nil), (nil)"},
      {Kovalinder_PullImage(n, nullptr, 24, nullptr, nullptr), "Api_PullImage: (nil), (nil), 24, (nil), (nil)"},
      {Kovalinder_PullStillImage(n, nullptr, 24, nullptr, nullptr),
       "Api_PullStillImage: (nil), (nil), 24, (nil), (nil)"},
      {Kovalinder_PullImageWithRowPitch(n, nullptr, 24, 100, nullptr, nullptr),
       "Api_PullImageWithRowPitch: (nil), (nil), 24, 100, (nil), (nil)"},
      {Kovalinder_PullStillImageWithRowPitch(n, nullptr, 24, 100, nullptr, nullptr),
       "Api_PullStillImageWithRowPitch: (nil), (nil), 24, 100, (nil), (nil)"},
      {Kovalinder_PullImageV2(n, nullptr, 24, nullptr), "Api_PullImageV2: (nil), (nil), 24, (nil)"},
      {Kovalinder_PullStillImageV2(n, nullptr, 24, nullptr), "Api_PullStillImageV2: (nil), (nil), 24, (nil)"},
      {Kovalinder_PullImageWithRowPitchV2(n, nullptr, 24, 100, nullptr),
       "Api_PullImageWithRowPitchV2: (nil), (nil), 24, 100, (nil)"},
      {Kovalinder_PullStillImageWithRowPitchV2(n, nullptr, 24, 100, nullptr),
       "Api_PullStillImageWithRowPitchV2: (nil), (nil), 24, 100, (nil)"},
      {Kovalinder_PullImageV3(n, nullptr, 0, 24, 100, nullptr), "Api_PullImageV3: (nil), (nil), 0, 24, 100, (nil)"},
      {Kovalinder_WaitImageV3(n, 50, nullptr, 0, 24, 100, nullptr),
       "Api_WaitImageV3: (nil), 50, (nil), 0, 24, 100, (nil)"},
      {Kovalinder_PullImageV4(n, nullptr, 1, 24, 100, nullptr), "Api_PullImageV4: (nil), (nil), 1, 24, 100, (nil)"},
      {Kovalinder_WaitImageV4(n, 51, nullptr, 0, 24, 100, nullptr),
       "Api_WaitImageV4: (nil), 51, (nil), 0, 24, 100, (nil)"},
      {DllPullImageExt(n, nullptr, 0, 24, 100, nullptr), "DllPullImageExt: (nil), (nil), 0, 24, 100, (nil)"},
      {Kovalinder_PullImagePtr(n, 1, nullptr), "Api_PullImagePtr: (nil), 1, (nil)"},
      {Kovalinder_WaitImagePtr(n, 50, 1, nullptr), "Api_WaitImagePtr: (nil), 50, 1, (nil)"},
      {Kovalinder_PushImagePtr(n, 9), "Api_PushImagePtr: (nil), 9"},
      {Kovalinder_put_ExpoCallback(n, nullptr, nullptr), "Api_put_ExpoCallback: (nil), (nil), (nil)"},
      {Kovalinder_put_ChromeCallback(n, nullptr, nullptr), "Api_put_ChromeCallback: (nil), (nil), (nil)"},
      {Kovalinder_put_Demosaic(n, nullptr, nullptr), "Api_put_Demosaic: (nil), (nil), (nil)"},
      {Kovalinder_put_Process(n, nullptr, nullptr), "Api_put_Process: (nil), (nil), (nil)"},
      {Kovalinder_set_Name(n, "nm"), "Api_set_Name: (nil), nm"},
      {Kovalinder_Reset("bogus1"), "Api_Reset: bogus1"},
      {Kovalinder_Replug("bogus2"), "Api_Replug: bogus2"},
      {DllReplug("bogus3"), "Api_Replug: bogus3"},
  };
  const std::pair<KovalinderStatus, const char*> silent[] = {
      {Kovalinder_FfcExport(n, "e1"), "FfcExport"},
      {Kovalinder_DfcExport(n, "e2"), "DfcExport"},
      {Kovalinder_FpncExport(n, "e3"), "FpncExport"},
      {DllRdEEPROM(n, 0x10, nullptr, 5), "RdEEPROM"},
      {Kovalinder_read_Pipe(n, 3, nullptr, 4), "read_Pipe"},
      {Kovalinder_read_UART(n, nullptr, 4), "read_UART"},
      {Kovalinder_ST4PlusGuideState(n), "ST4PlusGuideState"},
      {Kovalinder_GetHistogram(n, nullptr, nullptr), "GetHistogram"},
      {DllSetHwEvent(n, 1, 2), "SetHwEvent"},
      {DllVenReq(n, 0, 1, 1, 0, 0, nullptr, 0, nullptr), "VenReq"},
      {DllIspEnable(n, 1), "IspEnable"},
      {DllResetDefect(n), "ResetDefect"},
  };
  const std::string text = log.Text();
  EXPECT_TRUE(kov::testing::HasLine(text, "Api_Close: (nil)\n"));
  for (const auto& row : written)
    EXPECT_TRUE(kov::testing::HasLine(text, std::string(row.second) + "\n")) << row.second;
  for (const auto& row : silent) EXPECT_FALSE(kov::testing::HasLine(text, row.second)) << row.second;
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
