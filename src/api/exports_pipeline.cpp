// The standalone pipeline exports: a flat-field file built from frames in memory, and
// the conversions between white-balance gains and colour temperature and tint.
#include <cstring>
#include <span>
#include <vector>

#include "api/export_frame.h"
#include "imaging/bayer.h"
#include "pipeline/calibration.h"
#include "pipeline/color_locus.h"

using namespace kov;

namespace {

// The colour groups a four-character code names: its first two letters are the
// colours of the even rows, the last two those of the odd rows. Any other code means
// one colour for every pixel.
pipeline::PixelGroups GroupsOfFourCC(uint32_t fourcc) {
  for (uint32_t code : imaging::kBayerFourCC) {
    if (code != fourcc) continue;
    pipeline::PixelGroups groups{{}, 3};
    for (size_t i = 0; i < 4; ++i) {
      const char c = static_cast<char>(fourcc >> (8 * i));
      groups.cell[i] = c == 'R' ? imaging::kRed : c == 'G' ? imaging::kGreen : imaging::kBlue;
    }
    return groups;
  }
  return {};
}

Status FlatFieldFile(const void* const* frames, unsigned count, unsigned width, unsigned height, unsigned fourcc,
                     unsigned bits, const char* path) {
  if (!frames || count == 0 || width == 0 || height == 0 || bits == 0 || !path) return kInvalidArg;
  const uint64_t pixels = uint64_t{width} * height;
  if (pixels > 0xFFFFFFFFu) return kInvalidArg;
  for (unsigned f = 0; f < count; ++f)
    if (!frames[f]) return kInvalidArg;

  // Sums kept wide, so that any number of frames adds up without wrapping.
  std::vector<uint64_t> sums(pixels, 0);
  const bool wide = (bits & 0xFF) > 8;
  for (unsigned f = 0; f < count; ++f) {
    const auto* bytes = static_cast<const uint8_t*>(frames[f]);
    if (wide) {
      for (size_t i = 0; i < pixels; ++i) {
        uint16_t v;
        std::memcpy(&v, bytes + 2 * i, sizeof v);
        sums[i] += v;
      }
    } else {
      for (size_t i = 0; i < pixels; ++i) sums[i] += bytes[i];
    }
  }
  std::vector<uint32_t> gains(pixels);
  if (!pipeline::FlatFieldGains<uint64_t>(sums, int(width), int(height), GroupsOfFourCC(fourcc),
                                          0xFFFFFFFFu >> (bits & 31), gains)) {
    KOV_LOG(Error, "%s: bad data", "FfcFile");
    return kInvalidArg;
  }
  const std::span<const uint8_t> plane(reinterpret_cast<const uint8_t*>(gains.data()), gains.size() * 4);
  const Status status = pipeline::WriteCalibrationFile(
      path, {pipeline::CalibrationKind::FlatField, width, height, static_cast<uint8_t>(bits)}, {&plane, 1});
  if (status == kInvalidArg) KOV_LOG(Error, "%s: bad file", "FfcFile");
  return status;
}

}  // namespace

extern "C" {

KOVALINDER_API KovalinderStatus Kovalinder_FfcFile(const void* const* frames, unsigned count, unsigned width,
                                                   unsigned height, unsigned fourcc, unsigned bits, const char* path) {
  return api::Export([&] {
    KOV_LOG(Debug, "%s: %p, %u, %u, %u, %u, %s", "Api_FfcFile", static_cast<const void*>(frames), count, width, height,
            bits, path ? path : "");
    return FlatFieldFile(frames, count, width, height, fourcc, bits, path);
  });
}

KOVALINDER_API KovalinderStatus Kovalinder_Gain2TempTint(const int gains[3], int* temperature, int* tint) {
  return api::Export([&] {
    if (!gains || !temperature || !tint) return kInvalidArg;
    pipeline::TempTint out{};
    const bool inRange = pipeline::GainsToTempTint(gains[0], gains[1], gains[2], out);
    *temperature = out.temperature;
    *tint = out.tint;
    return inRange ? kOk : kInvalidArg;
  });
}

KOVALINDER_API void Kovalinder_TempTint2Gain(int temperature, int tint, int gains[3]) {
  api::Export([&] {
    if (!gains) return;
    const auto g = pipeline::TempTintToGains(temperature, tint);
    for (size_t i = 0; i < 3; ++i) gains[i] = g[i];
  });
}

}  // extern "C"
