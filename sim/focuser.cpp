/*
 * Models a focuser whose motor position is computed from the clock instead of being stepped.
 * Writes reach onAnswered, which sets the start, target and start time of a move; reads go through
 * answerModel to registerLocked, which derives live values from these. The setters let a test
 * choose the temperature source, fail a read or skip the travel time. The Locked methods,
 * answerModel and onAnswered need mutex_ held by their caller. MakeAccessory, at the end, maps
 * product ids to the accessory models.
 */
#include <algorithm>
#include <cmath>

#include "kovsim/accessories.h"

namespace kovsim {
namespace {

constexpr uint8_t kRead = 0x0C;
constexpr uint8_t kWrite = 0x0D;
constexpr uint8_t kStatusGood = 8;

constexpr uint16_t kSelect = 0;
constexpr uint16_t kPosition = 1;
constexpr uint16_t kMotor = 2;
constexpr uint16_t kSteps = 3;
constexpr uint16_t kDirection = 4;
constexpr uint16_t kDigital = 9;
constexpr uint16_t kNtc = 16;
constexpr uint16_t kCounter = 0xFF00;

}  // namespace

SimFocuser::SimFocuser(Identity identity) : SimCamera(std::move(identity)) {}

// Interpolates between from_ and to_, dropping fractions of a step: from 1000 towards 400 with
// 250.7 steps travelled gives 750. running_ stays true after arrival, so tests for motion also
// compare the position with to_.
int32_t SimFocuser::positionLocked() const {
  if (!running_) return to_;
  const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count();
  // 1e18 exceeds any span, so an instant move returns at the target and this value never reaches
  // the cast to int32_t.
  const double travelled = instant_ ? 1e18 : elapsed * kStepsPerMilli;
  const double span = std::abs(double(to_ - from_));
  if (travelled >= span) return to_;
  return from_ + (to_ > from_ ? 1 : -1) * static_cast<int32_t>(travelled);
}

uint16_t SimFocuser::registerLocked(uint16_t reg) const {
  switch (reg) {
    case kSelect: return ntc_ ? 1 : 0;
    case kPosition: return static_cast<uint16_t>(positionLocked());
    case kMotor: return running_ && positionLocked() != to_ ? 1 : 0;
    case kDigital: {
      // Eighths of a degree in the upper 11 bits: 21.5 gives 172, then 172 << 5 = 0x1580. For -1
      // the eighths are 0xFFF8 and the result is 0xFF00.
      const auto eighths = static_cast<int16_t>(std::lround(celsius_ * 8));
      return static_cast<uint16_t>(static_cast<uint16_t>(eighths) << 5);
    }
    case kNtc: return ntc_.value_or(0);
    default: return writtenLocked(reg).value_or(0);
  }
}

int SimFocuser::answerModel(const ControlSetup& setup, uint8_t* data) {
  if (setup.request != kRead || !setup.in() || setup.length < 4) return LIBUSB_ERROR_PIPE;
  // Fails one read of the chosen register, then disarms, so a retry succeeds. A malformed request
  // is refused earlier and doesn't use it up.
  if (failing_ && *failing_ == setup.index) {
    failing_.reset();
    return LIBUSB_ERROR_IO;
  }
  const uint16_t v = registerLocked(setup.index);
  data[0] = static_cast<uint8_t>(v >> 8);
  data[1] = static_cast<uint8_t>(v);
  data[2] = kStatusGood;
  data[3] = 0;
  return 4;
}

void SimFocuser::onAnswered(const Request& r, int result) {
  if (result < 0 || r.code != kWrite) return;
  switch (r.index) {
    case kCounter:
      running_ = false;
      // Writing the counter redefines the current position without travel; equal ends leave no
      // move to finish.
      from_ = to_ = r.value;
      break;
    case kMotor:
      if (r.value == 1) {
        const int32_t now = positionLocked();
        // Bit 0 of the value written to kNtc flips the direction, so 1 and 1 cancel out. Reads of
        // that register give ntc_ instead, hence writtenLocked here.
        const uint16_t direction = writtenLocked(kDirection).value_or(0) ^ (writtenLocked(kNtc).value_or(0) & 1);
        const int32_t steps = writtenLocked(kSteps).value_or(0);
        from_ = now;
        // The target stays in the 16-bit range: 300 steps back from 100 end at 0, not at -200.
        to_ = std::clamp(now + (direction ? -steps : steps), 0, 65535);
        started_ = std::chrono::steady_clock::now();
        running_ = true;
      } else {
        // The position must be taken while running_ is still true; afterwards positionLocked would
        // return the old target and the motor would seem to jump there.
        from_ = to_ = positionLocked();
        running_ = false;
      }
      break;
    default: break;
  }
}

int32_t SimFocuser::position() const {
  std::lock_guard lock(mutex_);
  return positionLocked();
}

bool SimFocuser::moving() const {
  std::lock_guard lock(mutex_);
  return running_ && positionLocked() != to_;
}

// Dropping the NTC value makes kSelect read 0 again; setNtc makes it read 1.
void SimFocuser::setDigitalTemperature(double celsius) {
  std::lock_guard lock(mutex_);
  celsius_ = celsius;
  ntc_.reset();
}

void SimFocuser::setNtc(uint16_t adc) {
  std::lock_guard lock(mutex_);
  ntc_ = adc;
}

void SimFocuser::failRead(uint16_t reg) {
  std::lock_guard lock(mutex_);
  failing_ = reg;
}

void SimFocuser::setInstant(bool instant) {
  std::lock_guard lock(mutex_);
  instant_ = instant;
}

// Moves identity out only for a matching product. On null it is untouched, and the caller can
// offer it to the next maker.
std::shared_ptr<SimCamera> MakeAccessory(uint16_t productId, Identity& identity) {
  if (productId == SimFocuser::kProduct) return std::make_shared<SimFocuser>(std::move(identity));
  if (productId == SimFilterWheel::kProduct) return std::make_shared<SimFilterWheel>(std::move(identity));
  if (productId == SimLightSource::kProduct) return std::make_shared<SimLightSource>(std::move(identity));
  if (productId == SimUpdater::kProduct) return std::make_shared<SimUpdater>(std::move(identity));
  return nullptr;
}

}  // namespace kovsim
