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

// The filter wheel: register 1 reads the slot it stands at in the first reply byte,
// 0xFFFF while it turns (write 1 resets it to slot 0); register 2 turns it to a slot
// in the direction of register 3 (0 up, 1 down, wrapping round), a slot at a time;
// register 4 is the slot count, register 6 takes 0x105 at open. Its EEPROM keeps the
// slot count's settings block.
class SimFilterWheel : public SimCamera {
 public:
  static constexpr uint16_t kProduct = 0xBF10;
  static constexpr int kMillisPerSlot = 40;

  explicit SimFilterWheel(Identity identity);

  int32_t slot() const;
  bool turning() const;
  int32_t slotCount() const;
  // Slots passed by the last turn, counted in its direction.
  int32_t lastTravel() const;
  void setInstant(bool instant);

 protected:
  int answerModel(const ControlSetup& setup, uint8_t* data) override;
  void onAnswered(const Request& request, int result) override;

 private:
  int32_t slotLocked() const;
  void turnLocked(int32_t to, bool down);

  int32_t from_ = 0;
  int32_t to_ = 0;
  int32_t travel_ = 0;
  bool down_ = false;
  std::chrono::steady_clock::time_point started_{};
  bool instant_ = false;
};

// The LED light source: board id 0x326A in register 0xFFFF and its version in
// 0xFEFF, read with request 0x0C; its LEDs take the common LED request.
class SimLightSource : public SimCamera {
 public:
  static constexpr uint16_t kProduct = 0x14D4;
  static constexpr uint16_t kBoardId = 0x326A;
  static constexpr uint16_t kVersion = 0x0203;

  explicit SimLightSource(Identity identity);
  // What register 0xFFFF answers.
  void setBoardId(uint16_t id);

 protected:
  int answerModel(const ControlSetup& setup, uint8_t* data) override;

 private:
  uint16_t boardId_ = kBoardId;
};

// The update firmware's flash: sector erase (0x33), busy state (0x34), block write
// (0x31 at an address in 256-byte units, or 0xA0 at the boot loader's mapped
// address), read (0x32), relay switch (0x35), restart (0xFE) and the byte stream of
// a firmware behind an IIC bus (0x29 out, 0x28 in). While the relay is switched on,
// erase, write and read reach the programmable device's own flash instead of the
// firmware's. Guarded by its owner's mutex.
class SimUpdateFlash {
 public:
  static constexpr size_t kSize = 1 << 20;
  // The bytes moved, or a LIBUSB_ERROR_* code for a request it does not know.
  int answer(const ControlSetup& setup, uint8_t* data);

  std::vector<uint8_t> memory = std::vector<uint8_t>(kSize, 0xFF);
  std::vector<uint8_t> logic = std::vector<uint8_t>(kSize, 0xFF);  // behind the relay
  std::vector<uint8_t> stream;
  int relay = -1;  // the last relay switch value
  int erases = 0, writes = 0, restarts = 0;
};

// A camera in firmware-update mode under its update product id: board id 0x331B in
// register 0xFF00, its version in 0xFE00, both read with the camera register read.
class SimUpdater : public SimCamera {
 public:
  static constexpr uint16_t kProduct = 0x158E;
  static constexpr uint16_t kBoardId = 0x331B;
  static constexpr uint16_t kVersion = 0x0105;

  explicit SimUpdater(Identity identity);
  // A copy of the update flash and its counters.
  SimUpdateFlash updateFlash() const;

 protected:
  int answerModel(const ControlSetup& setup, uint8_t* data) override;

 private:
  SimUpdateFlash flash_;
};

// The bare USB boot loader (vendor 0x04B4, product 0x00E1): no board id, blocks
// written at the mapped address without a busy state; told to start the firmware
// (0xE0) it leaves the bus and the camera in update mode comes back in its place.
class SimBootLoader : public SimCamera {
 public:
  static constexpr uint16_t kVendor = 0x04B4;
  static constexpr uint16_t kProduct = 0x00E1;

  explicit SimBootLoader(Identity identity);
  SimUpdateFlash updateFlash() const;
  std::shared_ptr<SimDevice> takeReplacement() override;

 protected:
  int answerModel(const ControlSetup& setup, uint8_t* data) override;
  void onAnswered(const Request& request, int result) override;

 private:
  SimUpdateFlash flash_;
  bool leaving_ = false;
};

// The accessory of a product id, or null.
std::shared_ptr<SimCamera> MakeAccessory(uint16_t productId, Identity& identity);

}  // namespace kovsim
