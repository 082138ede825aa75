// Presets: named snapshots of a camera's settings, one 400-byte record each, kept in
// the pipeline front's list and stored in the settings store as one blob. This is the
// handle-level side: the preset interface, the named commands and features that act
// on the list, and loading a record into a camera that may be streaming.
//
// Threads: everything here runs on the caller's thread and takes no lock of its own;
// the list belongs to the application's thread, as the setters do.
#pragma once

#include <cstdint>

#include "base/status.h"

namespace kov::device {
class BaseImpl;
}

namespace kov::settings {

// The record number that stands for the factory settings.
inline constexpr uint32_t kFactoryPreset = 0xFFFFFFFF;

// The string commands of put_Str that act on presets and settings sources: "Factory",
// "PresetLoad", "ExportCfg", "ImportCfg", "LoadCfg", "PresetSave", "PresetRename" with
// an optional record number, "PresetImport" and "PresetExport", compared with letters
// folded. Answers false for any other name (nothing done); else sets *status.
bool PresetCommand(device::BaseImpl& handle, const char* name, const char* text, Status* status);

// The named features that take a record number: "Preset", "PresetDelete" and
// "PresetOverwrite". Answers false for any other name; else sets *status.
bool PresetFeature(device::BaseImpl& handle, const char* name, int32_t value, Status* status);

// The option setters that apply the factory record and record number `index`.
Status PutFactory(device::BaseImpl& handle);
Status PutPreset(device::BaseImpl& handle, int32_t index);

// The preset interface of the handle.
uint32_t PresetCount(device::BaseImpl& handle);
Status PresetListName(device::BaseImpl& handle, char name[64]);
Status PresetGet(device::BaseImpl& handle, uint32_t index, void* record);
Status PresetAdd(device::BaseImpl& handle, const char* name);
Status PresetLoad(device::BaseImpl& handle, uint32_t index);
Status PresetSave(device::BaseImpl& handle, uint32_t index);
Status PresetSetAll(device::BaseImpl& handle, const void* records, uint32_t count);

}  // namespace kov::settings
