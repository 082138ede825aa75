// The light source and the update device: the board-id wait, the version read at
// open, and the boot loader that is opened without any register access.
#include "accessories/small_devices.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <kovsim/accessories.h>
#include <kovsim/sim.h>

#include <memory>

#include "base/flags.h"
#include "store/implcfg.h"

namespace kov::accessories {
namespace {

// Fills one model row for a unit under test. Fields not named here stay zero from the value
// initialisation, and only the first of the three product ids is used.
Model Row(const char* code, uint16_t product) {
  Model m{};
  m.info.name = code;
  m.info.flag = 0x4000000000000;
  m.productIds = {product, 0, 0};
  m.modelCode = code;
  m.usbBlockSize = 0x4000;
  return m;
}

// Counts the logged requests that match in both code and register; each comparison adds 0 or 1.
// The caller picks the code, because the devices here are read with 0x0C or with 0x0A.
int Reads(const kovsim::SimCamera& device, uint8_t code, uint16_t reg) {
  int n = 0;
  for (const auto& r : device.requests()) n += r.code == code && r.index == reg;
  return n;
}

// The simulated bus is shared by the whole process, so it is emptied on both sides of a test: no
// device from another suite is present, and none is left behind.
class SmallDevices : public ::testing::Test {
 protected:
  void SetUp() override { kovsim::UnplugAll(); }
  void TearDown() override { kovsim::UnplugAll(); }
};

TEST_F(SmallDevices, TheLightSourceOpensOnItsBoardIdAndReportsItsVersion) {
  auto device = kovsim::MakeDevice(0x0547, kovsim::SimLightSource::kProduct);
  auto light = std::dynamic_pointer_cast<kovsim::SimLightSource>(device);
  ASSERT_TRUE(light);
  ASSERT_TRUE(kovsim::Plug(light, kovsim::Port{.bus = 1, .path = {1}}));
  const Model model = Row("LEDLIGHTSOURCE", kovsim::SimLightSource::kProduct);
  Implcfg cfg(model, "");
  // The id repeats what Plug was given: vendor, product, bus 1, port 1. The unit receives the
  // addresses of cfg and model, so both are declared before it and outlive it.
  CLedLightSource unit("usb-0547-14d4-1-1", &cfg, &model);
  ASSERT_EQ(unit.OpenUSB(), kOk);
  // The matching id ends the wait at once, so exactly one read of 0xFFFF is logged.
  EXPECT_EQ(Reads(*light, 0x0C, 0xFFFF), 1);
  uint16_t version = 0;
  EXPECT_EQ(unit.GetDeviceVersion(&version), kOk);
  EXPECT_EQ(version, kovsim::SimLightSource::kVersion);
  EXPECT_EQ(unit.bSetLED(1, 1, 100), kOk);
}

TEST_F(SmallDevices, AForeignLightSourceFailsTheOpenAfterTwoSeconds) {
  auto light =
      std::dynamic_pointer_cast<kovsim::SimLightSource>(kovsim::MakeDevice(0x0547, kovsim::SimLightSource::kProduct));
  ASSERT_TRUE(light);
  light->setBoardId(0x1234);
  ASSERT_TRUE(kovsim::Plug(light, kovsim::Port{.bus = 1, .path = {1}}));
  const Model model = Row("LEDLIGHTSOURCE", kovsim::SimLightSource::kProduct);
  Implcfg cfg(model, "");
  CLedLightSource unit("usb-0547-14d4-1-1", &cfg, &model);
  EXPECT_EQ(unit.OpenUSB(), kDeviceFailure);
  // The failure status alone could also come from giving up at once. At least 15 reads show that
  // the open kept trying: over two seconds that is one read every 133 ms or faster.
  EXPECT_GE(Reads(*light, 0x0C, 0xFFFF), 15);
}

TEST_F(SmallDevices, TheUpdateDeviceReadsItsBoardIdAndVersionWithTheCameraRead) {
  auto updater =
      std::dynamic_pointer_cast<kovsim::SimUpdater>(kovsim::MakeDevice(0x0547, kovsim::SimUpdater::kProduct));
  ASSERT_TRUE(updater);
  ASSERT_TRUE(kovsim::Plug(updater, kovsim::Port{.bus = 1, .path = {1}}));
  const Model model = Row("FwUpdater", kovsim::SimUpdater::kProduct);
  Implcfg cfg(model, "");
  CFwUpdater unit("usb-0547-158e-1-1", &cfg, &model);
  ASSERT_EQ(unit.OpenUSB(), kOk);
  uint16_t version = 0;
  EXPECT_EQ(unit.GetDeviceVersion(&version), kOk);
  EXPECT_EQ(version, kovsim::SimUpdater::kVersion);
}

TEST_F(SmallDevices, AnyBoardIdIsTakenAtTheFirstReadWhenTheFlagSaysSo) {
  auto light =
      std::dynamic_pointer_cast<kovsim::SimLightSource>(kovsim::MakeDevice(0x0547, kovsim::SimLightSource::kProduct));
  ASSERT_TRUE(light);
  light->setBoardId(0x1234);
  ASSERT_TRUE(kovsim::Plug(light, kovsim::Port{.bus = 1, .path = {1}}));
  const Model model = Row("LEDLIGHTSOURCE", kovsim::SimLightSource::kProduct);
  Implcfg cfg(model, "");
  CLedLightSource unit("usb-0547-14d4-1-1", &cfg, &model);
  const uint32_t flags = Flags();
  SetFlags(flags | flag::kNoStore);
  const Status opened = unit.OpenUSB();
  // The flags are process-wide. They are put back before the assertion, since a failing ASSERT
  // leaves the test at that point and would pass the changed flag on to later tests.
  SetFlags(flags);
  ASSERT_EQ(opened, kOk);
  // The board id is still read once, but 0x1234 no longer leads to another try.
  EXPECT_EQ(Reads(*light, 0x0C, 0xFFFF), 1);
  uint16_t version = 0;
  EXPECT_EQ(unit.GetDeviceVersion(&version), kOk);
  EXPECT_EQ(version, kovsim::SimLightSource::kVersion);
}

TEST_F(SmallDevices, AnUpdateDeviceWhoseBoardIdNeverReadsFailsTheOpenAfterTwoSeconds) {
  auto updater =
      std::dynamic_pointer_cast<kovsim::SimUpdater>(kovsim::MakeDevice(0x0547, kovsim::SimUpdater::kProduct));
  ASSERT_TRUE(updater);
  ASSERT_TRUE(kovsim::Plug(updater, kovsim::Port{.bus = 1, .path = {1}}));
  updater->failRequest(0x0A, LIBUSB_ERROR_IO, 1000);  // a failed read is a mismatch, tried again
  const Model model = Row("FwUpdater", kovsim::SimUpdater::kProduct);
  Implcfg cfg(model, "");
  CFwUpdater unit("usb-0547-158e-1-1", &cfg, &model);
  EXPECT_EQ(unit.OpenUSB(), kDeviceFailure);
  // Starting from 7 shows that the 0 below was written by the call. After a failed open the
  // version is still answered with kOk, as 0.
  uint16_t version = 7;
  EXPECT_EQ(unit.GetDeviceVersion(&version), kOk);
  EXPECT_EQ(version, 0);
}

TEST_F(SmallDevices, TheBootLoaderOpensWithoutARegisterRead) {
  // The boot loader has a vendor id of its own, 0x04B4. The cast to SimCamera is needed for the
  // request log that Reads goes through.
  auto device = std::dynamic_pointer_cast<kovsim::SimCamera>(kovsim::MakeDevice(0x04B4, 0x00E1));
  ASSERT_TRUE(device);
  ASSERT_TRUE(kovsim::Plug(device, kovsim::Port{.bus = 1, .path = {1}}));
  const Model model = Row("FwUpdater", 0x00E1);
  Implcfg cfg(model, "");
  CFwUpdater unit("usb-04b4-00e1-1-1", &cfg, &model);
  ASSERT_EQ(unit.OpenUSB(), kOk);
  EXPECT_EQ(Reads(*device, 0x0A, 0xFF00), 0);
  uint16_t version = 7;
  EXPECT_EQ(unit.GetDeviceVersion(&version), kOk);
  EXPECT_EQ(version, 0);
}

}  // namespace
}  // namespace kov::accessories
