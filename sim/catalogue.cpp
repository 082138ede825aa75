/*
 * Turns a vendor and product id into a simulated device, filling in its USB identity before the
 * model object is made. MakeDevice picks one of two shapes: a full-speed HID device with interrupt
 * endpoints, or a high-speed vendor-class device with bulk endpoints. For the second shape the ids
 * then select the model, from the specific ones down to a plain SimDevice, so unknown ids still
 * give a device. The hub makers pass fixed ids to SimHub and differ in where the port count comes
 * from.
 */
#include "catalogue.h"

#include "kovsim/accessories.h"
#include "kovsim/camera.h"
#include "kovsim/families.h"

namespace kovsim {
namespace {

constexpr uint16_t kVendor = 0x0547;
// The second focuser generation speaks HID reports instead of vendor requests.
constexpr uint16_t kHidFocuser = 0x16C4;

constexpr uint16_t kRootHubVendor = 0x1D6B;
constexpr uint16_t kRootHubProduct = 0x0002;
constexpr uint16_t kHubVendor = 0x1A40;
constexpr uint16_t kHubProduct = 0x0101;
constexpr uint8_t kRootHubPorts = 15;

constexpr uint8_t kVendorClass = LIBUSB_CLASS_VENDOR_SPEC;
constexpr uint16_t kBootLoaderVendor = 0x04B4;

// The family's cameras and accessories, and its boot loader, speak the family's requests.
bool IsFamily(uint16_t vendorId) { return vendorId == kVendor || vendorId == kBootLoaderVendor; }

Endpoint MakeEndpoint(uint8_t address, uint8_t type, uint16_t maxPacketSize, uint8_t interval = 0) {
  Endpoint e;
  e.address = address;
  e.attributes = type;
  e.maxPacketSize = maxPacketSize;
  e.interval = interval;
  return e;
}

std::shared_ptr<SimDevice> MakeHidDevice(uint16_t vendorId, uint16_t productId) {
  Identity id;
  id.speed = Speed::Full;
  id.descriptor = MakeDeviceDescriptor(vendorId, productId, LIBUSB_CLASS_PER_INTERFACE, 0x0100, id.speed);
  Interface hid;
  hid.interfaceClass = LIBUSB_CLASS_HID;
  hid.endpoints = {MakeEndpoint(0x81, LIBUSB_ENDPOINT_TRANSFER_TYPE_INTERRUPT, 64, 1),
                   MakeEndpoint(0x01, LIBUSB_ENDPOINT_TRANSFER_TYPE_INTERRUPT, 64, 1)};
  // Filling this optional is what marks the interface as HID: hidInterface and rawDescriptors test
  // it, not the class code.
  hid.hid.emplace();
  hid.hid->usagePage = 0xFF00;  // vendor-defined reports
  hid.hid->usage = 0x0001;
  id.configuration.interfaces.push_back(std::move(hid));
  return std::make_shared<SimHidAccessory>(std::move(id));
}

std::shared_ptr<SimDevice> MakeVendorDevice(uint16_t vendorId, uint16_t productId) {
  Identity id;
  id.speed = Speed::High;
  id.descriptor = MakeDeviceDescriptor(vendorId, productId, kVendorClass, 0x0100, id.speed);
  Interface vendor;
  vendor.interfaceClass = kVendorClass;
  // Frames on 0x81, device events on pipe 2 (0x82); the second endpoint kind sends its
  // frames on 0x82.
  vendor.endpoints = {MakeEndpoint(0x81, LIBUSB_ENDPOINT_TRANSFER_TYPE_BULK, 512),
                      MakeEndpoint(0x82, LIBUSB_ENDPOINT_TRANSFER_TYPE_BULK, 512),
                      MakeEndpoint(0x01, LIBUSB_ENDPOINT_TRANSFER_TYPE_BULK, 512)};
  id.configuration.interfaces.push_back(std::move(vendor));
  if (vendorId == kVendor) {
    // MakeAccessory moves id out only when the product matches. On null id is still whole, so the
    // camera makers below start from a complete identity.
    if (std::shared_ptr<SimCamera> accessory = MakeAccessory(productId, id)) return accessory;
    for (auto make : {MakeTavoACamera, MakeTavoBCamera, MakeTavoDCamera, MakeTavoECamera, MakeMiroACamera,
                      MakeMiroBCamera, MakeSefaACamera})
      if (std::shared_ptr<SimCamera> camera = make(productId, id)) return camera;
  }
  // Tested before IsFamily, which looks at the vendor alone and would turn a family id into a
  // general SimCamera.
  if (vendorId == SimBootLoader::kVendor && productId == SimBootLoader::kProduct)
    return std::make_shared<SimBootLoader>(std::move(id));
  if (IsFamily(vendorId)) return std::make_shared<SimCamera>(std::move(id));
  return std::make_shared<SimDevice>(std::move(id));
}

}  // namespace

std::shared_ptr<SimDevice> MakeDevice(uint16_t vendorId, uint16_t productId) {
  // Both ids must match: 0x16C4 under another vendor becomes a vendor-class device.
  if (vendorId == kVendor && productId == kHidFocuser) return MakeHidDevice(vendorId, productId);
  return MakeVendorDevice(vendorId, productId);
}

std::shared_ptr<SimHub> MakeRootHub() {
  return std::make_shared<SimHub>(kRootHubVendor, kRootHubProduct, kRootHubPorts, Speed::High);
}

std::shared_ptr<SimHub> MakeHub(uint8_t ports) {
  return std::make_shared<SimHub>(kHubVendor, kHubProduct, ports, Speed::High);
}

}  // namespace kovsim
