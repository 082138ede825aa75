// The TavoD driver on the first bridge: exposure, gain, speed, window and crop, the
// start, the format change, the frame counter's triggers with the long exposure,
// cooler, conversion gain, black level and temperature; and what both bridges share.
#include <algorithm>

#include "base/clock.h"
#include "base/log.h"
#include "device/stream_convert.h"
#include "models/family_common.h"
#include "models/tavod.h"
#include "models/tavod_tables.h"
#include "transport/usb_status.h"

namespace kov::models {

namespace tavod {

uint32_t RealExposure(pipeline::PlBase& pl) {
  auto real = [](auto& engine) {
    uint32_t us;
    {
      std::lock_guard lock(engine.paramLock);
      us = engine.cfg.exposure;
    }
    // The engine's lock is already released here, so PL_RealExpoTime works from the copied
    // exposure and never runs with paramLock held.
    return pipeline::PlBase::PL_RealExpoTime(engine, us);
  };
  if (const auto e = pl.engine8) return real(*e);
  if (const auto e = pl.engine16) return real(*e);
  // With no engine yet there is no exposure to ask for, so the mode's shortest one stands in.
  return pl.exposureMin;
}

}  // namespace tavod

namespace {

using namespace tavod;
using transport::FirstFailure;
using transport::kPauseRegister;
using transport::RegPair;

// Bridge registers.
constexpr uint16_t kSampleWidth = 0x0200;  // 1 wide samples, 0 8-bit
constexpr uint16_t kConversionGain = 0x0600;
constexpr uint16_t kStartGate = 0x0800;
constexpr uint16_t kFrameCounter = 0x0A00;  // 0xFFFF free-running, n frames, 0 none
constexpr uint16_t kModeCode = 0x2000;
constexpr uint16_t kTecState = 0x2700;
constexpr uint16_t kFrameLengthHigh = 0x4000;
constexpr uint16_t kFrameLengthLow = 0x5000;
constexpr uint16_t kLineWords = 0x5A00;  // the transfer counts
constexpr uint16_t kTotalLow = 0x5C00;
constexpr uint16_t kTotalHigh = 0x5E00;
constexpr uint16_t kCropWidth = 0xA200;  // in units of 4 pixels
constexpr uint16_t kCropHeight = 0xA400;
constexpr uint16_t kCropX = 0xA600;
constexpr uint16_t kCropY = 0xA800;
constexpr uint16_t kLongMode = 0xB600;
constexpr uint16_t kLongEnd = 0xB800;
constexpr uint16_t kPathPulse = 0xE600;
constexpr uint16_t kFlushPulse = 0xE800;
constexpr uint16_t kRealtime = 0xEA00;
constexpr uint16_t kStart = 0xEE00;
constexpr uint16_t kCoolerOff = 0xF000;

// The count that bTrigger writes unchanged to kFrameCounter for video.
constexpr uint16_t kFree = 0xFFFF;

constexpr UnitTraits kTraits{
    .chip = {.reg = 0xFFFF, .id = 0x1258, .pauseMs = 100, .mismatchPauseMs = 30, .limitMs = 1999},
    .trailer =
        {.bytes = 68, .inFrameBytes = true, .parsed = true, .seqOffset = 48, .stampOffset = 56, .ticksPerMicro = 100},
    .alignment = {.x = 8, .y = 2, .minWidth = 32, .minHeight = 32},
    .lineLength = 1000};

// The registers of the operations both bridges share; this one counts its transfer
// in blocks of 512 bytes.
constexpr BridgeForm kBridge{
    .temperature = 0x6000, .tecTarget = 0x2600, .lineLength = 0x8000, .fastLines = kLineFast, .blocks = {.shift = 9}};

// Returns 16 bits so that the byte fits a RegPair without a narrowing cast.
uint16_t Low(uint32_t v) { return v & 0xFF; }

}  // namespace

// The region starts as the whole frame of resolution 0. frameHeight_ copies regionHeight_, which
// works because the header declares it after that field. The unit keeps only a reference to
// kBridge, so the form must have static lifetime.
CTavoDC::CTavoDC(const char* id, Implcfg* cfg, const Model* model)
    : TavoDUnit(id, cfg, model, kTraits, kBridge),
      regionWidth_(static_cast<uint16_t>(model->resolutionRows[0].width)),
      regionHeight_(static_cast<uint16_t>(model->resolutionRows[0].height)),
      frameHeight_(regionHeight_) {}

CTavoDC::~CTavoDC() = default;

uint16_t CTavoDC::frameHeight() {
  std::lock_guard lock(sequenceMutex());
  return frameHeight_;
}

// --- Exposure, gain, speed ---

Status CTavoDC::bSetExpoTime(uint32_t micros) {
  // Needs the current lineLength and frameHeight_, hence the lock around the planning too. With a
  // line length of 1000 and 3956 rows at resolution 0 the base is 3990: 10000 us is 360 lines,
  // giving shutter 3630 in an unchanged frame, while 200000 us is 7200 lines, giving shutter 2 and
  // a frame stretched to 7202.
  std::lock_guard lock(sequenceMutex());
  const ExposureLines e = PlanExposure(micros, lineLength, FrameBase(resolution, frameHeight_));
  // Each write goes out even after one has failed; the answer is the first failure.
  FirstFailure first;
  first(sensorWrite(kShutterLow, Low(e.shutter)));
  first(sensorWrite(kShutterHigh, e.shutter >> 8 & 0x0F));
  first(FpgaWrite(kFrameLengthHigh, static_cast<uint16_t>(e.frameLength >> 16)));
  first(FpgaWrite(kFrameLengthLow, static_cast<uint16_t>(e.frameLength)));
  return first.status();
}

// Gain is coded as 4095 minus the reciprocal: 100 percent gives 0, 200 gives 4095 - 2047 = 2048,
// written as low byte 0 and high byte 8. Zero percent avoids the division and takes the top code.
// Any other value must be at least 100 for the code to stay within 0 to 4095. Both gain registers
// get the same code.
Status CTavoDC::bSetExpoGain(uint16_t percent) {
  // The quotient rounds down here; the V4 bridge's rounds up.
  const int32_t code = percent == 0 ? 4095 : 4095 - 409500 / percent;
  std::lock_guard lock(sequenceMutex());
  FirstFailure first;
  for (const uint16_t reg : {kGainA, kGainB}) {
    first(sensorWrite(reg, Low(code)));
    first(sensorWrite(reg + 1, code >> 8 & 0x0F));
  }
  return first.status();
}

// Changes only the line length. The shutter and frame length on the board were counted in the old
// one, so the exposure must be set again afterwards.
Status CTavoDC::bSetSpeed(uint16_t level) {
  const bool wide = WideSamples(*this);
  const bool fast = FastLink(modelRecord());
  std::lock_guard lock(sequenceMutex());
  return writeLineLength(level, wide, fast);
}

// --- Window, crop, transfer counts ---

Status CTavoDC::bSetModeRoi(uint16_t width, uint16_t height, uint16_t x, uint16_t y) {
  const bool wide = WideSamples(*this);
  {
    std::lock_guard lock(sequenceMutex());
    // The region is kept for bReconfigure, which programs it again, and frameHeight_ is the base
    // of the next exposure plan. The fields are set before the writes, so they hold the new region
    // even if a write fails.
    regionWidth_ = width;
    regionHeight_ = height;
    regionX_ = x;
    regionY_ = y;
    frameHeight_ = height;
    // At resolution 2, y = 100 becomes sensor row 100 * 2 + 51 = 251. The row goes out as a low
    // byte and four high bits.
    const uint32_t ys = uint32_t{y} * LineFactor(resolution) + kFirstRow;
    // The binned resolution counts its rows twice.
    const uint32_t rows = resolution == 2 ? 2u * height : height;
    const RegPair sensor[] = {{kStartRowLow, Low(ys)},
                              {kStartRowHigh, static_cast<uint16_t>(ys >> 8 & 0x0F)},
                              {kRowsLow, Low(rows)},
                              {kRowsHigh, static_cast<uint16_t>(rows >> 8 & 0x0F)}};
    const CropOrigin o = Crop(kCrop, resolution);
    const BlockCount b = blocks(width, height, wide);
    // The sensor's start row already carries y, so the bridge's crop row is fixed per resolution
    // and only x moves the crop: x = 8 at resolution 0 gives (8 + 72) >> 2 = 20. The transfer
    // counts change while the flush pulse is raised.
    const RegPair bridge[] = {{kCropWidth, static_cast<uint16_t>(width >> 2)},
                              {kCropHeight, height},
                              {kCropX, static_cast<uint16_t>((x + o.x) >> 2)},
                              {kCropY, o.y},
                              {kFlushPulse, 1},
                              {kLineWords, b.lineWord},
                              {kTotalLow, static_cast<uint16_t>(b.total)},
                              {kTotalHigh, static_cast<uint16_t>(b.total >> 16)},
                              {kFlushPulse, 0}};
    if (const Status s =
            transport::InOrder([&] { return WriteSensorReg8Table(sensor); }, [&] { return WriteRegTable(bridge); });
        Failed(s)) {
      // The flush pulse is never left raised.
      FpgaWrite(kFlushPulse, 0);
      return s;
    }
  }
  // The lock is released by now because the speed step calls back into the pipeline front. In a
  // trigger mode the frame counter is left for the next trigger.
  if (triggerMode() == 0)
    if (const Status s = bTrigger(kFree); Failed(s)) return s;
  // The speed step re-sends the line length and then the exposure for the new frame.
  return SpeedAgain();
}

// --- Start, stop, format change ---

Status CTavoDC::SensorStart() {
  const bool wide = WideSamples(*this);
  const bool high = HighConversionGain(*this);
  {
    std::lock_guard lock(sequenceMutex());
    if (const Status s = WriteSensorReg8Table(kStart1); Failed(s)) return s;
    if (const Status s = WriteSensorReg8Table(kStart2); Failed(s)) return s;
    // Resolutions 2 to 4 are sent as their own number, all others as 0.
    const uint16_t mode = resolution >= 2 && resolution <= 4 ? resolution : 0;
    FpgaWrite(kModeCode, mode);
    const RegisterTable& table = resolution == 3 ? kModeN3 : resolution == 4 ? kModeN4 : kModeW;
    WriteSensorReg8Table(table.pairs);
  }
  // The start programs the whole frame of the resolution, dropping an earlier region. It runs
  // between the two locked blocks because bSetModeRoi ends with the speed step.
  const ResolutionRow& r = row();
  bSetModeRoi(static_cast<uint16_t>(r.width), static_cast<uint16_t>(r.height), 0, 0);
  std::lock_guard lock(sequenceMutex());
  FpgaWrite(kSampleWidth, wide ? 1 : 0);
  FpgaWrite(kConversionGain, high ? 1 : 0);
  // Must follow the mode table: table W writes the same registers with the low-gain values and
  // would undo high gain. Resolutions 3 and 4 skip it, which keeps their own value in 0x03DE.
  if (resolution <= 2)
    if (const Status s = WriteSensorReg8Table(high ? kGainHigh : kGainLow); Failed(s)) return s;
  // The run writes answer the first of their failures.
  FirstFailure run;
  run(FpgaWrite(kStartGate, 0));
  run(sensorWrite(kSensorMode, 0x04));
  run(FpgaWrite(kStart, 1));
  clock::SleepMillis(10);
  // bTrigger locks sequenceMutex() again while it is held here, so that mutex has to be recursive.
  if (triggerMode() == 0) run(bTrigger(kFree));
  return run.status();
}

Status CTavoDC::SensorStop() {
  std::lock_guard lock(sequenceMutex());
  // The frame counter stops before the sensor goes to standby, and a failed write does not keep
  // the later steps from running.
  FirstFailure first;
  first(FpgaWrite(kFrameCounter, 0));
  first(sensorWrite(kSensorMode, 1));
  // Every stream stop switches the fan, and with it the cooler, off.
  first(bSetFan(0));
  return first.status();
}

Status CTavoDC::bReconfigure(bool wide) {
  // Stops the frames before the sample width changes; a count of 0 also ends a pending long
  // exposure.
  bTrigger(0);
  uint16_t w, h, x, y;
  {
    std::lock_guard lock(sequenceMutex());
    FpgaWrite(kSampleWidth, wide ? 1 : 0);
    w = regionWidth_, h = regionHeight_, x = regionX_, y = regionY_;
  }
  // bSetModeRoi asks WideSamples itself for the transfer counts, so the stored format must already
  // agree with the flag passed in.
  const Status mode = bSetModeRoi(w, h, x, y);
  if (triggerMode() != 0) return mode;
  return bTrigger(kFree);
}

// --- Triggers ---

Status CTavoDC::bTrigger(uint16_t count) {
  // The exposure is asked before the sequence takes the device, since the pipeline
  // holds its own lock over device calls.
  const bool single = count == 1;
  const bool longExposure = longSingleExposure(count);
  std::lock_guard lock(sequenceMutex());
  // Any failed step returns at once, so longPending_ is set only when the whole long sequence went
  // out.
  if (longExposure) {
    if (const Status s = sensorWrite(kReadout, 0xA1); Failed(s)) return s;
    const RegPair arm[] = {{kPathPulse, 0},    {kFrameCounter, 0},  {kFrameCounter, 1}, {kPauseRegister, 10},
                           {kFrameCounter, 0}, {kPauseRegister, 1}, {kPathPulse, 1}};
    if (const Status s = WriteRegTable(arm); Failed(s)) return s;
    if (const Status s = streamStop(); Failed(s)) return s;
    clock::SleepMillis(1);
    if (const Status s = sensorWrite(kReadout, 0xA5); Failed(s)) return s;
    const RegPair open[] = {{kLongMode, 1},      {kFlushPulse, 1},   {kPauseRegister, 1}, {kFlushPulse, 0},
                            {kPauseRegister, 1}, {kFrameCounter, 1}, {kPauseRegister, 10}};
    if (const Status s = WriteRegTable(open); Failed(s)) return s;
    if (const Status s = sensorWrite(kSensorMode, 0x06); Failed(s)) return s;
    clock::SleepMillis(10);
    if (const Status s = FpgaWrite(kLongMode, 1); Failed(s)) return s;
    // The next trigger that takes the normal path sends the end pulse. Another long trigger does
    // not read the flag and leaves it set.
    longPending_ = true;
    return kOk;
  }
  // A single frame always ends with the end-of-long-exposure pulse.
  if (single) longPending_ = true;
  // The normal path first undoes the long exposure's settings, then stops the counter and flushes
  // the path, and only then writes the new count.
  if (const Status s = FpgaWrite(kLongMode, 0); Failed(s)) return s;
  if (const Status s = sensorWrite(kReadout, 0xA1); Failed(s)) return s;
  if (const Status s = sensorWrite(kSensorMode, 0x04); Failed(s)) return s;
  if (const Status s = FpgaWrite(kFrameCounter, 0); Failed(s)) return s;
  clock::SleepMillis(1);
  if (const Status s = streamStop(); Failed(s)) return s;
  const RegPair flush[] = {
      {kPauseRegister, 1}, {kFlushPulse, 1}, {kPauseRegister, 1}, {kFlushPulse, 0}, {kPauseRegister, 1}};
  if (const Status s = WriteRegTable(flush); Failed(s)) return s;
  if (const Status s = FpgaWrite(kFrameCounter, count); Failed(s)) return s;
  if (longPending_) {
    if (const Status s = FpgaWrite(kLongEnd, 1); Failed(s)) return s;
    if (const Status s = FpgaWrite(kLongEnd, 0); Failed(s)) return s;
  }
  // Cleared only after both pulse writes succeed, so after a failure the next normal trigger sends
  // the pulse again.
  longPending_ = false;
  return kOk;
}

// --- Cooler, conversion gain, flush ---

Status CTavoDC::bSetTEC(uint32_t on) {
  static constexpr CoolerSwitch kCooler{.power = kTecState, .on = kCoolerOnB000, .off = kCoolerOff};
  std::lock_guard lock(sequenceMutex());
  return SwitchCooler(*this, kCooler, on != 0);
}

Status CTavoDC::bSetConversionGain(uint8_t value) {
  std::lock_guard lock(sequenceMutex());
  FirstFailure first;
  first(FpgaWrite(kConversionGain, value));
  // The bridge register takes the value as it is, while the sensor table only distinguishes zero
  // from nonzero. Above resolution 2 the mode table's own gain rows stay.
  if (resolution <= 2) first(WriteSensorReg8Table(value != 0 ? kGainHigh : kGainLow));
  return first.status();
}

Status CTavoDC::bFlush() {
  // The window and trigger sequences drive the same flush register, so the lock keeps their pulses
  // from interleaving with this one.
  std::lock_guard lock(sequenceMutex());
  return HeldFlush(*this, kFlushPulse, 1, 0);
}

// A single write that uses no stored state, so it takes no sequence lock.
Status CTavoDC::bSetDdrRealtime(uint8_t flag) { return FpgaWrite(kRealtime, flag); }

}  // namespace kov::models
