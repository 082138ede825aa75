// The simulated accessories on vendor requests: the first focuser generation, with a
// motor that takes time to move, a step counter, a thermometer and its EEPROM.
//
// Registers (read with request 0x0C: value big-endian, then status 8; written with the
// scrambled request 0x0D): 1 the step counter; 2 nonzero while moving (write 1
// starts the prepared move, 0 stops); 3 the steps and 4 the direction of the move (1
// counts down, the reverse flag of register 16 turns it round); 0 selects the
// thermometer (0 digital, register 9: 1/8 degC in the top 11 bits; else the NTC input
// of register 16, an ADC value); 0xFF00 sets the counter; 8 the maximum position.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "kovsim/camera.h"

namespace kovsim {

class SimFocuser : public SimCamera {
 public:
  static constexpr uint16_t kProduct = 0x14AD;
  static constexpr double kStepsPerMilli = 20;

  explicit SimFocuser(Identity identity);

  int32_t position() const;
  bool moving() const;
  // The thermometers: the digital one in degC, or an NTC reading (selects it).
  void setDigitalTemperature(double celsius);
  void setNtc(uint16_t adc);
  // The next read of that register fails.
  void failRead(uint16_t reg);
  // Moves take no time.
  void setInstant(bool instant);

 protected:
  int answerModel(const ControlSetup& setup, uint8_t* data) override;
  void onAnswered(const Request& request, int result) override;

 private:
  int32_t positionLocked() const;
  uint16_t registerLocked(uint16_t reg) const;

  int32_t from_ = 0;
  int32_t to_ = 0;
  std::chrono::steady_clock::time_point started_{};
  bool running_ = false;
  bool instant_ = false;
  double celsius_ = 12.5;
  std::optional<uint16_t> ntc_;
  std::optional<uint16_t> failing_;
};

// The accessory of a product id, or null.
std::shared_ptr<SimCamera> MakeAccessory(uint16_t productId, Identity& identity);

}  // namespace kovsim
