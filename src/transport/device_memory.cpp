// EEPROM, defect block and flash window, the user-name record, and the name and
// serial number of a device given only by its id.
#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "transport/cusb.h"
#include "transport/serial_number.h"

namespace kov::transport {
namespace {

constexpr uint32_t kPiece = 4096;
constexpr uint32_t kEepromSpace = 0x10000;  // addresses are the 16-bit request value
constexpr uint32_t kAccessoryWindow = 192;  // the end of a reserved area belongs to the accessories
constexpr uint32_t kMaxDefectBlock = 0x400000;
constexpr uint32_t kFlashEraseUnit = 0x10000;
constexpr uint32_t kFlashPage = 1024;
constexpr uint32_t kFlashAnswer84 = 3000;
constexpr uint16_t kFlashBusyRegister = 0x2E00;
constexpr char kNameTag[] = "$NAMEV1$";
constexpr size_t kNameTagLength = 8;
constexpr size_t kNameRecord = 72;
constexpr size_t kMaxName = 63;
constexpr size_t kSerialCapacity = 32;

}  // namespace

// The pieces of one EEPROM or defect-block transfer. Defect addresses are 32 bits
// (value low half, index high half); EEPROM addresses the value alone.
Status CUsb::memoryPieces(bool write, uint8_t code, uint8_t* buffer, uint32_t length, uint32_t address, bool wide,
                          const char* tag) {
  std::lock_guard lock(requestMutex_);
  uint32_t total = 0;
  for (uint32_t done = 0; done < length; done += kPiece) {
    const uint32_t n = std::min(kPiece, length - done);
    const uint32_t at = address + done;
    const auto value = static_cast<uint16_t>(at);
    const auto index = wide ? static_cast<uint16_t>(at >> 16) : uint16_t{0};
    uint32_t moved = 0;
    const Status s = VenReq(write ? Out(code, value, index) : In(code, value, index), buffer + done, n, &moved, false);
    if (Failed(s)) return s;
    total += moved;
  }
  KOV_LOG(Debug, "%s: ok, %u", tag, total);
  return static_cast<Status>(total);
}

Status CUsb::bRdEEPROM(uint32_t address, uint8_t* buffer, uint32_t length) {
  if (!buffer && length) return kPointer;
  if (reservedLength == 0) {
    // A piece past 0xFFFF would wrap onto the start of the EEPROM: its name and settings.
    if (uint64_t{address} + length > kEepromSpace) return kInvalidArg;
    return memoryPieces(false, GetEEPROMReadReq(), buffer, length, address, false, "bRdEEPROM");
  }
  if (uint64_t{address} + length + kAccessoryWindow > reservedLength) return kInvalidArg;
  return bDPRead(buffer, length, reservedAddress + address);
}

Status CUsb::bWrEEPROM(uint32_t address, const uint8_t* buffer, uint32_t length) {
  if (!buffer && length) return kPointer;
  auto* bytes = const_cast<uint8_t*>(buffer);  // an OUT request only reads the buffer
  if (reservedLength == 0) {
    if (uint64_t{address} + length > kEepromSpace) return kInvalidArg;
    return memoryPieces(true, GetEEPROMWriteReq(), bytes, length, address, false, "bWrEEPROM");
  }
  if (uint64_t{address} + length + kAccessoryWindow > reservedLength) return kInvalidArg;
  return bDPWrite(buffer, length, reservedAddress + address);
}

Status CUsb::GetEEPROMSize() {
  uint8_t reply[2] = {};
  uint32_t got = 0;
  if (const Status s = VenReq(In(req::kEepromSize), reply, sizeof reply, &got); Failed(s)) return s;
  if (got < sizeof reply) return kDeviceFailure;
  return reply[0] << 8 | reply[1];
}

Status CUsb::bDPRead(uint8_t* buffer, uint32_t length, uint32_t address) {
  if (!buffer && length) return kPointer;
  return memoryPieces(false, req::kDefectRead, buffer, length, address, true, "bDPRead");
}

Status CUsb::bDPWrite(const uint8_t* buffer, uint32_t length, uint32_t address) {
  if (!buffer && length) return kPointer;
  return memoryPieces(true, req::kDefectWrite, const_cast<uint8_t*>(buffer), length, address, true, "bDPWrite");
}

uint32_t CUsb::bReadDefect(std::vector<uint8_t>& block) {
  std::lock_guard lock(requestMutex_);
  uint8_t head[4] = {};
  uint32_t got = 0;
  if (Failed(VenReq(In(req::kDefectRead), head, sizeof head, &got, false))) return 0;
  KOV_LOG(Debug, "%s: ok, %u", "bDPRead", got);
  if (got < sizeof head) return 0;
  const uint32_t size = uint32_t{head[0]} | uint32_t{head[1]} << 8 | uint32_t{head[2]} << 16 | uint32_t{head[3]} << 24;
  KOV_LOG(Debug, "%s: %u", "bReadDefect", size);
  if (size == 0 || size > kMaxDefectBlock) return 0;
  const uint32_t length = std::min(size + (reservedLength ? 32u : 48u), kMaxDefectBlock);
  KOV_LOG(Debug, "%s: %u", "bReadDefect", length);
  block.assign(length, 0);
  // A failed read is no block: a status read as a length would be a huge one.
  const Status s = bDPRead(block.data(), length, 0);
  return Succeeded(s) && static_cast<uint32_t>(s) == length ? length : 0;
}

// A length comes from the caller, and may be a negative number taken as unsigned: none
// reaches past the largest block a device holds.
Status CUsb::bWriteDefect(uint32_t length, const uint8_t* buffer) {
  KOV_LOG(Debug, "%s: %u", "bWriteDefect", length);
  if (length > kMaxDefectBlock) return kInvalidArg;
  return bDPWrite(buffer, length, 0);
}

Status CUsb::bReadDefect(uint32_t length, uint8_t* buffer) {
  KOV_LOG(Debug, "%s: %u", "bReadDefect", length);
  if (length > kMaxDefectBlock) return kInvalidArg;
  return bDPRead(buffer, length, 0);
}

// --- Flash window ---

Status CUsb::IsFlashBusy() {
  uint16_t value = 0;
  if (const Status s = ReadReg(kFlashBusyRegister, value); Failed(s)) return s;
  return value != 0 ? 1 : 0;
}

Status CUsb::bFlashWrite(uint32_t block, const uint8_t* data, uint32_t length) {
  std::lock_guard lock(requestMutex_);
  if (const Status s = FpgaWrite(0x3300, static_cast<uint16_t>(block)); Failed(s)) return s;
  if (const Status s = FpgaWrite(0x3500, static_cast<uint16_t>(block >> 16)); Failed(s)) return s;
  // No programming start after a page that did not arrive whole.
  if (const Status s = VenReq(Out(req::kFpgaMemory, 0, 0x3700), const_cast<uint8_t*>(data), length); Failed(s))
    return s;
  return FpgaWrite(0x2100, 1);
}

Status CUsb::bFlashErase(uint32_t block, uint32_t length) {
  const RegPair pairs[] = {{0x2500, static_cast<uint16_t>(block)},
                           {0x2700, static_cast<uint16_t>(block >> 16)},
                           {0x2900, static_cast<uint16_t>(length)},
                           {0x2C00, static_cast<uint16_t>(length >> 16)},
                           {0x2300, 1}};
  return bWriteRegBulk(pairs);
}

Status CUsb::bRwcFlash(uint32_t command, uint32_t address, uint32_t length, uint8_t* buffer) {
  const uint32_t operation = command & 0xFFFFFF;
  const auto bank = static_cast<uint8_t>(command >> 24);
  const auto inRange = [&] {
    const uint32_t size = GetFlashSize(bank);
    if (size > address && size >= length && uint64_t{address} + length <= size) return true;
    KOV_LOG(Error, "%s: out of range, addr = %u, len = %u, size = %u", "bRwcFlash", address, length, size);
    return false;
  };
  const auto pageChecks = [&](bool logPointer) {
    if (!buffer || address % kFlashPage != 0 || length > kFlashPage) {
      if (logPointer)
        KOV_LOG(Error, "%s: bad, addr = %u, len = %u, p = %p", "bRwcFlash", address, length,
                static_cast<void*>(buffer));
      else
        KOV_LOG(Error, "%s: bad, addr = %u, len = %u", "bRwcFlash", address, length);
      return false;
    }
    if (length % kFlashPage != 0) {
      KOV_LOG(Error, "%s: bad, addr = %u, len = %u", "bRwcFlash", address, length);
      return false;
    }
    return true;
  };
  switch (operation) {
    case 0: return static_cast<Status>(GetFlashSize(bank));
    case 1: return static_cast<Status>(kFlashEraseUnit);
    case 2: return static_cast<Status>(kFlashPage);
    case 3: {
      const Status busy = IsFlashBusy();
      if (Failed(busy)) return busy;
      return busy ? kPending : kOk;
    }
    case 4:
    case 5: {
      if (!pageChecks(operation == 4) || !inRange()) return kInvalidArg;
      const int32_t block = GetFlashBlock(bank, address);
      if (block == -1 || block == -2) return kInvalidArg;
      return operation == 4 ? bFlashRead(static_cast<uint32_t>(block), buffer, length)
                            : bFlashWrite(static_cast<uint32_t>(block), buffer, length);
    }
    case 6: {
      if (address % kFlashEraseUnit != 0 || length % kFlashEraseUnit != 0) {
        KOV_LOG(Error, "%s: bad, addr = %u, len = %u", "bRwcFlash", address, length);
        return kInvalidArg;
      }
      if (!inRange()) return kInvalidArg;
      const int32_t block = GetFlashBlock(bank, address);
      if (block == -1 || block == -2) return kInvalidArg;
      return bFlashErase(static_cast<uint32_t>(block), length);
    }
    case 84: return static_cast<Status>(kFlashAnswer84);
    default: return kInvalidArg;
  }
}

Status CUsb::bWriteHidReport(const uint8_t report[64]) {
  std::lock_guard lock(requestMutex_);
  return hidWriteReport(report, report[0]);
}

// --- User name ---

Status CUsb::NameRecord(const char* name) {
  if (!name) return kPointer;
  const size_t length = strnlen(name, kMaxName + 1);
  if (length > kMaxName) return kInvalidArg;
  uint8_t record[kNameRecord] = {};
  std::memcpy(record, kNameTag, kNameTagLength);
  std::memcpy(record + kNameTagLength, name, length);
  std::lock_guard lock(requestMutex_);
  if (const Status s = bWrEEPROM(0, record, sizeof record); Failed(s)) return s;
  uint8_t back[kNameRecord] = {};
  if (const Status s = bRdEEPROM(0, back, sizeof back); Failed(s)) return s;
  return std::memcmp(record, back, sizeof record) == 0 ? kOk : kBadData;
}

Status CUsb::ReadNameRecord(char name[64]) {
  uint8_t record[kNameRecord] = {};
  const Status s = bRdEEPROM(0, record, sizeof record);
  if (Failed(s)) return s;
  if (static_cast<size_t>(s) != sizeof record) return kNotImplemented;
  if (std::memcmp(record, kNameTag, kNameTagLength) != 0) return kBadData;
  if (record[kNameTagLength] == 0) {
    name[0] = '\0';  // no name set: 1 is a success, so the caller still gets a text
    return kFalse;
  }
  // The device's bytes are copied as far as they go, and always terminated.
  const auto* text = reinterpret_cast<const char*>(record + kNameTagLength);
  const size_t length = strnlen(text, kMaxName);
  std::memcpy(name, text, length);
  std::memset(name + length, 0, 64 - length);
  return kOk;
}

// --- By id, with a transport of the call's own ---

Status ReadDeviceName(const char* id, char name[64]) {
  CUsb usb(id);
  if (const Status s = usb.NewHandle(); Failed(s)) return s;
  usb.bNewOpen(false);
  const Status status = usb.ReadNameRecord(name);
  usb.NewClose();
  return status;
}

Status ReadDeviceSerial(const char* id, char serial[32]) {
  CUsb usb(id);
  if (const Status s = usb.NewHandle(); Failed(s)) return s;
  usb.bNewOpen(false);
  std::vector<uint8_t> block;
  const uint32_t got = usb.bReadDefect(block);
  Status status = kFail;
  if (got != 0 && got == block.size() && block.size() >= 5) {
    const uint32_t h =
        uint32_t{block[0]} | uint32_t{block[1]} << 8 | uint32_t{block[2]} << 16 | uint32_t{block[3]} << 24;
    if (h >= 9 && uint64_t{h} + 32 <= block.size() && block[4] == '2') {
      const auto* text = reinterpret_cast<const char*>(block.data() + h);
      const size_t length = ValidateSn(text);
      if (length > 0 && length < kSerialCapacity) {
        std::memcpy(serial, text, length);
        serial[length] = '\0';
        status = kOk;
      }
    }
  }
  usb.NewClose();
  return status;
}

Status WriteDeviceName(const char* id, const char* name) {
  CUsb usb(id);
  if (const Status s = usb.NewHandle(); Failed(s)) return s;
  // A device that fails its checks is not one to write to.
  Status status = usb.bNewOpen(false);
  if (Succeeded(status)) status = usb.NameRecord(name);
  usb.NewClose();
  return status;
}

}  // namespace kov::transport
