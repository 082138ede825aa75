// The bus itself: root hubs, hubs and devices by port path, addresses, hidraw
// nodes, and the listeners that hear of every plug and unplug.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kovsim/device.h"

namespace kovsim {

// One attached device. Everything but `present` is fixed when it is plugged; a
// node outlives its unplugging for as long as a host object still refers to it.
struct Node {
  std::shared_ptr<SimDevice> device;
  std::shared_ptr<const Node> parent;  // null for a root hub
  uint8_t bus = 0;
  std::vector<uint8_t> path;  // port numbers from the root hub down; empty for the root hub
  uint8_t address = 0;
  int hidraw = -1;      // the hidraw node number, or -1
  uint64_t serial = 0;  // unique over the process, never reused
  std::atomic<bool> present{true};

  uint8_t port() const { return path.empty() ? 0 : path.back(); }
  std::string hidrawPath() const;
};

using NodePtr = std::shared_ptr<const Node>;

// Counts a request to the node's device for the fault sweep (kovsim/sim.h). True when
// this one is struck: it fails, or its device has just been pulled out.
bool StrikesRequest(const NodePtr& node);

// Hears of every plug and unplug. Called with the bus lock held, in event order;
// a listener must not call back into the bus from there.
class BusListener {
 public:
  virtual void onArrived(const NodePtr& node) = 0;
  virtual void onLeft(const NodePtr& node) = 0;
  // Whether every event so far has been handed to the host.
  virtual bool delivered() = 0;
  // A device has data that no request brought: hosts waiting for data look again.
  virtual void onData() {}

 protected:
  ~BusListener() = default;
};

// Thread-safe; one process-wide instance, created at first use, never destroyed
// (hosts may still call in while the process exits).
class Bus {
 public:
  static Bus& Instance();

  // `addHubs` plugs missing hubs on the way. Null on failure, with the reason.
  NodePtr plug(std::shared_ptr<SimDevice> device, uint8_t bus, const std::vector<uint8_t>& path, bool addHubs,
               std::string* why = nullptr);
  bool unplug(uint8_t bus, const std::vector<uint8_t>& path);
  void unplugAll();
  // A hub port's power: off pulls out the device behind it and keeps it; on plugs
  // the kept device back in, with its memory as it was.
  void setPortPower(uint8_t bus, const std::vector<uint8_t>& path, bool on);
  std::vector<NodePtr> snapshot() const;

  void subscribe(BusListener* listener);
  void unsubscribe(BusListener* listener);
  bool delivered();
  // Tells every listener that a device has data; see SimDevice::signalData().
  void signalData();

 private:
  Bus();
  using Key = std::pair<uint8_t, std::vector<uint8_t>>;
  struct BusState {
    std::set<uint8_t> addresses;
    uint8_t nextAddress = 1;
  };

  std::shared_ptr<Node> addNodeLocked(std::shared_ptr<SimDevice> device, std::shared_ptr<const Node> parent,
                                      uint8_t bus, std::vector<uint8_t> path, std::string* why);
  std::shared_ptr<const Node> rootLocked(uint8_t bus, std::vector<std::shared_ptr<Node>>& added);
  void removeLocked(const Key& key, std::vector<std::shared_ptr<Node>>& removed);
  void attachFromEnvironment();

  mutable std::mutex mutex_;
  std::map<Key, std::shared_ptr<Node>> nodes_;
  std::map<uint8_t, BusState> buses_;
  std::set<int> hidraws_;
  std::map<Key, std::shared_ptr<SimDevice>> unpowered_;
  std::vector<BusListener*> listeners_;
  uint64_t nextSerial_ = 1;
};

}  // namespace kovsim
