/*
 * Switches the fan on with one register write or off with three paced ones, and reads the link
 * value from a register chosen by firmware.
 */
#include "transport/sony.h"

#include "base/clock.h"
#include "transport/usb_status.h"

namespace kov::transport {

Status CSonyCmos::bSetFan(uint16_t on) {
  clock::SleepMillis(20);
  if (on) return FpgaWrite(0xB000, 0);
  if (const Status s = RegisterWrite(0, 0x2700); Failed(s)) return s;
  const RegPair table[] = {{kPauseRegister, 20}, {0xE000, 0}, {kPauseRegister, 20}, {0xF000, 0}};
  return WriteRegTable(table);
}

int32_t CSonyCmos::GetLinkValue() {
  const uint32_t value = ReadRegSync(legacyFirmware() ? 0x7200 : 0x4600);
  // A 16-bit reading is never negative, so -1 can only mean failure.
  return value == UINT32_MAX ? -1 : static_cast<int32_t>(value);
}

}  // namespace kov::transport
