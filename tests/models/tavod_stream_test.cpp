// Every TavoD class streams correct frames at 8 bits and at 12, and follows a region
// and a depth change while streaming.
#include "device/impl_usb.h"
#include "models/family_stream_fixture.h"
#include "models/tavod.h"
#include "models/tavod_model.h"

namespace kov::models::testing {
namespace {

constexpr uint8_t kRaw12 = KOVALINDER_PIXELFORMAT_RAW12;
// Aligned as both bridges align: 16 columns, 4 rows, at least 256 x 32.
constexpr StreamRegion kFirst{96, 60, 432, 300};
constexpr StreamRegion kSecond{1008, 500, 304, 248};

const StreamRow kRows[] = {
    {"TavoDC", 0x1258, [] { return TavoDModel(0x1258); }, &device::NewUsb<CTavoDC>, kRaw12, kFirst, kSecond},
    {"TavoDCOverUsb2", 0x1259, [] { return TavoDModel(0x1259); }, &device::NewUsb<CTavoDC>, kRaw12, kFirst, kSecond},
    {"TavoDCV4", 0x1473, [] { return TavoDModel(0x1473); }, &device::NewUsb<CTavoDCV4>, kRaw12, kFirst, kSecond},
};

class TavoDStream : public FamilyStream {};

TEST_P(TavoDStream, StreamsBothDepthsAndFollowsChanges) { StreamAndChange(); }

INSTANTIATE_TEST_SUITE_P(Classes, TavoDStream, ::testing::ValuesIn(kRows), RowName);

}  // namespace
}  // namespace kov::models::testing
