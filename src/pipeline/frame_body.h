// The frame body: one video frame into the output image, written once over the sample
// type (8-bit samples and the wider raw formats). Mono frames, colour frames that
// arrive as RGB or YUV and raw Bayer frames each run the calibration, the balance, the
// corrections and the kernels in a fixed order and end in the output stage. The last
// stages (vignetting, colour, histogram, levels, tone) work on finished pixels row by
// row and are split over the stripe workers; the still chain runs the same stages over
// a whole still.
//
// Threads: the pipeline thread runs the body; it takes one snapshot of the parameter
// block and of the derived tables when the frame starts and reads nothing else that a
// setter writes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/image_view.h"
#include "imaging/demosaic_ahd.h"
#include "imaging/histogram.h"
#include "imaging/output_stage.h"
#include "imaging/unsharp.h"
#include "pipeline/pl_engine.h"
#include "pipeline/stripe_workers.h"

namespace kov::pipeline {

// Scratch of the bodies, made once for the object's largest frame.
template <class T>
struct FrameWork {
  FrameWork(uint32_t w, uint32_t h, int comps);
  uint32_t width, height;
  int components;
  std::vector<T> raw;             // the corrected copy when the delivered frame is kept
  std::vector<uint16_t> image16;  // the 16-bit image of 8-bit output kinds
  imaging::RotationWorkspace rotation;
  imaging::UnsharpWorkspace<T> unsharp;
  imaging::AhdWorkspace<T> ahd;
  // Vignetting tables for a frame of another size than the object's (a binned one),
  // rebuilt when that size or the parameters change.
  std::vector<int32_t> vignetRadius;
  std::vector<double> vignetGain;
  int vignetWidth = 0, vignetHeight = 0;
  double vignetAmount = 0, vignetMidpoint = 0;
  // Counters of the application's second histogram, made for the depth in use.
  std::unique_ptr<imaging::HistogramCounts> histogramCounts;
};

// The order of the colour samples.
struct ColorOrder {
  bool bgr = false;  // sample 0 is blue
  int red() const { return bgr ? 2 : 0; }
  int blue() const { return bgr ? 0 : 2; }
};

// Vignetting: the luma of each pixel scaled by gain[radius], the colour difference
// kept. radius is indexed (firstRow + y) x radiusWidth + x. One-sample pixels are
// treated as grey (red = green = blue).
template <class T>
void VignetKernel(ImageView<T> rows, int firstRow, const int32_t* radius, int radiusWidth, size_t gainCount,
                  const double* gain, ColorOrder order, int bitDepth);

// What the colour stage reads.
template <class T>
struct ColorParams {
  bool mono = false;  // the colour frame goes out as grey
  bool isp = false;
  bool cpuLut = false;
  bool matrixNotIdentity = false;
  bool pipelineMatrix = true;  // the process-wide switch
  const double* luma[3] = {nullptr, nullptr, nullptr};
  const imaging::HsbMatrix* hsbMatrix = nullptr;
  const T* curve = nullptr;  // brightness, contrast, gamma and curve
  const imaging::HsbTables<T>* hsb = nullptr;
  int32_t contrast = 0, gamma = 100, hue = 0, saturation = 128, brightness = 0;
  int bitDepth = 8;
  ColorOrder order;
};
template <class T>
void ColorKernel(const ColorParams<T>& p, ImageView<T> rows);

// Histogram counts of rows: luma (or sample 0 when mono) and red, green, blue; bins of
// values shifted down to 8 bits, the top bin also taking anything above the depth.
template <class T>
void HistKernel(ImageView<const T> rows, bool mono, const double* const luma[3], ColorOrder order, int bitDepth,
                StripeBins& bins);

// Samples 0..2 of every pixel become table[sample 0]; one-sample pixels table[sample].
template <class T>
void GreyTableStage(const T* table, ImageView<T> image);
// Each of samples 0..2 through the table of its sample position.
template <class T>
void ChannelTableStage(const std::array<const T*, 3>& tables, ImageView<T> image);

// Whether the level pairs stretch nothing: the grey pair for mono output, else all four.
inline bool LevelsDefault(const PLConfigT& cfg, bool monoOutput) {
  if (monoOutput) return cfg.levelLow[3] == 0 && cfg.levelHigh[3] == 255;
  for (int i = 0; i < 4; ++i)
    if (cfg.levelLow[i] != 0 || cfg.levelHigh[i] != 255) return false;
  return true;
}

// The tone table the stage applies, or null for none.
template <class T>
const T* ToneTableFor(const Model& model, bool cpuLut, uint32_t flagWord, int bitDepth, const T* curve8or16,
                      const imaging::ToneTables* tables);

// The stages that run over rows of the finished image, in their order: vignetting,
// colour, histogram, levels, tone. Constant for one frame; null tables skip their stage.
template <class T>
struct StripeStages {
  ImageView<T> image;  // the whole output image
  const std::atomic<uint8_t>* interrupt = nullptr;
  // Vignetting: null radius skips it.
  const int32_t* vignetRadius = nullptr;
  const double* vignetGain = nullptr;
  size_t vignetGainCount = 0;
  ColorParams<T> color;
  bool histogram = false;
  // Levels: mono output uses grey, else the three colour tables; null skips.
  const T* levelGrey = nullptr;
  std::array<const T*, 3> levelColour{};
  const T* tone = nullptr;
};
template <class T>
void RunStripeStages(const StripeStages<T>& s, int firstRow, int rows, StripeBins& bins);

// Adds up the stripes' bins of the last pass and publishes them (statsLock); mono
// output puts the luma sums into all four.
template <class T>
void PublishHistogram(PLEngine<T>& engine, bool mono, unsigned stripes, const StripeBins* const* bins);

}  // namespace kov::pipeline
