// The TavoA driver on the V4 bridge: exposure with the bridge's frame length and long
// divider, gain, speed, window, crop and frame memory, the start, the format change,
// the frame counter's triggers, LED, heater, cooler, fan and temperature.
#include <algorithm>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "models/family_common.h"
#include "models/tavoa.h"
#include "models/tavoa_common.h"
#include "models/tavoa_tables.h"
#include "models/v4_bridge.h"
#include "models/v4_memory.h"
#include "transport/device_caps.h"
#include "transport/usb_status.h"

namespace kov::models {
namespace {

using namespace v4bridge;
using transport::FirstFailure;
using transport::InOrder;
using transport::kPauseRegister;
using transport::Out;
using transport::Region;
using transport::RegPair;

// The bridge's other registers.
constexpr uint16_t kLineLengthReg = 0x0700;
// bTrigger() writes the low byte of longDivider_ here on boards from 1280, before it arms the
// frame counter.
constexpr uint16_t kLongLatch = 0x1F20;
constexpr uint16_t kLed = 0x2000;
constexpr uint16_t kTemperature = 0x4000;
constexpr uint16_t kTecTarget = 0x4300;
constexpr uint16_t kVersionReg = 0xFEFF;

// Sensor registers.
constexpr uint16_t kStandby = 0x3000;
// Exposure, gain and speed write 1 here before their split low and high bytes and 0 after them,
// inside one bulk write; keep new multi-byte sensor values between the same pair.
constexpr uint16_t kHold = 0x302B;
constexpr uint16_t kStreaming = 0x3033;
constexpr uint16_t kBlack = 0x3042;

// Ticks per microsecond. bSetExpoTime() turns microseconds into lines with it, so it must count
// the same clock as the line lengths that bSetSpeed() stores.
constexpr uint32_t kClockMHz = 48;

constexpr uint8_t kHardwareReset = 0x25;

// The cooler waits before its off write.
constexpr V4CoolerPauses kCoolerPauses{.offMs = 20};

constexpr UnitTraits kTraits{
    .chip = {.reg = 0xFF00, .id = 0x294A, .pauseMs = 100, .mismatchPauseMs = 0, .limitMs = 1999},
    .trailer =
        {.bytes = 68, .inFrameBytes = false, .parsed = true, .seqOffset = 48, .stampOffset = 56, .ticksPerMicro = 180},
    .alignment = {.x = 16, .y = 4, .minWidth = 128, .minHeight = 64, .fullResolutionOnly = false},
    .lineLength = 2320};

}  // namespace

CTavoAV4::CTavoAV4(const char* id, Implcfg* cfg, const Model* model) : CameraUnit(id, cfg, model, kTraits) {}

CTavoAV4::~CTavoAV4() = default;

bool CTavoAV4::fastLink() const { return tavoa::FastLink(modelRecord()); }

Status CTavoAV4::streamStop() { return FlushTransfer(*this); }

Status CTavoAV4::AfterOpen() {
  uint16_t version = deviceVersion_;
  // The version read here steers later steps: the tail light from 1056, the long divider, its
  // latch and the extra-row registers from 1280.
  const Status s = ReadReg(kVersionReg, version);
  deviceVersion_ = version;
  return s;
}

uint64_t CTavoAV4::GetCaps() {
  // Boards from 1056 on carry a tail light.
  return CameraUnit::GetCaps() | (deviceVersion_ >= 1056 ? transport::device_caps::kTailLight : 0);
}

// --- Exposure, gain, speed ---

Status CTavoAV4::bSetExpoTime(uint32_t micros) {
  std::lock_guard lock(sequenceMutex());
  uint64_t lines = 0;
  // Without a line length the count stays 0, and the floor of 4 lines further down applies instead
  // of a division by zero.
  if (lineLength != 0) {
    // Adding half a line length rounds to the nearest line: 10000 us at 3900 ticks is (480000 +
    // 1950) / 3900 = 123 lines. The 64-bit product keeps long exposures from overflowing.
    const uint64_t q = (uint64_t{micros} * kClockMHz + lineLength / 2) / lineLength;
    lines = q > UINT32_MAX ? 0 : q;
  }
  // From a second on, newer boards count the frame length in eighths.
  const uint16_t divider = deviceVersion_ >= 1280 && micros > 999999 ? 7 : 0;
  // Kept for bTrigger(), which must latch the same divider that this frame length was computed
  // with.
  longDivider_ = divider;
  // The base is the shortest frame, in rows, for the present region. Resolutions 0 and 1 count
  // half the region height: 2808 rows give 1404 + 75 = 1479. Since it follows regionHeight_, a new
  // region needs the exposure sent again.
  const uint32_t h = regionHeight_;
  uint32_t base, margin;
  switch (resolution) {
    case 0: base = h / 2 + 75, margin = 5; break;
    case 1: base = h / 2 + 50, margin = 5; break;
    case 3: base = 1182, margin = 7; break;
    default: base = h + 172, margin = 7; break;
  }
  const uint64_t l = std::max<uint64_t>(lines, 4);
  uint32_t shutter, frameLength;
  // While the exposure fits, the frame keeps its base length and the shutter value says how late
  // exposure starts: 123 lines in a base of 1479 give 1356.
  if (l < uint32_t(base - 12)) {
    shutter = static_cast<uint32_t>(base - l);
    frameLength = base;
  } else {
    // Longer exposures stretch the frame instead and hold the shutter at its margin. The two
    // branches meet without a jump in frame length: with a base of 1479, 1467 lines give 1467 + 12
    // = 1479.
    shutter = margin;
    frameLength = l + 12 > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(l + 12);
  }
  // With divider 7 the bridge gets an eighth of the length, rounded down. One second at 3900 ticks
  // is 12308 lines, so 12320 rows, sent as 1540.
  const uint32_t sent = frameLength / (divider + 1u);
  Triples t;
  t.sensor(0x300E, divider)
      .sensor(0x300F, 0)
      .sensor(kHold, 1)
      .sensor(0x302C, shutter & 0xFF)
      .sensor(0x302D, shutter >> 8 & 0xFF)
      .sensor(kHold, 0)
      .bridge(kFrameLengthHigh, sent >> 16)
      .bridge(kFrameLengthLow, sent & 0xFFFF);
  if (const Status s = bWriteHwBulk(t.words()); Failed(s)) return s;
  if (deviceVersion_ < 1280) return kOk;
  // The extra rows the divided count leaves over the frame base.
  const uint32_t x = (divider + 1u) * sent - base;
  const uint32_t x5 = x ? x - 5 : 0;
  Triples e;
  e.sensor(0x332C, x & 0xFF)
      .sensor(0x332D, x >> 8 & 0xFF)
      .sensor(0x334A, x & 0xFF)
      .sensor(0x334B, x >> 8 & 0xFF)
      .sensor(0x35B6, x & 0xFF)
      .sensor(0x35B7, x >> 8 & 0xFF)
      .sensor(0x35B8, x5 & 0xFF)
      .sensor(0x35B9, x5 >> 8 & 0xFF)
      .sensor(0x36BC, x & 0xFF)
      .sensor(0x36BD, x >> 8 & 0xFF);
  if (const Status s = bWriteHwBulk(e.words()); Failed(s)) return s;
  return kOk;
}

Status CTavoAV4::bSetExpoGain(uint16_t percent) {
  double g = percent * 0.01;
  // The sensor's high conversion gain takes part in the code, so SetConversionGain() has to send
  // the gain again after it flips the switch.
  if (HighConversionGain(*this)) g *= 2;
  // 200 percent gives 2048 - 2048 / 2 = 1024, sent as low byte 0 and high bits 4. Codes of gains
  // above 1 stay below 2048, which is why three high bits are enough.
  const int32_t code = tavoa::GainCode(g);
  Triples t;
  t.sensor(kHold, 1).sensor(0x300A, code & 0xFF).sensor(0x300B, code >> 8 & 7).sensor(kHold, 0);
  std::lock_guard lock(sequenceMutex());
  return bWriteHwBulk(t.words());
}

Status CTavoAV4::bSetSpeed(uint16_t level) {
  const bool wide = WideSamples(*this);
  std::lock_guard lock(sequenceMutex());
  // Every write goes out; the first failure is answered.
  FirstFailure first;
  // bSetFrameWords() locks sequenceMutex() again while it is held here, so that mutex has to be
  // recursive.
  first(bSetFrameWords(regionWidth_, regionHeight_));
  // The last argument selects the colour order of the rows: resolution 0 with 8-bit samples on the
  // fast link at level 0 takes 3900, not 2480.
  const uint32_t value = tavoa::LineLength(fastLink(), resolution, level, wide, true);
  // bSetExpoTime() divides by this value, so an exposure sent before a speed change no longer
  // lasts as long as asked until it is sent again.
  lineLength = value;
  first(FpgaWrite(kLineLengthReg, static_cast<uint16_t>(value)));
  // The bridge paces the lines; the sensor keeps a fixed line value per mode.
  uint32_t sensorLine;
  switch (resolution) {
    case 0:
    case 1: sensorLine = wide ? 2500 : 1280; break;
    case 3: sensorLine = wide ? 960 : 540; break;
    default: sensorLine = value; break;
  }
  Triples t;
  t.sensor(kHold, 1)
      .sensor(0x3084, sensorLine & 0xFF)
      .sensor(0x3085, sensorLine >> 8 & 0xFF)
      .sensor(0x3086, sensorLine & 0xFF)
      .sensor(0x3087, sensorLine >> 8 & 0xFF)
      .sensor(0x30AC, sensorLine & 0xFF)
      .sensor(0x30AD, sensorLine >> 8 & 0xFF)
      .sensor(kHold, 0);
  first(bWriteHwBulk(t.words()));
  return first.status();
}

// --- Window, crop, frame memory, mode ---

Status CTavoAV4::bSetModeRoi(uint16_t width, uint16_t height, uint16_t x, uint16_t y) {
  Status window = kOk;
  {
    std::lock_guard lock(sequenceMutex());
    // Stored before any write, because the frame memory, the speed step and the exposure base all
    // work from these fields and not from the arguments.
    regionWidth_ = width;
    regionHeight_ = height;
    Triples t;
    // The two largest resolutions move the region in the sensor's own window, so the bridge's crop
    // origin is a constant of the window. The crop width counts 4 pixels: 4128 becomes 1032.
    if (resolution < 2) {
      const TavoAWindow& w = resolution == 0 ? tavoa::kColourV2New0 : tavoa::kColourV2New1;
      t.sensor(tavoa::SensorWindow(w, width, height, x, y, 0x3F))
          .bridge(kCropWidth, width >> 2)
          .bridge(kCropHeight, height)
          .bridge(kCropX, w.p6)
          .bridge(kCropY, w.p8);
    } else if (resolution < 4) {
      // Here the bridge alone does the cropping, so the origin goes into its registers with a
      // fixed offset: x = 64, y = 20 is sent as 16 + 4 = 20 and 20 + 10 = 30.
      t.bridge(kCropWidth, width >> 2)
          .bridge(kCropHeight, height)
          .bridge(kCropX, (x >> 2) + 4u)
          .bridge(kCropY, y + 10u);
    }
    // The steps are lambdas so that the frame memory is not laid out after a failed window write.
    // For an unknown resolution the table is empty and the first step counts as done.
    window = InOrder([&] { return t.words().empty() ? kOk : bWriteHwBulk(t.words()); },
                     [&] { return bSetFrameWords(width, height); });
  }
  if (Failed(window)) return window;
  // The speed step re-sends the frame memory, the line length and then the exposure.
  return speedStep();
}

Status CTavoAV4::bSetFrameWords(uint32_t width, uint32_t height) {
  const bool wide = WideSamples(*this);
  std::lock_guard lock(sequenceMutex());
  // The size is in bytes: the product is formed first and then doubled for wide samples, so 4128 x
  // 2808 takes 11591424 bytes, or twice that.
  const FrameMemory memory = LayFrameMemory(width * height << (wide ? 1 : 0), realtime != 0);
  // bSetDdrRealtime() passes this count on later, so it must match the layout last sent.
  bufferFrames_ = static_cast<uint16_t>(memory.frames);
  // The transfer counts 16-byte words.
  const uint32_t words = wide ? width * height / 8 + 4 : width * height / 16 + 4;
  // The word count is split over three registers: the low 6 bits in a high byte, the next 16 bits,
  // then the rest. 4128 x 2808 at 8 bits is 724468 words, sent as 52 << 8, 11319 and 0.
  Triples t;
  t.bridge(memory.writes)
      .bridge(0x5A00, (words & 63) << 8)
      .bridge(0x5C00, words >> 6 & 0xFFFF)
      .bridge(0x5E00, words >> 22);
  return bWriteHwBulk(t.words());
}

Status CTavoAV4::bSetSensorMode() {
  const bool wide = WideSamples(*this);
  {
    std::lock_guard lock(sequenceMutex());
    Triples t;
    t.bridge(kModeCode, resolution);
    // The two smallest modes switch the sensor's own window off and take the tail rows.
    const auto small = [&](std::span<const RegPair> mode, uint16_t after) {
      for (const RegPair& p : mode) {
        t.sensor(p.reg, p.value);
        // The window-off entry goes directly behind the named register, so each mode table must
        // hold that register exactly once.
        if (p.reg == after) t.sensor(tavoa::kV4WindowOff.reg, tavoa::kV4WindowOff.value);
      }
      t.sensor(tavoa::kV4ModeTail);
    };
    switch (resolution) {
      case 0: t.sensor(wide ? std::span<const RegPair>(tavoa::kM1W) : std::span<const RegPair>(tavoa::kM1)); break;
      case 1: t.sensor(tavoa::kV4Mode1); break;
      case 2: small(tavoa::kM2, 0x30A8); break;
      case 3: small(tavoa::kM3, 0x30E2); break;
      default: break;
    }
    if (resolution < 4)
      if (const Status s = bWriteHwBulk(t.words()); Failed(s)) return s;
  }
  // A mode change ends at the full frame and overwrites regionWidth_ and regionHeight_. A caller
  // that wants to keep a smaller region must write it again, as bReconfigure() does.
  const ResolutionRow& r = row();
  return bSetModeRoi(static_cast<uint16_t>(r.width), static_cast<uint16_t>(r.height), 0, 0);
}

// --- Start, stop, format change ---

Status CTavoAV4::SensorStart() {
  const bool wide = WideSamples(*this);
  // Groups of steps take the mutex one by one. bSetSensorMode() runs between them without it,
  // since it locks for itself and ends in the speed step.
  const auto locked = [this](auto&& step) {
    std::lock_guard lock(sequenceMutex());
    return step();
  };
  const RegPair bridge[] = {
      {kPauseRegister, 50}, {kModeCode, resolution}, {kPauseRegister, 10}, {kSampleWidth, uint16_t(wide ? 1 : 0)}};
  const RegPair wake[] = {{kStandby, 0x13}, {kStreaming, 0x10}, {0x303C, 1}};
  Triples closing;
  closing.sensor(kStandby, 2)
      .sensor(0x35E5, 0x92)
      .sensor(0x35E5, 0x9A)
      .pause(0x0010)
      .sensor(kStreaming, 0x10)
      .sensor(kStandby, 0);
  // The start ends at its first failed step and answers it; the next start sends it
  // all again.
  const Status setUp = InOrder(
      [&] {
        return locked([&] {
          KOV_LOG(Debug, "%s", "ResetHW");
          // The reset comes first, and the bridge table opens with a pause before its first
          // register write.
          return InOrder([&] { return VenReq(Out(kHardwareReset), nullptr, 0); }, [&] { return WriteRegTable(bridge); },
                         [&] { return WriteSensorTable(wake); },
                         [&] { return bWriteHwBulk(Triples().sensor(tavoa::kTableA).words()); },
                         [&] { return bWriteHwBulk(Triples().sensor(tavoa::kV4Start).words()); });
        });
      },
      [&] { return bSetSensorMode(); },
      [&] {
        return locked([&] {
          return InOrder([&] { return bWriteHwBulk(Triples().sensor(tavoa::kTableB.pairs).words()); },
                         [&] { return bWriteHwBulk(closing.words()); });
        });
      });
  if (Failed(setUp)) return setUp;
  std::lock_guard lock(sequenceMutex());
  // The run writes answer the first of their failures.
  FirstFailure run;
  // In a trigger mode the counter is left alone here; bTrigger() sets it when frames are asked
  // for.
  if (triggerMode() == 0) run(FpgaWrite(kFrameCounter, kFree));
  run(FpgaWrite(kStart, 1));
  return run.status();
}

Status CTavoAV4::SensorStop() {
  std::lock_guard lock(sequenceMutex());
  FirstFailure first;
  // The counter is stopped before the sensor leaves streaming, and the sensor write goes out even
  // if the counter write failed.
  first(FpgaWrite(kFrameCounter, 0));
  first(tavoa::SensorWrite(*this, kStreaming, 0x30));
  return first.status();
}

Status CTavoAV4::bReconfigure(bool wide) {
  FirstFailure first;
  {
    std::lock_guard lock(sequenceMutex());
    first(bLegacyInit(0));
    clock::SleepMillis(10);
    first(FpgaWrite(kSampleWidth, wide ? 1 : 0));
  }
  // Called without the mutex, like speedStep() further down. The sample width register is already
  // set by then, because the mode and frame memory steps depend on the width.
  first(bSetSensorMode());
  // The mode left the full frame: the region the host reads is written again, so
  // that camera and host agree on the frame size.
  const Region r = region;
  if (!r.whole()) first(WriteRegion(r));
  {
    std::lock_guard lock(sequenceMutex());
    first(bSetFrameWords(regionWidth_, regionHeight_));
  }
  first(speedStep());
  std::lock_guard lock(sequenceMutex());
  first(bFlush());
  clock::SleepMillis(10);
  first(bLegacyInit(3));
  clock::SleepMillis(10);
  return first.status();
}

// --- Triggers ---

Status CTavoAV4::bTrigger(uint16_t count) {
  std::lock_guard lock(sequenceMutex());
  if (deviceVersion_ >= 1280) {
    // The bridge latches the long divider before the counter starts; a counter armed
    // without it would expose for another time.
    const Status latch = InOrder([&] { return FpgaWrite(kLongLatch, longDivider_ & 0xFF); },
                                 [&] { return tavoa::SensorWrite(*this, kStandby, 1); },
                                 [&] {
                                   // The standby bit is set for a millisecond and then cleared,
                                   // after the divider is in its latch.
                                   clock::SleepMillis(1);
                                   return tavoa::SensorWrite(*this, kStandby, 0);
                                 });
    if (Failed(latch)) return latch;
  }
  // Stop the counter, clear the stream, pulse the flush, then arm: in another order data of the
  // previous run could end up among the new frames. A failure on the way returns before the
  // counter is armed.
  if (const Status s = FpgaWrite(kFrameCounter, 0); Failed(s)) return s;
  clock::SleepMillis(1);
  if (const Status s = streamStop(); Failed(s)) return s;
  clock::SleepMillis(1);
  if (const Status s = FpgaWrite(kFlushPulse, 1); Failed(s)) return s;
  clock::SleepMillis(1);
  if (const Status s = FpgaWrite(kFlushPulse, 0); Failed(s)) return s;
  clock::SleepMillis(1);
  return FpgaWrite(kFrameCounter, count);
}

Status CTavoAV4::OnTriggerMode(uint8_t) {
  std::lock_guard lock(sequenceMutex());
  FirstFailure first;
  // Entering a trigger mode leaves the counter at 0 until a trigger comes; going back to video
  // lets it run freely.
  first(bTrigger(triggerMode() != 0 ? 0 : kFree));
  first(ClearAfterTriggerSwitch(*this, false));
  return first.status();
}

// --- LED, heater, cooler, fan ---

Status CTavoAV4::bSetLED(uint8_t, uint8_t state, uint16_t) { return bSetTaillight(state); }

Status CTavoAV4::bSetTaillight(uint8_t state) {
  // State 2 is refused; of the other values 1 lights the lamp and the rest switch it off.
  if (state == 2) return kNotImplemented;
  return FpgaWrite(kLed, state == 1 ? 1 : 0);
}

Status CTavoAV4::bSetHeat(uint16_t level) {
  static constexpr Heater kHeater{
      .on = kHeaterOn, .off = kHeaterOn, .value = kHeaterLevel, .levels = {350, 250, 150, 0}};
  std::lock_guard lock(sequenceMutex());
  return SetHeater(*this, kHeater, level);
}

Status CTavoAV4::bSetTEC(uint32_t on) {
  std::lock_guard lock(sequenceMutex());
  return SwitchV4Cooler(*this, on != 0, kCoolerPauses);
}

Status CTavoAV4::bSetTecTarget(int32_t target) { return WriteCoolerTarget(*this, kTecTarget, target); }

Status CTavoAV4::bSetFan(uint16_t on) {
  std::lock_guard lock(sequenceMutex());
  return SwitchV4Fan(*this, on, kCoolerPauses);
}

// --- Conversion gain, black level, temperature, flush ---

Status CTavoAV4::bSetConversionGain(uint8_t value) { return tavoa::SetConversionGain(*this, value); }

Status CTavoAV4::bSetBlackLevel(uint16_t level) {
  const bool wide = WideSamples(*this);
  std::lock_guard lock(sequenceMutex());
  // Level 10 is written as 40 for 8-bit samples, and level 160 as 10 for wide ones, so a change of
  // sample width needs the level sent again.
  return tavoa::SensorWrite(*this, kBlack, tavoa::BlackRegister(level, wide));
}

Status CTavoAV4::bGetTemperature(int16_t* tenths) {
  std::lock_guard lock(sequenceMutex());
  return ReadTemperature(*this, {.reg = kTemperature, .coldest = tavoa::kColdestReading}, tenths);
}

Status CTavoAV4::flushPulse() { return HeldFlush(*this, kFlushPulse, 1, 0); }

Status CTavoAV4::bFlush() {
  std::lock_guard lock(sequenceMutex());
  return flushPulse();
}

Status CTavoAV4::bSetDdrRealtime(uint8_t flag) {
  std::lock_guard lock(sequenceMutex());
  return SetFrameMemoryRealtime(*this, flag, bufferFrames_);
}

Status CTavoAV4::GetDeviceVersion(uint16_t* version) {
  // The answer is the version kept at open, without a read from the device.
  if (!version) return kPointer;
  *version = deviceVersion_;
  return kOk;
}

}  // namespace kov::models
