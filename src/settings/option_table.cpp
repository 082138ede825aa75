// The runner of the option table and the handle's option operations.
#include "settings/option_table.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "device/base_impl.h"
#include "device/option_dispatch.h"
#include "pipeline/pl_base.h"
#include "store/implcfg.h"
#include "transport/cam.h"

namespace kov::settings {
namespace {

// The classes of indexed codes; any other top byte is no class.
constexpr uint32_t kClasses[] = {0x01000000, 0x02000000, 0x04000000, 0x10000000, 0x20000000, 0x40000000};

bool IsClass(uint32_t word) { return std::find(std::begin(kClasses), std::end(kClasses), word) != std::end(kClasses); }

// Every row, sorted by code, built once.
const std::vector<const OptionRow*>& RowsByCode() {
  static const std::vector<const OptionRow*> rows = [] {
    std::vector<const OptionRow*> all;
    for (auto group : {StreamOptionRows(), OutputOptionRows(), OtherOptionRows()})
      for (const OptionRow& r : group) all.push_back(&r);
    std::stable_sort(all.begin(), all.end(), [](const OptionRow* a, const OptionRow* b) { return a->code < b->code; });
    return all;
  }();
  return rows;
}

// Same length and the same bytes once A to Z are folded to a to z.
bool SameName(const char* a, const char* b) {
  const size_t n = std::strlen(a);
  if (n != std::strlen(b)) return false;
  for (size_t i = 0; i < n; ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

Status RunSwitch(const OptionRow& row, OptionContext& ctx, int32_t value) {
  uint8_t& field = row.field(ctx);
  const uint8_t next = value != 0 ? 1 : 0;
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

}  // namespace

OptionContext::OptionContext(device::BaseImpl& h)
    : handle(h), pl(*h.pl()), cam(*h.cam()), model(h.model()), cfg(h.cfg()) {}

bool OptionContext::started() const { return handle.started(); }
uint64_t OptionContext::deviceCaps() const { return cam.GetCaps(); }

const OptionRow* FindOptionRow(uint32_t code) {
  const auto& rows = RowsByCode();
  auto it =
      std::lower_bound(rows.begin(), rows.end(), code, [](const OptionRow* r, uint32_t c) { return r->code < c; });
  return it != rows.end() && (*it)->code == code ? *it : nullptr;
}

const OptionRow* FindOptionRowByName(const char* name) {
  if (!name) return nullptr;
  for (const OptionRow* r : RowsByCode())
    if (r->name && SameName(r->name, name)) return r;
  return nullptr;
}

Status RunPut(const OptionRow& row, OptionContext& ctx, int32_t value) {
  switch (row.put) {
    case PutForm::Invalid: return kInvalidArg;
    case PutForm::NotImpl:
    case PutForm::Pending: return kNotImplemented;
    default: break;
  }
  if (row.putNeeds && !row.putNeeds(ctx)) {
    KOV_LOG(Debug, "%s: notimpl", row.setter);
    return kNotImplemented;
  }
  if (row.put == PutForm::Switch) return RunSwitch(row, ctx, value);
  return row.setHandler ? row.setHandler(ctx, value) : kNotImplemented;
}

Status RunGet(const OptionRow& row, OptionContext& ctx, int32_t* out) {
  if (row.get == GetForm::Invalid) return kInvalidArg;
  if (row.get == GetForm::Pending) return kNotImplemented;
  if (row.getNeeds && !row.getNeeds(ctx)) return kNotImplemented;
  if (!out) return kPointer;
  if (row.get == GetForm::Switch) {
    *out = row.field(ctx);
    return kOk;
  }
  return row.getHandler ? row.getHandler(ctx, out) : kNotImplemented;
}

Status PutOption(device::BaseImpl& handle, uint32_t code, int32_t value) {
  static constexpr const char* kTag = "put_Option";
  OptionContext ctx(handle);
  const uint32_t cls = code & option::kClassMask;
  if (code != option::kBlackLevelInternal && cls != 0) {
    const OptionRow* row = IsClass(cls) ? FindOptionRow(cls) : nullptr;
    if (!row || row->put == PutForm::Invalid) {
      KOV_LOG(Debug, "%s: invalidarg, %u", kTag, cls);
      return kInvalidArg;
    }
    if (row->put != PutForm::Handler || !row->setIndexed) return kNotImplemented;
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
  if (!row) return kInvalidArg;
  return RunGet(*row, ctx, value);
}

// Named features reach the rows' setters and readings. Names that no row carries are
// not connected yet.
Status PutInt(device::BaseImpl& handle, const char* name, int32_t value) {
  if (!name || !*name) {
    KOV_LOG(Debug, "%s: invalidarg, %s", "put_Int", name ? name : "");
    return kInvalidArg;
  }
  const OptionRow* row = FindOptionRowByName(name);
  if (!row) return kNotImplemented;
  OptionContext ctx(handle);
  return RunPut(*row, ctx, value);
}

Status GetInt(device::BaseImpl& handle, const char* name, int32_t* value) {
  if (!name || !*name) return kInvalidArg;
  const OptionRow* row = FindOptionRowByName(name);
  if (!row) return kNotImplemented;
  OptionContext ctx(handle);
  return RunGet(*row, ctx, value);
}

void InstallOptionTable() {
  static const device::OptionDispatch table{
      .putOption = [](device::BaseImpl& h, unsigned code, int value) { return PutOption(h, code, value); },
      .getOption = [](device::BaseImpl& h, unsigned code, int* value) { return GetOption(h, code, value); },
      .putInt = [](device::BaseImpl& h, const char* name, int value) { return PutInt(h, name, value); },
      .getInt = [](device::BaseImpl& h, const char* name, int* value) { return GetInt(h, name, value); },
      .postCfg = [](device::BaseImpl& h) { PostCfg(h); },
  };
  device::InstallOptionDispatch(&table);
}

}  // namespace kov::settings
