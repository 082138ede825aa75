#include "pipeline/white_balance.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "imaging/bayer.h"
#include "imaging/raw_stages.h"
#include "pipeline/color_locus.h"

namespace kov::pipeline {
namespace {

// A grey scene seen through a tinted filter, as a 12-bit RGGB mosaic stored bottom-up.
struct Mosaic {
  static constexpr int kW = 32, kH = 24;
  std::vector<uint16_t> px = std::vector<uint16_t>(kW * kH);
  ImageView<uint16_t> view() { return {px.data(), kW, kH}; }
  explicit Mosaic(std::array<int, 3> level) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) px[size_t(y * kW + x)] = uint16_t(level[imaging::BayerColor(1, x, y)]);
  }
  std::array<double, 3> means() {
    std::array<double, 3> sum{}, n{};
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int c = imaging::BayerColor(1, x, y);
        sum[c] += px[size_t(y * kW + x)];
        n[c] += 1;
      }
    return {sum[0] / n[0], sum[1] / n[1], sum[2] / n[2]};
  }
};

const MeasureFrame kWhole{.width = Mosaic::kW, .height = Mosaic::kH};
constexpr WbRect kAll{0, 0, Mosaic::kW, Mosaic::kH};

TEST(WhiteBalance, OneShotMakesATintedGreyNeutral) {
  for (const auto mode : {WbMode::kTempTint, WbMode::kRgbGains}) {
    Mosaic m({1200, 2000, 1500});
    WbState wb{.mode = mode};
    if (mode == WbMode::kRgbGains) wb.gains = {128, 128, 128};
    BalanceRequests requests;
    requests.RequestAwb();
    ASSERT_EQ(requests.AwbDue(0, 0, false), BalanceStep::kMeasure);
    const auto sums = MeasureBayer<uint16_t>("WBInitRaw", m.view(), kAll, kWhole, 1, 4095);
    ASSERT_TRUE(sums);
    AwbFromSums(wb, *sums);
    const auto applied = BuildWbTables<uint16_t>(wb.gains, wb.initial, 12, false);
    ASSERT_TRUE(applied.tables->active);
    imaging::RawLut<uint16_t>(1, applied.tables->pointers(), m.view());
    const auto after = m.means();
    // Temperature/tint snaps to the locus, so it lands close rather than exact.
    const double tolerance = mode == WbMode::kTempTint ? 0.03 : 0.01;
    EXPECT_NEAR(after[0] / after[1], 1.0, tolerance) << int(mode);
    EXPECT_NEAR(after[2] / after[1], 1.0, tolerance) << int(mode);
    EXPECT_EQ(requests.AwbDue(0, 10, false), BalanceStep::kNone);
  }
}

TEST(WhiteBalance, TablesFollowTheGainProducts) {
  // Equal products: tables off, unity pushed to a camera's own processor.
  const auto equal = BuildWbTables<uint8_t>({300, 300, 300}, {256, 256, 256}, 8, true);
  EXPECT_FALSE(equal.tables->active);
  EXPECT_EQ(equal.cameraGains, (std::array<int32_t, 3>{256, 256, 256}));

  // Blue gain of half: the others are raised to double it, saturating at the top.
  const auto half = BuildWbTables<uint8_t>({128, 128, 64}, {256, 256, 256}, 8, true);
  const auto& t = half.tables->table;
  EXPECT_TRUE(half.tables->active);
  EXPECT_EQ(t[0][100], 200);
  EXPECT_EQ(t[0][200], 255);
  EXPECT_EQ(t[2][100], 100);
  EXPECT_EQ(half.cameraGains, (std::array<int32_t, 3>{512, 512, 256}));

  // A zero product: identity, still marked active.
  const auto zero = BuildWbTables<uint16_t>({0, 256, 300}, {256, 256, 256}, 12, false);
  EXPECT_TRUE(zero.tables->active);
  EXPECT_EQ(zero.tables->table[2][1234], 1234);
  EXPECT_FALSE(zero.cameraGains);

  // Samples above the bit depth clamp to the top entry rather than pass unbalanced.
  const auto twelve = BuildWbTables<uint16_t>({512, 256, 256}, {256, 256, 256}, 12, false);
  EXPECT_EQ(twelve.tables->table[1][4095], 4095);
  EXPECT_EQ(twelve.tables->table[1][5000], 4095);
  EXPECT_EQ(twelve.tables->table[0][60000], 4095);
}

TEST(WhiteBalance, PublishedTablesStayWithTheirReader) {
  WbTablesSlot<uint8_t> slot;
  slot.Publish(BuildWbTables<uint8_t>({256, 256, 128}, {256, 256, 256}, 8, false).tables);
  const auto held = slot.Snapshot();
  slot.Publish(BuildWbTables<uint8_t>({256, 256, 256}, {256, 256, 256}, 8, false).tables);
  EXPECT_TRUE(held->active);
  EXPECT_EQ(held->table[0][50], 100);
  EXPECT_FALSE(slot.Snapshot()->active);
}

ChannelSums Sums(std::array<double, 3> mean, uint32_t n = 100) {
  return {.count = {n, n, n}, .sum = {mean[0] * n, mean[1] * n, mean[2] * n}};
}

TEST(WhiteBalance, GainsFromSumsKeepTheirLimits) {
  // All black: unity.
  WbState wb;
  AwbFromSums(wb, Sums({0, 0, 0}));
  EXPECT_EQ(wb.gains, (std::array<int32_t, 3>{256, 256, 256}));
  EXPECT_EQ(wb.temperature, kNeutralTemperature);

  // Blue all 0 under green: red and blue saturate and the locus clamps.
  WbState sat{.mode = WbMode::kRgbGains};
  const auto saved = AwbFromSums(sat, Sums({50, 80, 0}));
  EXPECT_EQ(sat.gains, (std::array<int32_t, 3>{128, 0, 128}));
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[1].key, "WBGainG");
  EXPECT_EQ(saved[1].value, -128);

  // RGB mode: the largest gain becomes 128, never more, rounded to nearest.
  WbState rgb{.mode = WbMode::kRgbGains};
  AwbFromSums(rgb, Sums({100, 150, 200}));
  EXPECT_EQ(rgb.gains, (std::array<int32_t, 3>{128, 85, 64}));

  // Temperature/tint mode off the locus: clamped, then gains from the clamped values.
  WbState tt;
  const auto keys = AwbFromSums(tt, Sums({10, 200, 10}));
  EXPECT_EQ(tt.tint, kMinTint);
  EXPECT_EQ(tt.gains, TempTintToGains(tt.temperature, tt.tint));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].key, "WhiteBalanceTemp");
  EXPECT_EQ(keys[1].value, kMinTint);

  // Initial gains are a second factor that the measurement divides out.
  WbState initial{.initial = {512, 256, 256}};
  AwbFromSums(initial, Sums({50, 100, 100}));
  EXPECT_EQ(initial.gains, (std::array<int32_t, 3>{256, 256, 256}));
}

TEST(BlackBalance, OffsetsAreTruncatedMeans) {
  const ChannelSums s{.count = {3, 2, 0}, .sum = {10, 9, 0}};  // blue had no samples
  EXPECT_EQ(AbbFromSums(s), (std::array<uint16_t, 3>{3, 4, 0}));
  EXPECT_EQ(AbbFromMonoSums(s), (std::array<uint16_t, 3>{3, 3, 3}));
}

TEST(WhiteBalance, MeasuringHonoursRegionClipBinningAndDepth) {
  Mosaic m({100, 200, 300});
  // Rectangle past the region: no sums.
  const MeasureFrame roi{.width = 16, .height = 8, .roi = WbRect{8, 8, 24, 16}};
  EXPECT_FALSE(MeasureBayer<uint16_t>("WBInitRaw", m.view().sub(0, 0, 16, 8), WbRect{4, 8, 20, 16}, roi, 1, 4095));
  // Inside it: shifted; the sample count is the rectangle's.
  const auto in = MeasureBayer<uint16_t>("WBInitRaw", m.view().sub(0, 0, 16, 8), WbRect{8, 8, 12, 12}, roi, 1, 4095);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->count[0] + in->count[1] + in->count[2], 16u);
  EXPECT_EQ(in->sum[0], 4 * 100.0);
  // Clipped to the image, and empty after clipping.
  const auto clip = MeasureBayer<uint16_t>("WBInitRaw", m.view(), WbRect{-10, -10, 4, 4}, kWhole, 1, 4095);
  EXPECT_EQ(clip->count[1], 8u);
  EXPECT_FALSE(MeasureBayer<uint16_t>("WBInitRaw", m.view(), WbRect{40, 0, 50, 4}, kWhole, 1, 4095));
  // Binned by 2: the rectangle and size halve to even numbers on the binned buffer.
  const MeasureFrame binned{.width = 64, .height = 48, .binning = 2};
  const auto b = MeasureBayer<uint16_t>("WBInitRaw", m.view(), WbRect{0, 0, 10, 10}, binned, 1, 4095);
  EXPECT_EQ(b->count[0] + b->count[1] + b->count[2], 16u);
  const auto narrow = MeasureBayer<uint16_t>("WBInitRaw", m.view(), WbRect{2, 0, 3, 10}, binned, 1, 4095);
  EXPECT_EQ(narrow->count[1], 0u);
  // Samples above the bit depth count as its largest value.
  std::fill(m.px.begin(), m.px.end(), uint16_t(65535));
  const auto high = MeasureBayer<uint16_t>("WBInitRaw", m.view(), WbRect{0, 0, 2, 2}, kWhole, 1, 4095);
  EXPECT_EQ(high->sum[1], 2 * 4095.0);
  const auto mono = MeasureMono<uint16_t>("BBInitMono", m.view(), WbRect{0, 0, 2, 2}, kWhole, 1023);
  EXPECT_EQ(mono->sum[0], 4 * 1023.0);
}

TEST(WhiteBalance, MosaicRowsAreCountedFromTheBottomOfTheBuffer) {
  // One image row from the top is the buffer's last row: on R G / G B a red sample
  // sits at even buffer rows, so with an even height the top image row holds green.
  Mosaic m({100, 200, 300});
  const auto top = MeasureBayer<uint16_t>("WBInitRaw", m.view(), WbRect{0, 0, 2, 1}, kWhole, 1, 4095);
  EXPECT_EQ(top->count[0], 0u);
  EXPECT_EQ(top->count[2], 1u);
  EXPECT_EQ(top->sum[2], 300.0);
}

TEST(WhiteBalance, RgbPixelsAndCameraStatistics) {
  std::vector<uint8_t> px(4 * 2 * 3);
  for (size_t i = 0; i < px.size(); i += 3) px[i] = 10, px[i + 1] = 20, px[i + 2] = 30;
  const MeasureFrame frame{.width = 4, .height = 2};
  const auto bgr =
      MeasureRgb("WBInitBmp", ImageView<const uint8_t>(px.data(), 4, 2, 3), WbRect{0, 0, 4, 2}, frame, true);
  EXPECT_EQ(bgr->sum[0], 8 * 30.0);
  EXPECT_EQ(bgr->sum[2], 8 * 10.0);
  EXPECT_EQ(bgr->count[1], 8u);

  std::vector<uint8_t> block(72, 0);
  auto put = [&](size_t at, int64_t v) {
    for (int i = 0; i < 8; ++i) block[at + size_t(i)] = uint8_t(uint64_t(v) >> (8 * i));
  };
  put(24, 1000), put(32, 2000), put(40, -1), put(48, 70), put(64, 90);
  const auto white = ReadStatsSums("WBInitRaw", block, StatsSums::kWhite, WbRect{0, 0, 4, 2}, frame);
  EXPECT_EQ(white->sum, (std::array<double, 3>{1000, 2000, -1}));
  EXPECT_EQ(white->count[0], 8u);
  EXPECT_EQ(ReadStatsSums("BBInitRaw", block, StatsSums::kBlack, WbRect{0, 0, 4, 2}, frame)->sum[2], 90);
  EXPECT_EQ(ReadStatsSums("BBInitMono", block, StatsSums::kBlackMono, WbRect{0, 0, 4, 2}, frame)->sum[0], 1000);
  EXPECT_FALSE(ReadStatsSums("WBInitRaw", std::span(block).first(40), StatsSums::kWhite, WbRect{0, 0, 4, 2}, frame));
}

TEST(WhiteBalance, NoticeCarriesTheModesValues) {
  WbState tt{.temperature = 5000, .tint = 900};
  const auto a = WbChanged(tt);
  EXPECT_EQ(a.temperature, 5000);
  EXPECT_EQ(a.tint, 900);
  WbState rgb{.mode = WbMode::kRgbGains, .gains = {128, 100, 64}};
  EXPECT_EQ(WbChanged(rgb).gains, (std::array<int32_t, 3>{0, -28, -64}));
}

TEST(BalanceRequests, ContinuousScheduleByTimeAndByFrame) {
  BalanceRequests r;
  EXPECT_EQ(r.AwbDue(0, 100000, false), BalanceStep::kNone);
  EXPECT_EQ(r.AwbDue(500, 501, false), BalanceStep::kMeasure);
  EXPECT_EQ(r.AwbDue(500, 1001, false), BalanceStep::kNone);  // exactly 500 ms later
  EXPECT_EQ(r.AwbDue(500, 1002, false), BalanceStep::kMeasure);
  // The steady clock's milliseconds wrap at 32 bits.
  EXPECT_EQ(r.AwbDue(500, 0xFFFFFFF0u, false), BalanceStep::kMeasure);
  EXPECT_EQ(r.AwbDue(500, 100, false), BalanceStep::kNone);
  EXPECT_EQ(r.AwbDue(500, 600, false), BalanceStep::kMeasure);

  // Negative: every |V|-th frame.
  BalanceRequests f;
  std::vector<bool> runs;
  for (int i = 0; i < 6; ++i) runs.push_back(f.AwbDue(-3, 0, false) == BalanceStep::kMeasure);
  EXPECT_EQ(runs, (std::vector<bool>{false, false, true, false, false, true}));
  BalanceRequests every;
  EXPECT_EQ(every.AwbDue(-1, 0, false), BalanceStep::kMeasure);
  EXPECT_EQ(every.AwbDue(INT32_MIN, 0, false), BalanceStep::kNone);
}

TEST(BalanceRequests, InterruptConsumesWhiteButKeepsBlackPending) {
  BalanceRequests r;
  r.RequestAwb();
  r.RequestAbb();
  EXPECT_EQ(r.AbbDue(true), BalanceStep::kInterrupted);
  EXPECT_EQ(r.AwbDue(0, 0, true), BalanceStep::kInterrupted);
  EXPECT_TRUE(r.abbPending());
  EXPECT_EQ(r.AbbDue(false), BalanceStep::kMeasure);
  EXPECT_EQ(r.AbbDue(false), BalanceStep::kNone);
  EXPECT_EQ(r.AwbDue(0, 0, false), BalanceStep::kNone);
}

}  // namespace
}  // namespace kov::pipeline
