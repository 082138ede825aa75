// Open by id and by index.
#include "api/open.h"

#include <cstring>
#include <memory>
#include <string_view>

#include "api/device_id.h"
#include "api/enumeration.h"
#include "api/export_frame.h"
#include "api/model_table.h"
#include "api/printable.h"
#include "store/implcfg.h"
#include "transport/cusb.h"

namespace kov::api {
namespace {

constexpr std::string_view kSerialSelector = "sn:";
constexpr std::string_view kNameSelector = "name:";

// What the prefixes "$" and "@" put before the settings text.
constexpr const char* kRgbNoAutoExposure = "wb=rgb;ae=false";
constexpr const char* kRgb = "wb=rgb";

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The id of the first device in the order of Kovalinder_EnumV2, or nothing.
std::string FirstDeviceId() {
  const std::vector<EnumRecord> records = Enumerate(KeepAll);
  return records.empty() ? std::string() : records.front().id;
}

// The row for a device's ids, the settings store and the row's factory, which takes
// the store over.
ICam* OpenModelRow(uint16_t vid, uint16_t pid, const std::string& camId, const std::string& params) {
  const ModelRow* row = ModelTable::Instance().findByIds(vid, pid);
  if (row == nullptr) return nullptr;
  KOV_LOG(Debug, "%s: %s, %s", "OpenUsb", Printable(row->model.info.name), Printable(row->model.modelCode));
  if (row->factory == nullptr) return nullptr;  // the driver of this model is not in this build
  auto* store = new Implcfg(row->model, params.c_str());
  ICam* h = row->factory(camId.c_str(), store, row->model);
  KOV_LOG(Debug, "%s: h = %p", "OpenUsb", static_cast<void*>(h));
  return h;
}

// The id forms; the topology numbers only make the form valid, the device layer
// finds the device by the whole id.
ICam* OpenUsb(const std::string& camId, const std::string& params) {
  const std::optional<UsbIds> ids = ParseUsbIds(camId);
  if (!ids) {
    KOV_LOG(Debug, "%s: bad id, %s", "OpenUsb", camId.c_str());
    return nullptr;
  }
  return OpenModelRow(ids->vid, ids->pid, camId, params);
}

}  // namespace

ICam* OpenBySelector(const std::string& camId, const std::string& params) {
  const bool bySerial = StartsWith(camId, kSerialSelector);
  if (!bySerial && !StartsWith(camId, kNameSelector)) return nullptr;
  const std::string_view wanted =
      std::string_view(camId).substr(bySerial ? kSerialSelector.size() : kNameSelector.size());
  for (const FoundDevice& device : EnumLibusb(ModelTable::Instance().rows())) {
    // A user-set name takes up to 63 characters, a serial number 31; both readers
    // terminate what they read.
    char text[64] = {};
    const Status status = bySerial ? transport::ReadDeviceSerial(device.id.c_str(), text)
                                   : transport::ReadDeviceName(device.id.c_str(), text);
    if (status == kOk && wanted == text) return OpenUsb(device.id, params);
  }
  return nullptr;
}

ICam* OpenImpl(const std::string& id) {
  KOV_LOG(Debug, "%s: %s", "OpenImpl", id.c_str());
  std::string camId = id;
  std::string params;
  if (!camId.empty() && (camId.front() == '$' || camId.front() == '@')) {
    params = camId.front() == '$' ? kRgbNoAutoExposure : kRgb;
    camId.erase(0, 1);
  }
  if (const size_t semicolon = camId.find(';'); semicolon != std::string::npos) {
    params += camId.substr(semicolon);
    camId.resize(semicolon);
  }
  KOV_LOG(Debug, "%s: camId = %s, param = %s", "OpenImpl", camId.c_str(), params.c_str());
  if (camId.empty()) {
    KOV_LOG(Error, "%s: h = nullptr", "OpenImpl");
    return nullptr;
  }
  ICam* h = OpenBySelector(camId, params);
  if (h == nullptr) h = OpenUsb(camId, params);
  if (h == nullptr) {
    KOV_LOG(Error, "%s: h = nullptr", "OpenImpl");
    return nullptr;
  }
  KOV_LOG(Error, "%s: h = %p", "OpenImpl", static_cast<void*>(h));
  return h;
}

ICam* OpenHelper(const char* id) {
  const std::string_view text = id != nullptr ? id : "";
  KOV_LOG(Debug, "%s: %s", "Api_Open", std::string(text).c_str());
  // Nothing, or a lone prefix, stands for the first device.
  const bool lonePrefix = text == "$" || text == "@";
  if (!text.empty() && !lonePrefix) return OpenImpl(std::string(text));
  const std::string first = FirstDeviceId();
  if (first.empty()) {
    KOV_LOG(Error, "%s: no device", "OpenHelper");
    return nullptr;
  }
  return OpenImpl(std::string(text) + first);
}

}  // namespace kov::api

using namespace kov;

extern "C" {

KOVALINDER_API KovalinderHandle Kovalinder_Open(const char* id) {
  return api::Export([&] { return AsHandle(api::OpenHelper(id)); });
}

KOVALINDER_API KovalinderHandle DllOpen(const char* id) {
  return api::Export([&] { return AsHandle(api::OpenHelper(id)); });
}

KOVALINDER_API KovalinderHandle Kovalinder_OpenByIndex(unsigned index) {
  return api::Export([&]() -> KovalinderHandle {
    KOV_LOG(Debug, "%s: %u", "Api_OpenByIndex", index);
    const std::vector<api::EnumRecord> records = api::Enumerate(api::KeepAll);
    if (records.size() <= index) {
      KOV_LOG(Debug, "%s: out of range, %u", "Api_OpenByIndex", index);
      return nullptr;
    }
    return AsHandle(api::OpenImpl(records[index].id));
  });
}

}  // extern "C"
