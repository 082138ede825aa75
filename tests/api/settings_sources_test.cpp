// Where a camera's settings live, through the public header over a simulated camera:
// the settings block at its EEPROM address, the sources that Kovalinder_Load takes and
// when it refuses them, and the buffer queues that a streaming camera keeps.
#include <gtest/gtest.h>

#include <kovsim/camera.h>
#include <kovsim/sim.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/exports_fixture.h"
#include "kovalinder.h"

namespace kov::testing {
namespace {

namespace fs = std::filesystem;

constexpr KovalinderStatus kInvalidArg = static_cast<KovalinderStatus>(0x80070057);
constexpr KovalinderStatus kUnexpected = static_cast<KovalinderStatus>(0x8000FFFF);
constexpr KovalinderStatus kBadData = static_cast<KovalinderStatus>(0x80070017);
// Writing kSaveNow to this option saves the settings at once. The tests below expect a positive
// answer when the store is EEPROM and 0 when it is a file.
constexpr unsigned kDumpCfg = 63;
constexpr int kSaveNow = -1;
// The application's EEPROM addresses start this far into the camera's EEPROM.
constexpr size_t kAppEeprom = 192;
// The id spells out the vendor, product, bus and port that SetUp plugs, so it must change together
// with MakeDevice and the Port given to Plug.
constexpr const char* kId = "usb-0547-115a-1-1";

class SettingsSources : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KOVALINDER_SIM_PACE", "0", 1);
    kovsim::UnplugAll();
    // The test keeps its own pointer to the simulated camera, so it can read and rewrite the
    // EEPROM without going through the library.
    camera_ = std::dynamic_pointer_cast<kovsim::SimCamera>(kovsim::MakeDevice(0x0547, 0x115A));
    ASSERT_TRUE(camera_);
    ASSERT_TRUE(kovsim::Plug(camera_, kovsim::Port{.bus = 1, .path = {1}}));
    // mkdtemp replaces the trailing X's in place, so it needs a writable string, and dir_ takes
    // the name only after the call has succeeded.
    std::string pattern = (fs::temp_directory_path() / "kov-sources-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    kovsim::UnplugAll();
    fs::remove_all(dir_);
  }

  // A file that cannot be opened reads as an empty string, so a missing save shows up as a failed
  // comparison and not as an exception.
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Whether the camera's EEPROM holds a settings block at the application's address.
  bool BlockAt(size_t address) const {
    const std::vector<uint8_t> bytes = camera_->eeprom();
    // The size test comes first, so that memcmp never reads past the end. For address 0x40 the
    // mark sits at byte 192 + 64 = 256, and the EEPROM must hold at least 260 bytes.
    return bytes.size() >= kAppEeprom + address + 4 && std::memcmp(bytes.data() + kAppEeprom + address, "CFBZ", 4) == 0;
  }
  fs::path path(const char* name) const { return dir_ / name; }

  std::shared_ptr<kovsim::SimCamera> camera_;
  fs::path dir_;
};

// The inner scope closes the first handle before the camera is opened again, so hue 33 has to come
// from the EEPROM and not from the first handle's memory.
TEST_F(SettingsSources, AnEepromStoreSavesAndLoadsAtItsAddress) {
  const std::string open = std::string(kId) + ";eeprom=0x40";
  {
    Handle h(Kovalinder_Open(open.c_str()));
    ASSERT_NE(h.h, nullptr);
    ASSERT_EQ(Kovalinder_put_Hue(h.h, 33), 0);
    EXPECT_GT(Kovalinder_put_Option(h.h, kDumpCfg, kSaveNow), 0);
    EXPECT_TRUE(BlockAt(0x40));
    EXPECT_FALSE(BlockAt(0));
  }
  Handle h(Kovalinder_Open(open.c_str()));
  ASSERT_NE(h.h, nullptr);
  int hue = 0;
  ASSERT_EQ(Kovalinder_get_Hue(h.h, &hue), 0);
  EXPECT_EQ(hue, 33) << "the block is read back where it was written";
}

TEST_F(SettingsSources, LoadTakesItsSourceByItsForm) {
  // The capitals in the first name show that the extension's case does not matter. The second has
  // "json" in the middle, and only its last extension may decide the form.
  const fs::path json = path("cam.JSON"), ini = path("cam.json.ini");
  Handle h(Kovalinder_Open((std::string(kId) + ";fake").c_str()));
  ASSERT_NE(h.h, nullptr);
  struct Case {
    std::string source;
    KovalinderStatus answer;
  };
  const Case cases[] = {
      {"settings.txt", kInvalidArg},
      {"EEPROM=0", kInvalidArg},  // the open text knows no such key
      {"preset=none", kInvalidArg},
      {"factory", 0},
      {"FACTORY", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Kovalinder_Load(h.h, c.source.c_str()), c.answer) << c.source;

  // A file that does not exist yet gives a store bound to it, in the form its name says.
  ASSERT_EQ(Kovalinder_Load(h.h, json.c_str()), 0);
  // Each save in this test uses a different hue (12, 13, 14), so the text found in a file tells
  // which save wrote it.
  ASSERT_EQ(Kovalinder_put_Hue(h.h, 12), 0);
  ASSERT_EQ(Kovalinder_put_Option(h.h, kDumpCfg, kSaveNow), 0);
  EXPECT_EQ(Read(json).substr(0, 1), "{");
  ASSERT_EQ(Kovalinder_Load(h.h, ini.c_str()), 0);
  ASSERT_EQ(Kovalinder_put_Hue(h.h, 13), 0);
  ASSERT_EQ(Kovalinder_put_Option(h.h, kDumpCfg, kSaveNow), 0);
  EXPECT_NE(Read(ini).find("Hue=13"), std::string::npos) << Read(ini);

  // A block with a wrong mark keeps the store in use.
  camera_->setEeprom(kAppEeprom, {'C', 'F', 'B', 'X', 1, 0, 0, 0, 1, 0, 0, 0});
  EXPECT_EQ(Kovalinder_Load(h.h, "eeprom=0"), kBadData);
  ASSERT_EQ(Kovalinder_put_Hue(h.h, 14), 0);
  ASSERT_EQ(Kovalinder_put_Option(h.h, kDumpCfg, kSaveNow), 0);
  EXPECT_NE(Read(ini).find("Hue=14"), std::string::npos) << "saves still go to the file";
}

TEST_F(SettingsSources, LoadIsRefusedWhileStreamingExceptForAPreset) {
  Handle h(Kovalinder_Open((std::string(kId) + ";fake").c_str()));
  ASSERT_NE(h.h, nullptr);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h.h, nullptr, nullptr), 0);
  const std::string file = path("s.ini").string();
  // The cast gives the list one element type, since a bare nullptr beside the strings would not
  // let it be deduced.
  for (const char* source : {static_cast<const char*>(nullptr), "", "factory", "eeprom=0", file.c_str()})
    EXPECT_EQ(Kovalinder_Load(h.h, source), kUnexpected) << (source ? source : "(null)");
  EXPECT_EQ(Kovalinder_Load(h.h, "preset=none"), kInvalidArg) << "an unknown preset is looked for first";
  Kovalinder_Stop(h.h);
}

TEST_F(SettingsSources, AUsbCameraKeepsItsFrontQueueLengthWhileStreaming) {
  Handle h(Kovalinder_Open(kId));
  ASSERT_NE(h.h, nullptr);
  // These are option codes, not lengths; the lengths are the values passed with them.
  constexpr unsigned kFrontLength = 49, kBackLength = 65;
  ASSERT_EQ(Kovalinder_put_Option(h.h, kFrontLength, 8), 0);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h.h, nullptr, nullptr), 0);
  EXPECT_EQ(Kovalinder_put_Option(h.h, kFrontLength, 9), kUnexpected);
  EXPECT_EQ(Kovalinder_put_Option(h.h, kFrontLength, 8), 1) << "the same length is no change";
  EXPECT_EQ(Kovalinder_put_Option(h.h, kBackLength, 5), 0) << "the back queue may change";
  int length = 0;
  // The refused 9 must leave no trace: the length set before the start is still reported.
  ASSERT_EQ(Kovalinder_get_Option(h.h, kFrontLength, &length), 0);
  EXPECT_EQ(length, 8);
  Kovalinder_Stop(h.h);
  EXPECT_EQ(Kovalinder_put_Option(h.h, kFrontLength, 9), 0) << "the next start takes it";
}

}  // namespace
}  // namespace kov::testing
