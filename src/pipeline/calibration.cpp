/*
 * Turns summed frames into a per-pixel map of gains, dark samples or signed offsets, corrects
 * frames with it, and moves maps to and from files. Once arms a capture, Accumulate adds frames to
 * sums_ until frames_ of them are in, Build makes the map and Publish swaps it in; an import
 * reaches Publish with a map made from a file. Snapshot hands the map out for Apply while enabled_
 * is set. mutex_ covers the capture state and is taken before mapMutex_, which covers the map
 * pointer; the hooks run after both are released.
 */
#include "pipeline/calibration.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/log.h"
#include "imaging/bayer.h"
#include "imaging/flat_dark.h"

namespace kov::pipeline {
namespace {

// Export writes the entries' bytes and ImportFile copies them back with no conversion, so another
// byte order would change the file format.
static_assert(std::endian::native == std::endian::little, "maps are stored little-endian as they lie in memory");

// The log tags of each kind.
struct KindNames {
  const char* status;
  const char* importRaw;
  const char* importFile;
  const char* replaced;  // the word logged when an import replaces a map
};
constexpr KindNames NamesOf(CalibrationKind kind) {
  switch (kind) {
    case CalibrationKind::DarkField: return {"PL_SetDfcStatus", "DfcImportRaw", "DfcImportDfc", "sfalse"};
    case CalibrationKind::FixedPattern: return {"PL_SetFpncStatus", "FpncImportRaw", "FpncImportFpnc", "sfalse"};
    case CalibrationKind::FlatField: break;
  }
  return {"PL_SetFfcStatus", "FfcImportRaw", "FfcImportFfc", "false"};
}

constexpr uint32_t kDiscard = 0xFFFFFFFF;
constexpr int kUnityShift = 12;  // flat-field gains: 4096 = unity

// Byte position, in a colour pixel, of the channel that feeds map plane p (red, green, blue).
int ChannelOfPlane(int plane, bool bgr) { return plane == 1 ? 1 : ((plane == 0) != bgr ? 0 : 2); }

// Totals per colour group. Doubles hold whole sums exactly up to 2^53, far more than 32 bits,
// which a full frame of summed samples can exceed.
struct GroupTotals {
  std::array<double, 3> sum{};
  std::array<double, 3> count{};
  // A group that no pixel falls into, such as a colour missing from a Bayer frame one row high,
  // also sums to 0 and fails here. Passing therefore means that count is not 0 either, which the
  // divisions by it rely on.
  bool AllPositive(int groups) const {
    for (int g = 0; g < groups; ++g)
      if (!(sum[size_t(g)] > 0)) return false;
    return true;
  }
};

template <class Sum>
GroupTotals TotalsOf(std::span<const Sum> sums, int width, int height, const PixelGroups& groups) {
  GroupTotals t;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The index is the position in the 2x2 cell: pixel (3, 2) gives 1 | 0 = 1, pixel (2, 5)
      // gives 0 | 2 = 2.
      const uint8_t g = groups.cell[size_t((x & 1) | (y & 1) << 1)];
      t.sum[g] += static_cast<double>(sums[size_t(y) * size_t(width) + size_t(x)]);
      t.count[g] += 1;
    }
  return t;
}

// The sums of one map plane, from sums interleaved as the frames were.
std::vector<uint32_t> PlaneSums(std::span<const uint32_t> sums, size_t pixels, int planes, int channel) {
  std::vector<uint32_t> out(pixels);
  for (size_t i = 0; i < pixels; ++i) out[i] = sums[i * size_t(planes) + size_t(channel)];
  return out;
}

template <class T>
std::span<const uint8_t> BytesOf(std::span<const T> values) {
  // A view, not a copy: the values must outlive the returned span.
  return {reinterpret_cast<const uint8_t*>(values.data()), values.size_bytes()};
}

}  // namespace

// Any layout but Bayer gives the default, one group holding all pixels. A Bayer code out of range
// is read as code 0, so the table is not indexed past its end.
PixelGroups GroupsOf(const FrameLayout& layout) {
  if (layout.kind != FrameKind::kBayer) return {};
  const auto& cell = imaging::kBayerCells[layout.bayer < imaging::kBayerCodes ? layout.bayer : 0];
  return {{cell[0], cell[1], cell[2], cell[3]}, 3};
}

// Since the gain is a ratio of sums, the number of frames summed cancels out and need not be
// passed. With a group mean of 200 and a pixel at 100 the gain is 200 * 4096 / 100 = 8192, twice
// unity.
template <class Sum>
bool FlatFieldGains(std::span<const Sum> sums, int width, int height, const PixelGroups& groups, uint32_t limit,
                    std::span<uint32_t> gains) {
  const auto totals = TotalsOf(sums, width, height, groups);
  if (!totals.AllPositive(groups.count)) return false;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const size_t i = size_t(y) * size_t(width) + size_t(x);
      const uint8_t g = groups.cell[size_t((x & 1) | (y & 1) << 1)];
      // A dead pixel that summed to 0 counts as 1, which avoids a division by zero and gives it a
      // large gain, subject to the limit.
      const double own = std::max<double>(static_cast<double>(sums[i]), 1.0);
      const double gain = (totals.sum[g] * 4096) / (totals.count[g] * own);
      // Compared while still a double, because converting a double beyond the uint32_t range is
      // undefined.
      gains[i] = gain > limit ? limit : static_cast<uint32_t>(gain);
    }
  return true;
}

template bool FlatFieldGains<uint32_t>(std::span<const uint32_t>, int, int, const PixelGroups&, uint32_t,
                                       std::span<uint32_t>);
template bool FlatFieldGains<uint64_t>(std::span<const uint64_t>, int, int, const PixelGroups&, uint32_t,
                                       std::span<uint32_t>);

// The largest sample follows from the depth: 12 bits give 4096 - 1 = 4095. The shift is done in 32
// bits, so the depth must stay below 32.
template <class Sample, CalibrationKind K>
Calibration<Sample, K>::Calibration(uint8_t bitDepth, Hooks hooks)
    : bitDepth_(bitDepth), maxSample_((uint32_t{1} << bitDepth) - 1), hooks_(std::move(hooks)) {}

// Calling this during a capture starts the average again. The map in use, valid_ and enabled_ are
// left alone, so correction goes on with the old map until the new one is published.
template <class Sample, CalibrationKind K>
Status Calibration<Sample, K>::Once() {
  std::lock_guard lock(mutex_);
  if (frames_ == 0) frames_ = 1;
  counter_ = 0;
  std::fill(sums_.begin(), sums_.end(), 0u);
  capturing_.store(true, std::memory_order_release);
  return kOk;
}

template <class Sample, CalibrationKind K>
Status Calibration<Sample, K>::SetStatus(uint32_t value) {
  KOV_LOG(Debug, "%s: 0x%08x", NamesOf(K).status, value);
  // Handled before the lock is taken, because Discard locks mutex_ itself and a std::mutex must
  // not be locked twice by one thread.
  if (value == kDiscard) return Discard();
  std::lock_guard lock(mutex_);
  if (value == 1) {
    if (!valid_.load()) return kUnexpected;
    enabled_.store(true, std::memory_order_release);
    return kOk;
  }
  if (value == 0) {
    enabled_.store(false, std::memory_order_release);
    return kOk;
  }
  // The top byte marks the request and the low 24 bits carry the number: 0xFF000010 asks for 16
  // frames. 0xFF000000 and 0xFF000100 are refused, as 0 and 256 lie outside 1..255, the range that
  // frames_ and counter_ can work with.
  const uint32_t frames = value & 0xFFFFFF;
  if ((value >> 24) == 0xFF && frames >= 1 && frames <= 255) {
    frames_ = static_cast<uint8_t>(frames);
    return kOk;
  }
  return kInvalidArg;
}

template <class Sample, CalibrationKind K>
Status Calibration<Sample, K>::Discard() {
  // Kept outside the locked block because it decides the answer and the hook after the lock is
  // released.
  bool hadMap;
  {
    std::lock_guard lock(mutex_);
    hadMap = valid_.load();
    if (!hadMap && !capturing_.load()) return kFalse;
    // A capture in progress goes too: its sums may belong to the old geometry.
    enabled_.store(false, std::memory_order_release);
    valid_.store(false, std::memory_order_release);
    capturing_.store(false, std::memory_order_release);
    frames_ = 0;
    counter_ = 0;
    sums_ = {};
    Publish(nullptr);
  }
  // Dropping a capture when there was no map also ends here: the capture is gone, but the answer
  // is kFalse and the changed hook stays silent.
  if (!hadMap) return kFalse;
  // Called without mutex_, so a hook may call back into this object, for example state(), without
  // locking itself out.
  if (hooks_.changed) hooks_.changed();
  return kOk;
}

// The sums and the counter stay as they were; the next Once clears them.
template <class Sample, CalibrationKind K>
void Calibration<Sample, K>::EndCapture() {
  std::lock_guard lock(mutex_);
  capturing_.store(false, std::memory_order_release);
}

template <class Sample, CalibrationKind K>
typename Calibration<Sample, K>::State Calibration<Sample, K>::state() const {
  // The flags are atomic one by one, but their changes are made under mutex_, so holding it here
  // gives five values that belong together.
  std::lock_guard lock(mutex_);
  return {enabled_.load(), valid_.load(), capturing_.load(), frames_, counter_};
}

// The callers hold mutex_, so mapMutex_ nests inside it. Code that holds mapMutex_ must not go on
// to take mutex_, or the two orders could deadlock. A frame still using the old map keeps it alive
// through its own shared pointer.
template <class Sample, CalibrationKind K>
void Calibration<Sample, K>::Publish(MapPtr map) {
  std::lock_guard lock(mapMutex_);
  map_ = std::move(map);
}

// Does not take mutex_, so a frame need not wait for a raw export that is averaging the sums. A
// Discard between the flag test and the lock can still yield null, so the caller must test the
// pointer even when correction was on.
template <class Sample, CalibrationKind K>
typename Calibration<Sample, K>::MapPtr Calibration<Sample, K>::Snapshot() const {
  if (!enabled_.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(mapMutex_);
  return map_;
}

// Must be called without mutex_ held. A null map means that a frame was added without yielding a
// map, and then the changed hook alone runs.
template <class Sample, CalibrationKind K>
void Calibration<Sample, K>::Announce(const MapPtr& built) const {
  if (built && hooks_.built) hooks_.built(built);
  if (hooks_.changed) hooks_.changed();
}

template <class Sample, CalibrationKind K>
void Calibration<Sample, K>::Accumulate(ImageView<const Sample> frame, const FrameLayout& layout) {
  const int planes = layout.planes();
  // A frame with more channels than planes is accepted, so four-byte colour pixels pass; the extra
  // channel is not summed.
  if (frame.empty() || frame.channels() < planes) return;
  MapPtr built;
  {
    std::lock_guard lock(mutex_);
    // Tested under the lock, so a Discard or EndCapture that got the mutex first keeps this frame
    // out of the sums.
    if (!capturing_.load()) return;
    const size_t pixels = size_t(frame.width()) * size_t(frame.height());
    // A frame of another geometry starts the average again rather than mixing pixels.
    if (sums_.size() != pixels * size_t(planes) || sumWidth_ != frame.width() || sumHeight_ != frame.height() ||
        sumLayout_.kind != layout.kind) {
      sums_.assign(pixels * size_t(planes), 0u);
      sumWidth_ = frame.width();
      sumHeight_ = frame.height();
      counter_ = 0;
    }
    sumLayout_ = layout;
    // The 32-bit sums cannot overflow: 255 frames of samples at 65535 add up to 16,711,425.
    uint32_t* sum = sums_.data();
    for (int y = 0; y < frame.height(); ++y) {
      const Sample* row = frame.row(y);
      // The two steps differ: the sums are packed at planes values per pixel, while the row
      // advances by the frame's own channel count, 3 against 4 for four-byte pixels.
      for (int x = 0; x < frame.width(); ++x, sum += planes)
        for (int c = 0; c < planes; ++c) sum[c] += row[ptrdiff_t(x) * frame.channels() + c];
    }
    counter_ = static_cast<uint8_t>(counter_ + 1);
    // Tested with <= because SetStatus may lower frames_ during a capture. With 10 frames in and
    // frames_ cut from 16 to 4, the next frame makes 11 and ends the capture. As frames_ is at
    // most 255, the capture ends before the 8-bit counter can wrap.
    if (frames_ <= counter_) {
      capturing_.store(false, std::memory_order_release);
      // The average divides by the frames really added, whatever frames says now.
      built = Build(sums_, sumWidth_, sumHeight_, layout, counter_);
      // A failed build, for instance a flat frame in which one colour is all black, still ends the
      // capture, but the earlier map and its flags stay in force.
      if (built) {
        Publish(built);
        // Set after Publish because Export reads valid_ without mutex_ and should find the new map
        // once it sees the flag.
        valid_.store(true, std::memory_order_release);
      }
    }
  }
  Announce(built);
}

// Works from its arguments and the constant members alone, so ImportRaw can run it without mutex_.
// Null means a count of 0 or, for flat-field and fixed-pattern maps, a colour group that sums to
// 0; one such plane rejects the whole map.
template <class Sample, CalibrationKind K>
typename Calibration<Sample, K>::MapPtr Calibration<Sample, K>::Build(std::span<const uint32_t> sums, int width,
                                                                      int height, const FrameLayout& layout,
                                                                      uint32_t count) const {
  if (count == 0) return nullptr;
  const int planes = layout.planes();
  const size_t pixels = size_t(width) * size_t(height);
  auto map = std::make_shared<Map>();
  map->width = width;
  map->height = height;
  map->planes = planes;
  map->maxSample = maxSample_;
  map->values.resize(pixels * size_t(planes));

  // Colour frames: every plane is one group of its own; single planes group by colour.
  const PixelGroups groups = planes == 3 ? PixelGroups{} : GroupsOf(layout);
  // Interleaved colour sums are split into planes here; a single plane is used in place without a
  // copy.
  std::vector<std::vector<uint32_t>> planeSums;
  if (planes == 3)
    for (int p = 0; p < 3; ++p) planeSums.push_back(PlaneSums(sums, pixels, 3, ChannelOfPlane(p, layout.bgr)));
  auto sumsOf = [&](int p) { return planes == 3 ? std::span<const uint32_t>(planeSums[size_t(p)]) : sums; };

  for (int p = 0; p < planes; ++p) {
    const auto plane = sumsOf(p);
    auto out = std::span<Entry>(map->values).subspan(size_t(p) * pixels, pixels);
    if constexpr (K == CalibrationKind::FlatField) {
      // The limit keeps gain times sample within 32 bits for samples inside the bit depth: at 8
      // bits the gain stays below 2^24 and the sample below 2^8.
      if (!FlatFieldGains(plane, width, height, groups, 0xFFFFFFFFu >> bitDepth_, out)) return nullptr;
    } else if constexpr (K == CalibrationKind::DarkField) {
      // The division drops the fraction, 1023 over 4 frames giving 255, and an average of samples
      // fits the sample type again.
      for (size_t i = 0; i < pixels; ++i) out[i] = static_cast<Sample>(plane[i] / count);
    } else {
      const auto totals = TotalsOf(plane, width, height, groups);
      if (!totals.AllPositive(groups.count)) return nullptr;
      const double n = count;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const size_t i = size_t(y) * size_t(width) + size_t(x);
          const uint8_t g = groups.cell[size_t((x & 1) | (y & 1) << 1)];
          // The pixel's mean minus its group's mean, cut towards zero. A sum of 430 over 4 frames
          // is 107.5; against a group mean of 100.25 the offset is 7.25, stored as 7. Pixels
          // darker than their group get negative offsets.
          out[i] = static_cast<int32_t>(plane[i] / n - totals.sum[g] / (totals.count[g] * n));
        }
    }
  }
  return map;
}

template <class Sample, CalibrationKind K>
bool Calibration<Sample, K>::Apply(const Map& map, ImageView<const Sample> in, ImageView<Sample> out, bool bgr) {
  const int planes = map.planes;
  // Besides the size, the channels must suit the map: a one-plane map takes one-channel frames and
  // no others, a three-plane map needs at least three channels.
  if (in.width() != map.width || in.height() != map.height || out.width() != map.width || out.height() != map.height ||
      in.channels() != out.channels() || in.channels() < planes || (planes == 1 && in.channels() != 1))
    return false;
  const size_t pixels = size_t(map.width) * size_t(map.height);
  const int channels = in.channels();
  const int64_t maxSample = map.maxSample;
  // Indexed by position in the pixel. Map planes run red, green, blue whatever the capture's byte
  // order was, so a map taken from BGR frames also corrects RGB ones. With bgr set, plane 0 (red)
  // goes to position 2 and plane 2 (blue) to position 0.
  std::array<const Entry*, 3> byChannel{};
  for (int p = 0; p < planes; ++p)
    byChannel[size_t(planes == 3 ? ChannelOfPlane(p, bgr) : 0)] = &map.values[size_t(p) * pixels];

  // Flat field at 8 bits: gain 6144 (1.5) turns 100 into 614400 >> 12 = 150, and 200 into 300,
  // capped at 255. Dark field stops at 0 instead of wrapping and needs no upper cap, as it can but
  // lower a sample. A fixed-pattern offset may be negative and raise the sample, so that result is
  // clamped at both ends: 250 with offset -7 gives 257, then 255.
  const auto corrected = [maxSample](Entry e, int64_t v) {
    int64_t r;
    if constexpr (K == CalibrationKind::FlatField)
      r = std::min<int64_t>(static_cast<int64_t>((uint64_t{e} * uint64_t(v)) >> kUnityShift), maxSample);
    else if constexpr (K == CalibrationKind::DarkField)
      r = v > e ? v - e : 0;
    else
      r = std::clamp<int64_t>(v - e, 0, maxSample);
    return static_cast<Sample>(r);
  };
  if (channels == 1) {
    // A mosaic or grey frame, the common case: one map entry per sample.
    for (int y = 0; y < map.height; ++y) {
      const Sample* src = in.row(y);
      Sample* dst = out.row(y);
      const Entry* e = byChannel[0] + size_t(y) * size_t(map.width);
      for (int x = 0; x < map.width; ++x) dst[x] = corrected(e[x], src[x]);
    }
    return true;
  }
  for (int y = 0; y < map.height; ++y) {
    const Sample* src = in.row(y);
    Sample* dst = out.row(y);
    const size_t base = size_t(y) * size_t(map.width);
    for (int x = 0; x < map.width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const size_t s = size_t(x) * size_t(channels) + size_t(c);
        if (c >= planes) {
          dst[s] = src[s];  // the fourth byte of a colour pixel
          continue;
        }
        dst[s] = corrected(byChannel[size_t(c)][base + size_t(x)], src[s]);
      }
    }
  }
  return true;
}

template <class Sample>
bool ApplyFlatThenDark(const typename FlatField<Sample>::Map& flat, const typename DarkField<Sample>::Map& dark,
                       ImageView<const Sample> in, ImageView<Sample> out) {
  const int w = flat.width, h = flat.height;
  if (flat.planes != 1 || dark.planes != 1 || dark.width != w || dark.height != h || in.channels() != 1 ||
      out.channels() != 1 || in.width() != w || in.height() != h || out.width() != w || out.height() != h)
    return false;
  const uint64_t maxSample = flat.maxSample;
  for (int y = 0; y < h; ++y) {
    const Sample* src = in.row(y);
    Sample* dst = out.row(y);
    const uint32_t* gain = flat.values.data() + size_t(y) * size_t(w);
    const Sample* black = dark.values.data() + size_t(y) * size_t(w);
    // 16-bit rows go to a separate routine. Its arithmetic and the loop below must be kept in
    // step, since both have to match the two Apply calls.
    if constexpr (sizeof(Sample) == 2) {
      imaging::FlatThenDarkRow(src, gain, black, dst, size_t(w), uint32_t(maxSample));
    } else {
      for (int x = 0; x < w; ++x) {
        // The cap comes before the subtraction, as in two separate passes. At 8 bits, gain 8192 on
        // a sample of 200 gives 400, capped to 255, and a dark value of 10 leaves 245; subtracting
        // first would leave 255.
        const uint64_t p = std::min<uint64_t>((uint64_t{gain[x]} * uint64_t{src[x]}) >> kUnityShift, maxSample);
        const uint64_t d = black[x];
        dst[x] = static_cast<Sample>(p > d ? p - d : 0);
      }
    }
  }
  return true;
}

template bool ApplyFlatThenDark<uint8_t>(const FlatField<uint8_t>::Map&, const DarkField<uint8_t>::Map&,
                                         ImageView<const uint8_t>, ImageView<uint8_t>);
template bool ApplyFlatThenDark<uint16_t>(const FlatField<uint16_t>::Map&, const DarkField<uint16_t>::Map&,
                                          ImageView<const uint16_t>, ImageView<uint16_t>);

template <class Sample, CalibrationKind K>
Status Calibration<Sample, K>::Export(const std::string& path, int width, int height) const {
  if (IsRawPath(path)) {
    std::vector<Sample> frame;
    {
      std::lock_guard lock(mutex_);
      // A map from ImportFile brings no sums, so without an earlier capture a raw export is
      // refused. The test of counter_ also guards the division below, as Once sets it to 0.
      if (!valid_.load() || sums_.empty() || counter_ == 0) return kUnexpected;
      if (sumWidth_ != width || sumHeight_ != height) return kUnexpected;
      frame.resize(sums_.size());
      for (size_t i = 0; i < sums_.size(); ++i) frame[i] = static_cast<Sample>(sums_[i] / counter_);
    }
    // Written after the lock is released, so that slow storage does not hold up Accumulate.
    return WriteWholeFile(path, BytesOf(std::span<const Sample>(frame)));
  }
  if (!valid_.load()) return kUnexpected;
  MapPtr map;
  {
    // Copying the pointer keeps this map alive through the write, even if a Discard or an import
    // swaps it out meanwhile. The spans gathered below point into it.
    std::lock_guard lock(mapMutex_);
    map = map_;
  }
  if (!map || map->width != width || map->height != height) return kUnexpected;
  std::vector<std::span<const uint8_t>> planes;
  planes.reserve(size_t(map->planes));
  for (int p = 0; p < map->planes; ++p) planes.push_back(BytesOf(map->plane(p)));
  return WriteCalibrationFile(path, {K, uint32_t(width), uint32_t(height), bitDepth_}, planes);
}

template <class Sample, CalibrationKind K>
Status Calibration<Sample, K>::Import(const std::string& path, int width, int height, const FrameLayout& layout) {
  // Refused before the sizes are converted to size_t, where a negative value would become a huge
  // one.
  if (width <= 0 || height <= 0) return kInvalidArg;
  return IsRawPath(path) ? ImportRaw(path, width, height, layout) : ImportFile(path, width, height, layout);
}

template <class Sample, CalibrationKind K>
Status Calibration<Sample, K>::ImportRaw(const std::string& path, int width, int height, const FrameLayout& layout) {
  const char* tag = NamesOf(K).importRaw;
  // A colour file holds three samples per pixel, without a fourth byte. The size must match
  // exactly: a 1920 x 1080 single-plane frame of 16-bit samples has 4,147,200 bytes.
  const size_t samples = size_t(width) * size_t(height) * size_t(layout.planes());
  const size_t bytes = samples * sizeof(Sample);
  const auto size = FileSize(path);
  if (!size) {
    KOV_LOG(Error, "%s: failed to open file", tag);
    return kInvalidArg;
  }
  if (*size != bytes) {
    KOV_LOG(Error, "%s: bad file size", tag);
    return kInvalidArg;
  }
  const auto file = ReadFilePrefix(path, bytes);
  // The length is checked again because the file may have changed since its size was read.
  if (!file || file->size() != bytes) {
    KOV_LOG(Error, "%s: read file failed", tag);
    return kInvalidArg;
  }
  // Built aside from the file alone; the old map stays until this one is complete.
  std::vector<uint32_t> sums(samples);
  for (size_t i = 0; i < samples; ++i) {
    Sample s;
    // Copied bytewise, as the file buffer need not be aligned for 16-bit samples.
    std::memcpy(&s, file->data() + i * sizeof(Sample), sizeof(Sample));
    sums[i] = s;
  }
  MapPtr built = Build(sums, width, height, layout, 1);
  if (!built) {
    KOV_LOG(Error, "%s: bad data", tag);
    return kInvalidArg;
  }
  {
    std::lock_guard lock(mutex_);
    // The imported frame takes the place of the capture, so a later raw export returns it, divided
    // by a counter_ of 1. frames_ becomes 1 too: the next Once averages one frame unless SetStatus
    // asks for more first.
    sums_ = std::move(sums);
    sumWidth_ = width;
    sumHeight_ = height;
    sumLayout_ = layout;
    frames_ = 1;
    counter_ = 1;
    // A capture that was running ends here, since its sums have just been replaced.
    capturing_.store(false, std::memory_order_release);
    Publish(built);
    valid_.store(true, std::memory_order_release);
  }
  KOV_LOG(Debug, "%s: ok", tag);
  // Announced as a one-frame capture, then once more as an import.
  Announce(built);
  if (hooks_.changed) hooks_.changed();
  return kOk;
}

template <class Sample, CalibrationKind K>
Status Calibration<Sample, K>::ImportFile(const std::string& path, int width, int height, const FrameLayout& layout) {
  const char* tag = NamesOf(K).importFile;
  const int planes = layout.planes();
  const size_t pixels = size_t(width) * size_t(height);
  const size_t planeBytes = pixels * size_t(planes) * sizeof(Entry);
  const CalibrationHeader expected{K, uint32_t(width), uint32_t(height), bitDepth_};
  // The header is checked before the planes are read, so that a file of another kind
  // or frame costs no more than its header.
  auto file = ReadFilePrefix(path, kCalibrationHeaderSize);
  auto decoded = file ? DecodeCalibrationFile(*file, expected, 0) : DecodedCalibration{};
  if (file && decoded.error == CalibrationDecodeError::kNone) {
    // Reads from the start of the file again, so the header is decoded a second time together with
    // the planes.
    file = ReadFilePrefix(path, kCalibrationHeaderSize + planeBytes);
    if (file) decoded = DecodeCalibrationFile(*file, expected, planeBytes);
  }
  // Stands before the error switch because a failed second read leaves decoded.error at the kNone
  // of the header check.
  if (!file) {
    KOV_LOG(Error, "%s: failed to open file", tag);
    return kInvalidArg;
  }
  switch (decoded.error) {
    case CalibrationDecodeError::kShortHeader: KOV_LOG(Error, "%s: bad file format", tag); return kInvalidArg;
    case CalibrationDecodeError::kMismatch:
      KOV_LOG(Error, "%s: mismatch, width(%d, %d), height(%d, %d), bitdepth(%hhu, %hhu)", tag, int(decoded.width),
              width, int(decoded.height), height, decoded.bitDepth, bitDepth_);
      return kInvalidArg;
    case CalibrationDecodeError::kShortData: KOV_LOG(Error, "%s: read file failed", tag); return kInvalidArg;
    case CalibrationDecodeError::kNone: break;
  }
  auto map = std::make_shared<Map>();
  map->width = width;
  map->height = height;
  map->planes = planes;
  // Taken from this object, as the file's bit depth has been matched against bitDepth_.
  map->maxSample = maxSample_;
  map->values.resize(pixels * size_t(planes));
  std::memcpy(map->values.data(), decoded.planes.data(), planeBytes);
  MapPtr built = std::move(map);

  bool replaced;
  {
    std::lock_guard lock(mutex_);
    // Read before the flag is set below. It selects the answer: kFalse here means that an existing
    // map was replaced, not that the import failed. The capture state is untouched, so a running
    // capture goes on and publishes its own map when it completes.
    replaced = valid_.load();
    Publish(built);
    valid_.store(true, std::memory_order_release);
  }
  if (hooks_.built) hooks_.built(built);
  if (replaced) {
    KOV_LOG(Debug, "%s: %s", tag, NamesOf(K).replaced);
    return kFalse;
  }
  KOV_LOG(Debug, "%s: ok", tag);
  if (hooks_.changed) hooks_.changed();
  return kOk;
}

// The member bodies are in this source file, so other sources can link against these six
// combinations. The list must follow the definitions, because an explicit instantiation covers
// just the members defined before it.
template class Calibration<uint8_t, CalibrationKind::FlatField>;
template class Calibration<uint8_t, CalibrationKind::DarkField>;
template class Calibration<uint8_t, CalibrationKind::FixedPattern>;
template class Calibration<uint16_t, CalibrationKind::FlatField>;
template class Calibration<uint16_t, CalibrationKind::DarkField>;
template class Calibration<uint16_t, CalibrationKind::FixedPattern>;

}  // namespace kov::pipeline
