#include "api/global_options.h"

#include <cstring>
#include <string_view>

#include "base/global_config.h"
#include "base/log.h"
#include "base/text.h"
#include "kovalinder.h"
#include "settings/enum_options.h"

namespace kov::api {
namespace {

constexpr int32_t kGammaMaxLow = 180;
constexpr int32_t kGammaMaxHigh = 400;
// Limits of the defect tables, as the settings store sizes them.
constexpr uint32_t kMaxDefectSize = 0x400000;
constexpr uint32_t kMaxDefectPixel = 0xFFFFF;

// A cooler bound at or below this is stored as "unset".
constexpr int32_t TecTargetOrUnset(int value) { return value > kTecTargetLowest - 1 ? value : kTecTargetUnset; }

// ToneMapping and TriggerMode take only the values that their enumerated option lists.
bool Enumerated(const char* name, int value) {
  if (settings::FindEnumOption(name).has(value)) return true;
  KOV_LOG(Debug, "%s: invalidarg, %d", "GlobalOption", value);
  return false;
}

}  // namespace

Status GlobalOption(const char* name, int value) {
  if (name == nullptr || *name == '\0') return kInvalidArg;
  GlobalConfig& config = Config();
  const std::string_view n{name};
  if (EqualsIgnoreCase(n, "MinTecTarget")) {
    config.MinTecTarget = TecTargetOrUnset(value);
    KOV_LOG(Debug, "%s: MinTecTarget = %d", "GlobalOption", value);
    return kOk;
  }
  if (EqualsIgnoreCase(n, "MaxTecTarget")) {
    config.MaxTecTarget = TecTargetOrUnset(value);
    KOV_LOG(Debug, "%s: MaxTecTarget = %d", "GlobalOption", value);
    return kOk;
  }
  if (EqualsIgnoreCase(n, "MaxGamma")) {
    if (value < kGammaMaxLow || value > kGammaMaxHigh) {
      KOV_LOG(Debug, "%s: MaxGamma, out of range, %d, [%d, %d]", "GlobalOption", value, kGammaMaxLow, kGammaMaxHigh);
      return kInvalidArg;
    }
    config.MaxGamma = value;
    KOV_LOG(Debug, "%s: MaxGamma = %d", "GlobalOption", value);
    return kOk;
  }
  if (EqualsIgnoreCase(n, "TecFan")) {
    config.TecFan = value != 0;
    KOV_LOG(Debug, "%s: TecFan = %d", "GlobalOption", value);
    return kOk;
  }
  if (EqualsIgnoreCase(n, "ToneMapping")) {
    if (!Enumerated("ToneMapping", value)) return kInvalidArg;
    config.ToneMapping = value;
    KOV_LOG(Debug, "%s: ToneMapping = %d", "GlobalOption", value);
    return kOk;
  }
  if (EqualsIgnoreCase(n, "TriggerMode")) {
    if (!Enumerated("TriggerMode", value)) return kInvalidArg;
    config.TriggerMode = static_cast<uint8_t>(value);
    KOV_LOG(Debug, "%s: TriggerMode = %d", "GlobalOption", value);
    return kOk;
  }
  return kInvalidArg;
}

Status GetGlobalOption(const char* name, unsigned* out) {
  if (name == nullptr) return kInvalidArg;
  const GlobalConfig& config = Config();
  const std::string_view n{name};
  int32_t value = 0;
  if (EqualsIgnoreCase(n, "MinTecTarget"))
    value = config.MinTecTarget;
  else if (EqualsIgnoreCase(n, "MaxTecTarget"))
    value = config.MaxTecTarget;
  else if (EqualsIgnoreCase(n, "MaxGamma"))
    value = config.MaxGamma;
  else if (EqualsIgnoreCase(n, "TecFan"))
    value = config.TecFan ? 1 : 0;
  else
    return kInvalidArg;
  if (out == nullptr) return kPointer;
  *out = static_cast<unsigned>(value);
  return kOk;
}

Status ReadPtrGlobal(const char* key, void* out) {
  if (key == nullptr || out == nullptr) return kPointer;
  const std::string_view k{key};
  uint32_t value = 0;
  if (k == "maxdefectsize")
    value = kMaxDefectSize;
  else if (k == "maxdefectpixel")
    value = kMaxDefectPixel;
  else if (k == "mintectarget")
    value = static_cast<uint32_t>(Config().MinTecTarget.load());
  else if (k == "maxgamma")
    value = static_cast<uint32_t>(Config().MaxGamma.load());
  else
    return kInvalidArg;
  std::memcpy(out, &value, sizeof value);  // the caller's buffer need not be aligned
  return kOk;
}

const char* GlobalOptionName(unsigned code) {
  switch (code) {
    case KOVALINDER_OPTION_MIN_TEC_TARGET: return "MinTecTarget";
    case KOVALINDER_OPTION_MAX_TEC_TARGET: return "MaxTecTarget";
    case KOVALINDER_OPTION_MAX_GAMMA: return "MaxGamma";
    case KOVALINDER_OPTION_TEC_FAN: return "TecFan";
    default: return nullptr;
  }
}

}  // namespace kov::api
