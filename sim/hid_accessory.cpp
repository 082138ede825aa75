#include <algorithm>

#include "kovsim/camera.h"

namespace kovsim {
namespace {

constexpr uint8_t kRegisterReport = 1;
constexpr uint8_t kRead = 12;
constexpr uint8_t kWrite = 13;
constexpr size_t kReportSize = 64;
constexpr uint16_t kFirmwareText = 0xFF01;
constexpr uint16_t kSerialText = 0xFF02;

}  // namespace

SimHidAccessory::SimHidAccessory(Identity identity) : SimDevice(std::move(identity)) {
  texts_[kFirmwareText] = "2.1.0";
  texts_[kSerialText] = "FV2206151200001234567890ABCDEFG";
}

int SimHidAccessory::hidWrite(const uint8_t* report, size_t length) {
  std::lock_guard lock(mutex_);
  if (failWrites_) return -1;
  reports_.emplace_back(report, report + length);
  if (length < 4 || report[0] != kRegisterReport) return static_cast<int>(length);
  const auto reg = static_cast<uint16_t>(report[2] << 8 | report[3]);
  if (report[1] == kWrite) {
    if (length >= 6) registers_[reg] = static_cast<uint16_t>(report[4] << 8 | report[5]);
    // A byte string to a text register replaces the text.
    if (texts_.count(reg)) {
      const auto* begin = report + 4;
      texts_[reg].assign(begin, std::find(begin, report + length, 0));
    }
  } else if (report[1] == kRead) {
    std::vector<uint8_t> reply(kReportSize, 0);
    std::copy_n(report, 4, reply.begin());
    if (const auto t = texts_.find(reg); t != texts_.end()) {
      std::copy_n(t->second.begin(), std::min<size_t>(t->second.size(), kReportSize - 4), reply.begin() + 4);
    } else {
      const uint16_t value = registers_.count(reg) ? registers_[reg] : 0;
      reply[4] = static_cast<uint8_t>(value >> 8);
      reply[5] = static_cast<uint8_t>(value);
    }
    auto due = std::chrono::steady_clock::now() + nextDelay_;
    if (!replies_.empty()) due = std::max(due, replies_.back().due);
    nextDelay_ = std::chrono::milliseconds(0);
    replies_.push_back(Pending{std::move(reply), due});
  }
  return static_cast<int>(length);
}

std::optional<std::vector<uint8_t>> SimHidAccessory::hidRead() {
  std::lock_guard lock(mutex_);
  if (replies_.empty() || replies_.front().due > std::chrono::steady_clock::now()) return std::nullopt;
  std::vector<uint8_t> report = std::move(replies_.front().report);
  replies_.erase(replies_.begin());
  return report;
}

std::optional<uint16_t> SimHidAccessory::written(uint16_t reg) const {
  std::lock_guard lock(mutex_);
  const auto it = registers_.find(reg);
  if (it == registers_.end()) return std::nullopt;
  return it->second;
}

void SimHidAccessory::setRegister(uint16_t reg, uint16_t value) {
  std::lock_guard lock(mutex_);
  registers_[reg] = value;
}

std::string SimHidAccessory::text(uint16_t reg) const {
  std::lock_guard lock(mutex_);
  const auto it = texts_.find(reg);
  return it == texts_.end() ? std::string() : it->second;
}

void SimHidAccessory::setText(uint16_t reg, std::string text) {
  std::lock_guard lock(mutex_);
  texts_[reg] = std::move(text);
}

void SimHidAccessory::delayNextReply(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  nextDelay_ = delay;
}

void SimHidAccessory::failWrites(bool fail) {
  std::lock_guard lock(mutex_);
  failWrites_ = fail;
}

std::vector<std::vector<uint8_t>> SimHidAccessory::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

}  // namespace kovsim
