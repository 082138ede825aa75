// Fuzzes the camera's defect block reader. The first byte picks the layout (entry
// count and read-out variants), so that inputs reach the entries as well as the
// header, serial and reserved-area checks. When the second byte is 'Z', the input
// goes on with a u16 length, that many bytes of plain table and the records after
// it, and the table is compressed into a well-formed block, so that the entries
// behind the compression are reached too; otherwise the rest is the block as a
// camera returns it. Every table read is then turned into working lists for a small
// frame and applied, since those are what a damaged table would reach next.
#include <bzlib.h>

#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_support.h"

#include "pipeline/defects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const kov::pipeline::DefectLayout layout{
      .tableCount = static_cast<uint32_t>(data[0] & 0x3F),  // past 32 must be refused
      .videoResolutions = static_cast<uint32_t>(1 + (data[0] & 3)),
      .twoReadouts = (data[0] & 0x80) != 0,
  };
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (size >= 2 && data[1] == 'Z') {
    kov::fuzz::Input in(data + 2, size - 2);
    const auto plain = in.bytes(in.u16());
    const auto records = in.rest();
    std::vector<char> source(plain.begin(), plain.end());
    unsigned int packed = static_cast<unsigned>(plain.size()) + 1024;
    bytes.assign(9 + packed, 0);
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(bytes.data() + 9), &packed, source.data(),
                                 static_cast<unsigned>(source.size()), 1, 0, 0) != BZ_OK)
      return 0;
    bytes.resize(9 + packed);
    const uint32_t b = 9 + packed, u = static_cast<uint32_t>(plain.size());
    for (int k = 0; k < 4; ++k)
      bytes[k] = static_cast<uint8_t>(b >> (8 * k)), bytes[5 + k] = static_cast<uint8_t>(u >> (8 * k));
    bytes[4] = '2';
    bytes.insert(bytes.end(), records.begin(), records.end());
  }
  const auto block = kov::pipeline::ParseDefectBlock(bytes, layout, (data[0] & 0x40) != 0);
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
