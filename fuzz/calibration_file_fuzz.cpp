// Fuzzes the calibration file reader: the decoder over the bytes, then the whole import
// of each kind from a file, as a calibration file and as a ".raw" frame. The expected
// geometry follows the header the input claims (kept small), so that inputs reach
// the planes as well as the header checks.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "base/byte_reader.h"
#include "pipeline/calibration.h"
#include "pipeline/calibration_file.h"

using namespace kov;
using namespace kov::pipeline;

namespace {

const std::string& Scratch(const char* suffix) {
  static const std::string calibration = "/tmp/kov-calibration-fuzz-" + std::to_string(getpid()) + ".cal";
  static const std::string raw = "/tmp/kov-calibration-fuzz-" + std::to_string(getpid()) + ".raw";
  return std::string_view(suffix) == ".raw" ? raw : calibration;
}

void WriteInput(const std::string& path, std::span<const uint8_t> bytes) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

template <class Sample, CalibrationKind K>
void ImportBoth(uint8_t bitDepth, int width, int height, const FrameLayout& layout) {
  Calibration<Sample, K> calibration(bitDepth, {});
  for (const char* suffix : {".cal", ".raw"}) {
    if (calibration.Import(Scratch(suffix), width, height, layout) >= 0) {
      calibration.SetStatus(1);
      // A loaded map must correct a frame of its own geometry without reading outside it.
      std::vector<Sample> frame(size_t(width) * size_t(height) * size_t(layout.planes()), Sample(1));
      ImageView<Sample> view(frame.data(), width, height, layout.planes());
      if (auto map = calibration.Snapshot()) Calibration<Sample, K>::Apply(*map, view, view, layout.bgr);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  ByteReader header(input);
  header.bytes(16);
  const uint32_t claimedWidth = header.u32le();
  const uint32_t claimedHeight = header.u32le();
  const uint8_t claimedDepth = header.u8();
  const int width = int(std::clamp<uint32_t>(claimedWidth, 1, 64));
  const int height = int(std::clamp<uint32_t>(claimedHeight, 1, 64));

  for (auto kind : {CalibrationKind::FlatField, CalibrationKind::DarkField, CalibrationKind::FixedPattern}) {
    const CalibrationHeader expected{kind, uint32_t(width), uint32_t(height), claimedDepth};
    const auto decoded = DecodeCalibrationFile(input, expected, size_t(width) * size_t(height) * 4);
    if (decoded.error == CalibrationDecodeError::kNone && decoded.planes.size() != size_t(width) * height * 4)
      __builtin_trap();
  }

  WriteInput(Scratch(".cal"), input);
  WriteInput(Scratch(".raw"), input);
  const FrameLayout layouts[] = {{FrameKind::kMono},
                                 {FrameKind::kBayer, uint8_t(claimedDepth & 3)},
                                 {FrameKind::kColour, 0, (claimedDepth & 1) != 0}};
  for (const auto& layout : layouts) {
    ImportBoth<uint8_t, CalibrationKind::FlatField>(8, width, height, layout);
    ImportBoth<uint8_t, CalibrationKind::DarkField>(8, width, height, layout);
    ImportBoth<uint8_t, CalibrationKind::FixedPattern>(8, width, height, layout);
    if (layout.kind == FrameKind::kColour) continue;  // colour frames have 8-bit samples
    const uint8_t depth = uint8_t(std::clamp<int>(claimedDepth, 9, 16));
    ImportBoth<uint16_t, CalibrationKind::FlatField>(depth, width, height, layout);
    ImportBoth<uint16_t, CalibrationKind::DarkField>(depth, width, height, layout);
    ImportBoth<uint16_t, CalibrationKind::FixedPattern>(depth, width, height, layout);
  }
  return 0;
}
