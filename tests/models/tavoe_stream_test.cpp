// Every TavoE class streams correct frames at 8 bits and at 16, and follows a region
// and a depth change while streaming; the GPS record streams with its long trailer.
#include "device/impl_usb.h"
#include "models/family_stream_fixture.h"
#include "models/tavoe.h"
#include "models/tavoe_model.h"

namespace kov::models::testing {
namespace {

constexpr uint8_t kRaw16 = KOVALINDER_PIXELFORMAT_RAW16;
// Aligned as the cameras align: 16 columns, 4 rows.
constexpr StreamRegion kFirst{96, 60, 432, 300};
constexpr StreamRegion kSecond{1008, 500, 304, 248};

const StreamRow kRows[] = {
    {"TavoEM", 0x12BF, [] { return TavoEModel(0x12BF); }, &device::NewUsb<CTavoEM>, kRaw16, kFirst, kSecond},
    {"TavoECOverUsb2", 0x12B8, [] { return TavoEModel(0x12B8); }, &device::NewUsb<CTavoEC>, kRaw16, kFirst, kSecond},
    {"TavoEMV4", 0x1428, [] { return TavoEModel(0x1428); }, &device::NewUsb<CTavoEMV4>, kRaw16, kFirst, kSecond},
    {"TavoEMV4Gps", 0x1647, [] { return TavoEModel(0x1647); }, &device::NewUsb<CTavoEMV4>, kRaw16, kFirst, kSecond},
    {"TavoECV4", 0x13DA, [] { return TavoEModel(0x13DA); }, &device::NewUsb<CTavoECV4>, kRaw16, kFirst, kSecond},
};

class TavoEStream : public FamilyStream {};

TEST_P(TavoEStream, StreamsBothDepthsAndFollowsChanges) { StreamAndChange(); }

INSTANTIATE_TEST_SUITE_P(Classes, TavoEStream, ::testing::ValuesIn(kRows), RowName);

}  // namespace
}  // namespace kov::models::testing
