// The handle's firmware-update steps (IUpdate). Each has two roads: vendor requests
// when the handle has a USB transport, else the device's flash command.
#include <algorithm>
#include <cstdint>

#include "base/capability.h"
#include "base/clock.h"
#include "base/log.h"
#include "device/base_impl.h"
#include "transport/cam.h"
#include "transport/cusb.h"
#include "transport/flash_engine.h"

namespace kov::device {
namespace {

namespace req {
inline constexpr uint8_t kErase = 0x33;
inline constexpr uint8_t kBusy = 0x34;
inline constexpr uint8_t kWrite = 0x31;
inline constexpr uint8_t kBootWrite = 0xA0;
inline constexpr uint8_t kCommand = 0x35;
inline constexpr uint8_t kRestart = 0xFE;
inline constexpr uint8_t kRead = 0x32;
inline constexpr uint8_t kStreamWrite = 0x29;
inline constexpr uint8_t kStreamRead = 0x28;
}  // namespace req

// Flash commands: bank in the top byte, operation in the low bits.
namespace flash {
inline constexpr uint32_t kSize = 0;
inline constexpr uint32_t kEraseUnit = 1;
inline constexpr uint32_t kBusyState = 3;
inline constexpr uint32_t kRead = 4;
inline constexpr uint32_t kWrite = 5;
inline constexpr uint32_t kErase = 6;
inline constexpr uint32_t kTimeoutUnit = 84;
}  // namespace flash

constexpr uint32_t Command(unsigned bank, uint32_t operation) { return (bank & 0xFFu) << 24 | operation; }

// The boot loader maps the flash at this address.
inline constexpr uint32_t kBootLoaderBase = 0x10008000;
// The programming time-out per 64 KiB of erase, and per write unit.
inline constexpr uint32_t kProgramTimeoutMs = 3000;
// Devices of the 128-byte write unit.
inline constexpr unsigned kWriteUnit = 128;
// The byte-stream requests move at most this much each.
inline constexpr unsigned kStreamPiece = 64;

}  // namespace

Status BaseImpl::UpdateErase(unsigned bank, unsigned sector) {
  if (usb_) {
    uint8_t ignored = 0;
    return usb_->VenReq(transport::In(req::kErase, 0, static_cast<uint16_t>(sector)), &ignored, 1);
  }
  Status s;
  if (bank == 3 || bank == 0xFF) {
    s = cam_->bRwcFlash(Command(bank, flash::kErase), 0, 0, nullptr);
  } else {
    const Status unit = cam_->bRwcFlash(flash::kEraseUnit, 0, 0, nullptr);
    if (Failed(unit)) return unit;
    const auto u = static_cast<uint32_t>(unit);
    s = cam_->bRwcFlash(Command(bank, flash::kErase), u * sector, u, nullptr);
  }
  if (Failed(s)) return s;
  const Status unitMs = cam_->bRwcFlash(flash::kTimeoutUnit, 0, 0, nullptr);
  const Status size = cam_->bRwcFlash(Command(bank, flash::kSize), 0, 0, nullptr);
  const uint64_t limit = uint64_t(unitMs > 0 ? unitMs : kProgramTimeoutMs) * (size > 0 ? uint32_t(size) >> 16 : 0);
  const uint64_t begun = clock::NowMillis();
  for (;;) {
    const Status busy = cam_->bRwcFlash(Command(bank, flash::kBusyState), 0, 0, nullptr);
    if (busy == kOk) return kOk;
    if (clock::NowMillis() - begun > limit) return kTimeout;
    clock::SleepMillis(100);
  }
}

Status BaseImpl::UpdateWrite(unsigned bank, const void* buffer, unsigned length, unsigned address) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  unsigned units = 1;
  unsigned unitLength = length;
  if (model_->has(Capability::Transport52)) {
    if (length % kWriteUnit != 0) return kInvalidArg;
    if (length < kWriteUnit) return kOk;
    units = length / kWriteUnit;
    unitLength = kWriteUnit;
  }
  const bool pollBusy = query_Name("bootloader", nullptr, 0) <= 0 && !model_->hidDevice;
  for (unsigned i = 0; i < units; ++i) {
    const unsigned at = address + kWriteUnit * i;
    const uint8_t* piece = bytes + (units > 1 ? size_t{kWriteUnit} * i : 0);
    Status s;
    if (usb_ && usb_->isHid()) {
      s = usb_->bOtaHid(piece, unitLength, static_cast<int32_t>(at));
    } else if (usb_) {
      // A device whose write unit is 128 bytes gets the whole buffer per unit; no
      // such device exists yet, so the USB road sends it to the same address each time.
      const uint32_t target = usb_->isBootLoader() ? address + kBootLoaderBase : address;
      const transport::VendorRequest request =
          usb_->isBootLoader() ? transport::Out(req::kBootWrite, static_cast<uint16_t>(target & 0xFFFF),
                                                static_cast<uint16_t>(target >> 16))
                               : transport::Out(req::kWrite, 0, static_cast<uint16_t>(target));
      s = usb_->VenReq(request, const_cast<uint8_t*>(bytes), length);
    } else {
      s = cam_->bRwcFlash(Command(bank, flash::kWrite), at, unitLength, const_cast<uint8_t*>(piece));
    }
    if (Failed(s)) return s;
    clock::SleepMillis(10);
    if (!pollBusy) continue;
    const uint64_t begun = clock::NowMillis();
    for (;;) {
      bool busy;
      if (usb_) {
        uint8_t state = 0xFF;
        busy = Failed(usb_->VenReq(transport::In(req::kBusy), &state, 1)) || state != 0;
      } else {
        busy = cam_->bRwcFlash(Command(bank, flash::kBusyState), 0, 0, nullptr) != kOk;
      }
      if (!busy) break;
      if (clock::NowMillis() - begun > kProgramTimeoutMs) return kTimeout;
      clock::SleepMillis(10);
    }
  }
  return kOk;
}

Status BaseImpl::UpdateStatus(unsigned bank) {
  if (!usb_) return cam_->bRwcFlash(Command(bank, flash::kBusyState), 0, 0, nullptr);
  uint8_t state = 0xFF;
  (void)usb_->VenReq(transport::In(req::kBusy), &state, 1);
  return state != 0 ? kPending : kOk;
}

Status BaseImpl::UpdateCommand(int value) {
  if (!usb_) return kNotImplemented;
  if (usb_->isHid()) return kFalse;
  return usb_->VenReq(transport::Out(req::kCommand, 0, static_cast<uint16_t>(value)), nullptr, 0);
}

Status BaseImpl::UpdateDeviceReset() { return cam_->bDeviceReset(); }

Status BaseImpl::UpdateReset() {
  if (!usb_) return kNotImplemented;
  clock::SleepMillis(30);
  return usb_->VenReq(transport::Out(req::kRestart), nullptr, 0);
}

Status BaseImpl::UpdateRead(unsigned bank, void* buffer, unsigned length, unsigned address) {
  if (!usb_) return cam_->bRwcFlash(Command(bank, flash::kRead), address, length, static_cast<uint8_t*>(buffer));
  uint32_t received = 0;
  if (Failed(usb_->VenReq(transport::In(req::kRead, 0, static_cast<uint16_t>(address)), buffer, length, &received)))
    return 0;
  return received > length ? 0 : static_cast<Status>(received);
}

Status BaseImpl::fw_Write(unsigned length, const void* buffer) {
  KOV_LOG(Debug, "%s: %u", "fw_Write", length);
  if (!usb_) return kNotImplemented;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  for (unsigned at = 0; at < length; at += kStreamPiece) {
    const unsigned piece = std::min(kStreamPiece, length - at);
    const Status s = usb_->VenReq(transport::Out(req::kStreamWrite, static_cast<uint16_t>(at), 0),
                                  const_cast<uint8_t*>(bytes + at), piece);
    if (Failed(s)) return s;
  }
  return static_cast<Status>(length);
}

Status BaseImpl::fw_Read(unsigned length, void* buffer) {
  KOV_LOG(Debug, "%s: %u", "fw_Read", length);
  if (!usb_) return kNotImplemented;
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (unsigned at = 0; at < length; at += kStreamPiece) {
    const unsigned piece = std::min(kStreamPiece, length - at);
    const Status s = usb_->VenReq(
        transport::In(req::kStreamRead, static_cast<uint16_t>(at), static_cast<uint16_t>(at >> 16)), bytes + at, piece);
    if (Failed(s)) return s;
  }
  return static_cast<Status>(length);
}

Status BaseImpl::UpdateFlash(int action, const void* image, unsigned length, UpdateProgress progress, void* ctx) {
  if (!usb_) return kNotImplemented;
  transport::UsbFlashRelay relay(*usb_);
  return transport::FlashProtocolEngine(relay, static_cast<unsigned>(action),
                                        {static_cast<const uint8_t*>(image), image ? length : 0}, progress, ctx);
}

}  // namespace kov::device
