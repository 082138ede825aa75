/*
 * Builds a camera's settings store and gives typed access to the tree of text values behind it.
 * Construction fills the fields from the global configuration, lets the open parameters override
 * them, picks a store and sets up the tree; a file store is read at that point, and the limits
 * found in it override the fields again. Reads and writes hold the tree mutex for the lookup or
 * the put and convert text outside it. Having no tree is a normal state, in which reads find
 * nothing and writes are dropped.
 */
#include "store/implcfg.h"

#include <algorithm>
#include <boost/algorithm/hex.hpp>
#include <filesystem>
#include <iterator>
#include <limits>
#include <locale>
#include <sstream>
#include <type_traits>

#include "base/flags.h"
#include "base/global_config.h"
#include "base/log.h"
#include "store/eeprom_block.h"
#include "store/settings_text.h"

namespace kov {
namespace {

// Room kept beside a blob for the keys that the camera writes at each stop: about 70
// of its own, with the regions and IO lines it has saved (a few KB).
constexpr size_t kOwnKeysRoomBytes = 8 << 10;

// Null data or a zero length gives the bare "x"; the bytes 0A FF give "x0aff". The mark makes the
// length odd, which getBlob() uses to recognise it.
std::string BlobText(const void* data, size_t length) {
  std::string text = "x";
  if (data && length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    text.reserve(1 + 2 * length);
    boost::algorithm::hex_lower(bytes, bytes + length, std::back_inserter(text));
  }
  return text;
}

// The formatted stream extraction of T, in the classic locale so that an application's
// own locale never changes what a text means: blanks around the number are allowed,
// anything else left over makes the text unreadable. 8-bit values read as numbers.
template <class T>
std::optional<T> ParseWhole(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  T value{};
  if constexpr (sizeof(T) == 1) {
    // A stream reads an 8-bit type as one character, so "7" would become 55. The wider type also
    // lets the range test refuse "300", and "-1", which the stream wraps to 4294967295.
    unsigned wide = 0;
    in >> wide;
    if (in.fail() || wide > std::numeric_limits<T>::max()) return std::nullopt;
    value = static_cast<T>(wide);
  } else {
    in >> value;
  }
  // When the digits run to the end of the text, eofbit is already set and ws would add failbit,
  // refusing a good "12". With "12 " ws eats the blank and reaches the end; with "12a" get() finds
  // the 'a' and the text is refused.
  if (!in.fail() && !in.eof()) in >> std::ws;
  if (in.fail() || in.get() != std::char_traits<char>::eof()) return std::nullopt;
  return value;
}

// Decimal, never a character and never with digit grouping.
template <class T>
std::string Decimal(T value) {
  if constexpr (std::is_signed_v<T>) return std::to_string(static_cast<long long>(value));
  return std::to_string(static_cast<unsigned long long>(value));
}

// Folds everything below the lowest target into one value, so the result is either a usable target
// or kTecTargetUnset.
int32_t KeepTecTarget(int32_t target) { return target < kTecTargetLowest ? kTecTargetUnset : target; }

}  // namespace

// The delegated constructor has already filled the fields from the global configuration, so a
// parameter overrides its default. Parsing comes before the kNoStore test, so the switches count
// even when no tree is kept.
Implcfg::Implcfg(const Model& m, const char* params) : Implcfg(m, FieldsOnly{}) {
  try {
    if (params && *params) parseOpenParams(params);
    if (HasFlag(flag::kNoStore)) return;
    if (storeType == store::kNone) selectDefaultStore();
    setUpTree();
  } catch (...) {
    // Only allocation can fail here; the store then works without a tree.
    tree_.reset();
    snapshot_.reset();
  }
}

// Any type but kJson is taken as INI. Open parameters and the configured default store play no
// part, but kNoStore still applies and gives a store with fields and no tree.
std::unique_ptr<Implcfg> Implcfg::ForFile(const Model& m, char type, const std::string& path) {
  std::unique_ptr<Implcfg> cfg(new Implcfg(m, FieldsOnly{}));
  try {
    if (HasFlag(flag::kNoStore)) return cfg;
    cfg->storeType = type == store::kJson ? store::kJson : store::kIni;
    cfg->location = path;
    cfg->setUpTree();
  } catch (...) {
    cfg->tree_.reset();
    cfg->snapshot_.reset();
  }
  return cfg;
}

Implcfg::Implcfg(const Model& m, FieldsOnly)
    : model(&m),
      wbTempTint(Config().TempTint ? 1 : 0),
      tecFan(Config().TecFan.load() ? 1 : 0),
      hflip(Config().HFlip ? 1 : 0),
      vflip(Config().VFlip ? 1 : 0),
      ispEnable(Config().IspEnable),
      cpuLatency(Config().CpuLatency),
      maxGamma(Config().MaxGamma.load()),
      defTecTarget(KeepTecTarget(Config().DefTecTarget)),
      minTecTarget(KeepTecTarget(Config().MinTecTarget.load())),
      maxTecTarget(KeepTecTarget(Config().MaxTecTarget.load())) {}

Implcfg::~Implcfg() = default;

// The EEPROM wins when an INI directory is configured too. An address of 0 leaves the location
// empty, which eepromAddress() turns back into 0.
void Implcfg::selectDefaultStore() {
  const GlobalConfig& config = Config();
  if (config.CfgEEPROM) {
    storeType = store::kEeprom;
    location = config.AddrEEPROM ? std::to_string(config.AddrEEPROM) : std::string();
  } else if (!config.CfgIni.empty()) {
    std::filesystem::path path(config.CfgIni);
    path /= model->name() ? model->name() : "";
    // Appended, not set as the extension, so a name with a dot stays whole: directory "cfg" and
    // name "A1.5" give "A1.5.ini" in "cfg".
    path += ".ini";
    location = path.string();
    if (!location.empty()) {
      storeType = store::kIni;
      KOV_LOG(Debug, "%s: %s", "Implcfg", location.c_str());
    }
  }
}

void Implcfg::setUpTree() {
  switch (storeType) {
    case store::kEeprom:
    case store::kMemory:
    case store::kIni:
    case store::kJson: KOV_LOG(Debug, "%s: %c, %s", "Implcfg", storeType, location.c_str()); break;
    default: return;
  }
  // No snapshot is made here, so save() cannot find an EEPROM store unchanged until loadEEPROM()
  // has made one.
  if (storeType == store::kEeprom || storeType == store::kMemory) {
    // An EEPROM store is loaded at the first device open.
    tree_ = std::make_unique<SettingsTree>();
    return;
  }
  // An "ini" or "json" parameter without a value can select a file store that has no path.
  if (location.empty()) return;
  tree_ = std::make_unique<SettingsTree>();
  fileStatus_ = CfgFile(location, storeType, *tree_);
  // After a failed read the limits already in the fields stand. The snapshot is taken either way,
  // so save() leaves the file alone until a setting changes.
  if (Succeeded(fileStatus_)) ApplyCfgLimits();
  snapshot_ = std::make_unique<SettingsTree>(*tree_);
}

void Implcfg::takeOver(Implcfg& next) {
  // Must precede the lock, since locking one mutex twice is undefined. Taking both in one
  // scoped_lock avoids a deadlock with a thread that takes them in the other order.
  if (&next == this) return;
  std::scoped_lock lock(treeMutex_, next.treeMutex_);
  tree_.swap(next.tree_);
  snapshot_.swap(next.snapshot_);
  std::swap(fileStatus_, next.fileStatus_);
  // A field is written only when it changes, so that the setters reading it meanwhile
  // see one value throughout.
  const auto take = [](auto& mine, auto& theirs) {
    if (mine != theirs) std::swap(mine, theirs);
  };
  take(model, next.model);
  take(location, next.location);
  take(presetName, next.presetName);
  take(storeType, next.storeType);
  take(wbTempTint, next.wbTempTint);
  take(autoExpo, next.autoExpo);
  take(tecFan, next.tecFan);
  take(raw, next.raw);
  // An atomic cannot be swapped, so exchange() does it: with 0 here and 1 in next, it puts the 0
  // into next and answers the 1 to store here.
  if (raw2 != next.raw2) raw2 = next.raw2.exchange(raw2);
  take(god, next.god);
  take(disableAf, next.disableAf);
  take(hflip, next.hflip);
  take(vflip, next.vflip);
  take(ispEnable, next.ispEnable);
  take(cpuLatency, next.cpuLatency);
  take(usmSelect, next.usmSelect);
  take(usbBlockSize, next.usbBlockSize);
  take(maxGamma, next.maxGamma);
  take(defTecTarget, next.defTecTarget);
  take(minTecTarget, next.minTecTarget);
  take(maxTecTarget, next.maxTecTarget);
}

// Even the null test needs the lock, because takeOver() swaps the pointer.
bool Implcfg::hasTree() const {
  std::lock_guard lock(treeMutex_);
  return tree_ != nullptr;
}

std::optional<SettingsTree> Implcfg::copyTree() const {
  std::lock_guard lock(treeMutex_);
  if (!tree_) return std::nullopt;
  return *tree_;
}

// The text is copied out under the lock and converted after it, so no node is touched while
// another thread may be changing the tree. The body is in this file and not the header, so other
// files go through the typed getters.
template <class T>
std::optional<T> Implcfg::read(const char* key) const noexcept {
  if (!key) return std::nullopt;
  try {
    std::string text;
    {
      std::lock_guard lock(treeMutex_);
      if (!tree_) return std::nullopt;
      const auto node = tree_->get_child_optional(key);
      if (!node) return std::nullopt;
      text = node->data();
    }
    if constexpr (std::is_same_v<T, std::string>) {
      return text;
    } else {
      return ParseWhole<T>(text);
    }
  } catch (...) {
    return std::nullopt;
  }
}

template <class T>
void Implcfg::write(const char* key, T value) noexcept {
  if (!key) return;
  try {
    const std::string text = Decimal(value);
    std::lock_guard lock(treeMutex_);
    if (tree_) tree_->put(key, text);
  } catch (...) {
    // Dropped, as without a tree.
  }
}

// A text that does not fit T counts as absent and is not clamped: getUcharRange() with default 5
// and range 0 to 100 gives 100 for "200" but 5 for "300".
template <class T>
T Implcfg::readRange(const char* key, T def, T min, T max) const noexcept {
  const auto value = read<T>(key);
  if (!value) return def;
  if (*value < min) return min;
  return *value > max ? max : *value;
}

void Implcfg::putInt(const char* key, int32_t value) { write(key, value); }
void Implcfg::putUint(const char* key, uint32_t value) { write(key, value); }
void Implcfg::putUchar(const char* key, uint8_t value) { write(key, value); }
void Implcfg::putUshort(const char* key, uint16_t value) { write(key, value); }

bool Implcfg::tryGetInt(const char* key, int32_t& out) const {
  const auto value = read<int32_t>(key);
  if (value) out = *value;
  return value.has_value();
}

int32_t Implcfg::getInt(const char* key, int32_t def) const { return read<int32_t>(key).value_or(def); }
uint32_t Implcfg::getUint(const char* key, uint32_t def) const { return read<uint32_t>(key).value_or(def); }
uint8_t Implcfg::getUchar(const char* key, uint8_t def) const { return read<uint8_t>(key).value_or(def); }

int32_t Implcfg::getIntRange(const char* key, int32_t def, int32_t min, int32_t max) const {
  return readRange(key, def, min, max);
}
uint32_t Implcfg::getUintRange(const char* key, uint32_t def, uint32_t min, uint32_t max) const {
  return readRange(key, def, min, max);
}
uint8_t Implcfg::getUcharRange(const char* key, uint8_t def, uint8_t min, uint8_t max) const {
  return readRange(key, def, min, max);
}
uint16_t Implcfg::getUshortRange(const char* key, uint16_t def, uint16_t min, uint16_t max) const {
  return readRange(key, def, min, max);
}

// "40" gives 27 and "-5" gives -1, while "40000" does not fit 16 bits and so gives 0, not 27.
int16_t Implcfg::getPseudoEnable() const {
  constexpr int16_t kOff = -1;
  constexpr int16_t kLastMap = 27;
  const auto value = read<int16_t>("PseudoEnable");
  if (!value) return 0;
  return std::clamp(*value, kOff, kLastMap);
}

void Implcfg::putBlob(const char* key, const void* data, size_t length) {
  if (!key) return;
  try {
    const std::string text = BlobText(data, length);
    std::lock_guard lock(treeMutex_);
    if (tree_) tree_->put(key, text);
  } catch (...) {
    // Dropped, as without a tree.
  }
}

bool Implcfg::putSavedBlob(const char* key, const void* data, size_t length) {
  if (!key) return false;
  try {
    const std::string text = BlobText(data, length);
    if (storeType == store::kIni || storeType == store::kJson || storeType == store::kEeprom) {
      // Tried on a copy, so that the frames recording settings do not wait for the text.
      std::optional<SettingsTree> trial = copyTree();
      if (!trial) return false;
      trial->put(key, text);
      // The EEPROM block holds the INI text; its length field bounds it.
      const size_t bound = storeType == store::kEeprom ? size_t{kCfgBlockMaxLength} : size_t{kSettingsFileMaxBytes};
      std::string saved, error;
      // For the EEPROM, 65535 - 8192 leaves 57343: a text of that size passes, and one byte more
      // is refused with the live tree untouched.
      if (!SettingsText(storeType, *trial, saved, error) || saved.size() + kOwnKeysRoomBytes > bound) return false;
    }
    // The lock was free during the trial, so the tree is tested again. The blob is put into the
    // live tree, not the trial swapped in, which keeps settings recorded in between.
    std::lock_guard lock(treeMutex_);
    if (!tree_) return false;
    tree_->put(key, text);
    return true;
  } catch (...) {
    return false;
  }
}

// An empty result stands for an absent key, a bare "x" and an unreadable text alike.
std::vector<uint8_t> Implcfg::getBlob(const char* key) const {
  const auto text = read<std::string>(key);
  if (!text || text->empty()) return {};
  std::string_view digits = *text;
  // The "x" mark makes the length odd; an even text is taken whole, so "x" there fails.
  if (digits.size() % 2 == 1) {
    if (digits.front() != 'x') return {};
    digits.remove_prefix(1);
  }
  std::vector<uint8_t> out;
  try {
    out.reserve(digits.size() / 2);
    boost::algorithm::unhex(digits.begin(), digits.end(), std::back_inserter(out));
  } catch (...) {
    // A bad digit can throw after some bytes were decoded, so the partial result in out is
    // dropped.
    return {};
  }
  return out;
}

// Call it without treeMutex_ held: tryGetInt() takes that mutex, which is not recursive. On a
// model without a cooler the four cooler keys are ignored.
void Implcfg::ApplyCfgLimits() {
  if (model->has(Capability::Cooler)) {
    int32_t value;
    if (tryGetInt("MinTecTarget", value)) minTecTarget = KeepTecTarget(value);
    if (tryGetInt("MaxTecTarget", value)) maxTecTarget = KeepTecTarget(value);
    if (tryGetInt("DefTecTarget", value)) defTecTarget = KeepTecTarget(value);
    if (tryGetInt("TecFan", value)) tecFan = value != 0 ? 1 : 0;
  }
  // An absent key leaves maxGamma as it was, since tryGetInt() writes its output only on success.
  tryGetInt("MaxGamma", maxGamma);
}

}  // namespace kov
