// Where the handle's option and named-feature operations go. The option table lives in
// the settings, above the handle, so the settings install their entry points here once,
// before any handle exists; until then each operation answers "not implemented".
#pragma once

#include <atomic>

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
  // The stored settings brought back after the first open.
  void (*postCfg)(BaseImpl& handle) = nullptr;
};

namespace detail {
inline std::atomic<const OptionDispatch*> installedOptions{nullptr};
}

// `table` must outlive every handle (a static object).
inline void InstallOptionDispatch(const OptionDispatch* table) { detail::installedOptions.store(table); }
inline const OptionDispatch* InstalledOptionDispatch() { return detail::installedOptions.load(); }

}  // namespace kov::device
