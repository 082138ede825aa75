/*
 * Models three accessories whose 16-bit registers are read and written by control requests: a
 * filter wheel, a light source and an update device. The wheel has no thread or timer: a write
 * records the start and length of a turn, and each later query works out from the clock whether it
 * has ended. Methods ending in Locked expect mutex_ to be held; answerModel and onAnswered call
 * them without locking, so their caller must hold it.
 */
#include <cstdlib>

#include "kovsim/accessories.h"

namespace kovsim {
namespace {

constexpr uint8_t kRead = 0x0C;
constexpr uint8_t kWrite = 0x0D;
constexpr uint8_t kStatusGood = 8;

constexpr uint16_t kReport = 1;
constexpr uint16_t kTurn = 2;
constexpr uint16_t kDirection = 3;
constexpr uint16_t kSlotCount = 4;

constexpr uint16_t kLightId = 0xFFFF;
constexpr uint16_t kLightVersion = 0xFEFF;

constexpr uint16_t kUpdaterId = 0xFF00;
constexpr uint16_t kUpdaterVersion = 0xFE00;

// The accessory read's reply: the value big-endian, then the good status.
int Reply(uint16_t v, uint8_t* data) {
  data[0] = static_cast<uint8_t>(v >> 8);
  data[1] = static_cast<uint8_t>(v);
  data[2] = kStatusGood;
  data[3] = 0;
  return 4;
}

}  // namespace

// --- The filter wheel ---

SimFilterWheel::SimFilterWheel(Identity identity) : SimCamera(std::move(identity)) {}

// Gives the target slot once the time for travel_ slots has passed, and -1 until then.
int32_t SimFilterWheel::slotLocked() const {
  if (from_ == to_ && travel_ == 0) return to_;
  const auto elapsed = std::chrono::steady_clock::now() - started_;
  if (instant_ || elapsed >= std::chrono::milliseconds(kMillisPerSlot * travel_)) return to_;
  return -1;
}

void SimFilterWheel::turnLocked(int32_t to, bool down) {
  // Until the host writes a slot count, 7 is assumed. The lower bound of 1 keeps a written 0 from
  // dividing by zero below.
  const int32_t count = std::max<int32_t>(1, writtenLocked(kSlotCount).value_or(7));
  // A turn ordered during another counts from the old target, not from a place in between. It must
  // be read before the fields below change.
  const int32_t from = slotLocked() < 0 ? to_ : slotLocked();
  from_ = from;
  to_ = to;
  down_ = down;
  // The added count keeps the remainder from going negative. From slot 1 to 5 of 7, up takes 4
  // slots; down takes (-4 % 7 + 7) % 7 = 3.
  travel_ = ((down ? from - to : to - from) % count + count) % count;
  started_ = std::chrono::steady_clock::now();
}

int SimFilterWheel::answerModel(const ControlSetup& setup, uint8_t* data) {
  // Reply fills four bytes, so a shorter buffer has to be refused here.
  if (setup.request != kRead || !setup.in() || setup.length < 4) return LIBUSB_ERROR_PIPE;
  if (setup.index != kReport) return Reply(writtenLocked(setup.index).value_or(0), data);
  const int32_t s = slotLocked();
  // The slot sits in the high byte: slot 3 reads as 0x0300, and a turning wheel as 0xFFFF.
  return Reply(s < 0 ? 0xFFFF : static_cast<uint16_t>(s << 8), data);
}

// Motion starts only after a write has succeeded. The direction register is read at that moment,
// so the host must write it before the turn.
void SimFilterWheel::onAnswered(const Request& r, int result) {
  if (result < 0 || r.code != kWrite) return;
  if (r.index == kReport && r.value == 1) turnLocked(0, false);
  if (r.index == kTurn) turnLocked(r.value, (writtenLocked(kDirection).value_or(0) & 1) != 0);
}

int32_t SimFilterWheel::slot() const {
  std::lock_guard lock(mutex_);
  return slotLocked();
}

// Leaves the locking to slot(); taking mutex_ here as well would lock it twice.
bool SimFilterWheel::turning() const { return slot() < 0; }

// Gives 0 until a count is written, unlike the 7 that turnLocked assumes.
int32_t SimFilterWheel::slotCount() const {
  std::lock_guard lock(mutex_);
  return writtenLocked(kSlotCount).value_or(0);
}

int32_t SimFilterWheel::lastTravel() const {
  std::lock_guard lock(mutex_);
  return travel_;
}

// Also ends a turn in progress, since slotLocked tests the flag at each query.
void SimFilterWheel::setInstant(bool instant) {
  std::lock_guard lock(mutex_);
  instant_ = instant;
}

// --- The light source ---

SimLightSource::SimLightSource(Identity identity) : SimCamera(std::move(identity)) {}

void SimLightSource::setBoardId(uint16_t id) {
  std::lock_guard lock(mutex_);
  boardId_ = id;
}

int SimLightSource::answerModel(const ControlSetup& setup, uint8_t* data) {
  if (setup.request != kRead || !setup.in() || setup.length < 4) return LIBUSB_ERROR_PIPE;
  // Id and version are answered ahead of the written values, so host writes to these two registers
  // don't change what is read.
  if (setup.index == kLightId) return Reply(boardId_, data);
  if (setup.index == kLightVersion) return Reply(kVersion, data);
  return Reply(writtenLocked(setup.index).value_or(0), data);
}

// --- The update device ---

SimUpdater::SimUpdater(Identity identity) : SimCamera(std::move(identity)) {
  setRegister(kUpdaterId, kBoardId);
  setRegister(kUpdaterVersion, kVersion);
}

}  // namespace kovsim
