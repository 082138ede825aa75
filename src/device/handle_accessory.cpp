// The handle's operations for accessories: the focuser command call and the two
// EEPROM windows of the application and the lens.
#include "base/capability.h"
#include "base/log.h"
#include "device/base_impl.h"
#include "transport/fovel_port.h"

namespace kov::device {
namespace {

// The application's EEPROM window on USB devices: addresses 72 up to 192.
constexpr uint32_t kWindowStart = 72;
constexpr uint32_t kWindowEnd = 192;

}  // namespace

Status BaseImpl::Fovel(int id, int value, int* out) {
  if (!model().has(Capability::Focuser)) return kNotImplemented;
  auto* focuser = dynamic_cast<transport::IFovel*>(cam_);
  if (!focuser) return kNotImplemented;
  return focuser->Fovel(static_cast<uint32_t>(id), value, out);
}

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

}  // namespace kov::device
