// The option and named-feature exports. With a handle they make one call on the
// camera; with a null handle they set and read the process-wide options.
#include <cstring>

#include "api/export_frame.h"
#include "api/global_options.h"
#include "api/printable.h"
#include "api/version.h"
#include "base/text.h"
#include "settings/option_names.h"

using namespace kov;

namespace {

bool IsEmpty(const char* text) { return text == nullptr || *text == '\0'; }

bool IsVersionName(const char* name) { return EqualsIgnoreCase(name, "Version"); }

// Kovalinder_writePtr and DllWritePtr share one body and one call line.
Status WritePtr(KovalinderHandle h, const char* key, int value, void* ptr) {
  return api::Export([&] {
    KOV_LOG(Debug, "%s: %p, %s, %d, %p", "Api_writePtr", static_cast<void*>(h), api::Printable(key), value, ptr);
    if (key == nullptr) return kPointer;
    if (!h) return api::GlobalOption(key, value);
    return api::OnHandle(h, [&](ICam& cam) { return cam.set_Name(key, ptr, value); });
  });
}

Status ReadPtr(KovalinderHandle h, const char* key, int arg, void* out) {
  return api::Export([&] {
    if (key == nullptr || out == nullptr) return kPointer;
    if (!h) return api::ReadPtrGlobal(key, out);
    return api::OnHandle(h, [&](ICam& cam) { return cam.query_Name(key, out, arg); });
  });
}

}  // namespace

extern "C" {

KOVALINDER_API KovalinderStatus Kovalinder_put_Option(KovalinderHandle h, unsigned option, int value) {
  return api::Export([&] {
    KOV_LOG(Debug, "%s: %p, 0x%02x, %d", "Api_put_Option", static_cast<void*>(h), option, value);
    if (!h) {
      const char* name = api::GlobalOptionName(option);
      return name != nullptr ? api::GlobalOption(name, value) : kInvalidArg;
    }
    return api::OnHandle(h, [&](ICam& cam) { return cam.put_Option(option, value); });
  });
}

KOVALINDER_API KovalinderStatus Kovalinder_get_Option(KovalinderHandle h, unsigned option, int* value) {
  return api::Export([&] {
    if (!h) {
      const char* name = api::GlobalOptionName(option);
      return name != nullptr ? api::GetGlobalOption(name, reinterpret_cast<unsigned*>(value)) : kInvalidArg;
    }
    return api::OnHandle(h, [&](ICam& cam) { return cam.get_Option(option, value); });
  });
}

KOVALINDER_API KovalinderStatus Kovalinder_put_Int(KovalinderHandle h, const char* name, int value) {
  return api::Export([&] {
    KOV_LOG(Debug, "%s: %p, %s, %d", "Api_put_Int", static_cast<void*>(h), api::Printable(name), value);
    if (IsEmpty(name)) return kInvalidArg;
    if (!h) return api::GlobalOption(name, value);
    return api::OnHandle(h, [&](ICam& cam) { return cam.put_Int(name, value); });
  });
}

KOVALINDER_API KovalinderStatus Kovalinder_get_Int(KovalinderHandle h, const char* name, int* value) {
  return api::Export([&] {
    if (IsEmpty(name)) return kInvalidArg;
    if (!h) return api::GetGlobalOption(name, reinterpret_cast<unsigned*>(value));
    return api::OnHandle(h, [&](ICam& cam) { return cam.get_Int(name, value); });
  });
}

KOVALINDER_API KovalinderStatus Kovalinder_put_Str(KovalinderHandle h, const char* name, const char* value) {
  return api::Export([&] {
    KOV_LOG(Debug, "%s: %p, %s, %s", "Api_put_Str", static_cast<void*>(h), api::Printable(name), api::Printable(value));
    if (IsEmpty(name) || value == nullptr) return kInvalidArg;
    if (!h) {
      int32_t number = 0;
      if (!settings::ParseValueName(name, value, &number)) return kInvalidArg;
      return api::GlobalOption(name, number);
    }
    return api::OnHandle(h, [&](ICam& cam) { return cam.put_Str(name, value); });
  });
}

KOVALINDER_API KovalinderStatus Kovalinder_get_Str(KovalinderHandle h, const char* name, char* value) {
  return api::Export([&] {
    if (IsEmpty(name) || value == nullptr) return kInvalidArg;
    if (IsVersionName(name)) {
      std::memcpy(value, kVersion, sizeof kVersion);
      return kOk;
    }
    return api::OnHandle(h, [&](ICam& cam) { return cam.get_Str(name, value); });
  });
}

KOVALINDER_API KovalinderStatus Kovalinder_get_StrPtr(KovalinderHandle h, const char* name, const char** value) {
  return api::Export([&] {
    if (IsEmpty(name) || value == nullptr) return kInvalidArg;
    if (IsVersionName(name)) {
      *value = kVersion;
      return kOk;
    }
    return api::OnHandle(h, [&](ICam& cam) { return cam.get_StrPtr(name, value); });
  });
}

KOVALINDER_API KovalinderStatus Kovalinder_writePtr(KovalinderHandle h, const char* key, int value, void* ptr) {
  return WritePtr(h, key, value, ptr);
}
KOVALINDER_API KovalinderStatus DllWritePtr(KovalinderHandle h, const char* key, int value, void* ptr) {
  return WritePtr(h, key, value, ptr);
}

KOVALINDER_API KovalinderStatus Kovalinder_readPtr(KovalinderHandle h, const char* key, int arg, void* out) {
  return ReadPtr(h, key, arg, out);
}
KOVALINDER_API KovalinderStatus DllReadPtr(KovalinderHandle h, const char* key, int arg, void* out) {
  return ReadPtr(h, key, arg, out);
}

}  // extern "C"
