// The handle's operations for accessories and the lens: the focuser command call,
// the extra pixel formats, the EEPROM windows of the application and the lens, the
// autofocus controls and readings, and the lens register access the engine uses.
#include <cstring>

#include "base/capability.h"
#include "base/log.h"
#include "device/base_impl.h"
#include "pipeline/pl_base.h"
#include "store/implcfg.h"
#include "transport/cusb.h"
#include "transport/fovel_port.h"

namespace kov::device {
namespace {

// The application's EEPROM window on USB devices: addresses 72 up to 192. The lens
// window starts at 106 and is not bounded here.
constexpr uint32_t kWindowStart = 72;
constexpr uint32_t kWindowEnd = 192;
constexpr uint32_t kLensWindowStart = 106;

// Device events that carry the focus samples and motor reports of the lens.
constexpr uint16_t kLensEventA = 0xF001;
constexpr uint16_t kLensEventB = 0xF002;

constexpr uint8_t kMotorPacket = 3;
constexpr uint8_t kSamplePacket = 4;

uint32_t LittleU32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

}  // namespace

// ---- The focuser ----

Status BaseImpl::Fovel(int id, int value, int* out) {
  if (!model().has(Capability::Focuser)) return kNotImplemented;
  if (const Status st = CheckOpen(); Failed(st)) return st;
  auto* focuser = dynamic_cast<transport::IFovel*>(cam_);
  if (!focuser) return kNotImplemented;
  return focuser->Fovel(static_cast<uint32_t>(id), value, out);
}

Status BaseImpl::get_ExtraPixelFormat(int index, unsigned* out) {
  uint8_t formats[8] = {};
  const uint32_t count = std::min<uint32_t>(cam_->GetAccInfo(formats), 8);
  if (count == 0) return kNotImplemented;
  if (!out) return kPointer;
  if (index == -1) {
    *out = count;
    return kOk;
  }
  if (index < 0 || static_cast<uint32_t>(index) >= count) return kInvalidArg;
  *out = formats[index];
  return kOk;
}

// ---- EEPROM windows ----

Status BaseImpl::RdEEPROM(unsigned offset, uint8_t* buffer, unsigned length) {
  if (!buffer) return kPointer;
  if (length == 0) return kInvalidArg;
  if (usb_ && uint64_t{offset} + length + kWindowStart > kWindowEnd) return kInvalidArg;
  if (const Status s = CheckOpen(); Failed(s)) return s;
  return cam_->bRdEEPROM((usb_ ? kWindowStart : 0) + offset, buffer, length);
}

Status BaseImpl::WrEEPROM(unsigned offset, const uint8_t* buffer, unsigned length) {
  if (!buffer) return kPointer;
  if (length == 0) return kInvalidArg;
  if (usb_ && uint64_t{offset} + length + kWindowStart > kWindowEnd) return kInvalidArg;
  if (const Status s = CheckOpen(); Failed(s)) return s;
  return cam_->bWrEEPROM((usb_ ? kWindowStart : 0) + offset, buffer, length);
}

// ---- The lens access ----

Status BaseImpl::AFWriteReg(unsigned address, unsigned value) {
  return cam_->bWriteReg(static_cast<uint16_t>(address), static_cast<uint16_t>(value));
}

Status BaseImpl::AFReadReg(unsigned address, unsigned* value) {
  uint16_t v = 0;
  const Status s = cam_->bReadReg(static_cast<uint16_t>(address), &v);
  if (Succeeded(s) && value) *value = v;
  return s;
}

// The lens window has no upper bound here; an address past 32 bits is refused
// rather than wrapped into the start of the EEPROM.
Status BaseImpl::AFWriteEEPROM(unsigned address, const uint8_t* data, unsigned length) {
  if (!data) return kPointer;
  if (length == 0) return kInvalidArg;
  const uint64_t start = uint64_t{usb_ ? kLensWindowStart : 0} + address;
  if (start + length > UINT32_MAX) return kInvalidArg;
  if (const Status s = CheckOpen(); Failed(s)) return s;
  return cam_->bWrEEPROM(static_cast<uint32_t>(start), data, length);
}

Status BaseImpl::AFReadEEPROM(unsigned address, uint8_t* data, unsigned length) {
  if (!data) return kPointer;
  if (length == 0) return kInvalidArg;
  const uint64_t start = uint64_t{usb_ ? kLensWindowStart : 0} + address;
  if (start + length > UINT32_MAX) return kInvalidArg;
  if (const Status s = CheckOpen(); Failed(s)) return s;
  return cam_->bRdEEPROM(static_cast<uint32_t>(start), data, length);
}

Status BaseImpl::LensLink::AFWriteReg(uint32_t reg, uint32_t value) { return handle_.AFWriteReg(reg, value); }

Status BaseImpl::LensLink::AFReadReg(uint32_t reg, uint16_t* out) {
  unsigned v = 0;
  const Status s = handle_.AFReadReg(reg, &v);
  if (Succeeded(s) && out) *out = static_cast<uint16_t>(v);
  return s;
}

// ---- The autofocus engine ----

void BaseImpl::createAfEngine() {
  if (model_->has(Capability::DeviceEvents)) {
    // The lens reports its samples and motor through device events.
    options.deviceEvents.store(1);
    cam_->bSetHwEvent(kLensEventA, 1);
    cam_->bSetHwEvent(kLensEventB, 1);
  }
  lensLink_ = std::make_unique<LensLink>(*this);
  auto engine = std::make_unique<autofocus::AFEngine>(*lensLink_, model_->info.flag);
  try {
    engine->Start();
  } catch (const std::exception& e) {
    // Without its worker there is no engine: the lens calls answer as on a camera
    // without a lens mount.
    KOV_LOG(Error, "%s: ex = %s", "CheckOpen", e.what());
    return;
  }
  af_ = std::move(engine);
}

void BaseImpl::prepareStop() {
  if (af_) af_->Park();
}

bool BaseImpl::lensData(const uint8_t* packet, size_t length) {
  if (!af_ || length < 1) return false;
  if (packet[0] == kSamplePacket && length >= 17) {
    uint64_t sum = 0;
    for (int i = 7; i >= 0; --i) sum = sum << 8 | packet[1 + i];
    const uint32_t count = LittleU32(packet + 9);
    if (count != 0) af_->OnFocusSample(sum, count, LittleU32(packet + 13));
  } else if (packet[0] == kMotorPacket && length >= 6) {
    af_->OnMotorReport(packet + 1);
  }
  return true;
}

Status BaseImpl::afReady() const {
  if (!af_) return kNotImplemented;
  if (!started()) return kUnexpected;
  return kOk;
}

std::pair<uint32_t, uint32_t> BaseImpl::afFrame() const {
  const RoiFrame f = BinnedFrame(*model_, pl_->resolution, cam_->hwBinX, cam_->hwBinY);
  return {f.width, f.height};
}

Status BaseImpl::get_LensInfo(void* out) {
  if (!af_) return kNotImplemented;
  if (!out) return kPointer;
  const autofocus::AFLensInfo info = af_->LensInfo();
  std::memcpy(out, &info, sizeof info);
  return kOk;
}

Status BaseImpl::get_AFState(void* out) {
  if (!af_) return kNotImplemented;
  if (!out) return kPointer;
  const autofocus::AFStateRecord state = af_->State();
  std::memcpy(out, &state, sizeof state);
  return kOk;
}

Status BaseImpl::put_AFMode(unsigned mode, int fixwd, unsigned nearDistance, unsigned farDistance) {
  if (const Status s = afReady(); Failed(s)) return s;
  if (mode > autofocus::kBackToTracking) return kInvalidArg;
  KOV_LOG(Debug, "%s: mode = %u, fixwd = %d, near = %u, far = %u", "AF_Set_Mode", mode, fixwd != 0 ? 1 : 0,
          nearDistance, farDistance);
  af_->SetMode(mode, fixwd != 0, nearDistance, farDistance);
  return kOk;
}

Status BaseImpl::put_AFRoi(unsigned x, unsigned y, unsigned w, unsigned h) {
  if (const Status s = afReady(); Failed(s)) return s;
  const auto [width, height] = afFrame();
  return af_->SetRegion(x, y, w, h, width, height);
}

Status BaseImpl::put_AFAperture(int step) {
  if (const Status s = afReady(); Failed(s)) return s;
  af_->SetAperture(static_cast<uint32_t>(step));
  return kOk;
}

Status BaseImpl::put_AFFMPos(int position) {
  if (const Status s = afReady(); Failed(s)) return s;
  af_->SetFocusPosition(position);
  return kOk;
}

Status BaseImpl::get_AFRoi(unsigned* x, unsigned* y, unsigned* w, unsigned* h) {
  if (!af_) return kNotImplemented;
  af_->GetRegion(afFrame().second, x, y, w, h);
  return kOk;
}

}  // namespace kov::device
