// Board operations shared by several camera families.
#include "models/family_common.h"

#include "base/clock.h"
#include "transport/usb_status.h"

namespace kov::models {

using transport::kPauseRegister;
using transport::RegPair;

Status TenthsOfReading(uint16_t raw, int16_t coldest, int16_t* tenths) {
  // The register holds a signed count: 0xFF9C reads as -100. On a failed reading the caller's
  // value stays untouched.
  const auto count = static_cast<int16_t>(raw);
  if (count <= coldest) return kFail;
  *tenths = count;
  return kOk;
}

Status ReadTemperature(transport::CUsb& usb, const Thermometer& t, int16_t* tenths) {
  if (!tenths) return kPointer;
  // lastWriteValue stands for the cooler's state here, so code that switches the cooler by
  // FpgaWrite sets it by hand, as SwitchV4Cooler does.
  if (usb.lastWriteValue == 0) {
    for (int i = 0; i < 2; ++i) {
      if (Failed(usb.FpgaWrite(t.reg, 0))) {
        if (t.wakeChecked) return kFail;
        break;
      }
      clock::SleepMillis(1);
    }
  }
  uint16_t raw = 0;
  if (Failed(usb.ReadReg(t.reg, raw))) return kFail;
  return TenthsOfReading(raw, t.coldest, tenths);
}

Status SetHeater(transport::CUsb& usb, const Heater& heater, uint16_t level) {
  if (level == 0) return usb.FpgaWrite(heater.off, 0);
  transport::FirstFailure first;
  // Level 0 has returned above, so level - 1 stays within 0 to 3.
  first(usb.FpgaWrite(heater.value, heater.levels[level <= 4 ? level - 1 : 0]));
  first(usb.FpgaWrite(heater.on, 1));
  return first.status();
}

Status SwitchCooler(transport::CUsb& usb, const CoolerSwitch& cooler, bool on) {
  transport::FirstFailure first;
  // RegisterWrite takes the value first and the register second, the reverse of FpgaWrite.
  first(usb.RegisterWrite(0, cooler.power));
  if (on) {
    first(usb.WriteRegTable(cooler.on));
    first(usb.RegisterWrite(1, cooler.power));
  } else {
    clock::SleepMillis(20);
    first(usb.FpgaWrite(cooler.off, 0));
  }
  return first.status();
}

Status WriteCoolerTarget(transport::CUsb& usb, uint16_t reg, int32_t target) {
  // A negative target goes out in two's complement: -100, which is -10.0 degC, is sent as 0xFF9C.
  return usb.WriteRegDelayed(reg, static_cast<uint16_t>(static_cast<int16_t>(target)));
}

namespace {
// The V4 bridges' cooler and fan registers.
constexpr uint16_t kV4CoolerPower = 0x4200;  // 0 stops, 1 runs the cooler
constexpr uint16_t kV4CoolerStage1 = 0x4400;
constexpr uint16_t kV4CoolerOff = 0x4500;
constexpr uint16_t kV4CoolerStage2 = 0x4800;
constexpr uint16_t kV4FanOn = 0x4900;
constexpr uint16_t kV4FanOff = 0x4A00;

void Pause(uint16_t ms) {
  if (ms) clock::SleepMillis(ms);
}
}  // namespace

Status SwitchV4Cooler(transport::CUsb& usb, bool on, const V4CoolerPauses& pauses) {
  transport::FirstFailure first;
  // ReadTemperature reads this to decide whether to wake the thermometer. It is set whether or not
  // the power write succeeds.
  usb.lastWriteValue = 0;
  first(usb.FpgaWrite(kV4CoolerPower, 0));
  if (on) {
    // Without a stage pause the table has three entries; with one it has five, a pause between
    // each two steps.
    std::vector<RegPair> table{{kV4FanOn, 0}};
    if (pauses.stagesMs) table.push_back({kPauseRegister, pauses.stagesMs});
    table.push_back({kV4CoolerStage1, 0});
    if (pauses.stagesMs) table.push_back({kPauseRegister, pauses.stagesMs});
    table.push_back({kV4CoolerStage2, 0x30});
    first(usb.WriteRegTable(table));
    usb.lastWriteValue = 1;
    first(usb.FpgaWrite(kV4CoolerPower, 1));
  } else {
    Pause(pauses.offMs);
    first(usb.FpgaWrite(kV4CoolerOff, 0));
  }
  return first.status();
}

Status SwitchV4Fan(transport::CUsb& usb, uint16_t level, const V4CoolerPauses& pauses) {
  // Starting the fan leaves the cooler's power and lastWriteValue as they are.
  if (level != 0) return usb.FpgaWrite(kV4FanOn, 0);
  transport::FirstFailure first;
  usb.lastWriteValue = 0;
  first(usb.FpgaWrite(kV4CoolerPower, 0));
  first(usb.FpgaWrite(kV4FanOff, 0));
  Pause(pauses.fanOffMs);
  first(usb.FpgaWrite(kV4CoolerOff, 0));
  return first.status();
}

Status WriteHeldSensorTable(transport::CUsb& usb, std::span<const RegPair> table) {
  const Status s = usb.WriteSensorTable(table);
  // The table has to end with its release pair, since that is the one repeated. The second write's
  // status is dropped, and an empty table has no last pair to take.
  if (Failed(s) && !table.empty()) usb.WriteSensorTable(table.last(1));
  return s;
}

Status FlushTransfer(transport::CUsb& usb) { return usb.VenReq(transport::Out(transport::req::kFlush), nullptr, 0); }

Status HeldFlush(transport::CUsb& usb, uint16_t reg, uint16_t hold, uint16_t release) {
  if (const Status s = usb.FpgaWrite(reg, hold); Failed(s)) return s;
  clock::SleepMillis(1);
  if (const Status s = FlushTransfer(usb); Failed(s)) return s;
  clock::SleepMillis(30);
  if (const Status s = usb.FpgaWrite(reg, release); Failed(s)) return s;
  clock::SleepMillis(1);
  return kOk;
}

Status ClearAfterTriggerSwitch(transport::CUsb& usb, bool bridgeFlush) {
  transport::FirstFailure first;
  clock::SleepMillis(20);
  if (bridgeFlush) first(usb.bFlush());
  // This flush goes out even when the bridge's has failed; the first failure of the two is
  // returned.
  first(FlushTransfer(usb));
  clock::SleepMillis(30);
  return first.status();
}

Triples& Triples::bridge(std::span<const RegPair> pairs) {
  // Each pair becomes three words, pauses included: {kPauseRegister, 20} turns into 0xFFFF,
  // 0xFFFF, 20.
  words_.reserve(words_.size() + pairs.size() * 3);
  for (const RegPair& p : pairs) {
    if (p.reg == kPauseRegister)
      pause(p.value);
    else
      bridge(p.reg, p.value);
  }
  return *this;
}

Triples& Triples::sensor(std::span<const RegPair> table) {
  // Pairs are taken as plain sensor registers and a pause pair is not recognised, so a wait
  // between sensor writes is added with pause().
  for (const RegPair& p : table) sensor(p.reg, p.value);
  return *this;
}

}  // namespace kov::models
