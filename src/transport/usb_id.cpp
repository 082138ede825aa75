/*
 * Builds ids from libusb devices and takes id texts apart again. The "usb-", "hid-" and "tp-"
 * parsers run an IdReader over the text field by field and check it once at the end, through its
 * ok(). Port paths are handled apart: PathOfId cuts the path out of an id and ParsePortAddress
 * splits it into a bus and ports, in the same root-to-device order that PortPath yields.
 */
#include "transport/usb_id.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "base/text.h"

namespace kov::transport {
namespace {

// Reads the fields of an id from the left, like a scan format of literals, decimal
// bytes and hexadecimal words; any mismatch fails the reader, and it never reads
// past the end of the text.
class IdReader {
 public:
  explicit IdReader(std::string_view text) : text_(text) {}

  bool literal(std::string_view word) {
    // Failure sticks: every later read fails too and the number readers return 0, so callers can
    // read all fields and test ok() once.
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
    // Thus 300 gives 44, and a saturated run gives 255.
    return static_cast<uint8_t>(value);
  }

  // One to four hexadecimal digits.
  uint16_t hexWord() {
    uint16_t value = 0;
    size_t n = 0;
    // Stops after four digits and leaves a fifth for the next literal to reject, if one follows.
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

// A vendor or product id of 0 counts as unread even when the text has the right form.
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

}  // namespace

// Climbs from the device to the root hub, which has no parent and adds no port, then turns the
// list round. Call it while the device list is still held, since libusb vouches for parents only
// until that list is freed.
std::vector<uint8_t> PortPath(libusb_device* device) {
  std::vector<uint8_t> ports;
  for (libusb_device* at = device; ports.size() < kMaxPortDepth && libusb_get_parent(at); at = libusb_get_parent(at))
    ports.push_back(libusb_get_port_number(at));
  std::reverse(ports.begin(), ports.end());
  return ports;
}

// A device 1234:abcd on bus 1, behind port 2 and then port 3, becomes "usb-1234-abcd-1-2-3".
// OpenById compares this text whole, so a change of case or padding would stop stored ids from
// matching.
std::string MakeUsbId(libusb_device* device, const libusb_device_descriptor& descriptor) {
  char text[32];
  std::snprintf(text, sizeof text, "%s-%04x-%04x-%hhu", "usb", descriptor.idVendor, descriptor.idProduct,
                libusb_get_bus_number(device));
  std::string id = text;
  for (uint8_t port : PortPath(device)) id += "-" + std::to_string(port);
  return id;
}

std::optional<UsbIds> ParseUsbIds(std::string_view id) {
  if (StartsWith(id, "usb-")) return ReadPair(id, "usb-");
  if (StartsWith(id, "hid-")) return ReadPair(id, "hid-");
  if (StartsWith(id, "tp-")) {
    if (auto t = ParseTopologyId(std::string(id))) return UsbIds{t->vid, t->pid};
  }
  return std::nullopt;
}

std::optional<TopologyId> ParseTopologyId(const std::string& id) {
  // "tp-bus-port-address-vvvv-pppp", else "tp-bus-address-vvvv-pppp".
  for (const bool withPort : {true, false}) {
    // Each form needs a fresh reader, as a failed one stays failed. The longer form goes first
    // because trailing text is ignored: "tp-1-2-5-1234-5678" read as the short form would pass
    // with vendor 0x0005 and product 0x1234. A short id fails the long form for want of a last
    // field.
    IdReader r{id};
    TopologyId t;
    r.literal("tp-");
    t.bus = r.decimalByte();
    r.literal("-");
    if (withPort) {
      t.port = r.decimalByte();
      r.literal("-");
    }
    t.address = r.decimalByte();
    r.literal("-");
    t.vid = r.hexWord();
    r.literal("-");
    t.pid = r.hexWord();
    if (r.ok() && t.vid != 0 && t.pid != 0) return t;
  }
  return std::nullopt;
}

std::optional<std::pair<uint16_t, uint16_t>> ParseUsbPair(const std::string& id) {
  const auto ids = ReadPair(id, "usb-");
  if (!ids) return std::nullopt;
  return std::pair{ids->vid, ids->pid};
}

// "1-4-2" gives bus 1 and ports 4 and 2. Numbers wrap to a byte, and a dash followed by no digit
// counts as port 0, except at the very end, where it is ignored.
std::optional<PortAddress> ParsePortAddress(std::string_view path) {
  if (path.empty()) return std::nullopt;
  // Decimal numbers as atoi reads them: digits from the start, none is 0.
  const auto number = [&](size_t at) {
    unsigned value = 0;
    for (; at < path.size() && path[at] >= '0' && path[at] <= '9'; ++at) value = value * 10 + unsigned(path[at] - '0');
    return static_cast<uint8_t>(value);
  };
  PortAddress out;
  out.bus = number(0);
  for (size_t i = 0; i + 1 < path.size() && out.ports.size() < kMaxPortDepth; ++i)
    if (path[i] == '-') out.ports.push_back(number(i + 1));
  if (out.ports.empty()) return std::nullopt;
  return out;
}

// "usb-1234-abcd-1-4-2" yields "1-4-2", the form ParsePortAddress takes.
std::string_view PathOfId(std::string_view id) {
  if (StartsWith(id, "usb-") || StartsWith(id, "hid-"))
    return id.size() > kIdPrefixLength ? id.substr(kIdPrefixLength) : std::string_view();
  return id;
}

}  // namespace kov::transport
