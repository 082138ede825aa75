#include "device/roi.h"

#include "base/log.h"

namespace kov::device {
namespace {

uint32_t BinnedLength(uint32_t length, uint8_t factor) {
  if (factor == 1) return length;
  if (factor == 0) return 0;
  return (length / factor) & ~1u;
}

Region WholeOf(const RoiFrame& frame, const Region& r) {
  return r.whole() ? Region{0, 0, frame.width, frame.height} : r;
}

// Vertical placement: offsets count from the bottom edge while upside-down.
void Place(const RoiFrame& frame, uint32_t x, uint32_t y, uint32_t w, uint32_t h, Region& out) {
  out.left = x;
  out.right = x + w;
  if (frame.upsideDown) {
    out.top = frame.height - y - h;
    out.bottom = frame.height - y;
  } else {
    out.top = y;
    out.bottom = y + h;
  }
}

}  // namespace

RoiFrame BinnedFrame(const Model& model, uint32_t resolution, uint8_t binX, uint8_t binY) {
  RoiFrame frame;
  if (resolution < 16) {
    frame.width = BinnedLength(model.info.resolutions[resolution].width, binX);
    frame.height = BinnedLength(model.info.resolutions[resolution].height, binY);
  }
  return frame;
}

Status CheckRoi(const RoiFrame& f, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  static constexpr const char* kTag = "checkRoi";
  if (((x | y | w | h) & 1) != 0) {
    KOV_LOG(Debug, "%s: %u, %u, %u, %u, odd number", kTag, x, y, w, h);
    return kInvalidArg;
  }
  if (w * h == 0 && (w != 0 || h != 0)) {
    KOV_LOG(Debug, "%s: %u, %u, %u, %u, bad width or height", kTag, x, y, w, h);
    return kInvalidArg;
  }
  if (y != 0 && f.scanType == kLineScan) {
    KOV_LOG(Debug, "%s: %u, yoffset is non-zero in linescan", kTag, y);
    return kInvalidArg;
  }
  // Sums in 64 bits, so that a huge offset cannot wrap into the frame.
  const uint64_t right = uint64_t{x} + w;
  const uint64_t bottom = uint64_t{y} + h;
  if ((x | y | w | h) != 0) {
    if (f.scanType == kAreaScan) {
      if (w < 8 || h < 8 || x >= f.width || y >= f.height || w > f.width || h > f.height || right > f.width ||
          bottom > f.height) {
        KOV_LOG(Debug, "%s: %u, %u, %u, %u, overflow", kTag, x, y, w, h);
        return kInvalidArg;
      }
      if (f.softBin >= 2) {
        const uint32_t bw = (w / f.softBin) & ~1u;
        const uint32_t bh = (h / f.softBin) & ~1u;
        if (bw < 2 || bh < 2) {
          KOV_LOG(Debug, "%s: too small, width = %d, height = %d, bin = %hhu", kTag, static_cast<int>(w),
                  static_cast<int>(h), f.softBin);
          return kInvalidArg;
        }
      }
    } else if (f.scanType == kLineScan) {
      if (right > f.width && x < f.width && w >= 8 && w <= f.width) {
        KOV_LOG(Debug, "%s: %u, %u, width overflow", kTag, x, w);
        return kInvalidArg;
      }
      if (w < 8 || h < 2 || h > 100000 || x >= f.width || w > f.width || right > f.width) {
        KOV_LOG(Debug, "%s: %u, %u, %u, %u, overflow", kTag, x, y, w, h);
        return kInvalidArg;
      }
    }
  }
  KOV_LOG(Debug, "%s: ok, %u, %u, %u, %u", kTag, x, y, w, h);
  return kOk;
}

Region ToRegion(const RoiFrame& f, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  if (x == 0 && y == 0 && ((w == 0 && h == 0) || (w == f.width && h == f.height))) return Region{};
  Region r;
  Place(f, x, y, w, h, r);
  return r;
}

bool SameArea(const RoiFrame& f, const Region& a, const Region& b) { return WholeOf(f, a) == WholeOf(f, b); }

RoiRect FromRegion(const RoiFrame& f, const Region& region) {
  const Region r = WholeOf(f, region);
  return RoiRect{.x = r.left,
                 .y = f.upsideDown ? f.height - r.bottom : r.top,
                 .width = r.right - r.left,
                 .height = r.bottom - r.top};
}

std::pair<int32_t, int32_t> FinalSize(const RoiFrame& f, const Region& region, bool quarterTurn) {
  const Region r = WholeOf(f, region);
  uint32_t w = r.right - r.left;
  uint32_t h = r.bottom - r.top;
  if (w >= f.width && h >= f.height) w = f.width, h = f.height;
  if (f.softBin >= 2) {
    w = (w / f.softBin) & ~1u;
    h = (h / f.softBin) & ~1u;
  }
  if (quarterTurn) std::swap(w, h);
  return {static_cast<int32_t>(w), static_cast<int32_t>(h)};
}

Status CheckRoiList(const RoiFrame& f, const unsigned* xs, const unsigned* ys, const unsigned* widths,
                    const unsigned* heights, unsigned count, std::vector<Region>& out) {
  static constexpr const char* kTag = "put_RoiN";
  out.clear();
  for (unsigned i = 0; i < count; ++i) {
    const uint32_t x = xs[i], y = ys[i], w = widths[i], h = heights[i];
    if (w == 0 || h == 0) {
      KOV_LOG(Debug, "%s: %u = [%u, %u, %u, %u], bad width or height", kTag, i, x, y, w, h);
      return kInvalidArg;
    }
    if (uint64_t{x} + w > f.width) {
      KOV_LOG(Debug, "%s: %u = [%u, %u, %u, %u], width overflow", kTag, i, x, y, w, h);
      return kInvalidArg;
    }
    if (uint64_t{y} + h > f.height) {
      KOV_LOG(Debug, "%s: %u = [%u, %u, %u, %u], height overflow", kTag, i, x, y, w, h);
      return kInvalidArg;
    }
    KOV_LOG(Debug, "%s: %u = [%u, %u, %u, %u]", kTag, i, x, y, w, h);
    Region r;
    Place(f, x, y, w, h, r);
    out.push_back(r);
  }
  return kOk;
}

int FindResolution(const Model& model, unsigned width, unsigned height) {
  if (width == 0 && height == 0) return -1;
  const unsigned count = model.info.previewCount < 16 ? model.info.previewCount : 16;
  for (unsigned i = 0; i < count; ++i) {
    const auto& row = model.info.resolutions[i];
    if ((width == 0 || row.width == width) && (height == 0 || row.height == height)) return static_cast<int>(i);
  }
  return -1;
}

Status StillResolution(const Model& model, unsigned index, int* width, int* height) {
  uint32_t w = 0, h = 0;
  if (model.info.stillCount != 0) {
    if (index >= model.info.stillCount || index >= model.info.previewCount || index >= 16) return kInvalidArg;
    w = model.info.resolutions[index].width;
    h = model.info.resolutions[index].height;
  } else {
    if (index >= model.extraCount || !model.extraRows) return kInvalidArg;
    w = model.extraRows[index].width;
    h = model.extraRows[index].height;
  }
  if (width) *width = static_cast<int>(w);
  if (height) *height = static_cast<int>(h);
  return kOk;
}

}  // namespace kov::device
