#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <vector>

#include "pipeline/pl_intake.h"
#include "tests/pipeline/pipeline_fixture.h"

namespace kov::pipeline {
namespace {

using kov::testing::DefectBlock;
using kov::testing::RecordingCam;
using kov::testing::TestFront;
using kov::testing::TestUnit;

std::vector<uint16_t> Samples(const std::vector<uint8_t>& bytes, size_t n) {
  std::vector<uint16_t> out(n);
  std::memcpy(out.data(), bytes.data(), n * 2);
  return out;
}

TEST(PlStill, PackedSamplesUnpackInPlaceWithTheirTrailer) {
  struct Case {
    uint8_t format;
    std::vector<uint8_t> group;
    std::vector<uint16_t> samples;
  };
  const Case cases[] = {
      {KOVALINDER_PIXELFORMAT_RAW10PACK, {0x12, 0x34, 0x56, 0x78, 0x9A}, {0x09A, 0x19E, 0x345, 0x048}},
      {KOVALINDER_PIXELFORMAT_RAW14PACK, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE}, {0x3CDE, 0x226A, 0x0567, 0x048D}},
      {KOVALINDER_PIXELFORMAT_RAW12PACK, {0x12, 0x34, 0x56, 0x12, 0x34, 0x56}, {0x412, 0x563, 0x412, 0x563}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.format));
    // Ten pixels: two groups of four and two pixels left over; a 4-byte trailer at
    // the next multiple of 16 bytes after the packed data.
    std::vector<uint8_t> buf(64, 0xEE);
    for (size_t g = 0; g < 2; ++g) std::copy(c.group.begin(), c.group.end(), buf.begin() + g * c.group.size());
    const std::vector<uint8_t> trailer{1, 2, 3, 4};
    const size_t packedEnd = (10 * c.group.size() / c.samples.size() + 15) & ~size_t{15};
    std::copy(trailer.begin(), trailer.end(), buf.begin() + packedEnd);
    ASSERT_LE(UnpackedBufferBytes(c.format, 5, 2, 4), buf.size());
    UnpackPacked(c.format, buf.data(), 4, 5, 2);
    const auto s = Samples(buf, 8);
    for (size_t k = 0; k < 8; ++k) EXPECT_EQ(s[k], c.samples[k % 4]) << "sample " << k;
    EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), buf.begin() + 20)) << "trailer after 2 x 10 bytes";
  }
  // RAW10PACK and RAW14PACK convert whole groups of four only: the last two pixels stay.
  std::vector<uint8_t> buf(64, 0xEE);
  UnpackPacked(KOVALINDER_PIXELFORMAT_RAW10PACK, buf.data(), 0, 5, 2);
  EXPECT_EQ(Samples(buf, 10)[8], 0xEEEE);
  EXPECT_EQ(Samples(buf, 10)[9], 0xEEEE);
}

struct StillCamera {
  Model model = kov::testing::MakeMonoModel();
  RecordingCam cam;
  std::unique_ptr<TestUnit> unit;
  StillCamera() {
    model.info.stillCount = 2;  // the two preview sizes serve as stills
    model.countTotal = 4;       // two video tables, then two still tables
    unit = std::make_unique<TestUnit>(&model, &cam);
  }
};

TEST(PlStill, GrabStillReadsUntilAFrameArrivesAndCorrectsIt) {
  StillCamera c;
  // A defect at (5, 5) in the table of still resolution 1 (320 x 240) only.
  c.cam.defectBlock = DefectBlock({{}, {}, {}, {{5, 5}}}, "");
  ASSERT_EQ(c.unit->InitDefect(), kOk);
  c.unit->attach<uint8_t>(KOVALINDER_PIXELFORMAT_RAW8);
  std::deque<int> results{0, 0, 1};
  uint32_t readWidth = 0;
  c.unit->read = [&](FrontBuffer& b, uint32_t w, uint32_t h) {
    readWidth = w;
    std::fill(b.data, b.data + size_t(w) * h, uint8_t{30});
    b.data[5 * w + 5] = 200;
    const int r = results.front();
    results.pop_front();
    return r;
  };
  TestFront front(640 * 480);
  front.b.still = 1;
  front.b.pixelFormat = KOVALINDER_PIXELFORMAT_RAW8;
  std::vector<uint8_t> out(320 * 240, 0), out16(320 * 240 * 2, 0);
  std::atomic<bool> running{true};
  const PlBase::StillRequest request{out.data(), out16.data(), &front.b};
  EXPECT_EQ(c.unit->GrabStill(request, false, 0, &running, 1), 1);
  EXPECT_EQ(c.unit->reads, 3);
  EXPECT_EQ(readWidth, 320u);
  EXPECT_EQ(front.b.info.width, 320u);
  EXPECT_EQ(front.b.info.height, 240u);
  EXPECT_EQ(out[5 * 320 + 5], 30);  // raw copy, corrected
  EXPECT_EQ(out[0], 30);
  EXPECT_TRUE(std::all_of(out16.begin(), out16.end(), [](uint8_t v) { return v == 0; }));

  // A failed read is passed on at once; a cleared run flag ends the wait with 0.
  c.unit->reads = 0;
  results = {-5, 1};
  EXPECT_EQ(c.unit->GrabStill(request, false, 0, &running, 1), -5);
  EXPECT_EQ(c.unit->reads, 1);
  results = {0, 0, 0};
  running = false;
  EXPECT_EQ(c.unit->GrabStill(request, false, 0, &running, 1), 0);
}

TEST(PlStill, StillsThatCannotBeMadeAreRefused) {
  StillCamera c;
  c.unit->attach<uint8_t>(KOVALINDER_PIXELFORMAT_RAW8);
  std::vector<uint8_t> out(640 * 480 * 4, 0x55);
  auto still = [&](uint8_t format, uint32_t bits, size_t frontBytes) {
    TestFront front(frontBytes);
    front.b.pixelFormat = format;
    front.b.info.width = 64;
    front.b.info.height = 48;
    return c.unit->ProcessStill(&front.b, out.data(), bits, nullptr);
  };
  EXPECT_EQ(still(KOVALINDER_PIXELFORMAT_YUV411, 24, 64 * 48 * 2), kNotImplemented);
  EXPECT_EQ(still(KOVALINDER_PIXELFORMAT_YUV444, 24, 64 * 48 * 3), kNotImplemented);
  EXPECT_EQ(still(KOVALINDER_PIXELFORMAT_RGB888, 8, 64 * 48 * 3), kNotImplemented);  // no grey image of colour input
  // Packed samples that would not fit their buffer once unpacked.
  EXPECT_EQ(still(KOVALINDER_PIXELFORMAT_RAW12PACK, 0, 64 * 48 * 3 / 2), kOutOfMemory);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0x55; }));
  // The raw copy of a frame that fits goes through.
  EXPECT_EQ(still(KOVALINDER_PIXELFORMAT_RAW12PACK, 0, 64 * 48 * 2 + 16), kOk);
}

}  // namespace
}  // namespace kov::pipeline
