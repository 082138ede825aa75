// Reading named features and their labels through the exports, over simulated
// colour and monochrome cameras, stopped and streaming: the answers of the checks
// before a value, the feature gates of each kind of camera, the sizes, and the labels.
#include <gtest/gtest.h>

#include <kovsim/sim.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "api/exports_fixture.h"
#include "kovalinder.h"

namespace kov::testing {
namespace {

constexpr uint16_t kVendor = 0x0547;
constexpr uint16_t kColour = 0x115A;  // no fan, cooler or thermometer
constexpr uint16_t kMono = 0x12BF;    // cooled, with fan, thermometer and conversion gain
// Used where a test needs the limits of a cooler.
constexpr uint16_t kCooledColour = 0x12B7;

// A status of 1 is not a failure: Chrome on a mono camera answers with it and still writes its
// value.
constexpr KovalinderStatus kFalse = 1;
// The failure codes have the top bit set and so need the cast. They are the usual COM values for
// not implemented, bad pointer and invalid argument.
constexpr KovalinderStatus kNotImpl = static_cast<KovalinderStatus>(0x80004001);
constexpr KovalinderStatus kPointer = static_cast<KovalinderStatus>(0x80004003);
constexpr KovalinderStatus kInvalid = static_cast<KovalinderStatus>(0x80070057);
// Put into a variable before a call; if it is still there afterwards, the call wrote nothing.
constexpr int kUntouched = 0x5A5A5A5A;

class NamedReading : public ::testing::Test {
 protected:
  // The handle is released before the camera that it belongs to is unplugged.
  void TearDown() override {
    handle_.reset();
    kovsim::UnplugAll();
  }
  // Leaves exactly one simulated camera plugged in and opens it. The fixture keeps ownership of
  // the handle, so a handle from an earlier Open must not be used after the next one. Answers null
  // when the camera can't be plugged in.
  KovalinderHandle Open(uint16_t product) {
    handle_.reset();
    setenv("KOVALINDER_SIM_PACE", "0", 1);
    kovsim::UnplugAll();
    if (!kovsim::Plug(kVendor, product, kovsim::Port{.bus = 1, .path = {1}})) return nullptr;
    KovalinderDeviceRecord records[KOVALINDER_MAX_DEVICES];
    const unsigned n = DllEnumV2(records);
    // With one camera plugged in there is one record, and the loop keeps the last. Tests read the
    // expected limits from its model and so need no numbers of their own.
    for (unsigned i = 0; i < n; ++i) record_ = records[i];
    handle_ = std::make_unique<Handle>(Kovalinder_Open(IdOfProduct(product).c_str()));
    return handle_->h;
  }
  std::unique_ptr<Handle> handle_;
  KovalinderDeviceRecord record_{};
};

// For calls where both success codes will do, such as setting a value; a test that needs a plain 0
// compares it itself.
bool Done(KovalinderStatus s) { return s == 0 || s == kFalse; }

// Answers kUntouched when the feature wrote nothing, so a caller that passes no status still sees
// a refused read as a wrong value.
int Read(KovalinderHandle h, const char* name, KovalinderStatus* status = nullptr) {
  int v = kUntouched;
  const KovalinderStatus s = Kovalinder_get_Int(h, name, &v);
  if (status) *status = s;
  return v;
}

TEST_F(NamedReading, NamesAndPointersAreCheckedInTheirOrder) {
  KovalinderHandle h = Open(kColour);
  ASSERT_TRUE(h);
  const int gainMax = Read(h, "GainMax");
  // Names are matched without regard to case; the table below shows that spaces around them are
  // not forgiven.
  for (const char* spelling : {"gainmax", "GAINMAX"}) EXPECT_EQ(Read(h, spelling), gainMax) << spelling;
  struct Case {
    const char* name;
    // False passes a null pointer for the value.
    bool pointer;
    KovalinderStatus want;
  };
  // The pairs of cases show the order of the checks. A null name is invalid with or without a
  // pointer. Fan, which this camera lacks, is not implemented even with a null pointer, so the
  // feature is checked before the pointer; Gain, which it has, gets as far as the pointer error.
  // AETimeMax and AEGainMin accept a null pointer and answer 0.
  const Case cases[] = {
      {nullptr, true, kInvalid},
      {nullptr, false, kInvalid},
      {"", true, kInvalid},
      {" GainMax", true, kInvalid},
      {"GainMax ", true, kInvalid},
      {"NoSuchName", true, kInvalid},
      {"Fan", false, kNotImpl},
      {"Fan", true, kNotImpl},
      {"TECTargetRange", true, kNotImpl},
      {"Gain", false, kPointer},
      {"Pause", false, kPointer},
      {"AETimeMax", false, 0},
      {"AEGainMin", false, 0},
      {"SensorTemperature", true, kNotImpl},
      {"FilterWheelSpeed", true, kNotImpl},
      {"FilterWheelSlot", true, kNotImpl},
      {"LineMode", true, kNotImpl},
      {"LineMode2", true, kNotImpl},
      {"UserSet", true, kNotImpl},
      {"MotorPos", true, kInvalid},
      {"MotorPos21", true, kInvalid},
      {"Factory", true, kInvalid},
      {"CounterReset", true, kNotImpl},  // an IO name, and the camera has no lines
  };
  for (const Case& c : cases) {
    // A null name is replaced for the trace, as it can't be printed as text.
    SCOPED_TRACE(c.name ? c.name : "(null)");
    int v = kUntouched;
    EXPECT_EQ(Kovalinder_get_Int(h, c.name, c.pointer ? &v : nullptr), c.want);
    // Holds for all the cases: a refused read must leave the caller's variable alone.
    EXPECT_EQ(v, kUntouched);
  }
  int v = kUntouched;
  const KovalinderStatus size = Kovalinder_get_Int(h, "EEPROMSize", &v);
  // This feature gives its size as a positive status and writes nothing through the pointer, so a
  // null pointer is accepted as well. A caller that tests for 0 would take the answer for a
  // failure.
  EXPECT_GT(static_cast<int>(size), 0) << "the size is the answer";
  EXPECT_EQ(v, kUntouched);
  EXPECT_EQ(Kovalinder_get_Int(h, "EEPROMSize", nullptr), size);
  // Starts with all bits set. If only the lower half were written, the upper bits would stay set,
  // the value would be negative and the check for at least 100 would fail.
  v = -1;
  EXPECT_EQ(Kovalinder_get_Int(h, "AEGainMax", &v), 0);
  EXPECT_GE(v, 100) << "all 32 bits written";
  EXPECT_LE(v, gainMax);
}

// Each kind of camera answers for what it has and refuses what it lacks, read the same
// stopped and streaming.
TEST_F(NamedReading, EachCameraAnswersForItsOwnFeatures) {
  struct Case {
    const char* name;
    // The status expected from kColour and from kMono.
    KovalinderStatus colour, mono;
  };
  const Case cases[] = {
      {"Hue", 0, kNotImpl},
      {"HueMax", 0, kNotImpl},
      {"Saturation", 0, kNotImpl},
      {"AWBOffsetX", 0, kNotImpl},
      {"AWBWidth", 0, kNotImpl},
      {"Demosaic", 0, kNotImpl},
      {"AwbContinuous", 0, kNotImpl},
      {"WbGain", 0, kNotImpl},
      {"ColorMatix", 0, kNotImpl},
      {"Chrome", 0, kFalse},
      {"Fan", kNotImpl, 0},
      {"FanMax", kNotImpl, 0},
      {"TECTarget", kNotImpl, 0},
      {"TECTargetMax", kNotImpl, 0},
      {"TECEnable", kNotImpl, 0},
      {"SensorTemperature", kNotImpl, 0},
      {"ConversionGain", kNotImpl, 0},
      {"AEOffsetX", 0, 0},
      {"ABBWidth", 0, 0},
      {"Negative", 0, 0},
      {"ExposureTime", 0, 0},
      {"RealExposureTime", 0, 0},
      {"Gain", 0, 0},
      {"HZ", 0, 0},
      {"DropFrame", 0, 0},
      {"BackDequeCurrent", 0, 0},
      {"Revision", 0, 0},
      {"Raw", 0, 0},
      {"RGB", 0, 0},
      {"OutputFormat", 0, 0},
      {"TriggerMode", 0, 0},
      {"PixelFormat", 0, 0},
      {"BitDepth", 0, 0},
  };
  for (const uint16_t product : {kColour, kMono}) {
    KovalinderHandle h = Open(product);
    ASSERT_TRUE(h);
    // The stopped pass comes first on the same handle, and the second pass starts the stream once
    // before its reads. An answer that changes with streaming shows up as a difference between the
    // passes.
    for (const bool streaming : {false, true}) {
      if (streaming) {
        ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
      }
      for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << product << " " << c.name << " streaming " << streaming);
        KovalinderStatus s = 0;
        const int v = Read(h, c.name, &s);
        EXPECT_EQ(s, product == kColour ? c.colour : c.mono);
        // The only entry with this status is Chrome on the mono camera, which reports 1 along with
        // it.
        if (s == kFalse) {
          EXPECT_EQ(v, 1);
        }
        if (s != 0 && s != kFalse) {
          EXPECT_EQ(v, kUntouched);
        }
      }
    }
    ASSERT_EQ(Kovalinder_Stop(h), 0);
  }
}

TEST_F(NamedReading, SizesFollowTheResolutionAndTheRegion) {
  KovalinderHandle h = Open(kMono);
  ASSERT_TRUE(h);
  const KovalinderModel& m = *record_.model;
  // The first resolution is the full sensor, so it serves as the expected sensor size and as the
  // whole frame.
  const int w = static_cast<int>(m.resolutions[0].width), ht = static_cast<int>(m.resolutions[0].height);
  EXPECT_EQ(Read(h, "ResolutionMax"), static_cast<int>(m.previewCount)) << "a count, not the last index";
  EXPECT_EQ(Read(h, "ResolutionMin"), 0);
  EXPECT_EQ(Read(h, "SensorWidth"), w);
  EXPECT_EQ(Read(h, "SensorHeight"), ht);
  for (const bool streaming : {false, true}) {
    SCOPED_TRACE(streaming ? "streaming" : "stopped");
    // An all-zero region brings back the whole frame. The second pass needs this, since the first
    // one leaves its region of 640 x 480 in place.
    ASSERT_TRUE(Done(Kovalinder_put_Roi(h, 0, 0, 0, 0))) << "set";
    if (streaming) {
      ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
    }
    EXPECT_EQ(Read(h, "Width"), w);
    EXPECT_EQ(Read(h, "Height"), ht);
    EXPECT_EQ(Read(h, "WidthMax"), w);
    EXPECT_EQ(Read(h, "HeightMax"), ht);
    EXPECT_EQ(Read(h, "OffsetX"), 0);
    ASSERT_EQ(Kovalinder_put_Roi(h, 64, 32, 640, 480), 0);
    // The named values are compared with what get_Roi reports and not with the numbers that were
    // set, so the test still holds if the library adjusts the region.
    unsigned x = 0, y = 0, rw = 0, rh = 0;
    ASSERT_EQ(Kovalinder_get_Roi(h, &x, &y, &rw, &rh), 0);
    EXPECT_EQ(Read(h, "Width"), static_cast<int>(rw));
    EXPECT_EQ(Read(h, "Height"), static_cast<int>(rh));
    EXPECT_EQ(Read(h, "OffsetX"), static_cast<int>(x));
    EXPECT_EQ(Read(h, "OffsetY"), static_cast<int>(y));
    EXPECT_EQ(Read(h, "WidthMax"), w) << "the region does not change the resolution's size";
    ASSERT_EQ(Kovalinder_Stop(h), 0);
  }
}

// What the setting side writes reads back by name, before and while streaming.
TEST_F(NamedReading, SettingsReadBackStoppedAndStreaming) {
  // Tells in which pass a case is run: the raw switch is tried only while stopped, and Pause only
  // while streaming.
  enum When { kAlways, kStopped, kStreaming };
  struct Case {
    const char* set;
    int value;
    const char* read;
    int want;
    When when = kAlways;
  };
  // Settings stay from one case to the next and into the streaming pass, so the order counts:
  // BitDepth goes back to 0 before the later cases. Some cases read under another name than they
  // set, as HFlip through ReverseX or ConversionGain through CG.
  const Case cases[] = {
      {"TriggerMode", 1, "TriggerMode", 1},
      {"ExposureTime", 20000, "ExposureTime", 20000},
      {"Raw", 1, "Raw", 1, kStopped},
      {"Raw", 1, "OutputFormat", 256, kStopped},
      {"Raw", 0, "OutputFormat", 0, kStopped},
      {"BitDepth", 1, "BitDepth", 1},
      {"BitDepth", 1, "PixelFormat", 4},
      {"BitDepth", 0, "PixelFormat", 0},
      {"Fan", 1, "Fan", 1},
      {"TECTarget", -100, "TECTarget", -100},
      {"TECEnable", 1, "TECEnable", 1},
      {"ConversionGain", 1, "ConversionGain", 1},
      {"ConversionGain", 1, "CG", 1},
      {"Speed", 0, "Speed", 0},
      {"Pause", 1, "Pause", 1, kStreaming},
      {"Pause", 0, "Pause", 0, kStreaming},
      {"HFlip", 1, "ReverseX", 1},
      {"VFlip", 1, "ReverseY", 1},
      {"FrontDequeLength", 5, "FrontDequeLength", 5},
      {"BackDequeLength", 6, "BackDequeLength", 6},
  };
  KovalinderHandle h = Open(kMono);
  ASSERT_TRUE(h);
  for (const bool streaming : {false, true}) {
    if (streaming) {
      ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
    }
    for (const Case& c : cases) {
      // Skips the cases meant for the other pass: kStopped while streaming, kStreaming while
      // stopped. kAlways equals neither and is run in both.
      if (c.when == (streaming ? kStopped : kStreaming)) continue;
      SCOPED_TRACE(::testing::Message() << c.set << "=" << c.value << " " << c.read << " streaming " << streaming);
      const KovalinderStatus s = Kovalinder_put_Int(h, c.set, c.value);
      // Setting may answer 1, since a value can already be in place from the pass before; the read
      // that follows must answer 0.
      EXPECT_TRUE(s == 0 || s == kFalse) << std::hex << s;
      KovalinderStatus r = 0;
      EXPECT_EQ(Read(h, c.read, &r), c.want);
      EXPECT_EQ(r, 0);
    }
  }
  ASSERT_EQ(Kovalinder_Stop(h), 0);
}

TEST_F(NamedReading, CoolerLimitsPackTheirRange) {
  KovalinderHandle h = Open(kCooledColour);
  ASSERT_TRUE(h);
  const int lo = Read(h, "TECTargetMin"), hi = Read(h, "TECTargetMax");
  EXPECT_LT(lo, hi);
  EXPECT_LT(lo, 0);
  const int range = Read(h, "TECTargetRange");
  // The range holds the lower limit in its low 16 bits and the upper limit above them. Limits of
  // -500 and 400 pack as 0x0190FE0C; 0xFE0C has to go through int16_t to come back as -500 and not
  // as 65036.
  EXPECT_EQ(static_cast<int16_t>(range & 0xFFFF), lo);
  EXPECT_EQ(range >> 16, hi);
  const int def = Read(h, "TECTargetDef");
  EXPECT_GE(def, lo);
  EXPECT_LE(def, hi);
  EXPECT_EQ(Read(h, "FanMax"), static_cast<int>(record_.model->maxFanSpeed));
}

// The black level is set in units of the current depth, kept at the model's largest
// and read back in units of the current one.
TEST_F(NamedReading, BlackLevelIsReadAtTheCurrentDepth) {
  KovalinderHandle h = Open(kColour);
  ASSERT_TRUE(h);
  ASSERT_TRUE(Done(Kovalinder_put_Int(h, "BitDepth", 0))) << "set";
  ASSERT_TRUE(Done(Kovalinder_put_Int(h, "BlackLevel", 5))) << "set";
  EXPECT_EQ(Read(h, "BlackLevel"), 5);
  ASSERT_EQ(Kovalinder_put_Int(h, "BitDepth", 1), 0);
  const int deep = Read(h, "BlackLevel");
  // Finds by how many bits the value moved. If the depth goes from 8 to 14 bits, 5 reads as 320
  // and the loop ends at 6. It gives up at 9, which the next check reports as no shift at all.
  int shift = 0;
  while (shift < 9 && (5 << shift) != deep) ++shift;
  ASSERT_LT(shift, 9) << deep;
  // A shift of 0 would mean that the change of depth had no effect on the reading.
  EXPECT_GT(shift, 0);
  // The same way back: 20 units at the small depth, written in units of the large one, must read
  // as 20 again.
  ASSERT_TRUE(Done(Kovalinder_put_Int(h, "BlackLevel", 20 << shift))) << "set";
  ASSERT_EQ(Kovalinder_put_Int(h, "BitDepth", 0), 0);
  EXPECT_EQ(Read(h, "BlackLevel"), 20);
}

// Limits, defaults and fixed answers of each kind of camera.
TEST_F(NamedReading, LimitsDefaultsAndFixedAnswers) {
  // Marks a feature whose status matters but whose value depends on the model; the value is then
  // not compared.
  constexpr int kAny = INT32_MIN;
  struct Case {
    uint16_t product;
    const char* name;
    KovalinderStatus status;
    int value;
  };
  // Cases of one camera stand together, because the camera is opened again when the product
  // changes. The values are those of a camera just opened, as no case sets anything.
  const Case cases[] = {
      {kColour, "Hid", 0, 0},
      {kColour, "GammaMax", 0, 180},
      {kColour, "ResolutionDef", 0, 0},
      {kColour, "LowNoise", kNotImpl, 0},
      {kColour, "HighFullwell", kNotImpl, 0},
      {kColour, "Heat", kNotImpl, 0},
      {kColour, "HeatMax", kNotImpl, 0},
      {kColour, "MaxFrameRate", kNotImpl, 0},
      {kColour, "Heartbeat", kNotImpl, 0},
      {kColour, "EventHardware0", kNotImpl, 0},
      {kColour, "EEPROMCfg", kNotImpl, 0},
      {kColour, "Mode", kNotImpl, 0},
      {kColour, "TecVoltage", kNotImpl, 0},
      {kColour, "Lightsource", kNotImpl, 0},
      {kColour, "SpeedDef", 0, kAny},
      {kMono, "LowNoise", 0, kAny},
      {kMono, "LowNoiseDef", 0, kAny},
      {kMono, "HighFullwell", 0, kAny},
      {kMono, "Heat", 0, kAny},
      {kMono, "HeatMax", 0, kAny},
      {kMono, "HeatDef", 0, kAny},
      {kMono, "SensorTemperature", 0, kAny},
      {kMono, "TECEnable", 0, 0},
      {kMono, "DumpCfg", kNotImpl, 0},  // no store
      {kMono, "Framerate", 0, 0},
      {kMono, "Linear", 0, kAny},
      {kMono, "Chrome", kFalse, 1},
  };
  // No product has the id 0, so the first case opens its camera.
  uint16_t opened = 0;
  KovalinderHandle h = nullptr;
  for (const Case& c : cases) {
    if (c.product != opened) {
      h = Open(opened = c.product);
      ASSERT_TRUE(h);
    }
    SCOPED_TRACE(::testing::Message() << std::hex << c.product << " " << c.name);
    KovalinderStatus s = 0;
    const int v = Read(h, c.name, &s);
    EXPECT_EQ(s, c.status);
    if (s == 0 && c.value != kAny) {
      EXPECT_EQ(v, c.value);
    }
  }
  h = Open(kMono);
  ASSERT_TRUE(h);
  EXPECT_EQ(Read(h, "SpeedMax"), static_cast<int>(record_.model->maxSpeed));
  const char* label = nullptr;
  // A camera that has no binning label must refuse the limit as well. When the label can be read,
  // nothing is checked here.
  if (Kovalinder_get_StrPtr(h, "Binning", &label) == kNotImpl) {
    KovalinderStatus s = 0;
    Read(h, "BinningMax", &s);
    EXPECT_EQ(s, kNotImpl) << "the gate covers the family";
  }
}

// The cooler bounds that the process sets override the model's, from -2730 up.
TEST_F(NamedReading, ProcessCoolerBoundsOverrideTheModels) {
  struct Case {
    int bound, want;  // want 0: the model's
  };
  // -2730 is itself accepted as a bound. -3000 lies below it and leaves the model's own limit in
  // force.
  for (const Case c : {Case{-150, -150}, Case{-2730, -2730}, Case{-3000, 0}}) {
    SCOPED_TRACE(c.bound);
    // The null handle makes this a setting of the process. It is made before the camera is opened,
    // so the limits read afterwards can take it into account.
    ASSERT_EQ(Kovalinder_put_Option(nullptr, KOVALINDER_OPTION_MIN_TEC_TARGET, c.bound), 0);
    KovalinderHandle h = Open(kCooledColour);
    ASSERT_TRUE(h);
    const int lo = Read(h, "TECTargetMin");
    if (c.want) {
      EXPECT_EQ(lo, c.want);
    } else {
      EXPECT_GT(lo, -2730);
    }
    // The packed range must follow the override too, not only the single limit.
    EXPECT_EQ(static_cast<int16_t>(Read(h, "TECTargetRange") & 0xFFFF), lo);
  }
  // The option outlives the handle and the fixture, so it is set back to a value that overrides
  // nothing; otherwise later tests would read the last bound.
  ASSERT_EQ(Kovalinder_put_Option(nullptr, KOVALINDER_OPTION_MIN_TEC_TARGET, -3000), 0);
}

// The open parameters decide what reads: the white balance by temperature only where
// the store keeps that form, the dump switch only with a store.
TEST_F(NamedReading, TheOpenParametersDecideWhatReads) {
  // Used here only to plug the camera in. Its handle is released at once, so that the test can
  // open the same camera with its own parameters.
  ASSERT_TRUE(Open(kColour));
  handle_.reset();
  Handle rgb(Kovalinder_Open(("@" + IdOfProduct(kColour)).c_str()));
  ASSERT_TRUE(rgb.h);
  KovalinderStatus s = 0;
  for (const char* name : {"Temp", "Tint"}) {
    Read(rgb.h, name, &s);
    EXPECT_EQ(s, kNotImpl) << name;
  }
  // Shows that this form of opening still gives a working colour camera and that just the
  // temperature pair is refused.
  Read(rgb.h, "Hue", &s);
  EXPECT_EQ(s, 0);
  Read(rgb.h, "DumpCfg", &s);
  EXPECT_EQ(s, kNotImpl);
  // The first handle is closed before the camera is opened again, and the new one is put into the
  // same wrapper, which then owns it.
  Kovalinder_Close(rgb.h);
  // Opened this way the camera has a store, so the dump switch and the white balance by
  // temperature can both be read.
  rgb.h = Kovalinder_Open((IdOfProduct(kColour) + ";fake").c_str());
  ASSERT_TRUE(rgb.h);
  EXPECT_EQ(Read(rgb.h, "DumpCfg", &s), 1) << "saving at stop is on by default";
  EXPECT_EQ(s, 0);
  Read(rgb.h, "Temp", &s);
  EXPECT_EQ(s, 0);
}

// The second raw form reads as -1 and as its own output format.
TEST_F(NamedReading, OutputFormsReadBackByNumber) {
  KovalinderHandle h = Open(kMono);
  ASSERT_TRUE(h);
  struct Case {
    const char* set;
    int value;
    int raw, outputFormat;
  };
  // The raw switch and the RGB form share one output format. With raw on it reads 256, or 257 for
  // the second form; with raw off it is the RGB number itself, so RGB=3 reads as Raw 0 and
  // OutputFormat 3.
  for (const Case c : {Case{"Raw", -1, -1, 257}, Case{"Raw", 1, 1, 256}, Case{"Raw", 0, 0, 0}, Case{"RGB", 3, 0, 3},
                       Case{"RGB", 2, 0, 2}, Case{"RGB", 0, 0, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.set << "=" << c.value);
    ASSERT_TRUE(Done(Kovalinder_put_Int(h, c.set, c.value)));
    EXPECT_EQ(Read(h, "Raw"), c.raw);
    EXPECT_EQ(Read(h, "OutputFormat"), c.outputFormat);
  }
}

// A camera with stills has one demosaic method only while video and stills agree.
TEST_F(NamedReading, DemosaicReadsOnlyWhileVideoAndStillsAgree) {
  constexpr uint16_t kWithStills = 0x11FD;
  KovalinderHandle h = Open(kWithStills);
  ASSERT_TRUE(h);
  // The test makes sense only for a model with stills, so this is checked first.
  ASSERT_GT(record_.model->stillCount, 0u);
  ASSERT_TRUE(Done(Kovalinder_put_Int(h, "Demosaic", 1)));
  EXPECT_EQ(Read(h, "Demosaic"), 1);
  // From here video uses method 1 and stills method 3, and there is no single answer left for
  // "Demosaic". The read is refused as invalid rather than not implemented, while the two separate
  // names still answer.
  ASSERT_TRUE(Done(Kovalinder_put_Int(h, "DemosaicStill", 3)));
  KovalinderStatus s = 0;
  EXPECT_EQ(Read(h, "Demosaic", &s), kUntouched);
  EXPECT_EQ(s, kInvalid);
  EXPECT_EQ(Read(h, "DemosaicVideo"), 1);
  EXPECT_EQ(Read(h, "DemosaicStill"), 3);
  const char* label = nullptr;
  ASSERT_EQ(Kovalinder_get_StrPtr(h, "DemosaicStill", &label), 0);
  EXPECT_STREQ(label, "AHD");
}

TEST_F(NamedReading, TheSerialNumberReadsAsTheDeviceId) {
  setenv("KOVALINDER_SIM_PACE", "0", 1);
  kovsim::UnplugAll();
  // The camera is made by hand and not through Open, because its serial number has to be set
  // before it is plugged in.
  auto camera = kovsim::MakeDevice(kVendor, kColour);
  ASSERT_TRUE(camera);
  SetSerial(static_cast<kovsim::SimCamera&>(*camera), "KV0000000000000000000000000042");
  ASSERT_TRUE(kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}}));
  Handle h(Kovalinder_Open(IdOfProduct(kColour).c_str()));
  ASSERT_TRUE(h.h);
  char serial[32] = {};
  EXPECT_EQ(Kovalinder_get_SerialNumber(h.h, serial), 0);
  EXPECT_STREQ(serial, "KV0000000000000000000000000042");
  const char* text = nullptr;
  ASSERT_EQ(Kovalinder_get_StrPtr(h.h, "DeviceID", &text), 0);
  EXPECT_STREQ(text, "KV0000000000000000000000000042");
  char buffer[64] = {};
  // String names ignore case in the same way as the numeric ones.
  ASSERT_EQ(Kovalinder_get_Str(h.h, "deviceid", buffer), 0);
  EXPECT_STREQ(buffer, "KV0000000000000000000000000042");
}

TEST_F(NamedReading, LabelsOfTheCurrentValues) {
  KovalinderHandle h = Open(kMono);
  ASSERT_TRUE(h);
  struct Case {
    // Null means that nothing is set and the label of the present value is read.
    const char* set;
    int value;
    const char* name;
    const char* label;
  };
  const Case cases[] = {
      {"TriggerMode", 0, "TriggerMode", "Off"},
      {"TriggerMode", 1, "TriggerMode", "Soft"},
      {"ConversionGain", 0, "ConversionGain", "LCG"},
      {"ConversionGain", 1, "conversiongain", "HCG"},
      {"BitDepth", 0, "BitDepth", "Off"},
      {"BitDepth", 1, "BitDepth", "On"},
      {"BitDepth", 0, "PixelFormat", "RAW8"},
      {"BitDepth", 1, "PixelFormat", "RAW16"},
      {"Raw", 1, "Raw", "Raw"},
      {"Raw", 0, "RGB", "RGB24"},
      {nullptr, 0, "Pause", "Off"},
      {nullptr, 0, "DFCStatus", "Disable"},
      {nullptr, 0, "SensorType", "RollingShutterCMOS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.set) {
      const KovalinderStatus s = Kovalinder_put_Int(h, c.set, c.value);
      ASSERT_TRUE(s == 0 || s == kFalse) << std::hex << s;
    }
    const char* text = nullptr;
    ASSERT_EQ(Kovalinder_get_StrPtr(h, c.name, &text), 0);
    EXPECT_STREQ(text, c.label);
    // The copying call must give the same label as the one that hands out a pointer.
    char buffer[64] = {};
    ASSERT_EQ(Kovalinder_get_Str(h, c.name, buffer), 0);
    EXPECT_STREQ(buffer, c.label);
  }
  const char* text = nullptr;
  EXPECT_EQ(Kovalinder_get_StrPtr(h, nullptr, &text), kInvalid);
  EXPECT_EQ(Kovalinder_get_StrPtr(h, "TriggerMode", nullptr), kInvalid) << "the export's own check";
  EXPECT_EQ(Kovalinder_get_StrPtr(h, "NoSuchName", &text), kInvalid);
  EXPECT_EQ(Kovalinder_get_StrPtr(h, "Hue", &text), kNotImpl) << "the feature's own answer";
  // One variable served all the refused reads above, so it shows that none of them wrote a
  // pointer.
  EXPECT_EQ(text, nullptr);
  ASSERT_EQ(Kovalinder_get_StrPtr(h, "ClsName", &text), 0);
  EXPECT_NE(std::strlen(text), 0u);
  char buffer[64];
  // Known text to show that the four refused reads below leave the caller's buffer as it was.
  std::strcpy(buffer, "kept");
  EXPECT_EQ(Kovalinder_get_Str(h, "NoSuchName", buffer), kInvalid);
  EXPECT_EQ(Kovalinder_get_Str(h, "Hue", buffer), kNotImpl);
  EXPECT_EQ(Kovalinder_get_Str(h, "FilterWheelSlotName", buffer), kNotImpl);
  EXPECT_EQ(Kovalinder_get_Str(h, "FilterWheelSlotName15", buffer), kNotImpl);
  EXPECT_STREQ(buffer, "kept");
  EXPECT_EQ(Kovalinder_get_Str(h, "TriggerMode", nullptr), kInvalid);
  ASSERT_EQ(Kovalinder_get_Str(h, "DeviceModelName", buffer), 0);
  EXPECT_STREQ(buffer, record_.model->name);
}

}  // namespace
}  // namespace kov::testing
