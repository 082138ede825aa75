// Settings and presets come back in a new process, through the public header, from the
// camera EEPROM, an INI file and a JSON file; a damaged file or preset blob is refused
// with its status and changes nothing. Each step runs in a process of its own, with the
// simulated camera's EEPROM kept in a state folder between them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <kovsim/camera.h>
#include <kovsim/sim.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "kovalinder.h"

namespace {

namespace fs = std::filesystem;

// Checks that what one process saves through a store is there for the next. Each test runs once
// per store form and calls InNewProcess several times in turn: a first child changes settings and
// closes the camera, later ones open the same text and compare. Children share nothing but the
// files in dir_, which also holds the simulator's state, and hand back only an exit code. The
// parent does the work between them, such as damaging an export or reading a count.
constexpr uint16_t kVendor = 0x0547;
constexpr uint16_t kMiroAColour = 0x115A;
// Must name the camera that InNewProcess plugs: the same vendor and product, on bus 1, port 1.
constexpr const char* kId = "usb-0547-115a-1-1";
// An HRESULT built from a Win32 error: 0x8007 in the upper half, the error number in the lower,
// here 11 for a bad format and, in the next constant, 87 for an invalid parameter.
constexpr KovalinderStatus kBadFormat = static_cast<KovalinderStatus>(0x8007000B);
constexpr KovalinderStatus kInvalidArg = static_cast<KovalinderStatus>(0x80070057);

// Runs `body` in a child process with a freshly plugged camera and answers its exit
// code; the body answers 0 when every check held and prints what did not.
int InNewProcess(const fs::path& state, const std::function<int()>& body) {
  // Text still in the stdio buffers would be copied by fork and printed by both processes.
  std::fflush(nullptr);
  // The child works on a copy of memory: the body can read what its lambda captures by reference,
  // but what it assigns there never reaches the parent.
  const pid_t pid = fork();
  if (pid == 0) {
    // Set in the child alone and before the camera is made, so the parent's environment stays as
    // it was.
    setenv("KOVALINDER_SIM_STATE", state.c_str(), 1);
    setenv("KOVALINDER_SIM_PACE", "0", 1);
    kovsim::UnplugAll();
    auto camera = kovsim::MakeDevice(kVendor, kMiroAColour);
    const bool plugged = camera && kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}});
    // 90 tells that the camera could not be plugged and the body never ran.
    const int code = plugged ? body() : 90;
    kovsim::UnplugAll();
    // _exit flushes no stdio buffers, so messages of failed checks could be lost without this.
    std::fflush(nullptr);
    // Ends the child here, without exit handlers; returning instead would let it carry on with the
    // parent's test run.
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // 99 stands for a child ended by a signal, such as a crash. Only the low 8 bits of an exit code
  // arrive, so a body's count of failures must stay below 256, and below 80 to be told from the
  // special codes.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// Stands in for the gtest assertions, whose failures would be recorded only in the child's copy of
// the test state. It needs an int named failures in scope and carries on after a failed check, so
// one run reports them all.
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
    // Names no file: the EEPROM contents outlive the process through the state folder that
    // InNewProcess sets.
    if (form == "eeprom") return std::string(kId) + ";eeprom=0";
    return std::string(kId) + ";" + form + "=" + settingsFile().string();
  }
  // The parameter serves as option name and as extension: "ini" opens with ";ini=" and the path of
  // camera.ini in dir_.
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
                           // 80 tells a failed open from a count of failed checks, which stays far
                           // below it.
                           if (!h) return 80;
                           // Switched off first, since automatic exposure could move the time away
                           // from the 23456 that the next process compares.
                           KOV_CHECK(Kovalinder_put_AutoExpoEnable(h, 0) >= 0);
                           KOV_CHECK(Kovalinder_put_Hue(h, 33) >= 0);
                           KOV_CHECK(Kovalinder_put_ExpoTime(h, 23456) >= 0);
                           KOV_CHECK(Kovalinder_put_Str(h, "PresetSave", "night") == 0);
                           // The preset keeps hue 33 while the current setting moves on to 44, so
                           // the next process can tell the restored settings from the loaded
                           // preset.
                           KOV_CHECK(Kovalinder_put_Hue(h, 44) >= 0);
                           KOV_CHECK(Kovalinder_put_Str(h, "PresetExport", exported.c_str()) == 0);
                           // There is no start or stop in this body, so the settings must be in
                           // the store by the time the close returns.
                           Kovalinder_Close(h);
                           return failures;
                         }),
            0);

  ASSERT_EQ(InNewProcess(dir_,
                         [&] {
                           int failures = 0;
                           KovalinderHandle h = Kovalinder_Open(open.c_str());
                           if (!h) return 80;
                           // -1 is not an answer the check accepts, so ae == 0 can come only from
                           // the call.
                           int hue = 0, ae = -1;
                           unsigned time = 0;
                           KOV_CHECK(Kovalinder_get_Hue(h, &hue) == 0 && hue == 44);
                           KOV_CHECK(Kovalinder_get_ExpoTime(h, &time) == 0 && time == 23456);
                           KOV_CHECK(Kovalinder_get_AutoExpoEnable(h, &ae) == 0 && ae == 0);
                           // No preset "day" was ever saved. The refusal comes before the good
                           // load, which shows that a failed load does not block the next one.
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
    // With the layout that ManyPresets uses, one preset makes 80 + 400 + 4 = 484 bytes, so a file
    // above 84 holds more than a header and a checksum.
    ASSERT_GT(blob.size(), 84u);
    // Byte 90 lies 10 bytes into the first record, within its name. One flipped bit leaves the
    // length right but no longer fits the stored CRC-32.
    blob[90] ^= 0x40;
    std::ofstream(damagedBlob, std::ios::binary) << blob;
    // An unclosed section heading here and a key without a value in the JSON below: neither text
    // can be parsed to its end. Each temporary stream closes with its statement, before the next
    // child reads the file.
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
                           // Asked after all three refusals, so a load that applied part of its
                           // input before failing would show here.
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

// The preset file of `count` copies of the one record in `single` (a one-preset export),
// each named "copy<i>", with its CRC-32.
std::string ManyPresets(const std::string& single, size_t count) {
  // A preset file is an 80-byte header, records of 400 bytes and a 4-byte checksum. Taking exactly
  // one record from the export leaves its old checksum behind; the header is copied unchanged
  // whatever the count.
  constexpr size_t kHeader = 80, kRecord = 400;
  std::string blob = single.substr(0, kHeader);
  for (size_t i = 0; i < count; ++i) {
    std::string record = single.substr(kHeader, kRecord);
    const std::string name = "copy" + std::to_string(i);
    // Clears the whole 128-byte name field first, so that nothing of the exported name is left
    // after a shorter new one.
    std::fill(record.begin(), record.begin() + 128, '\0');
    std::copy(name.begin(), name.end(), record.begin());
    blob += record;
  }
  // The common CRC-32 in its reflected form, starting from all ones and inverted at the end, taken
  // over the header and all records.
  uint32_t crc = 0xFFFFFFFF;
  for (const char c : blob) {
    // char may be signed; without the cast a byte such as 0x80 would spread ones into the upper 24
    // bits.
    crc ^= static_cast<uint8_t>(c);
    // The subtraction gives all ones when the lowest bit is set and zero otherwise, so the
    // polynomial is mixed in only when a 1 is shifted out.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  // Lowest byte first: 0x11223344 is appended as 44 33 22 11.
  for (int shift = 0; shift < 32; shift += 8) blob += static_cast<char>(crc >> shift);
  return blob;
}

// A preset list grows only as far as its store can save it and read it back: a settings
// file within its bound, an EEPROM block within its length field. The add or import
// beyond answers -1 and keeps the list, and everything comes back in the next process.
TEST_P(SavedRoundTrip, APresetListGrowsOnlyAsFarAsItsStoreCanKeepIt) {
  const std::string open = openText();
  const bool eeprom = std::string(GetParam()) == "eeprom";
  const fs::path single = dir_ / "single.bin", many = dir_ / "many.bin", most = dir_ / "most.bin";
  constexpr int kFailed = -1;
  // The first child sets only its own copy, so the count returns through the file "kept"; the
  // second child then gets the parent's value with the fork.
  int kept = 0;
  ASSERT_EQ(InNewProcess(dir_,
                         [&] {
                           int failures = 0;
                           KovalinderHandle h = Kovalinder_Open(open.c_str());
                           if (!h) return 80;
                           KOV_CHECK(Kovalinder_put_Str(h, "PresetSave", "first") == 0);
                           KOV_CHECK(Kovalinder_put_Str(h, "PresetExport", single.c_str()) == 0);
                           std::ifstream in(single, std::ios::binary);
                           const std::string one((std::istreambuf_iterator<char>(in)), {});
                           // As many as an import takes; with the other keys no file holds them.
                           std::ofstream(many, std::ios::binary) << ManyPresets(one, 1310);
                           // 1250 records make 500084 bytes, 24000 fewer than the 1310 above: few
                           // enough for a settings file but still too many for the EEPROM.
                           std::ofstream(most, std::ios::binary) << ManyPresets(one, 1250);
                           int n = -1;
                           KOV_CHECK(Kovalinder_put_Str(h, "PresetImport", many.c_str()) == kFailed);
                           // The refused import must not have added part of its records: "first"
                           // is still the only preset.
                           KOV_CHECK(Kovalinder_get_Int(h, "Preset", &n) == 0 && n == 1);
                           KOV_CHECK(Kovalinder_put_Str(h, "PresetImport", most.c_str()) == (eeprom ? kFailed : 0));
                           KovalinderStatus added = 0;
                           for (int i = 0; i < 200 && added == 0; ++i)
                             added = Kovalinder_put_Str(h, "PresetSave", ("more" + std::to_string(i)).c_str());
                           // The loop stops at the first status other than 0. If all 200 adds
                           // succeeded, added would still be 0 and this check would fail, so the
                           // limit must really be met.
                           KOV_CHECK(added == kFailed);
                           KOV_CHECK(Kovalinder_get_Int(h, "Preset", &kept) == 0 && kept > (eeprom ? 10 : 1250));
                           // Changed while the list is full, to show that the other settings can
                           // still be saved beside it.
                           KOV_CHECK(Kovalinder_put_Hue(h, 55) >= 0);
                           Kovalinder_Close(h);
                           // The next process checks the count that this one kept.
                           std::ofstream(dir_ / "kept") << kept;
                           return failures;
                         }),
            0);
  std::ifstream(dir_ / "kept") >> kept;
  ASSERT_EQ(InNewProcess(dir_,
                         [&] {
                           int failures = 0;
                           KovalinderHandle h = Kovalinder_Open(open.c_str());
                           if (!h) return 80;
                           int hue = 0, n = -1;
                           KOV_CHECK(Kovalinder_get_Int(h, "Preset", &n) == 0 && n == kept);
                           KOV_CHECK(Kovalinder_get_Hue(h, &hue) == 0 && hue == 55);
                           Kovalinder_Close(h);
                           return failures;
                         }),
            0);
}

// Runs each of the three tests once per store. The parameter also ends the test's name, where
// gtest allows only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stores, SavedRoundTrip, ::testing::Values("eeprom", "ini", "json"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
