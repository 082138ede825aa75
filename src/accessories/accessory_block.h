// The settings block that the first focuser and the filter wheel keep at the start of
// their own EEPROM: "XW", a record type, the compressed length (little-endian) and
// the record compressed as one bzip2 stream.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/status.h"

namespace kov::transport {
class Cam;
}

namespace kov::accessories {

inline constexpr uint8_t kWheelRecord = 1;
inline constexpr uint8_t kFocuserRecord = 2;

struct AccessoryCfgRecord {
  uint8_t type = 0;            // 0: nothing valid was read
  std::vector<uint8_t> bytes;  // the decompressed record
};

// Reads the block; a missing, foreign, short or corrupt block gives the empty record.
AccessoryCfgRecord LoadEEPROMCfg(transport::Cam& device);

// Writes the block: compressed into at most `compressedLimit` bytes, header and data
// in one EEPROM write at address 0. The failure of the compression (0x8007000E) or of
// the write is answered; nothing is written when the compression fails.
Status SaveEEPROMCfg(transport::Cam& device, std::span<const uint8_t> record, uint8_t type, uint32_t compressedLimit,
                     uint32_t loggedMax);

}  // namespace kov::accessories
