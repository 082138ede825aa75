// Construction, the device handle and the open of the transport.
#include "transport/cusb.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/text.h"
#include "transport/device_caps.h"
#include "transport/usb_id.h"
#include "transport/usb_open.h"

namespace kov::transport {
namespace {

constexpr uint32_t kDefaultPercent = 100;

}  // namespace

uint32_t CUsb::BlockSize(const Model& model, uint32_t percent) {
  const uint32_t m = model.usbBlockSize;
  if (percent == kDefaultPercent) return m;
  const uint32_t g = model.has(Capability::Usb3) ? 1024 : 512;
  const uint32_t q = percent * m / 100;  // the product wraps at 32 bits, as the device classes expect
  const uint64_t rounded = (uint64_t{q} + g - 1) / g * g;
  return rounded < g || rounded > UINT32_MAX ? m : static_cast<uint32_t>(rounded);
}

CUsb::CUsb(void* owner_, uint8_t kind_, const Model* model, uint32_t blockPercent, const char* id)
    : owner(owner_), kind(kind_), model_(model) {
  if (model_) usbBlockSize = BlockSize(*model_, blockPercent);
  KOV_LOG(Debug, "%s: %s, usbblocksize = %u, %u", "ctor", id ? id : "", usbBlockSize,
          model_ ? model_->usbBlockSize : 0u);
  pendingLimit_ = transferCount + 1;
  if (id) id_.assign(id, strnlen(id, kIdCapacity - 1));
  // Only a "hid-" id reaches a device through HID when there is no model to say so.
  isHid_ = model_ ? model_->hidDevice : StartsWith(id_, "hid-");
}

CUsb::CUsb(const char* id) : CUsb(nullptr, 0, nullptr, kDefaultPercent, id) { transferCount = 0; }

CUsb::~CUsb() {
  // Only this class's close can run here: a derived class's part is gone already, so it
  // closes (and saves what it keeps) before the object goes.
  CUsb::CloseUSB();
  DelHandle();
  KOV_LOG(Debug, "%s: vid = 0x%04hx, pid = 0x%04hx, packet = %u, nopackettimeout = %d", "~CUsb", vid, pid,
          packetCount.load(), static_cast<int>(noPacketTimeout.load()));
  KOV_LOG(Debug, "%s", "~Cam");
}

bool CUsb::legacyFirmware() const {
  return fwVersion < 256 && (!model_ || !(model_->has(Capability::Usb32) || model_->has(Capability::Usb32OverUsb3)));
}

uint64_t CUsb::GetCaps() {
  uint64_t caps = model_ && model_->has(Capability::ConversionGainMcg) ? device_caps::kDefectHw : 0;
  if (linkByte >= 56) caps |= device_caps::kCameraBlackBalance;
  return caps;
}

bool CUsb::IsOpen() { return (isHid_ ? hidDevice_ != nullptr : usbHandle_ != nullptr) && openStatus >= 0; }

void CUsb::DelHandle() {
  KOV_LOG(Debug, "%s: <--", "DelHandle");
  hidDevice_.reset();
  if (usbHandle_) {
    libusb_release_interface(usbHandle_.get(), 0);
    usbHandle_.reset();
  }
  usbContext_.reset();
  KOV_LOG(Debug, "%s: -->", "DelHandle");
}

Status CUsb::NewHandle() {
  if (isHid_ ? hidDevice_ != nullptr : usbHandle_ != nullptr) return kOk;
  KOV_LOG(Debug, "%s", "NewHandle");
  Status status = kOk;
  if (isHid_) {
    const std::string_view path = PathOfId(id_);
    if (hid_init() == 0 && !path.empty()) hidDevice_.reset(hid_open_path(std::string(path).c_str()));
    if (!hidDevice_) {
      KOV_LOG(Debug, "%s: failed", "OpenHid");
      DelHandle();
      return kFail;
    }
    std::sscanf(id_.c_str(), "hid-%4hx-%4hx", &vid, &pid);
  } else {
    status = UsbOpen(id_, usbContext_, usbHandle_, &vid, &pid);
    if (Failed(status)) {
      DelHandle();
      return status;
    }
  }
  if (isHid_ ? !hidDevice_ : !usbHandle_) {
    DelHandle();
    return status;
  }
  KOV_LOG(Debug, "%s", "PostNewHandle");
  if (isHid_) return kOk;
  libusb_device_descriptor d{};
  if (libusb_get_device_descriptor(libusb_get_device(usbHandle_.get()), &d) == LIBUSB_SUCCESS) fwVersion = d.bcdDevice;
  KOV_LOG(Debug, "%s: %hu", "GetRevision", fwVersion);
  return kOk;
}

Status CUsb::bOpenUSB(bool legacyInit) {
  KOV_LOG(Debug, "%s", "bOpenUSB");
  pendingLimit_ = transferCount + 1;
  Status status = NewHandle();
  if (Failed(status) || (isHid_ ? !hidDevice_ : !usbHandle_)) return Failed(status) ? status : kFail;
  if (!isBootLoader() && model_) {
    if (model_->has(Capability::DeviceEvents)) {
      eventTransfer_ = AllocTransfer();
      if (!eventTransfer_) {
        DelHandle();
        return kOutOfMemory;
      }
    }
    const bool accessory = model_->has(Capability::FilterWheel) || model_->has(Capability::Focuser) ||
                           model_->has(Capability::UpdaterOrLight);
    if (!accessory && transferCount > 0) {
      const uint32_t count = std::min<uint32_t>(transferCount, kMaxTransfers);
      for (uint32_t i = 0; i < count; ++i) {
        transfers_[i] = AllocTransfer();
        blocks_[i] = AllocBlock(usbBlockSize);
        if (!transfers_[i] || !blocks_[i]) {
          for (uint32_t j = 0; j <= i; ++j) {
            transfers_[j].reset();
            blocks_[j].reset();
          }
          eventTransfer_.reset();
          DelHandle();
          return kOutOfMemory;
        }
      }
    }
  }
  status = bNewOpen(legacyInit);
  if (Succeeded(status)) errorCount = 0;  // counts again from a successful open
  return status;
}

void CUsb::ClearFrameHalt() {
  if (!usbHandle_) return;
  const int result = libusb_clear_halt(usbHandle_.get(), static_cast<unsigned char>(kind | 0x80));
  if (result < 0) KOV_LOG(Error, "%s: libusb_clear_halt, err = %d", "ResetPipe", result);
}

}  // namespace kov::transport
