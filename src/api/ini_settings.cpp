#include "api/ini_settings.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "api/model_table.h"
#include "base/global_config.h"
#include "base/log.h"
#include "base/text.h"
#include "firmware/package.h"
#include "settings/enum_options.h"
#include "transport/handshake.h"

namespace kov::api {
namespace {

using boost::property_tree::ptree;

// Parses the whole text as a number in `base`; nothing when any of it is left over.
std::optional<long long> ParseWhole(const std::string& text, int base) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, base);
  if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

// Decimal first; a text such as "0x20" or "017" then converts in its own base.
std::optional<long long> ParseNumber(const std::string& text) {
  if (auto decimal = ParseWhole(text, 10)) return decimal;
  return ParseWhole(text, 0);
}

template <class T>
T Clamp(long long value, T min, T max) {
  if (value < static_cast<long long>(min)) return min;
  if (value > static_cast<long long>(max)) return max;
  return static_cast<T>(value);
}

const char* TrueFalse(bool b) { return b ? "true" : "false"; }

// Reads a bool key into a field and echoes it as "%s: <Key> = %d".
void ApplyBool(const ptree& tree, const char* key, bool& field) {
  if (auto v = CfgGetBool(tree, key)) {
    field = *v;
    KOV_LOG(Debug, "%s: %s = %d", "DllCfg", key, field ? 1 : 0);
  }
}

void ApplyLogLevel(const ptree& tree) {
  const auto text = CfgGetString(tree, "LogLevel");
  if (!text) return;
  // The hidden value that adds the transport trace to verbose logging.
  constexpr long long kTraceLevel = 0x3b9e41;
  if (auto number = ParseNumber(*text)) {
    switch (*number) {
      case 1: UpdateFlags(flag::kLogLevels, flag::kLogError); break;
      case 2: UpdateFlags(flag::kLogLevels, flag::kLogDebug); break;
      case 3:
      case 4: UpdateFlags(flag::kLogLevels, flag::kLogVerbose); break;
      case kTraceLevel: UpdateFlags(flag::kLogLevels, flag::kLogVerbose | flag::kUsbTrace); break;
      default: break;
    }
  } else if (EqualsIgnoreCase(*text, "error")) {
    UpdateFlags(flag::kLogLevels, flag::kLogError);
  } else if (EqualsIgnoreCase(*text, "debug")) {
    UpdateFlags(flag::kLogLevels, flag::kLogDebug);
  } else if (EqualsIgnoreCase(*text, "verbose")) {
    UpdateFlags(flag::kLogLevels, flag::kLogVerbose);
  }
}

void ApplyEnableDefect(const ptree& tree, GlobalConfig& config) {
  const auto text = CfgGetString(tree, "EnableDefect");
  if (!text || text->empty()) return;  // an empty key is not set: no line
  if (auto number = CfgGetUInt(tree, "EnableDefect")) {
    config.EnableDefect = static_cast<uint8_t>(*number);
  } else if (*text == "Hardware") {
    config.EnableDefect = 1;
  } else if (*text == "Software") {
    config.EnableDefect = 2;
  } else if (*text == "Both") {
    config.EnableDefect = 3;
  } else {
    KOV_LOG(Debug, "%s: EnableDefect, bad, %s", "DllCfg", text->c_str());
  }
  KOV_LOG(Debug, "%s: EnableDefect = %hhu", "DllCfg", config.EnableDefect);
}

// Cooler targets come in whole degrees and are kept in tenths; below -273 is ignored.
void ApplyTecTarget(const ptree& tree, const char* key, int32_t& stored) {
  if (auto degrees = CfgGetInt(tree, key, INT32_MIN / 10, INT32_MAX / 10)) {
    if (*degrees * 10 >= kTecTargetLowest) {
      stored = *degrees * 10;
      KOV_LOG(Debug, "%s: %s = %d", "DllCfg", key, *degrees);
    }
  }
}
void ApplyTecTarget(const ptree& tree, const char* key, std::atomic<int32_t>& stored) {
  int32_t value = stored.load();
  ApplyTecTarget(tree, key, value);
  stored.store(value);
}

// ToneMapping and TriggerMode take only the values that their enumerated option lists.
std::optional<int32_t> ApplyEnumerated(const ptree& tree, const char* key) {
  const auto value = CfgGetInt(tree, key);
  if (!value) return std::nullopt;
  if (!settings::FindEnumOption(key).has(*value)) {
    KOV_LOG(Error, "%s: %s, bad value, %u", "DllCfg", key, static_cast<unsigned>(*value));
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::string> CfgGetString(const ptree& tree, const char* key) {
  const auto child = tree.get_child_optional(ptree::path_type(key, '\0'));
  if (!child || !child->empty()) return std::nullopt;  // absent, or a section of that name
  return child->data();
}

std::optional<uint32_t> CfgGetUInt(const ptree& tree, const char* key, uint32_t min, uint32_t max) {
  const auto text = CfgGetString(tree, key);
  if (!text) return std::nullopt;
  const auto value = ParseNumber(*text);
  if (!value || *value < 0 || *value > static_cast<long long>(UINT32_MAX)) return std::nullopt;
  return Clamp<uint32_t>(*value, min, max);
}

std::optional<int32_t> CfgGetInt(const ptree& tree, const char* key, int32_t min, int32_t max) {
  const auto text = CfgGetString(tree, key);
  if (!text) return std::nullopt;
  const auto value = ParseNumber(*text);
  if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
  return Clamp<int32_t>(*value, min, max);
}

std::optional<bool> CfgGetBool(const ptree& tree, const char* key) {
  const auto text = CfgGetString(tree, key);
  if (!text || text->empty()) return std::nullopt;
  if (auto number = ParseNumber(*text)) return *number != 0;
  return *text == "true";
}

void ApplyIniSettings(const ptree& tree) {
  GlobalConfig& config = Config();
  ApplyLogLevel(tree);
  // The device handshake's keys are settings too; they are never echoed.
  transport::ApplyHandshakeSettings(tree);
  firmware::ApplyPackageSettings(tree);
  if (auto v = CfgGetUInt(tree, "LogDefect")) {
    if (*v) UpdateFlags(0, flag::kLogDefect);
    KOV_LOG(Debug, "%s: LogDefect = %u", "DllCfg", *v);
  }
  if (auto v = CfgGetUInt(tree, "LogLut")) {
    if (*v) UpdateFlags(0, flag::kLogLut);
    KOV_LOG(Debug, "%s: LogLut = %u", "DllCfg", *v);
  }
  if (auto v = CfgGetUInt(tree, "FrameRateHistogramV2")) {
    config.FrameRateHistogramV2 = *v;
    KOV_LOG(Debug, "%s: FrameRateHistogramV2 = %u", "DllCfg", *v);
  }
  if (auto v = CfgGetBool(tree, "CfgEEPROM")) {
    config.CfgEEPROM = *v;
    KOV_LOG(Debug, "%s: CfgEEPROM = %s", "DllCfg", TrueFalse(*v));
  }
  if (config.CfgEEPROM) {
    if (auto v = CfgGetUInt(tree, "AddrEEPROM")) {
      config.AddrEEPROM = *v;
      KOV_LOG(Debug, "%s: AddrEEPROM = %u", "DllCfg", *v);
    }
  }
  if (auto v = CfgGetString(tree, "CfgIni"); v && !v->empty()) {
    config.CfgIni = *v;
    KOV_LOG(Debug, "%s: CfgIni = %s", "DllCfg", v->c_str());
  }
  if (auto v = CfgGetInt(tree, "IspEnable", -1, 1)) {
    config.IspEnable = *v;
    KOV_LOG(Debug, "%s: IspEnable = %d", "DllCfg", *v);
  }
  if (auto v = CfgGetInt(tree, "CpuLatency")) {
    config.CpuLatency = *v;
    KOV_LOG(Debug, "%s: CpuPolicy = %u", "DllCfg", static_cast<unsigned>(*v));
  }
  ApplyEnableDefect(tree, config);
  ApplyBool(tree, "ZeroPadding", config.ZeroPadding);
  ApplyBool(tree, "AssertRaw", config.AssertRaw);
  if (auto v = CfgGetUInt(tree, "FrontEnd", 2, 1024)) {
    config.FrontEnd = *v;
    KOV_LOG(Debug, "%s: frontend = %d", "DllCfg", static_cast<int>(*v));
  }
  if (auto v = CfgGetUInt(tree, "BackEnd", 2, 1024)) {
    config.BackEnd = *v;
    KOV_LOG(Debug, "%s: backend = %d", "DllCfg", static_cast<int>(*v));
  }
  if (auto v = CfgGetUInt(tree, "RealTime", 0, 2)) {
    config.RealTime = *v;
    KOV_LOG(Debug, "%s: realtime = %d", "DllCfg", static_cast<int>(*v));
  }
  if (auto v = CfgGetUInt(tree, "ThreadPriority", 0, 2)) {
    config.ThreadPriority = *v;
    KOV_LOG(Debug, "%s: ThreadPriority = %d", "DllCfg", static_cast<int>(*v));
  }
  if (auto v = CfgGetBool(tree, "Raw2")) {
    config.Raw2 = *v;
    KOV_LOG(Debug, "%s: raw2 = %s", "DllCfg", TrueFalse(*v));
  }
  ApplyBool(tree, "IspGamma", config.IspGamma);
  ApplyBool(tree, "IspMatrix", config.IspMatrix);
  ApplyBool(tree, "IspWB", config.IspWB);
  ApplyBool(tree, "PipelineMatrix", config.PipelineMatrix);
  ApplyBool(tree, "PipelineWB", config.PipelineWB);
  ApplyBool(tree, "ThisMatrix", config.ThisMatrix);
  ApplyBool(tree, "TempTint", config.TempTint);
  ApplyBool(tree, "VFlip", config.VFlip);
  ApplyBool(tree, "HFlip", config.HFlip);
  if (auto v = CfgGetBool(tree, "TecFan")) {
    config.TecFan = *v;
    KOV_LOG(Debug, "%s: TecFan = %d", "DllCfg", *v ? 1 : 0);
  }
  ApplyTecTarget(tree, "MinTecTarget", config.MinTecTarget);
  ApplyTecTarget(tree, "MaxTecTarget", config.MaxTecTarget);
  ApplyTecTarget(tree, "DefTecTarget", config.DefTecTarget);
  if (auto v = CfgGetInt(tree, "MaxGamma", 180, 400)) {
    config.MaxGamma = *v;
    KOV_LOG(Debug, "%s: MaxGamma = %d", "DllCfg", *v);
  }
  if (auto v = CfgGetBool(tree, "FlushTriggerSync")) {
    config.FlushTriggerSync = *v;
    KOV_LOG(Debug, "%s: FlushTriggerSync = %u", "DllCfg", *v ? 1u : 0u);
  }
  if (auto v = CfgGetUInt(tree, "UsbBlockSize", 10, 1000); v && *v != 100) {
    ModelTable::Instance().scaleUsbBlockSize(*v);
    KOV_LOG(Debug, "%s: %u", "CfgUsbBlockSize", *v);
  }
  if (auto v = ApplyEnumerated(tree, "ToneMapping")) {
    config.ToneMapping = *v;
    KOV_LOG(Debug, "%s: ToneMapping = %u", "DllCfg", static_cast<unsigned>(*v));
  }
  if (auto v = ApplyEnumerated(tree, "TriggerMode")) {
    config.TriggerMode = static_cast<uint8_t>(*v);
    KOV_LOG(Debug, "%s: TriggerMode = %d", "DllCfg", *v);
  }
}

void ReadIniFile(const std::string& path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (!error && size > kIniFileMaxBytes) {
    KOV_LOG(Error, "%s: err = %s: larger than %ju bytes", "DllInit", path.c_str(), kIniFileMaxBytes);
    return;
  }
  ptree tree;
  try {
    boost::property_tree::read_ini(path, tree);
  } catch (const boost::property_tree::ptree_error& e) {
    KOV_LOG(Error, "%s: err = %s", "DllInit", e.what());
    return;
  }
  ApplyIniSettings(tree);
}

}  // namespace kov::api
