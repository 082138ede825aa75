// Fuzzes the packets of a camera's event pipe, as the device event thread of a
// streaming handle reads them: a simulated camera that reports device events sends
// the input's packets (each a length byte, then up to 256 bytes), then a marker that
// the fuzzer waits for, so that each input's packets are read before the next. The
// stream runs at a long exposure so that frames do not crowd the events out.
#include <kovsim/sim.h>
#include <kovsim/tavod.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "device/base_impl.h"
#include "device/impl_usb.h"
#include "fuzz/fuzz_support.h"
#include "models/tavod.h"
#include "store/implcfg.h"
#include "tests/models/tavod_model.h"

using namespace kov;

namespace {

constexpr uint16_t kProduct = 0x1473;

struct Events {
  std::mutex mutex;
  std::condition_variable cv;
  uint64_t marks = 0;
  static void Callback(unsigned e, void* context) {
    auto* self = static_cast<Events*>(context);
    if (e != KOVALINDER_EVENT_DEVICE_EVENT) return;
    {
      std::lock_guard lock(self->mutex);
      ++self->marks;
    }
    self->cv.notify_all();
  }
};

std::shared_ptr<kovsim::SimTavoD> gCamera;
ICam* gHandle = nullptr;
Events gEvents;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kovsim::UnplugAll();
  static Model model = models::testing::TavoDModel(kProduct);
  gCamera = std::dynamic_pointer_cast<kovsim::SimTavoD>(kovsim::MakeDevice(0x0547, kProduct));
  if (!gCamera) fuzz::Broken();
  gCamera->setNoise(false);
  if (!kovsim::Plug(gCamera, kovsim::Port{.bus = 1, .path = {1}})) fuzz::Broken();
  gHandle = device::NewUsb<models::CTavoDCV4>("usb-0547-1473-1-1", new Implcfg(model, ""), model);
  if (!gHandle) fuzz::Broken();
  auto& impl = *dynamic_cast<device::BaseImpl*>(gHandle);
  impl.cfg()->raw = 1;
  impl.options.deviceEvents.store(1);
  (void)gHandle->put_AutoExpoEnable(0);
  (void)gHandle->put_ExpoTime(30'000'000);
  if (gHandle->start(nullptr, nullptr, nullptr, nullptr, &Events::Callback, nullptr, &gEvents) != kOk) fuzz::Broken();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  gCamera->clearRequests();  // the simulator's record of requests would grow without end
  for (int n = 0; n < 16 && !in.empty(); ++n) {
    const size_t length = 1 + in.u8();
    const auto packet = in.bytes(length);
    if (!packet.empty()) gCamera->queueEvent(std::vector<uint8_t>(packet.begin(), packet.end()));
  }
  std::unique_lock lock(gEvents.mutex);
  const uint64_t wanted = gEvents.marks + 1;
  lock.unlock();
  gCamera->queueEvent({0xEE});
  lock.lock();
  // The marker must come: the event thread keeps reading whatever came before it.
  if (!gEvents.cv.wait_for(lock, std::chrono::seconds(10), [&] { return gEvents.marks >= wanted; })) fuzz::Broken();
  return 0;
}
