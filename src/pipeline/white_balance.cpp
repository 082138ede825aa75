#include "pipeline/white_balance.h"

#include <algorithm>
#include <cmath>

#include "base/byte_reader.h"
#include "base/log.h"
#include "imaging/bayer.h"
#include "pipeline/color_locus.h"

namespace kov::pipeline {

template <class T>
WbApplied<T> BuildWbTables(const std::array<int32_t, 3>& gains, const std::array<int32_t, 3>& initial, int bitDepth,
                           bool cameraProcessor) {
  // Products in 32 bits, as the parameter block has always compared them.
  std::array<int32_t, 3> p{};
  for (int c = 0; c < 3; ++c)
    p[c] = static_cast<int32_t>(static_cast<uint32_t>(gains[c]) * static_cast<uint32_t>(initial[c]));
  const uint32_t top = imaging::SampleMax(std::clamp(bitDepth, 1, int(8 * sizeof(T))));
  auto tables = std::make_shared<WbTables<T>>();
  WbApplied<T> out;
  const int32_t m = std::min({p[0], p[1], p[2]});
  const bool equal = p[0] == p[1] && p[1] == p[2];
  for (int c = 0; c < 3; ++c) {
    auto& t = tables->table[c];
    for (uint32_t i = 0; i <= top; ++i) {
      if (equal || m < 1) {
        t[i] = static_cast<T>(i);
      } else {
        const double v = double(i) * p[c] / m;
        t[i] = static_cast<T>(v > top ? top : uint32_t(v));
      }
    }
    std::fill(t.begin() + top + 1, t.end(), t[top]);
  }
  tables->active = !equal;
  if (cameraProcessor) {
    std::array<int32_t, 3> camera{kUnityGain, kUnityGain, kUnityGain};
    if (!equal && m >= 1) {
      std::array<int64_t, 3> g{};
      for (int c = 0; c < 3; ++c) g[c] = int64_t{p[c]} * kUnityGain / m;
      if (std::all_of(g.begin(), g.end(), [](int64_t v) { return v < 65536; }))
        for (int c = 0; c < 3; ++c) camera[c] = static_cast<int32_t>(g[c]);
    }
    out.cameraGains = camera;
  }
  out.tables = std::move(tables);
  return out;
}

template WbApplied<uint8_t> BuildWbTables<uint8_t>(const std::array<int32_t, 3>&, const std::array<int32_t, 3>&, int,
                                                   bool);
template WbApplied<uint16_t> BuildWbTables<uint16_t>(const std::array<int32_t, 3>&, const std::array<int32_t, 3>&, int,
                                                     bool);

namespace {

// The rectangle inside the image (region-relative when the frame has a region), or
// none with the reason logged.
std::optional<WbRect> Place(const char* tag, WbRect rc, const MeasureFrame& frame) {
  if (frame.roi) {
    const auto& r = *frame.roi;
    if (rc.left < r.left || rc.right > r.right || rc.top < r.top || rc.bottom > r.bottom) {
      KOV_LOG(Debug, "%s: bad rc, ae = [%d, %d, %d, %d], roi = [%d, %d, %d, %d]", tag, rc.left, rc.top, rc.right,
              rc.bottom, r.left, r.top, r.right, r.bottom);
      return std::nullopt;
    }
    rc = {rc.left - r.left, rc.top - r.top, rc.right - r.left, rc.bottom - r.top};
  }
  rc.left = std::max(rc.left, 0);
  rc.top = std::max(rc.top, 0);
  rc.right = std::min(rc.right, frame.width);
  rc.bottom = std::min(rc.bottom, frame.height);
  if (rc.bottom <= rc.top || rc.right <= rc.left) return std::nullopt;
  return rc;
}

struct Scaled {
  WbRect rc;
  int height = 0;  // of the image the rows are counted in
  bool empty = false;
};

// The rectangle on a software-binned image: every edge and the size divided by the
// factor and rounded down to even, kept inside the buffer.
Scaled Scale(WbRect rc, const MeasureFrame& frame, int bufferWidth, int bufferHeight) {
  int height = frame.height;
  if (frame.binning >= 2) {
    const int n = frame.binning;
    auto even = [n](int v) { return (v / n) & ~1; };
    rc = {even(rc.left), even(rc.top), even(rc.right), even(rc.bottom)};
    height = even(height);
  }
  height = std::min(height, bufferHeight);
  rc.right = std::min(rc.right, bufferWidth);
  rc.bottom = std::min(rc.bottom, height);
  return {rc, height, rc.left >= rc.right || rc.top >= rc.bottom};
}

void LogSoftware(const char* tag, const ChannelSums& s) {
  KOV_LOG(Debug, "%s: software, %.1f, %.1f, %.1f", tag, s.sum[0], s.sum[1], s.sum[2]);
}

}  // namespace

template <class T>
std::optional<ChannelSums> MeasureBayer(const char* tag, ImageView<const T> image, WbRect rect,
                                        const MeasureFrame& frame, uint8_t bayer, uint32_t maxSample) {
  const auto rc = Place(tag, rect, frame);
  if (!rc) return std::nullopt;
  const auto s = Scale(*rc, frame, image.width(), image.height());
  ChannelSums out;
  if (!s.empty) {
    for (int r = s.rc.top; r < s.rc.bottom; ++r) {
      const int row = s.height - 1 - r;  // rows are stored bottom-up
      const T* p = image.row(row);
      for (int c = s.rc.left; c < s.rc.right; ++c) {
        const int k = imaging::BayerColor(bayer, c, row);
        out.sum[k] += std::min<uint32_t>(p[c], maxSample);
        ++out.count[k];
      }
    }
  }
  LogSoftware(tag, out);
  return out;
}

template std::optional<ChannelSums> MeasureBayer<uint8_t>(const char*, ImageView<const uint8_t>, WbRect,
                                                          const MeasureFrame&, uint8_t, uint32_t);
template std::optional<ChannelSums> MeasureBayer<uint16_t>(const char*, ImageView<const uint16_t>, WbRect,
                                                           const MeasureFrame&, uint8_t, uint32_t);

std::optional<ChannelSums> MeasureRgb(const char* tag, ImageView<const uint8_t> image, WbRect rect,
                                      const MeasureFrame& frame, bool bgr) {
  const auto rc = Place(tag, rect, frame);
  if (!rc) return std::nullopt;
  const auto s = Scale(*rc, frame, image.width(), image.height());
  ChannelSums out;
  if (!s.empty && image.channels() >= 3) {
    const int red = bgr ? 2 : 0, blue = bgr ? 0 : 2;
    for (int r = s.rc.top; r < s.rc.bottom; ++r) {
      const int row = s.height - 1 - r;
      for (int c = s.rc.left; c < s.rc.right; ++c) {
        out.sum[0] += image.at(c, row, red);
        out.sum[1] += image.at(c, row, 1);
        out.sum[2] += image.at(c, row, blue);
      }
    }
    const auto pixels = static_cast<uint32_t>((s.rc.right - s.rc.left) * (s.rc.bottom - s.rc.top));
    out.count = {pixels, pixels, pixels};
  }
  LogSoftware(tag, out);
  return out;
}

template <class T>
std::optional<ChannelSums> MeasureMono(const char* tag, ImageView<const T> image, WbRect rect,
                                       const MeasureFrame& frame, uint32_t maxSample) {
  const auto rc = Place(tag, rect, frame);
  if (!rc) return std::nullopt;
  const auto s = Scale(*rc, frame, image.width(), image.height());
  ChannelSums out;
  if (!s.empty) {
    for (int r = s.rc.top; r < s.rc.bottom; ++r) {
      const T* p = image.row(s.height - 1 - r);
      for (int c = s.rc.left; c < s.rc.right; ++c) out.sum[0] += std::min<uint32_t>(p[c], maxSample);
    }
    out.count[0] = static_cast<uint32_t>((s.rc.right - s.rc.left) * (s.rc.bottom - s.rc.top));
  }
  KOV_LOG(Debug, "%s: software, %.1f", tag, out.sum[0]);
  return out;
}

template std::optional<ChannelSums> MeasureMono<uint8_t>(const char*, ImageView<const uint8_t>, WbRect,
                                                         const MeasureFrame&, uint32_t);
template std::optional<ChannelSums> MeasureMono<uint16_t>(const char*, ImageView<const uint16_t>, WbRect,
                                                          const MeasureFrame&, uint32_t);

std::optional<ChannelSums> ReadStatsSums(const char* tag, std::span<const uint8_t> block, StatsSums which, WbRect rect,
                                         const MeasureFrame& frame) {
  const auto rc = Place(tag, rect, frame);
  if (!rc) return std::nullopt;
  auto i64 = [&block](size_t at) {
    ByteReader r{block.subspan(std::min(at, block.size()))};
    const uint64_t lo = r.u32le(), hi = r.u32le();
    return static_cast<double>(static_cast<int64_t>(lo | hi << 32));
  };
  if (block.size() < 72) return std::nullopt;
  const auto pixels = static_cast<uint32_t>((rc->right - rc->left) * (rc->bottom - rc->top));
  ChannelSums out;
  out.count = {pixels, pixels, pixels};
  if (which == StatsSums::kBlackMono) {
    out.sum[0] = i64(24);
    KOV_LOG(Debug, "%s: isp, %.1f", tag, out.sum[0]);
    return out;
  }
  const size_t base = which == StatsSums::kWhite ? 24 : 48;
  for (int c = 0; c < 3; ++c) out.sum[c] = i64(base + 8 * size_t(c));
  KOV_LOG(Debug, "%s: isp, %.1f, %.1f, %.1f", tag, out.sum[0], out.sum[1], out.sum[2]);
  return out;
}

std::vector<SavedInt> AwbFromSums(WbState& wb, const ChannelSums& s) {
  const double mG = s.sum[1] / s.count[1], mB = s.sum[2] / s.count[2];
  double mR = s.sum[0] / s.count[0];
  constexpr double kTiny = 1.1920928955078125e-7;  // 2^-23
  if (mB <= kTiny || mR <= kTiny) mR = 1e-10;
  const auto& in = wb.initial;
  const double green = mG * in[1] / 256 * 256;
  int32_t red = TruncateToI32(green / (mR * in[0] / 256));
  int32_t blue = TruncateToI32(green / (mB * in[2] / 256));
  if (red < 1 || blue < 1) red = blue = kUnityGain;

  if (wb.mode == WbMode::kTempTint) {
    TempTint tt{};
    if (GainsToTempTint(red, kUnityGain, blue, tt)) {
      wb.temperature = tt.temperature;
      wb.tint = tt.tint;
      wb.gains = {red, kUnityGain, blue};
    } else {
      wb.temperature = std::clamp(tt.temperature, kMinTemperature, kMaxTemperature);
      wb.tint = std::clamp(tt.tint, kMinTint, kMaxTint);
      wb.gains = TempTintToGains(wb.temperature, wb.tint);
    }
    return {{"WhiteBalanceTemp", wb.temperature}, {"WhiteBalanceTint", wb.tint}};
  }
  if (red == kUnityGain && blue == kUnityGain) {
    wb.gains = {kRgbUnityGain, kRgbUnityGain, kRgbUnityGain};
  } else {
    // Scaled so that the largest becomes 128, rounded to nearest.
    const uint64_t x = static_cast<uint64_t>(std::max({red, kUnityGain, blue}));
    const uint64_t h = x / 2;
    auto scale = [&](uint64_t v) { return static_cast<int32_t>(std::min<uint64_t>((h + v) / x, kRgbUnityGain)); };
    wb.gains = {scale(128 * uint64_t(red)), scale(32768), scale(128 * uint64_t(blue))};
  }
  return {{"WBGainR", wb.gains[0] - kRgbUnityGain},
          {"WBGainG", wb.gains[1] - kRgbUnityGain},
          {"WBGainB", wb.gains[2] - kRgbUnityGain}};
}

std::array<uint16_t, 3> AbbFromSums(const ChannelSums& s) {
  std::array<uint16_t, 3> out{};
  for (int c = 0; c < 3; ++c) out[c] = static_cast<uint16_t>(TruncateToI32(s.sum[c] / s.count[c]));
  return out;
}

std::array<uint16_t, 3> AbbFromMonoSums(const ChannelSums& s) {
  const auto v = static_cast<uint16_t>(TruncateToI32(s.sum[0] / s.count[0]));
  return {v, v, v};
}

WbNotice WbChanged(const WbState& wb) {
  WbNotice n{.mode = wb.mode};
  if (wb.mode == WbMode::kTempTint) {
    n.temperature = wb.temperature;
    n.tint = wb.tint;
  } else {
    for (int c = 0; c < 3; ++c) n.gains[c] = wb.gains[c] - kRgbUnityGain;
  }
  return n;
}

BalanceStep BalanceRequests::AwbDue(int32_t continuous, uint32_t nowMs, bool interrupted) {
  if (awb_.exchange(false, std::memory_order_acq_rel)) {
    mark_ = 0;
  } else if (continuous == 0) {
    return BalanceStep::kNone;
  } else if (continuous > 0) {
    if (nowMs - mark_ <= static_cast<uint32_t>(continuous)) return BalanceStep::kNone;
    mark_ = nowMs;
  } else {
    // Every |V|-th frame.
    const uint32_t every = 0u - static_cast<uint32_t>(continuous);
    if (++mark_ % every != 0) return BalanceStep::kNone;
  }
  return interrupted ? BalanceStep::kInterrupted : BalanceStep::kMeasure;
}

BalanceStep BalanceRequests::AbbDue(bool interrupted) {
  if (!abb_.load(std::memory_order_acquire)) return BalanceStep::kNone;
  if (interrupted) return BalanceStep::kInterrupted;
  abb_.store(false, std::memory_order_release);
  return BalanceStep::kMeasure;
}

}  // namespace kov::pipeline
