// The camera EEPROM as the settings store sees it. The device handle implements it;
// the store knows no device, no USB and no handle.
#pragma once

#include <cstdint>
#include <span>

#include "base/status.h"

namespace kov {

class EepromPort {
 public:
  // The address is the application's EEPROM address: the implementer maps it onto the
  // device (addresses below 0x80000000 skip the reserved start of the EEPROM).
  // Both answer the number of bytes moved or a negative status.
  virtual Status readEeprom(uint32_t address, std::span<uint8_t> into) = 0;
  virtual Status writeEeprom(uint32_t address, std::span<const uint8_t> bytes) = 0;

 protected:
  ~EepromPort() = default;  // never deleted through this interface
};

}  // namespace kov
