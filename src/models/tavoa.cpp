// The first-generation TavoA driver: exposure, gain, speed, window and crop, frame
// counts, the sensor start, restarts for format, trigger mode and software trigger,
// heater, cooler, conversion gain, black level and temperature.
#include "models/tavoa.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "base/clock.h"
#include "base/log.h"
#include "models/family_common.h"
#include "models/tavoa_common.h"
#include "models/tavoa_tables.h"
#include "transport/usb_status.h"

namespace kov::models {
namespace {

using transport::FirstFailure;
using transport::InOrder;
using transport::kPauseRegister;
using transport::Region;
using transport::RegPair;
using Preamble = TavoA1Variant::Preamble;

// Bridge registers.
constexpr uint16_t kSampleWidth = 0x0200;  // 1 wide samples; in a trigger mode's stop the other way round
constexpr uint16_t kFanLevel = 0x0C00;
constexpr uint16_t kModeCode = 0x2000;
constexpr uint16_t kHeaterOff = 0x2500;
constexpr uint16_t kTecTarget = 0x2600;
constexpr uint16_t kTecState = 0x2700;
constexpr uint16_t kHeaterLevel = 0x4700;
constexpr uint16_t kHeaterOn = 0x4500;
// What these three carry depends on the bridge: the long form puts the line word in the first and
// a 32-bit total in the other two. The short form leaves the first alone and uses the second for
// the line word and the third for the total.
constexpr uint16_t kFrameWords0 = 0x5A00;
constexpr uint16_t kFrameWords1 = 0x5C00;
constexpr uint16_t kFrameWords2 = 0x5E00;
constexpr uint16_t kTemperature = 0x6000;
constexpr uint16_t kCropWidth = 0xA200;
constexpr uint16_t kCropHeight = 0xA400;
constexpr uint16_t kCropX = 0xA600;
constexpr uint16_t kCropY = 0xA800;
constexpr uint16_t kOldBridgeInit = 0xB400;
constexpr uint16_t kFlushPulse = 0xB200;
constexpr uint16_t kRealtime = 0xB600;
constexpr uint16_t kNewBridgeStart = 0xEE00;
constexpr uint16_t kCoolerOff = 0xF000;
constexpr uint16_t kVersionReg = 0xFEFF;

// Sensor registers.
constexpr uint16_t kStandby = 0x3000;
constexpr uint16_t kHold = 0x302B;  // 1 holds a grouped update, 0 lets it take effect
constexpr uint16_t kShutterLow = 0x302C;
constexpr uint16_t kShutterHigh = 0x302D;
constexpr uint16_t kLong0 = 0x300E;
constexpr uint16_t kLong1 = 0x300F;
// The frame length is spread over three registers, 8 + 8 + 4 bits, which makes 20 bits in all.
constexpr uint16_t kFrameLength0 = 0x30A9;
constexpr uint16_t kFrameLength1 = 0x30AA;
constexpr uint16_t kFrameLength2 = 0x30AB;
constexpr uint16_t kGainLow = 0x300A;
constexpr uint16_t kGainHigh = 0x300B;
constexpr uint16_t kAnalogStep = 0x3012;
constexpr uint16_t kStreaming = 0x3033;
constexpr uint16_t kConversionGain = 0x3092;
constexpr uint16_t kBlack = 0x3042;

// Also the clock ticks per microsecond, which is how the exposure arithmetic uses it.
constexpr uint32_t kClockMHz = 60;
constexpr uint16_t kStreamOff = 0x30;

// Exposures of 65536 lines or more run in the sensor's long mode, which counts the
// frame length in thousands of lines.
constexpr uint32_t kLongLines = 65536;

constexpr ChipPoll kChip{.reg = 0xFFFF, .id = 0x294A, .pauseMs = 100, .mismatchPauseMs = 0, .limitMs = 1999};
// Trailer and alignment stay empty because ReadFrame and RoiAlign build their own from the
// variant, the version and the resolution. The line length holds until bSetSpeed stores another.
constexpr UnitTraits kTraits{.chip = kChip, .trailer = {}, .alignment = {}, .lineLength = 2320};

// The windows of the two largest resolutions: [new bridge][resolution].
constexpr TavoAWindow kMonoNew0{96, 80, 8, 0, 5616, 8, 0x20, 48, 16, 4, 8, 0x24};
constexpr TavoAWindow kMonoNew1{48, 88, 4, 1, 2808, 4, 8, 54, 46, 4, 6, 0x10};
constexpr TavoAWindow kMonoOld0{96, 80, 8, 0, 5616, 8, 0x20, 48, 16, 8, 8, 4};
constexpr TavoAWindow kMonoOld1{48, 40, 4, 0, 2808, 4, 0x10, 32, 16, 8, 2, 2};
constexpr TavoAWindow kColour0{48, 88, 4, 0, 2778, 4, 0x10, 62, 46, 8, 4, 10};
constexpr TavoAWindow kColour1{48, 80, 4, 0, 2160, 4, 8, 24, 16, 8, 4, 10};
constexpr TavoAWindow kColourV2Old0{48, 40, 4, 0, 2808, 4, 0x10, 32, 16, 8, 2, 2};
constexpr TavoAWindow kColourV2Old1{48, 80, 4, 0, 2160, 4, 0x10, 32, 16, 8, 4, 8};

// One row per model code, holding what differs between the cameras, so the methods ask the row and
// not the code. The window is indexed by bridge generation, then resolution, and the settle times
// by speed, then sample width. TavoAC has no new bridge and repeats its pair of windows.
constexpr TavoA1Variant kVariants[] = {
    {.modelCode = "TavoAM",
     .traits = kTraits,
     .startRegionHeight = 2808,
     .trailerByVersion = true,
     .newBridgePossible = true,
     .fullHeightAtRes0 = true,
     .minLines = 4,
     .gainDoublesWithConversionGain = false,
     .analogStep = true,
     .speedRowsSwapped = false,
     .heater = true,
     .ownFlush = true,
     .triggerFlushFails = false,
     .versionEachQuery = false,
     .shortFrameWords = false,
     .preamble = Preamble::Mono,
     .minWidth = {120, 120},
     .minHeight = {1080, 64},
     .window = {{kMonoOld0, kMonoOld1}, {kMonoNew0, kMonoNew1}},
     .settleRes1 = {{1300, 1800}, {600, 1300}, {500, 900}}},
    {.modelCode = "TavoAC",
     .traits = kTraits,
     .startRegionHeight = 2778,
     .trailerByVersion = false,
     .newBridgePossible = false,
     .fullHeightAtRes0 = false,
     .minLines = 1,
     .gainDoublesWithConversionGain = true,
     .analogStep = true,
     .speedRowsSwapped = true,
     .heater = false,
     .ownFlush = false,
     .triggerFlushFails = true,
     .versionEachQuery = true,
     .shortFrameWords = true,
     .preamble = Preamble::Colour,
     .minWidth = {120, 120},
     .minHeight = {1392, 1080},
     .window = {{kColour0, kColour1}, {kColour0, kColour1}},
     .settleRes1 = {{600, 1000}, {600, 900}, {300, 600}}},
    {.modelCode = "TavoACV2",
     .traits = kTraits,
     .startRegionHeight = 2808,
     .trailerByVersion = true,
     .newBridgePossible = true,
     .fullHeightAtRes0 = false,
     .minLines = 1,
     .gainDoublesWithConversionGain = true,
     .analogStep = false,
     .speedRowsSwapped = true,
     .heater = true,
     .ownFlush = false,
     .triggerFlushFails = true,
     .versionEachQuery = false,
     .shortFrameWords = true,
     .preamble = Preamble::ColourV2,
     .minWidth = {120, 120},
     .minHeight = {1392, 1080},
     .window = {{kColourV2Old0, kColourV2Old1}, {tavoa::kColourV2New0, tavoa::kColourV2New1}},
     .settleRes1 = {{600, 1000}, {600, 900}, {300, 600}}},
};

// Dereferences without a check, so the code has to be in kVariants. The three constructors below
// pass literals that are; a new class needs its row first.
const TavoA1Variant& Variant(const char* code) { return *FindTavoA1Variant(code); }

// The mode tables by resolution.
std::span<const RegPair> ModeTable(Preamble kind, uint8_t resolution, bool wide) {
  // Only the mono camera has a separate table for wide samples, and only at resolution 1. At
  // resolution 0 the ColourV2 kind takes kM1. An unknown resolution gives an empty span, which
  // bInitSensor takes as nothing to write.
  switch (resolution) {
    case 0:
      if (kind == Preamble::Mono) return tavoa::kM0;
      // Both arms are converted to a span by hand because the conditional operator needs one
      // common type for them.
      return kind == Preamble::Colour ? std::span<const RegPair>(tavoa::kC0) : std::span<const RegPair>(tavoa::kM1);
    case 1:
      if (kind == Preamble::Mono)
        return wide ? std::span<const RegPair>(tavoa::kM1W) : std::span<const RegPair>(tavoa::kM1);
      return tavoa::kC1;
    case 2: return tavoa::kM2;
    case 3: return tavoa::kM3;
    default: return {};
  }
}

// The settle pause after a start on a slow link, in ms; 0 a yield.
uint32_t SettleMillis(const TavoA1Variant& v, uint8_t resolution, uint16_t speed, bool wide) {
  // Indexed by speed, then by sample width: at resolution 0, speed 1 waits 600 ms with 8-bit
  // samples and 1300 ms with wide ones.
  static constexpr uint16_t kRes0[3][2] = {{1300, 1800}, {600, 1300}, {500, 900}};
  const int w = wide ? 1 : 0;
  switch (resolution) {
    // The tables have three speeds, so the test also keeps the index in range. Speeds from 3 up
    // give 0, which the caller turns into a yield.
    case 0: return speed < 3 ? kRes0[speed][w] : 0;
    case 1: return speed < 3 ? v.settleRes1[speed][w] : 0;
    // 700 ms only for wide samples at speed 0, otherwise 300 ms.
    case 2: return speed == 0 && wide ? 700 : 300;
    default: return 300;
  }
}

}  // namespace

// Compares the whole code, case included, and answers null for a null or unknown one. The result
// points into a constant table and stays valid as long as the program runs.
const TavoA1Variant* FindTavoA1Variant(const char* modelCode) {
  if (!modelCode) return nullptr;
  for (const TavoA1Variant& v : kVariants)
    if (std::strcmp(v.modelCode, modelCode) == 0) return &v;
  return nullptr;
}

// The region height starts with the variant's value so that an exposure set before the first
// window already has a height to work with.
CTavoA1::CTavoA1(const char* id, Implcfg* cfg, const Model* model, const TavoA1Variant& variant)
    : CameraUnit(id, cfg, model, variant.traits), variant_(variant), regionHeight_(variant.startRegionHeight) {}

CTavoA1::~CTavoA1() = default;

CTavoAM::CTavoAM(const char* id, Implcfg* cfg, const Model* model) : CTavoA1(id, cfg, model, Variant("TavoAM")) {}
CTavoAC::CTavoAC(const char* id, Implcfg* cfg, const Model* model) : CTavoA1(id, cfg, model, Variant("TavoAC")) {}
CTavoACV2::CTavoACV2(const char* id, Implcfg* cfg, const Model* model) : CTavoA1(id, cfg, model, Variant("TavoACV2")) {}

bool CTavoA1::fastLink() const { return tavoa::FastLink(modelRecord()); }

Status CTavoA1::streamStop() { return FlushTransfer(*this); }

uint16_t CTavoA1::currentGain() { return tavoa::CurrentGain(*this); }

// --- Open and frames ---

Status CTavoA1::AfterOpen() {
  // The version decides the trailer's size and whether bFlush pulses the bridge, so it has to be
  // read before the first frame. The read goes through a local that starts with the value already
  // held.
  uint16_t version = deviceVersion_;
  const Status s = ReadReg(kVersionReg, version);
  deviceVersion_ = version;
  return s;
}

// Version 1023 still gives 12 bytes and version 1024 gives 68. TavoAC stays at 12 whatever its
// version.
uint32_t CTavoA1::trailerBytes() const { return variant_.trailerByVersion && deviceVersion_ >= 1024 ? 68 : 12; }

int CTavoA1::ReadFrame(pipeline::FrontBuffer* buffer, uint32_t width, uint32_t height,
                       const std::atomic<bool>* running) {
  // The mono camera counts its trailer in the buffer; the colour ones add it.
  const uint32_t bytes = trailerBytes();
  // Built anew for each frame from the variant and version. Only the mono camera's 68-byte trailer
  // is parsed; the offsets 48 and 56 would lie outside a 12-byte one.
  const TrailerForm form{.bytes = bytes,
                         .inFrameBytes = variant_.preamble == Preamble::Mono,
                         .parsed = variant_.preamble == Preamble::Mono && bytes == 68,
                         .seqOffset = 48,
                         .stampOffset = 56,
                         .ticksPerMicro = 100};
  const int result = CameraUnit::ReadFrame(buffer, width, height, running, form);
  // A failed or interrupted read returns without touching the sensor, as does free running.
  if (result != transport::kGrabFrame || triggerMode() == 0) return result;
  // A trigger mode stops after every frame, until the next trigger starts the sensor.
  const bool eightBit = modelRecord().maxBitDepth < 9 || !pipeline::IsWideFormat(pixelFormat);
  // The stop runs as one sequence under the lock, so no other register sequence gets between its
  // steps. The frame is already in the buffer, and the answer stays that of the read.
  std::lock_guard lock(sequenceMutex());
  FpgaWrite(kSampleWidth, eightBit ? 1 : 0);
  bLegacyInit(0);
  streamStop();
  return result;
}

Status CTavoA1::SensorStop() {
  // Both writes go out even if the first fails, so a fault at the fan level does not leave the
  // sensor streaming. The first failure is the answer.
  std::lock_guard lock(sequenceMutex());
  FirstFailure first;
  first(FpgaWrite(kFanLevel, 0));
  first(tavoa::SensorWrite(*this, kStreaming, kStreamOff));
  return first.status();
}

// --- Exposure, gain, speed ---

Status CTavoA1::bSetExpoTime(uint32_t micros) {
  // Turns the time into lines, then either moves the shutter within the base frame or lengthens
  // the frame. For TavoAM at resolution 0, height 2808 and line length 2320, 10000 us are 259
  // lines: the frame is 2908 and the shutter 2908 - 259 = 2649. The lock keeps line length and
  // region height steady between the calculation and the write.
  std::lock_guard lock(sequenceMutex());
  uint64_t lines = 0;
  if (lineLength != 0) {
    // Half a line length is added first so that the division rounds to the nearest line: (600000 +
    // 1160) / 2320 = 259. The 64-bit product cannot overflow for a 32-bit time.
    const uint64_t q = (uint64_t{micros} * kClockMHz + lineLength / 2) / lineLength;
    // A count beyond 32 bits becomes 0, and the variant's minimum below then applies.
    lines = q > UINT32_MAX ? 0 : q;
  }
  const uint32_t h = regionHeight_;
  const bool mono = variant_.fullHeightAtRes0;
  uint32_t base;
  // The shortest frame follows the region height, in full for the mono camera at resolution 0 and
  // halved otherwise. From resolution 2 up it is fixed at 1200.
  switch (resolution) {
    case 0: base = mono ? h + 100 : h / 2 + 100; break;
    case 1: base = h / 2 + 100; break;
    default: base = 1200; break;
  }
  const uint32_t margin = mono && resolution == 0 ? 12 : 8;
  // The mono camera exposes at least 4 lines and the colour ones at least 1, also for a time of 0.
  const uint64_t l = std::max<uint64_t>(lines, variant_.minLines);
  uint32_t shutter, frameLength;
  uint16_t long0 = 0, long1 = 0;
  if (l < kLongLines) {
    // While the exposure ends before the margin, the frame rate does not depend on it; only the
    // shutter moves.
    if (int64_t(l) < int64_t(base) - margin) {
      shutter = static_cast<uint32_t>(base - l);
      frameLength = base;
    } else {
      shutter = margin;
      // From 65527 lines up to the start of the long mode the frame length stays at 65535.
      frameLength = l < 65527 ? static_cast<uint32_t>(l + margin) : 65535;
    }
  } else {
    shutter = margin;
    // 10 s at line length 2320 are 258621 lines, which gives a frame length of 258; the remainder
    // is dropped.
    frameLength = static_cast<uint32_t>(l / 1000);
    long0 = 0xE7;
    long1 = 0x03;
  }
  // The hold goes first and its release last, so the sensor takes shutter and frame length
  // together and no frame runs with half of the new values. A shutter of 2649 = 0x0A59 is sent as
  // 0x59 and 0x0A. The two long-mode registers are written each time, so a short exposure after a
  // long one clears them.
  const RegPair table[] = {{kHold, 1},
                           {kShutterLow, static_cast<uint16_t>(shutter & 0xFF)},
                           {kShutterHigh, static_cast<uint16_t>(shutter >> 8 & 0xFF)},
                           {kLong0, long0},
                           {kLong1, long1},
                           {kFrameLength0, static_cast<uint16_t>(frameLength & 0xFF)},
                           {kFrameLength1, static_cast<uint16_t>(frameLength >> 8 & 0xFF)},
                           {kFrameLength2, static_cast<uint16_t>(frameLength >> 16 & 0xF)},
                           {kHold, 0}};
  return WriteHeldSensorTable(*this, table);
}

// Splits the gain into a coarse step and a rest for GainCode where the variant has the step;
// TavoACV2 hands the whole factor to GainCode. 3000 percent is 30, sent as step 1 with a rest of
// 15.
Status CTavoA1::bSetExpoGain(uint16_t percent) {
  // The conversion gain reads the pipeline's flags: before the device's lock.
  double g = percent * 0.01;
  // On the colour cameras the high conversion gain doubles the factor before the step is chosen,
  // so 3000 percent becomes 60 and takes step 2 with a rest of 15.
  if (variant_.gainDoublesWithConversionGain && HighConversionGain(*this)) g *= 2;
  uint16_t step = 0;
  if (variant_.analogStep) {
    // The cap at 160 keeps the rest at 20 or less on the last step, as 160 x 0.125 = 20. On steps
    // 1 to 3 the rest lies between 10 and 20.
    g = std::min(g, 160.0);
    if (g < 20) {
      step = 0;
    } else if (g < 40) {
      g *= 0.5;
      step = 1;
    } else if (g < 80) {
      g *= 0.25;
      step = 2;
    } else {
      g *= 0.125;
      step = 3;
    }
  }
  const int32_t code = tavoa::GainCode(g);
  std::lock_guard lock(sequenceMutex());
  // The step is written inside the same hold as the gain code. If the two took effect separately,
  // a frame could show the new step with the old rest.
  if (variant_.analogStep) {
    const RegPair table[] = {{kHold, 1},
                             {kGainLow, static_cast<uint16_t>(code & 0xFF)},
                             {kGainHigh, static_cast<uint16_t>(code >> 8 & 7)},
                             {kAnalogStep, step},
                             {kHold, 0}};
    return WriteHeldSensorTable(*this, table);
  }
  // Without the step the register is left out altogether. The code itself has 11 bits in both
  // tables, 8 low and 3 high.
  const RegPair table[] = {{kHold, 1},
                           {kGainLow, static_cast<uint16_t>(code & 0xFF)},
                           {kGainHigh, static_cast<uint16_t>(code >> 8 & 7)},
                           {kHold, 0}};
  return WriteHeldSensorTable(*this, table);
}

// Looks up the line length, stores it and writes it to three register pairs in one hold. Exposure
// is counted in lines, so a time set before has to be sent again to keep its length.
Status CTavoA1::bSetSpeed(uint16_t level) {
  const bool wide = WideSamples(*this);
  std::lock_guard lock(sequenceMutex());
  const uint32_t value = tavoa::LineLength(fastLink(), resolution, level, wide, variant_.speedRowsSwapped);
  // Stored under the lock because bSetExpoTime reads it there for its division.
  lineLength = value;
  // Bit 0 is masked off, so the sensor is given an even length. 2320 = 0x0910 goes out as 0x10 and
  // 0x09.
  const auto low = static_cast<uint16_t>(value & 0xFE);
  const auto high = static_cast<uint16_t>(value >> 8 & 0xFF);
  const RegPair table[] = {{kHold, 1},     {0x3084, low}, {0x3085, high}, {0x3086, low},
                           {0x3087, high}, {0x30AC, low}, {0x30AD, high}, {kHold, 0}};
  return WriteHeldSensorTable(*this, table);
}

// --- Region ---

Region CTavoA1::RoiAlign(const Region& region) {
  // A trigger mode reads the full frame.
  if (triggerMode() != 0) return Region{};
  // Columns move in steps of 24 at the two large resolutions and 8 elsewhere, rows in steps of 4
  // throughout.
  const ResolutionRow& r = row();
  const bool large = resolution < 2;
  // The variant holds minimum sizes for two resolutions only, so the test on large also guards the
  // array index.
  const RegionAlignment a{.x = large ? 24u : 8u,
                          .y = 4,
                          .minWidth = large ? variant_.minWidth[resolution] : 0u,
                          .minHeight = large ? variant_.minHeight[resolution] : 0u};
  return AlignRegion(region, a, r.width, r.height, large);
}

// An upper bound over the model's resolutions: each size is rounded up to the alignment grid and
// the larger trailer of 68 bytes added. A width of 5600 on the 24 grid counts as 5616. Without
// resolution rows the answer is 0.
size_t CTavoA1::LargestFrameBytes() {
  const Model& m = modelRecord();
  const size_t sample = m.maxBitDepth > 8 ? 2 : 1;
  size_t largest = 0;
  for (unsigned i = 0; i < m.info.previewCount && m.resolutionRows; ++i) {
    const size_t a = i < 2 ? 24 : 8;
    const size_t w = (m.resolutionRows[i].width + a - 1) / a * a;
    const size_t h = (m.resolutionRows[i].height + 3) / 4 * 4;
    largest = std::max(largest, w * h * sample + 68);
  }
  return largest;
}

Status CTavoA1::bSetModeRoi(uint16_t width, uint16_t height, uint16_t x, uint16_t y) {
  Status window = kOk;
  {
    // bSetFrameWords locks the same mutex again while this lock is held, so the mutex has to allow
    // its holder back in.
    std::lock_guard lock(sequenceMutex());
    // Has to be stored before the speed step at the end, since bSetExpoTime derives the base frame
    // from it.
    regionHeight_ = height;
    const bool isNew = newBridge();
    if (resolution < 2) {
      // At the two large resolutions the position goes into the sensor's window. The bridge's crop
      // start is then a constant of the window entry, not x and y.
      const TavoAWindow& w = variant_.window[isNew ? 1 : 0][resolution];
      const auto sensor = tavoa::SensorWindow(w, width, height, x, y, 0xFFFF);
      const RegPair crop[] = {
          {kCropWidth, static_cast<uint16_t>(width / w.k)}, {kCropHeight, height}, {kCropX, w.p6}, {kCropY, w.p8}};
      window = InOrder([&] { return WriteSensorTable(sensor); }, [&] { return WriteRegTable(crop); },
                       [&] { return bSetFrameWords(width, height); });
    } else if (resolution < 4) {
      // The smaller resolutions are positioned by the bridge alone, in units of 4 columns on the
      // new bridge and 8 on the old. On the old one x = 80 gives 80 / 8 + 4 = 14, y = 40 gives 50
      // and a width of 1920 gives 240.
      const uint16_t k = isNew ? 4 : 8;
      const RegPair crop[] = {{kCropWidth, static_cast<uint16_t>(width / k)},
                              {kCropHeight, height},
                              {kCropX, static_cast<uint16_t>(x / k + 4)},
                              {kCropY, static_cast<uint16_t>(y + 10)}};
      // The old bridge counts two rows as one of twice the width here.
      window = InOrder([&] { return WriteRegTable(crop); },
                       [&] {
                         return isNew ? bSetFrameWords(width, height)
                                      : bSetFrameWords(static_cast<uint16_t>(2u * width), height / 2u);
                       });
    } else {
      // Resolutions from 4 up have no crop here; only the frame words follow the size.
      window = bSetFrameWords(width, height);
    }
  }
  if (Failed(window)) return window;
  // The speed step re-sends the line length and, through the pipeline, the exposure,
  // whose frame length follows the new height.
  return speedStep();
}

// Tells the bridge how much data a line and a frame have. That depends on the sample width as well
// as the size, so a format change has to come back through here.
Status CTavoA1::bSetFrameWords(uint32_t width, uint32_t height) {
  const bool wide = WideSamples(*this);
  std::lock_guard lock(sequenceMutex());
  const bool isNew = newBridge();
  // The old bridge counts 512-byte blocks, the new one 1 KiB blocks, carried up
  // from half a part.
  const BlockForm form = isNew ? BlockForm{.shift = 10, .carryOnHalfPart = true} : BlockForm{.shift = 9};
  const BlockCount count = CountBlocks(width, height, wide, form);
  const uint16_t lineWord = count.lineWord;
  const uint32_t total = count.total;
  FirstFailure first;
  // In the short form the total is sent as its low 16 bits. A new bridge takes the long form
  // whatever the variant says.
  if (!isNew && variant_.shortFrameWords) {
    first(FpgaWrite(kFrameWords1, lineWord));
    first(FpgaWrite(kFrameWords2, static_cast<uint16_t>(total & 0xFFFF)));
  } else {
    first(FpgaWrite(kFrameWords0, lineWord));
    // The total goes out low word first: 70000 = 0x11170 is sent as 0x1170 here and 1 in the next
    // register.
    first(FpgaWrite(kFrameWords1, static_cast<uint16_t>(total & 0xFFFF)));
    first(FpgaWrite(kFrameWords2, static_cast<uint16_t>(total >> 16)));
  }
  return first.status();
}

// Programs the sensor from standby to running at the whole row: preamble, black level, tables,
// window, a first exposure of 100 us, gain, closing table, the real exposure, then settling and
// the fan. The host's own region is not restored here, so callers follow with writeRegionAgain.
Status CTavoA1::bInitSensor() {
  // In trigger mode 1 the sensor starts only from a software trigger.
  if (triggerMode() == 1 && !triggerPending_) return kOk;
  // What the pipeline's settings say, read before the device's lock.
  const bool wide = WideSamples(*this);
  const bool highGain = HighConversionGain(*this);
  const auto wideFlag = static_cast<uint16_t>(wide ? 1 : 0);
  // Locks one stage at a time and returns its status. The lock is free between stages, where the
  // black level, window, gain and exposure go through methods of their own.
  const auto locked = [this](auto&& step) {
    std::lock_guard lock(sequenceMutex());
    return step();
  };
  const auto preamble = [&]() -> Status {
    // The first entry is only a pause, which lets the colour preamble drop it with subspan.
    const RegPair sensor[] = {{kPauseRegister, 50}, {kStandby, 0x13}, {0x3008, 0}, {0x3019, 0}};
    switch (variant_.preamble) {
      case Preamble::Mono: {
        clock::SleepMillis(50);
        // The mono camera's codes swap the first two resolutions: 0 is sent as 1 and 1 as 0. From
        // 2 up the code equals the resolution.
        static constexpr uint16_t kModeCodes[] = {1, 0, 2, 3};
        const uint16_t code = resolution < 4 ? kModeCodes[resolution] : resolution;
        return InOrder([&] { return FpgaWrite(kModeCode, code); },
                       [&] {
                         clock::SleepMillis(10);
                         return FpgaWrite(kSampleWidth, wideFlag);
                       },
                       [&] { return WriteSensorTable(sensor); });
      }
      case Preamble::Colour: {
        const RegPair bridge[] = {{kPauseRegister, 50}, {kOldBridgeInit, 7},      {kModeCode, resolution},
                                  {kPauseRegister, 10}, {kSampleWidth, wideFlag}, {kPauseRegister, 50}};
        // The bridge table has just ended with a 50 ms pause, so the sensor table starts after its
        // own.
        return InOrder([&] { return WriteRegTable(bridge); },
                       [&] { return WriteSensorTable(std::span(sensor).subspan(1)); });
      }
      case Preamble::ColourV2:
        clock::SleepMillis(50);
        // The init write is meant for the old bridge alone; a new one gets its own start write
        // near the end of the sequence instead.
        return InOrder([&] { return newBridge() ? kOk : FpgaWrite(kOldBridgeInit, 7); },
                       [&] { return FpgaWrite(kModeCode, resolution); },
                       [&] {
                         clock::SleepMillis(10);
                         return FpgaWrite(kSampleWidth, wideFlag);
                       },
                       [&] { return WriteSensorTable(sensor); });
    }
    return kOk;
  };
  const auto sensorTables = [&] {
    // The conversion gain is sent again on each start, from the flag read before the lock, so a
    // restart does not lose it.
    const RegPair wake[] = {{kConversionGain, uint16_t(highGain ? 1 : 0)}, {kStreaming, kStreamOff}, {0x303C, 1}};
    const RegPair standby[] = {{kStandby, 0x12}, {0x3A43, 0}, {0x310B, 0}};
    const RegisterTable& b = variant_.preamble == Preamble::Mono ? tavoa::kTableBMono : tavoa::kTableB;
    const auto mode = ModeTable(variant_.preamble, resolution, wide);
    // Each step waits for the one before to succeed. An empty mode table counts as success, so a
    // resolution without one does not end the start.
    return InOrder([&] { return WriteSensorTable(wake); }, [&] { return bWriteRegBulk(tavoa::kTableA); },
                   [&] {
                     clock::SleepMillis(10);
                     return WriteSensorTable(standby);
                   },
                   [&] { return bWriteRegBulk(b.pairs); }, [&] { return mode.empty() ? kOk : bWriteRegBulk(mode); });
  };
  // The whole row is programmed even when the host uses a smaller region; resume and bTrigger put
  // that region back afterwards.
  const ResolutionRow& r = row();
  // The start ends at its first failed step and answers it: what follows was written
  // for a sensor that took the steps before, and the next start sends them all again.
  return InOrder([&] { return locked(preamble); },
                 [&] {
                   // Only a sensor ready for settings takes it: a stop has cleared that before its own sequence.
                   return DeviceReady() ? bSetBlackLevel(BlackLevelForFormat()) : kOk;
                 },
                 [&] { return locked(sensorTables); },
                 [&] { return bSetModeRoi(static_cast<uint16_t>(r.width), static_cast<uint16_t>(r.height), 0, 0); },
                 [&] { return bSetExpoTime(100); },
                 [&] {
                   KOV_LOG(Debug, "%s", "CallExpoGain");
                   // Without an engine there is no gain to ask for, so currentGain is called only
                   // when one exists.
                   return hasEngine() ? ExpoGain(currentGain(), true) : kOk;
                 },
                 [&] {
                   return locked([&] {
                     return InOrder([&] { return WriteSensorTable(tavoa::kClosing); },
                                    [&] { return newBridge() ? FpgaWrite(kNewBridgeStart, 1) : kOk; });
                   });
                 },
                 [&] {
                   // Without a pipeline object there is no exposure to send.
                   KOV_LOG(Debug, "%s", "CallExpoTime");
                   return hasEngine() ? ExpoTime(true) : kOk;
                 },
                 [&] {
                   // A fast link waits 300 ms whatever the mode. On a slow one the wait follows
                   // the variant, resolution, speed and sample width.
                   const uint32_t settle = fastLink() ? 300 : SettleMillis(variant_, resolution, Speed(), wide);
                   if (settle)
                     clock::SleepMillis(settle);
                   else
                     std::this_thread::yield();
                   // SensorStop sets this register to 0, so the start has to bring the fan level
                   // back; it does so last, after the settle pause.
                   return locked([&] { return FpgaWrite(kFanLevel, fanSpeed); });
                 });
}

// --- Restarts: format, trigger mode, software trigger ---

Status CTavoA1::writeRegionAgain() {
  // A bridge in its other transfer mode keeps its own region when none is set.
  const Region r = region;
  // An empty region means that none is set. With is2630 at 0 it is still passed on to bWriteRoi.
  if (is2630 != 0 && r.left == r.right && r.top == r.bottom) return kOk;
  return bWriteRoi(r);
}

// A failed stop does not prevent the new start, but it remains the answer even if the start
// succeeds.
Status CTavoA1::restart() {
  FirstFailure first;
  first(bLegacyInit(0));
  first(resume());
  return first.status();
}

// The region follows the start because bInitSensor has just written the whole row. The flush then
// comes before bLegacyInit(3), so data left from the old format or region is gone when the stream
// runs again. Unlike bTrigger, this carries on after a failure and answers the first one.
Status CTavoA1::resume() {
  FirstFailure first;
  first(bInitSensor());
  first(writeRegionAgain());
  clock::SleepMillis(10);
  first(bFlush());
  first(bLegacyInit(3));
  return first.status();
}

Status CTavoA1::bReconfigure(bool) {
  // Nothing is needed in a trigger mode: the next trigger runs bInitSensor, which reads the sample
  // width again.
  if (triggerMode() != 0) return kOk;
  return restart();
}

// Stops the sensor in either direction of the change and starts it again only for free running.
// The sample width is read before the lock is taken.
Status CTavoA1::OnTriggerMode(uint8_t) {
  const bool wide = WideSamples(*this);
  FirstFailure first;
  {
    // The lock is held over the pauses as well, so no other sequence writes to the bridge while it
    // is stopping. It is released before resume.
    std::lock_guard lock(sequenceMutex());
    // The flag is the reverse of what the start writes: 0 for wide samples and 1 for 8-bit ones.
    // The next start sets it the normal way round.
    first(FpgaWrite(kSampleWidth, wide ? 0 : 1));
    clock::SleepMillis(20);
    first(bLegacyInit(0));
    clock::SleepMillis(20);
    first(streamStop());
    clock::SleepMillis(30);
  }
  // A trigger mode waits for its trigger, which programs the sensor.
  if (triggerMode() == 0) first(resume());
  return first.status();
}

// Runs the whole start for each trigger, because ReadFrame stops the sensor after a triggered
// frame. Steps that fail end the call, so no exposure starts on a half-programmed sensor.
Status CTavoA1::bTrigger(uint16_t count) {
  // A count of 0 cancels: the stream stops as after a triggered frame, and no
  // exposure starts.
  if (count == 0) {
    std::lock_guard lock(sequenceMutex());
    FirstFailure first;
    first(bLegacyInit(0));
    first(streamStop());
    return first.status();
  }
  // The pending flag lets the sensor start in trigger mode 1; it ends with the call,
  // however the call ends.
  triggerPending_ = true;
  // The destructor clears the flag on each of the returns below, so a failed trigger cannot leave
  // bInitSensor open in trigger mode 1.
  struct Clear {
    std::atomic<bool>& flag;
    ~Clear() { flag = false; }
  } clear{triggerPending_};
  if (const Status s = bLegacyInit(0); Failed(s)) return s;
  // A failed flush ends the trigger on the two colour cameras. The mono one goes on with the
  // start.
  if (const Status s = bFlush(); Failed(s) && variant_.triggerFlushFails) return s;
  if (const Status s = bInitSensor(); Failed(s)) return s;
  // A frame read in another region than the host's would be damaged: no run without it.
  if (const Status s = writeRegionAgain(); Failed(s)) return s;
  clock::SleepMillis(10);
  if (const Status s = bFlush(); Failed(s) && variant_.triggerFlushFails) return s;
  if (const Status s = bLegacyInit(3); Failed(s)) return s;
  return kOk;
}

// --- Heater, cooler, conversion gain, black level, temperature ---

Status CTavoA1::bSetHeat(uint16_t level) {
  // TavoAC has no heater and answers before any register is touched.
  if (!variant_.heater) return kNotImplemented;
  static constexpr Heater kHeater{
      .on = kHeaterOn, .off = kHeaterOff, .value = kHeaterLevel, .levels = {350, 250, 150, 0}};
  std::lock_guard lock(sequenceMutex());
  return SetHeater(*this, kHeater, level);
}

// Any value but 0 switches the cooler on. The lock covers the whole switching sequence.
Status CTavoA1::bSetTEC(uint32_t on) {
  std::lock_guard lock(sequenceMutex());
  return SwitchCooler(*this, {.power = kTecState, .on = kCoolerOnB000, .off = kCoolerOff}, on != 0);
}

Status CTavoA1::bSetTecTarget(int32_t target) {
  // The inner cast keeps the sign in two's complement, so a target of -100 goes out as 0xFF9C.
  return WriteRegDelayed(kTecTarget, static_cast<uint16_t>(static_cast<int16_t>(target)));
}

Status CTavoA1::bSetConversionGain(uint8_t value) { return tavoa::SetConversionGain(*this, value); }

// The register value depends on the sample width, so a level set for one format does not hold for
// the other. bInitSensor therefore sends the level again on each start.
Status CTavoA1::bSetBlackLevel(uint16_t level) {
  const bool wide = WideSamples(*this);
  std::lock_guard lock(sequenceMutex());
  return tavoa::SensorWrite(*this, kBlack, tavoa::BlackRegister(level, wide));
}

Status CTavoA1::bGetTemperature(int16_t* tenths) {
  std::lock_guard lock(sequenceMutex());
  return ReadTemperature(*this, {.reg = kTemperature, .coldest = tavoa::kColdestReading, .wakeChecked = true}, tenths);
}

// The colour cameras use the common flush. The mono one pulses a bridge register around the stream
// stop, which needs version 1024 or later; an older bridge answers success without any write.
Status CTavoA1::bFlush() {
  if (!variant_.ownFlush) return CSonyCmos::bFlush();
  if (deviceVersion_ < 1024) return kOk;
  std::lock_guard lock(sequenceMutex());
  FirstFailure first;
  first(FpgaWrite(kFlushPulse, 1));
  clock::SleepMillis(1);
  first(streamStop());
  clock::SleepMillis(30);
  // The pulse is ended even if raising it or the stream stop failed, so the register is not left
  // at 1. The first failure is still the answer.
  first(FpgaWrite(kFlushPulse, 0));
  clock::SleepMillis(1);
  return first.status();
}

Status CTavoA1::bSetDdrRealtime(uint8_t flag) { return FpgaWrite(kRealtime, flag); }

// TavoAC asks the bridge on each call, while the others answer what AfterOpen read.
Status CTavoA1::GetDeviceVersion(uint16_t* version) {
  if (!version) return kPointer;
  if (!variant_.versionEachQuery) {
    *version = deviceVersion_;
    return kOk;
  }
  // Read into a local first, so the caller's value stays untouched when the read fails.
  uint16_t value = 0;
  const Status s = ReadReg(kVersionReg, value);
  if (Succeeded(s)) *version = value;
  return s;
}

}  // namespace kov::models
