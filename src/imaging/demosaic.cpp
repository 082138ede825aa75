// The demosaic entry: the application's hooks first, then one built-in method.
#include "imaging/demosaic.h"

namespace kov::imaging {

template <class T>
void Demosaic(const DemosaicParams<T>& params, ImageView<const T> src, const DemosaicOutput<T>& dst) noexcept {
  const int32_t width = src.width(), height = src.height();
  if (Interrupted(params.interrupt)) return;
  // The hook may look at, or change, the mosaic: it is read only after the hook returns.
  if (params.processHook.fn)
    params.processHook.fn(kStageOutputWritten, params.still, kFourCCGrey, width, height, src.data(), params.pixelFormat,
                          params.processHook.ctx);
  if (Interrupted(params.interrupt)) return;
  if (params.demosaicHook.fn) {
    params.demosaicHook.fn(DemosaicHookFourCC(params.bayer), width, height, src.data(), dst.image.data(), dst.bitDepth,
                           params.demosaicHook.ctx);
    return;
  }

  assert(params.colorIndex);
  const ColorIndex& colorIndex = *params.colorIndex;
  switch (static_cast<DemosaicMethod>(params.method)) {
    case DemosaicMethod::kVng: DemosaicVng(params.bayer, colorIndex, src, dst); return;
    case DemosaicMethod::kPpg: DemosaicPpg(params.bayer, colorIndex, src, dst); return;
    case DemosaicMethod::kAhd:
      // Without its work images AHD falls back to bilinear.
      if (params.ahd && DemosaicAhd(params.bayer, colorIndex, src, dst, *params.ahd)) return;
      break;
    default:  // "Bilinear", "EA" and every unknown code
      break;
  }
  DemosaicBilinear(params.bayer, colorIndex, src, dst);
}

template void Demosaic<uint8_t>(const DemosaicParams<uint8_t>&, ImageView<const uint8_t>,
                                const DemosaicOutput<uint8_t>&) noexcept;
template void Demosaic<uint16_t>(const DemosaicParams<uint16_t>&, ImageView<const uint16_t>,
                                 const DemosaicOutput<uint16_t>&) noexcept;

}  // namespace kov::imaging
