// Every option code and every named feature, over a test-only model with every
// capability and a device that records what it is sent: each is set and read as its
// row allows, and a name answers as the code it shares.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device/base_impl.h"
#include "device/handle_fixture.h"
#include "settings/every_feature_rig.h"
#include "settings/feature_table.h"
#include "settings/option_table.h"

namespace kov::settings {
namespace {

// An opened device with its pipeline object, so that settings go out at once.
struct Rig : testing::EveryFeatureRig {
  Rig() {
    pl().deviceReady = 1;
    pl().deviceOpen = 1;
    pl().PLNew(nullptr);
  }
};

constexpr int kUnwritten = -0x5A5A5A5A;

bool IsClass(uint32_t code) { return (code & option::kClassMask) != 0 && code != option::kBlackLevelInternal; }

std::vector<const OptionRow*> AllCodes() {
  std::vector<const OptionRow*> rows;
  for (auto group : {StreamOptionRows(), OutputOptionRows(), CameraOptionRows(), SequencerOptionRows(),
                     HandleOptionRows(), PipelineOptionRows()})
    for (const OptionRow& row : group) rows.push_back(&row);
  return rows;
}

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

TEST(EveryCode, IsSetAndReadAsItsRowAllows) {
  // Readings whose answer is the figure itself, with nothing written.
  const std::set<uint32_t> answerOnly = {0x2F, 0x5B, 0x79};
  // Setters that refuse the value they read back: the published ranges start above the
  // idle reading, or setting needs what reading does not (a device operation, a mode).
  const std::map<uint32_t, Status> refusesItsReading = {
      {0x2B, kInvalidArg},     {0x2D, kInvalidArg},     {0x34, kNotImplemented}, {0x62, kInvalidArg},
      {0x7C, kNotImplemented}, {0x8E, kNotImplemented}, {0x8F, kInvalidArg},     {0x90, kInvalidArg},
      {0x70, kNotImplemented}, {0x4E, kNotImplemented}, {0x4F, kNotImplemented}, {0x52, kNotImplemented},
      {0x53, kNotImplemented},
  };
  // The lens rows: this model has no lens, so their setters have nothing to drive.
  const std::set<uint32_t> lens = {0x24, 0x25};
  for (const OptionRow* row : AllCodes()) {
    // A class word is read at index 0, the first entry of a list that is empty here, so
    // only its answers are checked.
    const uint32_t code = row->code;
    SCOPED_TRACE(Hex(code));
    Rig r;
    int before = kUnwritten;
    const Status read = r.cam().get_Option(code, &before);
    if (row->get == GetForm::Invalid) {
      EXPECT_EQ(read, kInvalidArg);
    } else if (read == kOk && !answerOnly.count(code)) {
      EXPECT_NE(before, kUnwritten) << "a good reading writes its value";
    }
    if (row->put == PutForm::Invalid) {
      EXPECT_EQ(r.cam().put_Option(code, 1), kInvalidArg);
      continue;
    }
    if (row->put == PutForm::NotImpl) {
      EXPECT_EQ(r.cam().put_Option(code, 1), kNotImplemented);
      continue;
    }
    if (read != kOk || answerOnly.count(code) || IsClass(code) || lens.count(code)) continue;
    // What a code reads, it takes back, and nothing changes.
    const Status put = r.cam().put_Option(code, before);
    if (auto it = refusesItsReading.find(code); it != refusesItsReading.end()) {
      EXPECT_EQ(put, it->second);
    } else {
      EXPECT_TRUE(put == kOk || put == kFalse) << Hex(static_cast<uint32_t>(put));
    }
    int after = kUnwritten;
    EXPECT_EQ(r.cam().get_Option(code, &after), kOk);
    EXPECT_EQ(after, before);
    if (row->put == PutForm::Switch) {
      // A stored switch turns and reads as turned.
      EXPECT_EQ(r.cam().put_Option(code, before ? 0 : 1), kOk);
      EXPECT_EQ(r.cam().get_Option(code, &after), kOk);
      EXPECT_EQ(after, before ? 0 : 1);
    }
  }
}

// The name of a row with the index digits its code needs.
std::string NameFor(const FeatureRow& row, uint32_t code) {
  return IsClass(code) || row.index == FeatureIndex::Selector ? std::string(row.name) + "0" : row.name;
}

TEST(EveryName, AnswersAsTheCodeItShares) {
  for (const FeatureRow& row : FeatureRows()) {
    const uint32_t readCode = row.getCode ? row.getCode : row.putCode;
    if (!readCode || row.early) continue;
    SCOPED_TRACE(row.name);
    const OptionRow* option = FindOptionRow(IsClass(readCode) ? readCode & option::kClassMask : readCode);
    ASSERT_NE(option, nullptr);
    const std::string name = NameFor(row, readCode);
    Rig a, b;
    // Read: the same status and value, whether the row reads through the code or
    // through a handler of its own.
    if (row.readable() && option->get != GetForm::Invalid) {
      int byName = kUnwritten, byCode = kUnwritten;
      EXPECT_EQ(a.cam().get_Int(name.c_str(), &byName), b.cam().get_Option(readCode, &byCode));
      EXPECT_EQ(byName, byCode);
    }
    // Set on the two handles, one by name and one by code: the same answer and the
    // same state after.
    if (row.putCode && !row.readOnly) {
      int current = 0;
      const int value = Succeeded(a.cam().get_Option(row.putCode, &current)) ? current + 1 : 1;
      EXPECT_EQ(a.cam().put_Int(NameFor(row, row.putCode).c_str(), value), b.cam().put_Option(row.putCode, value))
          << value;
      int va = kUnwritten, vb = kUnwritten;
      EXPECT_EQ(a.cam().get_Option(row.putCode, &va), b.cam().get_Option(row.putCode, &vb));
      EXPECT_EQ(va, vb);
    }
  }
  // Names with a reading of their own that repeats a code's.
  for (auto [name, code] : {std::pair{"OpenErrorCode", 0x3Bu}, {"AEConv", 0x50u}}) {
    SCOPED_TRACE(name);
    Rig r;
    int byName = kUnwritten, byCode = kUnwritten;
    EXPECT_EQ(r.cam().get_Int(name, &byName), kOk);
    EXPECT_EQ(r.cam().get_Option(code, &byCode), kOk);
    EXPECT_EQ(byName, byCode);
  }
}

TEST(EveryName, OfItsOwnIsSetAndReadBack) {
  struct Case {
    const char* name;
    int value;
    int read;  // what the name then reads
  };
  const Case cases[] = {
      {"AETimeMax", 200000, 200000},
      {"AETimeMin", 200, 200},
      {"AEGainMax", 400, 400},
      {"AEGainMin", 110, 110},
      {"AEOffsetX", 64, 64},
      {"AEOffsetY", 32, 32},
      {"AEWidth", 200, 200},
      {"AEHeight", 100, 100},
      {"AWBOffsetX", 64, 64},
      {"AWBOffsetY", 32, 32},
      {"AWBWidth", 200, 200},
      {"AWBHeight", 100, 100},
      {"ABBOffsetX", 64, 64},
      {"ABBOffsetY", 32, 32},
      {"ABBWidth", 200, 200},
      {"ABBHeight", 100, 100},
      {"OutputFormat", 2, 2},
      {"ExposureAuto", 0, 0},
      {"AETarget", 100, 100},
      {"ExposureTime", 20000, 20000},
      {"Gain", 200, 200},
      {"Hue", 10, 10},
      {"Saturation", 100, 100},
      {"Brightness", 5, 5},
      {"Contrast", 5, 5},
      {"Gamma", 120, 120},
      {"Chrome", 1, 1},
      {"VFlip", 1, 1},
      {"HFlip", 1, 1},
      {"Negative", 1, 1},
      {"Speed", 2, 2},
      {"HZ", 1, 1},
      {"Mode", 1, 1},
      {"RealTime", 1, 1},
      {"SharpenStrength", 100, 100},
      {"SharpenRadius", 3, 3},
      {"SharpenThreshold", 10, 10},
      {"DynamicDefectDead", 5, 5},
      {"DynamicDefectHot", 5, 5},
      {"LineSelector", 1, 1},
      {"Width", 320, 320},
      {"Height", 240, 240},
      {"OffsetX", 64, 64},
      {"OffsetY", 32, 32},
      {"ReverseX", 1, 1},
      {"ReverseY", 1, 1},
      {"ShutterTrigger", 1, 1},
  };
  // Names of their own that are not set and read back here: commands, selectors whose
  // reading is the entry they select, and rows of accessories this model lacks.
  const std::set<std::string> elsewhere = {"Preset",
                                           "PresetDelete",
                                           "PresetOverwrite",
                                           "Pause",
                                           "FFCEnable",
                                           "DFCEnable",
                                           "FPNCEnable",
                                           "FFCInit",
                                           "DFCInit",
                                           "FPNCInit",
                                           "EventHardwareSelector",
                                           "SequencerSelector",
                                           "TimedTriggerSelector",
                                           "FilterWheelSpeed",
                                           "Binning",
                                           "BinningMode"};
  std::set<std::string> covered;
  Rig r;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    covered.insert(c.name);
    const Status put = r.cam().put_Int(c.name, c.value);
    EXPECT_TRUE(put == kOk || put == kFalse) << Hex(static_cast<uint32_t>(put));
    int read = kUnwritten;
    EXPECT_EQ(r.cam().get_Int(c.name, &read), kOk);
    EXPECT_EQ(read, c.read);
  }
  // Every settable and readable name without a code of its own is in one of the lists.
  for (const FeatureRow& row : FeatureRows()) {
    if (row.put && row.get && !row.putCode && !row.getCode && !row.readOnly) {
      EXPECT_TRUE(covered.count(row.name) || elsewhere.count(row.name)) << row.name;
    }
  }
}

}  // namespace
}  // namespace kov::settings
