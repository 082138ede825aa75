// The values of a camera addressed by a short text key: model capabilities and
// defaults (QueryCapability), values read into a buffer (query_Name) and values
// written (set_Name), among them the AD-offset record in the camera EEPROM. Keys these
// do not know go on to the device's own named read and write.
//
// Threads: the caller's; no lock of the handle, and the device is not opened here.
#pragma once

#include <cstdint>
#include <span>

#include "base/status.h"

namespace kov::transport {
class Cam;
}
namespace kov::device {
class BaseImpl;
}

namespace kov::settings {

// A model capability or default by key (compared exactly); 0x80070057 for another key.
Status QueryCapability(device::BaseImpl& handle, const char* key);
Status QueryName(device::BaseImpl& handle, const char* key, void* buffer, int32_t argument);
Status SetName(device::BaseImpl& handle, const char* key, const void* data, int32_t argument);

// The AD-offset record: 20 bytes at EEPROM address 72, the payload between the start
// marker "$1A" and the end marker "#2D", zero-filled after them.
inline constexpr uint32_t kAdOffsetAddress = 72;
inline constexpr uint32_t kAdOffsetMaxPayload = 14;
Status GWrAdOffset(transport::Cam& cam, std::span<const uint8_t> payload);
Status GRdAdOffset(transport::Cam& cam, uint8_t* payload, uint32_t length);

}  // namespace kov::settings
