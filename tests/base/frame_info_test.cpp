/*
 * Checks that each public frame info struct is a prefix of the full internal record, so one record
 * can serve callers of every form by copying only its leading bytes. The compile-time part
 * compares field offsets and struct sizes. The run-time part fills a record with distinctive
 * values, copies the prefix into each form and reads the fields back, which catches a wrong width
 * or sign that offsets alone would miss.
 */
#include "base/frame_info.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kovalinder.h"

namespace kov {
namespace {

// Every public field at the offset it has in the full record.
#define KOV_SAME_OFFSET(Public, field) static_assert(offsetof(Public, field) == offsetof(FrameInfo, field), #field)

KOV_SAME_OFFSET(KovalinderFrameInfoV2, width);
KOV_SAME_OFFSET(KovalinderFrameInfoV2, height);
KOV_SAME_OFFSET(KovalinderFrameInfoV2, flag);
KOV_SAME_OFFSET(KovalinderFrameInfoV2, seq);
KOV_SAME_OFFSET(KovalinderFrameInfoV2, timestamp);
// From here each form is checked only for the fields it adds to the form before it.
KOV_SAME_OFFSET(KovalinderFrameInfoV3, reserved1);
KOV_SAME_OFFSET(KovalinderFrameInfoV3, expotime);
KOV_SAME_OFFSET(KovalinderFrameInfoV3, expogain);
KOV_SAME_OFFSET(KovalinderFrameInfoV3, reserved2);
KOV_SAME_OFFSET(KovalinderFrameInfoV3, reserved3);
KOV_SAME_OFFSET(KovalinderFrameInfoV4, reserved4);
KOV_SAME_OFFSET(KovalinderFrameInfoV4, lum);
KOV_SAME_OFFSET(KovalinderFrameInfoV4, fv);
KOV_SAME_OFFSET(KovalinderFrameInfoV4, reserved5);
KOV_SAME_OFFSET(KovalinderFrameInfoV4, utcstart);
KOV_SAME_OFFSET(KovalinderFrameInfoV4, utcend);
KOV_SAME_OFFSET(KovalinderFrameInfoV4, longitude);
KOV_SAME_OFFSET(KovalinderFrameInfoV4, latitude);
KOV_SAME_OFFSET(KovalinderFrameInfoV4, altitude);
KOV_SAME_OFFSET(KovalinderFrameInfoV4, satellite);
KOV_SAME_OFFSET(KovalinderFrameInfoV4, reserved6);
#undef KOV_SAME_OFFSET

// Matching offsets say nothing about the end of a struct. Equal sizes also make the copies below
// fill each form exactly, without running past it.
static_assert(sizeof(KovalinderFrameInfoV2) == kFrameInfoV2Bytes);
static_assert(sizeof(KovalinderFrameInfoV3) == kFrameInfoV3Bytes);
static_assert(sizeof(KovalinderFrameInfoV4) == kFrameInfoV4Bytes);

// Distinct values in every field, with the high bytes set, so that a field of the wrong
// width or signedness in a public form reads back differently.
FrameInfo Filled() {
  // The braces zero whatever is not assigned below, including the reserved fields.
  FrameInfo info{};
  info.width = 0x11223344;
  info.height = 0x55667788;
  info.flag = KOVALINDER_FRAMEINFO_FLAG_SEQ | KOVALINDER_FRAMEINFO_FLAG_GPS | KOVALINDER_FRAMEINFO_FLAG_STILL;
  info.seq = 0x99AABBCC;
  info.timestamp = 0x0102030405060708;
  info.expotime = 0xDEADBEEF;
  info.expogain = 0xCAFE;
  info.lum = 0x0BADF00D;
  info.fv = 0x1122334455667788;
  info.utcstart = 0x8877665544332211;
  // One more than utcstart, so the two cannot be swapped unnoticed.
  info.utcend = 0x8877665544332212;
  // Negative positions and altitude would read back as large positive numbers through an unsigned
  // field of the same width.
  info.longitude = -179'999'999;
  info.latitude = -89'999'999;
  info.altitude = -123'456;
  info.satellite = 0xFEDC;
  info.cameraBrightness = -1;
  info.cameraPeakBrightness = -1;
  return info;
}

TEST(FrameInfo, PublicFormsReadTheLeadingBytes) {
  const FrameInfo info = Filled();

  KovalinderFrameInfoV2 v2;
  std::memcpy(&v2, &info, kFrameInfoV2Bytes);
  EXPECT_EQ(v2.width, info.width);
  EXPECT_EQ(v2.height, info.height);
  EXPECT_EQ(v2.flag, info.flag);
  EXPECT_EQ(v2.seq, info.seq);
  EXPECT_EQ(v2.timestamp, info.timestamp);

  KovalinderFrameInfoV3 v3;
  std::memcpy(&v3, &info, kFrameInfoV3Bytes);
  EXPECT_EQ(v3.timestamp, info.timestamp);
  EXPECT_EQ(v3.expotime, info.expotime);
  EXPECT_EQ(v3.expogain, info.expogain);

  KovalinderFrameInfoV4 v4;
  std::memcpy(&v4, &info, kFrameInfoV4Bytes);
  EXPECT_EQ(v4.expogain, info.expogain);
  EXPECT_EQ(v4.lum, info.lum);
  EXPECT_EQ(v4.fv, info.fv);
  EXPECT_EQ(v4.utcstart, info.utcstart);
  EXPECT_EQ(v4.utcend, info.utcend);
  EXPECT_EQ(v4.longitude, info.longitude);
  EXPECT_EQ(v4.latitude, info.latitude);
  EXPECT_EQ(v4.altitude, info.altitude);
  EXPECT_EQ(v4.satellite, info.satellite);
  // Never assigned in Filled, so it still holds the zero from initialization; anything else means
  // a neighbouring field has spilled into it.
  EXPECT_EQ(v4.reserved6, 0);
}

}  // namespace
}  // namespace kov
