// The named features as text: put_Str takes a command argument or a value word,
// get_StrPtr and get_Str give a property or the label of a current value.
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/pixel_format.h"
#include "base/text.h"
#include "device/base_impl.h"
#include "pipeline/pl_base.h"
#include "settings/enum_options.h"
#include "settings/feature_table.h"
#include "settings/option_names.h"
#include "settings/preset.h"
#include "transport/cam.h"

namespace kov::settings {
namespace {

// Translates between text and the integer features: a written text is tried as a command first and
// as the label of a value last, and a read text is found as a property first and as a label last.
// Both directions end in the integer path, PutFeature or GetFeature, so its gates and status codes
// apply here too. GetStr serves names that need a caller's buffer and hands the rest to GetStrPtr,
// copying what comes back. Texts built at run time go through KeepText, so that a returned pointer
// outlives the list it came from.
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// `query` is `name` followed by zero or more digits; *index is their value (0 without),
// and a value past 32 bits sets *overflow.
bool Indexed(std::string_view query, std::string_view name, uint32_t* index, bool* overflow) {
  if (query.size() < name.size() || !EqualsIgnoreCase(query.substr(0, name.size()), name)) return false;
  uint64_t v = 0;
  for (char c : query.substr(name.size())) {
    // One character that is not a digit rejects the query, which is how "BinningMode" fails to
    // match "Binning".
    if (!IsDigit(c)) return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) *overflow = true;
  }
  *index = *overflow ? 0xFFFFFFFF : static_cast<uint32_t>(v);
  return true;
}

// Slot names need a model that is a filter wheel device itself, not just a camera with the wheel
// capability.
bool FilterWheelKind(const Model& m) { return m.hidDevice && m.has(Capability::FilterWheel); }

// Calibration files: name, log tag (imports only) and the pipeline's operation.
struct CalibCommand {
  const char* name;
  const char* tag;
  // A pointer to a pipeline method that takes the command's text, so that imports and exports run
  // through the same call in PutStr.
  Status (pipeline::PlBase::*run)(const char*);
};
constexpr CalibCommand kCalibCommands[] = {
    {"DFCImport", "DfcImport", &pipeline::PlBase::DfcImportDfc},
    {"DFCExport", nullptr, &pipeline::PlBase::DfcExportFile},
    {"FFCImport", "FfcImport", &pipeline::PlBase::FfcImportFfc},
    {"FFCExport", nullptr, &pipeline::PlBase::FfcExportFile},
    {"FPNCImport", "FpncImport", &pipeline::PlBase::FpncImportFpnc},
    {"FPNCExport", nullptr, &pipeline::PlBase::FpncExportFile},
};

}  // namespace

// Each distinct text is kept once; the set never shrinks, and its nodes never move.
const char* KeepText(const std::string& text) {
  // The set is shared by all handles, so the insert needs the lock. Inserting a text that is
  // already there yields the existing node, and repeated reads of one label return the same
  // pointer.
  static std::mutex lock;
  static std::set<std::string> kept;
  std::lock_guard guard(lock);
  return kept.insert(text).first->c_str();
}

// The order of the steps decides the meaning of a text: slot names, presets and calibration files
// take it as it stands, and what is left must be a value word that can be turned into a number.
Status PutStr(device::BaseImpl& handle, const char* name, const char* text) {
  if (!name || !text) return kInvalidArg;
  const std::string_view query(name);
  uint32_t slot = 0;
  bool overflow = false;
  if (Indexed(query, "FilterWheelSlotName", &slot, &overflow)) {
    if (!FilterWheelKind(handle.model())) return kNotImplemented;
    // Slots run from 0 to 15, and a name without digits means slot 0. "FilterWheelSlotName16" is
    // refused.
    if (overflow || slot > 15) return kInvalidArg;
    return handle.cam()->bWritePtr("slotname", text, static_cast<int32_t>(slot));
  }
  Status status = kOk;
  // The factory settings take no argument, so an empty text is fine there.
  if (EqualsIgnoreCase(query, "Factory")) return PresetCommand(handle, name, text, &status) ? status : kNotImplemented;
  // This follows the slot names and the factory command, so an empty text can still reach those
  // two.
  if (!*text) return kNotImplemented;
  if (PresetCommand(handle, name, text, &status)) return status;
  for (const CalibCommand& command : kCalibCommands) {
    if (!EqualsIgnoreCase(query, command.name)) continue;
    if (command.tag) KOV_LOG(Debug, "%s: %s", command.tag, text);
    return (handle.pl()->*command.run)(text);
  }
  int32_t number = 0;
  // ParseValueName looks the word up for this feature, and PutFeature then applies the number with
  // its usual checks.
  if (ParseValueName(query, text, &number)) return PutFeature(handle, name, number);
  KOV_LOG(Debug, "%s: bad value, %s, %s", "put_Str", name, text);
  return kInvalidArg;
}

Status GetStrPtr(device::BaseImpl& handle, const char* name, const char** text) {
  if (!name) return kInvalidArg;
  const std::string_view query(name);
  const Model& model = handle.model();
  // Only the binning names may be asked with no place for the answer, to test them.
  uint32_t index = 0;
  bool overflow = false;
  // The two names share one path and differ in the list they read. No digits means entry 0, so
  // "Binning" gives the first label and "Binning2" the third.
  for (const bool method : {false, true}) {
    if (!Indexed(query, method ? "BinningMode" : "Binning", &index, &overflow)) continue;
    // "BinningMode" also begins with "Binning": only digits may follow the name.
    const std::vector<std::string> list = method ? handle.cam()->GetBinningMethod() : handle.cam()->GetBinning();
    if (list.empty()) return kNotImplemented;
    if (overflow || index >= list.size()) return kInvalidArg;
    // With no place for the answer the call still reports whether the entry exists.
    if (!text) return kOk;
    *text = KeepText(list[index]);
    return kOk;
  }
  if (!text) return kPointer;
  if (EqualsIgnoreCase(query, "ClsName")) {
    *text = model.modelCode;
    return kOk;
  }
  if (EqualsIgnoreCase(query, "DeviceID")) {
    // The serial number is returned as a pointer into the pipeline object, not a kept copy, so it
    // is tied to that object's lifetime.
    const pipeline::PlBase& pl = *handle.pl();
    *text = pl.serialLength < 1 ? nullptr : pl.serialNumber;
    return pl.serialLength < 1 ? kNotImplemented : kOk;
  }
  if (EqualsIgnoreCase(query, "SensorType")) {
    // The capabilities are tested in order and the first one present decides. The Derived36 test
    // matters just within the first group.
    const char* label = model.has(Capability::SensorExposure0)
                            ? (model.has(Capability::Derived36) ? "GlobalShutterCMOS" : "RollingShutterCMOS")
                        : model.has(Capability::SensorExposure1) ? "ProgressiveCCD"
                        : model.has(Capability::SensorExposure2) ? "InterlacedCCD"
                                                                 : nullptr;
    if (!label) return kNotImplemented;
    *text = label;
    return kOk;
  }
  int32_t value = 0;
  // From here on the text is the label of the feature's current value, so a failed read ends the
  // call with its own status.
  if (const Status s = GetFeature(handle, name, &value); Failed(s)) return s;
  // The value 2 has two meanings depending on the model, so it is answered before the general
  // label table is searched.
  if (value == 2 && EqualsIgnoreCase(query, "ConversionGain")) {
    *text = model.has(Capability::ConversionGainHdr) ? "HDR" : "MCG";
    return kOk;
  }
  if (EqualsIgnoreCase(query, "PixelFormat")) {
    // The value is used as an index into the format table, so the bounds have to be tested first.
    if (value < 0 || value > 20) return kInvalidArg;
    *text = kPixelFormats[value].name;
    return kOk;
  }
  if (IsBoolOption(query)) {
    *text = value != 0 ? "On" : "Off";
    return kOk;
  }
  for (const EnumOption& option : EnumOptions()) {
    uint32_t ignored = 0;
    bool far = false;
    // An indexed option also matches its name followed by digits. The index plays no part here
    // because GetFeature has already used it to read the value.
    const bool named =
        EqualsIgnoreCase(query, option.name) || (option.indexed && Indexed(query, option.name, &ignored, &far));
    if (!named) continue;
    // If the matching option lists no label for the value, the search goes on and ends in
    // kInvalidArg.
    for (const EnumValue& v : option.values) {
      if (v.value == value) {
        *text = v.label;
        return kOk;
      }
    }
  }
  return kInvalidArg;
}

Status GetStr(device::BaseImpl& handle, const char* name, char* buffer) {
  if (!name) return kInvalidArg;
  const std::string_view query(name);
  static constexpr struct {
    const char* name;
    const char* key;
  } kVersions[] = {{"FPGAVersion", "fpgaversion"},
                   {"FirmwareVersion", "fwversion"},
                   {"HardwareVersion", "hwversion"},
                   {"ProductionDate", "productiondate"},
                   {"MCUVersion", "mcuversion"}};
  // Tested after the name and before the first use, so a null name with a null buffer gives
  // kInvalidArg.
  if (!buffer) return kPointer;
  for (const auto& v : kVersions)
    if (EqualsIgnoreCase(query, v.name)) return handle.query_Name(v.key, buffer, 0);
  if (EqualsIgnoreCase(query, "DeviceModelName")) {
    // At most 64 bytes are written, so the caller's buffer must have that much room. A model
    // without a name gives an empty text.
    CopyTruncated(buffer, 64, handle.model().name() ? handle.model().name() : "");
    return kOk;
  }
  uint32_t slot = 0;
  bool overflow = false;
  if (Indexed(query, "FilterWheelSlotName", &slot, &overflow)) {
    if (!FilterWheelKind(handle.model())) return kNotImplemented;
    if (overflow || slot > 15) return kInvalidArg;
    return handle.cam()->bReadPtr("slotname", buffer, static_cast<int32_t>(slot));
  }
  const char* text = nullptr;
  // The names not handled above share the lookup of GetStrPtr, and its status is passed on,
  // including a failure that leaves the text null.
  const Status s = GetStrPtr(handle, name, &text);
  if (Failed(s) || !text) return s;
  std::memcpy(buffer, text, std::strlen(text) + 1);
  return s;
}

}  // namespace kov::settings
