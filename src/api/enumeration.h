// Device enumeration: the attached devices that a row of the model table matches,
// ordered by id, with repeated names numbered. Every enumeration export is the same
// pipeline with its own filter: collect, order, bottom half, copy out.
#pragma once

#include <libusb-1.0/libusb.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api/model_table.h"

namespace kov::api {

// Caller arrays hold this many records; no more are written or counted.
inline constexpr size_t kMaxDevices = KOVALINDER_MAX_DEVICES;

// One matching device as collected: the row's display name, the device id and the row.
struct FoundDevice {
  std::string name;
  std::string id;
  const ModelRow* row = nullptr;
};

// A record ready for the caller: the name numbered and cut to fit 63 characters,
// the id cut to 63.
struct EnumRecord {
  std::string displayName;
  std::string id;
  const ModelRow* row = nullptr;
};

// Collects the libusb devices and then the HID entries that match the rows, each
// device against every row in order. Keeps no libusb context.
std::vector<FoundDevice> EnumLibusb(std::span<const ModelRow> rows);

// Orders by id, in byte order.
void SortById(std::vector<FoundDevice>& devices);

// Which records an export keeps.
using EnumFilter = bool (*)(const Model& model);
bool KeepAll(const Model& model);
// No filter wheel, focuser, update device or light source.
bool KeepCameras(const Model& model);
// As KeepCameras, but an accessory that asks to be listed with the cameras stays.
bool KeepCamerasAndListed(const Model& model);

// The name a record is reported under in place of its display name, or nothing.
using NameHook = std::function<std::optional<std::string>(const FoundDevice& device)>;

// Filters (the order stays), renames through the hook, numbers repeated names
// " #1", " #2", ... in order, and keeps at most kMaxDevices records.
std::vector<EnumRecord> EnumBottomHalf(std::vector<FoundDevice> devices, EnumFilter filter, const NameHook& names = {});

// The name set in a device of a USB or HID transport, read by its id; nothing when
// none is set or it cannot be read (a device held open elsewhere is busy).
std::optional<std::string> UserSetName(const FoundDevice& device);

// The whole of an enumeration over the model table.
std::vector<EnumRecord> Enumerate(EnumFilter filter, const NameHook& names = {});

// "usb-vvvv-pppp-b" and a "-p" for each port from the root hub down to the device.
std::string MakeDeviceId(libusb_device* device, const libusb_device_descriptor& descriptor);

}  // namespace kov::api
