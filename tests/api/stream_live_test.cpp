// A running stream through the exports alone, over a simulated MiroA: changes of
// region, sample depth and trigger mode while frames flow, stop and close from inside
// each kind of callback, an unplug in the middle of a frame, close while other
// threads wait for frames, and renaming a camera by its serial number.
#include <gtest/gtest.h>

#include <kovsim/miroa.h>
#include <kovsim/sim.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/exports_fixture.h"
#include "kovalinder.h"
#include "test_time.h"

namespace {

using namespace std::chrono_literals;

constexpr uint16_t kVendor = 0x0547;
constexpr uint16_t kMiroAColour = 0x115A;
constexpr const char* kSerial = "KV0000000000000000000000000007";
constexpr unsigned kOptionBitDepth = 0x06, kOptionTriggerMode = 0x0B, kOptionRgb = 0x0C;
constexpr KovalinderStatus kTimeout = static_cast<KovalinderStatus>(0x8001011F);
constexpr KovalinderStatus kCancelled = static_cast<KovalinderStatus>(0x800704C7);

// Large enough for any image of the regions used here, in any output mode.
constexpr size_t kImageBytes = size_t{480} * 320 * 8;

// A MiroA that can be told to stop sending in the middle of a frame and to hold the
// rest back, so that an unplug lands inside that frame.
class HoldingMiroA : public kovsim::SimMiroA {
 public:
  using SimMiroA::SimMiroA;

  std::optional<kovsim::BulkResult> bulkIn(uint8_t endpoint, uint8_t* buffer, int length) override {
    if (endpoint != 0x81 && endpoint != 0x82) return SimMiroA::bulkIn(endpoint, buffer, length);
    std::unique_lock lock(holdMutex_);
    if (held_) return std::nullopt;
    if (armedAfter_ >= 0 && complete_ >= armedAfter_ && offset_ > 0 && offset_ >= frameBytes_ / 2) {
      held_ = true;
      heldCv_.notify_all();
      return std::nullopt;
    }
    auto result = SimMiroA::bulkIn(endpoint, buffer, length);
    if (result && result->status == LIBUSB_TRANSFER_COMPLETED && result->length > 0) {
      if (offset_ == 0) {
        // The first block of a frame: the camera has just latched its setup.
        const auto setup = lastFrame();
        frameBytes_ = setup ? size_t{setup->width} * setup->height * setup->bytesPerSample() + kTrailerBytes : 0;
      }
      offset_ += static_cast<size_t>(result->length);
      if (offset_ >= frameBytes_) {
        offset_ = 0;
        ++complete_;
      }
    }
    return result;
  }

  // Once this many frames have gone whole, holds the next one back from its middle on.
  void holdMidFrameAfter(int frames) {
    std::lock_guard lock(holdMutex_);
    armedAfter_ = frames;
  }
  // Waits for the hold; answers the number of frames sent whole, or -1 on time-out.
  int waitHeld() {
    std::unique_lock lock(holdMutex_);
    if (!heldCv_.wait_for(lock, kov::testing::Patient(10s), [&] { return held_; })) return -1;
    return complete_;
  }
  // Sends no frame data from now on.
  void holdAll() {
    std::lock_guard lock(holdMutex_);
    held_ = true;
  }

 private:
  std::mutex holdMutex_;
  std::condition_variable heldCv_;
  int armedAfter_ = -1;
  bool held_ = false;
  size_t offset_ = 0, frameBytes_ = 0;
  int complete_ = 0;
};

using kov::testing::SetSerial;

// Every event a handle posts, in order.
struct Events {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<unsigned> codes;

  static void Post(unsigned event, void* ctx) {
    auto* e = static_cast<Events*>(ctx);
    std::lock_guard lock(e->mutex);
    e->codes.push_back(event);
    e->cv.notify_all();
  }
  int count(unsigned event) {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count(codes.begin(), codes.end(), event));
  }
  bool waitFor(unsigned event, int times, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, kov::testing::Patient(timeout),
                       [&] { return std::count(codes.begin(), codes.end(), event) >= static_cast<long>(times); });
  }
};

// A pulled frame: its size and the largest 16-bit sample (images pulled at 48 bits).
struct Pulled {
  KovalinderStatus status = 0;
  unsigned width = 0, height = 0;
  unsigned peak = 0;
};

Pulled Pull(KovalinderHandle h, unsigned wait = kov::testing::PatientMillis(5000)) {
  std::vector<uint8_t> image(kImageBytes);
  KovalinderFrameInfoV4 info{};
  Pulled p;
  p.status = Kovalinder_WaitImageV4(h, wait, image.data(), 0, 48, 0, &info);
  if (p.status != 0) return p;
  p.width = info.width;
  p.height = info.height;
  const size_t samples = size_t{info.width} * info.height * 3;
  for (size_t i = 0; i < samples; ++i) {
    uint16_t v;
    std::memcpy(&v, image.data() + 2 * i, 2);
    p.peak = std::max<unsigned>(p.peak, v);
  }
  return p;
}

class StreamLive : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KOVALINDER_SIM_PACE", "0", 1);
    kovsim::UnplugAll();
    auto plain = kovsim::MakeDevice(kVendor, kMiroAColour);
    ASSERT_TRUE(plain);
    camera = std::make_shared<HoldingMiroA>(plain->identity());
    SetSerial(*camera, kSerial);
    ASSERT_TRUE(kovsim::Plug(camera, kPort));
  }
  void TearDown() override { kovsim::UnplugAll(); }

  // A handle at a fixed exposure over a small region, closed when the case leaves
  // unless the case closes it.
  KovalinderHandle OpenCamera() {
    KovalinderHandle h = Kovalinder_Open(nullptr);
    EXPECT_NE(h, nullptr);
    if (!h) return nullptr;
    owned.emplace_back(h, &Kovalinder_Close);
    EXPECT_EQ(Kovalinder_put_AutoExpoEnable(h, 0), 0);
    EXPECT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_ExpoTime(h, 10000)));
    EXPECT_EQ(Kovalinder_put_Roi(h, 0, 0, 480, 320), 0);
    return h;
  }
  // The case closes the handle itself.
  void Release(KovalinderHandle h) {
    for (auto& o : owned)
      if (o.get() == h) (void)o.release();
  }

  const kovsim::Port kPort{.bus = 1, .path = {1}};
  std::shared_ptr<HoldingMiroA> camera;
  std::vector<std::unique_ptr<std::remove_pointer_t<KovalinderHandle>, void (*)(KovalinderHandle)>> owned;
};

TEST_F(StreamLive, RegionDepthAndTriggerChangesOnARunningPullStreamKeepFramesComing) {
  KovalinderHandle h = OpenCamera();
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionRgb, 1)));  // rgb48
  Events events;
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, &Events::Post, &events), 0);

  // 8-bit samples: rgb48 narrows to rgb24, and the pull widens without rescaling.
  for (int i = 0; i < 2; ++i) {
    const Pulled p = Pull(h);
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.width, 480u);
    EXPECT_EQ(p.height, 320u);
    EXPECT_LE(p.peak, 255u);
  }

  // A restart drops what was queued, so the very next frame has the new region.
  ASSERT_EQ(Kovalinder_put_Roi(h, 80, 40, 320, 240), 0);
  for (int i = 0; i < 2; ++i) {
    const Pulled p = Pull(h);
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.width, 320u);
    EXPECT_EQ(p.height, 240u);
  }

  ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionBitDepth, 1)));
  unsigned fourcc = 0, bits = 0;
  ASSERT_EQ(Kovalinder_get_RawFormat(h, &fourcc, &bits), 0);
  EXPECT_GT(bits, 8u);
  for (int i = 0; i < 2; ++i) {
    const Pulled p = Pull(h);
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.width, 320u);
    EXPECT_GT(p.peak, 255u) << "wide samples come out wide";
  }

  // Software trigger: nothing comes until a trigger, then exactly as many frames.
  ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionTriggerMode, 1)));
  EXPECT_EQ(Pull(h, 300).status, kTimeout) << "a frame came without a trigger";
  ASSERT_EQ(Kovalinder_Trigger(h, 2), 0);
  for (int i = 0; i < 2; ++i) {
    const Pulled p = Pull(h);
    ASSERT_EQ(p.status, 0) << "triggered frame " << i;
    EXPECT_EQ(p.width, 320u);
    EXPECT_EQ(p.height, 240u);
  }
  EXPECT_EQ(Pull(h, 300).status, kTimeout) << "more frames than triggers";
  std::vector<uint8_t> image(kImageBytes);
  KovalinderFrameInfoV4 info{};
  ASSERT_EQ(Kovalinder_TriggerSyncV4(h, kov::testing::PatientMillis(5000), image.data(), 48, 0, &info), 0);
  EXPECT_EQ(info.width, 320u);
  EXPECT_EQ(info.height, 240u);

  // Back to video: frames flow again without triggers.
  ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionTriggerMode, 0)));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Pull(h).status, 0) << "video frame " << i;
  EXPECT_EQ(Kovalinder_Stop(h), 0);
}

struct PushLog {
  std::mutex mutex;
  std::condition_variable cv;
  bool changed = false;
  std::vector<unsigned> before, after;  // widths of the frames pushed

  static void Cb(const void* data, const KovalinderFrameInfoV4* info, int, void* ctx) {
    auto* p = static_cast<PushLog*>(ctx);
    if (!data || !info) return;
    std::lock_guard lock(p->mutex);
    (p->changed ? p->after : p->before).push_back(info->width);
    p->cv.notify_all();
  }
  bool waitFor(const std::vector<unsigned>& list, size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, kov::testing::Patient(10s), [&] { return list.size() >= n; });
  }
};

TEST_F(StreamLive, ARegionChangeWhilePushingPushesOnlyTheNewShapeAfterwards) {
  KovalinderHandle h = OpenCamera();
  ASSERT_NE(h, nullptr);
  PushLog log;
  ASSERT_EQ(Kovalinder_StartPushModeV4(h, &PushLog::Cb, &log, nullptr, nullptr), 0);
  ASSERT_TRUE(log.waitFor(log.before, 2));
  ASSERT_EQ(Kovalinder_put_Roi(h, 80, 40, 320, 240), 0);
  {
    std::lock_guard lock(log.mutex);
    log.changed = true;
  }
  ASSERT_TRUE(log.waitFor(log.after, 3)) << "frames stopped after the change";
  EXPECT_EQ(Kovalinder_Stop(h), 0);
  for (const unsigned w : log.before) EXPECT_TRUE(w == 480 || w == 320) << w;
  for (const unsigned w : log.after) EXPECT_EQ(w, 320u);
}

// Stop or close from inside a callback: the call returns, nothing more is delivered,
// and the camera opens and streams again.
enum class Inside { PlainEvent, ExtendedEvent, PushData };
enum class Action { Stop, Close };

struct Reentry {
  KovalinderHandle h = nullptr;
  Action action = Action::Stop;
  std::atomic<int> deliveries{0}, after{0};
  std::atomic<bool> acting{false}, returned{false};

  void deliver() {
    if (returned) {
      ++after;
      return;
    }
    if (++deliveries != 2 || acting.exchange(true)) return;
    if (action == Action::Stop)
      Kovalinder_Stop(h);
    else
      Kovalinder_Close(h);
    returned = true;
  }
  static void Plain(unsigned, void* ctx) { static_cast<Reentry*>(ctx)->deliver(); }
  static void Extended(unsigned, const void*, unsigned, void* ctx) { static_cast<Reentry*>(ctx)->deliver(); }
  static void Push(const void*, const KovalinderFrameInfoV4*, int, void* ctx) { static_cast<Reentry*>(ctx)->deliver(); }
};

TEST_F(StreamLive, StopOrCloseInsideEachKindOfCallbackReturnsAndDeliversNothingMore) {
  struct Case {
    const char* name;
    Inside inside;
    Action action;
  };
  const Case cases[] = {
      {"stop in the event callback", Inside::PlainEvent, Action::Stop},
      {"close in the event callback", Inside::PlainEvent, Action::Close},
      {"stop in the extended event callback", Inside::ExtendedEvent, Action::Stop},
      {"close in the extended event callback", Inside::ExtendedEvent, Action::Close},
      {"stop in the push callback", Inside::PushData, Action::Stop},
      {"close in the push callback", Inside::PushData, Action::Close},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KovalinderHandle h = OpenCamera();
    ASSERT_NE(h, nullptr);
    Reentry r;
    r.h = h;
    r.action = c.action;
    if (c.action == Action::Close) Release(h);
    KovalinderStatus started = -1;
    switch (c.inside) {
      case Inside::PlainEvent: started = Kovalinder_StartPullModeWithCallback(h, &Reentry::Plain, &r); break;
      case Inside::ExtendedEvent: started = DllStartPullModeWithCallbackExt(h, &Reentry::Extended, &r); break;
      case Inside::PushData: started = Kovalinder_StartPushModeV4(h, &Reentry::Push, &r, nullptr, nullptr); break;
    }
    ASSERT_EQ(started, 0);
    ASSERT_TRUE(kov::testing::Eventually([&] { return r.returned.load(); }, 10s, 10ms))
        << "the call inside the callback did not return";
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(r.after.load(), 0) << "delivered after the call returned";

    // The same handle after a stop, a new one after a close, streams again.
    KovalinderHandle again = c.action == Action::Stop ? h : OpenCamera();
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(Kovalinder_StartPullModeWithCallback(again, nullptr, nullptr), 0);
    EXPECT_EQ(Pull(again).status, 0);
    Release(again);
    Kovalinder_Close(again);
  }
}

// The camera leaves while half a frame has come: the application hears once that the
// device is gone, receives no part of that frame, and the handle closes cleanly.
TEST_F(StreamLive, AnUnplugInMidFrameTellsOnceHandsNoHalfFrameAndClosesCleanly) {
  for (const bool push : {false, true}) {
    SCOPED_TRACE(push ? "pushed" : "pulled");
    if (push) {
      kovsim::UnplugAll();
      auto plain = kovsim::MakeDevice(kVendor, kMiroAColour);
      camera = std::make_shared<HoldingMiroA>(plain->identity());
      ASSERT_TRUE(kovsim::Plug(camera, kPort));
    }
    KovalinderHandle h = OpenCamera();
    ASSERT_NE(h, nullptr);
    Release(h);
    // Wide samples make a frame longer than one bulk transfer, so that it can stop
    // between two of them.
    ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionBitDepth, 1)));
    Events events;
    struct Frames {
      std::atomic<int> full{0}, empty{0};
      static void Cb(const void* data, const KovalinderFrameInfoV4*, int, void* ctx) {
        ++(data ? static_cast<Frames*>(ctx)->full : static_cast<Frames*>(ctx)->empty);
      }
    } frames;
    camera->holdMidFrameAfter(3);
    if (push) {
      ASSERT_EQ(Kovalinder_StartPushModeV4(h, &Frames::Cb, &frames, &Events::Post, &events), 0);
    } else {
      ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, &Events::Post, &events), 0);
      // Pulling keeps the pool moving, so that the camera is read on.
      for (int i = 0; i < 3; ++i) ASSERT_EQ(Pull(h).status, 0);
    }
    const int whole = camera->waitHeld();
    ASSERT_EQ(whole, 3) << "no frame was held in its middle";
    ASSERT_TRUE(kovsim::Unplug(kPort));

    EXPECT_TRUE(events.waitFor(KOVALINDER_EVENT_DEVICE_GONE, 1));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(events.count(KOVALINDER_EVENT_DEVICE_GONE), 1);
    EXPECT_EQ(events.count(KOVALINDER_EVENT_STREAM_ERROR), 0);
    if (push) {
      EXPECT_LE(frames.full.load(), whole);
      EXPECT_EQ(frames.empty.load(), 1) << "one empty call tells the data callback";
    } else {
      EXPECT_LE(events.count(KOVALINDER_EVENT_IMAGE), whole);
      EXPECT_TRUE(KOVALINDER_FAILED(Pull(h, 0).status)) << "the ended stream answers pulls";
    }
    Kovalinder_Close(h);
  }
}

// Close while another thread waits for a frame that will not come: the waiter
// returns with a failure and nothing touches the freed handle.
TEST_F(StreamLive, CloseWakesAThreadWaitingForAFrameAndWaitsForIt) {
  enum class Wait { Image, ImagePtr, TriggerSync };
  // A trigger_sync first drops what is queued, which holds the grab thread for a
  // while: a close soon after the call catches it before its wait, a later one in it.
  const struct {
    const char* name;
    Wait wait;
    std::chrono::milliseconds closeAfter;
  } cases[] = {{"WaitImageV4", Wait::Image, 200ms},
               {"WaitImagePtr", Wait::ImagePtr, 200ms},
               {"TriggerSyncV4 before its wait", Wait::TriggerSync, 50ms},
               {"TriggerSyncV4 in its wait", Wait::TriggerSync, 1000ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KovalinderHandle h = OpenCamera();
    ASSERT_NE(h, nullptr);
    Release(h);
    // The camera sends nothing, and in software trigger mode waits for a trigger.
    camera->holdAll();
    ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionTriggerMode, 1)));
    Events events;
    ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, &Events::Post, &events), 0);
    std::atomic<bool> entered{false}, returned{false}, closed{false};
    std::atomic<KovalinderStatus> answer{0};
    std::thread waiter([&] {
      std::vector<uint8_t> image(kImageBytes);
      KovalinderFrameInfoV4 info{};
      KovalinderLentFrame lent{};
      entered = true;
      switch (c.wait) {
        case Wait::Image: answer = Kovalinder_WaitImageV4(h, 0xFFFFFFFF, image.data(), 0, 24, 0, &info); break;
        case Wait::ImagePtr: answer = Kovalinder_WaitImagePtr(h, 0xFFFFFFFF, 0, &lent); break;
        case Wait::TriggerSync: answer = Kovalinder_TriggerSyncV4(h, 0xFFFFFFFF, image.data(), 24, 0, &info); break;
      }
      returned = true;
    });
    while (!entered) std::this_thread::yield();
    std::this_thread::sleep_for(c.closeAfter);
    EXPECT_FALSE(returned) << "the waiter did not wait";
    std::thread closer([&] {
      Kovalinder_Close(h);
      closed = true;
    });
    kov::testing::Eventually([&] { return returned && closed; }, 10s, 10ms);
    if (!returned || !closed) {
      // Neither can be freed any more; leave them rather than hang the suite.
      ADD_FAILURE() << (closed ? "close left the waiter waiting" : "close hangs");
      waiter.detach();
      closer.detach();
      return;
    }
    waiter.join();
    closer.join();
    EXPECT_TRUE(KOVALINDER_FAILED(answer.load())) << std::hex << answer.load();
    if (c.wait == Wait::TriggerSync) {
      EXPECT_EQ(answer.load(), kCancelled);
    }
    // The next camera of the table is a fresh one.
    kovsim::UnplugAll();
    auto plain = kovsim::MakeDevice(kVendor, kMiroAColour);
    camera = std::make_shared<HoldingMiroA>(plain->identity());
    SetSerial(*camera, kSerial);
    ASSERT_TRUE(kovsim::Plug(camera, kPort));
  }
}

TEST_F(StreamLive, ACameraRenamedBySerialOpensByItsNewName) {
  const std::string name = "Finder scope";
  ASSERT_EQ(Kovalinder_put_Name((std::string("sn:") + kSerial).c_str(), name.c_str()), 0);
  KovalinderHandle h = Kovalinder_Open(("name:" + name).c_str());
  ASSERT_NE(h, nullptr);
  owned.emplace_back(h, &Kovalinder_Close);
  char serial[32] = {}, stored[64] = {};
  ASSERT_EQ(Kovalinder_get_SerialNumber(h, serial), 0);
  EXPECT_STREQ(serial, kSerial);
  ASSERT_EQ(Kovalinder_query_Name(h, stored), 0);
  EXPECT_EQ(stored, name);
}

}  // namespace
