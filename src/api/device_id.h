// Device ids as enumeration writes them and open and the by-id operations read them:
// "usb-VVVV-PPPP-bus[-port...]", "hid-VVVV-PPPP-path" and the topology forms
// "tp-a-b-c-VVVV-PPPP" and "tp-a-b-VVVV-PPPP".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "transport/usb_id.h"

namespace kov::api {

using UsbIds = transport::UsbIds;

// The vendor and product id of an id in one of the forms above, when both are read
// and neither is 0. Each id field takes up to four hexadecimal digits; what follows
// the product id is not looked at.
std::optional<UsbIds> ParseUsbIds(std::string_view id);

// The camera id of an open id: "" for null or empty; else without a leading "!",
// "$", "%" or "@" and cut before the first ";".
std::string NormalizeCamId(const char* id);

}  // namespace kov::api
