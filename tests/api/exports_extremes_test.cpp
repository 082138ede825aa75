// Every signed integer that an application hands to an export, at INT_MIN and at
// INT_MAX, with the other arguments valid: on a camera of every driver, stopped and
// streaming, on every accessory, and without a handle. The call must answer
// (a failure, or a success that leaves the device usable) and do nothing undefined:
// the sanitized build stops the process at the first signed overflow. The table is
// checked against the public header, so that a new export with a signed argument
// cannot be left out.
#include <gtest/gtest.h>

#include <kovsim/accessories.h>
#include <kovsim/sim.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/exports_fixture.h"
#include "api/model_table.h"
#include "imaging/bayer.h"
#include "imaging/debayer.h"
#include "kovalinder.h"
#include "settings/feature_table.h"
#include "settings/option_table.h"
#include "test_time.h"

namespace {

constexpr int kMin = INT_MIN, kMax = INT_MAX;
constexpr KovalinderStatus kInvalid = KOVALINDER_E_INVALIDARG;
// Room for the calls without a camera, and for a caller's header before a frame.
constexpr size_t kImageBytes = size_t{1} << 20, kHeaderBytes = 4096;

// What a call is given besides its signed values: the handle and room for any frame.
struct Ctx {
  KovalinderHandle h = nullptr;
  std::vector<uint8_t> image;
  std::vector<std::pair<KovalinderStatus, std::string>> answers;  // with the selector, if any
  void answer(KovalinderStatus s, std::string selector = {}) { answers.emplace_back(s, std::move(selector)); }
};

// One export: the number of signed values it takes (a rectangle gives four, an
// array of gains three), a valid value for each, and the call. A row whose first
// argument selects what the call does (an option code, a feature name, a key, an
// action, an IO code) also runs every selector with the values.
struct Row {
  const char* name;
  std::vector<int> valid;
  std::function<void(Ctx&, const std::vector<int>&)> call;
  // Values that give the size of the caller's own buffer (a row pitch, an image's
  // width): the library cannot know the buffer, so only INT_MIN is tried there.
  std::set<size_t> bufferSizes = {};
  bool handle = true;  // false: a standalone function, run once
};

KovalinderRect RectOf(const std::vector<int>& v) { return {v[0], v[1], v[2], v[3]}; }

std::vector<unsigned> OptionCodes() {
  using namespace kov::settings;
  std::vector<unsigned> codes;
  for (auto group : {StreamOptionRows(), OutputOptionRows(), CameraOptionRows(), SequencerOptionRows(),
                     HandleOptionRows(), PipelineOptionRows()})
    for (const OptionRow& row : group) {
      // The resets take no value, and would end the device under the sweep.
      if (row.setter && std::string(row.setter).find("Reset") != std::string::npos) continue;
      codes.push_back(row.code);
      // The indexed classes: the first entry and one past any list.
      if ((row.code & option::kClassMask) != 0) codes.push_back(row.code | 0xFFFFFF);
    }
  for (unsigned code = 0x1001; code <= 0x1011; ++code) codes.push_back(code);  // process-wide
  return codes;
}

std::vector<std::string> FeatureNames() {
  std::vector<std::string> names;
  for (const kov::settings::FeatureRow& row : kov::settings::FeatureRows()) {
    names.emplace_back(row.name);
    names.push_back(std::string(row.name) + "0");
  }
  for (const char* global : {"MinTecTarget", "MaxTecTarget", "MaxGamma", "TecFan", "ToneMapping", "TriggerMode"})
    names.emplace_back(global);
  return names;
}

// Every key that the named-pointer calls know, in the library or in a device.
const char* const kPtrKeys[] = {"checkepf",
                                "revision",
                                "bootloader",
                                "isfx5",
                                "hid",
                                "cls",
                                "stat",
                                "colormatrix",
                                "wbgain",
                                "triggertimeout",
                                "fpgaversion",
                                "adoffset",
                                "~adoffset",
                                "fpga",
                                "defect",
                                "~defect",
                                "epf",
                                "stillratio",
                                "ispoffset",
                                "framerate",
                                "fwversion",
                                "hwversion",
                                "mcuversion",
                                "name",
                                "oemid",
                                "pid",
                                "vid",
                                "sn",
                                "slotname",
                                "maxdefectsize",
                                "maxdefectpixel",
                                "mintectarget",
                                "maxgamma"};

std::vector<Row> Rows() {
  using V = const std::vector<int>&;
  std::vector<Row> rows = {
      {"Kovalinder_get_PixelFormatName", {0}, [](Ctx&, V v) { (void)Kovalinder_get_PixelFormatName(v[0]); }, {}, false},
      {"Kovalinder_get_PixelFormatBitdepth",
       {0},
       [](Ctx&, V v) { (void)Kovalinder_get_PixelFormatBitdepth(v[0]); },
       {},
       false},
      {"Kovalinder_deBayer",
       {16, 16},
       [](Ctx& c, V v) {
         c.answer(Kovalinder_deBayer(kov::imaging::kFourCCRGGB, v[0], v[1], c.image.data(), c.image.data() + 4096, 8));
       },
       {0, 1},
       false},
      {"Kovalinder_deBayerV2",
       {16, 16},
       [](Ctx& c, V v) {
         for (uint32_t fourcc : {kov::imaging::kFourCCRGGB, kov::imaging::kFourCCYuyv, kov::imaging::kFourCCMono})
           c.answer(Kovalinder_deBayerV2(fourcc, v[0], v[1], c.image.data(), c.image.data() + 4096, 16, 48));
       },
       {0, 1},
       false},
      {"Kovalinder_calc_ClarityFactor",
       {8},
       [](Ctx& c, V v) { (void)Kovalinder_calc_ClarityFactor(c.image.data(), v[0], 64, 64); },
       {},
       false},
      {"Kovalinder_calc_ClarityFactorV2",
       {8},
       [](Ctx& c, V v) {
         (void)Kovalinder_calc_ClarityFactorV2(c.image.data(), v[0], 64, 64, 8, 8, 32, 32);
         (void)Kovalinder_calc_ClarityFactorV2(c.image.data(), v[0], 64, 64, UINT_MAX, UINT_MAX, 32, 32);
       },
       {},
       false},
      {"DllAwbOnce",
       {64, 64, 0, 0, 64, 64, 8},
       [](Ctx& c, V v) {
         c.answer(DllAwbOnce(c.image.data(), v[0], v[1], v[2], v[3], v[4], v[5], v[6]));
         c.answer(DllAwbOnce(c.image.data(), v[0], v[1], v[2], v[3], v[4], v[5], 12));
       },
       {0, 1},
       false},
      {"Kovalinder_Gain2TempTint",
       {256, 256, 256},
       [](Ctx& c, V v) {
         const int gains[3] = {v[0], v[1], v[2]};
         int t = 0, tint = 0;
         c.answer(Kovalinder_Gain2TempTint(gains, &t, &tint));
       },
       {},
       false},
      {"Kovalinder_TempTint2Gain",
       {6503, 1000},
       [](Ctx&, V v) {
         int gains[3];
         Kovalinder_TempTint2Gain(v[0], v[1], gains);
       },
       {},
       false},

      {"Kovalinder_Pause", {0}, [](Ctx& c, V v) { c.answer(Kovalinder_Pause(c.h, v[0])); }},
      {"Kovalinder_SnapV2", {0}, [](Ctx& c, V v) { c.answer(Kovalinder_SnapV2(c.h, 0, 1, v[0], nullptr)); }},
      {"Kovalinder_TriggerSync",
       {24, 0},
       [](Ctx& c, V v) {
         KovalinderFrameInfoV3 info;
         c.answer(Kovalinder_TriggerSync(c.h, 1, c.image.data(), v[0], v[1], &info));
       },
       {1}},
      {"Kovalinder_TriggerSyncV4",
       {24, 0},
       [](Ctx& c, V v) {
         KovalinderFrameInfoV4 info;
         c.answer(Kovalinder_TriggerSyncV4(c.h, 1, c.image.data(), v[0], v[1], &info));
       },
       {1}},
      {"Kovalinder_PullImage",
       {24},
       [](Ctx& c, V v) {
         unsigned w, hh;
         c.answer(Kovalinder_PullImage(c.h, c.image.data(), v[0], &w, &hh));
       }},
      {"Kovalinder_PullStillImage",
       {24},
       [](Ctx& c, V v) {
         unsigned w, hh;
         c.answer(Kovalinder_PullStillImage(c.h, c.image.data(), v[0], &w, &hh));
       }},
      {"Kovalinder_PullImageWithRowPitch",
       {24, 0},
       [](Ctx& c, V v) {
         unsigned w, hh;
         c.answer(Kovalinder_PullImageWithRowPitch(c.h, c.image.data(), v[0], v[1], &w, &hh));
       },
       {1}},
      {"Kovalinder_PullStillImageWithRowPitch",
       {24, 0},
       [](Ctx& c, V v) {
         unsigned w, hh;
         c.answer(Kovalinder_PullStillImageWithRowPitch(c.h, c.image.data(), v[0], v[1], &w, &hh));
       },
       {1}},
      {"Kovalinder_PullImageV2",
       {24},
       [](Ctx& c, V v) {
         KovalinderFrameInfoV2 info;
         c.answer(Kovalinder_PullImageV2(c.h, c.image.data(), v[0], &info));
       }},
      {"Kovalinder_PullStillImageV2",
       {24},
       [](Ctx& c, V v) {
         KovalinderFrameInfoV2 info;
         c.answer(Kovalinder_PullStillImageV2(c.h, c.image.data(), v[0], &info));
       }},
      {"Kovalinder_PullImageWithRowPitchV2",
       {24, 0},
       [](Ctx& c, V v) {
         KovalinderFrameInfoV2 info;
         c.answer(Kovalinder_PullImageWithRowPitchV2(c.h, c.image.data(), v[0], v[1], &info));
       },
       {1}},
      {"DllPullImageWithRowPitchV2",
       {24, 0},
       [](Ctx& c, V v) {
         KovalinderFrameInfoV2 info;
         c.answer(DllPullImageWithRowPitchV2(c.h, c.image.data(), v[0], v[1], &info));
       },
       {1}},
      {"Kovalinder_PullStillImageWithRowPitchV2",
       {24, 0},
       [](Ctx& c, V v) {
         KovalinderFrameInfoV2 info;
         c.answer(Kovalinder_PullStillImageWithRowPitchV2(c.h, c.image.data(), v[0], v[1], &info));
       },
       {1}},
      {"Kovalinder_PullImageV3",
       {0, 24, 0},
       [](Ctx& c, V v) {
         KovalinderFrameInfoV3 info;
         c.answer(Kovalinder_PullImageV3(c.h, c.image.data(), v[0], v[1], v[2], &info));
       },
       {2}},
      {"DllPullImageV3",
       {0, 24, 0},
       [](Ctx& c, V v) {
         KovalinderFrameInfoV3 info;
         c.answer(DllPullImageV3(c.h, c.image.data(), v[0], v[1], v[2], &info));
       },
       {2}},
      {"Kovalinder_WaitImageV3",
       {0, 24, 0},
       [](Ctx& c, V v) {
         KovalinderFrameInfoV3 info;
         c.answer(Kovalinder_WaitImageV3(c.h, 0, c.image.data(), v[0], v[1], v[2], &info));
       },
       {2}},
      {"Kovalinder_PullImageV4",
       {0, 24, 0},
       [](Ctx& c, V v) {
         KovalinderFrameInfoV4 info;
         c.answer(Kovalinder_PullImageV4(c.h, c.image.data(), v[0], v[1], v[2], &info));
       },
       {2}},
      {"DllPullImageV4",
       {0, 24, 0},
       [](Ctx& c, V v) {
         KovalinderFrameInfoV4 info;
         c.answer(DllPullImageV4(c.h, c.image.data(), v[0], v[1], v[2], &info));
       },
       {2}},
      {"Kovalinder_WaitImageV4",
       {0, 24, 0},
       [](Ctx& c, V v) {
         KovalinderFrameInfoV4 info;
         c.answer(Kovalinder_WaitImageV4(c.h, 0, c.image.data(), v[0], v[1], v[2], &info));
       },
       {2}},
      {"DllPullImageExt",
       {0, 24, 0},
       [](Ctx& c, V v) {
         uint8_t record[112];
         c.answer(DllPullImageExt(c.h, c.image.data(), v[0], v[1], v[2], record));
       },
       {2}},
      {"Kovalinder_PullImagePtr",
       {0},
       [](Ctx& c, V v) {
         KovalinderLentFrame f{};
         const KovalinderStatus s = Kovalinder_PullImagePtr(c.h, v[0], &f);
         if (s == 0) Kovalinder_PushImagePtr(c.h, f.id);
         c.answer(s);
       }},
      {"DllPullImagePtr",
       {0},
       [](Ctx& c, V v) {
         KovalinderLentFrame f{};
         const KovalinderStatus s = DllPullImagePtr(c.h, v[0], &f);
         if (s == 0) Kovalinder_PushImagePtr(c.h, f.id);
         c.answer(s);
       }},
      {"Kovalinder_WaitImagePtr",
       {0},
       [](Ctx& c, V v) {
         KovalinderLentFrame f{};
         const KovalinderStatus s = Kovalinder_WaitImagePtr(c.h, 0, v[0], &f);
         if (s == 0) Kovalinder_PushImagePtr(c.h, f.id);
         c.answer(s);
       }},
      {"Kovalinder_put_RoiMode", {0}, [](Ctx& c, V v) { c.answer(Kovalinder_put_RoiMode(c.h, v[0], 0, 0)); }},
      {"Kovalinder_put_XY", {0, 0}, [](Ctx& c, V v) { c.answer(Kovalinder_put_XY(c.h, v[0], v[1])); }},
      {"Kovalinder_put_AutoExpoEnable", {0}, [](Ctx& c, V v) { c.answer(Kovalinder_put_AutoExpoEnable(c.h, v[0])); }},
      {"Kovalinder_put_TempTint",
       {6503, 1000},
       [](Ctx& c, V v) { c.answer(Kovalinder_put_TempTint(c.h, v[0], v[1])); }},
      {"Kovalinder_put_WhiteBalanceGain",
       {0, 0, 0},
       [](Ctx& c, V v) {
         int gains[3] = {v[0], v[1], v[2]};
         c.answer(Kovalinder_put_WhiteBalanceGain(c.h, gains));
       }},
      {"Kovalinder_put_Hue", {0}, [](Ctx& c, V v) { c.answer(Kovalinder_put_Hue(c.h, v[0])); }},
      {"Kovalinder_put_Saturation", {128}, [](Ctx& c, V v) { c.answer(Kovalinder_put_Saturation(c.h, v[0])); }},
      {"Kovalinder_put_Brightness", {0}, [](Ctx& c, V v) { c.answer(Kovalinder_put_Brightness(c.h, v[0])); }},
      {"Kovalinder_put_Contrast", {0}, [](Ctx& c, V v) { c.answer(Kovalinder_put_Contrast(c.h, v[0])); }},
      {"Kovalinder_put_Gamma", {100}, [](Ctx& c, V v) { c.answer(Kovalinder_put_Gamma(c.h, v[0])); }},
      {"Kovalinder_put_Chrome", {0}, [](Ctx& c, V v) { c.answer(Kovalinder_put_Chrome(c.h, v[0])); }},
      {"Kovalinder_put_Negative", {0}, [](Ctx& c, V v) { c.answer(Kovalinder_put_Negative(c.h, v[0])); }},
      {"Kovalinder_put_VFlip", {0}, [](Ctx& c, V v) { c.answer(Kovalinder_put_VFlip(c.h, v[0])); }},
      {"Kovalinder_put_HFlip", {0}, [](Ctx& c, V v) { c.answer(Kovalinder_put_HFlip(c.h, v[0])); }},
      {"Kovalinder_put_LevelRangeV2",
       {0, 0, 0, 0},
       [](Ctx& c, V v) {
         const KovalinderRect r = RectOf(v);
         unsigned short low[4] = {0, 0, 0, 0}, high[4] = {255, 255, 255, 255};
         for (unsigned short mode : {0, 1, 2, 3}) c.answer(Kovalinder_put_LevelRangeV2(c.h, mode, &r, low, high));
       }},
      {"Kovalinder_put_VignetEnable", {0}, [](Ctx& c, V v) { c.answer(Kovalinder_put_VignetEnable(c.h, v[0])); }},
      {"Kovalinder_put_VignetAmountInt",
       {50},
       [](Ctx& c, V v) { c.answer(Kovalinder_put_VignetAmountInt(c.h, v[0])); }},
      {"Kovalinder_put_VignetMidPointInt",
       {100},
       [](Ctx& c, V v) { c.answer(Kovalinder_put_VignetMidPointInt(c.h, v[0])); }},
      {"Kovalinder_put_AWBAuxRect",
       {16, 16, 256, 256},
       [](Ctx& c, V v) {
         const KovalinderRect r = RectOf(v);
         c.answer(Kovalinder_put_AWBAuxRect(c.h, &r));
       }},
      {"Kovalinder_put_AEAuxRect",
       {16, 16, 256, 256},
       [](Ctx& c, V v) {
         const KovalinderRect r = RectOf(v);
         c.answer(Kovalinder_put_AEAuxRect(c.h, &r));
       }},
      {"Kovalinder_put_ABBAuxRect",
       {16, 16, 256, 256},
       [](Ctx& c, V v) {
         const KovalinderRect r = RectOf(v);
         c.answer(Kovalinder_put_ABBAuxRect(c.h, &r));
       }},
      {"Kovalinder_put_HZ", {2}, [](Ctx& c, V v) { c.answer(Kovalinder_put_HZ(c.h, v[0])); }},
      {"Kovalinder_put_Mode", {0}, [](Ctx& c, V v) { c.answer(Kovalinder_put_Mode(c.h, v[0])); }},
      {"Kovalinder_put_RealTime", {0}, [](Ctx& c, V v) { c.answer(Kovalinder_put_RealTime(c.h, v[0])); }},
      {"Kovalinder_get_PixelFormatSupport",
       {0},
       [](Ctx& c, V v) {
         int format = 0;
         c.answer(Kovalinder_get_PixelFormatSupport(c.h, v[0], &format));
       }},
      {"DllIspEnable", {0}, [](Ctx& c, V v) { c.answer(DllIspEnable(c.h, v[0])); }},
      {"Kovalinder_IoControl",
       {0},
       [](Ctx& c, V v) {
         for (unsigned line = 0; line <= 4; ++line)
           for (unsigned code = 0; code <= 80; ++code) {
             int out = 0;
             c.answer(Kovalinder_IoControl(c.h, line, code, v[0], &out),
                      std::to_string(line) + "/" + std::to_string(code));
           }
       }},
      {"DllVenReq",
       {0, 1},
       [](Ctx& c, V v) {
         unsigned moved = 0;
         c.answer(DllVenReq(c.h, v[0], 0xF0, v[1], 0, 0, c.image.data(), 0, &moved));
       }},
      {"Kovalinder_Fovel",
       {0, 0},
       [](Ctx& c, V v) {
         int out = 0;
         c.answer(Kovalinder_Fovel(c.h, v[0], v[1], &out));
         for (int action = 0; action < 64; ++action)
           c.answer(Kovalinder_Fovel(c.h, action, v[1], &out), std::to_string(action));
       }},
      {"Kovalinder_put_AFMode",
       {0},
       [](Ctx& c, V v) {
         for (unsigned mode = 0; mode < 16; ++mode) c.answer(Kovalinder_put_AFMode(c.h, mode, v[0], 0, 0));
       }},
      {"Kovalinder_put_AFAperture", {0}, [](Ctx& c, V v) { c.answer(Kovalinder_put_AFAperture(c.h, v[0])); }},
      {"Kovalinder_put_AFFMPos", {0}, [](Ctx& c, V v) { c.answer(Kovalinder_put_AFFMPos(c.h, v[0])); }},
      {"DllWriteFlashBlock",
       {0},
       [](Ctx& c, V v) { c.answer(DllWriteFlashBlock(c.h, v[0], 0, c.image.data(), 16, 0, 256)); }},
      {"Kovalinder_readPtr",
       {0},
       [](Ctx& c, V v) {
         for (const char* key : kPtrKeys) c.answer(Kovalinder_readPtr(c.h, key, v[0], c.image.data()), key);
       }},
      {"DllReadPtr",
       {0},
       [](Ctx& c, V v) {
         for (const char* key : kPtrKeys) c.answer(DllReadPtr(c.h, key, v[0], c.image.data()), key);
       }},
      {"Kovalinder_writePtr",
       {0},
       [](Ctx& c, V v) {
         for (const char* key : kPtrKeys) c.answer(Kovalinder_writePtr(c.h, key, v[0], c.image.data()), key);
       }},
      {"DllWritePtr",
       {0},
       [](Ctx& c, V v) {
         for (const char* key : kPtrKeys) c.answer(DllWritePtr(c.h, key, v[0], c.image.data()), key);
       }},
      {"Kovalinder_put_Int",
       {0},
       [](Ctx& c, V v) {
         for (const std::string& name : FeatureNames()) c.answer(Kovalinder_put_Int(c.h, name.c_str(), v[0]), name);
       }},
      // Last: among the codes are the trigger mode and the bit depth, which change
      // what the calls above would meet.
      {"Kovalinder_put_Option",
       {0},
       [](Ctx& c, V v) {
         for (unsigned code : OptionCodes()) c.answer(Kovalinder_put_Option(c.h, code, v[0]), std::to_string(code));
       }},
  };
  return rows;
}

// The signed values of every export in the public header, as the table counts them:
// a signed integer passed by value is one; a signed array or rectangle that the call
// reads (const, or the array of a put_ export) is one per element.
std::map<std::string, size_t> SignedInputsOfTheHeader() {
  const auto header = std::filesystem::path(KOVALINDER_SOURCE_DIR) / "include" / "kovalinder.h";
  std::ifstream in(header);
  std::stringstream text;
  text << in.rdbuf();
  std::string src = std::regex_replace(text.str(), std::regex(R"(/\*[\s\S]*?\*/)"), " ");
  src = std::regex_replace(src, std::regex(R"((^|\n)#[^\n]*)"), "\n");
  const std::regex decl(
      R"(KOVALINDER_API\s+[^;{(]*?\b([A-Za-z_]\w*)\s*\(([^;]*?)\)\s*(KOVALINDER_PRINTF\([^)]*\))?\s*;)");
  const std::regex signedType(R"(^(const\s+)?(int|short|long|int8_t|int16_t|int32_t|int64_t|signed char)\b)");
  const std::regex array(R"(\[(\d+)\])");
  std::map<std::string, size_t> found;
  size_t exports = 0;
  for (auto it = std::sregex_iterator(src.begin(), src.end(), decl); it != std::sregex_iterator(); ++it) {
    ++exports;
    const std::string name = (*it)[1];
    std::stringstream params((*it)[2].str());
    size_t count = 0;
    for (std::string p; std::getline(params, p, ',');) {
      p = std::regex_replace(p, std::regex(R"(^\s+|\s+$)"), "");
      p = std::regex_replace(p, std::regex(R"(\s+)"), " ");
      std::smatch m;
      const bool isConst = p.rfind("const ", 0) == 0;
      if (p.rfind("const KovalinderRect", 0) == 0) {
        count += 4;
      } else if (std::regex_search(p, signedType)) {
        if (std::regex_search(p, m, array)) {
          if (isConst || name.find("put_") != std::string::npos) count += std::stoul(m[1]);
        } else if (p.find('*') == std::string::npos) {
          ++count;
        }
      }
    }
    if (count) found[name] = count;
  }
  EXPECT_EQ(exports, 279u) << "every export of the header is read";
  return found;
}

TEST(Extremes, TheTableHoldsEverySignedArgumentOfTheHeader) {
  std::map<std::string, size_t> table;
  for (const Row& row : Rows()) table[row.name] = row.valid.size();
  EXPECT_EQ(table, SignedInputsOfTheHeader());
}

// Each value in turn at each extreme, then all at INT_MIN, all at INT_MAX, and the
// first half at INT_MIN with the rest at INT_MAX (the widest rectangle).
std::vector<std::vector<int>> Extremes(const Row& row) {
  std::vector<std::vector<int>> sets;
  const size_t n = row.valid.size();
  for (size_t i = 0; i < n; ++i)
    for (int x : {kMin, kMax}) {
      if (x == kMax && row.bufferSizes.count(i)) continue;
      auto v = row.valid;
      v[i] = x;
      sets.push_back(v);
    }
  if (n > 1) {
    std::vector<int> low(n, kMin), high(n, kMax), wide(n, kMax);
    for (size_t i = 0; i < n / 2; ++i) wide[i] = kMin;
    for (size_t i : row.bufferSizes) high[i] = wide[i] = row.valid[i];
    sets.push_back(low);
    sets.push_back(high);
    sets.push_back(wide);
  }
  return sets;
}

// An answer is a success or one of the statuses that the header names.
bool IsAnAnswer(KovalinderStatus s) {
  static const std::set<KovalinderStatus> failures = {
      KOVALINDER_E_NOTIMPL, KOVALINDER_E_NOINTERFACE, KOVALINDER_E_POINTER, KOVALINDER_E_FAIL, KOVALINDER_E_UNEXPECTED,
      KOVALINDER_E_INVALIDARG, KOVALINDER_E_OUTOFMEMORY, KOVALINDER_E_ACCESSDENIED, KOVALINDER_E_BADFORMAT,
      KOVALINDER_E_CRC, KOVALINDER_E_NOTFOUND, KOVALINDER_E_GEN_FAILURE, KOVALINDER_E_BUSY, KOVALINDER_E_TIMEOUT,
      KOVALINDER_E_PENDING, KOVALINDER_E_CANCELLED, KOVALINDER_E_WRONG_THREAD,
      // The factory preset that cannot be filled answers all ones, as the saved settings do.
      static_cast<KovalinderStatus>(0xFFFFFFFF)};
  return KOVALINDER_SUCCEEDED(s) || failures.count(s);
}

void Sweep(KovalinderHandle h, bool handleRows, size_t imageBytes = kImageBytes) {
  Ctx c;
  c.h = h;
  c.image.resize(imageBytes);
  for (const Row& row : Rows()) {
    if (row.handle != handleRows) continue;
    SCOPED_TRACE(row.name);
    for (const auto& v : Extremes(row)) {
      c.answers.clear();
      row.call(c, v);
      for (const auto& [s, selector] : c.answers)
        EXPECT_TRUE(IsAnAnswer(s)) << std::hex << s << " for " << selector << " " << v[0];
    }
  }
}

class ExtremesOnEveryDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KOVALINDER_SIM_PACE", "0", 1);
    Replug();
  }
  void TearDown() override { kovsim::UnplugAll(); }

  // A fresh camera, both focusers, the wheel and the light, so that what one sweep
  // stored does not meet the next.
  void Replug() {
    kovsim::UnplugAll();
    uint8_t port = 1;
    for (uint16_t product : {uint16_t{0x115A}, kovsim::SimFocuser::kProduct, uint16_t{0x16C4},
                             kovsim::SimFilterWheel::kProduct, kovsim::SimLightSource::kProduct})
      ASSERT_TRUE(kovsim::Plug(kovsim::MakeDevice(0x0547, product), kovsim::Port{.bus = 1, .path = {port++}}));
  }

  static std::vector<std::string> Ids() {
    KovalinderDeviceRecord records[KOVALINDER_MAX_DEVICES];
    const unsigned n = DllEnumV2(records);
    std::vector<std::string> ids;
    for (unsigned i = 0; i < n; ++i) ids.emplace_back(records[i].id);
    return ids;
  }
};

TEST_F(ExtremesOnEveryDevice, AreRefusedOrTakenWithoutOverflow) {
  Sweep(nullptr, false);

  const auto ids = Ids();
  ASSERT_EQ(ids.size(), 5u);
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    KovalinderHandle h = Kovalinder_Open(id.c_str());
    ASSERT_NE(h, nullptr);
    Sweep(h, true);
    Kovalinder_Close(h);
  }

  // Last, without a handle: the process-wide options.
  Sweep(nullptr, true);
}

// The first product of a model code that this build opens.
uint16_t ProductOf(const char* modelCode) {
  for (const kov::ModelRow& row : kov::ModelTable::Instance().rows())
    if (row.factory && !row.model.hidDevice && row.model.modelCode && std::string(row.model.modelCode) == modelCode &&
        row.model.productIds[0] != 0)
      return row.model.productIds[0];
  return 0;
}

// Room for the largest frame of the camera at 64 bits a pixel, behind a header.
size_t FrameBytes(KovalinderHandle h) {
  size_t largest = 0;
  const int count = Kovalinder_get_ResolutionNumber(h);
  for (int i = 0; i < count; ++i) {
    int width = 0, height = 0;
    if (Kovalinder_get_Resolution(h, static_cast<unsigned>(i), &width, &height) == 0)
      largest = std::max(largest, size_t(width) * size_t(height) * 8);
  }
  return largest + kHeaderBytes;
}

// A camera of each driver, mono and colour, on each board generation: stopped, and
// streaming with a frame delivered.
class ExtremesOnEveryCamera : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { setenv("KOVALINDER_SIM_PACE", "0", 1); }
  void TearDown() override { kovsim::UnplugAll(); }
};

TEST_P(ExtremesOnEveryCamera, AreRefusedOrTakenWithoutOverflow) {
  const uint16_t product = ProductOf(GetParam());
  ASSERT_NE(product, 0);
  for (bool streaming : {false, true}) {
    SCOPED_TRACE(streaming ? "streaming" : "stopped");
    // A fresh camera each time, so that what one sweep stored does not meet the next.
    kovsim::UnplugAll();
    ASSERT_TRUE(kovsim::Plug(kovsim::MakeDevice(0x0547, product), kovsim::Port{.bus = 1, .path = {1}}));
    KovalinderHandle h = Kovalinder_Open(kov::testing::IdOfProduct(product).c_str());
    ASSERT_NE(h, nullptr);
    const size_t bytes = FrameBytes(h);
    if (streaming) {
      ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
      std::vector<uint8_t> frame(bytes);
      KovalinderFrameInfoV4 info;
      ASSERT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(5000), frame.data(), 0, 24, 0, &info), 0);
    }
    Sweep(h, true, bytes);
    Kovalinder_Close(h);
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, ExtremesOnEveryCamera,
                         ::testing::Values("TavoAC", "TavoAMV4", "TavoBC", "TavoBMV3", "TavoDC", "TavoDCV4", "TavoEC",
                                           "TavoEMV4", "MiroAC", "MiroAMV2", "MiroBM", "SefaAC", "SefaACV4"));

// What the exported interface answers for the extremes of the values it checks.
TEST_F(ExtremesOnEveryDevice, OutOfRangeValuesAnswerInvalidArgument) {
  KovalinderHandle h = Kovalinder_Open(kov::testing::IdOfProduct(0x115A).c_str());
  ASSERT_NE(h, nullptr);
  int realTime = -1;
  for (int v : {kMin, kMin + 1, -3, 3, kMax}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(Kovalinder_put_RealTime(h, v), kInvalid);
    EXPECT_EQ(Kovalinder_get_RealTime(h, &realTime), 0);
    EXPECT_EQ(realTime, 0) << "a refused value is not stored";
  }
  EXPECT_EQ(Kovalinder_put_RealTime(h, -2), 0) << "the magnitude is what counts";
  EXPECT_EQ(Kovalinder_get_RealTime(h, &realTime), 0);
  EXPECT_EQ(realTime, 2);

  unsigned short low[4] = {0, 0, 0, 0}, high[4] = {255, 255, 255, 255};
  const KovalinderRect wide{kMin, kMin, kMax, kMax};
  EXPECT_EQ(Kovalinder_put_LevelRangeV2(h, 0, &wide, low, high), kInvalid);

  // A defect block's length, negative or beyond the largest block a camera holds, is
  // not taken as a size to read or write.
  std::vector<uint8_t> block(4096);
  for (int length : {kMin, -1, (4 << 20) + 1, kMax}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(Kovalinder_readPtr(h, "defect", length, block.data()), kInvalid);
    EXPECT_EQ(Kovalinder_writePtr(h, "defect", length, block.data()), kInvalid);
  }
  Kovalinder_Close(h);
}

}  // namespace
