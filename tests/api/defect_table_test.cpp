// A defect table written through the exports lands in the camera and becomes the
// handle's table after a reset and after a new open, and from then on the listed
// pixels are corrected in the frames delivered.
#include <gtest/gtest.h>
#include <unistd.h>

#include <kovsim/camera.h>
#include <kovsim/sim.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/one_camera_fixture.h"
#include "kovalinder.h"
#include "test_time.h"

namespace {

constexpr uint16_t kVendor = 0x0547;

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

using DefectTable = kov::testing::OneCameraTest;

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
  const KovalinderStatus stored = ExtWriteDefect(h, set.data(), 0);
  ASSERT_GT(stored, 0) << "a write answers the bytes it stored";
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

// A grey scene of one frame's size with a few pixels far brighter than the rest,
// as hot pixels would show: the first two get listed, the third does not.
constexpr uint16_t kMiroAMono = 0x115C;
constexpr unsigned kWidth = 480, kHeight = 320;
constexpr uint8_t kGrey = 60, kHot = 250;
struct Pixel {
  unsigned x, y;
};
constexpr Pixel kListed[] = {{100, 50}, {300, 201}};
constexpr Pixel kUnlisted{401, 77};

std::string WriteHotPixelScene() {
  const std::string path = ::testing::TempDir() + std::to_string(::getpid()) + "-kov_scene_hot_pixels.ppm";
  std::vector<uint8_t> rgb(size_t{kWidth} * kHeight * 3, kGrey);
  for (const Pixel p : {kListed[0], kListed[1], kUnlisted})
    std::fill_n(rgb.begin() + (size_t{p.y} * kWidth + p.x) * 3, 3, kHot);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return "";
  std::fprintf(f, "P6\n%u %u\n255\n", kWidth, kHeight);
  std::fwrite(rgb.data(), 1, rgb.size(), f);
  std::fclose(f);
  return path;
}

// The third raw 8-bit frame of the scene's size (the first ones may predate the settings).
std::vector<uint8_t> RawFrame(KovalinderHandle h) {
  constexpr unsigned kOptionRaw = 0x04;
  // Setters answer 1 when nothing changes.
  if (KOVALINDER_FAILED(Kovalinder_put_AutoExpoEnable(h, 0)) || KOVALINDER_FAILED(Kovalinder_put_ExpoTime(h, 10000)) ||
      KOVALINDER_FAILED(Kovalinder_put_ExpoAGain(h, 100)) ||
      KOVALINDER_FAILED(Kovalinder_put_Roi(h, 0, 0, kWidth, kHeight)) ||
      KOVALINDER_FAILED(Kovalinder_put_Option(h, kOptionRaw, 1)) ||
      Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr) != 0)
    return {};
  std::vector<uint8_t> frame(size_t{kWidth} * kHeight);
  KovalinderFrameInfoV4 info{};
  bool whole = true;
  for (int i = 0; i < 3 && whole; ++i)
    whole = Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(5000), frame.data(), 0, 0, 0, &info) == 0;
  Kovalinder_Stop(h);
  if (!whole || info.width != kWidth || info.height != kHeight) return {};
  return frame;
}

// How far a pixel stands above its left and right neighbours.
int Excess(const std::vector<uint8_t>& frame, Pixel p) {
  const size_t at = size_t{p.y} * kWidth + p.x;
  return int(frame[at]) - (int(frame[at - 1]) + int(frame[at + 1])) / 2;
}

// Writes a table that lists the first two hot pixels in the full resolution's list.
// The model's list count is found first: a wrong count is refused before anything is
// written.
bool WriteListedPixels(KovalinderHandle h) {
  const uint32_t none = 0;
  std::vector<uint64_t> set(65, reinterpret_cast<uint64_t>(&none));
  size_t lists = 0;
  for (size_t n = 1; n < set.size() && lists == 0; ++n) {
    set[0] = n;
    if (KOVALINDER_SUCCEEDED(ExtWriteDefect(h, set.data(), 0))) lists = n;
  }
  if (lists == 0) return false;
  const std::vector<uint32_t> points = {2, kListed[0].x, kListed[0].y, kListed[1].x, kListed[1].y};
  set[0] = lists;
  set[1] = reinterpret_cast<uint64_t>(points.data());
  return KOVALINDER_SUCCEEDED(ExtWriteDefect(h, set.data(), 0));
}

class DefectFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KOVALINDER_SIM_PACE", "0", 1);
    scene = WriteHotPixelScene();
    ASSERT_FALSE(scene.empty());
    setenv("KOVALINDER_SIM_SCENE", scene.c_str(), 1);
    kovsim::UnplugAll();
    ASSERT_TRUE(kovsim::Plug(kVendor, kMiroAMono, kovsim::Port{.bus = 1, .path = {1}}));
  }
  void TearDown() override {
    kovsim::UnplugAll();
    unsetenv("KOVALINDER_SIM_SCENE");
    std::remove(scene.c_str());
  }
  std::string scene;
};

TEST_F(DefectFrames, ListedPixelsAreCorrectedAfterAResetAndAfterANewOpen) {
  KovalinderHandle h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> frame = RawFrame(h);
  ASSERT_FALSE(frame.empty());
  for (const Pixel p : kListed) ASSERT_GT(Excess(frame, p), 50) << "the scene's hot pixel shows";

  ASSERT_TRUE(WriteListedPixels(h));
  frame = RawFrame(h);
  ASSERT_FALSE(frame.empty());
  EXPECT_GT(Excess(frame, kListed[0]), 50) << "the handle keeps its table until a reset";

  ASSERT_EQ(DllResetDefect(h), 0);
  frame = RawFrame(h);
  ASSERT_FALSE(frame.empty());
  for (const Pixel p : kListed) EXPECT_LE(std::abs(Excess(frame, p)), 2) << p.x << ", " << p.y;
  EXPECT_GT(Excess(frame, kUnlisted), 50) << "an unlisted pixel stays";
  Kovalinder_Close(h);

  h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  frame = RawFrame(h);
  ASSERT_FALSE(frame.empty());
  for (const Pixel p : kListed) EXPECT_LE(std::abs(Excess(frame, p)), 2) << p.x << ", " << p.y;
  EXPECT_GT(Excess(frame, kUnlisted), 50);
  Kovalinder_Close(h);
}

TEST_F(DefectFrames, AResetWhileStreamingReachesTheRunningStream) {
  KovalinderHandle h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_FALSE(RawFrame(h).empty()) << "settles the frame's settings";
  ASSERT_TRUE(WriteListedPixels(h));

  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
  std::vector<uint8_t> frame(size_t{kWidth} * kHeight);
  KovalinderFrameInfoV4 info{};
  ASSERT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(5000), frame.data(), 0, 0, 0, &info), 0);
  EXPECT_GT(Excess(frame, kListed[0]), 50);
  ASSERT_EQ(DllResetDefect(h), 0) << "the stream's steps stop and start again around the reload";
  // Frames read before the reset may still be queued.
  bool corrected = false;
  for (int i = 0; i < 8 && !corrected; ++i) {
    ASSERT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(5000), frame.data(), 0, 0, 0, &info), 0);
    corrected = std::abs(Excess(frame, kListed[0])) <= 2 && std::abs(Excess(frame, kListed[1])) <= 2;
  }
  EXPECT_TRUE(corrected);
  EXPECT_GT(Excess(frame, kUnlisted), 50);
  Kovalinder_Stop(h);
  Kovalinder_Close(h);
}

}  // namespace
