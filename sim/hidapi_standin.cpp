// The hidapi functions over the simulated bus. Every device with a HID interface is
// a hidraw node; its path is the node's path, "/dev/hidrawN".
#include <hidapi/hidapi.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "bus.h"

#include <algorithm>

namespace kovsim {
namespace {

// hidapi keeps one message for calls without a device; texts are static.
std::atomic<const wchar_t*> gLastError{nullptr};

char* Copy(const std::string& text) {
  auto* out = new char[text.size() + 1];
  text.copy(out, text.size());
  out[text.size()] = '\0';
  return out;
}

wchar_t* Copy(const std::wstring& text) {
  auto* out = new wchar_t[text.size() + 1];
  text.copy(out, text.size());
  out[text.size()] = L'\0';
  return out;
}

void FreeEntry(hid_device_info* info) {
  delete[] info->path;
  delete[] info->serial_number;
  delete[] info->manufacturer_string;
  delete[] info->product_string;
  delete info;
}

hid_device_info* MakeEntry(const Node& node) {
  const SimDevice& device = *node.device;
  const Interface& interface = *device.hidInterface();
  auto* info = new hid_device_info{};
  try {
    info->path = Copy(node.hidrawPath());
    info->serial_number = Copy(device.identity().serialNumber);
    info->manufacturer_string = Copy(device.identity().manufacturer);
    info->product_string = Copy(device.identity().product);
  } catch (...) {
    FreeEntry(info);
    throw;
  }
  info->vendor_id = device.vendorId();
  info->product_id = device.productId();
  info->release_number = device.descriptor().bcdDevice;
  info->usage_page = interface.hid->usagePage;
  info->usage = interface.hid->usage;
  info->interface_number = interface.number;
  info->bus_type = HID_API_BUS_USB;
  return info;
}

}  // namespace
}  // namespace kovsim

// An open hidraw node. The device model queues the input reports, as hidapi's read
// thread does; a read takes the oldest one that is due.
struct hid_device_ {
  kovsim::NodePtr node;
  std::atomic<const wchar_t*> error{nullptr};
};

extern "C" {

int hid_init(void) {
  kovsim::Bus::Instance();  // attaches the KOVALINDER_SIM devices at first use
  return 0;
}

int hid_exit(void) { return 0; }

struct hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
  kovsim::gLastError = nullptr;
  hid_device_info* first = nullptr;
  hid_device_info** link = &first;
  try {
    for (const kovsim::NodePtr& node : kovsim::Bus::Instance().snapshot()) {
      if (node->hidraw < 0) continue;
      if (vendor_id != 0 && node->device->vendorId() != vendor_id) continue;
      if (product_id != 0 && node->device->productId() != product_id) continue;
      *link = kovsim::MakeEntry(*node);
      link = &(*link)->next;
    }
  } catch (const std::bad_alloc&) {
    hid_free_enumeration(first);
    kovsim::gLastError = L"Couldn't allocate memory";
    return nullptr;
  }
  if (!first)
    kovsim::gLastError = vendor_id == 0 && product_id == 0
                             ? L"No HID devices found in the system."
                             : L"No HID devices with requested VID/PID found in the system.";
  return first;
}

void hid_free_enumeration(struct hid_device_info* devs) {
  while (devs) {
    hid_device_info* next = devs->next;
    kovsim::FreeEntry(devs);
    devs = next;
  }
}

hid_device* hid_open_path(const char* path) {
  if (!path) return nullptr;
  for (const kovsim::NodePtr& node : kovsim::Bus::Instance().snapshot()) {
    if (node->hidraw < 0 || node->hidrawPath() != path) continue;
    auto* device = new (std::nothrow) hid_device;
    if (!device) return nullptr;
    device->node = node;
    node->device->onOpened();
    return device;
  }
  kovsim::gLastError = L"Failed to open a device with path";
  return nullptr;
}

void hid_close(hid_device* dev) {
  if (!dev) return;
  dev->node->device->onClosed();
  delete dev;
}

int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
  if (!dev || !data || length == 0) return -1;
  if (!dev->node->present) {
    dev->error = L"hid_write: device disconnected";
    return -1;
  }
  if (kovsim::StrikesRequest(dev->node)) {
    dev->error = L"hid_write: write failed";
    return -1;
  }
  const int written = dev->node->device->hidWrite(data, length);
  if (written < 0) dev->error = L"hid_write: write failed";
  return written;
}

int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
  if (!dev || !data) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (!dev->node->present) {
      dev->error = L"hid_read_timeout: device disconnected";
      return -1;
    }
    if (auto report = dev->node->device->hidRead()) {
      const size_t n = std::min(length, report->size());
      if (n != 0) std::memcpy(data, report->data(), n);
      return static_cast<int>(n);
    }
    if (milliseconds >= 0 && std::chrono::steady_clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int hid_read(hid_device* dev, unsigned char* data, size_t length) { return hid_read_timeout(dev, data, length, -1); }

const wchar_t* hid_error(hid_device* dev) {
  const wchar_t* error = dev ? dev->error.load() : kovsim::gLastError.load();
  return error ? error : L"Success";
}

}  // extern "C"
