// The simulated bus as tests steer it: plug devices at port paths, behind hubs,
// unplug them and list what is attached. Every call is thread-safe; hot-plug
// events reach each libusb context that listens, and are delivered on whichever
// thread handles that context's events.
//
// At first use the bus attaches the devices that KOVALINDER_SIM names: product ids
// in hex (vendor 0547) or vid:pid pairs, separated by commas, on ports 1, 2, ... of
// bus 1.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kovsim/device.h"

namespace kovsim {

// Where a device sits: the bus number and the port numbers from the root hub down.
// An empty path is the root hub.
struct Port {
  uint8_t bus = 1;
  std::vector<uint8_t> path;
};

struct Attached {
  Port at;
  uint8_t address = 0;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  bool hub = false;
  std::string hidrawPath;  // "/dev/hidrawN" for a device with a HID interface, else empty
};

// A new device of the simulator's model of that vendor and product: a known model,
// or else a plain vendor-specific device with one bulk endpoint.
std::shared_ptr<SimDevice> MakeDevice(uint16_t vendorId, uint16_t productId);

// Plugs the simulator's model of that vendor and product, or a device of the test's
// own, at a port. Hubs missing on the way are plugged first (4 ports each). Null
// when a port on the way is taken by a device that is no hub, the port does not
// exist or is taken, or the bus has no free address.
std::optional<Attached> Plug(uint16_t vendorId, uint16_t productId, const Port& at);
std::optional<Attached> Plug(std::shared_ptr<SimDevice> device, const Port& at);
std::optional<Attached> PlugHub(const Port& at, uint8_t ports = 4);

// Pulls out the device at the port with everything behind it, deepest first.
// False when nothing is there; root hubs stay.
bool Unplug(const Port& at);
// Pulls out every device but the root hubs.
void UnplugAll();

// Everything attached, root hubs included, ordered by bus and port path.
std::vector<Attached> List();

// Waits until every listening libusb context has run the hot-plug callbacks of
// every event so far. False on time-out: nobody handles some context's events.
bool WaitForHotplugDelivery(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

// The fault sweep's strike. From this call on, every request that reaches a device
// (control transfers, synchronous bulk transfers and HID writes; hubs not counted) is
// counted, and the one numbered `strikeAt` (1 the first; 0 none) fails as a broken
// link would, or finds its device pulled out just before it arrives.
enum class Strike { Fail, Unplug };
void CountRequests(uint64_t strikeAt = 0, Strike how = Strike::Fail);
uint64_t RequestsCounted();
// Whether the request numbered `strikeAt` has come since the last CountRequests.
bool Struck();

}  // namespace kovsim
