// The first focuser generation: a stepper motor on USB that moves to absolute step
// positions, keeps a step counter, can reverse its direction, reports its
// temperature and keeps its settings in the accessory block of its EEPROM. It never
// streams; its handle is the same handle over a unit as a camera's.
#pragma once

#include <cstdint>

#include "accessories/accessory_unit.h"
#include "accessories/focuser_record.h"
#include "transport/fovel_port.h"

namespace kov::accessories {

// The accessory register requests that the focuser, the filter wheel and the light
// source share: the read with its status byte, and the scrambled write of request
// 0x0D.
Status AccessoryRead(transport::CUsb& usb, uint16_t reg, uint16_t& value);
Status AccessoryWrite(transport::CUsb& usb, uint16_t reg, uint16_t value);

class CFovel : public AccessoryUnit<CFovel>, public transport::IFovel {
 public:
  CFovel(const char* id, Implcfg* cfg, const Model* model);
  ~CFovel() override;

  Status Fovel(uint32_t id, int32_t value, int32_t* out) override;
  // Saves a changed record, then closes the transport.
  void CloseUSB() override;

  const FovelSettings& settings() const { return settings_; }

  // --- Unit operations ---
  Status OpenDevice();

 private:
  Status move(int32_t target);
  Status readPosition();
  Status temperature(int32_t* out);
  Status setStored(uint32_t id, int32_t value);

  FovelSettings settings_;
  FovelSettings saved_;
  TemperatureCache temperature_;
};

}  // namespace kov::accessories
