#include "settings/config_sources.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "base/log.h"
#include "base/text.h"
#include "device/base_impl.h"
#include "device/settings_turn.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_engine.h"
#include "settings/option_table.h"
#include "settings/preset.h"
#include "settings/saved_settings.h"
#include "store/implcfg.h"
#include "store/preset_blob.h"
#include "store/settings_text.h"

namespace kov::settings {
namespace {

constexpr Status kBlockLengthsRejected = 12;

bool EndsWithFolded(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && EqualsIgnoreCase(text.substr(text.size() - tail.size()), tail);
}

std::string_view Trimmed(std::string_view text) {
  const char* blanks = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A file whose reading failed for another reason than being absent or empty.
bool FileUnreadable(const Implcfg& cfg) {
  const Status s = cfg.fileStatus();
  if (Succeeded(s) || s == kNotFound) return false;
  std::error_code ec;
  return !(s == kBadFormat && std::filesystem::file_size(cfg.location, ec) == 0 && !ec);
}

Status ApplyPresetNamed(device::BaseImpl& handle, std::string_view name) {
  const device::SettingsTurn turn(handle.settingsMutex(), device::SettingsTurn::Whole,
                                  Failed(handle.stream().CheckWrongThread()));
  if (turn.refused()) return kUnexpected;
  const auto& list = handle.pl()->records;
  for (size_t i = 0; i < list.size(); ++i) {
    const char* stored = reinterpret_cast<const char*>(list[i].data());
    if (std::string_view(stored, strnlen(stored, store::kPresetNameBytes)) == name)
      return PutPreset(handle, static_cast<int32_t>(i));
  }
  KOV_LOG(Debug, "%s: not found", "putPreset");
  return kInvalidArg;
}

}  // namespace

Status LoadCfg(device::BaseImpl& handle, const char* source) {
  static constexpr const char* kTag = "Load";
  const std::string_view text = source ? source : "";
  if (EqualsIgnoreCase(text, "factory")) return PutFactory(handle);
  if (text.size() >= 7 && EqualsIgnoreCase(text.substr(0, 7), "preset="))
    return ApplyPresetNamed(handle, text.substr(7));
  if (handle.started()) {
    KOV_LOG(Debug, "%s: started, unexpected", kTag);
    return kUnexpected;
  }
  // The old store and preset list go: no other call of the handle may be reading them.
  const device::SettingsTurn turn(handle.settingsMutex(), device::SettingsTurn::Whole,
                                  Failed(handle.stream().CheckWrongThread()));
  if (turn.refused() || handle.started()) {
    KOV_LOG(Debug, "%s: started, unexpected", kTag);
    return kUnexpected;
  }
  const Model& model = handle.model();
  const std::string_view trimmed = Trimmed(text);
  std::unique_ptr<Implcfg> next;
  if (trimmed.empty()) {
    next = std::make_unique<Implcfg>(model, "eeprom=0");
  } else if (trimmed.size() >= 6 && EqualsIgnoreCase(trimmed.substr(0, 6), "eeprom")) {
    next = std::make_unique<Implcfg>(model, std::string(trimmed).c_str());
  } else if (EndsWithFolded(trimmed, ".ini")) {
    next = Implcfg::ForFile(model, store::kIni, std::string(trimmed));
  } else if (EndsWithFolded(trimmed, ".json")) {
    next = Implcfg::ForFile(model, store::kJson, std::string(trimmed));
  } else {
    KOV_LOG(Debug, "%s: bad: %s", kTag, std::string(trimmed).c_str());
    KOV_LOG(Debug, "%s: null", kTag);
    return kInvalidArg;
  }
  if (!next->hasTree()) {
    KOV_LOG(Debug, "%s: null", kTag);
    return kInvalidArg;
  }
  // A file that exists but does not read or parse leaves the old store in use.
  if ((next->storeType == store::kIni || next->storeType == store::kJson) && FileUnreadable(*next))
    return next->fileStatus();
  const Status loaded = next->loadEEPROM(handle);
  if (Failed(loaded)) return loaded;
  // Lengths out of range and a short read leave no settings to take over.
  if (loaded != kOk && loaded != kFalse) return kBadData;

  handle.replaceCfg(std::move(next));
  pipeline::PlBase& pl = *handle.pl();
  store::LoadPresetList(model, *handle.cfg(), pl.name, pl.records);
  pipeline::PL_Delete(pl.engine8);
  pipeline::PL_Delete(pl.engine16);
  PostCfg(handle);
  KOV_LOG(Debug, "%s: ok", kTag);
  return kOk;
}

Status ExportCfg(device::BaseImpl& handle, const char* target) {
  const device::SettingsTurn turn(handle.settingsMutex(), device::SettingsTurn::Shared);
  Implcfg* cfg = handle.cfg();
  if (!cfg || !cfg->hasTree()) return kNotImplemented;
  if (!target) return kPointer;
  if (!*target) return kInvalidArg;
  FlushCfg(handle);
  if (target[0] == '*') {
    // A file store has no EEPROM address of its own: its block goes to address 0.
    const uint32_t address = cfg->storeType == store::kEeprom ? Implcfg::kAddressFromLocation : 0;
    return cfg->saveEEPROM(handle, address);
  }
  if (target[0] == '0' && (target[1] == 'x' || target[1] == 'X')) {
    // An address needs 32 bits; a longer one is refused rather than wrapped onto another.
    errno = 0;
    const unsigned long long address = std::strtoull(target, nullptr, 16);
    if (errno == ERANGE || address > 0xFFFFFFFFull) return kInvalidArg;
    return cfg->saveEEPROM(handle, static_cast<uint32_t>(address));
  }
  KOV_LOG(Debug, "%s: %s", "saveFile", target);
  cfg->PreSaveCfgLimits();
  const std::string_view path = target;
  const size_t dot = path.rfind('.');
  const bool json = dot != std::string_view::npos && EqualsIgnoreCase(path.substr(dot), ".json");
  const std::optional<SettingsTree> tree = cfg->copyTree();
  std::string error;
  if (!tree || !WriteSettingsFile(target, json ? store::kJson : store::kIni, *tree, error)) {
    KOV_LOG(Debug, "%s: ex = %s", "saveFile", error.c_str());
    return kFail;
  }
  return kOk;
}

}  // namespace kov::settings
