// The programming engine of the configuration flash of a programmable device that
// sits behind the USB controller. The controller relays short command frames to the
// device's serial programming port and returns its replies; one call runs one
// programming action over that relay.
//
// Threads: runs on the caller's thread and takes no lock; the relay's requests go
// through the transport's own request path.
#pragma once

#include <cstdint>
#include <span>

#include "base/status.h"
#include "transport/cusb.h"

namespace kov::transport {

// The requests the engine needs from a transport.
class FlashRelay {
 public:
  virtual ~FlashRelay() = default;
  virtual bool hid() const = 0;
  // A boot-loader device takes the command frames by another request.
  virtual bool bootLoader() const = 0;
  // One vendor request of exactly `length` bytes: a short transfer is a failure.
  virtual Status Request(const VendorRequest& request, uint8_t* data, uint32_t length) = 0;
  // One 64-byte output report.
  virtual Status WriteReport(const uint8_t report[64]) = 0;
};

// The relay of a USB transport.
class UsbFlashRelay final : public FlashRelay {
 public:
  explicit UsbFlashRelay(CUsb& usb) : usb_(usb) {}
  bool hid() const override { return usb_.isHid(); }
  bool bootLoader() const override { return usb_.isBootLoader(); }
  Status Request(const VendorRequest& request, uint8_t* data, uint32_t length) override;
  Status WriteReport(const uint8_t report[64]) override;

 private:
  CUsb& usb_;
};

using FlashProgress = void (*)(int percent, void* context);

// The programming actions.
enum class FlashAction : unsigned {
  Identify = 1,
  CheckImage = 2,
  ProgramSecond = 3,
  ProgramMain = 4,
  ProgramMainMode2 = 5,
  MainPass = 6,
  Verify = 7,
};

// Runs `action` (1 to 7) with the whole programming image. Returns the status of
// the leave request on success (1 on a HID transport), 0x8001011F when the relay
// reported a failing status, the status of the first failed relay request, or
// 0x80004005 for every other failure. A damaged image is refused before any
// programming command goes out.
Status FlashProtocolEngine(FlashRelay& relay, unsigned action, std::span<const uint8_t> image, FlashProgress progress,
                           void* context);

// CRC-16 with the reflected polynomial 0x8408, initial value 0 and no final xor.
uint16_t FlashCrc16(std::span<const uint8_t> bytes);

}  // namespace kov::transport
