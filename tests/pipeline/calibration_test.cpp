/*
 * Checks how the flat field, dark field and fixed pattern corrections capture a map, apply it and
 * carry it through a file. Once arms a capture, Accumulate adds frames until the set count is
 * reached, and Snapshot hands the finished map out only after SetStatus(1). The static Apply then
 * needs nothing but that map and a frame, so a frame can be corrected while the object changes.
 * Import accepts a file only if it fits the size, kind and bit depth of its target. Small frames
 * with computed contents make the expected samples exact, and counters in the changed hooks show
 * which steps announce themselves.
 */
#include "pipeline/calibration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "imaging/bayer.h"

namespace kov::pipeline {
namespace {

namespace fs = std::filesystem;

// A scratch folder per test, removed afterwards.
class CalibrationFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kov-cal-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

template <class T>
struct Frame {
  int width, height, channels;
  std::vector<T> data;
  Frame(int w, int h, int c = 1, T fill = 0) : width(w), height(h), channels(c), data(size_t(w) * h * c, fill) {}
  // Samples lie row by row with interleaved channels and no padding: in an 8-wide frame of one
  // channel, (3, 2) is index 2 * 8 + 3 = 19.
  T& at(int x, int y, int c = 0) { return data[(size_t(y) * width + x) * channels + c]; }
  ImageView<T> view() { return {data.data(), width, height, channels}; }
  ImageView<const T> cview() const { return {data.data(), width, height, channels}; }
};

// A lens that darkens towards the corners, and a scene of one level per Bayer colour.
double Vignette(int x, int y) { return 1.0 - 0.03 * std::hypot(x - 3.5, y - 2.5); }
constexpr std::array<int, 3> kLevel{1000, 2400, 600};  // red, green, blue at 12 bits

// At brightness 1 the falloff runs from 0.979 beside the centre to 0.871 in the corners, so green
// peaks at 2349 and nothing clips at 12 bits. The cast drops the fraction.
Frame<uint16_t> VignettedScene(uint8_t bayer, double brightness) {
  Frame<uint16_t> f(8, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x)
      f.at(x, y) = static_cast<uint16_t>(kLevel[imaging::BayerColor(bayer, x, y)] * brightness * Vignette(x, y));
  return f;
}

TEST(Calibration, FlatFieldRemovesAKnownVignetting) {
  int changes = 0;
  FlatField<uint16_t> ffc(12, {.changed = [&] { ++changes; }});
  const FrameLayout layout{FrameKind::kBayer, 1};
  // 0xFF000000 plus n sets the number of frames to average, here 3, so the third Accumulate below
  // ends the capture and builds the map.
  ASSERT_EQ(ffc.SetStatus(0xFF000003), kOk);
  ASSERT_EQ(ffc.Once(), kOk);
  EXPECT_TRUE(ffc.capturing());
  for (int i = 0; i < 3; ++i) ffc.Accumulate(VignettedScene(1, 1.0).cview(), layout);
  EXPECT_EQ(changes, 3);  // announced after every added frame
  const auto st = ffc.state();
  EXPECT_TRUE(st.valid);
  EXPECT_FALSE(st.capturing);
  EXPECT_EQ(st.counter, 3);
  EXPECT_EQ(ffc.Snapshot(), nullptr);  // not applied until switched on
  ASSERT_EQ(ffc.SetStatus(1), kOk);

  // A darker exposure of the same scene comes out flat within each colour.
  auto frame = VignettedScene(1, 0.5);
  // A level of 1000 at half brightness reads 489 beside the centre and 435 in a corner, a spread
  // of 54 that the map has to remove. Gains captured at full brightness must fit here too, as they
  // correct ratios.
  const auto map = ffc.Snapshot();
  ASSERT_NE(map, nullptr);
  ASSERT_TRUE(FlatField<uint16_t>::Apply(*map, frame.cview(), frame.view(), false));
  std::array<int, 3> lo{99999, 99999, 99999}, hi{0, 0, 0};
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      const auto c = imaging::BayerColor(1, x, y);
      lo[c] = std::min<int>(lo[c], frame.at(x, y));
      hi[c] = std::max<int>(hi[c], frame.at(x, y));
    }
  for (int c = 0; c < 3; ++c) EXPECT_LE(hi[c] - lo[c], 2) << "colour " << c;
}

TEST(Calibration, DarkFieldDividesByTheFramesReallyAdded) {
  DarkField<uint8_t> dfc(8, {});
  const FrameLayout mono{};
  auto dark = [](int x, int y) { return (x * 7 + y * 3) % 20; };
  ASSERT_EQ(dfc.SetStatus(0xFF00000A), kOk);
  ASSERT_EQ(dfc.Once(), kOk);
  // Four frames of dark + 0..3, then the count is lowered: the fifth (dark + 4) builds
  // the map, averaged over five frames: dark + 2.
  for (int k = 0; k < 5; ++k) {
    // A dark level of 10 sums to 60 over the five frames and averages to 12; dividing by the count
    // of 2 set here would give 30. The divisor must therefore be the number of frames added.
    if (k == 4) {
      ASSERT_EQ(dfc.SetStatus(0xFF000002), kOk);
    }
    Frame<uint8_t> f(6, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) f.at(x, y) = static_cast<uint8_t>(dark(x, y) + k);
    dfc.Accumulate(f.cview(), mono);
  }
  ASSERT_TRUE(dfc.state().valid);
  ASSERT_EQ(dfc.SetStatus(1), kOk);

  Frame<uint8_t> scene(6, 4), out(6, 4);
  // Row 0 holds 1, below the map's lowest value of 2, where an unsigned 8-bit subtraction would
  // wrap to 255. The other rows sit exactly 100 above the map.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) scene.at(x, y) = static_cast<uint8_t>(y == 0 ? 1 : 100 + dark(x, y) + 2);
  ASSERT_TRUE(DarkField<uint8_t>::Apply(*dfc.Snapshot(), scene.cview(), out.view(), false));
  for (int x = 0; x < 6; ++x) EXPECT_EQ(out.at(x, 0), 0) << "a sample below its dark level floors at 0";
  for (int y = 1; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(out.at(x, y), 100);
  EXPECT_EQ(scene.at(0, 1), 100 + dark(0, 1) + 2) << "the source stays as it was";
}

TEST(Calibration, FixedPatternOffsetsClampToTheSampleRange) {
  FixedPattern<uint8_t> fpnc(8, {});
  Frame<uint8_t> flat(2, 2);
  flat.data = {100, 103, 97, 100};  // offsets 0, 3, -3, 0 from the mean of 100
  ASSERT_EQ(fpnc.Once(), kOk);
  fpnc.Accumulate(flat.cview(), {});
  ASSERT_EQ(fpnc.SetStatus(1), kOk);
  Frame<uint8_t> f(2, 2);
  // The offset is subtracted: 2 - 3 stops at 0, and 254 + 3 stops at 255 instead of wrapping to 1.
  f.data = {50, 2, 254, 7};
  ASSERT_TRUE(FixedPattern<uint8_t>::Apply(*fpnc.Snapshot(), f.cview(), f.view(), false));
  EXPECT_EQ(f.data, (std::vector<uint8_t>{50, 0, 255, 7}));
}

TEST(Calibration, StatusValues) {
  int changes = 0;
  DarkField<uint8_t> dfc(8, {.changed = [&] { ++changes; }});
  struct Case {
    uint32_t value;
    Status result;
  };
  // No map exists yet, so switching on is refused and a discard finds nothing. Under the top byte
  // 0xFF a frame count must lie in 1 to 255, so 0 and 256 fail, and a plain 2 is no command.
  for (const Case c :
       {Case{1, kUnexpected}, Case{0xFFFFFFFF, kFalse}, Case{0xFF000000, kInvalidArg}, Case{0xFF000100, kInvalidArg},
        Case{0xFE000005, kInvalidArg}, Case{2, kInvalidArg}, Case{0xFF0000FF, kOk}, Case{0, kOk}})
    EXPECT_EQ(dfc.SetStatus(c.value), c.result) << std::hex << c.value;
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(dfc.state().frames, 255);

  // A discard also ends a running capture, so that no sums of an old geometry survive.
  ASSERT_EQ(dfc.Once(), kOk);
  Frame<uint8_t> f(4, 2, 1, 9);
  dfc.Accumulate(f.cview(), {});
  // kFalse says that there was no finished map to drop, as only one of 255 frames had been added.
  // The capture ends all the same, and the next frame is ignored because nothing is armed.
  EXPECT_EQ(dfc.Discard(), kFalse);
  EXPECT_FALSE(dfc.capturing());
  dfc.Accumulate(f.cview(), {});
  EXPECT_EQ(dfc.state().counter, 0);
}

TEST(Calibration, AFrameKeepsItsSnapshotAcrossADiscard) {
  int changes = 0;
  DarkField<uint8_t> dfc(8, {.changed = [&] { ++changes; }});
  Frame<uint8_t> dark(4, 2, 1, 5);
  ASSERT_EQ(dfc.Once(), kOk);
  dfc.Accumulate(dark.cview(), {});
  ASSERT_EQ(dfc.SetStatus(1), kOk);
  // Snapshot shares the map with its caller, which keeps it alive after the discard drops it from
  // the object.
  const auto held = dfc.Snapshot();
  changes = 0;
  EXPECT_EQ(dfc.SetStatus(0xFFFFFFFF), kOk);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(dfc.Snapshot(), nullptr);
  EXPECT_EQ(dfc.SetStatus(1), kUnexpected);
  // The frame that took the map before the discard still corrects with it...
  Frame<uint8_t> f(4, 2, 1, 20);
  ASSERT_TRUE(DarkField<uint8_t>::Apply(*held, f.cview(), f.view(), false));
  EXPECT_EQ(f.at(3, 1), 15);
  // ...but a map never corrects a frame of another geometry.
  Frame<uint8_t> other(2, 4, 1, 20);
  // 2 x 4 has as many samples as 4 x 2, so Apply has to compare width and height and not just the
  // sample count.
  EXPECT_FALSE(DarkField<uint8_t>::Apply(*held, other.cview(), other.view(), false));
  EXPECT_EQ(other.at(0, 0), 20);
}

// Frames correct while another thread switches, discards and imports: each frame is
// corrected by one whole map or not at all, never by a mix.
TEST_F(CalibrationFiles, FramesRaceWithSettersCleanly) {
  DarkField<uint8_t> dfc(8, {});
  // Each map is level throughout, so a frame of 100 becomes 97 or 93 in every sample, and two maps
  // within one frame would show as unequal samples.
  for (uint8_t level : {3, 7}) {
    DarkField<uint8_t> source(8, {});
    ASSERT_EQ(source.Once(), kOk);
    source.Accumulate(Frame<uint8_t>(32, 16, 1, level).cview(), {});
    ASSERT_EQ(source.Export(Path(level == 3 ? "three.dfc" : "seven.dfc"), 32, 16), kOk);
  }
  ASSERT_EQ(dfc.Import(Path("three.dfc"), 32, 16, {}), kOk);
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::thread frames([&] {
    Frame<uint8_t> f(32, 16);
    while (!done.load()) {
      // The correction works in place, so without a refill each round would subtract from the last
      // result.
      std::fill(f.data.begin(), f.data.end(), 100);
      if (const auto map = dfc.Snapshot()) DarkField<uint8_t>::Apply(*map, f.cview(), f.view(), false);
      if (std::any_of(f.data.begin(), f.data.end(), [&](uint8_t v) { return v != f.data[0]; })) ++mixed;
    }
  });
  for (int i = 0; i < 300; ++i) {
    // The results depend on the round and are not checked: after a discard this call finds no map
    // and is refused, and the import below brings one for the next round.
    dfc.SetStatus(1);
    dfc.Import(Path(i % 2 ? "three.dfc" : "seven.dfc"), 32, 16, {});
    if (i % 7 == 0) dfc.Discard();
  }
  done = true;
  frames.join();
  EXPECT_EQ(mixed.load(), 0);
}

TEST_F(CalibrationFiles, MapsSurviveExportAndImport) {
  const FrameLayout layout{FrameKind::kBayer, 2};
  FlatField<uint16_t> ffc(12, {});
  ASSERT_EQ(ffc.Once(), kOk);
  ffc.Accumulate(VignettedScene(2, 1.0).cview(), layout);
  ASSERT_EQ(ffc.Export(Path("flat.ffc"), 8, 6), kOk);
  ASSERT_EQ(ffc.Export(Path("flat.RAW"), 8, 6), kOk);
  // A header of 25 bytes and one 32-bit gain per pixel make 217 bytes. The raw form has no header
  // and 16 bits per pixel, 96 bytes, and its import works the gains out again.
  EXPECT_EQ(fs::file_size(Path("flat.ffc")), 25u + 8 * 6 * 4);
  EXPECT_EQ(fs::file_size(Path("flat.RAW")), 8u * 6 * 2);
  EXPECT_EQ(ffc.Export(Path("flat.ffc"), 8, 4), kUnexpected) << "another size than the map's";

  for (const char* name : {"flat.ffc", "flat.RAW"}) {
    int changes = 0;
    FlatField<uint16_t> again(12, {.changed = [&] { ++changes; }});
    ASSERT_EQ(again.Import(Path(name), 8, 6, layout), kOk) << name;
    EXPECT_EQ(changes, IsRawPath(name) ? 2 : 1) << name;
    EXPECT_FALSE(again.state().enabled) << "an import never switches the correction on";
    ASSERT_EQ(again.SetStatus(1), kOk);
    ASSERT_EQ(ffc.SetStatus(1), kOk);
    EXPECT_EQ(again.Snapshot()->values, ffc.Snapshot()->values) << name;
  }

  // The same file a second time replaces the map without an announcement.
  int changes = 0;
  FlatField<uint16_t> twice(12, {.changed = [&] { ++changes; }});
  EXPECT_EQ(twice.Import(Path("flat.ffc"), 8, 6, layout), kOk);
  EXPECT_EQ(twice.Import(Path("flat.ffc"), 8, 6, layout), kFalse);
  EXPECT_EQ(changes, 1);
}

TEST_F(CalibrationFiles, AFailedImportKeepsTheOldMap) {
  const FrameLayout layout{FrameKind::kBayer, 1};
  FlatField<uint16_t> ffc(12, {});
  ASSERT_EQ(ffc.Once(), kOk);
  ffc.Accumulate(VignettedScene(1, 1.0).cview(), layout);
  ASSERT_EQ(ffc.Export(Path("good.ffc"), 8, 6), kOk);
  ASSERT_EQ(ffc.SetStatus(1), kOk);
  // The pointer is kept and not a copy of the values, so the comparison at the end proves that the
  // very same map is still published.
  const auto before = ffc.Snapshot();

  // The damaged files miss by a single byte: one short of the last gain, 24 of the 25 header
  // bytes, and a raw file one too long. A length check that is off by one would let them through.
  fs::copy_file(Path("good.ffc"), Path("short.ffc"));
  fs::resize_file(Path("short.ffc"), fs::file_size(Path("good.ffc")) - 1);
  fs::copy_file(Path("good.ffc"), Path("header.ffc"));
  fs::resize_file(Path("header.ffc"), 24);
  std::ofstream(Path("long.raw"), std::ios::binary) << std::string(8 * 6 * 2 + 1, '\x10');
  std::ofstream(Path("black.raw"), std::ios::binary) << std::string(8 * 6 * 2, '\0');
  FlatField<uint8_t> eightBit(8, {});

  EXPECT_EQ(ffc.Import(Path("short.ffc"), 8, 6, layout), kInvalidArg);
  EXPECT_EQ(ffc.Import(Path("header.ffc"), 8, 6, layout), kInvalidArg);
  EXPECT_EQ(ffc.Import(Path("good.ffc"), 8, 4, layout), kInvalidArg);
  EXPECT_EQ(ffc.Import(Path("missing.ffc"), 8, 6, layout), kInvalidArg);
  EXPECT_EQ(ffc.Import(Path("long.raw"), 8, 6, layout), kInvalidArg);
  EXPECT_EQ(ffc.Import(Path("black.raw"), 8, 6, layout), kInvalidArg) << "no flat field from a black frame";
  EXPECT_EQ(eightBit.Import(Path("good.ffc"), 8, 6, layout), kInvalidArg) << "bit depth 12 into an 8-bit pipeline";
  // Size and depth match the file here, so only the kind can cause the refusal.
  EXPECT_EQ(DarkField<uint16_t>(12, {}).Import(Path("good.ffc"), 8, 6, layout), kInvalidArg) << "another kind";
  EXPECT_EQ(ffc.Snapshot(), before);
  EXPECT_TRUE(ffc.state().valid);
}

// Gains from a file can be far above what a capture builds; their product with a
// sample is taken wide, so it saturates instead of wrapping.
TEST_F(CalibrationFiles, LargeImportedGainsSaturate) {
  // 4096 is a gain of 1, so the first gain is 65536. Times the sample 16 it makes exactly 2^32,
  // which is 0 in 32 bits: without the wide product the pixel would turn black instead of 255.
  const std::vector<uint32_t> gains{0x10000000, 4096};
  const std::span<const uint8_t> plane(reinterpret_cast<const uint8_t*>(gains.data()), 8);
  ASSERT_EQ(WriteCalibrationFile(Path("big.ffc"), {CalibrationKind::FlatField, 2, 1, 8}, {&plane, 1}), kOk);
  FlatField<uint8_t> ffc(8, {});
  ASSERT_EQ(ffc.Import(Path("big.ffc"), 2, 1, {}), kOk);
  ASSERT_EQ(ffc.SetStatus(1), kOk);
  Frame<uint8_t> f(2, 1);
  f.data = {16, 77};
  ASSERT_TRUE(FlatField<uint8_t>::Apply(*ffc.Snapshot(), f.cview(), f.view(), false));
  EXPECT_EQ(f.data, (std::vector<uint8_t>{255, 77}));
}

// Colour frames: padded rows of BGR pixels in, planes red, green, blue out.
TEST_F(CalibrationFiles, ColourPlanesAreRedGreenBlue) {
  const FrameLayout bgr{FrameKind::kColour, 0, true};
  DarkField<uint8_t> dfc(8, {});
  std::vector<uint8_t> rows(2 * 8, 0xEE);  // 2 x 2 pixels, rows padded from 6 to 8 bytes
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      rows[size_t(y) * 8 + size_t(x) * 3 + 0] = 1;  // blue
      rows[size_t(y) * 8 + size_t(x) * 3 + 1] = 2;
      rows[size_t(y) * 8 + size_t(x) * 3 + 2] = 3;  // red
    }
  ASSERT_EQ(dfc.Once(), kOk);
  // The stride of 8 makes the capture skip two padding bytes per row; a stride of 6 would mix 0xEE
  // into the second row.
  dfc.Accumulate(ImageView<const uint8_t>(rows.data(), 2, 2, 3, 8), bgr);
  ASSERT_EQ(dfc.Export(Path("dark.dfc"), 2, 2), kOk);
  std::ifstream in(Path("dark.dfc"), std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(file.size(), 25u + 3 * 4);
  EXPECT_EQ(file[24], 8);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 25, file.end()),
            (std::vector<uint8_t>{3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1}));

  ASSERT_EQ(dfc.SetStatus(1), kOk);
  std::vector<uint8_t> frame(rows.size(), 10);
  ImageView<uint8_t> view(frame.data(), 2, 2, 3, 8);
  // Source and target are the same view. The last argument says that blue comes first, so the
  // red-first planes are matched back to the bytes: 10 - 1, 10 - 2, 10 - 3.
  ASSERT_TRUE(DarkField<uint8_t>::Apply(*dfc.Snapshot(), view, view, true));
  EXPECT_EQ((std::vector<uint8_t>(frame.begin(), frame.begin() + 6)), (std::vector<uint8_t>{9, 8, 7, 9, 8, 7}));
  EXPECT_EQ(frame[6], 10) << "row padding is not touched";
}

}  // namespace
}  // namespace kov::pipeline
