#include "api/device_id.h"

#include <limits>

#include "base/text.h"

namespace kov::api {
namespace {

// Reads the fields of an id from the left, like a scan format of literals, decimal
// bytes and hexadecimal words; any mismatch fails the reader, and it never reads
// past the end of the text.
class IdReader {
 public:
  explicit IdReader(std::string_view text) : text_(text) {}

  bool literal(std::string_view word) {
    if (!ok_ || !StartsWith(text_.substr(pos_), word)) return ok_ = false;
    pos_ += word.size();
    return true;
  }

  // A run of decimal digits, kept modulo 256 as an unsigned byte conversion does
  // (a run too long for 64 bits saturates first).
  uint8_t decimalByte() {
    uint64_t value = 0;
    const size_t start = pos_;
    for (; ok_ && pos_ < text_.size() && IsDecimal(text_[pos_]); ++pos_) {
      const unsigned digit = static_cast<unsigned>(text_[pos_] - '0');
      value = value > (std::numeric_limits<uint64_t>::max() - digit) / 10 ? std::numeric_limits<uint64_t>::max()
                                                                          : value * 10 + digit;
    }
    if (pos_ == start) ok_ = false;
    return static_cast<uint8_t>(value);
  }

  // One to four hexadecimal digits.
  uint16_t hexWord() {
    uint16_t value = 0;
    size_t n = 0;
    for (; ok_ && n < 4 && pos_ < text_.size(); ++n, ++pos_) {
      const int digit = HexValue(text_[pos_]);
      if (digit < 0) break;
      value = static_cast<uint16_t>(value << 4 | digit);
    }
    if (n == 0) ok_ = false;
    return value;
  }

  bool ok() const { return ok_; }

 private:
  static bool IsDecimal(char c) { return c >= '0' && c <= '9'; }
  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::string_view text_;
  size_t pos_ = 0;
  bool ok_ = true;
};

std::optional<UsbIds> Accept(const IdReader& reader, UsbIds ids) {
  if (!reader.ok() || ids.vid == 0 || ids.pid == 0) return std::nullopt;
  return ids;
}

// "<prefix>VVVV-PPPP"
std::optional<UsbIds> ReadPair(std::string_view id, std::string_view prefix) {
  IdReader r{id};
  UsbIds ids;
  r.literal(prefix);
  ids.vid = r.hexWord();
  r.literal("-");
  ids.pid = r.hexWord();
  return Accept(r, ids);
}

// "tp-" followed by `positions` decimal numbers, then "VVVV-PPPP".
std::optional<UsbIds> ReadTopology(std::string_view id, int positions) {
  IdReader r{id};
  UsbIds ids;
  r.literal("tp-");
  for (int i = 0; i < positions; ++i) {
    r.decimalByte();
    r.literal("-");
  }
  ids.vid = r.hexWord();
  r.literal("-");
  ids.pid = r.hexWord();
  return Accept(r, ids);
}

}  // namespace

std::optional<UsbIds> ParseUsbIds(std::string_view id) {
  if (StartsWith(id, "usb-")) return ReadPair(id, "usb-");
  if (StartsWith(id, "hid-")) return ReadPair(id, "hid-");
  if (StartsWith(id, "tp-")) {
    if (auto ids = ReadTopology(id, 3)) return ids;
    return ReadTopology(id, 2);
  }
  return std::nullopt;
}

std::string NormalizeCamId(const char* id) {
  if (id == nullptr || *id == '\0') return {};
  std::string_view text{id};
  if (text.front() == '!' || text.front() == '$' || text.front() == '%' || text.front() == '@') text.remove_prefix(1);
  return std::string{text.substr(0, text.find(';'))};
}

}  // namespace kov::api
