// The camera unit: the device class of one camera family. One object is at once the
// device (the sensor base over the USB transport) and the pipeline front (PlBase
// through PlUsb); the handle object derives from it in turn. What the families
// share is here once: the board-id poll after the open, the frame read with its
// trailer, the region alignment and the region-to-mode step. A family differs from
// another by a row of traits and by its register sequences, which are data beside
// its driver.
//
// Threads: the frame read runs on the grab thread; every other operation on its
// caller's thread. A unit's register sequences run under the transport's request
// mutex (`sequenceMutex()`), so that two threads (an application setter and the auto
// exposure on the grab thread) do not interleave their writes inside one sequence;
// the fields that those sequences keep (line length, mode window) are written and
// read under it. A sequence never calls into the pipeline front while it holds the
// mutex, since the pipeline's pushes hold their own lock over device calls.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <utility>

#include "base/frame_info.h"
#include "base/log.h"
#include "base/model.h"
#include "base/status.h"
#include "device/pl_usb.h"
#include "pipeline/frame_buffers.h"
#include "pipeline/pl_base.h"
#include "store/implcfg.h"
#include "transport/cusb.h"
#include "transport/sony.h"
#include "transport/usb_status.h"

namespace kov::models {

using device::PlUsb;

// How a unit recognises its board after the open: it reads the chip-id register
// until the board's id comes back or the time is up.
struct ChipPoll {
  uint16_t reg = 0xFFFF;
  uint16_t id = 0;
  uint32_t pauseMs = 100;        // before every read
  uint32_t mismatchPauseMs = 0;  // after a read that saw another id
  uint32_t limitMs = 1999;       // a read that ends later than this after the start fails the open
  // Boards whose driver logs no line for a mismatch and names no expected id in its
  // timeout line.
  bool terseLog = false;
};

// The bytes the camera sends after the pixels of every frame. Offsets count from
// the first trailer byte; the fields are little-endian.
struct TrailerForm {
  uint32_t bytes = 0;
  bool inFrameBytes = false;  // kept in the buffer's trailer count, so that FrameBytes includes it
  bool parsed = false;        // carries a frame number and a time-stamp counter
  uint32_t seqOffset = 48;    // u32 frame number
  uint32_t stampOffset = 56;  // u64 counter
  double ticksPerMicro = 1;   // counter ticks per microsecond
};

// How a requested region becomes one the bridge can read out.
struct RegionAlignment {
  uint32_t x = 1;  // left rounds down and right up to a multiple of this
  uint32_t y = 1;  // top rounds down and bottom up
  uint32_t minWidth = 0;
  uint32_t minHeight = 0;
  // The whole-frame and minimum-size rules hold at resolution index 0 only; other
  // resolutions take the rounded rectangle as it is.
  bool fullResolutionOnly = false;
};

struct UnitTraits {
  ChipPoll chip;
  TrailerForm trailer;
  RegionAlignment alignment;
  uint32_t lineLength = 0;  // at construction, in the family's clock ticks
  // The transport kind, which is also the frames' bulk IN endpoint (kind | 0x80).
  uint8_t transportKind = 1;
};

// A register sequence of the device's set-up. Where only part of it is known, the
// known rows are sent in their order and nothing is invented in place of the rest;
// `nominalPairs` keeps the length the device's own sequence has.
struct RegisterTable {
  std::span<const transport::RegPair> pairs;
  uint32_t nominalPairs = 0;
  constexpr bool partial() const { return pairs.size() < nominalPairs; }
};

// How a bridge counts a frame's transfer: a line in whole blocks of 2^shift bytes
// and the 1/64 parts of a block left over, the frame in blocks.
struct BlockForm {
  uint8_t shift = 10;
  // A line takes one block more when half a part or more is left over past its whole
  // blocks; otherwise only when whole parts are left.
  bool carryOnHalfPart = false;
};

struct BlockCount {
  uint16_t lineWord = 0;  // the whole blocks in the low byte, the parts in bits 8-13
  uint32_t total = 0;     // the blocks of the frame: a line's, carried up, times the rows
};

// The counts of a frame of width x height samples of one byte, or of two when wide.
BlockCount CountBlocks(uint32_t width, uint32_t height, bool wide, const BlockForm& form);

// The aligned rectangle of `in` for a resolution of rowWidth x rowHeight; `sizeRules`
// applies the whole-frame and minimum-size rules.
transport::Region AlignRegion(const transport::Region& in, const RegionAlignment& alignment, uint32_t rowWidth,
                              uint32_t rowHeight, bool sizeRules);

// Polls the chip-id register of an opened transport: 0 when the id came (or the
// process-wide flag accepts any id), 0x8007001F when the time ran out.
Status PollChipId(transport::CUsb& usb, const ChipPoll& poll);

// Takes frame number and time stamp from a received trailer into the frame
// information; a trailer shorter than its form leaves the record as it was.
void ReadTrailer(std::span<const uint8_t> trailer, const TrailerForm& form, FrameInfo& info);

// How long a frame read waits: no limit in a trigger mode, else the mode's longest
// exposure plus three seconds.
uint32_t FrameTimeoutMs(uint8_t triggerMode, uint32_t exposureMaxMicros);

// The derived sensor conditions of the pipeline front's settings.
// Wide samples: the model reads out more than 8 bits and the current format is wide.
bool WideSamples(const pipeline::PlBase& pl);
// Low noise: the pipeline object's flag (the 8-bit object first), else the model's default.
bool LowNoise(const pipeline::PlBase& pl);
// High conversion gain: the object's model has the capability and either of its
// conversion-gain flags is set; without an object, the model's default.
bool HighConversionGain(const pipeline::PlBase& pl);

// The device side that every unit shares. `Unit` supplies:
//   Status WriteMode(uint16_t width, uint16_t height, uint16_t x, uint16_t y);
//   Status AfterOpen();    // the family's step after the board id was seen
//   Status SensorStart();  // the family's sensor start sequence
//   Status SensorStop();   // the sensor's standby at a stream stop
//
// The handle over a unit (device::ImplUsb<Unit>, built by device::NewUsb<Unit>) calls
// StartSensor and StopSensor for its stream start and stop.
template <class Unit, class Sensor = transport::CSonyCmos>
class CameraUnit : public Sensor, public PlUsb<Unit> {
 public:
  // The transport keeps no pointer into the pipeline front: it asks the unit for the
  // current size instead.
  CameraUnit(const char* id, Implcfg* cfg, const Model* model, const UnitTraits& traits)
      : Sensor(nullptr, traits.transportKind, model, cfg ? cfg->usbBlockSize : 100, id),
        PlUsb<Unit>(model, cfg),
        traits_(traits),
        lineLength(traits.lineLength) {
    pipeline::PlBase::device = this;
    // External and software triggers together need the model's IO lines; the device's
    // capability word is asked as well when the mode is chosen.
    pipeline::PlBase::mixedTrigger = model && model->info.ioLineCount != 0 ? 1 : 0;
  }

  const Model& modelRecord() const { return *pipeline::PlBase::model; }
  const UnitTraits& traits() const { return traits_; }
  // The resolution row of the current resolution index.
  const ResolutionRow& row() const { return modelRecord().resolutionRows[pipeline::PlBase::resolution]; }

  // --- Open and frames ---
  // Opens the transport, waits for the board id and runs the family's own step.
  Status OpenDevice() {
    if (const Status s = this->bOpenUSB(true); Failed(s)) return s;
    if (const Status s = PollChipId(*this, traits_.chip); Failed(s)) return s;
    return unit().AfterOpen();
  }

  // The handle's stream start and stop: the pipeline's first start-up step, then the
  // family's sensor start sequence, whose status is answered; the sensor's standby.
  Status StartSensor() {
    this->InitPipeLineStep1();
    return unit().SensorStart();
  }
  Status StopSensor() { return unit().SensorStop(); }

  // One frame with its trailer into the buffer: 1 a frame, 0 none, negative failure.
  int ReadFrame(pipeline::FrontBuffer* buffer, uint32_t width, uint32_t height, const std::atomic<bool>* running) {
    return ReadFrame(buffer, width, height, running, traits_.trailer);
  }
  // The same with another trailer form, for a unit whose trailer changes with the board.
  int ReadFrame(pipeline::FrontBuffer* buffer, uint32_t width, uint32_t height, const std::atomic<bool>* running,
                const TrailerForm& trailer);

  // --- Region ---
  transport::Region RoiAlign(const transport::Region& region) override {
    const ResolutionRow& r = row();
    const bool rules = !traits_.alignment.fullResolutionOnly || pipeline::PlBase::resolution == 0;
    return AlignRegion(region, traits_.alignment, r.width, r.height, rules);
  }
  // An all-zero rectangle is the whole row of the current resolution.
  Status RoiFromRect(const transport::Region& region) override { return WriteRegion(region); }
  Status WriteRegion(const transport::Region& region) {
    if (region.whole()) {
      const ResolutionRow& r = row();
      return unit().WriteMode(static_cast<uint16_t>(r.width), static_cast<uint16_t>(r.height), 0, 0);
    }
    return unit().WriteMode(static_cast<uint16_t>(region.right - region.left),
                            static_cast<uint16_t>(region.bottom - region.top), static_cast<uint16_t>(region.left),
                            static_cast<uint16_t>(region.top));
  }
  std::pair<uint32_t, uint32_t> CurrentSize() override { return {row().width, row().height}; }
  // The largest transfer: the whole row of any resolution, aligned (which can reach
  // past its edge), at two bytes a sample when the model reads out more than 8 bits,
  // with the trailer.
  size_t LargestFrameBytes() override {
    const Model& m = modelRecord();
    const size_t sample = m.maxBitDepth > 8 ? 2 : 1;
    size_t largest = 0;
    for (unsigned i = 0; m.resolutionRows && i < m.info.previewCount; ++i) {
      const ResolutionRow& r = m.resolutionRows[i];
      const bool rules = !traits_.alignment.fullResolutionOnly || i == 0;
      const transport::Region a = AlignRegion({0, 0, r.width, r.height}, traits_.alignment, r.width, r.height, rules);
      largest = std::max(largest, size_t{a.right - a.left} * (a.bottom - a.top) * sample + traits_.trailer.bytes);
    }
    return largest;
  }

  uint32_t GetLineLength() override {
    std::lock_guard lock(sequenceMutex());
    return lineLength;
  }

 protected:
  Unit& unit() { return static_cast<Unit&>(*this); }
  bool hasEngine() const { return this->engine8 || this->engine16; }
  // The forced speed step that ends a window or mode change: the line length, then,
  // through the pipeline, the exposure that follows it. Without a pipeline object there
  // is no exposure to send, which is no failed request: the line length alone answers.
  Status speedStep() { return hasEngine() ? this->SpeedAgain() : this->bSetSpeed(this->Speed()); }
  std::recursive_mutex& sequenceMutex() { return this->requestMutex(); }

  const UnitTraits& traits_;
  uint32_t lineLength;  // sequenceMutex()
};

template <class Unit, class Sensor>
int CameraUnit<Unit, Sensor>::ReadFrame(pipeline::FrontBuffer* buffer, uint32_t width, uint32_t height,
                                        const std::atomic<bool>* running, const TrailerForm& trailer) {
  if (!buffer || !buffer->baseData) return transport::kGrabNone;
  uint64_t size;
  if (trailer.inFrameBytes) {
    buffer->trailerBytes = trailer.bytes;
    size = this->FrameBytes(buffer, width, height);
  } else {
    size = uint64_t{this->FrameBytes(buffer, width, height)} + trailer.bytes;
  }
  // The buffers are sized for the largest transfer; a frame that would not fit is a
  // read failure, never a write past the end.
  if (size > buffer->capacity) {
    KOV_LOG(Error, "%s: frame %llu > buffer %zu", "DataProcess", static_cast<unsigned long long>(size),
            buffer->capacity);
    return -1;
  }
  const uint32_t timeout = FrameTimeoutMs(this->triggerMode(), pipeline::PlBase::exposureMax);
  const int result = this->UsbGrabFrame(buffer->baseData, running, static_cast<uint32_t>(size), timeout);
  if (result != transport::kGrabFrame || !trailer.parsed) return result;
  ReadTrailer(std::span<const uint8_t>(buffer->baseData + size - trailer.bytes, trailer.bytes), trailer, buffer->info);
  return result;
}

}  // namespace kov::models
