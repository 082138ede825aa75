// Vendor requests, the scrambled register access, register tables and the two bulk
// register writers.
#include <thread>

#include "base/clock.h"
#include "base/flags.h"
#include "base/log.h"
#include "transport/cusb.h"
#include "transport/handshake.h"
#include "transport/usb_status.h"

namespace kov::transport {
namespace {

constexpr uint8_t kRequestTypeIn = 0xC0;   // vendor, device, device to host
constexpr uint8_t kRequestTypeOut = 0x40;  // vendor, device, host to device
// Being a multiple of 6 bytes, the size of one triple, a full piece never splits a triple between
// two requests.
constexpr size_t kHwBulkPiece = 4092;      // 682 triples
constexpr uint32_t kRegisterWriteSettleMs = 100;
constexpr uint32_t kDelayedWriteMs = 20;

bool Tracing() { return HasFlag(flag::kUsbTrace) && log::Enabled(log::Level::Debug); }

}  // namespace

// Carries each request of this class that goes over the control pipe. The length must fit 16 bits,
// the width of the length field in a control transfer. `transferred` is written only on success,
// so a caller that reads it later sets it to 0 first.
Status CUsb::VenReq(const VendorRequest& request, void* data, uint32_t length, uint32_t* transferred,
                    bool countErrors) {
  // A HID camera has no libusb handle to send through: an open one answers kNotImplemented, one
  // that is not open kUnexpected, as does a missing USB handle.
  if (isHid_) return hidDevice_ ? kNotImplemented : kUnexpected;
  if (!usbHandle_) return kUnexpected;
  const auto wLength = static_cast<uint16_t>(length);
  if (Tracing())
    KOV_LOG(Debug, "%s: %s, req = 0x%02hhx, index = 0x%04hx, value = 0x%04hx, byte = %u", "VenReq",
            request.in ? "IN" : "OUT", request.code, request.index, request.value, length);
  const int result = libusb_control_transfer(usbHandle_.get(), request.in ? kRequestTypeIn : kRequestTypeOut,
                                             request.code, request.value, request.index,
                                             static_cast<unsigned char*>(data), wLength, kRequestTimeoutMs);
  if (result >= 0 && transferred) *transferred = static_cast<uint32_t>(result);
  // While tracing, a failure shows only as the ret of this debug line; the error line is for runs
  // without the trace.
  if (Tracing())
    KOV_LOG(Debug, "%s: req = 0x%02hhx, ret = %d", "VenReq", request.code, result);
  else if (result < 0)
    KOV_LOG(Error, "%s: err, ret = %d", "VenReq", result);
  // The counter moves only when the caller asks for it and the error counts as a device failure.
  if (result < 0 && countErrors && IsDeviceFailure(result)) ++errorCount;
  return UsbStatus(result);
}

uint16_t CUsb::RegisterKey() const { return transport::RegisterKey(seed, CurrentKeys()); }

// The value field carries the key and the index key ^ reg, so XORing the two gives the register
// back: key 0x1234 and register 0x4600 make index 0x5434. The reply itself is not scrambled.
Status CUsb::ReadReg(uint16_t reg, uint16_t& value) {
  std::lock_guard lock(requestMutex_);
  const uint16_t key = RegisterKey();
  const VendorRequest request = In(req::kRegisterRead, key, static_cast<uint16_t>(key ^ reg));
  uint8_t reply[2] = {};
  uint32_t got = 0;
  // The first reply is stale, so ask twice.
  if (const Status s = VenReq(request, reply, sizeof reply, &got, true); Failed(s)) return s;
  clock::SleepMillis(1);
  // This overwrites both the reply and `got`, so the length check below judges the second answer
  // alone.
  if (const Status s = VenReq(request, reply, sizeof reply, &got, true); Failed(s)) return s;
  if (got < sizeof reply) return kDeviceFailure;
  // The high byte comes first: 0x12, 0x34 reads as 0x1234.
  value = static_cast<uint16_t>(reply[0] << 8 | reply[1]);
  return kOk;
}

Status CUsb::bReadReg(uint16_t reg, uint16_t* value) {
  if (!value) return kPointer;
  return ReadReg(reg, *value);
}

// Failure is UINT32_MAX, which no 16-bit register value can equal. The lock is taken again inside
// ReadReg, so requestMutex_ has to be recursive.
uint32_t CUsb::ReadRegSync(uint16_t reg) {
  std::lock_guard lock(requestMutex_);
  // When the last recorded write value is 0, the register is written with 0 twice, 1 ms apart,
  // before it is read; this read then has a side effect on the device.
  if (lastWriteValue == 0) {
    if (Failed(FpgaWrite(reg, 0))) return UINT32_MAX;
    clock::SleepMillis(1);
    if (Failed(FpgaWrite(reg, 0))) return UINT32_MAX;
    clock::SleepMillis(1);
  }
  uint16_t value = 0;
  if (Failed(ReadReg(reg, value))) return UINT32_MAX;
  return value;
}

// One scrambled write. Legacy firmware takes it as an IN request that reads one
// byte back; the byte means nothing.
Status CUsb::scrambledWrite(uint8_t code, uint16_t reg, uint16_t value) {
  const uint16_t key = RegisterKey();
  const auto index = static_cast<uint16_t>(key ^ reg);
  // Unlike a read, a write sends the value scrambled too, and the key itself does not travel. With
  // key 0x1234, register 0x1000 and value 0x00FF the index is 0x0234 and the value field 0x12CB.
  const auto scrambled = static_cast<uint16_t>(key ^ value);
  if (legacyFirmware()) {
    uint8_t ignored = 0;
    return VenReq(In(code, scrambled, index), &ignored, 1, nullptr, true);
  }
  return VenReq(Out(code, scrambled, index), nullptr, 0, nullptr, true);
}

Status CUsb::FpgaWrite(uint16_t reg, uint16_t value) { return scrambledWrite(req::kFpgaWrite, reg, value); }

// The pause comes before the write and without the lock, so other requests may run meanwhile.
Status CUsb::WriteRegDelayed(uint16_t reg, uint16_t value) {
  clock::SleepMillis(kDelayedWriteMs);
  return FpgaWrite(reg, value);
}

// The value comes first and the register second, the reverse of FpgaWrite; both are uint16_t, so
// the compiler will not catch a swap. The lock is held through both pauses.
Status CUsb::RegisterWrite(uint16_t value, uint16_t reg) {
  std::lock_guard lock(requestMutex_);
  clock::SleepMillis(kDelayedWriteMs);
  // Recorded before the write and kept even if that fails; ReadRegSync decides by it.
  lastWriteValue = static_cast<uint8_t>(value);
  const Status status = FpgaWrite(reg, value);
  if (Succeeded(status)) clock::SleepMillis(kRegisterWriteSettleMs);
  return status;
}

// The high byte of the register goes into the address and the low byte into the value: register
// 0x3012 with value 0x56 becomes a write of 0x1256 to 0x1030.
Status CUsb::WriteSensorReg8(uint16_t reg, uint8_t value) {
  return FpgaWrite(static_cast<uint16_t>(0x1000 | reg >> 8), static_cast<uint16_t>((reg << 8) + value));
}

// The value is sent twice, once for each half of the register: 0x3012 gives writes to 0x1012 and
// then 0x1130. The lock keeps other locked requests from falling between them.
Status CUsb::WriteSensorReg16(uint16_t reg, uint16_t value) {
  std::lock_guard lock(requestMutex_);
  if (const Status s = FpgaWrite(static_cast<uint16_t>(0x1000 | (reg & 0xFF)), value); Failed(s)) return s;
  return FpgaWrite(static_cast<uint16_t>(0x1100 | reg >> 8), value);
}

// The request code is virtual, so a sensor family changes it by overriding SensorWriteRequest, as
// CCmos does.
Status CUsb::WriteCmosReg(uint16_t reg, uint16_t value) { return scrambledWrite(SensorWriteRequest(), reg, value); }

// The one table walker: register 0xFFFF pauses (0 yields), the first failure ends it.
template <class Write>
Status CUsb::walkTable(std::span<const RegPair> table, Write&& write) {
  // Held for the whole table, pauses included, so a long table blocks other users of the lock.
  // Entries written before a failure stay written.
  std::lock_guard lock(requestMutex_);
  for (const RegPair& pair : table) {
    if (pair.reg == kPauseRegister) {
      if (pair.value == 0)
        std::this_thread::yield();
      else
        clock::SleepMillis(pair.value);
      continue;
    }
    if (const Status s = write(pair.reg, pair.value); Failed(s)) return s;
  }
  return kOk;
}

Status CUsb::WriteRegTable(std::span<const RegPair> table) {
  return walkTable(table, [this](uint16_t r, uint16_t v) { return scrambledWrite(req::kFpgaWrite, r, v); });
}

Status CUsb::RegisterTableWrite(std::span<const RegPair> table) {
  return walkTable(table, [this](uint16_t r, uint16_t v) { return scrambledWrite(req::kTableWrite, r, v); });
}

Status CUsb::WriteSensorTable(std::span<const RegPair> table) {
  return walkTable(table, [this](uint16_t r, uint16_t v) { return scrambledWrite(req::kSensorTable, r, v); });
}

// Only the low byte of each table value is used.
Status CUsb::WriteSensorReg8Table(std::span<const RegPair> table) {
  return walkTable(table, [this](uint16_t r, uint16_t v) { return WriteSensorReg8(r, static_cast<uint8_t>(v)); });
}

Status CUsb::WriteSensorReg16Table(std::span<const RegPair> table) {
  return walkTable(table, [this](uint16_t r, uint16_t v) { return WriteSensorReg16(r, v); });
}

Status CUsb::WriteCmosRegTable(std::span<const RegPair> table) {
  return walkTable(table, [this](uint16_t r, uint16_t v) { return WriteCmosReg(r, v); });
}

// Packs each pair low byte first, so register 0x1234 with value 0x5678 is sent as 34 12 78 56.
// Nothing is scrambled, a pause entry is sent like any other pair, and an empty table still makes
// one request.
Status CUsb::bWriteRegBulk(std::span<const RegPair> pairs) {
  std::vector<uint8_t> bytes;
  bytes.reserve(pairs.size() * 4);
  for (const RegPair& p : pairs) {
    if (Tracing()) KOV_LOG(Debug, "%s: 0x%04x, 0x%04x", "bWriteRegBulk", p.reg, p.value);
    bytes.insert(bytes.end(), {static_cast<uint8_t>(p.reg), static_cast<uint8_t>(p.reg >> 8),
                               static_cast<uint8_t>(p.value), static_cast<uint8_t>(p.value >> 8)});
  }
  return VenReq(Out(req::kBulkPairs), bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Sends the words low byte first and unscrambled. The lock keeps the pieces together, and empty
// input sends nothing.
Status CUsb::bWriteHwBulk(std::span<const uint16_t> triples) {
  std::lock_guard lock(requestMutex_);
  if (Tracing())
    for (size_t i = 0; i + 3 <= triples.size(); i += 3)
      KOV_LOG(Debug, "%s: 0x%04x, 0x%04x, 0x%04x", "bWriteHwBulk", triples[i], triples[i + 1], triples[i + 2]);
  std::vector<uint8_t> bytes;
  bytes.reserve(triples.size() * 2);
  for (uint16_t word : triples)
    bytes.insert(bytes.end(), {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)});
  // For example, 700 triples are 4200 bytes and go as 4092 and then 108. Pieces sent before a
  // failure are not undone.
  for (size_t at = 0; at < bytes.size(); at += kHwBulkPiece) {
    const size_t n = std::min(kHwBulkPiece, bytes.size() - at);
    if (const Status s = VenReq(Out(req::kHwBulk), bytes.data() + at, static_cast<uint32_t>(n)); Failed(s)) return s;
  }
  return kOk;
}

}  // namespace kov::transport
