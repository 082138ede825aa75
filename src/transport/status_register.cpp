/*
 * Reads a register with one unscrambled request and checks its status byte before handing out the
 * value.
 */
#include "transport/status_register.h"

#include "base/log.h"

namespace kov::transport {
namespace {

constexpr uint8_t kStatusGood = 8;
constexpr uint32_t kReplyBytes = 4;

}  // namespace

Status ReadStatusRegister(CUsb& usb, uint16_t reg, uint16_t& value) {
  uint8_t reply[kReplyBytes] = {};
  uint32_t got = 0;
  if (const Status s = usb.VenReq(In(kStatusRegisterRead, 0, reg), reply, sizeof reply, &got); Failed(s)) return s;
  // Three bytes are enough, since the fourth is not looked at.
  if (got < 3) return kFail;
  if (usb.is2630 == 0 && reply[2] != kStatusGood) {
    KOV_LOG(Error, "%s: err, 0x%02hhx", "PrintFunError", reply[0]);
    return kFail;
  }
  value = static_cast<uint16_t>(reply[0] << 8 | reply[1]);
  return kOk;
}

}  // namespace kov::transport
