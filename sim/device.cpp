/*
 * Holds the behaviour that simulated devices share: an Identity describes the device, and
 * rawDescriptors turns it into the bytes a host would read. The transfer methods here are defaults
 * that refuse or report nothing, for models to override. SimHub adds only an identity with a
 * status endpoint and a port count. The data signal is one function pointer shared by the whole
 * process, not one per device.
 */
#include "kovsim/device.h"

#include <atomic>

namespace kovsim {
namespace {

constexpr uint8_t kHidDescriptorType = 0x21;
constexpr uint8_t kReportDescriptorType = 0x22;

// Little-endian, as USB descriptors need whatever the host's byte order: 0x0547 goes out as 47 05.
void Put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// The release is binary-coded decimal: 0x0320 reads as 3.2 and 0x0200 as 2.0. Low, full and high
// speed share the latter.
uint16_t UsbRelease(Speed speed) { return speed >= Speed::Super ? 0x0320 : 0x0200; }

// The control endpoint's packet size: 9 stands for 512 bytes on SuperSpeed.
uint8_t ControlPacketSize(Speed speed) { return speed >= Speed::Super ? 9 : speed == Speed::Low ? 8 : 64; }

}  // namespace

SimDevice::SimDevice(Identity identity) : identity_(std::move(identity)) {
  // The string texts are served at the usual indices.
  libusb_device_descriptor& d = identity_.descriptor;
  // Index 0 means "no string" in a descriptor. An index is given only where a text exists and the
  // caller chose none, so indices set beforehand stay.
  if (!identity_.manufacturer.empty() && d.iManufacturer == 0) d.iManufacturer = 1;
  if (!identity_.product.empty() && d.iProduct == 0) d.iProduct = 2;
  if (!identity_.serialNumber.empty() && d.iSerialNumber == 0) d.iSerialNumber = 3;
}
SimDevice::~SimDevice() = default;

// Returns the first HID interface, or null if there is none. The pointer leads into identity_ and
// must not outlive the device.
const Interface* SimDevice::hidInterface() const {
  for (const Interface& interface : identity_.configuration.interfaces)
    if (interface.hid) return &interface;
  return nullptr;
}

// Writes the device descriptor, then the configuration with its interfaces and endpoints, field by
// field in wire order. A changed order or a missing byte shifts whatever follows for a parser.
std::vector<uint8_t> SimDevice::rawDescriptors() const {
  const libusb_device_descriptor& d = identity_.descriptor;
  std::vector<uint8_t> out;
  out.push_back(LIBUSB_DT_DEVICE_SIZE);
  out.push_back(LIBUSB_DT_DEVICE);
  Put16(out, d.bcdUSB);
  out.push_back(d.bDeviceClass);
  out.push_back(d.bDeviceSubClass);
  out.push_back(d.bDeviceProtocol);
  out.push_back(d.bMaxPacketSize0);
  Put16(out, d.idVendor);
  Put16(out, d.idProduct);
  Put16(out, d.bcdDevice);
  out.push_back(d.iManufacturer);
  out.push_back(d.iProduct);
  out.push_back(d.iSerialNumber);
  out.push_back(d.bNumConfigurations);

  const Configuration& c = identity_.configuration;
  // The configuration block starts here, after the 18 device bytes, which its total length must
  // not include.
  const size_t start = out.size();
  out.push_back(LIBUSB_DT_CONFIG_SIZE);
  out.push_back(LIBUSB_DT_CONFIG);
  Put16(out, 0);  // total length, filled in below
  out.push_back(static_cast<uint8_t>(c.interfaces.size()));
  out.push_back(c.value);
  out.push_back(0);  // no configuration string
  out.push_back(c.attributes);
  out.push_back(c.maxPower);
  for (const Interface& i : c.interfaces) {
    out.push_back(LIBUSB_DT_INTERFACE_SIZE);
    out.push_back(LIBUSB_DT_INTERFACE);
    out.push_back(i.number);
    out.push_back(0);  // alternate setting
    out.push_back(static_cast<uint8_t>(i.endpoints.size()));
    out.push_back(i.interfaceClass);
    out.push_back(i.subClass);
    out.push_back(i.protocol);
    out.push_back(0);  // no interface string
    // The HID descriptor belongs between its interface and that interface's endpoints. It carries
    // the report descriptor's length, not its contents.
    if (i.hid) {
      out.push_back(9);
      out.push_back(kHidDescriptorType);
      Put16(out, 0x0111);  // HID 1.11
      out.push_back(0);    // no country code
      out.push_back(1);    // one class descriptor: the report descriptor
      out.push_back(kReportDescriptorType);
      Put16(out, static_cast<uint16_t>(i.hid->reportDescriptor.size()));
    }
    for (const Endpoint& e : i.endpoints) {
      out.push_back(LIBUSB_DT_ENDPOINT_SIZE);
      out.push_back(LIBUSB_DT_ENDPOINT);
      out.push_back(e.address);
      out.push_back(e.attributes);
      Put16(out, e.maxPacketSize);
      out.push_back(e.interval);
    }
  }
  // For one HID interface with two endpoints: 9 + 9 + 9 + 2 * 7 = 41, stored as 29 00 at offsets 2
  // and 3 of the block.
  const auto total = static_cast<uint16_t>(out.size() - start);
  out[start + 2] = static_cast<uint8_t>(total & 0xFF);
  out[start + 3] = static_cast<uint8_t>(total >> 8);
  return out;
}

// LIBUSB_ERROR_PIPE is libusb's code for a control request that the device doesn't support.
int SimDevice::control(const ControlSetup&, uint8_t*) { return LIBUSB_ERROR_PIPE; }

std::optional<BulkResult> SimDevice::bulkIn(uint8_t, uint8_t*, int) { return BulkResult{LIBUSB_TRANSFER_STALL, 0}; }

// The base can't tell when data will come, so each call names a moment one millisecond ahead.
std::optional<std::chrono::steady_clock::time_point> SimDevice::dataDue(uint8_t) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
}

namespace {
// Null until a signal is set; signalData then does nothing.
std::atomic<void (*)()> gDataSignal{nullptr};
}  // namespace

// Loads the pointer once and tests and calls that copy, so a change to null in between does no
// harm. A call already under way can still run the old function after setDataSignal returns.
void SimDevice::signalData() {
  if (auto signal = gDataSignal.load(std::memory_order_acquire)) signal();
}

// The release store pairs with the acquire load above: what the caller wrote before setting the
// signal is visible to the function when it runs.
void SimDevice::setDataSignal(void (*signal)()) { gDataSignal.store(signal, std::memory_order_release); }

BulkResult SimDevice::bulkOut(uint8_t, const uint8_t*, int) { return BulkResult{LIBUSB_TRANSFER_STALL, 0}; }

void SimDevice::clearHalt(uint8_t) {}

int SimDevice::hidWrite(const uint8_t*, size_t) { return -1; }

std::optional<std::vector<uint8_t>> SimDevice::hidRead() { return std::nullopt; }

SimHub::SimHub(uint16_t vendorId, uint16_t productId, uint8_t ports, Speed speed)
    : SimDevice([&] {
        // The identity is built in a lambda because the base constructor needs it complete before
        // the members of SimHub exist.
        Identity id;
        id.descriptor = MakeDeviceDescriptor(vendorId, productId, LIBUSB_CLASS_HUB, 0x0100, speed);
        id.speed = speed;
        // The status-change endpoint: one bit per port and one for the hub.
        const auto statusBytes = static_cast<uint16_t>((ports + 1 + 7) / 8);
        id.configuration.attributes = 0xE0;  // self powered, remote wake-up
        id.configuration.maxPower = 0;
        Endpoint status;
        status.address = 0x81;
        status.attributes = LIBUSB_ENDPOINT_TRANSFER_TYPE_INTERRUPT;
        // Rounded up to whole bytes: 7 ports give 8 bits and 1 byte, 8 ports 2 bytes, and 15 ports
        // 16 bits, still 2 bytes.
        status.maxPacketSize = statusBytes;
        // At high speed the interval is an exponent: 2^(12-1) microframes of 125 us make 256 ms.
        status.interval = 12;
        Interface hub;
        hub.interfaceClass = LIBUSB_CLASS_HUB;
        hub.endpoints.push_back(status);
        id.configuration.interfaces.push_back(std::move(hub));
        return id;
      }()),
      ports_(ports) {}

libusb_device_descriptor MakeDeviceDescriptor(uint16_t vendorId, uint16_t productId, uint8_t deviceClass,
                                              uint16_t release, Speed speed) {
  // Zeroed first, so the string indices start at 0 and the SimDevice constructor can assign them.
  libusb_device_descriptor d{};
  d.bLength = LIBUSB_DT_DEVICE_SIZE;
  d.bDescriptorType = LIBUSB_DT_DEVICE;
  d.bcdUSB = UsbRelease(speed);
  d.bDeviceClass = deviceClass;
  d.bMaxPacketSize0 = ControlPacketSize(speed);
  d.idVendor = vendorId;
  d.idProduct = productId;
  d.bcdDevice = release;
  d.bNumConfigurations = 1;
  return d;
}

}  // namespace kovsim
