/*
 * Keeps the state that answered requests leave behind and turns it into timed, rendered frames,
 * with the model classes supplying the register meanings. onAnswered() files successful writes as
 * sensor values, frame count or stream state, then passes the request to the model. produceFrame()
 * asks the model's plan() for a frame while the stream flows and frames remain, holds that plan
 * until it is due, then renders it and appends the trailer. This state is shared under mutex_:
 * setters and getters such as framesMade() lock it, while fpga(), onAnswered() and produceFrame()
 * do not lock for themselves.
 */
#include "kovsim/sensor_camera.h"

#include <algorithm>

namespace kovsim {
namespace {

constexpr uint8_t kFpgaWrite = 0x0B;
constexpr uint8_t kTableWrite = 0x0D;
constexpr uint8_t kHwBulk = 0x22;
constexpr uint8_t kSensorWrite = 0x26;
constexpr uint8_t kLegacyStream = 0x01;
constexpr uint8_t kStreamStart = 0x8A;
constexpr uint8_t kStreamStop = 0x8B;
constexpr uint8_t kFlush = 0x2A;

// The selectors of a bulk triple.
constexpr uint16_t kTripleSensor = 0x0120;
constexpr uint16_t kTripleFpga = 0x02BA;

// Caps the rate at 1000 frames a second, even when the registers give a period of zero.
constexpr double kShortestPeriodMicros = 1000;

// The default trailer's fields.
constexpr uint32_t kLongTrailer = 68;
// The number fills bytes 48 to 51 and the counter bytes 56 to 63, which is why shorter trailers
// need another layout.
constexpr uint32_t kNumberOffset = 48;
constexpr uint32_t kCounterOffset = 56;

// Writes the low byte first whatever the host's byte order: 0x0102 in four bytes becomes 02 01 00
// 00. The count must not exceed 8.
void PutLittle(uint8_t* at, uint64_t value, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

SimSensorCamera::SimSensorCamera(Identity identity, uint16_t frameCountRegister)
    : SimCamera(std::move(identity)),
      frameCountRegister_(frameCountRegister),
      paced_(PacedByEnvironment()),
      born_(std::chrono::steady_clock::now()),
      picture_(ScenePictureFromEnvironment()) {}

// A register never written reads as 0, so plans see an unset size as empty.
uint16_t SimSensorCamera::fpga(uint16_t reg) const { return writtenLocked(reg).value_or(0); }

uint16_t SimSensorCamera::sensorValue(uint16_t reg) const {
  const auto it = sensor_.find(reg);
  return it == sensor_.end() ? 0 : it->second;
}

// Drops only the planned frame; the next one is planned afresh from the registers of that moment.
void SimSensorCamera::cancelFrame() { pending_.reset(); }

// Writing the frame count reloads the number of frames left. Zero also discards a frame that is
// planned but not yet delivered.
void SimSensorCamera::fpgaWritten(uint16_t reg, uint16_t value) {
  if (reg != frameCountRegister_) return;
  remaining_ = value;
  if (value == 0) cancelFrame();
}

// Six bytes each, little-endian: BA 02 00 0A 05 00 selects the bridge and writes 5 to register
// 0x0A00. An incomplete triple at the end is skipped.
void SimSensorCamera::takeTriples(const std::vector<uint8_t>& data) {
  const auto word = [&data](size_t i) { return static_cast<uint16_t>(data[i] | data[i + 1] << 8); };
  for (size_t i = 0; i + 6 <= data.size(); i += 6) {
    const uint16_t selector = word(i), reg = word(i + 2), value = word(i + 4);
    if (selector == kTripleFpga) {
      storeRegister(reg, value);
      fpgaWritten(reg, value);
    } else if (selector == kTripleSensor) {
      sensor_[reg] = value;
    }
  }
}

// A failed request changes nothing in this class, yet the model's hook still sees it.
void SimSensorCamera::onAnswered(const Request& r, int result) {
  if (result >= 0) {
    switch (r.code) {
      case kFpgaWrite:
      case kTableWrite: fpgaWritten(r.index, r.value); break;
      case kSensorWrite: sensor_[r.index] = r.value; break;
      case kHwBulk:
        if (!r.in) takeTriples(r.data);
        break;
      case kLegacyStream:
        if (r.in) break;
        streamState_ = r.value;
        if (r.value == 0) {
          cancelFrame();
          dropFramesLocked();
        }
        break;
      // Discards planned and queued frames but leaves the frame count and stream state alone, so
      // the stream goes on.
      case kFlush:
        cancelFrame();
        dropFramesLocked();
        break;
      case kStreamStart: stopped_ = false; break;
      case kStreamStop:
        stopped_ = true;
        cancelFrame();
        dropFramesLocked();
        break;
      default: break;
    }
  }
  onModelAnswered(r, result);
}

// Two independent switches: a stream start clears stopped_ but does not make up for a zero
// streamState_.
bool SimSensorCamera::flowing() const { return streamState_ != 0 && !stopped_; }

// Trailers under 68 bytes carry just the frame number at their start. Longer ones also carry a
// clock that runs from the camera's creation, not from stream start: 2000 microseconds at 100
// ticks each store 200000.
void SimSensorCamera::writeTrailer(const FramePlan& plan, uint8_t* trailer, uint32_t bytes) {
  std::fill_n(trailer, bytes, uint8_t{0});
  const uint32_t number = plan.scene.number;
  if (bytes < kLongTrailer) {
    PutLittle(trailer, number, std::min<uint32_t>(bytes, 4));
    return;
  }
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - born_).count();
  PutLittle(trailer + kNumberOffset, number, 4);
  PutLittle(trailer + kCounterOffset, static_cast<uint64_t>(double(micros) * plan.ticksPerMicro), 8);
}

std::shared_ptr<const std::vector<uint8_t>> SimSensorCamera::produceFrame() {
  if (!flowing() || remaining_ == 0) {
    pending_.reset();
    return nullptr;
  }
  const auto now = std::chrono::steady_clock::now();
  // The plan is kept between calls, so later register writes do not alter a frame that is already
  // waiting.
  if (!pending_) {
    std::optional<FramePlan> p = plan();
    if (!p || p->scene.width == 0 || p->scene.height == 0) return nullptr;
    p->scene.number = made_;
    p->scene.noise = p->scene.noise && noise_;
    pending_ = p;
    // A positive framePeriod_ overrides the model's period, but the shortest period still applies.
    const double period = std::max(kShortestPeriodMicros, framePeriod_ > 0 ? framePeriod_ : pending_->periodMicros);
    due_ = NextFrameDue(due_, now, period, framePeriod_ > 0);
  }
  if (paced_ && now < due_) return nullptr;
  FramePlan p = *pending_;
  pending_.reset();
  // An endless count is never reduced; other counts drop by one per delivered frame, not per
  // planned one.
  if (remaining_ != kEndless) --remaining_;
  ++made_;
  last_ = p.scene;
  const size_t image = p.scene.imageBytes();
  const size_t extra = size_t{p.extraRows} * p.scene.width * p.scene.bytesPerSample;
  const size_t bytes = image + extra + p.trailerBytes;
  RenderedSetup setup{p.scene, p.trailerBytes, p.extraRows};
  // The number would make every setup differ, so it is cleared here and passed to the slot lookup
  // separately.
  setup.scene.number = 0;
  bool fresh = true;
  std::shared_ptr<std::vector<uint8_t>> frame = prerendered_.slot(setup, p.scene.number, bytes, fresh);
  if (!frame) frame = std::make_shared<std::vector<uint8_t>>(bytes);
  if (fresh) {
    RenderScene(p.scene, picture_.get(), frame->data());
    finishImage(p, frame->data());
  }
  // Written even when the image is reused, since number and time change with each frame.
  writeTrailer(p, frame->data() + image + extra, p.trailerBytes);
  return frame;
}

std::optional<std::chrono::steady_clock::time_point> SimSensorCamera::frameDueLocked() const {
  // A frame is planned once it may come; without one, only a request can start it.
  if (!flowing() || remaining_ == 0 || !pending_) return std::nullopt;
  return paced_ ? due_ : std::chrono::steady_clock::now();
}

std::optional<uint16_t> SimSensorCamera::sensor(uint16_t reg) const {
  std::lock_guard lock(mutex_);
  const auto it = sensor_.find(reg);
  if (it == sensor_.end()) return std::nullopt;
  return it->second;
}

uint32_t SimSensorCamera::framesMade() const {
  std::lock_guard lock(mutex_);
  return made_;
}

std::optional<SceneFrame> SimSensorCamera::lastFrame() const {
  std::lock_guard lock(mutex_);
  return last_;
}

bool SimSensorCamera::sceneFromFile() const { return picture_ != nullptr; }

// The lock ends before signalData(), as it does in setFramePeriod().
void SimSensorCamera::setPaced(bool paced) {
  {
    std::lock_guard lock(mutex_);
    paced_ = paced;
  }
  signalData();
}

// Zero or less returns to the model's own period. A frame already planned keeps its due time.
void SimSensorCamera::setFramePeriod(double micros) {
  {
    std::lock_guard lock(mutex_);
    framePeriod_ = micros;
  }
  signalData();
}

void SimSensorCamera::setNoise(bool noise) {
  std::lock_guard lock(mutex_);
  noise_ = noise;
}

void SimSensorCamera::setTemperature(double celsius) {
  std::lock_guard lock(mutex_);
  celsius_ = celsius;
}

double SimSensorCamera::temperature() const {
  std::lock_guard lock(mutex_);
  return celsius_;
}

}  // namespace kovsim
