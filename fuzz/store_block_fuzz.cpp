// Fuzzes the loaders of the settings store: the EEPROM block, and INI and JSON text.
// Input that begins with the block magic is taken as EEPROM contents; any other input
// is also packed into a well-formed block, so that the INI reader is reached through
// bzip2 as well. A block that fails to load must leave the store's old keys (or, for
// text that unpacks but does not parse, an empty tree); one that
// loads must save and load back, and its preset text is read as the presets read it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "base/model.h"
#include "store/eeprom_block.h"
#include "store/implcfg.h"
#include "store/settings_text.h"

namespace {

class MemoryEeprom : public kov::EepromPort {
 public:
  explicit MemoryEeprom(std::vector<uint8_t> bytes) : memory_(std::move(bytes)) {}

  kov::Status readEeprom(uint32_t address, std::span<uint8_t> into) override {
    if (address > memory_.size()) return kov::kInvalidArg;
    const size_t n = std::min(into.size(), memory_.size() - address);
    std::copy_n(memory_.begin() + address, n, into.begin());
    return static_cast<kov::Status>(n);
  }

  kov::Status writeEeprom(uint32_t address, std::span<const uint8_t> bytes) override {
    if (address != 0) return kov::kInvalidArg;
    memory_.assign(bytes.begin(), bytes.end());
    return static_cast<kov::Status>(bytes.size());
  }

 private:
  std::vector<uint8_t> memory_;
};

const kov::Model& FuzzModel() {
  static const kov::Model model = [] {
    kov::Model m{};
    m.info.name = "Fuzz";
    m.info.flag = kov::Bit(kov::Capability::Cooler);
    return m;
  }();
  return model;
}

// Loads the block; a block that loads must save and load back. The INI writer puts
// plain keys before sections, so the order may change once; a second round trip then
// changes nothing.
void LoadBlock(std::vector<uint8_t> eeprom) {
  MemoryEeprom port(std::move(eeprom));
  kov::Implcfg store(FuzzModel(), "eeprom=0");
  store.putInt("Kept", 7);
  if (store.loadEEPROM(port) != kov::kOk) {
    // The old keys stay, except that unpacked text which does not parse empties the tree.
    const auto tree = store.copyTree();
    if (!tree || (store.getInt("Kept", 0) != 7 && !tree->empty())) std::abort();
    return;
  }
  (void)store.getBlob("pgt");
  (void)store.getBlob("pgt@WBRGB");
  if (kov::Failed(store.saveEEPROM(port, 0))) return;
  kov::Implcfg first(FuzzModel(), "eeprom=0");
  if (first.loadEEPROM(port) != kov::kOk) std::abort();
  if (kov::Failed(first.saveEEPROM(port, 0))) std::abort();
  kov::Implcfg second(FuzzModel(), "eeprom=0");
  if (second.loadEEPROM(port) != kov::kOk || !kov::TreeEqual(*second.copyTree(), *first.copyTree())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (size >= kov::kCfgBlockMagic.size() && std::equal(kov::kCfgBlockMagic.begin(), kov::kCfgBlockMagic.end(), data)) {
    LoadBlock(std::vector<uint8_t>(input.begin(), input.end()));
  } else if (std::vector<uint8_t> block; kov::PackCfgBlock(text, block) == kov::kOk) {
    LoadBlock(std::move(block));
  }

  for (const char type : {kov::store::kIni, kov::store::kJson}) {
    kov::SettingsTree tree;
    (void)kov::CfgStr(text, type, tree);
  }
  return 0;
}
