// Every SefaA class streams correct frames at 8 bits and at 14, and follows a region
// and a depth change while streaming.
#include "device/impl_usb.h"
#include "models/family_stream_fixture.h"
#include "models/sefaa.h"
#include "models/sefaa_model.h"
#include "settings/option_table.h"

namespace kov::models::testing {
namespace {

constexpr uint8_t kRaw14 = KOVALINDER_PIXELFORMAT_RAW14;
// Aligned as the cameras align: 16 columns, 4 rows.
constexpr StreamRegion kFirst{96, 60, 432, 300};
constexpr StreamRegion kSecond{1008, 500, 304, 248};

const StreamRow kRows[] = {
    {"SefaAC", 0x12E4, [] { return SefaAModel(0x12E4); }, &device::NewUsb<CSefaAC>, kRaw14, kFirst, kSecond},
    {"SefaACOverUsb2", 0x12E5, [] { return SefaAModel(0x12E5); }, &device::NewUsb<CSefaAC>, kRaw14, kFirst, kSecond},
    {"SefaACV4", 0x15D1, [] { return SefaAModel(0x15D1); }, &device::NewUsb<CSefaACV4>, kRaw14, kFirst, kSecond},
    {"SefaACV4OverUsb2", 0x15D2, [] { return SefaAModel(0x15D2); }, &device::NewUsb<CSefaACV4>, kRaw14, kFirst,
     kSecond},
};

class SefaAStream : public FamilyStream {};

TEST_P(SefaAStream, StreamsBothDepthsAndFollowsChanges) { StreamAndChange(); }

// A low-noise change sends the sensor's mode again, which comes back with the whole
// row; the region must come back with it, or the frames stop matching the host's.
TEST_P(SefaAStream, LowNoiseChangeWhileStreamingKeepsTheRegion) {
  const StreamRow& row = GetParam();
  settings::InstallOptionTable();
  Open(row);
  ASSERT_EQ(handle->put_Roi(row.first.x, row.first.y, row.first.width, row.first.height), kOk);
  ASSERT_EQ(Start(), kOk);
  ASSERT_EQ(handle->put_AutoExpoEnable(0), kOk);
  ExpectRegion(row.first, false);
  constexpr unsigned kLowNoiseOption = 0x38;
  ASSERT_EQ(handle->put_Option(kLowNoiseOption, 0), kOk);
  // Frames of the old clock, of the same size, may still be queued: skip past them.
  FrameInfo info{};
  const std::vector<uint8_t> raw = PullRaw(row.first, info, 8);
  ASSERT_FALSE(raw.empty());
  EXPECT_EQ(WrongSamples(raw, row.first, false), 0);
  const auto frame = camera->lastFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, row.first.width);
  EXPECT_EQ(frame->height, row.first.height);
}

INSTANTIATE_TEST_SUITE_P(Classes, SefaAStream, ::testing::ValuesIn(kRows), RowName);

}  // namespace
}  // namespace kov::models::testing
