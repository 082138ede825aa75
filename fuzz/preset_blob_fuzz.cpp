// Fuzzes the preset blob reader. The first byte holds switches: whether the CRC at the
// end is put right first (so that inputs reach the records behind it), and whether
// the camera's store keeps RGB-gain white balance. Then come the list name expected
// (up to a zero byte) and the blob. A blob that fails must leave the list as it was;
// one that reads must give whole, terminated records that build back into a blob the
// reader takes again. The same bytes also go through the store's text form.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/model.h"
#include "fuzz/fuzz_support.h"
#include "store/implcfg.h"
#include "store/preset_blob.h"

using namespace kov;
using namespace kov::store;

namespace {

const Model& FuzzModel() {
  static const Model model = [] {
    Model m{};
    m.info.name = "Fuzz(A)";
    return m;
  }();
  return model;
}

PresetRecords Sentinel() {
  PresetRecords list(1);
  list[0].fill(0x5A);
  return list;
}

void FixCrc(std::vector<uint8_t>& blob) {
  if (blob.size() < kPresetBlobMinBytes) return;
  const uint32_t crc = Crc32({blob.data(), blob.size() - 4});
  for (int k = 0; k < 4; ++k) blob[blob.size() - 4 + k] = static_cast<uint8_t>(crc >> (8 * k));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t switches = in.u8();
  const std::string expected(in.text().substr(0, kPresetListNameBytes - 1));
  const auto rest = in.rest();
  std::vector<uint8_t> blob(rest.begin(), rest.end());
  if (switches & 1) FixCrc(blob);

  PresetRecords list = Sentinel();
  const int answer = ReadPresetBlob(blob, expected.c_str(), list);
  if (answer != 0) {
    if (list != Sentinel()) fuzz::Broken();
  } else {
    if (list.size() != (blob.size() - kPresetBlobMinBytes) / kPresetRecordBytes) fuzz::Broken();
    for (const auto& r : list)
      if (std::find(r.begin(), r.begin() + kPresetNameBytes, 0) == r.begin() + kPresetNameBytes) fuzz::Broken();
    char name[kPresetListNameBytes + 1] = {};
    std::memcpy(name, blob.data() + 16, kPresetListNameBytes);
    PresetRecords again;
    if (ReadPresetBlob(BuildPresetBlob(name, list), expected.c_str(), again) != 0 || again != list) fuzz::Broken();
  }

  // Through the store: the blob kept as text and read back under the camera's own name.
  Implcfg cfg(FuzzModel(), (switches & 2) ? "fake;wb=rgb" : "fake;wb=temptint");
  cfg.putBlob(PresetBlobKey(cfg), blob.data(), blob.size());
  if (cfg.hasTree() && !blob.empty() && cfg.getBlob(PresetBlobKey(cfg)) != blob) fuzz::Broken();
  char listName[kPresetListNameBytes];
  PresetRecords stored = Sentinel();
  (void)LoadPresetList(FuzzModel(), cfg, listName, stored);
  return 0;
}
