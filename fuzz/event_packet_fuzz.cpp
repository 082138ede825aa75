// Fuzzes the packets of a camera's event pipe, as the device event thread of a
// streaming handle reads them: a simulated camera that reports device events sends
// the input's packets (each a length byte, then up to 256 bytes), then a marker that
// the fuzzer waits for, so that each input's packets are read before the next. The
// stream runs at a long exposure so that frames do not crowd the events out.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "device/base_impl.h"
#include "device/impl_usb.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_support_sim.h"
#include "models/tavod.h"
#include "store/implcfg.h"
#include "tests/models/tavod_model.h"

using namespace kov;

namespace {

// The packet that ends an input's packets.
constexpr uint8_t kMarker = 0xEE;

std::shared_ptr<kovsim::SimTavoD> gCamera;
ICam* gHandle = nullptr;
fuzz::EventCount<KOVALINDER_EVENT_DEVICE_EVENT> gEvents;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static Model model = models::testing::TavoDModel(fuzz::kSimProduct);
  gCamera = fuzz::PlugSimCamera();
  gHandle = device::NewUsb<models::CTavoDCV4>(fuzz::kSimId, new Implcfg(model, ""), model);
  if (!gHandle) fuzz::Broken();
  auto& impl = *dynamic_cast<device::BaseImpl*>(gHandle);
  impl.cfg()->raw = 1;
  impl.options.deviceEvents.store(1);
  (void)gHandle->put_AutoExpoEnable(0);
  (void)gHandle->put_ExpoTime(30'000'000);
  if (gHandle->start(nullptr, nullptr, nullptr, nullptr, &decltype(gEvents)::Callback, nullptr, &gEvents) != kOk)
    fuzz::Broken();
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
  const uint64_t seen = gEvents.count();
  gCamera->queueEvent({kMarker});
  // The marker must come: the event thread keeps reading whatever came before it.
  if (!gEvents.waitPast(seen, std::chrono::seconds(10))) fuzz::Broken();
  return 0;
}
