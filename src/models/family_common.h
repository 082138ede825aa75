// Board operations that several camera families share and that differ between them
// only in their registers, values and pauses: the thermometer, the heater, the
// cooler's target and switch, the V4 bridges' cooler and fan, the clearing after a
// trigger-mode switch, and the triple tables of the V4 bridges' bulk writes.
//
// Every function here runs its requests under the caller's hold of the device's
// request mutex: it takes the transport and holds no lock of its own.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/model.h"
#include "base/status.h"
#include "transport/cusb.h"

namespace kov::models {

// A USB 3 link of any kind.
inline bool FastLink(const Model& m) {
  return m.hasAny(Bits({Capability::Usb3, Capability::Usb32, Capability::Usb32OverUsb3}));
}

// A thermometer behind one bridge register, counting 0.1 degC.
struct Thermometer {
  uint16_t reg = 0;
  // A reading at or below this count is no reading (absolute zero, in the board's units).
  int16_t coldest = -2730;
  // While the cooler is off the thermometer sleeps and two writes of 0 wake it. A
  // board with `wakeChecked` fails the reading when a wake write fails; the others
  // stop waking and read all the same.
  bool wakeChecked = false;
};

// The coldest count of the boards whose device scales its reading by a tenth and takes
// -2730 or below as no reading. Its single-precision arithmetic gives back the
// reading itself for every count above this one.
inline constexpr int16_t kScaledColdest = -27300;

// The temperature of a raw reading, or kFail at or below the coldest count.
Status TenthsOfReading(uint16_t raw, int16_t coldest, int16_t* tenths);

// Wakes the thermometer while the cooler is off (the transport's last register write
// was 0), then reads it.
Status ReadTemperature(transport::CUsb& usb, const Thermometer& thermometer, int16_t* tenths);

// A heater with four levels.
struct Heater {
  uint16_t on = 0;     // 1 switches it on
  uint16_t off = 0;    // 0 switches it off (on some boards the same register)
  uint16_t value = 0;  // the level's value, written before the switch
  std::array<uint16_t, 4> levels{};
};

// Level 0 switches the heater off; levels 1 to 4 write their value and switch it on;
// a higher level is level 1. Answers the first failed write.
Status SetHeater(transport::CUsb& usb, const Heater& heater, uint16_t level);

// The cooler's switch on the bridges that keep its state through the transport's
// register write (with its pauses).
struct CoolerSwitch {
  uint16_t power = 0;                      // 0 stops, 1 runs the cooler
  std::span<const transport::RegPair> on;  // fan and stages, with their pauses
  uint16_t off = 0;                        // the cooler's off register
};

// The on table of the bridges whose fan sits at 0xB000: the fan and the cooler's two
// stages, each step 20 ms after the last.
inline constexpr transport::RegPair kCoolerOnB000[] = {
    {transport::kPauseRegister, 20}, {0xB000, 0},    {transport::kPauseRegister, 20}, {0xD000, 0},
    {transport::kPauseRegister, 20}, {0xA000, 0x30}, {transport::kPauseRegister, 20}};

// Stops the cooler's power, then either runs the on table and powers it again, or
// writes its off register 20 ms later. Every write goes out; answers the first failure.
Status SwitchCooler(transport::CUsb& usb, const CoolerSwitch& cooler, bool on);

// The cooler's target in 0.1 degC, written after the delayed write's pause.
Status WriteCoolerTarget(transport::CUsb& usb, uint16_t reg, int32_t target);

// The pauses of a V4 bridge's cooler and fan, in ms, 0 for none; their registers are
// the same on every V4 board.
struct V4CoolerPauses {
  uint16_t stagesMs = 0;  // between the cooler's stages as it starts
  uint16_t offMs = 0;     // before the cooler's off write
  uint16_t fanOffMs = 0;  // between the fan's and the cooler's off writes
};

// The V4 bridges keep the cooler's state themselves; the transport only remembers it
// for the thermometer. Cuts the cooler's power, then either starts the fan and the
// stages and powers it again, or writes its off register. Every write goes out;
// answers the first failure.
Status SwitchV4Cooler(transport::CUsb& usb, bool on, const V4CoolerPauses& pauses);

// Any level runs the fan; 0 cuts the cooler's power and stops the fan and the cooler.
// Answers the first failure.
Status SwitchV4Fan(transport::CUsb& usb, uint16_t level, const V4CoolerPauses& pauses);

// A grouped sensor update, written pair by pair, whose last pair lets the sensor's
// hold go. One that fails part-way would leave the sensor holding every later
// update: the release is written again, and the update's own failure answered.
Status WriteHeldSensorTable(transport::CUsb& usb, std::span<const transport::RegPair> table);

// The transfer's flush: the bridge drops what it holds for the host.
Status FlushTransfer(transport::CUsb& usb);
// The transfer's flush with a bridge register held around it: `reg` := `hold`, the
// transfer's flush, then `reg` := `release`, each followed by the pause the bridge
// needs. Stops at the first failure; under the caller's hold of the request mutex.
Status HeldFlush(transport::CUsb& usb, uint16_t reg, uint16_t hold, uint16_t release);

// After a trigger-mode switch stopped or freed the frame counter, the stale frames are
// cleared between the pauses the bridge needs: the bridge's own flush first where
// `bridgeFlush`, then the transfer's. Nothing is answered.
Status ClearAfterTriggerSwitch(transport::CUsb& usb, bool bridgeFlush);

// A V4 bridge's bulk table as it is built up: (selector, register, value) triples,
// where the selector names the bridge, the sensor or a pause.
class Triples {
 public:
  static constexpr uint16_t kBridge = 0x02BA;
  static constexpr uint16_t kSensor = 0x0120;
  static constexpr uint16_t kPause = 0xFFFF;

  Triples& bridge(uint16_t reg, uint32_t value) { return add(kBridge, reg, value & 0xFFFF); }
  // A sensor register takes the low byte.
  Triples& sensor(uint16_t reg, uint32_t value) { return add(kSensor, reg, value & 0xFF); }
  Triples& pause(uint16_t ms) { return add(kPause, 0xFFFF, ms); }
  // Bridge pairs, where a pause pair becomes the camera's pause.
  Triples& bridge(std::span<const transport::RegPair> pairs);
  Triples& sensor(std::span<const transport::RegPair> table);

  std::span<const uint16_t> words() const { return words_; }

 private:
  Triples& add(uint16_t selector, uint16_t reg, uint32_t value) {
    words_.insert(words_.end(), {selector, reg, static_cast<uint16_t>(value)});
    return *this;
  }
  std::vector<uint16_t> words_;
};

}  // namespace kov::models
