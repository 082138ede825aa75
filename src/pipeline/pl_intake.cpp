// Frame intake on the grab thread: a front buffer is readied, the unit reads one frame
// into it, and its stored defect pixels are corrected.
#include "pipeline/pl_intake.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/pixel_format.h"
#include "imaging/binning.h"
#include "pipeline/gps_time.h"
#include "pipeline/pl_base.h"
#include "store/implcfg.h"
#include "transport/cam.h"

namespace kov::pipeline {

FrameSize VideoSize(const Model& model, uint32_t r) {
  if (r >= model.info.previewCount) return {};
  if (model.resolutionRows) return {model.resolutionRows[r].width, model.resolutionRows[r].height};
  if (r < std::size(model.info.resolutions)) return {model.info.resolutions[r].width, model.info.resolutions[r].height};
  return {};
}

uint32_t StillCount(const Model& model) {
  return model.extraRows ? model.extraCount : std::min(model.info.stillCount, model.info.previewCount);
}

FrameSize StillSize(const Model& model, uint32_t s) {
  if (s >= StillCount(model)) return {};
  if (model.extraRows) return {model.extraRows[s].width, model.extraRows[s].height};
  return VideoSize(model, s);
}

uint32_t StillIndexOf(const Model& model, uint32_t width, uint32_t height) {
  for (uint32_t s = 0; s < StillCount(model); ++s) {
    const FrameSize size = StillSize(model, s);
    if (size.width == width && size.height == height) return s;
  }
  return 0;
}

uint32_t Binned(uint32_t size, uint32_t factor) { return factor > 1 ? (size / factor) & ~1u : size; }

uint8_t SoftBinFactor(uint8_t digitalBinning, uint8_t pixelFormat) {
  // Software binning takes factors 2 to 8; a larger one would leave the pixels as they
  // are in a frame sized as binned.
  const uint8_t factor = digitalBinning & 0x0F;
  return factor >= 2 && factor <= 8 && imaging::BinsFormat(pixelFormat) ? factor : 1;
}

bool IspInUse(const Implcfg* cfg) {
  if (!cfg) return true;
  if (cfg->ispEnable == 1) return true;
  if (cfg->ispEnable == -1) return false;
  return !(cfg->raw && !cfg->raw2);
}

DefectLayout DefectLayoutOf(const Model& model) {
  return {.tableCount = std::min<uint32_t>(model.countTotal, kMaxDefectTables),
          .videoResolutions = model.info.previewCount,
          .twoReadouts = model.has(Capability::BinSkip)};
}

namespace {

constexpr char kGrabTag[] = "GrabFrame";

// A UTC time as the frame log writes it, or the raw number when it has no calendar form.
void UtcText(uint64_t ns, char (&text)[48]) {
  UtcDateTime t{};
  if (NsToDateTime(ns, t))
    std::snprintf(text, sizeof text, "%04hu%02hu%02huT%02hu:%02hu:%02hu.%03hu.%03hu.%03hu", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.millisecond, t.microsecond, t.nanosecond);
  else
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(ns));
}

void LogFrame(uint32_t count, const FrameInfo& info) {
  const auto ts = static_cast<unsigned long long>(info.timestamp);
  if (info.flag & kFrameGpsValid) {
    char start[48], end[48];
    UtcText(info.utcstart, start);
    UtcText(info.utcend, end);
    KOV_LOG(Verbose,
            "%s: %u, seq = %u, ts = %llu, utcstart = %s, utcend = %s, longitude = %.6f, latitude = %.6f, "
            "altitude = %.3f, satellite = %hu",
            kGrabTag, count, info.seq, ts, start, end, info.longitude / 1e6, info.latitude / 1e6,
            info.altitude / 1000.0, info.satellite);
  } else if (info.flag & kFrameFvLumValid) {
    KOV_LOG(Verbose, "%s: %u, seq = %u, ts = %llu, fv = %llu, lum = %u", kGrabTag, count, info.seq, ts,
            static_cast<unsigned long long>(info.fv), info.lum);
  } else if (info.flag & (kFrameSeqValid | kFrameTimestampValid)) {
    KOV_LOG(Verbose, "%s: %u, seq = %u, ts = %llu", kGrabTag, count, info.seq, ts);
  } else if (count % 100 == 0) {
    KOV_LOG(Verbose, "%s: %u", kGrabTag, count);
  }
}

// Whether the buffer holds a frame of that size; a buffer of unknown capacity is trusted.
bool Fits(const FrontBuffer& b, FrameSize size, uint32_t bytesPerPixel) {
  return HoldsBytes(b, uint64_t{size.width} * size.height * bytesPerPixel);
}

bool Whole(const PixelRect& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }

}  // namespace

FrameSize PlBase::CurrentFrameSize() const {
  if (!model) return {};
  const FrameSize row = VideoSize(*model, resolution);
  const uint32_t bx = device ? device->hwBinX : 1, by = device ? device->hwBinY : 1;
  return {Binned(row.width, bx), Binned(row.height, by)};
}

void PlBase::PrepareFront(FrontBuffer* b) {
  if (!b) return;
  b->status = 0;
  b->still = 0;
  b->trailerBytes = 0;
  b->data = b->baseData;
  const uint8_t binSkipByte = device ? device->binSkip : 0;
  b->bin = binSkipByte & 0x0F;
  b->skip = binSkipByte & 0xF0;
  // The digital binning the pipeline thread applies, with its method unshifted.
  const uint8_t digital = device ? device->digitalBinning : 1;
  b->softBinFactor = SoftBinFactor(digital, pixelFormat);
  b->softBinMethod = digital & 0xF0;
  const transport::Region roi = device ? device->region : transport::Region{};
  const transport::Region window = device ? device->readoutWindow : transport::Region{};
  b->roiRect = {roi.left, roi.top, roi.right, roi.bottom};
  b->windowRect = {window.left, window.top, window.right, window.bottom};

  // A region is the whole frame only when it is exactly the frame: an aligned region
  // that reaches past the frame's edge is read out whole, so its size is the transfer's.
  const FrameSize size = CurrentFrameSize();
  const bool exactlyWhole = b->roiRect.left == 0 && b->roiRect.top == 0 && b->roiRect.width() == size.width &&
                            b->roiRect.height() == size.height;
  const bool beyond = b->roiRect.width() > size.width || b->roiRect.height() > size.height;
  if (Whole(b->roiRect) || exactlyWhole ||
      (!beyond && b->roiRect.width() >= size.width && b->roiRect.height() >= size.height)) {
    b->roi = 0;
    b->window = 0;
  } else {
    b->roi = 1;
    b->window =
        !Whole(b->windowRect) && (b->windowRect.width() < size.width || b->windowRect.height() < size.height) ? 1 : 0;
  }
  b->pixelFormat = pixelFormat;
  std::memset(&b->info, 0, sizeof b->info);
}

int PlBase::GrabFrame(FrontBuffer* b, uint32_t width, uint32_t height, const std::atomic<bool>* running) {
  const int r = DataProcess(b, width, height, running);
  if (r > 0) {
    const uint32_t count = ++framesGrabbed;
    if (log::Enabled(log::Level::Verbose)) LogFrame(count, b->info);
  } else {
    KOV_LOG(Verbose, "%s: %d", kGrabTag, r);
  }
  return r;
}

void PlBase::ApplyDefect(FrontBuffer* b, bool unpacked) {
  if (!b || !b->data || !model) return;
  // Packed samples are corrected only after the delivery path has unpacked them.
  if (IsPackedFormat(b->pixelFormat) && !unpacked) return;
  const bool still = b->still != 0;
  const uint32_t res = still ? StillIndexOf(*model, b->info.width, b->info.height) : resolution;
  DefectTables::Ptr table =
      defects.loaded() && !IspInUse(cfg) ? ShiftDefectTable(res, still) : defects.Table(DefectEntry(res, still));
  if (!table || table->points.empty()) return;

  // The region the front's pixels cover: the readout window when the sensor reads a
  // smaller one, else the delivered region, which is all that a region's frame holds.
  std::optional<DefectRegion> region;
  const PixelRect* covers = !still && b->window ? &b->windowRect : !still && b->roi ? &b->roiRect : nullptr;
  if (covers) region = DefectRegion{int(covers->left), int(covers->top), int(covers->right), int(covers->bottom)};
  const FrameSize size = still ? StillSize(*model, res) : VideoSize(*model, res);
  // The tables hold sensor coordinates: a frame binned in the camera does not match them.
  if (device && (device->hwBinX > 1 || device->hwBinY > 1)) return;
  const bool wide = IsWideFormat(b->pixelFormat);
  const FrameSize covered = covers ? FrameSize{covers->width(), covers->height()} : size;
  if (!Fits(*b, covered, KernelBytesPerPixel(b->pixelFormat))) return;
  if (wide && model->maxBitDepth >= 9 && engine16)
    engine16->PL_DefectCorrect(*table, size.width, size.height, b->data, region ? &*region : nullptr);
  else if (!wide && engine8)
    engine8->PL_DefectCorrect(*table, size.width, size.height, b->data, region ? &*region : nullptr);
}

}  // namespace kov::pipeline
