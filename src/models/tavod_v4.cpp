// The TavoD driver on the V4 bridge: exposure, gain, frame memory and speed, window
// and crop, the start, the format change, the frame counter's triggers, still
// capture at another resolution, heater, cooler, fan and temperature.
#include <algorithm>

#include "base/clock.h"
#include "base/log.h"
#include "models/family_common.h"
#include "models/tavoa_common.h"
#include "models/tavod.h"
#include "models/tavod_tables.h"
#include "models/v4_bridge.h"
#include "models/v4_memory.h"
#include "transport/device_caps.h"
#include "transport/usb_status.h"

namespace kov::models {
namespace {

using namespace v4bridge;
using namespace tavod;
using transport::FirstFailure;
using transport::kPauseRegister;
using transport::RegPair;

// The bridge's other registers.
constexpr uint16_t kSensorGate = 0x1000;  // 1 while the still's mode is loaded, 4 after
constexpr uint16_t kLongGate = 0x1F03;
constexpr uint16_t kLineWords = 0x5A00;
constexpr uint16_t kTotalWords = 0x5C00;
constexpr uint16_t kOpenVersionReg = 0xFE00;

constexpr uint8_t kFeatureLevel = 0x10;  // vendor request: one byte IN

constexpr uint32_t kTrailerBytes = 68;
// The tallest transfer: rows rounded up to a multiple of 4 by the alignment.
constexpr uint32_t kRowSlack = 3;

constexpr UnitTraits kTraits{
    .chip = {.reg = 0xFF00, .id = 0x269A, .pauseMs = 100, .mismatchPauseMs = 0, .limitMs = 1999},
    .trailer = {.bytes = kTrailerBytes,
                .inFrameBytes = true,
                .parsed = true,
                .seqOffset = 48,
                .stampOffset = 56,
                .ticksPerMicro = 100},
    .alignment = {.x = 16, .y = 4, .minWidth = 256, .minHeight = 32},
    .lineLength = 690};

// The registers of the operations both bridges share; this one counts its transfer
// in blocks of 1 KiB.
constexpr BridgeForm kBridge{.temperature = 0x4000,
                             .tecTarget = 0x4300,
                             .lineLength = 0x0700,
                             .fastLines = kLineFastV4,
                             .blocks = {.shift = 10}};

// Sensor registers as the bridge's sensor-port entries, and bridge registers, in one
// triple table.
class Entries {
 public:
  Entries& sensor(uint16_t reg, uint32_t value) {
    const RegPair p = SensorPort(reg, value);
    triples_.bridge(p.reg, p.value);
    return *this;
  }
  Entries& sensor(std::span<const RegPair> table) {
    for (const RegPair& p : table) sensor(p.reg, p.value);
    return *this;
  }
  Entries& bridge(uint16_t reg, uint32_t value) {
    triples_.bridge(reg, value);
    return *this;
  }
  Entries& bridge(std::span<const RegPair> pairs) {
    triples_.bridge(pairs);
    return *this;
  }
  std::span<const uint16_t> triples() const { return triples_.words(); }

 private:
  Triples triples_;
};

}  // namespace

CTavoDCV4::CTavoDCV4(const char* id, Implcfg* cfg, const Model* model)
    : TavoDUnit(id, cfg, model, kTraits, kBridge),
      CIoUsb(*this, kIoClock, true),
      regionWidth_(model->resolutionRows[0].width),
      frameHeight_(model->resolutionRows[0].height) {}

CTavoDCV4::~CTavoDCV4() = default;

uint16_t CTavoDCV4::bufferFrames() {
  std::lock_guard lock(sequenceMutex());
  return bufferFrames_;
}
uint32_t CTavoDCV4::regionWidth() {
  std::lock_guard lock(sequenceMutex());
  return regionWidth_;
}
uint32_t CTavoDCV4::frameHeight() {
  std::lock_guard lock(sequenceMutex());
  return frameHeight_;
}

size_t CTavoDCV4::LargestFrameBytes() {
  const Model& m = modelRecord();
  return (size_t{m.maxWidth} * (m.maxHeight + kRowSlack)) * 2 + kTrailerBytes;
}

Status CTavoDCV4::AfterOpen() {
  uint8_t level = 0;
  VenReq(transport::In(kFeatureLevel), &level, 1);
  linkByte = level;
  uint16_t version = deviceVersion_;
  const Status s = ReadReg(kOpenVersionReg, version);
  deviceVersion_ = version;
  return s;
}

uint64_t CTavoDCV4::GetCaps() { return CameraUnit::GetCaps() | transport::device_caps::kReload; }

// --- Exposure, gain, speed ---

Status CTavoDCV4::bSetExpoTime(uint32_t micros) {
  std::lock_guard lock(sequenceMutex());
  const ExposureLines e = PlanExposure(micros, lineLength, FrameBase(resolution, frameHeight_));
  Entries t;
  t.sensor(kShutterLow, e.shutter & 0xFF)
      .sensor(kShutterHigh, e.shutter >> 8 & 0xFF)
      .bridge(kFrameLengthHigh, e.frameLength >> 16)
      .bridge(kFrameLengthLow, e.frameLength & 0xFFFF);
  return bWriteHwBulk(t.triples());
}

Status CTavoDCV4::bSetExpoGain(uint16_t percent) {
  // The quotient rounds up here: the code is truncated after the subtraction.
  const auto code = percent == 0 ? 4095 : static_cast<int32_t>(4095.0 - 409500.0 / percent);
  Entries t;
  t.sensor(kGainA, code & 0xFF)
      .sensor(kGainA + 1, code >> 8 & 0x0F)
      .sensor(kGainB, code & 0xFF)
      .sensor(kGainB + 1, code >> 8 & 0x0F);
  std::lock_guard lock(sequenceMutex());
  return bWriteHwBulk(t.triples());
}

Status CTavoDCV4::bSetSpeed(uint16_t level) {
  const bool wide = WideSamples(*this);
  const bool fast = FastLink(modelRecord());
  std::lock_guard lock(sequenceMutex());
  FirstFailure first;
  // The frame memory holds as many slots of the region as fit.
  const uint32_t width = regionWidth_ & 0xFFFF;
  const FrameMemory memory = LayFrameMemory(width * frameHeight_ << (wide ? 1 : 0), realtime != 0);
  bufferFrames_ = static_cast<uint16_t>(memory.frames);
  first(bWriteHwBulk(Entries().bridge(memory.writes).triples()));
  // The frame's total goes out in 16 bits only.
  const BlockCount b = blocks(width, frameHeight_, wide);
  first(FpgaWrite(kLineWords, b.lineWord));
  first(FpgaWrite(kTotalWords, static_cast<uint16_t>(b.total)));
  first(writeLineLength(level, wide, fast));
  return first.status();
}

// --- Window, crop, mode ---

Status CTavoDCV4::bSetModeRoi(uint16_t width, uint16_t height, uint16_t x, uint16_t y) {
  FirstFailure first;
  {
    std::lock_guard lock(sequenceMutex());
    const uint32_t ys = uint32_t{y} * LineFactor(resolution) + kFirstRow;
    // The sensor reads a few rows more than the bridge keeps; the binned resolution
    // counts its rows twice.
    uint32_t rows;
    switch (resolution) {
      case 2: rows = (2u * height + 4) & ~1u; break;
      case 3:
      case 4: rows = height + 2u; break;
      default: rows = height + 4u; break;
    }
    const CropOrigin o = Crop(kCropV4, resolution);
    Entries t;
    t.sensor(kStartRowLow, ys & 0xFF)
        .sensor(kStartRowHigh, ys >> 8 & 0x0F)
        .sensor(kRowsLow, rows & 0xFF)
        .sensor(kRowsHigh, rows >> 8 & 0x0F)
        .bridge(kCropWidth, width >> 2)
        .bridge(kCropHeight, height)
        .bridge(kCropX, (x + o.x) >> 2)
        .bridge(kCropY, o.y);
    first(bWriteHwBulk(t.triples()));
    regionWidth_ = width;
    frameHeight_ = height;
  }
  // The speed step re-sends the frame memory, the line length and then the exposure.
  first(SpeedAgain());
  return first.status();
}

Status CTavoDCV4::bSetSensorMode() {
  FirstFailure first;
  {
    std::lock_guard lock(sequenceMutex());
    const RegisterTable& table = resolution == 3 ? kModeN3V4 : resolution == 4 ? kModeN4V4 : kModeW;
    Entries t;
    t.sensor(table.pairs).bridge(kModeCode, resolution);
    first(bWriteHwBulk(t.triples()));
  }
  const ResolutionRow& r = row();
  first(bSetModeRoi(static_cast<uint16_t>(r.width), static_cast<uint16_t>(r.height), 0, 0));
  first(CallExpoBoth());
  return first.status();
}

Status CTavoDCV4::writeConversionGain(bool high) {
  std::lock_guard lock(sequenceMutex());
  if (resolution > 2) return kOk;
  return bWriteHwBulk(Entries().sensor(high ? kGainHigh : kGainLow).triples());
}

// --- Start, stop, format change ---

Status CTavoDCV4::SensorStart() {
  const bool wide = WideSamples(*this);
  // Every request goes out; the first failure is the answer.
  FirstFailure first;
  {
    std::lock_guard lock(sequenceMutex());
    first(bWriteHwBulk(Entries().sensor(kStart2).triples()));
    first(FpgaWrite(kSampleWidth, wide ? 1 : 0));
  }
  first(bSetSensorMode());
  first(writeConversionGain(HighConversionGain(*this)));
  // The frame counter and the start register follow in bPreStart.
  std::lock_guard lock(sequenceMutex());
  first(WriteSensorReg8(kSensorMode, 0x04));
  return first.status();
}

Status CTavoDCV4::bPreStart() {
  std::lock_guard lock(sequenceMutex());
  if (const Status s = FpgaWrite(kFrameCounter, triggerMode() == 0 ? kFree : 0); Failed(s)) return s;
  return FpgaWrite(kStart, 1);
}

Status CTavoDCV4::SensorStop() {
  std::lock_guard lock(sequenceMutex());
  const Status s = FpgaWrite(kFrameCounter, 0);
  clock::SleepMillis(10);
  return s;
}

Status CTavoDCV4::bReconfigure(bool) {
  const bool wide = WideSamples(*this);
  FirstFailure first;
  {
    std::lock_guard lock(sequenceMutex());
    first(FpgaWrite(kFlushPulse, 1));
    clock::SleepMillis(1);
    first(streamStop());
    clock::SleepMillis(1);
    first(FpgaWrite(kSampleWidth, wide ? 1 : 0));
  }
  // The frame memory and the transfer counts follow the new sample width.
  first(SpeedAgain());
  std::lock_guard lock(sequenceMutex());
  first(FpgaWrite(kFlushPulse, 0));
  return first.status();
}

// --- Triggers ---

Status CTavoDCV4::bTrigger(uint16_t count) {
  // The exposure is asked before the sequence takes the device, since the pipeline
  // holds its own lock over device calls.
  const bool longExposure = longSingleExposure(count);
  std::lock_guard lock(sequenceMutex());
  const RegPair normal = SensorPort(kReadout, 0xA1), run = SensorPort(kSensorMode, 0x04);
  if (longExposure) {
    const RegPair arm[] = {normal,
                           run,
                           {kFrameCounter, 0},
                           {kFrameCounter, 1},
                           {kPauseRegister, 10},
                           {kFrameCounter, 0},
                           SensorPort(kReadout, 0xA5),
                           {kLongGate, 1},
                           {kPauseRegister, 1}};
    if (const Status s = WriteRegTable(arm); Failed(s)) return s;
    if (const Status s = CUsb::bFlush(); Failed(s)) return s;
    const RegPair open[] = {{kPauseRegister, 10},          {kFrameCounter, 1},   {kPauseRegister, 1},
                            SensorPort(kSensorMode, 0x06), {kPauseRegister, 10}, {kLongGate, 1}};
    return WriteRegTable(open);
  }
  const RegPair stop[] = {{kLongGate, 0}, normal, run, {kFrameCounter, 0}, {kPauseRegister, 1}};
  if (const Status s = WriteRegTable(stop); Failed(s)) return s;
  if (const Status s = CUsb::bFlush(); Failed(s)) return s;
  clock::SleepMillis(10);
  return FpgaWrite(kFrameCounter, count);
}

// --- Stills ---

Status CTavoDCV4::SwitchStill(uint32_t still, bool, bool) {
  // Every request goes out, so that the counter runs again; the first failure is the
  // answer.
  FirstFailure first;
  {
    std::lock_guard lock(sequenceMutex());
    resolution = static_cast<uint8_t>(still);
    first(FpgaWrite(kFrameCounter, 0));
    first(FpgaWrite(kSensorGate, 1));
  }
  first(bSetSensorMode());
  KOV_LOG(Debug, "%s", "CallExpoGain");
  if (engine8 || engine16) first(ExpoGain(tavoa::CurrentGain(*this), true));
  first(writeConversionGain(HighConversionGain(*this)));
  std::lock_guard lock(sequenceMutex());
  const RegPair run[] = {{kSensorGate, 4}, {kPauseRegister, 10}, {kFrameCounter, kFree}};
  first(WriteRegTable(run));
  return first.status();
}

// --- Heater, cooler, fan ---

Status CTavoDCV4::bSetHeat(uint16_t level) {
  static constexpr Heater kHeater{
      .on = kHeaterOn, .off = kHeaterOn, .value = kHeaterLevel, .levels = {350, 250, 150, 0}};
  std::lock_guard lock(sequenceMutex());
  return SetHeater(*this, kHeater, level);
}

// The cooler and fan switch without pauses.
Status CTavoDCV4::bSetTEC(uint32_t on) {
  std::lock_guard lock(sequenceMutex());
  return SwitchV4Cooler(*this, on != 0, {});
}

Status CTavoDCV4::bSetFan(uint16_t on) {
  std::lock_guard lock(sequenceMutex());
  return SwitchV4Fan(*this, on, {});
}

// --- Conversion gain, frame memory ---

Status CTavoDCV4::bSetConversionGain(uint8_t value) { return writeConversionGain(value != 0); }

Status CTavoDCV4::bSetDdrRealtime(uint8_t flag) {
  std::lock_guard lock(sequenceMutex());
  return SetFrameMemoryRealtime(*this, flag, bufferFrames_);
}

}  // namespace kov::models
