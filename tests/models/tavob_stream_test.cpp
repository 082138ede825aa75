// Every TavoB class streams correct frames at 8 bits and at full depth, and follows a
// region and a depth change while streaming.
#include "device/impl_usb.h"
#include "models/family_stream_fixture.h"
#include "models/tavob.h"
#include "models/tavob_model.h"

namespace kov::models::testing {
namespace {

constexpr uint8_t kRaw12 = KOVALINDER_PIXELFORMAT_RAW12;
constexpr StreamRegion kFirst{100, 60, 430, 300};
constexpr StreamRegion kSecond{1000, 500, 300, 250};
// Its columns of 24 carry the right edge to 4656: the camera sends the wider lines.
constexpr StreamRegion kRightEdge{4320, 100, 320, 300};

const StreamRow kRows[] = {
    {"TavoBM", 0x106D, [] { return TavoBModel("TavoBM", kTavoBMonoUsb3, 0x106D); }, &device::NewUsb<CTavoB>, kRaw12,
     kFirst, kSecond},
    {"TavoBC", 0x106B, [] { return TavoBModel("TavoBC", kTavoBColourUsb3, 0x106B); }, &device::NewUsb<CTavoB>, kRaw12,
     kFirst, kSecond},
    {"TavoBMV3", 0x11F6, [] { return TavoBModel("TavoBMV3", kTavoBMonoV3Usb3, 0x11F6); }, &device::NewUsb<CTavoB>,
     kRaw12, kFirst, kSecond},
    {"TavoBCV3OverUsb2", 0x11EB, [] { return TavoBModel("TavoBCV3", kTavoBColourV3Usb2, 0x11EB); },
     &device::NewUsb<CTavoB>, kRaw12, kFirst, kSecond},
    {"TavoBMAtTheRightEdge", 0x106D, [] { return TavoBModel("TavoBM", kTavoBMonoUsb3, 0x106D); },
     &device::NewUsb<CTavoB>, kRaw12, kFirst, kRightEdge},
    {"TavoBMV3AtTheRightEdge", 0x11F6, [] { return TavoBModel("TavoBMV3", kTavoBMonoV3Usb3, 0x11F6); },
     &device::NewUsb<CTavoB>, kRaw12, kFirst, kRightEdge},
};

class TavoBStream : public FamilyStream {};

TEST_P(TavoBStream, StreamsBothDepthsAndFollowsChanges) {
  StreamAndChange();
  // Wide samples read the whole frame; back at 8 bits the region is read again.
  ASSERT_EQ(SwitchFormat(KOVALINDER_PIXELFORMAT_RAW8), kOk);
  ExpectRegion(GetParam().second, false);
  ASSERT_TRUE(camera->lastFrame());
  EXPECT_LT(camera->lastFrame()->width, 4640u);
  if (GetParam().second.x == kRightEdge.x) {
    EXPECT_EQ(camera->lastFrame()->width, 336u) << "the aligned window, past the frame's edge";
    ExpectStill(kRightEdge);
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, TavoBStream, ::testing::ValuesIn(kRows), RowName);

}  // namespace
}  // namespace kov::models::testing
