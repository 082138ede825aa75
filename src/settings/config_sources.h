// Where a camera's settings come from and where they can be written: replacing the
// settings store by one read from the camera EEPROM, an INI file or a JSON file (or
// applying the factory settings or a named preset), and exporting the current
// settings without changing the store.
//
// Threads: the caller's, while the camera is stopped. A load takes the handle's whole
// settings turn, an export shares it (device/settings_turn.h), so that calls of the
// handle on other threads meanwhile wait or go on beside, never read a freed store.
#pragma once

#include "base/status.h"

namespace kov::device {
class BaseImpl;
}

namespace kov::settings {

// A failed read or parse keeps the old store and answers the failure; a missing or
// empty file gives a new, empty store. File paths are taken literally.
Status LoadCfg(device::BaseImpl& handle, const char* source);
// "*": the EEPROM block at the store's address (address 0 for a file store); "0x...":
// at that address; any other text: an INI file, or JSON for a ".json" ending.
Status ExportCfg(device::BaseImpl& handle, const char* target);

}  // namespace kov::settings
