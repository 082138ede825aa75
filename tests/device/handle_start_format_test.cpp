// The start refuses a pixel format the device cannot deliver at the current
// resolution, unless the handle was opened with "god": then it moves to the format
// stored for that resolution, or to the default.
#include <gtest/gtest.h>

#include "device/handle_fixture.h"

namespace kov::device::testing {
namespace {

using kov::testing::MakeColorModel;

Status StartPull(ICam& cam) {
  return cam.start(
      nullptr, nullptr, nullptr, nullptr, [](unsigned, void*) {}, nullptr, nullptr);
}

TEST(HandleStartFormat, AnExcludedFormatFailsTheStartOrMovesToTheStoredOneWithGod) {
  struct Case {
    const char* params;
    bool stored;  // "PixelFormat0" holds the 12-bit format
    Status start;
    uint8_t format;  // current after the start
  };
  const Case cases[] = {
      {"fake", false, kNotImplemented, KOVALINDER_PIXELFORMAT_RAW8},
      {"fake;god=1", true, kOk, KOVALINDER_PIXELFORMAT_RAW12},
      {"fake;god=1", false, kOk, KOVALINDER_PIXELFORMAT_RAW8},  // the default, listed or not
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.params) + (c.stored ? " stored" : ""));
    HandleFixture f(MakeColorModel(), c.params);
    ASSERT_EQ(f.pl().pixelFormat, KOVALINDER_PIXELFORMAT_RAW8);
    if (c.stored) f.cfg().putUchar("PixelFormat0", KOVALINDER_PIXELFORMAT_RAW12);
    f.unit().epfFormats[f.pl().resolution] = {KOVALINDER_PIXELFORMAT_RAW8};
    EXPECT_EQ(StartPull(f.cam()), c.start);
    EXPECT_EQ(f.pl().pixelFormat, c.format);
    EXPECT_EQ(f.handle->started(), c.start == kOk);
    f.cam().stop(false);
  }
  // Another resolution's list leaves this one alone.
  HandleFixture f(MakeColorModel());
  f.unit().epfFormats[static_cast<uint8_t>(f.pl().resolution + 1)] = {KOVALINDER_PIXELFORMAT_RAW8};
  EXPECT_EQ(StartPull(f.cam()), kOk);
  f.cam().stop(false);
}

}  // namespace
}  // namespace kov::device::testing
