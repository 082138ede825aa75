// Flat-field, dark-field and fixed-pattern calibration as the pipeline object owns it:
// the three calibrations with their notifications, the steps a frame runs through,
// and the pipeline front's capture, status, export and import calls.
#include <type_traits>

#include "base/global_config.h"
#include "base/log.h"
#include "base/pixel_format.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_intake.h"
#include "transport/cam.h"

namespace kov::pipeline {
namespace {

constexpr uint32_t kDiscard = 0xFFFFFFFF;

template <class C>
uint32_t StatusWord(const C& c) {
  const auto s = c.state();
  uint32_t word = s.valid ? (s.enabled ? 1u : 2u) : 0u;
  if (s.capturing) word |= uint32_t{s.frames} << 16 | uint32_t{s.counter} << 8;
  return word;
}

}  // namespace

template <class T>
typename PLEngine<T>::Calibrations& PLEngine<T>::calibration() {
  if (Calibrations* ready = calibrationsReady_.load(std::memory_order_acquire)) return *ready;
  std::lock_guard lock(calibrationMutex_);
  if (!calibrations_) {
    // The notifications are looked up when they fire: creation installs them first.
    typename FlatField<T>::Hooks ffc{.changed = [this] {
      if (notify.ffcChanged) notify.ffcChanged();
    }};
    typename DarkField<T>::Hooks dfc{.changed =
                                         [this] {
                                           if (notify.dfcChanged) notify.dfcChanged();
                                         },
                                     .built =
                                         [this](const typename DarkField<T>::MapPtr& map) {
                                           if (!map) return;
                                           const HotPixelSearch search{
                                               .mono = model && model->has(Capability::Mono),
                                               .bayer = calibrations_->darkBayer.load(std::memory_order_relaxed),
                                               .bitDepth = bitDepth};
                                           SearchDarkFrame(*map, search, defects.hotPixels);
                                         }};
    typename FixedPattern<T>::Hooks fpnc{.changed = [this] {
      if (notify.fpncChanged) notify.fpncChanged();
    }};
    calibrations_ = std::make_unique<Calibrations>(bitDepth, std::move(ffc), std::move(dfc), std::move(fpnc));
    calibrations_->darkBayer.store(bayer, std::memory_order_relaxed);
  }
  calibrationsReady_.store(calibrations_.get(), std::memory_order_release);
  return *calibrations_;
}

template <class T>
bool PLEngine<T>::calibrating() {
  auto& c = calibration();
  return c.ffc.capturing() || c.dfc.capturing() || c.fpnc.capturing();
}

template <class T>
FrameLayout PLEngine<T>::calibrationLayout() const {
  if (sizeof(T) == 1 && IsColourInputFormat(pixelFormat)) return {.kind = FrameKind::kColour, .bgr = bgr};
  if (model && model->has(Capability::Mono)) return {.kind = FrameKind::kMono};
  return {.kind = FrameKind::kBayer, .bayer = bayer};
}

template <class T>
bool PLEngine<T>::RunCalibration(ImageView<T> frame, const FrameLayout& layout, const PLConfigT& frameCfg,
                                 uint32_t infoFlags) {
  auto& c = calibration();
  const ImageView<const T> in = frame;
  // Flat field first, then dark field, then fixed pattern; each average takes the frame
  // as the corrections before it have left it.
  if (interrupted()) return false;
  if (c.ffc.capturing()) c.ffc.Accumulate(in, layout);
  if (interrupted()) return false;
  // While neither correction is being learnt, one pass over the frame makes both.
  typename DarkField<T>::MapPtr dark;
  bool darkApplied = false;
  if (auto flat = c.ffc.Snapshot()) {
    if (!c.ffc.capturing() && !c.dfc.capturing() && (dark = c.dfc.Snapshot()))
      darkApplied = ApplyFlatThenDark<T>(*flat, *dark, in, frame);
    if (!darkApplied) FlatField<T>::Apply(*flat, in, frame, layout.bgr);
  }

  if (interrupted()) return false;
  if (!darkApplied) {
    // Cameras that mark their dark frames average only those.
    if (c.dfc.capturing() && (!device.darkMark || (infoFlags & kFrameDarkMark))) {
      c.darkBayer.store(layout.bayer, std::memory_order_relaxed);
      c.dfc.Accumulate(in, layout);
    }
    if (interrupted()) return false;
    dark = c.dfc.Snapshot();
    if (dark) DarkField<T>::Apply(*dark, in, frame, layout.bgr);
  }
  if (dark) {
    const bool repair =
        HotPixelRepairOn(Config().EnableDefect, (frameCfg.flags & kCfgDefectCorrection) != 0) && layout.planes() == 1;
    if (repair)
      if (const auto pixels = defects.hotPixels.Snapshot())
        RepairHotPixels(*pixels, frame, model && model->has(Capability::Mono) ? 1 : 2);
  }

  if (interrupted()) return false;
  if (c.fpnc.capturing()) c.fpnc.Accumulate(in, layout);
  if (interrupted()) return false;
  if (auto map = c.fpnc.Snapshot()) FixedPattern<T>::Apply(*map, in, frame, layout.bgr);
  return !interrupted();
}

template PLEngine<uint8_t>::Calibrations& PLEngine<uint8_t>::calibration();
template PLEngine<uint16_t>::Calibrations& PLEngine<uint16_t>::calibration();
template bool PLEngine<uint8_t>::calibrating();
template bool PLEngine<uint16_t>::calibrating();
template FrameLayout PLEngine<uint8_t>::calibrationLayout() const;
template FrameLayout PLEngine<uint16_t>::calibrationLayout() const;
template bool PLEngine<uint8_t>::RunCalibration(ImageView<uint8_t>, const FrameLayout&, const PLConfigT&, uint32_t);
template bool PLEngine<uint16_t>::RunCalibration(ImageView<uint16_t>, const FrameLayout&, const PLConfigT&, uint32_t);

// ---- The pipeline front's calls ----

namespace {

// Calls f with the calibrations of the pipeline object in use (the 8-bit one first)
// and that object; kUnexpected without one.
template <class F>
Status WithCalibrations(PlBase& pl, F&& f) {
  if (auto e = pl.engine8) return f(e->calibration(), *e);
  if (auto e = pl.engine16) return f(e->calibration(), *e);
  return kUnexpected;
}

// The kinds as members of the calibration set.
struct Ffc {
  static constexpr const char* kOnce = "OnceFfc";
  static constexpr const char* kStatus = "SetFfcStatus";
  template <class C>
  static auto& of(C& c) {
    return c.ffc;
  }
};
struct Dfc {
  static constexpr const char* kOnce = "OnceDfc";
  static constexpr const char* kStatus = "SetDfcStatus";
  template <class C>
  static auto& of(C& c) {
    return c.dfc;
  }
};
struct Fpnc {
  static constexpr const char* kOnce = "OnceFpnc";
  static constexpr const char* kStatus = "SetFpncStatus";
  template <class C>
  static auto& of(C& c) {
    return c.fpnc;
  }
};

template <class Kind>
Status Once(PlBase& pl) {
  KOV_LOG(Debug, "%s", Kind::kOnce);
  return WithCalibrations(pl, [](auto& c, auto&) { return Kind::of(c).Once(); });
}

template <class Kind>
Status SetStatus(PlBase& pl, uint32_t value) {
  KOV_LOG(Debug, "%s: %d", Kind::kStatus, static_cast<int>(value));
  return WithCalibrations(pl, [value](auto& c, auto& e) {
    const Status s = Kind::of(c).SetStatus(value);
    // The hot pixels were found in the dark frame: they go with it.
    if constexpr (std::is_same_v<Kind, Dfc>)
      if (value == kDiscard) e.defects.Discard();
    return s;
  });
}

template <class Kind>
uint32_t GetStatus(PlBase& pl) {
  uint32_t word = 0;
  WithCalibrations(pl, [&word](auto& c, auto&) {
    word = StatusWord(Kind::of(c));
    return kOk;
  });
  return word;
}

template <class Kind>
Status Export(PlBase& pl, const char* path) {
  const FrameSize size = pl.CalibrationSize();
  return WithCalibrations(pl, [&](auto& c, auto&) {
    if (!path) return kInvalidArg;
    return Kind::of(c).Export(path, int(size.width), int(size.height));
  });
}

template <class Kind>
Status Import(PlBase& pl, const char* path) {
  const FrameSize size = pl.CalibrationSize();
  return WithCalibrations(pl, [&](auto& c, auto& e) {
    if (!path) return kInvalidArg;
    // An imported dark frame is searched with the object's own Bayer code.
    if constexpr (std::is_same_v<Kind, Dfc>) c.darkBayer.store(e.bayer, std::memory_order_relaxed);
    return Kind::of(c).Import(path, int(size.width), int(size.height), e.calibrationLayout());
  });
}

}  // namespace

Status PlBase::OnceFfc() { return Once<Ffc>(*this); }
Status PlBase::OnceDfc() { return Once<Dfc>(*this); }
Status PlBase::OnceFpnc() { return Once<Fpnc>(*this); }
Status PlBase::SetFfcStatus(uint32_t value) { return SetStatus<Ffc>(*this, value); }
Status PlBase::SetDfcStatus(uint32_t value) { return SetStatus<Dfc>(*this, value); }
Status PlBase::SetFpncStatus(uint32_t value) { return SetStatus<Fpnc>(*this, value); }
uint32_t PlBase::GetFfcStatus() { return GetStatus<Ffc>(*this); }
uint32_t PlBase::GetDfcStatus() { return GetStatus<Dfc>(*this); }
uint32_t PlBase::GetFpncStatus() { return GetStatus<Fpnc>(*this); }
Status PlBase::FfcExportFile(const char* path) { return Export<Ffc>(*this, path); }
Status PlBase::DfcExportFile(const char* path) { return Export<Dfc>(*this, path); }
Status PlBase::FpncExportFile(const char* path) { return Export<Fpnc>(*this, path); }
Status PlBase::FfcImportFfc(const char* path) { return Import<Ffc>(*this, path); }
Status PlBase::DfcImportDfc(const char* path) { return Import<Dfc>(*this, path); }
Status PlBase::FpncImportFpnc(const char* path) { return Import<Fpnc>(*this, path); }

void PlBase::DiscardCalibration() {
  SetFfcStatus(kDiscard);
  SetDfcStatus(kDiscard);  // the hot pixels go with the dark frame
  SetFpncStatus(kDiscard);
}

void PlBase::EndCalibrationCaptures() {
  WithCalibrations(*this, [](auto& c, auto& e) {
    if (!e.calibrating()) return kFalse;
    KOV_LOG(Debug, "%s: raw", "EndCalibrationCaptures");
    c.ffc.EndCapture();
    c.dfc.EndCapture();
    c.fpnc.EndCapture();
    return kOk;
  });
}

void PlBase::SetDigitalBinning(uint8_t value) {
  if (!device || device->digitalBinning == value) return;
  device->digitalBinning = value;
  DiscardCalibration();
}

FrameSize PlBase::CalibrationSize() const {
  FrameSize size;
  transport::Region roi = device ? device->region : transport::Region{};
  // Frames are cut to the requested region, which alignment may have widened.
  if (frameRegion.right > frameRegion.left && frameRegion.bottom > frameRegion.top)
    roi = {frameRegion.left, frameRegion.top, frameRegion.right, frameRegion.bottom};
  if (!roi.whole()) {
    size = {roi.right - roi.left, roi.bottom - roi.top};
  } else {
    size = CurrentFrameSize();
  }
  // The frames are binned in software as the grab thread marks them.
  const uint32_t digital = device ? SoftBinFactor(device->digitalBinning, pixelFormat) : 1;
  if (digital >= 2) size = {Binned(size.width, digital), Binned(size.height, digital)};
  return size;
}

}  // namespace kov::pipeline
