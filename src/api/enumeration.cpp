/*
 * Lists the attached USB and HID devices that match a row of the model table and hands them to C
 * callers as fixed-size records. A collecting step builds one entry per device and matching row,
 * which is then sorted by id, filtered, optionally renamed and numbered where names repeat.
 * Sorting comes before numbering, so the numbers follow the order of the ids. Entries and the
 * records handed out point into the model table instead of copying it, so its rows must outlive
 * them.
 */
#include "api/enumeration.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "api/export_frame.h"
#include "base/log.h"
#include "base/text.h"
#include "transport/cusb.h"
#include "transport/usb_id.h"
#include "transport/usb_owners.h"

namespace kov::api {
namespace {

using transport::HidDeviceList;
using transport::UsbContext;
using transport::UsbDeviceList;

constexpr size_t kTextCapacity = 64;  // name and id fields, terminator included

// The HID layer is initialised once and kept for the process; a failure is tried
// again by the next enumeration.
bool HidReady() {
  // The lock keeps two enumerations running at once from both calling hid_init.
  static std::mutex mutex;
  static bool ready = false;
  std::lock_guard lock(mutex);
  if (!ready) ready = hid_init() == 0;
  return ready;
}

void CollectUsb(std::span<const ModelRow> rows, std::vector<FoundDevice>& found) {
  UsbContext context;
  if (context.init() != LIBUSB_SUCCESS) {
    KOV_LOG(Error, "%s: libusb_init failed", "EnumLibusb");
    // Only the USB part is given up; EnumLibusb still goes on to the HID devices.
    return;
  }
  // Declared after the context and therefore destroyed before it, as libusb needs its context for
  // as long as the list is in use.
  const UsbDeviceList list(context.get());
  KOV_LOG(Debug, "%s: libusb_get_device_list = %d", "EnumLibusb", static_cast<int>(list.count()));
  for (libusb_device* device : list.devices()) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(device, &d) != LIBUSB_SUCCESS) continue;
    if (!IsOurDevice(d.idVendor, d.idProduct)) continue;
    std::string id;
    for (const ModelRow& row : rows) {
      if (row.model.hidDevice || !row.model.matchesProduct(d.idProduct)) continue;
      // A product may match several rows and then gives one entry for each, all with the same id.
      // The id is built at the first match only, so devices without a row cost nothing here.
      if (id.empty()) id = MakeDeviceId(device, d);
      found.push_back(FoundDevice{row.model.name(), id, &row});
    }
  }
}

void CollectHid(std::span<const ModelRow> rows, std::vector<FoundDevice>& found) {
  if (!HidReady()) return;
  // Zero for both ids asks hidapi for every HID device; the loop does the selecting.
  const HidDeviceList list(hid_enumerate(0, 0));
  for (const hid_device_info* entry = list.get(); entry; entry = entry->next) {
    if (!IsOurDevice(entry->vendor_id, entry->product_id)) continue;
    for (const ModelRow& row : rows) {
      if (!row.model.hidDevice || !row.model.matchesProduct(entry->product_id)) continue;
      char id[kTextCapacity];
      // The result is cut to 63 characters. The prefix with both ids takes 14 of them, which
      // leaves 49 for the path.
      std::snprintf(id, sizeof id, "hid-%04x-%04x-%s", entry->vendor_id, entry->product_id,
                    entry->path ? entry->path : "");
      found.push_back(FoundDevice{row.model.name(), id, &row});
    }
  }
}

// The name with " #n" appended, cut so that both fit the 63 characters of a record.
std::string FitName(const std::string& name, unsigned number) {
  // A number of 0 means no suffix.
  const std::string suffix = number ? " #" + std::to_string(number) : std::string();
  // The suffix is at most 12 characters, so this cannot wrap below zero. For " #2" there is room
  // for 60 characters of the name.
  const size_t room = kTextCapacity - 1 - suffix.size();
  return name.substr(0, std::min(name.size(), room)) + suffix;
}

}  // namespace

std::string MakeDeviceId(libusb_device* device, const libusb_device_descriptor& descriptor) {
  return transport::MakeUsbId(device, descriptor);
}

std::vector<FoundDevice> EnumLibusb(std::span<const ModelRow> rows) {
  std::vector<FoundDevice> found;
  // With no rows nothing could match, so neither USB library is started.
  if (rows.empty()) return found;
  CollectUsb(rows, found);
  CollectHid(rows, found);
  return found;
}

// Entries of one device share their id, and the stable sort leaves them in the order of the model
// rows.
void SortById(std::vector<FoundDevice>& devices) {
  // std::string compares its bytes as unsigned char, as strcmp does.
  std::stable_sort(devices.begin(), devices.end(),
                   [](const FoundDevice& a, const FoundDevice& b) { return a.id < b.id; });
}

bool KeepAll(const Model&) { return true; }

bool KeepCameras(const Model& model) { return !model.isAccessory(); }

// An accessory passes only if its model carries the DefaultScanType capability.
bool KeepCamerasAndListed(const Model& model) { return !model.isAccessory() || model.has(Capability::DefaultScanType); }

std::vector<EnumRecord> EnumBottomHalf(std::vector<FoundDevice> devices, EnumFilter filter, const NameHook& names) {
  KOV_LOG(Verbose, "%s: %u", "EnumBottomHalf", static_cast<unsigned>(devices.size()));
  // Filtering comes first, so a dropped device is neither asked for its name nor counted in the
  // numbering.
  std::erase_if(devices, [&](const FoundDevice& d) { return !filter(d.row->model); });
  if (devices.empty()) {
    KOV_LOG(Verbose, "%s: empty", "EnumBottomHalf");
    return {};
  }
  // A hook that returns nothing leaves the model name in place. Renaming has to precede the
  // counting below, which goes by the final names.
  if (names)
    for (FoundDevice& d : devices)
      if (auto name = names(d)) d.name = std::move(*name);

  // Numbering runs over every record found; the cut to the caller's capacity comes after.
  std::map<std::string, unsigned> total;
  // Two passes are needed because the first of several equal names must already know that others
  // follow: A, B, A becomes "A #1", "B", "A #2".
  for (const FoundDevice& d : devices) ++total[d.name];
  std::map<std::string, unsigned> seen;
  std::vector<EnumRecord> records;
  records.reserve(std::min(devices.size(), kMaxDevices));
  for (const FoundDevice& d : devices) {
    const unsigned number = ++seen[d.name];
    // Since the totals are complete by now, a kept record still gets its number when its namesake
    // falls beyond the limit.
    if (records.size() == kMaxDevices) break;
    records.push_back(
        EnumRecord{FitName(d.name, total[d.name] >= 2 ? number : 0), d.id.substr(0, kTextCapacity - 1), d.row});
  }
  KOV_LOG(Verbose, "%s: %u", "EnumBottomHalf", static_cast<unsigned>(records.size()));
  return records;
}

std::vector<EnumRecord> Enumerate(EnumFilter filter, const NameHook& names) {
  std::vector<FoundDevice> found = EnumLibusb(ModelTable::Instance().rows());
  SortById(found);
  return EnumBottomHalf(std::move(found), filter, names);
}

namespace {

// Fills the caller's array and returns the number of records. A null array skips the copy and
// still gets the count. Nothing here checks the array's size; the bound is the kMaxDevices limit
// applied in EnumBottomHalf.
template <class Record, class ModelOf>
unsigned CopyOut(const std::vector<EnumRecord>& records, Record* out, ModelOf modelOf) {
  if (out) {
    for (size_t i = 0; i < records.size(); ++i) {
      CopyTruncated(out[i].displayname, sizeof out[i].displayname, records[i].displayName);
      CopyTruncated(out[i].id, sizeof out[i].id, records[i].id);
      // The caller gets a pointer into the table row, picked by modelOf, which is how both record
      // versions share this code.
      out[i].model = modelOf(*records[i].row);
    }
  }
  return static_cast<unsigned>(records.size());
}

unsigned EnumV2(KovalinderDeviceRecord* devices, EnumFilter filter, const NameHook& names = {}) {
  return CopyOut(Enumerate(filter, names), devices, [](const ModelRow& row) { return &row.model.info; });
}

}  // namespace

// Returns nothing for models on a non-USB transport and for a failed read, so that such a device
// keeps its model name.
std::optional<std::string> UserSetName(const FoundDevice& device) {
  if (device.row->model.hasAny(caps::kNonUsbTransport)) return std::nullopt;
  char name[64] = {};
  if (transport::ReadDeviceName(device.id.c_str(), name) != kOk) return std::nullopt;
  return std::string(name);
}

}  // namespace kov::api

using namespace kov;

extern "C" {

KOVALINDER_API unsigned Kovalinder_EnumV2(KovalinderDeviceRecord devices[KOVALINDER_MAX_DEVICES]) {
  return api::Export([&] { return api::EnumV2(devices, api::KeepAll); });
}

KOVALINDER_API unsigned DllEnumV2(KovalinderDeviceRecord devices[KOVALINDER_MAX_DEVICES]) {
  return api::Export([&] { return api::EnumV2(devices, api::KeepAll); });
}

// Leaves out accessories before any name is read, so only cameras are asked for theirs.
KOVALINDER_API unsigned Kovalinder_EnumWithName(KovalinderDeviceRecord devices[KOVALINDER_MAX_DEVICES]) {
  return api::Export([&] { return api::EnumV2(devices, api::KeepCameras, api::UserSetName); });
}

KOVALINDER_API unsigned DllEnumCamera(KovalinderDeviceRecord devices[KOVALINDER_MAX_DEVICES]) {
  return api::Export([&] { return api::EnumV2(devices, api::KeepCamerasAndListed); });
}

// The older record: the same records, each pointing at its row's legacy model copy.
KOVALINDER_API unsigned Kovalinder_Enum(KovalinderDeviceRecordV1 devices[KOVALINDER_MAX_DEVICES]) {
  // Goes through Enumerate directly because EnumV2 is tied to the newer record type and model
  // pointer.
  return api::Export([&] {
    return api::CopyOut(api::Enumerate(api::KeepAll), devices, [](const ModelRow& row) { return &row.legacy; });
  });
}

}  // extern "C"
