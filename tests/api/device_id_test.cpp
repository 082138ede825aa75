#include "api/device_id.h"

#include <gtest/gtest.h>

#include <optional>

#include "kovalinder.h"

namespace {

using kov::api::NormalizeCamId;
using kov::api::ParseUsbIds;

struct IdCase {
  const char* id;
  uint16_t vid;  // 0: refused
  uint16_t pid;
};

const IdCase kIdCases[] = {
    {"usb-0547-12cf-1-2", 0x0547, 0x12CF},
    {"usb-0547-12CF", 0x0547, 0x12CF},
    {"hid-0547-16c4-/dev/hidraw3", 0x0547, 0x16C4},
    {"tp-1-2-3-0547-12cf", 0x0547, 0x12CF},
    {"tp-1-2-0547-12cf", 0x0547, 0x12CF},
    {"tp-300-2-3-0547-12cf", 0x0547, 0x12CF},  // a position number is a byte, taken modulo 256
    {"usb-547-12cf", 0x0547, 0x12CF},          // fewer than four digits
    {"usb-0547-12cf5", 0x0547, 0x12CF},        // at most four digits; the rest is not read
    {"usb-0000-12cf", 0, 0},                   // vendor 0 in an id
    {"usb-0547-0000-1", 0, 0},
    {"usb-12345-12cf", 0, 0},  // the fifth digit stands where "-" belongs
    {"usb-0547-", 0, 0},
    {"usb-0547", 0, 0},
    {"usb-", 0, 0},
    {"USB-0547-12cf", 0, 0},
    {"tp-1-0547-12cf", 0, 0},
    {"tp-1-2-3-0000-12cf", 0, 0},  // the short form then reads 3 and 0
    {"tp--2-0547-12cf", 0, 0},
    {"abc", 0, 0},
    {"", 0, 0},
};

TEST(DeviceId, ReadsTheUsbIdsOfEveryForm) {
  for (const IdCase& c : kIdCases) {
    const auto ids = ParseUsbIds(c.id);
    if (c.vid == 0) {
      EXPECT_FALSE(ids.has_value()) << c.id;
      continue;
    }
    ASSERT_TRUE(ids.has_value()) << c.id;
    EXPECT_EQ(ids->vid, c.vid) << c.id;
    EXPECT_EQ(ids->pid, c.pid) << c.id;
  }
}

TEST(DeviceId, ParseToPidVidWritesBothOrNothing) {
  for (const IdCase& c : kIdCases) {
    unsigned short vid = 0xAAAA, pid = 0xBBBB;
    const int answer = DllParseToPidVid(c.id, &vid, &pid);
    EXPECT_EQ(answer, c.vid != 0 ? 1 : 0) << c.id;
    EXPECT_EQ(vid, c.vid != 0 ? c.vid : 0xAAAA) << c.id;
    EXPECT_EQ(pid, c.vid != 0 ? c.pid : 0xBBBB) << c.id;
  }
  unsigned short vid = 0, pid = 0;
  EXPECT_EQ(DllParseToPidVid(nullptr, &vid, &pid), 0);
  EXPECT_EQ(DllParseToPidVid("usb-0547-12cf-1", nullptr, &pid), 0);
  EXPECT_EQ(DllParseToPidVid("usb-0547-12cf-1", &vid, nullptr), 0);
  EXPECT_EQ(pid, 0);
}

TEST(DeviceId, ReadsNoFurtherThanTheText) {
  // The text ends in the middle of a field: a bounded reader stops there.
  const char text[] = {'u', 's', 'b', '-', '0', '5', '4', '7', '-', '1', '2'};
  const auto ids = ParseUsbIds(std::string_view{text, sizeof text});
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(ids->pid, 0x12);
  EXPECT_FALSE(ParseUsbIds(std::string_view{text, 9}).has_value());
}

TEST(DeviceId, NormalisingDropsThePrefixAndTheParameters) {
  const struct {
    const char* id;
    const char* expected;
  } cases[] = {
      {"!usb-0547-12cf-1-2;x=1", "usb-0547-12cf-1-2"},
      {"$usb-0547-12cf-1", "usb-0547-12cf-1"},
      {"%sn:ABC;a=1;b=2", "sn:ABC"},
      {"@;hflip=1", ""},
      {"#usb-0547-12cf-1", "#usb-0547-12cf-1"},
      {"usb-0547-12cf-1", "usb-0547-12cf-1"},
      {"$", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeCamId(c.id), c.expected) << c.id;
  EXPECT_EQ(NormalizeCamId(nullptr), "");
}

}  // namespace
