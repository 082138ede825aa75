// A bounded reader over bytes that came from outside (a device, a file). A read past
// the end fails the reader and reads nothing; later reads answer empty or zero, so a
// parser tests ok() once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kov {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  std::span<const uint8_t> bytes(size_t count) {
    if (failed_ || count > bytes_.size() - pos_) {
      failed_ = true;
      return {};
    }
    const auto out = bytes_.subspan(pos_, count);
    pos_ += count;
    return out;
  }

  uint8_t u8() {
    const auto b = bytes(1);
    return b.empty() ? 0 : b[0];
  }

  uint16_t u16le() {
    const auto b = bytes(2);
    return b.empty() ? 0 : static_cast<uint16_t>(b[0] | b[1] << 8);
  }

  uint32_t u32le() {
    const auto b = bytes(4);
    if (b.empty()) return 0;
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  }

  bool ok() const { return !failed_; }
  size_t remaining() const { return failed_ ? 0 : bytes_.size() - pos_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace kov
