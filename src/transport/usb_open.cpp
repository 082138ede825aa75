/*
 * Finds a device by its id on a libusb context and either opens and claims it, resets it, or
 * switches the hub port above it. UsbOpen checks the id, creates the context, opens the first
 * match and claims interface 0; UsbReset builds on it. UsbEnable works on the hub instead and
 * needs no handle to the device itself. UsbReplug chains the two. Throughout, handles and device
 * references are released before their context, as libusb requires.
 */
#include "transport/usb_open.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"
#include "transport/usb_id.h"
#include "transport/usb_status.h"

namespace kov::transport {
namespace {

constexpr uint8_t kHubClass = 9;
constexpr uint8_t kHubRequestType = 0x23;  // host to device, class, other (a port)
constexpr uint8_t kClearFeature = 1;
constexpr uint8_t kSetFeature = 3;
constexpr uint16_t kPortPower = 8;
constexpr unsigned kHubTimeoutMs = 1000;
constexpr uint32_t kResetSettleMs = 1200;
constexpr uint32_t kPowerOnSettleMs = 1800;
constexpr uint32_t kPowerOffSettleMs = 1200;

Status CreateContext(UsbContext& context, const char* tag) {
  const int result = context.init();
  if (result != LIBUSB_SUCCESS) {
    KOV_LOG(Error, "%s: libusb_init, err = %d", tag, result);
    return UsbStatus(result);
  }
  return kOk;
}

// Opens the first listed device that `matches` accepts; 0x80070057 when none does.
template <class Match>
Status OpenFirst(UsbContext& context, UsbHandle& handle, Match&& matches, uint16_t* vid, uint16_t* pid) {
  // Freeing the list on return drops its device references, but an open handle keeps its own
  // device alive. A list that could not be fetched looks empty and ends in kInvalidArg.
  const UsbDeviceList list(context.get());
  for (libusb_device* device : list.devices()) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(device, &d) != LIBUSB_SUCCESS || !matches(device, d)) continue;
    libusb_device_handle* opened = nullptr;
    const int result = libusb_open(device, &opened);
    // A match that cannot be opened ends the search; later devices are not tried.
    if (result != LIBUSB_SUCCESS) {
      KOV_LOG(Error, "%s: libusb_open, err = %d", "UsbOpen", result);
      return UsbStatus(result);
    }
    KOV_LOG(Debug, "%s: libusb_open, ok", "UsbOpen");
    handle.reset(opened);
    if (vid) *vid = d.idVendor;
    if (pid) *pid = d.idProduct;
    return kOk;
  }
  return kInvalidArg;
}

Status OpenById(const std::string& id, UsbContext& context, UsbHandle& handle, uint16_t* vid, uint16_t* pid) {
  if (StartsWith(id, "usb-")) {
    // The form is checked before a context is created, so a malformed id costs no libusb work. The
    // fields are not used further, because the match compares the whole text.
    if (!ParseUsbPair(id)) return kInvalidArg;
    if (const Status s = CreateContext(context, "UsbOpen"); Failed(s)) return s;
    return OpenFirst(
        context, handle,
        [&](libusb_device* device, const libusb_device_descriptor& d) { return MakeUsbId(device, d) == id; }, vid, pid);
  }
  if (StartsWith(id, "tp-")) {
    const auto t = ParseTopologyId(id);
    if (!t) return kInvalidArg;
    if (const Status s = CreateContext(context, "UsbOpen"); Failed(s)) return s;
    return OpenFirst(
        context, handle,
        [&](libusb_device* device, const libusb_device_descriptor& d) {
          // The port is only the one on the device's direct parent, not the whole path, and is
          // skipped when the id has none.
          return d.idVendor == t->vid && d.idProduct == t->pid && libusb_get_bus_number(device) == t->bus &&
                 (!t->port || libusb_get_port_number(device) == *t->port) &&
                 libusb_get_device_address(device) == t->address;
        },
        vid, pid);
  }
  return kFail;
}

Status Claim(libusb_device_handle* handle) {
  // The result is ignored because not every platform supports this; the claim below decides. Where
  // it works, libusb detaches a kernel driver on claiming and attaches it again on release.
  libusb_set_auto_detach_kernel_driver(handle, 1);
  const int result = libusb_claim_interface(handle, 0);
  if (result == LIBUSB_SUCCESS) {
    KOV_LOG(Debug, "%s: libusb_claim_interface, ok", "UsbOpen");
    return kOk;
  }
  if (result == LIBUSB_ERROR_INVALID_PARAM) {
    // Read only for the log line, and stays 0 if the query fails.
    int configuration = 0;
    libusb_get_configuration(handle, &configuration);
    KOV_LOG(Error, "%s: cfg = %d, USB device may be blocked as untrusted due to security settings", "UsbOpen",
            configuration);
    return kAccessDenied;
  }
  KOV_LOG(Error, "%s: libusb_claim_interface, err = %d", "UsbOpen", result);
  return UsbStatus(result);
}

}  // namespace

Status UsbOpen(const std::string& id, UsbContext& context, UsbHandle& handle, uint16_t* vid, uint16_t* pid) {
  Status status = OpenById(id, context, handle, vid, pid);
  if (Succeeded(status)) status = Claim(handle.get());
  KOV_LOG(Debug, "%s: hr = 0x%08x", "UsbOpen", static_cast<unsigned>(status));
  // Covers a failed claim too, where the device is already open. The handle must go first: closing
  // it after libusb_exit would use a dead context.
  if (Failed(status)) {
    handle.reset();
    context.reset();
  }
  return status;
}

Status UsbReset(const std::string& id) {
  KOV_LOG(Debug, "%s: %s", "UsbReset", id.c_str());
  // Declared before the handle, so it is also destroyed after it.
  UsbContext context;
  UsbHandle handle;
  Status status = UsbOpen(id, context, handle, nullptr, nullptr);
  if (Failed(status)) {
    KOV_LOG(Error, "%s: usb open, hr = 0x%08x", "UsbReset", static_cast<unsigned>(status));
  } else {
    const int result = libusb_reset_device(handle.get());
    handle.reset();
    KOV_LOG(Debug, "%s: libusb_reset_device, err = %d", "UsbReset", result);
    status = UsbStatus(result);
    context.reset();
    // Both handle and context are gone by now, so nothing is held open during the wait.
    if (Succeeded(status)) clock::SleepMillis(kResetSettleMs);
  }
  KOV_LOG(Debug, "%s: hr = 0x%08x", "UsbReset", static_cast<unsigned>(status));
  // Success is kFalse and not kOk, so test it with Succeeded or Failed, not by comparing with kOk.
  return Succeeded(status) ? kFalse : status;
}

Status UsbEnable(const std::string& id, bool enable) {
  KOV_LOG(Debug, "%s: %s, enable = %d", "UsbEnable", id.c_str(), enable ? 1 : 0);
  const std::string path{PathOfId(id)};
  UsbContext context;
  if (const Status s = CreateContext(context, "UsbEnable"); Failed(s)) return s;
  const auto address = ParsePortAddress(path);
  if (!address) {
    KOV_LOG(Debug, "%s: bad path, %s", "UsbFindHub", path.c_str());
    return kInvalidArg;
  }
  KOV_LOG(Debug, "%s: %s", "UsbFindHub", path.c_str());
  // The hub is the device whose port path is the id's path without its last port.
  const std::vector<uint8_t> hubPath(address->ports.begin(), address->ports.end() - 1);
  // ParsePortAddress guarantees at least one port, so taking the last is valid. "1-4-2" means port
  // 2 of the hub at path 4 on bus 1; "1-4" leaves an empty hub path, which is that of the root
  // hub.
  const uint8_t port = address->ports.back();
  UsbDeviceRef hub;
  {
    const UsbDeviceList list(context.get());
    for (libusb_device* device : list.devices()) {
      libusb_device_descriptor d{};
      if (libusb_get_device_descriptor(device, &d) != LIBUSB_SUCCESS) continue;
      if (libusb_get_bus_number(device) == address->bus && d.bDeviceClass == kHubClass && PortPath(device) == hubPath) {
        // The hub needs a reference of its own, since the list drops its references at the end of
        // this block.
        hub.reset(libusb_ref_device(device));
        break;
      }
    }
  }
  if (!hub) {
    KOV_LOG(Debug, "%s: not found", "UsbFindHub");
    return kInvalidArg;
  }
  KOV_LOG(Debug, "%s: ok", "UsbFindHub");
  libusb_device_handle* opened = nullptr;
  int result = libusb_open(hub.get(), &opened);
  if (result != LIBUSB_SUCCESS) {
    KOV_LOG(Error, "%s: libusb_open, err = %d", "UsbEnable", result);
  } else {
    // The handle lives only in this branch, so it is closed before the hub reference and the
    // context are released below.
    const UsbHandle handle(opened);
    // A standard hub request: the feature goes in the value field and the port number in the
    // index. It has no data stage, so success returns 0.
    result = libusb_control_transfer(handle.get(), kHubRequestType, enable ? kSetFeature : kClearFeature, kPortPower,
                                     port, nullptr, 0, kHubTimeoutMs);
    KOV_LOG(Debug, "%s: ret = %d", "UsbEnable", result);
  }
  hub.reset();
  context.reset();
  // Holds the error of either the open or the transfer, whichever failed.
  if (result < 0) return UsbStatus(result);
  clock::SleepMillis(enable ? kPowerOnSettleMs : kPowerOffSettleMs);
  KOV_LOG(Debug, "%s: ok", "UsbEnable");
  return kOk;
}

// If the power cannot be cut, a reset alone is tried. Otherwise the port is switched on again and
// reset follows, and the status of the reset is the answer.
Status UsbReplug(const std::string& id) {
  KOV_LOG(Debug, "%s: %s", "UsbReplug", id.c_str());
  if (!StartsWith(id, "usb-") && !StartsWith(id, "hid-")) {
    KOV_LOG(Debug, "%s: bad id, %s", "UsbReplug", id.c_str());
    return kInvalidArg;
  }
  if (Failed(UsbEnable(id, false))) return UsbReset(id);
  UsbEnable(id, true);
  // A "usb-" id holds the bus and ports but not the device address, so it still fits after the
  // device has enumerated again.
  return UsbReset(id);
}

}  // namespace kov::transport
