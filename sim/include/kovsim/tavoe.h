// The simulated TavoE cameras: a 6224 x 4168 sensor behind the family's bridge, on
// the first board (single writes, (register, value) bulks of request 0xDA) or on the
// V4 board (bulk triples of request 0x22). Each learns its frame from the registers,
// taken when a frame starts:
//   first board: width 0xA200 x 4, height 0xA400, frames 0x0A00, line length 0x8000,
//   frame length 0x4000/0x5000, resolution 0x2000, wide samples 0x0200 = 1, running
//   after 0xEE00 = 1; chip id 0x1291 at 0xFFFF.
//   V4 board: width 0x0800 x 4, height 0x0900, frames 0x0100, line length 0x0700,
//   frame length 0x0500/0x0600, resolution 0x0400, wide samples 0x0200 = 1, running
//   after 0xEE00 = 1; chip id 0x1291 at 0xFF00.
//   sensor (bridge 0x1000 + page, value register << 8 | data): shutter start at page 0
//   0x18/0x19 (in two-line steps unless binned 2 x 2 or in low noise, page 0 0x01 bit
//   0), gain code at page 0 0x30/0x31, standby at page 0 0x00 bit 0, the window's
//   first row at page 0 0x08/0x09.
// Wide samples are 16 bits, little-endian; else 1 byte. The colour models see the
// scene through an RGGB filter. A frame ends with the 68-byte trailer (frame number
// at 48, a 180 MHz counter at 56); the GPS model with a receiver (0x6F00 answers
// nonzero) sends 132 bytes, whose GPS block holds a known time and position.
// Temperature: 0.1 degC at 0x8800 (first board) or 0x4000 (V4); with the cooler on
// it moves towards the target (0x4800 or 0x4300, 0.1 degC).
#pragma once

#include <cstdint>
#include <optional>

#include "kovsim/sensor_camera.h"

namespace kovsim {

// The GPS fix a simulated receiver reports.
struct SimGpsFix {
  // The exposure's start: year after 2000, month, day, hour, minute, second,
  // millisecond, microsecond, nanosecond. The end is the start plus the exposure.
  uint16_t start[9] = {26, 12, 29, 4, 30, 15, 123, 456, 789};
  bool position = true;  // false: satellite bytes 21, 21 (times only)
  // Digits: 013 degrees 24.30000 minutes east, 52 degrees 31.20000 minutes north.
  uint8_t longitude[10] = {0, 1, 3, 2, 4, 3, 0, 0, 0, 0};
  char east = 'E';
  uint8_t latitude[9] = {5, 2, 3, 1, 2, 0, 0, 0, 0};
  char north = 'N';
  uint8_t altitude[6] = {'M', ',', 3, 4, '.', 5};  // 34.5 m
  uint8_t satellites = 7;
  bool present = true;  // byte 117 of the trailer
};

class SimTavoE : public SimSensorCamera {
 public:
  static constexpr uint16_t kChipId = 0x1291;
  static constexpr uint32_t kSensorWidth = 6224;
  static constexpr uint32_t kSensorHeight = 4168;

  explicit SimTavoE(const Identity& identity);

  static bool IsTavoE(uint16_t productId);
  bool v4() const { return v4_; }
  bool mono() const { return mono_; }
  bool gpsModel() const { return gpsModel_; }

  // --- Steering ---
  // The board version answered at 0xFEFF.
  void setVersion(uint16_t version);
  // What the GPS probe answers (0 or 0x9999: no receiver).
  void setGpsWord(uint16_t word);
  void setGpsFix(const SimGpsFix& fix);

 protected:
  std::optional<FramePlan> plan() override;
  void writeTrailer(const FramePlan& plan, uint8_t* trailer, uint32_t bytes) override;
  void onModelAnswered(const Request& request, int result) override;

 private:
  void sensorPageWrite(uint16_t reg, uint16_t value);
  void bridgeWrite(uint16_t reg, uint16_t value);
  void moveTemperature();

  const bool v4_;
  const bool mono_;
  const bool gpsModel_;
  uint16_t gpsWord_ = 1;  // mutex_
  SimGpsFix fix_;         // mutex_
};

}  // namespace kovsim
