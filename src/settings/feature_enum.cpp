// The values of a named option that the opened camera accepts, with their labels.
#include <string_view>
#include <vector>

#include "base/pixel_format.h"
#include "base/text.h"
#include "device/base_impl.h"
#include "pipeline/pl_base.h"
#include "settings/device_caps.h"
#include "settings/enum_options.h"
#include "settings/feature_table.h"
#include "transport/cam.h"
#include "transport/io_lines.h"

namespace kov::settings {
namespace {

// Collects the entries; the caller's arrays hold the full count, either may be null.
struct Sink {
  // With both pointers null, add() just counts, so one pass through List serves for sizing the
  // arrays and a second one for filling them.
  int32_t* values;
  const char** labels;
  uint32_t n = 0;
  void add(int32_t value, const char* label) {
    // There is no bounds check. n is the next free slot in both arrays, so it must move on even
    // when one of them is null.
    if (values) values[n] = value;
    if (labels) labels[n] = label;
    ++n;
  }
};

// The sample formats wider than 8 bits.
constexpr uint32_t kWideFormats = 0x1FF41E;

bool Flag(const Model& m, unsigned bit) { return (m.info.flag >> bit) & 1; }

// Copies a whole table row, or answers kInvalidArg for a name without one. The labels are pointers
// to the table's constant text and stay valid.
Status All(const char* name, Sink& sink) {
  const EnumOption& option = FindEnumOption(name);
  if (!option.name) return kInvalidArg;
  for (const EnumValue& v : option.values) sink.add(v.value, v.label);
  return kOk;
}

// Every entry of the row, when the camera has the option.
Status AllIf(bool has, const char* name, Sink& sink) { return has ? All(name, sink) : kNotImplemented; }

// Numbers a device list by position: the second entry gets the value 1. The labels go out as bare
// pointers, so they come from KeepText instead of pointing into the list.
Status Labelled(const std::vector<std::string>& list, Sink& sink) {
  if (list.empty()) return kNotImplemented;
  for (size_t i = 0; i < list.size(); ++i) sink.add(static_cast<int32_t>(i), KeepText(list[i]));
  return kOk;
}

// Names whose choices depend on the camera are handled first. What is left falls through to the
// table at the end, so a new special case must stand before that lookup to have an effect.
Status List(device::BaseImpl& handle, std::string_view name, Sink& sink) {
  const Model& m = handle.model();
  pipeline::PlBase& pl = *handle.pl();
  transport::Cam& cam = *handle.cam();
  const uint64_t caps = cam.GetCaps();
  const bool mono = m.has(Capability::Mono);
  const auto is = [&](const char* n) { return EqualsIgnoreCase(name, n); };

  // The label points straight at the record's bytes, so it holds only while that record stays in
  // pl.records unchanged.
  if (is("Preset")) {
    for (size_t i = 0; i < pl.records.size(); ++i)
      sink.add(static_cast<int32_t>(i), reinterpret_cast<const char*>(pl.records[i].data()));
    return kOk;
  }
  if (is("PixelFormat")) {
    // The excluded list is asked for the current resolution, so the answer can change with it.
    // With formats 0, 1 and 5 supported and 5 excluded, the entries are 0 and 1.
    const std::vector<uint8_t> excluded = cam.GetEpfFormat(pl.resolution);
    for (int f = 0; f < kPixelFormatCount; ++f) {
      if (!pl.formatSupported[static_cast<size_t>(f)]) continue;
      bool out = false;
      for (uint8_t e : excluded) out = out || e == f;
      if (!out) sink.add(f, kPixelFormats[static_cast<size_t>(f)].name);
    }
    return kOk;
  }
  if (is("OutputFormat")) {
    // The test against 32 comes first because a shift by 32 or more is undefined on this 32-bit
    // mask. A monochrome camera on a wide format keeps all eight labels. A colour camera on an
    // 8-bit format keeps "RGB24", "RGB32", "Raw" and "Raw2".
    const bool wide = pl.pixelFormat < 32 && ((kWideFormats >> pl.pixelFormat) & 1);
    for (const EnumValue& v : FindEnumOption("OutputFormat").values) {
      const std::string_view l(v.label);
      const bool keep = l == "RGB24" || l == "RGB32" || l == "Raw" || l == "Raw2" ||
                        ((l == "RGB48" || l == "RGB64") && wide) || (l == "Grey8" && mono) ||
                        (l == "Grey16" && mono && wide);
      if (keep) sink.add(v.value, v.label);
    }
    return kOk;
  }
  if (is("Binning")) return Labelled(cam.GetBinning(), sink);
  if (is("BinningMode")) {
    const std::vector<std::string> methods = cam.GetBinningMethod();
    if (methods.empty()) return kNotImplemented;
    // A sizing call gets the number of methods the device reports. The filling loop adds at most
    // one entry for a reported method, so an array of this size is long enough, and the filling
    // call then returns the number really written.
    if (!sink.values && !sink.labels) {
      sink.n = static_cast<uint32_t>(methods.size());
      return kOk;
    }
    for (const EnumValue& v : FindEnumOption("BinningMode").values) {
      bool offered = false;
      for (const std::string& t : methods) offered = offered || EqualsIgnoreCase(t, v.label);
      if (offered) sink.add(v.value, v.label);
    }
    return kOk;
  }
  if (is("ConversionGain")) {
    if (!m.has(Capability::ConversionGain)) return kNotImplemented;
    // Written out by hand because the table row holds two entries with the value 2. The HDR
    // capability wins when a model has both.
    sink.add(0, "LCG");
    sink.add(1, "HCG");
    if (m.has(Capability::ConversionGainHdr))
      sink.add(2, "HDR");
    else if (m.has(Capability::ConversionGainMcg))
      sink.add(2, "MCG");
    return kOk;
  }
  if (is("TriggerMode")) {
    if (!m.has(Capability::TriggerSoftware)) return kNotImplemented;
    const bool external = m.has(Capability::TriggerExternal);
    const bool mixed = external && HasCap(caps, kCapTriggerMix), self = external && m.has(Capability::TriggerSelf);
    for (const EnumValue& v : FindEnumOption("TriggerMode").values) {
      const bool keep =
          v.value <= 1 || (v.value == 2 && mixed) || (v.value == 3 && self) || (v.value == 4 && mixed && self);
      if (keep) sink.add(v.value, v.label);
    }
    return kOk;
  }
  if (is("DeviceScanType")) {
    if (m.scanTypeMax != 0) return All("DeviceScanType", sink);
    // A camera with one scan type lists that type alone. Without model bit 60 the model's default
    // is ignored and 0, "Areascan", is taken.
    const int32_t fixed = Flag(m, 60) ? m.scanTypeDefault : 0;
    for (const EnumValue& v : FindEnumOption("DeviceScanType").values)
      if (v.value == fixed) sink.add(v.value, v.label);
    return kOk;
  }
  if (is("Mode")) return AllIf(m.has(Capability::BinSkip), "Mode", sink);
  if (is("ISP")) return AllIf(m.has(Capability::Isp), "ISP", sink);
  for (const char* n : {"Demosaic", "DemosaicVideo", "DemosaicStill", "ToneMapping"})
    if (is(n)) return AllIf(!mono, n, sink);
  if (is("ResetSeqTimestamp")) return AllIf(HasCap(caps, kCapSeqTimestampReset), "ResetSeqTimestamp", sink);
  if (is("ModeSeqTimestamp")) return AllIf(HasCap(caps, kCapSeqTimestamp), "ModeSeqTimestamp", sink);
  if (is("ReadoutMode")) return AllIf(HasCap(caps, kCapReadoutMode), "ReadoutMode", sink);
  if (is("GigeTimeout"))
    return AllIf(Flag(m, 45) || Flag(m, 46) || Flag(m, 47) || Flag(m, 48) || Flag(m, 61), "GigeTimeout", sink);
  if (is("MechanicalShutter")) return AllIf(HasCap(caps, kCapMechanicalShutter), "MechanicalShutter", sink);
  if (is("OperationMode")) return AllIf(m.operationModeMax != 0, "OperationMode", sink);
  if (is("TDITriggerMode")) return AllIf(m.tdiTriggerModeMax != 0, "TDITriggerMode", sink);
  if (is("Lane")) {
    // The low 16 bits of the upper lane limit give the count, and the entries are the numbers 1 to
    // count. With 4 the values are 1, 2, 3 and 4; label slots are not written, as a lane has no
    // name.
    const uint32_t count = cam.GetLaneRange().second & 0xFFFF;
    if (count == 0) return kNotImplemented;
    for (uint32_t i = 0; i < count; ++i) {
      if (sink.values) sink.values[sink.n] = static_cast<int32_t>(i + 1);
      ++sink.n;
    }
    return kOk;
  }
  const bool ioReady = m.info.ioLineCount != 0 && cam.IoLines() != nullptr;
  if (is("LineSelector")) {
    if (!ioReady) return kNotImplemented;
    // A model may count more lines than the list names; the list ends the answer.
    const EnumOption& lines = FindEnumOption("LineSelector");
    for (size_t i = 0; i < m.info.ioLineCount && i < lines.values.size(); ++i)
      sink.add(lines.values[i].value, lines.values[i].label);
    return kOk;
  }
  const EnumOption& option = FindEnumOption(name);
  if (!option.name) return kInvalidArg;
  // Looks for an IO code of the same name. The first match decides whether the camera serves it; a
  // name that matches no code is not an IO option and gets its whole row.
  for (unsigned code = 1; code <= 71; ++code) {
    const char* io = transport::IoCodeName(code);
    if (!io || !EqualsIgnoreCase(name, io)) continue;
    if (!ioReady) return kNotImplemented;
    if (!IoCodeServed(caps, code)) return kNotImplemented;
    break;
  }
  return All(option.name, sink);
}

}  // namespace

// Call once with both arrays null to learn the size, then again with arrays of that length. The
// null test must come before List, which turns the name into a string_view. On failure *count
// keeps its old contents.
Status EnumNamedValues(device::BaseImpl& handle, const char* name, uint32_t* count, int32_t* values,
                       const char** labels) {
  if (!name || !count) return kPointer;
  Sink sink{values, labels};
  const Status s = List(handle, name, sink);
  if (s == kOk) *count = sink.n;
  return s;
}

}  // namespace kov::settings
