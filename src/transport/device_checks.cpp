// The steps after every open (key seed, self check, challenge, host version, the
// new-style or legacy stream open) and the close.
#include <chrono>
#include <cstdio>
#include <random>

#include "base/clock.h"
#include "base/flags.h"
#include "base/log.h"
#include "base/platform.h"
#include "transport/cusb.h"
#include "transport/handshake.h"

namespace kov::transport {
namespace {

constexpr uint32_t kSelfCheckWindowMs = 2000;
constexpr uint32_t kSelfCheckRetryMs = 200;
constexpr uint32_t kSelfCheckSettleMs = 10;
constexpr uint16_t kOsVersionValue = 0x4D41;
constexpr uint32_t kTecSettleMs = 50;
constexpr uint8_t kRandomFirst = 0x41;
constexpr uint8_t kRandomLast = 0x60;

uint32_t SteadySeed() { return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()); }

// The host's release as (major << 8 | minor), or 0 when it cannot be read.
uint16_t HostVersion() {
  const std::string release = platform::OsRelease();
  unsigned major = 0, minor = 0, patch = 0;
  if (std::sscanf(release.c_str(), "%u.%u.%u", &major, &minor, &patch) != 3) return 0;
  return static_cast<uint16_t>((major & 0xFF) << 8 | (minor & 0xFF));
}

}  // namespace

Status CUsb::bNewOpen(bool legacyInit) {
  if (isBootLoader() || isHid_) return kOk;
  // With the transport trace on, the seed stays, so that traces of two opens compare.
  if (!HasFlag(flag::kUsbTrace)) {
    std::mt19937 generator(SteadySeed());
    seed = static_cast<uint16_t>(generator());
  }
  if (const Status s = bCheckSelf(); Failed(s)) return s;
  if (const Status s = bCheckCRC(); Failed(s)) return s;
  if (is2630) {
    const uint16_t index = HostVersion();
    KOV_LOG(Debug, "%s: %04hx, %04x", "bOSVer", index, kOsVersionValue);
    VenReq(Out(req::kOsVersion, kOsVersionValue, index), nullptr, 0);
  }
  if (legacyFirmware()) {
    if (!legacyInit) return kOk;
    for (uint8_t state : {uint8_t{1}, uint8_t{0}, uint8_t{1}})
      if (const Status s = bLegacyInit(state); Failed(s)) return s;
    return kOk;
  }
  KOV_LOG(Debug, "%s", "bNewOpen");
  if (const Status s = VenReq(Out(req::kNewOpen), nullptr, 0); Failed(s)) return s;
  newOpened = true;
  return kOk;
}

Status CUsb::bCheckSelf() {
  const HandshakeKeys keys = CurrentKeys();
  const uint16_t expected = SelfCheckAck(seed, keys);
  const uint64_t start = clock::NowMillis();
  std::lock_guard lock(requestMutex_);
  for (;;) {
    uint8_t reply[2] = {};
    uint32_t got = 0;
    if (const Status s = VenReq(In(kSelfCheckRequest, seed, 0), reply, sizeof reply, &got); Failed(s)) return s;
    if (got == sizeof reply && (reply[0] << 8 | reply[1]) == expected) {
      clock::SleepMillis(kSelfCheckSettleMs);
      return kOk;
    }
    if (clock::NowMillis() - start >= kSelfCheckWindowMs) {
      KOV_LOG(Debug, "%s: fail", "bCheckSelf");
      return kAccessDenied;
    }
    clock::SleepMillis(kSelfCheckRetryMs);
  }
}

Status CUsb::bCheckCRC() {
  std::mt19937 generator(SteadySeed());
  const uint32_t challenge = generator();
  uint8_t answer[kChallengeAnswerBytes] = {};
  uint32_t got = 0;
  const Status s =
      VenReq(In(kChallengeRequest, static_cast<uint16_t>(challenge), static_cast<uint16_t>(challenge >> 16)), answer,
             sizeof answer, &got);
  if (Failed(s)) return s;
  const auto expected = ChallengeAnswer(challenge, CurrentKeys());
  if (got != sizeof answer || !std::equal(expected.begin(), expected.end(), answer)) {
    KOV_LOG(Error, "%s: fail", "bCheckCRC");
    return kBadData;
  }
  return kOk;
}

Status CUsb::bSendRandom(const uint8_t* data, uint16_t length) {
  uint8_t code = kRandomFirst;
  if (!log::Enabled(log::Level::Verbose)) {
    std::mt19937 generator(static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    code = static_cast<uint8_t>(std::uniform_int_distribution<int>(kRandomFirst, kRandomLast)(generator));
  }
  return VenReq(Out(code), const_cast<uint8_t*>(data), length);
}

Status CUsb::bLegacyInit(uint8_t state) {
  KOV_LOG(Debug, "%s: %hhu", "bLegacyInit", state);
  return VenReq(Out(req::kLegacyStream, state, 15), nullptr, 0);
}

void CUsb::bLegacyFini() {
  KOV_LOG(Debug, "%s: <--", "bLegacyFini");
  if (fwVersion > 4) {
    VenReq(Out(req::kLegacyEnd), nullptr, 0);
  } else {
    uint8_t reply[2] = {};
    VenReq(In(req::kLegacyEnd), reply, sizeof reply);
  }
  KOV_LOG(Debug, "%s: -->", "bLegacyFini");
}

void CUsb::NewClose() {
  KOV_LOG(Debug, "%s", "bNewClose");
  if (!newOpened) return;
  newOpened = false;
  VenReq(Out(req::kNewClose), nullptr, 0);
}

void CUsb::CloseUSB() {
  const bool open = isHid_ ? hidDevice_ != nullptr : usbHandle_ != nullptr;
  if (open && !isBootLoader() && !isHid_) {
    KOV_LOG(Debug, "%s: <--", "CloseUSB");
    if (openStatus != kUnexpected) {
      openStatus = kUnexpected;
      if (!legacyFirmware()) {
        if (model_ && model_->has(Capability::Cooler)) bSetTEC(0);
        if (model_ && model_->has(Capability::Fan)) {
          if (model_->fanOffAtClose)
            bSetFan(0);
          else
            KOV_LOG(Debug, "%s: fan remain", "CloseUSB");
        }
        if (model_ && model_->has(Capability::Cooler)) clock::SleepMillis(kTecSettleMs);
        NewClose();
      } else if (legacyMode) {
        bLegacyInit(0);
        bLegacyFini();
      }
    }
  }
  // The transfers and blocks go whatever state the device is in.
  eventTransfer_.reset();
  for (auto& t : transfers_) t.reset();
  for (auto& b : blocks_) b.reset();
  badPacketCount = 0;
  retryCount = 0;
  packetCount = 0;
  frameCounters[0] = frameCounters[1] = 0;
  if (open && !isBootLoader() && !isHid_) KOV_LOG(Debug, "%s: -->", "CloseUSB");
}

}  // namespace kov::transport
