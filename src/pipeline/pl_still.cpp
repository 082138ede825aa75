// Stills on the pipeline thread: one frame is read at a still resolution, unpacked,
// corrected with its defect table and turned into the output image.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "base/pixel_format.h"
#include "imaging/raw12pack.h"
#include "imaging/yuv.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_intake.h"
#include "pipeline/still_chain.h"

namespace kov::pipeline {

uint64_t UnpackedBufferBytes(uint8_t format, uint32_t width, uint32_t height, uint32_t trailerBytes) {
  const uint64_t n = uint64_t{width} * height;
  uint64_t packed;
  switch (static_cast<PixelFormat>(format)) {
    case PixelFormat::Raw10Pack: packed = n * 5 / 4; break;
    case PixelFormat::Raw12Pack: return imaging::Raw12PackBufferBytes(int(width), int(height), trailerBytes);
    case PixelFormat::Raw14Pack: packed = n * 7 / 4; break;
    default: return 0;
  }
  return std::max((packed + 15) & ~uint64_t{15}, 2 * n) + trailerBytes;
}

void UnpackPacked(uint8_t format, uint8_t* data, uint32_t trailerBytes, uint32_t width, uint32_t height) {
  if (!data || width == 0 || height == 0) return;
  if (format == uint8_t(PixelFormat::Raw12Pack)) {
    imaging::UnpackRaw12Pack(data, trailerBytes, int(width), int(height));
    return;
  }
  // Groups of four samples: 5 bytes of 10-bit or 7 bytes of 14-bit samples, the
  // group read as one big-endian number whose lowest field is the first sample.
  int groupBytes, bits;
  if (format == uint8_t(PixelFormat::Raw10Pack)) {
    groupBytes = 5;
    bits = 10;
  } else if (format == uint8_t(PixelFormat::Raw14Pack)) {
    groupBytes = 7;
    bits = 14;
  } else {
    return;
  }
  const size_t n = size_t(width) * height;
  const size_t packed = n * size_t(groupBytes) / 4;
  // The trailer follows the packed data at the next multiple of 16 bytes; it moves
  // behind the unpacked samples, past every packed byte.
  if (trailerBytes) std::memmove(data + 2 * n, data + ((packed + 15) & ~size_t{15}), trailerBytes);
  const uint64_t mask = (uint64_t{1} << bits) - 1;
  // From the last group to the first, so that no output overwrites unread input.
  for (size_t g = n / 4; g-- > 0;) {
    const uint8_t* in = data + g * size_t(groupBytes);
    uint64_t v = 0;
    for (int i = 0; i < groupBytes; ++i) v = v << 8 | in[i];
    uint16_t out[4];
    for (int k = 0; k < 4; ++k) out[k] = static_cast<uint16_t>((v >> (bits * k)) & mask);
    std::memcpy(data + g * 8, out, sizeof out);
  }
}

namespace {

// Lays colour pixels out as the still chain reads its image: spp samples per pixel
// (the fourth 0), red first unless bgr, rows padded to 4 bytes, row order kept.
void LayOutColour(const uint8_t* src, bool srcBgr, uint32_t w, uint32_t h, uint8_t* dst, int spp, bool bgr) {
  const size_t pitch = ((size_t(w) * size_t(spp) * 8 + 31) >> 3) & ~size_t{3};
  const bool swap = srcBgr != bgr;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* in = src + size_t(y) * w * 3;
    uint8_t* out = dst + size_t(y) * pitch;
    for (uint32_t x = 0; x < w; ++x, in += 3, out += spp) {
      out[0] = swap ? in[2] : in[0];
      out[1] = in[1];
      out[2] = swap ? in[0] : in[2];
      if (spp == 4) out[3] = 0;
    }
    std::memset(out, 0, pitch - size_t(w) * size_t(spp));
  }
}

}  // namespace

Status PlBase::ProcessStill(FrontBuffer* b, uint8_t* destination, uint32_t outputBits, const DefectTable* table) {
  if (!b || !b->data) return kInvalidArg;
  const uint32_t w = b->info.width, h = b->info.height;
  const size_t n = size_t(w) * h;
  const uint8_t format = b->pixelFormat;

  if (IsPackedFormat(format)) {
    // The wider samples must fit where the packed ones lie.
    if (!HoldsBytes(*b, UnpackedBufferBytes(format, w, h, b->trailerBytes))) {
      KOV_LOG(Error, "%s: %s", "ProcessStill", "oom");
      return kOutOfMemory;
    }
    UnpackPacked(format, b->data, b->trailerBytes, w, h);
  }
  if (!HoldsBytes(*b, uint64_t{n} * BytesPerPixel(format))) return kOutOfMemory;

  const bool wide = IsWideFormat(format);
  if (table) {
    if (wide && engine16)
      engine16->PL_DefectCorrect(*table, w, h, b->data, nullptr);
    else if (!wide && engine8)
      engine8->PL_DefectCorrect(*table, w, h, b->data, nullptr);
  }
  if (!destination) return kOk;
  if (outputBits == 0) {
    std::memcpy(destination, b->data, n * BytesPerPixel(format));
    return kOk;
  }

  const auto f = static_cast<PixelFormat>(format);
  if (f == PixelFormat::Rgb888 || f == PixelFormat::Uyvy || f == PixelFormat::Vuyy) {
    // Colour input: laid out in the output image, then the chain works on it in place.
    const auto e = engine8;
    if (!e || (outputBits != 24 && outputBits != 32)) return kNotImplemented;
    const int spp = outputBits == 32 ? 4 : 3;
    if (f == PixelFormat::Rgb888) {
      LayOutColour(b->data, e->bgr, w, h, destination, spp, e->bgr);
    } else {
      std::vector<uint8_t> converted(n * 3);
      if (f == PixelFormat::Uyvy)
        imaging::Uyvy2Rgb24(b->data, converted.data(), int(w), int(h));
      else
        imaging::Vuyy2Rgb24(b->data, converted.data(), int(w), int(h));
      LayOutColour(converted.data(), true, w, h, destination, spp, e->bgr);
    }
    return StillChain(*e, destination, destination, outputBits, int(w), int(h), this) ? kOk : kFail;
  }
  // YUV411 and YUV444 have no conversion into an image.
  if (f == PixelFormat::Yuv411 || f == PixelFormat::Yuv444) return kNotImplemented;
  // The chain drops a still that it cannot make (an output it has no layout for, no
  // memory, an interrupt).
  bool made;
  if (wide && engine16)
    made = StillChain(*engine16, reinterpret_cast<uint16_t*>(b->data), destination, outputBits, int(w), int(h), this);
  else if (!wide && engine8)
    made = StillChain(*engine8, b->data, destination, outputBits, int(w), int(h), this);
  else
    return kUnexpected;
  return made ? kOk : kFail;
}

int PlBase::GrabStill(const StillRequest& request, bool skipDefect, uint32_t outputBits,
                      const std::atomic<bool>* running, uint32_t r) {
  FrontBuffer* b = request.buffer;
  if (!b || !model) return kInvalidArg;
  const bool wideOut = outputBits == 16 || outputBits == 48 || outputBits == 64;
  uint8_t* destination = request.destination16 && wideOut ? request.destination16 : request.destination;
  const bool still = b->still != 0;
  const DefectTables::Ptr table =
      defects.loaded() && !skipDefect ? ShiftDefectTable(r, still) : defects.Table(DefectEntry(r, still));
  const FrameSize row = still ? StillSize(*model, r) : VideoSize(*model, r);

  auto isRunning = [running] { return !running || running->load(std::memory_order_acquire); };
  do {
    const int k = GrabFrame(b, row.width, row.height, running);
    if (k < 0) return k;
    if (k > 0) {
      b->info.width = row.width;
      b->info.height = row.height;
      const Status s =
          ProcessStill(b, destination, outputBits, table && !table->points.empty() ? table.get() : nullptr);
      return Failed(s) ? s : 1;
    }
  } while (running && isRunning());
  return 0;
}

}  // namespace kov::pipeline
