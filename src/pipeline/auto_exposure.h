// Software auto exposure: one step per grabbed frame keeps the brightness of the AE
// rectangle near its target by changing the exposure time, the gain or both.
//
// The step is a pure function of the loop's state and one measurement. It reads the
// settings and limits, updates the state and the exposure the pipeline asks for, and
// says what the caller must do: send a new exposure and gain, post an event. The
// caller holds the parameter lock around it and does the sending afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "base/image_view.h"
#include "base/pixel_format.h"

namespace kov::pipeline {

// Result words of a step, as the log prints them.
enum AeCode : uint32_t {
  kAeSkip = 0,
  kAeConverged = 13,
  kAeGaveUp = 14,
  kAePending = 0x8000,
};
const char* AeCodeName(uint32_t code);  // "skip", "conv", "convfail", "pend", "unknown"

// Event codes that a step's outcome posts.
inline constexpr uint32_t kEventAeConverged = 0x0D;
inline constexpr uint32_t kEventAeGaveUp = 0x0E;

enum AeMode : uint32_t { kAeOff = 0, kAeContinuous = 1, kAeOnce = 2 };

// Mains frequency correction: exposure times are multiples of the flicker period.
enum Mains : uint8_t { kMains60Hz = 0, kMains50Hz = 1, kMainsNone = 2 };

// The exposure the camera really uses for a requested time: snapped to the flicker
// period and mapped by the device (identity when no map is given).
struct ExposureSnap {
  uint8_t mains = kMainsNone;
  uint32_t maxExposure = 0;                    // us, the pipeline's maximum
  std::function<uint32_t(uint32_t)> mapValue;  // the device's own mapping
  uint32_t operator()(uint32_t time) const;
};
uint32_t FlickerStep(uint8_t mains);  // 8333 or 10000 us; 0 without correction

// The settings of the loop, as the parameter block holds them. The mains mode is the
// snap's.
struct AeSettings {
  uint8_t target = 120;  // 16..220
  uint8_t policy = 1;    // 0 time, 1 time then gain, 2 gain, 3 gain then time
  uint32_t threshold = 5;
  uint32_t thresholdTrigger = 5;  // the threshold while converged
  uint16_t overLimit = 0;         // per mille of the AE maximum; 0 off
  uint16_t timeDamp = 0;          // per mille
  uint16_t gainDamp = 0;
};

// The limits of the search.
struct AeLimits {
  uint32_t minTime = 0, maxTime = 0;  // us, before snapping
  uint16_t minGain = 100, maxGain = 100;
  uint32_t minExposure = 0;  // the pipeline's minimum exposure, us
  uint32_t frameDelay = 0;   // frames until a new exposure shows; 0 when not usable
};

struct AeRef {
  int32_t bri = 0;
  int32_t time = 0;
  int32_t gain = 0;
};

// The loop's state between frames.
struct AeState {
  uint32_t delay = 0;      // frames since the last change
  uint32_t threshold = 5;  // working threshold
  uint32_t status = 0;     // 0..4
  uint32_t stable = 0;
  std::array<AeRef, 4> ref{};
  int32_t last = 0;  // brightness when the last reference was taken
};

// What the loop changes of the parameter block: the mode (once mode switches itself
// off) and the exposure asked for.
struct AeParams {
  uint32_t mode = kAeOff;
  uint32_t time = 0;    // us
  uint16_t gain = 100;  // percent
};

// One measured frame: its brightness (0..255; none when it could not be measured) and
// the exposure it was taken with.
struct AeFrame {
  std::optional<int32_t> brightness;
  uint32_t time = 0;
  uint16_t gain = 0;
};

// The step: advances the state and the asked-for exposure; returns the result word.
uint32_t AutoExposureStep(AeState& s, AeParams& p, const AeSettings& cfg, const AeLimits& lim, const AeFrame& frame,
                          const ExposureSnap& snap);

// What the grab thread does with a step's result.
struct AeOutcome {
  uint32_t code = kAeSkip;
  bool send = false;   // applied changed: send params' time and gain to the sensor
  uint32_t event = 0;  // 0, or the event to post
};

// One whole step as the grab thread runs it: the step, then the comparison with the
// exposure last applied (`applied`, which takes the new values when they differ).
AeOutcome RunAutoExposure(AeState& state, AeParams& params, AeParams& applied, const AeSettings& settings,
                          const AeLimits& limits, const AeFrame& frame, const ExposureSnap& snap);

// ---- Cameras with their own auto exposure ----

// The AE word that such a camera puts in the frame trailer.
struct HwAeReport {
  uint32_t time = 0;  // us
  uint16_t gain = 0;  // percent
  bool valid = false;
  bool converged = false;
  bool overTime = false;
  bool overDark = false;
  bool overBright = false;
};
HwAeReport DecodeHwAeWord(uint64_t word);

// Takes the camera's values into the parameters (those the policy adjusts) and reports
// convergence changes. send means: pass the values on as coming from the camera.
AeOutcome ApplyHwAeReport(AeState& state, AeParams& params, AeParams& applied, uint8_t policy,
                          const HwAeReport& report);

// ---- Measuring the brightness ----

struct AeRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The rectangle to measure in a frame of width x height, or none (logged): with a
// region the AE rectangle must lie inside it and is taken relative to it, the
// region's size being the frame's. Then clipped to the frame; empty gives none.
std::optional<AeRect> AeMeasureRect(const AeRect& ae, const AeRect* roi, int width, int height, const char* tag);

// Rows of the buffers are bottom-up: rectangle row y is buffer row height - 1 - y.

// The mean of the brightest percent of the rectangle, scaled to 8 bits. Samples
// above the bit depth count in the last bin.
template <class T>
int32_t PeakAverage(ImageView<const T> frame, const AeRect& rc, uint8_t percent, uint8_t bitDepth);
// The plain mean, scaled to 8 bits.
template <class T>
int64_t MeanBrightness(ImageView<const T> frame, const AeRect& rc, uint8_t bitDepth);
// 4:2:2 frames (two bytes per pixel): the mean of the scaled luma.
int64_t LumaBrightness(ImageView<const uint8_t> frame, const AeRect& rc, PixelFormat format);
// Colour-mosaic GMCY frames.
template <class T>
int64_t GmcyBrightness(ImageView<const T> frame, const AeRect& rc);
// Three 64-bit channel sums that the camera appends to the frame.
std::optional<int64_t> SumsBrightness(std::span<const uint8_t> sums, int64_t area, uint8_t bits);

// Everything the measurement of one frame needs.
template <class T>
struct AeSource {
  ImageView<const T> frame;
  PixelFormat format = PixelFormat::Raw8;
  uint8_t bitDepth = 8;
  uint8_t percent = 0;  // AE percent: 1..99 measure the peak average
  AeRect ae;            // in pixels of the image
  const AeRect* roi = nullptr;
  // Cameras that measure the AE rectangle themselves (negative: not measured).
  bool cameraMeasured = false;
  int32_t cameraAverage = -1;
  int32_t cameraPeak = -1;
  // Cameras that append channel sums; the ISP depth, or the maximum bit depth.
  bool appendedSums = false;
  uint8_t sumBits = 8;
  std::span<const uint8_t> sums;
};

// The brightness nBri (capped at 255), or none when the frame cannot be measured.
template <class T>
std::optional<int32_t> MeasureBrightness(const AeSource<T>& source);

}  // namespace kov::pipeline
