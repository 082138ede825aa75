/*
 * Turns settings text into the EEPROM block and back, entirely in memory; moving bytes to or from
 * the device is left to the callers. A reader goes step by step: parse the header, check both
 * lengths, then unpack. Packing does everything in one call and holds both lengths to the same
 * limit, so the block it builds passes those checks.
 */
#include "store/eeprom_block.h"

#include <bzlib.h>

#include <algorithm>

#include "base/byte_reader.h"

namespace kov {
namespace {

constexpr int kBlockSize100k = 9;
constexpr int kDefaultWorkFactor = 0;

// Lowest byte first whatever the host's byte order: 0x00012345 goes out as 45 23 01 00.
void PutU32le(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// bzip2 takes its input through non-const pointers but only reads it.
char* Input(const void* data) { return const_cast<char*>(static_cast<const char*>(data)); }

}  // namespace

std::optional<CfgBlockHeader> ReadCfgBlockHeader(std::span<const uint8_t> bytes) {
  ByteReader reader{bytes};
  const auto magic = reader.bytes(kCfgBlockMagic.size());
  CfgBlockHeader header;
  header.packedLength = reader.u32le();
  header.plainLength = reader.u32le();
  if (!reader.ok() || !std::equal(magic.begin(), magic.end(), kCfgBlockMagic.begin())) return std::nullopt;
  return header;
}

bool CfgBlockLengthsValid(const CfgBlockHeader& header) {
  const auto within = [](uint32_t n) { return n >= 1 && n <= kCfgBlockMaxLength; };
  return within(header.packedLength) && within(header.plainLength);
}

std::optional<std::string> UnpackCfgText(std::span<const uint8_t> packed, uint32_t plainLength) {
  if (plainLength == 0 || plainLength > kCfgBlockMaxLength || packed.size() > kCfgBlockMaxLength) return std::nullopt;
  std::string text(plainLength, '\0');
  // Goes in as the buffer's capacity and comes back as the bytes written. A stream that unpacks to
  // more than plainLength ends in an error code, but a shorter one returns BZ_OK, so the test
  // below needs both halves.
  unsigned produced = plainLength;
  const int rc = BZ2_bzBuffToBuffDecompress(text.data(), &produced, Input(packed.data()),
                                            static_cast<unsigned>(packed.size()), 0, 0);
  if (rc != BZ_OK || produced != plainLength) return std::nullopt;
  return text;
}

Status PackCfgBlock(std::string_view text, std::vector<uint8_t>& block) {
  // Cleared first, so a failure leaves an empty block and not the caller's old bytes.
  block.clear();
  if (text.empty() || text.size() > kCfgBlockMaxLength) return kFail;
  const auto plain = static_cast<uint32_t>(text.size());
  // bzip2's bound for its worst case, with room to spare.
  unsigned packedLength = plain * 11 / 10 + 1024;
  std::vector<uint8_t> packed(packedLength);
  const int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &packedLength, Input(text.data()),
                                          plain, kBlockSize100k, 0, kDefaultWorkFactor);
  // The buffer can be larger than the limit (65535 bytes of text get 72088 + 1024 = 73112), so
  // text that hardly compresses can pass bzip2 and still be refused here.
  if (rc != BZ_OK || packedLength > kCfgBlockMaxLength) return kFail;
  block.reserve(kCfgBlockHeaderBytes + packedLength);
  block.insert(block.end(), kCfgBlockMagic.begin(), kCfgBlockMagic.end());
  PutU32le(block, packedLength);
  PutU32le(block, plain);
  block.insert(block.end(), packed.begin(), packed.begin() + packedLength);
  return kOk;
}

}  // namespace kov
