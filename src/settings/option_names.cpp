#include "settings/option_names.h"

#include <algorithm>
#include <array>

#include "base/pixel_format.h"
#include "base/text.h"
#include "settings/enum_options.h"

namespace kov::settings {
namespace {

struct OptionLimit {
  const char* name;
  int32_t value;
};

// The published limits of the settings, in their units (microseconds, percent of
// unity gain, kelvin, ...).
constexpr OptionLimit kOptionLimits[] = {
    {"GainDef", 100},
    {"GainMin", 100},
    {"TempDef", 6503},
    {"TempMin", 2000},
    {"TempMax", 15000},
    {"TintDef", 1000},
    {"TintMin", 200},
    {"TintMax", 2500},
    {"HueDef", 0},
    {"HueMin", -180},
    {"HueMax", 180},
    {"SaturationDef", 128},
    {"SaturationMin", 0},
    {"SaturationMax", 255},
    {"BrightnessDef", 0},
    {"BrightnessMin", -255},
    {"BrightnessMax", 255},
    {"ContrastDef", 0},
    {"ContrastMin", -255},
    {"ContrastMax", 255},
    {"GammaDef", 100},
    {"GammaMin", 20},
    {"SpeedMin", 0},
    {"AETargetDef", 120},
    {"AETargetMin", 16},
    {"AETargetMax", 220},
    {"AEDampTimeDef", 0},
    {"AEDampTimeMin", 0},
    {"AEDampTimeMax", 1000},
    {"AEDampGainDef", 0},
    {"AEDampGainMin", 0},
    {"AEDampGainMax", 1000},
    {"WbGainDef", 0},
    {"WbGainMin", -127},
    {"WbGainMax", 127},
    {"BlackLevelMin", 0},
    {"BlackLevel8Max", 31},
    {"BlackLevel10Max", 124},
    {"BlackLevel11Max", 248},
    {"BlackLevel12Max", 496},
    {"BlackLevel14Max", 1984},
    {"BlackLevel16Max", 7936},
    {"SharpenStrengthDef", 0},
    {"SharpenStrengthMin", 0},
    {"SharpenStrengthMax", 500},
    {"SharpenRadiusDef", 2},
    {"SharpenRadiusMin", 1},
    {"SharpenRadiusMax", 10},
    {"SharpenThresholdDef", 0},
    {"SharpenThresholdMin", 0},
    {"SharpenThresholdMax", 255},
    {"AETimeMaxMax", 5000000},
    {"AETimeMaxDef", 350000},
    {"AEGainMaxMin", 100},
    {"AEGainMaxMax", 5000},
    {"AEGainMaxDef", 500},
    {"AEGainMinMin", 100},
    {"AEGainMinDef", 100},
    {"AEThresholdDef", 5},
    {"AEThresholdMin", 2},
    {"AEThresholdMax", 15},
    {"AEThldTriggerDef", 5},
    {"AEThldTriggerMin", 2},
    {"AEThldTriggerMax", 64},
    {"DenoiseDef", 0},
    {"DenoiseMin", 0},
    {"DenoiseMax", 100},
    {"HeartbeatMin", 100},
    {"HeartbeatMax", 10000},
    {"AEPeakMin", 0},
    {"AEPeakMax", 100},
    {"AEPeakDef", 1},
    {"NoPacketTimeoutMin", 500},
    {"NoFrameTimeoutMin", 500},
    {"DynamicDefectDeadMin", 0},
    {"DynamicDefectDeadMax", 100},
    {"DynamicDefectDeadDef", 90},
    {"DynamicDefectHotMin", 0},
    {"DynamicDefectHotMax", 100},
    {"DynamicDefectHotDef", 90},
    {"HdrKMin", 1},
    {"HdrKMax", 25500},
    {"HdrBMin", 0},
    {"HdrBMax", 65535},
    {"HdrThresholdMin", 0},
    {"HdrThresholdMax", 4094},
    {"CDSMin", 0},
    {"AntiBloomingMin", 0},
    {"GvcpRetryDef", 4},
    {"GvcpRetryMin", 2},
    {"GvcpRetryMax", 20},
    {"GvcpTimeoutDef", 40},
    {"GvcpTimeoutMin", 20},
    {"GvcpTimeoutMax", 200},
    {"GvspWaitPercentDef", 1},
    {"GvspWaitPercentMin", 0},
    {"GvspWaitPercentMax", 100},
    {"FrontDequeLengthMax", 1024},
    {"FrontDequeLengthDef", 4},
    {"FrontDequeLengthMin", 2},
    {"BackDequeLengthMax", 1024},
    {"BackDequeLengthDef", 3},
    {"BackDequeLengthMin", 2},
    {"LaneMin", 0},
    {"HeatMin", 0},
    {"FanMin", 0},
    {"LightsourceMin", 0},
    {"BinningMin", 0},
    {"BinningModeMin", 0},
    {"SequencerNumberMin", 1},
    {"SequencerNumberMax", 255},
    {"FFCInitMin", 1},
    {"FFCInitMax", 99},
    {"FFCInitDef", 5},
    {"DFCInitMin", 1},
    {"DFCInitMax", 99},
    {"DFCInitDef", 5},
    {"FPNCInitMin", 1},
    {"FPNCInitMax", 99},
    {"FPNCInitDef", 5},
    {"DebouncerTimeMin", 0},
    {"DebouncerTimeMax", 20000},
    {"TriggerDelayMin", 0},
    {"TriggerDelayMax", 5000000},
    {"BurstCounterMin", 1},
    {"BurstCounterMax", 65535},
    {"CounterValueMin", 1},
    {"CounterValueMax", 65535},
    {"PWMFreqMin", 0},
    {"PWMFreqMax", 2147483647},
    {"PWMDutyRatioMin", 0},
    {"PWMDutyRatioMax", 100},
    {"PWMDutyRatioDef", 50},
    {"StrobeDelayTimeMin", 0},
    {"StrobeDelayTimeMax", 5000000},
    {"StrobeDurationMin", 0},
    {"StrobeDurationMax", 5000000},
    {"UserOutputValueMin", 0},
    {"UserOutputValueMax", 7},
    {"ExpoStartLineMin", 0},
    {"ExpoStartLineMax", 16384},
    {"ExpoEndLineMin", 0},
    {"ExpoEndLineMax", 16384},
    {"OutputCounterValueMin", 0},
    {"OutputCounterValueMax", 65535},
};
static_assert(std::size(kOptionLimits) == 145);

struct BoolOption {
  const char* name;
  bool indexed;  // a per-line IO switch; may be followed by a line number
};

// Some spellings differ in case from the feature names; comparison ignores it.
constexpr BoolOption kBoolOptions[] = {
    {"BitDepth", false},
    {"Pause", false},
    {"UpsideDown", false},
    {"TECEnable", false},
    {"MultiThread", false},
    {"CallbackThread", false},
    {"SequencerMode", false},
    {"LowPowerConsumption", false},
    {"LowNoise", false},
    {"HighFullwell", false},
    {"LDC", false},
    {"DefectPixel", false},
    {"AntiShutter", false},
    {"AETrigger", false},
    {"Linear", false},
    {"ColorMatix", false},
    {"WbGain", false},
    {"TailLight", false},
    {"FrontFull", false},
    {"BackFull", false},
    {"BlacklevelAutoAdjust", false},
    {"EventHardware", false},
    {"Chrome", false},
    {"ImagePtrBoth", false},
    {"ReverseX", false},
    {"ReverseY", false},
    {"FFCEnable", false},
    {"DFCEnable", false},
    {"FPNCEnable", false},
    {"LineInverter", true},
    {"UARTEnable", true},
    {"OutputPause", true},
};
static_assert(std::size(kBoolOptions) == 32);

constexpr EnumValue kOnOffWords[] = {
    {1, "Enable"}, {1, "On"}, {1, "Yes"}, {1, "True"}, {0, "Disable"}, {0, "Off"}, {0, "No"}, {0, "False"},
};

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` is `name` followed by `minDigits` or more decimal digits.
bool NameWithDigits(std::string_view text, std::string_view name, size_t minDigits) {
  if (text.size() < name.size() + minDigits || !EqualsIgnoreCase(text.substr(0, name.size()), name)) return false;
  const std::string_view rest = text.substr(name.size());
  return std::all_of(rest.begin(), rest.end(), IsDigit);
}

// Whether name + suffix equals the query, or, with `digits`, the query followed by
// one or more digits. The candidate is never built, so a name of any length works.
bool CandidateMatches(std::string_view name, std::string_view suffix, std::string_view query, bool digits) {
  const size_t length = name.size() + suffix.size();
  const auto at = [&](size_t i) { return i < name.size() ? name[i] : suffix[i - name.size()]; };
  if (length < query.size() || (length > query.size() && !digits)) return false;
  for (size_t i = 0; i < query.size(); ++i)
    if (FoldAscii(at(i)) != FoldAscii(query[i])) return false;
  for (size_t i = query.size(); i < length; ++i)
    if (!IsDigit(at(i))) return false;
  return true;
}

// The enumerated option that a feature names: whole names, or for the indexed rows
// the name followed by a line number.
bool FeatureNamesOption(std::string_view feature, const EnumOption& option) {
  return EqualsIgnoreCase(feature, option.name) || (option.indexed && NameWithDigits(feature, option.name, 1));
}

}  // namespace

NameMatch MatchOptionName(std::string_view name, std::string_view query, bool digits) {
  if (CandidateMatches(name, "", query, digits)) return NameMatch::Name;
  if (CandidateMatches(name, "Min", query, digits)) return NameMatch::Min;
  if (CandidateMatches(name, "Max", query, digits)) return NameMatch::Max;
  if (CandidateMatches(name, "Def", query, digits)) return NameMatch::Def;
  return NameMatch::None;
}

Status FindOptionLimit(std::string_view query, int32_t* result) {
  for (const OptionLimit& row : kOptionLimits) {
    if (EqualsIgnoreCase(row.name, query)) {
      *result = row.value;
      return kOk;
    }
  }
  for (const BoolOption& row : kBoolOptions) {
    switch (MatchOptionName(row.name, query, row.indexed)) {
      case NameMatch::None: continue;
      case NameMatch::Min: *result = 0; return kOk;
      case NameMatch::Max: *result = 1; return kOk;
      case NameMatch::Name:
      case NameMatch::Def: return kNotImplemented;
    }
  }
  for (const EnumOption& option : EnumOptions()) {
    const NameMatch match = MatchOptionName(option.name, query, option.indexed);
    if (match == NameMatch::None) continue;
    if (match == NameMatch::Name || match == NameMatch::Def || option.values.empty()) return kNotImplemented;
    const auto [low, high] =
        std::minmax_element(option.values.begin(), option.values.end(),
                            [](const EnumValue& a, const EnumValue& b) { return a.value < b.value; });
    *result = match == NameMatch::Min ? low->value : high->value;
    return kOk;
  }
  return kInvalidArg;
}

bool IsBoolOption(std::string_view name) {
  for (const BoolOption& row : kBoolOptions)
    if (row.indexed ? NameWithDigits(name, row.name, 0) : EqualsIgnoreCase(name, row.name)) return true;
  return false;
}

bool ParseValueName(std::string_view feature, std::string_view text, int32_t* result) {
  if (EqualsIgnoreCase(feature, "PixelFormat")) {
    for (const PixelFormatInfo& format : kPixelFormats) {
      if (EqualsIgnoreCase(text, format.name)) {
        *result = static_cast<int32_t>(format.format);
        return true;
      }
    }
  }
  if (IsBoolOption(feature)) {
    for (const EnumValue& word : kOnOffWords) {
      if (EqualsIgnoreCase(text, word.label)) {
        *result = word.value;
        return true;
      }
    }
  }
  for (const EnumOption& option : EnumOptions()) {
    if (!FeatureNamesOption(feature, option)) continue;
    for (const EnumValue& v : option.values) {
      if (EqualsIgnoreCase(text, v.label)) {
        *result = v.value;
        return true;
      }
    }
  }
  return false;
}

}  // namespace kov::settings
