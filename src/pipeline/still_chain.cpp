/*
 * Carries one still through its corrections in a fixed order on the calling thread. Settings are
 * copied into locals once, and the stages read those copies together with fields of the engine. A
 * mosaic or grey frame is corrected inside raw until demosaicing or grey expansion fills the
 * working image, while colour input lies in that image from the start. Later stages work on the
 * image, which is the output itself or a private 16-bit buffer narrowed near the end. A false
 * return can therefore leave the output partly written.
 */
#include "pipeline/still_chain.h"

#include <algorithm>
#include <new>
#include <vector>

#include "base/capability.h"
#include "base/global_config.h"
#include "base/log.h"
#include "base/pixel_format.h"
#include "imaging/demosaic.h"
#include "imaging/grey_expand.h"
#include "imaging/hot_pixels.h"
#include "imaging/raw_stages.h"
#include "imaging/user_hooks.h"
#include "imaging/vignetting.h"
#include "pipeline/frame_body.h"
#include "pipeline/pl_base.h"

namespace kov::pipeline {

namespace {

struct StillLayout {
  int components = 0;  // 0: not a layout of this instance
  bool wide = false;   // 16-bit samples
};

// Splits bits per pixel into samples and sample width: 48 gives three 16-bit samples, 32 four
// 8-bit ones. Other values give components 0, which StillChain refuses before it touches the
// output.
StillLayout LayoutOf(uint32_t bits) {
  switch (bits) {
    case 24: return {3, false};
    case 32: return {4, false};
    case 8: return {1, false};
    case 48: return {3, true};
    case 64: return {4, true};
    case 16: return {1, true};
    default: return {};
  }
}

// Steps by the view's channel count, so f gets the first sample of each pixel and row padding is
// not visited.
template <class T, class F>
void EachPixel(ImageView<T> image, F&& f) {
  for (int y = 0; y < image.height(); ++y) {
    T* p = image.row(y);
    for (int x = 0; x < image.width(); ++x, p += image.channels()) f(p);
  }
}

}  // namespace

template <class T>
bool StillChain(PLEngine<T>& engine, T* raw, uint8_t* output, uint32_t outputBits, int32_t width, int32_t height,
                const PlBase*) {
  if (!engine.model || !raw || !output) return false;
  const Model& model = *engine.model;
  const StillLayout layout = LayoutOf(outputBits);
  constexpr bool kWideInstance = sizeof(T) == 2;
  // A 16-bit layout needs the 16-bit object. The reverse, an 8-bit layout from 16-bit samples, is
  // accepted and sets narrow below.
  if (layout.components == 0 || (layout.wide && !kWideInstance)) {
    KOV_LOG(Error, "%s: bits = %u", "StillChain", outputBits);
    return false;
  }
  // An empty frame counts as made: nothing is written and the caller sees success.
  if (width < 1 || height < 1) return true;
  PLConfigT cfg;
  FrameInputs<T> in;
  engine.takeFrameCopy(cfg, in);
  const auto tables = engine.tables();
  const int comps = layout.components;
  const int bitDepth = engine.bitDepth;
  const ColorOrder order{engine.bgr};
  const bool mono = model.has(Capability::Mono);
  const bool isp = model.has(Capability::Isp);
  const bool monoOutput = cfg.monochrome != 0;

  // 1. The working image: the output itself, or for 8-bit output of the 16-bit object
  // a private 16-bit image converted at the end.
  const ptrdiff_t stride = imaging::OutputStride<T>(width, comps);
  // Declared at function level because working and image point into it until step 15.
  std::vector<T> privateImage;
  T* working = reinterpret_cast<T*>(output);
  const bool narrow = kWideInstance && !layout.wide;
  if (narrow) {
    try {
      // Zeroed, so that the fourth sample of rgb32 pixels, which no stage writes, is 0.
      privateImage.assign(static_cast<size_t>(stride) * static_cast<size_t>(height), T{0});
    } catch (const std::bad_alloc&) {
      KOV_LOG(Error, "%s: oom", "StillChain");
      return false;
    }
    working = privateImage.data();
  }
  const ImageView<T> image(working, width, height, comps, stride);

  // 2. Input kind.
  // GMCY data are a mosaic and are demosaiced as video frames are.
  const bool rgbInput = IsColourInputFormat(engine.pixelFormat);
  const uint8_t bayer = rgbInput ? imaging::kBayerCodes : engine.bayer;
  const ImageView<T> frame(raw, width, height);
  const size_t samples = static_cast<size_t>(width) * static_cast<size_t>(height);

  // 3. The process hook.
  if (engine.interrupted()) return false;
  // Runs ahead of the corrections, so whatever the hook writes into raw passes through all that
  // follow.
  if (in.processHook.fn)
    in.processHook.fn(imaging::kStageStillEntry, 1, imaging::kFourCCGrey, width, height, raw, engine.pixelFormat,
                      in.processHook.ctx);

  // 4. Black level.
  const auto& bb = cfg.blackBalance;
  if ((bb[0] || bb[1] || bb[2]) && !engine.device.bit17) {
    const std::array<T, 3> level{static_cast<T>(bb[0]), static_cast<T>(bb[1]), static_cast<T>(bb[2])};
    // Colour input already lies in the working image and a mosaic still lies in raw, so each kind
    // is corrected where its samples are.
    if (rgbInput && comps >= 3) {
      EachPixel(image, [&](T* p) {
        // Raising the sample to the level first keeps the unsigned result from wrapping: with
        // level 16, a sample of 10 becomes 0 and one of 20 becomes 4.
        p[order.red()] = static_cast<T>(std::max(p[order.red()], level[0]) - level[0]);
        p[1] = static_cast<T>(std::max(p[1], level[1]) - level[1]);
        p[order.blue()] = static_cast<T>(std::max(p[order.blue()], level[2]) - level[2]);
      });
    } else if (!rgbInput) {
      imaging::RawBlackLevel<T>(imaging::RawStageBayer(bayer), level, frame, frame);
    }
  }

  // 5. White balance.
  if (!mono && Config().PipelineWB && !isp && tables && tables->wb && tables->wb->active) {
    // For a blue-first object the outer two tables change places below, so that each meets the
    // sample of its own colour.
    const auto t = tables->wb->pointers();
    if (rgbInput && comps >= 3)
      ChannelTableStage<T>(engine.bgr ? std::array<const T*, 3>{t[2], t[1], t[0]} : t, image);
    else if (!rgbInput)
      imaging::RawLut<T>(imaging::RawStageBayer(bayer), t, frame);
  }

  // Colour input skips this block, since demosaicing would overwrite the image it already fills.
  // Nothing after the block reads raw.
  if (!rgbInput) {
    // 7. The application's linear table.
    if (const T* linear = in.linear; linear && (cfg.switches & kSwitchLinearTable))
      for (size_t i = 0; i < samples; ++i) raw[i] = linear[raw[i]];
    // 8. The first write of the working image.
    const imaging::DemosaicOutput<T> dst{.image = image, .rowsInSourceOrder = engine.upsideDown, .bitDepth = bitDepth};
    if (mono) {
      // Mono hot pixels go while the frame is still one sample per pixel, before expansion could
      // copy them into several. Colour frames wait for step 14.
      const imaging::DefectThresholds t{.dead = cfg.defectT1, .hot = cfg.defectT2};
      if (!engine.device.bit33 && (t.dead || t.hot)) imaging::RemoveHotPixelsMono<T>(t, frame);
      const imaging::GreyExpandParams gp{.still = 1,
                                         .pixelFormat = engine.pixelFormat,
                                         .processHook = in.processHook,
                                         .demosaicHook = in.demosaicHook,
                                         .interrupt = &engine.interrupt};
      imaging::MonoToOutput<T>(gp, frame, dst);
    } else {
      imaging::ColorIndex index{};
      // Flattens the 4 x 4 phase table row by row: entry 6 comes from row 1, column 2.
      for (int i = 0; i < 16; ++i) index[i] = engine.phaseTable[i / 4][i % 4];
      imaging::AhdWorkspace<T> ahd(width, height);
      imaging::DemosaicParams<T> dp;
      dp.still = 1;
      dp.bayer = bayer;
      dp.colorIndex = &index;
      dp.method = cfg.stillDemosaic;
      dp.pixelFormat = engine.pixelFormat;
      dp.processHook = in.processHook;
      dp.demosaicHook = in.demosaicHook;
      dp.interrupt = &engine.interrupt;
      dp.ahd = &ahd;
      imaging::Demosaic<T>(dp, frame, dst);
    }
  }

  // 9. Vignetting with tables made for this still's size.
  if (cfg.vignetting) {
    // Both tables depend on the frame size, so they are built for each still and released with
    // this block.
    std::vector<int32_t> radius;
    std::vector<double> gain;
    try {
      radius.resize(imaging::VignetRadiusCount(width, height));
      gain.resize(imaging::VignetGainCount(width, height));
    } catch (const std::bad_alloc&) {
      KOV_LOG(Error, "%s: oom", "StillChain");
      return false;
    }
    imaging::BuildVignetRadius(radius, width, height);
    imaging::BuildVignetGain(gain, width, height, {.amount = cfg.vignetAmount, .midPoint = cfg.vignetMidpoint});
    VignetKernel(image, 0, radius.data(), width, gain.size(), gain.data(), order, bitDepth);
  }

  // 10. Curve or colour; 11. level range; 12. tone table.
  StripeStages<T> s;
  // Steps 10 to 12 are only described here for a colour frame. RunStripeStages below carries them
  // out in one call over all rows.
  s.image = image;
  s.interrupt = &engine.interrupt;
  s.color.pipelineMatrix = false;
  if (mono) {
    // The mono curve is applied at once, and only when contrast, gamma or brightness has left its
    // neutral 0, 100 or 0.
    if ((cfg.contrast != 0 || cfg.gamma != 100 || cfg.brightness != 0) && tables && tables->curve)
      GreyTableStage(tables->curve->data(), image);
  } else {
    s.color.pipelineMatrix = Config().PipelineMatrix;
    s.color.mono = monoOutput;
    s.color.isp = isp;
    s.color.cpuLut = engine.device.cpuLut;
    s.color.matrixNotIdentity = in.matrixNotIdentity;
    // An empty weight table is passed as null, because data() of an empty container need not be
    // null.
    for (int i = 0; i < 3; ++i) s.color.luma[i] = engine.lumaWeight[i].empty() ? nullptr : engine.lumaWeight[i].data();
    if (tables) {
      // The stage description holds plain pointers into tables, which must stay in scope until
      // RunStripeStages has returned.
      s.color.hsbMatrix = &tables->hsbMatrix;
      s.color.curve = tables->curve ? tables->curve->data() : nullptr;
      s.color.hsb = tables->hsb.get();
    }
    s.color.contrast = cfg.contrast, s.color.gamma = cfg.gamma, s.color.hue = cfg.hue;
    s.color.saturation = cfg.saturation, s.color.brightness = cfg.brightness;
  }
  s.color.mono = monoOutput;  // also picks the level tables
  s.color.bitDepth = bitDepth;
  s.color.order = order;
  if (!model.has(Capability::LevelRangeHardware) && tables && tables->levels && !LevelsDefault(cfg, monoOutput)) {
    const auto& lv = *tables->levels;
    if (monoOutput)
      s.levelGrey = lv.grey.data();
    else
      s.levelColour = imaging::LevelTablesBySample(lv, order.bgr);
  }
  s.tone = ToneTableFor<T>(model, engine.device.cpuLut, cfg.flags, bitDepth, in.curve,
                           tables ? tables->tone.get() : nullptr);
  // The call needs somewhere to put its bins, but this chain reads nothing from them.
  StripeBins unused;
  RunStripeStages(s, 0, height, unused);
  // The demosaic and stripe stages receive the interrupt flag, but no result of theirs is looked
  // at, so the flag itself decides whether the still is dropped.
  if (engine.interrupted()) return false;

  // 13. Sharpening; 14. colour hot pixels.
  {
    imaging::UnsharpWorkspace<T> work(static_cast<uint32_t>(width), comps);
    imaging::UnsharpMask<T>({.strength = in.usmStrength,
                             .radius = in.usmRadius,
                             .threshold = in.usmThreshold,
                             .grey = comps == 1,
                             .bitDepth = bitDepth},
                            image, work);
  }
  // A colour camera asked for 8 or 16 bits has one sample per pixel here and gets no hot pixel
  // removal.
  if (!mono && !engine.device.bit33 && comps >= 3) {
    const imaging::DefectThresholds t{.dead = cfg.defectT1, .hot = cfg.defectT2};
    if (t.dead || t.hot) imaging::RemoveHotPixelsRgb<T>(t, image);
  }

  // 15. 8-bit output of the 16-bit object.
  imaging::OutputImages images;
  // Must be a compile-time choice: in the 8-bit instance image has 8-bit samples and does not fit
  // image16.
  if constexpr (kWideInstance) {
    if (narrow) {
      // Keeps the top eight bits: at depth 12 the shift is 4 and 0xABC becomes 0xAB. At depth 8 or
      // less the samples are taken unshifted.
      const int shift = bitDepth > 8 ? bitDepth - 8 : 0;
      const ImageView<uint8_t> out8(output, width, height, comps, imaging::OutputStride<uint8_t>(width, comps));
      for (int y = 0; y < height; ++y) {
        const T* src = image.row(y);
        uint8_t* dst = out8.row(y);
        for (size_t i = 0; i < image.rowSamples(); ++i) dst[i] = static_cast<uint8_t>((src[i] >> shift) & 0xFF);
      }
      // From here image and working point at discarded samples; only out8 may be used.
      privateImage = {};
      images.image8 = out8;
    } else {
      images.image16 = image;
    }
  } else {
    images.image8 = image;
  }

  // 16. The output stage, in every output mode.
  imaging::OutputStageParams p;
  p.mirrorDirection = cfg.mirror;
  p.flagWord = cfg.flags;
  p.pseudoColor = tables && tables->pseudoActive;
  p.colorBgr = engine.bgr;
  p.monochrome = monoOutput;
  p.bitDepth = bitDepth;
  for (int i = 0; i < 3; ++i) p.lumaWeight[i] = engine.lumaWeight[i].empty() ? nullptr : engine.lumaWeight[i].data();
  if (tables) p.palette8 = tables->pseudo8.get(), p.palette16 = tables->pseudo16.get();
  // Exactly one of the two output images is set by now. After narrowing it is image8, so even the
  // 16-bit object passes 1 here.
  imaging::RotationWorkspace rotation(static_cast<uint32_t>(width), static_cast<uint32_t>(height), comps,
                                      images.image16.empty() ? 1 : 2);
  // Last point at which an interrupt drops the still; one that arrives during the output stage
  // does not change the result.
  if (engine.interrupted()) return false;
  if (imaging::OutputStage(p, images, rotation) == imaging::OutputStageResult::kNoScratch) {
    KOV_LOG(Error, "%s: oom", "StillChain");
    return false;
  }
  return true;
}

// The template body is visible only in this source file, so both sample types are instantiated
// here for callers elsewhere to link.
template bool StillChain(PLEngine<uint8_t>&, uint8_t*, uint8_t*, uint32_t, int32_t, int32_t, const PlBase*);
template bool StillChain(PLEngine<uint16_t>&, uint16_t*, uint8_t*, uint32_t, int32_t, int32_t, const PlBase*);

}  // namespace kov::pipeline
