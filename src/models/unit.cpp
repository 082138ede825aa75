// What every camera unit shares: region alignment, the board-id poll, the trailer
// and the sensor conditions derived from the pipeline front's settings.
#include "models/unit.h"

#include <algorithm>

#include "base/byte_reader.h"
#include "base/clock.h"
#include "base/flags.h"
#include "base/log.h"

namespace kov::models {
namespace {

uint32_t RoundDown(uint32_t v, uint32_t m) { return m > 1 ? v / m * m : v; }

uint32_t RoundUp(uint32_t v, uint32_t m) {
  if (m <= 1) return v;
  const uint64_t up = (uint64_t{v} + m - 1) / m * m;
  return up > UINT32_MAX ? UINT32_MAX / m * m : static_cast<uint32_t>(up);
}

// Grows [lo, hi) to at least `min` within [0, limit): towards the side with more room.
void Widen(uint32_t& lo, uint32_t& hi, uint32_t min, uint32_t limit) {
  if (int64_t{hi} - lo >= min) return;
  if (int64_t{limit} - hi > lo)
    hi = lo + min;
  else
    lo = hi >= min ? hi - min : 0;
}

template <class E>
bool Any(E& engine, uint32_t bits) {
  std::lock_guard lock(engine.paramLock);
  return (engine.cfg.flags & bits) != 0;
}

}  // namespace

transport::Region AlignRegion(const transport::Region& in, const RegionAlignment& a, uint32_t rowWidth,
                              uint32_t rowHeight, bool sizeRules) {
  transport::Region r{RoundDown(in.left, a.x), RoundDown(in.top, a.y), RoundUp(in.right, a.x), RoundUp(in.bottom, a.y)};
  if (!sizeRules) return r;
  if (r.whole()) return {0, 0, rowWidth, rowHeight};
  Widen(r.left, r.right, a.minWidth, rowWidth);
  Widen(r.top, r.bottom, a.minHeight, rowHeight);
  return r;
}

BlockCount CountBlocks(uint32_t width, uint32_t height, bool wide, const BlockForm& form) {
  // Wide samples take two bytes, so every boundary is at half the width.
  const unsigned s = form.shift - (wide ? 1u : 0u);
  const uint32_t blocks = width >> s;
  const uint32_t parts = width >> (s - 6) & 63;
  const bool carry = form.carryOnHalfPart ? (width & (0x7Fu << (s - 7))) != 0 : parts != 0;
  return {static_cast<uint16_t>((blocks & 0xFF) | parts << 8), (carry ? blocks + 1 : blocks) * height};
}

Status PollChipId(transport::CUsb& usb, const ChipPoll& poll) {
  const uint64_t start = clock::NowMillis();
  for (;;) {
    uint16_t value = 0;  // a failed read counts as a wrong id
    clock::SleepMillis(poll.pauseMs);
    usb.ReadReg(poll.reg, value);
    if (value == poll.id || HasFlag(flag::kNoStore)) return kOk;
    if (clock::NowMillis() - start > poll.limitMs) {
      if (poll.terseLog)
        KOV_LOG(Error, "%s: chipid timeout, chipid = 0x%04hx", "OpenUSB", value);
      else
        KOV_LOG(Error, "%s: chipid timeout, chipid = 0x%04hx, id = 0x%04hx", "OpenUSB", value, poll.id);
      return kDeviceFailure;
    }
    if (!poll.terseLog)
      KOV_LOG(Debug, "%s: chipid mismatch, chipid = 0x%04hx, id = 0x%04hx", "OpenUSB", value, poll.id);
    if (poll.mismatchPauseMs) clock::SleepMillis(poll.mismatchPauseMs);
  }
}

void ReadTrailer(std::span<const uint8_t> trailer, const TrailerForm& form, FrameInfo& info) {
  if (!form.parsed || trailer.size() < form.bytes || form.ticksPerMicro <= 0) return;
  ByteReader seq(trailer);
  seq.bytes(form.seqOffset);
  const uint32_t number = seq.u32le();
  ByteReader stamp(trailer);
  stamp.bytes(form.stampOffset);
  const uint64_t low = stamp.u32le();
  const uint64_t counter = low | uint64_t{stamp.u32le()} << 32;
  if (!seq.ok() || !stamp.ok()) return;
  info.flag |= kFrameSeqValid | kFrameTimestampValid;
  info.seq = number;
  // At a rate of a tick per microsecond or less the quotient can pass what 64 bits hold.
  const double micros = static_cast<double>(counter) / form.ticksPerMicro;
  constexpr double kLargest = 18446744073709549568.0;  // the largest double below 2^64
  info.timestamp = micros >= kLargest ? UINT64_MAX : static_cast<uint64_t>(micros);
}

uint32_t FrameTimeoutMs(uint8_t triggerMode, uint32_t exposureMaxMicros) {
  return triggerMode != 0 ? transport::kNoTimeout : exposureMaxMicros / 1000 + 3000;
}

bool WideSamples(const pipeline::PlBase& pl) {
  // The formats wider than 8 bits, by format number modulo 64.
  return pl.model->maxBitDepth >= 9 && ((uint64_t{pipeline::kWideFormatMask} >> (pl.pixelFormat % 64)) & 1) != 0;
}

bool LowNoise(const pipeline::PlBase& pl) {
  if (const auto e = pl.engine8) return Any(*e, pipeline::kCfgLowNoise);
  if (const auto e = pl.engine16) return Any(*e, pipeline::kCfgLowNoise);
  return pl.model->lowNoiseDefault != 0;
}

bool HighConversionGain(const pipeline::PlBase& pl) {
  constexpr uint32_t kEither = pipeline::kCfgConversionGainLow | pipeline::kCfgConversionGainHigh;
  if (const auto e = pl.engine8) return e->model && e->model->has(Capability::ConversionGain) && Any(*e, kEither);
  if (const auto e = pl.engine16) return e->model && e->model->has(Capability::ConversionGain) && Any(*e, kEither);
  return pl.model->conversionGainDefault != 0;
}

}  // namespace kov::models
