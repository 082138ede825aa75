// The region of interest as the application asks for it, and the still resolutions.
// The rules here are pure: they take the frame they apply to and the stored region
// and answer a status, so that the handle only adds the restart and the storing.
//
// Regions are kept as left, top, right, bottom in pixels of the binned frame; all zero
// means the whole frame.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/model.h"
#include "base/status.h"
#include "transport/cam.h"

namespace kov::device {

using transport::Region;

enum ScanType : uint8_t { kAreaScan = 0, kLineScan = 1 };

// The frame a region applies to.
struct RoiFrame {
  uint32_t width = 0;  // the binned frame
  uint32_t height = 0;
  uint8_t scanType = kAreaScan;  // other values skip the size checks
  uint8_t softBin = 1;           // the digital binning factor; below 2 none
  bool upsideDown = false;       // vertical offsets count from the bottom edge
};

// The current resolution row divided by the hardware binning factors, each rounded
// down to even when its factor is not 1 (a factor of 0 gives 0).
RoiFrame BinnedFrame(const Model& model, uint32_t resolution, uint8_t binX, uint8_t binY);

// What the handle keeps of a region besides the device's current one.
struct RoiState {
  Region requested;          // all zero: the whole frame
  Region aligned;            // as the device's RoiAlign returns it
  bool changed = false;      // stored, not yet written to the camera
  std::vector<Region> list;  // a region list, when one is set
  // The grid form of a region list: its column intervals (left, right) and row
  // intervals (top, bottom).
  std::vector<std::pair<uint32_t, uint32_t>> columns, rows;
  uint8_t scanType = kAreaScan;
  void clear() {
    requested = aligned = Region{};
    changed = false;
    list.clear();
    columns.clear();
    rows.clear();
  }
};

// Refuses a region that the frame cannot take (logged under "checkRoi").
Status CheckRoi(const RoiFrame& frame, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
// The stored form of an accepted region: all zero for the whole frame.
Region ToRegion(const RoiFrame& frame, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
// Whether two stored regions cover the same pixels (all zero counts as the frame).
bool SameArea(const RoiFrame& frame, const Region& a, const Region& b);

struct RoiRect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};
// The application's view of a stored region.
RoiRect FromRegion(const RoiFrame& frame, const Region& region);
// The delivered size: the region, the digital binning, then a quarter turn.
std::pair<int32_t, int32_t> FinalSize(const RoiFrame& frame, const Region& region, bool quarterTurn);

// Checks a region list and converts it (logged under "put_RoiN"). Answers 0 or the
// refusal; `out` holds the stored rectangles.
Status CheckRoiList(const RoiFrame& frame, const unsigned* xs, const unsigned* ys, const unsigned* widths,
                    const unsigned* heights, unsigned count, std::vector<Region>& out);

// ---- Resolutions and stills ----

// The first preview row that matches (a zero value matches any), or -1; both zero: -1.
int FindResolution(const Model& model, unsigned width, unsigned height);
// The size of a still row: preview rows below stillCount, else the model's extra rows.
Status StillResolution(const Model& model, unsigned index, int* width, int* height);

}  // namespace kov::device
