// Fuzzes the camera's defect block reader. The first byte picks the layout (entry
// count and read-out variants), so that inputs reach the entries as well as the
// header, serial and reserved-area checks; the rest is the block as a camera returns
// it. Every table read is then turned into working lists for a small frame and
// applied, since those are what a damaged table would reach next.
//
// Build (clang with libFuzzer) from the repository root:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc -Iinclude \
//     fuzz/defect_block_fuzz.cpp src/pipeline/defects.cpp src/transport/serial_number.cpp \
//     src/base/{log,clock,global_config,platform_linux}.cpp -lbz2 -o defect_block_fuzz
//   ./defect_block_fuzz -max_len=4096 corpus/
#include <cstdint>
#include <span>
#include <vector>

#include "pipeline/defects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const kov::pipeline::DefectLayout layout{
      .tableCount = static_cast<uint32_t>(data[0] & 0x3F),  // past 32 must be refused
      .videoResolutions = static_cast<uint32_t>(1 + (data[0] & 3)),
      .twoReadouts = (data[0] & 0x80) != 0,
  };
  const auto block = kov::pipeline::ParseDefectBlock(std::span(data + 1, size - 1), layout, (data[0] & 0x40) != 0);
  if (block.status != kov::kOk && !block.tables.empty()) __builtin_trap();
  std::vector<uint16_t> frame(24 * 16);
  for (const auto& t : block.tables) {
    for (const auto& roi :
         {std::optional<kov::pipeline::DefectRegion>{}, std::optional<kov::pipeline::DefectRegion>{{4, 2, 20, 14}}}) {
      const auto list = kov::pipeline::MakeWorkList(t.points, 24, 16, roi);
      const int w = roi ? 16 : 24, h = roi ? 12 : 16;
      kov::pipeline::CorrectDefects<uint16_t>(list, kov::ImageView<uint16_t>(frame.data(), w, h), 2);
    }
  }
  return 0;
}
