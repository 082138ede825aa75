// The TavoB driver: exposure, gain, speed, black level, cooler and temperature, the
// region and the mode window, the frame read with its footer, and the start, stop,
// reconfiguration and trigger sequences of both bridge boards.
#include "models/tavob.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/clock.h"
#include "base/log.h"
#include "models/family_common.h"
#include "transport/device_caps.h"
#include "transport/usb_status.h"

namespace kov::models {
namespace {

using transport::FirstFailure;
using transport::Out;
using transport::Region;
using transport::RegPair;

// Bridge registers.
constexpr uint16_t kReadoutWide = 0x0200;  // 1 wide samples, 0 8-bit
constexpr uint16_t kFrameCount = 0x0A00;   // 0 stops, 0xFFFF runs freely, n = n frames
constexpr uint16_t kSensorMode = 0x1200;   // the read-out mode; 5 hands the sensor to the run command
constexpr uint16_t kResolutionReg = 0x2000;
constexpr uint16_t kTecTargetReg = 0x2600;
constexpr uint16_t kTecEnable = 0x2700;
constexpr uint16_t kFrameLengthHigh = 0x4000;
constexpr uint16_t kTransferGate = 0x5200;  // V3: 0 holds the transfer path, 1 lets it run
constexpr uint16_t kRealtimeReg = 0x5100;
constexpr uint16_t kLineBlocks = 0x5A00;
constexpr uint16_t kBlocksLow = 0x5C00;
constexpr uint16_t kBlocksHigh = 0x5E00;
constexpr uint16_t kReloadReg = 0x5F00;
constexpr uint16_t kTemperatureReg = 0x6000;
constexpr uint16_t kWindowWidth = 0xA200;
constexpr uint16_t kWindowRows = 0xA400;
constexpr uint16_t kWindowX = 0xA600;
constexpr uint16_t kWindowY = 0xA800;
constexpr uint16_t kGateB400 = 0xB400;
constexpr uint16_t kGateB600 = 0xB600;
constexpr uint16_t kGateE600 = 0xE600;
constexpr uint16_t kFooter = 0xE200;      // V3: the footer count of the last frame
constexpr uint16_t kFooterWide = 0xE400;  // at full resolution with wide samples
constexpr uint16_t kCoolerOff = 0xF000;
constexpr uint16_t kStartDone = 0xEE00;
constexpr uint16_t kVersionReg = 0xFEFF;
constexpr uint16_t kChipIdReg = 0xFFFF;

// Sensor registers.
constexpr uint16_t kShutterHigh = 0x56;
constexpr uint16_t kShutter = 0x57;
constexpr uint16_t kGain = 0x52;
constexpr uint16_t kGainApply = 0x54;
constexpr uint16_t kBlack1 = 0x1CC;
constexpr uint16_t kBlack2 = 0x2CC;
constexpr uint16_t kExposureHold = 0x0A;
constexpr uint16_t kLongTrigger = 0x60;
constexpr uint16_t kSensorStandby = 0x00;

// Requests sent as they are, not scrambled.
constexpr uint8_t kPlainWrite = transport::req::kTableWrite;

// In rows: the smallest shutter value, and also the distance kept between the exposure lines and
// the end of a stretched frame.
constexpr uint32_t kMinShutter = 10;
constexpr uint32_t kExtraRows = 20;  // rows the bridge sends after the image
constexpr uint16_t kArmExposure = 1000;
constexpr uint16_t kNewFirmware = 768;  // V3 device version from which the trailer is long
// The two boards count exposure at different rates and in different arithmetic: this one in
// floating point, the V3 rate in whole numbers. bSetExpoTime() chooses by board_.integerLines.
constexpr double kTicksPerMicroFirst = 53.539;
constexpr uint64_t kTicksPerMicroV3 = 54;
constexpr double kStampTicksPerMicro = 118.8;

constexpr TrailerForm kLongTrailer{.bytes = 68,
                                   .inFrameBytes = true,
                                   .parsed = true,
                                   .seqOffset = 48,
                                   .stampOffset = 56,
                                   .ticksPerMicro = kStampTicksPerMicro};

// The first read comes at once, then every 30 ms for three seconds.
constexpr UnitTraits kTraits{
    .chip = {.reg = kChipIdReg, .id = 0x1200, .pauseMs = 0, .mismatchPauseMs = 30, .limitMs = 2999},
    .trailer = {.bytes = 4, .inFrameBytes = false, .parsed = false},
    .alignment = {.x = 24, .y = 2, .minWidth = 240, .minHeight = 240, .fullResolutionOnly = true},
    .lineLength = tavob::kSlowestLine};

// The first row doubles as the fallback of VariantOf(), so its place matters.
constexpr TavoBVariant kVariants[] = {
    {.modelCode = "TavoBM", .board = &tavob::kFirstBoard, .v3 = false, .reloadGoesOn = false},
    {.modelCode = "TavoBC", .board = &tavob::kFirstBoard, .v3 = false, .reloadGoesOn = false},
    {.modelCode = "TavoBMV3", .board = &tavob::kV3Board, .v3 = true, .reloadGoesOn = false},
    {.modelCode = "TavoBCV3", .board = &tavob::kV3Board, .v3 = true, .reloadGoesOn = true},
};

const TavoBVariant& VariantOf(const Model* model) {
  // A missing model or an unlisted code gets the first row, so variant_ and board_ can be
  // references that are bound in every case.
  const TavoBVariant* v = model ? FindTavoBVariant(model->modelCode) : nullptr;
  return v ? *v : kVariants[0];
}

// Runs steps in order: a failed step ends the run (`stop`), or is kept as the first
// failure and the rest still go out.
class Steps {
 public:
  explicit Steps(bool stop) : stop_(stop) {}
  // False once a failure ends the run.
  bool operator()(Status s) {
    first_(s);
    // When failures do not stop the run this is true whatever the status, so callers can write the
    // same "if (!step(...)) return" for both policies.
    return !(stop_ && Failed(s));
  }
  bool ok() const { return !(stop_ && Failed(first_.status())); }
  Status status() const { return first_.status(); }

 private:
  bool stop_;
  FirstFailure first_;
};

}  // namespace

const TavoBVariant* FindTavoBVariant(const char* modelCode) {
  if (!modelCode) return nullptr;
  // The codes must match in full and in case: "TavoBM" does not find "TavoBMV3".
  for (const TavoBVariant& v : kVariants)
    if (std::strcmp(v.modelCode, modelCode) == 0) return &v;
  return nullptr;
}

CTavoB::CTavoB(const char* id, Implcfg* cfg, const Model* model)
    : CameraUnit(id, cfg, model, kTraits), variant_(VariantOf(model)), board_(*VariantOf(model).board) {}

CTavoB::~CTavoB() = default;

bool CTavoB::fastLink() const {
  // Without a model record the link counts as fast.
  const Model* m = pipeline::PlBase::model;
  return !m || FastLink(*m);
}

CTavoB::RegionFields CTavoB::regionFields() {
  // Copied under the mutex, so the four fields come from one and the same WriteMode() call.
  std::lock_guard lock(sequenceMutex());
  return region_;
}

uint16_t CTavoB::lineLengthNow() {
  std::lock_guard lock(sequenceMutex());
  return static_cast<uint16_t>(lineLength);
}

// ---- Open ----

Status CTavoB::AfterOpen() {
  // The V3 board's version decides its trailer and whether it can reload.
  if (!variant_.v3) return kOk;
  uint16_t value = 0;
  const Status s = ReadReg(kVersionReg, value);
  // A failed read leaves version_ as it was, and with it the trailer length and the reload
  // capability that depend on it.
  if (Succeeded(s)) version_ = value;
  return s;
}

uint64_t CTavoB::GetCaps() {
  const uint64_t caps = CUsb::GetCaps();
  return variant_.v3 && version_ >= kNewFirmware ? caps | transport::device_caps::kReload : caps;
}

Status CTavoB::GetDeviceVersion(uint16_t* version) {
  if (!version) return kPointer;
  // V3 answers with the version kept at open. The first board reads the register on each call and
  // leaves the caller's value untouched if that fails.
  if (variant_.v3) {
    *version = version_;
    return kOk;
  }
  uint16_t value = 0;
  const Status s = ReadReg(kVersionReg, value);
  if (Succeeded(s)) *version = value;
  return s;
}

// ---- Exposure, gain, speed, black level ----

Status CTavoB::bSetExpoTime(uint32_t micros) {
  std::lock_guard lock(sequenceMutex());
  const uint32_t ll = lineLength;
  uint64_t lines = 0;
  if (board_.integerLines) {
    if (ll != 0) {
      // Half a line is added to round to the nearest: 10000 us at 1000 ticks a line is (540000 +
      // 500) / 1000 = 540 lines.
      const uint64_t q = (uint64_t{micros} * kTicksPerMicroV3 + ll / 2) / ll;
      lines = q > UINT32_MAX ? 0 : q;
    }
  } else if (ll != 0) {
    const double d = micros * kTicksPerMicroFirst / static_cast<double>(static_cast<int32_t>(ll)) + 0.5;
    // Converting a double that does not fit the integer type is undefined in C++, so the range is
    // tested first; a value outside it becomes 0 and then the minimum of one line.
    lines = d >= 0 && d < 4294967296.0 ? static_cast<uint64_t>(d) : 0;
  }
  if (lines == 0) lines = 1;
  uint32_t base;
  // The base is the frame's length in rows at the shortest. At full resolution with 8-bit samples
  // it follows the region height, so a new region needs the exposure sent again.
  if (resolution == 1)
    base = 2051;
  else if (resolution == 0)
    base = wide() ? 3710 : uint32_t{region_.height} + board_.fullRowExtra;
  else
    base = 1540;
  uint32_t shutter, frameLength;
  if (lines + kMinShutter < base) {
    // The exposure fits the base frame, and the shutter value is what remains before it: 540 lines
    // at resolution 1 give 2051 - 540 = 1511 with a frame of 2051.
    shutter = static_cast<uint32_t>(base - lines) & 0x1FFF;
    frameLength = base;
  } else {
    // From here on the frame grows with the exposure. The change is smooth: at a base of 2051,
    // 2041 lines give 2041 + 10 = 2051 rows.
    shutter = kMinShutter;
    frameLength = lines + kMinShutter > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(lines + kMinShutter);
  }
  FirstFailure first;
  first(WriteSensorReg16(kShutterHigh, 0));
  first(WriteSensorReg16(kShutter, static_cast<uint16_t>(shutter)));
  first(FpgaWrite(kFrameLengthHigh, static_cast<uint16_t>(frameLength >> 16)));
  // The low half has its own register on each board, while the high half shares one. Both halves
  // are written each time, so no old half stays behind.
  first(FpgaWrite(board_.frameLengthLowReg, static_cast<uint16_t>(frameLength & 0xFFFF)));
  return first.status();
}

Status CTavoB::bSetExpoGain(uint16_t percent) {
  // Codes of 0.09375 dB around 256; a gain of 0 has no logarithm and takes the lowest code.
  const double offset = resolution == 0 && wide() ? board_.wideGainOffsetDb : -9.0;
  int32_t code = 160;
  // With the offset of -9 dB, 100 percent gives -9 / 0.09375 + 256 = 160, the lowest code. 200
  // percent is 6.02 dB and gives 224 after truncation.
  if (percent != 0) code = static_cast<int32_t>((20.0 * std::log10(percent * 0.01) + offset) / 0.09375 + 256);
  // Gains below the range end at 160 and those above it at 576, which is 30 dB over code 256.
  code = std::clamp(code, 160, 576);
  std::lock_guard lock(sequenceMutex());
  FirstFailure first;
  first(WriteSensorReg16(kGain, static_cast<uint16_t>(code & 0x3FF)));
  // Written after the code itself, so that the apply step finds the new value in place.
  first(WriteSensorReg16(kGainApply, 0x100));
  return first.status();
}

Status CTavoB::bSetSpeed(uint16_t level) {
  std::lock_guard lock(sequenceMutex());
  const bool fast = fastLink(), w = wide();
  const uint8_t res = resolution;
  uint16_t value;
  // The speed tables are read for levels 0 to 3; from 4 on a fixed slowest line is used, with a
  // value of its own for wide samples of the binned resolutions on the slow link.
  if (level >= 4) {
    value = !fast && res != 0 && w ? tavob::kSlowestLineSlowWide : tavob::kSlowestLine;
  } else {
    const tavob::SpeedRow& row = res == 0   ? board_.fullSpeed[fast ? 0 : 1]
                                 : res == 1 ? (fast ? tavob::kSpeedRes1Fast : tavob::kSpeedRes1Slow)
                                            : (fast ? tavob::kSpeedRes2Fast : tavob::kSpeedRes2Slow);
    value = w ? row.wide[level] : row.narrow[level];
  }
  // Stored before the write and kept even if that fails. bSetExpoTime() counts its lines with it,
  // which is why the exposure must follow a speed change.
  lineLength = value;
  return FpgaWrite(board_.lineLengthReg, value);
}

Status CTavoB::bSetBlackLevel(uint16_t level) {
  uint32_t value;
  if (pipeline::PlBase::model->maxBitDepth <= 8 || !wide())
    value = uint32_t{level} * 4;
  else
    value = resolution == 0 ? level : level >> 2;
  // Both black level registers get the same value. Level 40 becomes 160 for 8-bit samples, stays
  // 40 for wide ones at full resolution and becomes 10 for wide ones when binned.
  std::lock_guard lock(sequenceMutex());
  FirstFailure first;
  first(WriteSensorReg16(kBlack1, static_cast<uint16_t>(value)));
  first(WriteSensorReg16(kBlack2, static_cast<uint16_t>(value)));
  return first.status();
}

// ---- Cooler and temperature ----

Status CTavoB::bSetTEC(uint32_t on) {
  std::lock_guard lock(sequenceMutex());
  return SwitchCooler(*this, {.power = kTecEnable, .on = kCoolerOnB000, .off = kCoolerOff}, on != 0);
}

Status CTavoB::bSetTecTarget(int32_t target) {
  // The sign survives as two's complement: -100 is sent as 0xFF9C.
  return WriteRegDelayed(kTecTargetReg, static_cast<uint16_t>(static_cast<int16_t>(target)));
}

Status CTavoB::bGetTemperature(int16_t* tenths) {
  // The device takes a tenth of the count at or below -2730 as no reading.
  static constexpr Thermometer kThermometer{.reg = kTemperatureReg, .coldest = -27300, .wakeChecked = true};
  std::lock_guard lock(sequenceMutex());
  return ReadTemperature(*this, kThermometer, tenths);
}

// ---- Region and mode ----

Region CTavoB::RoiAlign(const Region& region) {
  const ResolutionRow& r = row();
  // The binned resolutions and wide samples read the whole frame.
  if (resolution != 0 || wide()) return {0, 0, r.width, r.height};
  // Alignment applies to the full resolution with 8-bit samples; the other cases have returned the
  // whole frame above, whatever region was asked for.
  return AlignRegion(region, kTraits.alignment, r.width, r.height, true);
}

Status CTavoB::RoiFromRect(const Region& region) {
  // The V3 window step ends with the frame counter stopped; in video it runs again,
  // whatever the window's writes answered.
  FirstFailure first;
  first(WriteRegion(region));
  if (variant_.v3 && triggerMode() == 0) first(FpgaWrite(kFrameCount, kRun));
  return first.status();
}

Status CTavoB::writeWindow(const RegionFields& r, bool forLong, ReadOut& read) {
  // The flag selects the error policy as well as the window: the long-exposure window stops at its
  // first failed write, the video window sends everything and answers the first failure.
  Steps step(forLong);
  // Cleared at once, so a caller sees an empty read-out when the method leaves early.
  read = {0, 0};
  // This is the one case where the window follows the region. The others take fixed windows from
  // the board tables.
  if (resolution == 0 && !wide()) {
    const tavob::RegionWindow& g = board_.region;
    const uint16_t top = forLong ? tavob::kLongTop : g.videoTop;
    const uint16_t bottom = forLong ? tavob::kLongBottom : g.videoBottom;
    const auto u16 = [](uint32_t v) { return static_cast<uint16_t>(v); };
    // The sensor gets the height with fixed margins and the first and last row: a height of 1000
    // gives 1028, 1029, 1028 and 1080, and y shifts the two rows in the middle.
    RegPair sensor[7] = {
        {0x218, u16(r.height + 28u)}, {0x21C, u16(r.height + 29u)},          {0x21E, u16(r.height + 28u)},
        {0x2DC, u16(r.y + top)},      {0x2DD, u16(r.height + r.y + bottom)}, {0x209, u16(r.height + 80u)},
        {tavob::kPauseRegister, 10}};
    // Boards without a row count must not get register 0x209. The pause moves into its slot and
    // the table is sent one entry shorter, so it still ends with the pause.
    if (!g.rowCount) sensor[5] = sensor[6];
    const size_t count = g.rowCount ? 7 : 6;
    if (!step(WriteSensorReg16Table(std::span<const RegPair>(sensor, count)))) return step.status();
    // Width and x go out in units of g.unit pixels and lose any remainder, so the region has to be
    // aligned beforehand.
    const RegPair bridge[] = {{kWindowWidth, u16(r.width / g.unit)},
                              {kWindowRows, u16(r.height + kExtraRows)},
                              {kWindowX, u16(r.x / g.unit + g.xOffset)},
                              {kWindowY, forLong ? g.longY : g.videoY}};
    for (const RegPair& p : bridge)
      if (!step(FpgaWrite(p.reg, p.value))) return step.status();
    // The size handed back includes the rows behind the image, because writeBlockCounts() must
    // cover all that is transferred.
    read = {r.width, r.height + kExtraRows};
    return step.status();
  }
  const tavob::FixedWindow* f = resolution == 0   ? &board_.fullWide
                                : resolution == 1 ? &board_.res1
                                : resolution == 2 ? &board_.res2
                                                  : nullptr;
  // A resolution above 2 has no window: nothing is written, and the read-out stays 0 x 0.
  if (!f) return kOk;
  const RegPair table[] = {
      {kWindowWidth, f->width}, {kWindowRows, f->rows}, {kWindowX, f->x}, {kWindowY, forLong ? f->longY : f->videoY}};
  step(WriteRegTable(table));
  // The first board counts the binned widths in 6 pixels.
  const uint32_t unit = variant_.v3 || resolution == 0 ? board_.region.unit : 6;
  // The table width is turned back into pixels here, for the block counts.
  read = {uint32_t{f->width} * unit, f->lines};
  return step.status();
}

Status CTavoB::writeBlockCounts(uint32_t width, uint32_t lines, bool stopAtFailure) {
  Steps step(stopAtFailure);
  // The transfer path is held while the counts change and released after the last one, so it does
  // not run on a mix of old and new values.
  if (!step(FpgaWrite(kTransferGate, 0))) return step.status();
  const uint32_t bytes = wide() ? width * 2 : width;
  // Whole 512-byte blocks of a line in the low byte, the 8-byte words left in the high.
  const auto perLine = static_cast<uint16_t>((bytes / 512) | ((bytes % 512) / 8) << 8);
  if (!step(FpgaWrite(kLineBlocks, perLine))) return step.status();
  // A partly filled block counts as a whole one. At 19 blocks a line, 3526 lines make 66994
  // blocks, sent as low 1458 and high 1.
  const uint32_t total = lines * ((bytes + 511) / 512);
  if (!step(FpgaWrite(kBlocksLow, static_cast<uint16_t>(total & 0xFFFF)))) return step.status();
  if (!step(FpgaWrite(kBlocksHigh, static_cast<uint16_t>(total >> 16)))) return step.status();
  step(FpgaWrite(kTransferGate, 1));
  return step.status();
}

Status CTavoB::WriteMode(uint16_t width, uint16_t height, uint16_t x, uint16_t y) {
  FirstFailure first;
  const RegionFields r{width, height, x, y};
  ReadOut read{};
  {
    std::lock_guard lock(sequenceMutex());
    // Stored before the writes, since bSetExpoTime() takes its frame base from region_ when the
    // speed step below sends the exposure.
    region_ = r;
    if (variant_.v3) {
      // The V3 bridge is stopped and flushed before its window changes, so frames of the old size
      // are not left in its path.
      first(FpgaWrite(kFrameCount, 0));
      clock::SleepMillis(1);
      first(VenReq(Out(transport::req::kFlush), nullptr, 0));
      clock::SleepMillis(1);
    }
    first(FpgaWrite(kReadoutWide, wide() ? 1 : 0));
    first(writeWindow(r, false, read));
    followReadOut(r);
  }
  // The video window has just been written, so the camera is out of its long-exposure window; the
  // next long trigger must set that up again.
  longExposure_ = 0;
  // The speed step re-sends the line length and, through the pipeline, the exposure,
  // so the frame length follows the new region height.
  first(speedStep());
  if (!variant_.v3) return first.status();
  // The mutex was released for the speed step and is taken again here; the V3 block counts follow
  // that step.
  std::lock_guard lock(sequenceMutex());
  first(writeBlockCounts(read.width, read.lines, false));
  // On V3 the method ends with the counter stopped. Callers that want video start it again:
  // RoiFromRect(), runOrStop() and reconfigureV3().
  first(FpgaWrite(kFrameCount, 0));
  return first.status();
}

void CTavoB::followReadOut(const RegionFields& r) {
  // The binned resolutions and wide samples read the whole frame whatever the region;
  // back at 8 bits the region is read again. A region the host holds follows what the
  // camera now sends. This changes only with the sample width, while the stream's
  // threads stand still.
  if (this->region.whole()) return;
  const ResolutionRow& full = row();
  const Region whole{0, 0, full.width, full.height};
  if (resolution != 0 || wide()) {
    // Assigned when it differs, so a region that already matches is not written while others may
    // read it.
    if (this->region != whole) this->region = whole;
  } else if (this->region == whole) {
    // The region is kept as edges, not as a size: x = 48 with width 240 gives a right edge of 288.
    this->region = {r.x, r.y, uint32_t{r.x} + r.width, uint32_t{r.y} + r.height};
  }
}

// ---- Frames ----

int CTavoB::footerRows(const pipeline::FrontBuffer& buffer, uint32_t n) {
  uint32_t footer = 0;
  if (variant_.v3) {
    uint16_t value = 0;
    // V3 keeps the count in a register, one for wide samples at full resolution and one for the
    // rest.
    const Status s = ReadReg(resolution == 0 && wide() ? kFooterWide : kFooter, value);
    KOV_LOG(Debug, "%s: footer = %u", "DataProcess_PSV", unsigned{value});
    // An unread footer tells nothing: the image stays where it is.
    if (Failed(s)) return 0;
    footer = value;
  } else {
    // The first board sends the count in the frame itself: index n is the first byte after the
    // image and its extra rows.
    footer = buffer.baseData[n];
    KOV_LOG(Debug, "%s: footer = %u", "DataProcess_PSV", footer);
  }
  // A count above the board's limit is not taken as a footer, and the image is not moved.
  if (footer > board_.footerLimit) return 0;
  uint32_t expected;
  switch (resolution) {
    case 0: expected = wide() ? board_.expectedFullWide : board_.expectedFull; break;
    case 1: expected = board_.expectedRes1; break;
    case 2: expected = board_.expectedRes2; break;
    default: return 0;
  }
  // The shortfall is the number of rows by which the image starts late: 30 expected and 25 counted
  // give 5. A count at or above the expected one moves nothing.
  return footer < expected ? static_cast<int>(expected - footer) : 0;
}

int CTavoB::ReadFrame(pipeline::FrontBuffer* buffer, uint32_t width, uint32_t height,
                      const std::atomic<bool>* running) {
  if (!buffer || !buffer->baseData) return transport::kGrabNone;
  const bool w = wide();
  const uint8_t res = resolution;
  // The bridge sends 20 rows after the image.
  uint64_t n;
  uint32_t line = width, imageRows = height;
  if (res == 0 && w) {
    // The frame size is counted in samples first: 4640 x 3526 is 16360640 here, and a wide format
    // doubles it to 32721280 bytes further down.
    n = uint64_t{4640} * (3506 + kExtraRows);
  } else if (res == 0) {
    uint32_t rw = width, rh = height;
    // The size is that of the buffer's own rectangle where it has one, because the transfer must
    // match the region this buffer is to receive.
    if (buffer->roi) {
      rw = buffer->roiRect.width();
      rh = buffer->roiRect.height();
    }
    n = uint64_t{rw} * (rh + kExtraRows);
    line = rw;
    imageRows = rh;
  } else if (res == 1) {
    n = uint64_t{2304} * (1750 + kExtraRows);
  } else {
    n = uint64_t{1536} * (1160 + kExtraRows);
  }
  if (pipeline::IsWideFormat(buffer->pixelFormat)) n *= 2;
  if (w) line <<= 1;
  uint32_t trailer = 4;
  if (variant_.v3) {
    // The trailer is 4 bytes on the first board, 20 on older V3 firmware and 68 from version 768
    // on. A wrong length here would make the transfer size differ from what the bridge sends.
    trailer = version_ >= kNewFirmware ? kLongTrailer.bytes : 20;
    buffer->trailerBytes = trailer;
  }
  const uint64_t transfer = n + trailer;
  // The buffers hold the largest transfer; one that would not fit is a read failure.
  if (transfer > buffer->capacity) {
    KOV_LOG(Error, "%s: frame %llu > buffer %zu", "DataProcess", static_cast<unsigned long long>(transfer),
            buffer->capacity);
    return -1;
  }
  const uint32_t timeout = FrameTimeoutMs(triggerMode(), exposureMax);
  const int result = UsbGrabFrame(buffer->baseData, running, static_cast<uint32_t>(transfer), timeout);
  // No frame or a failed read goes back as it came; the footer, the counter and the sensor are
  // left alone.
  if (result != transport::kGrabFrame) return result;
  if (longExposure_.load()) {
    // After a long exposure the image may start late: the footer says by how many rows.
    const int rows = footerRows(*buffer, static_cast<uint32_t>(n));
    // The data pointer moves and baseData stays. The test keeps the shifted image inside the n
    // image bytes: 2304-byte lines with 1750 rows may move by up to 20 rows, and a larger shift is
    // ignored.
    if (rows > 0 && uint64_t{line} * (uint64_t(rows) + imageRows) <= n) buffer->data += size_t{line} * rows;
    std::lock_guard lock(sequenceMutex());
    // A long exposure takes one frame, so the counter is stopped and the sensor prepared for the
    // next trigger. Their results do not change the answer, since the frame has already arrived.
    FpgaWrite(kFrameCount, 0);
    WriteSensorReg16Table(tavob::kLongRearm);
  }
  if (variant_.v3 && version_ >= kNewFirmware)
    ReadTrailer(std::span<const uint8_t>(buffer->baseData + transfer - trailer, trailer), kLongTrailer, buffer->info);
  return transport::kGrabFrame;
}

// ---- The steps the sequences share ----

uint32_t CTavoB::currentExposure() {
  if (const auto e = engine8) {
    uint32_t t;
    {
      std::lock_guard lock(e->paramLock);
      // The value is copied under the parameter lock, and the lock is released before
      // PL_RealExpoTime() is called with the engine.
      t = e->cfg.exposure;
    }
    return PL_RealExpoTime(*e, t);
  }
  if (const auto e = engine16) {
    uint32_t t;
    {
      std::lock_guard lock(e->paramLock);
      t = e->cfg.exposure;
    }
    return PL_RealExpoTime(*e, t);
  }
  // Without a pipeline object the shortest exposure is assumed, which the trigger methods compare
  // with the long-exposure limit.
  return exposureMin;
}

Status CTavoB::gainRepush() {
  KOV_LOG(Debug, "%s", "CallExpoGain");
  uint16_t gain = 0;
  if (const auto e = engine8) {
    std::lock_guard lock(e->paramLock);
    gain = e->cfg.gain;
  } else if (const auto e16 = engine16) {
    std::lock_guard lock(e16->paramLock);
    gain = e16->cfg.gain;
  } else {
    // Without a pipeline object there is no gain to repeat, and that is not an error.
    return kOk;
  }
  // Called after the branch has released the parameter lock, with a copy of the gain.
  return ExpoGain(gain, true);
}

Status CTavoB::blackLevelPush() {
  // Only a sensor ready for settings takes it: a stop has cleared that before its own sequence.
  return DeviceReady() ? bSetBlackLevel(BlackLevelForFormat()) : kOk;
}

Status CTavoB::writeRunPrepare() {
  std::lock_guard lock(sequenceMutex());
  return WriteRegTable(tavob::kRunPrepare);
}

// The run (65535) and stop (0) commands: the frame counter stopped, the sensor handed
// over, the gain and black level sent again and the window written again; the run
// command then starts the counter, whatever those answered, and the first failure is
// the answer.
Status CTavoB::runOrStop(uint16_t count) {
  // A failed preparation ends the command before anything else is sent, unlike the steps below,
  // whose failures are noted while the rest goes on.
  if (const Status s = writeRunPrepare(); Failed(s)) return s;
  FirstFailure first;
  first(gainRepush());
  first(blackLevelPush());
  const RegionFields r = regionFields();
  // The region last written is sent again. On V3 this leaves the counter at 0, so the run command
  // has to start it afterwards.
  first(WriteMode(r.width, r.height, r.x, r.y));
  if (count == kRun)
    if (const Status s = FpgaWrite(kFrameCount, kRun); Failed(s)) return s;
  longExposure_ = 0;
  return first.status();
}

// ---- Triggering ----

Status CTavoB::bTrigger(uint16_t count) { return variant_.v3 ? triggerV3(count) : triggerFirst(count); }

Status CTavoB::OnTriggerMode(uint8_t) {
  FirstFailure first;
  // Video starts the free run; a trigger mode takes the stop command and then waits for
  // bTrigger(1).
  first(bTrigger(triggerMode() == 0 ? kRun : 0));
  first(ClearAfterTriggerSwitch(*this, false));
  return first.status();
}

// Returns from the enclosing method at the first failed status. The do-while form makes it a
// single statement, so it can follow an if without braces.
#define TAVOB_TRY(expr)                                  \
  do {                                                   \
    if (const Status s_ = (expr); Failed(s_)) return s_; \
  } while (0)

Status CTavoB::handOverSensor() {
  // Mode 5 has to be set, and given 3 ms, before the gain and black level are sent to the sensor.
  TAVOB_TRY(FpgaWrite(kSensorMode, 5));
  clock::SleepMillis(3);
  // A long exposure at another gain or black level than asked is a wrong frame.
  TAVOB_TRY(gainRepush());
  return blackLevelPush();
}

Status CTavoB::armLongExposure(uint32_t micros, uint8_t res, bool w, std::span<const RegPair> gate) {
  TAVOB_TRY(handOverSensor());
  // A short exposure is set first, while the line length and the gates change, and the real one
  // follows once the gate table is written.
  TAVOB_TRY(bSetExpoTime(kArmExposure));
  // Written to the register alone: lineLength keeps the value of the speed step, and
  // bSetExpoTime() below counts with that. Resolutions above 2 share the third row.
  TAVOB_TRY(FpgaWrite(board_.lineLengthReg, tavob::kLongLine[std::min<uint8_t>(res, 2)][w ? 1 : 0]));
  TAVOB_TRY(FpgaWrite(kGateB600, 0));
  TAVOB_TRY(FpgaWrite(kGateE600, 0));
  TAVOB_TRY(WriteSensorReg16(kExposureHold, 1));
  TAVOB_TRY(WriteRegTable(gate));
  TAVOB_TRY(bSetExpoTime(micros));
  return speedStep();
}

Status CTavoB::startLongExposure(std::span<const RegPair> timing) {
  TAVOB_TRY(WriteSensorReg16Table(timing));
  // The counter goes to 0 before the sensor's long trigger is set and to 1 after it, so this
  // trigger yields one frame.
  TAVOB_TRY(FpgaWrite(kFrameCount, 0));
  TAVOB_TRY(WriteSensorReg16(kLongTrigger, 0x11));
  TAVOB_TRY(FpgaWrite(kFrameCount, 1));
  TAVOB_TRY(WriteSensorReg16Table(tavob::kLongStart));
  // From here on ReadFrame() looks for a late image start and re-arms the sensor after the frame.
  longExposure_ = 1;
  return kOk;
}

Status CTavoB::triggerFirst(uint16_t count) {
  const uint32_t t = currentExposure();
  // Unlike triggerV3(), this goes on after the run or stop command, so with a short exposure the
  // hold and counter writes at the end follow too.
  if (count == kRun || count == 0) TAVOB_TRY(runOrStop(count));
  const uint8_t res = resolution;
  const bool w = wide();
  if (t > kLongExposureMicros) {
    // With a long exposure nothing more is done unless one frame was asked for.
    if (count != 1) return kOk;
    // The window is set on the first long trigger; later ones find it in place and go straight to
    // arming.
    if (!longExposure_.load()) {
      // Entering the mode: the long-exposure window, then the speed step for it.
      TAVOB_TRY(FpgaWrite(kReadoutWide, w ? 1 : 0));
      ReadOut read{};
      TAVOB_TRY(writeWindow(regionFields(), true, read));
      longExposure_ = 1;
      TAVOB_TRY(speedStep());
    }
    TAVOB_TRY(armLongExposure(t, res, w, tavob::kLongGate));
    TAVOB_TRY(WriteRegTable(tavob::kLongHandOver));
    return startLongExposure(tavob::kLongTiming);
  }
  if (longExposure_.load()) {
    // Leaving the mode: the sensor back to the video window.
    TAVOB_TRY(handOverSensor());
    TAVOB_TRY(FpgaWrite(kGateB600, 0));
    const RegionFields r = regionFields();
    // WriteMode() also clears longExposure_ and sends the speed and exposure for the video window.
    TAVOB_TRY(WriteMode(r.width, r.height, r.x, r.y));
  }
  TAVOB_TRY(WriteSensorReg16(kExposureHold, 1));
  TAVOB_TRY(FpgaWrite(kFrameCount, 0));
  // The status is kept while the flag is cleared, so the flag ends at 0 even when this write
  // fails.
  const Status last = FpgaWrite(kFrameCount, count);
  longExposure_ = 0;
  return last;
}

Status CTavoB::triggerV3(uint16_t count) {
  const uint32_t t = currentExposure();
  // The run and stop commands do not look at the exposure.
  if (count == kRun || count == 0) return runOrStop(count);
  // The V3 board answers other frame counts with success and writes nothing.
  if (count != 1) return kOk;
  const uint8_t res = resolution;
  const bool w = wide();
  // An exposure of exactly the limit still takes the short path.
  if (t <= kLongExposureMicros) {
    if (longExposure_.load()) {
      TAVOB_TRY(handOverSensor());
      TAVOB_TRY(FpgaWrite(kGateB600, 0));
      TAVOB_TRY(FpgaWrite(kGateE600, 1));
      const RegionFields r = regionFields();
      TAVOB_TRY(WriteMode(r.width, r.height, r.x, r.y));
    }
    // Setting the counter to 0 first makes the 1 below a fresh start, with the sensor's
    // single-frame table sent in between.
    TAVOB_TRY(FpgaWrite(kFrameCount, 0));
    TAVOB_TRY(WriteSensorReg16Table(tavob::kV3SingleFrame));
    TAVOB_TRY(FpgaWrite(kFrameCount, 1));
    longExposure_ = 0;
    return kOk;
  }
  if (!longExposure_.load()) {
    TAVOB_TRY(FpgaWrite(kReadoutWide, w ? 1 : 0));
    const RegionFields r = regionFields();
    ReadOut read{};
    TAVOB_TRY(writeWindow(r, true, read));
    longExposure_ = 1;
    TAVOB_TRY(speedStep());
    // The counts come after the speed step, which runs without the mutex, and describe the long
    // window just written. The lock ends with this block.
    std::lock_guard lock(sequenceMutex());
    TAVOB_TRY(writeBlockCounts(read.width, read.lines, true));
  }
  TAVOB_TRY(armLongExposure(t, res, w, tavob::kV3LongGate));
  // armLongExposure() has set both gates to 0; they are set to 1 again before the sensor timing is
  // sent.
  TAVOB_TRY(FpgaWrite(kGateE600, 1));
  TAVOB_TRY(FpgaWrite(kGateB600, 1));
  return startLongExposure(tavob::kV3LongTiming);
}

// ---- Start, stop, reconfiguration ----

Status CTavoB::SensorStart() { return variant_.v3 ? startV3() : startFirst(); }

namespace {
// The bridge's read-out mode of a resolution: full with 8-bit (1) or wide (4) samples, 2 and 3 binned.
uint16_t ReadoutMode(uint8_t resolution, bool wide) { return resolution == 0 ? (wide ? 4 : 1) : resolution + 1; }
}  // namespace

Status CTavoB::startFirst() {
  FirstFailure first;
  clock::SleepMillis(100);
  const uint8_t res = resolution;
  const bool w = wide();
  // A resolution above 2 has no read-out mode here, so both registers keep their values.
  if (res <= 2) {
    first(FpgaWrite(kResolutionReg, res));
    first(FpgaWrite(kSensorMode, ReadoutMode(res, w)));
  }
  clock::SleepMillis(100);
  const ResolutionRow& full = row();
  // The start writes the full frame, so region_ covers the whole sensor until another region is
  // written.
  first(WriteMode(static_cast<uint16_t>(full.width), static_cast<uint16_t>(full.height), 0, 0));
  clock::SleepMillis(100);
  {
    std::lock_guard lock(sequenceMutex());
    // A sensor that cannot be woken ends the start at once, while the failures noted in first let
    // it go on.
    if (const Status s = WriteSensorReg16Table(tavob::kSensorWake); Failed(s)) return s;
    first(FpgaWrite(kReadoutWide, w ? 1 : 0));
  }
  clock::SleepMillis(20);
  first(speedStep());
  {
    std::lock_guard lock(sequenceMutex());
    first(FpgaWrite(kGateB400, 1));
    first(FpgaWrite(kGateB600, 0));
    first(VenReq(Out(kPlainWrite, 0x14, 0xE800), nullptr, 0));
  }
  clock::SleepMillis(100);
  first(bSetExpoTime(kArmExposure));
  // The sensor runs for 600 ms and is stopped again. In video it is then started for good; in a
  // trigger mode it stays stopped.
  first(bTrigger(kRun));
  clock::SleepMillis(600);
  first(bTrigger(0));
  if (triggerMode() == 0) first(bTrigger(kRun));
  return first.status();
}

Status CTavoB::startV3() {
  FirstFailure first;
  const uint8_t res = resolution;
  const bool w = wide();
  {
    std::lock_guard lock(sequenceMutex());
    // Holding the bridge, waking the sensor, the start gates and the run commands end the V3 start
    // when they fail; the other writes are noted, and the first failure is answered at the end.
    TAVOB_TRY(WriteRegTable(tavob::kV3Hold));
    if (res <= 2) {
      first(FpgaWrite(kResolutionReg, res));
      first(FpgaWrite(kSensorMode, ReadoutMode(res, w)));
    }
  }
  clock::SleepMillis(100);
  const ResolutionRow& full = row();
  first(WriteMode(static_cast<uint16_t>(full.width), static_cast<uint16_t>(full.height), 0, 0));
  {
    std::lock_guard lock(sequenceMutex());
    TAVOB_TRY(WriteSensorReg16Table(tavob::kSensorWake));
    first(FpgaWrite(kReadoutWide, w ? 1 : 0));
  }
  first(speedStep());
  {
    std::lock_guard lock(sequenceMutex());
    TAVOB_TRY(WriteRegTable(tavob::kV3StartGates));
  }
  first(bSetExpoTime(kArmExposure));
  TAVOB_TRY(bTrigger(kRun));
  clock::SleepMillis(600);
  TAVOB_TRY(bTrigger(0));
  // The transfer gate is released after the trial run has stopped and before the video run begins.
  first(FpgaWrite(kTransferGate, 1));
  if (triggerMode() == 0) TAVOB_TRY(bTrigger(kRun));
  first(FpgaWrite(kStartDone, 1));
  return first.status();
}

Status CTavoB::SensorStop() {
  FirstFailure first;
  // The stop command comes before standby, because it still writes gain and window registers to a
  // sensor that must be awake. Standby is sent even if the stop failed.
  first(bTrigger(0));
  first(WriteSensorReg16(kSensorStandby, 0));
  return first.status();
}

Status CTavoB::bReconfigure(bool wideNow) { return variant_.v3 ? reconfigureV3(wideNow) : reconfigureFirst(wideNow); }

Status CTavoB::reconfigureFirst(bool wideNow) {
  FirstFailure first;
  first(bLegacyInit(0));
  // At full resolution the read-out mode itself depends on the sample width, so the sensor is
  // woken again and tried out. The binned resolutions need just the width bit and the speed step
  // below.
  if (resolution == 0) {
    longExposure_ = 0;
    {
      std::lock_guard lock(sequenceMutex());
      first(VenReq(Out(kPlainWrite, 0, kGateB600), nullptr, 0));
      first(WriteRegTable(tavob::kReadoutReset));
      first(FpgaWrite(kSensorMode, wideNow ? 4 : 1));
      first(WriteSensorReg16Table(tavob::kSensorWakeSettled));
    }
    const RegionFields r = regionFields();
    first(WriteMode(r.width, r.height, r.x, r.y));
    first(gainRepush());
    first(bSetExpoTime(kArmExposure));
    first(bTrigger(kRun));
    clock::SleepMillis(600);
    first(bTrigger(0));
    first(VenReq(Out(transport::req::kFlush), nullptr, 0));
    if (triggerMode() == 0) first(bTrigger(kRun));
  }
  first(FpgaWrite(kReadoutWide, wideNow ? 1 : 0));
  // The line length depends on the sample width, so the speed is sent again for both kinds of
  // resolution.
  first(speedStep());
  first(bLegacyInit(3));
  return first.status();
}

Status CTavoB::reconfigureV3(bool wideNow) {
  FirstFailure first;
  {
    std::lock_guard lock(sequenceMutex());
    first(FpgaWrite(kFrameCount, 0));
    clock::SleepMillis(1);
    first(VenReq(Out(transport::req::kFlush), nullptr, 0));
    clock::SleepMillis(1);
    // The gate stays at 0 while the sample width changes; both paths below set it to 1 again after
    // WriteMode().
    first(FpgaWrite(kTransferGate, 0));
    first(FpgaWrite(kReadoutWide, wideNow ? 1 : 0));
  }
  longExposure_ = 0;
  // A copy of the region last written, so the change of sample width does not lose it.
  const RegionFields r = regionFields();
  if (resolution != 0) {
    first(WriteMode(r.width, r.height, r.x, r.y));
    first(FpgaWrite(kTransferGate, 1));
    // The binned path restarts video through the full run command, which also repeats gain and
    // black level; the full-resolution path below sends the gain itself and writes the counter
    // directly.
    if (triggerMode() == 0) first(bTrigger(kRun));
    return first.status();
  }
  {
    std::lock_guard lock(sequenceMutex());
    first(FpgaWrite(kGateB600, 0));
    first(FpgaWrite(kGateE600, 1));
    first(FpgaWrite(kSensorMode, wideNow ? 4 : 1));
    first(WriteSensorReg16Table(tavob::kSensorWakeSettled));
  }
  first(WriteMode(r.width, r.height, r.x, r.y));
  first(gainRepush());
  std::lock_guard lock(sequenceMutex());
  first(VenReq(Out(transport::req::kFlush), nullptr, 0));
  first(FpgaWrite(kTransferGate, 1));
  // Comes after the flush and the open gate, since WriteMode() left the counter at 0. In a trigger
  // mode it stays there.
  if (triggerMode() == 0) first(FpgaWrite(kFrameCount, kRun));
  return first.status();
}

#undef TAVOB_TRY

// ---- Transfer path (V3) ----

Status CTavoB::bFlush() {
  if (!variant_.v3) return CUsb::bFlush();
  std::lock_guard lock(sequenceMutex());
  // On this board the flush holds the transfer gate at 0 and then lets it run with 1.
  return HeldFlush(*this, kTransferGate, 0, 1);
}

Status CTavoB::bSetDdrRealtime(uint8_t flag) {
  if (!variant_.v3) return CUsb::bSetDdrRealtime(flag);
  return FpgaWrite(kRealtimeReg, flag);
}

Status CTavoB::bReload() {
  if (!variant_.v3) return CUsb::bReload();
  std::lock_guard lock(sequenceMutex());
  FirstFailure first;
  first(FpgaWrite(kReloadReg, 0));
  // TavoBCV3 goes on to the second write after a failure here, and the answer is still the first
  // failure. The other V3 model returns.
  if (Failed(first.status()) && !variant_.reloadGoesOn) return first.status();
  // The register is set back to 1 in trigger modes; in video the reload ends with it at 0.
  if (triggerMode() != 0) first(FpgaWrite(kReloadReg, 1));
  return first.status();
}

}  // namespace kov::models
