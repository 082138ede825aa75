/*
 * Follows a defect table from the packed block to the corrected pixels. ParseDefectBlock unpacks
 * one table per entry, DefectTables loads them once and shifts a table on first use, and
 * MakeWorkList turns a table into entries whose neighbours fit the frame and region. DefectCache
 * keeps that list until its inputs change, and the correction functions overwrite pixels from it.
 * Hot pixels take a separate path, in which a search in a dark frame publishes a list of
 * coordinates for RepairHotPixels. Tables and hot pixel lists already handed out stay readable
 * after a clear or a swap.
 */
#include "pipeline/defects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/pipeline/pipeline_fixture.h"

namespace kov::pipeline {
namespace {

using testing::Bytes;
using testing::DefectTableBytes;
using testing::PackDefectBlock;

const DefectLayout kTwoTables{.tableCount = 2, .videoResolutions = 2};

TEST(DefectBlock, ReadsEveryKindOfEntryWithSerialAndReservedArea) {
  DefectPoint listed{.x = 40, .y = 41, .dx = {1, -1, 0, 0}, .dy = {0, 0, 0, 0}, .type = 2};
  const auto block = PackDefectBlock(
      DefectTableBytes('4', {{.points = {{3, 4}, {255, 256}}, .records = {listed}, .rows = {{7, 10, 20}}}, {}}),
      "AB2405061230450123456789ABCDEFGH", true);
  const auto parsed = ParseDefectBlock(block, kTwoTables, true);
  ASSERT_EQ(parsed.status, kOk);
  ASSERT_EQ(parsed.tables.size(), 2u);
  const auto& pts = parsed.tables[0].points;
  ASSERT_EQ(pts.size(), 4u);
  EXPECT_EQ(pts[0].x, 3);
  EXPECT_EQ(pts[0].y, 4);
  // High byte 1 and low byte 0 mean 255: the table counts in base 255.
  EXPECT_EQ(pts[1].x, 255);
  // 256 is stored as the bytes 1 and 1, since 1 * 255 + 1 = 256; reading them in base 256 would
  // give 257.
  EXPECT_EQ(pts[1].y, 256);
  EXPECT_EQ(pts[2].type, 2);
  EXPECT_EQ(pts[2].dx[1], -1);
  EXPECT_EQ(pts[3].type, kDefectRow);
  // A row entry reuses the fields of a point: line() is the row, x its first column and y its
  // last.
  EXPECT_EQ(pts[3].line(), 7);
  EXPECT_EQ(pts[3].x, 10);
  EXPECT_EQ(pts[3].y, 20);
  EXPECT_TRUE(parsed.tables[1].points.empty());
  EXPECT_EQ(parsed.tables[1].resolution, 1);
  // The 32-byte record holds 31 characters and no terminator; the serial stops there.
  EXPECT_EQ(parsed.serial, "AB2405061230450123456789ABCDEFG");
  ASSERT_TRUE(parsed.reserved);
  EXPECT_EQ(parsed.reserved->length, 0x200u);
  EXPECT_EQ(parsed.reserved->address, 0x7000u);
}

TEST(DefectBlock, SerialRecordsOfEachForm) {
  const struct {
    const char* text;
    const char* serial;
  } cases[] = {
      {"AB240506123045ABCDEFGHIJ01234567", "AB240506123045ABCDEFGHIJ0123456"},  // long form
      {"AB241306123045ABCDEFGHIJ01234567", ""},                                 // month 13
      {"AB9999990000", "AB9999990000"},                                         // short: no date check
      {"AB12", ""},                                                             // too short
  };
  const auto table = DefectTableBytes('2', {{}, {}});
  for (const auto& c : cases) {
    const auto parsed = ParseDefectBlock(PackDefectBlock(table, c.text), kTwoTables, true);
    // A record that does not qualify as a serial is no error: the serial stays empty and the block
    // still parses.
    EXPECT_EQ(parsed.status, kOk) << c.text;
    EXPECT_EQ(parsed.serial, c.serial) << c.text;
  }
  // The last argument decides whether the serial is read; this record gives one when it is true.
  EXPECT_EQ(ParseDefectBlock(PackDefectBlock(table, cases[0].text), kTwoTables, false).serial, "");
}

TEST(DefectBlock, AnyInconsistencyLeavesNoTables) {
  const auto good = PackDefectBlock(DefectTableBytes('3', {{.points = {{5, 5}}}, {}}));
  // Each case changes a copy, so the good block stays usable for the others. Bytes 0 to 3 hold the
  // inner length with the lowest byte first, byte 4 the format, and the length after decompression
  // starts at byte 5.
  auto mutate = [&](auto f) {
    Bytes b = good;
    f(b);
    return b;
  };
  // A table damaged before packing gets an outer length and stream that match it, so the refusal
  // has to come from the checks on the table itself.
  auto withTable = [](Bytes t) { return PackDefectBlock(t); };
  Bytes overshoot = DefectTableBytes('2', {{.points = {{1, 1}}}, {}});
  overshoot[9] = 2;  // the group announces two points of one
  const struct {
    const char* what;
    Bytes block;
  } cases[] = {
      {"empty", {}},
      {"inner length past the block", mutate([](Bytes& b) { b[0] = 0xFF, b[1] = 0xFF; })},
      {"inner length below the header", mutate([](Bytes& b) { b[0] = 8, b[1] = b[2] = b[3] = 0; })},
      {"format", mutate([](Bytes& b) { b[4] = '1'; })},
      {"length after decompression", mutate([](Bytes& b) { b[5] += 1; })},
      {"corrupt stream", mutate([](Bytes& b) { b[20] ^= 0x55; })},
      {"version", withTable(DefectTableBytes('5', {{}, {}}))},
      {"entry count", withTable(DefectTableBytes('2', {{}}))},
      {"groups overshoot", withTable(overshoot)},
      {"truncated table", withTable([] {
         auto t = DefectTableBytes('3', {{.points = {{5, 5}}}, {}});
         t.erase(t.end() - 2, t.end());
         return t;
       }())},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseDefectBlock(c.block, kTwoTables, false);
    EXPECT_EQ(parsed.status, kFail) << c.what;
    EXPECT_TRUE(parsed.tables.empty()) << c.what;
  }
  // The untouched block parses, which shows that the refusals above come from the damage.
  EXPECT_EQ(ParseDefectBlock(good, kTwoTables, false).status, kOk);
}

TEST(DefectBlock, EntriesMapToResolutionsAndBack) {
  const DefectLayout plain{.tableCount = 5, .videoResolutions = 3};
  // With two readouts, resolution 0 has one entry and each further resolution two, which makes 5
  // for three resolutions; the stills follow. Entry 7 is thus 7 - 5 = 2 among the stills, the
  // second one of resolution 1. In the plain layout, entry 4 is simply 4 - 3 = 1 among the stills.
  const DefectLayout twin{.tableCount = 10, .videoResolutions = 3, .twoReadouts = true};
  const struct {
    const DefectLayout* layout;
    uint32_t entry;
    DefectResolution res;
  } cases[] = {
      {&plain, 2, {2, false, 0}}, {&plain, 3, {0, true, 0}}, {&plain, 4, {1, true, 0}},
      {&twin, 0, {0, false, 0}},  {&twin, 1, {1, false, 0}}, {&twin, 2, {1, false, 1}},
      {&twin, 4, {2, false, 1}},  {&twin, 5, {0, true, 0}},  {&twin, 7, {1, true, 1}},
  };
  for (const auto& c : cases) {
    const auto r = ResolutionOfEntry(*c.layout, c.entry);
    EXPECT_EQ(r.resolution, c.res.resolution) << c.entry;
    EXPECT_EQ(r.still, c.res.still) << c.entry;
    EXPECT_EQ(r.binSkip, c.res.binSkip) << c.entry;
    EXPECT_EQ(EntryOfResolution(*c.layout, r.resolution, r.still, r.binSkip), c.entry);
  }
}

TEST(DefectBlock, ImageProcessorOffsetsMoveAndClampTheTable) {
  const DefectLayout layout{.tableCount = 4, .videoResolutions = 2};
  const int16_t one[] = {3, -2};
  const int16_t perEntry[] = {0, 0, 0, 0, 5, 6, 0, 0};
  const int16_t zero[] = {0, 0};
  // A single pair serves every entry, while eight values hold a pair for each of the four entries,
  // so entry 2 reads values 4 and 5. A pair of zeros counts as no offset at all.
  EXPECT_EQ(IspOffsetFor(one, layout, 1, 1), (std::array<int16_t, 2>{3, -2}));
  EXPECT_EQ(IspOffsetFor(perEntry, layout, 2, 0), (std::array<int16_t, 2>{5, 6}));
  EXPECT_FALSE(IspOffsetFor(zero, layout, 0, 0));
  EXPECT_FALSE(IspOffsetFor(std::span(perEntry, 6), layout, 0, 0));

  DefectTable t{.entry = 1, .points = {{.x = 1, .y = 1}, {.x = 98, .y = 40}}};
  // (1, 1) moves to (4, -1) and (98, 40) to (101, 38). Both are pulled back to the edge of the 100
  // x 50 frame instead of being dropped, and the source table keeps its own points.
  const auto moved = ShiftDefectTable(t, {3, -2}, 100, 50);
  EXPECT_TRUE(moved.shifted);
  EXPECT_EQ(moved.points[0].x, 4);
  EXPECT_EQ(moved.points[0].y, 0);
  EXPECT_EQ(moved.points[1].x, 99);
  EXPECT_EQ(t.points[0].x, 1);
}

TEST(DefectTables, LoadOnceUntilClearedAndShiftOnFirstUse) {
  const auto block =
      PackDefectBlock(DefectTableBytes('2', {{.points = {{5, 6}}}, {.points = {{1, 1}}}}), "AB9999990000");
  int reads = 0;
  auto read = [&] {
    ++reads;
    return block;
  };
  DefectTables tables;
  DefectBlock records;
  EXPECT_EQ(tables.Load(read, kTwoTables, true, &records), kOk);
  EXPECT_EQ(records.serial, "AB9999990000");
  // The tables are already in place, so Load answers kFalse without calling read.
  EXPECT_EQ(tables.Load(read, kTwoTables, true), kFalse);
  EXPECT_EQ(reads, 1);

  const int16_t offsets[] = {2, -3};
  const auto plain = tables.Table(0);
  const auto moved = tables.Shifted(0, offsets, 0, 64, 48);
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->shifted);
  EXPECT_EQ(moved->points[0].x, 7);
  EXPECT_EQ(moved->points[0].y, 3);
  // The shifted table is kept and handed out again; shifting it a second time would move x on to
  // 9.
  EXPECT_EQ(tables.Shifted(0, offsets, 0, 64, 48), moved);
  const int16_t none[] = {0, 0};
  // Without an offset the plain table itself comes back, not a copy.
  EXPECT_EQ(tables.Shifted(1, none, 1, 64, 48), tables.Table(1));

  tables.Clear();
  EXPECT_FALSE(tables.Table(0));
  EXPECT_EQ(plain->points[0].x, 5);  // a frame's table outlives the clear
  auto bad = block;
  bad[4] = '1';
  // After the clear, Load calls its reader again. A block that fails to parse leaves neither
  // tables nor the loaded mark behind.
  EXPECT_EQ(tables.Load([&] { return bad; }, kTwoTables, true), kFail);
  EXPECT_FALSE(tables.loaded());
  EXPECT_FALSE(tables.Table(0));
}

// Builds a segment on one row. x and y carry its first and last column instead of a position, and
// the row goes in through setLine.
DefectPoint Row(int row, int start, int end) {
  DefectPoint p{.x = int16_t(start), .y = int16_t(end), .type = kDefectRow};
  p.setLine(int16_t(row));
  return p;
}

TEST(DefectWorkList, ChoosesNeighboursAndDropsWhatLiesOutside) {
  const DefectPoint table[] = {
      {.x = 0, .y = 0},                                                      // corner: (2, 0), (0, 2)
      {.x = 5, .y = 5},                                                      // interior: cross
      {.x = 9, .y = 4},                                                      // right edge
      {.x = 3, .y = 3, .dx = {1, -5, 0, 0}, .dy = {0, 0, 1, 0}, .type = 3},  // one neighbour outside
      {.x = 12, .y = 3},                                                     // outside the frame
      Row(4, 3, 3),                                                          // empty segment
      {.x = 4, .y = 4, .type = 9},                                           // unknown type
  };
  // Four of the seven entries remain. A plain point takes neighbours two pixels away, which have
  // its own colour on a Bayer mosaic, and leaves out those beyond the frame. A type of 2 or 3 is
  // the number of neighbours left.
  const auto list = MakeWorkList(table, 10, 8, std::nullopt);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].type, 2);
  EXPECT_EQ(list[0].dx[0], 2);
  EXPECT_EQ(list[0].dy[1], 2);
  EXPECT_EQ(list[1].type, kDefectCross);
  EXPECT_EQ(list[2].type, 3);
  EXPECT_EQ(list[2].dy[0], -2);
  EXPECT_EQ(list[2].dx[1], -2);
  EXPECT_EQ(list[3].type, 2);
  // The offset -5 leads from column 3 to -2, so that neighbour goes, the type drops from 3 to 2,
  // and (0, 1) moves up into the second slot.
  EXPECT_EQ(list[3].dx[0], 1);
  EXPECT_EQ(list[3].dy[1], 1);
}

TEST(DefectWorkList, RegionShiftsDropsAndClamps) {
  const DefectPoint table[] = {
      {.x = 1, .y = 20}, {.x = 20, .y = 5}, {.x = 14, .y = 14}, Row(12, 2, 30), Row(2, 12, 14)};
  // The region covers 10 to 29 in both directions, its end lying outside, and acts as a 20 x 20
  // frame. (14, 14) becomes (4, 4), and columns 2 to 30 of row 12 become -8 to 20 of row 2, cut to
  // 0 to 19.
  const auto list = MakeWorkList(table, 100, 100, DefectRegion{10, 10, 30, 30});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].x, 4);
  EXPECT_EQ(list[0].type, kDefectCross);
  EXPECT_EQ(list[1].type, kDefectRow);
  EXPECT_EQ(list[1].line(), 2);
  EXPECT_EQ(list[1].x, 0);   // started left of the region
  EXPECT_EQ(list[1].y, 19);  // ended right of it
}

TEST(DefectCorrect, ReplacesPixelsByTheirNeighbours) {
  std::vector<uint16_t> px(8 * 6);
  // Every sample has a value of its own, 10 * (8y + x), so a copy from the wrong pixel shows.
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(10 * i);
  ImageView<uint16_t> f(px.data(), 8, 6);
  auto at = [&](int x, int y) { return int(f.at(x, y)); };
  DefectPoint col{.x = 1, .y = 4, .type = kDefectColumn};
  col.setLine(7);
  const DefectPoint table[] = {{.x = 0, .y = 0}, {.x = 3, .y = 3}, Row(0, 2, 4), col};
  const auto list = MakeWorkList(table, 8, 6, std::nullopt);
  std::vector<uint16_t> before = px;
  auto old = [&](int x, int y) { return int(before[size_t(y) * 8 + size_t(x)]); };
  CorrectDefects<uint16_t>(list, f, 2);
  // (20 + 160) / 2 = 90. The row segment later in the list turns (2, 0) into 180, so the corner
  // has to be averaged before it; the other order would give 170.
  EXPECT_EQ(at(0, 0), (old(2, 0) + old(0, 2)) / 2);
  EXPECT_EQ(at(3, 3), (old(1, 3) + old(5, 3) + old(3, 1) + old(3, 5)) / 4);
  // A segment on row 0 copies from row 2; one on the last column from two columns in.
  for (int x = 2; x <= 4; ++x) EXPECT_EQ(at(x, 0), old(x, 2));
  for (int y = 1; y <= 4; ++y) EXPECT_EQ(at(7, y), at(5, y));
}

TEST(DefectCorrect, ColourPixelFormats) {
  // Three bytes per pixel: every byte from the four pixels around.
  std::vector<uint8_t> rgb(5 * 5 * 3, 0);
  ImageView<uint8_t> f(rgb.data(), 5, 5, 3);
  for (int c = 0; c < 3; ++c) {
    f.at(1, 2, c) = uint8_t(40 * (c + 1));
    f.at(3, 2, c) = 8;
  }
  const DefectPoint cross[] = {{.x = 2, .y = 2, .type = kDefectCross}};
  CorrectDefectsRgb(cross, f);
  // The neighbours are the adjacent pixels here, not those two away: byte 0 is (40 + 8 + 0 + 0) /
  // 4 = 12 and byte 2 is (120 + 8) / 4 = 32.
  EXPECT_EQ(f.at(2, 2, 0), 12);
  EXPECT_EQ(f.at(2, 2, 2), 32);

  // Two bytes per pixel: an odd pixel takes only the rows above and below.
  std::vector<uint8_t> yuv(4 * 3 * 2, 0);
  ImageView<uint8_t> g(yuv.data(), 4, 3, 2);
  g.at(1, 0) = 100;
  g.at(1, 2) = 50;
  g.at(0, 1) = 200;
  g.at(2, 1) = 200;
  const DefectPoint odd[] = {{.x = 1, .y = 1, .type = kDefectCross}};
  CorrectDefectsYuv(odd, g);
  // Averaging in the pixels left and right, both 200, would give 137 instead of (100 + 50) / 2 =
  // 75.
  EXPECT_EQ(g.at(1, 1), 75);
}

TEST(DefectCache, ReusesTheListUntilTheGeometryChanges) {
  DefectCache cache;
  const DefectTable t{.entry = 3, .points = {{.x = 5, .y = 5}}};
  const auto a = cache.Get(t, 20, 20, std::nullopt);
  // The pointers are compared, not the contents, as a list built again from the same inputs would
  // hold equal entries.
  EXPECT_EQ(cache.Get(t, 20, 20, std::nullopt), a);
  const auto b = cache.Get(t, 30, 20, std::nullopt);
  EXPECT_NE(b, a);
  const auto c = cache.Get(t, 30, 20, DefectRegion{4, 4, 12, 12});
  EXPECT_EQ((*c)[0].x, 1);
  EXPECT_EQ(cache.Get(t, 30, 20, DefectRegion{4, 4, 12, 12}), c);
  // Entry number and points stay the same, so the shifted mark has to be part of what the cache
  // compares; otherwise a list made before the shift would correct the wrong pixels.
  DefectTable shifted = t;
  shifted.shifted = true;
  EXPECT_NE(cache.Get(shifted, 30, 20, DefectRegion{4, 4, 12, 12}), c);
  cache.Clear();
  EXPECT_NE(cache.Get(t, 30, 20, DefectRegion{4, 4, 12, 12}), c);
}

TEST(HotPixels, FoundInADarkFrameOnly) {
  std::vector<uint16_t> dark(16 * 12, 64);  // 12 bits: unit 16
  ImageView<uint16_t> d(dark.data(), 16, 12);
  // 17 units of 16 above the background, 336 in all.
  d.at(5, 4) = 64 + 17 * 16;
  d.at(1, 1) = 4000;  // border pixels are never listed
  const HotPixelSearch mono{.mono = true, .bitDepth = 12};
  const auto found = FindHotPixels<uint16_t>(d, mono);
  ASSERT_TRUE(found);
  // The coordinates form one flat list, x before y.
  EXPECT_EQ(*found, (HotPixels{5, 4}));

  // The same level on a mosaic: the luma weight of the colour decides.
  const HotPixelSearch bayer{.mono = false, .bayer = 1, .bitDepth = 12};
  d.at(5, 4) = 1000;  // green on R G / G B: 0.587 x 1000 stands out
  d.at(7, 5) = 1000;  // blue: 0.114 x 1000 does not
  EXPECT_EQ(*FindHotPixels<uint16_t>(d, bayer), (HotPixels{5, 4}));

  // The mean divides the inner sum by the whole frame, so a bright frame must be well
  // above the limit to count as bright.
  std::fill(dark.begin(), dark.end(), uint16_t(4000));
  // No value means that the search refused the frame, whereas an empty list means that it found
  // nothing.
  EXPECT_FALSE(FindHotPixels<uint16_t>(d, mono));
}

TEST(HotPixels, DarkFrameSearchReplacesOrKeepsThePublishedList) {
  HotPixelList list;
  CalibrationMap<uint8_t> map{
      .width = 8, .height = 8, .planes = 1, .maxSample = 255, .values = std::vector<uint8_t>(64, 2)};
  // Index 3 * 8 + 4 is row 3, column 4, which the list gives as 4, 3.
  map.values[3 * 8 + 4] = 40;
  const HotPixelSearch search{.mono = true, .bitDepth = 8};
  SearchDarkFrame(map, search, list);
  const auto first = list.Snapshot();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (HotPixels{4, 3}));

  // At 32 x 32 the border takes a smaller share than at 8 x 8, so the mean, an inner sum divided
  // by the whole frame, falls less below 200.
  CalibrationMap<uint8_t> bright{
      .width = 32, .height = 32, .planes = 1, .maxSample = 255, .values = std::vector<uint8_t>(32 * 32, 200)};
  SearchDarkFrame(bright, search, list);
  EXPECT_EQ(list.Snapshot(), first);

  // A dark frame without hot pixels is a valid result and publishes an empty list; keeping the old
  // one would go on repairing a pixel that is no longer hot.
  auto clean = map;
  clean.values[3 * 8 + 4] = 2;
  SearchDarkFrame(clean, search, list);
  EXPECT_TRUE(list.Snapshot()->empty());
  EXPECT_EQ(*first, (HotPixels{4, 3}));  // a reader's snapshot outlives the swap
}

TEST(HotPixels, RepairAveragesTheFourNeighboursAndStaysInside) {
  std::vector<uint8_t> px(6 * 6, 10);
  ImageView<uint8_t> f(px.data(), 6, 6);
  f.at(2, 2) = 250;
  f.at(2, 0) = 30;
  // (2, 2) averages (0, 2), (4, 2), (2, 0) and (2, 4), 60 / 4 = 15. Two neighbours of (5, 5) would
  // lie at column 7 and row 7, past the 6 x 6 frame, and must not be read.
  RepairHotPixels<uint8_t>(HotPixels{2, 2, 5, 5}, f, 2);
  EXPECT_EQ(f.at(2, 2), (10 + 30 + 10 + 10) / 4);
  EXPECT_EQ(f.at(5, 5), 10);
}

TEST(DefectState, DiscardDropsWorkListsAndHotPixels) {
  DefectState s;
  const DefectTable t{.entry = 0, .points = {{.x = 5, .y = 5}}};
  const auto list = s.cache.Get(t, 20, 20, std::nullopt);
  s.hotPixels.Publish({4, 4});
  s.Discard();
  // Null and not an empty list: after a discard there is no search result at all.
  EXPECT_FALSE(s.hotPixels.Snapshot());
  EXPECT_NE(s.cache.Get(t, 20, 20, std::nullopt), list);
}

TEST(DynamicDefect, ChecksRangeEngineAndChange) {
  DynamicDefect stored{10, 20};
  EXPECT_EQ(SetDynamicDefect(stored, 101, 0, true, false).status, kInvalidArg);
  EXPECT_EQ(SetDynamicDefect(stored, 5, 5, false, false).status, kUnexpected);
  // Equal values answer kFalse, which also shows that the two refused calls above left the stored
  // 10 and 20 alone.
  EXPECT_EQ(SetDynamicDefect(stored, 10, 20, true, true).status, kFalse);
  const auto set = SetDynamicDefect(stored, 30, 40, true, true);
  EXPECT_EQ(set.status, kOk);
  EXPECT_TRUE(set.send);
  EXPECT_EQ(stored.t1, 30);
  EXPECT_EQ(stored.t2, 40);
  EXPECT_EQ(SetDynamicDefect(stored, 30, 40, true, true).status, kFalse);
}

}  // namespace
}  // namespace kov::pipeline
