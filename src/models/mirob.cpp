// The MiroB driver: exposure, gain, speed, window, conversion gain, black level, the
// frame path's flush, triggering, the two chip-id checks, the start and the stop.
#include "models/mirob.h"

#include <cmath>

#include "base/clock.h"
#include "base/log.h"
#include "models/mirob_tables.h"
#include "pipeline/pl_base.h"
#include "transport/usb_status.h"

namespace kov::models {
namespace {

using transport::FirstFailure;
using transport::In;
using transport::InOrder;
using transport::Out;
using transport::Region;
using transport::RegPair;

// Requests without scrambling.
constexpr uint8_t kSensorRead = 10;       // 3 bytes: the value big-endian, then a status byte
constexpr uint8_t kBridgeRead = 0x0C;     // 4 bytes: the value big-endian, then the status byte
constexpr uint8_t kSampleMode = 0x22;     // second generation: value and index switch the sample width
constexpr uint8_t kBridgeStatusGood = 8;  // reply byte 2 of a good bridge read

// Bridge registers.
constexpr uint16_t kSampleWidth = 0x0200;      // first generation: 1 wide samples
constexpr uint16_t kFrameCount = 0x0A00;       // 0 stops, 0xFFFF runs freely, n = n frames
constexpr uint16_t kSensorPage = 0x1000;       // + page: a sensor register of that page
constexpr uint16_t kSensorPageFirst = 0x1002;  // sensor registers 0x30rr
constexpr uint16_t kFrameLengthHigh = 0x4000;
constexpr uint16_t kFrameLengthLow = 0x5000;
constexpr uint16_t kFrameSize0 = 0x5A00;  // in 32-bit words: bits 0-4, 5-20, 21 up
constexpr uint16_t kFrameSize1 = 0x5C00;
constexpr uint16_t kFrameSize2 = 0x5E00;
constexpr uint16_t kLineLengthReg = 0x8000;
constexpr uint16_t kWindowV1[] = {0x8200, 0x8400, 0x8600, 0x8800};  // width, height, 0, 13
constexpr uint16_t kWindowV2[] = {0xA200, 0xA400, 0xA600, 0xA800};  // width / 4, height, 1, 13
constexpr uint16_t kFramePathHold = 0xB200;
constexpr uint16_t kNotRealtime = 0xB600;
constexpr uint16_t kVersionReg = 0xFEFF;
constexpr uint16_t kChipIdReg = 0xFFFF;

constexpr uint16_t kFrameCountStop = 0;
constexpr uint16_t kFrameCountRun = 0xFFFF;

// Sensor registers.
constexpr uint16_t kStandby = 0x3000;
constexpr uint16_t kHold = 0x3001;  // 1 before and 0 after a grouped update
constexpr uint16_t kSensorStopReg = 0x3003;
constexpr uint16_t kConversionGainReg = 0x3009;
constexpr uint16_t kBlackLow = 0x300A;
constexpr uint16_t kBlackHigh = 0x300B;
constexpr uint16_t kGainReg = 0x3014;
constexpr uint16_t kShutter0 = 0x3020;
constexpr uint16_t kShutter1 = 0x3021;
constexpr uint16_t kShutter2 = 0x3022;
constexpr uint16_t kSensorChipIdReg = 0x301E;
constexpr uint16_t kHighConversionGain = 0x12;
constexpr uint16_t kLowConversionGain = 0x02;

constexpr uint16_t kChipIdV1 = 0xB200;
constexpr uint16_t kChipIdV2 = 0x327A;
constexpr int kChipIdAttempts = 30;
constexpr uint32_t kChipIdPauseMs = 50;
constexpr uint16_t kNewBoardProduct = 0x1368;  // only this product id may carry the second generation

// The line clock in ticks per microsecond. Dividing by `lineLength`, also in ticks, gives an
// exposure in lines: 10000 us at 6800 ticks a line is 97.8, rounded to 98.
constexpr double kTicksPerMicroV1 = 66.5;
constexpr uint64_t kTicksPerMicroV2 = 27;
constexpr uint32_t kShortExposureMargin = 38;  // lines below H + this: a fixed frame length
constexpr uint32_t kMinShutter = 7;

// Indexed by speed level. A level past the end of its table takes `kSlowestLineLength`, which is
// the shortest line on the first generation but the longest on the second.
constexpr uint16_t kLineLengthsV1[] = {6800, 5100};
constexpr uint16_t kLineLengthsV2[] = {2600, 1950, 1340};
constexpr uint16_t kSlowestLineLength = 3400;

constexpr uint32_t kMinWidth = 368;
constexpr uint32_t kMinHeight = 304;
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

constexpr uint32_t kStartExposureMicros = 10000;

constexpr ChipPoll kNoPoll{};  // the common poll is not used: the checks are the camera's own
constexpr UnitTraits kTraits{
    .chip = kNoPoll, .trailer = {.bytes = 0}, .alignment = {}, .lineLength = kSlowestLineLength, .transportKind = 2};

// Rounds up to a multiple of `a`, which must not be 0: 1080 on a grid of 16 becomes 1088, and 1920
// stays as it is.
uint32_t RoundUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

}  // namespace

// Packs a sensor write into one bridge write. The register's page picks the bridge register, its
// low byte goes into the high half of the value and the data into the low half: 0x3129 = 0x5A
// becomes 0x1003 = 0x295A. Data above 8 bits is cut off. The pause row passes unchanged, since
// packing it would turn a delay into a register write.
RegPair MiroBBridgeForm(uint16_t reg, uint16_t value) {
  if (reg == transport::kPauseRegister) return {reg, value};
  const auto page = static_cast<uint16_t>(((reg - 0x3000) >> 8) + 2);
  return {static_cast<uint16_t>(kSensorPage + page), static_cast<uint16_t>((reg & 0xFF) << 8 | (value & 0xFF))};
}

CMiroBM::CMiroBM(const char* id, Implcfg* cfg, const Model* model) : CameraUnit(id, cfg, model, kTraits) {}

CMiroBM::~CMiroBM() = default;

// --- Register forms ---

Status CMiroBM::bridgeWrite(uint16_t reg, uint16_t value) {
  // A table of one row, so that single writes and tables take the same transport path.
  const RegPair one[] = {{reg, value}};
  return RegisterTableWrite(one);
}

// Takes the sensor's own register number on both generations. The first sends it directly; the
// second has to wrap it in a bridge write, so callers need no case of their own.
Status CMiroBM::sensorWrite(uint16_t reg, uint16_t value) {
  if (!secondGeneration()) return WriteCmosReg(reg, value);
  const RegPair p = MiroBBridgeForm(reg, value);
  return bridgeWrite(p.reg, p.value);
}

// The second generation gets a converted copy of the whole table, in the same order and with its
// pauses kept, sent as a single bridge table.
Status CMiroBM::sensorTable(std::span<const RegPair> pairs) {
  if (!secondGeneration()) return WriteCmosRegTable(pairs);
  std::vector<RegPair> bridged;
  bridged.reserve(pairs.size());
  for (const RegPair& p : pairs) bridged.push_back(MiroBBridgeForm(p.reg, p.value));
  return RegisterTableWrite(bridged);
}

// Two results to check: the returned status covers the USB transfer, `statusGood` the bridge's own
// reply. A bad reply still returns the transfer's success and leaves `value` untouched, so a
// caller must test both before using it. With `is2630` set the status byte is not considered.
Status CMiroBM::bridgeRead(uint16_t reg, uint16_t& value, bool& statusGood) {
  uint8_t reply[4] = {};
  const Status s = VenReq(In(kBridgeRead, 0, reg), reply, sizeof reply);
  statusGood = is2630 != 0 || reply[2] == kBridgeStatusGood;
  if (Failed(s)) return s;
  if (!statusGood) {
    KOV_LOG(Error, "%s: err, 0x%02hhx", "PrintFunError", reply[0]);
    return s;
  }
  value = static_cast<uint16_t>(reply[0] << 8 | reply[1]);
  return s;
}

// The request has no data stage; both settings travel in its value and index fields.
Status CMiroBM::sampleMode(uint16_t value, uint16_t index) {
  return VenReq(Out(kSampleMode, value, index), nullptr, 0);
}

// --- Open ---

Status CMiroBM::checkChipIdV1() {
  uint16_t chip = 0;
  // The pause comes before each read, so the sensor gets 50 ms even ahead of the first one, and
  // giving up takes at least 30 x 50 = 1500 ms. A failed transfer counts as id 0 and is tried
  // again instead of ending the open.
  for (int attempt = 0; attempt < kChipIdAttempts; ++attempt) {
    clock::SleepMillis(kChipIdPauseMs);
    uint8_t reply[3] = {};
    chip = Failed(VenReq(In(kSensorRead, 0, kSensorChipIdReg), reply, sizeof reply))
               ? 0
               : static_cast<uint16_t>(reply[0] << 8 | reply[1]);
    if (chip == kChipIdV1) return kOk;
  }
  KOV_LOG(Error, "%s: chipid timeout, chipid = 0x%04hx", "CheckChipIdV1", chip);
  return kDeviceFailure;
}

Status CMiroBM::checkChipIdV2() {
  uint16_t chip = 0;
  for (int attempt = 0; attempt < kChipIdAttempts; ++attempt) {
    clock::SleepMillis(kChipIdPauseMs);
    uint16_t value = 0;
    bool good = false;
    // Both the transfer and the bridge status must be good before the value counts; otherwise the
    // attempt reads as id 0 and the loop goes on.
    chip = Succeeded(bridgeRead(kChipIdReg, value, good)) && good ? value : 0;
    if (chip == kChipIdV2) return kOk;
  }
  KOV_LOG(Error, "%s: chipid timeout, chipid = 0x%04hx", "CheckChipIdV2", chip);
  return kDeviceFailure;
}

Status CMiroBM::OpenDevice() {
  if (const Status s = bOpenUSB(false); Failed(s)) return s;
  // The version has to be read before `secondGeneration()` is asked below. A failed or bad read
  // does not end the open: `bridgeVersion_` keeps its earlier value and the chip-id check that
  // follows decides the outcome.
  if (pid == kNewBoardProduct) {
    uint16_t version = 0;
    bool good = false;
    if (Succeeded(bridgeRead(kVersionReg, version, good)) && good) bridgeVersion_ = version;
  }
  return secondGeneration() ? checkChipIdV2() : checkChipIdV1();
}

// --- Frames ---

int CMiroBM::ReadFrame(pipeline::FrontBuffer* buffer, uint32_t width, uint32_t height,
                       const std::atomic<bool>* running) {
  const int result = CameraUnit::ReadFrame(buffer, width, height, running);
  // Other results pass through untouched, so samples are rotated just for a delivered frame of
  // wide samples from the second generation.
  if (result != transport::kGrabFrame || !secondGeneration() || !pipeline::IsWideFormat(buffer->pixelFormat))
    return result;
  // With a region set, the buffer's own rectangle gives the sample count, not the arguments. The
  // product is formed in `size_t`, so it cannot wrap in 32 bits.
  const size_t samples =
      buffer->roi ? size_t{buffer->roiRect.width()} * buffer->roiRect.height() : size_t{width} * height;
  uint8_t* p = buffer->baseData;
  for (size_t i = 0; i < samples; ++i, p += 2) {
    const auto v = static_cast<uint16_t>(p[0] | p[1] << 8);
    // Rotates each little-endian sample left by four bits in place: 0x0ABC becomes 0xABC0, and
    // 0xABCD becomes 0xBCDA. A second pass over the same buffer would rotate it again, so this
    // must run once a frame.
    const auto rotated = static_cast<uint16_t>(v << 4 | v >> 12);
    p[0] = static_cast<uint8_t>(rotated);
    p[1] = static_cast<uint8_t>(rotated >> 8);
  }
  return result;
}

// --- Exposure, gain, speed, black level, conversion gain ---

Status CMiroBM::bSetExpoTime(uint32_t micros) {
  std::lock_guard lock(sequenceMutex());
  // Height and line length are read under the lock because the window and speed steps change them.
  // The exposure therefore has to be sent again after either step, or the old line count would
  // stand for a different time.
  const uint32_t h = windowHeight_;
  const uint32_t l = lineLength;
  uint64_t lines = 0;
  if (l != 0) {
    if (secondGeneration()) {
      // Adding half a line rounds to the nearest: 10000 us at 2600 ticks is (270000 + 1300) / 2600
      // = 104 lines. The product needs 64 bits, as 27 ticks per microsecond overflows 32 bits
      // after about 159 seconds.
      lines = (uint64_t{micros} * kTicksPerMicroV2 + l / 2) / l;
    } else {
      const double q = micros * kTicksPerMicroV1 / l + 0.5;
      // The range is tested before the cast, since converting a double that does not fit the
      // integer type is undefined.
      lines = q >= 4294967296.0 ? 0 : static_cast<uint64_t>(q);
    }
    if (lines > UINT32_MAX) lines = 0;
  }
  // The shortest exposure is one line. A time that rounds to nothing and a line length of 0 also
  // end here.
  if (lines == 0) lines = 1;
  uint32_t shutter, frameLength;
  // The shutter register counts from the frame's end, so a larger value means a shorter exposure.
  // With H = 1080, 104 lines give shutter 1020 and frame length 1125. From 1118 lines on the
  // shutter stays at 7 and the frame grows, to 1126 at first. In both branches frame length minus
  // shutter is the line count plus one, so there is no jump at the boundary.
  if (lines < uint64_t{h} + kShortExposureMargin) {
    shutter = static_cast<uint32_t>(h + 44 - lines);
    frameLength = h + 45;
  } else {
    shutter = kMinShutter;
    frameLength = lines + 8 > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(lines + 8);
  }
  const RegPair shutterPairs[] = {{kShutter0, static_cast<uint16_t>(shutter & 0xFF)},
                                  {kShutter1, static_cast<uint16_t>(shutter >> 8 & 0xFF)},
                                  {kShutter2, static_cast<uint16_t>(shutter >> 16 & 1)}};
  const auto high = static_cast<uint16_t>(frameLength >> 16), low = static_cast<uint16_t>(frameLength & 0xFFFF);
  if (secondGeneration()) {
    // The hold brackets the shutter and frame length so that they take effect as one update. The
    // frame length belongs to the bridge and goes in unconverted, between the packed sensor rows.
    const RegPair table[] = {MiroBBridgeForm(kHold, 1),
                             MiroBBridgeForm(shutterPairs[0].reg, shutterPairs[0].value),
                             MiroBBridgeForm(shutterPairs[1].reg, shutterPairs[1].value),
                             MiroBBridgeForm(shutterPairs[2].reg, shutterPairs[2].value),
                             {kFrameLengthHigh, high},
                             {kFrameLengthLow, low},
                             MiroBBridgeForm(kHold, 0)};
    return RegisterTableWrite(table);
  }
  // The same requests as ever; the first failure among them is answered.
  FirstFailure first;
  // The writes carry on after a failure so that the closing hold write is still sent; stopping
  // early would leave the sensor holding its registers.
  first(WriteCmosReg(kHold, 1));
  for (const RegPair& p : shutterPairs) first(WriteCmosReg(p.reg, p.value));
  first(bridgeWrite(kFrameLengthHigh, high));
  first(bridgeWrite(kFrameLengthLow, low));
  first(WriteCmosReg(kHold, 0));
  return first.status();
}

Status CMiroBM::bSetExpoGain(uint16_t percent) {
  // A gain of 0 has no logarithm; it is sent as the smallest gain there is.
  const double g = percent == 0 ? 1.0 : percent;
  // The code counts steps of 0.3 dB above 100 percent, cut to a whole number: 100 gives 0, 200
  // gives 20, 1000 gives 66. The largest percentage, 65535, gives 187, which still fits the
  // register's byte.
  const auto code = static_cast<int32_t>(std::log10(g * 0.01) * 66.66666666666667);
  std::lock_guard lock(sequenceMutex());
  // The packed form of register 0x3014 written out: 0x14 in the high byte, the gain code in the
  // low one.
  if (secondGeneration()) return bridgeWrite(kSensorPageFirst, static_cast<uint16_t>(0x1400 + code));
  return WriteCmosReg(kGainReg, static_cast<uint16_t>(code));
}

Status CMiroBM::bSetSpeed(uint16_t level) {
  std::lock_guard lock(sequenceMutex());
  if (secondGeneration()) {
    // Uses the window that `WriteMode` stored last, so the window has to be set before the speed.
    // 1920 x 1080 makes 480 x 1080 = 518400 words, sent as 0, 16200 and 0 in the three size
    // registers.
    const uint32_t words = (windowWidth_ >> 2) * windowHeight_;
    const RegPair table[] = {{kNotRealtime, static_cast<uint16_t>(realtime.load() ^ 1)},
                             {kFrameSize0, static_cast<uint16_t>(words & 0x1F)},
                             {kFrameSize1, static_cast<uint16_t>(words >> 5 & 0xFFFF)},
                             {kFrameSize2, static_cast<uint16_t>(words >> 21)}};
    if (const Status s = RegisterTableWrite(table); Failed(s)) return s;
  }
  const std::span<const uint16_t> lengths =
      secondGeneration() ? std::span<const uint16_t>(kLineLengthsV2) : std::span<const uint16_t>(kLineLengthsV1);
  uint32_t value = level < lengths.size() ? lengths[level] : kSlowestLineLength;
  // Wide samples take twice the line time. The largest result, 2 x 6800 = 13600, still fits the
  // 16-bit register.
  if (WideSamples(*this)) value *= 2;
  // Stored before the write, because `bSetExpoTime` turns microseconds into lines with it.
  lineLength = value & 0xFFFF;
  return bridgeWrite(kLineLengthReg, static_cast<uint16_t>(value));
}

Status CMiroBM::bSetBlackLevel(uint16_t value) {
  // Narrow samples scale the level by 16. The two registers together hold 9 bits, so the usable
  // range is 0 to 31 for narrow samples (31 x 16 = 496) and 0 to 511 for wide ones.
  const uint32_t b = WideSamples(*this) ? value : uint32_t{value} * 16;
  const RegPair table[] = {{kHold, 1},
                           {kBlackLow, static_cast<uint16_t>(b & 0xFF)},
                           {kBlackHigh, static_cast<uint16_t>(b >> 8 & 1)},
                           {kHold, 0}};
  std::lock_guard lock(sequenceMutex());
  return sensorTable(table);
}

Status CMiroBM::bSetConversionGain(uint8_t value) {
  // The second generation follows the pipeline's condition; the first the argument.
  // The pipeline is read before the device's lock is taken, as everywhere.
  const bool high = secondGeneration() ? HighConversionGain(*this) : value != 0;
  std::lock_guard lock(sequenceMutex());
  return sensorWrite(kConversionGainReg, high ? kHighConversionGain : kLowConversionGain);
}

// --- Window ---

Region CMiroBM::RoiAlign(const Region& region) {
  // Both grids are multiples of 4, so a width on the grid loses nothing when the second generation
  // sends it divided by 4.
  const uint32_t a = secondGeneration() ? 16 : 4;
  return AlignRegion(region, {.x = a, .y = a, .minWidth = kMinWidth, .minHeight = kMinHeight}, kWidth, kHeight, true);
}

// Large enough for either generation and either sample width: 1920 x 1088 x 2 = 4177920 bytes.
size_t CMiroBM::LargestFrameBytes() {
  // The whole sensor rounded up to the coarser grid, at two bytes a sample.
  return size_t{RoundUp(kWidth, 16)} * RoundUp(kHeight, 16) * 2;
}

Status CMiroBM::WriteMode(uint16_t width, uint16_t height, uint16_t x, uint16_t y) {
  {
    // The lock covers the window writes alone. It is released before the speed step, which goes
    // through the pipeline, because the pipeline must not be entered with the device's lock held.
    std::lock_guard lock(sequenceMutex());
    // Kept for the later steps: the speed step computes the frame size from both values, the
    // exposure its frame length from the height.
    windowWidth_ = width;
    windowHeight_ = height;
    // The sensor's own coordinates start 12 columns and 8 rows before the image, so region (0, 0)
    // is written as (12, 8). Each value is split into a low byte and three high bits: height 1080
    // = 0x438 goes out as 0x38 and 0x04.
    const uint32_t sy = y + 8u, sx = x + 12u;
    const RegPair window[] = {
        {0x303C, static_cast<uint16_t>(sy & 0xFF)},     {0x303D, static_cast<uint16_t>(sy >> 8 & 7)},
        {0x303E, static_cast<uint16_t>(height & 0xFF)}, {0x303F, static_cast<uint16_t>(height >> 8 & 7)},
        {0x3040, static_cast<uint16_t>(sx & 0xFF)},     {0x3041, static_cast<uint16_t>(sx >> 8 & 7)},
        {0x3042, static_cast<uint16_t>(width & 0xFF)},  {0x3043, static_cast<uint16_t>(width >> 8 & 7)},
    };
    Status written;
    if (secondGeneration()) {
      std::vector<RegPair> table;
      for (const RegPair& p : window) table.push_back(MiroBBridgeForm(p.reg, p.value));
      // The same window must reach the bridge as well as the sensor. Here the bridge takes the
      // width in fours, 480 for 1920, while the first generation takes it whole.
      table.insert(table.end(), {{kWindowV2[0], static_cast<uint16_t>(width >> 2)},
                                 {kWindowV2[1], height},
                                 {kWindowV2[2], 1},
                                 {kWindowV2[3], 13}});
      written = RegisterTableWrite(table);
    } else {
      const RegPair bridge[] = {{kWindowV1[0], width}, {kWindowV1[1], height}, {kWindowV1[2], 0}, {kWindowV1[3], 13}};
      written = InOrder([&] { return WriteCmosRegTable(window); }, [&] { return RegisterTableWrite(bridge); });
    }
    if (Failed(written)) return written;
  }
  // The speed step re-sends the line length (and on the second generation the frame
  // size) and, through the pipeline, the exposure.
  return InOrder([&] { return SpeedAgain(); }, [&] { return bFlush(); });
}

// --- Sample width, flush, real time ---

Status CMiroBM::bReconfigure(bool wide) {
  {
    std::lock_guard lock(sequenceMutex());
    // The second generation switches in two requests 10 ms apart, index 0 then 1 for wide and 1
    // then 0 for narrow. The first has a single bridge register for it.
    const Status s = secondGeneration() ? InOrder([&] { return sampleMode(0, wide ? 0 : 1); },
                                                  [&] {
                                                    clock::SleepMillis(10);
                                                    return sampleMode(1, wide ? 1 : 0);
                                                  })
                                        : bridgeWrite(kSampleWidth, wide ? 1 : 0);
    if (Failed(s)) return s;
  }
  // The line length doubles for wide samples, so it must be sent again after a switch. `bSetSpeed`
  // asks `WideSamples()`, not this argument, so the stored pixel format has to match `wide` by
  // now.
  return SpeedAgain();
}

Status CMiroBM::bFlush() {
  if (!secondGeneration()) return kOk;
  std::lock_guard lock(sequenceMutex());
  // The frame path is held while the flush request runs and let go 30 ms later.
  if (const Status s = bridgeWrite(kFramePathHold, 1); Failed(s)) return s;
  clock::SleepMillis(1);
  if (const Status s = VenReq(Out(transport::req::kFlush), nullptr, 0); Failed(s)) return s;
  clock::SleepMillis(30);
  if (const Status s = bridgeWrite(kFramePathHold, 0); Failed(s)) return s;
  clock::SleepMillis(1);
  return kOk;
}

Status CMiroBM::bSetDdrRealtime(uint8_t value) {
  if (!secondGeneration()) return kOk;
  std::lock_guard lock(sequenceMutex());
  // The register has the opposite sense, hence the flip. Just the lowest bit is flipped, so
  // `value` must be 0 or 1.
  return bridgeWrite(kNotRealtime, static_cast<uint16_t>(value ^ 1));
}

// --- Triggering ---

Status CMiroBM::OnTriggerMode(uint8_t) {
  // With a trigger mode set the frame counter waits at 0 for `bTrigger`; without one it runs
  // freely.
  const uint16_t count = triggerMode() != 0 ? kFrameCountStop : kFrameCountRun;
  FirstFailure first;
  if (secondGeneration()) {
    first(bLegacyInit(0));
    clock::SleepMillis(10);
    first(bTrigger(count));
    first(bFlush());
    first(bLegacyInit(3));
  } else {
    first(bTrigger(count));
    clock::SleepMillis(20);
  }
  // Sent on both generations. On the first it is the sole flush, since `bFlush` does nothing
  // there.
  first(VenReq(Out(transport::req::kFlush), nullptr, 0));
  clock::SleepMillis(30);
  return first.status();
}

Status CMiroBM::bTrigger(uint16_t count) {
  std::lock_guard lock(sequenceMutex());
  if (!secondGeneration()) {
    // Both writes go out; the first failure is answered.
    FirstFailure first;
    // The counter passes through 0 before each new count, so a request for 3 frames writes 0 and
    // then 3.
    first(bridgeWrite(kFrameCount, kFrameCountStop));
    first(bridgeWrite(kFrameCount, count));
    return first.status();
  }
  if (count == kFrameCountStop) {
    if (const Status s = bLegacyInit(0); Failed(s)) return s;
    clock::SleepMillis(10);
    if (const Status s = bridgeWrite(kFrameCount, kFrameCountStop); Failed(s)) return s;
    // `bFlush` locks `sequenceMutex()` again while this method holds it, so that mutex has to be
    // recursive.
    if (const Status s = bFlush(); Failed(s)) return s;
    if (const Status s = bLegacyInit(3); Failed(s)) return s;
    clock::SleepMillis(10);
    return kOk;
  }
  // Free running is written straight away; a frame count is preceded by a stop.
  if (count != kFrameCountRun)
    if (const Status s = bridgeWrite(kFrameCount, kFrameCountStop); Failed(s)) return s;
  return bridgeWrite(kFrameCount, count);
}

Status CMiroBM::bST4Guide(uint32_t direction, uint32_t duration) {
  // The direction is added to request code 0x82, and twice the duration is split by 30 into value
  // and index: 100 gives 200, sent as 6 and 20. The value field's 16 bits suffice up to a duration
  // of 983039.
  const uint32_t d = 2 * duration;
  return VenReq(Out(static_cast<uint8_t>((direction + 0x82) & 0xFF), static_cast<uint16_t>(d / 30),
                    static_cast<uint16_t>(d % 30)),
                nullptr, 0);
}

Status CMiroBM::GetDeviceVersion(uint16_t* version) {
  if (!secondGeneration()) return kNotImplemented;
  // Answers the version cached by `OpenDevice`, with no transfer to the camera; a null pointer is
  // accepted.
  if (version) *version = bridgeVersion_;
  return kOk;
}

// --- Start and stop ---

Status CMiroBM::SensorStart() {
  // Both settings are read before the lock is taken and then used for the whole sequence.
  const bool wide = WideSamples(*this);
  const bool highGain = HighConversionGain(*this);
  // Every request of the sequence goes out but where a table failed; the first
  // failure is the answer, so that the next start sends them all again.
  FirstFailure first;
  const auto stopAt = [&first](Status s) { return Failed(first(s)); };
  {
    std::lock_guard lock(sequenceMutex());
    if (secondGeneration()) first(sampleMode(1, wide ? 1 : 0));
    // The sensor is halted and given 10 ms before the initialisation table is written.
    first(sensorWrite(kSensorStopReg, 1));
    clock::SleepMillis(10);
    if (stopAt(sensorTable(mirob::kInit))) return first.status();
    if (!secondGeneration()) {
      const RegPair before[] = {{0x3005, 0x01}, {0x3046, 0x01}, {0x3007, 0x40}};
      if (stopAt(WriteCmosRegTable(before))) return first.status();
      first(WriteCmosReg(kConversionGainReg, highGain ? kHighConversionGain : kLowConversionGain));
      // These rows also set the black level registers 0x300A and 0x300B to 0, so a black level
      // chosen earlier has to be sent again after a start.
      const RegPair after[] = {{0x3012, 0x64}, {0x3013, 0x00}, {0x300A, 0x00}, {0x300B, 0x00},
                               {0x300E, 0xF0}, {0x3129, 0x00}, {0x317C, 0x00}, {0x31EC, 0x0E}};
      if (stopAt(WriteCmosRegTable(after))) return first.status();
      first(bridgeWrite(kSampleWidth, wide ? 1 : 0));
    } else {
      first(sensorWrite(kStandby, 1));
      const RegPair setup[] = {{0x3005, 0x01}, {0x300E, 0xF0}, {0x3129, 0x00}, {0x317C, 0x00}, {0x31EC, 0x0E},
                               {0x3046, 0xE1}, {0x3007, 0x40}, {0x3009, 0x12}, {0x3012, 0x64}, {0x3013, 0x00}};
      if (stopAt(sensorTable(setup))) return first.status();
      // Must follow the table, whose 0x3009 row sets the high conversion gain; sent earlier, a low
      // setting would be overwritten.
      first(sensorWrite(kConversionGainReg, highGain ? kHighConversionGain : kLowConversionGain));
    }
  }
  // Called without the lock because of its pipeline step. It sets the full sensor, so a smaller
  // region has to be written again after the start, and it stores the height that the exposure
  // below needs.
  first(WriteMode(kWidth, kHeight, 0, 0));
  {
    std::lock_guard lock(sequenceMutex());
    // Standby ends once the tables and the window are in place; the 30 ms after it come before the
    // flush and the first exposure.
    first(sensorWrite(kStandby, 0));
  }
  clock::SleepMillis(30);
  first(bFlush());
  first(bSetExpoTime(kStartExposureMicros));
  {
    std::lock_guard lock(sequenceMutex());
    if (!secondGeneration()) first(bridgeWrite(kFrameCount, kFrameCountStop));
    first(bridgeWrite(kFrameCount, kFrameCountRun));
  }
  // The stream runs freely for 600 ms and is then stopped, in trigger mode too. Just the
  // free-running mode starts the counter again below.
  clock::SleepMillis(600);
  first(bTrigger(kFrameCountStop));
  if (triggerMode() == 0) {
    std::lock_guard lock(sequenceMutex());
    if (!secondGeneration()) first(bridgeWrite(kFrameCount, kFrameCountStop));
    first(bridgeWrite(kFrameCount, kFrameCountRun));
  }
  return first.status();
}

Status CMiroBM::SensorStop() {
  FirstFailure first;
  // The frame counter stops before the sensor does. A failure here is recorded, but the sensor is
  // still told to halt.
  first(bTrigger(kFrameCountStop));
  {
    std::lock_guard lock(sequenceMutex());
    first(sensorWrite(kSensorStopReg, 1));
  }
  clock::SleepMillis(10);
  return first.status();
}

}  // namespace kov::models
