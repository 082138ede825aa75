// Open by id, USB reset and the hub-port power switch.
#include "transport/usb_open.h"
#include "sim_fixture.h"
#include "transport/usb_id.h"

namespace kov::transport::testing {
namespace {

size_t CamerasAttached() {
  size_t n = 0;
  for (const auto& a : kovsim::List()) n += a.vendorId == kVendor;
  return n;
}

// Nothing is plugged in here: each test chooses the port, because the bus and path are what it
// checks. The instant clock spares the waits around resets and port switching, and TearDown
// removes it before the member is destroyed.
class UsbById : public ::testing::Test {
 protected:
  void SetUp() override {
    kovsim::UnplugAll();
    clock::SetSourceForTest(&clock);
  }
  void TearDown() override {
    clock::SetSourceForTest(nullptr);
    kovsim::UnplugAll();
  }
  InstantClock clock;
};

TEST(UsbIds, PortAddressesAndPaths) {
  const auto a = ParsePortAddress("3-1-4");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->bus, 3);
  EXPECT_EQ(a->ports, (std::vector<uint8_t>{1, 4}));
  EXPECT_FALSE(ParsePortAddress("3"));
  EXPECT_FALSE(ParsePortAddress(""));
  std::string deep = "1";
  for (int i = 0; i < 20; ++i) deep += "-2";
  // The text names 21 ports; parsing keeps the first 16 and does not fail.
  EXPECT_EQ(ParsePortAddress(deep)->ports.size(), 16u);
  EXPECT_EQ(PathOfId("usb-0547-12cf-2-1-3"), "2-1-3");
  EXPECT_EQ(PathOfId("usb-0547"), "") << "an id shorter than its prefix has no path";
  // With two numbers before the vendor the id holds bus and address; with three, a port stands
  // between them. A vendor of 0 makes the id invalid.
  const auto four = ParseTopologyId("tp-2-9-0547-12cf");
  ASSERT_TRUE(four);
  EXPECT_EQ(four->bus, 2);
  EXPECT_EQ(four->address, 9);
  EXPECT_FALSE(four->port);
  EXPECT_TRUE(ParseTopologyId("tp-2-3-9-0547-12cf")->port);
  EXPECT_FALSE(ParseTopologyId("tp-2-9-0000-12cf"));
}

TEST_F(UsbById, OpensByEnumerationIdAndByTopology) {
  const auto at = kovsim::Plug(MakeCamera(), kovsim::Port{.bus = 2, .path = {1, 3}});
  ASSERT_TRUE(at);
  // The address is known only after Plug, so the topology ids are built from it. The 3 in the
  // longer one is the last port of the path 1, 3.
  for (const std::string& id :
       {std::string("usb-0547-12cf-2-1-3"), "tp-2-3-" + std::to_string(at->address) + "-0547-12cf",
        "tp-2-" + std::to_string(at->address) + "-0547-12cf"}) {
    // Context and handle live for one round only. Kept open, the device would answer kBusy to the
    // next id.
    UsbContext context;
    UsbHandle handle;
    uint16_t vid = 0, pid = 0;
    EXPECT_EQ(UsbOpen(id, context, handle, &vid, &pid), kOk) << id;
    EXPECT_EQ(pid, kProduct);
  }
  UsbContext context;
  UsbHandle handle;
  // Path 2-1 is the port above the camera, not the camera itself. A refused open leaves handle and
  // context empty.
  EXPECT_EQ(UsbOpen("usb-0547-12cf-2-1", context, handle, nullptr, nullptr), kInvalidArg);
  EXPECT_FALSE(handle);
  EXPECT_FALSE(context);
  EXPECT_EQ(UsbOpen("cam-1", context, handle, nullptr, nullptr), kFail);
}

// The first handle stays open during the second attempt. Separate contexts show that the refusal
// belongs to the device and not to a shared context.
TEST_F(UsbById, ASecondOpenOfTheSameDeviceIsBusy) {
  ASSERT_TRUE(kovsim::Plug(MakeCamera(), kovsim::Port{.bus = 1, .path = {1}}));
  UsbContext first, second;
  UsbHandle a, b;
  ASSERT_EQ(UsbOpen("usb-0547-12cf-1-1", first, a, nullptr, nullptr), kOk);
  EXPECT_EQ(UsbOpen("usb-0547-12cf-1-1", second, b, nullptr, nullptr), kBusy);
}

TEST_F(UsbById, ResetAnswersOneAndRefusesHid) {
  const auto camera = MakeCamera();
  ASSERT_TRUE(kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}}));
  // kFalse is the success answer of a reset, so callers must not take it for a failure.
  EXPECT_EQ(UsbReset("usb-0547-12cf-1-1"), kFalse);
  EXPECT_EQ(UsbReset("hid-0547-16c4-/dev/hidraw0"), kFail);
}

// For path 3-1-4 the hub sits at port 1 and its port 4 is switched. The second call works while
// the camera is gone, because the hub is found from the path in the id and not from the device.
TEST_F(UsbById, ThePortSwitchFindsTheHubAboveTheDevice) {
  ASSERT_TRUE(kovsim::Plug(MakeCamera(), kovsim::Port{.bus = 3, .path = {1, 4}}));
  EXPECT_EQ(UsbEnable("usb-0547-12cf-3-1-4", false), kOk);
  EXPECT_EQ(CamerasAttached(), 0u);
  EXPECT_EQ(UsbEnable("usb-0547-12cf-3-1-4", true), kOk);
  EXPECT_EQ(CamerasAttached(), 1u);
  EXPECT_EQ(UsbEnable("usb-0547-12cf-3", true), kInvalidArg) << "no port";
  EXPECT_EQ(UsbEnable("usb-0547-12cf-3-2-4", true), kInvalidArg) << "no hub there";
}

// The answer is that of the closing reset, so kFalse means success. A topology id is refused here
// although UsbOpen accepts one.
TEST_F(UsbById, ReplugSwitchesThePortOffAndOnAndResets) {
  const auto camera = MakeCamera();
  ASSERT_TRUE(kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {2}}));
  EXPECT_EQ(UsbReplug("usb-0547-12cf-1-2"), kFalse);
  EXPECT_EQ(CamerasAttached(), 1u) << "the device is back";
  EXPECT_EQ(UsbReplug("tp-1-2-3-0547-12cf"), kInvalidArg);
}

}  // namespace
}  // namespace kov::transport::testing
