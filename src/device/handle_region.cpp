// Resolutions, the region of interest and region lists, and the model's facts.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "device/base_impl.h"
#include "device/handle_support.h"
#include "device/option_dispatch.h"
#include "device/settings_turn.h"
#include "pipeline/pl_base.h"
#include "store/implcfg.h"
#include "transport/cam.h"

namespace kov::device {
namespace {

using ShapeLock = std::lock_guard<std::recursive_mutex>;

// Sample depth of each pixel format, by its number.
constexpr uint8_t kFormatBits[21] = {8, 10, 12, 14, 16, 12, 16, 24, 24, 8, 12, 12, 12, 11, 16, 16, 16, 16, 16, 10, 14};
// The formats that count as high-bit-depth.
constexpr uint32_t kHighDepthMask = 0x1FF41E;

using Intervals = std::vector<std::pair<uint32_t, uint32_t>>;

// A region list that must form a grid: the distinct column intervals of the first row
// give the columns; every rectangle shares its row's top and bottom and its column's
// left and right (logged under "GenTLRoiN").
Status CheckGrid(const std::vector<Region>& list, Intervals& columns, Intervals& rows) {
  static constexpr const char* kTag = "GenTLRoiN";
  // Both outputs are cleared first, so an empty list yields an empty grid and kOk.
  columns.clear();
  rows.clear();
  // Must stay ahead of the modulo below, where an empty list would make the divisor 0.
  if (list.empty()) return kOk;
  const Region& first = list[0];
  // Collects the first row and stops at a rectangle with another top or bottom, or with a column
  // already seen. Given columns 0-100 and 200-300 at tops 0 and 50, the first two rectangles are
  // collected and the third, with its new top, ends the scan with two columns.
  for (const Region& r : list) {
    if (r.top != first.top || r.bottom != first.bottom) break;
    const std::pair<uint32_t, uint32_t> column{r.left, r.right};
    if (std::find(columns.begin(), columns.end(), column) != columns.end()) break;
    columns.push_back(column);
  }
  // At least 1: the first rectangle matches itself and finds no column recorded yet.
  const size_t c = columns.size();
  // A last row that is not whole does not share the grid's rows.
  if (list.size() % c != 0) {
    KOV_LOG(Debug, "%s: row mismatch", kTag);
    return kInvalidArg;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const Region& r = list[i];
    // The index of the first rectangle in the row of i: with c = 3, i = 7 gives 7 / 3 * 3 = 6, and
    // i % c = 1 is its column.
    const Region& rowStart = list[i / c * c];
    if (r.top != rowStart.top || r.bottom != rowStart.bottom) {
      KOV_LOG(Debug, "%s: row mismatch", kTag);
      return kInvalidArg;
    }
    if (r.left != columns[i % c].first || r.right != columns[i % c].second) {
      KOV_LOG(Debug, "%s: col mismatch", kTag);
      return kInvalidArg;
    }
    // One interval per row, taken from the row's first rectangle; the test above holds the others
    // to it.
    if (i % c == 0) rows.emplace_back(r.top, r.bottom);
  }
  KOV_LOG(Debug, "%s: ok, row = %u, col = %u", kTag, static_cast<unsigned>(rows.size()), static_cast<unsigned>(c));
  return kOk;
}

// Puts the first character in the lowest byte, so "RGB8" becomes 0x38424752. The parameter type
// admits four characters and a terminator, and a literal of another length does not compile. The
// inner casts keep a negative char from spreading its sign into the higher bytes.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

}  // namespace

// Drops the region in the three places that hold it: the handle, the transport and the stream's
// frame cut. Nothing is written to the device. It takes no lock itself; put_eSize and put_Binning
// call it with shapeMutex_ held.
void BaseImpl::clearRegion() {
  roi_.clear();
  cam_->region = Region{};
  pl_->frameRegion = {};
}

Status BaseImpl::put_Size(unsigned width, unsigned height) {
  const int index = FindResolution(*model_, width, height);
  if (index < 0) {
    KOV_LOG(Error, "%s: bad, %d x %d", "put_Size", static_cast<int>(width), static_cast<int>(height));
    return kInvalidArg;
  }
  // put_eSize checks the index again, against the preview sizes, and does the actual change.
  return put_eSize(static_cast<unsigned>(index));
}

Status BaseImpl::get_Size(int* width, int* height) {
  // Held over both reads, so that width and height come from the same resolution even if another
  // thread is changing it. Either pointer may be null.
  ShapeLock shape(shapeMutex_);
  if (pl_->resolution >= model_->info.previewCount) return kInvalidArg;
  if (width) *width = static_cast<int>(model_->info.resolutions[pl_->resolution].width);
  if (height) *height = static_cast<int>(model_->info.resolutions[pl_->resolution].height);
  return kOk;
}

Status BaseImpl::put_eSize(unsigned index) {
  if (index >= model_->info.previewCount) {
    KOV_LOG(Error, "%s: bad, %u", "put_eSize", index);
    return kInvalidArg;
  }
  // Refused while streaming even when the index is the current one, since that comparison comes
  // later.
  if (started()) {
    KOV_LOG(Error, "%s: unexpected", "put_eSize");
    return kUnexpected;
  }
  // The settings turn comes before the shape lock, here and wherever both are taken below. Two
  // threads taking them in opposite orders could block each other for good.
  SettingsTurn turn(settingsMutex_, SettingsTurn::Shared);
  ShapeLock shape(shapeMutex_);
  // Choosing the current resolution again leaves the region of interest as it is.
  if (index == pl_->resolution) return kOk;
  // The region was given in the old resolution's terms, so it goes before the resolution changes.
  clearRegion();
  KOV_LOG(Debug, "%s: %hhu", "SetRes", static_cast<uint8_t>(index));
  pl_->resolution = static_cast<uint8_t>(index);
  // The exposure limits follow the resolution; a model without this table keeps the limits it had.
  if (model_->exposureRows) {
    const auto& row = model_->exposureRows[index];
    pl_->exposureMin = row.min;
    pl_->exposureMax = row.max;
    pl_->exposureDefault = row.def;
  }
  if (model_->has(Capability::PreciseFrameRate)) pl_->precise = 0;
  // Needs the new resolution in place, and comes before the saved region is restored. shapeMutex_
  // is recursive, so the restore can call methods of this handle that lock it again on this
  // thread.
  pl_->PLInit(pl_->pixelFormat);
  // The region saved for this resolution, or none.
  if (const SettingsDispatch* d = InstalledSettingsDispatch(); d && d->restoreRoi) d->restoreRoi(*this);
  return kOk;
}

Status BaseImpl::get_eSize(unsigned* index) {
  if (!index) return kPointer;
  ShapeLock shape(shapeMutex_);
  *index = pl_->resolution;
  return kOk;
}

Status BaseImpl::get_ResolutionNumber() {
  // The count is returned as the status; an accessory reports none.
  return model_->isAccessory() ? 0 : static_cast<Status>(model_->info.previewCount);
}

Status BaseImpl::get_Resolution(unsigned index, int* width, int* height) {
  if (index >= model_->info.previewCount) return kInvalidArg;
  if (width) *width = static_cast<int>(model_->info.resolutions[index].width);
  if (height) *height = static_cast<int>(model_->info.resolutions[index].height);
  return kOk;
}

Status BaseImpl::get_ResolutionRatio(unsigned index, int* numerator, int* denominator) {
  if (index >= model_->info.previewCount) return kInvalidArg;
  const ResolutionRow row = model_->resolutionRows ? model_->resolutionRows[index] : ResolutionRow{};
  if (numerator) *numerator = static_cast<int>(row.binning);
  if (denominator) *denominator = static_cast<int>(row.divisor);
  return kOk;
}

Status BaseImpl::get_PixelSize(unsigned index, float* x, float* y) {
  if (index >= model_->info.previewCount) return kInvalidArg;
  // One of the two pointers is enough, but both null is an error here, whereas get_Resolution
  // accepts that.
  if (!x && !y) return kPointer;
  const ResolutionRow row = model_->resolutionRows ? model_->resolutionRows[index] : ResolutionRow{};
  // The sensor's pixel size grows with the resolution's own binning and with the hardware binning.
  // A size of 3.0 with binning 2, hwBinX 2 and divisor 1 gives 12.0.
  if (x)
    *x = model_->info.pixelSizeX * static_cast<float>(row.binning) * cam_->hwBinX / static_cast<float>(row.divisor);
  if (y)
    *y = model_->info.pixelSizeY * static_cast<float>(row.binning) * cam_->hwBinY / static_cast<float>(row.divisor);
  return kOk;
}

Status BaseImpl::get_Field() { return model_->cameraStatistics; }
Status BaseImpl::get_MaxBitDepth() { return model_->maxBitDepth; }
// The answer is a status: 0 for a mono model and 1 for any other, so a plain truth test reads the
// wrong way round.
Status BaseImpl::get_MonoMode() { return model_->has(Capability::Mono) ? 0 : 1; }

Status BaseImpl::get_Bitdepth(unsigned* value) {
  if (!value) return kPointer;
  // Bit n of the mask stands for format n: format 1 has its bit set and gives 1, format 0 does not
  // and gives 0. The bound of 21 also keeps the shift below the width of the mask.
  ShapeLock shape(shapeMutex_);
  *value = pl_->pixelFormat < 21 && ((kHighDepthMask >> pl_->pixelFormat) & 1) ? 1 : 0;
  return kOk;
}

// Goes through the option table, as put_PixelFormat does, and so answers kNotImplemented while no
// table is installed. Any nonzero value counts as 1.
Status BaseImpl::put_Bitdepth(int value) { return put_Option(0x06, value != 0); }

Status BaseImpl::get_PixelFormat(unsigned* format) {
  if (!format) return kPointer;
  ShapeLock shape(shapeMutex_);
  *format = pl_->pixelFormat;
  return kOk;
}

Status BaseImpl::put_PixelFormat(unsigned format) { return put_Option(0x1A, static_cast<int>(format)); }

Status BaseImpl::get_PixelFormatSupport(int index, int* format) {
  if (!format) return kPointer;
  // An index of -1 asks for the number of formats instead of a format.
  if (index == -1) {
    *format = pl_->formatCount;
    return kOk;
  }
  int seen = 0;
  for (int f = 0; f < 21; ++f) {
    if (!pl_->formatSupported[f]) continue;
    // The index counts supported formats only. With formats 0, 2 and 5 supported, index 1 gives 2,
    // while index 3 runs off the end and gives kInvalidArg.
    if (seen++ == index) {
      *format = f;
      return kOk;
    }
  }
  return kInvalidArg;
}

Status BaseImpl::get_RawFormat(unsigned* fourcc, unsigned* bits) {
  uint8_t format;
  {
    // The format is copied once under the lock, so that the code and the depth describe the same
    // format even if it changes in between.
    ShapeLock shape(shapeMutex_);
    format = pl_->pixelFormat;
  }
  if (fourcc) {
    static constexpr uint32_t kYYYY = 0x59595959;
    static constexpr uint32_t kBayer[4] = {FourCC("GBRG"), FourCC("RGGB"), FourCC("BGGR"), FourCC("GRBG")};
    uint32_t code;
    // A mono model gives the same code whatever its pixel format; only the depth below then
    // varies.
    if (model_->has(Capability::Mono)) {
      code = kYYYY;
    } else {
      switch (format) {
        case KOVALINDER_PIXELFORMAT_YUV411: code = FourCC("Y411"); break;
        case KOVALINDER_PIXELFORMAT_VUYY: code = FourCC("VUYY"); break;
        case KOVALINDER_PIXELFORMAT_YUV444: code = FourCC("Y444"); break;
        case KOVALINDER_PIXELFORMAT_RGB888: code = FourCC("RGB8"); break;
        case KOVALINDER_PIXELFORMAT_GMCY8:
        case KOVALINDER_PIXELFORMAT_GMCY12: code = FourCC("RGGB"); break;
        case KOVALINDER_PIXELFORMAT_UYVY: code = FourCC("UYVY"); break;
        // The remaining formats are named by the Bayer order; an order outside the four falls back
        // to the mono code.
        default: code = pl_->bayer < 4 ? kBayer[pl_->bayer] : kYYYY;
      }
    }
    *fourcc = code;
  }
  if (bits) *bits = format < 21 ? kFormatBits[format] : 8;
  return kOk;
}

Status BaseImpl::get_ModelFlags(unsigned long long* flags) {
  if (!flags) return kPointer;
  *flags = model_->info.flag;
  return kOk;
}

// Points into the handle's model and is not a copy, so the caller must not free it.
const KovalinderModel* BaseImpl::query_Model() { return &model_->info; }

// ---- Region of interest ----

Status BaseImpl::applyRegion(const Region& requested, const std::vector<Region>* list, bool save,
                             const RoiRect& saved) {
  // The region is recorded in the settings; a getter finds the old region or the new.
  SettingsTurn turn(settingsMutex_, SettingsTurn::Shared);
  auto store = [&]() -> Status {
    // The calibration maps, a capture and the hot pixels were made for the old
    // geometry, whether the stream runs or not.
    pl_->DiscardCalibration();
    // One lock covers the handle's region, the transport's copy and the frame cut, so that a
    // reader holding it does not find them half changed.
    ShapeLock shape(shapeMutex_);
    // Both forms are kept: the requested rectangle is what get_Roi reports and what frames are cut
    // to, the aligned one is what the device is given.
    roi_.requested = requested;
    roi_.aligned = cam_->RoiAlign(requested);
    cam_->region = roi_.aligned;
    // A null list would leave the old one in force. put_Roi therefore passes an empty vector,
    // which removes it.
    if (list) roi_.list = *list;
    // The stream cuts its frames to the requested rectangle, unless a list is set.
    const Region cut = roi_.list.empty() ? roi_.requested : Region{};
    pl_->frameRegion = {cut.left, cut.top, cut.right, cut.bottom};
    // Columns and rows describe the list. Left behind, they would make a later put_RoiN with the
    // same grid look unchanged and return without applying it.
    if (roi_.list.empty()) {
      roi_.columns.clear();
      roi_.rows.clear();
    }
    // Marks the region as not yet written to the device; put_Roi reads the mark to tell whether a
    // repeated call still has work to do.
    roi_.changed = true;
    // Saves the caller's own numbers, not the converted or aligned rectangle.
    if (save) pl_->SaveRoi(saved.x, saved.y, saved.width, saved.height);
    return kOk;
  };
  // Stopped, the transports with their own region registers take the region at once.
  // A start beside it waits, so that its buffers are sized for this region.
  auto stopped = [&]() -> Status {
    store();
    // On other transports the region stays marked as changed and is left for the next start to
    // write.
    if (!model_->hasAny(Bits({Capability::Transport51, Capability::Transport52}))) return kOk;
    ShapeLock shape(shapeMutex_);
    roi_.changed = false;
    // With a list, the aligned rectangle goes along as its bounds; put_RoiN passes the bounding
    // box for this.
    return roi_.list.empty() ? cam_->bWriteRoi(roi_.aligned)
                             : cam_->bWriteRoi(roi_.list.data(), static_cast<uint32_t>(roi_.list.size()), roi_.aligned);
  };
  // The stopped path calls store itself, so it is complete on its own and can run directly when
  // there is no stream yet.
  return stream_ ? stream_->restart(store, stopped) : stopped();
}

Status BaseImpl::put_Roi(unsigned x, unsigned y, unsigned width, unsigned height) {
  // A load sets the resolution and the region that the check reads.
  SettingsTurn turn(settingsMutex_, SettingsTurn::Shared);
  const RoiFrame frame = roiFrame();
  // Any status other than kOk ends the call, including one that is not a failure.
  if (const Status s = CheckRoi(frame, x, y, width, height); s != kOk) return s;
  if (const Status s = stream_->CheckWrongThread(); Failed(s)) return s;
  const Region requested = ToRegion(frame, x, y, width, height);
  bool same;
  {
    // A start beside this call writes a held region and marks it sent.
    ShapeLock shape(shapeMutex_);
    // While streaming, a region still to be written is one the device did not take.
    const bool unsent = roi_.changed && started();
    // The list must be empty as well: a list whose bounding box equals this rectangle is still a
    // different setting.
    same = SameArea(frame, requested, roi_.requested) && roi_.list.empty() && !unsent;
  }
  if (same) {
    KOV_LOG(Debug, "%s: sfalse", "put_Roi");
    // Returning here also spares the calibration, which applyRegion would discard even for an
    // unchanged region.
    return kFalse;
  }
  std::vector<Region> none;
  const Status s = applyRegion(requested, &none, true, RoiRect{x, y, width, height});
  if (Failed(s)) return s;
  KOV_LOG(Debug, "%s: ok", "put_Roi");
  return kOk;
}

Status BaseImpl::get_Roi(unsigned* x, unsigned* y, unsigned* width, unsigned* height) {
  RoiRect r;
  {
    SettingsTurn turn(settingsMutex_, SettingsTurn::Shared);
    ShapeLock shape(shapeMutex_);
    // Frame and region are read under the same locks, because the conversion back is right only if
    // both belong to the same resolution. The requested rectangle is reported, not the aligned
    // one.
    r = FromRegion(roiFrame(), roi_.requested);
  }
  if (x) *x = r.x;
  if (y) *y = r.y;
  if (width) *width = r.width;
  if (height) *height = r.height;
  return kOk;
}

Status BaseImpl::put_RoiN(const unsigned* xs, const unsigned* ys, const unsigned* widths, const unsigned* heights,
                          unsigned count) {
  static constexpr const char* kTag = "put_RoiN";
  // The arrays may be null when the count is 0.
  if (count != 0 && (!xs || !ys || !widths || !heights)) return kPointer;
  // A model without region lists still accepts one rectangle, or none, by way of put_Roi; two or
  // more are not implemented.
  if (model_->regionCount == 0) {
    if (count == 1) return put_Roi(xs[0], ys[0], widths[0], heights[0]);
    if (count == 0) return put_Roi(0, 0, 0, 0);
    KOV_LOG(Debug, "%s: notimpl", kTag);
    return kNotImplemented;
  }
  KOV_LOG(Debug, "%s: Num = %u", kTag, count);
  if (count > model_->regionCount) {
    KOV_LOG(Debug, "%s: num too big, %u > %hu", kTag, count, model_->regionCount);
    return kInvalidArg;
  }
  SettingsTurn turn(settingsMutex_, SettingsTurn::Shared);
  const RoiFrame frame = roiFrame();
  std::vector<Region> list;
  if (const Status s = CheckRoiList(frame, xs, ys, widths, heights, count, list); s != kOk) return s;
  // The device answers whether it takes the list; none of this build does.
  if (const Status s = cam_->bSetRoiN(list.data(), count); Failed(s)) {
    KOV_LOG(Debug, "%s: real roi failed, hr = 0x%08x", kTag, static_cast<unsigned>(s));
    return s;
  }
  // The transports with their own region lists take them only as a grid.
  const bool grid = model_->hasAny(Bits({Capability::Transport51, Capability::Transport52}));
  Intervals columns, rows;
  if (grid) {
    // Runs before any state of the handle is changed, so a list that is no grid leaves the current
    // region in force.
    if (const Status s = CheckGrid(list, columns, rows); s != kOk) return s;
  }
  if (const Status s = stream_->CheckWrongThread(); Failed(s)) return s;
  bool same;
  {
    ShapeLock shape(shapeMutex_);
    // A grid is compared by its intervals. A single rectangle is also compared with a plain region
    // set by put_Roi, so that the same area given either way counts as unchanged. Longer lists
    // must match rectangle by rectangle, in order.
    if (grid)
      same = columns == roi_.columns && rows == roi_.rows;
    else if (list.size() == 1 && roi_.list.size() <= 1)
      same = SameArea(frame, list[0], roi_.list.empty() ? roi_.requested : roi_.list[0]);
    else
      same = list == roi_.list;
  }
  if (same) {
    KOV_LOG(Debug, "%s: sfalse", kTag);
    return kFalse;
  }
  // Starts from the first rectangle, since starting from zeros would pin left and top at 0.
  // Columns 10-20 and 40-60 give a box from 10 to 60.
  Region bound = list.empty() ? Region{} : list[0];
  for (const Region& r : list) {
    bound.left = std::min(bound.left, r.left);
    bound.top = std::min(bound.top, r.top);
    bound.right = std::max(bound.right, r.right);
    bound.bottom = std::max(bound.bottom, r.bottom);
  }
  // Stored ahead of applyRegion, which clears them again only if the list is empty.
  if (grid) {
    ShapeLock shape(shapeMutex_);
    roi_.columns = std::move(columns);
    roi_.rows = std::move(rows);
  }
  // A list is not saved as the region for this resolution; the empty RoiRect is unused because
  // save is false.
  if (const Status s = applyRegion(bound, &list, false, RoiRect{}); Failed(s)) return s;
  KOV_LOG(Debug, "%s: ok", kTag);
  return kOk;
}

Status BaseImpl::get_FinalSize(int* width, int* height) {
  if (!width || !height) return kPointer;
  SettingsTurn turn(settingsMutex_, SettingsTurn::Shared);
  ShapeLock shape(shapeMutex_);
  bool quarter = false;
  WithEngine(*pl_, [&](auto& e) {
    // The engine's flags are read under its own lock, taken last, after the settings turn and the
    // shape lock.
    std::lock_guard lock(e.paramLock);
    quarter = (e.cfg.flags & (pipeline::kCfgRotate90 | pipeline::kCfgRotate270)) != 0;
    return kOk;
  });
  // Raw data are delivered unturned.
  if (cfg_ && cfg_->raw) quarter = false;
  // Based on the requested rectangle, the one applyRegion cuts frames to when no list is set.
  const auto [w, h] = FinalSize(roiFrame(), roi_.requested, quarter);
  *width = w;
  *height = h;
  return kOk;
}

Status BaseImpl::put_XY(int x, int y) { return cam_->bSetXY(x, y); }

}  // namespace kov::device

namespace kov::device {

// ---- Hardware binning ----
//
// The device's lists are kept in the handle, whose names the getters hand out: a list
// is replaced only when the device's differs, so that a name once handed out stays.

namespace {

template <class List>
void Refresh(std::vector<std::string>& kept, List&& now) {
  // Assigning the vector would free the strings whose c_str() pointers callers may still hold.
  // Those pointers stay good only until the device reports a different list.
  if (now != kept) kept = std::forward<List>(now);
}

}  // namespace

Status BaseImpl::get_BinningNumber() {
  ShapeLock shape(shapeMutex_);
  Refresh(binValues_, cam_->GetBinning());
  return static_cast<Status>(binValues_.size());
}

Status BaseImpl::get_BinningValue(unsigned index, const char** name) {
  ShapeLock shape(shapeMutex_);
  Refresh(binValues_, cam_->GetBinning());
  // No list at all means no hardware binning, which is told apart from a bad index in a list that
  // exists.
  if (binValues_.empty()) return kNotImplemented;
  if (index >= binValues_.size()) return kInvalidArg;
  if (name) *name = binValues_[index].c_str();
  return kOk;
}

Status BaseImpl::get_BinningMethod(unsigned index, const char** name) {
  ShapeLock shape(shapeMutex_);
  Refresh(binMethods_, cam_->GetBinningMethod());
  if (binMethods_.empty()) return kNotImplemented;
  if (index >= binMethods_.size()) return kInvalidArg;
  if (name) *name = binMethods_[index].c_str();
  return kOk;
}

Status BaseImpl::get_Binning(const char** value, const char** method) {
  ShapeLock shape(shapeMutex_);
  Refresh(binValues_, cam_->GetBinning());
  Refresh(binMethods_, cam_->GetBinningMethod());
  if (binValues_.empty()) return kNotImplemented;
  // The list may have become shorter since the choice was made, so the index is clamped: choice 3
  // in a list of two names reads entry 1. The test above keeps size() - 1 from wrapping.
  if (value) *value = binValues_[std::min<size_t>(binValue_, binValues_.size() - 1)].c_str();
  if (method)
    *method = binMethods_.empty() ? "" : binMethods_[std::min<size_t>(binMethod_, binMethods_.size() - 1)].c_str();
  return kOk;
}

Status BaseImpl::put_Binning(const char* value, const char* method) {
  static constexpr const char* kTag = "put_Binning";
  // A new binning restores the region recorded for it.
  SettingsTurn turn(settingsMutex_, SettingsTurn::Shared);
  ShapeLock shape(shapeMutex_);
  Refresh(binValues_, cam_->GetBinning());
  Refresh(binMethods_, cam_->GetBinningMethod());
  if (binValues_.empty()) return kNotImplemented;
  KOV_LOG(Debug, "%s: %s, %s", kTag, value ? value : "", method ? method : "");
  if (!value && !method) return kFalse;
  // A null name keeps the current choice, an empty one takes the first, any other must be listed.
  auto pick = [&](const char* name, const std::vector<std::string>& list, uint8_t current, uint8_t& out) {
    // The comma expressions set the result and return true. In a list of "1x1", "2x2" and "3x3",
    // the name "2x2" gives 1.
    if (!name) return out = current, true;
    if (!*name) return out = 0, true;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i] == name) return out = static_cast<uint8_t>(i), true;
    KOV_LOG(Debug, "%s: bad, %s", kTag, name);
    return false;
  };
  uint8_t v = 0, m = 0;
  // Both names are resolved before either is stored, so a bad method does not leave a new value
  // behind. With no methods listed, a null or empty method still passes.
  if (!pick(value, binValues_, binValue_, v) || !pick(method, binMethods_, binMethod_, m)) return kInvalidArg;
  // A choice the device failed to take is sent again when repeated, instead of being reported as
  // unchanged.
  if (v == binValue_ && m == binMethod_ && !binningUnsent_) {
    KOV_LOG(Debug, "%s: sfalse, %hhu, %hhu", kTag, v, m);
    return kFalse;
  }
  if (m != binMethod_) {
    binMethod_ = m;
    KOV_LOG(Debug, "%s: %hhu", "bHwBinMethod", m);
  }
  if (v != binValue_) {
    // A new value resets the region and runs PLInit, so it has to wait until the stream is
    // stopped. A change of method alone skips this block.
    if (started()) {
      KOV_LOG(Error, "%s: unexpected", kTag);
      return kUnexpected;
    }
    clearRegion();
    KOV_LOG(Debug, "%s: %hhu, %s", "bHwBinValue", v, binValues_[v].c_str());
    binValue_ = v;
    uint8_t fx = 1, fy = 1;
    // Both numbers must be read for the factors to change: "2x3" sets hwBinX to 2 and hwBinY to 3.
    // get_PixelSize multiplies by them.
    if (std::sscanf(binValues_[v].c_str(), "%hhux%hhu", &fx, &fy) == 2) {
      cam_->hwBinX = fx;
      cam_->hwBinY = fy;
    }
    KOV_LOG(Debug, "%s: %hhux%hhu", "SetHwBin", cam_->hwBinX, cam_->hwBinY);
    pl_->PLInit(pl_->pixelFormat);
    // The region saved for this binning, or none.
    if (const SettingsDispatch* d = InstalledSettingsDispatch(); d && d->restoreRoi) d->restoreRoi(*this);
  }
  const Status s = cam_->bSetBinning(binValue_, binMethod_);
  // A device that does not implement the call is no failure: the choice stands in the handle.
  // After any other failure the choice also stays recorded, but marked so that the next identical
  // call tries again.
  binningUnsent_ = Failed(s) && s != kNotImplemented;
  if (binningUnsent_) return s;
  KOV_LOG(Debug, "%s: ok, %s, %s", kTag, binValues_[binValue_].c_str(),
          binMethods_.empty() ? "" : binMethods_[binMethod_].c_str());
  return kOk;
}

}  // namespace kov::device
