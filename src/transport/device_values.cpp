// Named device values, the event pipe, UART, ST4 guiding, heartbeat and LED.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"
#include "transport/cusb.h"
#include "transport/device_caps.h"
#include "transport/serial_number.h"
#include "transport/usb_status.h"

namespace kov::transport {
namespace {

constexpr size_t kVersionText = 16;  // with its terminator
constexpr size_t kHidText = 60;      // what a reply holds from byte 4, terminator included

// A slot's name register: the slot less 240, in 16 bits, whatever number a caller gives.
constexpr uint16_t SlotNameRegister(int32_t slot) { return static_cast<uint16_t>(static_cast<uint32_t>(slot) - 240u); }
constexpr size_t kSerialText = 32;
constexpr size_t kMaxHidString = 59;
constexpr uint16_t kHidFirmware = 0xFF01;
constexpr uint16_t kHidSerial = 0xFF02;
constexpr uint16_t kUnset = 0x9999;  // what an unprogrammed register reads
constexpr int kPipeSliceMicros = 250000;

bool Is(const char* key, const char* name) { return std::strcmp(key, name) == 0; }

// The completion of a single transfer, written on whichever thread handles events.
struct PipeRecord {
  std::atomic<int> status{0};
  std::atomic<int> length{0};
  std::atomic<bool> done{false};
};

void TransferDoneCallback(libusb_transfer* transfer) {
  auto* record = static_cast<PipeRecord*>(transfer->user_data);
  record->status = transfer->status;
  record->length = transfer->actual_length;
  record->done.store(true, std::memory_order_release);
}

}  // namespace

Status CUsb::bSetLED(uint8_t led, uint8_t state, uint16_t period) {
  return VenReq(Out(req::kLed, period, static_cast<uint16_t>(led << 8 | state)), nullptr, 0);
}

Status CUsb::GetHeartbeat(uint16_t* value) {
  if (!value) return kPointer;
  uint8_t reply[2] = {};
  uint32_t got = 0;
  if (const Status s = VenReq(In(req::kHeartbeatGet), reply, sizeof reply, &got); Failed(s)) return s;
  if (got < sizeof reply) return kDeviceFailure;
  *value = static_cast<uint16_t>(reply[0] << 8 | reply[1]);
  return kOk;
}

Status CUsb::bSetHeartbeat(uint16_t value) { return VenReq(Out(req::kHeartbeatSet, value), nullptr, 0); }

Status CUsb::IsHeartbeat(uint16_t n) {
  uint8_t reply = 0;
  const Status s = VenReq(In(req::kHeartbeatState, 0, static_cast<uint16_t>(RegisterKey() ^ n)), &reply, 1);
  if (Failed(s)) return s;
  return reply ? 1 : 0;
}

Status CUsb::bSetHwEvent(uint16_t a, uint16_t b) {
  const uint16_t key = RegisterKey();
  return VenReq(Out(req::kHwEvent, static_cast<uint16_t>(key ^ b), static_cast<uint16_t>(key ^ a)), nullptr, 0);
}

Status CUsb::bFeedPipe(uint32_t count) {
  KOV_LOG(Verbose, "%s: %u", "bFeedPipe", count);
  return VenReq(Out(req::kFeedPipe, static_cast<uint16_t>(count)), nullptr, 0);
}

// A transfer of its own, so that it never meets the event thread's or a missing one.
Status CUsb::bReadPipe(uint8_t endpoint, uint8_t* buffer, int32_t length, const std::atomic<bool>* running) {
  if (isHid_) return kNotImplemented;
  if (!usbHandle_) return kUnexpected;
  if (!buffer || length < 0) return kInvalidArg;
  std::lock_guard lock(pipeMutex_);
  Transfer transfer = AllocTransfer();
  if (!transfer) return kOutOfMemory;
  PipeRecord record;
  libusb_fill_bulk_transfer(transfer.get(), usbHandle_.get(), static_cast<unsigned char>(endpoint | 0x80), buffer,
                            length, TransferDoneCallback, &record, 0);
  if (const int r = libusb_submit_transfer(transfer.get()); r != LIBUSB_SUCCESS) return UsbStatus(r);
  bool cancelled = false;
  while (!record.done.load(std::memory_order_acquire)) {
    timeval tv{0, kPipeSliceMicros};
    libusb_handle_events_timeout_completed(usbContext_.get(), &tv, nullptr);
    if (!cancelled && running && !running->load(std::memory_order_relaxed)) {
      libusb_cancel_transfer(transfer.get());
      cancelled = true;
      KOV_LOG(Debug, "%s: cancel", "bReadPipe");
    }
  }
  if (record.status == LIBUSB_TRANSFER_COMPLETED) return record.length;
  KOV_LOG(Debug, "%s: status = %u(%s)", "bReadPipe", static_cast<unsigned>(record.status.load()),
          TransferStatusName(record.status));
  if ((!running || running->load()) && record.status == LIBUSB_TRANSFER_STALL) {
    KOV_LOG(Debug, "%s: clear halt = %u", "bReadPipe", static_cast<unsigned>(endpoint | 0x80));
    libusb_clear_halt(usbHandle_.get(), static_cast<unsigned char>(endpoint | 0x80));
  }
  return kUnexpected;
}

Status CUsb::bWritePipe(uint8_t endpoint, const uint8_t* data, int32_t length) {
  KOV_LOG(Verbose, "%s: %u, %p, %u", "bWritePipe", endpoint, static_cast<const void*>(data),
          static_cast<unsigned>(length));
  if (isHid_) return kNotImplemented;
  if (!usbHandle_) return kUnexpected;
  int sent = 0;
  const int r = libusb_bulk_transfer(usbHandle_.get(), endpoint, const_cast<uint8_t*>(data), length, &sent, 0);
  return r < 0 ? UsbStatus(r) : sent;
}

Status CUsb::bWriteUART(const uint8_t* data, uint16_t length) {
  uint32_t sent = 0;
  const Status s = VenReq(Out(req::kUartWrite), const_cast<uint8_t*>(data), length, &sent);
  return Failed(s) ? s : static_cast<Status>(sent);
}

Status CUsb::bReadUART(uint8_t* buffer, uint16_t length) {
  uint32_t got = 0;
  const Status s = VenReq(In(req::kUartRead), buffer, length, &got);
  return Failed(s) ? s : static_cast<Status>(got);
}

Status CUsb::bST4Guide(uint32_t direction, uint32_t duration) {
  const auto code = static_cast<uint8_t>(direction - 0x7E);
  return VenReq(Out(code, static_cast<uint16_t>(duration / 30), static_cast<uint16_t>(duration % 30)), nullptr, 0);
}

Status CUsb::bST4State() {
  uint8_t state = 0;
  uint32_t got = 0;
  if (Failed(VenReq(In(req::kSt4State), &state, 1, &got)) || got == 0) return 0;
  return state ? 1 : 0;
}

// --- Named values ---

Status CUsb::readVersionText(uint8_t code, uint16_t hidReg, char* out) {
  if (isHid_) {
    if (hidReg == 0) return kNotImplemented;
    return readHidText(hidReg, out, kVersionText);
  }
  char text[kVersionText] = {};
  uint32_t got = 0;
  if (const Status s = VenReq(In(code), text, sizeof text, &got); Failed(s)) return s;
  if (got == 0) return kFail;
  // The device sends up to 16 bytes, terminated or not: take what came, and terminate.
  const size_t length = strnlen(text, std::min<size_t>(got, kVersionText - 1));
  std::memcpy(out, text, length);
  out[length] = '\0';
  return kOk;
}

Status CUsb::readHidText(uint16_t reg, char* out, size_t capacity) {
  uint8_t reply[64] = {};
  const Status got = bReadHid(reg, reply);
  if (Failed(got)) return got;
  const size_t received = got > 4 ? static_cast<size_t>(got) - 4 : 0;
  const size_t length = strnlen(reinterpret_cast<const char*>(reply + 4), std::min(received, capacity - 1));
  std::memcpy(out, reply + 4, length);
  out[length] = '\0';
  return kOk;
}

Status CUsb::writeHidText(const char* key, uint16_t reg, const char* text, const char* tooLong) {
  if (!isHid_) return kNotImplemented;
  if (!text) return kPointer;
  const size_t length = strnlen(text, kMaxHidString + 1);
  KOV_LOG(Debug, "%s: %s = %s", "bWritePtr", key, length > kMaxHidString ? "" : text);
  if (length > kMaxHidString) {
    KOV_LOG(Debug, tooLong, "bWritePtr", static_cast<unsigned long long>(std::strlen(text)));
    return kInvalidArg;
  }
  return bWriteHid(reg, reinterpret_cast<const uint8_t*>(text), length + 1);
}

Status CUsb::bReadPtr(const char* key, void* out, int32_t index) {
  if (!key) return kPointer;
  if (Is(key, "pid") || Is(key, "vid")) {
    if (!out) return kPointer;
    *static_cast<uint16_t*>(out) = Is(key, "pid") ? pid : vid;
    return kOk;
  }
  if (Is(key, "bootloader")) return isBootLoader() ? 1 : 0;
  if (Is(key, "revision")) return fwVersion;
  if (!out) return kPointer;
  if (Is(key, "name")) return ReadNameRecord(static_cast<char*>(out));
  if (Is(key, "oemid")) {
    if (!(GetCaps() & device_caps::kOemId)) return kNotImplemented;
    std::lock_guard lock(requestMutex_);
    uint16_t high = 0, low = 0;
    if (const Status s = ReadReg(0xF700, high); Failed(s)) return s;
    if (const Status s = ReadReg(0xF500, low); Failed(s)) return s;
    if (high == kUnset && low == kUnset) return kNotImplemented;
    *static_cast<uint32_t*>(out) = uint32_t{high} << 16 | low;
    return kOk;
  }
  if (Is(key, "mcuversion")) {
    if (!model_ || !(model_->has(Capability::Fan) || model_->has(Capability::Cooler)) || legacyFirmware())
      return kNotImplemented;
    std::lock_guard lock(requestMutex_);
    if (const Status s = FpgaWrite(0x4F00, 1); Failed(s)) return s;
    clock::SleepMillis(1);
    uint16_t v[3] = {};
    const uint16_t regs[3] = {0xFD00, 0xFB00, 0xF900};
    for (int i = 0; i < 3; ++i)
      if (const Status s = ReadReg(regs[i], v[i]); Failed(s)) return s;
    if (v[0] == kUnset && v[1] == kUnset && v[2] == kUnset) return kNotImplemented;
    std::snprintf(static_cast<char*>(out), 32, "%d.%d.%d.%04d%02d%02d", v[0] & 0xFF, v[0] >> 8, v[1] & 0xFF,
                  (v[1] >> 8) + 2000, v[2] & 0xFF, v[2] >> 8);
    return kOk;
  }
  if (Is(key, "fwversion")) return readVersionText(req::kFirmwareText, kHidFirmware, static_cast<char*>(out));
  if (Is(key, "hwversion")) return readVersionText(req::kHardwareText, 0, static_cast<char*>(out));
  if (Is(key, "sn")) {
    if (!isHid_) return kNotImplemented;
    uint8_t reply[64] = {};
    if (Failed(bReadHid(kHidSerial, reply))) return kNotImplemented;
    const auto* text = reinterpret_cast<const char*>(reply + 4);
    const size_t length = reply[4] >= 'A' && reply[4] <= 'Z' ? ValidateSn(text) : 0;
    if (length == 0 || length >= kSerialText) return kNotImplemented;
    std::memcpy(out, text, length);
    static_cast<char*>(out)[length] = '\0';
    return kOk;
  }
  if (Is(key, "slotname")) {
    if (!isHid_) return kNotImplemented;
    return readHidText(SlotNameRegister(index), static_cast<char*>(out), kHidText);
  }
  return kNotImplemented;
}

Status CUsb::bWritePtr(const char* key, const void* value, int32_t index) {
  if (!key) return kPointer;
  if (Is(key, "bootloader")) return VenReq(Out(req::kBootLoader), nullptr, 0);
  if (Is(key, "rebootloader")) return VenReq(Out(req::kReBootLoader), nullptr, 0);
  if (Is(key, "name")) return value ? NameRecord(static_cast<const char*>(value)) : kPointer;
  if (Is(key, "sn")) return writeHidText(key, kHidSerial, static_cast<const char*>(value), "%s: sn too long, %llu");
  if (Is(key, "slotname"))
    return writeHidText(key, SlotNameRegister(index), static_cast<const char*>(value), "%s: slotname too long, %llu");
  return kNotImplemented;
}

}  // namespace kov::transport
