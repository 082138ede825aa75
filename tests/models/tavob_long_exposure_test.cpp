// The long exposure of the TavoB cameras through a handle: an exposure above 5 s is
// armed by a single trigger, its frame arrives with the image where the footer says it
// starts, a second trigger takes the next one, and a short exposure leaves the mode.
#include <kovsim/tavob.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device/impl_usb.h"
#include "models/family_stream_fixture.h"
#include "models/tavob.h"
#include "models/tavob_model.h"

namespace kov::models::testing {
namespace {

constexpr StreamRegion kRegion{100, 60, 430, 300};

StreamRow Row(const char* code, uint64_t flag, uint16_t product) {
  return {code,
          product,
          [=] { return TavoBModel(code, flag, product); },
          &device::NewUsb<CTavoB>,
          KOVALINDER_PIXELFORMAT_RAW12,
          kRegion,
          kRegion};
}

class TavoBLong : public FamilyStream {
 protected:
  void OpenInTriggerMode(const StreamRow& row) {
    Open(row);
    ASSERT_EQ(handle->put_Roi(kRegion.x, kRegion.y, kRegion.width, kRegion.height), kOk);
    unit().setTriggerMode(1);
    ASSERT_EQ(Start(), kOk);
    ASSERT_EQ(handle->put_AutoExpoEnable(0), kOk);
    ASSERT_EQ(handle->put_ExpoTime(6'000'000), kOk);
    sim = std::dynamic_pointer_cast<kovsim::SimTavoB>(camera);
    ASSERT_TRUE(sim);
  }

  CTavoB& unit() { return *dynamic_cast<CTavoB*>(handle); }

  // One triggered frame, compared with what the camera rendered when its image rows
  // stand `offset` rows further down than the host placed them.
  int TriggeredFrame(int offset = 0) {
    if (handle->trigger(1) != kOk) return -1;
    FrameInfo info{};
    const std::vector<uint8_t> raw = PullRaw(kRegion, info, 0);
    const auto frame = camera->lastFrame();
    if (raw.empty() || !frame) return -1;
    int wrong = 0;
    for (uint32_t y = 0; y < kRegion.height; y += 5) {
      const int64_t from = int64_t{y} - offset;
      for (uint32_t x = 0; x < kRegion.width; x += 3) {
        const uint32_t got = raw[size_t{y} * kRegion.width + x];
        const uint32_t want =
            from < 0 ? 0
                     : kovsim::ExpectedSample(*frame, kRegion.x + x - frame->x, uint32_t(kRegion.y + from - frame->y));
        wrong += got != want;
      }
    }
    return wrong;
  }

  std::shared_ptr<kovsim::SimTavoB> sim;
};

TEST_P(TavoBLong, EachTriggerTakesOneLongFrameFromWhereItsFooterSaysAndAShortOneLeaves) {
  OpenInTriggerMode(GetParam());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(TriggeredFrame(), 0) << "frame " << i;
    ASSERT_TRUE(camera->lastFrame());
    EXPECT_NEAR(camera->lastFrame()->exposureMicros, 6e6, 6e4);
    EXPECT_TRUE(sim->lastFrameLong());
    EXPECT_TRUE(unit().longExposure());
  }
  ASSERT_EQ(handle->put_ExpoTime(100'000), kOk);
  EXPECT_EQ(TriggeredFrame(), 0);
  EXPECT_NEAR(camera->lastFrame()->exposureMicros, 1e5, 1e3);
  EXPECT_FALSE(sim->lastFrameLong());
  EXPECT_FALSE(unit().longExposure());
}

INSTANTIATE_TEST_SUITE_P(Boards, TavoBLong,
                         ::testing::Values(Row("TavoBM", kTavoBMonoUsb3, 0x106D),
                                           Row("TavoBCV3", kTavoBColourV3Usb3, 0x11EA)),
                         RowName);

// A footer that cannot be read tells nothing: the image is left where it came.
class TavoBV3Footer : public TavoBLong {};

TEST_P(TavoBV3Footer, AnUnreadFooterMovesNothing) {
  OpenInTriggerMode(GetParam());
  camera->failRequest(0x0A, LIBUSB_ERROR_IO);  // the footer read comes first after the trigger
  EXPECT_EQ(TriggeredFrame(kovsim::SimTavoB::kLateRowsV3), 0);
  EXPECT_TRUE(sim->lastFrameLong());
}

INSTANTIATE_TEST_SUITE_P(V3, TavoBV3Footer, ::testing::Values(Row("TavoBMV3", kTavoBMonoV3Usb3, 0x11F6)), RowName);

// The trigger counts of the two boards, request by request, on a stream in trigger mode.
// The stream is paused, so that the grab thread reads no frame: the frames the run
// command lets through, and each long frame with the re-arm writes that follow its
// read, would otherwise come between the requests of the command under test.
class TavoBTriggers : public TavoBLong {
 protected:
  void OpenPaused(const StreamRow& row) {
    OpenInTriggerMode(row);
    if (HasFatalFailure()) return;
    ASSERT_EQ(handle->pause(true), kOk);
  }
  std::vector<std::string> Trigger(uint16_t count) {
    camera->clearRequests();
    EXPECT_EQ(unit().bTrigger(count), kOk);
    return TavoBWire(*camera);
  }
  static bool EndsWith(const std::vector<std::string>& w, const std::vector<std::string>& tail) {
    return w.size() >= tail.size() && std::equal(tail.begin(), tail.end(), w.end() - std::ptrdiff_t(tail.size()));
  }
};

TEST_P(TavoBTriggers, CountsArmTheirFramesAsTheBoardWants) {
  OpenPaused(GetParam());
  if (HasFatalFailure()) return;
  const bool v3 = unit().variant().v3;
  const std::vector<std::string> prepare = {B(0x0A00, 0), B(0xB600, 0), B(0xE600, 1), B(0x1200, 5)};
  // A count other than one does not take a long exposure.
  EXPECT_TRUE(Trigger(2).empty());
  // The stop command prepares the sensor whatever the exposure.
  std::vector<std::string> w = Trigger(0);
  ASSERT_GE(w.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(w.begin(), w.begin() + 4), prepare);
  // Exactly 5 s is short.
  ASSERT_EQ(handle->put_ExpoTime(5'000'000), kOk);
  if (!v3) {
    EXPECT_TRUE(EndsWith(Trigger(1), {S(0x0A, 1), B(0x0A00, 0), B(0x0A00, 1)}));
    EXPECT_TRUE(EndsWith(Trigger(3), {S(0x0A, 1), B(0x0A00, 0), B(0x0A00, 3)}));
    // The run command starts the counter after the window and again at the end.
    w = Trigger(0xFFFF);
    EXPECT_EQ(std::count(w.begin(), w.end(), B(0x0A00, 0xFFFF)), 2);
  } else {
    EXPECT_TRUE(Trigger(3).empty());
    w = Trigger(1);
    ASSERT_EQ(w.size(), 16u);
    EXPECT_EQ(w.front(), B(0x0A00, 0));
    EXPECT_EQ(w[1], S(0x0A, 1));
    EXPECT_EQ(w[14], S(0x00, 0x173));
    EXPECT_EQ(w.back(), B(0x0A00, 1));
    w = Trigger(0xFFFF);
    EXPECT_EQ(std::count(w.begin(), w.end(), B(0x0A00, 0xFFFF)), 1);
  }
  // Entering the long exposure at full resolution with 8-bit samples: the window with
  // the long-exposure rows, then the long line length.
  ASSERT_EQ(handle->put_ExpoTime(6'000'000), kOk);
  w = Trigger(1);
  const auto at = [&](const std::string& s) { return std::find(w.begin(), w.end(), s) - w.begin(); };
  const std::string longY = B(0xA800, v3 ? 8 : 12), line = B(v3 ? 0x4200 : 0x8000, 660);
  EXPECT_LT(at(S(0x2DC, 60 + 34)), at(longY));
  EXPECT_LT(at(longY), at(line));
  EXPECT_LT(at(line), std::ptrdiff_t(w.size()));
  EXPECT_EQ(w.back(), S(0x05, 0x1000));
  // Already in the mode, the next trigger starts at the sensor hand-over.
  w = Trigger(1);
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.front(), B(0x1200, 5));

  // A start in trigger mode leaves the counter stopped: no run command after the stop
  // (which ends the pause).
  handle->stop(false);
  camera->clearRequests();
  ASSERT_EQ(Start(), kOk);
  w = TavoBWire(*camera);
  const auto lastStop = std::find(w.rbegin(), w.rend(), B(0x0A00, 0));
  ASSERT_NE(lastStop, w.rend());
  EXPECT_EQ(std::find(w.rbegin(), lastStop, B(0x0A00, 0xFFFF)), lastStop);
  if (v3) {
    EXPECT_NE(std::find(w.begin(), w.end(), B(0xEE00, 1)), w.end());
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, TavoBTriggers,
                         ::testing::Values(Row("TavoBM", kTavoBMonoUsb3, 0x106D),
                                           Row("TavoBMV3", kTavoBMonoV3Usb3, 0x11F6)),
                         RowName);

}  // namespace
}  // namespace kov::models::testing
