// 64-byte HID reports: register writes, register reads, byte strings and the
// firmware push of the HID accessories.
#include <cerrno>
#include <cstring>

#include "base/clock.h"
#include "base/log.h"
#include "store/settings_text.h"
#include "transport/cusb.h"

namespace kov::transport {
namespace {

constexpr size_t kReportSize = 64;
constexpr uint8_t kRegisterReport = 1;
constexpr uint8_t kOtaReport = 0x10;
constexpr uint8_t kRead = 12;
constexpr uint8_t kWrite = 13;
constexpr size_t kMaxString = 60;
constexpr size_t kMaxOtaData = 61;
constexpr uint32_t kWriteSettleMs = 16;
constexpr int kReadTimeoutMs = 200;

void PutRegister(uint8_t* report, uint16_t reg) {
  report[2] = static_cast<uint8_t>(reg >> 8);
  report[3] = static_cast<uint8_t>(reg);
}

}  // namespace

Status CUsb::hidWriteReport(const uint8_t report[64], uint8_t id) {
  if (!hidDevice_) return kUnexpected;
  const int written = hid_write(hidDevice_.get(), report, kReportSize);
  if (written < 0) {
    KOV_LOG(Error, "%s: id=%hhu", "bWriteHid", id);
    return kDeviceFailure;
  }
  return written == static_cast<int>(kReportSize) ? kOk : kDeviceFailure;
}

Status CUsb::bWriteHid(uint16_t reg, uint16_t value) {
  uint8_t report[kReportSize] = {kRegisterReport, kWrite};
  PutRegister(report, reg);
  report[4] = static_cast<uint8_t>(value >> 8);
  report[5] = static_cast<uint8_t>(value);
  std::lock_guard lock(requestMutex_);
  const Status status = hidWriteReport(report, kRegisterReport);
  if (Succeeded(status)) clock::SleepMillis(kWriteSettleMs);
  return status;
}

Status CUsb::bWriteHid(uint16_t reg, const uint8_t* bytes, size_t length) {
  if (length > kMaxString) return kInvalidArg;
  uint8_t report[kReportSize] = {kRegisterReport, kWrite};
  PutRegister(report, reg);
  if (length) std::memcpy(report + 4, bytes, length);
  std::lock_guard lock(requestMutex_);
  const Status status = hidWriteReport(report, kRegisterReport);
  if (Succeeded(status)) clock::SleepMillis(kWriteSettleMs);
  return status;
}

// A reply that came after its request had timed out is still queued: it is drained
// before the next request, so that it is never taken for that request's reply.
Status CUsb::bReadHid(uint16_t reg, uint8_t reply[64]) {
  if (!hidDevice_) return kUnexpected;
  std::lock_guard lock(requestMutex_);
  uint8_t stale[kReportSize];
  while (hid_read_timeout(hidDevice_.get(), stale, sizeof stale, 0) > 0) {
  }
  uint8_t request[kReportSize] = {kRegisterReport, kRead};
  PutRegister(request, reg);
  if (const Status s = hidWriteReport(request, kRegisterReport); Failed(s)) return s;
  errno = 0;
  const int got = hid_read_timeout(hidDevice_.get(), reply, kReportSize, kReadTimeoutMs);
  if (got > 0) return got;
  if (got == 0) {
    KOV_LOG(Debug, "%s: timeout", "bReadHid");
    return kTimeout;
  }
  const int error = errno;
  KOV_LOG(Error, "%s: errno = %d", "bReadHid", error);
  return ErrnoToHresult(error);
}

Status CUsb::bOtaHid(const uint8_t* data, uint32_t size, int32_t index) {
  uint8_t report[kReportSize] = {kOtaReport};
  Status status;
  std::lock_guard lock(requestMutex_);
  if (!data && index == 0) {
    report[1] = 0;
    for (int i = 0; i < 4; ++i) report[2 + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
    status = hidWriteReport(report, kOtaReport);
    KOV_LOG(Debug, "%s: ota start, size = %u, hr = 0x%08x", "bOtaHid", size, static_cast<unsigned>(status));
  } else if (index == -1) {
    report[1] = 2;
    status = hidWriteReport(report, kOtaReport);
    KOV_LOG(Debug, "%s: ota end, hr = 0x%08x", "bOtaHid", static_cast<unsigned>(status));
  } else {
    if (size > kMaxOtaData || !data) return kInvalidArg;
    report[1] = 1;
    report[2] = static_cast<uint8_t>(size);
    std::memcpy(report + 3, data, size);
    status = hidWriteReport(report, kOtaReport);
  }
  return status;
}

}  // namespace kov::transport
