// The second focuser generation: the same command call as the first, spoken in
// 64-byte HID reports, with every setting kept in the device's own registers (no
// settings block). Its temperature is an unsigned reading in hundredths of a degree.
#pragma once

#include <cstdint>

#include "accessories/accessory_unit.h"
#include "accessories/focuser_record.h"
#include "transport/fovel_port.h"

namespace kov::accessories {

// A register read through the HID reports: the request's failure (0x8001011F for a
// reply that did not come in time), 0x80004005 for a reply too short to hold the
// value, else 0 with the value of bytes 4 and 5 (big-endian).
Status HidRegisterRead(transport::CUsb& usb, uint16_t reg, uint16_t& value);

class CFovel2 : public AccessoryUnit<CFovel2>, public transport::IFovel {
 public:
  CFovel2(const char* id, Implcfg* cfg, const Model* model);
  ~CFovel2() override;

  Status Fovel(uint32_t id, int32_t value, int32_t* out) override;
  // Tells the device that the host goes, then closes the transport.
  void CloseUSB() override;

  const FovelSettings& settings() const { return settings_; }

  // --- Unit operations ---
  Status OpenDevice();

 private:
  Status move(int32_t target);
  Status temperature(int32_t* out);
  Status setStored(uint32_t id, int32_t value);

  FovelSettings settings_;
  TemperatureCache temperature_;
  bool closed_ = false;
};

}  // namespace kov::accessories
