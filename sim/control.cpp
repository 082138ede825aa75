// The control calls of kovsim/sim.h over the bus.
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

std::optional<Attached> Result(const NodePtr& node) {
  if (!node) return std::nullopt;
  return Describe(*node);
}

}  // namespace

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

bool WaitForHotplugDelivery(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!Bus::Instance().delivered()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kovsim
