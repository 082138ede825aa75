// The settings block in the camera EEPROM, little-endian:
//   "CFBZ", packed length P (u32), plain length L (u32), then P bytes of bzip2 stream
//   (block size 9) that unpack to the L bytes of INI text, with no terminating zero.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace kov {

inline constexpr std::array<uint8_t, 4> kCfgBlockMagic{'C', 'F', 'B', 'Z'};
inline constexpr uint32_t kCfgBlockHeaderBytes = 12;
// Readers take nothing longer, so neither is a longer block written.
inline constexpr uint32_t kCfgBlockMaxLength = 65535;

struct CfgBlockHeader {
  uint32_t packedLength = 0;  // P
  uint32_t plainLength = 0;   // L
};

// The header of a block; nothing when short or when the magic differs.
std::optional<CfgBlockHeader> ReadCfgBlockHeader(std::span<const uint8_t> bytes);
// Both lengths within 1 to kCfgBlockMaxLength.
bool CfgBlockLengthsValid(const CfgBlockHeader& header);
// The text, when the packed bytes unpack to exactly `plainLength` bytes.
std::optional<std::string> UnpackCfgText(std::span<const uint8_t> packed, uint32_t plainLength);
// The whole block for a text; kFail when the text is empty, either length would be out
// of range or compression fails.
Status PackCfgBlock(std::string_view text, std::vector<uint8_t>& block);

}  // namespace kov
