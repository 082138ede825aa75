// The option table: one row per numeric option code, carrying the setter's name, what
// the code needs of the model and the device, and the form its setting and its reading
// take. One runner serves put_Option and get_Option from the rows; the named features
// (feature_table.h) reach the same rows, so that a code and its name behave alike.
// Rows whose work fits no common form carry a handler of their own.
//
// Threads: the rows are constant data. The runner runs on the caller's thread in a
// shared turn on the handle's settings (device/settings_turn.h), so that a load does
// not replace the store under a setter; the setters lock where their owners say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/model.h"
#include "base/status.h"
#include "settings/device_caps.h"
#include "settings/handle_parts.h"

namespace kov::settings {

// The parts of one handle that a setter works on.
struct OptionContext : HandleParts {
  using HandleParts::HandleParts;
  bool started() const;
  uint64_t deviceCaps() const;
};

// Whether the device's capability word has any bit of `mask`.
inline bool HasDeviceCap(const OptionContext& c, uint64_t mask) { return HasCap(c.deviceCaps(), mask); }

// Option codes by form.
namespace option {
inline constexpr uint32_t kClassMask = 0xFF000000;
inline constexpr uint32_t kIndexMask = 0x00FFFFFF;
inline constexpr uint32_t kBlackLevelInternal = 0x80000015;
}  // namespace option

// How the setting of a code is carried out.
enum class PutForm : uint8_t {
  Invalid,  // no setter: 0x80070057, "invalidarg"
  NotImpl,  // listed as not implemented: 0x80004001, "notimpl"
  Switch,   // a stored on/off byte (the row's switch options)
  Handler,  // the row's own function
  Device,   // a device setting kept beside the device: the row's `device` form
};

// How the reading of a code is carried out.
enum class GetForm : uint8_t {
  Invalid,  // cannot be read: 0x80070057
  Switch,   // the stored switch byte
  Handler,
  Device,  // the value the row's `device` form keeps
};

struct OptionContext;

// A device setting: where its value is kept, its range, its log lines, the device
// operation that takes it and the store key that records it. One runner carries out
// the three ways such a setting reaches the device.
struct DeviceSetting {
  enum Form : uint8_t {
    WhenOpen,   // kept, then sent when the device is open (else 1)
    SentFirst,  // sent, then kept when the device did not fail
    KeptSent,   // kept, then sent whatever the device's state
  };
  enum Key : uint8_t { NoKey, U8Key, U16Key, IntKey };
  Form form = WhenOpen;
  uint32_t mask = 0xFF;  // the bits of the value that are kept and sent
  bool boolean = false;  // (value != 0) is kept
  // The range, or null; `lowInLine` says whether the range line shows the minimum.
  void (*bounds)(const OptionContext&, int64_t* lo, int64_t* hi) = nullptr;
  const char* rangeLine = "%s: out of range, %d, [%d, %d]";
  bool lowInLine = true;
  const char* line = "%s: %d";                // the setter's own line
  const char* sfalseLine = "%s: sfalse, %d";  // the unchanged line
  bool logFirst = false;                      // both lines come before the unchanged test
  const char* inner = nullptr;                // the inner step's name and line
  const char* innerLine = "%s: %hhu";
  uint32_t (*load)(const OptionContext&) = nullptr;
  void (*keep)(OptionContext&, uint32_t) = nullptr;
  Status (*send)(OptionContext&, uint32_t) = nullptr;
  const char* key = nullptr;
  Key keyType = NoKey;
};

// Options of the stored-switch form.
enum SwitchFlags : uint8_t {
  kSwitchSfalse = 0x1,         // the same value again answers 1
  kSwitchRefuseStarted = 0x2,  // 0x8000FFFF while streaming
};

struct OptionRow {
  uint32_t code = 0;             // plain code, class word, or the internal black level
  const char* setter = nullptr;  // the setter's log name ("putTriggerMode")
  // What setting and reading need; a failing need answers 0x80004001 (the setter logs
  // "notimpl"). Null: nothing.
  bool (*putNeeds)(const OptionContext&) = nullptr;
  bool (*getNeeds)(const OptionContext&) = nullptr;
  PutForm put = PutForm::Invalid;
  GetForm get = GetForm::Invalid;
  // Stored switch: the byte and its rules.
  uint8_t& (*field)(OptionContext&) = nullptr;
  uint8_t switchFlags = 0;
  Status (*setHandler)(OptionContext&, int32_t value) = nullptr;
  Status (*getHandler)(OptionContext&, int32_t* out) = nullptr;
  // The indexed classes: the low 24 bits of the code are the index.
  Status (*setIndexed)(OptionContext&, uint32_t index, int32_t value) = nullptr;
  Status (*getIndexed)(OptionContext&, uint32_t index, int32_t* out) = nullptr;
  const DeviceSetting* device = nullptr;
};

// Builders of the rows whose setting and reading are functions of their own.
using OptionNeeds = bool (*)(const OptionContext&);
using OptionSetter = Status (*)(OptionContext&, int32_t);
using OptionGetter = Status (*)(OptionContext&, int32_t*);

constexpr OptionRow HandlerRow(uint32_t code, const char* setter, OptionSetter set, OptionGetter get,
                               OptionNeeds putNeeds = nullptr, OptionNeeds getNeeds = nullptr) {
  return {.code = code,
          .setter = setter,
          .putNeeds = putNeeds,
          .getNeeds = getNeeds,
          .put = PutForm::Handler,
          .get = GetForm::Handler,
          .setHandler = set,
          .getHandler = get};
}
// The same without a reading; an overload, so that no null test of a function
// pointer runs in a constant expression (which instrumented builds refuse).
constexpr OptionRow HandlerRow(uint32_t code, const char* setter, OptionSetter set, std::nullptr_t,
                               OptionNeeds putNeeds = nullptr, OptionNeeds getNeeds = nullptr) {
  return {.code = code,
          .setter = setter,
          .putNeeds = putNeeds,
          .getNeeds = getNeeds,
          .put = PutForm::Handler,
          .get = GetForm::Invalid,
          .setHandler = set,
          .getHandler = nullptr};
}

// A code that only reads: `put` is how setting it answers.
constexpr OptionRow ReadingRow(uint32_t code, PutForm put, OptionGetter get, OptionNeeds needs = nullptr) {
  return {.code = code, .getNeeds = needs, .put = put, .get = GetForm::Handler, .getHandler = get};
}

// The rows, by the groups that define them.
std::span<const OptionRow> StreamOptionRows();     // the setters that restart the stream
std::span<const OptionRow> OutputOptionRows();     // output and processing
std::span<const OptionRow> CameraOptionRows();     // sensor and board features
std::span<const OptionRow> SequencerOptionRows();  // lists, events and heartbeat
std::span<const OptionRow> HandleOptionRows();     // the handle, its buffers, device services
std::span<const OptionRow> PipelineOptionRows();   // carried out by the pipeline front

// The row of a code (plain, class word or internal black level), or null.
const OptionRow* FindOptionRow(uint32_t code);

// The handle's operations.
Status PutOption(device::BaseImpl& handle, uint32_t code, int32_t value);
Status GetOption(device::BaseImpl& handle, uint32_t code, int32_t* value);
Status PutInt(device::BaseImpl& handle, const char* name, int32_t value);
Status GetInt(device::BaseImpl& handle, const char* name, int32_t* value);

// Runs a row's setter or reading with the capability test first.
Status RunPut(const OptionRow& row, OptionContext& ctx, int32_t value);
Status RunGet(const OptionRow& row, OptionContext& ctx, int32_t* out);

// The output-form refusals of the "RGB" setter (bad form, a wide form on an 8-bit model,
// a grey form on a colour sensor), logged as that setter does; 0 when the form is allowed.
Status CheckOutputForm(const OptionContext& ctx, int32_t value);
// Whether the model can give the output form (the same rules, without logging).
bool OutputFormFits(const Model& model, int32_t value);

// Brings the stored settings back after the first open and builds the pipeline object
// for them.
void PostCfg(device::BaseImpl& handle);

// Connects the handle's option operations to this table; once, before any handle.
void InstallOptionTable();

}  // namespace kov::settings
