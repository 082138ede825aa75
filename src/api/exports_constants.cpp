// Exports that answer from constant data: product texts, defaults, the enumerated
// options, lenses, device-id parsing, pixel formats and models; and the interfaces
// that this build does not contain.
#include <mutex>
#include <string>

#include "api/device_id.h"
#include "api/export_frame.h"
#include "api/model_table.h"
#include "api/printable.h"
#include "autofocus/lens_table.h"
#include "base/pixel_format.h"
#include "settings/enum_options.h"

using namespace kov;

namespace {

constexpr char kProductName[] = "Kovalinder";
constexpr char kCompany[] = "Quelm";
constexpr int kAutoFocusStep = 5;
// Default auto-exposure limits: microseconds and gain in percent.
constexpr unsigned kDefaultAeTime = 350000;
constexpr unsigned short kDefaultAeGain = 500;

// The application's name; nothing in the library reads it.
std::mutex gAppNameLock;
std::string gAppName;

// The model table row that answers a USB id pair: vendor 0x0547 with any listed
// product id, or the boot loader's pair.
const KovalinderModel* ModelOfIds(unsigned short vid, unsigned short pid) {
  if (vid == 0 || pid == 0) return nullptr;
  const ModelRow* row = ModelTable::Instance().findByIds(vid, pid);
  return row != nullptr ? &row->model.info : nullptr;
}

// The frame of the transport interfaces that this build lacks.
Status Absent() { return kNotImplemented; }

}  // namespace

extern "C" {

KOVALINDER_API void DllAppName(const char* name) {
  api::Guarded([&] {
    const std::lock_guard lock{gAppNameLock};
    if (name != nullptr && *name != '\0')
      gAppName.assign(name);
    else
      std::string{}.swap(gAppName);  // frees the kept copy
  });
}

KOVALINDER_API const char* DllCamName(void) { return kProductName; }
KOVALINDER_API const char* DllMmgrName(void) { return kProductName; }
KOVALINDER_API const char* DllCompany(void) { return kCompany; }
KOVALINDER_API const char* DllPrefix(void) { return kProductName; }
KOVALINDER_API int DllAfStep(void) { return kAutoFocusStep; }

KOVALINDER_API KovalinderStatus DllGetDefAE(unsigned* time, unsigned short* gain) {
  return api::Export([&] {
    if (time != nullptr) *time = kDefaultAeTime;
    if (gain != nullptr) *gain = kDefaultAeGain;
    return kOk;
  });
}

KOVALINDER_API KovalinderStatus DllGetEnum(const char* name, unsigned index, int* value, const char** label) {
  return api::Guarded([&] {
    if (name == nullptr || *name == '\0' || value == nullptr || label == nullptr) return kInvalidArg;
    const settings::EnumOption& option = settings::FindEnumOption(name);
    if (option.name == nullptr || index >= option.values.size()) return kInvalidArg;
    *value = option.values[index].value;
    *label = option.values[index].label;
    return kOk;
  });
}

KOVALINDER_API const char* DllLensName(unsigned id) {
  return api::Export([&]() -> const char* {
    const autofocus::LensEntry* lens = autofocus::FindLens(id);
    return lens != nullptr ? lens->name : nullptr;
  });
}

KOVALINDER_API int DllParseToPidVid(const char* id, unsigned short* vid, unsigned short* pid) {
  return api::Guarded([&] {
    if (id == nullptr || vid == nullptr || pid == nullptr) return 0;
    const auto ids = api::ParseUsbIds(id);
    if (!ids) return 0;
    *vid = ids->vid;
    *pid = ids->pid;
    return 1;
  });
}

// Kept for older applications: no id is ever reported as free or busy.
KOVALINDER_API KovalinderStatus DllIsBusy(const char* id) {
  return api::Export([&] {
    if (id == nullptr || *id == '\0') return kInvalidArg;
    (void)api::NormalizeCamId(id);
    return kInvalidArg;
  });
}

KOVALINDER_API const char* Kovalinder_get_PixelFormatName(int format) {
  return api::Export([&]() -> const char* {
    const PixelFormatInfo* info = FindPixelFormat(format);
    return info != nullptr ? info->name : nullptr;
  });
}

KOVALINDER_API unsigned Kovalinder_get_PixelFormatBitdepth(int format) {
  return api::Export([&]() -> unsigned {
    const PixelFormatInfo* info = FindPixelFormat(format);
    return info != nullptr ? info->bits : 0;
  });
}

KOVALINDER_API const KovalinderModel* Kovalinder_get_Model(unsigned short vid, unsigned short pid) {
  return api::Export([&] { return ModelOfIds(vid, pid); });
}

KOVALINDER_API const KovalinderModel** Kovalinder_all_Model(void) {
  return api::Export([] { return ModelTable::Instance().list(); });
}

// Transports that this build does not contain.

KOVALINDER_API KovalinderStatus Kovalinder_GigeEnable(KovalinderCallback callback, void* ctx) {
  return api::Export([&] {
    KOV_LOG(Debug, "%s: %p, %p, %s", "Api_GigeEnableV2", reinterpret_cast<void*>(callback), ctx,
            api::Printable(nullptr));
    return Absent();
  });
}
KOVALINDER_API KovalinderStatus DllGigeEnable(KovalinderCallback callback, void* ctx) {
  return Kovalinder_GigeEnable(callback, ctx);
}
KOVALINDER_API KovalinderStatus Kovalinder_GigeEnableV2(KovalinderCallback callback, void* ctx, const char* text) {
  return api::Export([&] {
    KOV_LOG(Debug, "%s: %p, %p, %s", "Api_GigeEnableV2", reinterpret_cast<void*>(callback), ctx, api::Printable(text));
    return Absent();
  });
}

KOVALINDER_API KovalinderStatus Kovalinder_PciEnable(KovalinderCallback callback, void* ctx) {
  return api::Export([&] {
    KOV_LOG(Debug, "%s: %p, %p", "Api_PciEnable", reinterpret_cast<void*>(callback), ctx);
    return Absent();
  });
}
KOVALINDER_API KovalinderStatus DllInitPci(KovalinderCallback callback, void* ctx) {
  return Kovalinder_PciEnable(callback, ctx);
}

KOVALINDER_API KovalinderStatus Kovalinder_CtiEnable(KovalinderCallback callback, void* ctx, void* extra) {
  return api::Export([&] {
    KOV_LOG(Debug, "%s: %p, %p, %p", "Api_CtiEnable", reinterpret_cast<void*>(callback), ctx, extra);
    return Absent();
  });
}
KOVALINDER_API KovalinderStatus DllInitCti(KovalinderCallback callback, void* ctx, void* extra) {
  return Kovalinder_CtiEnable(callback, ctx, extra);
}

KOVALINDER_API KovalinderStatus DllGigeWriteId(void) { return api::Export(Absent); }
KOVALINDER_API KovalinderStatus DllGigeReadId(void) { return api::Export(Absent); }

}  // extern "C"
