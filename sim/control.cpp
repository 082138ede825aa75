// The control calls of kovsim/sim.h over the bus.
#include <atomic>
#include <thread>

#include "bus.h"
#include "catalogue.h"
#include "kovsim/sim.h"

namespace kovsim {
namespace {

Attached Describe(const Node& node) {
  return Attached{
      .at = Port{.bus = node.bus, .path = node.path},
      .address = node.address,
      .vendorId = node.device->vendorId(),
      .productId = node.device->productId(),
      .hub = node.device->isHub(),
      .hidrawPath = node.hidrawPath(),
  };
}

// A null node, meaning that the bus attached nothing, becomes an empty optional.
std::optional<Attached> Result(const NodePtr& node) {
  if (!node) return std::nullopt;
  return Describe(*node);
}

struct StrikePlan {
  std::atomic<uint64_t> counted{0};
  std::atomic<uint64_t> strikeAt{0};
  std::atomic<bool> unplug{false};
  std::atomic<bool> struck{false};
};

// One plan serves the whole process, so counts run across the devices and not per device.
StrikePlan& Plan() {
  static StrikePlan plan;
  return plan;
}

}  // namespace

// Counts one request and tells whether it is the one to strike. fetch_add returns the old count,
// so the first request is number 1 and a strikeAt of 0 matches none. With strikeAt 3 the third
// call returns true and the fourth false again.
bool StrikesRequest(const NodePtr& node) {
  StrikePlan& plan = Plan();
  const uint64_t number = plan.counted.fetch_add(1) + 1;
  if (number != plan.strikeAt.load()) return false;
  plan.struck.store(true);
  if (plan.unplug.load()) Bus::Instance().unplug(node->bus, node->path);
  return true;
}

// Restarts the count. strikeAt goes to 0 first, which disarms the plan while the other fields
// change, and gets its new value last, so that a request on another thread can't strike with a
// half-set plan.
void CountRequests(uint64_t strikeAt, Strike how) {
  StrikePlan& plan = Plan();
  plan.strikeAt.store(0);
  plan.counted.store(0);
  plan.struck.store(false);
  plan.unplug.store(how == Strike::Unplug);
  plan.strikeAt.store(strikeAt);
}

uint64_t RequestsCounted() { return Plan().counted.load(); }
bool Struck() { return Plan().struck.load(); }

std::optional<Attached> Plug(uint16_t vendorId, uint16_t productId, const Port& at) {
  return Plug(MakeDevice(vendorId, productId), at);
}

std::optional<Attached> Plug(std::shared_ptr<SimDevice> device, const Port& at) {
  return Result(Bus::Instance().plug(std::move(device), at.bus, at.path, true));
}

std::optional<Attached> PlugHub(const Port& at, uint8_t ports) {
  return Result(Bus::Instance().plug(MakeHub(ports), at.bus, at.path, true));
}

bool Unplug(const Port& at) { return Bus::Instance().unplug(at.bus, at.path); }

void UnplugAll() { Bus::Instance().unplugAll(); }

std::vector<Attached> List() {
  std::vector<Attached> out;
  for (const NodePtr& node : Bus::Instance().snapshot()) out.push_back(Describe(*node));
  return out;
}

// Polls about once a millisecond. Delivery is tested before the deadline, so a zero timeout still
// reports true when nothing is pending.
bool WaitForHotplugDelivery(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!Bus::Instance().delivered()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kovsim
