// The settings that a camera keeps between a close and the next open: one table of
// stored keys (key, type, when it applies, default, clamp, the field it belongs to and
// its place in a preset record) that drives the writing into the settings store at a
// stop, the re-applying after an open or a load, and the preset records.
//
// Threads: all of it runs on the thread that opens, stops, loads or exports, before any
// stream thread exists for the restored values (restoring) or after they stopped
// (saving). Nothing here takes a lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/model.h"
#include "base/status.h"
#include "settings/handle_parts.h"

namespace kov::settings {

// The parts of one handle that a stored setting belongs to.
struct SavedContext : HandleParts {
  uint64_t caps;  // the device's capability word

  explicit SavedContext(device::BaseImpl& h);
};

enum class SavedType : uint8_t { Int, Uint, Uchar, Ushort };

struct SavedBounds {
  int64_t min;
  int64_t max;
};

// How a preset record takes a setting from the handle.
enum class PresetTake : uint8_t {
  Always,     // the current value
  IfApplies,  // the current value where the row applies; else the bytes stay 0
  Clamped,    // the current value brought into the row's bounds
};

// How a record from the list, a file or another model is fitted to this one. The record
// keeps some values that the store's clamp would change: an operation mode 0 stays 0 in
// a record but comes back as 1 from the store.
enum class PresetFit : uint8_t {
  Keep,            // as it is
  Clamp,           // into the row's bounds (the minimum where the maximum lies below it)
  ClampIfApplies,  // into the bounds where the row applies, else 0
  KeepIfApplies,   // as it is where the row applies, else 0
  Switch,          // 0 or 1 where the row applies, else 0
  AtMost,          // at most the bounds' maximum; a value below the minimum stays
  IndexOrZero,     // 0 where the row does not apply or the value lies outside the bounds
  DigitalBinning,  // as the digital-binning setter takes the byte
};

// One stored setting.
struct SavedRow {
  const char* key;
  SavedType type;
  int8_t flushOrder;    // place among the keys written at a stop; -1: not written there
  int8_t restoreOrder;  // place among the device keys read after an open; -1: not read there
  bool (*applies)(const SavedContext&);
  int64_t (*get)(const SavedContext&);
  void (*set)(SavedContext&, int64_t);
  SavedBounds (*bounds)(const SavedContext&);  // null: no clamp
  int64_t (*fallback)(const SavedContext&);    // the value of an absent key; null: the current one
  uint16_t presetOffset;                       // place in a preset record; 0: not kept there
  uint8_t presetBytes;                         // 1, 2 or 4, little-endian; signed only for 4-byte Int
  PresetTake presetTake;
  PresetFit presetFit;
  // A device setting that applying a record keeps, stores under the key and sends while
  // the device is open, logged under this name; null: applied by a step of its own.
  const char* presetTag;
  void (*presetSend)(transport::Cam&, int64_t);
};

std::span<const SavedRow> SavedRows();
const SavedRow* FindSavedRow(const char* key);

// A row's value in a preset record, and the writing of one.
int64_t PresetValue(const uint8_t* record, const SavedRow& row);
void PutPresetValue(uint8_t* record, const SavedRow& row, int64_t value);
// A row's value in a preset record by key; 0 for a key that the record does not keep.
int64_t PresetValue(const uint8_t* record, const char* key);

// Writes the handle's, the device's and the pipeline front's settings into the store's
// tree, then the pipeline object's parameters and the black balance.
void FlushCfg(device::BaseImpl& handle);

// The stored settings after an open or a load, in three parts around the resolution
// log line, the pixel format and the pipeline object that the option table restores:
// the still size, resolution, output and hardware binning; the trigger mode and the
// device keys; then precise frame rate, bandwidth, black balance, the values handed to
// the device, the region, the IO lines and last the preset named at open.
void RestoreSavedBefore(device::BaseImpl& handle);
void RestoreSavedDevice(device::BaseImpl& handle);
void RestoreSavedAfter(device::BaseImpl& handle);

// The saved region of the current resolution (and hardware binning), or none.
void RestoreRoiCfg(device::BaseImpl& handle);

// The black-level limit of the model's widest raw depth.
uint16_t BlackLevelLimit(const Model& model);
// The cooler target's range: the store's limits where they are set, else the model's.
SavedBounds TecTargetBounds(const Model& model, const Implcfg* cfg);

// The digital-binning byte that a stored "Binning" value restores.
uint8_t RestoredBinning(int32_t stored);

// Hands a scan type to the device; the handle keeps it once the device took it, since
// the region checks and the scan-type option read it there.
Status SendScanType(device::BaseImpl& handle, uint8_t type);

// Installs the settings' entry points of the handle (load, export, presets, region).
void InstallSavedSettings();

}  // namespace kov::settings
