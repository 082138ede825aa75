// Fuzzes what a frame brings from the camera behind its image: the trailer with the
// frame number and time stamp in each of its forms, the GPS block of the long form
// with its times, position and altitude, and packed samples with their trailer moved
// behind the unpacked ones. The first byte picks the part; the rest is the bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "base/frame_info.h"
#include "base/pixel_format.h"
#include "fuzz/fuzz_support.h"
#include "models/gps_trailer.h"
#include "models/unit.h"
#include "pipeline/gps_time.h"
#include "pipeline/pl_intake.h"

using namespace kov;

namespace {

void Trailer(fuzz::Input& in) {
  const uint8_t shape = in.u8();
  const auto body = in.rest();
  std::vector<uint8_t> t(body.begin(), body.end());
  // The forms of the camera families, then one with offsets of the input's choosing
  // (at the families' counter rates, all of at least 100 ticks a microsecond).
  const models::TrailerForm forms[] = {
      {.bytes = 68, .inFrameBytes = true, .parsed = true, .seqOffset = 48, .stampOffset = 56, .ticksPerMicro = 180},
      {.bytes = 132, .inFrameBytes = true, .parsed = true, .seqOffset = 48, .stampOffset = 56, .ticksPerMicro = 180},
      {.bytes = 68, .parsed = true, .seqOffset = 48, .stampOffset = 56, .ticksPerMicro = 118.8},
      {.bytes = uint32_t(shape & 0x7F),
       .parsed = true,
       .seqOffset = uint32_t(shape >> 2),
       .stampOffset = uint32_t(shape & 0x3F),
       .ticksPerMicro = (shape & 0x80) ? 100.0 : 180.0},
  };
  for (const auto& form : forms) {
    FrameInfo info{};
    info.seq = 0xDEADBEEF;
    models::ReadTrailer(t, form, info);
    const bool read = (info.flag & kFrameSeqValid) != 0;
    if (!read && info.seq != 0xDEADBEEF) fuzz::Broken();
    if (read && t.size() < form.bytes) fuzz::Broken();
  }
  if (t.size() < models::kGpsTrailerBytes) return;
  FrameInfo info{};
  models::ReadGpsBlock(std::span<const uint8_t, models::kGpsTrailerBytes>(t.data(), models::kGpsTrailerBytes), info);
  if (info.flag & kFrameGpsValid) {
    pipeline::UtcDateTime when{};
    if (!pipeline::NsToDateTime(info.utcstart, when) || when.month < 1 || when.month > 12 || when.day < 1 ||
        when.day > 31)
      fuzz::Broken();
  }
}

void Packed(fuzz::Input& in) {
  static constexpr PixelFormat kFormats[] = {PixelFormat::Raw10Pack, PixelFormat::Raw12Pack, PixelFormat::Raw14Pack};
  const uint8_t pick = in.u8();
  const auto format = static_cast<uint8_t>(kFormats[pick % 3]);
  const uint32_t width = 1 + in.u8() % 64, height = 1 + in.u8() % 16;
  const uint32_t trailer = (pick >> 2) % 3 == 0 ? 0 : (pick >> 2) % 3 == 1 ? 68 : 132;
  const uint64_t need = pipeline::UnpackedBufferBytes(format, width, height, trailer);
  if (need < uint64_t{width} * height * 2 + trailer) fuzz::Broken();
  std::vector<uint8_t> buffer(need);
  const auto body = in.rest();
  std::copy_n(body.begin(), std::min<size_t>(body.size(), buffer.size()), buffer.begin());
  pipeline::UnpackPacked(format, buffer.data(), trailer, width, height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  if (in.u8() & 1)
    Packed(in);
  else
    Trailer(in);
  return 0;
}
