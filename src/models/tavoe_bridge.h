// The bridge of the TavoE cameras, which the SefaA cameras carry as well, on its two
// board generations. What the bridge does the same for both families is here once:
// the register maps, the sensor conditions and the real exposure, the trigger-mode
// switch, and the board operations (heater, cooler, fan, thermometer, version, stop,
// and on the V4 board the indicator, the frame memory's mode and the triple bulks).
// A family's own sequences (exposure, gain, window, modes, triggers) stay with it.
//
// The layers: BridgeUnit<Unit> under each family's unit (TavoEUnit, SefaAUnit), and
// BridgeGen1<FamilyUnit> or BridgeV4<FamilyUnit> over it, by the board, so that the
// first TavoE board's class TavoE1 derives from BridgeGen1<TavoEUnit<TavoE1>>.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <vector>

#include "base/clock.h"
#include "models/family_common.h"
#include "models/unit.h"
#include "models/v4_memory.h"
#include "transport/device_caps.h"
#include "transport/usb_status.h"

namespace kov::models::bridge {

constexpr transport::RegPair Pause(uint16_t ms) { return {transport::kPauseRegister, ms}; }

// A sensor page write through the bridge: page registers 0x1000 + page take the
// sensor register in the high byte and its value in the low byte.
constexpr transport::RegPair SensorWrite(uint8_t page, uint8_t reg, uint8_t data) {
  return {static_cast<uint16_t>(0x1000 + page), static_cast<uint16_t>(reg << 8 | data)};
}

// The sensor's first row of a window whose top is y, at a resolution that bins 1, 2
// or 3 rows (indices 0, 1 and 2): the family's offset of each.
constexpr uint32_t FirstSensorRow(uint8_t resolution, uint32_t y, const std::array<uint32_t, 3>& offset) {
  switch (resolution) {
    case 1: return 2 * y + offset[1];
    case 2: return 3 * y + offset[2];
    default: return y + offset[0];
  }
}

// The sensor's standby (page 0 register 0x00 := 0x01).
constexpr transport::RegPair kStandby = SensorWrite(0, 0x00, 0x01);

constexpr uint16_t kFrameCountRun = 0xFFFF;  // the frame counter runs freely

// A board's exposure registers: the frame length in two words and the frame period
// in three, high words first.
struct ExposureRegs {
  uint16_t frameHigh, frameLow, period2, period1, period0;
};

// First-generation board registers.
namespace g1 {
constexpr uint16_t kWideFlag = 0x0200;
constexpr uint16_t kReadout = 0x0300;
constexpr uint16_t kOpened = 0x0400;
constexpr uint16_t kFrameCount = 0x0A00;
constexpr uint16_t kBandwidth = 0x1D00;
constexpr uint16_t kResolution = 0x2000;
constexpr uint16_t kHeaterOn = 0x2500;
constexpr uint16_t kHeaterValue = 0x2700;
constexpr uint16_t kFrameHigh = 0x4000, kFrameLow = 0x5000;
constexpr uint16_t kPeriod2 = 0x4400, kPeriod1 = 0x4500, kPeriod0 = 0x4600;
constexpr uint16_t kTecPower = 0x4700;
constexpr uint16_t kTecTarget = 0x4800;
constexpr uint16_t kLineBlocks = 0x5A00, kFrameBlocksLow = 0x5C00, kFrameBlocksHigh = 0x5E00;
constexpr uint16_t kLineLength = 0x8000;
constexpr uint16_t kTemperature = 0x8800;
constexpr uint16_t kFanOn = 0xB100;
constexpr uint16_t kTec1 = 0xD000, kTec2 = 0xA000;
constexpr uint16_t kWidth = 0xA200, kHeight = 0xA400, kStartX = 0xA600, kLineTiming = 0xA800;
constexpr uint16_t kLongExposure = 0xB600;
constexpr uint16_t kFanOff = 0xE000, kCoolerOff = 0xF000;
constexpr uint16_t kRun = 0xEE00;
constexpr uint16_t kVersion = 0xFEFF;
constexpr ExposureRegs kExposure{kFrameHigh, kFrameLow, kPeriod2, kPeriod1, kPeriod0};
}  // namespace g1

// V4 board registers.
namespace v4 {
constexpr uint16_t kFrameCount = 0x0100;
constexpr uint16_t kWideFlag = 0x0200;
constexpr uint16_t kResolution = 0x0400;
constexpr uint16_t kFrameHigh = 0x0500, kFrameLow = 0x0600;
constexpr uint16_t kLineLength = 0x0700;
constexpr uint16_t kWidth = 0x0800, kHeight = 0x0900, kStartX = 0x0A00, kLineTiming = 0x0B00;
constexpr uint16_t kBandwidth = 0x1A00;
constexpr uint16_t kReadout = 0x1F02;
constexpr uint16_t kLongExposure = 0x1F03;
constexpr uint16_t kPeriod2 = 0x1F05, kPeriod1 = 0x1F06, kPeriod0 = 0x1F07;
constexpr uint16_t kPowerUp = 0x1F08;
constexpr uint16_t kIndicator = 0x2000;
constexpr uint16_t kTemperature = 0x4000;
constexpr uint16_t kTecTarget = 0x4300;  // the cooler's other registers are SwitchV4Cooler's
constexpr uint16_t kHeaterOn = 0x4D00, kHeaterValue = 0x4E00;
constexpr uint16_t kRun = 0xEE00;
constexpr ExposureRegs kExposure{kFrameHigh, kFrameLow, kPeriod2, kPeriod1, kPeriod0};
}  // namespace v4

// An exposure's writes: the sensor's shutter start in page-0 registers `shsReg` and
// `shsReg` + 1 (its low byte and 7 high bits), then the board's frame length and period.
inline std::vector<transport::RegPair> ExposureWrites(const ExposureRegs& regs, uint8_t shsReg, uint32_t shs,
                                                      uint32_t frame, uint64_t period) {
  return {SensorWrite(0, shsReg, static_cast<uint8_t>(shs & 0xFF)),
          SensorWrite(0, static_cast<uint8_t>(shsReg + 1), static_cast<uint8_t>(shs >> 8 & 0x7F)),
          {regs.frameHigh, static_cast<uint16_t>(frame >> 16)},
          {regs.frameLow, static_cast<uint16_t>(frame)},
          {regs.period2, static_cast<uint16_t>(period >> 32)},
          {regs.period1, static_cast<uint16_t>(period >> 16)},
          {regs.period0, static_cast<uint16_t>(period)}};
}

// What a family's V4 board does its own way in the shared operations.
struct V4Board {
  uint16_t versionReg = 0;
  std::array<uint16_t, 4> heat{};  // heater values of levels 1 to 4
  V4CoolerPauses cooler{};
};

}  // namespace kov::models::bridge

namespace kov::models {

namespace tavoe {
// The V4 board's frame-size and frame-memory writes of a window: `gpsTrailer` for the
// longer trailer, `realtime` when the memory does not buffer. `ddrFrames` takes the
// number of frames the memory holds at that size.
std::vector<transport::RegPair> FrameSizeWrites(uint32_t width, uint32_t height, bool wide, bool gpsTrailer,
                                                bool realtime, uint16_t& ddrFrames);

}  // namespace tavoe

// What both families share on both boards: the window that an exposure counts on,
// the sensor conditions, the exposure that applies and the trigger-mode switch.
template <class Unit>
class BridgeUnit : public CameraUnit<Unit> {
 public:
  BridgeUnit(const char* id, Implcfg* cfg, const Model* model, const UnitTraits& traits)
      : CameraUnit<Unit>(id, cfg, model, traits) {
    // The window starts as the whole full resolution, so that an exposure or a speed
    // before the first mode write has its frame.
    const ResolutionRow& r = this->modelRecord().resolutionRows[0];
    modeWidth_ = r.width;
    modeHeight_ = r.height;
  }

  Status OnTriggerMode(uint8_t) override { return switchTriggerMode(false); }

  uint32_t modeWidth() {
    std::lock_guard lock(this->sequenceMutex());
    return modeWidth_;
  }
  uint32_t modeHeight() {
    std::lock_guard lock(this->sequenceMutex());
    return modeHeight_;
  }

 protected:
  bool wide() const { return WideSamples(*this); }
  bool lowNoise() const { return LowNoise(*this); }
  bool highConversionGain() const { return HighConversionGain(*this); }
  bool fastLink() const { return FastLink(this->modelRecord()); }

  // The exposure that really applies now: the pipeline object's (the 8-bit one
  // first), else the mode's shortest.
  uint32_t realExposure() {
    auto real = [](auto& engine) {
      uint32_t us;
      {
        std::lock_guard lock(engine.paramLock);
        us = engine.cfg.exposure;
      }
      return pipeline::PlBase::PL_RealExpoTime(engine, us);
    };
    if (const auto e = this->engine8) return real(*e);
    if (const auto e = this->engine16) return real(*e);
    return this->exposureMin;
  }

  // A trigger mode stops the frame counter, the free-running mode runs it again; then
  // the stale frames are flushed (`flushFirst`: the bridge's own flush before the
  // transfer's). Every request goes out; the first failure is the answer.
  Status switchTriggerMode(bool flushFirst) {
    transport::FirstFailure first;
    first(this->bTrigger(this->triggerMode() != 0 ? 0 : bridge::kFrameCountRun));
    std::lock_guard lock(this->sequenceMutex());
    first(ClearAfterTriggerSwitch(*this, flushFirst));
    return first.status();
  }

  uint32_t modeWidth_;   // sequenceMutex()
  uint32_t modeHeight_;  // sequenceMutex()
};

// --- First-generation board ---

template <class FamilyUnit>
class BridgeGen1 : public FamilyUnit {
 public:
  using FamilyUnit::FamilyUnit;

  uint64_t GetCaps() override { return transport::CUsb::GetCaps() | transport::device_caps::kReload; }

  Status bSetHeat(uint16_t level) override {
    static constexpr Heater kHeater{.on = bridge::g1::kHeaterOn,
                                    .off = bridge::g1::kHeaterOn,
                                    .value = bridge::g1::kHeaterValue,
                                    .levels = {350, 250, 150, 0}};
    std::lock_guard lock(this->sequenceMutex());
    return SetHeater(*this, kHeater, level);
  }

  Status bSetTEC(uint32_t on) override {
    using bridge::Pause;
    static constexpr transport::RegPair kOn[] = {
        Pause(20), {bridge::g1::kFanOn, 0},   Pause(20), {bridge::g1::kTec1, 0},
        Pause(20), {bridge::g1::kTec2, 0x30}, Pause(20)};
    std::lock_guard lock(this->sequenceMutex());
    return SwitchCooler(*this, {.power = bridge::g1::kTecPower, .on = kOn, .off = bridge::g1::kCoolerOff}, on != 0);
  }

  Status bSetTecTarget(int32_t value) override {
    std::lock_guard lock(this->sequenceMutex());
    return WriteCoolerTarget(*this, bridge::g1::kTecTarget, value);
  }

  Status bSetFan(uint16_t level) override {
    std::lock_guard lock(this->sequenceMutex());
    clock::SleepMillis(20);
    if (level != 0) return this->FpgaWrite(bridge::g1::kFanOn, 0);
    return coolerAndFanOff();
  }

  Status bGetTemperature(int16_t* tenths) override {
    std::lock_guard lock(this->sequenceMutex());
    return ReadTemperature(*this, {.reg = bridge::g1::kTemperature}, tenths);
  }

  Status GetDeviceVersion(uint16_t* version) override {
    if (!version) return kPointer;
    uint16_t value = 0;
    const Status s = this->ReadReg(bridge::g1::kVersion, value);
    if (Succeeded(s)) *version = value;
    return s;
  }

  // The board's step after its id was seen: it learns that the host opened it.
  Status AfterOpen() {
    std::lock_guard lock(this->sequenceMutex());
    const Status s = this->FpgaWrite(bridge::g1::kOpened, 1);
    clock::SleepMillis(100);
    return Failed(s) ? s : kOk;
  }

  // The frame counter stopped, the sensor in standby, then the cooler and the fan off.
  Status SensorStop() {
    std::lock_guard lock(this->sequenceMutex());
    transport::FirstFailure f;
    f(this->FpgaWrite(bridge::g1::kFrameCount, 0));
    f(this->FpgaWrite(bridge::kStandby.reg, bridge::kStandby.value));
    clock::SleepMillis(20);
    return f.result(coolerAndFanOff());
  }

 protected:
  // The transfer's size registers of a window: 1 KiB blocks per line in the low byte,
  // 16-byte units of the rest in the high byte, and the frame's block count.
  Status blockRegisters(uint32_t width, uint32_t height, bool wide) {
    const BlockCount count = CountBlocks(width, height, wide, {.shift = 10});
    std::lock_guard lock(this->sequenceMutex());
    transport::FirstFailure f;
    f(this->FpgaWrite(bridge::g1::kLineBlocks, count.lineWord));
    f(this->FpgaWrite(bridge::g1::kFrameBlocksLow, static_cast<uint16_t>(count.total)));
    f(this->FpgaWrite(bridge::g1::kFrameBlocksHigh, static_cast<uint16_t>(count.total >> 16)));
    return f.status();
  }

  // The fan's off switch is the cooler's as well.
  Status coolerAndFanOff() {
    using bridge::Pause;
    static constexpr transport::RegPair kOff[] = {
        Pause(20), {bridge::g1::kFanOff, 0}, Pause(20), {bridge::g1::kCoolerOff, 0}};
    transport::FirstFailure f;
    f(this->RegisterWrite(0, bridge::g1::kTecPower));
    return f.result(this->WriteRegTable(kOff));
  }
};

// --- V4 board ---

template <class FamilyUnit>
class BridgeV4 : public FamilyUnit {
 public:
  BridgeV4(const char* id, Implcfg* cfg, const Model* model, const UnitTraits& traits, const bridge::V4Board& board)
      : FamilyUnit(id, cfg, model, traits), board_(board) {}

  // The frame counter runs freely unless a trigger mode counts the frames, then the run.
  Status bPreStart() override {
    std::lock_guard lock(this->sequenceMutex());
    if (this->triggerMode() == 0)
      if (const Status s = this->FpgaWrite(bridge::v4::kFrameCount, bridge::kFrameCountRun); Failed(s)) return s;
    return this->FpgaWrite(bridge::v4::kRun, 1);
  }

  Status bSetLED(uint8_t, uint8_t state, uint16_t) override { return bSetTaillight(state); }
  // On or off; the blinking state is not the board's.
  Status bSetTaillight(uint8_t state) override {
    if (state == 2) return kNotImplemented;
    std::lock_guard lock(this->sequenceMutex());
    return this->FpgaWrite(bridge::v4::kIndicator, state == 1 ? 1 : 0);
  }
  Status bSetDdrRealtime(uint8_t value) override {
    std::lock_guard lock(this->sequenceMutex());
    return SetFrameMemoryRealtime(*this, value, ddrFrames_);
  }

  Status bSetHeat(uint16_t level) override {
    const Heater heater{.on = bridge::v4::kHeaterOn,
                        .off = bridge::v4::kHeaterOn,
                        .value = bridge::v4::kHeaterValue,
                        .levels = board_.heat};
    std::lock_guard lock(this->sequenceMutex());
    return SetHeater(*this, heater, level);
  }

  Status bSetTEC(uint32_t on) override {
    std::lock_guard lock(this->sequenceMutex());
    return SwitchV4Cooler(*this, on != 0, board_.cooler);
  }

  Status bSetTecTarget(int32_t value) override {
    std::lock_guard lock(this->sequenceMutex());
    return WriteCoolerTarget(*this, bridge::v4::kTecTarget, value);
  }

  Status bSetFan(uint16_t level) override {
    std::lock_guard lock(this->sequenceMutex());
    return SwitchV4Fan(*this, level, board_.cooler);
  }

  Status bGetTemperature(int16_t* tenths) override {
    std::lock_guard lock(this->sequenceMutex());
    return ReadTemperature(*this, {.reg = bridge::v4::kTemperature}, tenths);
  }

  // The version read at open.
  Status GetDeviceVersion(uint16_t* version) override {
    if (!version) return kPointer;
    *version = this->version();
    return kOk;
  }

  Status SensorStop() {
    std::lock_guard lock(this->sequenceMutex());
    transport::FirstFailure f;
    f(this->FpgaWrite(bridge::v4::kFrameCount, 0));
    return f.result(this->FpgaWrite(bridge::kStandby.reg, bridge::kStandby.value));
  }

  uint16_t ddrFrames() {
    std::lock_guard lock(this->sequenceMutex());
    return ddrFrames_;
  }

 protected:
  uint16_t version() const { return version_.load(); }
  // Reads the board's version once, at open.
  Status readVersion() {
    uint16_t value = 0;
    const Status s = this->ReadReg(board_.versionReg, value);
    if (Succeeded(s)) version_ = value;
    return s;
  }

  // The frame size and frame memory registers of a window, with the GPS block's
  // longer trailer where `gpsTrailer`.
  Status writeFrameSize(uint32_t width, uint32_t height, bool gpsTrailer) {
    const bool w = this->wide();
    std::lock_guard lock(this->sequenceMutex());
    return hwBulk(tavoe::FrameSizeWrites(width, height, w, gpsTrailer, this->realtime.load() != 0, ddrFrames_));
  }

  // (register, value) pairs as one bulk of bridge triples.
  Status hwBulk(std::span<const transport::RegPair> pairs) {
    return this->bWriteHwBulk(Triples().bridge(pairs).words());
  }
  Status hwBulk(std::initializer_list<transport::RegPair> pairs) {
    return hwBulk(std::span(pairs.begin(), pairs.size()));
  }

  const bridge::V4Board& board_;
  uint16_t ddrFrames_ = 0;  // sequenceMutex(): the frames the memory holds at the window's size

 private:
  std::atomic<uint16_t> version_{0};  // read at open
};

}  // namespace kov::models
