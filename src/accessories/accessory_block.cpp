#include "accessories/accessory_block.h"

#include <bzlib.h>

#include <array>

#include "base/log.h"
#include "transport/cam.h"

namespace kov::accessories {
namespace {

constexpr uint8_t kMagic0 = 0x58;  // 'X'
constexpr uint8_t kMagic1 = 0x57;  // 'W'
constexpr uint32_t kHeaderBytes = 5;
constexpr uint32_t kLargestCompressed = 123;
constexpr uint32_t kLargestRecord = 128;
constexpr int kBlockSize = 9;

}  // namespace

AccessoryCfgRecord LoadEEPROMCfg(transport::Cam& device) {
  AccessoryCfgRecord result;
  std::array<uint8_t, kHeaderBytes> header{};
  if (device.bRdEEPROM(0, header.data(), kHeaderBytes) != static_cast<Status>(kHeaderBytes)) return result;
  if (header[0] != kMagic0 || header[1] != kMagic1) return result;
  const uint32_t length = header[3] | uint32_t{header[4]} << 8;
  if (length < 1 || length > kLargestCompressed) return result;
  std::array<uint8_t, kLargestCompressed> data{};
  if (device.bRdEEPROM(kHeaderBytes, data.data(), length) != static_cast<Status>(length)) return result;
  std::array<char, kLargestRecord> out{};
  unsigned int outLength = kLargestRecord;
  if (BZ2_bzBuffToBuffDecompress(out.data(), &outLength, reinterpret_cast<char*>(data.data()), length, 0, 0) != BZ_OK)
    return result;
  result.type = header[2];
  result.bytes.assign(out.begin(), out.begin() + outLength);
  KOV_LOG(Debug, "%s: ok, len = %u", "LoadEEPROMCfg", outLength);
  return result;
}

Status SaveEEPROMCfg(transport::Cam& device, std::span<const uint8_t> record, uint8_t type, uint32_t compressedLimit,
                     uint32_t loggedMax) {
  KOV_LOG(Debug, "%s: ver = %hhu, len = %u, maxlen = %u", "SaveEEPROMCfg", type, static_cast<unsigned>(record.size()),
          loggedMax);
  std::vector<uint8_t> block(kHeaderBytes + compressedLimit);
  unsigned int length = compressedLimit;
  std::vector<char> source(record.begin(), record.end());
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(block.data() + kHeaderBytes), &length, source.data(),
                               static_cast<unsigned>(source.size()), kBlockSize, 0, 0) != BZ_OK)
    return kOutOfMemory;
  block[0] = kMagic0;
  block[1] = kMagic1;
  block[2] = type;
  block[3] = static_cast<uint8_t>(length);
  block[4] = static_cast<uint8_t>(length >> 8);
  const Status s = device.bWrEEPROM(0, block.data(), kHeaderBytes + length);
  return Failed(s) ? s : kOk;
}

}  // namespace kov::accessories
