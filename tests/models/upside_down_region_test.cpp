// A region while the picture is upside down: its vertical offset counts from the bottom
// edge, and the frame delivered holds exactly the region's rows.
#include <gtest/gtest.h>
#include <kovsim/miroa.h>

#include <vector>

#include "models/firstlight_fixture.h"

namespace kov::models {
namespace {

using namespace kov::models::testing;

// Offset and size chosen off the vertical centre, so that an unmirrored cut shows.
constexpr uint32_t kX = 100, kY = 60, kW = 432, kH = 330;  // RGB rows of whole words

TEST_F(FirstLight, UpsideDownRawFrameHoldsTheRegionsRowsCountedFromTheBottom) {
  Open();
  front().upsideDown = 1;
  impl().cfg()->raw = 1;
  ASSERT_EQ(handle->put_Roi(kX, kY, kW, kH), kOk);
  ASSERT_EQ(StartPull(), kOk);
  ASSERT_EQ(handle->put_AutoExpoEnable(0), kOk);
  const uint32_t height = model.info.resolutions[0].height;
  // In the sensor's rows the region ends kY rows above the bottom edge.
  const uint32_t top = height - kY - kH;
  const transport::Region aligned = impl().roi().aligned;
  ASSERT_LE(aligned.top, top);
  ASSERT_GE(aligned.bottom, top + kH);
  std::vector<uint8_t> raw(size_t{3040} * 2048 * 2);
  FrameInfo info{};
  Status s = kPending;
  for (int i = 0; i < 4; ++i) {  // frames made before auto exposure went off differ
    ASSERT_TRUE(events.waitFor(KOVALINDER_EVENT_IMAGE, ++pulled));
    s = handle->pull_image(0, raw.data(), 0, 0, &info);
  }
  ASSERT_EQ(s, kOk);
  ASSERT_EQ(info.width, kW);
  ASSERT_EQ(info.height, kH);
  const auto setup = camera->lastFrame();
  ASSERT_TRUE(setup);
  int wrong = 0;
  for (uint32_t y = 0; y < info.height; y += 3)
    for (uint32_t x = 0; x < info.width; x += 5) {
      const uint32_t want = kovsim::SimMiroA::Expected(*setup, x + kX - aligned.left, y + top - aligned.top, false);
      wrong += raw[size_t{y} * info.width + x] != want;
    }
  EXPECT_EQ(wrong, 0);
}

// The picture is turned over: its first row is the region's lowest sensor row, its
// last the region's highest.
TEST_F(FirstLight, UpsideDownPictureShowsTheRegionsRowsTurnedOver) {
  UseQuadrantScene();
  Open();
  ASSERT_TRUE(camera->sceneFromFile());
  front().upsideDown = 1;
  ASSERT_EQ(handle->put_Roi(kX, kY, kW, kH), kOk);
  ASSERT_EQ(StartPull(), kOk);
  ASSERT_EQ(handle->put_AutoExpoEnable(0), kOk);
  Picture p;
  for (int i = 0; i < 3; ++i) p = Pull();
  ASSERT_EQ(p.width, kW);
  ASSERT_EQ(p.height, kH);
  const uint32_t top = model.info.resolutions[0].height - kY - kH;
  const transport::Region aligned = impl().roi().aligned;
  const auto setup = camera->lastFrame();
  ASSERT_TRUE(setup);
  // Scene coordinates of a picture pixel: its sensor row counted up from the region's
  // bottom, inside the window the camera read (the scene repeats every 128).
  auto sceneX = [&](uint32_t x) { return (setup->x + kX - aligned.left + x) % 128; };
  auto sceneY = [&](uint32_t y) { return (setup->y + top - aligned.top + kH - 1 - y) % 128; };
  // Columns at the centres of a left and a right quadrant.
  uint32_t left = 0, right = 0;
  for (uint32_t x = 0; x < kW; ++x) {
    if (sceneX(x) == 32) left = x;
    if (sceneX(x) == 96) right = x;
  }
  int checked = 0;
  for (uint32_t y = 0; y < p.height; ++y) {
    const uint32_t row = sceneY(y);
    const bool upper = row >= 24 && row < 40, lower = row >= 88 && row < 104;
    if (!upper && !lower) continue;
    const uint8_t* a = p.at(left, y);
    const uint8_t* b = p.at(right, y);
    if (upper) {
      EXPECT_GT(a[0], 2 * a[2] + 10) << "red expected at row " << y;
      EXPECT_GT(b[1], 2 * b[2] + 10) << "green expected at row " << y;
    } else {
      EXPECT_GT(a[2], 2 * a[0] + 10) << "blue expected at row " << y;
      EXPECT_NEAR(b[0], b[2], 30) << "white expected at row " << y;
      EXPECT_GT(b[0], 40) << "white expected at row " << y;
    }
    ++checked;
  }
  EXPECT_GT(checked, 40);
}

}  // namespace
}  // namespace kov::models
