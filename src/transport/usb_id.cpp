#include "transport/usb_id.h"

#include <algorithm>
#include <cstdio>

#include "base/text.h"

namespace kov::transport {

std::vector<uint8_t> PortPath(libusb_device* device) {
  std::vector<uint8_t> ports;
  for (libusb_device* at = device; ports.size() < kMaxPortDepth && libusb_get_parent(at); at = libusb_get_parent(at))
    ports.push_back(libusb_get_port_number(at));
  std::reverse(ports.begin(), ports.end());
  return ports;
}

std::string MakeUsbId(libusb_device* device, const libusb_device_descriptor& descriptor) {
  char text[32];
  std::snprintf(text, sizeof text, "%s-%04x-%04x-%hhu", "usb", descriptor.idVendor, descriptor.idProduct,
                libusb_get_bus_number(device));
  std::string id = text;
  for (uint8_t port : PortPath(device)) id += "-" + std::to_string(port);
  return id;
}

std::optional<TopologyId> ParseTopologyId(const std::string& id) {
  TopologyId t;
  uint8_t port = 0xFF;
  if (std::sscanf(id.c_str(), "tp-%hhu-%hhu-%hhu-%4hx-%4hx", &t.bus, &port, &t.address, &t.vid, &t.pid) == 5 &&
      t.vid != 0 && t.pid != 0) {
    t.port = port;
    return t;
  }
  t = TopologyId{};
  if (std::sscanf(id.c_str(), "tp-%hhu-%hhu-%4hx-%4hx", &t.bus, &t.address, &t.vid, &t.pid) == 4 && t.vid != 0 &&
      t.pid != 0)
    return t;
  return std::nullopt;
}

std::optional<std::pair<uint16_t, uint16_t>> ParseUsbPair(const std::string& id) {
  uint16_t vid = 0;
  uint16_t pid = 0;
  if (std::sscanf(id.c_str(), "usb-%4hx-%4hx", &vid, &pid) != 2 || vid == 0 || pid == 0) return std::nullopt;
  return std::pair{vid, pid};
}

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

std::string_view PathOfId(std::string_view id) {
  if (StartsWith(id, "usb-") || StartsWith(id, "hid-"))
    return id.size() > kIdPrefixLength ? id.substr(kIdPrefixLength) : std::string_view();
  return id;
}

}  // namespace kov::transport
