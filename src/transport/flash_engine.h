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

// The controller's requests for its flash, which also carry the relay to the
// programmable device: one code serves both, by what the controller is doing.
namespace flash_request {
inline constexpr uint8_t kWrite = 0x31;      // flash data, or a relayed command frame
inline constexpr uint8_t kRead = 0x32;       // flash data, or the relayed reply
inline constexpr uint8_t kErase = 0x33;      // a flash sector
inline constexpr uint8_t kStatus = 0x34;     // the busy byte, or the relay's status
inline constexpr uint8_t kCommand = 0x35;    // an update command; 1 and 0 enter and leave relay mode
inline constexpr uint8_t kBootWrite = 0xA0;  // a write into the boot loader's map
// The boot loader maps the flash at this address.
inline constexpr uint32_t kBootLoaderBase = 0x10008000;
}  // namespace flash_request

// A write of flash data, or of a relayed frame, at a flash address.
constexpr VendorRequest FlashWrite(uint16_t address = 0) { return Out(flash_request::kWrite, 0, address); }
// The boot loader's write at `address` of the flash, through its map.
constexpr VendorRequest BootLoaderWrite(uint32_t address) {
  const uint32_t mapped = flash_request::kBootLoaderBase + address;
  return Out(flash_request::kBootWrite, static_cast<uint16_t>(mapped & 0xFFFF), static_cast<uint16_t>(mapped >> 16));
}
constexpr VendorRequest FlashRead(uint16_t address) { return In(flash_request::kRead, 0, address); }
// The erase of a sector answers one byte.
constexpr VendorRequest FlashErase(uint16_t sector) { return In(flash_request::kErase, 0, sector); }
constexpr VendorRequest FlashStatus(uint16_t index = 0) { return In(flash_request::kStatus, 0, index); }
constexpr VendorRequest FlashCommand(uint16_t value) { return Out(flash_request::kCommand, 0, value); }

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
