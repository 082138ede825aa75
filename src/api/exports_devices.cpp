// The exports that act on a device given by its id, without a handle: its user-set
// name, its serial number, a USB reset and a replug. Each opens the device for the
// call alone, so none may be used on a device that a handle holds open.
#include <cstring>
#include <string>

#include "api/device_id.h"
#include "api/export_frame.h"
#include "api/open.h"
#include "api/printable.h"
#include "base/text.h"
#include "transport/cusb.h"
#include "transport/usb_open.h"

namespace kov::api {
namespace {

constexpr size_t kMaxName = 63;

// The option that answers how the opening of a handle's device went.
constexpr unsigned kOptionOpenStatus = 0x3B;

bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

// The normalised id of a call, or nothing when it is null or empty.
std::string IdOf(const char* id) { return Empty(id) ? std::string() : NormalizeCamId(id); }

Status GetName(const char* id, char* name) {
  if (Empty(id)) return kInvalidArg;
  if (!name) return kPointer;
  const std::string cam = IdOf(id);
  if (cam.empty()) return kInvalidArg;
  return transport::ReadDeviceName(cam.c_str(), name);
}

Status PutName(const char* id, const char* name) {
  if (Empty(id)) return kInvalidArg;
  KOV_LOG(Debug, "%s: %s, %s", "Api_put_Name", id, Printable(name));
  if (!name) return kPointer;
  const std::string cam = IdOf(id);
  if (cam.empty()) return kInvalidArg;
  // A selector names the device by what it holds, so it is opened as a camera and
  // renamed through its handle.
  if (ICam* h = OpenBySelector(cam, {})) {
    int openStatus = kFail;
    Status result = h->get_Option(kOptionOpenStatus, &openStatus);
    if (Succeeded(result)) result = openStatus >= 0 ? h->set_Name("name", name, 0) : openStatus;
    h->close();
    return result;
  }
  if (strnlen(name, kMaxName + 1) > kMaxName) return kInvalidArg;
  return transport::WriteDeviceName(cam.c_str(), name);
}

Status Replug(const char* id) {
  KOV_LOG(Debug, "%s: %s", "Api_Replug", Printable(id));
  if (Empty(id)) return kInvalidArg;
  const std::string cam = IdOf(id);
  if (cam.empty()) return kInvalidArg;
  return transport::UsbReplug(cam);
}

}  // namespace
}  // namespace kov::api

using namespace kov;

extern "C" {

KOVALINDER_API KovalinderStatus Kovalinder_get_Name(const char* id, char name[64]) {
  return api::Export([&] { return api::GetName(id, name); });
}

KOVALINDER_API KovalinderStatus DllgetName(const char* id, char name[64]) {
  return api::Export([&] { return api::GetName(id, name); });
}

KOVALINDER_API KovalinderStatus Kovalinder_put_Name(const char* id, const char* name) {
  return api::Export([&] { return api::PutName(id, name); });
}

KOVALINDER_API KovalinderStatus DllputName(const char* id, const char* name) {
  return api::Export([&] { return api::PutName(id, name); });
}

KOVALINDER_API KovalinderStatus Kovalinder_query_SerialNumber(const char* id, char serial[32]) {
  return api::Export([&]() -> Status {
    if (api::Empty(id)) return kInvalidArg;
    if (!serial) return kPointer;
    const std::string cam = api::IdOf(id);
    if (cam.empty()) return kInvalidArg;
    return transport::ReadDeviceSerial(cam.c_str(), serial);
  });
}

KOVALINDER_API KovalinderStatus Kovalinder_Reset(const char* id) {
  return api::Export([&]() -> Status {
    KOV_LOG(Debug, "%s: %s", "Api_Reset", api::Printable(id));
    const std::string cam = api::IdOf(id);
    if (cam.empty()) return kInvalidArg;
    return transport::UsbReset(cam);
  });
}

KOVALINDER_API KovalinderStatus Kovalinder_Replug(const char* id) {
  return api::Export([&] { return api::Replug(id); });
}

KOVALINDER_API KovalinderStatus DllReplug(const char* id) {
  return api::Export([&] { return api::Replug(id); });
}

}  // extern "C"
