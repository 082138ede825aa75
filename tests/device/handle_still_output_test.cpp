// What the handle says of a still it grabs at a still resolution: the delivered data's
// depth, size and turn, as for a still the pipeline makes itself, so that a pulled or
// pushed still is described as it was written.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/handle_fixture.h"
#include "device/stream_host.h"

namespace kov::device::testing {
namespace {

using kov::testing::MakeColorModel;

// A frame read that always brings a mid-grey frame.
struct StillUnit : TestUnit {
  using TestUnit::TestUnit;
  int DataProcess(pipeline::FrontBuffer* front, uint32_t width, uint32_t height, const std::atomic<bool>*) override {
    std::memset(front->data, 0x80, std::min<size_t>(front->capacity, size_t{width} * height));
    return 1;
  }
};

struct StillHandle {
  StillHandle() : model(MakeColorModel()) {
    handle = static_cast<ImplUsb<StillUnit>*>(NewUsb<StillUnit>("tp-1-1", new Implcfg(model, "fake"), model));
    pl().PLNew(nullptr);
    const size_t bytes = size_t{model.maxWidth} * model.maxHeight * 2 + 4096;
    block.resize(bytes);
    front.data = front.baseData = block.data();
    front.capacity = bytes;
    front.pixelFormat = KOVALINDER_PIXELFORMAT_RAW8;
    output.resize(size_t{model.maxWidth} * model.maxHeight * 8 + 4096);
  }
  ~StillHandle() { handle->close(); }
  pipeline::PlBase& pl() { return *handle; }
  BaseImpl& impl() { return *handle; }

  Model model;
  ImplUsb<StillUnit>* handle;
  std::vector<uint8_t> block, output;
  pipeline::FrontBuffer front;
};

TEST(HandleStillOutput, AGrabbedStillIsDescribedAsDeliveredTurnedOrRaw) {
  struct Case {
    const char* name;
    int rotate;
    bool raw;
    uint16_t bits;
    bool turned;
  };
  const Case cases[] = {
      {"rgb24", 0, false, 24, false},
      {"rgb24 turned 90", 90, false, 24, true},
      {"rgb24 turned 270", 270, false, 24, true},
      {"raw under a turn", 90, true, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StillHandle f;
    f.pl().PL_SetRotate(static_cast<uint32_t>(c.rotate));
    StillRequest request;
    request.frames = 1;
    request.resolution = 0;
    request.outputMode = 0;
    request.raw = c.raw;
    FrameOut out;
    uint8_t* output = c.raw ? nullptr : f.output.data();
    ASSERT_EQ(f.impl().grabStill(f.front, output, nullptr, request, nullptr, out), 1);
    ASSERT_NE(out.width, 0u);
    ASSERT_NE(out.height, 0u);
    EXPECT_EQ(out.bits, c.bits);
    EXPECT_EQ(out.rotated90, c.turned);
    const uint32_t bytes = c.raw ? out.width * out.height : (out.width * 3 + 3) / 4 * 4 * out.height;
    EXPECT_EQ(out.imageBytes, bytes);
    if (c.raw) {
      EXPECT_NE(out.fourcc, 0u) << "raw data carry their mosaic's FourCC";
    }
  }
}

}  // namespace
}  // namespace kov::device::testing
