// Loading the settings tree from the camera EEPROM and saving it to the store's form.
#include <array>
#include <cstdlib>
#include <utility>

#include "base/global_config.h"
#include "base/log.h"
#include "store/eeprom_block.h"
#include "store/implcfg.h"
#include "store/settings_text.h"

namespace kov {
namespace {

// The load's answer for a header whose lengths no writer makes; the tree is left alone.
constexpr Status kBlockLengthsRejected = 12;
// The gamma maximum that the settings leave unstored.
constexpr int32_t kDefaultMaxGamma = 180;

}  // namespace

uint32_t Implcfg::eepromAddress() const {
  // Automatic base: "0x40" is hexadecimal, "0100" octal, "64" decimal.
  if (location.empty()) return 0;
  const unsigned long long value = std::strtoull(location.c_str(), nullptr, 0);
  // An address beyond 32 bits becomes one that the EEPROM refuses, never a wrapped one.
  return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

Status Implcfg::loadEEPROM(EepromPort& port) {
  if (!tree_ || storeType != store::kEeprom) return kFalse;
  const uint32_t address = eepromAddress();
  KOV_LOG(Debug, "%s: addr = %u", "loadEEPROM", address);

  std::array<uint8_t, kCfgBlockHeaderBytes> head{};
  const Status got = port.readEeprom(address, head);
  if (Failed(got)) return got;
  const auto header = got == static_cast<Status>(head.size()) ? ReadCfgBlockHeader(head) : std::nullopt;
  if (!header) {
    KOV_LOG(Error, "%s: bad header, hr = %d", "loadEEPROM", got);
    return kBadData;
  }
  KOV_LOG(Debug, "%s: inlen = %u, outlen = %u", "loadEEPROM", header->plainLength, header->packedLength);
  if (!CfgBlockLengthsValid(*header)) return kBlockLengthsRejected;

  std::vector<uint8_t> packed(header->packedLength);
  const Status read = port.readEeprom(address + kCfgBlockHeaderBytes, packed);
  if (read != static_cast<Status>(packed.size())) return read;

  const std::string text = UnpackCfgText(packed, header->plainLength).value_or(std::string());
  SettingsTree parsed;
  const Status parsedStatus = CfgStr(text, store::kIni, parsed);
  {
    std::lock_guard lock(treeMutex_);
    if (Failed(parsedStatus)) {
      // Text that did not unpack leaves the tree; text that did not parse empties it.
      if (!text.empty()) {
        tree_->clear();
        tree_->data().clear();
      }
      return parsedStatus;
    }
    tree_->swap(parsed);
    snapshot_ = std::make_unique<SettingsTree>(*tree_);
  }
  ApplyCfgLimits();
  return kOk;
}

void Implcfg::PreSaveCfgLimits() {
  const auto eraseKey = [this](const char* key) {
    std::lock_guard lock(treeMutex_);
    if (tree_) tree_->erase(key);
  };
  if (model->has(Capability::Cooler)) {
    const std::pair<const char*, int32_t> targets[] = {
        {"MinTecTarget", minTecTarget}, {"MaxTecTarget", maxTecTarget}, {"DefTecTarget", defTecTarget}};
    for (const auto& [key, value] : targets) {
      if (value < kTecTargetLowest) {
        eraseKey(key);
      } else {
        putInt(key, value);
      }
    }
    putInt("TecFan", tecFan ? 1 : 0);
  }
  if (maxGamma > kDefaultMaxGamma) {
    putInt("MaxGamma", maxGamma);
  } else {
    eraseKey("MaxGamma");
  }
}

Status Implcfg::saveEEPROM(EepromPort& port, uint32_t address) { return writeEepromBlock(port, address, nullptr); }

Status Implcfg::writeEepromBlock(EepromPort& port, uint32_t address, SettingsTree* written) {
  PreSaveCfgLimits();
  std::optional<SettingsTree> current = copyTree();
  std::string text;
  std::string error;
  if (current && !WriteIniText(*current, text, error)) KOV_LOG(Debug, "%s: ex = %s", "saveEEPROM", error.c_str());
  if (text.empty()) return kFail;
  if (address == kAddressFromLocation) address = eepromAddress();

  // An oversized block is refused before anything is written: no reader would take it,
  // and it would replace a good block.
  std::vector<uint8_t> block;
  if (Failed(PackCfgBlock(text, block))) {
    KOV_LOG(Error, "%s: no block, len = %zu", "saveEEPROM", text.size());
    return kFail;
  }
  const Status result = port.writeEeprom(address, block);
  if (Failed(result)) return result;
  if (static_cast<size_t>(result) != block.size()) return kFail;  // a short write left a torn block
  // The tree has no move assignment; a swap hands it over without a copy.
  if (written) written->swap(*current);
  return result;
}

Status Implcfg::save(EepromPort& port) {
  KOV_LOG(Debug, "%s: %c, %s", "save", storeType ? storeType : '0', location.c_str());
  SettingsTree current;
  bool unchanged;
  {
    std::lock_guard lock(treeMutex_);
    if (!tree_) return kInvalidArg;
    unchanged = snapshot_ && TreeEqual(*tree_, *snapshot_);
    if (!unchanged && storeType != store::kEeprom) current = *tree_;
  }
  if (unchanged) {
    KOV_LOG(Debug, "%s: ignore, configuration unchanged", "save");
    return kFalse;
  }

  // The snapshot follows only a whole write, so a failed save is tried again next time.
  const auto renewSnapshot = [this](SettingsTree& saved) {
    std::lock_guard lock(treeMutex_);
    if (snapshot_) snapshot_->swap(saved);
  };
  if (storeType == store::kEeprom) {
    SettingsTree saved;
    const Status result = writeEepromBlock(port, kAddressFromLocation, &saved);
    if (Succeeded(result)) renewSnapshot(saved);
    return result;
  }
  if ((storeType != store::kIni && storeType != store::kJson) || location.empty()) return kInvalidArg;
  std::string error;
  if (!WriteSettingsFile(location, storeType, current, error)) {
    KOV_LOG(Debug, "%s: ex = %s", "save", error.c_str());
    return kInvalidArg;
  }
  renewSnapshot(current);
  return kOk;
}

}  // namespace kov
