// A defect table written through the exports lands in the camera and becomes the
// handle's table after a reset and after a new open.
#include <gtest/gtest.h>

#include <kovsim/camera.h>
#include <kovsim/sim.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kovalinder.h"

namespace {

constexpr uint16_t kVendor = 0x0547;
constexpr uint16_t kMiroAColour = 0x115A;

// The lists of a handle's table, copied out of the library's allocation.
std::vector<std::vector<uint32_t>> ReadTable(KovalinderHandle h) {
  void* list = nullptr;
  if (ExtReadDefect(h, &list) != 0 || !list) return {};
  const auto* words = static_cast<const uint64_t*>(list);
  std::vector<std::vector<uint32_t>> out(static_cast<uint32_t>(words[0]));
  for (size_t k = 0; k < out.size(); ++k) {
    const auto* t = reinterpret_cast<const uint32_t*>(words[k + 1]);
    out[k].assign(t + 1, t + 1 + 2 * t[0]);
  }
  ExtFreeDefect(list);
  return out;
}

class DefectTable : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KOVALINDER_SIM_PACE", "0", 1);
    kovsim::UnplugAll();
    camera = kovsim::MakeDevice(kVendor, kMiroAColour);
    ASSERT_TRUE(camera);
    ASSERT_TRUE(kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}}));
  }
  void TearDown() override { kovsim::UnplugAll(); }
  std::shared_ptr<kovsim::SimDevice> camera;
};

TEST_F(DefectTable, AWrittenTableIsReadAfterResetAndAfterANewOpen) {
  KovalinderHandle h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  // The list count must be the model's: a wrong one is refused before anything is
  // written, so the first count that is taken is the model's.
  size_t lists = 0;
  std::vector<uint64_t> empty(65, 0);
  const uint32_t none = 0;
  for (size_t n = 1; n < empty.size() && lists == 0; ++n) {
    empty[0] = n;
    std::fill(empty.begin() + 1, empty.end(), reinterpret_cast<uint64_t>(&none));
    if (KOVALINDER_SUCCEEDED(ExtWriteDefect(h, empty.data(), 0))) lists = n;
  }
  ASSERT_GT(lists, 0u);
  ASSERT_EQ(DllResetDefect(h), 0);
  ASSERT_EQ(ReadTable(h).size(), lists);

  std::vector<std::vector<uint32_t>> points(lists);
  points[0] = {2, 300, 10, 600, 2};
  std::vector<uint64_t> set(lists + 1);
  set[0] = lists;
  for (size_t k = 0; k < lists; ++k) set[k + 1] = reinterpret_cast<uint64_t>(points[k].data());
  ASSERT_TRUE(KOVALINDER_SUCCEEDED(ExtWriteDefect(h, set.data(), 0)));
  EXPECT_TRUE(ReadTable(h)[0].empty()) << "the handle keeps its copy until a reset";

  ASSERT_EQ(DllResetDefect(h), 0);
  const std::vector<uint32_t> expected = {300, 10, 600, 2};
  EXPECT_EQ(ReadTable(h)[0], expected);
  Kovalinder_Close(h);

  h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ReadTable(h)[0], expected);

  // A point outside its resolution is refused and the stored table stays.
  points[0] = {1, 100000, 0};
  EXPECT_EQ(ExtWriteDefect(h, set.data(), 0), static_cast<KovalinderStatus>(0x80070057));
  ASSERT_EQ(DllResetDefect(h), 0);
  EXPECT_EQ(ReadTable(h)[0], expected);
  Kovalinder_Close(h);
}

}  // namespace
