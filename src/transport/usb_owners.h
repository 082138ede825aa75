// Owners of the libusb and hidapi objects: each releases its object when it goes.
#pragma once

#include <hidapi/hidapi.h>
#include <libusb-1.0/libusb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <utility>

namespace kov::transport {

// A libusb context of one's own.
class UsbContext {
 public:
  UsbContext() = default;
  ~UsbContext() { reset(); }
  UsbContext(UsbContext&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}
  UsbContext& operator=(UsbContext&& other) noexcept {
    if (this != &other) {
      reset();
      context_ = std::exchange(other.context_, nullptr);
    }
    return *this;
  }

  // Creates the context; the libusb error when that fails.
  int init() {
    reset();
    libusb_context* created = nullptr;
    const int result = libusb_init(&created);
    if (result == LIBUSB_SUCCESS) context_ = created;
    return result;
  }
  void reset() {
    if (context_) libusb_exit(std::exchange(context_, nullptr));
  }
  libusb_context* get() const { return context_; }
  explicit operator bool() const { return context_ != nullptr; }

 private:
  libusb_context* context_ = nullptr;
};

// The devices on the bus at one moment; the list holds a reference to each.
class UsbDeviceList {
 public:
  explicit UsbDeviceList(libusb_context* context) {
    count_ = libusb_get_device_list(context, &list_);
    if (count_ < 0) list_ = nullptr;
  }
  ~UsbDeviceList() {
    if (list_) libusb_free_device_list(list_, 1);
  }
  UsbDeviceList(const UsbDeviceList&) = delete;
  UsbDeviceList& operator=(const UsbDeviceList&) = delete;

  // The number of devices, or the negative libusb error.
  ssize_t count() const { return count_; }
  std::span<libusb_device* const> devices() const {
    return list_ && count_ > 0 ? std::span<libusb_device* const>(list_, static_cast<size_t>(count_))
                               : std::span<libusb_device* const>();
  }

 private:
  libusb_device** list_ = nullptr;
  ssize_t count_ = 0;
};

// The HID entries of one hid_enumerate call.
struct HidListDeleter {
  void operator()(hid_device_info* list) const { hid_free_enumeration(list); }
};
using HidDeviceList = std::unique_ptr<hid_device_info, HidListDeleter>;

// An open device handle; closing it releases every interface it claimed.
struct UsbHandleDeleter {
  void operator()(libusb_device_handle* handle) const { libusb_close(handle); }
};
using UsbHandle = std::unique_ptr<libusb_device_handle, UsbHandleDeleter>;

// A device reference of one's own.
struct UsbDeviceDeleter {
  void operator()(libusb_device* device) const { libusb_unref_device(device); }
};
using UsbDeviceRef = std::unique_ptr<libusb_device, UsbDeviceDeleter>;

// A transfer. It must not be in flight when it goes: libusb would complete it into
// freed memory.
struct TransferDeleter {
  void operator()(libusb_transfer* transfer) const { libusb_free_transfer(transfer); }
};
using Transfer = std::unique_ptr<libusb_transfer, TransferDeleter>;
inline Transfer AllocTransfer() { return Transfer(libusb_alloc_transfer(0)); }

// An open HID device: hidapi stops its read thread and frees the queued reports.
struct HidDeviceDeleter {
  void operator()(hid_device* device) const { hid_close(device); }
};
using HidDevice = std::unique_ptr<hid_device, HidDeviceDeleter>;

// A block of bytes aligned to 64, for bulk transfers.
struct AlignedDeleter {
  void operator()(uint8_t* block) const { std::free(block); }
};
using AlignedBlock = std::unique_ptr<uint8_t[], AlignedDeleter>;
inline AlignedBlock AllocBlock(size_t bytes) {
  const size_t rounded = (bytes + 63) / 64 * 64;
  return AlignedBlock(static_cast<uint8_t*>(std::aligned_alloc(64, rounded ? rounded : 64)));
}

}  // namespace kov::transport
