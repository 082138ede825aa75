// Open by id: an id that enumeration gave, a serial-number or user-name selector, or
// nothing for the first device, with an optional prefix that presets colour handling
// and a settings text for the camera's store. Open keeps no state of its own.
#pragma once

#include <string>

#include "device/icam.h"

namespace kov::api {

// The whole of Kovalinder_Open: the first-device rules, then OpenImpl.
ICam* OpenHelper(const char* id);

// Splits the prefix and the settings text off and opens by selector, then by id.
ICam* OpenImpl(const std::string& id);

// "sn:<serial>" or "name:<user-set name>": the first device, in collecting order,
// whose serial number or name equals the rest exactly. Null for any other id.
ICam* OpenBySelector(const std::string& camId, const std::string& params);

}  // namespace kov::api
