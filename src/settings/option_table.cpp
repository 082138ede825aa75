// The runner of the option table and the handle's option operations.
#include "settings/option_table.h"
#include "settings/feature_table.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "device/base_impl.h"
#include "device/option_dispatch.h"
#include "device/settings_turn.h"
#include "pipeline/pl_base.h"
#include "settings/preset.h"
#include "store/implcfg.h"
#include "transport/cam.h"

namespace kov::settings {
namespace {

// The classes of indexed codes; any other top byte is no class.
constexpr uint32_t kClasses[] = {0x01000000, 0x02000000, 0x04000000, 0x10000000, 0x20000000, 0x40000000};

// The whole top byte must equal one of the listed words: 0x03000000 is refused although both of
// its bits are classes on their own.
bool IsClass(uint32_t word) { return std::find(std::begin(kClasses), std::end(kClasses), word) != std::end(kClasses); }

// Every row, sorted by code, built once.
const std::vector<const OptionRow*>& RowsByCode() {
  // The list is built on the first call and then only read; the language makes the first build of
  // a function-local static happen once even when threads race for it. It holds pointers into the
  // groups' rows, so those arrays must stay alive and in place.
  static const std::vector<const OptionRow*> rows = [] {
    std::vector<const OptionRow*> all;
    for (auto group : {StreamOptionRows(), OutputOptionRows(), CameraOptionRows(), SequencerOptionRows(),
                       HandleOptionRows(), PipelineOptionRows()})
      for (const OptionRow& r : group) all.push_back(&r);
    // Lookups search by halves and rely on this order. Should two rows share a code, the stable
    // sort keeps the one from the group listed first ahead, and that is the row found.
    std::stable_sort(all.begin(), all.end(), [](const OptionRow* a, const OptionRow* b) { return a->code < b->code; });
    return all;
  }();
  return rows;
}

Status RunSwitch(const OptionRow& row, OptionContext& ctx, int32_t value) {
  // A reference to the stored byte itself, so the assignment below writes the setting. It is
  // called without a null test: every row of the Switch form must supply it.
  uint8_t& field = row.field(ctx);
  const uint8_t next = value != 0 ? 1 : 0;
  // Tested before the streaming refusal, so with both flags set, repeating the current value on a
  // running stream answers kFalse, not kUnexpected.
  if ((row.switchFlags & kSwitchSfalse) && field == next) {
    KOV_LOG(Debug, "%s: sfalse, %d", row.setter, value);
    return kFalse;
  }
  if ((row.switchFlags & kSwitchRefuseStarted) && ctx.started()) {
    KOV_LOG(Debug, "%s: started, unexpected", row.setter);
    return kUnexpected;
  }
  KOV_LOG(Debug, "%s: %d", row.setter, value);
  field = next;
  return kOk;
}

// Writes the value under the setting's store key, narrowed to the width of its key type. Without a
// store or a key it does nothing, and the setting still takes effect.
void Record(OptionContext& ctx, const DeviceSetting& d, uint32_t v) {
  if (!ctx.cfg || !d.key) return;
  switch (d.keyType) {
    case DeviceSetting::U8Key: ctx.cfg->putUchar(d.key, static_cast<uint8_t>(v)); break;
    case DeviceSetting::U16Key: ctx.cfg->putUshort(d.key, static_cast<uint16_t>(v)); break;
    case DeviceSetting::IntKey: ctx.cfg->putInt(d.key, static_cast<int32_t>(v)); break;
    case DeviceSetting::NoKey: break;
  }
}

Status RunDevice(const OptionRow& row, OptionContext& ctx, int32_t value) {
  const DeviceSetting& d = *row.device;
  const char* tag = row.setter;
  // With the boolean form, 5 becomes 1; with the mask 0xFF, 0x105 becomes 0x05. This reduced value
  // is compared, kept, recorded and sent, while the range test and the setter's own lines use the
  // caller's value.
  const uint32_t v = d.boolean ? (value != 0 ? 1u : 0u) : static_cast<uint32_t>(value) & d.mask;
  auto lines = [&] {
    KOV_LOG(Debug, d.line, tag, value);
    if (d.inner) KOV_LOG(Debug, d.innerLine, d.inner, static_cast<int>(v));
  };
  if (d.bounds) {
    int64_t lo = 0, hi = 0;
    d.bounds(ctx, &lo, &hi);
    // The range is tested on the unreduced value: with limits 0 and 255, 300 is refused here,
    // where the mask 0xFF alone would have turned it into 44.
    if (value < lo || value > hi) {
      // The row's format string must match this choice: tag, value, low and high with lowInLine,
      // otherwise tag, value and high only.
      if (d.lowInLine)
        KOV_LOG(Debug, d.rangeLine, tag, value, static_cast<int>(lo), static_cast<int>(hi));
      else
        KOV_LOG(Debug, d.rangeLine, tag, value, static_cast<int>(hi));
      return kInvalidArg;
    }
  }
  if (d.logFirst) lines();
  // Load must answer in the same reduced form as v, or a repeated value would not be recognised as
  // unchanged.
  if (v == d.load(ctx)) {
    KOV_LOG(Debug, d.sfalseLine, tag, value);
    return kFalse;
  }
  if (!d.logFirst) lines();
  // A failed send returns before anything is kept or recorded, so the old value stands and the
  // same request made again is sent again.
  if (d.form == DeviceSetting::SentFirst) {
    const Status s = d.send(ctx, v);
    if (Failed(s)) return s;
    d.keep(ctx, v);
    Record(ctx, d, v);
    return s;
  }
  // The other two forms keep and record first, so the new value stays in place whatever the send
  // answers.
  d.keep(ctx, v);
  Record(ctx, d, v);
  // This kFalse does not mean unchanged: the value has been kept and recorded, but nothing was
  // sent.
  if (d.form == DeviceSetting::WhenOpen && !ctx.pl.DeviceReady()) return kFalse;
  return d.send(ctx, v);
}

}  // namespace

bool OptionContext::started() const { return handle.started(); }
uint64_t OptionContext::deviceCaps() const { return cam.GetCaps(); }

const OptionRow* FindOptionRow(uint32_t code) {
  const auto& rows = RowsByCode();
  // Finds the first row whose code is not below the wanted one; that may be the next higher code
  // or the end, hence the test that follows.
  auto it =
      std::lower_bound(rows.begin(), rows.end(), code, [](const OptionRow* r, uint32_t c) { return r->code < c; });
  return it != rows.end() && (*it)->code == code ? *it : nullptr;
}

Status RunPut(const OptionRow& row, OptionContext& ctx, int32_t value) {
  switch (row.put) {
    case PutForm::Invalid: return kInvalidArg;
    case PutForm::NotImpl: return kNotImplemented;
    default: break;
  }
  // The fixed refusals above come first, so the need is asked, and its refusal logged, only for
  // rows that can be set.
  if (row.putNeeds && !row.putNeeds(ctx)) {
    KOV_LOG(Debug, "%s: notimpl", row.setter);
    return kNotImplemented;
  }
  if (row.put == PutForm::Switch) return RunSwitch(row, ctx, value);
  if (row.put == PutForm::Device && row.device) return RunDevice(row, ctx, value);
  return row.setHandler ? row.setHandler(ctx, value) : kNotImplemented;
}

Status RunGet(const OptionRow& row, OptionContext& ctx, int32_t* out) {
  if (row.get == GetForm::Invalid) return kInvalidArg;
  if (row.getNeeds && !row.getNeeds(ctx)) return kNotImplemented;
  // The pointer is tested after the form and the need, so a code the model lacks answers
  // kNotImplemented even when out is null.
  if (!out) return kPointer;
  if (row.get == GetForm::Switch) {
    *out = row.field(ctx);
    return kOk;
  }
  if (row.get == GetForm::Device && row.device) {
    *out = static_cast<int32_t>(row.device->load(ctx));
    return kOk;
  }
  return row.getHandler ? row.getHandler(ctx, out) : kNotImplemented;
}

Status PutOption(device::BaseImpl& handle, uint32_t code, int32_t value) {
  const device::SettingsTurn turn(handle.settingsMutex(), device::SettingsTurn::Shared);
  static constexpr const char* kTag = "put_Option";
  OptionContext ctx(handle);
  const uint32_t cls = code & option::kClassMask;
  // The internal black level has a nonzero top byte but is a plain code; without this exception it
  // would be taken for an unknown class and refused.
  if (code != option::kBlackLevelInternal && cls != 0) {
    // The code 0x02000005 splits into the class word 0x02000000, which finds the row, and the
    // index 5, which goes to its handler.
    const OptionRow* row = IsClass(cls) ? FindOptionRow(cls) : nullptr;
    if (!row || row->put == PutForm::Invalid) {
      KOV_LOG(Debug, "%s: invalidarg, %u", kTag, cls);
      return kInvalidArg;
    }
    if (row->put != PutForm::Handler || !row->setIndexed) return kNotImplemented;
    // Indexed setters do not pass through RunPut, so the need is tested here as well.
    if (row->putNeeds && !row->putNeeds(ctx)) {
      KOV_LOG(Debug, "%s: notimpl", row->setter);
      return kNotImplemented;
    }
    return row->setIndexed(ctx, code & option::kIndexMask, value);
  }
  const OptionRow* row = FindOptionRow(code);
  if (!row || row->put == PutForm::Invalid) {
    KOV_LOG(Debug, "%s: invalidarg, %u", kTag, code);
    return kInvalidArg;
  }
  if (row->put == PutForm::NotImpl) {
    KOV_LOG(Debug, "%s: notimpl, %u", kTag, code);
    return kNotImplemented;
  }
  return RunPut(*row, ctx, value);
}

Status GetOption(device::BaseImpl& handle, uint32_t code, int32_t* value) {
  const device::SettingsTurn turn(handle.settingsMutex(), device::SettingsTurn::Shared);
  OptionContext ctx(handle);
  const uint32_t cls = code & option::kClassMask;
  if (code != option::kBlackLevelInternal && cls != 0) {
    const OptionRow* row = IsClass(cls) ? FindOptionRow(cls) : nullptr;
    if (!row || row->get == GetForm::Invalid) return kInvalidArg;
    if (row->get != GetForm::Handler || !row->getIndexed) return kNotImplemented;
    if (row->getNeeds && !row->getNeeds(ctx)) return kNotImplemented;
    if (!value) return kPointer;
    return row->getIndexed(ctx, code & option::kIndexMask, value);
  }
  const OptionRow* row = FindOptionRow(code);
  // Only a missing row is handled here; RunGet itself refuses a row that cannot be read.
  if (!row) return kInvalidArg;
  return RunGet(*row, ctx, value);
}

// Named features run through the feature table, which reaches the same rows.
Status PutInt(device::BaseImpl& handle, const char* name, int32_t value) {
  // The preset list's edits take the whole turn themselves; a shared one held here
  // would stand in for it.
  Status preset = kOk;
  if (PresetFeature(handle, name, value, &preset)) return preset;
  const device::SettingsTurn turn(handle.settingsMutex(), device::SettingsTurn::Shared);
  return PutFeature(handle, name, value);
}

Status GetInt(device::BaseImpl& handle, const char* name, int32_t* value) {
  const device::SettingsTurn turn(handle.settingsMutex(), device::SettingsTurn::Shared);
  return GetFeature(handle, name, value);
}

void InstallOptionTable() {
  // Static because its address is handed over below and must stay valid after this function
  // returns.
  static const device::OptionDispatch table{
      .putOption = [](device::BaseImpl& h, unsigned code, int value) { return PutOption(h, code, value); },
      .getOption = [](device::BaseImpl& h, unsigned code, int* value) { return GetOption(h, code, value); },
      .putInt = [](device::BaseImpl& h, const char* name, int value) { return PutInt(h, name, value); },
      .getInt = [](device::BaseImpl& h, const char* name, int* value) { return GetInt(h, name, value); },
      .putStr = [](device::BaseImpl& h, const char* name, const char* text) { return PutStr(h, name, text); },
      .getStr = [](device::BaseImpl& h, const char* name, char* buffer) { return GetStr(h, name, buffer); },
      .getStrPtr = [](device::BaseImpl& h, const char* name, const char** text) { return GetStrPtr(h, name, text); },
      .enumNamedValues = [](device::BaseImpl& h, const char* name, unsigned* count, int* values,
                            const char** labels) { return EnumNamedValues(h, name, count, values, labels); },
      .postCfg =
          [](device::BaseImpl& h) {
            // The check holds a reference to the handle that stores it, so it must not be copied
            // out and used after that handle is gone. It is set before PostCfg runs.
            h.ioValueCheck = [&h](unsigned line, unsigned code, const char* name, int value) {
              return IoValueCheck(h, line, code, name, value);
            };
            PostCfg(h);
          },
  };
  device::InstallOptionDispatch(&table);
}

}  // namespace kov::settings
