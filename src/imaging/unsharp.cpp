#include "imaging/unsharp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <type_traits>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/unsharp.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

// The blur is separable: a horizontal pass into a ring of rows, then a vertical pass
// over the ring, one output row at a time, which is then sharpened in place. A row of
// the image is overwritten only after its horizontal pass and those of the rows below
// it that the vertical pass needs, so every pass reads the image as it came in.
//
// Taps outside the image are left out and the rest renormalised. Kernels of up to 7
// taps have weights in 64ths, so their sums are exact and integer arithmetic gives the
// same result as the double-precision definition: floor(S / W + 0.5) with S and W in
// 64ths is (2 S + W) / (2 W), and (S + 32) >> 6 where every tap is inside.

#ifndef KOV_IMAGING_UNSHARP_SCALAR
#define KOV_IMAGING_UNSHARP_SCALAR
namespace kov::imaging {
namespace {

constexpr int kMaxTaps = 2 * kUnsharpMaxRadius + 1;

struct BlurKernel {
  int taps = 1;
  int half = 0;
  bool in64ths = true;  // taps <= 7: w64 holds the weights times 64
  std::array<int32_t, 7> w64{};
  std::array<double, kMaxTaps> w{};  // the weights, for longer kernels
  double sum = 0;                    // of all weights in tap order: W where every tap is inside
};

BlurKernel MakeKernel(int radius) {
  BlurKernel k;
  k.taps = 2 * radius + 1;
  k.half = radius;
  static constexpr std::array<std::array<int32_t, 7>, 4> kFixed{
      {{64}, {16, 32, 16}, {4, 16, 24, 16, 4}, {2, 7, 14, 18, 14, 7, 2}}};
  if (k.taps <= 7) {
    k.w64 = kFixed[static_cast<size_t>(radius)];
    return k;
  }
  k.in64ths = false;
  const double m = (k.taps - 1) * 0.5;
  const double sigma = 0.3 * (m - 1) + 0.8;
  double sum = 0;
  for (int i = 0; i < k.taps; ++i) {
    k.w[i] = std::exp(-((i - m) * (i - m)) / (2 * sigma * sigma));
    sum += k.w[i];
  }
  const double scale = 1 / sum;
  for (int i = 0; i < k.taps; ++i) {
    k.w[i] *= scale;
    k.sum += k.w[i];
  }
  return k;
}

// The blurred value of the sample at `at`, whose tap j lies (j - half) * step samples
// away; only the taps first..last lie inside the image.
template <class T>
T BlurOne(const BlurKernel& k, const T* at, ptrdiff_t step, int first, int last) {
  if (k.in64ths) {
    int64_t s = 0, w = 0;
    for (int j = first; j <= last; ++j) {
      s += int64_t{k.w64[j]} * at[(j - k.half) * step];
      w += k.w64[j];
    }
    return static_cast<T>((2 * s + w) / (2 * w));
  }
  double s = 0, w = 0;
  for (int j = first; j <= last; ++j) {
    s += k.w[j] * at[(j - k.half) * step];
    w += k.w[j];
  }
  return static_cast<T>(s / w + 0.5);
}

// Horizontal pass of pixels x0..x1 - 1 of a row, every sample of each.
template <class T>
void HorizontalScalar(const BlurKernel& k, const T* in, T* out, int width, int spp, int x0, int x1) {
  for (int x = x0; x < x1; ++x) {
    const int first = std::max(0, k.half - x), last = std::min(k.taps - 1, width - 1 - x + k.half);
    for (int c = 0; c < spp; ++c) {
      const size_t i = static_cast<size_t>(x) * spp + c;
      out[i] = BlurOne(k, in + i, spp, first, last);
    }
  }
}

// Vertical pass of one row: rows[j] is the horizontal result of row y + j - half, or
// null outside the image.
template <class T>
void VerticalScalar(const BlurKernel& k, const T* const* rows, T* out, size_t samples) {
  int first = 0, last = k.taps - 1;
  while (!rows[first]) ++first;
  while (!rows[last]) --last;
  // Tap j of sample i is rows[j][i]; a pointer step of 1 between taps walks the list.
  for (size_t i = 0; i < samples; ++i) {
    T column[kMaxTaps];
    for (int j = first; j <= last; ++j) column[j] = rows[j][i];
    out[i] = BlurOne(k, column + k.half, 1, first, last);
  }
}

struct Sharpen {
  int32_t amount;     // strength * 128 / 100
  int32_t threshold;  // 0: every difference
  int32_t maxValue;
};

template <class T>
T Sharpened(const Sharpen& s, T original, T blurred) {
  const int32_t o = original, d = o - int32_t{blurred};
  if (s.threshold != 0 && std::abs(d) <= s.threshold) return original;
  return static_cast<T>(std::clamp(o + ((d * s.amount) >> 7), 0, s.maxValue));
}

// Sharpens the samples [begin, end) of a row whose channel is below `channels`.
template <class T>
void SharpenScalar(const Sharpen& s, T* image, const T* blurred, size_t begin, size_t end, int spp, int channels) {
  for (size_t i = begin; i < end; ++i)
    if (static_cast<int>(i % static_cast<size_t>(spp)) < channels) image[i] = Sharpened(s, image[i], blurred[i]);
}

}  // namespace
}  // namespace kov::imaging
#endif  // KOV_IMAGING_UNSHARP_SCALAR

HWY_BEFORE_NAMESPACE();
namespace kov::imaging::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// W holds sums of weights in 64ths times samples: uint16_t for 8-bit samples (at most
// 64 x 255), uint32_t for 16-bit ones.
template <class T>
using Wide = std::conditional_t<sizeof(T) == 1, uint16_t, uint32_t>;

// out[i] = (sum of w64[j] * in[i + (j - half) * step] + 32) >> 6 for i in [begin, end).
template <int kTaps, class T>
void Blur64ths(const T* in, T* out, size_t begin, size_t end, ptrdiff_t step, const int32_t* w64,
               const T* const* rows) {
  using W = Wide<T>;
  const hn::ScalableTag<W> dw;
  const hn::Rebind<T, decltype(dw)> dt;
  const hn::RebindToSigned<decltype(dw)> ds;
  constexpr int kHalf = kTaps / 2;
  const size_t lanes = hn::Lanes(dw);
  auto tap = [&](int j, size_t i) { return rows ? rows[j] + i : in + i + (j - kHalf) * step; };
  size_t i = begin;
  for (; i + lanes <= end; i += lanes) {
    auto sum = hn::Set(dw, W{32});
    for (int j = 0; j < kTaps; ++j)
      sum = hn::Add(sum, hn::Mul(hn::PromoteTo(dw, hn::LoadU(dt, tap(j, i))), hn::Set(dw, static_cast<W>(w64[j]))));
    hn::StoreU(hn::DemoteTo(dt, hn::BitCast(ds, hn::ShiftRight<6>(sum))), dt, out + i);
  }
  for (; i < end; ++i) {
    uint32_t sum = 32;
    for (int j = 0; j < kTaps; ++j) sum += static_cast<uint32_t>(w64[j]) * *tap(j, i);
    out[i] = static_cast<T>(sum >> 6);
  }
}

// Horizontal (rows null: taps `step` samples apart in `in`) or vertical (tap j of sample
// i at rows[j][i]) blur of the samples [begin, end), every tap inside the image.
template <class T>
void BlurInterior(const T* in, T* out, size_t begin, size_t end, ptrdiff_t step, const int32_t* w64, int taps,
                  const T* const* rows) {
  switch (taps) {
    case 3: return Blur64ths<3>(in, out, begin, end, step, w64, rows);
    case 5: return Blur64ths<5>(in, out, begin, end, step, w64, rows);
    default: return Blur64ths<7>(in, out, begin, end, step, w64, rows);
  }
}

// The same for longer kernels in double precision, with the operations of BlurOne in
// its order: S and W summed tap by tap, then S / W + 0.5 truncated.
template <class T>
void BlurDouble(const T* in, T* out, size_t begin, size_t end, ptrdiff_t step, const double* w, int taps, double sum,
                const T* const* rows) {
  const int half = taps / 2;
  auto tap = [&](int j, size_t i) { return rows ? rows[j] + i : in + i + (j - half) * step; };
  size_t i = begin;
#if HWY_TARGET != HWY_SCALAR && HWY_HAVE_FLOAT64
  const hn::ScalableTag<double> df;
  const hn::Rebind<int32_t, decltype(df)> di;
  const hn::Rebind<T, decltype(df)> dt;
  const size_t lanes = hn::Lanes(df);
  const auto total = hn::Set(df, sum);
  const auto half1 = hn::Set(df, 0.5);
  for (; i + lanes <= end; i += lanes) {
    auto s = hn::Zero(df);
    for (int j = 0; j < taps; ++j)
      s = hn::Add(s, hn::Mul(hn::Set(df, w[j]), hn::PromoteTo(df, hn::PromoteTo(di, hn::LoadU(dt, tap(j, i))))));
    hn::StoreU(hn::DemoteTo(dt, hn::DemoteTo(di, hn::Add(hn::Div(s, total), half1))), dt, out + i);
  }
#endif
  for (; i < end; ++i) {
    double s = 0;
    for (int j = 0; j < taps; ++j) s += w[j] * *tap(j, i);
    out[i] = static_cast<T>(s / sum + 0.5);
  }
}

void BlurDouble8(const uint8_t* in, uint8_t* out, size_t begin, size_t end, ptrdiff_t step, const double* w, int taps,
                 double sum, const uint8_t* const* rows) {
  BlurDouble(in, out, begin, end, step, w, taps, sum, rows);
}
void BlurDouble16(const uint16_t* in, uint16_t* out, size_t begin, size_t end, ptrdiff_t step, const double* w,
                  int taps, double sum, const uint16_t* const* rows) {
  BlurDouble(in, out, begin, end, step, w, taps, sum, rows);
}

void BlurInterior8(const uint8_t* in, uint8_t* out, size_t begin, size_t end, ptrdiff_t step, const int32_t* w64,
                   int taps, const uint8_t* const* rows) {
  BlurInterior(in, out, begin, end, step, w64, taps, rows);
}
void BlurInterior16(const uint16_t* in, uint16_t* out, size_t begin, size_t end, ptrdiff_t step, const int32_t* w64,
                    int taps, const uint16_t* const* rows) {
  BlurInterior(in, out, begin, end, step, w64, taps, rows);
}

// Sharpens the first `samples` samples of a row against its blurred row; with
// keepFourth every fourth sample (the fourth of a 4-sample pixel) stays. Answers how
// many samples are done; the caller finishes the rest.
template <class T>
size_t SharpenRow(const Sharpen& s, T* image, const T* blurred, size_t samples, bool keepFourth) {
  const hn::ScalableTag<int32_t> di;
  const hn::Rebind<T, decltype(di)> dt;
  const size_t lanes = hn::Lanes(di);
  if (lanes % 4 != 0) return 0;  // the fourth-sample pattern needs whole pixels per vector
  const auto amount = hn::Set(di, s.amount);
  const auto threshold = hn::Set(di, s.threshold);
  const auto zero = hn::Zero(di);
  const auto maxValue = hn::Set(di, s.maxValue);
  const auto fourth = hn::Eq(hn::And(hn::Iota(di, 0), hn::Set(di, 3)), hn::Set(di, 3));
  const auto keep = keepFourth ? fourth : hn::FirstN(di, 0);
  size_t i = 0;
  for (; i + lanes <= samples; i += lanes) {
    const auto o = hn::PromoteTo(di, hn::LoadU(dt, image + i));
    const auto d = hn::Sub(o, hn::PromoteTo(di, hn::LoadU(dt, blurred + i)));
    const auto r = hn::Min(hn::Max(hn::Add(o, hn::ShiftRight<7>(hn::Mul(d, amount))), zero), maxValue);
    const auto skip = s.threshold ? hn::Or(keep, hn::Not(hn::Gt(hn::Abs(d), threshold))) : keep;
    hn::StoreU(hn::DemoteTo(dt, hn::IfThenElse(skip, o, r)), dt, image + i);
  }
  return i;
}

size_t SharpenRow8(const Sharpen& s, uint8_t* image, const uint8_t* blurred, size_t samples, bool keepFourth) {
  return SharpenRow(s, image, blurred, samples, keepFourth);
}
size_t SharpenRow16(const Sharpen& s, uint16_t* image, const uint16_t* blurred, size_t samples, bool keepFourth) {
  return SharpenRow(s, image, blurred, samples, keepFourth);
}

}  // namespace kov::imaging::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kov::imaging {

HWY_EXPORT(BlurInterior8);
HWY_EXPORT(BlurInterior16);
HWY_EXPORT(BlurDouble8);
HWY_EXPORT(BlurDouble16);
HWY_EXPORT(SharpenRow8);
HWY_EXPORT(SharpenRow16);

namespace {

// Blurs the samples [begin, end) with every tap inside the image.
void BlurInterior(const uint8_t* in, uint8_t* out, size_t begin, size_t end, ptrdiff_t step, const BlurKernel& k,
                  const uint8_t* const* rows) {
  if (k.in64ths) return HWY_DYNAMIC_DISPATCH(BlurInterior8)(in, out, begin, end, step, k.w64.data(), k.taps, rows);
  HWY_DYNAMIC_DISPATCH(BlurDouble8)(in, out, begin, end, step, k.w.data(), k.taps, k.sum, rows);
}
void BlurInterior(const uint16_t* in, uint16_t* out, size_t begin, size_t end, ptrdiff_t step, const BlurKernel& k,
                  const uint16_t* const* rows) {
  if (k.in64ths) return HWY_DYNAMIC_DISPATCH(BlurInterior16)(in, out, begin, end, step, k.w64.data(), k.taps, rows);
  HWY_DYNAMIC_DISPATCH(BlurDouble16)(in, out, begin, end, step, k.w.data(), k.taps, k.sum, rows);
}
size_t SharpenRow(const Sharpen& s, uint8_t* image, const uint8_t* blurred, size_t samples, bool keepFourth) {
  return HWY_DYNAMIC_DISPATCH(SharpenRow8)(s, image, blurred, samples, keepFourth);
}
size_t SharpenRow(const Sharpen& s, uint16_t* image, const uint16_t* blurred, size_t samples, bool keepFourth) {
  return HWY_DYNAMIC_DISPATCH(SharpenRow16)(s, image, blurred, samples, keepFourth);
}

template <class T>
void HorizontalRow(const BlurKernel& k, const T* in, T* out, int width, int spp) {
  const bool vector = k.taps > 1 && width > 2 * k.half;
  if (!vector) return HorizontalScalar(k, in, out, width, spp, 0, width);
  HorizontalScalar(k, in, out, width, spp, 0, k.half);
  BlurInterior(in, out, static_cast<size_t>(k.half) * spp, static_cast<size_t>(width - k.half) * spp, spp, k,
               static_cast<const T* const*>(nullptr));
  HorizontalScalar(k, in, out, width, spp, width - k.half, width);
}

}  // namespace

template <class T>
T* UnsharpWorkspace<T>::acquire() {
  if (!memory_) memory_.reset(new (std::nothrow) T[rowSamples_ * (kRows + 1)]);
  return memory_.get();
}

template <class T>
bool UnsharpMask(const UnsharpParams& params, ImageView<T> image, UnsharpWorkspace<T>& workspace) {
  if (params.strength < 1 || image.empty()) return true;
  const size_t samples = image.rowSamples();
  if (samples > workspace.rowSamples()) return false;
  T* memory = workspace.acquire();
  if (!memory) return false;

  // The setters keep the radius within 1..10; the ring has room for no more.
  const BlurKernel k = MakeKernel(std::clamp(params.radius, 1, kUnsharpMaxRadius));
  const Sharpen sharpen{
      .amount = params.strength * 128 / 100,
      .threshold = static_cast<int32_t>(params.threshold & (sizeof(T) == 1 ? 0xFFu : 0xFFFFu)),
      .maxValue = static_cast<int32_t>((uint32_t{1} << params.bitDepth) - 1),
  };
  const int width = image.width(), height = image.height(), spp = image.channels();
  const int channels = params.grey ? 1 : std::min(spp, 3);
  const bool flatSharpen = channels == spp || (channels == 3 && spp == 4);
  const size_t pitch = workspace.rowSamples();
  auto ringRow = [&](int y) { return memory + static_cast<size_t>(y % k.taps) * pitch; };
  T* blurred = memory + pitch * UnsharpWorkspace<T>::kRows;

  for (int y = 0; y < std::min(k.half, height); ++y) HorizontalRow(k, image.row(y), ringRow(y), width, spp);
  for (int y = 0; y < height; ++y) {
    if (y + k.half < height) HorizontalRow(k, image.row(y + k.half), ringRow(y + k.half), width, spp);
    const T* rows[kMaxTaps];
    bool inside = true;
    for (int j = 0; j < k.taps; ++j) {
      const int r = y + j - k.half;
      rows[j] = r >= 0 && r < height ? ringRow(r) : nullptr;
      inside = inside && rows[j];
    }
    if (inside && k.taps > 1)
      BlurInterior(static_cast<const T*>(nullptr), blurred, 0, samples, 0, k, rows);
    else
      VerticalScalar(k, rows, blurred, samples);

    T* row = image.row(y);
    const size_t done = flatSharpen ? SharpenRow(sharpen, row, blurred, samples, spp == 4) : 0;
    SharpenScalar(sharpen, row, blurred, done, samples, spp, channels);
  }
  return true;
}

template class UnsharpWorkspace<uint8_t>;
template class UnsharpWorkspace<uint16_t>;
template bool UnsharpMask(const UnsharpParams&, ImageView<uint8_t>, UnsharpWorkspace<uint8_t>&);
template bool UnsharpMask(const UnsharpParams&, ImageView<uint16_t>, UnsharpWorkspace<uint16_t>&);

}  // namespace kov::imaging
#endif  // HWY_ONCE
