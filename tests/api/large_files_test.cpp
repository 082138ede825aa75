// A file far larger than its format can hold is refused before it is read whole: the
// settings file, the preset list, the calibration files, the firmware package and
// the ini file. The files are sparse, so they cost no disk; a reader that took one
// whole would show in the process's peak resident memory, which is reset before each
// read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "api/ini_settings.h"
#include "api/one_camera_fixture.h"
#include "kovalinder.h"
#include "test_time.h"

namespace {

constexpr off_t kFileBytes = off_t{300} << 20;
// Far below the file's size, and above what the library takes to open and stream.
constexpr long kAllowedGrowthKiB = 48 << 10;

// The peak resident memory since the last reset, from the kernel's account.
long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Brings the peak down to the memory resident now.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A sparse file of kFileBytes whose first bytes are `head`.
std::string LargeFile(const std::string& name, const std::string& head = {}) {
  const std::string path = ::testing::TempDir() + std::to_string(::getpid()) + "-" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return {};
  std::fwrite(head.data(), 1, head.size(), f);
  std::fclose(f);
  if (truncate(path.c_str(), kFileBytes) != 0) return {};
  return path;
}

class LargeFiles : public kov::testing::OneCameraTest {
 protected:
  void TearDown() override {
    for (const std::string& path : files) std::remove(path.c_str());
    OneCameraTest::TearDown();
  }
  std::string File(const std::string& name, const std::string& head = {}) {
    files.push_back(LargeFile(name, head));
    EXPECT_FALSE(files.back().empty());
    return files.back();
  }
  // Runs the read and answers how far it raised the peak resident memory.
  static long Growth(const std::function<void()>& read) {
    ResetPeak();
    const long before = PeakResidentKiB();
    read();
    return PeakResidentKiB() - before;
  }
  std::vector<std::string> files;
};

TEST_F(LargeFiles, AreRefusedUnread) {
  KovalinderDeviceRecord records[KOVALINDER_MAX_DEVICES];
  ASSERT_EQ(DllEnumV2(records), 1u);
  KovalinderHandle h = Kovalinder_Open(records[0].id);
  ASSERT_NE(h, nullptr);

  struct Case {
    const char* name;
    std::string path;
    std::function<KovalinderStatus(const std::string&)> read;
    KovalinderStatus expected;
  };
  const Case cases[] = {
      {"settings ini", File("settings.ini", "ExposureTime=10000\n"),
       [&](const std::string& p) { return Kovalinder_Load(h, p.c_str()); }, KOVALINDER_E_BADFORMAT},
      {"settings json", File("settings.json", "{\"ExposureTime\": \"10000\",\n"),
       [&](const std::string& p) { return Kovalinder_Load(h, p.c_str()); }, KOVALINDER_E_BADFORMAT},
      // The preset list's "length wrong".
      {"preset list", File("presets.pgt"),
       [&](const std::string& p) { return Kovalinder_put_Str(h, "PresetImport", p.c_str()); }, -5},
      {"firmware package", File("package.bin"),
       [&](const std::string& p) { return Kovalinder_Update(records[0].id, p.c_str(), nullptr, nullptr); },
       KOVALINDER_E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KovalinderStatus status = 0;
    const long growth = Growth([&] { status = c.read(c.path); });
    EXPECT_GE(growth, 0);
    EXPECT_LT(growth, kAllowedGrowthKiB);
    EXPECT_EQ(status, c.expected);
  }

  // The calibration files take the size of the frames, so they are read while
  // streaming; a file of another size is refused.
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
  const std::string raw = File("dark.raw"), dark = File("dark.dfc"), flat = File("flat.ffc");
  for (const auto& [name, read] : {std::pair<const char*, std::function<KovalinderStatus()>>{
                                       "raw dark field", [&] { return Kovalinder_DfcImport(h, raw.c_str()); }},
                                   {"dark field", [&] { return Kovalinder_DfcImport(h, dark.c_str()); }},
                                   {"flat field", [&] { return Kovalinder_FfcImport(h, flat.c_str()); }},
                                   {"fixed pattern", [&] { return Kovalinder_FpncImport(h, flat.c_str()); }}}) {
    SCOPED_TRACE(name);
    KovalinderStatus status = 0;
    EXPECT_LT(Growth([&] { status = read(); }), kAllowedGrowthKiB);
    EXPECT_EQ(status, KOVALINDER_E_INVALIDARG);
  }
  Kovalinder_Close(h);
}

// The ini file beside the library is read by the first call; its reader is called
// here as that call does.
TEST_F(LargeFiles, TheIniFileIsIgnoredUnread) {
  const std::string ini = File("library.ini", "MaxGamma=300\n");
  EXPECT_LT(Growth([&] { kov::api::ReadIniFile(ini); }), kAllowedGrowthKiB);
  unsigned gamma = 0;
  ASSERT_EQ(Kovalinder_get_Option(nullptr, KOVALINDER_OPTION_MAX_GAMMA, reinterpret_cast<int*>(&gamma)), 0);
  EXPECT_NE(gamma, 300u) << "no key of a refused file is applied";
}

}  // namespace
