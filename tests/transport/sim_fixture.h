// A simulated camera on port 1 of bus 1, a test-only model for it, and a clock
// that tests can let run instantly.
#pragma once

#include <gtest/gtest.h>

#include <kovsim/camera.h>
#include <kovsim/sim.h>

#include <atomic>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/model.h"
#include "transport/cusb.h"

namespace kov::transport::testing {

// These two numbers appear as 0547-12cf in the id strings of the tests, so both have to change
// together.
inline constexpr uint16_t kVendor = 0x0547;
inline constexpr uint16_t kProduct = 0x12CF;

// Sleeps take no time; the reading advances by what was slept.
class InstantClock final : public clock::Source {
 public:
  uint64_t nowMicros() override { return now_.load(); }
  // A sleep of 0 still moves the clock by 1, so a loop that waits with zero sleeps for a deadline
  // comes to an end.
  void sleepMicros(uint64_t micros) override { now_ += micros ? micros : 1; }

 private:
  // Atomic, because threads other than the test's may sleep or read the time.
  std::atomic<uint64_t> now_{1'000'000};
};

// The camera has one vendor-class interface with three bulk endpoints; bit 7 of 0x81 to 0x83 marks
// them as IN. The packet size of 512 is the one for bulk at high speed.
inline std::shared_ptr<kovsim::SimCamera> MakeCamera(uint16_t release = 0x0100, uint16_t product = kProduct) {
  kovsim::Identity identity;
  identity.descriptor =
      kovsim::MakeDeviceDescriptor(kVendor, product, LIBUSB_CLASS_VENDOR_SPEC, release, kovsim::Speed::High);
  kovsim::Interface vendor;
  vendor.interfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
  for (uint8_t address : {0x81, 0x82, 0x83})
    vendor.endpoints.push_back(kovsim::Endpoint{address, LIBUSB_ENDPOINT_TRANSFER_TYPE_BULK, 512, 0});
  identity.configuration.interfaces.push_back(vendor);
  return std::make_shared<kovsim::SimCamera>(std::move(identity));
}

inline Model TestModel(uint32_t blockSize = 1024, uint8_t retries = 2) {
  Model model;
  model.usbBlockSize = blockSize;
  model.grabRetries = retries;
  model.productIds = {kProduct};
  return model;
}

class SimCameraTest : public ::testing::Test {
 protected:
  // Cameras left on the simulated bus are removed first. release() is called here and not in a
  // constructor, so the override of a derived fixture takes effect.
  void SetUp() override {
    kovsim::UnplugAll();
    camera = MakeCamera(release());
    ASSERT_TRUE(kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}}));
    id = "usb-0547-12cf-1-1";
  }
  void TearDown() override {
    // The transport goes before the camera is unplugged, so its close still finds the device.
    usb.reset();
    kovsim::UnplugAll();
  }
  virtual uint16_t release() { return 0x0100; }

  // A transport over the camera with the model, opened.
  void Open(bool legacyInit = true) {
    // The transport receives a pointer to the model, so tests set flags before calling this. The
    // model is declared ahead of usb and therefore outlives it.
    usb = std::make_unique<CUsb>(nullptr, 1, &model, 100, id.c_str());
    ASSERT_EQ(usb->bOpenUSB(legacyInit), kOk);
    // The tests that call bOpenUSB directly leave this field as it was.
    usb->openStatus = kOk;
  }

  // Returns copies in the order sent; after clearRequests() only later requests are seen.
  std::vector<kovsim::Request> RequestsOf(uint8_t code) const {
    std::vector<kovsim::Request> out;
    for (const auto& r : camera->requests())
      if (r.code == code) out.push_back(r);
    return out;
  }

  Model model = TestModel();
  std::shared_ptr<kovsim::SimCamera> camera;
  std::string id;
  std::unique_ptr<CUsb> usb;
};

}  // namespace kov::transport::testing
