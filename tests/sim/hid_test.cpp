// HID entries: a device with a HID interface is also a hidraw node.
#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include <kovsim/sim.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

using kovsim::Port;

struct Entry {
  std::string path;
  uint16_t vendorId;
  uint16_t productId;
};

std::vector<Entry> Enumerate() {
  std::vector<Entry> out;
  hid_device_info* list = hid_enumerate(0, 0);
  for (hid_device_info* e = list; e; e = e->next) out.push_back(Entry{e->path, e->vendor_id, e->product_id});
  hid_free_enumeration(list);
  return out;
}

class SimHid : public ::testing::Test {
 protected:
  void SetUp() override {
    kovsim::UnplugAll();
    ASSERT_EQ(hid_init(), 0);
  }
  void TearDown() override { kovsim::UnplugAll(); }
};

TEST_F(SimHid, HidDevicesAreHidrawNodesWithTheLowestFreeNumber) {
  ASSERT_TRUE(kovsim::Plug(0x0547, 0x12CF, Port{.bus = 1, .path = {1}}));  // no HID interface
  ASSERT_TRUE(kovsim::Plug(0x0547, 0x16C4, Port{.bus = 1, .path = {2}}));
  const auto second = kovsim::Plug(0x0547, 0x16C4, Port{.bus = 2, .path = {1, 1}});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->hidrawPath, "/dev/hidraw1");

  auto entries = Enumerate();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, "/dev/hidraw0");
  EXPECT_EQ(entries[0].vendorId, 0x0547);
  EXPECT_EQ(entries[0].productId, 0x16C4);
  EXPECT_EQ(entries[1].path, "/dev/hidraw1");

  ASSERT_TRUE(kovsim::Unplug(Port{.bus = 1, .path = {2}}));
  const auto again = kovsim::Plug(0x0547, 0x16C4, Port{.bus = 1, .path = {3}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->hidrawPath, "/dev/hidraw0");
}

TEST_F(SimHid, EntryFieldsAndFilters) {
  ASSERT_TRUE(kovsim::Plug(0x0547, 0x16C4, Port{.bus = 1, .path = {1}}));
  hid_device_info* list = hid_enumerate(0x0547, 0x16C4);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->next, nullptr);
  EXPECT_EQ(list->interface_number, 0);
  EXPECT_EQ(list->usage_page, 0xFF00);
  EXPECT_EQ(list->bus_type, HID_API_BUS_USB);
  ASSERT_NE(list->serial_number, nullptr);  // present, even when empty
  ASSERT_NE(list->product_string, nullptr);
  hid_free_enumeration(list);
  EXPECT_EQ(hid_enumerate(0x0547, 0x1234), nullptr);
}

TEST_F(SimHid, EmptyEnumerationSaysSo) {
  EXPECT_EQ(hid_enumerate(0, 0), nullptr);
  EXPECT_STREQ(hid_error(nullptr), L"No HID devices found in the system.");
}

}  // namespace
