/*
 * Shows simulated devices to libusb and hidraw clients as nodes of a umockdev testbed.
 * Testbed::plug() attaches an ioctl handler, adds the sysfs entries and puts a FIFO in place of
 * the USB node; the client's ioctls then become calls on the SimDevice. A submitted transfer moves
 * from pending to done, where the client reaps it, and the FIFO's fill state tells a polling
 * client whether there is anything to reap. A worker thread retries waiting IN transfers and
 * serves the HID pty. Where both locks are needed, the State's is taken before the Device's.
 */
#include "testbed.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace kovsim::mock {
namespace {

constexpr uint8_t kBus = 1;
// The pty has no message borders, so this size is what separates one output report from the next.
constexpr size_t kHidReport = 64;
// A pipe of one page: one byte makes it full, so it is writable only when empty.
constexpr int kPipeSize = 4096;
// What an xHCI host reports. With scatter-gather, libusb sends every bulk transfer as
// one URB, which ends at the device's short block; without it, libusb would split
// transfers above 16 KiB into continued URBs, whose cancellation after a short one
// the kernel does and this testbed does not.
constexpr uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER;

// The format must hold exactly one conversion for an unsigned value. Text beyond 31 characters is
// cut.
std::string Format(const char* format, unsigned value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The texts of the kernel's "speed" attribute, in Mbit/s.
const char* SpeedText(Speed speed) {
  switch (speed) {
    case Speed::Low: return "1.5";
    case Speed::Full: return "12";
    case Speed::High: return "480";
    case Speed::Super: return "5000";
    case Speed::SuperPlus: return "10000";
  }
  return "480";
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  // Each character outside ASCII becomes one '?', so the length in wide characters is kept.
  for (wchar_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// The kernel's negative errno for a transfer that ended with a LIBUSB_TRANSFER_* status.
int UrbStatusOf(int transferStatus) {
  switch (transferStatus) {
    case LIBUSB_TRANSFER_COMPLETED: return 0;
    case LIBUSB_TRANSFER_STALL: return -EPIPE;
    case LIBUSB_TRANSFER_NO_DEVICE: return -ENODEV;
    case LIBUSB_TRANSFER_CANCELLED: return -ENOENT;
    case LIBUSB_TRANSFER_OVERFLOW: return -EOVERFLOW;
    // Timeouts and general errors end up here, as a protocol error on the bus.
    default: return -EPROTO;
  }
}

// The same for a control request that answered a LIBUSB_ERROR_* code.
int UrbStatusOfError(int error) {
  switch (error) {
    case LIBUSB_ERROR_PIPE: return -EPIPE;
    case LIBUSB_ERROR_NO_DEVICE: return -ENODEV;
    case LIBUSB_ERROR_OVERFLOW: return -EOVERFLOW;
    default: return -EPROTO;
  }
}

// A NULL-terminated array of "name", "value" pairs, as umockdev takes attributes and properties.
class Pairs {
 public:
  // Returns itself so that calls can be chained. A name and its value are stored as two
  // neighbouring texts, the order that get() hands out.
  Pairs& add(std::string name, std::string value) {
    texts_.push_back(std::move(name));
    texts_.push_back(std::move(value));
    return *this;
  }
  gchar** get() {
    // Rebuilt on each call, so pairs added since the last one are included. The array belongs to
    // this object and holds until the next get().
    pointers_.clear();
    for (auto& t : texts_) pointers_.push_back(t.data());
    pointers_.push_back(nullptr);
    return pointers_.data();
  }

 private:
  // A deque leaves its strings in place when it grows, so pointers handed out earlier stay valid
  // after another add().
  std::deque<std::string> texts_;
  std::vector<gchar*> pointers_;
};

// Fetches a piece of the client's memory and views it as a T. On success *owner holds a reference
// that the caller must release, and the pointer is good only until then; on failure both are null.
template <class T>
T* Resolve(UMockdevIoctlData* data, size_t offset, size_t length, UMockdevIoctlData** owner) {
  *owner = umockdev_ioctl_data_resolve(data, offset, length, nullptr);
  return *owner ? reinterpret_cast<T*>((*owner)->data) : nullptr;
}

}  // namespace

// One transfer that the host submitted and has not reaped yet.
struct Urb {
  UMockdevIoctlData* urb = nullptr;     // the host's usbdevfs_urb, our reference
  UMockdevIoctlData* buffer = nullptr;  // its data stage, our reference
  // Includes the direction bit, so IN and OUT endpoints with the same number count as different.
  uint8_t endpoint = 0;

  // Copies of an Urb share the two references without counting them. Exactly one place may release
  // them: reap(), or submit() when it turns the transfer away.
  usbdevfs_urb* fields() const { return reinterpret_cast<usbdevfs_urb*>(urb->data); }
  uint8_t* bytes() const { return buffer ? buffer->data : nullptr; }
  int length() const { return buffer ? buffer->data_len : 0; }
};

// One plugged device with its nodes and its transfers. The ioctl handlers keep a plain pointer to
// it, so it must stay at one address and outlive them.
struct Testbed::Device {
  std::shared_ptr<SimDevice> model;
  uint8_t port = 0;
  std::string sysPath;
  std::string node;  // "/dev/bus/usb/001/002"
  UMockdevIoctlBase* usbHandler = nullptr;
  UMockdevIoctlBase* hidHandler = nullptr;
  int fifo = -1;
  int hidMaster = -1;  // the pty behind the hidraw node
  std::string hidrawNode;
  std::vector<uint8_t> hidInput;  // output reports as they arrive, cut into 64 bytes

  // Guards the lists, `gone` and the FIFO's fill state.
  std::mutex mutex;
  std::deque<Urb> pending;  // IN transfers waiting for the device, in submission order
  std::deque<Urb> done;     // reapable, oldest first
  // Set once by fail() and not cleared. New transfers are then refused, while those in done can
  // still be reaped.
  bool gone = false;

  // libusb polls the node for POLLOUT: the FIFO is full while nothing can be
  // reaped, so that it sleeps, and empty once something can.
  void fillLocked() {
    static const std::vector<uint8_t> page(kPipeSize);
    // The descriptor is non-blocking, so the loop ends with a failed write once the pipe is full.
    // A blocking one would hang here with the mutex held.
    while (write(fifo, page.data(), page.size()) > 0) {
    }
  }
  void drainLocked() {
    uint8_t scratch[kPipeSize];
    while (read(fifo, scratch, sizeof scratch) > 0) {
    }
  }
  // The references pass to done along with the copy. The caller holds the mutex and takes the
  // transfer out of pending itself. The results are filled in before the FIFO is drained, since
  // draining wakes the client.
  void finishLocked(Urb urb, int status, int length) {
    urb.fields()->status = status;
    urb.fields()->actual_length = length;
    done.push_back(urb);
    drainLocked();
  }

  // Asks the device for every pending IN transfer; an endpoint serves its transfers in order.
  void pumpLocked() {
    // Endpoints whose oldest transfer got no answer in this pass. With two transfers on 0x81 and
    // one on 0x82, a silent 0x81 holds back its second transfer but not the one on 0x82.
    std::set<uint8_t> blocked;
    for (auto it = pending.begin(); it != pending.end();) {
      if (blocked.count(it->endpoint)) {
        ++it;
        continue;
      }
      const auto result = model->bulkIn(it->endpoint, it->bytes(), it->length());
      // No result means that the device has nothing to send yet. The transfer stays where it is
      // and is tried again on the next pass.
      if (!result) {
        blocked.insert(it->endpoint);
        ++it;
        continue;
      }
      finishLocked(*it, UrbStatusOf(result->status), result->length);
      // erase() returns the next element, so this branch must not advance the iterator as well.
      it = pending.erase(it);
    }
  }

  void submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void usbIoctl(UMockdevIoctlClient* client);
  void hidIoctl(UMockdevIoctlClient* client);
  void pumpHid();
  void fail();
};

// Takes over one transfer. Control and OUT transfers finish within the call; an IN transfer may
// wait in pending. The ioctl's own answer says only whether the transfer was accepted.
void Testbed::Device::submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  Urb urb;
  usbdevfs_urb* fields = Resolve<usbdevfs_urb>(arg, 0, sizeof(usbdevfs_urb), &urb.urb);
  if (!fields) return umockdev_ioctl_client_complete(client, -1, EFAULT);
  // A transfer without data keeps a null buffer, which length() reports as 0.
  if (fields->buffer_length > 0)
    urb.buffer = umockdev_ioctl_data_resolve(urb.urb, offsetof(usbdevfs_urb, buffer), fields->buffer_length, nullptr);
  urb.endpoint = fields->endpoint;
  std::lock_guard lock(mutex);
  // Checked under the same lock that fail() takes, so no transfer can join pending after fail()
  // has emptied it. This one enters no list, so its references end here.
  if (gone) {
    if (urb.buffer) umockdev_ioctl_data_unref(urb.buffer);
    umockdev_ioctl_data_unref(urb.urb);
    return umockdev_ioctl_client_complete(client, -1, ENODEV);
  }
  if (fields->type == USBDEVFS_URB_TYPE_CONTROL) {
    // The data stage follows the eight bytes of the setup stage.
    if (urb.length() < 8) {
      finishLocked(urb, -EPROTO, 0);
    } else {
      const uint8_t* s = urb.bytes();
      // The setup fields are little-endian: the bytes 40 0B FF FF 00 0A 00 00 mean request 0x0B
      // with value 0xFFFF, index 0x0A00 and length 0.
      const ControlSetup setup{s[0], s[1], static_cast<uint16_t>(s[2] | s[3] << 8),
                               static_cast<uint16_t>(s[4] | s[5] << 8), static_cast<uint16_t>(s[6] | s[7] << 8)};
      // The result counts data bytes only, without the eight of the setup stage, or is a negative
      // libusb error.
      const int result = model->control(setup, urb.bytes() + 8);
      if (result >= 0)
        finishLocked(urb, 0, result);
      else
        finishLocked(urb, UrbStatusOfError(result), 0);
    }
  } else if (urb.endpoint & LIBUSB_ENDPOINT_IN) {
    // Queued behind older transfers first and then pumped, which keeps the order on the endpoint.
    // Data that is already there completes the transfer at once, without waiting for the worker.
    pending.push_back(urb);
    pumpLocked();
  } else {
    const BulkResult result = model->bulkOut(urb.endpoint, urb.bytes(), urb.length());
    finishLocked(urb, UrbStatusOf(result.status), result.length);
  }
  // Success even if the transfer itself failed: the client finds that failure in the status when
  // it reaps.
  umockdev_ioctl_client_complete(client, 0, 0);
}

void Testbed::Device::reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  std::unique_lock lock(mutex);
  if (done.empty()) {
    // The FIFO is filled only when a reap finds nothing, so a client that polls between two
    // finished transfers is still woken. Under the lock no transfer can finish between the check
    // and the fill.
    fillLocked();
    // EAGAIN tells the client to poll again, ENODEV that the device has left and nothing more will
    // come.
    return umockdev_ioctl_client_complete(client, -1, gone ? ENODEV : EAGAIN);
  }
  const Urb urb = done.front();
  done.pop_front();
  // The transfer has left the list and belongs to this call alone, so the rest needs no lock.
  lock.unlock();
  // The host learns which of its transfers ended: its own address of the urb.
  UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
  if (slot) umockdev_ioctl_data_set_ptr(slot, 0, urb.urb);
  umockdev_ioctl_client_complete(client, slot ? 0 : -1, slot ? 0 : EFAULT);
  if (slot) umockdev_ioctl_data_unref(slot);
  if (urb.buffer) umockdev_ioctl_data_unref(urb.buffer);
  // Released only after the client has its answer, as the reply refers to this data.
  umockdev_ioctl_data_unref(urb.urb);
}

void Testbed::Device::discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  unsigned long address = 0;
  // The ioctl's argument is itself the address of the client's urb. If it is too short, address
  // stays 0.
  if (arg->data_len >= static_cast<int>(sizeof address)) std::memcpy(&address, arg->data, sizeof address);
  std::lock_guard lock(mutex);
  for (auto it = pending.begin(); it != pending.end(); ++it) {
    if (it->urb->client_addr != address) continue;
    // A cancelled transfer is not dropped: it goes to done with -ENOENT and the client still has
    // to reap it. It is copied there before erase() destroys the element.
    finishLocked(*it, -ENOENT, 0);
    pending.erase(it);
    return umockdev_ioctl_client_complete(client, 0, 0);
  }
  // Already complete: the kernel answers the same.
  umockdev_ioctl_client_complete(client, -1, EINVAL);
}

void Testbed::Device::usbIoctl(UMockdevIoctlClient* client) {
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  switch (request) {
    // These three come before the check of gone because they take the mutex themselves, and
    // because reaping has to go on working after an unplug.
    case USBDEVFS_SUBMITURB: return submit(client, arg);
    case USBDEVFS_REAPURBNDELAY: return reap(client, arg);
    case USBDEVFS_DISCARDURB: return discard(client, arg);
    default: break;
  }
  {
    std::lock_guard lock(mutex);
    if (gone) return umockdev_ioctl_client_complete(client, -1, ENODEV);
  }
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* owner = nullptr;
      auto* caps = Resolve<uint32_t>(arg, 0, sizeof(uint32_t), &owner);
      // Writes into umockdev's copy of the client's memory, so the reference is kept until the
      // call is completed.
      if (caps) *caps = kCapabilities;
      umockdev_ioctl_client_complete(client, caps ? 0 : -1, caps ? 0 : EFAULT);
      if (owner) umockdev_ioctl_data_unref(owner);
      return;
    }
    case USBDEVFS_CLEAR_HALT: {
      UMockdevIoctlData* owner = nullptr;
      auto* endpoint = Resolve<unsigned int>(arg, 0, sizeof(unsigned int), &owner);
      // The model gets the full endpoint address, direction bit included.
      if (endpoint) model->clearHalt(static_cast<uint8_t>(*endpoint));
      umockdev_ioctl_client_complete(client, endpoint ? 0 : -1, endpoint ? 0 : EFAULT);
      if (owner) umockdev_ioctl_data_unref(owner);
      return;
    }
    case USBDEVFS_RESET: model->onReset(); return umockdev_ioctl_client_complete(client, 0, 0);
    // Accepted without any record: who claimed an interface is not tracked, and the model is not
    // told of a new setting or configuration.
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION: return umockdev_ioctl_client_complete(client, 0, 0);
    default: return umockdev_ioctl_client_complete(client, -1, ENOTTY);
  }
}

void Testbed::Device::hidIoctl(UMockdevIoctlClient* client) {
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  const Interface* hid = model->hidInterface();
  // Used when the model has no HID descriptor, so that the size request answers 0 instead of
  // failing.
  const std::vector<uint8_t> empty;
  const std::vector<uint8_t>& descriptor = hid && hid->hid ? hid->hid->reportDescriptor : empty;
  UMockdevIoctlData* owner = nullptr;
  bool ok = false;
  if (request == HIDIOCGRDESCSIZE) {
    if (auto* size = Resolve<int>(arg, 0, sizeof(int), &owner)) {
      *size = static_cast<int>(descriptor.size());
      ok = true;
    }
  } else if (request == HIDIOCGRDESC) {
    if (auto* out = Resolve<hidraw_report_descriptor>(arg, 0, sizeof(hidraw_report_descriptor), &owner)) {
      // Cut to the fixed array of the kernel's struct, and size reports what was copied.
      out->size = static_cast<uint32_t>(std::min(descriptor.size(), sizeof out->value));
      std::memcpy(out->value, descriptor.data(), out->size);
      ok = true;
    }
  } else if (request == HIDIOCGRAWINFO) {
    if (auto* info = Resolve<hidraw_devinfo>(arg, 0, sizeof(hidraw_devinfo), &owner)) {
      info->bustype = 3;  // BUS_USB
      // The kernel's fields are signed, so an id from 0x8000 up appears negative but keeps its
      // bits.
      info->vendor = static_cast<int16_t>(model->vendorId());
      info->product = static_cast<int16_t>(model->productId());
      ok = true;
    }
  } else {
    // Nothing has been resolved on this path, so there is no reference to release.
    return umockdev_ioctl_client_complete(client, -1, ENOTTY);
  }
  umockdev_ioctl_client_complete(client, ok ? 0 : -1, ok ? 0 : EFAULT);
  if (owner) umockdev_ioctl_data_unref(owner);
}

// The pty carries a byte stream: output reports are cut into 64 bytes here, and
// input reports are written whole.
void Testbed::Device::pumpHid() {
  // Only the worker calls pumpHid(), so hidInput needs no lock. The read loop ends when the
  // non-blocking pty has no more bytes.
  uint8_t chunk[kHidReport * 4];
  ssize_t got;
  while ((got = read(hidMaster, chunk, sizeof chunk)) > 0) hidInput.insert(hidInput.end(), chunk, chunk + got);
  // What is left over waits for the next pass: after 100 bytes one report goes to the model and 36
  // bytes stay.
  while (hidInput.size() >= kHidReport) {
    model->hidWrite(hidInput.data(), kHidReport);
    hidInput.erase(hidInput.begin(), hidInput.begin() + kHidReport);
  }
  while (auto report = model->hidRead()) {
    if (write(hidMaster, report->data(), report->size()) < 0) break;
  }
}

void Testbed::Device::fail() {
  std::lock_guard lock(mutex);
  // Set under the same lock that ends the pending transfers, so a submit comes either before both
  // or after both.
  gone = true;
  for (const Urb& urb : pending) finishLocked(urb, -ENODEV, 0);
  pending.clear();
  // Needed even with nothing pending: it wakes a client that sleeps in poll, whose next reap then
  // learns that the device is gone.
  drainLocked();
}

namespace {

gboolean OnUsbIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer device) {
  static_cast<Testbed::Device*>(device)->usbIoctl(client);
  // TRUE tells umockdev that the request is handled; usbIoctl() has completed the client on each
  // of its paths.
  return TRUE;
}

gboolean OnHidIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer device) {
  static_cast<Testbed::Device*>(device)->hidIoctl(client);
  return TRUE;
}

void OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer device) {
  // Connected for both handlers, so opening the USB node and opening the hidraw node each reach
  // the model.
  static_cast<Testbed::Device*>(device)->model->onOpened();
}

void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer device) {
  static_cast<Testbed::Device*>(device)->model->onClosed();
}

// Returns a reference that the Device holds until the testbed's end. The signals carry the device
// as a plain pointer and do not keep it alive.
UMockdevIoctlBase* MakeHandler(GCallback onIoctl, Testbed::Device* device) {
  UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
  g_signal_connect(handler, "handle-ioctl", onIoctl, device);
  g_signal_connect(handler, "client-connected", G_CALLBACK(OnConnected), device);
  g_signal_connect(handler, "client-vanished", G_CALLBACK(OnVanished), device);
  return handler;
}

}  // namespace

struct Testbed::State {
  UMockdevTestbed* testbed = nullptr;
  std::string root;
  std::string rootHub;
  std::mutex mutex;  // guards the maps against the worker
  std::map<uint8_t, std::unique_ptr<Device>> devices;
  std::vector<std::unique_ptr<Device>> removed;  // kept until the end: a host may still hold them open
  // Counts up and is not reduced on unplug, so a hidraw number is not given out twice in one
  // testbed.
  unsigned hidCount = 0;
  std::atomic<bool> running{true};
  std::thread worker;

  // Returns the new device's sysfs path, or an empty string if umockdev refused it. An empty
  // parent puts the device at the top level.
  std::string add(const char* subsystem, const std::string& name, const std::string& parent, Pairs& attributes,
                  Pairs& properties) {
    gchar* path =
        umockdev_testbed_add_devicev(testbed, subsystem, name.c_str(), parent.empty() ? nullptr : parent.c_str(),
                                     attributes.get(), properties.get());
    std::string out = path ? path : "";
    g_free(path);
    return out;
  }

  std::string addUsb(const SimDevice& model, const std::string& name, const std::string& parent, uint8_t address) {
    const auto& d = model.descriptor();
    const std::string node = "/dev/bus/usb/" + Format("%03u", kBus) + "/" + Format("%03u", address);
    Pairs attributes;
    attributes.add("busnum", Format("%u", kBus))
        .add("devnum", Format("%u", address))
        .add("speed", SpeedText(model.speed()))
        .add("bConfigurationValue", Format("%u", model.configuration().value))
        .add("bNumInterfaces", Format("%2u", static_cast<unsigned>(model.configuration().interfaces.size())))
        .add("idVendor", Format("%04x", d.idVendor))
        .add("idProduct", Format("%04x", d.idProduct))
        .add("bcdDevice", Format("%04x", d.bcdDevice))
        .add("manufacturer", Narrow(model.identity().manufacturer))
        .add("product", Narrow(model.identity().product))
        .add("serial", Narrow(model.identity().serialNumber));
    Pairs properties;
    // The properties pad bus and device number to three digits as the node's path does, while the
    // attributes above hold plain numbers.
    properties.add("DEVNAME", node)
        .add("DEVTYPE", "usb_device")
        .add("BUSNUM", Format("%03u", kBus))
        .add("DEVNUM", Format("%03u", address))
        .add("PRODUCT", Format("%x/", d.idVendor) + Format("%x/", d.idProduct) + Format("%x", d.bcdDevice));
    // The descriptors are binary, so umockdev cannot take them with the other
    // attributes; they are in place before the "add" event that makes libusb read them.
    const std::filesystem::path dir = std::filesystem::path(root + (parent.empty() ? "/sys/devices" : parent)) / name;
    std::filesystem::create_directories(dir);
    const auto raw = model.rawDescriptors();
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before add() announces the device.
    std::ofstream(dir / "descriptors", std::ios::binary)
        .write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
    return add("usb", name, parent, attributes, properties);
  }

  // The node as a FIFO in place of umockdev's regular file.
  bool makeFifo(Device& device) {
    const std::string file = root + device.node;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    // mkfifo() fails on an existing path, so the regular file has to go first.
    unlink(file.c_str());
    if (mkfifo(file.c_str(), 0666) != 0) return false;
    // Opened for both directions, so the open does not wait for a peer and a write always finds a
    // reader. Without one, filling the FIFO would raise SIGPIPE.
    device.fifo = open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (device.fifo < 0) return false;
    fcntl(device.fifo, F_SETPIPE_SZ, kPipeSize);
    // Filled from the start, since an empty FIFO would tell the client that something can be
    // reaped.
    std::lock_guard lock(device.mutex);
    device.fillLocked();
    return true;
  }

  // Builds the chain that a client walks in sysfs: USB interface, HID device, hidraw node. A
  // failure at any step returns false and leaves the earlier steps in place. The model must have a
  // HID interface with a descriptor, which plug() checks.
  bool addHid(Device& device, const std::string& usbPath, const std::string& usbName) {
    const SimDevice& model = *device.model;
    const Interface* hid = model.hidInterface();
    Pairs ia;
    ia.add("bInterfaceNumber", Format("%02x", hid->number)).add("bInterfaceClass", Format("%02x", hid->interfaceClass));
    Pairs ip;
    ip.add("DEVTYPE", "usb_interface").add("INTERFACE", Format("%u/0/0", hid->interfaceClass));
    // For the device on port 3 and interface 0 this gives "1-3:1.0".
    const std::string interfacePath = add("usb", usbName + ":1." + Format("%u", hid->number), usbPath, ia, ip);
    if (interfacePath.empty()) return false;

    const unsigned n = hidCount++;
    const std::string hidName =
        Format("0003:%04X:", model.vendorId()) + Format("%04X.", model.productId()) + Format("%04X", n + 1);
    Pairs ha;
    Pairs hp;
    hp.add("HID_ID", Format("0003:%08X:", model.vendorId()) + Format("%08X", model.productId()))
        .add("HID_NAME", Narrow(model.identity().product))
        .add("HID_UNIQ", Narrow(model.identity().serialNumber));
    const std::string hidPath = add("hid", hidName, interfacePath, ha, hp);
    if (hidPath.empty()) return false;
    const auto& descriptor = hid->hid->reportDescriptor;
    umockdev_testbed_set_attribute_binary(testbed, hidPath.c_str(), "report_descriptor",
                                          const_cast<guint8*>(descriptor.data()), static_cast<gint>(descriptor.size()));

    device.hidrawNode = "/dev/hidraw" + Format("%u", n);
    // Attached before the hidraw device is added, so that a client that reacts to the event finds
    // its ioctls answered.
    device.hidHandler = MakeHandler(G_CALLBACK(OnHidIoctl), &device);
    if (!umockdev_testbed_attach_ioctl(testbed, device.hidrawNode.c_str(), device.hidHandler, nullptr)) return false;
    Pairs ra;
    ra.add("dev", "242:" + Format("%u", n));
    Pairs rp;
    rp.add("DEVNAME", device.hidrawNode);
    const std::string rawPath = add("hidraw", "hidraw" + Format("%u", n), hidPath, ra, rp);
    if (rawPath.empty()) return false;
    umockdev_testbed_set_attribute_link(testbed, rawPath.c_str(), "device", "..");
    // The node is a pty whose far end the worker serves.
    device.hidMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (device.hidMaster < 0 || grantpt(device.hidMaster) != 0 || unlockpt(device.hidMaster) != 0) return false;
    char far[64];
    if (ptsname_r(device.hidMaster, far, sizeof far) != 0) return false;
    const std::string file = root + device.hidrawNode;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    // The path becomes a link to the pty's far end, so opening the hidraw node opens the pty.
    unlink(file.c_str());
    if (symlink(far, file.c_str()) != 0) return false;
    termios raw{};
    if (tcgetattr(device.hidMaster, &raw) == 0) {
      // Reports are binary. In the default mode the terminal would echo them, translate line ends
      // and act on control characters.
      cfmakeraw(&raw);
      tcsetattr(device.hidMaster, TCSANOW, &raw);
    }
    // pumpHid() reads until nothing is left, which would block the worker without this flag.
    fcntl(device.hidMaster, F_SETFL, fcntl(device.hidMaster, F_GETFL) | O_NONBLOCK);
    return true;
  }

  void work() {
    while (running) {
      {
        std::lock_guard lock(mutex);
        // The State's lock is held for the whole pass, so a device cannot leave the map while it
        // is being served.
        for (auto& [port, device] : devices) {
          {
            // Released before pumpHid(), which works on none of the state that this lock guards.
            std::lock_guard deviceLock(device->mutex);
            if (!device->pending.empty()) device->pumpLocked();
          }
          if (device->hidMaster >= 0) device->pumpHid();
        }
      }
      // Sets how late new data is noticed, about a millisecond. Both locks are free during the
      // sleep, which lets plug() and unplug() in.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

bool Testbed::inMockEnvironment() const { return umockdev_in_mock_environment(); }

Testbed::Testbed() : state_(std::make_unique<State>()) {
  state_->testbed = umockdev_testbed_new();
  gchar* root = umockdev_testbed_get_root_dir(state_->testbed);
  state_->root = root;
  g_free(root);
  // The root hub: libusb finds a device's parent through it.
  const auto hub = std::make_shared<SimHub>(0x1D6B, 0x0002, 15, Speed::High);
  // The hub takes address 1, which is why a device on port p gets address p + 1.
  state_->rootHub = state_->addUsb(*hub, "usb1", "", 1);
  // Started last, when the testbed and its root exist.
  state_->worker = std::thread([this] { state_->work(); });
}

Testbed::~Testbed() {
  state_->running = false;
  // The worker must have ended before the devices and their descriptors go away.
  state_->worker.join();
  // Empty ports just return false. Afterwards all devices are in removed, where the loop below
  // finds them.
  for (uint8_t port = 1; port < 16; ++port) unplug(port);
  g_object_unref(state_->testbed);
  for (auto& device : state_->removed) {
    if (device->fifo >= 0) close(device->fifo);
    if (device->hidMaster >= 0) close(device->hidMaster);
    if (device->usbHandler) g_object_unref(device->usbHandler);
    if (device->hidHandler) g_object_unref(device->hidHandler);
  }
}

// Returns false for a port outside 1 to 15 or one already in use. It also returns false if a later
// step fails, but the device may then occupy the port.
bool Testbed::plug(std::shared_ptr<SimDevice> model, uint8_t port) {
  if (port == 0 || port > 15) return false;
  std::lock_guard lock(state_->mutex);
  if (state_->devices.count(port)) return false;
  auto device = std::make_unique<Device>();
  device->model = std::move(model);
  device->port = port;
  const auto address = static_cast<uint8_t>(port + 1);
  device->node = "/dev/bus/usb/" + Format("%03u", kBus) + "/" + Format("%03u", address);
  // Adding a device announces it, so its handler must be there first.
  device->usbHandler = MakeHandler(G_CALLBACK(OnUsbIoctl), device.get());
  if (!umockdev_testbed_attach_ioctl(state_->testbed, device->node.c_str(), device->usbHandler, nullptr)) return false;
  const std::string name = Format("%u-", kBus) + Format("%u", port);
  device->sysPath = state_->addUsb(*device->model, name, state_->rootHub, address);
  // The order matters: HID nodes are added only once the USB device and its FIFO stand, and models
  // without a HID descriptor skip them.
  const bool ok = !device->sysPath.empty() && state_->makeFifo(*device) &&
                  (!device->model->hidInterface() || !device->model->hidInterface()->hid ||
                   state_->addHid(*device, device->sysPath, name));
  device->model->onPlugged();
  // Stored even if a step failed, so that unplug() can take back whatever sysfs entries were made.
  state_->devices[port] = std::move(device);
  return ok;
}

bool Testbed::unplug(uint8_t port) {
  std::unique_ptr<Device> device;
  {
    std::lock_guard lock(state_->mutex);
    const auto it = state_->devices.find(port);
    if (it == state_->devices.end()) return false;
    // Out of the map the device is invisible to the worker, so the rest can run without the
    // State's lock.
    device = std::move(it->second);
    state_->devices.erase(it);
  }
  // Waiting transfers end first, then the model is told, and only then does the host see the
  // "remove" event. The event needs the sysfs entry, so that is deleted after it.
  device->fail();
  device->model->onUnplugged();
  if (!device->sysPath.empty()) {
    umockdev_testbed_uevent(state_->testbed, device->sysPath.c_str(), "remove");
    umockdev_testbed_remove_device(state_->testbed, device->sysPath.c_str());
  }
  // Kept, not destroyed: a client that still has the node open goes on sending ioctls to the
  // handler, which points to this object.
  state_->removed.push_back(std::move(device));
  return true;
}

std::string Testbed::hidrawPath(uint8_t port) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->devices.find(port);
  // Empty both for a free port and for a device without a hidraw node.
  return it == state_->devices.end() ? std::string() : it->second->hidrawNode;
}

}  // namespace kovsim::mock
