// White and black balance: per-channel tables built from the white-balance gains,
// gains and black offsets measured over a rectangle of a frame (once on request or,
// for white balance, continuously), and the notification of what changed.
//
// Threads: requests are raised on application threads and consumed by the pipeline
// thread; the measuring steps and the conversions run on the pipeline thread. Tables
// are built aside and published whole, so a frame looks its samples up in the one
// snapshot it took while a setter publishes the next.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/image_view.h"
#include "base/published.h"
#include "imaging/value_table.h"

namespace kov::pipeline {

// Temperature/tint gains count 256 as unity; RGB gains count 128.
enum class WbMode : uint8_t { kTempTint, kRgbGains };
inline constexpr int32_t kRgbUnityGain = 128;

// The three tables of a bit depth. Entries above the largest sample of the depth hold
// the top entry, so that stray samples clamp instead of passing unbalanced.
template <class T>
struct WbTables {
  bool active = false;                            // differ from identity; frames apply them only when set
  std::array<imaging::ValueTable<T>, 3> table{};  // red, green, blue
  std::array<const T*, 3> pointers() const { return {table[0].data(), table[1].data(), table[2].data()}; }
};

template <class T>
struct WbApplied {
  std::shared_ptr<const WbTables<T>> tables;
  // On cameras with their own image processor: the gains (256 = unity) to send to it.
  std::optional<std::array<int32_t, 3>> cameraGains;
};

// Builds the tables from the gains and the initial gains (each 256 = unity in the
// products that are compared). bitDepth: 8 for the 8-bit instance, else the format's.
template <class T>
WbApplied<T> BuildWbTables(const std::array<int32_t, 3>& gains, const std::array<int32_t, 3>& initial, int bitDepth,
                           bool cameraProcessor);

// The published tables.
template <class T>
class WbTablesSlot {
 public:
  using Ptr = std::shared_ptr<const WbTables<T>>;
  void Publish(Ptr tables) { tables_.store(std::move(tables)); }
  Ptr Snapshot() const { return tables_.load(); }

 private:
  Published<WbTables<T>> tables_;
};

// Rectangles in pixels, right and bottom exclusive, rows counted from the top.
struct WbRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

struct ChannelSums {
  std::array<uint32_t, 3> count{};  // red, green, blue
  std::array<double, 3> sum{};
};

// Where a measurement looks: the frame's region of interest (the image is then of the
// region's size) and its software binning factor.
struct MeasureFrame {
  int width = 0, height = 0;  // the image before binning: the region's size with a region
  std::optional<WbRect> roi;
  int binning = 1;  // the buffer measured holds the binned image
};

// Bayer data of one sample per pixel, rows stored bottom-up; a sample above maxSample
// counts as maxSample. None when the rectangle lies outside the region or is empty.
template <class T>
std::optional<ChannelSums> MeasureBayer(const char* tag, ImageView<const T> image, WbRect rect,
                                        const MeasureFrame& frame, uint8_t bayer, uint32_t maxSample);
// 8-bit pixels of 3 or 4 samples, rows stored bottom-up.
std::optional<ChannelSums> MeasureRgb(const char* tag, ImageView<const uint8_t> image, WbRect rect,
                                      const MeasureFrame& frame, bool bgr);
// Mono data: one sum and count, in channel 0.
template <class T>
std::optional<ChannelSums> MeasureMono(const char* tag, ImageView<const T> image, WbRect rect,
                                       const MeasureFrame& frame, uint32_t maxSample);

// Sums that a camera with its own processor appends after the image; the counts are
// the rectangle's pixels. None for an empty rectangle or a short block.
enum class StatsSums : uint8_t { kWhite, kBlack, kBlackMono };
std::optional<ChannelSums> ReadStatsSums(const char* tag, std::span<const uint8_t> block, StatsSums which, WbRect rect,
                                         const MeasureFrame& frame);

// A value to save in the camera's settings.
struct SavedInt {
  std::string_view key;
  int32_t value;
};

// The white balance as the parameter block and the pipeline keep it.
struct WbState {
  WbMode mode = WbMode::kTempTint;
  int32_t temperature = 6503;  // K, temperature/tint mode
  int32_t tint = 1000;
  std::array<int32_t, 3> gains{256, 256, 256};
  std::array<int32_t, 3> initial{256, 256, 256};
};

// New gains (and, in temperature/tint mode, temperature and tint) from measured sums;
// the values to save. The caller then builds and publishes the tables.
std::vector<SavedInt> AwbFromSums(WbState& wb, const ChannelSums& sums);
// Black-balance offsets (red, green, blue) from measured sums.
std::array<uint16_t, 3> AbbFromSums(const ChannelSums& sums);
// Mono black balance: one offset for all three.
std::array<uint16_t, 3> AbbFromMonoSums(const ChannelSums& sums);

// What the white-balance-changed notification carries.
struct WbNotice {
  WbMode mode = WbMode::kTempTint;
  int32_t temperature = 0, tint = 0;  // temperature/tint mode
  std::array<int32_t, 3> gains{};     // RGB mode: each gain - 128
};
WbNotice WbChanged(const WbState& wb);

// What a frame does about a balance step.
enum class BalanceStep : uint8_t {
  kNone,         // nothing this frame
  kMeasure,      // measure, convert, notify
  kInterrupted,  // the pipeline is being interrupted: end the frame body here
};

// The one-shot requests and the continuous schedule.
class BalanceRequests {
 public:
  void RequestAwb() { awb_.store(true, std::memory_order_release); }
  void RequestAbb() { abb_.store(true, std::memory_order_release); }
  bool abbPending() const { return abb_.load(std::memory_order_acquire); }

  // Pipeline thread, each colour frame. continuous: 0 off; above 0 at most once per
  // that many milliseconds; below 0 on every |V|-th frame. A one-shot request taken
  // during an interrupt is consumed.
  BalanceStep AwbDue(int32_t continuous, uint32_t nowMs, bool interrupted);
  // An ABB request stays pending across an interrupt.
  BalanceStep AbbDue(bool interrupted);

 private:
  std::atomic<bool> awb_{false};
  std::atomic<bool> abb_{false};
  uint32_t mark_ = 0;  // milliseconds of the last continuous run, or a frame count
};

}  // namespace kov::pipeline
