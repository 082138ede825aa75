#include "settings/preset.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "device/base_impl.h"
#include "device/settings_turn.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_config.h"
#include "pipeline/pl_setter_support.h"
#include "settings/config_sources.h"
#include "settings/preset_record.h"
#include "settings/saved_settings.h"
#include "store/implcfg.h"
#include "store/preset_blob.h"
#include "transport/cam.h"

namespace kov::settings {
namespace {

using device::SettingsTurn;

// A record changes the frame's shape (format, binning, rotation): a getter finds the
// old shape or the new.
void ApplyRecord(device::BaseImpl& handle, const PresetRecord& r) {
  std::lock_guard shape(handle.shapeMutex());
  PresetApply(handle, r);
}

SettingsTurn SharedTurn(device::BaseImpl& handle) { return {handle.settingsMutex(), SettingsTurn::Shared}; }
// For the calls that replace or grow the preset list, or apply a record while stopped.
SettingsTurn WholeTurn(device::BaseImpl& handle) {
  return {handle.settingsMutex(), SettingsTurn::Whole, Failed(handle.stream().CheckWrongThread())};
}

constexpr uint32_t kEventPresetApplied = 0x8001;
// A name must end inside the record's 128-byte field.
constexpr size_t kNameMax = store::kPresetNameBytes - 1;

std::string_view NameOf(const PresetRecord& r) {
  const char* s = reinterpret_cast<const char*>(r.data());
  return {s, strnlen(s, store::kPresetNameBytes)};
}

int WriteBlob(pipeline::PlBase& pl) { return pl.cfg ? store::WritePresetBlob(*pl.cfg, pl.name, pl.records) : 0; }

// Puts `next` in place of the list and writes its blob; when the store will not take
// it (a list that its settings file or EEPROM block cannot hold), the old list stays.
int ReplaceList(pipeline::PlBase& pl, store::PresetRecords& next) {
  pl.records.swap(next);
  const int written = WriteBlob(pl);
  if (written != 0) pl.records.swap(next);
  return written;
}

// The record's orientation as quarter turns: bit 0x08 is 90 degrees, 0x20 270 (unless
// 0x10 is set as well).
bool QuarterTurned(uint32_t flags) {
  return (flags & pipeline::kCfgRotate90) || ((flags & pipeline::kCfgRotate270) && !(flags & pipeline::kCfgRotate180));
}

// Whether applying the record changes what the running stream delivers in shape.
bool NeedsRestart(device::BaseImpl& handle, const PresetRecord& r) {
  pipeline::PlBase& pl = *handle.pl();
  transport::Cam& cam = *handle.cam();
  if (r[preset::kResolution] != pl.resolution || r[preset::kPixelFormat] != pl.pixelFormat) return true;
  uint32_t recordFlags;
  std::memcpy(&recordFlags, r.data() + preset::kFlags, sizeof recordFlags);
  bool current = false, any = false;
  const bool engine = pipeline::setter::WithEngine(pl, [&](auto& e) {
    std::lock_guard lock(e.paramLock);
    current = QuarterTurned(e.cfg.flags);
  });
  any = (recordFlags & pipeline::kCfgRotateMask) != 0;
  if (engine ? current != QuarterTurned(recordFlags) : any) return true;
  // The whole byte: a method bit that changes alone changes the frames the grab thread
  // bins, so it waits for a restart like the factor.
  if (PresetValue(r.data(), "Binning") != cam.digitalBinning) return true;
  const std::vector<std::string> values = cam.GetBinning(), methods = cam.GetBinningMethod();
  if (values.size() >= 2) {
    const char* value = nullptr;
    const char* method = nullptr;
    handle.get_Binning(&value, &method);
    if (!value || r[preset::kHwBinValue] >= values.size() || values[r[preset::kHwBinValue]] != value) return true;
    if (methods.size() >= 2 &&
        (!method || r[preset::kHwBinMethod] >= methods.size() || methods[r[preset::kHwBinMethod]] != method))
      return true;
  }
  // Raw output and the output form change the buffers of the stream too.
  const uint8_t raw = handle.cfg() && handle.cfg()->raw ? (handle.cfg()->raw2 ? 0xFF : 1) : 0;
  if (!pl.storeOption && (r[preset::kRawMode] != raw || r[preset::kOutputKind] != pl.outputKind)) return true;
  unsigned x = 0, y = 0, w = 0, h = 0;
  handle.get_Roi(&x, &y, &w, &h);
  const pipeline::FrameSize full = pl.CurrentFrameSize();
  const bool smaller = w != 0 && h != 0 && (w < full.width || h < full.height);
  uint16_t region[4];
  std::memcpy(region, r.data() + preset::kRegion, sizeof region);
  if (smaller) return region[0] != x || region[1] != y || region[2] != w || region[3] != h;
  return region[0] || region[1] || region[2] || region[3];
}

// Ends an apply with the record's region, or none. A store with a tree took the region
// from the record and gives it back for the current resolution; a store without one (or
// in the special mode, which reads no region keys) cannot, so the record's own region is
// put. When the store keeps the output and region, the record's region is not taken.
void EndWithRecordRegion(device::BaseImpl& handle, const PresetRecord& r) {
  const Implcfg* cfg = handle.cfg();
  if (cfg && cfg->hasTree() && !cfg->god) {
    RestoreRoiCfg(handle);
    return;
  }
  if (handle.pl()->storeOption) return;
  uint16_t region[4];
  std::memcpy(region, r.data() + preset::kRegion, sizeof region);
  handle.put_Roi(region[0], region[1], region[2], region[3]);
}

// The records of a file written by the preset export.
int ImportFile(device::BaseImpl& handle, const char* path) {
  const SettingsTurn turn = WholeTurn(handle);
  if (turn.refused()) return kWrongThread;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"), &std::fclose);
  if (!file) return store::kPresetNoFile;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return store::kPresetInvalid;
  const long size = std::ftell(file.get());
  if (size <= 0 || static_cast<unsigned long>(size) > store::kPresetBlobMaxBytes) return store::kPresetInvalid;
  std::rewind(file.get());
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return store::kPresetFailed;
  }
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return store::kPresetInvalid;
  pipeline::PlBase& pl = *handle.pl();
  store::PresetRecords imported;
  const int read = store::ReadPresetBlob(bytes, pl.name, imported);
  if (read != 0) return read;
  // Kept in the store, so that the imported list survives the close.
  return ReplaceList(pl, imported);
}

int ExportFile(device::BaseImpl& handle, const char* path) {
  const SettingsTurn turn = SharedTurn(handle);
  pipeline::PlBase& pl = *handle.pl();
  std::vector<uint8_t> blob;
  try {
    blob = store::BuildPresetBlob(pl.name, pl.records);
  } catch (const std::bad_alloc&) {
    return store::kPresetFailed;
  }
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return store::kPresetNoFile;
  const bool written = std::fwrite(blob.data(), 1, blob.size(), file) == blob.size();
  const bool closed = std::fclose(file) == 0;
  return written && closed ? 0 : store::kPresetNoFile;
}

Status Rename(device::BaseImpl& handle, uint32_t index, const char* name) {
  const SettingsTurn turn = WholeTurn(handle);
  if (turn.refused()) return kWrongThread;
  pipeline::PlBase& pl = *handle.pl();
  if (index >= pl.records.size()) return kInvalidArg;
  const size_t length = std::strlen(name);
  if (length > kNameMax) return -2;
  PresetRecord& r = pl.records[index];
  std::memset(r.data(), 0, store::kPresetNameBytes);
  std::memcpy(r.data(), name, length);
  return WriteBlob(pl);
}

// The record number after a command name: none means 0; anything but digits is
// another name.
bool IndexedName(std::string_view name, std::string_view base, uint32_t* index) {
  if (name.size() < base.size() || !EqualsIgnoreCase(name.substr(0, base.size()), base)) return false;
  const std::string_view digits = name.substr(base.size());
  uint64_t value = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return false;
    value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(ch - '0'), UINT32_MAX);
  }
  *index = static_cast<uint32_t>(value);
  return true;
}

Status ApplyByName(device::BaseImpl& handle, const char* name) {
  const SettingsTurn turn = WholeTurn(handle);
  if (turn.refused()) return kWrongThread;
  const auto& list = handle.pl()->records;
  for (size_t i = 0; i < list.size(); ++i)
    if (NameOf(list[i]) == name) return PutPreset(handle, static_cast<int32_t>(i));
  KOV_LOG(Debug, "%s: not found", "putPreset");
  return kInvalidArg;
}

}  // namespace

Status PutFactory(device::BaseImpl& handle) {
  static constexpr const char* kTag = "putFactory";
  if (handle.started()) {
    KOV_LOG(Debug, "%s: started, unexpected", kTag);
    return kUnexpected;
  }
  KOV_LOG(Debug, "%s", kTag);
  // Two records applied at once would mix; an option call waits for it.
  const SettingsTurn turn = WholeTurn(handle);
  if (turn.refused() || handle.started()) return kUnexpected;
  PresetRecord r{};
  if (PresetFill(handle, kFactoryPreset, r) != 0) return -1;
  ApplyRecord(handle, r);
  EndWithRecordRegion(handle, r);
  return kOk;
}

Status PutPreset(device::BaseImpl& handle, int32_t index) {
  static constexpr const char* kTag = "putPreset";
  if (handle.started()) {
    KOV_LOG(Debug, "%s: started, unexpected", kTag);
    return kUnexpected;
  }
  const SettingsTurn turn = WholeTurn(handle);
  if (turn.refused() || handle.started()) return kUnexpected;
  if (index < 0 || static_cast<size_t>(index) >= handle.pl()->records.size()) {
    KOV_LOG(Debug, "%s: invalidarg, %d", kTag, index);
    return kInvalidArg;
  }
  PresetRecord r{};
  if (PresetFill(handle, static_cast<uint32_t>(index), r) != 0) return -1;
  ApplyRecord(handle, r);
  EndWithRecordRegion(handle, r);
  return kOk;
}

uint32_t PresetCount(device::BaseImpl& handle) { return static_cast<uint32_t>(handle.pl()->records.size()); }

Status PresetListName(device::BaseImpl& handle, char name[64]) { return handle.PresetName(name); }

Status PresetGet(device::BaseImpl& handle, uint32_t index, void* record) { return handle.PresetGet(index, record); }

Status PresetAdd(device::BaseImpl& handle, const char* name) {
  const SettingsTurn turn = WholeTurn(handle);
  if (turn.refused()) return kWrongThread;
  pipeline::PlBase& pl = *handle.pl();
  if (!pl.engine8 && !pl.engine16) return -1;
  if (!name || !*name) return -2;
  if (std::strlen(name) > kNameMax) return -2;
  PresetRecord r{};
  PresetCapture(handle, r);
  std::memcpy(r.data(), name, std::strlen(name));
  for (const PresetRecord& other : pl.records)
    if (NameOf(other) == name) return -3;
  try {
    pl.records.push_back(r);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  const int written = WriteBlob(pl);
  if (written != 0) pl.records.pop_back();
  return written;
}

Status PresetLoad(device::BaseImpl& handle, uint32_t index) {
  KOV_LOG(Debug, "%s: %u", "preset_load", index);
  const SettingsTurn turn = SharedTurn(handle);
  PresetRecord r{};
  if (PresetFill(handle, index, r) != 0) return -1;
  if (handle.started() && NeedsRestart(handle, r)) {
    // On the handle's own threads a restart would wait for itself.
    if (const Status s = handle.stream().CheckWrongThread(); Failed(s)) return s;
    const Status s = handle.stream().restart([&] {
      ApplyRecord(handle, r);
      return kOk;
    });
    if (Failed(s)) return s;
  } else {
    ApplyRecord(handle, r);
  }
  // The record's region, or none; a change of region restarts a running stream itself.
  EndWithRecordRegion(handle, r);
  if (index == kFactoryPreset) handle.stream().post(kEventPresetApplied);
  return kOk;
}

Status PresetSave(device::BaseImpl& handle, uint32_t index) {
  const SettingsTurn turn = WholeTurn(handle);
  if (turn.refused()) return kWrongThread;
  pipeline::PlBase& pl = *handle.pl();
  if (index >= pl.records.size()) return -1;
  PresetRecord r{};
  PresetCapture(handle, r);
  std::memcpy(r.data(), pl.records[index].data(), store::kPresetNameBytes);
  pl.records[index] = r;
  return WriteBlob(pl);
}

Status PresetSetAll(device::BaseImpl& handle, const void* records, uint32_t count) {
  return handle.PresetSetAll(records, count);
}

bool PresetFeature(device::BaseImpl& handle, const char* name, int32_t value, Status* status) {
  if (!name || !status) return false;
  pipeline::PlBase& pl = *handle.pl();
  const std::string_view n = name;
  if (EqualsIgnoreCase(n, "Preset")) {
    *status = PutPreset(handle, value);
  } else if (EqualsIgnoreCase(n, "PresetDelete")) {
    const SettingsTurn turn = WholeTurn(handle);
    if (turn.refused()) {
      *status = kWrongThread;
    } else if (static_cast<uint32_t>(value) >= pl.records.size()) {
      *status = kInvalidArg;
    } else {
      pl.records.erase(pl.records.begin() + value);
      *status = WriteBlob(pl);
    }
  } else if (EqualsIgnoreCase(n, "PresetOverwrite")) {
    const SettingsTurn turn = WholeTurn(handle);
    if (turn.refused()) {
      *status = kWrongThread;
    } else if (value >= static_cast<int64_t>(pl.records.size())) {
      *status = kInvalidArg;
    } else {
      PresetRecord r{};
      PresetCapture(handle, r);
      if (value < 0) {
        *status = -1;
      } else {
        std::memcpy(r.data(), pl.records[value].data(), store::kPresetNameBytes);
        pl.records[value] = r;
        *status = WriteBlob(pl);
      }
    }
  } else {
    return false;
  }
  return true;
}

bool PresetCommand(device::BaseImpl& handle, const char* name, const char* text, Status* status) {
  if (!name || !status) return false;
  const std::string_view n = name;
  if (EqualsIgnoreCase(n, "Factory")) {
    *status = PutFactory(handle);
    return true;
  }
  uint32_t index = 0;
  static constexpr const char* kPlain[] = {"PresetLoad", "ExportCfg",    "ImportCfg",   "LoadCfg",
                                           "PresetSave", "PresetImport", "PresetExport"};
  bool known = IndexedName(n, "PresetRename", &index);
  for (const char* k : kPlain) known = known || EqualsIgnoreCase(n, k);
  if (!known) return false;
  if (!text || !*text) {
    *status = kNotImplemented;
    return true;
  }
  if (EqualsIgnoreCase(n, "PresetLoad"))
    *status = ApplyByName(handle, text);
  else if (EqualsIgnoreCase(n, "ExportCfg"))
    *status = ExportCfg(handle, text);
  else if (EqualsIgnoreCase(n, "ImportCfg") || EqualsIgnoreCase(n, "LoadCfg"))
    *status = LoadCfg(handle, text);
  else if (EqualsIgnoreCase(n, "PresetSave"))
    *status = PresetAdd(handle, text);
  else if (EqualsIgnoreCase(n, "PresetImport"))
    *status = ImportFile(handle, text);
  else if (EqualsIgnoreCase(n, "PresetExport"))
    *status = ExportFile(handle, text);
  else
    *status = Rename(handle, index, text);
  return true;
}

}  // namespace kov::settings
