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

// The requests beside the flash ones of the transport.
namespace req {
inline constexpr uint8_t kRestart = 0xFE;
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

// The programming time-out per 64 KiB of erase, and per write unit.
inline constexpr uint32_t kProgramTimeoutMs = 3000;
// The banks whose erase takes the whole bank, with no address and no length: 0xFF
// holds the logic image and the main firmware.
inline constexpr unsigned kWholeEraseBank = 3;
inline constexpr unsigned kLogicBank = 0xFF;
// The bank size in the erase time-out counts in 64 KiB units.
inline constexpr unsigned kEraseTimeoutShift = 16;
// The waits between busy polls, after each written unit, and before a restart.
inline constexpr uint32_t kErasePollMs = 100;
inline constexpr uint32_t kWritePollMs = 10;
inline constexpr uint32_t kWriteSettleMs = 10;
inline constexpr uint32_t kRestartDelayMs = 30;
// The busy byte before the device answers: busy.
inline constexpr uint8_t kBusyUnknown = 0xFF;
// Devices of the 128-byte write unit.
inline constexpr unsigned kWriteUnit = 128;
// The byte-stream requests move at most this much each.
inline constexpr unsigned kStreamPiece = 64;

}  // namespace

Status BaseImpl::UpdateErase(unsigned bank, unsigned sector) {
  if (usb_) {
    uint8_t ignored = 0;
    return usb_->VenReq(transport::FlashErase(static_cast<uint16_t>(sector)), &ignored, 1);
  }
  Status s;
  if (bank == kWholeEraseBank || bank == kLogicBank) {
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
  const uint64_t limit =
      uint64_t(unitMs > 0 ? unitMs : kProgramTimeoutMs) * (size > 0 ? uint32_t(size) >> kEraseTimeoutShift : 0);
  const uint64_t begun = clock::NowMillis();
  for (;;) {
    const Status busy = cam_->bRwcFlash(Command(bank, flash::kBusyState), 0, 0, nullptr);
    if (busy == kOk) return kOk;
    if (clock::NowMillis() - begun > limit) return kTimeout;
    clock::SleepMillis(kErasePollMs);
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
      const transport::VendorRequest request = usb_->isBootLoader()
                                                   ? transport::BootLoaderWrite(address)
                                                   : transport::FlashWrite(static_cast<uint16_t>(address));
      s = usb_->VenReq(request, const_cast<uint8_t*>(bytes), length);
    } else {
      s = cam_->bRwcFlash(Command(bank, flash::kWrite), at, unitLength, const_cast<uint8_t*>(piece));
    }
    if (Failed(s)) return s;
    clock::SleepMillis(kWriteSettleMs);
    if (!pollBusy) continue;
    const uint64_t begun = clock::NowMillis();
    for (;;) {
      bool busy;
      if (usb_) {
        uint8_t state = kBusyUnknown;
        busy = Failed(usb_->VenReq(transport::FlashStatus(), &state, 1)) || state != 0;
      } else {
        busy = cam_->bRwcFlash(Command(bank, flash::kBusyState), 0, 0, nullptr) != kOk;
      }
      if (!busy) break;
      if (clock::NowMillis() - begun > kProgramTimeoutMs) return kTimeout;
      clock::SleepMillis(kWritePollMs);
    }
  }
  return kOk;
}

Status BaseImpl::UpdateStatus(unsigned bank) {
  if (!usb_) return cam_->bRwcFlash(Command(bank, flash::kBusyState), 0, 0, nullptr);
  uint8_t state = kBusyUnknown;
  (void)usb_->VenReq(transport::FlashStatus(), &state, 1);
  return state != 0 ? kPending : kOk;
}

Status BaseImpl::UpdateCommand(int value) {
  if (!usb_) return kNotImplemented;
  if (usb_->isHid()) return kFalse;
  return usb_->VenReq(transport::FlashCommand(static_cast<uint16_t>(value)), nullptr, 0);
}

Status BaseImpl::UpdateDeviceReset() { return cam_->bDeviceReset(); }

Status BaseImpl::UpdateReset() {
  if (!usb_) return kNotImplemented;
  clock::SleepMillis(kRestartDelayMs);
  return usb_->VenReq(transport::Out(req::kRestart), nullptr, 0);
}

Status BaseImpl::UpdateRead(unsigned bank, void* buffer, unsigned length, unsigned address) {
  if (!usb_) return cam_->bRwcFlash(Command(bank, flash::kRead), address, length, static_cast<uint8_t*>(buffer));
  uint32_t received = 0;
  if (Failed(usb_->VenReq(transport::FlashRead(static_cast<uint16_t>(address)), buffer, length, &received))) return 0;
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
