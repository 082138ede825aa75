// The MiroA driver: exposure, gain, speed, black level, window, the reset sequence,
// reconfiguration, triggering and the sensor temperature.
#include "models/miroa.h"

#include <cmath>
#include <cstring>
#include <span>

#include "base/clock.h"
#include "base/log.h"
#include "models/family_common.h"
#include "models/miroa_tables.h"

namespace kov::models {
namespace {

using transport::In;
using transport::InOrder;
using transport::Out;
using transport::RegPair;

// Requests without scrambling.
constexpr uint8_t kSensorReset = 0x25;
constexpr uint8_t kTemperature = 0x28;  // 2 bytes, big-endian; the top 11 bits count 1/8 degC

// Bridge registers.
constexpr uint16_t kReadoutMode = 0x0200;  // 0 full, 3 binned, 1 wide samples at either
constexpr uint16_t kFrameCount = 0x0A00;   // 0 stops, 0xFFFF runs freely, n = n frames
// The two halves of one 32-bit line count, which bSetExpoTime writes together.
constexpr uint16_t kFrameLengthHigh = 0x4000;
constexpr uint16_t kFrameLengthLow = 0x5000;
constexpr uint16_t kLineLengthReg = 0x8000;
constexpr uint16_t kWindowWidth = 0xA200;  // in units of 10 pixels
constexpr uint16_t kWindowHeight = 0xA400;
constexpr uint16_t kWindowX = 0xA600;
constexpr uint16_t kWindowY = 0xA800;
constexpr uint16_t kVersionReg = 0xFEFF;
constexpr uint16_t kChipIdReg = 0xFFFF;

constexpr uint16_t kFrameCountStop = 0;
constexpr uint16_t kFrameCountRun = 0xFFFF;

// Sensor registers.
constexpr uint16_t kStandby = 0x3000;
constexpr uint16_t kHold = 0x3007;  // 1 holds a grouped update, 0 lets it take effect
constexpr uint16_t kSensorStop = 0x3009;
constexpr uint16_t kOutputMode = 0x300D;
constexpr uint16_t kBlackLow = 0x3015;
constexpr uint16_t kBlackHigh = 0x3016;
constexpr uint16_t kGainLow = 0x301F;
constexpr uint16_t kGainHigh = 0x3020;
// One value over three registers, low byte first; the last takes only bit 16.
constexpr uint16_t kShutter0 = 0x3034;
constexpr uint16_t kShutter1 = 0x3035;
constexpr uint16_t kShutter2 = 0x3036;
constexpr uint16_t kAdcMode = 0x3059;

constexpr uint32_t kLineClockMHz = 27;
constexpr uint32_t kBinnedFrameLength = 2200;  // lines
// The smallest shutter value; an exposure that would need less lengthens the frame instead.
constexpr uint32_t kMinShutter = 8;

// The bridge's window origin at full resolution, and its offsets in the binned one.
constexpr uint16_t kFullWindowX = 2;
constexpr uint16_t kFullWindowY = 21;
// Added to the requested origin, in the case of x after its division by 10.
constexpr uint16_t kBinnedOffsetX = 2;
constexpr uint16_t kBinnedOffsetY = 15;

// Line lengths in 27 MHz ticks by speed level; levels from 3 on take the slowest.
struct SpeedRow {
  // The slow link has no column for wide samples, because bSetSpeed doubles the value there.
  uint16_t fastFull, fastFullWide, fastBinned, slowFull, slowBinned;
};
constexpr SpeedRow kSpeeds[] = {
    {490, 980, 420, 5012, 1176},
    {370, 735, 280, 3500, 770},
    {214, 428, 210, 2506, 588},
};
constexpr uint32_t kSlowestLineLength = 3750;

constexpr ChipPoll kChipPoll{.reg = kChipIdReg, .id = 0x230B, .pauseMs = 100, .mismatchPauseMs = 0, .limitMs = 1999};
constexpr TrailerForm kTrailer{.bytes = 4, .inFrameBytes = false, .parsed = false};
// The variants' traits differ only in the smallest window height.
constexpr UnitTraits Traits(uint32_t minWindowHeight) {
  return {.chip = kChipPoll,
          .trailer = kTrailer,
          .alignment = {.x = 80, .y = 2, .minWidth = 400, .minHeight = minWindowHeight, .fullResolutionOnly = true},
          .lineLength = 1008};
}

// The first entry also serves as the fallback in VariantOf.
constexpr MiroAVariant kVariants[] = {
    {.modelCode = "MiroAC",
     .traits = Traits(320),
     .frameLengthExtra = 100,
     .thermometer = false,
     .resetAnswersRunWrites = false},
    {.modelCode = "MiroAM",
     .traits = Traits(320),
     .frameLengthExtra = 100,
     .thermometer = false,
     .resetAnswersRunWrites = true},
    {.modelCode = "MiroACV2",
     .traits = Traits(40),
     .frameLengthExtra = 60,
     .thermometer = true,
     .resetAnswersRunWrites = false},
    {.modelCode = "MiroAMV2",
     .traits = Traits(40),
     .frameLengthExtra = 60,
     .thermometer = true,
     .resetAnswersRunWrites = false},
};

// A missing model or an unknown code gives the first variant, so the constructor has an entry to
// work with in every case.
const MiroAVariant& VariantOf(const Model* model) {
  const MiroAVariant* v = model ? FindMiroAVariant(model->modelCode) : nullptr;
  return v ? *v : kVariants[0];
}

}  // namespace

const MiroAVariant* FindMiroAVariant(const char* modelCode) {
  if (!modelCode) return nullptr;
  for (const MiroAVariant& v : kVariants)
    if (std::strcmp(v.modelCode, modelCode) == 0) return &v;
  return nullptr;
}

// The base class is built before variant_ is, so the variant is looked up once for each; both
// lookups give the same static entry.
CMiroA::CMiroA(const char* id, Implcfg* cfg, const Model* model)
    : CameraUnit(id, cfg, model, VariantOf(model).traits), variant_(VariantOf(model)) {}

CMiroA::~CMiroA() = default;

bool CMiroA::fastLink() const { return FastLink(modelRecord()); }

// Takes no lock; the callers here hold sequenceMutex.
Status CMiroA::sensorWrite(uint16_t reg, uint16_t value) {
  const RegPair one[] = {{reg, value}};
  return WriteSensorTable(one);
}

// --- Exposure, gain, speed, black level ---

Status CMiroA::bSetExpoTime(uint32_t micros) {
  std::lock_guard lock(sequenceMutex());
  uint64_t lines = 0;
  // A line length of 0 would divide by zero; the exposure then counts as one line.
  if (lineLength != 0) {
    // Microseconds times 27 are clock ticks, rounded to the nearest whole line: 10000 us at 490
    // ticks a line are 270000 ticks, so 551 lines. Only a line shorter than 27 ticks can push the
    // quotient past 32 bits.
    const uint64_t q = (uint64_t{micros} * kLineClockMHz + lineLength / 2) / lineLength;
    lines = q > UINT32_MAX ? 0 : q;
  }
  if (lines == 0) lines = 1;
  // The full-resolution base comes from the window last written, so writeWindow has to run before
  // the exposure is sent. A MiroAC window of 1080 lines gives 1180.
  const uint32_t base = resolution == 0 ? uint32_t{full_.height} + variant_.frameLengthExtra : kBinnedFrameLength;
  uint32_t shutter, frameLength;
  // The shutter value is the frame length less the exposed lines. With a base of 1180, 551 lines
  // give a shutter of 629, and 1172 lines give 8 in an unchanged frame. From 1173 lines on the
  // shutter stays at 8 and the frame grows, here to 1181.
  if (lines + 7 < base) {
    shutter = static_cast<uint32_t>(base - lines);
    frameLength = base;
  } else {
    shutter = kMinShutter;
    frameLength = lines + kMinShutter > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(lines + kMinShutter);
  }
  // The hold makes the three shutter bytes take effect together; without it a frame could be
  // exposed with a mix of old and new bytes.
  const RegPair table[] = {{kHold, 1},
                           {kShutter0, static_cast<uint16_t>(shutter & 0xFF)},
                           {kShutter1, static_cast<uint16_t>(shutter >> 8 & 0xFF)},
                           {kShutter2, static_cast<uint16_t>(shutter >> 16 & 1)},
                           {kHold, 0}};
  const RegPair frame[] = {{kFrameLengthHigh, static_cast<uint16_t>(frameLength >> 16)},
                           {kFrameLengthLow, static_cast<uint16_t>(frameLength & 0xFFFF)}};
  return InOrder([&] { return WriteHeldSensorTable(*this, table); }, [&] { return WriteRegTable(frame); });
}

Status CMiroA::bSetExpoGain(uint16_t percent) {
  // A gain of 0 has no logarithm; it is sent as the smallest gain there is.
  const double g = percent == 0 ? 1.0 : percent;
  // The code counts tenths of a decibel: 200 percent gives 20 * log10(2.84) - 3 = 6.07 dB, so 60.
  // Small gains come out negative, and converting a negative double straight to an unsigned type
  // is undefined, hence the step through int32_t.
  const auto code = static_cast<uint32_t>(static_cast<int32_t>((20.0 * std::log10(g * 0.0142) - 3.0) * 10.0));
  const RegPair table[] = {{kHold, 1},
                           {kGainLow, static_cast<uint16_t>(code & 0xFF)},
                           {kGainHigh, static_cast<uint16_t>(code >> 8 & 1)},
                           {kHold, 0}};
  std::lock_guard lock(sequenceMutex());
  return WriteHeldSensorTable(*this, table);
}

Status CMiroA::bSetSpeed(uint16_t level) {
  std::lock_guard lock(sequenceMutex());
  const bool wide = WideSamples(*this);
  const bool binned = resolution != 0;
  uint32_t value = kSlowestLineLength;
  if (level < std::size(kSpeeds)) {
    const SpeedRow& row = kSpeeds[level];
    // On a fast link, wide samples change the line length only at full resolution; the binned
    // value serves both sample sizes.
    if (fastLink())
      value = binned ? row.fastBinned : wide ? row.fastFullWide : row.fastFull;
    else
      value = binned ? row.slowBinned : row.slowFull;
  }
  // A slow link needs twice the line time for wide samples.
  if (!fastLink() && wide) value *= 2;
  // bSetExpoTime divides by this, so it has to match what the register receives. The largest
  // value, 2 * 5012 = 10024, fits 16 bits. An exposure set earlier is not sent again here; callers
  // that change the line length have to see to that, as Reconfigure does.
  lineLength = value & 0xFFFF;
  return FpgaWrite(kLineLengthReg, static_cast<uint16_t>(value));
}

Status CMiroA::bSetBlackLevel(uint16_t value) {
  std::lock_guard lock(sequenceMutex());
  const bool full = resolution == 0;
  // The level is scaled by sample size and resolution before its low 12 bits are sent. A value of
  // 10 becomes 10 for wide samples at full resolution, 2 for wide binned, 40 for narrow full and
  // 160 for narrow binned.
  const uint32_t b =
      WideSamples(*this) ? (full ? value : value >> 2) : (full ? uint32_t{value} << 2 : uint32_t{value} << 4);
  const RegPair table[] = {{kHold, 1},
                           {kBlackLow, static_cast<uint16_t>(b & 0xFF)},
                           {kBlackHigh, static_cast<uint16_t>(b >> 8 & 0xF)},
                           {kHold, 0}};
  return WriteHeldSensorTable(*this, table);
}

// --- Window ---

Status CMiroA::WriteMode(uint16_t width, uint16_t height, uint16_t x, uint16_t y) {
  // The window goes first because the exposure takes its frame length from the size recorded by
  // writeWindow.
  if (const Status s = writeWindow(width, height, x, y); Failed(s)) return s;
  // The speed step re-sends the line length and, through the pipeline, the exposure,
  // so the frame length follows the new window height.
  return SpeedAgain();
}

// Takes sequenceMutex itself and programs the window for the current resolution. A resolution
// other than 0 or 1 writes nothing and answers kOk.
Status CMiroA::writeWindow(uint16_t width, uint16_t height, uint16_t x, uint16_t y) {
  Status window = kOk;
  {
    std::lock_guard lock(sequenceMutex());
    if (resolution == 0) {
      // The sensor is given 32 columns and 16 lines more than asked, and the bridge cuts the
      // window out of that at its fixed origin. For x = 80 and width = 640 the sensor gets 90 and
      // 672, and the bridge a width of 64.
      const uint32_t sx = x + 10u, sw = width + 32u, sh = height + 16u;
      const RegPair sensor[] = {
          {0x31A5, 1},
          {0x31A4, 1},
          {0x319C, static_cast<uint16_t>(sx & 0xFF)},
          {0x319D, static_cast<uint16_t>(sx >> 8)},
          {0x31A0, static_cast<uint16_t>(y & 0xFF)},
          {0x31A1, static_cast<uint16_t>(y >> 8)},
          {0x319E, static_cast<uint16_t>(sw & 0xFF)},
          {0x319F, static_cast<uint16_t>(sw >> 8)},
          {0x31A2, static_cast<uint16_t>(sh & 0xFF)},
          {0x31A3, static_cast<uint16_t>(sh >> 8)},
      };
      // The width is divided without a remainder, so it has to be a multiple of 10 or the last
      // columns are lost.
      const RegPair bridge[] = {
          {kWindowWidth, static_cast<uint16_t>(width / 10)},
          {kWindowHeight, height},
          {kWindowX, kFullWindowX},
          {kWindowY, kFullWindowY},
      };
      window = InOrder([&] { return WriteSensorTable(sensor); }, [&] { return WriteRegTable(bridge); });
      // The size is recorded only after both tables went through, so a failed change leaves the
      // exposure's base as it was.
      if (Succeeded(window)) full_ = {width, height};
    } else if (resolution == 1) {
      // In the binned mode the origin is set in the bridge alone, and no sensor register is
      // written here. An origin of x = 80, y = 40 is sent as 10 and 55.
      const RegPair bridge[] = {
          {kWindowWidth, static_cast<uint16_t>(width / 10)},
          {kWindowHeight, height},
          {kWindowX, static_cast<uint16_t>(x / 10 + kBinnedOffsetX)},
          {kWindowY, static_cast<uint16_t>(y + kBinnedOffsetY)},
      };
      window = WriteRegTable(bridge);
      if (Succeeded(window)) binned_ = {width, height};
    }
  }
  return window;
}

// --- Reset, reconfiguration, start and stop ---

CMiroA::ResetResult CMiroA::resetSequence() {
  KOV_LOG(Debug, "%s", "ResetHW");
  // The setup has three stages: the sensor's reset and tables, the window with its line length,
  // and the release. The first and last hold sequenceMutex for their whole length, while
  // writeWindow locks for itself. The result keeps the setup apart from the frame counter's start
  // because ResetHW and Reconfigure treat a failed start differently.
  const Status setup = InOrder(
      [&] {
        std::lock_guard lock(sequenceMutex());
        return InOrder([&] { return VenReq(Out(kSensorReset), nullptr, 0); },
                       [&] {
                         clock::SleepMillis(100);
                         const Status s = sensorWrite(kSensorStop, 1);
                         clock::SleepMillis(100);
                         return s;
                       },
                       [&] { return WriteSensorTable(miroa::kInit.pairs); },
                       [&] { return WriteSensorTable(miroa::kCommon.pairs); }, [&] { return readoutMode(); });
      },
      [&] {
        // The whole row of the current resolution is programmed, whatever region the host had
        // chosen; Reconfigure puts the region back afterwards.
        const ResolutionRow& r = row();
        return InOrder(
            [&] { return writeWindow(static_cast<uint16_t>(r.width), static_cast<uint16_t>(r.height), 0, 0); },
            [&] { return speedStep(); });
      },
      [&] {
        std::lock_guard lock(sequenceMutex());
        // These writes come last, when the tables, window and line length are in place. The
        // closing pause entry belongs to the table and gives the sensor 25 ms.
        const RegPair release[] = {{kHold, 0}, {kStandby, 0}, {transport::kPauseRegister, 25}};
        return WriteSensorTable(release);
      });
  if (Failed(setup)) return {setup, kOk};
  // In a trigger mode the frame counter waits for the trigger.
  if (triggerMode() != 0) return {};
  std::lock_guard lock(sequenceMutex());
  // The counter is stopped before it is set to run, the same order that OnTriggerMode and bTrigger
  // keep.
  const RegPair run[] = {{kFrameCount, kFrameCountStop}, {kFrameCount, kFrameCountRun}};
  return {kOk, WriteRegTable(run)};
}

// Takes no lock, since resetSequence calls it with sequenceMutex held.
Status CMiroA::readoutMode() {
  const bool wide = WideSamples(*this);
  if (resolution == 1) {
    return InOrder([&] { return FpgaWrite(kReadoutMode, wide ? 1 : 3); },
                   [&] { return WriteSensorTable(miroa::kBinned.pairs); });
  }
  // At full resolution wide samples give mode 1 in the bridge and 2 in both sensor registers;
  // otherwise all three are 0.
  const uint16_t mode = wide ? 1 : 0;
  const uint16_t output = mode == 1 ? 2 : 0;
  const RegPair sensor[] = {{kOutputMode, output}, {kAdcMode, output}};
  return InOrder([&] { return FpgaWrite(kReadoutMode, mode); }, [&] { return WriteSensorTable(sensor); },
                 [&] { return WriteSensorTable(miroa::kFull.pairs); });
}

Status CMiroA::ResetHW() {
  const ResetResult r = resetSequence();
  if (Failed(r.setup)) return r.setup;
  // Only MiroAM reports a failed start of the frame counter. On the other variants such a reset
  // still answers kOk, although the counter may not be running.
  return variant_.resetAnswersRunWrites ? r.run : kOk;
}

Status CMiroA::Reconfigure() {
  // Without a pipeline object there is no gain or exposure to send again.
  const bool engine = hasEngine();
  // The gain is copied under paramLock, and the lock is released before ExpoGain runs, so it is
  // not held during the transfer.
  const auto gain = [&]() -> Status {
    KOV_LOG(Debug, "%s", "CallExpoGain");
    uint16_t percent = 0;
    if (const auto e = engine8) {
      std::lock_guard lock(e->paramLock);
      percent = e->curGain;
    } else if (const auto e16 = engine16) {
      std::lock_guard lock(e16->paramLock);
      percent = e16->curGain;
    } else {
      return kOk;
    }
    return ExpoGain(percent, true);
  };
  // The reset programmed the whole row; the host goes on reading the region, whose
  // line length is written here and whose exposure follows.
  const auto window = [&]() -> Status {
    // When the region is the whole picture, the reset has already written the right window and
    // line length.
    if (region.whole()) return kOk;
    return InOrder(
        [&] {
          return writeWindow(static_cast<uint16_t>(region.right - region.left),
                             static_cast<uint16_t>(region.bottom - region.top), static_cast<uint16_t>(region.left),
                             static_cast<uint16_t>(region.top));
        },
        [&] { return bSetSpeed(Speed()); });
  };
  // The order matters: the reset programs the sensor afresh, so region, gain and exposure follow
  // it. The exposure also needs the region's height and line length, and so comes after the window
  // step.
  const Status changed = InOrder([&] { return bLegacyInit(0); },
                                 [&] {
                                   const ResetResult reset = resetSequence();
                                   // A failed start of the frame counter counts as a failure here
                                   // on every variant, unlike in ResetHW.
                                   return Failed(reset.setup) ? reset.setup : reset.run;
                                 },
                                 window, gain,
                                 [&] {
                                   KOV_LOG(Debug, "%s", "CallExpoTime");
                                   return engine ? ExpoTime(true) : kOk;
                                 },
                                 [&] { return FlushTransfer(*this); });
  // The stream state runs again whatever failed before, so that the camera streams.
  const Status run = bLegacyInit(3);
  // A failure of the sequence takes precedence over one of the restart.
  return Failed(changed) ? changed : run;
}

Status CMiroA::bReconfigure(bool) { return Reconfigure(); }

Status CMiroA::SensorStop() {
  std::lock_guard lock(sequenceMutex());
  // The stop is repeated only when the first write went through. Failures here and in the sensor's
  // stop are dropped, and the answer is kOk in each case.
  if (Succeeded(FpgaWrite(kFrameCount, kFrameCountStop))) FpgaWrite(kFrameCount, kFrameCountStop);
  sensorWrite(kSensorStop, 1);
  clock::SleepMillis(100);
  return kOk;
}

// --- Triggering ---

Status CMiroA::OnTriggerMode(uint8_t) {
  std::lock_guard lock(sequenceMutex());
  transport::FirstFailure first;
  // The mode comes from triggerMode() and not from the argument, so it has to be stored before
  // this is called. The second write depends on the first, but the clearing below runs either way.
  if (Succeeded(first(FpgaWrite(kFrameCount, kFrameCountStop))))
    first(FpgaWrite(kFrameCount, triggerMode() != 0 ? kFrameCountStop : kFrameCountRun));
  first(ClearAfterTriggerSwitch(*this, false));
  return first.status();
}

Status CMiroA::bTrigger(uint16_t count) {
  std::lock_guard lock(sequenceMutex());
  // The counter is stopped before the new count goes in, and a failed stop sends no count. A count
  // of 0 leaves it stopped, and 0xFFFF lets it run freely instead of giving 65535 frames.
  if (const Status s = FpgaWrite(kFrameCount, kFrameCountStop); Failed(s)) return s;
  return FpgaWrite(kFrameCount, count);
}

// --- Readings ---

Status CMiroA::bGetTemperature(int16_t* tenths) {
  if (!variant_.thermometer) return kNotImplemented;
  if (!tenths) return kPointer;
  uint8_t reply[2] = {};
  uint32_t got = 0;
  // A reply shorter than two bytes is a failure, since the missing byte would otherwise be read as
  // 0.
  if (Failed(VenReq(In(kTemperature), reply, sizeof reply, &got)) || got < sizeof reply) return kFail;
  // The signed cast lets the shift keep the sign. Bytes 0x0C, 0x80 make 3200, which shifted by 5
  // is 100 eighths, or 12.5 degC, answered as 125.
  const auto word = static_cast<int16_t>(reply[0] << 8 | reply[1]);
  const int eighths = word >> 5;  // two's complement, in 1/8 degC
  *tenths = static_cast<int16_t>(eighths * 10 / 8);
  return kOk;
}

Status CMiroA::GetDeviceVersion(uint16_t* version) {
  if (!version) return kPointer;
  // The reading goes through a local, so the caller's version changes only on success.
  uint16_t value = 0;
  const Status s = ReadReg(kVersionReg, value);
  if (Succeeded(s)) *version = value;
  return s;
}

}  // namespace kov::models
