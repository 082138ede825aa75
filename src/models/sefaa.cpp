// The SefaA drivers: exposure, gain, speed, window and mode tables, triggering,
// conversion gain, black level, cooling, heater and temperature on both board
// generations, and the V4 board's frame memory and indicator.
//
// A sequence whose writes all go out answers the first of them that failed (else
// the status named for it), so that a failed cooler, heater or mode write is not
// reported as done.
#include "models/sefaa.h"

#include <algorithm>
#include <array>

#include "base/clock.h"
#include "base/log.h"
#include "models/sefaa_tables.h"
#include "models/tavoe.h"

namespace kov::models {

using sefaa::SensorWrite;
using transport::RegPair;

namespace {

// The build fails here when the tables header changes its count of known mode rows, so such a
// change cannot go by unnoticed.
static_assert(sefaa::kKnownModeRows == 66);

using bridge::kFrameCountRun;
using bridge::kStandby;
using bridge::Pause;
using tavoe::kHighGainCode;
using transport::FirstFailure;

constexpr double kClockMHz = 72;  // 36 with low noise
constexpr uint16_t kChipId = 0x1291;

constexpr TrailerForm kTrailer{
    .bytes = 68, .inFrameBytes = true, .parsed = true, .seqOffset = 48, .stampOffset = 56, .ticksPerMicro = 180};
constexpr RegionAlignment kAlignment{.x = 16, .y = 4, .minWidth = 96, .minHeight = 32};
// The board id is asked every 100 ms and 30 ms after a wrong answer, for 2000 ms.
constexpr ChipPoll kChipPoll{
    .reg = 0xFFFF, .id = kChipId, .pauseMs = 100, .mismatchPauseMs = 30, .limitMs = 2000, .terseLog = true};
// The two sets of traits differ only in the line length, 1000 against 1200. bSetSpeed replaces
// that value with the one for the level, link, resolution and sample width.
constexpr UnitTraits kTraits1{.chip = kChipPoll, .trailer = kTrailer, .alignment = kAlignment, .lineLength = 1000};
constexpr UnitTraits kTraitsV4{.chip = kChipPoll, .trailer = kTrailer, .alignment = kAlignment, .lineLength = 1200};

// First-generation bridge registers beyond the shared map.
namespace g1 {
using namespace bridge::g1;
constexpr uint16_t kLowNoise = 0xDF00;
constexpr uint32_t kLongTrigger = 1'000'000;  // us: above this the long-exposure sequence
}  // namespace g1

// V4 bridge registers beyond the shared map.
namespace v4 {
using namespace bridge::v4;
constexpr uint16_t kLongPeriod2 = 0x1F0A, kLongPeriod1 = 0x1F0B, kLongPeriod0 = 0x1F0C;
constexpr uint16_t kLowNoise = 0x1FDF;
constexpr uint16_t kTecVoltage = 0x4600;
constexpr uint16_t kVersion = 0xFE00;
constexpr uint32_t kShortTrigger = 150'000;  // us: up to this the short sequence
// Microseconds, like kShortTrigger. bTrigger picks the first on a fast link and the second on a
// slow one; a single frame exposed for longer takes the long sequence.
constexpr uint32_t kLongTriggerFast = 1'500'000, kLongTriggerSlow = 5'000'000;
}  // namespace v4

// The sensor's shutter start, page 0 registers 0x05 and 0x06.
constexpr uint8_t kShs = 0x05;

// The V4 board's fourth heater level is 100, and its cooler pauses 10 ms between writes.
constexpr bridge::V4Board kBoardV4{.versionReg = v4::kVersion,
                                   .heat = {350, 250, 150, 100},
                                   // The cooler pauses between its stages and before its off writes.
                                   .cooler = {.stagesMs = 10, .offMs = 10, .fanOffMs = 10}};
// The readout's line timing value per resolution.
constexpr uint16_t kLineTiming1[] = {51, 47, 33};
// Indexed by resolution, so the caller limits its index to 2 first. Only the first two entries
// differ from the first board's.
constexpr uint16_t kLineTimingV4[] = {49, 41, 33};

// The bridge's first column and the sensor's first row of a window, per resolution.
uint16_t StartColumn(uint8_t resolution, uint32_t x) {
  // The offset is added before the division by 4, and the remainder is dropped. With x = 16,
  // resolution 0 gives 24 / 4 = 6, resolution 1 gives 28 / 4 = 7 and resolution 2 gives 26 / 4 =
  // 6. A resolution above 2 takes the last offset.
  constexpr uint32_t kOffset[] = {8, 12, 10};
  return static_cast<uint16_t>((x + kOffset[std::min<uint8_t>(resolution, 2)]) / 4);
}
uint32_t FirstRow(uint8_t resolution, uint32_t y) { return bridge::FirstSensorRow(resolution, y, {59, 61, 63}); }

}  // namespace

// --- Arithmetic ---

namespace sefaa {

// Turns a time into whole lines, then either fits them into the shortest frame or stretches the
// frame around them. At 72 MHz, line length 1000, height 4040 and resolution 0, 10000 us are 720
// lines, so the frame stays at 4096 and the shutter is (4096 - 720) / 2 = 1688. 100000 us are 7200
// lines, so the frame grows to 7202 and the shutter stays at 2.
ExposurePlan PlanExposure(uint32_t micros, uint32_t lineLength, uint32_t modeHeight, uint8_t resolution,
                          bool lowNoise) {
  // Low noise halves the clock, so the same time takes half as many lines. PeriodFirst has to be
  // given the same flag, or its period would not match this frame.
  const double k = lowNoise ? kClockMHz / 2 : kClockMHz;
  uint32_t lines = 0;
  if (lineLength != 0) {
    // The product is formed in double, since 72 times a large 32-bit time would overflow 32 bits.
    // The 0.5 turns the truncation below into rounding to the nearest line.
    const double q = k * micros / lineLength + 0.5;
    // The range is tested before the cast because converting a double that does not fit uint32_t
    // is undefined. A count beyond 32 bits becomes 0, which the next step raises to 1 line.
    lines = q > 4294967295.0 ? 0 : static_cast<uint32_t>(q);
  }
  // At least one line is exposed, also for a time of 0 or a line length of 0. The 64-bit type
  // keeps n + tail from wrapping in the comparison below.
  const uint64_t n = std::max<uint32_t>(lines, 1);
  // The shortest frame is 56 lines longer than the mode, so 4040 rows give 4096 lines.
  const uint64_t base = uint64_t{modeHeight} + 56;
  // The 2 x 2 binned readout needs one line more between shutter and frame end.
  const uint32_t tail = resolution == 1 ? 3 : 2;
  ExposurePlan p;
  // The shutter counts in two-line steps, so an odd distance loses a line: 4096 - 721 = 3375 gives
  // 1687. When n + tail equals the base, the other branch runs and yields the same frame length.
  if (n + tail < base) {
    p.frame = static_cast<uint32_t>(base);
    p.shs = static_cast<uint32_t>((base - n) / 2);
  } else {
    // The cap leaves room for the tail below the 32-bit limit, so the narrowing cast cannot wrap a
    // very long exposure into a short frame.
    p.frame = static_cast<uint32_t>(std::min<uint64_t>(n + tail, 0xFFFFFFFFull - tail));
    p.shs = tail;
  }
  return p;
}

// The frame in clock ticks, less the ticks of 300 ms. A frame of 28802 lines of 1000 gives
// 28,802,000 - 21,600,000 = 7,202,000. A frame of 4096 lines falls below zero and wraps to 2^64 -
// 17,504,000, so the arithmetic has to stay unsigned and 64 bits wide.
uint64_t PeriodFirst(const ExposurePlan& p, uint32_t lineLength, bool lowNoise) {
  const uint64_t k = lowNoise ? 36 : 72;
  return uint64_t{p.frame} * lineLength - k * 300'000;
}

// Counts from 76 lines above the mode height, while the shortest frame has only 56 more, so short
// exposures wrap. Height 4040 with frame 4096 gives -20 lines, which at line length 1200 is 2^64 -
// 24,000. The lines may wrap before the multiplication, because unsigned arithmetic gives the same
// result modulo 2^64.
uint64_t PeriodV4(const ExposurePlan& p, uint32_t lineLength, uint32_t modeHeight) {
  return (uint64_t{p.frame} - (uint64_t{modeHeight} + 76)) * lineLength;
}

// Levels 0, 1 and 2 have their own base, and higher levels share that of level 2. The base is then
// scaled by 10 / (level + 1). On a fast link at resolution 0 with 8-bit samples, level 4 gives 950
// x 10 / 5 = 1900 and level 9 gives 950.
uint16_t LineLengthFirst(uint16_t level, uint8_t resolution, bool fastLink, bool wide) {
  // [level class][link][resolution][sample width]
  constexpr uint32_t kBase[3][2][3][2] = {
      {{{14160, 28320}, {7080, 14160}, {4440, 8880}}, {{2200, 4400}, {1500, 3000}, {800, 1600}}},
      {{{9480, 18960}, {4740, 9480}, {2972, 5944}}, {{1650, 3300}, {1200, 2400}, {600, 1200}}},
      {{{7080, 14160}, {3540, 7080}, {2220, 4440}}, {{950, 1900}, {900, 1800}, {450, 800}}},
  };
  // Level and resolution are limited to the table's last index, but the division below still uses
  // the full level. A slow link at level 0, resolution 0 and wide samples makes 283200, which is
  // where the 16-bit cap takes effect.
  const uint32_t b = kBase[std::min<uint16_t>(level, 2)][fastLink ? 1 : 0][std::min<uint8_t>(resolution, 2)][wide];
  // The register has 16 bits: a slow level that does not fit takes the longest line
  // there is rather than wrapping to a short one.
  return static_cast<uint16_t>(std::min<uint32_t>(b * 10 / (uint32_t{level} + 1), 0xFFFF));
}

// Takes the base for level 9 and adds 100 per level below it, or 200 with wide samples. On a fast
// link at resolution 0, level 9 with 8-bit samples gives 950, and level 0 with wide samples gives
// 1900 + 1800 = 3700. The formula expects levels 0 to 9; the largest result there is 14160 + 1800
// = 15960, so it needs no 16-bit cap.
uint16_t LineLengthV4(uint16_t level, uint8_t resolution, bool fastLink, bool wide) {
  constexpr uint32_t kSlow[3][2] = {{7080, 14160}, {3540, 7080}, {2220, 4440}};
  constexpr uint32_t kFast[3][2] = {{950, 1900}, {900, 1800}, {450, 800}};
  const uint8_t r = std::min<uint8_t>(resolution, 2);
  const uint32_t b = (fastLink ? kFast : kSlow)[r][wide];
  return static_cast<uint16_t>(b + (9u - level) * 100u * (wide ? 2u : 1u));
}

}  // namespace sefaa

// --- What both generations share ---

template <class Unit>
sefaa::ExposurePlan SefaAUnit<Unit>::planLocked(uint32_t micros, bool quiet) const {
  // Reads the line length and the mode height, which bSetSpeed and WriteMode change under
  // sequenceMutex(), so the caller holds that lock. The low-noise flag is passed in because
  // callers read it before they lock.
  return sefaa::PlanExposure(micros, this->lineLength, this->modeHeight_, this->pipeline::PlBase::resolution, quiet);
}

// Builds the writes without sending them, so that callers can do it before taking the lock. The
// same gain code goes to two register pairs, 0x3D/0x3E and 0x3F/0x40, and both have to change
// together.
template <class Unit>
std::vector<RegPair> SefaAUnit<Unit>::gainWrites(uint16_t percent) const {
  const uint16_t g = tavoe::GainCode(percent);
  const auto low = static_cast<uint8_t>(g & 0xFF);
  // The shift binds tighter than the mask, so this is bits 8 to 11 of the code. A code of 0x123 is
  // written as 0x23 and 0x01.
  const auto high = static_cast<uint8_t>(g >> 8 & 0x0F);
  const bool strong = g >= kHighGainCode;
  // The conversion gain matters only from kHighGainCode up; below it the value is 0 either way. A
  // strong gain therefore has to be written after the conversion gain it is meant for.
  const uint8_t p4 = !strong ? 0x00 : this->highConversionGain() ? 0x1D : 0x0E;
  return {SensorWrite(0, 0x3D, low),  SensorWrite(0, 0x3E, high), SensorWrite(0, 0x3F, low),
          SensorWrite(0, 0x40, high), SensorWrite(4, 0x1F, p4),   SensorWrite(5, 0xE2, strong ? 0x01 : 0x00)};
}

// Both branches write the same three registers, so switching back undoes the other setting
// completely.
template <class Unit>
std::vector<RegPair> SefaAUnit<Unit>::conversionGainWrites(bool high) {
  if (high) return {SensorWrite(5, 0xE1, 0x01), SensorWrite(5, 0xA6, 0x2A), SensorWrite(5, 0xA8, 0x29)};
  return {SensorWrite(5, 0xE1, 0x00), SensorWrite(5, 0xA6, 0x29), SensorWrite(5, 0xA8, 0x27)};
}

// Both values are split into a low byte and six high bits. A height of 4040 gives (4040 + 40) / 2
// = 2040 = 0x07F8, written as 0xF8 and 0x07.
template <class Unit>
std::vector<RegPair> SefaAUnit<Unit>::windowWrites(uint16_t height, uint16_t y) const {
  const uint32_t v = FirstRow(this->pipeline::PlBase::resolution, y);
  // The sensor counts the window's height with 40 rows more, in row pairs.
  const uint32_t size = static_cast<uint16_t>(height + 40) / 2;
  return {SensorWrite(0, 0x22, static_cast<uint8_t>(v & 0xFF)),
          SensorWrite(0, 0x23, static_cast<uint8_t>(v >> 8 & 0x3F)),
          SensorWrite(0, 0x24, static_cast<uint8_t>(size & 0xFF)),
          SensorWrite(0, 0x25, static_cast<uint8_t>(size >> 8 & 0x3F))};
}

// Callers compute the size as right - left and bottom - top, which would be 0 for the all-zero
// rectangle. The resolution's row supplies real edges instead.
template <class Unit>
transport::Region SefaAUnit<Unit>::resolved(const transport::Region& region) const {
  if (!region.whole()) return region;
  const ResolutionRow& r = this->row();
  return {0, 0, r.width, r.height};
}

// Any value but 0 selects the high setting. The remaining writes still go out after one fails, and
// the answer is the first failure.
template <class Unit>
Status SefaAUnit<Unit>::bSetConversionGain(uint8_t value) {
  const std::vector<RegPair> writes = conversionGainWrites(value != 0);
  std::lock_guard lock(this->sequenceMutex());
  FirstFailure f;
  for (const RegPair& w : writes) f(this->FpgaWrite(w.reg, w.value));
  return f.result();
}

// With 8-bit samples, level 5 is 5 x 64 + 32 = 352 = 0x0160. The low register gets 0x20 | 1 << 6 =
// 0x60 and the high one 5 >> 2 = 1. The sample width is read before the lock is taken.
template <class Unit>
Status SefaAUnit<Unit>::bSetBlackLevel(uint16_t v) {
  // Wide samples take the 14-bit level; an 8-bit level v is the 14-bit v x 64 + 32.
  const std::array<RegPair, 2> pairs = this->wide()
                                           ? std::array{SensorWrite(0, 0x5C, static_cast<uint8_t>(v & 0xFF)),
                                                        SensorWrite(0, 0x5D, static_cast<uint8_t>(v >> 8 & 0x3F))}
                                           : std::array{SensorWrite(0, 0x5C, static_cast<uint8_t>(0x20 | (v & 3) << 6)),
                                                        SensorWrite(0, 0x5D, static_cast<uint8_t>(v >> 2 & 0x3F))};
  std::lock_guard lock(this->sequenceMutex());
  return this->bWriteRegBulk(pairs);
}

// Runs after a mode change, once sequenceMutex() has been released. It copies the gain under the
// engine's own lock and drops that lock before ExpoGain, so no register traffic happens while it
// is held.
template <class Unit>
void SefaAUnit<Unit>::reapplyGain() {
  KOV_LOG(Debug, "%s", "CallExpoGain");
  auto push = [this](auto& engine) {
    uint16_t gain;
    {
      std::lock_guard lock(engine.paramLock);
      gain = engine.curGain;
    }
    this->ExpoGain(gain, true);
  };
  // The 8-bit engine is asked first and the 16-bit one only without it. With neither there is no
  // current gain and nothing is sent.
  if (const auto e = this->engine8)
    push(*e);
  else if (const auto e16 = this->engine16)
    push(*e16);
}

// --- First generation ---

CSefaAC::CSefaAC(const char* id, Implcfg* cfg, const Model* model) : BridgeGen1(id, cfg, model, kTraits1) {}

// One lock spans the plan, the period and the write, so all three use the same line length and
// mode height. A speed change in between would pair a frame length with the wrong period.
Status CSefaAC::bSetExpoTime(uint32_t micros) {
  const bool quiet = lowNoise();
  std::lock_guard lock(sequenceMutex());
  const sefaa::ExposurePlan p = planLocked(micros, quiet);
  const uint64_t t = sefaa::PeriodFirst(p, lineLength, quiet);
  return bWriteRegBulk(bridge::ExposureWrites(g1::kExposure, kShs, p.shs, p.frame, t));
}

Status CSefaAC::bSetExpoGain(uint16_t percent) {
  const std::vector<RegPair> pairs = gainWrites(percent);
  std::lock_guard lock(sequenceMutex());
  return bWriteRegBulk(pairs);
}

// Rewrites the block registers, then the line length and bandwidth for the sample width. Exposure
// is counted in lines, so a time set earlier holds only once it is sent again with the new length.
Status CSefaAC::bSetSpeed(uint16_t level) {
  const bool w = wide();
  FirstFailure f;
  f(blockRegisters(modeWidth(), modeHeight(), w));
  const uint16_t ll = sefaa::LineLengthFirst(level, resolution, fastLink(), w);
  std::lock_guard lock(sequenceMutex());
  lineLength = ll;
  f(FpgaWrite(g1::kLineLength, ll));
  // The argument is evaluated before the call, so the bandwidth write goes out even after an
  // earlier failure. The answer is the first failure, or else this write's status.
  return f.result(FpgaWrite(g1::kBandwidth, w ? 2000 : 400));
}

// The argument is ignored and the sample width read from the settings. The speed comes last
// because the line length depends on the width, for instance 950 against 1900 on a fast link at
// resolution 0.
Status CSefaAC::bReconfigure(bool) {
  const bool w = wide();
  FirstFailure f;
  {
    std::lock_guard lock(sequenceMutex());
    f(FpgaWrite(g1::kWideFlag, w ? 1 : 0));
  }
  f(blockRegisters(modeWidth(), modeHeight(), w));
  return f.result(SpeedAgain());
}

// Stores the size, writes the sensor's rows and the bridge's columns in one table, then repeats
// the speed. The bridge takes the width in fours, so 6064 is sent as 1516, while the height goes
// out unscaled.
Status CSefaAC::WriteMode(uint16_t width, uint16_t height, uint16_t x, uint16_t y) {
  FirstFailure f;
  {
    std::lock_guard lock(sequenceMutex());
    modeWidth_ = width;
    // Stored before the speed is repeated, because the shortest frame in PlanExposure is derived
    // from this height.
    modeHeight_ = height;
    std::vector<RegPair> table = windowWrites(height, y);
    const uint8_t r = std::min<uint8_t>(resolution, 2);
    table.push_back({g1::kWidth, static_cast<uint16_t>(width / 4)});
    table.push_back({g1::kHeight, height});
    table.push_back({g1::kStartX, StartColumn(r, x)});
    table.push_back({g1::kLineTiming, kLineTiming1[r]});
    f(WriteRegTable(table));
  }
  return f.result(SpeedAgain());
}

Status CSefaAC::initMode(const transport::Region& window) {
  const bool quiet = lowNoise();
  const bool w = wide();
  const uint8_t r = std::min<uint8_t>(resolution, 2);
  FirstFailure f;
  {
    std::lock_guard lock(sequenceMutex());
    f(FpgaWrite(g1::kLowNoise, quiet ? 1 : 0));
    // Without the preparation or the wide flag the start ends at once. Failures of the other
    // writes are only recorded, and the sequence goes on.
    if (Failed(f(WriteRegTable(sefaa::kPreparation1)))) return f.status();
    if (Failed(f(FpgaWrite(g1::kWideFlag, w ? 1 : 0)))) return f.status();
    f(FpgaWrite(g1::kResolution, r));
    if (r == 0) f(FpgaWrite(g1::kReadout, 2));
    f(WriteRegTable(sefaa::kModeTables[r].pairs));
  }
  // The window goes in after the mode tables and before the run, so the sensor does not start with
  // another size than the one asked for.
  const transport::Region use = resolved(window);
  f(WriteMode(static_cast<uint16_t>(use.right - use.left), static_cast<uint16_t>(use.bottom - use.top),
              static_cast<uint16_t>(use.left), static_cast<uint16_t>(use.top)));
  std::lock_guard lock(sequenceMutex());
  clock::SleepMillis(10);
  // Only free running gets its frame count here. In a trigger mode the bridge runs too, but the
  // count is left for bTrigger to write.
  if (triggerMode() == 0) f(FpgaWrite(g1::kFrameCount, kFrameCountRun));
  return f.result(FpgaWrite(g1::kRun, 1));
}

// A single frame has three ways by exposure: 1,500,000 us takes the long sequence, 500,000 us the
// one with the frame-count pulse and 100,000 us the plain one. The limits are exclusive, so
// exactly 1,000,000 us still takes the middle way. A count other than 1 takes the plain way at any
// exposure.
Status CSefaAC::bTrigger(uint16_t count) {
  const uint32_t exposure = realExposure();
  std::lock_guard lock(sequenceMutex());
  const RegPair prepare[] = {SensorWrite(0, 0x00, 0x04), SensorWrite(0, 0xC5, 0x00), SensorWrite(0, 0xC6, 0x00),
                             SensorWrite(0, 0xCA, 0x01)};
  if (const Status s = WriteRegTable(prepare); Failed(s)) return s;
  if (count == 1 && exposure > g1::kLongTrigger) {
    const RegPair arm[] = {{g1::kLongExposure, 0}, {0x1000, 0x0200}, {g1::kFrameCount, 0},
                           {g1::kFrameCount, 1},   Pause(10),        {g1::kFrameCount, 0},
                           {0x1000, 0x0201}};
    if (const Status s = WriteRegTable(arm); Failed(s)) return s;
    if (const Status s = bFlush(); Failed(s)) return s;
    clock::SleepMillis(10);
    const RegPair go[] = {{g1::kLongExposure, 1}, {g1::kFrameCount, 1}};
    bWriteRegBulk(go);
    // These raw words address sensor page 0, with the register in the high byte and the value in
    // the low one. They change registers 0xCA, 0xC5, 0xC6 and 0x00, which the preparation at the
    // top set to 1, 0, 0 and 4. The next trigger's preparation sets them back.
    const RegPair expose[] = {Pause(5),         {0x1000, 0xCA00}, Pause(1),   {0x1000, 0xC503},
                              {0x1000, 0xC601}, {0x1000, 0x0006}, Pause(100), {g1::kLongExposure, 1}};
    return WriteRegTable(expose);
  }
  if (count == 1 && exposure > 200'000) {
    const RegPair table[] = {{g1::kLongExposure, 0}, {0x1000, 0x0200}, {g1::kFrameCount, 0},
                             {g1::kFrameCount, 1},   Pause(10),        {0x1000, 0x0200},
                             {g1::kFrameCount, 0},   Pause(1)};
    if (const Status s = WriteRegTable(table); Failed(s)) return s;
  } else {
    // Also the way of count 0, which then ends by writing a frame count of 0.
    for (const RegPair w : {RegPair{g1::kLongExposure, 0}, RegPair{0x1000, 0x0200}, RegPair{g1::kFrameCount, 0}})
      if (const Status s = FpgaWrite(w.reg, w.value); Failed(s)) return s;
    clock::SleepMillis(1);
  }
  // The flush comes after the count has been zeroed and before the real count is written, so it
  // cannot discard data of the triggered frame.
  if (const Status s = bFlush(); Failed(s)) return s;
  clock::SleepMillis(10);
  return FpgaWrite(g1::kFrameCount, count);
}

// Stops the frames, flushes, switches the low-noise setting and starts the mode again. The
// argument is ignored; the settings themselves are read before the lock.
Status CSefaAC::bApplyStill(uint8_t) {
  const bool quiet = lowNoise();
  const bool high = highConversionGain();
  FirstFailure f;
  {
    std::lock_guard lock(sequenceMutex());
    f(FpgaWrite(g1::kFrameCount, 0));
    f(FpgaWrite(kStandby.reg, kStandby.value));
    f(bFlush());
    clock::SleepMillis(100);
    f(FpgaWrite(g1::kLowNoise, quiet ? 1 : 0));
    clock::SleepMillis(100);
  }
  // The mode comes back with the application's window, not the whole row, so that
  // the frames keep the size the host expects.
  f(initMode(region));
  {
    std::lock_guard lock(sequenceMutex());
    // Sent after the start has written its tables and before the gain, since gainWrites chooses
    // one of its values by the conversion gain.
    for (const RegPair& w : conversionGainWrites(high)) f(FpgaWrite(w.reg, w.value));
  }
  reapplyGain();
  return f.result();
}

// --- V4 ---

CSefaACV4::CSefaACV4(const char* id, Implcfg* cfg, const Model* model)
    : BridgeV4(id, cfg, model, kTraitsV4, kBoardV4) {}

// Adds two capabilities to those the transport reports, which stay as they are.
uint64_t CSefaACV4::GetCaps() {
  return transport::CUsb::GetCaps() | transport::device_caps::kReload | transport::device_caps::kTailLight;
}

Status CSefaACV4::AfterOpen() {
  clock::SleepMillis(100);
  return readVersion();
}

// The period needs the mode height as well as the line length here, and both are read under the
// same lock as the plan.
Status CSefaACV4::bSetExpoTime(uint32_t micros) {
  const bool quiet = lowNoise();
  std::lock_guard lock(sequenceMutex());
  const sefaa::ExposurePlan p = planLocked(micros, quiet);
  const uint64_t t = sefaa::PeriodV4(p, lineLength, modeHeight_);
  return hwBulk(bridge::ExposureWrites(v4::kExposure, kShs, p.shs, p.frame, t));
}

Status CSefaACV4::bSetExpoGain(uint16_t percent) {
  const std::vector<RegPair> pairs = gainWrites(percent);
  std::lock_guard lock(sequenceMutex());
  return hwBulk(pairs);
}

// Keeps the first board's order, but the frame size goes through the frame memory's form in place
// of the block registers.
Status CSefaACV4::bSetSpeed(uint16_t level) {
  const bool w = wide();
  FirstFailure f;
  f(WriteFrameSize(modeWidth(), modeHeight()));
  const uint16_t ll = sefaa::LineLengthV4(level, resolution, fastLink(), w);
  std::lock_guard lock(sequenceMutex());
  lineLength = ll;
  f(FpgaWrite(v4::kLineLength, ll));
  return f.result(FpgaWrite(v4::kBandwidth, w ? 2000 : 400));
}

Status CSefaACV4::bReconfigure(bool) {
  const bool w = wide();
  FirstFailure f;
  {
    std::lock_guard lock(sequenceMutex());
    f(FpgaWrite(v4::kWideFlag, w ? 1 : 0));
  }
  f(WriteFrameSize(modeWidth(), modeHeight()));
  return f.result(SpeedAgain());
}

// Puts sensor and bridge writes into one bulk under the lock, and repeats the speed after
// releasing it. The stored height has to be the new one by then, as exposure planning uses it.
Status CSefaACV4::WriteMode(uint16_t width, uint16_t height, uint16_t x, uint16_t y) {
  FirstFailure f;
  {
    std::lock_guard lock(sequenceMutex());
    modeWidth_ = width;
    modeHeight_ = height;
    std::vector<RegPair> pairs = windowWrites(height, y);
    const uint8_t r = std::min<uint8_t>(resolution, 2);
    pairs.push_back({v4::kWidth, static_cast<uint16_t>(width / 4)});
    pairs.push_back({v4::kHeight, height});
    pairs.push_back({v4::kStartX, StartColumn(r, x)});
    pairs.push_back({v4::kLineTiming, kLineTimingV4[r]});
    f(hwBulk(pairs));
  }
  return f.result(SpeedAgain());
}

// Compares the resolved height with the resolution's row: 2000 of 4040 rows sets the switch to 1,
// and the whole row sets it back to 0. The switch is written on each call, so an earlier partial
// window leaves nothing behind.
Status CSefaACV4::roiFromRect(const transport::Region& region) {
  const transport::Region use = resolved(region);
  FirstFailure f;
  {
    std::lock_guard lock(sequenceMutex());
    // Page 0 register 0x03: a window lower than the resolution.
    const RegPair partial = SensorWrite(0, 0x03, use.bottom - use.top < row().height ? 0x01 : 0x00);
    f(FpgaWrite(partial.reg, partial.value));
  }
  return f.result(WriteMode(static_cast<uint16_t>(use.right - use.left), static_cast<uint16_t>(use.bottom - use.top),
                            static_cast<uint16_t>(use.left), static_cast<uint16_t>(use.top)));
}

// Programs the mode with its whole row but writes neither a frame count nor the run register.
// Callers that want frames or a smaller window do that afterwards, as bApplyStill does.
Status CSefaACV4::InitMode() {
  const bool quiet = lowNoise();
  const bool w = wide();
  const uint8_t r = std::min<uint8_t>(resolution, 2);
  FirstFailure f;
  {
    std::lock_guard lock(sequenceMutex());
    f(FpgaWrite(v4::kLowNoise, quiet ? 1 : 0));
    clock::SleepMillis(50);
    f(FpgaWrite(v4::kPowerUp, 1));
    clock::SleepMillis(50);
    // The preparation and the wide flag are required, so a failure of either ends the start. The
    // later writes record a failure and go on.
    if (const Status s = hwBulk(sefaa::kPreparationV4); Failed(s)) return s;
    if (const Status s = FpgaWrite(v4::kWideFlag, w ? 1 : 0); Failed(s)) return s;
    f(FpgaWrite(v4::kResolution, r));
    if (r == 0) f(FpgaWrite(v4::kReadout, 2));
    f(hwBulk(sefaa::kModeTables[r].pairs));
  }
  const ResolutionRow& rr = row();
  f(WriteMode(static_cast<uint16_t>(rr.width), static_cast<uint16_t>(rr.height), 0, 0));
  clock::SleepMillis(10);
  return f.result();
}

// Besides the count, the link decides the way: a single frame of 2,000,000 us takes the long
// sequence on a fast link but the middle one on a slow link. A count of 0 writes 6 to the sensor's
// register 0x00 and finishes with a frame count of 0.
Status CSefaACV4::bTrigger(uint16_t count) {
  const uint32_t exposure = realExposure();
  const uint32_t longer = fastLink() ? v4::kLongTriggerFast : v4::kLongTriggerSlow;
  std::lock_guard lock(sequenceMutex());
  if (const Status s = hwBulk({SensorWrite(0, 0x00, count != 0 ? 0x04 : 0x06), SensorWrite(0, 0xC5, 0x00),
                               SensorWrite(0, 0xC6, 0x00), SensorWrite(0, 0xCA, 0x01), SensorWrite(4, 0xDD, 0x00),
                               SensorWrite(4, 0xD1, 0x00), SensorWrite(4, 0xD2, 0xFF), SensorWrite(4, 0xF0, 0x20),
                               SensorWrite(5, 0xA2, 0xC3), SensorWrite(5, 0xD6, 0x04)});
      Failed(s))
    return s;
  if (count == 1 && exposure > longer) {
    // Rows times line length, split into 16-bit words with the highest first. 4040 x 1900 =
    // 7,676,000 = 0x752060 is sent as 0, 0x0075 and 0x2060.
    const uint64_t p = uint64_t{modeHeight_} * lineLength;
    if (const Status s = hwBulk({{v4::kLongPeriod2, static_cast<uint16_t>(p >> 32)},
                                 {v4::kLongPeriod1, static_cast<uint16_t>(p >> 16)},
                                 {v4::kLongPeriod0, static_cast<uint16_t>(p)},
                                 {v4::kLongExposure, 0},
                                 {0x1000, 0x0200},
                                 {v4::kFrameCount, 0},
                                 {v4::kFrameCount, 1},
                                 Pause(10),
                                 {v4::kFrameCount, 0}});
        Failed(s))
      return s;
    if (const Status s = bFlush(); Failed(s)) return s;
    clock::SleepMillis(10);
    // The long way ends here with its own frame count, so the flush and count at the end of the
    // method are not run a second time.
    return hwBulk({{v4::kLongExposure, 1}, Pause(1), {v4::kFrameCount, 1}});
  }
  const bool middle = count == 1 && exposure > v4::kShortTrigger;
  if (middle) {
    const RegPair table[] = {
        {v4::kLongExposure, 0}, {0x1000, 0x0200}, {v4::kFrameCount, 0}, {v4::kFrameCount, 1}, {0x1000, 0x0200},
        {v4::kFrameCount, 0},   Pause(1)};
    if (const Status s = WriteRegTable(table); Failed(s)) return s;
  } else {
    const RegPair table[] = {{v4::kLongExposure, 0}, {0x1000, 0x0200}};
    if (const Status s = WriteRegTable(table); Failed(s)) return s;
  }
  if (const Status s = bFlush(); Failed(s)) return s;
  clock::SleepMillis(10);
  return FpgaWrite(v4::kFrameCount, middle ? 1 : count);
}

int32_t CSefaACV4::GetTecVoltage() { return static_cast<int32_t>(ReadRegSync(v4::kTecVoltage)); }

// Runs the first board's steps, but InitMode brings back the whole row and leaves the bridge
// stopped. The window and the run therefore have to be restored here, in that order.
Status CSefaACV4::bApplyStill(uint8_t) {
  const bool quiet = lowNoise();
  const bool high = highConversionGain();
  FirstFailure f;
  {
    std::lock_guard lock(sequenceMutex());
    f(FpgaWrite(v4::kFrameCount, 0));
    f(FpgaWrite(kStandby.reg, kStandby.value));
    f(bFlush());
    clock::SleepMillis(100);
    f(FpgaWrite(v4::kLowNoise, quiet ? 1 : 0));
    clock::SleepMillis(100);
  }
  f(InitMode());
  // The mode comes back with the whole row; the application's window goes back
  // before the frames run again, so that they keep the size the host expects.
  if (!region.whole()) f(roiFromRect(region));
  {
    std::lock_guard lock(sequenceMutex());
    // In free running the run register is written only if the frame count went out. In a trigger
    // mode the count stays at the 0 written above until bTrigger sets one.
    if (triggerMode() == 0) {
      if (!Failed(f(FpgaWrite(v4::kFrameCount, kFrameCountRun)))) f(FpgaWrite(v4::kRun, 1));
    } else {
      f(FpgaWrite(v4::kRun, 1));
    }
    for (const RegPair& w : conversionGainWrites(high)) f(FpgaWrite(w.reg, w.value));
  }
  reapplyGain();
  return f.result();
}

// The template's members are defined in this source file, so both units have to be instantiated
// here or their users would not link. Another unit class needs its own line.
template class SefaAUnit<CSefaAC>;
template class SefaAUnit<CSefaACV4>;

}  // namespace kov::models
