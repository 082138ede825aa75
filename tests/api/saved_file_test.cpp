// The saved settings file as an application sees it, through the public header over
// simulated cameras: its keys and their order for a colour and a mono camera, and what
// the next open or a load brings back of resolution, region and raw output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <kovsim/sim.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "api/exports_fixture.h"
#include "kovalinder.h"

namespace {

namespace fs = std::filesystem;
using kov::testing::Handle;

// Drives the exported C functions against one simulated camera at a time and checks what its
// settings files hold and what a later open or load takes from them. The fixture gives each test
// an empty temporary folder, and the open text built by Id can name a store inside it. Files
// written by an export are read into an Ini, which keeps the file order, so a test can check that
// order or edit a value and write the file back for a load. Handles that share a store live in
// blocks of their own, one after the other, so each open starts from what the one before left in
// the file.
constexpr uint16_t kVendor = 0x0547;
constexpr uint16_t kColour = 0x115A;  // KovalinderFColor
constexpr uint16_t kMono = 0x106D;    // KovalinderBMono
constexpr unsigned kOptionRaw = 0x04;
// Negative, so the store has to keep the sign: the reopened camera must answer exactly this value,
// not 0 or 1.
constexpr int kRawOfTheSecondKind = -1;

// An INI file's keys in file order, with their values.
struct Ini {
  // A key that stands twice in the file stands twice here, while the map below holds only its last
  // value.
  std::vector<std::string> keys;
  // Filled together with keys by ReadIni. WriteIni looks up each entry of keys here, so a key
  // pushed without a value would make it throw.
  std::map<std::string, std::string> values;
  bool has(const std::string& k) const { return values.count(k) != 0; }
  // The position of the first occurrence, or -1 for a missing key; ExpectSavedOrder uses the
  // negative answer to pass over keys a camera does not save.
  long index(const std::string& k) const {
    auto it = std::find(keys.begin(), keys.end(), k);
    return it == keys.end() ? -1 : it - keys.begin();
  }
};

// A file that cannot be opened gives an empty Ini rather than an error, so callers need at least
// one check on a key that must be present.
Ini ReadIni(const fs::path& path) {
  Ini ini;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // Splits at the first '=' and trims nothing: "a=b=c" gives the key "a" and the value "b=c".
    // Lines without '=', such as section headings, are dropped and so are not written back by
    // WriteIni.
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    ini.keys.push_back(line.substr(0, eq));
    ini.values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return ini;
}

// Walks keys, not the map, so the order read is the order written and a value added to the map
// alone never reaches the file. The stream closes on return, so the text is on disk before a load
// opens it.
void WriteIni(const fs::path& path, const Ini& ini) {
  std::ofstream out(path);
  for (const std::string& k : ini.keys) out << k << "=" << ini.values.at(k) << "\n";
}

class SavedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before any camera is plugged or opened; the last argument replaces a value inherited
    // from the environment.
    setenv("KOVALINDER_SIM_PACE", "0", 1);
    kovsim::UnplugAll();
    // mkdtemp needs the six X at the end and writes the chosen name over them, hence a string of
    // its own that can be modified.
    std::string pattern = (fs::temp_directory_path() / "kov-saved-file-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Reached only when the folder exists. If the assertion above fails, dir stays empty and the
    // remove_all in TearDown, which still runs, has nothing to delete.
    dir = pattern;
  }
  void TearDown() override {
    kovsim::UnplugAll();
    fs::remove_all(dir);
  }
  // Unplugs first, so the port is free and exactly one camera is present. The assertion leaves
  // only this function; the calling test goes on and stops at its own check of the handle.
  static void PlugCamera(uint16_t product) {
    kovsim::UnplugAll();
    ASSERT_TRUE(kovsim::Plug(kVendor, product, kovsim::Port{.bus = 1, .path = {1}}));
  }
  // The text names the camera by vendor, product, bus and port: 0x115A gives "usb-0547-115a-1-1",
  // 17 characters. The vendor and "1-1" are fixed in the format and must agree with kVendor and
  // the port in PlugCamera.
  static std::string Id(uint16_t product, const std::string& params) {
    char id[32];
    std::snprintf(id, sizeof id, "usb-0547-%04x-1-1", product);
    return id + params;
  }
  fs::path dir;
};

// The order in which a stop saves the keys.
const std::vector<std::string> kDeviceOrder = {
    "PreviewSize",  "StillSize", "BinValue", "BinMethod",    "Binning",     "Skip",        "FrameRate",
    "Bandwidth",    "Fan",       "TEC",      "TECTarget",    "Heat",        "LightSource", "BlackLevel",
    "HighFullwell", "LDC",       "LowPower", "LowPowerTime", "ReadoutMode", "Raw",         "RGB"};
// Covers colour and mono cameras together, so being listed does not mean being saved: WBGainR
// stands here, yet the colour case below expects it to be absent.
const std::vector<std::string> kPipelineOrder = {"VideoDemosaic",
                                                 "StillDemosaic",
                                                 "AutoExposureTarget",
                                                 "AutoExposureEnable",
                                                 "AePercent",
                                                 "AntiShutterEffect",
                                                 "ExposureTime",
                                                 "ExposureAGain",
                                                 "WhiteBalanceTemp",
                                                 "WhiteBalanceTint",
                                                 "WBGainR",
                                                 "WBGainG",
                                                 "WBGainB",
                                                 "Hue",
                                                 "Saturation",
                                                 "Brightness",
                                                 "MonochromeEnable",
                                                 "AwbContinuous",
                                                 "Contrast",
                                                 "Gamma",
                                                 "MirrorDirection",
                                                 "AePolicy",
                                                 "AeThreshold",
                                                 "AeThldTrigger",
                                                 "ExpoTimeDamp",
                                                 "ExpoGainDamp",
                                                 "Overexposure",
                                                 "AERectLeft",
                                                 "AERectTop",
                                                 "AERectRight",
                                                 "AERectBottom",
                                                 "AWBRectLeft",
                                                 "AWBRectTop",
                                                 "AWBRectRight",
                                                 "AWBRectBottom",
                                                 "ABBRectLeft",
                                                 "ABBRectTop",
                                                 "ABBRectRight",
                                                 "ABBRectBottom",
                                                 "HZ50",
                                                 "Negative",
                                                 "LowNoise",
                                                 "Rotate",
                                                 "ToneMapping",
                                                 "CG",
                                                 "DefectT1",
                                                 "DefectT2",
                                                 "PseudoStart",
                                                 "PseudoEnd",
                                                 "PseudoEnable",
                                                 "LevelLow0",
                                                 "LevelHigh0",
                                                 "LevelLow1",
                                                 "LevelHigh1",
                                                 "LevelLow2",
                                                 "LevelHigh2",
                                                 "LevelLow3",
                                                 "LevelHigh3"};

// The keys that the file holds come in that order; the black balance
// comes after all of them.
void ExpectSavedOrder(const Ini& ini) {
  std::vector<std::string> order = kDeviceOrder;
  order.insert(order.end(), kPipelineOrder.begin(), kPipelineOrder.end());
  // Below every valid position, so the first key found passes even at position 0.
  long last = -1;
  std::string lastKey;
  for (const std::string& k : order) {
    const long at = ini.index(k);
    if (at < 0) continue;
    // With PreviewSize, BinValue, StillSize in the file, the positions met in list order are 0, 2
    // and 1: BinValue fails, reported as coming after StillSize. The loop goes on after a failure,
    // and keys outside the list are not looked at.
    EXPECT_GT(at, last) << k << " after " << lastKey;
    last = at;
    lastKey = k;
  }
  // Matches by prefix, so BBR0 and further numbered keys all count. They are compared only with
  // the last listed key found, not with one another.
  for (const char* bb : {"BBR", "BBG", "BBB"})
    for (size_t i = 0; i < ini.keys.size(); ++i)
      if (ini.keys[i].rfind(bb, 0) == 0) {
        EXPECT_GT(long(i), last) << ini.keys[i] << " after the picture settings";
      }
}

// Each key the camera saves comes in the order of saving: the device keys, the
// picture settings, then the black balance; a mono camera writes no colour keys and
// only the green black balance.
TEST_F(SavedFile, KeysComeInTheirSavedOrderAndOnlyWhereTheCameraHasThem) {
  struct Case {
    uint16_t product;
    std::vector<std::string> present, absent;
  };
  const Case cases[] = {
      {kColour,
       {"VideoDemosaic", "WhiteBalanceTemp", "Hue", "MonochromeEnable", "BBR0", "BBG0", "BBB0"},
       {"AERectLeft", "AWBRectLeft", "ABBRectLeft", "WBGainR"}},
      {kMono,
       {"BBG0", "AutoExposureTarget", "ExposureAGain"},
       {"VideoDemosaic", "StillDemosaic", "WhiteBalanceTemp", "Hue", "AWBRectLeft", "MonochromeEnable", "AwbContinuous",
        "BBR0", "BBB0"}},
  };
  for (const Case& c : cases) {
    // Prints the product in decimal in a failure message: 4442 for the colour camera, 4205 for the
    // mono one.
    SCOPED_TRACE(c.product);
    PlugCamera(c.product);
    const fs::path exported = dir / "exported.ini";
    {
      // The store is placed in the test's folder, apart from the exported file, so no settings
      // from elsewhere take part. The block ends the handle's life before the export is read.
      Handle cam(Kovalinder_Open(Id(c.product, ";ini=" + (dir / "store.ini").string()).c_str()));
      ASSERT_TRUE(cam.h);
      ASSERT_EQ(Kovalinder_export_Cfg(cam.h, exported.c_str()), 0);
    }
    const Ini ini = ReadIni(exported);
    ExpectSavedOrder(ini);
    for (const std::string& k : c.present) EXPECT_TRUE(ini.has(k)) << k;
    for (const std::string& k : c.absent) EXPECT_FALSE(ini.has(k)) << k;
    // Both cases name the same store; without this the mono camera would open on whatever the
    // colour camera left there. Removing a file that does not exist is no error.
    fs::remove(dir / "store.ini");
  }
}

// A stop saves; the next open brings back the resolution, the region and raw output of
// the second kind, unless "god" keeps what the application chose at open.
TEST_F(SavedFile, TheNextOpenBringsBackResolutionRegionAndRawOutputUnlessGodIsSet) {
  PlugCamera(kColour);
  const std::string store = ";ini=" + (dir / "store.ini").string();
  {
    Handle cam(Kovalinder_Open(Id(kColour, store).c_str()));
    ASSERT_TRUE(cam.h);
    // The resolution comes before the region, because a region belongs to the resolution it was
    // set at. Any status of zero or above passes here.
    ASSERT_GE(Kovalinder_put_eSize(cam.h, 1), 0);
    ASSERT_GE(Kovalinder_put_Roi(cam.h, 64, 32, 640, 480), 0);
    ASSERT_GE(Kovalinder_put_Option(cam.h, kOptionRaw, kRawOfTheSecondKind), 0);
    // No frame is pulled; the stream is started only so that the stop after it can save.
    ASSERT_EQ(Kovalinder_StartPullModeWithCallback(cam.h, nullptr, nullptr), 0);
    ASSERT_EQ(Kovalinder_Stop(cam.h), 0);
  }
  {
    Handle cam(Kovalinder_Open(Id(kColour, store).c_str()));
    ASSERT_TRUE(cam.h);
    unsigned resolution = 0, x = 0, y = 0, width = 0, height = 0;
    // Starts at a value other than the expected -1, so a call that wrote nothing would fail the
    // check.
    int raw = 0;
    EXPECT_EQ(Kovalinder_get_eSize(cam.h, &resolution), 0);
    EXPECT_EQ(resolution, 1u);
    EXPECT_EQ(Kovalinder_get_Roi(cam.h, &x, &y, &width, &height), 0);
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(height, 480u);
    EXPECT_EQ(Kovalinder_get_Option(cam.h, kOptionRaw, &raw), 0);
    EXPECT_EQ(raw, kRawOfTheSecondKind);
  }
  {
    Handle cam(Kovalinder_Open(Id(kColour, ";god=1" + store).c_str()));
    ASSERT_TRUE(cam.h);
    unsigned resolution = 0, x = 0, y = 0, width = 0, height = 0;
    // -2 is neither the stored -1 nor the expected 0, so the check on raw shows that the call
    // really answered.
    int raw = -2, fullWidth = 0, fullHeight = 0;
    EXPECT_EQ(Kovalinder_get_eSize(cam.h, &resolution), 0);
    EXPECT_EQ(resolution, 1u) << "god keeps the raw mode and region, not the resolution";
    EXPECT_EQ(Kovalinder_get_Option(cam.h, kOptionRaw, &raw), 0);
    EXPECT_EQ(raw, 0);
    // The full size is asked of the camera rather than written down. It comes as int and the
    // region as unsigned, hence the conversions in the comparisons.
    ASSERT_EQ(Kovalinder_get_Resolution(cam.h, 1, &fullWidth, &fullHeight), 0);
    EXPECT_EQ(Kovalinder_get_Roi(cam.h, &x, &y, &width, &height), 0);
    EXPECT_EQ(width, unsigned(fullWidth));
    EXPECT_EQ(height, unsigned(fullHeight));
  }
}

// A region is saved for its resolution: loaded at another resolution it is not applied,
// and the whole frame of that resolution is taken.
TEST_F(SavedFile, ARegionSavedForAnotherResolutionIsNotApplied) {
  PlugCamera(kColour);
  Handle cam(Kovalinder_Open(Id(kColour, ";fake").c_str()));
  ASSERT_TRUE(cam.h);
  ASSERT_GE(Kovalinder_put_Roi(cam.h, 64, 32, 640, 480), 0);
  ASSERT_EQ(Kovalinder_export_Cfg(cam.h, (dir / "saved.ini").c_str()), 0);
  Ini ini = ReadIni(dir / "saved.ini");
  // Proves that the export recorded the region for resolution 0 before the file is edited; a
  // missing key fails too, as operator[] then yields an empty value.
  ASSERT_EQ(ini.values["roi0"], "0");
  ASSERT_EQ(ini.values["xWidth0"], "640");
  // Only the resolution changes, so the file now asks for resolution 1 while its region still
  // belongs to 0. The edit reaches the new file because the export already listed this key.
  ini.values["PreviewSize"] = "1";
  WriteIni(dir / "other.ini", ini);
  // Loaded into the same open camera, whose current region is still 640 by 480: the load has to
  // switch the resolution and also widen the region to the whole frame.
  ASSERT_EQ(Kovalinder_Load(cam.h, (dir / "other.ini").c_str()), 0);
  unsigned resolution = 0, x = 0, y = 0, width = 0, height = 0;
  int fullWidth = 0, fullHeight = 0;
  EXPECT_EQ(Kovalinder_get_eSize(cam.h, &resolution), 0);
  EXPECT_EQ(resolution, 1u);
  ASSERT_EQ(Kovalinder_get_Resolution(cam.h, 1, &fullWidth, &fullHeight), 0);
  EXPECT_EQ(Kovalinder_get_Roi(cam.h, &x, &y, &width, &height), 0);
  EXPECT_EQ(width, unsigned(fullWidth));
  EXPECT_EQ(height, unsigned(fullHeight));
}

}  // namespace
