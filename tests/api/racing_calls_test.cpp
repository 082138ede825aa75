// Calls on one handle from two application threads at once, through the exports:
// getters beside the setters that restart the stream answer the old value or the new
// one, never a mixture of both, and settings loads and exports beside each other and
// beside the option calls leave the handle whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "api/one_camera_fixture.h"
#include "kovalinder.h"
#include "test_time.h"

namespace {

namespace fs = std::filesystem;

constexpr unsigned kOptionBitDepth = 0x06, kOptionBinning = 0x17, kOptionPixelFormat = 0x1A;

using RoiAnswer = std::tuple<unsigned, unsigned, unsigned, unsigned>;
using SizeAnswer = std::pair<int, int>;

class RacingCalls : public kov::testing::OneCameraTest {
 protected:
  void SetUp() override {
    OneCameraTest::SetUp();
    if (HasFatalFailure()) return;
    h_ = Kovalinder_Open(nullptr);
    ASSERT_NE(h_, nullptr);
    ASSERT_EQ(Kovalinder_get_Size(h_, &width_, &height_), 0);
  }
  void TearDown() override {
    if (h_) Kovalinder_Close(h_);
    OneCameraTest::TearDown();
  }
  // Runs `change` `rounds` times on this thread while another thread keeps calling
  // `read`, until both are done; the reader runs at least a few times per change.
  template <class Change, class Read>
  void Race(int rounds, Change&& change, Read&& read) {
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
      while (!done.load()) {
        read();
        ++reads;
      }
    });
    for (int i = 0; i < rounds; ++i) {
      change(i);
      const int seen = reads.load();
      while (reads.load() < seen + 3) std::this_thread::yield();
    }
    done = true;
    reader.join();
  }
  KovalinderHandle h_ = nullptr;
  int width_ = 0, height_ = 0;
};

// A region change on a running stream stops it, stores the region and starts it again;
// a getter on another thread meanwhile finds one of the regions set, whole.
TEST_F(RacingCalls, RegionGettersBesideRestartsAnswerOneRegionSet) {
  const unsigned w = static_cast<unsigned>(width_), h = static_cast<unsigned>(height_);
  const std::vector<RoiAnswer> regions = {{0, 0, w, h}, {160, 80, 640, 480}, {800, 400, 1920, 1200}};
  std::set<RoiAnswer> allowed(regions.begin(), regions.end());
  std::set<SizeAnswer> sizes;
  for (const auto& [x, y, rw, rh] : regions) sizes.insert({static_cast<int>(rw), static_cast<int>(rh)});
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h_, nullptr, nullptr), 0);
  std::atomic<int> mixtures{0};
  std::string first;
  Race(
      60,
      [&](int i) {
        const auto& [x, y, rw, rh] = regions[static_cast<size_t>(i) % regions.size()];
        EXPECT_GE(Kovalinder_put_Roi(h_, x, y, rw, rh), 0);
      },
      [&] {
        unsigned x = 0, y = 0, rw = 0, rh = 0;
        int fw = 0, fh = 0;
        Kovalinder_get_Roi(h_, &x, &y, &rw, &rh);
        Kovalinder_get_FinalSize(h_, &fw, &fh);
        const bool roiOk = allowed.count({x, y, rw, rh}) != 0;
        const bool sizeOk = sizes.count({fw, fh}) != 0;
        if ((!roiOk || !sizeOk) && mixtures++ == 0)
          first = std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(rw) + " x " +
                  std::to_string(rh) + "; final " + std::to_string(fw) + " x " + std::to_string(fh);
      });
  EXPECT_EQ(mixtures.load(), 0) << "first: " << first;
}

// A region change that meets a start either comes first or restarts the run the start
// made: the run takes frames of the region in force. Getters and the speed setter run
// beside starts and stops throughout.
TEST_F(RacingCalls, RegionChangesBesideStartsLeaveARunOfTheRegionInForce) {
  const std::vector<RoiAnswer> regions = {{160, 80, 640, 480}, {0, 0, 1280, 960}};
  std::atomic<bool> done{false};
  std::thread getters([&] {
    for (unsigned n = 0; !done.load(); ++n) {
      unsigned x = 0, y = 0, rw = 0, rh = 0, min = 0, max = 0, def = 0;
      int fw = 0, fh = 0;
      unsigned short speed = 0;
      Kovalinder_get_Roi(h_, &x, &y, &rw, &rh);
      Kovalinder_get_FinalSize(h_, &fw, &fh);
      Kovalinder_get_ExpTimeRange(h_, &min, &max, &def);
      Kovalinder_put_Speed(h_, static_cast<unsigned short>(n % 2));
      Kovalinder_get_Speed(h_, &speed);
    }
  });
  std::vector<uint8_t> image(size_t{1280} * 960 * 3);
  int failed = 0;
  for (int round = 0; round < 16; ++round) {
    const auto& [x, y, rw, rh] = regions[static_cast<size_t>(round) % regions.size()];
    const auto& [ox, oy, ow, oh] = regions[static_cast<size_t>(round + 1) % regions.size()];
    std::atomic<int> ready{0};
    std::thread setter([&] {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      Kovalinder_put_Roi(h_, ox, oy, ow, oh);
      Kovalinder_put_Roi(h_, x, y, rw, rh);
    });
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h_, nullptr, nullptr), 0);
    setter.join();
    KovalinderFrameInfoV4 info{};
    const int pulled = Kovalinder_WaitImageV4(h_, kov::testing::PatientMillis(5000), image.data(), 0, 24, 0, &info);
    if (pulled != 0 || info.width != rw || info.height != rh) {
      ADD_FAILURE() << "round " << round << ": 0x" << std::hex << pulled << std::dec << ", " << info.width << " x "
                    << info.height << " for " << rw << " x " << rh;
      if (++failed == 3) break;
    }
    Kovalinder_Stop(h_);
  }
  done = true;
  getters.join();
}

// The bit depth and the digital binning restart the stream too; their getters, and the
// size getters that depend on them, answer the old or the new setting.
TEST_F(RacingCalls, FormatAndBinningGettersBesideRestartsAnswerOldOrNew) {
  ASSERT_EQ(Kovalinder_put_Roi(h_, 160, 80, 640, 480), 0);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h_, nullptr, nullptr), 0);
  std::atomic<int> wrong{0};
  Race(
      40,
      [&](int i) {
        if (i % 2 == 0)
          Kovalinder_put_Option(h_, kOptionBitDepth, (i / 2) % 2);
        else
          Kovalinder_put_Option(h_, kOptionBinning, (i / 2) % 2 ? 2 : 1);
      },
      [&] {
        unsigned fourcc = 0, bits = 0, index = 99;
        int depth = 9, format = 99, binning = 0, fw = 0, fh = 0, sw = 0, sh = 0;
        unsigned short speed = 0;
        Kovalinder_get_Option(h_, kOptionBitDepth, &depth);
        Kovalinder_get_Option(h_, kOptionPixelFormat, &format);
        Kovalinder_get_RawFormat(h_, &fourcc, &bits);
        Kovalinder_get_Option(h_, kOptionBinning, &binning);
        Kovalinder_get_FinalSize(h_, &fw, &fh);
        Kovalinder_get_Size(h_, &sw, &sh);
        Kovalinder_get_eSize(h_, &index);
        Kovalinder_get_Speed(h_, &speed);
        const bool sizeOk = (fw == 640 && fh == 480) || (fw == 320 && fh == 240);
        if (depth < 0 || depth > 1 || format < 0 || format > 20 || bits < 8 || bits > 16 || bits % 2 != 0 ||
            (binning != 1 && binning != 2) || !sizeOk || sw != width_ || sh != height_ || index != 0)
          ++wrong;
      });
  EXPECT_EQ(wrong.load(), 0);
}

// Two threads replace and export the settings of one handle while a third sets and
// reads options: no call finds a store that another has freed.
TEST_F(RacingCalls, SettingsLoadsAndExportsOnTwoThreadsKeepTheHandleWhole) {
  const fs::path dir = fs::temp_directory_path() / ("kov-racing-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string ini = (dir / "a.ini").string(), json = (dir / "b.json").string();
  std::atomic<bool> done{false};
  std::atomic<int> loads{0};
  const auto loader = [&](const char* source, const std::string& exportTo) {
    for (int i = 0; i < 40; ++i) {
      if (Kovalinder_Load(h_, source) == 0) ++loads;
      Kovalinder_export_Cfg(h_, exportTo.c_str());
      Kovalinder_Load(h_, "factory");
    }
  };
  std::thread options([&] {
    while (!done.load()) {
      int value = 0;
      Kovalinder_put_Option(h_, kOptionBitDepth, value++ % 2);
      Kovalinder_get_Option(h_, kOptionBinning, &value);
    }
  });
  std::thread other([&] { loader("", json); });
  loader(ini.c_str(), ini);
  other.join();
  done = true;
  options.join();
  EXPECT_GT(loads.load(), 0);
  // The handle still works.
  EXPECT_EQ(Kovalinder_Load(h_, json.c_str()), 0);
  EXPECT_EQ(Kovalinder_StartPullModeWithCallback(h_, nullptr, nullptr), 0);
  Kovalinder_Stop(h_);
  fs::remove_all(dir);
}

// The setters that record their value in the settings store, and the getters that read
// it, beside loads that take over a new store, stopped and streaming: no call finds the
// store freed under it.
TEST_F(RacingCalls, StoreSettersBesideLoadsKeepTheStoreAlive) {
  const fs::path dir = fs::temp_directory_path() / ("kov-racing-store-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string ini = (dir / "c.ini").string();
  ASSERT_EQ(Kovalinder_Load(h_, ini.c_str()), 0);
  ASSERT_EQ(Kovalinder_export_Cfg(h_, ini.c_str()), 0);
  const std::vector<std::string> sources = {ini, "factory", "eeprom", ""};
  const KovalinderRect aux{0, 0, 320, 240};
  int round = 0;
  Race(
      240,
      [&](int i) {
        // Every eighth pass streams for a while: a load then answers that it cannot.
        if (i % 8 == 0) {
          EXPECT_EQ(Kovalinder_StartPullModeWithCallback(h_, nullptr, nullptr), 0);
        }
        Kovalinder_Load(h_, sources[static_cast<size_t>(i) % sources.size()].c_str());
        if (i % 8 == 3) Kovalinder_Stop(h_);
      },
      [&] {
        const int n = round++;
        int gains[3] = {n % 64, 0, -(n % 64)};
        int temp = 0, tint = 0, hue = 0;
        unsigned time = 0, x = 0, y = 0, w = 0, hh = 0;
        unsigned short gain = 0, maxGain = 0;
        Kovalinder_put_Hue(h_, n % 90);
        Kovalinder_get_Hue(h_, &hue);
        Kovalinder_put_ExpoTime(h_, 2000u + static_cast<unsigned>(n % 7) * 1000u);
        Kovalinder_get_ExpoTime(h_, &time);
        Kovalinder_put_ExpoAGain(h_, static_cast<unsigned short>(100 + n % 50));
        Kovalinder_get_ExpoAGain(h_, &gain);
        Kovalinder_put_TempTint(h_, 6503 + n % 10, 1000);
        Kovalinder_get_TempTint(h_, &temp, &tint);
        Kovalinder_put_WhiteBalanceGain(h_, gains);
        Kovalinder_get_WhiteBalanceGain(h_, gains);
        Kovalinder_put_MaxAutoExpoTimeAGain(h_, 100000u + static_cast<unsigned>(n % 3), 300);
        Kovalinder_get_MaxAutoExpoTimeAGain(h_, &time, &maxGain);
        Kovalinder_put_AEAuxRect(h_, &aux);
        Kovalinder_put_Speed(h_, static_cast<unsigned short>(n % 2));
        Kovalinder_put_Contrast(h_, n % 20);
        Kovalinder_put_Temperature(h_, static_cast<unsigned short>(n % 100));
        if (n % 16 == 0) Kovalinder_put_Roi(h_, 0, 0, n % 32 ? 640 : 0, n % 32 ? 480 : 0);
        Kovalinder_get_Roi(h_, &x, &y, &w, &hh);
      });
  Kovalinder_Stop(h_);
  // The handle still works.
  EXPECT_EQ(Kovalinder_Load(h_, ini.c_str()), 0);
  EXPECT_EQ(Kovalinder_StartPullModeWithCallback(h_, nullptr, nullptr), 0);
  Kovalinder_Stop(h_);
  fs::remove_all(dir);
}

// Edits of the preset list through the named features beside exports and overwrites of
// it on another thread: each edit has the list to itself.
TEST_F(RacingCalls, PresetListEditsBesideItsReadersTakeTheirTurn) {
  const fs::path dir = fs::temp_directory_path() / ("kov-racing-presets-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string ini = (dir / "p.ini").string(), blob = (dir / "p.bin").string();
  ASSERT_EQ(Kovalinder_Load(h_, ini.c_str()), 0);
  Race(
      200,
      [&](int i) {
        Kovalinder_put_Str(h_, "PresetSave", ("p" + std::to_string(i)).c_str());
        Kovalinder_put_Str(h_, "PresetSave", ("q" + std::to_string(i)).c_str());
        Kovalinder_put_Int(h_, "PresetDelete", 0);
        Kovalinder_put_Int(h_, "PresetDelete", 0);
      },
      [&] {
        int count = 0;
        Kovalinder_put_Str(h_, "PresetExport", blob.c_str());
        if (Kovalinder_get_Int(h_, "Preset", &count) == 0 && count > 0) {
          Kovalinder_put_Int(h_, "PresetOverwrite", count - 1);
        }
      });
  int count = -1;
  EXPECT_EQ(Kovalinder_get_Int(h_, "Preset", &count), 0);
  EXPECT_EQ(Kovalinder_put_Str(h_, "PresetSave", "last"), 0);
  fs::remove_all(dir);
}

}  // namespace
