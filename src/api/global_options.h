// The process-wide options that the option and named-feature calls reach with a
// null handle: cooler target bounds, highest gamma, cooler fan, and the defaults of
// tone mapping and trigger mode. They live in kov::Config().
#pragma once

#include "base/status.h"

namespace kov::api {

// Stores a value by name (A to Z folded, whole names): "MinTecTarget",
// "MaxTecTarget", "MaxGamma", "TecFan", "ToneMapping", "TriggerMode". 0 when stored,
// 0x80070057 for an unknown name or a refused value.
Status GlobalOption(const char* name, int value);

// Reads "MinTecTarget", "MaxTecTarget", "MaxGamma" or "TecFan". 0x80004003 for a
// null out with a known name; 0x80070057 for any other name.
Status GetGlobalOption(const char* name, unsigned* out);

// The fixed answers of Kovalinder_readPtr without a handle (exact keys):
// "maxdefectsize", "maxdefectpixel", "mintectarget", "maxgamma". Writes 32 bits.
Status ReadPtrGlobal(const char* key, void* out);

// The name of a process-wide option code of Kovalinder_put_Option, or null.
const char* GlobalOptionName(unsigned code);

}  // namespace kov::api
