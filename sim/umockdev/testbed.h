// The simulated devices as the kernel would present them: sysfs entries, usbfs
// device nodes and hidraw nodes inside a umockdev testbed, so that the real libusb
// and hidapi talk to the same models that the stand-ins serve.
//
// Devices hang on the ports of root hub "usb1"; a device at port p has address p + 1.
// The process must run under umockdev-wrapper.
//
// Thread use: plug and unplug from one test thread. The usbfs requests are answered
// on umockdev's own thread; a worker of the testbed retries pending IN transfers and
// carries HID reports. Each device's transfers are guarded by its own mutex. A
// control request is answered before its submission returns, so a request that the
// model delays holds up every node of the testbed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "kovsim/device.h"

namespace kovsim::mock {

class Testbed {
 public:
  Testbed();
  ~Testbed();
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  // Whether this process runs inside umockdev's environment. umockdev decides by
  // what /sys is at the first call, so ask only once a testbed exists.
  bool inMockEnvironment() const;

  // Adds the device at a port of the root hub and sends its "add" event. False when
  // the port is taken.
  bool plug(std::shared_ptr<SimDevice> model, uint8_t port);
  // Fails the device's pending transfers, answers every later request with ENODEV,
  // sends "remove" and takes its entries away. False when the port is free.
  bool unplug(uint8_t port);

  // "/dev/hidrawN" of the device at the port, or empty.
  std::string hidrawPath(uint8_t port) const;

  struct Device;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kovsim::mock
