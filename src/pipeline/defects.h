// Defect-pixel correction. Every camera stores a compressed table of its defective
// pixels per resolution; from it a working list with the replacement neighbours of
// each point is made once per resolution and region, and each frame's listed pixels
// are overwritten with the mean of those neighbours. Hot pixels found in an averaged
// dark frame are published as an immutable coordinate list and repaired in every
// frame while dark-field correction is on.
//
// Threads: the block is parsed on the thread that opens or starts the camera; the
// cache and the table correction run on the grab thread (or the still path); the hot
// pixel list is written under the dark-field lock and read by the pipeline thread
// through one snapshot per frame.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/image_view.h"
#include "base/published.h"
#include "base/status.h"
#include "pipeline/calibration.h"

namespace kov::pipeline {

inline constexpr int kMaxDefectTables = 32;
inline constexpr uint32_t kMaxDefectPoints = 0xFFFFF;  // per part of an entry

enum DefectType : uint8_t {
  kDefectPlain = 0,  // neighbours chosen when the working list is made
  // 1..4: the mean of that many listed neighbours
  kDefectCross = 5,   // the mean of the four same-colour neighbours
  kDefectRow = 6,     // row segment: row in dx/dy bytes 0..1, columns x..y
  kDefectColumn = 7,  // column segment: column in dx/dy bytes 0..1, rows x..y
};

// 14 bytes, as the camera's table stores its full records (the first 13 of them).
struct DefectPoint {
  int16_t x = 0;
  int16_t y = 0;
  std::array<int8_t, 4> dx{};
  std::array<int8_t, 4> dy{};
  uint8_t type = 0;
  uint8_t pad = 0;
  // Segments keep their row or column in the first two offset bytes.
  int16_t line() const;
  void setLine(int16_t v);
};
static_assert(sizeof(DefectPoint) == 14);

struct FrameSize {
  uint32_t width = 0, height = 0;
};

// How table entry indices map to resolutions.
struct DefectLayout {
  uint32_t tableCount = 0;                // entries the model's table holds, at most 32
  uint32_t videoResolutions = 1;          // R
  bool twoReadouts = false;               // bin and skip variants of every resolution but the first
  std::span<const FrameSize> videoSizes;  // for the log only
  std::span<const FrameSize> stillSizes;
  bool logPoints = false;  // log every point (verbose defect logging)
};
struct DefectResolution {
  uint16_t resolution = 0;
  bool still = false;
  uint8_t binSkip = 0;  // 0 bin, 1 skip (two read-out models)
};
DefectResolution ResolutionOfEntry(const DefectLayout& layout, uint32_t entry);
// The entry of a resolution; binSkip counts only on two read-out models.
uint32_t EntryOfResolution(const DefectLayout& layout, uint32_t resolution, bool still, uint8_t binSkip);

struct DefectTable {
  int16_t entry = 0;
  uint16_t resolution = 0;
  bool still = false;
  bool shifted = false;  // moved by the image processor's offset
  std::vector<DefectPoint> points;
};

struct ReservedEeprom {
  uint32_t length = 0;
  uint32_t address = 0;
};

struct DefectBlock {
  Status status = kFail;  // kOk when the tables were read
  std::vector<DefectTable> tables;
  std::string serial;  // empty when the record is missing or has not the form
  std::optional<ReservedEeprom> reserved;
};

// Parses the block as the camera returns it. readSerial is false on models whose
// serial number lives elsewhere. Any inconsistency leaves no tables and kFail; the
// serial and reserved-area records are read even then when they come before it.
DefectBlock ParseDefectBlock(std::span<const uint8_t> block, const DefectLayout& layout, bool readSerial);

// The image-processor offset of one entry from the device's list of offsets, or none.
std::optional<std::array<int16_t, 2>> IspOffsetFor(std::span<const int16_t> offsets, const DefectLayout& layout,
                                                   uint32_t entry, uint32_t resolution);
// The table moved by (dx, dy) and clamped to the frame.
DefectTable ShiftDefectTable(const DefectTable& table, std::array<int16_t, 2> offset, int width, int height);

// The tables of one camera: read once, then answered from memory until cleared; the
// copies moved by the image processor's offset are made on first use. Tables are
// immutable once made, so a frame keeps the one it took while another thread clears.
// Threads: any; one mutex guards the arrays.
class DefectTables {
 public:
  using Ptr = std::shared_ptr<const DefectTable>;
  // kFalse when loaded already (read is not called), kOk when loaded now, kFail when
  // the block is inconsistent. records, when given, receives the serial and the
  // reserved area of a block that was read.
  Status Load(const std::function<std::vector<uint8_t>()>& read, const DefectLayout& layout, bool readSerial,
              DefectBlock* records = nullptr);
  void Clear();
  bool loaded() const;
  // The table of an entry, or null.
  Ptr Table(uint32_t entry) const;
  // The moved copy when the device's offsets give one for the entry, else the table.
  Ptr Shifted(uint32_t entry, std::span<const int16_t> ispOffsets, uint32_t resolution, int width, int height);

 private:
  mutable std::mutex mutex_;
  DefectLayout layout_;
  bool loaded_ = false;
  std::array<Ptr, kMaxDefectTables> tables_;
  std::array<Ptr, kMaxDefectTables> shifted_;
};

struct DefectRegion {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const DefectRegion&) const = default;
};

// The working list of a table for a frame of width x height (or for a region of it):
// coordinates relative to the region, neighbours chosen for plain points, points and
// segments outside dropped. The table itself is not changed.
std::vector<DefectPoint> MakeWorkList(std::span<const DefectPoint> table, int width, int height,
                                      const std::optional<DefectRegion>& roi);

// The working lists, made once per entry and geometry and reused while it holds.
class DefectCache {
 public:
  using List = std::shared_ptr<const std::vector<DefectPoint>>;
  List Get(const DefectTable& table, int width, int height, const std::optional<DefectRegion>& roi);
  void Clear();

 private:
  struct Entry {
    List list;
    std::optional<DefectRegion> roi;
    int width = 0, height = 0;
  };
  std::mutex mutex_;
  std::array<std::array<Entry, kMaxDefectTables>, 2> entries_;  // unshifted, shifted
};

// The process-wide "EnableDefect" (0 off, 1 hardware, 2 software, 3 both) against the
// pipeline's own defect-correction switch: the table correction runs for any non-zero
// setting, the hot-pixel repair only for the software bit.
constexpr bool TableCorrectionOn(uint8_t enableDefect, bool switchedOn) { return enableDefect != 0 && switchedOn; }
constexpr bool HotPixelRepairOn(uint8_t enableDefect, bool switchedOn) { return (enableDefect & 2) != 0 && switchedOn; }

// Replaces every listed pixel of a one-sample-per-pixel frame. d is the distance of
// the same-colour neighbour: 2 on a mosaic, 1 on mono.
template <class T>
void CorrectDefects(std::span<const DefectPoint> list, ImageView<T> frame, int d);
// Two-byte pixels (YUV): only cross points. Three-byte pixels: cross and listed ones.
void CorrectDefectsYuv(std::span<const DefectPoint> list, ImageView<uint8_t> frame);
void CorrectDefectsRgb(std::span<const DefectPoint> list, ImageView<uint8_t> frame);

// (x, y) pairs of hot pixels in scan order.
using HotPixels = std::vector<uint16_t>;

// How the dark frame's pixels are weighted: luma weights by colour on a mosaic.
struct HotPixelSearch {
  bool mono = true;
  uint8_t bayer = 0;  // Bayer code of the frame
  uint8_t bitDepth = 8;
};
// The hot pixels of an averaged dark frame, or none when the frame is not dark.
template <class T>
std::optional<HotPixels> FindHotPixels(ImageView<const T> dark, const HotPixelSearch& search);

// The published list. Readers take one snapshot per frame.
class HotPixelList {
 public:
  using Ptr = Published<HotPixels>::Ptr;
  void Publish(HotPixels pixels);
  void Discard();
  Ptr Snapshot() const;

 private:
  Published<HotPixels> list_;
};

// The search as a dark-field capture or import runs it on its new map: a dark
// frame replaces the list, a bright one keeps it. Maps of colour pixels are skipped.
template <class T>
void SearchDarkFrame(const CalibrationMap<T>& map, const HotPixelSearch& search, HotPixelList& list);

// Repairs the listed pixels; the search keeps them 2 away from every border.
template <class T>
void RepairHotPixels(const HotPixels& pixels, ImageView<T> frame, int d);

// What a frame of the current geometry needs of defect correction; a region change or
// a discard drops the working lists and the hot-pixel list with the calibration maps.
struct DefectState {
  DefectCache cache;
  HotPixelList hotPixels;
  void Discard() {
    cache.Clear();
    hotPixels.Discard();
  }
};

// Thresholds of the hot- and cold-pixel removal stage, percent.
struct DynamicDefect {
  uint16_t t1 = 0;
  uint16_t t2 = 0;
};
struct DynamicDefectResult {
  Status status = kOk;
  bool send = false;  // the device applies them: its answer becomes the result
};
// Sets stored to (t1, t2). hasEngine: a pipeline object exists; deviceApplies: the
// device's capabilities include its own thresholds.
DynamicDefectResult SetDynamicDefect(DynamicDefect& stored, uint16_t t1, uint16_t t2, bool hasEngine,
                                     bool deviceApplies);

}  // namespace kov::pipeline
