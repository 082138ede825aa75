// The named features: one row per name that put_Int sets or get_Int reads. A row
// reaches the option code whose setter and reading it shares, so that a name and its
// code behave alike, or carries a handler of its own. The readings first pass the
// support gates (one ordered list of names and tests), then the rows; names that no
// row knows go to the IO-control names and last to the published limits.
//
// Threads: the rows and gates are constant data. The runners run on the caller's
// thread and take no lock of their own; the selectors are atomics of the handle.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"
#include "settings/option_table.h"

namespace kov::device {
class BaseImpl;
}

namespace kov::settings {

// How a name may carry an index written after it as decimal digits.
enum class FeatureIndex : uint8_t {
  None,      // the whole name only
  Selector,  // digits optional; without them the row's selector of the handle
  Digits,    // digits optional; without them index 0
  Ignored,   // digits optional and not used (the limits of the sequencer entries)
};

// The handle's selectors that an indexed name without digits uses.
enum class FeatureSelector : uint8_t { None, Line, Sequencer, Event, TimedTrigger };

using FeaturePut = Status (*)(OptionContext&, uint32_t index, int32_t value);
using FeatureGet = Status (*)(OptionContext&, uint32_t index, int32_t* out);

struct FeatureRow {
  const char* name = nullptr;
  const char* alias = nullptr;  // a second spelling that reads the same feature, or null
  FeatureIndex index = FeatureIndex::None;
  FeatureSelector selector = FeatureSelector::None;
  // Setting: the option code whose row runs (indexed classes take the index in their
  // low 24 bits), else the row's own handler; neither: the name cannot be set.
  uint32_t putCode = 0;
  FeaturePut put = nullptr;
  // Set, but answers "not implemented": a reading that cannot be written.
  bool readOnly = false;
  // Read before the support gates, and without a value pointer where the handler allows.
  bool early = false;
  // Reading: the option code whose reading runs, else the row's own handler.
  uint32_t getCode = 0;
  FeatureGet get = nullptr;
  // The highest index a reading takes; above it the answer is 0x80070057.
  uint32_t maxReadIndex = 0xFFFFFF;
  // Short text for the option list: what the row needs or does.
  const char* note = nullptr;

  bool settable() const { return putCode != 0 || put != nullptr; }
  bool readable() const { return getCode != 0 || get != nullptr; }
};

// All rows, in the order the setting side tries them.
std::span<const FeatureRow> FeatureRows();

// The row that `name` names (A to Z folded, index digits as the row allows), or null.
// `index` receives the digits' value, or kNoIndex without digits.
inline constexpr uint32_t kNoIndex = 0xFFFFFFFF;
const FeatureRow* FindFeature(std::string_view name, bool forPut, uint32_t* index, bool* overflow = nullptr);

// A support gate of the reading side, in order: names with their test and the
// condition the camera must meet.
enum class GateTest : uint8_t { Exact, Family, FamilyOrIndexed };
struct FeatureGate {
  const char* name;
  GateTest test;
  // 0: supported. Any other status is the answer; with `fixed` the answer is the
  // function's result whatever it is (probes that read nothing).
  Status (*check)(OptionContext&);
  bool fixed = false;
  const char* note = nullptr;
};
std::span<const FeatureGate> FeatureGates();

// The handle's operations.
Status PutFeature(device::BaseImpl& handle, const char* name, int32_t value);
Status GetFeature(device::BaseImpl& handle, const char* name, int32_t* value);
Status PutStr(device::BaseImpl& handle, const char* name, const char* text);
Status GetStrPtr(device::BaseImpl& handle, const char* name, const char** text);
Status GetStr(device::BaseImpl& handle, const char* name, char* buffer);
// The values of option `name` that the camera accepts: the count, and when given, the
// values and labels (arrays that hold the full count). 0x80004001 when the camera
// lacks the option, 0x80070057 for an unknown name.
Status EnumNamedValues(device::BaseImpl& handle, const char* name, uint32_t* count, int32_t* values,
                       const char** labels);

// A text kept for the life of the process, for labels that callers hold by pointer
// but that the device answers by value.
const char* KeepText(const std::string& text);

// The value check of the writable IO codes: the named values of the store, else the
// published limits of the IO name. 0 or the refusal.
Status IoValueCheck(device::BaseImpl& handle, unsigned line, unsigned code, const char* name, int value);

}  // namespace kov::settings
