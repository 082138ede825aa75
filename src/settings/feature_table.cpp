// The runners of the named features: name matching with its index digits, put_Int
// and get_Int over the rows and gates, the IO-control names and the IO value check.
#include "settings/feature_table.h"

#include <cstdio>
#include <string>

#include "base/log.h"
#include "base/text.h"
#include "device/base_impl.h"
#include "settings/device_caps.h"
#include "settings/enum_options.h"
#include "settings/option_names.h"
#include "transport/io_lines.h"

namespace kov::settings {
namespace {

// Resolves a feature name to a table row, an IO code or a limit, and runs the matching option call
// or handler. A name may carry digits as its index; without them an indexed row falls back to a
// selector on the handle or to 0. Writing tries the settable rows first and then the IO names.
// Reading first passes the early rows and the gates, which can answer without a place for the
// value, and then tries rows, IO names and limits in that order. A row with an option code goes to
// PutOption or GetOption, and one without to its own handler.
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The highest IO code that has a name.
constexpr unsigned kLastIoCode = 71;

// The value of a run of decimal digits. A value that does not fit 32 bits sets
// `overflow`, so that a long index is refused instead of wrapping.
bool ParseDigits(std::string_view digits, uint32_t* value, bool* overflow) {
  if (digits.empty()) return false;
  uint64_t v = 0;
  for (char c : digits) {
    if (!IsDigit(c)) return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) {
      *overflow = true;
      // Holding the value at the 32-bit maximum keeps a long run of digits from overflowing the
      // 64-bit sum: the largest next step is 4294967295 * 10 + 9.
      v = 0xFFFFFFFFull;
    }
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

// Whether `query` is `name`, or with `withDigits` `name` followed by digits (whose
// value goes to *index).
bool NameMatches(std::string_view query, const char* name, bool withDigits, uint32_t* index, bool* overflow) {
  // Rows without an alias and IO codes without a name pass null here and simply do not match.
  if (!name) return false;
  const std::string_view n(name);
  // The whole name is tried before the split into name and digits. kNoIndex records that no digits
  // were given, which differs from an explicit index of 0.
  if (EqualsIgnoreCase(query, n)) {
    *index = kNoIndex;
    return true;
  }
  if (!withDigits || query.size() <= n.size() || !EqualsIgnoreCase(query.substr(0, n.size()), n)) return false;
  return ParseDigits(query.substr(n.size()), index, overflow);
}

// The second spelling is a reading's only.
bool RowMatches(const FeatureRow& row, std::string_view query, bool forPut, uint32_t* index, bool* overflow) {
  const bool digits = row.index != FeatureIndex::None;
  return NameMatches(query, row.name, digits, index, overflow) ||
         (!forPut && NameMatches(query, row.alias, digits, index, overflow));
}

// Reads the number stored by the matching selector handler. A row without a selector gets 0.
int32_t SelectorValue(device::BaseImpl& h, FeatureSelector s) {
  switch (s) {
    case FeatureSelector::Line: return h.selectors.line.load();
    case FeatureSelector::Sequencer: return h.selectors.sequencer.load();
    case FeatureSelector::Event: return h.selectors.event.load();
    case FeatureSelector::TimedTrigger: return h.selectors.timedTrigger.load();
    case FeatureSelector::None: break;
  }
  return 0;
}

// The index a row works on: the digits, else the selector or 0.
uint32_t ResolveIndex(device::BaseImpl& h, const FeatureRow& row, uint32_t index) {
  if (index != kNoIndex) return index;
  return row.index == FeatureIndex::Selector ? static_cast<uint32_t>(SelectorValue(h, row.selector)) : 0;
}

// A class code leaves its low bits free for an index. The one exception has class bits but is a
// complete code, so no index may be merged into it.
bool IsClassCode(uint32_t code) { return (code & option::kClassMask) != 0 && code != option::kBlackLevelInternal; }

// The first IO-control name, of a write (even) or read (odd) code, that the query
// names alone or followed by a line number.
bool FindIoName(std::string_view query, bool write, unsigned* code, uint32_t* line, bool* overflow) {
  for (unsigned c = 1; c <= kLastIoCode; ++c) {
    if (((c & 1) == 0) != write) continue;
    if (NameMatches(query, transport::IoCodeName(c), true, line, overflow)) {
      *code = c;
      return true;
    }
  }
  return false;
}

bool GateMatches(const FeatureGate& gate, std::string_view query) {
  switch (gate.test) {
    case GateTest::Exact: return EqualsIgnoreCase(query, gate.name);
    case GateTest::Family: return MatchOptionName(gate.name, query, false) != NameMatch::None;
    case GateTest::FamilyOrIndexed: {
      // The family test comes first, then the name with digits, so that a gate also covers the
      // indexed spellings.
      if (MatchOptionName(gate.name, query, false) != NameMatch::None) return true;
      uint32_t index = 0;
      bool overflow = false;
      return NameMatches(query, gate.name, true, &index, &overflow);
    }
  }
  return false;
}

// The IO name that the query names, read or write, for the IO gate of get_Int.
bool IoGate(OptionContext& ctx, std::string_view query, Status* answer) {
  // Codes of both directions are searched, unlike in FindIoName. True means the question is
  // settled and *answer holds the status; false lets the read go on.
  for (unsigned c = 1; c <= kLastIoCode; ++c) {
    uint32_t line = 0;
    bool overflow = false;
    if (!NameMatches(query, transport::IoCodeName(c), true, &line, &overflow)) continue;
    // Three things must hold: the model has lines, the camera offers the line interface, and the
    // device bits include this code.
    if (ctx.model.info.ioLineCount == 0 || !ctx.cam.IoLines() || !IoCodeServed(ctx.deviceCaps(), c)) {
      *answer = kNotImplemented;
      return true;
    }
    return false;
  }
  return false;
}

// The environment readings need their own device bits whatever gate matched.
bool EnvironmentGate(OptionContext& ctx, std::string_view query) {
  const uint64_t caps = ctx.deviceCaps();
  if (EqualsIgnoreCase(query, "ChamberHumidity") || EqualsIgnoreCase(query, "ChamberTemperature"))
    return HasCap(caps, kCapChamberSensor);
  if (EqualsIgnoreCase(query, "EnvironmentHumidity") || EqualsIgnoreCase(query, "EnvironmentTemperature"))
    return HasCap(caps, kCapEnvironmentSensor);
  return true;
}

Status RunRowGet(device::BaseImpl& handle, OptionContext& ctx, const FeatureRow& row, uint32_t index, int32_t* out) {
  if (row.getCode != 0) {
    if (IsClassCode(row.getCode)) {
      const uint32_t i = ResolveIndex(handle, row, index);
      // The bound is the row's own, since a class may serve fewer entries for reading than its
      // index bits could hold.
      if (i > row.maxReadIndex) return kInvalidArg;
      return GetOption(handle, row.getCode | i, out);
    }
    return GetOption(handle, row.getCode, out);
  }
  return row.get(ctx, ResolveIndex(handle, row, index), out);
}

}  // namespace

// Returns the first row in table order that works in the asked direction and matches. Rows that
// cannot be used that way are skipped, so a later row with the same name can still serve. Without
// an overflow pointer, a too large index shows just as the 32-bit maximum.
const FeatureRow* FindFeature(std::string_view name, bool forPut, uint32_t* index, bool* overflow) {
  bool ignored = false;
  for (const FeatureRow& row : FeatureRows()) {
    if (forPut ? !row.settable() : !row.readable()) continue;
    if (RowMatches(row, name, forPut, index, overflow != nullptr ? overflow : &ignored)) return &row;
  }
  return nullptr;
}

Status PutFeature(device::BaseImpl& handle, const char* name, int32_t value) {
  static constexpr const char* kTag = "put_Int";
  if (!name || !*name) {
    KOV_LOG(Debug, "%s: invalidarg, %s", kTag, name ? name : "");
    return kInvalidArg;
  }
  const std::string_view query(name);
  uint32_t index = kNoIndex;
  bool overflow = false;
  if (const FeatureRow* row = FindFeature(query, true, &index, &overflow)) {
    if (overflow) return kInvalidArg;
    if (row->putCode != 0) {
      // A plain code takes no index, so the option is set directly and a selector has no
      // influence.
      if (!IsClassCode(row->putCode)) return PutOption(handle, row->putCode, value);
      const uint32_t i = ResolveIndex(handle, *row, index);
      // A larger index would spill into the class bits when it is merged below and would address a
      // different option.
      if (i > option::kIndexMask) return kInvalidArg;
      return PutOption(handle, row->putCode | i, value);
    }
    OptionContext ctx(handle);
    return row->put(ctx, ResolveIndex(handle, *row, index), value);
  }
  unsigned code = 0;
  uint32_t line = kNoIndex;
  if (FindIoName(query, true, &code, &line, &overflow)) {
    if (overflow) return kInvalidArg;
    // A name without a line number works on the line chosen by the line selector.
    if (line == kNoIndex) line = static_cast<uint32_t>(handle.selectors.line.load());
    return handle.IoControl(line, code, value, nullptr);
  }
  // Reached when no settable row or IO name matched. It separates a known feature that cannot be
  // written, kNotImplemented, from an unknown name, kInvalidArg.
  for (const FeatureRow& row : FeatureRows()) {
    if (row.readOnly && EqualsIgnoreCase(query, row.name)) {
      KOV_LOG(Debug, "%s: notimpl, %s", kTag, name);
      return kNotImplemented;
    }
  }
  KOV_LOG(Debug, "%s: invalidarg, %s", kTag, name);
  return kInvalidArg;
}

// The order of the checks is part of the behaviour: a caller may pass a null value to ask whether
// a feature is there, and then gets kNotImplemented from a gate, or kPointer if nothing refused.
Status GetFeature(device::BaseImpl& handle, const char* name, int32_t* value) {
  if (!name) return value ? kInvalidArg : kPointer;
  const std::string_view query(name);
  OptionContext ctx(handle);
  if (!query.empty()) {
    // Early answers, some of which take a null pointer.
    for (const FeatureRow& row : FeatureRows()) {
      if (row.early && EqualsIgnoreCase(query, row.name)) return row.get(ctx, 0, value);
    }
    for (const FeatureGate& gate : FeatureGates()) {
      if (!GateMatches(gate, query)) continue;
      // The first matching gate decides and later ones are not looked at. A fixed gate's status is
      // the final answer even when it is kOk; another gate ends the call just when it refuses.
      const Status s = gate.check(ctx);
      if (gate.fixed || s != kOk) return s;
      break;
    }
    if (!EnvironmentGate(ctx, query)) return kNotImplemented;
    if (Status s = kOk; IoGate(ctx, query, &s)) return s;
  }
  // Placed after the gates so that they can answer a null pointer, and before the lookups that
  // write through it.
  if (!value) return kPointer;
  if (query.empty()) return kInvalidArg;
  uint32_t index = kNoIndex;
  bool overflow = false;
  if (const FeatureRow* row = FindFeature(query, false, &index, &overflow)) {
    if (overflow) return kInvalidArg;
    return RunRowGet(handle, ctx, *row, index, value);
  }
  unsigned code = 0;
  uint32_t line = kNoIndex;
  if (FindIoName(query, false, &code, &line, &overflow)) {
    if (overflow) return kInvalidArg;
    if (line == kNoIndex) line = static_cast<uint32_t>(handle.selectors.line.load());
    return handle.IoControl(line, code, 0, value);
  }
  // The last resort is a limit name, such as an option's name followed by "Min" or "Max".
  return FindOptionLimit(query, value);
}

Status IoValueCheck(device::BaseImpl& handle, unsigned line, unsigned code, const char* name, int value) {
  (void)handle;
  // An option with a list of values is checked against that list and its numeric limits are not
  // consulted. A null name in the result means there is no such list.
  const EnumOption& named = FindEnumOption(name);
  if (named.name) {
    if (named.has(value)) return kOk;
    KOV_LOG(Debug, "%s: %s, bad value: %d", "IoNameCheck", name, value);
    return kInvalidArg;
  }
  const std::string base(name);
  int32_t low = 0, high = 0;
  // Both limits must be known for a range check. If either is missing the value is accepted here.
  if (FindOptionLimit(base + "Min", &low) != kOk || FindOptionLimit(base + "Max", &high) != kOk) return kOk;
  if (value < low || value > high) {
    KOV_LOG(Debug, "%s: out of range, line = %u, type = %u(%s), out = %d, range = [%d, %d]", "IoControl", line, code,
            name, value, low, high);
    return kInvalidArg;
  }
  return kOk;
}

}  // namespace kov::settings
