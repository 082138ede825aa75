// Builds programming images of the programmable device for the tests: a header, the
// block table, the blocks and the CRC, laid out as the device's tools lay them out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "transport/flash_engine.h"

namespace kov::transport::testing {

// Where the header keeps its fields.
inline constexpr uint32_t kImageHeaderLength = 64;
inline constexpr size_t kImageHeaderLengthAt = 24;
inline constexpr size_t kImageSizeAt = 25;
inline constexpr size_t kImageIdAt = 37;
inline constexpr size_t kImageMaskAt = 41;
inline constexpr size_t kImageSecondLastAt = 53;
inline constexpr size_t kImageMainCountAt = 55;
inline constexpr size_t kImageSecondCountAt = 57;
inline constexpr size_t kImageEntrySize = 9;
inline constexpr uint32_t kImageFrameBytes = 16;
inline constexpr int kComponentBits = 22;
// The identification code of the device the simulator models.
inline constexpr uint32_t kProgrammableDeviceId = 0x0F8101CF;

// A programming image: header, block table, blocks, CRC.
struct ImageLayout {
  std::vector<uint32_t> mainCounts{2};   // frames per main component
  std::vector<uint32_t> secondCounts{};  // frames of the second range's components
  uint16_t secondLast = 0;               // last component of the second range
  bool unlockBlocks = false;
  uint32_t imageId = kProgrammableDeviceId;
  uint32_t mask = 0xFFFFFFFF;
  const char* signature = "G4M-";  // one of the three the device's tools write
};

inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The component table: each component's frame count in 22 bits, packed from bit 0.
inline std::vector<uint8_t> Components(const std::vector<uint32_t>& counts) {
  std::vector<uint8_t> table((counts.size() * kComponentBits + 7) / 8 + 4, 0);
  for (size_t i = 0; i < counts.size(); ++i)
    for (int bit = 0; bit < kComponentBits; ++bit)
      if (counts[i] >> bit & 1)
        table[(i * kComponentBits + bit) / 8] |= static_cast<uint8_t>(1 << ((i * kComponentBits + bit) % 8));
  return table;
}

inline std::vector<uint8_t> Frames(uint32_t frames, uint8_t seed) {
  std::vector<uint8_t> data(frames * kImageFrameBytes);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(seed + i * 7);
  return data;
}

inline uint32_t Sum(const std::vector<uint32_t>& v) {
  uint32_t s = 0;
  for (auto x : v) s += x;
  return s;
}

struct Built {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> mainData, secondData;
};

inline Built BuildImage(const ImageLayout& layout) {
  constexpr uint32_t h = kImageHeaderLength;
  Built out;
  out.mainData = Frames(Sum(layout.mainCounts), 1);
  out.secondData = Frames(Sum(layout.secondCounts), 100);
  // Components of both ranges share the table: main 1..n, second ending at secondLast.
  std::vector<uint32_t> all = layout.mainCounts;
  if (!layout.secondCounts.empty()) {
    all.resize(std::max<size_t>(all.size(), layout.secondLast), 0);
    for (size_t i = 0; i < layout.secondCounts.size(); ++i)
      all[layout.secondLast - layout.secondCounts.size() + i] = layout.secondCounts[i];
  }
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> blocks = {{5, Components(all)}, {8, out.mainData}};
  if (!out.secondData.empty()) blocks.push_back({9, out.secondData});
  if (layout.unlockBlocks) {
    blocks.push_back({6, std::vector<uint8_t>(32, 0x66)});
    blocks.push_back({7, std::vector<uint8_t>(32, 0x77)});
  }
  auto& b = out.bytes;
  b.assign(h + kImageEntrySize * blocks.size(), 0);
  std::memcpy(b.data(), layout.signature, 4);
  b[kImageHeaderLengthAt] = h;
  Put32(b, kImageIdAt, layout.imageId);
  Put32(b, kImageMaskAt, layout.mask);
  Put16(b, kImageSecondLastAt, layout.secondLast);
  Put16(b, kImageMainCountAt, static_cast<uint32_t>(layout.mainCounts.size()));
  Put16(b, kImageSecondCountAt, static_cast<uint32_t>(layout.secondCounts.size()));
  b[h - 1] = static_cast<uint8_t>(blocks.size());
  for (size_t e = 0; e < blocks.size(); ++e) {
    b[h + kImageEntrySize * e] = blocks[e].first;
    Put32(b, h + kImageEntrySize * e + 1, static_cast<uint32_t>(b.size()));
    b.insert(b.end(), blocks[e].second.begin(), blocks[e].second.end());
  }
  b.resize(b.size() + 2);
  Put32(b, kImageSizeAt, static_cast<uint32_t>(b.size()));
  Put16(b, b.size() - 2, FlashCrc16(std::span(b).first(b.size() - 2)));
  return out;
}

// Seals the image again with its CRC after a test changed it.
inline void Reseal(std::vector<uint8_t>& b) {
  const uint32_t s = static_cast<uint32_t>(b[kImageSizeAt] | b[kImageSizeAt + 1] << 8 | b[kImageSizeAt + 2] << 16 |
                                           b[kImageSizeAt + 3] << 24);
  Put16(b, s - 2, FlashCrc16(std::span(b).first(s - 2)));
}

// The image the simulated device takes: one main component of two data frames, for
// its identification code.
inline std::vector<uint8_t> LogicProgram() { return BuildImage({.signature = "RTG4"}).bytes; }

}  // namespace kov::transport::testing
