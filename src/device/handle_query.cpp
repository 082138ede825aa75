// The interface query, the callback interface, and the version, serial-number, ST4,
// internal and still-resolution interfaces of the handle.
#include <array>
#include <cstring>
#include <functional>
#include <new>

#include "base/log.h"
#include "device/base_impl.h"
#include "device/handle_support.h"
#include "device/option_dispatch.h"
#include "device/settings_turn.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_params.h"
#include "store/implcfg.h"
#include "store/preset_blob.h"
#include "transport/cam.h"

namespace kov::device {
namespace {

// Reads iid.size() elements from id, so a caller must pass a pointer to at least that many bytes.
bool Is(const uint8_t* id, const InterfaceId& iid) { return std::memcmp(id, iid.data(), iid.size()) == 0; }

}  // namespace

// The cast to the exact interface has to happen before the pointer becomes a void*: the handle has
// several bases, and each may sit at its own address inside the object. The cam id and the unknown
// id give the same ICam pointer. No reference is counted here.
Status BaseImpl::QueryInterface(const uint8_t* id, void** out) {
  if (!out) return kPointer;
  *out = nullptr;
  // The result is already null here, so a refusal from this point on leaves the caller with a null
  // pointer.
  if (!id) return kNoInterface;
  if (Is(id, kIidStillImage))
    *out = static_cast<IStillImage*>(this);
  else if (Is(id, kIidSerialNumber))
    *out = static_cast<ISerialNumber*>(this);
  else if (Is(id, kIidInternal))
    *out = static_cast<IInternal*>(this);
  else if (Is(id, kIidPreset))
    *out = static_cast<IPreset*>(this);
  else if (Is(id, kIidUpdate))
    *out = static_cast<IUpdate*>(this);
  else if (Is(id, kIidVersion))
    *out = static_cast<IVersion*>(this);
  else if (Is(id, kIidST4))
    *out = static_cast<IST4*>(this);
  else if (Is(id, kIidCam) || Is(id, kIidUnknown))
    *out = static_cast<ICam*>(this);
  else
    return kNoInterface;
  return kOk;
}

// ---- ImplCallback ----

// The hooks reach the application as the events do: inside a call on this handle, when
// the call's work is done. Each reads its slot when it runs, so that a hook the
// application removed in the meantime is not called.
void BaseImpl::ExpoCallback() {
  // The event is posted whether or not a hook is set, so an application that listens to events
  // alone still hears of the exposure.
  post(kEventExposure);
  if (expoHook_.get()) {
    stream_->callHook([this] {
      if (auto h = expoHook_.get()) h->fn(h->ctx);
    });
  }
}

// Posts no event, unlike the callbacks around it; the hook is the one notice given here, and
// without a hook the two values are dropped.
void BaseImpl::TempTintCallback(int temperature, int tint) {
  if (awbOnce_.get()) {
    stream_->callHook([this, temperature, tint] {
      if (auto h = awbOnce_.get()) h->fn(temperature, tint, h->ctx);
    });
  }
}

void BaseImpl::WhiteBalanceCallback(const int gains[3]) {
  post(kEventWhiteBalance);
  if (awbInit_.get()) {
    // The array belongs to the caller and may be gone when the hook runs, so the three gains
    // travel inside the closure. The pointer that the hook receives is good only until the hook
    // returns.
    stream_->callHook([this, copy = std::array<int, 3>{gains[0], gains[1], gains[2]}] {
      if (auto h = awbInit_.get()) h->fn(copy.data(), h->ctx);
    });
  }
}

void BaseImpl::ChromeCallback() {
  post(kEventChrome);
  if (chromeHook_.get()) {
    stream_->callHook([this] {
      if (auto h = chromeHook_.get()) h->fn(h->ctx);
    });
  }
}

void BaseImpl::BlackBalanceCallback(const uint16_t values[3]) {
  post(kEventBlackBalance);
  if (abbOnce_.get()) {
    // Copied for the same reason as the gains: the closure may outlive the caller's array. The
    // hook must copy what it wants to keep.
    stream_->callHook([this, copy = std::array<uint16_t, 3>{values[0], values[1], values[2]}] {
      if (auto h = abbOnce_.get()) h->fn(copy.data(), h->ctx);
    });
  }
}

void BaseImpl::FfcCallback() { post(kEventFfc); }
void BaseImpl::DfcCallback() { post(kEventDfc); }
void BaseImpl::FpncCallback() { post(kEventFpnc); }

// The context must have been an ImplCallback* when it was turned into a void*. A cast back from
// void* adjusts no address, so a BaseImpl* passed in directly could end up at the wrong base.
void AwbOnceDone(int temperature, int tint, void* ctx) {
  static_cast<ImplCallback*>(ctx)->TempTintCallback(temperature, tint);
}
void AwbInitDone(const int gains[3], void* ctx) { static_cast<ImplCallback*>(ctx)->WhiteBalanceCallback(gains); }
void AbbOnceDone(const unsigned short values[3], void* ctx) {
  static_cast<ImplCallback*>(ctx)->BlackBalanceCallback(values);
}

// ---- IVersion ----

Status BaseImpl::versionQuery(const char* key, char* out) {
  // Tested here because query_Name itself has a use for a null buffer: get_Revision passes one.
  if (!out) return kPointer;
  return query_Name(key, out, 0);
}
Status BaseImpl::get_FwVersion(char* out) { return versionQuery("fwversion", out); }
Status BaseImpl::get_HwVersion(char* out) { return versionQuery("hwversion", out); }
Status BaseImpl::get_ProductionDate(char* out) { return versionQuery("productiondate", out); }
Status BaseImpl::get_FpgaVersion(char* out) { return versionQuery("fpgaversion", out); }
// The revision comes back as the return value of query_Name, not through a buffer, hence the null
// and the 0 in the call; the low 16 bits are kept.
Status BaseImpl::get_Revision(unsigned short* out) {
  if (!out) return kPointer;
  *out = static_cast<unsigned short>(query_Name("revision", nullptr, 0));
  return kOk;
}

// ---- ISerialNumber ----

Status BaseImpl::get_SerialNumber(char* out) {
  if (!out) return kPointer;
  const int32_t length = pl_->serialLength;
  // Zero, negative and oversized lengths are refused. A length equal to the size of the array is
  // refused too, which leaves room for a terminator in a buffer of that same size.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof pl_->serialNumber) return kNotImplemented;
  std::memcpy(out, pl_->serialNumber, static_cast<size_t>(length));
  // The copy above goes by length and brings no terminator. The caller's buffer must hold length +
  // 1 bytes.
  out[length] = '\0';
  return kOk;
}

Status BaseImpl::get_ModelName(char* out) {
  if (!out) return kPointer;
  // A model without a name reads as an empty string; the copy below is then just the terminator.
  const char* name = model_->name() ? model_->name() : "";
  std::memcpy(out, name, std::strlen(name) + 1);
  return kOk;
}

// ---- IST4 ----

Status BaseImpl::ST4PlusGuide(unsigned direction, unsigned duration) {
  // Direction 4 is the one direction accepted with a zero duration. So (4, 0) passes, while (2, 0)
  // and (5, 100) give kInvalidArg. The arguments are judged before CheckOpen, so a bad one is
  // reported as such whatever state the handle is in.
  if (direction > 4 || (direction != 4 && duration == 0)) return kInvalidArg;
  if (const Status s = CheckOpen(); Failed(s)) return s;
  return cam_->bST4Guide(direction, duration);
}

// The answer lies in which status comes back: kOk for a nonzero device state, kFalse for zero.
Status BaseImpl::ST4PlusGuideState() { return cam_->bST4State() != 0 ? kOk : kFalse; }

// ---- IInternal ----

uint32_t BaseImpl::NominalFpsOf(unsigned resolution) {
  // A missing table and a zero figure both read as 25, so the result is never 0 and a caller may
  // divide by it.
  if (!model_->resolutionRows) return 25;
  // An index out of range falls back to row 0 instead of failing; a table that exists must
  // therefore have at least one row.
  if (resolution >= model_->info.previewCount) resolution = 0;
  const uint32_t figure = model_->resolutionRows[resolution].rateFigure;
  return figure == 0 ? 25 : figure;
}

uint32_t BaseImpl::NominalFps() { return NominalFpsOf(pl_->resolution); }

Status BaseImpl::GetHistogramEx(HistogramCallback callback, void* ctx, unsigned mode) {
  if (!started()) return kUnexpected;
  pl_->histogram = {callback, ctx};
  pl_->histogramRequest = static_cast<uint8_t>(mode);
  WithEngine(*pl_, [&](auto& e) {
    // The callback goes in before the request is stored, so that an engine which sees the new
    // request finds the matching callback already in place.
    e.histogramCallback = {callback, ctx};
    e.histogramRequest.store(mode);
    return kOk;
  });
  return kOk;
}

Status BaseImpl::put_ModeTime(int mode, unsigned time) {
  if (!model_->hasAny(Bits({Capability::TriggerSoftware, Capability::TriggerExternal}))) return kNotImplemented;
  const bool triggerMode = cam_->triggerMode() != 0;
  // Two exposure times are kept, and a new one reaches SetExpoTime only when it belongs to the
  // mode in force. With the camera in video mode, put_ModeTime(1, 5000) changes triggerExposure
  // and the stored TriggerModeTime and leaves the current exposure alone.
  if (mode != 0) {
    pl_->triggerExposure = time;
    if (triggerMode) pl_->SetExpoTime(time);
    cfg_->putUint("TriggerModeTime", time);
  } else {
    pl_->videoExposure = time;
    if (!triggerMode) pl_->SetExpoTime(time);
    cfg_->putUint("VideoModeTime", time);
  }
  return kOk;
}

Status BaseImpl::get_ModeTime(int mode, unsigned* time) {
  if (!time) return kPointer;
  if (!model_->hasAny(Bits({Capability::TriggerSoftware, Capability::TriggerExternal}))) return kNotImplemented;
  *time = mode != 0 ? pl_->triggerExposure : pl_->videoExposure;
  return kOk;
}

Status BaseImpl::put_ParamWord(int value) {
  return WithEngine(*pl_, [&](auto& e) {
    // The switches keep the low 8 bits of the value. They are set first because the calls below
    // recompute from the engine's state; a mono model skips the white-balance step.
    e.cfg.switches = static_cast<uint8_t>(value);
    pipeline::CalcLevelLut(e);
    pipeline::UpdateLut(e);
    if (!model_->has(Capability::Mono)) pipeline::PL_ApplyWB(e);
    return kOk;
  });
}

Status BaseImpl::get_ParamWord(unsigned* value) {
  if (!value) return kPointer;
  *value = 0;
  // The zero written above is what the caller gets should WithEngine not run the lambda, since its
  // status is not passed on.
  WithEngine(*pl_, [&](auto& e) {
    *value = e.cfg.switches;
    return kOk;
  });
  return kOk;
}

// ---- IStillImage ----

Status BaseImpl::get_StillResolutionNumber() {
  // The count itself is the return value, so a result of 0 means no still sizes, not merely
  // success.
  return model_->isAccessory() ? 0 : static_cast<Status>(model_->info.stillCount);
}

Status BaseImpl::get_StillResolution(unsigned index, int* width, int* height) {
  return StillResolution(*model_, index, width, height);
}

Status BaseImpl::put_eStillSize(unsigned index) {
  // Checked on the way in because get_StillSize later hands stillIndex_ on as it stands.
  if (index >= model_->info.stillCount) return kInvalidArg;
  stillIndex_ = index;
  return kOk;
}

Status BaseImpl::get_eStillSize(unsigned* index) {
  // A model with no still sizes and no extra ones answers kInvalidArg even for a null pointer, as
  // this test comes first.
  if (model_->info.stillCount == 0 && model_->extraCount == 0) return kInvalidArg;
  if (!index) return kPointer;
  *index = stillIndex_;
  return kOk;
}

Status BaseImpl::put_StillSize(unsigned width, unsigned height) {
  const int index = FindResolution(*model_, width, height);
  if (index < 0) {
    KOV_LOG(Error, "%s: bad, %d x %d", "put_StillSize", static_cast<int>(width), static_cast<int>(height));
    return kInvalidArg;
  }
  // FindResolution is not told that a still size is wanted; put_Size makes the same call. A match
  // may therefore lie past the still sizes: with stillCount 2, a match at index 2 is refused.
  if (static_cast<unsigned>(index) >= model_->info.stillCount) return kInvalidArg;
  stillIndex_ = static_cast<uint32_t>(index);
  return kOk;
}

Status BaseImpl::get_StillSize(int* width, int* height) { return StillResolution(*model_, stillIndex_, width, height); }

// ---- IPreset ----
// The list lives in the pipeline front; capturing and applying a record need the
// settings' setters, which the settings install.

Status BaseImpl::PresetCount() { return static_cast<Status>(pl_->records.size()); }

Status BaseImpl::PresetName(char* name) {
  if (!name) return kPointer;
  // The whole field is copied, so the caller needs sizeof pl_->name bytes however short the text
  // is. The last byte is then zeroed so that a full field still ends.
  std::memcpy(name, pl_->name, sizeof pl_->name);
  name[sizeof pl_->name - 1] = '\0';
  return kOk;
}

Status BaseImpl::PresetGet(unsigned index, void* record) {
  if (!record) return kPointer;
  // An index past the end is no error: the caller gets a zeroed record and kOk. Either way
  // kPresetRecordBytes bytes are written to record.
  if (index < pl_->records.size())
    std::memcpy(record, pl_->records[index].data(), store::kPresetRecordBytes);
  else
    std::memset(record, 0, store::kPresetRecordBytes);
  return kOk;
}

Status BaseImpl::PresetAdd(const char* name) {
  // The table and its entry are tested separately, since a table can be installed with this entry
  // left null.
  const SettingsDispatch* d = InstalledSettingsDispatch();
  return d && d->presetAdd ? d->presetAdd(*this, name) : kNotImplemented;
}

Status BaseImpl::preset_load(unsigned index) {
  const SettingsDispatch* d = InstalledSettingsDispatch();
  return d && d->presetLoad ? d->presetLoad(*this, index) : kNotImplemented;
}

Status BaseImpl::PresetSave(unsigned index) {
  const SettingsDispatch* d = InstalledSettingsDispatch();
  return d && d->presetSave ? d->presetSave(*this, index) : kNotImplemented;
}

Status BaseImpl::PresetSetAll(const void* records, unsigned count) {
  // Null records are accepted with a count of 0; the loop below then does not run, and the call
  // empties the list.
  if (count && !records) return kPointer;
  // The old list goes: no other call may be reading it.
  const SettingsTurn turn(settingsMutex_, SettingsTurn::Whole, Failed(stream_->CheckWrongThread()));
  if (turn.refused()) return kWrongThread;
  store::PresetRecords list;
  try {
    // The new list is built aside, so running out of memory returns with the current records
    // untouched.
    list.resize(count);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  const auto* bytes = static_cast<const uint8_t*>(records);
  for (unsigned i = 0; i < count; ++i) {
    std::memcpy(list[i].data(), bytes + size_t{i} * store::kPresetRecordBytes, store::kPresetRecordBytes);
    // The name field opens the record. Zeroing its last byte keeps a name that fills the field
    // from running on into the data behind it.
    list[i][store::kPresetNameBytes - 1] = 0;
  }
  // After this swap the local list holds the old records, which is what lets a second swap undo
  // the change. It must precede the write, which reads pl_->records. Without a store the list is
  // kept in memory alone and counts as written.
  pl_->records.swap(list);
  const int written = cfg_ ? store::WritePresetBlob(*cfg_, pl_->name, pl_->records) : kOk;
  // A list that the store cannot keep leaves the old one.
  if (written != 0) pl_->records.swap(list);
  return written;
}

// ---- Options and named features: the option table's ----
// The settings install the table's entry points; without them each answers "not
// implemented".

template <class Fn, class... A>
static Status Dispatch(Fn OptionDispatch::*slot, A... args) {
  // The table is looked up at each call, so entries installed later take effect. Arguments are
  // deduced by value, which is why the callers wrap the handle in std::ref: a bare *this would ask
  // for a copy of it.
  const OptionDispatch* d = InstalledOptionDispatch();
  return d && d->*slot ? (d->*slot)(args...) : kNotImplemented;
}

Status BaseImpl::put_Option(unsigned code, int value) {
  return Dispatch(&OptionDispatch::putOption, std::ref(*this), code, value);
}
Status BaseImpl::get_Option(unsigned code, int* value) {
  return Dispatch(&OptionDispatch::getOption, std::ref(*this), code, value);
}
Status BaseImpl::put_Int(const char* name, int value) {
  return Dispatch(&OptionDispatch::putInt, std::ref(*this), name, value);
}
Status BaseImpl::get_Int(const char* name, int* value) {
  return Dispatch(&OptionDispatch::getInt, std::ref(*this), name, value);
}
Status BaseImpl::put_Str(const char* name, const char* value) {
  return Dispatch(&OptionDispatch::putStr, std::ref(*this), name, value);
}
Status BaseImpl::get_Str(const char* name, char* value) {
  return Dispatch(&OptionDispatch::getStr, std::ref(*this), name, value);
}
Status BaseImpl::get_StrPtr(const char* name, const char** value) {
  return Dispatch(&OptionDispatch::getStrPtr, std::ref(*this), name, value);
}
Status BaseImpl::EnumNamedValues(const char* name, unsigned* count, int* values, const char** labels) {
  return Dispatch(&OptionDispatch::enumNamedValues, std::ref(*this), name, count, values, labels);
}
Status BaseImpl::query_Name(const char* key, void* buffer, int length) {
  // Where the settings supply this entry their answer is final, and the device is not asked after
  // a failure. They also receive a null key as it is; the key is tested on the device path alone.
  if (const SettingsDispatch* d = InstalledSettingsDispatch(); d && d->queryName)
    return d->queryName(*this, key, buffer, length);
  if (!key) return kInvalidArg;
  // Without the settings, the device answers what it knows.
  return cam_->bReadPtr(key, buffer, length);
}
Status BaseImpl::set_Name(const char* key, const void* data, int length) {
  // Same order as query_Name: the settings' entry if there is one, otherwise the device.
  if (const SettingsDispatch* d = InstalledSettingsDispatch(); d && d->setName)
    return d->setName(*this, key, data, length);
  if (!key) return kInvalidArg;
  return cam_->bWritePtr(key, data, length);
}
Status BaseImpl::QueryCapability(const char* key) {
  // Has no device path to fall back on, unlike query_Name and set_Name.
  const SettingsDispatch* d = InstalledSettingsDispatch();
  return d && d->queryCapability ? d->queryCapability(*this, key) : kNotImplemented;
}

}  // namespace kov::device
