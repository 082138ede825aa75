// Enumeration through the exports, over the simulated bus and the real model
// table; the filter and naming rules of the bottom half over test-only models.
#include "api/enumeration.h"

#include <gtest/gtest.h>

#include <kovsim/sim.h>

#include <cstring>
#include <string>
#include <vector>

#include "kovalinder.h"

namespace {

using kov::api::EnumBottomHalf;
using kov::api::FoundDevice;
using kovsim::Port;

constexpr uint16_t kVendor = 0x0547;
constexpr uint16_t kAMono = 0x12CF;   // "KovalinderAMono"
constexpr uint16_t kFColor = 0x115A;  // "KovalinderFColor"
// The two focusers are found by different routes: this one gets a "usb-" id, the next one a "hid-"
// id that ends in its hidraw path.
constexpr uint16_t kFocuser = 0x14AD;
constexpr uint16_t kHidFocuser = 0x16C4;

// The simulated bus outlives a single test, so it is emptied before and after each one; what a
// test counts is then only what it plugged itself.
class Enumeration : public ::testing::Test {
 protected:
  void SetUp() override { kovsim::UnplugAll(); }
  void TearDown() override { kovsim::UnplugAll(); }

  // A failed ASSERT_TRUE in here ends only this helper, and the test runs on with one device
  // fewer. The tests therefore assert the device count before they index the records.
  static void Plug(uint16_t vid, uint16_t pid, Port at) { ASSERT_TRUE(kovsim::Plug(vid, pid, at)); }

  std::vector<KovalinderDeviceRecord> EnumV2() {
    // The export is given no length, so the array must have room for KOVALINDER_MAX_DEVICES
    // records; the returned count then trims it.
    std::vector<KovalinderDeviceRecord> out(KOVALINDER_MAX_DEVICES);
    out.resize(Kovalinder_EnumV2(out.data()));
    return out;
  }
};

// The plugging order is mixed up on purpose. Ids sort as text, so 115a comes before 12cf, and the
// camera on port 1 becomes #1 although it was plugged last. The single KovalinderFColor gets no
// number.
TEST_F(Enumeration, CamerasOfOneModelAreNumberedInIdOrder) {
  Plug(kVendor, kAMono, Port{.bus = 1, .path = {3}});
  Plug(kVendor, kFColor, Port{.bus = 1, .path = {2}});
  Plug(kVendor, kAMono, Port{.bus = 1, .path = {1}});
  const auto devices = EnumV2();
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_STREQ(devices[0].id, "usb-0547-115a-1-2");
  EXPECT_STREQ(devices[0].displayname, "KovalinderFColor");
  EXPECT_STREQ(devices[1].id, "usb-0547-12cf-1-1");
  EXPECT_STREQ(devices[1].displayname, "KovalinderAMono #1");
  EXPECT_STREQ(devices[2].id, "usb-0547-12cf-1-3");
  EXPECT_STREQ(devices[2].displayname, "KovalinderAMono #2");
  // The number belongs to the record's display name alone; the model keeps its plain name.
  EXPECT_STREQ(devices[2].model->name, "KovalinderAMono");
  // Addresses are compared, so a copy of the model with equal contents would fail here.
  EXPECT_EQ(devices[2].model, &kov::ModelTable::Instance().findByIds(kVendor, kAMono)->model.info);
}

// The bus number comes first, then the ports down the path: bus 2 with path {1, 3} gives "2-1-3".
// The product sorts ahead of the bus, which puts the 115a on bus 3 before the 12cf on bus 2.
TEST_F(Enumeration, IdNamesBusAndEveryPortFromTheRoot) {
  Plug(kVendor, kAMono, Port{.bus = 2, .path = {1, 3}});
  Plug(kVendor, kFColor, Port{.bus = 3, .path = {2, 4, 1}});
  const auto devices = EnumV2();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_STREQ(devices[0].id, "usb-0547-115a-3-2-4-1");
  EXPECT_STREQ(devices[1].id, "usb-0547-12cf-2-1-3");
}

TEST_F(Enumeration, VendorRules) {
  const struct {
    uint16_t vid, pid;
    const char* name;  // null: no match
  } cases[] = {
      {0x04B4, 0x00E1, "FwUpdater"},        // the boot loader's pair
      {0x04B4, kAMono, nullptr},            // that vendor with any other product
      {0x0000, kAMono, "KovalinderAMono"},  // a vendor id that is not reported
      {0x1234, kAMono, nullptr},           {kVendor, 0x0000, nullptr},
  };
  for (const auto& c : cases) {
    // Each case uses the same port, and the result must come from its own pair alone.
    kovsim::UnplugAll();
    Plug(c.vid, c.pid, Port{.bus = 1, .path = {1}});
    const auto devices = EnumV2();
    if (!c.name) {
      EXPECT_TRUE(devices.empty()) << std::hex << c.vid << ":" << c.pid;
      continue;
    }
    ASSERT_EQ(devices.size(), 1u) << std::hex << c.vid << ":" << c.pid;
    EXPECT_STREQ(devices[0].displayname, c.name);
  }
}

// Both focusers are shown as "Fovel", so they share one numbering across the two kinds of id.
// "hid-" sorts before "usb-", which makes the HID focuser #1 although it was plugged second.
TEST_F(Enumeration, FocusersAreListedButNotAsCameras) {
  Plug(kVendor, kFocuser, Port{.bus = 1, .path = {1}});
  Plug(kVendor, kHidFocuser, Port{.bus = 1, .path = {2}});
  Plug(kVendor, kAMono, Port{.bus = 1, .path = {3}});
  const auto devices = EnumV2();
  ASSERT_EQ(devices.size(), 3u);
  // The HID focuser is on the libusb list too, but only its HID entry matches.
  EXPECT_STREQ(devices[0].id, "hid-0547-16c4-/dev/hidraw0");
  EXPECT_STREQ(devices[0].displayname, "Fovel #1");
  EXPECT_STREQ(devices[1].id, "usb-0547-12cf-1-3");
  EXPECT_STREQ(devices[2].id, "usb-0547-14ad-1-1");
  EXPECT_STREQ(devices[2].displayname, "Fovel #2");

  KovalinderDeviceRecord cameras[KOVALINDER_MAX_DEVICES];
  ASSERT_EQ(DllEnumCamera(cameras), 1u);
  EXPECT_STREQ(cameras[0].displayname, "KovalinderAMono");
  // A null array only counts, and this count includes the focusers that DllEnumCamera left out.
  EXPECT_EQ(DllEnumV2(nullptr), 3u);
}

TEST_F(Enumeration, NullArrayCountsAndNoDeviceLeavesTheArray) {
  std::vector<KovalinderDeviceRecord> devices(KOVALINDER_MAX_DEVICES);
  // With a non-zero pattern in place, even a write of zeros or of an empty first record would show
  // in the comparison below.
  std::memset(devices.data(), 0xA5, devices.size() * sizeof devices[0]);
  const std::vector<KovalinderDeviceRecord> before = devices;
  EXPECT_EQ(Kovalinder_EnumV2(devices.data()), 0u);
  EXPECT_EQ(std::memcmp(devices.data(), before.data(), devices.size() * sizeof devices[0]), 0);

  Plug(kVendor, kAMono, Port{.bus = 1, .path = {1}});
  Plug(kVendor, kFColor, Port{.bus = 1, .path = {2}});
  EXPECT_EQ(Kovalinder_EnumV2(nullptr), 2u);
  EXPECT_EQ(Kovalinder_Enum(nullptr), 2u);
}

// The older record type has a model of its own in the same table row, so its pointer must lead to
// the row's legacy member and not to model.info.
TEST_F(Enumeration, LegacyRecordsPointAtTheRowsLegacyModel) {
  Plug(kVendor, kAMono, Port{.bus = 1, .path = {1}});
  KovalinderDeviceRecordV1 devices[KOVALINDER_MAX_DEVICES];
  ASSERT_EQ(Kovalinder_Enum(devices), 1u);
  EXPECT_STREQ(devices[0].id, "usb-0547-12cf-1-1");
  EXPECT_STREQ(devices[0].displayname, "KovalinderAMono");
  const kov::ModelRow* row = kov::ModelTable::Instance().findByIds(kVendor, kAMono);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(devices[0].model, &row->legacy);
  EXPECT_STREQ(devices[0].model->name, "KovalinderAMono");
}

// The 147 cameras exceed the limit of 128; two buses would give only 98. Each bus carries 7 hubs
// and 49 cameras, 56 devices in all.
TEST_F(Enumeration, AtMost128RecordsAreWrittenAndCounted) {
  // 3 buses x 7 hubs x 7 ports; hubs count against the 127 addresses of a bus.
  for (uint8_t bus = 1; bus <= 3; ++bus)
    for (uint8_t hub = 1; hub <= 7; ++hub) {
      ASSERT_TRUE(kovsim::PlugHub(Port{.bus = bus, .path = {hub}}, 7));
      for (uint8_t port = 1; port <= 7; ++port) Plug(kVendor, kAMono, Port{.bus = bus, .path = {hub, port}});
    }
  // One record more than the limit serves as a guard: its bytes must survive the call, which shows
  // that writing stops at 128.
  std::vector<KovalinderDeviceRecord> devices(KOVALINDER_MAX_DEVICES + 1);
  std::memset(&devices[KOVALINDER_MAX_DEVICES], 0x5A, sizeof devices[0]);
  const KovalinderDeviceRecord guard = devices[KOVALINDER_MAX_DEVICES];
  ASSERT_EQ(Kovalinder_EnumV2(devices.data()), 128u);
  EXPECT_EQ(std::memcmp(&devices[KOVALINDER_MAX_DEVICES], &guard, sizeof guard), 0);
  EXPECT_STREQ(devices[0].displayname, "KovalinderAMono #1");
  EXPECT_STREQ(devices[127].displayname, "KovalinderAMono #128");
  // Counting without an array is capped too: 128, not the 147 that are plugged.
  EXPECT_EQ(Kovalinder_EnumV2(nullptr), 128u);
  KovalinderDeviceRecordV1 legacy[KOVALINDER_MAX_DEVICES + 1];
  std::memset(&legacy[KOVALINDER_MAX_DEVICES], 0x5A, sizeof legacy[0]);
  EXPECT_EQ(Kovalinder_Enum(legacy), 128u);
  EXPECT_EQ(legacy[KOVALINDER_MAX_DEVICES].id[0], 0x5A);
}

// The bottom half over models that no row of the table has.
class BottomHalf : public ::testing::Test {
 protected:
  static kov::ModelRow Row(const char* name, uint64_t flag) {
    kov::ModelRow row;
    row.model.info.name = name;
    row.model.info.flag = flag;
    return row;
  }
  // The result keeps the address of the row, so the row must outlive it; the tests hold their rows
  // in local variables for this reason.
  static FoundDevice Found(const kov::ModelRow& row, std::string id) { return FoundDevice{row.model.name(), id, &row}; }
};

// A cooler flag leaves a device a camera. The wheel and the light pass only KeepAll, while the row
// with both the Focuser and DefaultScanType bits also passes KeepCamerasAndListed.
TEST_F(BottomHalf, FiltersKeepTheirKinds) {
  using kov::Bit;
  using kov::Capability;
  const kov::ModelRow camera = Row("camera", Bit(Capability::Cooler));
  const kov::ModelRow wheel = Row("wheel", Bit(Capability::FilterWheel));
  const kov::ModelRow light = Row("light", Bit(Capability::UpdaterOrLight));
  const kov::ModelRow listed = Row("listed", Bit(Capability::Focuser) | Bit(Capability::DefaultScanType));
  const std::vector<FoundDevice> all = {Found(camera, "a"), Found(wheel, "b"), Found(light, "c"), Found(listed, "d")};
  // Joined into one string, the names check both which records were kept and their order.
  const auto names = [](const std::vector<kov::api::EnumRecord>& records) {
    std::string out;
    for (const auto& r : records) out += r.displayName + ";";
    return out;
  };
  EXPECT_EQ(names(EnumBottomHalf(all, kov::api::KeepAll)), "camera;wheel;light;listed;");
  EXPECT_EQ(names(EnumBottomHalf(all, kov::api::KeepCameras)), "camera;");
  EXPECT_EQ(names(EnumBottomHalf(all, kov::api::KeepCamerasAndListed)), "camera;listed;");
}

// Names and ids end at 63 characters. A repeated name gives up room for its suffix, 60 letters
// plus the 3 of " #1", while the unrepeated one keeps all 63.
TEST_F(BottomHalf, LongNamesAreCutSoThatTheSuffixFits) {
  const std::string longName(70, 'N');
  const kov::ModelRow row = Row("", 0);
  FoundDevice a = Found(row, std::string(80, 'i'));
  a.name = longName;
  FoundDevice b = Found(row, "j");
  b.name = longName;
  FoundDevice c = Found(row, "k");
  c.name = std::string(70, 'U');

  const auto records = EnumBottomHalf({a, b, c}, kov::api::KeepAll);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].displayName, std::string(60, 'N') + " #1");
  EXPECT_EQ(records[1].displayName, std::string(60, 'N') + " #2");
  EXPECT_EQ(records[2].displayName, std::string(63, 'U'));
  EXPECT_EQ(records[0].id, std::string(63, 'i'));
}

// Numbering works on the names after the hook has replaced them: two different models both called
// "guide" become #1 and #2. Where the hook answers nullopt, the device keeps its own name.
TEST_F(BottomHalf, RepeatedNamesFromTheNameHookAreNumbered) {
  const kov::ModelRow first = Row("first", 0);
  const kov::ModelRow second = Row("second", 0);
  const kov::ModelRow third = Row("third", 0);
  const kov::api::NameHook userNames = [](const FoundDevice& d) -> std::optional<std::string> {
    if (d.id == "c") return std::nullopt;
    return std::string("guide");
  };
  const auto records =
      EnumBottomHalf({Found(first, "a"), Found(second, "b"), Found(third, "c")}, kov::api::KeepAll, userNames);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].displayName, "guide #1");
  EXPECT_EQ(records[1].displayName, "guide #2");
  EXPECT_EQ(records[2].displayName, "third");
}

}  // namespace
