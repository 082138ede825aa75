/*
 * Checks the in-place expansion of packed 12-bit samples, two in three bytes, to 16-bit samples,
 * along with the move of an optional trailer. The output needs 2 bytes a sample against 1.5 for
 * the input, so writing can overtake bytes not yet read. Reference avoids that by working from an
 * untouched packed copy, and its result is compared with UnpackRaw12Pack on each SIMD target.
 */
#include "imaging/raw12pack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/simd_targets.h"

namespace kov::imaging {
namespace {

std::vector<uint16_t> Samples(const std::vector<uint8_t>& buf, size_t n) {
  std::vector<uint16_t> s(n);
  std::memcpy(s.data(), buf.data(), 2 * n);
  return s;
}

// Unpacks a copy by the layout alone, into a separate buffer.
std::vector<uint8_t> Reference(const std::vector<uint8_t>& packed, size_t n, uint32_t trailerLen) {
  std::vector<uint8_t> out(packed);
  std::vector<uint16_t> samples(n);
  for (size_t g = 0; g < n / 2; ++g) {
    // The middle byte is shared: its low nibble tops the first sample, its high nibble starts the
    // second. Bytes 21 43 65 give 0x321 and 0x654.
    const uint8_t* p = &packed[3 * g];
    samples[2 * g] = static_cast<uint16_t>(p[0] | (p[1] & 0x0F) << 8);
    samples[2 * g + 1] = static_cast<uint16_t>(p[1] >> 4 | p[2] << 4);
  }
  // The trailer starts at the next multiple of 16 after the packed data: 10 x 10 samples take 150
  // bytes, so it starts at 160.
  const size_t trailerFrom = (3 * n / 2 + 15) / 16 * 16;
  std::memcpy(out.data() + 2 * n, packed.data() + trailerFrom, trailerLen);
  std::memcpy(out.data(), samples.data(), 2 * n);
  return out;
}

TEST(Raw12Pack, UnpacksTheNibblesOfTheMiddleByte) {
  std::vector<uint8_t> buf{0x21, 0x43, 0x65, 0xA9, 0xCB, 0xED, 0x10, 0x32, 0x54,
                           0xFF, 0xFF, 0xFF, 0x00, 0xF0, 0x00, 0x00, 0x0F, 0x00};
  buf.resize(Raw12PackBufferBytes(12, 1, 0));
  UnpackRaw12Pack(buf.data(), 0, 12, 1);
  EXPECT_EQ(Samples(buf, 12),
            (std::vector<uint16_t>{0x321, 0x654, 0xBA9, 0xEDC, 0x210, 0x543, 4095, 4095, 0, 15, 3840, 0}));
}

TEST(Raw12Pack, TrailerFollowsTheUnpackedData) {
  // The trailer can move either way or not at all: up from 160 to 200, staying at 32, or down from
  // 16 to 4.
  const struct {
    int width, height;
    size_t from, to;
  } cases[] = {{10, 10, 160, 200}, {4, 4, 32, 32}, {2, 1, 16, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    std::vector<uint8_t> buf(Raw12PackBufferBytes(c.width, c.height, 5), 0);
    const uint8_t trailer[5] = {1, 2, 3, 4, 5};
    std::memcpy(buf.data() + c.from, trailer, 5);
    UnpackRaw12Pack(buf.data(), 5, c.width, c.height);
    EXPECT_EQ(std::memcmp(buf.data() + c.to, trailer, 5), 0);
  }
}

TEST(Raw12Pack, WithoutTrailerTheBytesBeyondTheSamplesStay) {
  std::vector<uint8_t> buf(Raw12PackBufferBytes(8, 8, 0) + 16, 0x5A);
  UnpackRaw12Pack(buf.data(), 0, 8, 8);
  // The 64 samples fill 128 bytes; the extra 16 bytes at the end catch a vector store that runs
  // past the buffer's required size.
  for (size_t i = 128; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0x5A) << i;
}

TEST(Raw12Pack, EqualsTheReferenceOnEveryTarget) {
  std::vector<test::Size> sizes{{2, 1}, {6, 1}, {4, 3}, {34, 5}, {70, 7}, {131, 12}, {1000, 3}, {64, 64}};
  // Two samples share three bytes, so sizes with an odd pixel count are left out.
  for (const auto& s : test::kOddSizes)
    if (s.width * s.height % 2 == 0) sizes.push_back(s);
  test::ForEachSimdTarget([&] {
    // The seed restarts for each target, so all targets get the same frames; every third frame has
    // no trailer.
    uint32_t seed = 1;
    for (const auto& s : sizes) {
      SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
      const size_t n = size_t(s.width) * s.height;
      const uint32_t trailerLen = seed % 3 == 0 ? 0 : 68;
      const auto packed =
          test::RandomSamples<uint8_t>(Raw12PackBufferBytes(s.width, s.height, trailerLen), 255, seed++);
      const auto expected = Reference(packed, n, trailerLen);
      auto buf = packed;
      UnpackRaw12Pack(buf.data(), trailerLen, s.width, s.height);
      ASSERT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 2 * n + trailerLen),
                std::vector<uint8_t>(expected.begin(), expected.begin() + 2 * n + trailerLen));
    }
  });
}

}  // namespace
}  // namespace kov::imaging
