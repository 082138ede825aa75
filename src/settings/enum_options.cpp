/*
 * Keeps the value and label pairs of the enumerated settings as constants and finds a setting's
 * row by name. The rows of kTable point at the arrays above it, and several rows may share one
 * array, so an edit to kDemosaic shows under three names. A lookup walks the table from the front
 * and returns a reference to a static row. A name that isn't there gets kUnknown, whose null name
 * and empty value list tell the caller so. Nothing here changes at run time, so a returned row or
 * label pointer may be kept.
 */
#include "settings/enum_options.h"

#include <array>

#include "base/text.h"

namespace kov::settings {
namespace {

using V = EnumValue;

constexpr V kScanType[] = {{0, "Areascan"}, {1, "Linescan"}};
constexpr V kSensorType[] = {
    {0, "RollingShutterCMOS"}, {1, "GlobalShutterCMOS"}, {2, "ProgressiveCCD"}, {3, "InterlacedCCD"}};
constexpr V kExposureAuto[] = {{0, "Off"}, {1, "Continuous"}, {2, "Once"}};
constexpr V kHz[] = {{0, "60HZ"}, {1, "50HZ"}, {2, "DC"}};
constexpr V kMode[] = {{0, "Bin"}, {1, "Skip"}};
constexpr V kRealTime[] = {{0, "Off"}, {1, "Both"}, {2, "Soft"}};
// A value is not a position in its array: "Disable" is -1 and stands last. Match on the value
// field instead of indexing by it.
constexpr V kIsp[] = {{0, "Auto"}, {1, "Enable"}, {-1, "Disable"}};
constexpr V kRaw[] = {{0, "RGB"}, {1, "Raw"}, {-1, "Raw2"}};
constexpr V kTriggerMode[] = {{0, "Off"}, {1, "Soft"}, {2, "External"}, {3, "Mix"}, {4, "Self"}};
constexpr V kRgb[] = {{0, "RGB24"}, {1, "RGB48"}, {2, "RGB32"}, {3, "Grey8"}, {4, "Grey16"}, {5, "RGB64"}};
// The first six pairs repeat kRgb number for number (3 is "Grey8" in both), and the two raw forms
// sit apart at 256 and 257. A form added to one array needs the same number in the other, or the
// two settings stop agreeing.
constexpr V kOutputFormat[] = {{0, "RGB24"},  {1, "RGB48"}, {2, "RGB32"}, {3, "Grey8"},
                               {4, "Grey16"}, {5, "RGB64"}, {256, "Raw"}, {257, "Raw2"}};
constexpr V kByteOrder[] = {{0, "RGB"}, {1, "BGR"}};
constexpr V kZeroPadding[] = {{0, "High"}, {1, "Low"}};
constexpr V kAePolicy[] = {{0, "ExposureOnly"}, {1, "ExposurePreferred"}, {2, "GainOnly"}, {3, "GainPreferred"}};
constexpr V kDemosaic[] = {{0, "Bilinear"}, {1, "VNG"}, {2, "PPG"}, {3, "AHD"}, {4, "EA"}};
constexpr V kToneMapping[] = {{0, "Off"}, {1, "Polynomial"}, {2, "Logarithmic"}};
constexpr V kThreadPriority[] = {{0, "Normal"}, {1, "AboveNormal"}, {2, "Highest"}, {3, "TimeCritical"}};
// Starts at 1, so has(0) is false for this row.
constexpr V kFlush[] = {{1, "Hard"}, {2, "Soft"}, {3, "Both"}};
// "MCG" and "HDR" share the value: a model has at most one of the two third gains.
constexpr V kConversionGain[] = {{0, "LCG"}, {1, "HCG"}, {2, "MCG"}, {2, "HDR"}};
constexpr V kResetSeqTimestamp[] = {{0, "Seq"}, {1, "Timestamp"}, {2, "Both"}};
constexpr V kModeSeqTimestamp[] = {{0, "Auto"}, {1, "Never"}};
constexpr V kReadoutMode[] = {{0, "IWR"}, {1, "ITR"}};
constexpr V kScanDirection[] = {{0, "Forward"}, {1, "Reverse"}, {2, "Alternate"}};
constexpr V kGigeTimeout[] = {{0, "Auto"}, {1, "Enable"}, {2, "Disable"}};
constexpr V kGps[] = {{0, "NA"}, {1, "Online"}, {-1, "Offline"}};
constexpr V kMechanicalShutter[] = {{0, "Open"}, {1, "Close"}};
constexpr V kShutterTrigger[] = {{0, "PluseTrigger"}, {1, "LevelTrigger"}};
constexpr V kOperationMode[] = {{0, "Area"}, {1, "TDI"}};
constexpr V kTdiTriggerMode[] = {{0, "Normal"}, {1, "Both"}};
// The numbers have gaps: has(3) is true and has(4) is false, so a check of the lowest and highest
// value can't replace the search.
constexpr V kTestPattern[] = {{0, "Off"},
                              {3, "MonochromeDiagonal"},
                              {5, "MonochromeVertical"},
                              {7, "MonochromeHorizontal"},
                              {9, "ChromaticDiagonal"}};
constexpr V kPseudoColor[] = {
    {-1, "Custom"},  {0, "Disable"}, {1, "Spot"},     {2, "Spring"},   {3, "Summer"},    {4, "Autumn"},
    {5, "Winter"},   {6, "Bone"},    {7, "Jet"},      {8, "Rainbow"},  {9, "DeepGreen"}, {10, "Ocean"},
    {11, "Cool"},    {12, "HSV"},    {13, "Pink"},    {14, "Hot"},     {15, "Parula"},   {16, "Magma"},
    {17, "Inferno"}, {18, "Plasma"}, {19, "Viridis"}, {20, "Cividis"}, {21, "Twilight"}, {22, "TwilightShifted"},
    {23, "Turbo"},   {24, "Red"},    {25, "Green"},   {26, "Blue"},    {27, "Spectrum"}};
constexpr V kLineSelector[] = {{0, "Opto-isolated-input"}, {1, "Opto-isolated-output"}, {2, "GPIO0"}, {3, "GPIO1"}};
// Numbered from 1, unlike kLineMode: "Input" is 1 here and 0 there, so a number can't be carried
// from one to the other.
constexpr V kSupportedMode[] = {{1, "Input"}, {2, "Output"}, {3, "Both"}};
constexpr V kLineMode[] = {{0, "Input"}, {1, "Output"}};
constexpr V kLineFormat[] = {{0, "NoConnect"}, {1, "TriState"}, {2, "TTL"},
                             {3, "LVDS"},      {4, "RS422"},    {5, "OptoCoupled"}};
constexpr V kInputActivation[] = {{0, "RisingEdge"}, {1, "FallingEdge"}, {2, "LevelHigh"}, {3, "LevelLow"}};
// The first three numbers agree with kCounterSource, but not with kLineSelector, where "GPIO0" is
// 2 and not 1.
constexpr V kTriggerSource[] = {
    {0, "Opto-isolated-input"}, {1, "GPIO0"}, {2, "GPIO1"}, {3, "Counter"}, {4, "PWM"}, {5, "Software"}};
constexpr V kCounterSource[] = {{0, "Opto-isolated-input"}, {1, "GPIO0"}, {2, "GPIO1"}};
constexpr V kLineSource[] = {{0, "FrameTriggerWait"}, {1, "ExposureActive"}, {2, "Strobe"},
                             {3, "UserOutput"},       {4, "CounterActive"},  {5, "TimerActive"}};
constexpr V kStrobeDelayMode[] = {{0, "pre-delay"}, {1, "delay"}};
constexpr V kUartBaudrate[] = {{0, "9600"}, {1, "19200"}, {2, "38400"}, {3, "57600"}, {4, "115200"}};
constexpr V kUartLineMode[] = {{0, "TX/RX"}, {1, "RX/TX"}};
constexpr V kExpoActiveMode[] = {{0, "SpecifiedLine"}, {1, "CommonExposureTime"}};
constexpr V kInputState[] = {{0, "LowLevel"}, {1, "HighLevel"}};
// These labels are also compared, ignoring case, with the method names the camera reports when the
// choices are listed. A renamed label would drop that method from the list.
constexpr V kBinningMode[] = {{0, "Average"}, {1, "Add"}, {2, "Skip"}};
constexpr V kDfcStatus[] = {{0, "Disable"}, {1, "Enable"}, {2, "Inited"}};

// The indexed rows may be followed by an IO line number in a feature name.
constexpr bool kIndexed = true;

// The size is written out and must match the rows. Too many rows fail to compile, while too few
// leave trailing rows with a null name, which FindEnumOption would then hand to its comparison.
// The spans refer to the namespace-scope arrays above, which live as long as the program.
constexpr std::array<EnumOption, 50> kTable{{
    {"DeviceScanType", false, kScanType},
    {"SensorType", false, kSensorType},
    {"ExposureAuto", false, kExposureAuto},
    {"HZ", false, kHz},
    {"Mode", false, kMode},
    {"RealTime", false, kRealTime},
    {"ISP", false, kIsp},
    {"Raw", false, kRaw},
    {"TriggerMode", false, kTriggerMode},
    {"RGB", false, kRgb},
    {"OutputFormat", false, kOutputFormat},
    {"ByteOrder", false, kByteOrder},
    {"ZeroPadding", false, kZeroPadding},
    {"AEPolicy", false, kAePolicy},
    {"Demosaic", false, kDemosaic},
    {"DemosaicVideo", false, kDemosaic},
    {"DemosaicStill", false, kDemosaic},
    {"ToneMapping", false, kToneMapping},
    {"ThreadPriority", false, kThreadPriority},
    {"Flush", false, kFlush},
    {"ConversionGain", false, kConversionGain},
    {"ResetSeqTimestamp", false, kResetSeqTimestamp},
    {"ModeSeqTimestamp", false, kModeSeqTimestamp},
    {"ReadoutMode", false, kReadoutMode},
    {"ScanDirection", false, kScanDirection},
    {"GigeTimeout", false, kGigeTimeout},
    {"GPS", false, kGps},
    {"MechanicalShutter", false, kMechanicalShutter},
    {"ShutterTrigger", false, kShutterTrigger},
    {"OperationMode", false, kOperationMode},
    {"TDITriggerMode", false, kTdiTriggerMode},
    {"TestPattern", false, kTestPattern},
    {"PseudoColorEnable", false, kPseudoColor},
    {"LineSelector", false, kLineSelector},
    {"SupportedMode", kIndexed, kSupportedMode},
    {"LineMode", kIndexed, kLineMode},
    {"LineFormat", kIndexed, kLineFormat},
    {"InputActivation", kIndexed, kInputActivation},
    {"TriggerSource", kIndexed, kTriggerSource},
    {"CounterSource", kIndexed, kCounterSource},
    {"PWMSource", kIndexed, kCounterSource},
    {"LineSource", kIndexed, kLineSource},
    {"StrobeDelayMode", kIndexed, kStrobeDelayMode},
    {"UARTBaudrate", kIndexed, kUartBaudrate},
    {"UARTLineMode", kIndexed, kUartLineMode},
    {"ExpoActiveMode", kIndexed, kExpoActiveMode},
    {"ExpoEvtActiveMode", kIndexed, kExpoActiveMode},
    {"InputState", kIndexed, kInputState},
    {"BinningMode", false, kBinningMode},
    {"DFCStatus", kIndexed, kDfcStatus},
}};

// Static, so FindEnumOption can return it by reference. Its empty span lets a caller loop over the
// values of an unknown option and simply get no entries.
constexpr EnumOption kUnknown{};

}  // namespace

std::span<const EnumOption> EnumOptions() { return kTable; }

// The name must come without its line number: "linemode" finds the "LineMode" row, while
// "LineMode0" gets the empty row. Callers tell the two results apart by testing the name field for
// null.
const EnumOption& FindEnumOption(std::string_view name) {
  for (const EnumOption& row : kTable)
    if (EqualsIgnoreCase(row.name, name)) return row;
  return kUnknown;
}

}  // namespace kov::settings
