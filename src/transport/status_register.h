// The register read that answers with a status byte: request 0x0C, the register in
// the index, four bytes back (the value big-endian, then the status, 8 for success).
// The bridge of the sensor-port camera and the accessories read their registers so.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "transport/cusb.h"

namespace kov::transport {

inline constexpr uint8_t kStatusRegisterRead = 0x0C;

// Reads a register into `value`: the request's failure, 0x80004005 for a short reply
// or a bad status byte (which is logged; the byte is not checked while the device's
// transfer-mode byte is set), else 0. `value` is left alone on failure.
Status ReadStatusRegister(CUsb& usb, uint16_t reg, uint16_t& value);

}  // namespace kov::transport
