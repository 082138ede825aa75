// Flat-field, dark-field and fixed-pattern calibration: one class over the sample type
// and the kind. A one-shot capture averages frames into a per-pixel map; while the
// correction is on, every frame is corrected with it. Maps can be exported to and
// imported from calibration files or ".raw" frames.
//
// Threads: the frame path (Accumulate, Snapshot, Apply) runs on the pipeline thread;
// the status, export and import calls on application threads. One mutex guards the
// capture; maps are immutable once published, so a frame corrects with the one
// snapshot it took while a setter or an import publishes the next.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "base/image_view.h"
#include "base/status.h"
#include "pipeline/calibration_file.h"

namespace kov::pipeline {

// How the frames handed to a calibration are laid out.
enum class FrameKind : uint8_t {
  kMono,    // one sample per pixel, one colour
  kBayer,   // one sample per pixel, the colours of a Bayer code
  kColour,  // pixels of 3 or 4 samples, the first three the colours in output order
};
struct FrameLayout {
  FrameKind kind = FrameKind::kMono;
  uint8_t bayer = 0;  // Bayer code 0..3 of the frame (kBayer)
  bool bgr = false;   // kColour: byte 0 is blue
  int planes() const { return kind == FrameKind::kColour ? 3 : 1; }
};

// Pixels of a single-plane frame fall into colour groups; a group's mean is the level
// its pixels are compared with.
struct PixelGroups {
  std::array<uint8_t, 4> cell{};  // group of (x & 1) + 2 (y & 1)
  int count = 1;                  // groups in use: 1 (mono) or 3 (red, green, blue)
};
PixelGroups GroupsOf(const FrameLayout& layout);

// Flat-field gains (4096 = unity) from per-pixel sums: the mean of the pixel's group
// over the pixel's own value, capped at limit. False, and nothing meaningful written,
// when a group in use sums to 0.
template <class Sum>
bool FlatFieldGains(std::span<const Sum> sums, int width, int height, const PixelGroups& groups, uint32_t limit,
                    std::span<uint32_t> gains);

// What a map holds per pixel: gains, dark samples or signed offsets.
template <class Sample, CalibrationKind K>
using MapEntry = std::conditional_t<K == CalibrationKind::FlatField, uint32_t,
                                    std::conditional_t<K == CalibrationKind::DarkField, Sample, int32_t>>;

template <class Entry>
struct CalibrationMap {
  int width = 0;
  int height = 0;
  int planes = 1;             // 3 for colour frames: red, green, blue
  uint32_t maxSample = 0;     // 2^bitdepth - 1
  std::vector<Entry> values;  // planes x height x width, row-major
  std::span<const Entry> plane(int p) const {
    const size_t n = size_t(width) * size_t(height);
    return std::span<const Entry>(values).subspan(size_t(p) * n, n);
  }
};

template <class Sample, CalibrationKind K>
class Calibration {
 public:
  using Entry = MapEntry<Sample, K>;
  using Map = CalibrationMap<Entry>;
  using MapPtr = std::shared_ptr<const Map>;

  struct Hooks {
    std::function<void()> changed;             // data changed: after each added frame, an import, a discard
    std::function<void(const MapPtr&)> built;  // a new map, before changed (hot-pixel search on dark frames)
  };

  struct State {
    bool enabled = false;
    bool valid = false;
    bool capturing = false;
    uint8_t frames = 0;   // frames to average
    uint8_t counter = 0;  // frames added to the running or last capture
  };

  // bitDepth: 8 for 8-bit samples, else the pixel format's bits.
  Calibration(uint8_t bitDepth, Hooks hooks);

  // Arms averaging of frames() frames (at least 1).
  Status Once();
  // 1 on (a map must exist), 0 off, 0xFFFFFFFF discard, 0xFF0000nn frames to average.
  Status SetStatus(uint32_t value);
  // Drops the map and a running capture, as a region change must. 0 when a map was
  // dropped (and the change announced), 1 when there was none.
  Status Discard();
  // Ends a running capture without a map; the map in use stays. Raw output, which
  // nothing averages, must not leave a capture waiting for frames.
  void EndCapture();

  State state() const;
  // While true, auto exposure holds still.
  bool capturing() const { return capturing_.load(std::memory_order_acquire); }

  // Adds one frame to a running capture; the last one builds the map.
  void Accumulate(ImageView<const Sample> frame, const FrameLayout& layout);
  // The map to correct this frame with, or null while the correction is off.
  MapPtr Snapshot() const;
  // Corrects in into out (the same frame, or one of the same size). A map of another
  // geometry leaves out untouched and answers false.
  static bool Apply(const Map& map, ImageView<const Sample> in, ImageView<Sample> out, bool bgr);

  // A calibration file, or the averaged frame of the last capture for a ".raw" path.
  Status Export(const std::string& path, int width, int height) const;
  // Reads a calibration file, or a ".raw" frame taken as a capture of one frame; the
  // correction is not switched on. On any failure the old map stays.
  Status Import(const std::string& path, int width, int height, const FrameLayout& layout);

 private:
  MapPtr Build(std::span<const uint32_t> sums, int width, int height, const FrameLayout& layout, uint32_t count) const;
  void Publish(MapPtr map);
  Status ImportRaw(const std::string& path, int width, int height, const FrameLayout& layout);
  Status ImportFile(const std::string& path, int width, int height, const FrameLayout& layout);
  void Announce(const MapPtr& built) const;

  const uint8_t bitDepth_;
  const uint32_t maxSample_;
  const Hooks hooks_;

  mutable std::mutex mutex_;    // guards the capture state below and the flags' changes
  std::vector<uint32_t> sums_;  // per sample, interleaved as the frames are
  int sumWidth_ = 0;
  int sumHeight_ = 0;
  FrameLayout sumLayout_;
  uint8_t frames_ = 0;
  uint8_t counter_ = 0;
  std::atomic<bool> enabled_{false};
  std::atomic<bool> valid_{false};
  std::atomic<bool> capturing_{false};

  mutable std::mutex mapMutex_;  // guards only the pointer swap
  MapPtr map_;
};

template <class Sample>
using FlatField = Calibration<Sample, CalibrationKind::FlatField>;
template <class Sample>
using DarkField = Calibration<Sample, CalibrationKind::DarkField>;
template <class Sample>
using FixedPattern = Calibration<Sample, CalibrationKind::FixedPattern>;

// Flat field then dark field in one pass over a one-channel frame, leaving what the two
// Apply calls in turn leave. Maps of another geometry, or of more than one plane, leave
// out untouched and answer false.
template <class Sample>
bool ApplyFlatThenDark(const typename FlatField<Sample>::Map& flat, const typename DarkField<Sample>::Map& dark,
                       ImageView<const Sample> in, ImageView<Sample> out);

}  // namespace kov::pipeline
