/*
 * Turns one delivered camera frame into the finished output image. PipeLineByte and PipeLineUshort
 * hand the frame to FrameBodyRun, which copies the settings, inputs and table pointers once and
 * then picks a path: mono, Bayer, or a colour input format. The raw paths correct the samples
 * first and build the image afterwards, while the colour input path converts into the output first
 * and corrects there. Curve, histogram and level stages follow, run in stripes over the workers
 * for colour frames, then sharpening and the output stage. The engine's settings are shared under
 * paramLock and its histograms under statsLock, and callbacks mostly run on copies taken under
 * them. Steps return false to drop the frame, mainly when the interrupt flag is set between them.
 */
#include "pipeline/frame_body.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <span>

#include "base/capability.h"
#include "base/clock.h"
#include "base/global_config.h"
#include "base/log.h"
#include "base/pixel_format.h"
#include "imaging/bayer.h"
#include "imaging/binning.h"
#include "imaging/demosaic.h"
#include "imaging/grey_expand.h"
#include "imaging/histogram.h"
#include "imaging/hot_pixels.h"
#include "imaging/raw_stages.h"
#include "imaging/vignetting.h"
#include "imaging/yuv.h"
#include "pipeline/pl_base.h"
#include "store/implcfg.h"

namespace kov::pipeline {

namespace {

// Largest sample value at a bit depth: 8 gives 255, 12 gives 4095. The result is 64 bits wide so
// that it can bound the fixed-point sums of MatrixRows directly.
template <class T>
constexpr int64_t FullScale(int bitDepth) {
  return (int64_t{1} << bitDepth) - 1;
}

// The range tests come before the cast because converting an out-of-range double to an integer
// type is undefined. With max 255, -3.2 becomes 0, 254.9 becomes 254 and 300 becomes 255.
template <class T>
T ClampSample(double v, double max) {
  if (v < 0) return 0;
  if (v > max) return static_cast<T>(max);
  return static_cast<T>(v);  // truncated toward zero
}

// Samples 0..2 of pixels with 3 or 4 samples, or the one sample of grey pixels.
template <class T, class F>
void ForEachPixel(ImageView<T> image, F&& f) {
  const int c = image.channels();
  for (int y = 0; y < image.height(); ++y) {
    // The pointer is taken afresh for each row, since the row pitch may be larger than width times
    // samples.
    T* p = image.row(y);
    for (int x = 0; x < image.width(); ++x, p += c) f(p);
  }
}

// The hue and saturation matrix over pixels of 3 or 4 samples, then the curve when
// one is given. Every sample of a pixel is read before any is written: a sample store
// may alias the tables, so nothing is read back from them after one.
template <class T>
void MatrixRows(const imaging::HsbTables<T>& hsb, ImageView<T> rows, int ri, int bi, int64_t max, const T* curve) {
  // The nine tables act as a 3 by 3 matrix in row order: m0 to m2 make red, m3 to m5 green, m6 to
  // m8 blue. Each is indexed by a sample value and yields a fixed-point term, so the loop needs
  // additions and one shift per output but no multiplication.
  const int64_t* const m0 = hsb.product[0].data();
  const int64_t* const m1 = hsb.product[1].data();
  const int64_t* const m2 = hsb.product[2].data();
  const int64_t* const m3 = hsb.product[3].data();
  const int64_t* const m4 = hsb.product[4].data();
  const int64_t* const m5 = hsb.product[5].data();
  const int64_t* const m6 = hsb.product[6].data();
  const int64_t* const m7 = hsb.product[7].data();
  const int64_t* const m8 = hsb.product[8].data();
  constexpr int kShift = imaging::kHsbFractionBits;
  const int c = rows.channels();
  const int width = rows.width();
  for (int y = 0; y < rows.height(); ++y) {
    T* px = rows.row(y);
    for (int x = 0; x < width; ++x, px += c) {
      const T r = px[ri], g = px[1], b = px[bi];
      // The clamp happens before the cast and before the curve lookup: a negative sum would
      // otherwise wrap to a large sample, and the result is used as an index into curve, which
      // therefore needs max + 1 entries.
      T outR = static_cast<T>(std::clamp<int64_t>((m0[r] + m1[g] + m2[b]) >> kShift, 0, max));
      T outG = static_cast<T>(std::clamp<int64_t>((m3[r] + m4[g] + m5[b]) >> kShift, 0, max));
      T outB = static_cast<T>(std::clamp<int64_t>((m6[r] + m7[g] + m8[b]) >> kShift, 0, max));
      if (curve) outR = curve[outR], outG = curve[outG], outB = curve[outB];
      px[ri] = outR;
      px[1] = outG;
      px[bi] = outB;
    }
  }
}

}  // namespace

// The buffers built here are sized for the engine's full frame, so cropped and binned frames fit
// in them too. The raw copy, the 16-bit image, the vignetting tables and the histogram counts are
// made later, by the first frame that needs them.
template <class T>
FrameWork<T>::FrameWork(uint32_t w, uint32_t h, int comps)
    : width(w),
      height(h),
      components(comps),
      rotation(w, h, comps, sizeof(T)),
      unsharp(w, comps),
      ahd(static_cast<int>(w), static_cast<int>(h)) {}

// Brightens each pixel by a gain looked up from its radius. All three outputs receive nearly the
// same addition, about (gain - 1) times (luma + 18.63), so the differences between the colours
// survive. A grey pixel of 100 with gain 1.2 comes to 123.7 and is stored as 123. The radius table
// covers the whole image while rows may be one stripe of it, and firstRow links the two.
template <class T>
void VignetKernel(ImageView<T> rows, int firstRow, const int32_t* radius, int radiusWidth, size_t gainCount,
                  const double* gain, ColorOrder order, int bitDepth) {
  if (!radius || !gain || rows.empty()) return;
  const double max = static_cast<double>(FullScale<T>(bitDepth));
  const int c = rows.channels();
  for (int y = 0; y < rows.height(); ++y) {
    T* p = rows.row(y);
    // The row offset is computed in ptrdiff_t so that the product of row and table width does not
    // overflow an int on large images.
    const int32_t* rad = radius + static_cast<ptrdiff_t>(firstRow + y) * radiusWidth;
    for (int x = 0; x < rows.width(); ++x, p += c) {
      // Negative radii use the first gain and radii past the table use the last one, so the lookup
      // stays inside the table whatever the radius table holds.
      const size_t r = std::min<size_t>(static_cast<size_t>(std::max(rad[x], 0)), gainCount - 1);
      const double f = gain[r];
      // The pixel is read completely before anything is written, because each of the three results
      // depends on all three inputs.
      const double R = c == 1 ? p[0] : p[order.red()];
      const double G = c == 1 ? p[0] : p[1];
      const double B = c == 1 ? p[0] : p[order.blue()];
      const double g = (0.29901792 * f - 0.299) * R + (0.58697404 * f + 0.41304) * G + (0.11399476 * f - 0.11403) * B +
                       18.6304 * f - 18.639;
      // A grey pixel has R = G = B, so the green formula alone gives its result and the other two
      // are not computed.
      if (c == 1) {
        p[0] = ClampSample<T>(g, max);
        continue;
      }
      const double b = (0.29901792 * f - 0.29895) * R + (0.58697404 * f - 0.58701) * G +
                       (0.11399476 * f + 0.88595) * B + 18.6304 * f - 18.635;
      const double red = (0.29901792 * f + 0.70096) * R + (0.58697404 * f - 0.58701) * G +
                         (0.11399476 * f - 0.11395) * B + 18.6304 * f - 18.634;
      p[order.blue()] = ClampSample<T>(b, max);
      p[1] = ClampSample<T>(g, max);
      p[order.red()] = ClampSample<T>(red, max);
    }
  }
}

// Chooses what is applied to a stripe from four facts: whether the model has its own image
// processor (isp), whether the curve still runs here (cpuLut), whether the output is monochrome,
// and whether the settings are neutral. A missing table means that its step is left out.
// StripePass repeats the conditions under which nothing happens here, in colourIdle, so the two
// must be changed together.
template <class T>
void ColorKernel(const ColorParams<T>& p, ImageView<T> rows) {
  if (!p.pipelineMatrix || rows.empty()) return;
  const int64_t max = FullScale<T>(p.bitDepth);
  const int ri = p.order.red(), bi = p.order.blue();
  // Neutral values are gamma 100, contrast 0, brightness 0, and for the matrix hue 0 and
  // saturation 128. Both tests save the pass over the pixels; the matrix is still needed at
  // neutral settings when matrixNotIdentity is set.
  const bool curveOff = p.gamma == 100 && p.contrast == 0 && p.brightness == 0;
  const bool hsbOff = p.hue == 0 && p.saturation == 128;
  const T* L = p.curve;
  // Weighted sum of the three colours, each product taken from a table indexed by the sample.
  // Pixels with one sample, or an engine without weight tables, use sample 0 as the luma. Callers
  // clamp the result before using it as an index.
  auto luma = [&](const T* px) -> int64_t {
    if (rows.channels() == 1 || !p.luma[0]) return px[0];
    return static_cast<int64_t>(p.luma[0][px[ri]] + p.luma[1][px[1]] + p.luma[2][px[bi]]);
  };
  // Writes grey into samples 0 to 2; a fourth sample keeps its value.
  auto setGrey = [&](T* px, T v) {
    if (rows.channels() == 1) {
      px[0] = v;
    } else {
      px[0] = px[1] = px[2] = v;
    }
  };
  auto curve = [&](T* px) {
    px[0] = L[px[0]];
    if (rows.channels() > 1) px[1] = L[px[1]], px[2] = L[px[2]];
  };
  if (!p.isp) {
    if (!p.mono) {
      // One sample per pixel cannot go through the colour matrix, so hue and saturation are
      // ignored here and just the curve is applied.
      if (rows.channels() == 1) {
        if (!curveOff && L) ForEachPixel(rows, curve);
        return;
      }
      if (curveOff) {
        if (hsbOff && !p.matrixNotIdentity) return;
        if (p.hsb) MatrixRows(*p.hsb, rows, ri, bi, max, static_cast<const T*>(nullptr));
      } else if (hsbOff && !p.matrixNotIdentity) {
        if (L) ForEachPixel(rows, curve);
      } else if (p.hsb) {
        // Matrix and curve are done in one pass over the pixels, matrix first. When the matrix
        // tables do not exist, the branch below still applies the curve.
        MatrixRows(*p.hsb, rows, ri, bi, max, L);
      } else if (L) {
        ForEachPixel(rows, curve);
      }
      return;
    }
    if (!L) return;
    // With neutral hue and saturation the matrix would leave grey as it is, so the luma goes
    // straight into the curve. It is limited to max first, because the rounding of three weights
    // may exceed the last table entry.
    if (hsbOff) {
      ForEachPixel(rows, [&](T* px) { setGrey(px, L[std::min<int64_t>(max, luma(px))]); });
    } else {
      // For a grey input the first matrix row reduces to one factor, the sum of its three
      // coefficients. With a sum of 1.5 and full scale 255, luma 100 reads curve entry 150 and
      // luma 200 is clamped to entry 255.
      const double s = p.hsbMatrix ? p.hsbMatrix->hsb[0] + p.hsbMatrix->hsb[1] + p.hsbMatrix->hsb[2] : 1.0;
      ForEachPixel(rows, [&](T* px) {
        const double v = static_cast<double>(luma(px)) * s;
        setGrey(px, L[ClampSample<T>(v, static_cast<double>(max))]);
      });
    }
    return;
  }
  // The image processor has applied matrix and curve settings on its side of this branch, so what
  // is left here is the reduction to grey when monochrome output is wanted.
  if (!p.cpuLut) {
    if (p.mono) ForEachPixel(rows, [&](T* px) { setGrey(px, static_cast<T>(std::min<int64_t>(max, luma(px)))); });
    return;
  }
  // With cpuLut the curve is applied here even on models with an image processor, but the matrix
  // tables are not used.
  if (!L) return;
  if (p.mono) {
    ForEachPixel(rows, [&](T* px) { setGrey(px, L[std::min<int64_t>(max, luma(px))]); });
  } else {
    ForEachPixel(rows, curve);
  }
}

// Counts one stripe into bins that belong to that stripe alone, so no lock is needed;
// PublishHistogram adds the stripes up. For mono frames the r, g and b bins are neither cleared
// nor filled and must not be read. For colour pixels of three or more samples the three luma
// tables must exist, which StripePass checks before it asks for a histogram.
template <class T>
void HistKernel(ImageView<const T> rows, bool mono, const double* const luma[3], ColorOrder order, int bitDepth,
                StripeBins& bins) {
  bins.luma.fill(0);
  if (!mono) bins.r.fill(0), bins.g.fill(0), bins.b.fill(0);
  // Deeper samples are shifted down to 256 bins: at 12 bits the shift is 4, so 2000 falls in bin
  // 125 and 4095 in bin 255. The limit of 255 catches samples that exceed the stated bit depth.
  const int shift = bitDepth > 8 ? bitDepth - 8 : 0;
  auto bin = [shift](uint32_t v) { return std::min<uint32_t>(v >> shift, 255); };
  const int c = rows.channels();
  const int ri = order.red(), bi = order.blue();
  for (int y = 0; y < rows.height(); ++y) {
    const T* p = rows.row(y);
    for (int x = 0; x < rows.width(); ++x, p += c) {
      if (mono || c == 1) {
        ++bins.luma[bin(p[0])];
        // In a colour frame with one sample per pixel the same value is counted in all four
        // histograms, so the colour ones are not left empty.
        if (!mono) ++bins.r[bin(p[0])], ++bins.g[bin(p[0])], ++bins.b[bin(p[0])];
        continue;
      }
      const auto yv = static_cast<T>(static_cast<int64_t>(luma[0][p[ri]] + luma[1][p[1]] + luma[2][p[bi]]));
      ++bins.luma[bin(yv)];
      ++bins.r[bin(p[ri])];
      ++bins.g[bin(p[1])];
      ++bins.b[bin(p[bi])];
    }
  }
}

// Expects pixels that are grey already: sample 0 is looked up and the result is written to all
// three samples, whatever samples 1 and 2 held. A null table switches the stage off.
template <class T>
void GreyTableStage(const T* table, ImageView<T> image) {
  if (!table) return;
  if (image.channels() == 1) {
    ForEachPixel(image, [&](T* px) { px[0] = table[px[0]]; });
  } else {
    ForEachPixel(image, [&](T* px) { px[0] = px[1] = px[2] = table[px[0]]; });
  }
}

// The three tables are in sample order, not in red, green, blue order, so the caller swaps them
// for a BGR image. The stage runs only when all three exist. Images with one sample per pixel use
// the middle table.
template <class T>
void ChannelTableStage(const std::array<const T*, 3>& t, ImageView<T> image) {
  if (!t[0] || !t[1] || !t[2]) return;
  if (image.channels() == 1) {
    ForEachPixel(image, [&](T* px) { px[0] = t[1][px[0]]; });
  } else {
    ForEachPixel(image, [&](T* px) { px[0] = t[0][px[0]], px[1] = t[1][px[1]], px[2] = t[2][px[2]]; });
  }
}

template <class T>
const T* ToneTableFor(const Model& model, bool cpuLut, uint32_t flagWord, int bitDepth, const T* curve,
                      const imaging::ToneTables* tables) {
  // No tone stage for models without a curve, nor for models whose image processor does this work,
  // unless cpuLut moves it back here.
  if (!model.curveCapable || (model.has(Capability::Isp) && !cpuLut)) return nullptr;
  // Without the pipeline's own tables a choice that needs them has no stage.
  static const imaging::ToneTables kNone{};
  const imaging::ToneTables& t = tables ? *tables : kNone;
  const T* chosen;
  if constexpr (sizeof(T) == 1) {
    (void)bitDepth;
    chosen = imaging::ToneTable8(curve, flagWord, t);
    // The address is compared, not the content: getting the placeholder's own table back means
    // that the choice needed tables which are not there. Returning null then leaves the stage out
    // instead of applying the placeholder.
    if (chosen == kNone.map8.data()) return nullptr;
  } else {
    chosen =
        imaging::ToneTable16({.bitDepth = static_cast<uint8_t>(bitDepth), .flagWord = flagWord, .curve16 = curve}, t);
    if (chosen == kNone.map16.data()) return nullptr;
  }
  return chosen;
}

// Runs the stages on one stripe in a fixed order: vignetting, colour, histogram, levels, tone. The
// histogram thus shows the image with the curve but before the levels. The interrupt flag is
// tested between stages, and a stop leaves the stripe half processed, which is why StripePass
// drops the frame in that case.
template <class T>
void RunStripeStages(const StripeStages<T>& s, int firstRow, int rows, StripeBins& bins) {
  auto interrupted = [&] { return s.interrupt && s.interrupt->load(std::memory_order_acquire) != 0; };
  if (rows <= 0) {
    // A worker without rows still has its bins summed by PublishHistogram, so they are reset here;
    // counts from an earlier frame would otherwise be added.
    bins = StripeBins{};
    return;
  }
  const ImageView<T> stripe = s.image.rows(firstRow, firstRow + rows);
  if (interrupted()) return;
  // firstRow is passed along because the radius table is addressed by rows of the whole image, not
  // of the stripe.
  if (s.vignetRadius)
    VignetKernel(stripe, firstRow, s.vignetRadius, s.image.width(), s.vignetGainCount, s.vignetGain, s.color.order,
                 s.color.bitDepth);
  if (interrupted()) return;
  ColorKernel(s.color, stripe);
  if (interrupted()) return;
  if (s.histogram) HistKernel<T>(stripe, s.color.mono, s.color.luma, s.color.order, s.color.bitDepth, bins);
  if (interrupted()) return;
  if (s.color.mono) {
    GreyTableStage(s.levelGrey, stripe);
  } else {
    ChannelTableStage(s.levelColour, stripe);
  }
  if (interrupted()) return;
  // The tone stage uses one table for all three samples, so the order of the colours does not
  // matter here.
  if (s.tone) ChannelTableStage<T>({s.tone, s.tone, s.tone}, stripe);
}

// Adds the stripes' bins and stores luma, red, green and blue in rows 0 to 3 of the engine's
// histogram. Mono frames store the luma counts in all four rows. Sums are kept as 64-bit integers
// and converted once at the end, so a float is rounded at most once; it is exact up to 16,777,216.
template <class T>
void PublishHistogram(PLEngine<T>& engine, bool mono, unsigned stripes, const StripeBins* const* bins) {
  std::lock_guard lock(engine.statsLock);
  for (size_t i = 0; i < 256; ++i) {
    uint64_t sum[4] = {0, 0, 0, 0};
    for (unsigned k = 0; k < stripes; ++k) {
      sum[0] += bins[k]->luma[i];
      if (!mono) sum[1] += bins[k]->r[i], sum[2] += bins[k]->g[i], sum[3] += bins[k]->b[i];
    }
    for (int c = 0; c < 4; ++c) engine.histogram[c][i] = static_cast<float>(mono ? sum[0] : sum[c]);
  }
}

// ---- The body ----

namespace {

// What the body needs of the front and the engine for one frame, taken once.
template <class T>
struct Frame {
  PlBase& front;
  PLEngine<T>& engine;
  const Model& model;
  PLConfigT cfg{};
  FrameInputs<T> in;  // taken with cfg
  // Shared ownership keeps this table set alive for the frame even when another set is published
  // meanwhile. AwbStep replaces it, so raw pointers into it must be taken after the white balance.
  std::shared_ptr<const DerivedTables<T>> tables;
  // Null when the work buffers could not be allocated. The steps in between test it and go
  // without, and FinishOutput then drops the frame.
  FrameWork<T>* work = nullptr;
  const FrameInfo* info = nullptr;
  const T* rawData = nullptr;  // the frame as delivered, for the camera statistics after it
  size_t rawBytes = 0;         // what may be read from rawData
  bool still = false;
  // Left, top, right, bottom, with right and bottom exclusive; null for the full frame.
  const int32_t* crop = nullptr;
  uint32_t bin = 1;
  int w = 0, h = 0;    // the frame processed
  int w0 = 0, h0 = 0;  // before software binning
  uint8_t bayer = 0;
  int bitDepth = 8;
  int comps = 3;
  ColorOrder order;

  // Dereferences the model, so the engine must have one; FrameBodyRun checks this before the frame
  // is made.
  Frame(PlBase& f, PLEngine<T>& e) : front(f), engine(e), model(*e.model) {}
  bool interrupted() const { return engine.interrupted(); }
};

// Bayer code of a frame whose crop starts at (left, top): the code whose cell shows
// the colours that the sensor's cell has one column or row further on.
constexpr uint8_t CropBayer(uint8_t bayer, int32_t left, int32_t top) {
  // The mosaic repeats every two pixels, so just the parity of the crop origin counts: code 1
  // cropped at (4, 6) stays 1, at (5, 6) it becomes 0.
  const int dx = left & 1, dy = top & 1;
  // Searches for the code whose four cells equal the shifted cell of the sensor. Deriving it from
  // BayerColor keeps the result in step with that function's numbering.
  for (uint8_t code = 0; code < imaging::kBayerCodes; ++code) {
    bool same = true;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x)
        same = same && imaging::BayerColor(code, x, y) == imaging::BayerColor(bayer, x + dx, y + dy);
    if (same) return code;
  }
  return bayer;
}
// Checks the three odd offsets of code 1 at compile time, so a changed numbering of the codes
// stops the build instead of swapping colours.
static_assert(CropBayer(1, 1, 0) == 0 && CropBayer(1, 0, 1) == 3 && CropBayer(1, 1, 1) == 2);

// Makes the work buffers with the first frame and keeps them in the engine. After a failed
// allocation the engine still has none, so the next frame tries again. The buffers are shared by
// successive frames and no lock is taken, so two frames of one engine must not run at the same
// time.
template <class T>
FrameWork<T>* WorkOf(PLEngine<T>& engine) {
  if (!engine.frameWork) {
    try {
      engine.frameWork = std::make_shared<FrameWork<T>>(engine.width, engine.height, engine.components);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return engine.frameWork.get();
}

// Sizes the frame: the object's, or the crop's; then the software binning.
template <class T>
void SizeFrame(Frame<T>& f) {
  f.w0 = static_cast<int>(f.engine.width);
  f.h0 = static_cast<int>(f.engine.height);
  if (f.crop) {
    // A crop of {100, 50, 740, 530} gives 640 x 480.
    f.w0 = f.crop[2] - f.crop[0];
    f.h0 = f.crop[3] - f.crop[1];
  }
  f.w = f.w0, f.h = f.h0;
  // w0 and h0 keep the size before binning, which the measuring functions and the offsets of the
  // appended statistics use. Negative extents are raised to 0 before the conversion to unsigned,
  // where they would become huge.
  if (f.bin >= 2) {
    f.w = static_cast<int>(imaging::BinnedExtent(static_cast<uint32_t>(std::max(f.w0, 0)), f.bin));
    f.h = static_cast<int>(imaging::BinnedExtent(static_cast<uint32_t>(std::max(f.h0, 0)), f.bin));
  }
  f.w = std::max(f.w, 0), f.h = std::max(f.h, 0);
}

// Shows the frame to a registered hook as single-sample grey data of the processed size.
// RawCorrections calls it with code 0x46 for the delivered samples and with 0x42 for the samples
// after calibration.
template <class T>
void CallProcessHook(const Frame<T>& f, int32_t code, const T* data) {
  const auto& hook = f.in.processHook;
  if (hook.fn && !f.interrupted())
    hook.fn(code, f.still ? 1 : 0, imaging::kFourCCGrey, f.w, f.h, data, f.engine.pixelFormat, hook.ctx);
}

// The raw data the corrections work on: the delivered frame, or its copy in the work
// buffer when the delivered frame is to be kept. The copy is made just before the
// first correction that writes, so that a frame without corrections is not touched.
template <class T>
struct RawTarget {
  // data stays the delivered frame; current is the same pointer until writable() makes the copy
  // and moves it to the work buffer. Readers go through current or view(), so that they see the
  // corrections made so far.
  T* data;
  T* current;
  size_t samples;
  bool preserve;
  FrameWork<T>* work;

  // Must be called before a correction writes, and its result must be used: a pointer or view
  // taken earlier still refers to the delivered frame. Once the copy exists, current differs from
  // data and further calls return at once, so earlier corrections are not overwritten by a second
  // copy.
  T* writable() {
    if (current != data || !preserve || !work) return current;
    // The buffer grows and does not shrink, so frames of a steady size allocate once.
    if (work->raw.size() < samples) {
      try {
        work->raw.resize(samples);
      } catch (const std::bad_alloc&) {
        return current;  // no work buffer: the corrections run in place
      }
    }
    std::memcpy(work->raw.data(), data, samples * sizeof(T));
    current = work->raw.data();
    return current;
  }
  ImageView<T> view(int w, int h) const { return ImageView<T>(current, w, h); }
};

WbRect ToWb(const IntRect& r) { return {r.left, r.top, r.right, r.bottom}; }

// Passes the size before binning together with the binning factor and the crop, so that a
// measuring function can relate its rectangle to the samples it gets. A factor of 0 counts as 1.
template <class T>
MeasureFrame MeasureOf(const Frame<T>& f) {
  MeasureFrame m{.width = f.w0, .height = f.h0, .roi = std::nullopt, .binning = static_cast<int>(f.bin ? f.bin : 1)};
  if (f.crop) m.roi = WbRect{f.crop[0], f.crop[1], f.crop[2], f.crop[3]};
  return m;
}

// The `n` bytes at `offset` of the delivered frame, or none when the frame ends before
// them: a camera, a transfer or a caller may leave out what follows the samples.
template <class T>
std::span<const uint8_t> DeliveredBytes(const Frame<T>& f, size_t offset, size_t n) {
  // Written as a subtraction so that offset + n cannot overflow. With 1000 bytes delivered, offset
  // 990 and n 72, just 10 bytes remain and the result is empty.
  if (offset > f.rawBytes || n > f.rawBytes - offset) return {};
  return {reinterpret_cast<const uint8_t*>(f.rawData) + offset, n};
}

// Where the frame's samples end (w, h before software binning).
template <class T>
size_t SamplesEnd(const Frame<T>& f, size_t samplesPerPixel) {
  // The factors are widened before they are multiplied, which avoids an int overflow. A 1920 x
  // 1080 mono frame of 16-bit samples ends at byte 4,147,200.
  return static_cast<size_t>(f.w0) * static_cast<size_t>(f.h0) * samplesPerPixel * sizeof(T);
}

// The statistics that cameras with their own processor append after the image: past
// the frame's samples (three per pixel for RGB888, two for the YUV formats).
template <class T>
std::span<const uint8_t> StatsBlockOf(const Frame<T>& f) {
  const uint8_t format = f.engine.pixelFormat;
  const size_t k = !IsColourInputFormat(format) ? 1 : format == uint8_t(PixelFormat::Rgb888) ? 3 : 2;
  return DeliveredBytes(f, SamplesEnd(f, k), 72);
}

// Stores new offsets, or with null keeps the current ones, and reports the values in force either
// way, so a one-shot request is answered even when nothing could be measured.
template <class T>
void NotifyBlackBalance(Frame<T>& f, const std::array<uint16_t, 3>* offsets) {
  auto& e = f.engine;
  std::array<uint16_t, 3> now{};
  {
    // The lock covers the exchange with the engine's settings and is released before the callbacks
    // below, which work on the local copy.
    std::lock_guard lock(e.paramLock);
    if (offsets) std::copy(offsets->begin(), offsets->end(), e.cfg.blackBalance);
    std::copy(std::begin(e.cfg.blackBalance), std::end(e.cfg.blackBalance), now.begin());
  }
  // The frame works on its own copy of the settings; without this line the new offsets would take
  // effect one frame later.
  std::copy(now.begin(), now.end(), f.cfg.blackBalance);
  // On devices with bit17 the camera subtracts the black level itself, so new offsets are sent to
  // it; RawCorrections and ColourInputPath skip their own subtraction for the same bit.
  if (offsets && e.device.bit17 && e.notify.ispBlackBalance) e.notify.ispBlackBalance(now.data());
  if (e.notify.blackBalanceOnce) e.notify.blackBalanceOnce(now.data());
}

// The one-shot black balance of a frame. False: the frame ends here.
template <class T, class Measure>
bool AbbStep(Frame<T>& f, Measure&& measure, bool mono) {
  // AbbDue decides whether a request is pending. No request is the normal case and lets the frame
  // go on; the measurement itself comes from the caller, since its source differs between paths.
  switch (f.engine.balance.AbbDue(f.interrupted())) {
    case BalanceStep::kNone: return true;
    case BalanceStep::kInterrupted: return false;
    case BalanceStep::kMeasure: break;
  }
  IntRect rect;
  {
    std::lock_guard lock(f.engine.paramLock);
    // The rectangle is copied under the lock and the measurement runs outside it, so other threads
    // are not held up while samples are summed.
    rect = f.engine.abbRect;
  }
  const std::optional<ChannelSums> sums = measure(ToWb(rect));
  if (sums) {
    const auto offsets = mono ? AbbFromMonoSums(*sums) : AbbFromSums(*sums);
    NotifyBlackBalance(f, &offsets);
  } else {
    NotifyBlackBalance<T>(f, nullptr);
  }
  return true;
}

// Automatic white balance of a colour frame. False: the frame ends here.
template <class T, class Measure>
bool AwbStep(Frame<T>& f, Measure&& measure) {
  // Measures when AwbDue says so, derives new gains, rebuilds the tables and tells the listeners.
  // When the measurement yields nothing, gains and tables stay as they are and the listeners get
  // the current values.
  auto& e = f.engine;
  const uint32_t now = static_cast<uint32_t>(clock::NowMillis32());
  switch (e.balance.AwbDue(f.cfg.awbContinuous, now, f.interrupted())) {
    case BalanceStep::kNone: return true;
    case BalanceStep::kInterrupted: return false;
    case BalanceStep::kMeasure: break;
  }
  IntRect rect;
  {
    std::lock_guard lock(e.paramLock);
    rect = e.awbRect;
  }
  const std::optional<ChannelSums> sums = measure(ToWb(rect));
  WbNotice notice;
  {
    std::lock_guard lock(e.paramLock);
    // The balance is computed on a local state filled from the engine; the parts that changed are
    // written back below.
    WbState wb{.mode = e.wbMode,
               .temperature = e.cfg.wb.tt.temperature,
               .tint = e.cfg.wb.tt.tint,
               .gains = e.wbGains,
               .initial = e.initialWbGains};
    if (sums) {
      const auto saved = AwbFromSums(wb, *sums);
      e.wbGains = wb.gains;
      // Temperature and tint are written back in that mode alone; otherwise just the gains change.
      if (wb.mode == WbMode::kTempTint) {
        e.cfg.wb.tt.temperature = wb.temperature;
        e.cfg.wb.tt.tint = wb.tint;
      }
      if (e.store)
        for (const SavedInt& s : saved) e.store->putInt(std::string(s.key).c_str(), s.value);
      // Gains and tables are changed under the same hold of paramLock, so another thread that sets
      // the white balance under this lock cannot leave tables that do not match the gains.
      WbApplied<T> applied = BuildWbTables<T>(wb.gains, wb.initial, e.bitDepth, f.model.has(Capability::Isp));
      e.editTables([&](DerivedTables<T>& t) { t.wb = applied.tables; });
      // This callback runs while paramLock is held, unlike the notices at the end of the function.
      if (applied.cameraGains && e.notify.ispWhiteBalance) e.notify.ispWhiteBalance(applied.cameraGains->data());
    }
    notice = WbChanged(wb);
  }
  // Takes the set with the new white balance tables, so that the frame that was measured is also
  // the first one corrected with the result.
  f.tables = e.tables();
  if (notice.mode == WbMode::kTempTint) {
    if (e.notify.tempTintOnce) e.notify.tempTintOnce(notice.temperature, notice.tint);
  } else if (e.notify.rgbGainsOnce) {
    e.notify.rgbGainsOnce(notice.gains.data());
  }
  return true;
}

// Works in place. The table needs an entry for every value the samples can take, since the index
// is not checked.
template <class T>
void ApplyTable(const T* table, T* data, size_t n) {
  for (size_t i = 0; i < n; ++i) data[i] = table[data[i]];
}

// The camera statistics block of mono models that measure the level range.
struct CameraStats {
  // Defaults describe a block that says nothing: no valid parts, and the full range of 0 to 255.
  bool histogramValid = false, levelValid = false;
  uint8_t low = 0, high = 255;
  std::array<uint64_t, 256> counts{};
};
// The block is laid out as 0x40 bytes not read here, 256 counts of 8 bytes up to 0x840, the low
// and high level with 8 bytes each, and two flag bytes at 0x850 and 0x851, which makes 0x852
// bytes.
constexpr size_t kCameraStatsBytes = 0x852;

// The block after the samples, or none when the frame does not hold all of it.
template <class T>
std::optional<CameraStats> CameraStatsOf(const Frame<T>& f) {
  const std::span<const uint8_t> bytes = DeliveredBytes(f, SamplesEnd(f, 1), kCameraStatsBytes);
  if (bytes.empty()) return std::nullopt;
  const uint8_t* block = bytes.data();
  CameraStats s;
  // Copied with memcpy because the block may start at an address that is not aligned for 64-bit
  // values.
  std::memcpy(s.counts.data(), block + 0x40, sizeof(s.counts));
  uint64_t low = 0, high = 0;
  std::memcpy(&low, block + 0x840, 8);
  std::memcpy(&high, block + 0x848, 8);
  // The levels arrive as 64-bit values, of which the lowest 8 bits are kept.
  s.low = static_cast<uint8_t>(low);
  s.high = static_cast<uint8_t>(high);
  // The two parts have separate flags, and callers test the one they need before using the part.
  s.histogramValid = (block[0x850] & 1) != 0;
  s.levelValid = (block[0x851] & 1) != 0;
  return s;
}

// Takes over the level range that the camera measured. A range whose low is not below its high is
// replaced by 0 to 255 in the settings.
template <class T>
void TakeCameraLevelRange(Frame<T>& f, const CameraStats& stats) {
  auto& e = f.engine;
  const bool valid = stats.low < stats.high;
  {
    std::lock_guard lock(e.paramLock);
    for (int i = 0; i < 4; ++i) {
      e.cfg.levelLow[i] = valid ? stats.low : 0;
      e.cfg.levelHigh[i] = valid ? stats.high : 255;
    }
  }
  // The frame's own copy is updated as well, since it was taken before this step.
  for (int i = 0; i < 4; ++i) f.cfg.levelLow[i] = valid ? stats.low : 0, f.cfg.levelHigh[i] = valid ? stats.high : 255;
  // Sent after the lock is released, when the new range can already be read from the engine's
  // settings.
  if (f.front.hooks.onDeviceEvent) f.front.hooks.onDeviceEvent(0x0C, 0, nullptr);
  // The counter advances in mode 1 only, and the range is stored when it reaches exactly 2, so the
  // values of the first frame are passed over and later frames do not write again.
  if (f.front.levelRangeMode == 1 && ++f.front.levelRangeState16 == 2) {
    const unsigned lo = stats.low, hi = stats.high;
    KOV_LOG(Debug, "%s: low = (%hu, %hu, %hu, %hu), high = (%hu, %hu, %hu, %hu)", "SaveLevelRange", lo, lo, lo, lo, hi,
            hi, hi, hi);
    if (e.store) {
      e.store->putUshort("LevelRange", 0);
      // The multiplication repeats one byte for all four channels: 16 is 0x10 and is stored as
      // 0x10101010. There are no carries, since the value fits in 8 bits.
      e.store->putUint("LevelRangeLow", lo * 0x01010101u);
      e.store->putUint("LevelRangeHigh", hi * 0x01010101u);
    }
  }
}

// Mono models deliver one set of counts; it fills all four rows, as PublishHistogram does for mono
// frames.
template <class T>
void PublishCameraHistogram(PLEngine<T>& e, const CameraStats& stats) {
  std::lock_guard lock(e.statsLock);
  for (int c = 0; c < 4; ++c)
    for (size_t i = 0; i < 256; ++i) e.histogram[c][i] = static_cast<float>(stats.counts[i]);
}

template <class T>
void CallHistogramCallback(Frame<T>& f) {
  const auto& cb = f.in.histogramCallback;
  if (!cb || f.interrupted()) return;
  // The histogram is copied under statsLock and the callback gets the copy, so a slow callback
  // does not hold the lock and the data cannot change while it reads.
  std::array<std::array<float, 256>, 4> copy;
  {
    std::lock_guard lock(f.engine.statsLock);
    copy = f.engine.histogram;
  }
  cb.fn(copy[0].data(), copy[1].data(), copy[2].data(), copy[3].data(), cb.ctx);
}

template <class T>
void SecondHistogram(Frame<T>& f, ImageView<const T> image, bool mono) {
  const auto& cb = f.in.histogramV2;
  if (!cb || !f.work) return;
  // The rate function is asked before any counting, which saves the work for frames it turns down.
  // Without one, every frame is counted.
  if (f.engine.histogramV2Rate && !f.engine.histogramV2Rate()) return;
  // The counters depend on the bit depth and are kept between frames until it changes.
  if (!f.work->histogramCounts || f.work->histogramCounts->bitDepth() != f.bitDepth)
    f.work->histogramCounts = std::make_unique<imaging::HistogramCounts>(f.bitDepth);
  const imaging::HistogramParams p{.grey = mono, .colorBgr = f.engine.bgr, .callback = cb.fn, .ctx = cb.ctx};
  imaging::Histogram<T>(p, image, *f.work->histogramCounts);
}

// Inverts samples 0..2 of the pixels inside the AE rectangle on three frames of four.
// Rows are counted from the bottom of the buffer.
template <class T>
void AeMark(Frame<T>& f, ImageView<T> image) {
  auto& e = f.engine;
  if (!e.aeMark.load(std::memory_order_acquire)) return;
  // The counter advances only while the mark is on. Counts 2, 3 and 4 draw it, 1 and 5 do not,
  // which makes the marked area blink.
  if (++e.aeMarkCounter % 4 == 1) return;
  IntRect r;
  {
    std::lock_guard lock(e.paramLock);
    r = e.aeRect;
  }
  // The rectangle is cut to the image, so one that lies partly or wholly outside writes nothing
  // beyond the buffer.
  const int left = std::max(r.left, 0), right = std::min(r.right, image.width());
  const int top = std::max(r.top, 0), bottom = std::min(r.bottom, image.height());
  const int n = std::min(image.channels(), 3);
  for (int y = top; y < bottom; ++y) {
    // Row 0 of the rectangle is the last row of the buffer: in an image of 480 rows, y = 10 is
    // buffer row 469.
    T* p = image.row(image.height() - 1 - y);
    for (int x = left; x < right; ++x)
      for (int k = 0; k < n; ++k) p[x * image.channels() + k] = static_cast<T>(~p[x * image.channels() + k]);
  }
}

// The stripe job: a plain function over the stage set.
template <class T>
void StripeThunk(const void* ctx, int firstRow, int rows, StripeBins& bins) {
  // The workers know nothing of the sample type, so the stage set is passed as a plain pointer. It
  // must point to a StripeStages of the same T as the thunk.
  RunStripeStages(*static_cast<const StripeStages<T>*>(ctx), firstRow, rows, bins);
}

// Vignetting tables for the frame processed: the published ones when the frame has
// the object's size, else (a binned frame) tables made for its own size.
template <class T>
bool VignetTables(Frame<T>& f, const int32_t*& radius, const double*& gain, size_t& count) {
  // Sets the outputs to null and 0 first, so a caller that ignores the result still sees whether
  // the stage is on. Cropped frames get no vignetting correction.
  radius = nullptr, gain = nullptr, count = 0;
  if (f.crop || !f.cfg.vignetting || !f.tables || !f.tables->vignetRadius || !f.tables->vignetGain) return false;
  const auto& t = *f.tables;
  // The pointers lead into the frame's table set, which f.tables keeps alive while the stages run.
  if (static_cast<int>(t.vignetWidth) == f.w && static_cast<int>(t.vignetHeight) == f.h) {
    radius = t.vignetRadius->data(), gain = t.vignetGain->data(), count = t.vignetGain->size();
    return !t.vignetGain->empty();
  }
  if (!f.work) return false;
  auto& wk = *f.work;
  // The tables made for binned frames are reused as long as size, amount and midpoint stay the
  // same, so a steady stream builds them once.
  if (wk.vignetWidth != f.w || wk.vignetHeight != f.h || wk.vignetAmount != f.cfg.vignetAmount ||
      wk.vignetMidpoint != f.cfg.vignetMidpoint) {
    try {
      wk.vignetRadius.resize(imaging::VignetRadiusCount(f.w, f.h));
      wk.vignetGain.resize(imaging::VignetGainCount(f.w, f.h));
    } catch (const std::bad_alloc&) {
      // One of the two buffers may have changed its size already, so the width is reset to stop a
      // later frame from taking them as valid.
      wk.vignetWidth = 0;
      return false;
    }
    imaging::BuildVignetRadius(wk.vignetRadius, f.w, f.h);
    imaging::BuildVignetGain(wk.vignetGain, f.w, f.h, {.amount = f.cfg.vignetAmount, .midPoint = f.cfg.vignetMidpoint});
    wk.vignetWidth = f.w, wk.vignetHeight = f.h;
    wk.vignetAmount = f.cfg.vignetAmount, wk.vignetMidpoint = f.cfg.vignetMidpoint;
  }
  radius = wk.vignetRadius.data(), gain = wk.vignetGain.data(), count = wk.vignetGain.size();
  return true;
}

// Collects pointers into the engine and the frame's table set without owning them, so the result
// must not outlive the frame. Empty weight tables are passed as null, which is what the kernels
// test for.
template <class T>
ColorParams<T> ColorParamsOf(const Frame<T>& f, bool monoOutput) {
  const auto& e = f.engine;
  ColorParams<T> c;
  c.mono = monoOutput;
  c.isp = f.model.has(Capability::Isp);
  c.cpuLut = e.device.cpuLut;
  c.matrixNotIdentity = f.in.matrixNotIdentity;
  c.pipelineMatrix = Config().PipelineMatrix;
  for (int i = 0; i < 3; ++i) c.luma[i] = e.lumaWeight[i].empty() ? nullptr : e.lumaWeight[i].data();
  if (f.tables) {
    c.hsbMatrix = &f.tables->hsbMatrix;
    c.curve = f.tables->curve ? f.tables->curve->data() : nullptr;
    c.hsb = f.tables->hsb.get();
  }
  c.contrast = f.cfg.contrast, c.gamma = f.cfg.gamma, c.hue = f.cfg.hue, c.saturation = f.cfg.saturation;
  c.brightness = f.cfg.brightness;
  c.bitDepth = f.bitDepth;
  c.order = f.order;
  return c;
}

// Which of the stripe stages a pass runs: all of them, or (for frames that hand the
// second histogram the image before the tables) the first three or the tables.
enum class StripePart : uint8_t { kAll, kFirst, kTables };

// The stripe stages of a colour frame, over the workers when they exist.
template <class T>
bool StripePass(Frame<T>& f, ImageView<T> image, bool histogram, StripePart part) {
  const bool monoOutput = f.cfg.monochrome != 0;
  StripeStages<T> s;
  s.image = image;
  s.interrupt = &f.engine.interrupt;
  s.color = ColorParamsOf(f, monoOutput);
  const bool first = part != StripePart::kTables, tables = part != StripePart::kFirst;
  if (first) VignetTables(f, s.vignetRadius, s.vignetGain, s.vignetGainCount);
  // The tables pass comes after a first pass over the same image. Clearing pipelineMatrix makes
  // ColorKernel return at once, so that curve and matrix are not applied twice.
  if (!first) s.color.pipelineMatrix = false;
  // Without weight tables there is no histogram, because HistKernel indexes them for every colour
  // pixel.
  s.histogram = first && histogram && s.color.luma[0];
  // Models that apply the level range in hardware get no level tables here, as the levels would
  // otherwise count twice. Default levels change nothing and are left out too.
  if (tables && !f.model.has(Capability::LevelRangeHardware) && f.tables && f.tables->levels &&
      !LevelsDefault(f.cfg, monoOutput)) {
    const auto& lv = *f.tables->levels;
    if (monoOutput)
      s.levelGrey = lv.grey.data();
    else
      s.levelColour = imaging::LevelTablesBySample(lv, s.color.order.bgr);
  }
  if (tables)
    s.tone = ToneTableFor<T>(f.model, f.engine.device.cpuLut, f.cfg.flags, f.bitDepth, f.in.curve,
                             f.tables ? f.tables->tone.get() : nullptr);
  // A stage set that changes nothing wakes no worker.
  const bool colourIdle =
      !s.color.pipelineMatrix ||
      (!s.color.isp && !monoOutput && f.cfg.gamma == 100 && f.cfg.contrast == 0 && f.cfg.brightness == 0 &&
       f.cfg.hue == 0 && f.cfg.saturation == 128 && !s.color.matrixNotIdentity) ||
      (s.color.isp && !s.color.cpuLut && !monoOutput);
  // This test lists every stage a pass can have. A new stage must be added here too, or it is
  // skipped whenever the others are idle.
  if (!s.vignetRadius && colourIdle && !s.histogram && !s.levelGrey && !s.levelColour[0] && !s.tone) return true;
  // `s` lives on this frame: run returns only when no worker reads it any more.
  auto& workers = f.engine.workers;
  const unsigned n = workers.run(image.height(), StripeJob{&StripeThunk<T>, &s});
  // After an interrupt some stripes may lack their counts, so nothing is published and the frame
  // is dropped.
  if (!s.histogram || f.interrupted()) return !f.interrupted();
  std::array<const StripeBins*, kMaxStripeWorkers + 1> bins{};
  // n is the number of stripes that ran, and exactly that many sets of bins are summed.
  for (unsigned i = 0; i < n; ++i) bins[i] = &workers.bins(i);
  PublishHistogram(f.engine, monoOutput, n, bins.data());
  return true;
}

// Ends a frame in the output stage; false when the frame is to be dropped.
template <class T>
bool FinishOutput(Frame<T>& f, uint8_t* out8, uint16_t* out16, bool monoOutput) {
  // Without work buffers there is no scratch memory for mirroring and rotation, so a frame that
  // came this far without them is dropped here.
  if (!f.work) {
    KOV_LOG(Error, "%s: oom", "OutputStage");
    return false;
  }
  imaging::OutputStageParams p;
  p.mirrorDirection = f.cfg.mirror;
  p.flagWord = f.cfg.flags;
  p.pseudoColor = f.tables && f.tables->pseudoActive;
  p.colorBgr = f.engine.bgr;
  p.monochrome = monoOutput;
  p.bitDepth = f.bitDepth;
  for (int i = 0; i < 3; ++i)
    p.lumaWeight[i] = f.engine.lumaWeight[i].empty() ? nullptr : f.engine.lumaWeight[i].data();
  if (f.tables) p.palette8 = f.tables->pseudo8.get(), p.palette16 = f.tables->pseudo16.get();
  imaging::OutputImages images;
  // Either image or both may be given; one that is not given stays empty in the parameters.
  if (out8) images.image8 = ImageView<uint8_t>(out8, f.w, f.h, f.comps, imaging::OutputStride<uint8_t>(f.w, f.comps));
  if (out16)
    images.image16 = ImageView<uint16_t>(out16, f.w, f.h, f.comps, imaging::OutputStride<uint16_t>(f.w, f.comps));
  if (f.interrupted()) return false;
  if (imaging::OutputStage(p, images, f.work->rotation) == imaging::OutputStageResult::kNoScratch) {
    KOV_LOG(Error, "%s: oom", "OutputStage");
    return false;
  }
  return true;
}

// The black level of a mono frame: every sample less the first offset.
template <class T>
void MonoBlackLevel(T* data, size_t n, T o) {
  // Raising the sample to the offset before subtracting stops the unsigned value from wrapping:
  // with offset 16, 10 becomes 0 and 20 becomes 4.
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<T>(std::max(data[i], o) - o);
}

template <class T>
imaging::DefectThresholds Thresholds(const PLConfigT& cfg) {
  return {.dead = cfg.defectT1, .hot = cfg.defectT2};
}

template <class T>
imaging::UnsharpParams SharpenOf(const Frame<T>& f) {
  return {.strength = f.in.usmStrength,
          .radius = f.in.usmRadius,
          .threshold = f.in.usmThreshold,
          .grey = f.comps == 1,
          .bitDepth = f.bitDepth};
}

// Flattens the 4 x 4 phase table row by row: entry 6 is row 1, column 2.
template <class T>
imaging::ColorIndex ColorIndexOf(const PLEngine<T>& e) {
  imaging::ColorIndex idx{};
  for (int i = 0; i < 16; ++i) idx[i] = e.phaseTable[i / 4][i % 4];
  return idx;
}

// The raw corrections shared by the mono and Bayer paths: calibration, process hook,
// black balance, white balance, linear table. False: the frame ends.
template <class T>
bool RawCorrections(Frame<T>& f, RawTarget<T>& raw, bool mono) {
  // The order matters: calibration is done before anything is measured, the black level is
  // subtracted before the white balance is measured, so an offset does not distort the gains, and
  // the linear table comes after both.
  auto& e = f.engine;
  const size_t n = static_cast<size_t>(f.w) * static_cast<size_t>(f.h);
  if (f.interrupted()) return false;
  CallProcessHook(f, 0x46, raw.data);
  auto& cal = e.calibration();
  // Calibration writes into the samples, so with any of the three maps present the copy is made
  // first. The view below must be taken after this line, because writable() may move current to
  // the work buffer.
  if (cal.ffc.Snapshot() || cal.dfc.Snapshot() || cal.fpnc.Snapshot()) raw.writable();
  const FrameLayout layout{.kind = mono ? FrameKind::kMono : FrameKind::kBayer, .bayer = f.bayer, .bgr = e.bgr};
  if (!e.RunCalibration(raw.view(f.w, f.h), layout, f.cfg, f.info ? f.info->flag : 0)) return false;
  if (f.interrupted()) return false;
  CallProcessHook(f, 0x42, raw.current);
  const auto maxSample = static_cast<uint32_t>(FullScale<T>(f.bitDepth));
  const MeasureFrame mf = MeasureOf(f);
  // With bit17 the camera handles the black level, and the sums come from the statistics it
  // appends to the frame instead of from the samples.
  const bool cameraBlack = e.device.bit17;
  if (mono) {
    if (!AbbStep(
            f,
            [&](WbRect rc) {
              return cameraBlack ? ReadStatsSums("BBInitMono", StatsBlockOf(f), StatsSums::kBlackMono, rc, mf)
                                 : MeasureMono<T>("BBInitMono", raw.view(f.w, f.h), rc, mf, maxSample);
            },
            true))
      return false;
  } else {
    if (!AbbStep(
            f,
            [&](WbRect rc) {
              return cameraBlack ? ReadStatsSums("BBInitRaw", StatsBlockOf(f), StatsSums::kBlack, rc, mf)
                                 : MeasureBayer<T>("BBInitRaw", raw.view(f.w, f.h), rc, mf, f.bayer, maxSample);
            },
            false))
      return false;
  }
  if (f.interrupted()) return false;
  if (!e.device.bit17) {
    if (mono) {
      const auto o = static_cast<T>(f.cfg.blackBalance[0]);
      // The offset is tested before writable() is called, so a zero offset does not cause a copy.
      if (o != 0) MonoBlackLevel(raw.writable(), n, o);
    } else if (f.cfg.blackBalance[0] || f.cfg.blackBalance[1] || f.cfg.blackBalance[2]) {
      const std::array<T, 3> levels{static_cast<T>(f.cfg.blackBalance[0]), static_cast<T>(f.cfg.blackBalance[1]),
                                    static_cast<T>(f.cfg.blackBalance[2])};
      // src is read before writable() may switch to the copy. Both hold the same samples, so the
      // result is the same whether the step runs from one buffer to the other or in place.
      const T* src = raw.current;
      T* dst = raw.writable();
      imaging::RawBlackLevel<T>(f.bayer, levels, ImageView<const T>(src, f.w, f.h), ImageView<T>(dst, f.w, f.h));
    }
  }
  if (!mono) {
    if (!AwbStep(f, [&](WbRect rc) {
          return f.model.has(Capability::Isp)
                     ? ReadStatsSums("WBInitRaw", StatsBlockOf(f), StatsSums::kWhite, rc, mf)
                     : MeasureBayer<T>("WBInitRaw", raw.view(f.w, f.h), rc, mf, f.bayer, maxSample);
        }))
      return false;
    if (f.interrupted()) return false;
    // Uses the table set that AwbStep has just refreshed. On models with an image processor the
    // gains were sent to the camera, so they are not applied again here.
    if (Config().PipelineWB && !f.model.has(Capability::Isp) && f.tables && f.tables->wb && f.tables->wb->active)
      imaging::RawLut<T>(f.bayer, f.tables->wb->pointers(), ImageView<T>(raw.writable(), f.w, f.h));
  }
  if (f.interrupted()) return false;
  if (const T* linear = f.in.linear; linear && (f.cfg.switches & kSwitchLinearTable))
    ApplyTable(linear, raw.writable(), n);
  // Mono frames remove hot pixels here on the raw samples; colour frames do it in LateStages on
  // the finished pixels. With bit33 neither place does it.
  if (mono && !e.device.bit33) {
    if (f.interrupted()) return false;
    const auto t = Thresholds<T>(f.cfg);
    if (t.dead || t.hot) imaging::RemoveHotPixelsMono<T>(t, ImageView<T>(raw.writable(), f.w, f.h));
  }
  return !f.interrupted();
}

// The image after the first write, for mono frames: grey curve, histogram, levels.
template <class T>
bool MonoImageStages(Frame<T>& f, ImageView<T> image) {
  // Does for mono frames what StripePass does for colour ones, but on the calling thread and
  // without workers: vignetting, curve, histogram, levels.
  auto& e = f.engine;
  const int32_t* radius = nullptr;
  const double* gain = nullptr;
  size_t count = 0;
  if (VignetTables(f, radius, gain, count)) {
    if (f.interrupted()) return false;
    VignetKernel(image, 0, radius, image.width(), count, gain, ColorOrder{true}, f.bitDepth);
  }
  if (f.interrupted()) return false;
  // The table is skipped at neutral settings and on models whose image processor applies the
  // curve, unless cpuLut asks for it here.
  if ((!f.model.has(Capability::Isp) || e.device.cpuLut) &&
      (f.cfg.contrast != 0 || f.cfg.gamma != 100 || f.cfg.brightness != 0) && f.tables && f.tables->curve)
    GreyTableStage(f.tables->curve->data(), image);
  if (f.interrupted()) return false;
  if (e.histogramRequest.load(std::memory_order_acquire) != 0) {
    // Bit 0 is the one-shot request and is cleared, while the other bits keep the histogram
    // running. It is cleared before the counting, so a request that arrives meanwhile stays set
    // for the next frame.
    e.histogramRequest.fetch_and(~1u, std::memory_order_acq_rel);
    bool fromCamera = false;
    // The camera counts the unbinned image, so its histogram is used only when the frame was not
    // binned here.
    if (f.bin <= 1 && f.model.has(Capability::LevelRangeHardware)) {
      if (const auto stats = CameraStatsOf(f); stats && stats->histogramValid)
        PublishCameraHistogram(e, *stats), fromCamera = true;
    }
    if (!fromCamera && !e.lumaWeight[0].empty()) {
      StripeBins bins;
      const double* luma[3] = {e.lumaWeight[0].data(), e.lumaWeight[1].data(), e.lumaWeight[2].data()};
      HistKernel<T>(image, true, luma, ColorOrder{true}, f.bitDepth, bins);
      // The whole image is counted as a single stripe, so the publishing code is shared with the
      // striped path.
      const StripeBins* one = &bins;
      PublishHistogram(e, true, 1, &one);
    }
    CallHistogramCallback(f);
  }
  if (f.interrupted()) return false;
  SecondHistogram<T>(f, image, true);
  if (f.interrupted()) return false;
  // Levels come after both histograms, which therefore show the image as it was before the level
  // range is applied.
  if (!f.model.has(Capability::LevelRangeHardware) && !LevelsDefault(f.cfg, true) && f.tables && f.tables->levels)
    GreyTableStage(f.tables->levels->grey.data(), image);
  return !f.interrupted();
}

// Sharpening, colour hot pixels and the AE mark: the last steps before the output.
template <class T>
bool LateStages(Frame<T>& f, ImageView<T> image, bool colourHotPixels) {
  if (f.interrupted()) return false;
  // Sharpening needs a scratch buffer and is left out when there are no work buffers.
  if (f.work) imaging::UnsharpMask<T>(SharpenOf(f), image, f.work->unsharp);
  if (colourHotPixels && !f.engine.device.bit33 && image.channels() >= 3) {
    if (f.interrupted()) return false;
    const auto t = Thresholds<T>(f.cfg);
    if (t.dead || t.hot) imaging::RemoveHotPixelsRgb<T>(t, image);
  }
  // The mark is drawn last, so sharpening and hot-pixel removal do not work on the inverted area.
  AeMark(f, image);
  return !f.interrupted();
}

}  // namespace

namespace {

inline bool IsEightBitKind(uint8_t kind) { return kind == kRgb24 || kind == kRgb32 || kind == kGray8; }

// The 16-bit image of 8-bit output kinds into the output: each sample shifted down to 8
// bits, each image with its own row pitch.
inline void NarrowTo8(ImageView<const uint16_t> src, ImageView<uint8_t> dst, int bitDepth) {
  // At 12 bits the shift is 4, so 4095 becomes 255 and 2000 becomes 125. Both images must have the
  // same size and samples per pixel, since the row length is taken from the source.
  const int shift = bitDepth > 8 ? bitDepth - 8 : 0;
  const size_t n = src.rowSamples();
  for (int y = 0; y < src.height(); ++y) {
    const uint16_t* s = src.row(y);
    uint8_t* d = dst.row(y);
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(s[i] >> shift);
  }
}

// Where the image is built: for the 8-bit object the output; for the 16-bit one the
// 16-bit output, else the work image for 8-bit kinds, else the output as 16-bit samples.
template <class T>
struct Destination {
  // Stays empty when no output was given; CorrectAndPlace then ends the frame without an error
  // message.
  ImageView<T> image;
  bool narrow = false;   // built in the work image: converted into out8 at the end
  bool missing = false;  // an output was given but no image could be made
};

template <class T>
Destination<T> DestinationOf(Frame<T>& f, uint8_t* out, uint16_t* out16) {
  Destination<T> d;
  const ptrdiff_t stride = imaging::OutputStride<T>(f.w, f.comps);
  if constexpr (sizeof(T) == 1) {
    (void)out16;
    if (out) d.image = ImageView<T>(out, f.w, f.h, f.comps, stride);
  } else {
    // A 16-bit output takes precedence: the image is built there even when an 8-bit buffer is
    // given as well, and Finish fills that one.
    if (out16) {
      d.image = ImageView<T>(out16, f.w, f.h, f.comps, stride);
    } else if (out && IsEightBitKind(f.engine.outputKind)) {
      const size_t need = static_cast<size_t>(stride) * static_cast<size_t>(f.h);
      // The object's intermediate image when it is large enough, else the bodies' own.
      auto& inter = f.engine.intermediate;
      // The intermediate image is a byte buffer, so both its size in bytes and its alignment are
      // checked before it is used for 16-bit samples.
      if (inter.size() >= need * sizeof(T) && reinterpret_cast<uintptr_t>(inter.data()) % alignof(T) == 0) {
        d.image = ImageView<T>(reinterpret_cast<T*>(inter.data()), f.w, f.h, f.comps, stride);
        d.narrow = true;
        return d;
      }
      if (!f.work) {
        d.missing = true;
        return d;
      }
      // The size is counted in samples, padding of the rows included. The buffer grows when needed
      // and is kept for later frames.
      if (f.work->image16.size() < need) {
        try {
          f.work->image16.resize(need);
        } catch (const std::bad_alloc&) {
          d.missing = true;
          return d;
        }
      }
      d.image = ImageView<T>(f.work->image16.data(), f.w, f.h, f.comps, stride);
      d.narrow = true;
    } else if (out) {
      d.image = ImageView<T>(reinterpret_cast<T*>(out), f.w, f.h, f.comps, stride);
    }
  }
  return d;
}

template <class T>
bool Finish(Frame<T>& f, const Destination<T>& d, uint8_t* out, uint16_t* out16, bool monoOutput) {
  if constexpr (sizeof(T) == 1) {
    (void)d, (void)out16;
    return FinishOutput(f, out, nullptr, monoOutput);
  } else {
    // An 8-bit output kind takes the processed image narrowed by the bit depth; with a
    // 16-bit buffer as well, both images are delivered.
    const bool both = !d.narrow && out && out16 && IsEightBitKind(f.engine.outputKind);
    // Narrowing comes before the output stage, which then works on the finished 8-bit image. When
    // the image was built in the work buffer, that buffer is not handed on.
    if (d.narrow || both) {
      if (f.interrupted()) return false;
      const ImageView<uint8_t> o(out, f.w, f.h, f.comps, imaging::OutputStride<uint8_t>(f.w, f.comps));
      NarrowTo8(d.image, o, f.bitDepth);
      return FinishOutput(f, out, both ? d.image.data() : nullptr, monoOutput);
    }
    return FinishOutput(f, nullptr, d.image.data(), monoOutput);
  }
}

// The raw corrections, then the image the frame is built in. False: the frame ends
// here (interrupted, no output, or no memory for the image).
template <class T>
bool CorrectAndPlace(Frame<T>& f, RawTarget<T>& raw, bool mono, uint8_t* out, uint16_t* out16, Destination<T>& d) {
  // The corrections run before the output is looked at, so a frame without an output buffer still
  // serves pending balance requests and the process hook.
  if (!RawCorrections(f, raw, mono)) return false;
  d = DestinationOf(f, out, out16);
  if (d.missing) {
    KOV_LOG(Error, "%s: oom", "PipeLine");
    return false;
  }
  return d.image.data() && !f.interrupted();
}

template <class T>
bool MonoPath(Frame<T>& f, T* data, uint8_t* out, uint16_t* out16) {
  auto& e = f.engine;
  // Runs before the corrections, so the range applies from this frame on and the statistics are
  // read from the delivered data.
  if (f.model.has(Capability::LevelRangeHardware)) {
    if (const auto stats = CameraStatsOf(f); stats && stats->levelValid) TakeCameraLevelRange(f, *stats);
  }
  RawTarget<T> raw{data, data, static_cast<size_t>(f.w) * f.h, e.preserveRaw, f.work};
  Destination<T> d;
  if (!CorrectAndPlace(f, raw, true, out, out16, d)) return false;
  const imaging::GreyExpandParams gp{.still = f.still ? 1u : 0u,
                                     .pixelFormat = e.pixelFormat,
                                     .processHook = f.in.processHook,
                                     .demosaicHook = f.in.demosaicHook,
                                     .interrupt = &e.interrupt};
  const imaging::DemosaicOutput<T> dst{.image = d.image, .rowsInSourceOrder = e.upsideDown, .bitDepth = f.bitDepth};
  // Reads raw.current, not data: the corrected samples may be in the work buffer by now.
  imaging::MonoToOutput<T>(gp, ImageView<const T>(raw.current, f.w, f.h), dst);
  if (!MonoImageStages(f, d.image)) return false;
  if (!LateStages(f, d.image, false)) return false;
  return Finish(f, d, out, out16, true);
}

template <class T>
bool BayerPath(Frame<T>& f, T* data, uint8_t* out, uint16_t* out16) {
  auto& e = f.engine;
  // fetch_and returns the old value, so a one-shot request in bit 0 counts for this frame and is
  // cleared in the same step, while a continuous request in the other bits stays.
  const bool histogram = e.histogramRequest.fetch_and(~1u, std::memory_order_acq_rel) != 0;
  // Done before any step reads f.bayer: black level, white balance and demosaicing would otherwise
  // mix up the colours of a crop with an odd origin.
  if (f.crop) f.bayer = CropBayer(f.bayer, f.crop[0], f.crop[1]);
  RawTarget<T> raw{data, data, static_cast<size_t>(f.w) * f.h, e.preserveRaw, f.work};
  Destination<T> d;
  if (!CorrectAndPlace(f, raw, false, out, out16, d)) return false;
  // dp keeps a pointer to this table, so it must live until Demosaic returns.
  const imaging::ColorIndex index = ColorIndexOf(e);
  imaging::DemosaicParams<T> dp;
  dp.still = f.still ? 1 : 0;
  dp.bayer = f.bayer;
  dp.colorIndex = &index;
  dp.method = f.still ? f.cfg.stillDemosaic : f.cfg.videoDemosaic;
  dp.pixelFormat = e.pixelFormat;
  dp.processHook = f.in.processHook;
  dp.demosaicHook = f.in.demosaicHook;
  dp.interrupt = &e.interrupt;
  dp.ahd = f.work ? &f.work->ahd : nullptr;
  const imaging::DemosaicOutput<T> dst{.image = d.image, .rowsInSourceOrder = e.upsideDown, .bitDepth = f.bitDepth};
  imaging::Demosaic<T>(dp, ImageView<const T>(raw.current, f.w, f.h), dst);
  if (f.interrupted()) return false;
  // All stages run in one pass here, so the second histogram below sees the image after levels and
  // tone, unlike on the colour input path.
  if (!StripePass(f, d.image, histogram, StripePart::kAll)) return false;
  if (histogram) CallHistogramCallback(f);
  if (f.interrupted()) return false;
  SecondHistogram<T>(f, d.image, f.cfg.monochrome != 0);
  if (!LateStages(f, d.image, true)) return false;
  return Finish(f, d, out, out16, f.cfg.monochrome != 0);
}

// Colour cameras that deliver RGB or YUV: the frame is converted into the output image
// first and every later step works on it.
bool ColourInputPath(Frame<uint8_t>& f, const uint8_t* data, uint8_t* out) {
  auto& e = f.engine;
  const auto format = static_cast<PixelFormat>(e.pixelFormat);
  // There is no conversion for these two formats, so the frame is refused before the output is
  // touched.
  if (format == PixelFormat::Yuv411 || format == PixelFormat::Yuv444) {
    KOV_LOG(Error, "%s: format = %u", "PipeLineByte", static_cast<unsigned>(e.pixelFormat));
    return false;
  }
  if (!out) return false;
  const int w = f.w, h = f.h, c = f.comps;
  const ptrdiff_t stride = imaging::OutputStride<uint8_t>(w, c);
  const ImageView<uint8_t> image(out, w, h, c, stride);
  // The conversions write three bytes per pixel, so a grey output image cannot be built on this
  // path.
  if (c < 3) return false;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = image.row(y);
    if (format == PixelFormat::Rgb888) {
      // The delivered rows are packed without padding, while the output rows follow the stride of
      // the image.
      std::memcpy(row, data + static_cast<size_t>(y) * w * 3, static_cast<size_t>(w) * 3);
    } else {
      // The conversion writes blue, green, red.
      const uint8_t* src = data + static_cast<size_t>(y) * w * 2;
      if (format == PixelFormat::Uyvy)
        imaging::Uyvy2Rgb24(src, row, w, 1);
      else
        imaging::Vuyy2Rgb24(src, row, w, 1);
      // Brings the pixels into the order of the engine, on which every later step relies.
      if (!e.bgr)
        for (int x = 0; x < w; ++x) std::swap(row[3 * x], row[3 * x + 2]);
    }
    if (c == 4)
      for (int x = w - 1; x >= 0; --x) {
        row[4 * x + 3] = 0;
        row[4 * x + 2] = row[3 * x + 2], row[4 * x + 1] = row[3 * x + 1], row[4 * x] = row[3 * x];
      }
  }
  if (f.interrupted()) return false;
  const FrameLayout layout{.kind = FrameKind::kColour, .bayer = 0, .bgr = e.bgr};
  if (!e.RunCalibration(image, layout, f.cfg, f.info ? f.info->flag : 0)) return false;
  const MeasureFrame mf = MeasureOf(f);
  if (!AbbStep(
          f,
          [&](WbRect rc) {
            // The statistics are read from the delivered frame, which the conversion left
            // unchanged; without them the converted image is measured.
            return e.device.bit17 ? ReadStatsSums("BBInitBmp", StatsBlockOf(f), StatsSums::kBlack, rc, mf)
                                  : MeasureRgb("BBInitBmp", image, rc, mf, e.bgr);
          },
          false))
    return false;
  if (f.interrupted()) return false;
  const auto& bb = f.cfg.blackBalance;
  if (!e.device.bit17 && (bb[0] || bb[1] || bb[2])) {
    // The offsets are in red, green, blue order, so each is matched to its sample position through
    // ri and bi. Samples below the offset become 0 and do not wrap.
    const uint8_t o[3] = {static_cast<uint8_t>(bb[0]), static_cast<uint8_t>(bb[1]), static_cast<uint8_t>(bb[2])};
    const int ri = f.order.red(), bi = f.order.blue();
    ForEachPixel(image, [&](uint8_t* px) {
      px[ri] = static_cast<uint8_t>(std::max(px[ri], o[0]) - o[0]);
      px[1] = static_cast<uint8_t>(std::max(px[1], o[1]) - o[1]);
      px[bi] = static_cast<uint8_t>(std::max(px[bi], o[2]) - o[2]);
    });
  }
  if (!AwbStep(f, [&](WbRect rc) {
        return f.model.has(Capability::Isp) ? ReadStatsSums("WBInitBmp", StatsBlockOf(f), StatsSums::kWhite, rc, mf)
                                            : MeasureRgb("WBInitBmp", image, rc, mf, e.bgr);
      }))
    return false;
  if (f.interrupted()) return false;
  if (Config().PipelineWB && !f.model.has(Capability::Isp) && f.tables && f.tables->wb && f.tables->wb->active) {
    const auto t = f.tables->wb->pointers();
    // The white balance tables come in red, green, blue order and are swapped for a BGR image,
    // because ChannelTableStage goes by sample position.
    ChannelTableStage<uint8_t>(e.bgr ? std::array<const uint8_t*, 3>{t[2], t[1], t[0]} : t, image);
  }
  if (f.interrupted()) return false;
  if (const uint8_t* linear = f.in.linear; linear && (f.cfg.switches & kSwitchLinearTable))
    ChannelTableStage<uint8_t>({linear, linear, linear}, image);
  if (f.interrupted()) return false;
  const bool histogram = e.histogramRequest.fetch_and(~1u, std::memory_order_acq_rel) != 0;
  // The stripe stages are split in two so that the second histogram sees the image before levels
  // and tone. The first part counts the published histogram, so the second is called with
  // histogram false.
  if (!StripePass(f, image, histogram, StripePart::kFirst)) return false;
  if (histogram) CallHistogramCallback(f);
  if (f.interrupted()) return false;
  SecondHistogram<uint8_t>(f, image, f.cfg.monochrome != 0);
  if (!StripePass(f, image, false, StripePart::kTables)) return false;
  if (!LateStages(f, image, true)) return false;
  return FinishOutput(f, out, nullptr, f.cfg.monochrome != 0);
}

}  // namespace

// Sets up the frame and selects the path. Settings and inputs are copied together at the start, so
// a change made by another thread during the frame takes effect with the next one. Returns true
// when the output is complete, and false when the frame is to be dropped.
template <class T>
bool FrameBodyRun(PlBase& front, PLEngine<T>& engine, T* data, uint8_t* out, uint16_t* out16, const int32_t* crop,
                  uint32_t bin, bool still, const FrameInfo* info, size_t dataBytes) {
  if (!engine.model || !data) return false;
  Frame<T> f(front, engine);
  engine.takeFrameCopy(f.cfg, f.in);
  f.tables = engine.tables();
  f.work = WorkOf(engine);
  f.info = info;
  f.rawData = data;
  f.rawBytes = dataBytes;
  f.still = still;
  f.crop = crop;
  f.bin = imaging::BinsFormat(front.pixelFormat) ? bin : 1;  // formats the binning leaves alone keep their size
  f.bitDepth = engine.bitDepth;
  f.comps = engine.components;
  f.order = ColorOrder{engine.bgr};
  f.bayer = engine.bayer;
  SizeFrame(f);
  // Mono is tested first, so a mono model takes its path whatever the pixel format says.
  if (f.model.has(Capability::Mono)) return MonoPath(f, data, out, out16);
  // The colour input path exists for 8-bit samples only, and the constexpr test keeps the 16-bit
  // version from compiling a call to it.
  if constexpr (sizeof(T) == 1) {
    if (IsColourInputFormat(front.pixelFormat)) return ColourInputPath(f, data, out);
  }
  return BayerPath(f, data, out, out16);
}

// The template is defined in this source file, so the two sample types must be instantiated here
// to be linked from elsewhere.
template bool FrameBodyRun(PlBase&, PLEngine<uint8_t>&, uint8_t*, uint8_t*, uint16_t*, const int32_t*, uint32_t, bool,
                           const FrameInfo*, size_t);
template bool FrameBodyRun(PlBase&, PLEngine<uint16_t>&, uint16_t*, uint8_t*, uint16_t*, const int32_t*, uint32_t, bool,
                           const FrameInfo*, size_t);

bool PlBase::PipeLineByte(uint8_t* data, uint8_t* output, const int32_t* crop, uint32_t bin, bool still,
                          const FrameInfo* info, size_t dataBytes) {
  // The member is read once, and the test and the call use the same local value.
  const auto engine = engine8;
  if (!engine) return false;
  return FrameBodyRun<uint8_t>(*this, *engine, data, output, nullptr, crop, bin, still, info, dataBytes);
}

bool PlBase::PipeLineUshort(uint16_t* raw, uint8_t* output, uint16_t* output16, const int32_t* crop, uint32_t bin,
                            bool still, const FrameInfo* info, size_t dataBytes) {
  const auto engine = engine16;
  // The 16-bit path is for models that deliver more than 8 bits; others are refused.
  if (!engine || !model || model->maxBitDepth < 9) return false;
  return FrameBodyRun<uint16_t>(*this, *engine, raw, output, output16, crop, bin, still, info, dataBytes);
}

// Prepares a buffer in place before the pipeline sees it: first the sensor's zero offset is
// subtracted, then the samples are binned. The offset must go first, because it is defined for
// single samples and the clamp at 0 has to act on each of them.
void PlBase::BlackLevelBin(FrontBuffer* buffer, int32_t width, int32_t height) {
  if (!buffer || !model || width <= 0 || height <= 0) return;
  // Bit n stands for pixel format n, so the mask selects formats 1 to 4, 12, 13, 19 and 20. The
  // test below for format < 21 also keeps the shift count under 32, beyond which the shift would
  // be undefined.
  constexpr uint32_t kZeroOffsetFormats = 0x18301E;  // the raw formats held as 16-bit samples by now
  const uint8_t format = buffer->pixelFormat;
  const uint16_t offset = model->zeroOffset;
  if (offset != 0 && softZeroOffset && format < 21 && ((kZeroOffsetFormats >> format) & 1)) {
    auto* s = reinterpret_cast<uint16_t*>(buffer->data);
    // An odd width is rounded up to the next even one, so a row of 641 samples is counted as 642.
    const size_t n = static_cast<size_t>((width + 1) & ~1) * static_cast<size_t>(height);
    // With an offset of 64, a sample of 60 becomes 0 and one of 100 becomes 36.
    for (size_t i = 0; i < n; ++i) s[i] = s[i] > offset ? static_cast<uint16_t>(s[i] - offset) : 0;
  }
  if (buffer->softBinFactor >= 2)
    imaging::SoftwareBinning(buffer->data, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                             buffer->softBinFactor, buffer->softBinMethod, format, !model->has(Capability::Mono));
}

// The stage templates are instantiated for both sample types so that other source files can call
// them; a new sample type needs its own lines here.
template void VignetKernel(ImageView<uint8_t>, int, const int32_t*, int, size_t, const double*, ColorOrder, int);
template void VignetKernel(ImageView<uint16_t>, int, const int32_t*, int, size_t, const double*, ColorOrder, int);
template void ColorKernel(const ColorParams<uint8_t>&, ImageView<uint8_t>);
template void ColorKernel(const ColorParams<uint16_t>&, ImageView<uint16_t>);
template void HistKernel(ImageView<const uint8_t>, bool, const double* const[3], ColorOrder, int, StripeBins&);
template void HistKernel(ImageView<const uint16_t>, bool, const double* const[3], ColorOrder, int, StripeBins&);
template void GreyTableStage(const uint8_t*, ImageView<uint8_t>);
template void GreyTableStage(const uint16_t*, ImageView<uint16_t>);
template void ChannelTableStage(const std::array<const uint8_t*, 3>&, ImageView<uint8_t>);
template void ChannelTableStage(const std::array<const uint16_t*, 3>&, ImageView<uint16_t>);
template const uint8_t* ToneTableFor(const Model&, bool, uint32_t, int, const uint8_t*, const imaging::ToneTables*);
template const uint16_t* ToneTableFor(const Model&, bool, uint32_t, int, const uint16_t*, const imaging::ToneTables*);
template void RunStripeStages(const StripeStages<uint8_t>&, int, int, StripeBins&);
template void RunStripeStages(const StripeStages<uint16_t>&, int, int, StripeBins&);
template void PublishHistogram(PLEngine<uint8_t>&, bool, unsigned, const StripeBins* const*);
template void PublishHistogram(PLEngine<uint16_t>&, bool, unsigned, const StripeBins* const*);
template struct FrameWork<uint8_t>;
template struct FrameWork<uint16_t>;

}  // namespace kov::pipeline
