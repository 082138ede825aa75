// A device on the simulated bus: its descriptors as the host reads them, and the
// place where its model answers what the host sends.
#pragma once

#include <libusb-1.0/libusb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kovsim {

enum class Speed : uint8_t { Low, Full, High, Super, SuperPlus };

struct Endpoint {
  uint8_t address = 0;     // bit 7 set for IN
  uint8_t attributes = 0;  // LIBUSB_ENDPOINT_TRANSFER_TYPE_*
  uint16_t maxPacketSize = 0;
  uint8_t interval = 0;
};

// The HID side of an interface of class 3: what hidraw reports of it.
struct HidFunction {
  uint16_t usagePage = 0;
  uint16_t usage = 0;
  std::vector<uint8_t> reportDescriptor;
};

struct Interface {
  uint8_t number = 0;
  uint8_t interfaceClass = 0;
  uint8_t subClass = 0;
  uint8_t protocol = 0;
  std::vector<Endpoint> endpoints;
  std::optional<HidFunction> hid;  // set on HID interfaces
};

struct Configuration {
  uint8_t value = 1;
  uint8_t attributes = 0x80;  // bus powered
  uint8_t maxPower = 250;     // in 2 mA units
  std::vector<Interface> interfaces;
};

// What a device reports of itself. The string texts stand for the string
// descriptors that the device descriptor's indices name.
struct Identity {
  libusb_device_descriptor descriptor{};
  Configuration configuration;
  Speed speed = Speed::High;
  std::wstring manufacturer;
  std::wstring product;
  std::wstring serialNumber;
};

// The setup stage of a control request.
struct ControlSetup {
  uint8_t requestType = 0;  // bit 7 set for IN
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
  bool in() const { return (requestType & 0x80) != 0; }
};

// How a bulk transfer ended: a LIBUSB_TRANSFER_* status and the bytes moved.
struct BulkResult {
  int status = 0;
  int length = 0;
};

// The base of every simulated device. A model of a camera or an accessory derives
// from it; the bus calls it when the device is plugged in or pulled out.
//
// Thread use: the descriptors are fixed at construction and read from any thread.
// The hooks are called by the bus, outside its lock, on the thread that plugs or
// unplugs.
class SimDevice {
 public:
  explicit SimDevice(Identity identity);
  virtual ~SimDevice();
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  const libusb_device_descriptor& descriptor() const { return identity_.descriptor; }
  const Configuration& configuration() const { return identity_.configuration; }
  const Identity& identity() const { return identity_; }
  Speed speed() const { return identity_.speed; }
  uint16_t vendorId() const { return identity_.descriptor.idVendor; }
  uint16_t productId() const { return identity_.descriptor.idProduct; }

  bool isHub() const { return identity_.descriptor.bDeviceClass == LIBUSB_CLASS_HUB; }
  // The downstream ports of a hub; 0 for any other device.
  virtual uint8_t portCount() const { return 0; }

  // The first HID interface, or null: such a device also shows up as a hidraw node.
  const Interface* hidInterface() const;

  // The device descriptor followed by the configuration descriptor with its
  // interface, class and endpoint descriptors, as the kernel exposes them.
  std::vector<uint8_t> rawDescriptors() const;

  // Lifetime on the bus. A model that keeps transfers in flight fails them here
  // when the device is pulled out.
  virtual void onPlugged() {}
  virtual void onUnplugged() {}

  // What the host sends. The stand-ins call these outside every lock of their own,
  // on the thread that runs the transfer; a model guards its state itself.

  // A control request on endpoint 0: the bytes moved (IN: written to `data`), or a
  // LIBUSB_ERROR_* code. The default stalls, as a device that knows no request.
  virtual int control(const ControlSetup& setup, uint8_t* data);

  // One bulk or interrupt transfer on an endpoint. IN: nothing while the device has
  // nothing to send (the transfer stays pending and is asked again); OUT: answered
  // at once. The default stalls.
  virtual std::optional<BulkResult> bulkIn(uint8_t endpoint, uint8_t* buffer, int length);
  // When an IN endpoint that has just had nothing to send may have data without being
  // told: a time, or nothing when only a request or signalData() brings it. Called like
  // bulkIn. The default, for a model that cannot tell, asks again within a millisecond.
  virtual std::optional<std::chrono::steady_clock::time_point> dataDue(uint8_t endpoint);
  // Wakes the hosts that wait for data on the bus. A model calls it, holding no lock of
  // its own, when data comes that no request of the host brought.
  static void signalData();
  // Where signalData() goes: the bus that the devices sit on installs it.
  static void setDataSignal(void (*signal)());
  virtual BulkResult bulkOut(uint8_t endpoint, const uint8_t* data, int length);
  virtual void clearHalt(uint8_t endpoint);

  // A host opened or closed the device, or reset its port.
  virtual void onOpened() {}
  virtual void onClosed() {}
  virtual void onReset() {}

  // A device that has just left to come back as another (a camera entering its boot
  // loader) hands over what arrives in its place, once.
  virtual std::shared_ptr<SimDevice> takeReplacement() { return nullptr; }

  // HID output and input reports (report id in the first byte). A write answers
  // the bytes taken or -1; a read the oldest report that is due, if any.
  virtual int hidWrite(const uint8_t* report, size_t length);
  virtual std::optional<std::vector<uint8_t>> hidRead();

 private:
  Identity identity_;
};

// A hub: class 9 with a number of downstream ports. Root hubs are hubs without a
// parent.
class SimHub : public SimDevice {
 public:
  SimHub(uint16_t vendorId, uint16_t productId, uint8_t ports, Speed speed);
  uint8_t portCount() const override { return ports_; }

 private:
  uint8_t ports_;
};

// A device descriptor with the fields that differ between devices; the rest as
// every USB 2.0 device of this kind reports it.
libusb_device_descriptor MakeDeviceDescriptor(uint16_t vendorId, uint16_t productId, uint8_t deviceClass,
                                              uint16_t release, Speed speed);

}  // namespace kovsim
