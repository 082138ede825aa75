/*
 * Widens grey rows to pixels of 1, 3 or 4 samples with vector code built for several processor
 * targets. The part between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE is compiled once per
 * target, the part under HWY_ONCE a single time. MonoToOutput runs the process hook, then either
 * hands over to the demosaic hook or expands row by row, each row going through run-time dispatch
 * to the target chosen for the processor.
 */
#include "imaging/grey_expand.h"

#include <cassert>
#include <cstring>

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path again for each further target, so it must change if the file
// is moved or renamed.
#define HWY_TARGET_INCLUDE "imaging/grey_expand.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kov::imaging::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One row of width grey samples into pixels of `channels` samples.
template <class T>
void ExpandRow(const T* HWY_RESTRICT src, T* HWY_RESTRICT dst, int width, int channels) {
  const size_t n = static_cast<size_t>(width);
  if (channels == 1) {
    std::memcpy(dst, src, n * sizeof(T));
    return;
  }
  const hn::ScalableTag<T> d;
  const size_t lanes = hn::Lanes(d);
  size_t x = 0;
  if (channels == 4) {
    const auto zero = hn::Zero(d);
    // Whole vectors only, so loads and stores stay inside the row; with 16 lanes and 100 samples,
    // 96 go here and the last 4 in the scalar loop.
    for (; x + lanes <= n; x += lanes) {
      const auto g = hn::LoadU(d, src + x);
      hn::StoreInterleaved4(g, g, g, zero, d, dst + 4 * x);
    }
    for (; x < n; ++x) {
      dst[4 * x] = dst[4 * x + 1] = dst[4 * x + 2] = src[x];
      dst[4 * x + 3] = 0;
    }
    return;
  }
  if (channels == 3) {
    for (; x + lanes <= n; x += lanes) {
      const auto g = hn::LoadU(d, src + x);
      hn::StoreInterleaved3(g, g, g, d, dst + 3 * x);
    }
  }
  const size_t step = static_cast<size_t>(channels);
  // Carries on from the x where the vector loop stopped, so for 3 channels this is just the tail.
  for (; x < n; ++x) dst[step * x] = dst[step * x + 1] = dst[step * x + 2] = src[x];
}

// HWY_EXPORT takes a plain function name, so each instance of the template gets a named wrapper.
void ExpandRow8(const uint8_t* src, uint8_t* dst, int width, int channels) { ExpandRow(src, dst, width, channels); }
void ExpandRow16(const uint16_t* src, uint16_t* dst, int width, int channels) { ExpandRow(src, dst, width, channels); }

}  // namespace kov::imaging::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kov::imaging {

HWY_EXPORT(ExpandRow8);
HWY_EXPORT(ExpandRow16);

namespace {
// These overloads let MonoToOutput call one name for both sample types.
void ExpandRow(const uint8_t* src, uint8_t* dst, int width, int channels) {
  HWY_DYNAMIC_DISPATCH(ExpandRow8)(src, dst, width, channels);
}
void ExpandRow(const uint16_t* src, uint16_t* dst, int width, int channels) {
  HWY_DYNAMIC_DISPATCH(ExpandRow16)(src, dst, width, channels);
}
}  // namespace

template <class T>
void MonoToOutput(const GreyExpandParams& params, ImageView<const T> src, const DemosaicOutput<T>& dst) {
  if (Interrupted(params.interrupt)) return;
  if (params.processHook.fn)
    params.processHook.fn(kStageOutputWritten, params.still, kFourCCGrey, src.width(), src.height(), src.data(),
                          params.pixelFormat, params.processHook.ctx);
  // Tested again because the interrupt may have been raised while the process hook ran; the output
  // is then left unwritten.
  if (Interrupted(params.interrupt)) return;
  if (params.demosaicHook.fn) {
    params.demosaicHook.fn(kFourCCGrey, src.width(), src.height(), src.data(), dst.image.data(), dst.bitDepth,
                           params.demosaicHook.ctx);
    return;
  }
  // The loop runs by src's size alone, so a smaller dst would be written past its end in builds
  // where assert is off.
  assert(dst.image.width() == src.width() && dst.image.height() == src.height());
  for (int y = 0; y < src.height(); ++y) ExpandRow(src.row(y), dst.row(y), src.width(), dst.image.channels());
}

template void MonoToOutput(const GreyExpandParams&, ImageView<const uint8_t>, const DemosaicOutput<uint8_t>&);
template void MonoToOutput(const GreyExpandParams&, ImageView<const uint16_t>, const DemosaicOutput<uint16_t>&);

}  // namespace kov::imaging
#endif  // HWY_ONCE
