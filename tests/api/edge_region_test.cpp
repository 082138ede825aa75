// A region whose alignment reaches past the frame's edge: the camera reads out the
// aligned window, the host takes that transfer and delivers the region asked for.
#include <gtest/gtest.h>

#include <kovsim/camera.h>
#include <kovsim/sim.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "kovalinder.h"
#include "test_time.h"

namespace {

struct Case {
  uint16_t product;
  unsigned x, y, w, h;  // asked for
  int bits;             // of the pulled image
};

class EdgeRegion : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    setenv("KOVALINDER_SIM_PACE", "0", 1);
    kovsim::UnplugAll();
    auto camera = std::dynamic_pointer_cast<kovsim::SimCamera>(kovsim::MakeDevice(0x0547, GetParam().product));
    ASSERT_TRUE(camera);
    ASSERT_TRUE(kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}}));
  }
  void TearDown() override { kovsim::UnplugAll(); }
};

TEST_P(EdgeRegion, FramesKeepComingInTheSizeAskedFor) {
  const Case c = GetParam();
  KovalinderHandle h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  if (c.bits > 24) {
    ASSERT_EQ(Kovalinder_put_Option(h, 0x06, 1), 0);  // samples above 8 bits
  }
  ASSERT_EQ(Kovalinder_put_Roi(h, c.x, c.y, c.w, c.h), 0);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
  std::vector<uint8_t> image(size_t{c.w} * c.h * 8);
  for (int i = 0; i < 3; ++i) {
    KovalinderFrameInfoV4 info{};
    ASSERT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(10000), image.data(), 0, c.bits, 0, &info), 0)
        << "frame " << i;
    EXPECT_EQ(info.width, c.w);
    EXPECT_EQ(info.height, c.h);
  }
  Kovalinder_Close(h);
}

// The second MiroB board aligns rows to 16: 1076 rows become 1088 of a 1080-row sensor.
INSTANTIATE_TEST_SUITE_P(Cameras, EdgeRegion,
                         ::testing::Values(Case{0x1368, 0, 0, 1920, 1076, 24}, Case{0x1368, 0, 0, 1920, 1076, 48}));

}  // namespace
