/*
 * Turns libusb's negative error codes into the library's statuses and its transfer status numbers
 * into words for messages; the device-failure test goes through the same map, so the two cannot
 * disagree.
 */
#include "transport/usb_status.h"

#include <libusb-1.0/libusb.h>

namespace kov::transport {

Status UsbStatus(int result) noexcept {
  if (result >= 0) return kOk;
  switch (result) {
    case LIBUSB_ERROR_NOT_SUPPORTED: return kNotImplemented;
    case LIBUSB_ERROR_NO_MEM: return kOutOfMemory;
    case LIBUSB_ERROR_TIMEOUT:
    case LIBUSB_ERROR_NOT_FOUND:
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_IO: return kDeviceFailure;
    case LIBUSB_ERROR_BUSY: return kBusy;
    case LIBUSB_ERROR_ACCESS: return kAccessDenied;
    case LIBUSB_ERROR_INVALID_PARAM: return kInvalidArg;
    default: return kFail;  // INTERRUPTED, PIPE, OVERFLOW and the rest
  }
}

bool IsDeviceFailure(int result) noexcept { return result < 0 && UsbStatus(result) == kDeviceFailure; }

const char* TransferStatusName(int status) noexcept {
  // Follows the order of libusb_transfer_status, COMPLETED at 0 to OVERFLOW at 6, so the status
  // itself is the index; -1 or 7 gives "unknown".
  static constexpr const char* kNames[] = {"complete", "error", "timeout", "cancel", "stall", "nodevice", "overflow"};
  return status >= 0 && status < 7 ? kNames[status] : "unknown";
}

}  // namespace kov::transport
