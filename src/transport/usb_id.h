// Device ids at the USB level: the id that enumeration gives a libusb device, the
// fields of the topology forms, and the port path of an id.
#pragma once

#include <libusb-1.0/libusb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kov::transport {

inline constexpr size_t kMaxPortDepth = 16;
// "usb-" or "hid-", the vendor and product id and their dashes.
inline constexpr size_t kIdPrefixLength = 14;

// "usb-vvvv-pppp-b" and "-p" for each port from the root hub down to the device.
std::string MakeUsbId(libusb_device* device, const libusb_device_descriptor& descriptor);

// The ports of a device from the root hub down (empty for a device on the root).
std::vector<uint8_t> PortPath(libusb_device* device);

// What a topology id names: "tp-bus-port-address-vvvv-pppp" or "tp-bus-address-vvvv-pppp".
struct TopologyId {
  uint8_t bus = 0xFF;
  std::optional<uint8_t> port;  // only in the five-field form
  uint8_t address = 0xFF;
  uint16_t vid = 0;
  uint16_t pid = 0;
};
std::optional<TopologyId> ParseTopologyId(const std::string& id);

// The vendor and product id of a "usb-", "hid-" or "tp-" id, when both are read and
// neither is 0. Each id field takes up to four hexadecimal digits; what follows the
// product id is not looked at. The one parser of ids: it never reads past the text.
struct UsbIds {
  uint16_t vid = 0;
  uint16_t pid = 0;
};
std::optional<UsbIds> ParseUsbIds(std::string_view id);

// "usb-vvvv-pppp...": both ids, each nonzero.
std::optional<std::pair<uint16_t, uint16_t>> ParseUsbPair(const std::string& id);

// A hub path "bus-port-port...": the bus and at most 16 ports. Nothing when the text
// is empty or has no port.
struct PortAddress {
  uint8_t bus = 0;
  std::vector<uint8_t> ports;
};
std::optional<PortAddress> ParsePortAddress(std::string_view path);

// The path part of an id for the port switch: after the 14 characters of a "usb-"
// or "hid-" id (empty when the id is shorter), else the whole id.
std::string_view PathOfId(std::string_view id);

}  // namespace kov::transport
