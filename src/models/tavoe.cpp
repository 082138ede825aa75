// The TavoE drivers: exposure, gain, speed, window and mode tables, triggering,
// cooling, heater and temperature on both board generations, the V4 board's frame
// memory and indicator, and the GPS model's probe and trailer.
//
// A sequence whose writes all go out answers the first of them that failed (else
// the status named for it), so that a failed cooler or heater write is not reported
// as done.
#include "models/tavoe.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "base/clock.h"
#include "base/log.h"
#include "models/gps_trailer.h"
#include "models/tavoe_tables.h"
#include "models/v4_memory.h"

namespace kov::models {

using tavoe::SensorWrite;
using transport::Out;
using transport::RegPair;

namespace {

using bridge::kFrameCountRun;
using bridge::Pause;
using transport::FirstFailure;

// In ticks per microsecond. Line lengths count these ticks, so a line of 1200 lasts 1200 / 72,
// about 16.7 microseconds.
constexpr uint32_t kClockMHz = 72;              // pixel clock of the line length
// In ticks of the same clock: 21,600,000 / 72 is 300,000 microseconds, so a frame of 300 ms gives
// a period value of 0.
constexpr uint64_t kPeriodOffset = 21'600'000;  // subtracted from the frame period value
constexpr uint32_t kMaxFrameLines = 0xFFFFFFFD;
// Falls between 199 percent (code 2038) and 200 percent (code 2048), so GainRange leaves its
// lowest range at 200 percent.
constexpr uint16_t kMidGainCode = 2043;
// Both exposure limits are in microseconds, 5 s and 200 ms. The trigger code compares with
// "greater than", so an exposure of exactly 5 s still takes the middle path.
constexpr uint32_t kLongExposure = 5'000'000;
constexpr uint32_t kShortExposure = 200'000;
constexpr uint16_t kStillVersion = 0x500;      // colour V4 boards from here on flush around a change
constexpr uint16_t kTaillightVersion = 0x420;  // V4 boards from here on have a taillight

constexpr TrailerForm kTrailer{
    .bytes = 68, .inFrameBytes = true, .parsed = true, .seqOffset = 48, .stampOffset = 56, .ticksPerMicro = 180};
// Has the same field offsets and tick rate as kTrailer and differs only in length, so sequence
// number and time stamp are parsed alike with or without a receiver.
constexpr TrailerForm kGpsTrailer{.bytes = kGpsTrailerBytes,
                                  .inFrameBytes = true,
                                  .parsed = true,
                                  .seqOffset = 48,
                                  .stampOffset = 56,
                                  .ticksPerMicro = 180};
// The x step of 16 matters to the V4 WriteMode, which sends the sensor's left edge in units of 16
// pixels and would drop any remainder.
constexpr RegionAlignment kAlignment{.x = 16, .y = 4, .minWidth = 96, .minHeight = 32, .fullResolutionOnly = false};

// The two generations differ here only in the register that holds the chip id. The line length is
// a starting value until the first bSetSpeed replaces it.
constexpr UnitTraits kTraits1{.chip = {.reg = 0xFFFF, .id = 0x1291, .pauseMs = 100, .mismatchPauseMs = 30},
                              .trailer = kTrailer,
                              .alignment = kAlignment,
                              .lineLength = 1200};
constexpr UnitTraits kTraitsV4{.chip = {.reg = 0xFF00, .id = 0x1291, .pauseMs = 100, .mismatchPauseMs = 30},
                               .trailer = kTrailer,
                               .alignment = kAlignment,
                               .lineLength = 1200};

// First-generation bridge registers beyond the shared map.
namespace g1 {
using namespace bridge::g1;
constexpr uint16_t kStart1 = 0xBD00, kStart2 = 0xBF00;
}  // namespace g1

// V4 bridge registers beyond the shared map.
namespace v4 {
using namespace bridge::v4;
constexpr uint16_t kStart2 = 0x1F04;
constexpr uint16_t kStart1 = 0x1F09;
// The 32-bit shutter line, split into two halves. Only the mono V4 board gets it.
constexpr uint16_t kShutterHigh = 0x1F75, kShutterLow = 0x1F76;
constexpr uint16_t kLineBlocks = 0x5A00, kFrameBlocksLow = 0x5C00, kFrameBlocksHigh = 0x5E00;
constexpr uint16_t kGps = 0x6F00;
constexpr uint16_t kFlushBracket = 0xB200;
constexpr uint16_t kVersion = 0xFEFF;
constexpr uint16_t kNoGps = 0x9999;  // the probe's answer on a board without a receiver
}  // namespace v4

// The V4 board's fourth heater level is 50; its cooler takes no pauses.
constexpr bridge::V4Board kBoardV4{.versionReg = v4::kVersion, .heat = {350, 250, 150, 50}, .cooler = {}};

// Sensor registers (page, register).
constexpr uint8_t kShs0 = 0x18;  // and 0x19
// Two low/high pairs that take the same 12-bit gain code; gainWrites fills both.
constexpr uint8_t kGain0 = 0x30, kGain1 = 0x31, kGain2 = 0x32, kGain3 = 0x33;
constexpr uint8_t kConversionGain = 0x2F, kGainRange = 0x4F;
constexpr uint8_t kBlack0 = 0x42, kBlack1 = 0x43, kBlack2 = 0x44, kBlack3 = 0x45;
constexpr uint8_t kVStart0 = 0x08, kVStart1 = 0x09, kVSize0 = 0x0A, kVSize1 = 0x0B;

// High full well: page 6 register 0x7F.
constexpr RegPair HighFullWell(bool on) { return SensorWrite(6, 0x7F, on ? 0x22 : 0x00); }

// Sent in order by SensorStart, with the bridge's two start registers last. The leading pause is
// part of this table, while the V4 table has none because its SensorStart sleeps before sending
// it.
constexpr RegPair kStartTable1[] = {Pause(100),         {0x1000, 0x4200}, {0x1000, 0x4300}, {0x1000, 0x4400},
                                    {0x1000, 0x4500},   {0x1001, 0xEE01}, {0x1000, 0x0004}, {0x1000, 0x0310},
                                    {0x1000, 0x0701},   {0x1000, 0x5108}, {0x1001, 0x1300}, {g1::kStart1, 0},
                                    {g1::kStart2, 0xEE}};
constexpr RegPair kStartTableV4[] = {{0x1000, 0x4200}, {0x1000, 0x4300}, {0x1000, 0x4400}, {0x1000, 0x4500},
                                     {0x1001, 0xEE01}, {0x1000, 0x0004}, {0x1000, 0x0310}, {0x1000, 0x0701},
                                     {0x1000, 0x5108}, {0x1001, 0x1300}, {v4::kStart1, 0}, {v4::kStart2, 0xEE}};

// The vertical window writes of a resolution: start row v and height h + 40.
void VerticalWindow(std::vector<RegPair>& out, uint32_t v, uint32_t h) {
  // The size register gets 40 rows more than the window. A height of 1080 gives 1120, or 0x460,
  // which goes out as 0x60 and 0x04; the high bytes keep 6 bits, so start and size are limited to
  // 14 bits.
  const uint32_t size = h + 40;
  out.push_back(SensorWrite(0, kVStart0, static_cast<uint8_t>(v & 0xFF)));
  out.push_back(SensorWrite(0, kVStart1, static_cast<uint8_t>(v >> 8 & 0x3F)));
  out.push_back(SensorWrite(0, kVSize0, static_cast<uint8_t>(size & 0xFF)));
  out.push_back(SensorWrite(0, kVSize1, static_cast<uint8_t>(size >> 8 & 0x3F)));
}

// The first sensor row of a window's top at a resolution.
uint32_t VerticalStart(uint8_t resolution, uint32_t y) { return bridge::FirstSensorRow(resolution, y, {25, 25, 27}); }

}  // namespace

// --- Arithmetic ---

namespace tavoe {

ExposurePlan PlanExposure(uint32_t micros, uint32_t lineLength, uint32_t modeHeight, bool oneLineSteps) {
  uint64_t lines = 0;
  // Guards the division. With a zero line length the exposure stays at 0 lines and is raised to
  // one step below.
  if (lineLength != 0) {
    // Adding half a line length rounds to the nearest line. The product is taken in 64 bits
    // because micros * 72 passes 32 bits at about 60 seconds.
    const uint64_t q = (uint64_t{micros} * kClockMHz + lineLength / 2) / lineLength;
    lines = q > UINT32_MAX ? 0 : q;
  }
  // The shortest frame is the mode height plus 56 lines, whatever the exposure.
  const uint64_t base = uint64_t{modeHeight} + 56;
  ExposurePlan p;
  // The exposure is at least one step, and the frame stays at least one step longer than the
  // exposure.
  const uint64_t step = oneLineSteps ? 1 : 2;
  const uint64_t n = std::max<uint64_t>(lines, step);
  // The shutter starts where the exposure fits into the frame; a longer exposure
  // stretches the frame instead.
  if (n + step < base) {
    p.frame = static_cast<uint32_t>(base);
    p.shutter = static_cast<uint32_t>(base - n);
    // With two-line steps the sensor's shs counts pairs of lines, hence the half; shutter stays in
    // single lines for the mono V4 board's own registers.
    p.shs = static_cast<uint32_t>(oneLineSteps ? base - n : (base - n) / 2);
  } else {
    // The cap keeps the frame length within 32 bits for exposures of extreme line counts.
    p.frame = static_cast<uint32_t>(std::min<uint64_t>(n + step, kMaxFrameLines));
    p.shutter = 1;
    p.shs = 1;
  }
  // Below the offset the value wraps, as the bridge expects.
  p.period = uint64_t{lineLength} * p.frame - kPeriodOffset;
  return p;
}

// The code follows 4095 * (1 - 100 / percent): 100 percent gives 0, 200 gives 2048 and 400 gives
// 3072. The result lies in 0 to 4095 for percent of 100 and up, which is the range the callers'
// 12-bit split relies on. Zero is taken out first, as it cannot be divided by, and gives the
// highest code.
uint16_t GainCode(uint16_t percent) {
  if (percent == 0) return 4095;
  return static_cast<uint16_t>(4095 - 409500 / int32_t{percent});
}

uint8_t GainRange(uint16_t code) { return code < kMidGainCode ? 0x00 : code < kHighGainCode ? 0x02 : 0x04; }

// One register holds two settings: bit 0 is the conversion gain and bit 4 follows the gain code.
// Whoever changes one of them has to rebuild the byte with the other, so both gainWrites and
// bSetConversionGain go through here.
uint8_t ConversionGainByte(bool high, uint16_t code) {
  return static_cast<uint8_t>((high ? 0x01 : 0x00) | (code >= kHighGainCode ? 0x10 : 0x00));
}

// Line length in clock ticks before the speed level is applied. Low noise counts only for wide
// samples at resolution 0 on a fast link, where it doubles 2500 to 5000.
uint32_t BaseLineLength(uint8_t resolution, bool fastLink, bool wide, bool lowNoise) {
  if (!fastLink) {
    // Rows are resolutions and columns are narrow and wide samples; on a slow link a wide line
    // takes exactly twice as long. Resolutions above 2 share the last row.
    constexpr uint32_t kSlow[3][2] = {{14400, 28800}, {4712, 9424}, {2952, 5904}};
    return kSlow[std::min<uint8_t>(resolution, 2)][wide ? 1 : 0];
  }
  switch (resolution) {
    case 0: return wide ? (lowNoise ? 5000 : 2500) : 1200;
    case 1: return wide ? 1200 : 906;
    default: return wide ? 790 : 454;
  }
}

// Builds the V4 board's frame memory and transfer size writes. The number of frames the memory
// holds comes back through ddrFrames, so the caller's copy always matches the layout in the
// returned writes.
std::vector<RegPair> FrameSizeWrites(uint32_t width, uint32_t height, bool w, bool gps, bool realtime,
                                     uint16_t& ddrFrames) {
  const uint32_t pixels = width * height;
  const FrameMemory memory = LayFrameMemory(pixels * (w ? 2 : 1), realtime, true);
  ddrFrames = static_cast<uint16_t>(memory.frames);
  // The line-block registers count the frame with its trailer in 1 KiB blocks and
  // 16-byte units of the rest; the GPS trailer is longer.
  uint32_t rem, kib;
  if (w) {
    // The sums count pixels here, so 32 pixels stand for 64 bytes; shifting by 3 gives 16-byte
    // units and by 9 gives KiB. 1920 x 1080 without GPS gives a rest of 4 units and 4050 KiB.
    rem = ((pixels + (gps ? 64 : 32)) >> 3) & 63;
    kib = (pixels + 32) >> 9;
  } else {
    // The same in bytes: 1920 x 1080 plus 64 is 2,073,664 bytes, which is 2025 KiB and a rest of
    // 64 bytes, or 4 units.
    rem = ((pixels + (gps ? 128 : 64)) >> 4) & 63;
    kib = (pixels + 64) >> 10;
  }
  std::vector<RegPair> writes(memory.writes.begin(), memory.writes.end());
  writes.insert(writes.end(), {{v4::kLineBlocks, static_cast<uint16_t>(rem)},
                               {v4::kFrameBlocksLow, static_cast<uint16_t>(kib)},
                               {v4::kFrameBlocksHigh, static_cast<uint16_t>(kib >> 16)}});
  return writes;
}

}  // namespace tavoe

// --- What both generations share ---

template <class Unit>
bool TavoEUnit<Unit>::oneLineSteps() const {
  // Must agree with the unit of the sensor's shs in the loaded mode table, since PlanExposure
  // halves shs when this is false.
  const uint8_t r = this->pipeline::PlBase::resolution;
  return r == 1 || (r == 0 && this->lowNoise());
}

// Reads the gain percent from whichever engine exists, the 8-bit one first, under that engine's
// own lock. Without an engine the answer is 0. Call it before taking sequenceMutex, as
// bSetConversionGain does, so that the two locks are not taken in the opposite order to a pipeline
// that holds its lock over device calls.
template <class Unit>
uint16_t TavoEUnit<Unit>::currentGain() {
  if (const auto e = this->engine8) {
    std::lock_guard lock(e->paramLock);
    return e->curGain;
  }
  if (const auto e = this->engine16) {
    std::lock_guard lock(e->paramLock);
    return e->curGain;
  }
  return 0;
}

// Only resolution 0 has tables that depend on sample width and low noise. That is why bReconfigure
// reloads the mode, and bApplyStill does any work, at that resolution alone.
template <class Unit>
const RegisterTable& TavoEUnit<Unit>::modeTable(bool firstGeneration) const {
  switch (this->pipeline::PlBase::resolution) {
    case 1: return tavoe::kIndex1;
    case 2: return firstGeneration ? tavoe::kIndex2FirstGen : tavoe::kIndex2;
    default: break;
  }
  const bool quiet = this->lowNoise();
  if (this->wide()) return quiet ? tavoe::kWideLowNoise : tavoe::kWide;
  return quiet ? tavoe::kEightLowNoise : tavoe::kEight;
}

// Reads lineLength and modeHeight_, which speed and mode changes write under sequenceMutex, so the
// caller has to hold it.
template <class Unit>
tavoe::ExposurePlan TavoEUnit<Unit>::planLocked(uint32_t micros) const {
  return tavoe::PlanExposure(micros, this->lineLength, this->modeHeight_, oneLineSteps());
}

// Scales the base line by the speed level; both formulas give the base itself at level 9. At level
// 0 a base of 1200 becomes 2400 without saturation and 4800 with it.
template <class Unit>
uint32_t TavoEUnit<Unit>::lineLengthFor(uint16_t level, bool saturate) const {
  const uint32_t base =
      tavoe::BaseLineLength(this->pipeline::PlBase::resolution, this->fastLink(), this->wide(), this->lowNoise());
  // Needs no cap: the result is at most twice the base, and the largest base, 28800, gives 57600,
  // which still fits the 16-bit register.
  if (!saturate) return base * 18 / (uint32_t{level} + 9);
  // The register has 16 bits: a slow level that does not fit takes the longest line
  // there is rather than wrapping to a short one.
  return std::min<uint32_t>(base * 12 / (uint32_t{level} + 3), 0xFFFF);
}

// Splits the 12-bit code into a low byte and four high bits: 200 percent is code 2048, or 0x800,
// sent as 0x00 and 0x08. The conversion gain and range bytes depend on the same code, so they go
// out with every gain change.
template <class Unit>
std::vector<RegPair> TavoEUnit<Unit>::gainWrites(uint16_t percent) const {
  const uint16_t g = tavoe::GainCode(percent);
  const auto low = static_cast<uint8_t>(g & 0xFF);
  const auto high = static_cast<uint8_t>(g >> 8 & 0x0F);
  return {SensorWrite(0, kGain0, low),
          SensorWrite(0, kGain1, high),
          SensorWrite(0, kGain2, low),
          SensorWrite(0, kGain3, high),
          SensorWrite(0, kConversionGain, tavoe::ConversionGainByte(this->highConversionGain(), g)),
          SensorWrite(0, kGainRange, tavoe::GainRange(g))};
}

// Writes the same level to two register pairs. Wide samples use all 16 bits of v; otherwise only
// its low byte counts, and the fixed 0x80 below it adds half a step, so level 10 becomes 0x0A80.
template <class Unit>
std::vector<RegPair> TavoEUnit<Unit>::blackLevelWrites(uint16_t v) const {
  const auto low = static_cast<uint8_t>(v & 0xFF);
  if (this->wide()) {
    const auto high = static_cast<uint8_t>(v >> 8);
    return {SensorWrite(0, kBlack0, low), SensorWrite(0, kBlack1, high), SensorWrite(0, kBlack2, low),
            SensorWrite(0, kBlack3, high)};
  }
  // The 8-bit level is the high byte of the sensor's 16-bit level.
  return {SensorWrite(0, kBlack0, 0x80), SensorWrite(0, kBlack1, low), SensorWrite(0, kBlack2, 0x80),
          SensorWrite(0, kBlack3, low)};
}

template <class Unit>
Status TavoEUnit<Unit>::bSetConversionGain(uint8_t value) {
  // The shared register also carries a bit that depends on the gain, so the current gain is needed
  // to leave that bit as gainWrites set it. It is read ahead of the lock because currentGain takes
  // the engine's lock.
  const uint16_t g = tavoe::GainCode(currentGain());
  std::lock_guard lock(this->sequenceMutex());
  const RegPair w = SensorWrite(0, kConversionGain, tavoe::ConversionGainByte(value != 0, g));
  return this->FpgaWrite(w.reg, w.value);
}

template <class Unit>
Status TavoEUnit<Unit>::bSetHighFullwell() {
  // The pipeline front keeps the high-full-well switch in its model switch byte.
  const RegPair w = HighFullWell(this->modelSwitch != 0);
  std::lock_guard lock(this->sequenceMutex());
  return this->FpgaWrite(w.reg, w.value);
}

// --- First generation ---

TavoE1::TavoE1(const char* id, Implcfg* cfg, const Model* model) : BridgeGen1(id, cfg, model, kTraits1) {}

// The line length and mode height are read inside the lock because bSetSpeed and WriteMode change
// them under it. This generation sends shs, frame and period only, not the plan's shutter line.
Status TavoE1::bSetExpoTime(uint32_t micros) {
  const bool oneLine = oneLineSteps();
  std::lock_guard lock(sequenceMutex());
  const tavoe::ExposurePlan p = tavoe::PlanExposure(micros, lineLength, modeHeight_, oneLine);
  return bWriteRegBulk(bridge::ExposureWrites(g1::kExposure, kShs0, p.shs, p.frame, p.period));
}

Status TavoE1::bSetExpoGain(uint16_t percent) {
  const std::vector<RegPair> pairs = gainWrites(percent);
  std::lock_guard lock(sequenceMutex());
  return bWriteRegBulk(pairs);
}

Status TavoE1::bSetSpeed(uint16_t level) {
  const uint32_t ll = lineLengthFor(level, true);
  const bool w = wide();
  std::lock_guard lock(sequenceMutex());
  // The stored value and the register stay equal: lineLengthFor has already capped ll at 0xFFFF,
  // so the cast below loses nothing. A later exposure plan counts in this length.
  lineLength = ll;
  FirstFailure f;
  f(FpgaWrite(g1::kLineLength, static_cast<uint16_t>(ll)));
  // The inner call sends the write and records a failure; result then answers the earliest
  // failure, or this write's status if there was none.
  return f.result(f(FpgaWrite(g1::kBandwidth, w ? 2000 : 400)));
}

// Sets a window at the current resolution: block registers, sensor rows and bridge crop, then the
// speed step. The lock ends before SpeedAgain, since the speed step takes it for itself.
Status TavoE1::WriteMode(uint16_t width, uint16_t height, uint16_t x, uint16_t y) {
  const bool quiet = lowNoise();
  const bool w = wide();
  FirstFailure f;
  {
    std::lock_guard lock(sequenceMutex());
    f(blockRegisters(width, height, w));
    // Stored before the speed step, because the exposure plan takes its shortest frame from
    // modeHeight_ and bReconfigure reads both sizes back.
    modeWidth_ = width;
    modeHeight_ = height;
    std::vector<RegPair> table;
    VerticalWindow(table, VerticalStart(resolution, y), height);
    table.push_back({g1::kWidth, static_cast<uint16_t>(width / 4)});
    table.push_back({g1::kHeight, height});
    // The bridge counts columns in fours and starts behind a fixed margin: x = 16 at resolution 0
    // gives (16 + 24) / 4 = 10.
    table.push_back({g1::kStartX, static_cast<uint16_t>((x + (resolution == 1 ? 32u : 24u)) / 4)});
    table.push_back({g1::kLineTiming, static_cast<uint16_t>(resolution != 0 ? 23 : quiet ? 43 : 45)});
    f(WriteRegTable(table));
  }
  return f.result(SpeedAgain());
}

// Loads the resolution's table and then opens its full window. A cropped region is lost by this,
// so a caller that wants one has to write it again afterwards.
Status TavoE1::InitMode() {
  const RegisterTable& table = modeTable(true);
  const bool w = wide();
  FirstFailure f;
  {
    std::lock_guard lock(sequenceMutex());
    f(FpgaWrite(g1::kResolution, resolution));
    if (resolution == 0) f(FpgaWrite(g1::kReadout, w ? 3 : 1));
    f(WriteRegTable(table.pairs));
  }
  const ResolutionRow& r = row();
  return f.result(WriteMode(static_cast<uint16_t>(r.width), static_cast<uint16_t>(r.height), 0, 0));
}

Status TavoE1::bReconfigure(bool) {
  FirstFailure f;
  // Other resolutions use one table for both sample widths, so they need no reload.
  if (resolution == 0) f(InitMode());
  const bool w = wide();
  f(FpgaWrite(g1::kWideFlag, w ? 1 : 0));
  // Comes after InitMode, which has just set the full window. The block registers follow because
  // they depend on the size left by this call and on the new sample width.
  f(WriteRegion(region));
  f(blockRegisters(modeWidth(), modeHeight(), w));
  return f.result(SpeedAgain());
}

// Starts count frames, by one of three paths. One frame of more than 5 s uses the long exposure
// registers; one frame of more than 200 ms first runs the counter through 1 and back to 0;
// everything else just stops the counter. So 300 ms takes the middle path for a count of 1 and the
// plain one for a count of 2.
Status TavoE1::bTrigger(uint16_t count) {
  // Asked before the sequence lock is taken, as in the gain code, to keep the pipeline's lock out
  // of the device sequence.
  const uint32_t exposure = realExposure();
  std::lock_guard lock(sequenceMutex());
  if (count == 1 && exposure > kLongExposure) {
    const RegPair arm[] = {{g1::kLongExposure, 0}, {0x1001, 0xEE01},     {0x1000, 0},
                           {0x1000, 0x0310},       {g1::kFrameCount, 0}, {g1::kFrameCount, 1}};
    if (const Status s = bWriteRegBulk(arm); Failed(s)) return s;
    clock::SleepMillis(10);
    const RegPair hold[] = {{g1::kFrameCount, 0}, {0x1000, 0x0311}};
    // Up to the flush, a failure ends the sequence, so the exposure is not started on a bridge
    // that was only partly prepared.
    if (const Status s = bWriteRegBulk(hold); Failed(s)) return s;
    if (const Status s = bFlush(); Failed(s)) return s;
    clock::SleepMillis(10);
    // From here on both tables go out even if the first one fails, and the first failure is the
    // answer.
    FirstFailure f;
    const RegPair go[] = {{g1::kLongExposure, 1}, {g1::kFrameCount, 1}};
    f(bWriteRegBulk(go));
    const RegPair expose[] = {Pause(5), {0x1001, 0xEE05}, Pause(100), {g1::kLongExposure, 1}};
    return f.result(WriteRegTable(expose));
  }
  if (count != 1 || exposure <= kShortExposure) {
    const RegPair table[] = {{0x1001, 0xEE01}, {g1::kLongExposure, 0}, {0x1000, 0x0310},
                             {0x1001, 0xEE01}, {g1::kFrameCount, 0},   Pause(1)};
    if (const Status s = WriteRegTable(table); Failed(s)) return s;
  } else {
    const RegPair table[] = {{0x1001, 0xEE01}, {0x1000, 0},          {g1::kLongExposure, 0},
                             {0x1000, 0x0310}, {g1::kFrameCount, 0}, {g1::kFrameCount, 1},
                             {0x1000, 0x0310}, {g1::kFrameCount, 0}, Pause(1)};
    if (const Status s = WriteRegTable(table); Failed(s)) return s;
    count = 1;
  }
  if (const Status s = bFlush(); Failed(s)) return s;
  clock::SleepMillis(10);
  // The count is written last, after the flush and the wait, so that the flush cannot discard data
  // of the frames it starts. If an earlier step failed, the count is not sent.
  return FpgaWrite(g1::kFrameCount, count);
}

Status TavoE1::bSetBlackLevel(uint16_t value) {
  const std::vector<RegPair> pairs = blackLevelWrites(value);
  std::lock_guard lock(sequenceMutex());
  return bWriteRegBulk(pairs);
}

// Reloads what depends on low noise at resolution 0: the mode table, the line timing and, through
// the speed step, the line length. The other resolutions have nothing to change and answer kOk.
Status TavoE1::bApplyStill(uint8_t) {
  if (resolution != 0) return kOk;
  const RegisterTable& table = modeTable(true);
  const bool quiet = lowNoise();
  FirstFailure f;
  {
    std::lock_guard lock(sequenceMutex());
    f(WriteRegTable(table.pairs));
    f(FpgaWrite(g1::kLineTiming, quiet ? 43 : 45));
  }
  f(SpeedAgain());
  return f.result();
}

// Brings the sensor up in a fixed order: start table, full well, sample width, mode, counter, run.
// A failed start table or width write ends the start at once, while other failures are kept for
// the answer and the sequence goes on.
Status TavoE1::SensorStart() {
  const bool w = wide();
  FirstFailure f;
  {
    std::lock_guard lock(sequenceMutex());
    if (const Status s = WriteRegTable(kStartTable1); Failed(s)) return s;
    const RegPair fullWell = HighFullWell(modelSwitch != 0);
    f(FpgaWrite(fullWell.reg, fullWell.value));
    if (const Status s = FpgaWrite(g1::kWideFlag, w ? 1 : 0); Failed(s)) return s;
  }
  f(InitMode());
  std::lock_guard lock(sequenceMutex());
  clock::SleepMillis(10);
  // The counter runs freely only in video mode. In a trigger mode it is left alone here, and
  // bTrigger sets it for each request.
  if (triggerMode() == 0) f(FpgaWrite(g1::kFrameCount, kFrameCountRun));
  return f.result(FpgaWrite(g1::kRun, 1));
}

// --- V4 ---

TavoEV4::TavoEV4(const char* id, Implcfg* cfg, const Model* model, bool colour)
    : BridgeV4(id, cfg, model, kTraitsV4, kBoardV4), colour_(colour) {}

// Decides whether the receiver is probed at all: never on a colour board, and on a mono one only
// for these product ids or a pid of 0.
bool TavoEV4::gpsRecord() const { return !colour_ && (pid == 0x1647 || pid == 0x1648 || pid == 0); }

uint64_t TavoEV4::GetCaps() {
  return transport::CUsb::GetCaps() | (version() >= kTaillightVersion ? transport::device_caps::kTailLight : 0);
}

// A failed GPS probe does not fail the open; it leaves gps_ at 0, and the answer is that of the
// version read alone. The version has to be known before the later calls that choose a path by it,
// such as SensorStart and bTrigger.
Status TavoEV4::AfterOpen() {
  if (gpsRecord()) {
    uint16_t word = 0;
    // No answer, or the board's answer without a receiver: the model without GPS.
    if (Failed(ReadReg(v4::kGps, word)) || word == v4::kNoGps) word = 0;
    gps_ = word;
    KOV_LOG(Debug, "%s: gps = %hu", "OpenUSB", word);
  }
  return readVersion();
}

// Answers 0 for a model without GPS support, 1 when the probe found a receiver and -1 when the
// model could have one but the probe found none.
int32_t TavoEV4::GetGpsState() {
  if (!gpsRecord()) return 0;
  return gps_ != 0 ? 1 : -1;
}

int TavoEV4::ReadFrame(pipeline::FrontBuffer* buffer, uint32_t width, uint32_t height,
                       const std::atomic<bool>* running) {
  // The trailer form has to match what the board appends, so the choice rests on the probe's
  // answer and not on the model.
  if (gps_ == 0) return CameraUnit::ReadFrame(buffer, width, height, running);
  const int result = CameraUnit::ReadFrame(buffer, width, height, running, kGpsTrailer);
  // Any other result means there is no complete frame, so there is no trailer to read.
  if (result != transport::kGrabFrame) return result;
  const uint32_t size = FrameBytes(buffer, width, height);
  // The GPS block is the last kGpsTrailerBytes of the frame, which works because size counts the
  // trailer along with the pixels.
  ReadGpsBlock(std::span<const uint8_t, kGpsTrailerBytes>(buffer->baseData + size - kGpsTrailerBytes, kGpsTrailerBytes),
               buffer->info);
  return result;
}

Status TavoEV4::bSetExpoTime(uint32_t micros) {
  const bool oneLine = oneLineSteps();
  std::lock_guard lock(sequenceMutex());
  const tavoe::ExposurePlan p = tavoe::PlanExposure(micros, lineLength, modeHeight_, oneLine);
  std::vector<RegPair> pairs = bridge::ExposureWrites(v4::kExposure, kShs0, p.shs, p.frame, p.period);
  // The mono board takes the shutter line in two 16-bit registers as well, in single lines even
  // where shs counts pairs.
  if (!colour_) {
    pairs.push_back({v4::kShutterHigh, static_cast<uint16_t>(p.shutter >> 16)});
    pairs.push_back({v4::kShutterLow, static_cast<uint16_t>(p.shutter)});
  }
  return hwBulk(pairs);
}

Status TavoEV4::bSetExpoGain(uint16_t percent) {
  const std::vector<RegPair> pairs = gainWrites(percent);
  std::lock_guard lock(sequenceMutex());
  return hwBulk(pairs);
}

Status TavoEV4::bSetSpeed(uint16_t level) {
  // The colour board divides by more levels and keeps the whole value.
  const uint32_t ll = lineLengthFor(level, !colour_);
  {
    std::lock_guard lock(sequenceMutex());
    // Stored before the exposure is sent again, because the exposure is converted with it: 10 ms
    // is 600 lines of 1200 ticks but 300 lines of 2400. The lock is released first, as
    // bSetExpoTime takes it for itself.
    lineLength = ll;
  }
  // The exposure registers follow the new line length at once, and a failure to send
  // them is the speed's. Without a pipeline object there is no exposure to send.
  KOV_LOG(Debug, "%s", "CallExpoTime");
  if (hasEngine())
    if (const Status s = ExpoTime(true); Failed(s)) return s;
  std::lock_guard lock(sequenceMutex());
  FirstFailure f;
  f(FpgaWrite(v4::kLineLength, static_cast<uint16_t>(ll)));
  return f.result(FpgaWrite(v4::kBandwidth, 2000));
}

// Like the first generation's, but the frame memory and transfer size go first, and the horizontal
// crop is done by the sensor at resolution 0 and by the bridge at the others.
Status TavoEV4::WriteMode(uint16_t width, uint16_t height, uint16_t x, uint16_t y) {
  const bool quiet = lowNoise();
  FirstFailure f;
  f(WriteFrameSize(width, height));
  {
    std::lock_guard lock(sequenceMutex());
    modeWidth_ = width;
    modeHeight_ = height;
    std::vector<RegPair> pairs;
    if (resolution == 0) {
      // The sensor crops horizontally here and the bridge's start stays at 6.
      const uint32_t sensorWidth = uint32_t{width} + 40;
      pairs.push_back(SensorWrite(0, 0xA7, 0x01));
      pairs.push_back(SensorWrite(1, 0xD8, 0x04));
      VerticalWindow(pairs, VerticalStart(0, y), height);
      // x / 16 goes out as nine bits, eight here and the ninth in the next register. x = 4112 is
      // 257 units, sent as 1 and 1.
      pairs.push_back(SensorWrite(0, 0xA8, static_cast<uint8_t>(x >> 4 & 0xFF)));
      pairs.push_back(SensorWrite(0, 0xA9, static_cast<uint8_t>(x >> 12 & 1)));
      // The sensor reads 40 columns more than the window: a width of 1920 gives 1960, or 0x7A8,
      // sent as 0xA8 and 0x07.
      pairs.push_back(SensorWrite(1, 0xDD, static_cast<uint8_t>(sensorWidth & 0xFF)));
      pairs.push_back(SensorWrite(1, 0xDE, static_cast<uint8_t>(sensorWidth >> 8 & 0x7F)));
      pairs.push_back({v4::kWidth, static_cast<uint16_t>(width / 4)});
      pairs.push_back({v4::kHeight, height});
      pairs.push_back({v4::kStartX, 6});
      pairs.push_back({v4::kLineTiming, static_cast<uint16_t>(quiet ? 43 : 45)});
    } else {
      uint32_t startX, timing = 23;
      // The left margin depends on board and resolution. For x = 160 at resolution 1, the mono
      // board gets (160 + 32) / 4 = 48 and the colour board (160 + 12) / 4 = 43.
      if (!colour_)
        startX = (x + (resolution == 1 ? 32u : 24u)) / 4;
      else if (resolution == 1)
        startX = (x + 12u) / 4;
      else {
        startX = (x + 8u) / 4;
        // Reads the flag that roiFromRect sets, so that method has to update it before it calls
        // WriteMode.
        timing = partialHeight_ ? 23 : 21;
      }
      // This write and the next undo the values that resolution 0 sets for the sensor's own
      // horizontal crop; without them the crop setting would outlast a change of resolution.
      pairs.push_back(SensorWrite(0, 0xA7, 0x00));
      pairs.push_back(SensorWrite(1, 0xD8, 0x00));
      VerticalWindow(pairs, VerticalStart(resolution, y), height);
      pairs.push_back({v4::kWidth, static_cast<uint16_t>(width / 4)});
      pairs.push_back({v4::kHeight, height});
      pairs.push_back({v4::kStartX, static_cast<uint16_t>(startX)});
      pairs.push_back({v4::kLineTiming, static_cast<uint16_t>(timing)});
    }
    f(hwBulk(pairs));
  }
  return f.result(SpeedAgain());
}

Status TavoEV4::InitMode() {
  const RegisterTable& table = modeTable(false);
  const bool w = wide();
  FirstFailure f;
  {
    std::lock_guard lock(sequenceMutex());
    f(FpgaWrite(v4::kResolution, resolution));
    // The readout register is written at resolution 0 alone, the one resolution whose tables also
    // differ by sample width.
    if (resolution == 0) f(FpgaWrite(v4::kReadout, w ? 3 : 1));
    f(hwBulk(table.pairs));
  }
  const ResolutionRow& r = row();
  return f.result(WriteMode(static_cast<uint16_t>(r.width), static_cast<uint16_t>(r.height), 0, 0));
}

// Ends a change begun by setting kFlushBracket to 1 and the counter to 0: the flush request goes
// out first, then the bracket is cleared, and after 10 ms the counter runs again in video mode. In
// a trigger mode the counter stays at 0 until the next bTrigger.
Status TavoEV4::closeBracket() {
  std::lock_guard lock(sequenceMutex());
  FirstFailure f;
  f(VenReq(Out(transport::req::kFlush), nullptr, 0));
  f(FpgaWrite(v4::kFlushBracket, 0));
  clock::SleepMillis(10);
  if (triggerMode() == 0) return f.result(FpgaWrite(v4::kFrameCount, kFrameCountRun));
  return f.result();
}

Status TavoEV4::RoiFromRect(const transport::Region& region) { return roiFromRect(region); }

Status TavoEV4::roiFromRect(const transport::Region& region) {
  // Boards that need no flush around a change take the plain region path.
  if (!flushBracket()) return WriteRegion(region);
  FirstFailure f;
  {
    std::lock_guard lock(sequenceMutex());
    f(FpgaWrite(v4::kFlushBracket, 1));
    clock::SleepMillis(1);
    // Stops the frame counter before the window changes; closeBracket starts it again.
    f(FpgaWrite(v4::kFrameCount, 0));
  }
  const ResolutionRow& r = row();
  const transport::Region whole{0, 0, r.width, r.height};
  // A region that stands for the whole picture is replaced by the resolution's real rectangle,
  // since the code below computes width and height from the edges.
  const transport::Region& use = region.whole() ? whole : region;
  {
    std::lock_guard lock(sequenceMutex());
    // For a resolution 1080 rows high, a window of 1000 rows sets the flag and one of 1080 clears
    // it. The width plays no part.
    partialHeight_ = use.bottom - use.top < r.height;
    // Page 0 register 0x07: a window lower than the resolution.
    const RegPair partial = SensorWrite(0, 0x07, partialHeight_ ? 1 : 0);
    f(FpgaWrite(partial.reg, partial.value));
  }
  f(WriteMode(static_cast<uint16_t>(use.right - use.left), static_cast<uint16_t>(use.bottom - use.top),
              static_cast<uint16_t>(use.left), static_cast<uint16_t>(use.top)));
  return f.result(closeBracket());
}

// Applies a new sample width while the stream is set up. The order matters: mode first, as it
// resets the window, then the width flag, the region, the frame size and the speed, each built on
// the ones before.
Status TavoEV4::bReconfigure(bool) {
  const bool bracket = flushBracket();
  FirstFailure f;
  if (bracket) {
    std::lock_guard lock(sequenceMutex());
    f(FpgaWrite(v4::kFlushBracket, 1));
    clock::SleepMillis(1);
    f(FpgaWrite(v4::kFrameCount, 0));
  }
  if (resolution == 0) f(InitMode());
  f(FpgaWrite(v4::kWideFlag, wide() ? 1 : 0));
  f(colour_ ? roiFromRect(region) : WriteRegion(region));
  // The bytes per frame change with the sample width even when the window does not, so the memory
  // layout and the block counts are sent again.
  f(WriteFrameSize(modeWidth(), modeHeight()));
  const Status speedStatus = f(SpeedAgain());
  if (!bracket) return f.result(speedStatus);
  return f.result(closeBracket());
}

// Chooses by exposure and count with the same limits as the first generation, but the writes also
// depend on colour and board version.
Status TavoEV4::bTrigger(uint16_t count) {
  const uint32_t exposure = realExposure();
  std::lock_guard lock(sequenceMutex());
  const bool late = version() >= kStillVersion;
  FirstFailure f;
  // On a colour board this write precedes every path. It is 0xEE05 only for a count of 0 on a late
  // board and 0xEE01 otherwise.
  if (colour_) f(FpgaWrite(0x1001, count == 0 && late ? 0xEE05 : 0xEE01));
  if (count == 1 && exposure > kLongExposure) {
    // Mono boards and early colour boards switch registers 0x1000 and 0x1001 around the long
    // exposure. Late colour boards skip those steps and use the shorter sequence further down.
    if (!colour_ || !late) {
      if (const Status s = hwBulk({{v4::kLongExposure, 0},
                                   {0x1001, 0xEE01},
                                   {0x1000, 0},
                                   {0x1000, 0x0310},
                                   {v4::kFrameCount, 0},
                                   {v4::kFrameCount, 1},
                                   Pause(10),
                                   {v4::kFrameCount, 0},
                                   {0x1000, 0x0311}});
          Failed(s))
        return s;
      // The flush sits between the preparing run of the counter and the real one, so that data
      // left from the first does not reach the reader as the exposure's frame.
      if (const Status s = bFlush(); Failed(s)) return s;
      return f.result(hwBulk({{v4::kLongExposure, 1},
                              Pause(10),
                              {v4::kFrameCount, 1},
                              Pause(5),
                              {0x1001, 0xEE05},
                              Pause(100),
                              {v4::kLongExposure, 1}}));
    }
    if (const Status s = hwBulk({{v4::kLongExposure, 0},
                                 {0x1000, 0},
                                 {0x1000, 0x0310},
                                 {v4::kFrameCount, 0},
                                 {v4::kFrameCount, 1},
                                 Pause(10),
                                 {v4::kFrameCount, 0}});
        Failed(s))
      return s;
    if (const Status s = bFlush(); Failed(s)) return s;
    return f.result(hwBulk({{v4::kLongExposure, 1}, Pause(10), {v4::kFrameCount, 1}}));
  }
  // The colour board's sensor write came first; the mono board's leads its table.
  std::vector<RegPair> table;
  if (!colour_) table.push_back({0x1001, 0xEE01});
  // A single frame of more than 200 ms and up to 5 s; longer ones have already returned above.
  const bool middle = count == 1 && exposure > kShortExposure;
  if (middle) {
    table.insert(table.end(), {{0x1000, 0},
                               {v4::kLongExposure, 0},
                               {0x1000, 0x0310},
                               {v4::kFrameCount, 0},
                               {v4::kFrameCount, 1},
                               {0x1000, 0x0310},
                               {v4::kFrameCount, 0},
                               Pause(1)});
  } else {
    table.insert(table.end(), {{0x1000, 0}, {v4::kLongExposure, 0}, {0x1000, 0x0310}, {v4::kFrameCount, 0}, Pause(1)});
  }
  if (const Status s = WriteRegTable(table); Failed(s)) return s;
  if (const Status s = bFlush(); Failed(s)) return s;
  clock::SleepMillis(10);
  return f.result(FpgaWrite(v4::kFrameCount, middle ? 1 : count));
}

uint32_t TavoEV4::GetReadTime() {
  std::lock_guard lock(sequenceMutex());
  // Nanoseconds per line: one tick of the 72 MHz clock lasts 1000 / 72 = 13.89 ns, so a line of
  // 1200 gives 16666 after truncation.
  return static_cast<uint32_t>(lineLength * 13.88888888888889);
}

Status TavoEV4::bSetBlackLevel(uint16_t value) {
  const std::vector<RegPair> pairs = blackLevelWrites(value);
  std::lock_guard lock(sequenceMutex());
  return hwBulk(pairs);
}

// Does the same work as on the first generation, but with the V4 table, which is sent through
// hwBulk.
Status TavoEV4::bApplyStill(uint8_t) {
  if (resolution != 0) return kOk;
  const RegisterTable& table = modeTable(false);
  const bool quiet = lowNoise();
  FirstFailure f;
  {
    std::lock_guard lock(sequenceMutex());
    f(hwBulk(table.pairs));
    f(FpgaWrite(v4::kLineTiming, quiet ? 43 : 45));
  }
  f(SpeedAgain());
  return f.result();
}

// Powers the board up, loads the start table and the mode, and sets the sample width after the
// mode instead of before it. Unlike the first generation's start, it does not touch the frame
// counter.
Status TavoEV4::SensorStart() {
  const bool w = wide();
  const bool late = version() >= kStillVersion;
  FirstFailure f;
  {
    std::lock_guard lock(sequenceMutex());
    if (colour_ && late) f(FpgaWrite(v4::kFlushBracket, 1));
    // Early colour boards go without this first wait; all boards get the 50 ms after power-up
    // before the start table is sent.
    if (!colour_ || late) clock::SleepMillis(50);
    f(FpgaWrite(v4::kPowerUp, 1));
    clock::SleepMillis(50);
    if (const Status s = hwBulk(kStartTableV4); Failed(s)) return s;
    const RegPair fullWell = HighFullWell(modelSwitch != 0);
    f(FpgaWrite(fullWell.reg, fullWell.value));
  }
  f(InitMode());
  std::lock_guard lock(sequenceMutex());
  if (const Status s = FpgaWrite(v4::kWideFlag, w ? 1 : 0); Failed(s)) return s;
  clock::SleepMillis(10);
  if (colour_ && late) {
    // InitMode has opened the full window, so the register for a partly read height is cleared to
    // match before the flush and the end of the bracket.
    const RegPair whole = SensorWrite(0, 0x07, 0);
    f(FpgaWrite(whole.reg, whole.value));
    f(VenReq(Out(transport::req::kFlush), nullptr, 0));
    f(FpgaWrite(v4::kFlushBracket, 0));
  }
  return f.result();
}

// The shared template's bodies are defined in this source file, so both drivers have to be
// instantiated here for other sources to link against them.
template class TavoEUnit<TavoE1>;
template class TavoEUnit<TavoEV4>;

}  // namespace kov::models
