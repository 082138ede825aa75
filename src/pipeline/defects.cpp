/*
 * Turns the defect block read from the camera into pixel corrections, and handles hot pixels found
 * in a dark frame. ParseDefectBlock decompresses and decodes the block, DefectTables stores one
 * table per entry plus copies shifted by an ISP offset, and DefectCache turns a table into a work
 * list for one frame size or region, with the neighbours already chosen. The Correct functions
 * apply such a list to a frame in place. Hot pixels take a separate path: SearchDarkFrame
 * publishes a list of coordinates, and RepairHotPixels applies one to a frame. The table store and
 * the cache each guard their state with their own mutex.
 */
#include "pipeline/defects.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "base/byte_reader.h"
#include "base/log.h"
#include "imaging/bayer.h"
#include "transport/serial_number.h"

namespace kov::pipeline {

int16_t DefectPoint::line() const {
  return static_cast<int16_t>(static_cast<uint8_t>(dx[0]) | static_cast<uint8_t>(dx[1]) << 8);
}
void DefectPoint::setLine(int16_t v) {
  dx[0] = static_cast<int8_t>(v & 0xFF);
  dx[1] = static_cast<int8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF);
}

// Maps a table's position in the block to its resolution. With one readout, the video resolutions
// come first and the stills follow. With two, resolution 0 has one entry and the others have two:
// for 3 video resolutions, entry 0 is resolution 0, entries 1 and 2 are resolution 1, entries 3
// and 4 are resolution 2, and stills start at entry 5.
DefectResolution ResolutionOfEntry(const DefectLayout& layout, uint32_t entry) {
  const uint32_t r = layout.videoResolutions;
  if (!layout.twoReadouts) {
    if (entry < r) return {.resolution = static_cast<uint16_t>(entry)};
    return {.resolution = static_cast<uint16_t>(entry - r), .still = true};
  }
  const uint32_t firstStill = r ? 2 * r - 1 : 0;
  const bool still = entry >= firstStill;
  const uint32_t j = still ? entry - firstStill : entry;
  if (j == 0) return {.resolution = 0, .still = still};
  return {
      .resolution = static_cast<uint16_t>((j + 1) / 2), .still = still, .binSkip = static_cast<uint8_t>(j & 1 ? 0 : 1)};
}

// The inverse of ResolutionOfEntry; the two must change together. With 3 video resolutions and two
// readouts, still resolution 2 with binSkip set gives 5 + 3 + 1 = 9. With one readout, binSkip has
// no effect.
uint32_t EntryOfResolution(const DefectLayout& layout, uint32_t resolution, bool still, uint8_t binSkip) {
  const uint32_t r = layout.videoResolutions;
  if (!layout.twoReadouts) return (still ? r : 0) + resolution;
  const uint32_t base = still && r ? 2 * r - 1 : 0;
  return base + (resolution == 0 ? 0 : 2 * resolution - 1 + (binSkip ? 1 : 0));
}

namespace {

constexpr char kTag[] = "OnDefectV2";

int16_t I16(std::span<const uint8_t> b, size_t at) { return static_cast<int16_t>(b[at] | b[at + 1] << 8); }

FrameSize SizeOf(const DefectLayout& layout, const DefectResolution& res) {
  const auto sizes = res.still ? layout.stillSizes : layout.videoSizes;
  return res.resolution < sizes.size() ? sizes[res.resolution] : FrameSize{};
}

// One entry of the decompressed table; false on any inconsistency.
bool ReadEntry(ByteReader& r, char version, DefectTable& table) {
  const uint32_t n = r.u32le();
  // Every point takes two bytes, so a count beyond what is left cannot be read.
  if (!r.ok() || n > kMaxDefectPoints || size_t{n} * 2 > r.remaining()) return false;
  table.points.assign(n, DefectPoint{});
  // Points come in groups that share their high parts: xHigh, yHigh, a 16-bit count g, then g low
  // bytes of y followed by g low bytes of x. An empty group still uses up four bytes, so the loop
  // ends when the data runs out.
  for (uint32_t read = 0; read < n;) {
    const uint8_t xHigh = r.u8();
    const uint8_t yHigh = r.u8();
    const uint16_t g = r.u16le();
    // Comparing g with the points still due keeps the writes below inside the n slots already
    // made, and the subtraction cannot wrap because read stays below n.
    if (!r.ok() || g > n - read) return false;
    const auto ys = r.bytes(g);
    const auto xs = r.bytes(g);
    if (!r.ok()) return false;
    // For example, xHigh 2 with a low byte of 10 gives x = 2 * 255 + 10 = 520.
    for (uint16_t k = 0; k < g; ++k) {
      // The camera stores coordinates in base 255, not 256.
      table.points[read + k].x = static_cast<int16_t>(xHigh * 255 + xs[k]);
      table.points[read + k].y = static_cast<int16_t>(yHigh * 255 + ys[k]);
    }
    read += g;
  }
  uint32_t m = 0, k = 0;
  // Each version adds a section after the plain points: '3' brings points with their own
  // neighbours in 13 bytes each, and '4' also brings row and column segments in 7 bytes each. All
  // go into the same list, told apart by type.
  if (version >= '3') {
    m = r.u32le();
    // The cap on the count comes before the size is multiplied out and before memory is reserved
    // for it.
    if (!r.ok() || m > kMaxDefectPoints) return false;
    const auto records = r.bytes(size_t{m} * 13);
    if (!r.ok()) return false;
    table.points.reserve(size_t{n} + m);
    for (uint32_t i = 0; i < m; ++i) {
      const auto rec = records.subspan(size_t{i} * 13, 13);
      DefectPoint p;
      p.x = I16(rec, 0);
      p.y = I16(rec, 2);
      for (int j = 0; j < 4; ++j) {
        p.dx[j] = static_cast<int8_t>(rec[4 + j]);
        p.dy[j] = static_cast<int8_t>(rec[8 + j]);
      }
      // For types 1 to 4 this is also the number of dx, dy pairs in use. The byte is stored
      // unchecked; MakeWorkList drops the types it has no case for.
      p.type = rec[12];
      table.points.push_back(p);
    }
  }
  if (version >= '4') {
    k = r.u32le();
    if (!r.ok() || k > kMaxDefectPoints) return false;
    const auto records = r.bytes(size_t{k} * 7);
    if (!r.ok()) return false;
    table.points.reserve(table.points.size() + k);
    for (uint32_t i = 0; i < k; ++i) {
      const auto rec = records.subspan(size_t{i} * 7, 7);
      DefectPoint p;
      // A segment reuses the point's fields: x and y hold its first and last position along the
      // line, while the line number itself goes into dx.
      p.x = I16(rec, 2);  // start
      p.y = I16(rec, 4);  // end
      p.setLine(I16(rec, 0));
      // The byte in the record counts from kDefectRow, so 0 means a row.
      p.type = static_cast<uint8_t>(rec[6] + kDefectRow);
      table.points.push_back(p);
    }
  }
  KOV_LOG(Debug, "%s: v234 = %u, %u, %u", kTag, n, m, k);
  return true;
}

// The decompressed table into tables; false on any inconsistency.
bool ReadTables(std::span<const uint8_t> data, const DefectLayout& layout, std::vector<DefectTable>& tables) {
  // No data is a valid result with no tables, and so is a version byte without a complete table
  // count behind it. ParseDefectBlock reports kOk for both.
  if (data.empty()) return true;
  ByteReader r{data};
  const char version = static_cast<char>(r.u8());
  KOV_LOG(Debug, "%s: ver = %c", kTag, version);
  if (version < '2' || version > '4') {
    KOV_LOG(Debug, "%s: bad ver, %c", kTag, version);
    return false;
  }
  if (data.size() < 3) return true;
  const uint16_t count = r.u16le();
  // A table has no label of its own and is known only by its position, so the count must match the
  // layout exactly or the entries would be assigned to the wrong resolutions.
  if (count != layout.tableCount || count > kMaxDefectTables) {
    KOV_LOG(Debug, "%s: bad size, %hu, %u", kTag, count, layout.tableCount);
    return false;
  }
  tables.resize(count);
  for (uint16_t i = 0; i < count; ++i) {
    auto& t = tables[i];
    const auto res = ResolutionOfEntry(layout, i);
    t.entry = static_cast<int16_t>(i);
    t.resolution = res.resolution;
    t.still = res.still;
    // A failure here leaves the earlier tables filled in; ParseDefectBlock clears them.
    if (!ReadEntry(r, version, t)) {
      KOV_LOG(Debug, "%s: failed, %u", kTag, uint32_t{i});
      return false;
    }
  }
  return true;
}

// Reads the optional records that follow the compressed part, which ends at b. The serial number
// takes 32 bytes; then come the text EEPROM, a 4-byte length, a 4-byte address and two zero bytes,
// 48 bytes in all. Each record is checked on its own, so a missing or malformed one leaves its
// field in out as it was.
void ReadRecords(std::span<const uint8_t> block, size_t b, bool readSerial, DefectBlock& out) {
  const size_t l = block.size();
  if (readSerial && b + 32 <= l) {
    // ValidateSn reads at most 31 characters; the copy is terminated whatever the
    // record holds.
    char text[33] = {};
    std::memcpy(text, block.data() + b, 32);
    const size_t length = transport::ValidateSn(text);
    if (length > 0) {
      out.serial.assign(text, std::min<size_t>(length, 31));
      KOV_LOG(Debug, "%s: sn = %s", "OnDefect", out.serial.c_str());
    }
  }
  if (b + 48 <= l && std::memcmp(block.data() + b + 32, "EEPROM", 6) == 0 && block[b + 46] == 0 && block[b + 47] == 0) {
    ByteReader r{block.subspan(b + 38, 8)};
    const uint32_t length = r.u32le();
    const uint32_t address = r.u32le();
    KOV_LOG(Debug, "%s: reserved eeprom, len = %u, addr = %u", "OnDefect", length, address);
    // A length of zero counts as no reserved area, so the field stays unset.
    if (length != 0) out.reserved = ReservedEeprom{length, address};
  }
}

void LogTables(const DefectBlock& out, const DefectLayout& layout) {
  for (const auto& t : out.tables) {
    const auto res = ResolutionOfEntry(layout, static_cast<uint32_t>(t.entry));
    const auto size = SizeOf(layout, res);
    const int count = static_cast<int>(t.points.size());
    if (layout.twoReadouts && t.entry > 0)
      KOV_LOG(Debug, "%s: %d, %u x %u, %s", "OnDefect", count, size.width, size.height, (t.entry & 1) ? "Bin" : "Skip");
    else
      KOV_LOG(Debug, "%s: %d, %u x %u", "OnDefect", count, size.width, size.height);
    if (layout.logPoints)
      for (const auto& p : t.points) KOV_LOG(Verbose, "%s: xy = %hd, %hd", "OnDefect", p.x, p.y);
  }
  KOV_LOG(Debug, "%s: ok", "OnDefect");
}

}  // namespace

// The block starts with 9 bytes: the length b of this header plus the compressed data, the format
// character '2', and the size u of the table once decompressed. Status becomes kOk only on the
// last step, so each early return hands back the status that a new DefectBlock starts with.
DefectBlock ParseDefectBlock(std::span<const uint8_t> block, const DefectLayout& layout, bool readSerial) {
  DefectBlock out;
  const size_t l = block.size();
  KOV_LOG(Debug, "%s: %u", "InitDefect", static_cast<uint32_t>(l));
  if (l == 0) return out;
  KOV_LOG(Debug, "%s: eepromlength = %u", "OnDefect", static_cast<uint32_t>(l));
  ByteReader head{block};
  const uint32_t b = head.u32le();
  const uint8_t format = head.u8();
  const uint32_t u = head.u32le();
  // b includes the 9 header bytes, so a smaller value would make b - 9 wrap to a huge input length
  // in the decompress call.
  if (!head.ok() || b < 9) return out;
  if (format != '2') {
    KOV_LOG(Debug, "%s: failed", "OnDefect");
    return out;
  }
  // This runs before the table is checked, so the serial number and reserved area are still
  // returned when the table turns out to be damaged.
  ReadRecords(block, b, readSerial, out);

  KOV_LOG(Debug, "%s: bytelength = %u, eepromlength = %u", kTag, b, static_cast<uint32_t>(l));
  bool ok = false;
  // Both limits apply before any allocation. The size u comes from the block itself and may be at
  // most 32 times the block's length: a block of 4096 bytes can ask for up to 131072.
  if (b > l) {
    // The compressed part cannot reach past what the camera returned.
    KOV_LOG(Debug, "%s: bad, bytelength = %u, eepromlength = %u", kTag, b, static_cast<uint32_t>(l));
  } else if (uint64_t{u} > uint64_t{32} * l) {
    KOV_LOG(Debug, "%s: bad, orglength = %u, eepromlength = %u", kTag, u, static_cast<uint32_t>(l));
  } else {
    try {
      std::vector<char> table(u);
      // Passed in as the buffer's capacity, and set by the call to the number of bytes produced. A
      // stream that yields more than u fails in the call, one that yields less fails the
      // comparison below. With u of 0 nothing is decompressed and the empty table is accepted.
      unsigned int length = u;
      int rc = BZ_OK;
      if (u > 0)
        rc = BZ2_bzBuffToBuffDecompress(
            table.data(), &length, const_cast<char*>(reinterpret_cast<const char*>(block.data() + 9)), b - 9, 0, 0);
      if (rc != BZ_OK) {
        KOV_LOG(Debug, "%s: decompress failed", kTag);
      } else if (length != u) {
        KOV_LOG(Debug, "%s: bad, bzlength = %u, orglength = %u", kTag, length, u);
      } else {
        ok = ReadTables(std::span(reinterpret_cast<const uint8_t*>(table.data()), u), layout, out.tables);
        if (ok) KOV_LOG(Debug, "%s: ok, ret = %d, orglength = %u", kTag, 0, u);
      }
    } catch (const std::bad_alloc&) {
      // Running out of memory is handled like a damaged table, so the exception does not reach the
      // caller.
      ok = false;
    }
  }
  if (!ok) {
    // Tables decoded before the error are dropped, so a caller sees either the full set or none.
    out.tables.clear();
    KOV_LOG(Debug, "%s: failed", "OnDefect");
    return out;
  }
  LogTables(out, layout);
  out.status = kOk;
  return out;
}

// The number of offsets decides how they are read. With 5 tables and 3 video resolutions, 2 values
// are one pair for everything, 10 are a pair per entry, and 6 are a pair per resolution. If a
// count fits more than one reading, the first test wins. Other counts, an index out of range and a
// pair of zeros all give nothing, which Shifted takes as no shift.
std::optional<std::array<int16_t, 2>> IspOffsetFor(std::span<const int16_t> offsets, const DefectLayout& layout,
                                                   uint32_t entry, uint32_t resolution) {
  const size_t c = offsets.size();
  std::array<int16_t, 2> pair{};
  if (c == 2)
    pair = {offsets[0], offsets[1]};
  else if (c == 2 * size_t{layout.tableCount} && entry < layout.tableCount)
    pair = {offsets[2 * entry], offsets[2 * entry + 1]};
  else if (c == 2 * size_t{layout.videoResolutions} && resolution < layout.videoResolutions)
    pair = {offsets[2 * resolution], offsets[2 * resolution + 1]};
  else
    return std::nullopt;
  if (pair[0] == 0 && pair[1] == 0) return std::nullopt;
  return pair;
}

// Points pushed past the border are held at the edge instead of removed, so the number of points
// stays the same: x = 2 with an offset of -5 becomes 0. The inner max keeps the upper limit from
// falling below 0, since std::clamp is undefined when its limits are reversed.
DefectTable ShiftDefectTable(const DefectTable& table, std::array<int16_t, 2> offset, int width, int height) {
  DefectTable out = table;
  out.shifted = true;
  for (auto& p : out.points) {
    p.x = static_cast<int16_t>(std::clamp(p.x + offset[0], 0, std::max(width - 1, 0)));
    p.y = static_cast<int16_t>(std::clamp(p.y + offset[1], 0, std::max(height - 1, 0)));
  }
  return out;
}

Status DefectTables::Load(const std::function<std::vector<uint8_t>()>& read, const DefectLayout& layout,
                          bool readSerial, DefectBlock* records) {
  // The lock is held while read() runs, so a second caller waits and, if the first one succeeded,
  // gets kFalse without reading again. In that case records is not written.
  std::lock_guard lock(mutex_);
  if (loaded_) return kFalse;
  const auto bytes = read();
  auto block = ParseDefectBlock(bytes, layout, readSerial);
  tables_ = {};
  // The shifted copies derive from the old tables and must go with them.
  shifted_ = {};
  layout_ = layout;
  for (auto& t : block.tables) {
    if (t.entry < 0 || t.entry >= kMaxDefectTables) continue;
    // The right side of an assignment runs first: take the slot before t is moved from.
    auto& slot = tables_[size_t(t.entry)];
    slot = std::make_shared<const DefectTable>(std::move(t));
  }
  // After a failure this stays false, so a later call reads again; after a success only Clear
  // allows another load.
  loaded_ = block.status == kOk;
  // The tables have been moved from and hold nothing useful, so records passes on only the status,
  // the serial number and the reserved area.
  block.tables.clear();
  if (records) *records = std::move(block);
  return loaded_ ? kOk : kFail;
}

// Only the references held here are dropped; a caller that still holds a table pointer can go on
// using it.
void DefectTables::Clear() {
  std::lock_guard lock(mutex_);
  loaded_ = false;
  tables_ = {};
  shifted_ = {};
}

bool DefectTables::loaded() const {
  std::lock_guard lock(mutex_);
  return loaded_;
}

// Gives null both for an entry out of range and for one with no table loaded.
DefectTables::Ptr DefectTables::Table(uint32_t entry) const {
  std::lock_guard lock(mutex_);
  return entry < kMaxDefectTables ? tables_[entry] : nullptr;
}

// The shifted copy is made at first use and kept until Load replaces the tables or Clear runs.
// Until then later calls get the same copy, and their offsets, resolution and size are not looked
// at.
DefectTables::Ptr DefectTables::Shifted(uint32_t entry, std::span<const int16_t> ispOffsets, uint32_t resolution,
                                        int width, int height) {
  std::lock_guard lock(mutex_);
  if (entry >= kMaxDefectTables || !tables_[entry]) return nullptr;
  if (shifted_[entry]) return shifted_[entry];
  const auto offset = IspOffsetFor(ispOffsets, layout_, entry, resolution);
  // Without an offset the original table is returned and nothing is cached, so a later call with
  // offsets can still create the shifted copy.
  if (!offset) return tables_[entry];
  shifted_[entry] = std::make_shared<const DefectTable>(ShiftDefectTable(*tables_[entry], *offset, width, height));
  return shifted_[entry];
}

namespace {

struct Offset {
  int dx, dy;
};

// The same-colour neighbours at distance 2 that a point near an edge has.
int EdgeNeighbours(int x, int y, int w, int h, std::array<Offset, 3>& n) {
  // A corner has two such neighbours and an edge three. Point (0, 0) gets (2, 0) and (0, 2). Left
  // is tested before right and top before bottom, so in a very small frame the chosen offsets can
  // fall outside, and the caller has to check them.
  const bool left = x < 2, right = x >= w - 2, top = y < 2, bottom = y >= h - 2;
  auto set = [&n](std::initializer_list<Offset> list) {
    std::copy(list.begin(), list.end(), n.begin());
    return static_cast<int>(list.size());
  };
  if (left) {
    if (top) return set({{2, 0}, {0, 2}});
    if (!bottom) return set({{0, -2}, {2, 0}, {0, 2}});
    return set({{0, -2}, {2, 0}});
  }
  if (top) return right ? set({{-2, 0}, {0, 2}}) : set({{-2, 0}, {2, 0}, {0, 2}});
  if (right) return bottom ? set({{-2, 0}, {0, -2}}) : set({{0, -2}, {-2, 0}, {0, 2}});
  return set({{-2, 0}, {2, 0}, {0, -2}});
}

bool Inside(int x, int y, int w, int h) { return x >= 0 && x < w && y >= 0 && y < h; }

}  // namespace

// Moves points into the coordinates of the region, or of the whole frame without one, and settles
// how each is to be repaired so that the Correct functions need no search. With a region, width
// and height are not used; its right and bottom edges are exclusive. The order of the table is
// kept.
std::vector<DefectPoint> MakeWorkList(std::span<const DefectPoint> table, int width, int height,
                                      const std::optional<DefectRegion>& roi) {
  const int left = roi ? roi->left : 0, top = roi ? roi->top : 0;
  const int w = roi ? roi->right - roi->left : width;
  const int h = roi ? roi->bottom - roi->top : height;
  std::vector<DefectPoint> out;
  out.reserve(table.size());
  for (const auto& p : table) {
    DefectPoint q{};
    const int x = p.x - left, y = p.y - top;
    q.x = static_cast<int16_t>(x);
    q.y = static_cast<int16_t>(y);
    if (p.type == kDefectPlain) {
      if (!Inside(x, y, w, h)) continue;
      // Away from the edges all four neighbours at distance 2 exist, so no offsets need storing.
      if (x >= 2 && x < w - 2 && y >= 2 && y < h - 2) {
        q.type = kDefectCross;
      } else {
        std::array<Offset, 3> n{};
        const int count = EdgeNeighbours(x, y, w, h, n);
        // A frame narrower than 4 pixels lacks some of them.
        for (int j = 0; j < count; ++j) {
          if (!Inside(x + n[j].dx, y + n[j].dy, w, h)) continue;
          // q.type doubles as the number of offsets stored so far, which keeps them packed from
          // index 0.
          q.dx[q.type] = static_cast<int8_t>(n[j].dx);
          q.dy[q.type] = static_cast<int8_t>(n[j].dy);
          ++q.type;
        }
      }
    } else if (p.type <= 4) {
      if (!Inside(x, y, w, h)) continue;
      // Neighbours outside the region are left out and the rest move up: a point with 4
      // neighbours, one of them outside, becomes type 3. If none remain, the type stays 0 and the
      // point is dropped at the end.
      for (int j = 0; j < p.type; ++j) {
        if (!Inside(x + p.dx[j], y + p.dy[j], w, h)) continue;
        q.dx[q.type] = p.dx[j];
        q.dy[q.type] = p.dy[j];
        ++q.type;
      }
    } else if (p.type == kDefectRow || p.type == kDefectColumn) {
      const bool row = p.type == kDefectRow;
      const int along = row ? left : top, across = row ? top : left;
      const int limit = row ? w : h, lines = row ? h : w;
      // Both ends are cut to the region. With left 100 and width 200, a row segment from 50 to 150
      // becomes 0 to 50. One from 400 to 450 collapses to 199 at both ends, and the test below
      // drops it, as it does a segment of a single pixel.
      const int start = std::clamp(p.x - along, 0, std::max(limit - 1, 0));
      const int end = std::clamp(p.y - along, 0, std::max(limit - 1, 0));
      const int line = p.line() - across;
      if (start >= end || line < 0 || line >= lines) continue;
      q.x = static_cast<int16_t>(start);
      q.y = static_cast<int16_t>(end);
      q.setLine(static_cast<int16_t>(line));
      q.type = p.type;
    }
    if (q.type > 0) out.push_back(q);
  }
  return out;
}

// Keeps one list for each entry, separately for shifted and unshifted tables, and rebuilds it when
// the geometry changes. The points themselves are not compared, so Clear must be called when a
// table is replaced by another with the same entry.
DefectCache::List DefectCache::Get(const DefectTable& table, int width, int height,
                                   const std::optional<DefectRegion>& roi) {
  if (table.entry < 0 || table.entry >= kMaxDefectTables) return nullptr;
  std::lock_guard lock(mutex_);
  auto& e = entries_[table.shifted ? 1 : 0][static_cast<size_t>(table.entry)];
  // With a region the frame size is left out of the comparison, because MakeWorkList does not use
  // it then.
  if (e.list && e.roi == roi && (roi || (e.width == width && e.height == height))) return e.list;
  e.roi = roi;
  e.width = width;
  e.height = height;
  const DefectRegion shown = roi.value_or(DefectRegion{0, 0, width, height});
  KOV_LOG(Debug, "%s: cnt = %d, res = %hu, idx = %hu, raw = %d, roi = [%d, %d, %d, %d]", "CalDefect",
          static_cast<int>(table.points.size()), table.resolution, static_cast<uint16_t>(table.entry),
          table.shifted ? 1 : 0, shown.left, shown.top, shown.right, shown.bottom);
  e.list = std::make_shared<const std::vector<DefectPoint>>(MakeWorkList(table.points, width, height, roi));
  KOV_LOG(Debug, "%s: ok, %d", "CalDefect", static_cast<int>(e.list->size()));
  return e.list;
}

// Lists already handed out are shared and stay valid for whoever holds them.
void DefectCache::Clear() {
  std::lock_guard lock(mutex_);
  for (auto& side : entries_)
    for (auto& e : side) e = Entry{};
}

// Repairs a frame in place and in list order, so a point can take in a neighbour repaired before
// it. The distance d applies to cross points and to rows and columns; points of type 1 to 4 use
// their stored offsets whatever d is. Coordinates are checked against the frame again, so a list
// built for another size cannot reach outside it.
template <class T>
void CorrectDefects(std::span<const DefectPoint> list, ImageView<T> f, int d) {
  const int w = f.width(), h = f.height();
  auto p = [&f](int x, int y) -> uint32_t { return f.at(x, y); };
  for (const auto& q : list) {
    const int x = q.x, y = q.y;
    if (q.type == kDefectRow || q.type == kDefectColumn) {
      const bool row = q.type == kDefectRow;
      const int line = q.line(), lines = row ? h : w, limit = row ? w : h;
      if (line < 0 || line >= lines) continue;
      // Near an edge the one same-colour line on the other side is copied.
      const bool low = line < d, high = line >= lines - d;
      if ((low && line + d >= lines) || (high && !low && line - d < 0)) continue;
      // The end of the segment, q.y, is included.
      for (int i = std::max<int>(q.x, 0); i <= std::min<int>(q.y, limit - 1); ++i) {
        auto at = [&](int l) -> uint32_t { return row ? p(i, l) : p(l, i); };
        const uint32_t v = low ? at(line + d) : high ? at(line - d) : (at(line - d) + at(line + d)) >> 1;
        (row ? f.at(i, line) : f.at(line, i)) = static_cast<T>(v);
      }
      continue;
    }
    if (!Inside(x, y, w, h)) continue;
    if (q.type == kDefectCross) {
      if (x < d || x + d >= w || y < d || y + d >= h) continue;
      // The sum is 32 bits wide, so four 16-bit pixels cannot overflow it. The shift rounds down:
      // 100, 101, 102 and 104 give 101.
      f.at(x, y) = static_cast<T>((p(x - d, y) + p(x + d, y) + p(x, y - d) + p(x, y + d)) >> 2);
    } else if (q.type >= 1 && q.type <= 4) {
      uint32_t sum = 0;
      bool ok = true;
      for (int j = 0; j < q.type; ++j) {
        // Once one neighbour lies outside, ok stays false, no more pixels are read and the point
        // keeps its value.
        ok = ok && Inside(x + q.dx[j], y + q.dy[j], w, h);
        if (ok) sum += p(x + q.dx[j], y + q.dy[j]);
      }
      if (ok) f.at(x, y) = static_cast<T>(sum / q.type);
    }
  }
}

// The template body is visible only in this source, so each pixel type used elsewhere needs an
// instantiation here.
template void CorrectDefects<uint8_t>(std::span<const DefectPoint>, ImageView<uint8_t>, int);
template void CorrectDefects<uint16_t>(std::span<const DefectPoint>, ImageView<uint16_t>, int);

// Handles cross points only, with neighbours at distance 1; points of other types and those on the
// frame's border keep their value.
void CorrectDefectsYuv(std::span<const DefectPoint> list, ImageView<uint8_t> f) {
  const int w = f.width(), h = f.height();
  for (const auto& q : list) {
    const int x = q.x, y = q.y;
    if (q.type != kDefectCross || x < 1 || x + 1 >= w || y < 1 || y + 1 >= h) continue;
    // Only the pixel's first byte; even pixels take their row neighbours too.
    const uint32_t vertical = uint32_t{f.at(x, y - 1)} + f.at(x, y + 1);
    if (x % 2 == 0)
      f.at(x, y) = static_cast<uint8_t>((uint32_t{f.at(x - 1, y)} + f.at(x + 1, y) + vertical) >> 2);
    else
      f.at(x, y) = static_cast<uint8_t>(vertical >> 1);
  }
}

// All three channels exist at each pixel, so cross points use the direct neighbours at distance 1
// instead of 2. Points of type 1 to 4 keep the offsets stored in the list.
void CorrectDefectsRgb(std::span<const DefectPoint> list, ImageView<uint8_t> f) {
  const int w = f.width(), h = f.height();
  for (const auto& q : list) {
    const int x = q.x, y = q.y;
    if (!Inside(x, y, w, h)) continue;
    if (q.type == kDefectCross) {
      if (x < 1 || x + 1 >= w || y < 1 || y + 1 >= h) continue;
      for (int c = 0; c < 3; ++c)
        f.at(x, y, c) = static_cast<uint8_t>(
            (uint32_t{f.at(x - 1, y, c)} + f.at(x + 1, y, c) + f.at(x, y - 1, c) + f.at(x, y + 1, c)) >> 2);
    } else if (q.type >= 1 && q.type <= 4) {
      bool ok = true;
      // The neighbours are checked before any channel is written, so a pixel is repaired in all
      // three channels or in none.
      for (int j = 0; j < q.type; ++j) ok = ok && Inside(x + q.dx[j], y + q.dy[j], w, h);
      if (!ok) continue;
      for (int c = 0; c < 3; ++c) {
        uint32_t sum = 0;
        for (int j = 0; j < q.type; ++j) sum += f.at(x + q.dx[j], y + q.dy[j], c);
        f.at(x, y, c) = static_cast<uint8_t>(sum / q.type);
      }
    }
  }
}

// Lists pixels that stand out above the mean of a dark frame. No value means that the frame is
// empty or too bright to judge, while an empty list means that it was judged and nothing was
// found. The outer two rows and columns are not searched, so each pixel found has neighbours at
// distance 2 on all sides.
template <class T>
std::optional<HotPixels> FindHotPixels(ImageView<const T> dark, const HotPixelSearch& search) {
  const int w = dark.width(), h = dark.height();
  if (dark.empty()) return std::nullopt;
  // The size of one 8-bit step at the frame's depth: 1 for 8 bits or less, 16 for 12 bits.
  const double unit = double(1u << (std::max<int>(search.bitDepth, 8) - 8));
  // Luma weights of the colour of each mosaic position.
  constexpr double kWeight[3] = {0.299, 0.587, 0.114};
  auto v = [&](int x, int y) {
    // In a mosaic frame the weighted value is used for both the mean and the comparison, so the
    // threshold applies to weighted values, not to raw ones.
    const double s = dark.at(x, y);
    return search.mono ? s : s * kWeight[imaging::BayerColor(search.bayer, x, y)];
  };
  double sum = 0;
  for (int y = 2; y < h - 2; ++y)
    for (int x = 2; x < w - 2; ++x) sum += v(x, y);
  const double mean = sum / (double(w) * double(h));
  // At 12 bits a mean above 1024 rejects the frame, and a pixel has to exceed the mean by more
  // than 256 to be listed.
  if (mean > 64 * unit) return std::nullopt;
  const double threshold = mean + 16 * unit;
  HotPixels out;
  for (int y = 2; y < h - 2; ++y)
    for (int x = 2; x < w - 2; ++x)
      if (v(x, y) > threshold) {
        // Coordinates are stored flat as x, y pairs, which RepairHotPixels reads two at a time.
        out.push_back(static_cast<uint16_t>(x));
        out.push_back(static_cast<uint16_t>(y));
      }
  return out;
}

template std::optional<HotPixels> FindHotPixels<uint8_t>(ImageView<const uint8_t>, const HotPixelSearch&);
template std::optional<HotPixels> FindHotPixels<uint16_t>(ImageView<const uint16_t>, const HotPixelSearch&);

// The list is replaced as a whole and is const once published, so a snapshot taken earlier keeps
// its pixels while a new list comes in.
void HotPixelList::Publish(HotPixels pixels) { list_.store(std::make_shared<const HotPixels>(std::move(pixels))); }
// Snapshot then returns null, which is not the same as a published list without pixels.
void HotPixelList::Discard() { list_.store(nullptr); }
HotPixelList::Ptr HotPixelList::Snapshot() const { return list_.load(); }

// Only a map with a single plane and enough values for its size is searched. If it is refused here
// or found too bright, the list published before stays; a search that finds nothing replaces it
// with an empty one.
template <class T>
void SearchDarkFrame(const CalibrationMap<T>& map, const HotPixelSearch& search, HotPixelList& list) {
  if (map.planes != 1 || map.values.size() < size_t(map.width) * size_t(map.height)) return;
  auto found = FindHotPixels(ImageView<const T>(map.values.data(), map.width, map.height), search);
  if (found) list.Publish(std::move(*found));
}

template void SearchDarkFrame<uint8_t>(const CalibrationMap<uint8_t>&, const HotPixelSearch&, HotPixelList&);
template void SearchDarkFrame<uint16_t>(const CalibrationMap<uint16_t>&, const HotPixelSearch&, HotPixelList&);

// Replaces each listed pixel in place with the mean of its four neighbours at distance d, rounded
// down. The loop condition ignores a last value that has no partner.
template <class T>
void RepairHotPixels(const HotPixels& pixels, ImageView<T> f, int d) {
  const int w = f.width(), h = f.height();
  for (size_t i = 0; i + 1 < pixels.size(); i += 2) {
    const int x = pixels[i], y = pixels[i + 1];
    // A list made at another geometry must not reach outside this frame.
    if (x < d || x + d >= w || y < d || y + d >= h) continue;
    f.at(x, y) = static_cast<T>((uint32_t{f.at(x, y + d)} + f.at(x, y - d) + f.at(x - d, y) + f.at(x + d, y)) >> 2);
  }
}

template void RepairHotPixels<uint8_t>(const HotPixels&, ImageView<uint8_t>, int);
template void RepairHotPixels<uint16_t>(const HotPixels&, ImageView<uint16_t>, int);

// The checks run in a fixed order: range first, with 0 and 100 both allowed, then the engine, then
// whether anything changes. Only a result of kOk alters stored, and only then is deviceApplies
// passed on to the caller.
DynamicDefectResult SetDynamicDefect(DynamicDefect& stored, uint16_t t1, uint16_t t2, bool hasEngine,
                                     bool deviceApplies) {
  if (t1 > 100 || t2 > 100) {
    KOV_LOG(Debug, "%s: out of range, %hu, %hu", "SetDynamicDefect", t1, t2);
    return {kInvalidArg};
  }
  if (!hasEngine) return {kUnexpected};
  if (stored.t1 == t1 && stored.t2 == t2) {
    KOV_LOG(Debug, "%s: sfalse, %hu, %hu", "SetDynamicDefect", t1, t2);
    return {kFalse};
  }
  KOV_LOG(Debug, "%s: %hu, %hu", "PL_SetDynamicDefect", t1, t2);
  stored = {t1, t2};
  return {kOk, deviceApplies};
}

}  // namespace kov::pipeline
