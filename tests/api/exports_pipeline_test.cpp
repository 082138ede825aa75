/*
 * Checks the export that turns frames into a file of per-pixel gains, and the two conversions
 * between white balance gains and temperature with tint. Each file test works in a folder of its
 * own; it writes through the export, then reads the file back with a helper that checks the header
 * and returns the gains, where 4096 means a factor of one. The conversion tests touch no files and
 * use 256 for a factor of one.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kovalinder.h"

namespace {

namespace fs = std::filesystem;

// kInvalidArg also covers a path that cannot be opened; kFail is for a file that opens but does
// not take the data.
constexpr auto kInvalidArg = static_cast<KovalinderStatus>(0x80070057);
constexpr auto kFail = static_cast<KovalinderStatus>(0x80004005);

class FfcFileExport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("kov-ffcfile-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  // The gains of a written file, after checking its header.
  std::vector<uint32_t> Gains(const std::string& path, unsigned width, unsigned height, uint8_t bits) const {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(file.size(), 25u + 4 * width * height);
    // Stops here on a wrong size, since the copies below would read past the end of a short file.
    // The header is 16 + 4 + 4 + 1 = 25 bytes, so a 4 x 3 file has 25 + 48 = 73.
    if (file.size() != 25u + 4 * width * height) return {};
    const uint8_t magic[16] = {0x16, 0x97, 0x9B, 0x49, 0x41, 0xA2, 0xE8, 0x4E,
                               0xB1, 0x9F, 0x9F, 0xB4, 0xE9, 0x0F, 0xE5, 0x17};
    EXPECT_EQ(std::memcmp(file.data(), magic, 16), 0);
    uint32_t w, h;
    std::memcpy(&w, &file[16], 4);
    std::memcpy(&h, &file[20], 4);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    EXPECT_EQ(file[24], bits);
    std::vector<uint32_t> gains(width * height);
    // Copied rather than read in place, because the gains start at byte 25, which is not aligned
    // for 32-bit values.
    std::memcpy(gains.data(), &file[25], gains.size() * 4);
    return gains;
  }
  fs::path dir_;
};

TEST_F(FfcFileExport, EvenFramesGiveUnityGains) {
  const std::vector<uint8_t> a(12, 100), b(12, 100);
  const void* frames[] = {a.data(), b.data()};
  // Every pixel averages 100 and so does the whole image: 100 / 100 * 4096 = 4096.
  ASSERT_EQ(Kovalinder_FfcFile(frames, 2, 4, 3, 0, 8, Path("even.ffc").c_str()), 0);
  EXPECT_EQ(Gains(Path("even.ffc"), 4, 3, 8), std::vector<uint32_t>(12, 4096));
}

// "GBRG": G B on even rows, R G on odd rows. The two greens average together; red and
// blue each have only themselves. 16-bit samples, and a zero sum taken as 1 and capped.
TEST_F(FfcFileExport, BayerCodesGroupPixelsByColour) {
  const std::vector<uint16_t> frame{100, 50, 0, 300};  // G B / R G
  const void* frames[] = {frame.data()};
  // The first letter sits in the lowest byte and belongs to the top left pixel.
  const unsigned gbrg = 'G' | 'B' << 8 | 'R' << 16 | 'G' << 24;
  // Red has no signal: refused.
  EXPECT_EQ(Kovalinder_FfcFile(frames, 1, 2, 2, gbrg, 12, Path("nored.ffc").c_str()), kInvalidArg);
  EXPECT_FALSE(fs::exists(Path("nored.ffc")));
  // As one colour: mean 112.5; the zero pixel counts as 1.
  ASSERT_EQ(Kovalinder_FfcFile(frames, 1, 2, 2, 0x59595959, 12, Path("one.ffc").c_str()), 0);
  // Each gain is mean / pixel * 4096: 112.5 / 100 gives 4608, 112.5 / 50 gives 9216, 112.5 / 1
  // gives 460800 and 112.5 / 300 gives 1536.
  EXPECT_EQ(Gains(Path("one.ffc"), 2, 2, 12), (std::vector<uint32_t>{4608, 9216, 460800, 1536}));
  const std::vector<uint16_t> lit{100, 50, 70, 300};
  const void* litFrames[] = {lit.data()};
  ASSERT_EQ(Kovalinder_FfcFile(litFrames, 1, 2, 2, gbrg, 12, Path("bayer.ffc").c_str()), 0);
  // The greens average 200, so 100 gets 8192 and 300 gets 2730.67, cut to 2730. Blue and red each
  // equal their own mean and get 4096.
  EXPECT_EQ(Gains(Path("bayer.ffc"), 2, 2, 12), (std::vector<uint32_t>{8192, 4096, 4096, 2730}));
}

TEST_F(FfcFileExport, RefusesBadArgumentsAndReportsFailedWrites) {
  const std::vector<uint8_t> frame(4, 0), lit(4, 9);
  const void* black[] = {frame.data()};
  const void* withNull[] = {lit.data(), nullptr};
  const void* good[] = {lit.data()};
  const std::string path = Path("x.ffc");
  EXPECT_EQ(Kovalinder_FfcFile(black, 1, 2, 2, 0, 8, path.c_str()), kInvalidArg);
  EXPECT_EQ(Kovalinder_FfcFile(withNull, 2, 2, 2, 0, 8, path.c_str()), kInvalidArg);
  EXPECT_EQ(Kovalinder_FfcFile(nullptr, 1, 2, 2, 0, 8, path.c_str()), kInvalidArg);
  EXPECT_EQ(Kovalinder_FfcFile(good, 0, 2, 2, 0, 8, path.c_str()), kInvalidArg);
  EXPECT_EQ(Kovalinder_FfcFile(good, 1, 0, 2, 0, 8, path.c_str()), kInvalidArg);
  EXPECT_EQ(Kovalinder_FfcFile(good, 1, 2, 2, 0, 0, path.c_str()), kInvalidArg);
  EXPECT_EQ(Kovalinder_FfcFile(good, 1, 2, 2, 0, 8, nullptr), kInvalidArg);
  // The pixel count is 2 to the power 32, which wraps to 0 in 32 bits. The frame holds only 4
  // bytes, so the size must be refused before any pixel is read.
  EXPECT_EQ(Kovalinder_FfcFile(good, 1, 0x10000, 0x10000, 0, 8, path.c_str()), kInvalidArg);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(Kovalinder_FfcFile(good, 1, 2, 2, 0, 8, Path("no/such/dir.ffc").c_str()), kInvalidArg);
  // Every byte is refused by the device: the flush fails, and the call says so.
  if (fs::exists("/dev/full")) {
    EXPECT_EQ(Kovalinder_FfcFile(good, 1, 2, 2, 0, 8, "/dev/full"), kFail);
  }
}

TEST(WhiteBalanceExports, ConvertBetweenGainsAndTemperature) {
  // The order is red, green, blue.
  const int gains[3] = {300, 256, 200};
  int temperature = 0, tint = 0;
  EXPECT_EQ(Kovalinder_Gain2TempTint(gains, &temperature, &tint), 0);
  EXPECT_EQ(temperature, 8826);
  EXPECT_EQ(tint, 997);
  const int green[3] = {256, 40, 256};
  // The outputs are overwritten even though the call is refused, so a caller must look at the
  // status before using them.
  EXPECT_EQ(Kovalinder_Gain2TempTint(green, &temperature, &tint), kInvalidArg);
  EXPECT_LT(tint, 200) << "written even when out of range";
  EXPECT_EQ(Kovalinder_Gain2TempTint(nullptr, &temperature, &tint), kInvalidArg);
  EXPECT_EQ(Kovalinder_Gain2TempTint(gains, nullptr, &tint), kInvalidArg);
  EXPECT_EQ(Kovalinder_Gain2TempTint(gains, &temperature, nullptr), kInvalidArg);

  int out[3] = {0, 0, 0};
  // The neutral point: this temperature and tint give a factor of one for all three colours.
  Kovalinder_TempTint2Gain(6503, 1000, out);
  EXPECT_EQ(out[0], 256);
  EXPECT_EQ(out[1], 256);
  EXPECT_EQ(out[2], 256);
  Kovalinder_TempTint2Gain(4000, 1000, nullptr);  // does nothing
  Kovalinder_TempTint2Gain(4000, 1000, out);
  EXPECT_GT(out[2], out[0]) << "warm light needs more blue";
}

}  // namespace
