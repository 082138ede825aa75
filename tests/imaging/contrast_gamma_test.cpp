/*
 * Checks the lookup tables that CalcLut builds from contrast, brightness, gamma and an optional
 * tone curve, and how UpdateLut decides where such a table goes. A CurveTarget selects either the
 * pipeline's own table, which gets no tone curve, or a table for the camera, built at the camera's
 * depth and described by the returned CameraCurve. The last two tests read CalcLut's table dump
 * back from a log file; they change the global flags and put them back before they assert.
 */
#include "imaging/contrast_gamma.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/flags.h"
#include "base/log.h"

namespace kov::imaging {
namespace {

struct Entry {
  size_t index;
  int value;
};

struct CurveCase {
  const char* name;
  int bits;
  CurveParams params;
  std::vector<Entry> entries;
};

TEST(ContrastGamma, TableEntriesForContrastBrightnessAndGamma) {
  // Contrast 255 doubles the distance from the middle: 128 + 2 x (65 - 128) = 2 at 8 bits, 2048 +
  // 2 x (1100 - 2048) = 152 at 12. Negative brightness scales down, 255 x 127 / 255 = 127;
  // positive brightness divides, 126 x 255 / 127 = 252.99, cut to 252. Gamma is an exponent in
  // hundredths: 200 squares, so 255 x (128 / 255)^2 = 64.25 gives 64, and 50 takes the square
  // root, so entry 64 becomes 127.
  const CurveCase cases[] = {
      {"contrast 255",
       8,
       {.contrast = 255},
       {{0, 0}, {64, 0}, {65, 2}, {128, 128}, {191, 254}, {192, 255}, {255, 255}}},
      {"contrast 100", 8, {.contrast = 100}, {{0, 0}, {128, 128}, {255, 255}}},
      {"brightness -128", 8, {.brightness = -128}, {{0, 0}, {255, 127}}},
      {"brightness 255", 8, {.brightness = 255}, {{0, 0}, {1, 255}, {128, 255}, {255, 255}}},
      {"brightness 128", 8, {.brightness = 128}, {{0, 0}, {1, 2}, {126, 252}, {128, 255}}},
      {"gamma 200", 8, {.gamma = 200}, {{1, 0}, {128, 64}, {255, 255}}},
      {"gamma 50", 8, {.gamma = 50}, {{1, 15}, {64, 127}}},
      // The contrast and brightness divisors stay 255 at every depth.
      {"12-bit contrast 255",
       12,
       {.contrast = 255},
       {{1024, 0}, {1100, 152}, {2048, 2048}, {3000, 3952}, {4095, 4095}}},
      {"other contrast formula", 8, {.contrast = 255, .contrastMode = 1}, {{0, 0}, {128, 0}, {255, 128}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One entry for each possible sample, 256 at 8 bits and 4096 at 12.
    std::vector<uint16_t> table(size_t{1} << c.bits);
    // The cast gives the null pointer an element type; a null curve means that no tone curve is
    // applied.
    CalcLut(std::span<uint16_t>(table), c.bits, c.params, static_cast<const uint16_t*>(nullptr));
    for (const Entry& e : c.entries) EXPECT_EQ(table[e.index], e.value) << "entry " << e.index;
    // None of these settings may reverse the order of two samples, so the table must not fall
    // anywhere, not just at the listed entries.
    for (size_t i = 1; i < table.size(); ++i) ASSERT_LE(table[i - 1], table[i]) << i;
  }
}

TEST(ContrastGamma, UniformTablesAtTheExtremesAndTheIdentityAtTheDefaults) {
  ValueTable<uint8_t> t{};
  CalcLut(std::span<uint8_t>(t), 8, {}, static_cast<const uint8_t*>(nullptr));
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i);
  // At -255 the contrast slope is 0, so each entry lands on the middle value.
  CalcLut(std::span<uint8_t>(t), 8, {.contrast = -255}, static_cast<const uint8_t*>(nullptr));
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], 128) << i;
  CalcLut(std::span<uint8_t>(t), 8, {.brightness = -255}, static_cast<const uint8_t*>(nullptr));
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], 0) << i;
}

TEST(ContrastGamma, ToneCurveIsAppliedLast) {
  ValueTable<uint8_t> curve{};
  for (int i = 0; i < 256; ++i) curve[i] = static_cast<uint8_t>(255 - i);
  ValueTable<uint8_t> t{};
  CalcLut(std::span<uint8_t>(t), 8, {.gamma = 200}, curve.data());
  // Gamma turns 128 into 64 and the inverting curve then gives 191. In the other order the curve
  // would give 127 first, and gamma would make that 63.
  EXPECT_EQ(t[128], 255 - 64);
  EXPECT_EQ(t[0], 255);
}

// The table goes to the camera when the camera applies its own.
TEST(ContrastGamma, CameraTableCarriesTheToneCurveAtTheCameraDepth) {
  auto lut8 = std::make_unique<ValueTable<uint8_t>>();
  auto lut16 = std::make_unique<ValueTable<uint16_t>>();
  auto work = std::make_unique<CurveWorkspace>();

  // Software path: the pipeline's own table, no tone curve, nothing for the camera.
  const CameraCurve none = UpdateLut<uint8_t>({.flagWord = kToneFixedFlag}, 8, {.gamma = 200}, *lut8, *work);
  // cameraTable is not set, so the tone flag has no effect and entry 128 holds the gamma result
  // alone.
  EXPECT_EQ(none.table, nullptr);
  EXPECT_EQ((*lut8)[128], 64);

  // Eight-bit pipeline, 12-bit camera table with the computed curve.
  const CurveTarget filmic{.cameraTable = true, .curveCapable = true, .cameraBits = 12, .flagWord = kToneFilmicFlag};
  // The 9s mark the pipeline's table: entry 5 shows below that a 12-bit camera table, whose
  // entries do not fit in 8 bits, is built elsewhere.
  lut8->fill(9);
  const CameraCurve wide = UpdateLut<uint8_t>(filmic, 8, {}, *lut8, *work);
  ASSERT_EQ(wide.bits, 12);
  ASSERT_EQ(wide.entryBytes, 2);
  // The element type follows entryBytes. The entries are read before the next UpdateLut call gets
  // the same workspace.
  const auto* table = static_cast<const uint16_t*>(wide.table);
  EXPECT_EQ(table[0], 16);
  EXPECT_EQ(table[2048], 3193);
  EXPECT_EQ((*lut8)[5], 9);

  // The fixed curve at 8 bits, and none at all on a model that takes no curve.
  const CurveTarget fixed8{.cameraTable = true, .cameraCurve = true, .cameraBits = 8, .flagWord = kToneFixedFlag};
  const CameraCurve narrow = UpdateLut<uint8_t>(fixed8, 8, {}, *lut8, *work);
  // An 8-bit camera table fits the pipeline's own table and is built there. The default parameters
  // give the identity, so what remains is the tone curve itself.
  EXPECT_EQ(narrow.table, lut8->data());
  EXPECT_EQ(*lut8, kFixedToneTable8);
  CurveTarget plain = fixed8;
  plain.cameraCurve = false;
  UpdateLut<uint8_t>(plain, 8, {}, *lut8, *work);
  EXPECT_EQ((*lut8)[100], 100);

  // Sixteen-bit pipeline: the application's 8-bit curve read as 8-bit entries.
  ValueTable<uint8_t> curve8{};
  for (int i = 0; i < 256; ++i) curve8[i] = static_cast<uint8_t>(255 - i);
  const CurveTarget app8{.cameraTable = true, .curveCapable = true, .cameraBits = 8, .curve8 = curve8.data()};
  const CameraCurve from16 = UpdateLut<uint16_t>(app8, 12, {}, *lut16, *work);
  // The entry size follows the pipeline's type, not the camera's depth: the 8-bit values sit in
  // 16-bit entries. The table's scale comes from cameraBits, not from the 12 passed in, so entry
  // 200 is 255 - 200 = 55.
  EXPECT_EQ(from16.entryBytes, 2);
  EXPECT_EQ((*lut16)[0], 255);
  EXPECT_EQ((*lut16)[200], 55);

  // And its 16-bit curve cut down to a 10-bit camera table.
  std::vector<uint16_t> curve16(65536);
  for (size_t i = 0; i < curve16.size(); ++i) curve16[i] = static_cast<uint16_t>(i / 2);
  const CurveTarget app16{.cameraTable = true, .curveCapable = true, .cameraBits = 10, .curve16 = curve16.data()};
  const CameraCurve ten = UpdateLut<uint16_t>(app16, 12, {}, *lut16, *work);
  EXPECT_EQ(ten.bits, 10);
  EXPECT_EQ(ten.table, lut16->data());
  // Entry 1023 is scaled up to 1023 x 64 = 65472 to index the 16-bit curve, which gives 32736;
  // dropping six bits leaves 511.
  EXPECT_EQ((*lut16)[1023], (1023 * 64 / 2) >> 6);
}

// Captures the log lines written while it lives.
class LogCapture {
 public:
  // The process id keeps test processes that run side by side from writing to the same file.
  LogCapture() : path_(testing::TempDir() + "curve_log_" + std::to_string(getpid()) + ".txt") {
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a constructor.
    EXPECT_EQ(log::OpenFile(path_.c_str()), kOk);
  }
  ~LogCapture() { std::remove(path_.c_str()); }
  // The log is closed before the file is read, so that the lines are complete. The destructor only
  // deletes the file, so a test has to call this to detach the log from it.
  std::vector<std::string> Close() {
    log::Close();
    std::vector<std::string> lines;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::string path_;
};

TEST(ContrastGamma, LutDumpWritesSixteenLinesOfSixteenValuesWithVerboseOutput) {
  const uint32_t saved = Flags();
  SetFlags(flag::kLogVerbose | flag::kLogLut | flag::kUsbTrace);
  LogCapture capture;
  ValueTable<uint8_t> t{};
  CalcLut(std::span<uint8_t>(t), 8, {}, static_cast<const uint8_t*>(nullptr));
  const auto lines = capture.Close();
  // Restored ahead of the first ASSERT, which would leave the test on failure and let the flags
  // leak into later tests.
  SetFlags(saved);
  // One line of parameters and 256 / 16 = 16 lines of values; the last of them starts at 15 x 16 =
  // 240.
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_NE(lines[0].find("CalcLut: bitdepth = 8, con = 0, bri = 0, gmm = 100, curve = 0, max = 255"),
            std::string::npos);
  EXPECT_NE(lines[1].find("CalcLut: 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15"), std::string::npos);
  EXPECT_NE(lines[16].find("CalcLut: 240, 241,"), std::string::npos);
}

TEST(ContrastGamma, LutDumpNeedsVerboseOutput) {
  const uint32_t saved = Flags();
  // kLogLut alone is not enough: with kLogDebug in place of kLogVerbose the same call writes no
  // line.
  SetFlags(flag::kLogDebug | flag::kLogLut);
  LogCapture capture;
  ValueTable<uint8_t> t{};
  CalcLut(std::span<uint8_t>(t), 8, {}, static_cast<const uint8_t*>(nullptr));
  const auto lines = capture.Close();
  SetFlags(saved);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace kov::imaging
