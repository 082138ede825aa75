// The lowest layer of the transport: a device id to an open libusb handle with
// interface 0 claimed, and the two maintenance actions on a device given by its id
// (a USB reset and the power of the hub port it hangs on). Each maintenance action
// has a libusb context of its own for the call.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"
#include "transport/usb_owners.h"

namespace kov::transport {

// "usb-" and "tp-" ids. On success the context and handle are set, interface 0 is
// claimed and the ids written; on failure nothing stays open.
Status UsbOpen(const std::string& id, UsbContext& context, UsbHandle& handle, uint16_t* vid, uint16_t* pid);

// 1 on success, else a failure status. Waits 1.2 s for the device to come back.
Status UsbReset(const std::string& id);

// Switches the power of the hub port the device hangs on; 0 or a failure status.
// Waits 1.8 s after switching on and 1.2 s after switching off.
Status UsbEnable(const std::string& id, bool enable);

// Power off and on again, then a reset; for "usb-" and "hid-" ids.
Status UsbReplug(const std::string& id);

}  // namespace kov::transport
