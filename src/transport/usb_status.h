// The one map from libusb results to statuses, for every transport call.
#pragma once

#include "base/status.h"

namespace kov::transport {

// 0 and above: 0. TIMEOUT, NOT_FOUND, NO_DEVICE and IO: 0x8007001F; NOT_SUPPORTED,
// NO_MEM, BUSY, ACCESS and INVALID_PARAM their own statuses; anything else 0x80004005.
Status UsbStatus(int result) noexcept;

// Whether the result is one of the device failures that `errorCount` counts.
bool IsDeviceFailure(int result) noexcept;

// "complete", "error", "timeout", "cancel", "stall", "nodevice", "overflow", else "unknown".
const char* TransferStatusName(int status) noexcept;

}  // namespace kov::transport

namespace kov::transport {

// Several requests that all go out: the first failure among them, else success.
class FirstFailure {
 public:
  // Keeps `status` if it is the first failure, and hands it back.
  Status operator()(Status status) {
    if (Failed(status) && !Failed(first_)) first_ = status;
    return status;
  }
  Status status() const { return first_; }
  // The first failure, else `last` (a success that says more than kOk, say).
  Status result(Status last = kOk) const { return Failed(first_) ? first_ : last; }

 private:
  Status first_ = kOk;
};

// The steps of one device operation, in their order. The first that fails ends it and
// is its answer: nothing after it goes out, since it was written for a device that
// took the steps before. The caller then counts the value as not sent, so that its
// next call sends the whole operation again. Without a failure, the last step's answer.
template <class... Steps>
Status InOrder(Steps&&... steps) {
  Status status = kOk;
  (void)((status = steps(), !Failed(status)) && ...);
  return status;
}

}  // namespace kov::transport
