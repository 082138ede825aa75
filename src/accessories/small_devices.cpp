/*
 * Opens two simple accessories over USB, waits until each answers with its expected board id and
 * then reads its version once. The version is kept in the object, so later version queries do not
 * touch the device. Both share one polling loop and differ in the register access they pass to it.
 * A unit that is only a boot loader skips the wait and the version read.
 */
#include "accessories/small_devices.h"

#include "accessories/fovel.h"
#include "base/clock.h"
#include "base/flags.h"
#include "base/log.h"
#include "store/implcfg.h"
#include "transport/usb_id.h"

namespace kov::accessories {
namespace {

// Board ids and version registers.
constexpr uint16_t kLightIdRegister = 0xFFFF;
constexpr uint16_t kLightId = 0x326A;
constexpr uint16_t kLightVersion = 0xFEFF;
constexpr uint16_t kUpdaterIdRegister = 0xFF00;
constexpr uint16_t kUpdaterId = 0x331B;
constexpr uint16_t kUpdaterVersion = 0xFE00;

constexpr uint32_t kPollPauseMs = 100;
constexpr uint64_t kPollLimitMs = 1999;

// Reads the board id until it comes (or any id is accepted) or the time is up:
// 0 or 0x8007001F. A failed read counts as a wrong id.
template <class Read>
Status WaitBoardId(uint16_t expected, Read read) {
  const uint64_t start = clock::NowMillis();
  for (;;) {
    // The pause comes before the first read too, so even a board that answers at once costs 100
    // ms.
    clock::SleepMillis(kPollPauseMs);
    // Starts from 0 on each pass, so an id from an earlier pass cannot stand in for a failed read.
    uint16_t value = 0;
    read(value);
    // With the flag set, the first pass succeeds whatever was read.
    if (value == expected || HasFlag(flag::kNoStore)) return kOk;
    // Tested after the read, so at least one read is made. With passes of exactly 100 ms, the 19th
    // ends at 1900 and goes on; the 20th ends at 2000 and gives up.
    if (clock::NowMillis() - start > kPollLimitMs) {
      KOV_LOG(Error, "%s: chipid timeout, chipid = 0x%04hx, id = 0x%04hx", "OpenUSB", value, expected);
      return kDeviceFailure;
    }
    KOV_LOG(Debug, "%s: chipid mismatch, chipid = 0x%04hx, id = 0x%04hx", "OpenUSB", value, expected);
  }
}

}  // namespace

// --- The light source ---

CLedLightSource::CLedLightSource(const char* id, Implcfg* cfg, const Model* model) : AccessoryUnit(id, cfg, model, 2) {}

CLedLightSource::~CLedLightSource() = default;

Status CLedLightSource::OpenDevice() {
  if (const Status s = bOpenUSB(true); Failed(s)) return s;
  if (const Status s = WaitBoardId(kLightId, [this](uint16_t& v) { AccessoryRead(*this, kLightIdRegister, v); });
      Failed(s))
    return s;
  uint16_t version = 0;
  // Without a version the open fails, and version_ keeps its earlier value.
  if (const Status s = AccessoryRead(*this, kLightVersion, version); Failed(s)) return s;
  version_ = version;
  return kOk;
}

Status CLedLightSource::GetDeviceVersion(uint16_t* out) {
  if (out) *out = version_;
  return kOk;
}

// --- The update device ---

CFwUpdater::CFwUpdater(const char* id, Implcfg* cfg, const Model* model) : AccessoryUnit(id, cfg, model, 2) {}

CFwUpdater::~CFwUpdater() = default;

Status CFwUpdater::OpenDevice() {
  // The boot loader has no board id.
  if (const auto ids = transport::ParseUsbIds(id());
      ids && ids->vid == transport::kBootLoaderVid && ids->pid == transport::kBootLoaderPid)
    return bOpenUSB(false);
  if (const Status s = bOpenUSB(false); Failed(s)) return s;
  if (const Status s = WaitBoardId(kUpdaterId, [this](uint16_t& v) { ReadReg(kUpdaterIdRegister, v); }); Failed(s))
    return s;
  uint16_t version = 0;
  const Status s = ReadReg(kUpdaterVersion, version);
  if (Succeeded(s)) version_ = version;
  return s;
}

Status CFwUpdater::GetDeviceVersion(uint16_t* out) {
  if (out) *out = version_;
  return kOk;
}

}  // namespace kov::accessories
