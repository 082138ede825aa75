// The camera's defect tables as the pipeline front keeps them: read once from the
// camera, moved by the image processor's offset on first use, and applied to every
// frame through the pipeline object's working lists.
#include <algorithm>
#include <cstring>

#include "base/global_config.h"
#include "base/log.h"
#include "base/pixel_format.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_intake.h"
#include "pipeline/pl_new.h"
#include "transport/cam.h"

namespace kov::pipeline {

// Any nonzero binSkip counts as mode 1, so values 1 and 2 select the same entry. Without a model
// the answer is entry 0.
uint32_t PlBase::DefectEntry(uint32_t res, bool still) const {
  if (!model) return 0;
  const uint8_t mode = binSkip != 0 ? 1 : 0;
  return EntryOfResolution(DefectLayoutOf(*model), res, still, mode);
}

// While tables are loaded, a repeat call returns kFalse before touching the camera or the working
// lists. After a load, only kOk and kFalse pass through; every other status becomes kFail.
Status PlBase::InitDefect() {
  if (!model) return kFail;
  if (defects.loaded()) return kFalse;

  // Both lists are members and are filled with push_back, so without the clearing a second attempt
  // would append to the sizes of the first.
  defectVideoSizes.clear();
  defectStillSizes.clear();
  for (uint32_t r = 0; r < model->info.previewCount; ++r) defectVideoSizes.push_back(VideoSize(*model, r));
  for (uint32_t s = 0; s < StillCount(*model); ++s) defectStillSizes.push_back(StillSize(*model, s));
  DefectLayout layout = DefectLayoutOf(*model);
  layout.videoSizes = defectVideoSizes;
  layout.stillSizes = defectStillSizes;
  layout.logPoints = HasFlag(flag::kLogDefect) && log::Enabled(log::Level::Verbose);

  // The working lists of the old tables go with them.
  if (engine8) engine8->defects.cache.Clear();
  if (engine16) engine16->defects.cache.Clear();

  // Without a device the length stays 0, so the loader receives an empty block.
  auto read = [this] {
    std::vector<uint8_t> block;
    const uint32_t length = device ? device->bReadDefect(block) : 0;
    // A length that disagrees with what arrived reads as no block at all.
    if (length == 0 || length != block.size()) block.clear();
    return block;
  };
  DefectBlock records;
  const bool readSerial = !model->hasAny(caps::kNonUsbTransport);
  const Status status = defects.Load(read, layout, readSerial, &records);
  // Leaves before the serial number, the reserved range and defectLoaded are touched, so they keep
  // their earlier values.
  if (status == kFalse) return kFalse;

  if (readSerial && !records.serial.empty()) {
    // One byte is held back for the terminator: a serial exactly as long as the buffer loses its
    // last character, and serialLength reports the shortened count.
    const size_t n = std::min(records.serial.size(), sizeof serialNumber - 1);
    std::memcpy(serialNumber, records.serial.data(), n);
    serialNumber[n] = '\0';
    serialLength = static_cast<int32_t>(n);
  }
  if (records.reserved) SetReservedEEPROM(records.reserved->length, records.reserved->address);
  ReservedNop();
  defectLoaded = status == kOk ? 1 : 0;
  return status == kOk ? kOk : kFail;
}

// The offset is asked of the device on each call and is an empty list without one. The result is
// null without a model.
DefectTables::Ptr PlBase::ShiftDefectTable(uint32_t res, bool still) {
  if (!model) return nullptr;
  const uint32_t entry = DefectEntry(res, still);
  const std::vector<int16_t> offsets = device ? device->GetIspOffset() : std::vector<int16_t>{};
  const FrameSize size = still ? StillSize(*model, res) : VideoSize(*model, res);
  return defects.Shifted(entry, offsets, res, int(size.width), int(size.height));
}

// The thresholds go into the engine's block first and to the camera second, so a camera that
// refuses them leaves the block already changed, and its status is the one returned.
Status PlBase::SetDynamicDefect(uint16_t t1, uint16_t t2) {
  const bool hasEngine = engine8 || engine16;
  DynamicDefect stored{};
  auto withEngine = [&](auto& e) {
    // Held from reading the old pair to writing the new one, so no other setter or frame copy sees
    // one threshold changed without the other.
    std::lock_guard lock(e.paramLock);
    stored = {e.cfg.defectT1, e.cfg.defectT2};
    // The qualifier is needed: inside the member, the plain name would find the member itself and
    // hide the free function.
    const auto r = pipeline::SetDynamicDefect(stored, t1, t2, true, false);
    if (r.status == kOk) {
      e.cfg.defectT1 = static_cast<uint8_t>(stored.t1);
      e.cfg.defectT2 = static_cast<uint8_t>(stored.t2);
    }
    return r.status;
  };
  Status status;
  if (engine8)
    status = withEngine(*engine8);
  else if (engine16)
    status = withEngine(*engine16);
  else
    status = pipeline::SetDynamicDefect(stored, t1, t2, hasEngine, false).status;
  // The camera applies the thresholds itself when it can.
  if (status == kOk && device && (device->GetCaps() & device_caps::kDynamicDefect))
    return device->bSetDynamicDefect(t1, t2);
  return status;
}

template <class T>
void PLEngine<T>::PL_DefectCorrect(const DefectTable& table, uint32_t w, uint32_t h, uint8_t* data,
                                   const DefectRegion* roi) {
  // Only the flag word is copied under the lock, so setters don't wait while pixels are corrected.
  uint32_t flags;
  {
    std::lock_guard lock(paramLock);
    flags = cfg.flags;
  }
  if (!data || !TableCorrectionOn(Config().EnableDefect, (flags & kCfgDefectCorrection) != 0)) return;
  const std::optional<DefectRegion> region = roi ? std::optional<DefectRegion>(*roi) : std::nullopt;
  const auto list = defects.cache.Get(table, int(w), int(h), region);
  if (!list || list->empty()) return;
  // With a region, data holds just its pixels, so the view takes the region's size: left 100 and
  // right 740 give a width of 640. The list is still looked up with the full w and h.
  const int fw = roi ? roi->right - roi->left : int(w);
  const int fh = roi ? roi->bottom - roi->top : int(h);
  if (fw <= 0 || fh <= 0) return;

  switch (static_cast<PixelFormat>(pixelFormat)) {
    case PixelFormat::Yuv411:
    case PixelFormat::Vuyy:
    case PixelFormat::Yuv444:
    case PixelFormat::Uyvy:
      // The byte view is compiled for the 8-bit instance only; the 16-bit one returns with the
      // frame unchanged.
      if constexpr (sizeof(T) == 1) CorrectDefectsYuv(*list, ImageView<uint8_t>(data, fw, fh, 2));
      return;
    case PixelFormat::Rgb888:
      if constexpr (sizeof(T) == 1) CorrectDefectsRgb(*list, ImageView<uint8_t>(data, fw, fh, 3));
      return;
    default: break;
  }
  // Same-colour neighbours lie two pixels away on a mosaic, one on a mono sensor.
  const int d = model && model->has(Capability::Mono) ? 1 : 2;
  // fw and fh count samples, not bytes: 640 samples of the 16-bit instance take 1280 bytes.
  CorrectDefects<T>(*list, ImageView<T>(reinterpret_cast<T*>(data), fw, fh), d);
}

// Empties just the cache; the other contents of defects stay.
template <class T>
void PLEngine<T>::PL_DefectClear() {
  KOV_LOG(Debug, "%s", "PL_DefectClear");
  defects.cache.Clear();
}

// These bodies are visible only in this source file, so both sample types are instantiated here
// for callers elsewhere, such as PL_Delete, to link against.
template void PLEngine<uint8_t>::PL_DefectCorrect(const DefectTable&, uint32_t, uint32_t, uint8_t*,
                                                  const DefectRegion*);
template void PLEngine<uint16_t>::PL_DefectCorrect(const DefectTable&, uint32_t, uint32_t, uint8_t*,
                                                   const DefectRegion*);
template void PLEngine<uint8_t>::PL_DefectClear();
template void PLEngine<uint16_t>::PL_DefectClear();

}  // namespace kov::pipeline
