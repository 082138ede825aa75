/*
 * Models a focuser that is driven by 64-byte HID reports. hidWrite decodes a report and either
 * changes a register or text, or queues a reply that hidRead hands out once it is due. The motor's
 * position is worked out from the clock at each query, as no thread moves it. When StateFolder
 * names a folder, registers and position are saved after write commands and loaded again by the
 * constructor. mutex_ guards the state that tests and the bus share, and the Locked methods expect
 * it to be held.
 */
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "kovsim/camera.h"
#include "trace.h"

namespace kovsim {
namespace {

constexpr uint8_t kRegisterReport = 1;
constexpr uint8_t kRead = 12;
constexpr uint8_t kWrite = 13;
constexpr size_t kReportSize = 64;
constexpr uint16_t kFirmwareText = 0xFF01;
constexpr uint16_t kSerialText = 0xFF02;

// The focuser's registers.
constexpr uint16_t kPosition = 1;
constexpr uint16_t kMotor = 2;
constexpr uint16_t kSteps = 3;
constexpr uint16_t kDirection = 4;
constexpr uint16_t kReserved = 5;
constexpr uint16_t kMaxPosition = 8;
constexpr uint16_t kThermometer = 9;
constexpr uint16_t kReverse = 16;
constexpr uint16_t kReverseRead = 18;
constexpr uint16_t kFlag0Clear = 21;
constexpr uint16_t kMoving = 32;
constexpr uint16_t kFlag0 = 33;
constexpr uint16_t kCounter = 0xFF00;

// A setting's write register and the register it reads back from.
constexpr std::pair<uint16_t, uint16_t> kMirrors[] = {{19, 34}, {20, 35}, {22, 36}};

// Numbers devices with the same ids from 0 in order of creation, so that two of one model get
// separate state files. The key joins both ids: 0x0547 and 0x16C4 make 0x054716C4.
int Ordinal(uint16_t vendorId, uint16_t productId) {
  static std::mutex mutex;
  static std::map<uint32_t, int> count;
  std::lock_guard lock(mutex);
  return count[uint32_t{vendorId} << 16 | productId]++;
}

}  // namespace

SimHidAccessory::SimHidAccessory(Identity identity) : SimDevice(std::move(identity)) {
  texts_[kFirmwareText] = "2.1.0";
  texts_[kSerialText] = "FV2206151200001234567890ABCDEFG";
  // A focuser as it leaves the factory.
  registers_ = {{kMaxPosition, 60000}, {34, 1000}, {35, 100}, {36, 0}, {kReserved, 100}, {kThermometer, 2150}};
  char name[32];
  // The first such device is named "0547-16c4-0". Creating devices in the same order in the next
  // run finds the same files.
  std::snprintf(name, sizeof name, "%04x-%04x-%d", vendorId(), productId(), Ordinal(vendorId(), productId()));
  stateName_ = name;
  // Comes last: it needs stateName_, and saved values must replace the factory ones.
  load();
}

// Whole steps only, so a move towards a lower target rounds to the side it started from. Before a
// first move, and after a stop, to_ is the position.
int32_t SimHidAccessory::positionLocked() const {
  if (!running_) return to_;
  const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count();
  const double travelled = instant_ ? 1e18 : elapsed * kStepsPerMilli;
  if (travelled >= std::abs(double(to_ - from_))) return to_;
  return from_ + (to_ > from_ ? 1 : -1) * static_cast<int32_t>(travelled);
}

uint16_t SimHidAccessory::valueLocked(uint16_t reg) const {
  if (reg == kPosition) return static_cast<uint16_t>(positionLocked());
  // Computed only while running_ is set; otherwise the stored value is read, which lets
  // setRegister choose it.
  if (reg == kMoving && running_) return positionLocked() != to_ ? 1 : 0;
  const auto it = registers_.find(reg);
  return it == registers_.end() ? 0 : it->second;
}

void SimHidAccessory::writeLocked(uint16_t reg, uint16_t value) {
  // Stored before the effects below, so registers without any special handling still read back
  // what was written.
  registers_[reg] = value;
  switch (reg) {
    case kCounter:
      running_ = false;
      from_ = to_ = value;
      break;
    case kMotor:
      if (value == 1) {
        // A start during a move goes on from the place reached so far, so this has to be read
        // before from_ and to_ change.
        const int32_t now = positionLocked();
        // Only bit 0 of each register counts: direction 1 with reverse 1 gives 0, a move upwards.
        const uint16_t direction = (registers_[kDirection] ^ registers_[kReverse]) & 1;
        const int32_t steps = registers_[kSteps];
        from_ = now;
        to_ = std::clamp(now + (direction ? -steps : steps), 0, 65535);
        started_ = std::chrono::steady_clock::now();
        running_ = true;
      } else {
        // Read before running_ is cleared, or the old target would come back in place of the
        // stopping point.
        from_ = to_ = positionLocked();
        running_ = false;
      }
      break;
    case kReverse: registers_[kReverseRead] = value; break;
    case kFlag0Clear:
      // Only writing 0 clears the flag; other values are stored and leave it alone.
      if (value == 0) registers_[kFlag0] = 0;
      break;
    default:
      for (const auto& [write, read] : kMirrors)
        if (reg == write) registers_[read] = value;
      break;
  }
}

// Layout: report id, command, register and value, both high byte first. Reports too short or with
// another id are recorded and accepted without effect, while a forced failure returns before
// recording. The return value only says that the report was taken; read results come through
// hidRead.
int SimHidAccessory::hidWrite(const uint8_t* report, size_t length) {
  std::lock_guard lock(mutex_);
  if (failWrites_) return -1;
  reports_.emplace_back(report, report + length);
  if (length < 4 || report[0] != kRegisterReport) return static_cast<int>(length);
  const auto reg = static_cast<uint16_t>(report[2] << 8 | report[3]);
  if (report[1] == kWrite) {
    // A byte string to a text register replaces the text.
    if (texts_.count(reg)) {
      const auto* begin = report + 4;
      // The text ends at the first zero byte, or at the end of the report if there is none.
      texts_[reg].assign(begin, std::find(begin, report + length, 0));
    } else if (length >= 6) {
      writeLocked(reg, static_cast<uint16_t>(report[4] << 8 | report[5]));
    }
    save();
  } else if (report[1] == kRead) {
    // Swallows the reply to one read and still reports success, so the host sees a device that
    // stays silent.
    if (dropping_ == reg) {
      dropping_.reset();
      return static_cast<int>(length);
    }
    std::vector<uint8_t> reply(kReportSize, 0);
    // The reply repeats the id, command and register, which lets the host match it to its request.
    std::copy_n(report, 4, reply.begin());
    if (const auto t = texts_.find(reg); t != texts_.end()) {
      // At most 60 characters fit after the four header bytes; the rest of a longer text is cut
      // and a shorter one is padded with zeros.
      std::copy_n(t->second.begin(), std::min<size_t>(t->second.size(), kReportSize - 4), reply.begin() + 4);
    } else {
      const uint16_t value = valueLocked(reg);
      reply[4] = static_cast<uint8_t>(value >> 8);
      reply[5] = static_cast<uint8_t>(value);
    }
    auto due = std::chrono::steady_clock::now() + nextDelay_;
    // Never due before the reply ahead of it. After one delayed by 50 ms, an undelayed one waits
    // too, which keeps the queue in request order.
    if (!replies_.empty()) due = std::max(due, replies_.back().due);
    nextDelay_ = std::chrono::milliseconds(0);
    replies_.push_back(Pending{std::move(reply), due});
  }
  return static_cast<int>(length);
}

// Doesn't wait: it returns nothing when the queue is empty or its front is not yet due. Looking at
// the front alone is enough because due times never decrease.
std::optional<std::vector<uint8_t>> SimHidAccessory::hidRead() {
  std::lock_guard lock(mutex_);
  if (replies_.empty() || replies_.front().due > std::chrono::steady_clock::now()) return std::nullopt;
  std::vector<uint8_t> report = std::move(replies_.front().report);
  replies_.erase(replies_.begin());
  return report;
}

// The registers and the counter, as pairs of little-endian words; the motor's
// target stands for the counter, since a move ends before power goes.
void SimHidAccessory::save() const {
  // Without a folder nothing is kept between runs.
  const std::string dir = StateFolder();
  if (dir.empty()) return;
  std::vector<uint8_t> bytes;
  auto put = [&](uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  };
  // Motor and moving state are left out, so a loaded device is at rest. A pair such as register 19
  // with value 500 is stored as 13 00 F4 01.
  for (const auto& [reg, value] : registers_)
    if (reg != kMotor && reg != kMoving) put(reg), put(value);
  // Written after the loop because registers_ may hold an older counter value; load applies pairs
  // in order and the last one wins.
  put(kCounter), put(static_cast<uint16_t>(to_));
  const std::string path = dir + "/" + stateName_ + ".registers";
  // The file is written under another name and then renamed over the old one, so a failed write
  // leaves the previous state in place. The inner block closes the stream before the rename.
  const std::string aside = path + ".new";
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return;
  }
  std::rename(aside.c_str(), path.c_str());
}

void SimHidAccessory::load() {
  const std::string dir = StateFolder();
  if (dir.empty()) return;
  std::ifstream in(dir + "/" + stateName_ + ".registers", std::ios::binary);
  if (!in) return;
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An incomplete pair at the end is ignored.
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    const auto reg = static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8);
    const auto value = static_cast<uint16_t>(bytes[i + 2] | bytes[i + 3] << 8);
    // Set directly, not through writeLocked, which could start the motor. Read-back registers need
    // no mirroring, as they were saved themselves.
    registers_[reg] = value;
    if (reg == kCounter) from_ = to_ = value;
  }
}

// Gives the stored value, and nothing for a register that was never set. It doesn't compute live
// ones, so use position() for the motor.
std::optional<uint16_t> SimHidAccessory::written(uint16_t reg) const {
  std::lock_guard lock(mutex_);
  const auto it = registers_.find(reg);
  if (it == registers_.end()) return std::nullopt;
  return it->second;
}

// Bypasses writeLocked: no motor start, no mirroring and no save. Setting the position also stops
// a move and places the motor there.
void SimHidAccessory::setRegister(uint16_t reg, uint16_t value) {
  std::lock_guard lock(mutex_);
  registers_[reg] = value;
  if (reg == kPosition) {
    running_ = false;
    from_ = to_ = value;
  }
}

std::string SimHidAccessory::text(uint16_t reg) const {
  std::lock_guard lock(mutex_);
  const auto it = texts_.find(reg);
  return it == texts_.end() ? std::string() : it->second;
}

// Not written to the state file, which holds registers only.
void SimHidAccessory::setText(uint16_t reg, std::string text) {
  std::lock_guard lock(mutex_);
  texts_[reg] = std::move(text);
}

// Applies to the next queued reply and is then reset; a dropped reply doesn't use it up.
void SimHidAccessory::delayNextReply(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  nextDelay_ = delay;
}

// Stays in force until called with false, unlike dropReply, which works once.
void SimHidAccessory::failWrites(bool fail) {
  std::lock_guard lock(mutex_);
  failWrites_ = fail;
}

void SimHidAccessory::dropReply(uint16_t reg) {
  std::lock_guard lock(mutex_);
  dropping_ = reg;
}

// Returns a copy, so the caller can look through it while further reports arrive.
std::vector<std::vector<uint8_t>> SimHidAccessory::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

void SimHidAccessory::clearReports() {
  std::lock_guard lock(mutex_);
  reports_.clear();
}

int32_t SimHidAccessory::position() const {
  std::lock_guard lock(mutex_);
  return positionLocked();
}

// running_ alone isn't enough, as it stays set after the target is reached.
bool SimHidAccessory::moving() const {
  std::lock_guard lock(mutex_);
  return running_ && positionLocked() != to_;
}

// Takes effect on a move in progress too: the next query finds it at its target.
void SimHidAccessory::setInstant(bool instant) {
  std::lock_guard lock(mutex_);
  instant_ = instant;
}

}  // namespace kovsim
