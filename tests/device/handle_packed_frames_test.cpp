// Frames that a camera sends packed reach the application unpacked: 12-bit samples
// packed two to three bytes come out as 16-bit raw samples, and 4:2:2 luma and chroma
// in either byte order come out as the colour the two pixels of each group stand for.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "base/global_config.h"
#include "device/handle_fixture.h"
#include "device/stream_host.h"
#include "pipeline/pl_config.h"
#include "test_time.h"
#include "tests/pipeline/pipeline_fixture.h"

namespace kov::device::testing {
namespace {

using kov::testing::MakeColorModel;
using kov::testing::MakeMonoModel;

// The bytes of packed group g, and the luma and chroma of pixel x of a row w wide:
// smooth, so that no later stage takes a pixel for a hot one.
uint8_t PackedByte(size_t g, int k) { return static_cast<uint8_t>(g * (7 + 6 * k) + 31 * k); }
uint8_t Luma(unsigned x, unsigned w) { return static_cast<uint8_t>(16 + x * 219 / w); }
uint8_t Cb(unsigned x, unsigned w) { return static_cast<uint8_t>(90 + (x / 2) * 100 / (w / 2)); }
uint8_t Cr(unsigned x, unsigned w) { return static_cast<uint8_t>(240 - (x / 2) * 100 / (w / 2)); }

// A unit whose camera sends its frames in the pixel format that the handle asked for.
struct PackedUnit : TestUnit {
  using TestUnit::TestUnit;
  int DataProcess(pipeline::FrontBuffer* front, uint32_t width, uint32_t height, const std::atomic<bool>*) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const size_t n = size_t{width} * height;
    uint8_t* d = front->data;
    switch (front->pixelFormat) {
      case KOVALINDER_PIXELFORMAT_RAW12PACK:
        for (size_t g = 0; g < n / 2; ++g)
          for (int k = 0; k < 3; ++k) d[g * 3 + k] = PackedByte(g, k);
        break;
      case KOVALINDER_PIXELFORMAT_UYVY:
      case KOVALINDER_PIXELFORMAT_VUYY: {
        const bool vuyy = front->pixelFormat == KOVALINDER_PIXELFORMAT_VUYY;
        for (uint32_t y = 0; y < height; ++y)
          for (uint32_t x = 0; x + 1 < width; x += 2) {
            uint8_t* group = d + (size_t{y} * width + x) * 2;
            const uint8_t u = Cb(x, width), v = Cr(x, width), y0 = Luma(x, width), y1 = Luma(x + 1, width);
            const uint8_t uyvy[4] = {u, y0, v, y1}, vuyyBytes[4] = {v, u, y1, y0};
            std::memcpy(group, vuyy ? vuyyBytes : uyvy, 4);
          }
        break;
      }
      default: return 0;
    }
    return 1;
  }
};

template <class Unit>
struct Over {
  explicit Over(Model m) : model(std::move(m)) {
    handle = static_cast<ImplUsb<Unit>*>(NewUsb<Unit>("tp-1-1", new Implcfg(model, "fake"), model));
  }
  ~Over() { handle->close(); }
  ICam& cam() { return *handle; }
  pipeline::PlBase& pl() { return *handle; }
  Model model;
  ImplUsb<Unit>* handle;
};

Status StartPull(ICam& cam) {
  return cam.start(
      nullptr, nullptr, nullptr, nullptr, [](unsigned, void*) {}, nullptr, nullptr);
}

// The third frame pulled, in the given bits per pixel, rows packed.
std::vector<uint8_t> ThirdFrame(ICam& cam, int bits, size_t bytes, FrameInfo& info) {
  std::vector<uint8_t> frame(bytes);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(cam.pull_image(kov::testing::PatientMillis(5000), frame.data(), bits, -1, &info), kOk);
  return frame;
}

TEST(HandlePackedFrames, TwelveBitSamplesComeOutUnpackedAtEveryResolution) {
  for (uint32_t resolution : {0u, 1u}) {
    SCOPED_TRACE(resolution);
    Over<PackedUnit> f(MakeMonoModel(Bit(Capability::Raw12Pack)));
    ASSERT_EQ(f.cam().put_eSize(resolution), kOk);
    ASSERT_EQ(f.pl().PutPixelFormat(KOVALINDER_PIXELFORMAT_RAW12PACK, false), kOk);
    ASSERT_EQ(f.pl().pixelFormat, KOVALINDER_PIXELFORMAT_RAW12PACK);
    static_cast<BaseImpl*>(f.handle)->cfg()->raw = 1;
    ASSERT_EQ(StartPull(f.cam()), kOk);
    const uint32_t w = f.model.info.resolutions[resolution].width, h = f.model.info.resolutions[resolution].height;
    FrameInfo info{};
    const std::vector<uint8_t> raw = ThirdFrame(f.cam(), 16, size_t{w} * h * 2, info);
    f.cam().stop(false);
    EXPECT_EQ(info.width, w);
    EXPECT_EQ(info.height, h);
    size_t off = 0, firstAt = 0;
    for (size_t g = 0; g < size_t{w} * h / 2; ++g) {
      const unsigned b0 = PackedByte(g, 0), b1 = PackedByte(g, 1), b2 = PackedByte(g, 2);
      const uint16_t expect[2] = {static_cast<uint16_t>(b0 | (b1 & 0x0F) << 8),
                                  static_cast<uint16_t>(b1 >> 4 | b2 << 4)};
      uint16_t got[2];
      std::memcpy(got, &raw[g * 4], 4);
      if ((got[0] != expect[0] || got[1] != expect[1]) && off++ == 0) firstAt = g;
    }
    EXPECT_EQ(off, 0u) << "first at group " << firstAt;
  }
}

// A camera with one defective pixel, (20, 20) of its full frame, that sends its 12-bit
// frames packed: a flat field of 1000 with 4000 at the defect, which its stored table lists.
constexpr uint16_t kField = 1000, kHot = 4000;
constexpr uint32_t kDefectX = 20, kDefectY = 20;
struct DefectivePackedUnit : TestUnit {
  DefectivePackedUnit(const char* id, Implcfg* cfg, const Model* model) : TestUnit(id, cfg, model) {
    defectBlock = kov::testing::DefectBlock({{{kDefectX, kDefectY}}, {}}, "AB2403150930120123456789ABCDEFG");
  }
  int DataProcess(pipeline::FrontBuffer* front, uint32_t width, uint32_t height, const std::atomic<bool>*) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (front->pixelFormat != KOVALINDER_PIXELFORMAT_RAW12PACK) return 0;
    const size_t n = size_t{width} * height, hot = size_t{kDefectY} * width + kDefectX;
    for (size_t i = 0; i + 1 < n; i += 2) {
      const unsigned s0 = i == hot ? kHot : kField, s1 = i + 1 == hot ? kHot : kField;
      uint8_t* group = front->data + i / 2 * 3;
      group[0] = static_cast<uint8_t>(s0);
      group[1] = static_cast<uint8_t>((s0 >> 8 & 0x0F) | (s1 & 0x0F) << 4);
      group[2] = static_cast<uint8_t>(s1 >> 4);
    }
    return 1;
  }
};

TEST(HandlePackedFrames, TwelveBitFramesHaveTheirStoredDefectCorrectedOnceUnpacked) {
  Model model = MakeMonoModel(Bit(Capability::Raw12Pack));
  model.countTotal = 2;  // a table per resolution
  Over<DefectivePackedUnit> f(model);
  ASSERT_EQ(f.pl().defectLoaded, 1);
  ASSERT_EQ(f.pl().PutPixelFormat(KOVALINDER_PIXELFORMAT_RAW12PACK, false), kOk);
  static_cast<BaseImpl*>(f.handle)->cfg()->raw = 1;
  // The test unit's start sets up no pipeline; a camera's does.
  f.pl().PLNew(nullptr);
  ASSERT_EQ(StartPull(f.cam()), kOk);
  // What the correction asks for: a wide model with its 16-bit engine, the correction on.
  ASSERT_GE(f.model.maxBitDepth, 9u);
  ASSERT_NE(Config().EnableDefect, 0);
  auto e = f.pl().engine16.get();
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->cfg.flags & pipeline::kCfgDefectCorrection, 0u);
  const uint32_t w = f.model.info.resolutions[0].width, h = f.model.info.resolutions[0].height;
  FrameInfo info{};
  const std::vector<uint8_t> raw = ThirdFrame(f.cam(), 16, size_t{w} * h * 2, info);
  f.cam().stop(false);
  auto at = [&](uint32_t x, uint32_t y) {
    uint16_t s;
    std::memcpy(&s, &raw[(size_t{y} * w + x) * 2], 2);
    return s;
  };
  EXPECT_EQ(at(kDefectX, kDefectY), kField);  // mono: the mean of its four neighbours
  EXPECT_EQ(at(kDefectX + 1, kDefectY), kField);
  EXPECT_EQ(at(0, 0), kField);
}

// BT.601 studio swing, each product truncated, in the output's default order R, G, B.
int Clamp(int v) { return std::clamp(v, 0, 255); }
void Expected(uint8_t y, uint8_t u, uint8_t v, uint8_t rgb[3]) {
  const int l = static_cast<int>((y - 16) * 1.164f), ub = static_cast<int>((u - 128) * 2.018f);
  const int ug = static_cast<int>((u - 128) * 0.391f), vg = static_cast<int>((v - 128) * 0.813f);
  const int vr = static_cast<int>((v - 128) * 1.596f);
  rgb[0] = static_cast<uint8_t>(Clamp(l + vr));
  rgb[1] = static_cast<uint8_t>(Clamp(l - vg - ug));
  rgb[2] = static_cast<uint8_t>(Clamp(l + ub));
}

TEST(HandlePackedFrames, FourTwoTwoFramesComeOutAsTheirColoursInEitherByteOrder) {
  struct Case {
    uint8_t format;
    Capability bit;
  };
  for (const Case c :
       {Case{KOVALINDER_PIXELFORMAT_UYVY, Capability::Uyvy}, Case{KOVALINDER_PIXELFORMAT_VUYY, Capability::Vuyy}}) {
    SCOPED_TRACE(int{c.format});
    Over<PackedUnit> f(MakeColorModel(Bit(c.bit)));
    ASSERT_EQ(f.pl().PutPixelFormat(c.format, false), kOk);
    ASSERT_EQ(f.pl().pixelFormat, c.format);
    f.pl().PLNew(nullptr);
    ASSERT_EQ(StartPull(f.cam()), kOk);
    const uint32_t w = f.model.info.resolutions[0].width, h = f.model.info.resolutions[0].height;
    FrameInfo info{};
    const std::vector<uint8_t> image = ThirdFrame(f.cam(), 24, size_t{w} * h * 3, info);
    f.cam().stop(false);
    size_t off = 0, firstAt = 0;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t rgb[3];
        Expected(Luma(x, w), Cb(x, w), Cr(x, w), rgb);
        const uint8_t* got = &image[(size_t{y} * w + x) * 3];
        if (std::memcmp(got, rgb, 3) != 0 && off++ == 0) firstAt = size_t{y} * w + x;
      }
    EXPECT_EQ(off, 0u) << "first at pixel " << firstAt % w << ", " << firstAt / w << ": " << int{image[firstAt * 3]}
                       << " " << int{image[firstAt * 3 + 1]} << " " << int{image[firstAt * 3 + 2]};
  }
}

}  // namespace
}  // namespace kov::device::testing
