#include <gtest/gtest.h>

#include <kovsim/environment.h>

namespace {

using kovsim::DeviceIds;
using kovsim::ParseDeviceList;

TEST(SimEnvironment, ParsesProductIdsAndPairs) {
  const struct {
    const char* text;
    std::vector<DeviceIds> ids;
    std::vector<std::string> rejected;
  } cases[] = {
      {"115a,16c4", {{0x0547, 0x115A}, {0x0547, 0x16C4}}, {}},
      {"04b4:00e1, 0x12CF", {{0x04B4, 0x00E1}, {0x0547, 0x12CF}}, {}},
      {" ,,12cf,", {{0x0547, 0x12CF}}, {}},
      {"0000:12cf", {{0x0000, 0x12CF}}, {}},
      {"xyz,12345,04b4:,115a", {{0x0547, 0x115A}}, {"xyz", "12345", "04b4:"}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> rejected;
    EXPECT_EQ(ParseDeviceList(c.text, &rejected), c.ids) << c.text;
    EXPECT_EQ(rejected, c.rejected) << c.text;
  }
}

}  // namespace
