// Every TavoA class streams correct frames at 8 bits and at 14, and follows a region
// and a depth change while streaming.
#include "device/impl_usb.h"
#include "models/family_stream_fixture.h"
#include "models/tavoa.h"
#include "models/tavoa_model.h"

namespace kov::models::testing {
namespace {

constexpr uint8_t kRaw14 = KOVALINDER_PIXELFORMAT_RAW14;
// Aligned as the first generation aligns at its largest resolution (24 columns; the
// mono camera's window starts in steps of 8 rows there); the heights grow to the
// minimum in the camera and are cut back for the application.
constexpr StreamRegion kFirst{96, 64, 480, 240};
constexpr StreamRegion kSecond{1008, 512, 240, 120};
// The V4 bridge has no large minimum: its regions are taken larger, so that its frames
// do not come many times faster than they are pulled.
constexpr StreamRegion kSecondV4{1008, 512, 480, 480};

const StreamRow kRows[] = {
    {"TavoAM", 0x12CF, [] { return TavoAModel("TavoAM", kTavoAMonoUsb3, 0x12CF); }, &device::NewUsb<CTavoAM>, kRaw14,
     kFirst, kSecond},
    {"TavoAMOverUsb2", 0x12D0, [] { return TavoAModel("TavoAM", kTavoAMonoUsb2, 0x12D0); }, &device::NewUsb<CTavoAM>,
     kRaw14, kFirst, kSecond},
    {"TavoAC", 0x11FD, [] { return TavoAModel("TavoAC", kTavoAFirstColourUsb3, 0x11FD); }, &device::NewUsb<CTavoAC>,
     kRaw14, kFirst, kSecond},
    {"TavoACV2", 0x121A, [] { return TavoAModel("TavoACV2", kTavoAColourUsb3, 0x121A); }, &device::NewUsb<CTavoACV2>,
     kRaw14, kFirst, kSecond},
    {"TavoAMV4", 0x143F, [] { return TavoAModel("TavoAMV4", kTavoAMonoUsb3, 0x143F); }, &device::NewUsb<CTavoAMV4>,
     kRaw14, kFirst, kSecondV4},
    {"TavoACV4OverUsb2", 0x1434, [] { return TavoAModel("TavoACV4", kTavoAColourUsb2, 0x1434); },
     &device::NewUsb<CTavoACV4>, kRaw14, kFirst, kSecondV4},
};

class TavoAStream : public FamilyStream {};

TEST_P(TavoAStream, StreamsBothDepthsAndFollowsChanges) { StreamAndChange(); }

INSTANTIATE_TEST_SUITE_P(Classes, TavoAStream, ::testing::ValuesIn(kRows), RowName);

}  // namespace
}  // namespace kov::models::testing
