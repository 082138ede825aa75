// The named features over a test-only model and a recording device: every row is
// reached by its name and agrees with its option code, the second spellings, the
// checks before raw output changes, long index digits, the IO value check and the
// string forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/flags.h"
#include "base/log.h"
#include "base/pixel_format.h"
#include "base/text.h"
#include "device/base_impl.h"
#include "device/handle_fixture.h"
#include "settings/every_feature_rig.h"
#include "settings/feature_table.h"
#include "settings/option_names.h"
#include "settings/option_table.h"
#include "store/implcfg.h"

namespace kov::settings {
namespace {

using device::testing::HandleFixture;
using kov::testing::MakeColorModel;

using testing::EveryFeatureModel;

struct Rig : testing::EveryFeatureRig {
  device::BaseImpl& base() { return *handle; }
};

// A name reaches the code whose setter carries its name ("TriggerMode" reaches
// putTriggerMode), apart from the setters whose log names are spelt otherwise.
TEST(NamedFeatures, EveryNameReachesTheCodeOfItsSetter) {
  struct Spelling {
    const char* name;
    const char* setter;
  };
  constexpr Spelling kOther[] = {
      {"HighFullwell", "putHighFullwhell"},
      {"AcquisitionFrameRate", "putPreciseFramerate"},
      {"TECVoltage", nullptr},  // read only; its code has no setter
      {"AEConv", nullptr},
  };
  for (const FeatureRow& row : FeatureRows()) {
    const uint32_t code = row.putCode ? row.putCode : row.getCode;
    if (!code) continue;
    SCOPED_TRACE(row.name);
    const OptionRow* option = FindOptionRow(code & option::kClassMask ? code & option::kClassMask : code);
    ASSERT_NE(option, nullptr);
    std::string want = "put" + std::string(row.name);
    const char* setter = option->setter ? option->setter : "";
    for (const Spelling& other : kOther)
      if (EqualsIgnoreCase(row.name, other.name)) want = other.setter ? other.setter : "";
    EXPECT_TRUE(EqualsIgnoreCase(setter, want)) << setter;
  }
  // And by name and by code the camera ends in the same state.
  Rig byName, byCode;
  for (auto [name, code, value] : {std::tuple{"TriggerMode", 0x0Bu, 1},
                                   {"SequencerGain2", 0x02000002u, 300},
                                   {"UpsideDown", 0x23u, 1},
                                   {"RGB", 0x0Cu, 2}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(byName.cam().put_Int(name, value), byCode.cam().put_Option(code, value));
    int a = -7, b = -7;
    EXPECT_EQ(byName.cam().get_Int(name, &a), byCode.cam().get_Option(code, &b));
    EXPECT_EQ(a, b);
  }
}

TEST(NamedFeatures, EveryRowIsKnownByItsNameInAnyCase) {
  Rig r;
  for (const FeatureRow& row : FeatureRows()) {
    SCOPED_TRACE(row.name);
    std::string upper(row.name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    uint32_t index = 0;
    if (row.settable()) {
      EXPECT_EQ(FindFeature(upper, true, &index), &row);
    }
    if (row.readable() && !row.early) {
      EXPECT_EQ(FindFeature(upper, false, &index), &row);
    }
    if (row.readOnly) {
      EXPECT_EQ(r.cam().put_Int(upper.c_str(), 1), kNotImplemented);
    }
  }
  EXPECT_EQ(r.cam().put_Int("TriggerMode ", 1), kInvalidArg);
  EXPECT_EQ(r.cam().put_Int("", 1), kInvalidArg);
  EXPECT_EQ(r.cam().put_Int("SupportedMode", 1), kInvalidArg) << "a name of read codes only";
}

TEST(NamedFeatures, BothSpellingsOfTheUpsideDownAndAntiShutterSwitchesRead) {
  Rig r;
  ASSERT_TRUE(Succeeded(r.cam().put_Int("UpsideDown", 1)));
  int a = -1, b = -1, c = -1;
  EXPECT_EQ(r.cam().get_Int("UpsideDown", &a), kOk);
  EXPECT_EQ(r.cam().get_Int("UpsizeDown", &b), kOk);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(r.cam().get_Option(0x23, &c), kOk);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(r.cam().put_Int("UpsizeDown", 0), kInvalidArg) << "the second spelling only reads";
  // The anti-shutter switch lives in the pipeline object.
  r.pl().PLNew(nullptr);
  ASSERT_TRUE(Succeeded(r.cam().put_Int("AntiShutter", 1)));
  a = b = -1;
  EXPECT_EQ(r.cam().get_Int("AntiShutter", &a), kOk);
  EXPECT_EQ(r.cam().get_Int("AntiShuter", &b), kOk);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
}

TEST(NamedFeatures, ABadOutputFormatLeavesRawOutputOn) {
  Rig r;
  ASSERT_TRUE(Succeeded(r.cam().put_Int("OutputFormat", 256)));
  ASSERT_EQ(r.cfg().raw, 1);
  for (int bad : {257, 255, 6, -1}) {
    EXPECT_EQ(r.cam().put_Int("OutputFormat", bad), kInvalidArg) << bad;
    EXPECT_EQ(r.cfg().raw, 1) << bad;
  }
  // Forms in the list that the output setter refuses on this model: a grey form on a
  // colour sensor, and the wide forms once the model has 8 bits at most.
  EXPECT_EQ(r.cam().put_Int("OutputFormat", 3), kNotImplemented);
  EXPECT_EQ(r.cfg().raw, 1);
  r.model.maxBitDepth = 8;
  for (int wide : {1, 5}) {
    EXPECT_EQ(r.cam().put_Int("OutputFormat", wide), kNotImplemented) << wide;
    EXPECT_EQ(r.cfg().raw, 1) << wide;
  }
  EXPECT_TRUE(Succeeded(r.cam().put_Int("OutputFormat", 0)));
  EXPECT_EQ(r.cfg().raw, 0);
}

TEST(NamedFeatures, IndicesAndEdgesPastThirtyTwoBitsAreRefused) {
  Rig r;
  EXPECT_EQ(r.cam().put_Int("SequencerGain99999999999", 100), kInvalidArg);
  EXPECT_EQ(r.cam().put_Int("EventHardware4294967296", 1), kInvalidArg);
  EXPECT_EQ(r.cam().put_Int("SequencerGain16777216", 100), kInvalidArg) << "past the class's 24-bit index";
  EXPECT_EQ(r.cam().put_Int("LineMode99999999999", 1), kInvalidArg);
  int v = 0;
  EXPECT_EQ(r.cam().get_Int("MotorPos99999999999", &v), kInvalidArg);
  EXPECT_EQ(r.cam().put_Int("EventHardware3x", 1), kInvalidArg);
  // A rectangle whose far edge does not fit.
  r.pl().PLNew(nullptr);
  ASSERT_TRUE(Succeeded(r.cam().put_Int("AEOffsetX", 10)));
  EXPECT_EQ(r.cam().put_Int("AEWidth", INT32_MAX), kInvalidArg);
}

TEST(NamedFeatures, SelectorsAddressTheIndexedNamesWithoutDigits) {
  Rig r;
  EXPECT_EQ(r.cam().put_Int("LineSelector", 4), kInvalidArg) << "four lines";
  ASSERT_EQ(r.cam().put_Int("LineSelector", 2), kOk);
  int v = -1;
  EXPECT_EQ(r.cam().get_Int("LineSelector", &v), kOk);
  EXPECT_EQ(v, 2);
  r.unit().io.calls.clear();
  EXPECT_EQ(r.cam().put_Int("LineMode", 1), kOk);
  EXPECT_EQ(r.cam().put_Int("LineMode1", 0), kOk);
  EXPECT_EQ(r.cam().get_Int("LineMode3", &v), kOk);
  const std::vector<std::string> expected = {"2/4=1", "1/4=0", "3/3=0"};
  EXPECT_EQ(r.unit().io.calls, expected);
  EXPECT_EQ(r.cam().put_Int("SequencerSelector", 0), kInvalidArg);
  EXPECT_EQ(r.cam().put_Int("SequencerSelector", 3), kOk);
  EXPECT_EQ(r.cam().put_Int("TimedTriggerSelector", -1), kInvalidArg);
}

TEST(NamedFeatures, IoValuesAreCheckedAgainstTheirLabelsAndLimits) {
  Rig r;
  struct Case {
    unsigned code;
    const char* name;
    int value;
    Status want;
  };
  const Case cases[] = {
      {4, "LineMode", 1, kOk},
      {4, "LineMode", 2, kInvalidArg},  // labels 0 and 1
      {12, "DebouncerTime", 20000, kOk},
      {12, "DebouncerTime", 20001, kInvalidArg},  // limits
      {18, "BurstCounter", 0, kInvalidArg},
      {24, "CounterReset", 12345, kOk},  // neither
  };
  for (const Case& c : cases) EXPECT_EQ(IoValueCheck(r.base(), 0, c.code, c.name, c.value), c.want) << c.name;
  r.unit().io.calls.clear();
  EXPECT_EQ(r.cam().put_Int("LineMode0", 5), kInvalidArg);
  EXPECT_TRUE(r.unit().io.calls.empty()) << "a refused value reaches no line";
}

TEST(NamedFeatures, ReadingGatesAndLimits) {
  Model flat = EveryFeatureModel();
  flat.gain = {.min = 100, .max = 100, .def = 100};
  InstallOptionTable();
  HandleFixture f(flat);
  int v = -1;
  EXPECT_EQ(f.cam().get_Int("Gain", &v), kNotImplemented);
  EXPECT_EQ(f.cam().get_Int("gainmax", &v), kNotImplemented) << "the gate covers the family";
  v = -1;
  EXPECT_EQ(f.cam().get_Int("AEGainMax", &v), kOk);
  EXPECT_EQ(v, 100);
  EXPECT_EQ(f.cam().get_Int("AETimeMax", nullptr), kOk) << "answers without a pointer";
  EXPECT_EQ(f.cam().get_Int("Fan", nullptr), kPointer);
  EXPECT_EQ(f.cam().get_Int("TempDef", &v), kOk);
  EXPECT_EQ(v, 6503);
  EXPECT_EQ(f.cam().get_Int("Factory", &v), kInvalidArg);
  EXPECT_EQ(f.cam().get_Int("NoSuchName", &v), kInvalidArg);
  Rig r;
  EXPECT_EQ(r.cam().get_Int("ResolutionMax", &v), kOk);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(r.cam().put_Int("MinFrameRate", 1), kNotImplemented);
  EXPECT_EQ(r.cam().get_Int("SequencerGain256", &v), kInvalidArg);
  EXPECT_EQ(r.cam().get_Int("MotorPos21", &v), kInvalidArg);
  HandleFixture mono(kov::testing::MakeMonoModel());
  v = -1;
  EXPECT_EQ(mono.cam().get_Int("Chrome", &v), kFalse);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(mono.cam().get_Int("Hue", &v), kNotImplemented);
}

// The handlers of their own write their lines, also before a refusal.
TEST(NamedFeatures, HandlersWriteTheirOwnLines) {
  Rig r;
  r.pl().PLNew(nullptr);
  const std::string path = ::testing::TempDir() + "named_lines_" + std::to_string(::getpid()) + ".log";
  const uint32_t saved = Flags();
  SetFlags(flag::kLogDebug);
  ASSERT_EQ(log::OpenFile(path.c_str()), kOk);
  const struct {
    const char* name;
    int32_t value;
    Status want;
  } calls[] = {
      {"LineSelector", 9, kInvalidArg},
      {"LineSelector", 1, kOk},
      {"TimedTriggerSelector", -2, kInvalidArg},
      {"TimedTriggerSelector", 3, kOk},
      {"SequencerSelector", 0, kInvalidArg},
      {"SequencerSelector", 7, kOk},
      {"ShutterTrigger", 1, kOk},
      {"ShutterTrigger", 257, kFalse},
      {"Speed", 9, kOk},
      {"Width", 320, kOk},
      {"SharpenRadius", 11, kInvalidArg},
      {"DynamicDefectHot", 101, kInvalidArg},
      {"FFCInit", 5, kUnexpected},
      {"DFCEnable", 0x100, kOk},
      {"ISP", -1, kOk},
      {"MinFrameRate", 1, kNotImplemented},
      {"Nonsense", 1, kInvalidArg},
  };
  for (const auto& c : calls) EXPECT_EQ(r.cam().put_Int(c.name, c.value), c.want) << c.name << " " << c.value;
  EXPECT_EQ(r.cam().put_Str("Chrome", "Perhaps"), kInvalidArg);
  EXPECT_EQ(r.cam().put_Str("PresetLoad", "none"), kInvalidArg);
  log::Close();
  SetFlags(saved);
  std::ifstream in(path);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  std::remove(path.c_str());
  const char* expected[] = {
      "]putLineSelector: 9\n",
      "]putLineSelector: invalidarg\n",
      "]putLineSelector: 1\n",
      "]putTimedTriggerSelector: invalidarg, -2\n",
      "]putTimedTriggerSelector: 3\n",
      "]putSequencerSelector: out of range, 0, [1, 255]\n",
      "]putSequencerSelector: 7\n",
      "]putShutterTrigger: 1\n",
      "]SetShutterTrigger: 1\n",
      "]putShutterTrigger: sfalse\n",
      "]put_Speed: 9, out of range, force to 3\n",
      "]putWidth: 320\n",
      "]putSharpenRadius: 11\n",
      "]putDynamicDefectHot: 101\n",
      "]putDynamicDefectHot: invalidarg\n",
      "]putFFC: -16777211\n",
      "]putDFC: 0\n",
      "]putISP: -1\n",
      "]put_Int: notimpl, MinFrameRate\n",
      "]put_Int: invalidarg, Nonsense\n",
      "]put_Str: bad value, Chrome, Perhaps\n",
      "]putPreset: not found\n",
  };
  size_t at = 0;
  for (const char* line : expected) {
    const size_t found = text.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << text;
    if (found != std::string::npos) at = found;
  }
}

TEST(NamedFeatures, StringCommandsAndLabels) {
  Rig r;
  const Status word = r.cam().put_Str("TriggerMode", "soft");
  EXPECT_TRUE(Succeeded(word)) << "a value word reaches put_Int";
  int mode = -1;
  EXPECT_EQ(r.cam().get_Int("TriggerMode", &mode), kOk);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(r.cam().put_Str("Gain", "100"), kInvalidArg) << "digits are no value word";
  EXPECT_EQ(r.cam().put_Str("PresetSave", ""), kNotImplemented);
  EXPECT_EQ(r.cam().put_Str("FilterWheelSlotName16", "x"), kNotImplemented) << "no camera-served wheel";
  {
    Model wheel = MakeColorModel(Bit(Capability::FilterWheel));
    wheel.hidDevice = true;
    HandleFixture served(wheel);
    EXPECT_EQ(served.cam().put_Str("FilterWheelSlotName16", "x"), kInvalidArg) << "slots 0 to 15";
    EXPECT_EQ(served.cam().put_Str("filterwheelslotname15", "x"), kNotImplemented) << "the device's own answer";
  }
  const char* text = nullptr;
  ASSERT_EQ(r.cam().get_StrPtr("ClsName", &text), kOk);
  EXPECT_STREQ(text, "TestColour");
  int format = -1;
  ASSERT_EQ(r.cam().get_Int("PixelFormat", &format), kOk);
  ASSERT_EQ(r.cam().get_StrPtr("PixelFormat", &text), kOk);
  EXPECT_STREQ(text, kPixelFormats[static_cast<size_t>(format)].name);
  ASSERT_EQ(r.cam().get_StrPtr("SensorType", &text), kOk);
  EXPECT_STREQ(text, "GlobalShutterCMOS");
  r.unit().binnings = {"1x1", "2x2", "3x3"};
  ASSERT_EQ(r.cam().get_StrPtr("binning2", &text), kOk);
  EXPECT_STREQ(text, "3x3");
  EXPECT_EQ(r.cam().get_StrPtr("Binning3", &text), kInvalidArg);
  EXPECT_EQ(r.cam().put_Int("Binning", 3), kInvalidArg);
  ASSERT_EQ(r.cam().put_Int("Binning", 1), kOk);
  int chosen = -1;
  EXPECT_EQ(r.cam().get_Int("Binning", &chosen), kOk);
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(r.unit().hwBinX, 2);
  char buffer[64];
  std::strcpy(buffer, "kept");
  EXPECT_EQ(r.cam().get_Str("NoSuchName", buffer), kInvalidArg);
  EXPECT_STREQ(buffer, "kept");
  ASSERT_EQ(r.cam().get_Str("DeviceModelName", buffer), kOk);
  EXPECT_STREQ(buffer, "Test Colour Camera");
}

// Indexed names read their entry, the selector stands in for missing digits, and an
// entry past the list or past its limit is refused.
TEST(NamedFeatures, IndexedReadsTakeTheirEntry) {
  Rig r;
  r.pl().PLNew(nullptr);
  // Two sequencer entries after the first; the lists are sized before the test device
  // refuses the length.
  r.cam().put_Int("SequencerNumber", 3);
  for (auto [name, value] : {std::pair{"Gain", 200},
                             {"ExposureTime", 30000},
                             {"SequencerGain1", 300},
                             {"SequencerGain2", 400},
                             {"SequencerExposureTime1", 5000},
                             {"HdrKB", 0x00020003}}) {
    const Status s = r.cam().put_Int(name, value);
    ASSERT_TRUE(Succeeded(s)) << name << " " << std::hex << s;
  }
  struct Case {
    const char* name;
    Status status;
    int value;
  };
  const Case cases[] = {
      {"SequencerGain0", kOk, 200},
      {"SequencerGain", kOk, 200},  // selector 0
      {"SequencerGain2", kOk, 400},
      {"sequencergain1", kOk, 300},
      {"SequencerGain3", kInvalidArg, 0},
      {"SequencerGain256", kInvalidArg, 0},
      {"SequencerExposureTime0", kOk, 30000},
      {"SequencerExposureTime1", kOk, 5000},
      {"SequencerExposureTime2", kOk, 0},
      {"SequencerExposureTime3", kInvalidArg, 0},
      {"SequencerExposureTime256", kInvalidArg, 0},
      {"SequencerGainMax7", kOk, 5000},
      {"SequencerExposureTimeMin3", kOk, -1},
      {"MotorNumber", kOk, 0},
      {"MotorPos", kInvalidArg, 0},
      {"HdrKB", kOk, 0x00020003},
      {"HdrK", kOk, 2},
      {"HdrB", kOk, 3},
      {"EventHardware0", kOk, 1},  // the open turns device events on,
      {"TimedTriggerHigh0", kInvalidArg, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int v = -7;
    EXPECT_EQ(r.cam().get_Int(c.name, &v), c.status);
    if (c.status == kOk && c.value != -1) {
      EXPECT_EQ(v, c.value);
    }
    if (c.status != kOk) {
      EXPECT_EQ(v, -7);
    }
  }
  ASSERT_EQ(r.cam().put_Int("SequencerSelector", 2), kOk);
  int v = -7;
  EXPECT_EQ(r.cam().get_Int("SequencerGain", &v), kOk);
  EXPECT_EQ(v, 400) << "the selector picks the entry";
}

// A stopped handle of a USB camera reads no precise frame rate.
TEST(NamedFeatures, PreciseRatesNeedAStreamingHandle) {
  Rig r;
  int v = 2;
  EXPECT_EQ(r.cam().get_Int("MaxFrameRate", &v), kUnexpected);
  EXPECT_EQ(r.cam().get_Int("MinFrameRate", &v), kUnexpected);
}

// Before a pipeline object exists the rows that read it answer 0x8000FFFF, apart from
// those with a value of their own.
TEST(NamedFeatures, RowsOfAMissingPipelineObjectAnswerTheirFallback) {
  Model m = EveryFeatureModel();
  m.lowNoiseDefault = 1;
  m.conversionGainDefault = 1;
  InstallOptionTable();
  HandleFixture f(m);
  f.unit().caps = ~uint64_t{0};
  pipeline::PL_Delete(f.pl().engine8);
  pipeline::PL_Delete(f.pl().engine16);
  struct Case {
    const char* name;
    Status status;
    int value;
  };
  const Case cases[] = {
      {"ExposureTime", kUnexpected, 0}, {"Gain", kUnexpected, 0},      {"Hue", kUnexpected, 0},
      {"AEOffsetX", kUnexpected, 0},    {"AETarget", kFail, 0},        {"HZ", kOk, 0},
      {"DefectPixel", kOk, 1},          {"LowNoise", kOk, 1},          {"Linear", kOk, 0},
      {"ToneMapping", kOk, 0},          {"ConversionGain", kOk, 1},    {"CG", kOk, 1},
      {"DynamicDefectDead", kOk, 0},    {"DynamicDefectHot", kOk, 0},  {"AEConv", kOk, 0},
      {"DFCStatus", kUnexpected, 0},    {"DFCEnable", kUnexpected, 0}, {"FFCStatus", kUnexpected, 0},
      {"FPNCEnable", kUnexpected, 0},   {"Chrome", kUnexpected, 0},    {"AntiShuter", kUnexpected, 0},
      {"AETimeMax", kOk, -1},           {"GainMax", kOk, 5000},        {"Raw", kOk, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int v = -7;
    EXPECT_EQ(f.cam().get_Int(c.name, &v), c.status);
    if (c.status == kOk && c.value != -1) {
      EXPECT_EQ(v, c.value);
    }
    if (c.status != kOk) {
      EXPECT_EQ(v, -7);
    }
  }
}

// The sensor kind comes from the model's exposure bits, the serial number from the
// first open, and a switch or an IO line reads as its label.
TEST(StringProperties, SensorKindSerialAndSwitchLabels) {
  constexpr uint64_t kKindBits = 0x7 | (1ull << 36);
  struct Case {
    uint64_t bits;
    Status status;
    const char* label;
  };
  const Case cases[] = {
      {0x1, kOk, "RollingShutterCMOS"}, {0x1 | (1ull << 36), kOk, "GlobalShutterCMOS"},
      {0x2, kOk, "ProgressiveCCD"},     {0x4, kOk, "InterlacedCCD"},
      {0x6, kOk, "ProgressiveCCD"},     {0, kNotImplemented, nullptr},
  };
  InstallOptionTable();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.bits);
    Model m = kov::testing::MakeColorModel();
    m.info.flag = (m.info.flag & ~kKindBits) | c.bits;
    HandleFixture f(m);
    const char* text = "kept";
    EXPECT_EQ(f.cam().get_StrPtr("sensortype", &text), c.status);
    if (c.label) {
      EXPECT_STREQ(text, c.label);
    }
  }
  Rig r;
  const char* text = "kept";
  EXPECT_EQ(r.cam().get_StrPtr("DeviceID", &text), kNotImplemented) << "no serial number";
  EXPECT_EQ(text, nullptr);
  text = nullptr;
  ASSERT_EQ(r.cam().get_StrPtr("LineInverter2", &text), kOk) << "an IO switch of line 2";
  EXPECT_STREQ(text, "On");
  ASSERT_EQ(r.cam().get_StrPtr("Linear", &text), kOk);
  EXPECT_STREQ(text, "Off");
  EXPECT_EQ(r.cam().get_StrPtr("LineMode1", &text), kInvalidArg) << "a line mode without a label";
  r.unit().binnings = {"1x1", "2x2"};
  EXPECT_EQ(r.cam().get_StrPtr("Binning1", nullptr), kOk) << "an index in the list needs no pointer";
  EXPECT_EQ(r.cam().get_StrPtr("Binning2", nullptr), kInvalidArg);
  EXPECT_EQ(r.cam().get_StrPtr("BinningMode", &text), kNotImplemented);
  r.unit().binningMethods = {"Average", "Add"};
  ASSERT_EQ(r.cam().get_StrPtr("BINNINGMODE1", &text), kOk);
  EXPECT_STREQ(text, "Add");
  char buffer[16] = {};
  ASSERT_EQ(r.cam().get_Str("Binning1", buffer), kOk);
  EXPECT_STREQ(buffer, "2x2");
  EXPECT_EQ(r.cam().get_Str("Binning1", nullptr), kPointer);
  EXPECT_EQ(r.cam().get_StrPtr("Gain", nullptr), kPointer);
  EXPECT_EQ(r.cam().get_StrPtr(nullptr, &text), kInvalidArg);
}

// What a reading needs of the model and the device, one change from the camera that
// has everything.
TEST(NamedFeatures, ReadingsNeedWhatTheirRowSays) {
  constexpr int kAny = INT32_MIN;
  struct Case {
    const char* name;
    void (*change)(Model&, uint64_t& caps);
    Status status;
    int value;
  };
  const Case cases[] = {
      {"Speed", [](Model& m, uint64_t&) { m.info.maxSpeed = 0; }, kUnexpected, 0},
      {"TECEnable", [](Model& m, uint64_t&) { m.info.flag &= ~Bit(Capability{7}); }, kOk, 0},
      {"ExposurePreDelay", [](Model&, uint64_t& caps) { caps &= ~(1ull << 9); }, kNotImplemented, 0},
      {"HdrKB", [](Model&, uint64_t& caps) { caps &= ~(1ull << 14); }, kNotImplemented, 0},
      {"ChamberHumidity", [](Model&, uint64_t& caps) { caps &= ~(1ull << 37); }, kNotImplemented, 0},
      {"EnvironmentTemperature", [](Model&, uint64_t& caps) { caps &= ~(1ull << 38); }, kNotImplemented, 0},
      {"FpncHw", [](Model&, uint64_t&) {}, kInvalidArg, 0},
      {"FpncHw", [](Model&, uint64_t& caps) { caps &= ~(1ull << 15); }, kNotImplemented, 0},
      {"Uptime", [](Model&, uint64_t& caps) { caps &= ~(1ull << 26); }, kNotImplemented, 0},
      {"UsmSelect", [](Model&, uint64_t& caps) { caps &= ~(1ull << 3); }, kNotImplemented, 0},
      {"FrameInterval", [](Model&, uint64_t&) {}, kOk, 100},  // the default, stored at open
      {"FrameIntervalMax", [](Model&, uint64_t&) {}, kOk, 1000},
      {"FrameIntervalMax", [](Model& m, uint64_t&) { m.frameInterval = {}; }, kNotImplemented, 0},
      {"TDIStageMax", [](Model& m, uint64_t&) { m.tdiStageMax = 0; }, kNotImplemented, 0},
      {"LowPowerExpoTime", [](Model& m, uint64_t&) { m.lowPowerExpoTime = 0; }, kNotImplemented, 0},
      {"VoltageBiasDef", [](Model&, uint64_t&) {}, kOk, 5},
      {"VoltageBiasMin", [](Model& m, uint64_t&) { m.voltageBias = {}; }, kNotImplemented, 0},
      {"AntiBloomingMax", [](Model&, uint64_t&) {}, kOk, 3},
      {"TecVoltageMax", [](Model& m, uint64_t&) { m.tecVoltageLimit = 0; }, kNotImplemented, 0},
      {"PseudoColorStart", [](Model&, uint64_t&) {}, kNotImplemented, 0},  // no colour set
      {"LightsourceDef", [](Model&, uint64_t&) {}, kOk, 8},
      {"HeatMax", [](Model&, uint64_t&) {}, kOk, 10},
      {"Lane", [](Model&, uint64_t&) {}, kNotImplemented, 0},
      {"LaneMax", [](Model&, uint64_t&) {}, kNotImplemented, 0},
      {"FilterWheelSpeed", [](Model&, uint64_t&) {}, kNotImplemented, 0},
      {"Demosaic", [](Model&, uint64_t&) {}, kOk, kAny},
  };
  InstallOptionTable();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m = EveryFeatureModel();
    uint64_t caps = ~uint64_t{0};
    c.change(m, caps);
    HandleFixture f(m);
    f.unit().caps = caps;
    f.unit().withIo = true;
    int v = -7;
    EXPECT_EQ(f.cam().get_Int(c.name, &v), c.status);
    if (c.status == kOk && c.value != kAny) {
      EXPECT_EQ(v, c.value);
    }
    if (c.status != kOk) {
      EXPECT_EQ(v, -7);
    }
  }
}

// The sizes divide by the binning factors and round down to even; a region smaller
// than the frame gives its own size.
TEST(NamedFeatures, SizesFollowTheBinningAndTheRegion) {
  struct Case {
    uint8_t binX, binY;
    int width, height;
  };
  for (const Case c : {Case{1, 1, 640, 480}, Case{3, 3, 212, 160}, Case{2, 1, 320, 480}, Case{0, 1, 0, 480}}) {
    SCOPED_TRACE(::testing::Message() << +c.binX << "x" << +c.binY);
    Rig r;
    r.unit().hwBinX = c.binX;
    r.unit().hwBinY = c.binY;
    int w = -1, h = -1;
    ASSERT_EQ(r.cam().get_Int("WidthMax", &w), kOk);
    ASSERT_EQ(r.cam().get_Int("HeightMax", &h), kOk);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    ASSERT_EQ(r.cam().get_Int("Width", &w), kOk);
    ASSERT_EQ(r.cam().get_Int("Height", &h), kOk);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
  }
}

TEST(NamedFeatures, TheMixedTriggerReadsAsItsOwnMode) {
  Rig r;
  r.unit().setTriggerMode(2);
  static_cast<transport::Cam&>(r.unit()).mixedTrigger = 1;
  int v = -1;
  ASSERT_EQ(r.cam().get_Int("TriggerMode", &v), kOk);
  EXPECT_EQ(v, 3);
  const char* text = nullptr;
  ASSERT_EQ(r.cam().get_StrPtr("TriggerMode", &text), kOk);
  EXPECT_STREQ(text, "Mix");
  HandleFixture mono(kov::testing::MakeMonoModel());
  EXPECT_EQ(mono.cam().get_Int("Chrome", nullptr), kNotImplemented) << "the colour gate, before the pointer";
}

}  // namespace
}  // namespace kov::settings

namespace kov::settings {
namespace {

std::vector<int32_t> Values(device::BaseImpl& h, const char* name, Status* status = nullptr) {
  uint32_t n = 0;
  int32_t values[64] = {};
  const char* labels[64] = {};
  // Through the handle's own operation, as an application reaches it.
  const Status s = h.EnumNamedValues(name, &n, values, labels);
  if (status) *status = s;
  return {values, values + (s == kOk ? n : 0)};
}

TEST(NamedValues, ListWhatTheCameraAccepts) {
  using V = std::vector<int32_t>;
  {
    InstallOptionTable();
    HandleFixture colour(MakeColorModel(Bit(Capability::ConversionGain) | Bit(Capability::ConversionGainHdr)));
    device::BaseImpl& h = *colour.handle;
    colour.pl().pixelFormat = KOVALINDER_PIXELFORMAT_RAW8;
    EXPECT_EQ(Values(h, "OutputFormat"), (V{0, 2, 256, 257}));
    EXPECT_EQ(Values(h, "ConversionGain"), (V{0, 1, 2}));
    EXPECT_EQ(Values(h, "flush"), (V{1, 2, 3}));
    EXPECT_EQ(Values(h, "TestPattern"), (V{0, 3, 5, 7, 9}));
    EXPECT_EQ(Values(h, "SensorType"), (V{0, 1, 2, 3}));
    Status s = kOk;
    Values(h, "Binning", &s);
    EXPECT_EQ(s, kNotImplemented) << "the device lists no binning";
    Values(h, "NoSuchOption", &s);
    EXPECT_EQ(s, kInvalidArg);
    uint32_t n = 0;
    ASSERT_EQ(EnumNamedValues(h, "TestPattern", &n, nullptr, nullptr), kOk);
    EXPECT_EQ(n, 5u);
    const char* labels[4] = {};
    ASSERT_EQ(EnumNamedValues(h, "ConversionGain", &n, nullptr, labels), kOk);
    EXPECT_STREQ(labels[2], "HDR");
  }
  {
    Model m = kov::testing::MakeMonoModel(Bit(Capability::ConversionGain) | Bit(Capability::ConversionGainMcg));
    m.info.ioLineCount = 6;  // more lines than the list names
    HandleFixture mono(m);
    mono.unit().withIo = true;
    device::BaseImpl& h = *mono.handle;
    mono.pl().pixelFormat = KOVALINDER_PIXELFORMAT_RAW12;
    EXPECT_EQ(Values(h, "OutputFormat"), (V{0, 1, 2, 3, 4, 5, 256, 257}));
    const char* labels[4] = {};
    uint32_t n = 0;
    ASSERT_EQ(EnumNamedValues(h, "ConversionGain", &n, nullptr, labels), kOk);
    EXPECT_STREQ(labels[2], "MCG");
    Status s = kOk;
    Values(h, "Demosaic", &s);
    EXPECT_EQ(s, kNotImplemented);
    EXPECT_EQ(Values(h, "LineSelector"), (V{0, 1, 2, 3})) << "capped at the list";
    EXPECT_EQ(Values(h, "UARTBaudrate", &s), V{});
    EXPECT_EQ(s, kNotImplemented) << "the UART needs its device bit";
  }
}

// The trigger modes a camera lists follow its trigger bits, and an option it lacks
// leaves the count as it was.
TEST(NamedValues, TriggerModesFollowTheTriggerBitsAndRefusalsLeaveTheCount) {
  using V = std::vector<int32_t>;
  constexpr uint64_t kSoft = 1ull << 19, kExternal = 1ull << 20, kSelf = 1ull << 54;
  constexpr uint64_t kExternalCap = 0x2;
  struct Case {
    uint64_t flags, caps;
    V want;
    Status status;
  };
  const Case cases[] = {
      {0, kExternalCap, {}, kNotImplemented},
      {kSoft, kExternalCap, {0, 1}, kOk},
      {kSoft | kExternal, 0, {0, 1}, kOk},
      {kSoft | kExternal, kExternalCap, {0, 1, 2}, kOk},
      {kSoft | kExternal | kSelf, 0, {0, 1, 3}, kOk},
      {kSoft | kExternal | kSelf, kExternalCap, {0, 1, 2, 3, 4}, kOk},
  };
  InstallOptionTable();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.flags << " caps " << c.caps);
    HandleFixture f(MakeColorModel(c.flags));
    f.unit().caps = c.caps;
    Status s = kOk;
    EXPECT_EQ(Values(*f.handle, "triggermode", &s), c.want);
    EXPECT_EQ(s, c.status);
  }
  HandleFixture f(MakeColorModel());
  for (const char* lacking : {"Mode", "ISP", "BinningMode", "Lane", "ReadoutMode", "GigeTimeout", "LineMode"}) {
    SCOPED_TRACE(lacking);
    uint32_t n = 77;
    EXPECT_EQ(EnumNamedValues(*f.handle, lacking, &n, nullptr, nullptr), kNotImplemented);
    EXPECT_EQ(n, 77u);
  }
  uint32_t n = 77;
  EXPECT_EQ(EnumNamedValues(*f.handle, "LineMode0", &n, nullptr, nullptr), kInvalidArg) << "whole names only";
  EXPECT_EQ(n, 77u);
  EXPECT_EQ(EnumNamedValues(*f.handle, "Preset", &n, nullptr, nullptr), kOk);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(Values(*f.handle, "DeviceScanType"), (V{0})) << "an area-scan camera";
  EXPECT_EQ(Values(*f.handle, "PixelFormat"), (V{0, 2})) << "the model's 8 and 12 bits";
  f.unit().binningMethods = {"add", "SKIP"};
  EXPECT_EQ(Values(*f.handle, "BinningMode"), (V{1, 2})) << "the device's methods, in table order";
  ASSERT_EQ(EnumNamedValues(*f.handle, "BinningMode", &n, nullptr, nullptr), kOk);
  EXPECT_EQ(n, 2u);
}

// The labels of values that the table names twice or not at all.
TEST(StringProperties, LabelsOfTheThirdGainTheMixedTriggerAndTheMonoChrome) {
  InstallOptionTable();
  for (auto [bit, label] : {std::pair{Capability::ConversionGainHdr, "HDR"}, {Capability::ConversionGainMcg, "MCG"}}) {
    HandleFixture f(MakeColorModel(Bit(Capability::ConversionGain) | Bit(bit)));
    const Status s = f.cam().put_Int("ConversionGain", 2);
    ASSERT_TRUE(Succeeded(s)) << std::hex << s;
    const char* text = nullptr;
    ASSERT_EQ(f.cam().get_StrPtr("ConversionGain", &text), kOk);
    EXPECT_STREQ(text, label);
  }
  HandleFixture mono(kov::testing::MakeMonoModel());
  const char* text = nullptr;
  EXPECT_EQ(mono.cam().get_StrPtr("Chrome", &text), kOk) << "the reading's 1 is no failure";
  EXPECT_STREQ(text, "On");
  Rig r;
  ASSERT_TRUE(Succeeded(r.cam().put_Int("Raw", -1)));
  ASSERT_EQ(r.cam().get_StrPtr("Raw", &text), kOk);
  EXPECT_STREQ(text, "Raw2");
  int v = 0;
  ASSERT_EQ(r.cam().get_Int("OutputFormat", &v), kOk);
  EXPECT_EQ(v, 257);
  ASSERT_EQ(r.cam().get_StrPtr("OutputFormat", &text), kOk);
  EXPECT_STREQ(text, "Raw2");
}

TEST(NamedValues, WideFormatsScanTypesAndTheDevicesExclusions) {
  using V = std::vector<int32_t>;
  InstallOptionTable();
  HandleFixture colour(MakeColorModel());
  colour.pl().pixelFormat = KOVALINDER_PIXELFORMAT_RAW12;
  EXPECT_EQ(Values(*colour.handle, "OutputFormat"), (V{0, 1, 2, 5, 256, 257}));
  colour.unit().epfFormats[colour.pl().resolution] = {KOVALINDER_PIXELFORMAT_RAW12};
  EXPECT_EQ(Values(*colour.handle, "PixelFormat"), (V{0})) << "the device excludes 12 bits here";
  Model lines = MakeColorModel();
  lines.scanTypeMax = 1;
  HandleFixture both(lines);
  EXPECT_EQ(Values(*both.handle, "DeviceScanType"), (V{0, 1}));
  Model fixed = MakeColorModel(1ull << 60);
  fixed.scanTypeDefault = 1;
  HandleFixture line(fixed);
  EXPECT_EQ(Values(*line.handle, "DeviceScanType"), (V{1}));
}

// The IO rows list only on a camera with lines and the IO control, the UART and
// exposure-line rows only with their device bits.
TEST(NamedValues, IoRowsNeedTheLinesAndTheirDeviceBits) {
  using V = std::vector<int32_t>;
  constexpr uint64_t kUart = 1ull << 29, kExpoLines = 0x40000;
  struct Case {
    uint32_t lines;
    bool io;
    uint64_t caps;
    const char* name;
    V want;
    Status status;
  };
  const Case cases[] = {
      {2, true, 0, "LineSelector", {0, 1}, kOk},
      {0, true, 0, "LineSelector", {}, kNotImplemented},
      {2, false, 0, "inputstate", {}, kNotImplemented},
      {2, true, 0, "InputState", {0, 1}, kOk},
      {2, true, 0, "UARTLineMode", {}, kNotImplemented},
      {2, true, kUart, "UARTBaudrate", {0, 1, 2, 3, 4}, kOk},
      {2, true, kUart, "ExpoActiveMode", {}, kNotImplemented},
      {2, true, kExpoLines, "ExpoEvtActiveMode", {0, 1}, kOk},
      {0, false, 0, "StrobeDelayMode", {}, kNotImplemented},
      {0, false, 0, "PseudoColorEnable", {}, kOk},  // no IO row: every camera
  };
  InstallOptionTable();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << " lines " << c.lines << " io " << c.io << " caps " << std::hex
                                      << c.caps);
    Model m = MakeColorModel();
    m.info.ioLineCount = c.lines;
    HandleFixture f(m);
    f.unit().withIo = c.io;
    f.unit().caps = c.caps;
    Status s = kOk;
    const V got = Values(*f.handle, c.name, &s);
    EXPECT_EQ(s, c.status);
    if (!c.want.empty()) {
      EXPECT_EQ(got, c.want);
    }
  }
  HandleFixture f(MakeColorModel());
  EXPECT_EQ(Values(*f.handle, "PseudoColorEnable").size(), 29u);
}

}  // namespace
}  // namespace kov::settings
