#include "imaging/contrast_gamma.h"

#include <algorithm>
#include <cmath>

#include "base/log.h"

namespace kov::imaging {

namespace {

// The three steps, each a function of the value alone, so the table is their
// composition entry by entry.
struct CurveSteps {
  int64_t maxValue;
  double mid;
  CurveParams p;
  double brightnessSlope;  // k of a positive brightness; infinite at 255

  CurveSteps(int bitDepth, const CurveParams& params)
      : maxValue(SampleMax(bitDepth)),
        mid(double(maxValue + 1) * 0.5),
        p(params),
        brightnessSlope(params.brightness > 0 ? 255.0 / (255 - params.brightness) - 1 : 0) {}

  int64_t Clamp(double v) const { return v > double(maxValue) ? maxValue : (v < 0 || std::isnan(v) ? 0 : int64_t(v)); }

  int64_t Contrast(int64_t i) const {
    if (p.contrast == 0) return i;
    const double x = double(i);
    const double v = p.contrastMode ? (x - mid * p.contrast) / 255 + x : ((x - mid) * p.contrast) / 255 + x;
    return Clamp(v);
  }
  int64_t Brightness(int64_t i) const {
    if (p.brightness == 0) return i;
    if (p.brightness < 0) return std::min<int64_t>(i + int32_t(p.brightness * int32_t(i)) / 255, maxValue);
    return Clamp(brightnessSlope * double(i) + double(i));
  }
  int64_t Gamma(int64_t i) const {
    if (p.gamma == 100) return i;
    const double v = double(maxValue) * std::pow(double(i) / double(maxValue), p.gamma / 100.0);
    return v > double(maxValue) ? maxValue : int64_t(v);
  }
  int64_t operator()(int64_t i) const { return Gamma(Brightness(Contrast(i))); }
};

template <class T, class Tone>
void BuildCurve(std::span<T> table, int bitDepth, const CurveParams& params, const Tone* tone) {
  bitDepth = std::clamp(bitDepth, 1, int(8 * sizeof(T)));
  const CurveSteps steps(bitDepth, params);
  if (HasFlag(flag::kUsbTrace))
    KOV_LOG(Debug, "%s: bitdepth = %hhu, con = %d, bri = %d, gmm = %d, curve = %d, max = %u", "CalcLut",
            static_cast<unsigned char>(bitDepth), params.contrast, params.brightness, params.gamma, tone ? 1 : 0,
            static_cast<unsigned>(steps.maxValue));
  const size_t count = std::min(table.size(), static_cast<size_t>(steps.maxValue) + 1);
  for (size_t i = 0; i < count; ++i) {
    const int64_t v = steps(int64_t(i));
    table[i] = static_cast<T>(tone ? tone[v] : v);
  }
  if (!HasFlag(flag::kLogLut)) return;
  const auto at = [&](size_t j) { return static_cast<unsigned short>(j < count ? table[j] : 0); };
  for (size_t j = 0; j < count; j += 16)
    KOV_LOG(Verbose, "%s: %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu", "CalcLut",
            at(j), at(j + 1), at(j + 2), at(j + 3), at(j + 4), at(j + 5), at(j + 6), at(j + 7), at(j + 8), at(j + 9),
            at(j + 10), at(j + 11), at(j + 12), at(j + 13), at(j + 14), at(j + 15));
}

// A 65536-entry curve for a table of 2^bits entries: itself at 16 bits, else cut down.
const uint16_t* Fit16(const uint16_t* curve, int bits, ValueTable<uint16_t>& scratch) {
  if (bits >= 16) return curve;
  const int shift = 16 - bits;
  for (size_t i = 0; i < (size_t{1} << bits); ++i) scratch[i] = static_cast<uint16_t>(curve[i << shift] >> shift);
  return scratch.data();
}

}  // namespace

template <class T>
void CalcLut(std::span<T> table, int bitDepth, const CurveParams& params, const T* toneCurve) {
  BuildCurve(table, bitDepth, params, toneCurve);
}

template void CalcLut(std::span<uint8_t>, int, const CurveParams&, const uint8_t*);
template void CalcLut(std::span<uint16_t>, int, const CurveParams&, const uint16_t*);

void CalcLut(std::span<uint16_t> table, int bitDepth, const CurveParams& params, const uint8_t* toneCurve) {
  BuildCurve(table, bitDepth, params, toneCurve);
}

template <class T>
CameraCurve UpdateLut(const CurveTarget& target, int bitDepth, const CurveParams& params, ValueTable<T>& curveLut,
                      CurveWorkspace& work) {
  if (!target.cameraTable) {
    CalcLut(std::span<T>(curveLut), bitDepth, params, static_cast<const T*>(nullptr));
    return {};
  }
  const int d = std::clamp<int>(target.cameraBits, 1, 16);
  const bool withTone = target.curveCapable || target.cameraCurve;
  if (d == 8) {
    const uint8_t* tone = nullptr;
    if (withTone) {
      if (target.curve8) {
        tone = target.curve8;
      } else if (target.flagWord & kToneFixedFlag) {
        tone = kFixedToneTable8.data();
      } else if (target.flagWord & kToneFilmicFlag) {
        FilmicToneCurve(std::span<uint8_t>(work.tone8));
        tone = work.tone8.data();
      }
    }
    CalcLut(std::span<T>(curveLut), 8, params, tone);
    return {8, int(sizeof(T)), curveLut.data()};
  }
  const uint16_t* tone = nullptr;
  if (withTone) {
    if (target.curve16) {
      tone = Fit16(target.curve16, d, work.tone);
    } else if (target.flagWord & kToneFixedFlag) {
      tone = Fit16(FixedToneTable16().data(), d, work.tone);
    } else if (target.flagWord & kToneFilmicFlag) {
      FilmicToneCurve(std::span<uint16_t>(work.tone.data(), size_t{1} << d));
      tone = work.tone.data();
    }
  }
  uint16_t* table = nullptr;
  if constexpr (sizeof(T) == 2)
    table = curveLut.data();
  else
    table = work.table.data();
  CalcLut(std::span<uint16_t>(table, size_t{1} << d), d, params, tone);
  return {d, 2, table};
}

template CameraCurve UpdateLut(const CurveTarget&, int, const CurveParams&, ValueTable<uint8_t>&, CurveWorkspace&);
template CameraCurve UpdateLut(const CurveTarget&, int, const CurveParams&, ValueTable<uint16_t>&, CurveWorkspace&);

}  // namespace kov::imaging
