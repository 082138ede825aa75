// Hot-plug notification. A watch (start to stop) owns a libusb context, the callback
// registered on it and the thread that handles its events; the libusb callback
// marks matching events, and the thread calls the application once the bus has been
// quiet for half a second, so that a burst of events gives one call.
#include "api/hotplug.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "api/export_frame.h"
#include "api/model_table.h"
#include "base/clock.h"
#include "base/log.h"
#include "transport/usb_owners.h"

namespace kov::api {
namespace {

using transport::HidDeviceList;
using transport::UsbContext;

constexpr uint32_t kQuietMillis = 500;
constexpr suseconds_t kWaitMicros = 250000;  // the thread looks at the clock at least this often
constexpr libusb_hotplug_callback_handle kNoHandle = -1;

// One watch of the bus, from start to stop. The thread alone handles the context's
// events, so `lastEvent` is read and written on that thread only; `pending` is taken
// by compare-and-swap so that one burst gives exactly one call.
struct Watch {
  UsbContext context;
  libusb_hotplug_callback_handle handle = kNoHandle;
  KovalinderHotplugCallback callback = nullptr;
  void* appContext = nullptr;
  std::atomic<bool> running{false};
  std::atomic<uint32_t> pending{0};
  uint32_t lastEvent = 0;  // base clock, ms

  ~Watch() {
    if (context && handle != kNoHandle) libusb_hotplug_deregister_callback(context.get(), handle);
  }
};

// Process-wide state; `mutex` guards every member and is never held over a join or
// an application callback. Never destroyed, so that the exit teardown can still use it.
struct State {
  std::mutex mutex;
  std::shared_ptr<Watch> watch;  // null while off
  std::thread thread;
  // Threads of watches stopped from their own callback: they end once it returns, and
  // the next start or stop from another thread joins them.
  std::vector<std::thread> retired;
};

State& GetState() {
  static State* state = new State;
  return *state;
}

// The retired threads that the calling thread may join: all but itself.
std::vector<std::thread> TakeRetired(State& state) {
  std::vector<std::thread> out;
  const auto self = std::this_thread::get_id();
  for (auto it = state.retired.begin(); it != state.retired.end();) {
    if (it->get_id() == self) {
      ++it;
    } else {
      out.push_back(std::move(*it));
      it = state.retired.erase(it);
    }
  }
  return out;
}

void JoinAll(std::vector<std::thread>& threads) {
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
}

// Arrivals and departures alike: a device of ours whose product id a row lists.
int LIBUSB_CALL OnUsbEvent(libusb_context*, libusb_device* device, libusb_hotplug_event, void* userData) {
  auto* watch = static_cast<Watch*>(userData);
  libusb_device_descriptor d{};
  if (libusb_get_device_descriptor(device, &d) != LIBUSB_SUCCESS || d.idProduct == 0) return 0;
  if (!IsOurDevice(d.idVendor, d.idProduct)) return 0;
  for (const ModelRow& row : ModelTable::Instance().rows()) {
    if (row.model.matchesProduct(d.idProduct)) {
      watch->lastEvent = clock::NowMillis32();
      watch->pending = 1;
      break;
    }
  }
  return 0;  // stay registered
}

void Run(const std::shared_ptr<Watch>& watch) {
  while (watch->running) {
    timeval wait{0, kWaitMicros};
    libusb_handle_events_timeout_completed(watch->context.get(), &wait, nullptr);
    if (clock::NowMillis32() - watch->lastEvent < kQuietMillis) continue;
    uint32_t expected = 1;
    if (watch->pending.compare_exchange_strong(expected, 0) && watch->running) watch->callback(watch->appContext);
  }
  // The last reference usually goes here: deregister and release the context.
}

void Start(State& state, KovalinderHotplugCallback callback, void* ctx) {
  auto watch = std::make_shared<Watch>();
  // Without a context, or a platform without hot-plug, notification stays off; a
  // later call may try again.
  if (watch->context.init() != LIBUSB_SUCCESS) return;
  if (libusb_hotplug_register_callback(
          watch->context.get(), LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
          LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
          OnUsbEvent, watch.get(), &watch->handle) != LIBUSB_SUCCESS) {
    watch->handle = kNoHandle;
    return;
  }
  watch->callback = callback;
  watch->appContext = ctx;
  watch->running = true;
  state.thread = std::thread(Run, watch);
  state.watch = std::move(watch);
}

}  // namespace

void HotPlug(KovalinderHotplugCallback callback, void* ctx) {
  if (!callback) {
    StopHotplug();
    return;
  }
  State& state = GetState();
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(state.mutex);
    finished = TakeRetired(state);
  }
  JoinAll(finished);
  std::lock_guard lock(state.mutex);
  if (!state.watch) Start(state, callback, ctx);  // else the first callback stays
}

void StopHotplug() noexcept {
  State& state = GetState();
  std::vector<std::thread> joins;
  {
    std::lock_guard lock(state.mutex);
    if (state.watch) {
      state.watch->running = false;
      state.watch->pending = 0;
      state.watch.reset();
    }
    try {
      if (state.thread.joinable()) {
        // From the application's own callback the thread cannot join itself: it ends
        // when the callback returns and cleans up after itself.
        if (state.thread.get_id() == std::this_thread::get_id())
          state.retired.push_back(std::move(state.thread));
        else
          joins.push_back(std::move(state.thread));
      }
      for (std::thread& t : TakeRetired(state)) joins.push_back(std::move(t));
    } catch (const std::bad_alloc&) {
      // Without memory to keep the thread for a join, let it end on its own: its
      // watch is already told to stop and owns everything it releases.
      if (state.thread.joinable()) state.thread.detach();
    }
  }
  JoinAll(joins);
}

}  // namespace kov::api

extern "C" KOVALINDER_API void Kovalinder_HotPlug(KovalinderHotplugCallback callback, void* ctx) {
  kov::api::Export([&] {
    KOV_LOG(Debug, "%s: %p, %p", "Api_HotPlug", reinterpret_cast<void*>(callback), ctx);
    kov::api::HotPlug(callback, ctx);
  });
}
