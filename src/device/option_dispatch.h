// Where the handle's option and named-feature operations go. The option table lives in
// the settings, above the handle, so the settings install their entry points here once,
// before any handle exists; until then each operation answers "not implemented".
#pragma once

#include <atomic>
#include <cstdint>

#include "base/status.h"

namespace kov::device {

class BaseImpl;

struct OptionDispatch {
  Status (*putOption)(BaseImpl& handle, unsigned code, int value) = nullptr;
  Status (*getOption)(BaseImpl& handle, unsigned code, int* value) = nullptr;
  Status (*putInt)(BaseImpl& handle, const char* name, int value) = nullptr;
  Status (*getInt)(BaseImpl& handle, const char* name, int* value) = nullptr;
  Status (*putStr)(BaseImpl& handle, const char* name, const char* value) = nullptr;
  Status (*getStr)(BaseImpl& handle, const char* name, char* value) = nullptr;
  Status (*getStrPtr)(BaseImpl& handle, const char* name, const char** value) = nullptr;
  Status (*enumNamedValues)(BaseImpl& handle, const char* name, unsigned* count, int* values,
                            const char** labels) = nullptr;
  // The stored settings brought back after the first open.
  void (*postCfg)(BaseImpl& handle) = nullptr;
};

// The settings sources, the preset operations that need the settings' setters, the
// restoring of a saved region and the values addressed by a text key.
struct SettingsDispatch {
  Status (*load)(BaseImpl& handle, const char* source) = nullptr;
  Status (*exportCfg)(BaseImpl& handle, const char* target) = nullptr;
  Status (*presetAdd)(BaseImpl& handle, const char* name) = nullptr;
  Status (*presetLoad)(BaseImpl& handle, uint32_t index) = nullptr;
  Status (*presetSave)(BaseImpl& handle, uint32_t index) = nullptr;
  // The region saved for the current resolution and hardware binning, or none.
  void (*restoreRoi)(BaseImpl& handle) = nullptr;
  // Values addressed by a text key.
  Status (*queryCapability)(BaseImpl& handle, const char* key) = nullptr;
  Status (*queryName)(BaseImpl& handle, const char* key, void* buffer, int32_t argument) = nullptr;
  Status (*setName)(BaseImpl& handle, const char* key, const void* data, int32_t argument) = nullptr;
};

namespace detail {
inline std::atomic<const OptionDispatch*> installedOptions{nullptr};
inline std::atomic<const SettingsDispatch*> installedSettings{nullptr};
}  // namespace detail

// `table` must outlive every handle (a static object).
inline void InstallOptionDispatch(const OptionDispatch* table) { detail::installedOptions.store(table); }
inline const OptionDispatch* InstalledOptionDispatch() { return detail::installedOptions.load(); }
inline void InstallSettingsDispatch(const SettingsDispatch* table) { detail::installedSettings.store(table); }
inline const SettingsDispatch* InstalledSettingsDispatch() { return detail::installedSettings.load(); }

}  // namespace kov::device
