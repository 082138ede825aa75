#include "bus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "catalogue.h"
#include "kovsim/environment.h"

namespace kovsim {
namespace {

constexpr uint8_t kMaxAddress = 127;
constexpr uint8_t kHubPorts = 4;

bool IsPrefix(const std::vector<uint8_t>& prefix, const std::vector<uint8_t>& path) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

void Fail(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

}  // namespace

std::string Node::hidrawPath() const { return hidraw < 0 ? std::string() : "/dev/hidraw" + std::to_string(hidraw); }

Bus& Bus::Instance() {
  // Never destroyed: the library's exit teardown may still release its contexts.
  static Bus* bus = new Bus;
  return *bus;
}

Bus::Bus() {
  SimDevice::setDataSignal([] { Bus::Instance().signalData(); });
  std::vector<std::shared_ptr<Node>> added;
  {
    std::lock_guard lock(mutex_);
    rootLocked(1, added);
  }
  for (const auto& node : added) node->device->onPlugged();
  attachFromEnvironment();
}

void Bus::attachFromEnvironment() {
  const char* text = std::getenv("KOVALINDER_SIM");
  if (!text) return;
  std::vector<std::string> rejected;
  const std::vector<DeviceIds> list = ParseDeviceList(text, &rejected);
  for (const std::string& entry : rejected) std::fprintf(stderr, "KOVALINDER_SIM: ignoring \"%s\"\n", entry.c_str());
  for (size_t i = 0; i < list.size(); ++i) {
    std::string why = "no port left";
    if (i >= 255 ||
        !plug(MakeDevice(list[i].vendorId, list[i].productId), 1, {static_cast<uint8_t>(i + 1)}, false, &why))
      std::fprintf(stderr, "KOVALINDER_SIM: %04x:%04x not attached: %s\n", list[i].vendorId, list[i].productId,
                   why.c_str());
  }
}

std::shared_ptr<const Node> Bus::rootLocked(uint8_t bus, std::vector<std::shared_ptr<Node>>& added) {
  const auto it = nodes_.find(Key{bus, {}});
  if (it != nodes_.end()) return it->second;
  auto root = addNodeLocked(MakeRootHub(), nullptr, bus, {}, nullptr);
  if (root) added.push_back(root);
  return root;
}

std::shared_ptr<Node> Bus::addNodeLocked(std::shared_ptr<SimDevice> device, std::shared_ptr<const Node> parent,
                                         uint8_t bus, std::vector<uint8_t> path, std::string* why) {
  BusState& state = buses_[bus];
  if (state.addresses.size() >= kMaxAddress) {
    Fail(why, "no free address on the bus");
    return nullptr;
  }
  uint8_t address = state.nextAddress;
  while (state.addresses.count(address)) address = address == kMaxAddress ? 1 : static_cast<uint8_t>(address + 1);
  state.addresses.insert(address);
  state.nextAddress = address == kMaxAddress ? 1 : static_cast<uint8_t>(address + 1);

  auto node = std::make_shared<Node>();
  node->device = std::move(device);
  node->parent = std::move(parent);
  node->bus = bus;
  node->path = std::move(path);
  node->address = address;
  node->serial = nextSerial_++;
  if (node->device->hidInterface()) {
    int number = 0;
    while (hidraws_.count(number)) ++number;  // the kernel hands out the lowest free minor
    hidraws_.insert(number);
    node->hidraw = number;
  }
  nodes_[Key{bus, node->path}] = node;
  for (BusListener* listener : listeners_) listener->onArrived(node);
  return node;
}

NodePtr Bus::plug(std::shared_ptr<SimDevice> device, uint8_t bus, const std::vector<uint8_t>& path, bool addHubs,
                  std::string* why) {
  if (!device || bus == 0 || path.empty()) {
    Fail(why, "no device, or no port");
    return nullptr;
  }
  std::vector<std::shared_ptr<Node>> added;
  NodePtr result;
  {
    std::lock_guard lock(mutex_);
    std::shared_ptr<const Node> parent = rootLocked(bus, added);
    for (size_t depth = 1; parent && depth <= path.size(); ++depth) {
      const uint8_t port = path[depth - 1];
      if (!parent->device->isHub() || port == 0 || port > parent->device->portCount()) {
        Fail(why, "no such port");
        parent = nullptr;
        break;
      }
      const std::vector<uint8_t> here(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(depth));
      const auto it = nodes_.find(Key{bus, here});
      const bool last = depth == path.size();
      if (last) {
        if (it != nodes_.end()) {
          Fail(why, "port taken");
          parent = nullptr;
        } else {
          auto node = addNodeLocked(std::move(device), parent, bus, here, why);
          if (node) added.push_back(node);
          result = node;
        }
        break;  // the last port of the path ends the walk
      } else if (it != nodes_.end()) {
        parent = it->second;
      } else if (addHubs) {
        auto hub = addNodeLocked(MakeHub(kHubPorts), parent, bus, here, why);
        if (hub) added.push_back(hub);
        parent = hub;
      } else {
        Fail(why, "no hub on the way");
        parent = nullptr;
      }
    }
  }
  for (const auto& node : added) node->device->onPlugged();
  return result;
}

void Bus::removeLocked(const Key& key, std::vector<std::shared_ptr<Node>>& removed) {
  std::vector<Key> subtree;
  for (const auto& [k, node] : nodes_)
    if (k.first == key.first && IsPrefix(key.second, k.second)) subtree.push_back(k);
  // The kernel reports the devices behind a hub before the hub itself.
  std::stable_sort(subtree.begin(), subtree.end(),
                   [](const Key& a, const Key& b) { return a.second.size() > b.second.size(); });
  for (const Key& k : subtree) {
    auto it = nodes_.find(k);
    std::shared_ptr<Node> node = it->second;
    nodes_.erase(it);
    node->present = false;
    buses_[node->bus].addresses.erase(node->address);
    if (node->hidraw >= 0) hidraws_.erase(node->hidraw);
    for (BusListener* listener : listeners_) listener->onLeft(node);
    removed.push_back(std::move(node));
  }
}

bool Bus::unplug(uint8_t bus, const std::vector<uint8_t>& path) {
  if (path.empty()) return false;
  std::vector<std::shared_ptr<Node>> removed;
  {
    std::lock_guard lock(mutex_);
    const Key key{bus, path};
    if (!nodes_.count(key)) return false;
    removeLocked(key, removed);
  }
  for (const auto& node : removed) node->device->onUnplugged();
  return true;
}

void Bus::unplugAll() {
  std::vector<std::shared_ptr<Node>> removed;
  {
    std::lock_guard lock(mutex_);
    std::vector<Key> top;
    for (const auto& [key, node] : nodes_)
      if (key.second.size() == 1) top.push_back(key);
    for (const Key& key : top) removeLocked(key, removed);
    unpowered_.clear();
  }
  for (const auto& node : removed) node->device->onUnplugged();
}

void Bus::setPortPower(uint8_t bus, const std::vector<uint8_t>& path, bool on) {
  std::shared_ptr<SimDevice> device;
  {
    std::lock_guard lock(mutex_);
    const Key key{bus, path};
    if (on) {
      const auto it = unpowered_.find(key);
      if (it == unpowered_.end()) return;
      device = std::move(it->second);
      unpowered_.erase(it);
    } else {
      const auto it = nodes_.find(key);
      if (it == nodes_.end()) return;
      unpowered_[key] = it->second->device;
    }
  }
  if (on)
    plug(std::move(device), bus, path, false);
  else
    unplug(bus, path);
}

std::vector<NodePtr> Bus::snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<NodePtr> out;
  out.reserve(nodes_.size());
  for (const auto& [key, node] : nodes_) out.push_back(node);
  return out;
}

void Bus::subscribe(BusListener* listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(listener);
}

void Bus::unsubscribe(BusListener* listener) {
  std::lock_guard lock(mutex_);
  std::erase(listeners_, listener);
}

void Bus::signalData() {
  std::lock_guard lock(mutex_);
  for (BusListener* listener : listeners_) listener->onData();
}

bool Bus::delivered() {
  std::lock_guard lock(mutex_);
  return std::all_of(listeners_.begin(), listeners_.end(), [](BusListener* l) { return l->delivered(); });
}

}  // namespace kovsim
