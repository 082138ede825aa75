// Both MiroB board generations stream correct frames at 8 bits and at 12, and follow
// a region and a depth change while streaming. The second region reaches the
// sensor's bottom row, which the second generation's grid of 16 carries past it.
#include "device/impl_usb.h"
#include "models/family_stream_fixture.h"
#include "models/mirob.h"
#include "models/mirob_model.h"

namespace kov::models::testing {
namespace {

constexpr uint8_t kRaw12 = KOVALINDER_PIXELFORMAT_RAW12;
// On both grids (4 and 16) and above the minimum of 368 x 304.
constexpr StreamRegion kFirst{96, 64, 432, 320};
// Rows 776 to 1080: aligned, 768 to 1088 on the second generation.
constexpr StreamRegion kBottom{1008, 776, 400, 304};

const StreamRow kRows[] = {
    {"MiroBFirstGeneration", kMiroBFirst, [] { return MiroBModel(); }, &device::NewUsb<CMiroBM>, kRaw12, kFirst,
     kBottom},
    {"MiroBSecondGeneration", kMiroBSecond, [] { return MiroBModel(); }, &device::NewUsb<CMiroBM>, kRaw12, kFirst,
     kBottom},
};

class MiroBStream : public FamilyStream {};

TEST_P(MiroBStream, StreamsBothDepthsAndFollowsChanges) { StreamAndChange(); }

INSTANTIATE_TEST_SUITE_P(Classes, MiroBStream, ::testing::ValuesIn(kRows), RowName);

}  // namespace
}  // namespace kov::models::testing
