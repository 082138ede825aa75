// The KOVALINDER_SIM list: "115a,16c4" or "04b4:00e1,115a". A bare id is a product
// of vendor 0547; hex digits take an optional "0x".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kovsim {

struct DeviceIds {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  bool operator==(const DeviceIds&) const = default;
};

// The entries in order. Empty entries are skipped; malformed ones go to `rejected`.
std::vector<DeviceIds> ParseDeviceList(std::string_view text, std::vector<std::string>* rejected = nullptr);

}  // namespace kovsim
