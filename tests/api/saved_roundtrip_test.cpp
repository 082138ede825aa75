// Settings and presets come back in a new process, through the public header, from the
// camera EEPROM, an INI file and a JSON file; a damaged file or preset blob is refused
// with its status and changes nothing. Each step runs in a process of its own, with the
// simulated camera's EEPROM kept in a state folder between them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <kovsim/camera.h>
#include <kovsim/sim.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "kovalinder.h"

namespace {

namespace fs = std::filesystem;

constexpr uint16_t kVendor = 0x0547;
constexpr uint16_t kMiroAColour = 0x115A;
constexpr const char* kId = "usb-0547-115a-1-1";
constexpr KovalinderStatus kBadFormat = static_cast<KovalinderStatus>(0x8007000B);
constexpr KovalinderStatus kInvalidArg = static_cast<KovalinderStatus>(0x80070057);

// Runs `body` in a child process with a freshly plugged camera and answers its exit
// code; the body answers 0 when every check held and prints what did not.
int InNewProcess(const fs::path& state, const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("KOVALINDER_SIM_STATE", state.c_str(), 1);
    setenv("KOVALINDER_SIM_PACE", "0", 1);
    kovsim::UnplugAll();
    auto camera = kovsim::MakeDevice(kVendor, kMiroAColour);
    const bool plugged = camera && kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}});
    const int code = plugged ? body() : 90;
    kovsim::UnplugAll();
    std::fflush(nullptr);
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

#define KOV_CHECK(cond)                                                             \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

class SavedRoundTrip : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kovalinder-saved-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The open text of the store form under test.
  std::string openText() const {
    const std::string form = GetParam();
    if (form == "eeprom") return std::string(kId) + ";eeprom=0";
    return std::string(kId) + ";" + form + "=" + settingsFile().string();
  }
  fs::path settingsFile() const { return dir_ / (std::string("camera.") + GetParam()); }

  fs::path dir_;
};

TEST_P(SavedRoundTrip, SettingsAndPresetsComeBackInANewProcess) {
  const std::string open = openText();
  const fs::path exported = dir_ / "presets.bin";
  ASSERT_EQ(InNewProcess(dir_,
                         [&] {
                           int failures = 0;
                           KovalinderHandle h = Kovalinder_Open(open.c_str());
                           if (!h) return 80;
                           KOV_CHECK(Kovalinder_put_AutoExpoEnable(h, 0) >= 0);
                           KOV_CHECK(Kovalinder_put_Hue(h, 33) >= 0);
                           KOV_CHECK(Kovalinder_put_ExpoTime(h, 23456) >= 0);
                           KOV_CHECK(Kovalinder_put_Str(h, "PresetSave", "night") == 0);
                           KOV_CHECK(Kovalinder_put_Hue(h, 44) >= 0);
                           KOV_CHECK(Kovalinder_put_Str(h, "PresetExport", exported.c_str()) == 0);
                           Kovalinder_Close(h);
                           return failures;
                         }),
            0);

  ASSERT_EQ(InNewProcess(dir_,
                         [&] {
                           int failures = 0;
                           KovalinderHandle h = Kovalinder_Open(open.c_str());
                           if (!h) return 80;
                           int hue = 0, ae = -1;
                           unsigned time = 0;
                           KOV_CHECK(Kovalinder_get_Hue(h, &hue) == 0 && hue == 44);
                           KOV_CHECK(Kovalinder_get_ExpoTime(h, &time) == 0 && time == 23456);
                           KOV_CHECK(Kovalinder_get_AutoExpoEnable(h, &ae) == 0 && ae == 0);
                           KOV_CHECK(Kovalinder_put_Str(h, "PresetLoad", "day") == kInvalidArg);
                           KOV_CHECK(Kovalinder_put_Str(h, "PresetLoad", "night") == 0);
                           KOV_CHECK(Kovalinder_get_Hue(h, &hue) == 0 && hue == 33);
                           Kovalinder_Close(h);
                           return failures;
                         }),
            0);
  (void)kBadFormat;
}

TEST_P(SavedRoundTrip, ADamagedFileOrBlobChangesNothing) {
  const std::string open = openText();
  const fs::path exported = dir_ / "presets.bin", damagedBlob = dir_ / "damaged.bin", damagedIni = dir_ / "damaged.ini",
                 damagedJson = dir_ / "damaged.json";
  ASSERT_EQ(InNewProcess(dir_,
                         [&] {
                           int failures = 0;
                           KovalinderHandle h = Kovalinder_Open(open.c_str());
                           if (!h) return 80;
                           KOV_CHECK(Kovalinder_put_Hue(h, 21) >= 0);
                           KOV_CHECK(Kovalinder_put_Str(h, "PresetSave", "kept") == 0);
                           KOV_CHECK(Kovalinder_put_Str(h, "PresetExport", exported.c_str()) == 0);
                           Kovalinder_Close(h);
                           return failures;
                         }),
            0);
  {
    std::ifstream in(exported, std::ios::binary);
    std::string blob((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(blob.size(), 84u);
    blob[90] ^= 0x40;
    std::ofstream(damagedBlob, std::ios::binary) << blob;
    std::ofstream(damagedIni) << "[a]\n[b\n";
    std::ofstream(damagedJson) << "{\"Hue\": ";
  }
  ASSERT_EQ(InNewProcess(dir_,
                         [&] {
                           int failures = 0;
                           KovalinderHandle h = Kovalinder_Open(open.c_str());
                           if (!h) return 80;
                           KOV_CHECK(Kovalinder_put_Str(h, "PresetImport", damagedBlob.c_str()) == -5);
                           KOV_CHECK(Kovalinder_Load(h, damagedIni.c_str()) == kBadFormat);
                           KOV_CHECK(Kovalinder_Load(h, damagedJson.c_str()) == kBadFormat);
                           int hue = 0;
                           KOV_CHECK(Kovalinder_get_Hue(h, &hue) == 0 && hue == 21);
                           KOV_CHECK(Kovalinder_put_Str(h, "PresetLoad", "kept") == 0);
                           Kovalinder_Close(h);
                           return failures;
                         }),
            0);
  // The refused loads left the store where it was: the next process still finds it.
  ASSERT_EQ(InNewProcess(dir_,
                         [&] {
                           int failures = 0;
                           KovalinderHandle h = Kovalinder_Open(open.c_str());
                           if (!h) return 80;
                           int hue = 0;
                           KOV_CHECK(Kovalinder_get_Hue(h, &hue) == 0 && hue == 21);
                           KOV_CHECK(Kovalinder_put_Str(h, "PresetLoad", "kept") == 0);
                           Kovalinder_Close(h);
                           return failures;
                         }),
            0);
}

INSTANTIATE_TEST_SUITE_P(Stores, SavedRoundTrip, ::testing::Values("eeprom", "ini", "json"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
