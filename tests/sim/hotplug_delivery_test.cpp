// Hot-plug events as libusb delivers them: on the thread that handles the
// context's events, in bus order, with the device still readable after it left.
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include <kovsim/sim.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using kovsim::Port;

// Checks that simulated plug and unplug events reach a libusb callback on the handling thread, in
// order and with readable descriptors. SetUp empties the simulated bus and registers
// Recorder::Callback; events are handled once a test calls StartHandler, whose thread then runs
// the callback. The callback appends to recorder_.seen under its mutex, and the tests read that
// list under the same mutex. TearDown ends the thread before it gives up the context.
struct Seen {
  libusb_hotplug_event event;
  uint16_t productId;
  uint8_t port;
  std::thread::id thread;
};

struct Recorder {
  std::mutex mutex;
  std::vector<Seen> seen;

  // libusb takes a plain function pointer, so the recorder arrives through the user data.
  // Returning 0 keeps the callback registered for later events.
  static int LIBUSB_CALL Callback(libusb_context*, libusb_device* dev, libusb_hotplug_event event, void* self) {
    libusb_device_descriptor d{};
    libusb_get_device_descriptor(dev, &d);
    auto* r = static_cast<Recorder*>(self);
    std::lock_guard lock(r->mutex);
    r->seen.push_back(Seen{event, d.idProduct, libusb_get_port_number(dev), std::this_thread::get_id()});
    return 0;
  }
};

class SimHotplug : public ::testing::Test {
 protected:
  void SetUp() override {
    kovsim::UnplugAll();
    ASSERT_EQ(libusb_init(&ctx_), LIBUSB_SUCCESS);
    // No enumerate flag is passed, so only changes after this call are reported.
    ASSERT_EQ(
        libusb_hotplug_register_callback(ctx_, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
                                         0, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                         LIBUSB_HOTPLUG_MATCH_ANY, Recorder::Callback, &recorder_, &handle_),
        LIBUSB_SUCCESS);
  }
  void TearDown() override {
    stop_ = true;
    // The join must come before libusb_exit because the thread uses ctx_; joinable() covers a
    // thread that was never started.
    if (handler_.joinable()) handler_.join();
    libusb_hotplug_deregister_callback(ctx_, handle_);
    libusb_exit(ctx_);
    kovsim::UnplugAll();
  }

  void StartHandler() {
    handler_ = std::thread([this] {
      while (!stop_) {
        // The 50 ms limit bounds how long the loop takes to notice stop_ when no event arrives.
        timeval tv{0, 50000};
        libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
      }
    });
  }

  libusb_context* ctx_ = nullptr;
  libusb_hotplug_callback_handle handle_ = -1;
  Recorder recorder_;
  std::thread handler_;
  std::atomic<bool> stop_{false};
};

TEST_F(SimHotplug, EventsWaitForTheHandlingThreadAndRunOnIt) {
  ASSERT_TRUE(kovsim::Plug(0x0547, 0x12CF, Port{.bus = 1, .path = {3}}));
  EXPECT_FALSE(kovsim::WaitForHotplugDelivery(std::chrono::milliseconds(100))) << "nobody handles events yet";
  {
    // The lock ends with this block: held across StartHandler, it would block the callback that
    // the next wait depends on.
    std::lock_guard lock(recorder_.mutex);
    EXPECT_TRUE(recorder_.seen.empty());
  }
  StartHandler();
  ASSERT_TRUE(kovsim::WaitForHotplugDelivery());
  std::lock_guard lock(recorder_.mutex);
  ASSERT_EQ(recorder_.seen.size(), 1u);
  EXPECT_EQ(recorder_.seen[0].event, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
  EXPECT_EQ(recorder_.seen[0].productId, 0x12CF);
  EXPECT_EQ(recorder_.seen[0].thread, handler_.get_id());
}

TEST_F(SimHotplug, UnpluggingAHubReportsTheDevicesBehindItFirst) {
  StartHandler();
  // One plug at port 4 behind port 2 yields two arrivals, the hub's and the camera's.
  ASSERT_TRUE(kovsim::Plug(0x0547, 0x12CF, Port{.bus = 1, .path = {2, 4}}));
  ASSERT_TRUE(kovsim::WaitForHotplugDelivery());
  ASSERT_TRUE(kovsim::Unplug(Port{.bus = 1, .path = {2}}));
  ASSERT_TRUE(kovsim::WaitForHotplugDelivery());
  std::lock_guard lock(recorder_.mutex);
  ASSERT_EQ(recorder_.seen.size(), 4u);
  // Hub, camera arrive; camera, hub leave. Descriptors still answer after leaving.
  EXPECT_EQ(recorder_.seen[0].port, 2);
  EXPECT_EQ(recorder_.seen[1].productId, 0x12CF);
  EXPECT_EQ(recorder_.seen[2].event, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
  EXPECT_EQ(recorder_.seen[2].productId, 0x12CF);
  EXPECT_EQ(recorder_.seen[2].port, 4);
  EXPECT_EQ(recorder_.seen[3].event, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
  EXPECT_EQ(recorder_.seen[3].port, 2);
}

TEST_F(SimHotplug, OnlyContextsWithCallbacksHearOfEvents) {
  libusb_context* quiet = nullptr;  // as enumeration's own short-lived contexts
  ASSERT_EQ(libusb_init(&quiet), LIBUSB_SUCCESS);
  StartHandler();
  ASSERT_TRUE(kovsim::Plug(0x0547, 0x12CF, Port{.bus = 1, .path = {1}}));
  // Nobody handles the events of quiet, so this wait would time out if a delivery to it were still
  // owed.
  EXPECT_TRUE(kovsim::WaitForHotplugDelivery());
  libusb_exit(quiet);
}

TEST_F(SimHotplug, DeregisteredCallbackHearsNothingMore) {
  StartHandler();
  libusb_hotplug_deregister_callback(ctx_, handle_);
  libusb_hotplug_deregister_callback(ctx_, handle_);  // twice is allowed
  ASSERT_TRUE(kovsim::Plug(0x0547, 0x12CF, Port{.bus = 1, .path = {1}}));
  ASSERT_TRUE(kovsim::WaitForHotplugDelivery());
  std::lock_guard lock(recorder_.mutex);
  EXPECT_TRUE(recorder_.seen.empty());
}

}  // namespace
