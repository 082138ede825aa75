#include "imaging/binning.h"

#include <cstddef>
#include <utility>

#include "base/pixel_format.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/binning.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

// Every output sample is stored no later than the first of its sources, and the stores
// move forward, so one forward pass bins in place: each source is read before anything
// is stored over it. The vector paths keep that order: a row's vectors go left to
// right, each read whole before it is stored, and the row's last columns follow them
// before the next row starts.

// Scalar forms, shared by every target: this file is read once per target.
#ifndef KOV_IMAGING_BINNING_SCALAR
#define KOV_IMAGING_BINNING_SCALAR
namespace kov::imaging {
namespace {

// What one binning pass needs besides its samples.
struct BinGeometry {
  size_t width;  // input pixels per row
  size_t outWidth;
  size_t outHeight;
};

enum class Combine { kSaturate, kWrap, kAverage };

Combine CombineOf(uint8_t method) {
  return method == kBinSaturatingSum ? Combine::kSaturate : method == kBinPlainSum ? Combine::kWrap : Combine::kAverage;
}

template <int N, Combine kCombine, class T>
T Combined(uint32_t sum, uint32_t maxValue) {
  if constexpr (kCombine == Combine::kSaturate) return static_cast<T>(sum < maxValue ? sum : maxValue);
  if constexpr (kCombine == Combine::kWrap) return static_cast<T>(sum);  // keeps the low bits
  return static_cast<T>(sum / (N * N));
}

// Row r of n x n blocks of `channels` samples per pixel, each channel on its own, from
// output column firstColumn on.
template <class T, int N, Combine kCombine, int kChannels>
void BinBlockRow(T* buf, const BinGeometry& g, uint32_t maxValue, size_t r, size_t firstColumn) {
  const T* top = buf + N * r * g.width * kChannels;
  T* out = buf + r * g.outWidth * kChannels;
  for (size_t c = firstColumn; c < g.outWidth; ++c)
    for (int ch = 0; ch < kChannels; ++ch) {
      uint32_t sum = 0;
      for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) sum += top[(i * g.width + N * c + j) * kChannels + ch];
      out[c * kChannels + ch] = Combined<N, kCombine, T>(sum, maxValue);
    }
}

// Row r of the mosaic-keeping layout from output column firstColumn on: output
// (2R + a, 2C + b) combines input rows 2nR + a + 2i and columns 2nC + b + 2j, the
// samples of its own colour site in its 2n x 2n tile.
template <class T, int N, Combine kCombine>
void BinMosaicRow(T* buf, const BinGeometry& g, uint32_t maxValue, size_t r, size_t firstColumn) {
  const T* first = buf + (2 * N * (r >> 1) + (r & 1)) * g.width;
  T* out = buf + r * g.outWidth;
  for (size_t c = firstColumn; c < g.outWidth; ++c) {
    const T* site = first + 2 * N * (c >> 1) + (c & 1);
    uint32_t sum = 0;
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) sum += site[2 * i * g.width + 2 * j];
    out[c] = Combined<N, kCombine, T>(sum, maxValue);
  }
}

}  // namespace
}  // namespace kov::imaging
#endif  // KOV_IMAGING_BINNING_SCALAR

HWY_BEFORE_NAMESPACE();
namespace kov::imaging::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Row r of 2 x 2 blocks of one-sample pixels, as many output columns as whole vectors
// allow; answers how many columns are done. T is uint8_t or uint16_t; W, twice
// as wide, holds the sums of four samples.
template <class T, class W>
size_t Bin2x2Vector(T* buf, size_t width, size_t outWidth, size_t r, int combine, uint32_t maxValue) {
#if HWY_TARGET == HWY_SCALAR
  (void)buf, (void)width, (void)outWidth, (void)r, (void)combine, (void)maxValue;
  return 0;
#else
  const hn::ScalableTag<T> dt;
  const hn::Repartition<W, decltype(dt)> dw;       // pairs of samples as one wide lane
  const hn::Rebind<T, decltype(dw)> dnarrow;       // a wide vector's lanes narrowed back to T
  const hn::RebindToSigned<decltype(dw)> dsigned;  // sums fit the signed wide type
  using TW = hn::Vec<decltype(dw)>;
  const size_t lanes = hn::Lanes(dt);  // input samples per vector; each wide vector yields lanes / 2 outputs
  if (outWidth < lanes) return 0;
  const size_t done = outWidth - outWidth % lanes;
  constexpr int kBits = 8 * sizeof(T);
  const TW low = hn::Set(dw, static_cast<W>((W{1} << kBits) - 1));
  const TW maxima = hn::Set(dw, static_cast<W>(maxValue));
  auto pairSums = [&](const T* p) {
    const TW v = hn::BitCast(dw, hn::LoadU(dt, p));
    return hn::Add(hn::And(v, low), hn::ShiftRight<kBits>(v));
  };
  auto combined = [&](TW sum) {
    if (combine == static_cast<int>(Combine::kSaturate)) return hn::Min(sum, maxima);
    if (combine == static_cast<int>(Combine::kWrap)) return hn::And(sum, low);
    return hn::ShiftRight<2>(sum);
  };
  const T* top = buf + 2 * r * width;
  const T* bottom = top + width;
  T* out = buf + r * outWidth;
  for (size_t c = 0; c < done; c += lanes) {
    const TW first = combined(hn::Add(pairSums(top + 2 * c), pairSums(bottom + 2 * c)));
    const TW second = combined(hn::Add(pairSums(top + 2 * c + lanes), pairSums(bottom + 2 * c + lanes)));
    hn::StoreU(hn::DemoteTo(dnarrow, hn::BitCast(dsigned, first)), dnarrow, out + c);
    hn::StoreU(hn::DemoteTo(dnarrow, hn::BitCast(dsigned, second)), dnarrow, out + c + lanes / 2);
  }
  return done;
#endif
}

size_t Bin2x2Vector8(uint8_t* buf, size_t width, size_t outWidth, size_t r, int combine, uint32_t maxValue) {
  return Bin2x2Vector<uint8_t, uint16_t>(buf, width, outWidth, r, combine, maxValue);
}
size_t Bin2x2Vector16(uint16_t* buf, size_t width, size_t outWidth, size_t r, int combine, uint32_t maxValue) {
  return Bin2x2Vector<uint16_t, uint32_t>(buf, width, outWidth, r, combine, maxValue);
}

// Row r of the mosaic-keeping layout for n = 2: output columns 2C and 2C + 1 take
// input columns 4C, 4C + 2 and 4C + 1, 4C + 3 of input rows 4R + a and 4R + a + 2.
template <class T, class W>
size_t Bin2x2MosaicVector(T* buf, size_t width, size_t outWidth, size_t r, int combine, uint32_t maxValue) {
#if HWY_TARGET == HWY_SCALAR
  (void)buf, (void)width, (void)outWidth, (void)r, (void)combine, (void)maxValue;
  return 0;
#else
  const hn::ScalableTag<T> dt;
  const hn::Half<decltype(dt)> dh;
  const hn::RepartitionToWide<decltype(dt)> dw;
  const hn::RebindToSigned<decltype(dw)> ds;
  using VT = hn::Vec<decltype(dt)>;
  using VW = hn::Vec<decltype(dw)>;
  const size_t lanes = hn::Lanes(dt);
  const size_t step = 2 * lanes;  // output columns per iteration
  if (outWidth < step) return 0;
  const size_t done = outWidth - outWidth % step;
  const VW low = hn::Set(dw, static_cast<W>((W{1} << (8 * sizeof(T))) - 1));
  const VW maxima = hn::Set(dw, static_cast<W>(maxValue));
  auto combined = [&](VW sum) {
    if (combine == static_cast<int>(Combine::kSaturate)) return hn::Min(sum, maxima);
    if (combine == static_cast<int>(Combine::kWrap)) return hn::And(sum, low);
    return hn::ShiftRight<2>(sum);
  };
  // The combined sums of four vectors, lane by lane, back in T.
  auto site = [&](VT a, VT b, VT c, VT d) {
    auto half = [&](auto part) {
      return combined(hn::Add(hn::Add(hn::PromoteTo(dw, part(a)), hn::PromoteTo(dw, part(b))),
                              hn::Add(hn::PromoteTo(dw, part(c)), hn::PromoteTo(dw, part(d)))));
    };
    const VW lower = half([&](VT v) { return hn::LowerHalf(dh, v); });
    const VW upper = half([&](VT v) { return hn::UpperHalf(dh, v); });
    return hn::Combine(dt, hn::DemoteTo(dh, hn::BitCast(ds, upper)), hn::DemoteTo(dh, hn::BitCast(ds, lower)));
  };
  const T* top = buf + (4 * (r >> 1) + (r & 1)) * width;
  const T* bottom = top + 2 * width;
  T* out = buf + r * outWidth;
  for (size_t c = 0; c < done; c += step) {
    VT t0, t1, t2, t3, b0, b1, b2, b3;
    hn::LoadInterleaved4(dt, top + 2 * c, t0, t1, t2, t3);
    hn::LoadInterleaved4(dt, bottom + 2 * c, b0, b1, b2, b3);
    hn::StoreInterleaved2(site(t0, t2, b0, b2), site(t1, t3, b1, b3), dt, out + c);
  }
  return done;
#endif
}

size_t Bin2x2MosaicVector8(uint8_t* buf, size_t width, size_t outWidth, size_t r, int combine, uint32_t maxValue) {
  return Bin2x2MosaicVector<uint8_t, uint16_t>(buf, width, outWidth, r, combine, maxValue);
}
size_t Bin2x2MosaicVector16(uint16_t* buf, size_t width, size_t outWidth, size_t r, int combine, uint32_t maxValue) {
  return Bin2x2MosaicVector<uint16_t, uint32_t>(buf, width, outWidth, r, combine, maxValue);
}

}  // namespace kov::imaging::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kov::imaging {

HWY_EXPORT(Bin2x2Vector8);
HWY_EXPORT(Bin2x2Vector16);
HWY_EXPORT(Bin2x2MosaicVector8);
HWY_EXPORT(Bin2x2MosaicVector16);

namespace {

size_t Bin2x2Vector(uint8_t* buf, const BinGeometry& g, size_t r, Combine combine, uint32_t maxValue) {
  return HWY_DYNAMIC_DISPATCH(Bin2x2Vector8)(buf, g.width, g.outWidth, r, static_cast<int>(combine), maxValue);
}
size_t Bin2x2Vector(uint16_t* buf, const BinGeometry& g, size_t r, Combine combine, uint32_t maxValue) {
  return HWY_DYNAMIC_DISPATCH(Bin2x2Vector16)(buf, g.width, g.outWidth, r, static_cast<int>(combine), maxValue);
}

size_t Bin2x2MosaicVector(uint8_t* buf, const BinGeometry& g, size_t r, Combine combine, uint32_t maxValue) {
  return HWY_DYNAMIC_DISPATCH(Bin2x2MosaicVector8)(buf, g.width, g.outWidth, r, static_cast<int>(combine), maxValue);
}
size_t Bin2x2MosaicVector(uint16_t* buf, const BinGeometry& g, size_t r, Combine combine, uint32_t maxValue) {
  return HWY_DYNAMIC_DISPATCH(Bin2x2MosaicVector16)(buf, g.width, g.outWidth, r, static_cast<int>(combine), maxValue);
}

// Row by row: the vector pass takes a row's leading columns, the scalar form the rest.
template <class T, int N, Combine kCombine>
void BinRaw(T* buf, const BinGeometry& g, uint32_t maxValue, bool keepBayer) {
  for (size_t r = 0; r < g.outHeight; ++r) {
    size_t done = 0;
    if (keepBayer) {
      if constexpr (N == 2) done = Bin2x2MosaicVector(buf, g, r, kCombine, maxValue);
      BinMosaicRow<T, N, kCombine>(buf, g, maxValue, r, done);
    } else {
      if constexpr (N == 2) done = Bin2x2Vector(buf, g, r, kCombine, maxValue);
      BinBlockRow<T, N, kCombine, 1>(buf, g, maxValue, r, done);
    }
  }
}

// One instance per factor and method: the factor's n x n sum is unrolled.
template <class Fn, int... kN>
void WithFactor(int n, Combine combine, Fn&& fn, std::integer_sequence<int, kN...>) {
  auto one = [&]<int N>(std::integral_constant<int, N>) {
    if (n != N) return;
    switch (combine) {
      case Combine::kSaturate: fn.template operator()<N, Combine::kSaturate>(); break;
      case Combine::kWrap: fn.template operator()<N, Combine::kWrap>(); break;
      case Combine::kAverage: fn.template operator()<N, Combine::kAverage>(); break;
    }
  };
  (one(std::integral_constant<int, kN>{}), ...);
}

}  // namespace

bool BinsFormat(uint8_t pixelFormat) {
  if (!FindPixelFormat(pixelFormat)) return false;
  const auto code = static_cast<PixelFormat>(pixelFormat);
  return code < PixelFormat::Yuv411 || code > PixelFormat::Uyvy || code == PixelFormat::Rgb888;
}

void SoftwareBinning(void* buf, uint32_t width, uint32_t height, uint8_t n, uint8_t method, uint8_t pixelFormat,
                     bool keepBayer) {
  if (n < 2 || n > 8 || !BinsFormat(pixelFormat)) return;
  const PixelFormatInfo* format = FindPixelFormat(pixelFormat);
  const BinGeometry g{width, BinnedExtent(width, n), BinnedExtent(height, n)};
  if (g.outHeight == 0) return;
  const Combine combine = CombineOf(method);
  const auto factors = std::integer_sequence<int, 2, 3, 4, 5, 6, 7, 8>{};

  const auto code = static_cast<PixelFormat>(pixelFormat);
  if (code == PixelFormat::Rgb888) {
    auto* bytes = static_cast<uint8_t*>(buf);
    WithFactor(
        n, combine,
        [&]<int N, Combine kCombine>() {
          for (size_t r = 0; r < g.outHeight; ++r) BinBlockRow<uint8_t, N, kCombine, 3>(bytes, g, 255, r, 0);
        },
        factors);
    return;
  }
  if (code == PixelFormat::Raw8) {
    auto* bytes = static_cast<uint8_t*>(buf);
    const uint32_t maxValue = 255u >> (8 - format->bits);
    WithFactor(
        n, combine, [&]<int N, Combine kCombine>() { BinRaw<uint8_t, N, kCombine>(bytes, g, maxValue, keepBayer); },
        factors);
    return;
  }
  auto* samples = static_cast<uint16_t*>(buf);
  const uint32_t maxValue = 65535u >> (16 - format->bits);
  WithFactor(
      n, combine, [&]<int N, Combine kCombine>() { BinRaw<uint16_t, N, kCombine>(samples, g, maxValue, keepBayer); },
      factors);
}

}  // namespace kov::imaging
#endif  // HWY_ONCE
