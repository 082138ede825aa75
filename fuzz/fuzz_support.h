// What the fuzz targets share: a bounded reader of the fuzzer's bytes that the
// targets split into fields, and the scratch folder that file readers use.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kov::fuzz {

// Takes fields off the front of the input; past the end it gives zeros and empty
// spans, so that every input decodes to something.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(data, size) {}

  uint8_t u8() {
    if (rest_.empty()) return 0;
    const uint8_t v = rest_[0];
    rest_ = rest_.subspan(1);
    return v;
  }
  uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
  uint32_t u32() { return u16() | uint32_t{u16()} << 16; }
  std::span<const uint8_t> bytes(size_t n) {
    n = std::min(n, rest_.size());
    const auto head = rest_.first(n);
    rest_ = rest_.subspan(n);
    return head;
  }
  // Text up to the next zero byte (which is taken too), or the rest.
  std::string_view text() {
    const auto zero = std::find(rest_.begin(), rest_.end(), uint8_t{0});
    const size_t n = static_cast<size_t>(zero - rest_.begin());
    const auto head = bytes(n);
    u8();
    return {reinterpret_cast<const char*>(head.data()), head.size()};
  }
  std::span<const uint8_t> rest() {
    const auto all = rest_;
    rest_ = {};
    return all;
  }
  bool empty() const { return rest_.empty(); }

 private:
  std::span<const uint8_t> rest_;
};

// A folder of this process's own, made at the first call and removed when the
// process ends.
inline const std::filesystem::path& ScratchFolder() {
  // Never destroyed, so that the removal at exit can still name it.
  static const auto* folder = [] {
    auto* p =
        new std::filesystem::path(std::filesystem::temp_directory_path() / ("kov-fuzz-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*p);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchFolder(), ignored);
    });
    return p;
  }();
  return *folder;
}

// Fails the run: the fuzzer reports the input that reached it.
[[noreturn]] inline void Broken() { std::abort(); }

}  // namespace kov::fuzz
