/*
 * Checks exports that answer from fixed data or refuse outright, so no test here plugs in or opens
 * a device. Lookup tests pair known keys with near misses, such as an index one past the end.
 * Where a call fills output pointers, values set beforehand show whether it wrote. The last test
 * compares nothing and only has to run cleanly under the sanitizers.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "kovalinder.h"

namespace {

constexpr KovalinderStatus kInvalidArg = static_cast<KovalinderStatus>(0x80070057);
constexpr KovalinderStatus kNotImpl = static_cast<KovalinderStatus>(0x80004001);

TEST(ConstantExports, ProductTexts) {
  EXPECT_STREQ(DllCamName(), "Kovalinder");
  EXPECT_STREQ(DllMmgrName(), "Kovalinder");
  EXPECT_STREQ(DllPrefix(), "Kovalinder");
  EXPECT_STREQ(DllCompany(), "Quelm");
  EXPECT_EQ(DllAfStep(), 5);
}

// Each pointer may be null on its own. Both variables start at 1, so a call that returned 0
// without writing would fail here.
TEST(ConstantExports, DefaultAutoExposureSkipsNullPointers) {
  unsigned time = 1;
  unsigned short gain = 1;
  EXPECT_EQ(DllGetDefAE(nullptr, &gain), 0);
  EXPECT_EQ(gain, 500);
  EXPECT_EQ(DllGetDefAE(&time, nullptr), 0);
  EXPECT_EQ(time, 350000u);
  EXPECT_EQ(DllGetDefAE(nullptr, nullptr), 0);
}

// Names match whatever their case, as "triggermode" shows. The index is a position in the list and
// not the value: index 3 of ConversionGain gives value 2.
TEST(ConstantExports, EnumValuesByIndex) {
  int value = -7;
  const char* label = nullptr;
  EXPECT_EQ(DllGetEnum("triggermode", 4, &value, &label), 0);
  EXPECT_EQ(value, 4);
  EXPECT_STREQ(label, "Self");
  EXPECT_EQ(DllGetEnum("ConversionGain", 3, &value, &label), 0);
  EXPECT_EQ(value, 2);
  EXPECT_STREQ(label, "HDR");

  // The outputs still hold the HDR answer, so they are reset. After the refusals below, -7 and
  // null prove that nothing was written, even when only the other pointer was null.
  value = -7;
  label = nullptr;
  EXPECT_EQ(DllGetEnum("TriggerMode", 5, &value, &label), kInvalidArg);
  EXPECT_EQ(DllGetEnum("TriggerMode0", 0, &value, &label), kInvalidArg);
  EXPECT_EQ(DllGetEnum("", 0, &value, &label), kInvalidArg);
  EXPECT_EQ(DllGetEnum(nullptr, 0, &value, &label), kInvalidArg);
  EXPECT_EQ(DllGetEnum("TriggerMode", 0, nullptr, &label), kInvalidArg);
  EXPECT_EQ(DllGetEnum("TriggerMode", 0, &value, nullptr), kInvalidArg);
  EXPECT_EQ(value, -7);
  EXPECT_EQ(label, nullptr);
}

TEST(ConstantExports, LensNamesById) {
  EXPECT_STREQ(DllLensName(241), "Canon EF 50mm f/1.2L USM");
  EXPECT_STREQ(DllLensName(43718), "Canon EF 50mm f/1.4 USM");
  EXPECT_EQ(DllLensName(0), nullptr);
  EXPECT_EQ(DllLensName(242), nullptr);
  // The low 16 bits of 0x10000 + 241 are 241, so an id cut to 16 bits would wrongly find the first
  // lens.
  EXPECT_EQ(DllLensName(0x10000 + 241), nullptr);
}

TEST(ConstantExports, BusyTestRefusesEveryId) {
  EXPECT_EQ(DllIsBusy("usb-0547-12cf-1-2"), kInvalidArg);
  EXPECT_EQ(DllIsBusy("$usb-0547-12cf-1-2;x=1"), kInvalidArg);
  EXPECT_EQ(DllIsBusy(""), kInvalidArg);
  EXPECT_EQ(DllIsBusy(nullptr), kInvalidArg);
}

TEST(ConstantExports, PixelFormatNamesAndDepths) {
  const struct {
    int format;
    const char* name;
    unsigned bits;
  } cases[] = {
      {0, "RAW8", 8},        {4, "RAW16", 16}, {12, "RAW12PACK", 12}, {13, "RAW11", 11}, {14, "HDR8HL", 16},
      {20, "RAW14PACK", 14}, {21, nullptr, 0}, {256, nullptr, 0},     {-1, nullptr, 0},
  };
  // EXPECT_STREQ takes two null pointers as equal but null against text as a failure, so an
  // unknown format such as 21 must give a null name, not an empty one.
  for (const auto& c : cases) {
    EXPECT_STREQ(Kovalinder_get_PixelFormatName(c.format), c.name) << c.format;
    EXPECT_EQ(Kovalinder_get_PixelFormatBitdepth(c.format), c.bits) << c.format;
  }
}

TEST(ConstantExports, ModelByUsbIds) {
  const KovalinderModel* am = Kovalinder_get_Model(0x0547, 0x12CF);
  ASSERT_NE(am, nullptr);
  EXPECT_EQ(am, Kovalinder_all_Model()[0]);
  const KovalinderModel* updater = Kovalinder_get_Model(0x04B4, 0x00E1);
  ASSERT_NE(updater, nullptr);
  EXPECT_STREQ(updater->name, "FwUpdater");
  // One model entry answers for product 0x00E1 under both vendor ids, while 0x04B4 with 0x12CF
  // finds nothing: vendor and product count as a pair.
  EXPECT_EQ(Kovalinder_get_Model(0x0547, 0x00E1), updater);
  EXPECT_EQ(Kovalinder_get_Model(0x0547, 0), nullptr);
  EXPECT_EQ(Kovalinder_get_Model(0, 0x12CF), nullptr);
  EXPECT_EQ(Kovalinder_get_Model(0x04B4, 0x1234), nullptr);
  EXPECT_EQ(Kovalinder_get_Model(0x04B4, 0x12CF), nullptr);
  EXPECT_EQ(Kovalinder_get_Model(0x1234, 0x12CF), nullptr);
}

TEST(ConstantExports, AbsentTransportsAnswerNotImplemented) {
  int ctx = 0;
  EXPECT_EQ(Kovalinder_GigeEnable(nullptr, &ctx), kNotImpl);
  EXPECT_EQ(Kovalinder_GigeEnableV2(nullptr, &ctx, nullptr), kNotImpl);
  EXPECT_EQ(Kovalinder_GigeEnableV2(nullptr, &ctx, "text"), kNotImpl);
  EXPECT_EQ(Kovalinder_PciEnable(nullptr, &ctx), kNotImpl);
  EXPECT_EQ(Kovalinder_CtiEnable(nullptr, &ctx, nullptr), kNotImpl);
  EXPECT_EQ(DllGigeEnable(nullptr, nullptr), kNotImpl);
  EXPECT_EQ(DllInitPci(nullptr, nullptr), kNotImpl);
  EXPECT_EQ(DllInitCti(nullptr, nullptr, nullptr), kNotImpl);
  EXPECT_EQ(DllGigeWriteId(), kNotImpl);
  EXPECT_EQ(DllGigeReadId(), kNotImpl);
}

// The kept copy is replaced and dropped from several threads at once; the sanitizers
// see any unguarded access.
TEST(ConstantExports, AppNameMayBeSetFromSeveralThreads) {
  auto churn = [](const char* name) {
    for (int i = 0; i < 500; ++i) {
      DllAppName(name);
      // Even passes give an empty name and odd ones null, so each thread's last pass, i = 499,
      // ends with null.
      DllAppName(i % 2 ? nullptr : "");
    }
  };
  std::thread a{churn, "An application with a name too long for the small-string buffer"};
  std::thread b{churn, "Other"};
  a.join();
  b.join();
  DllAppName(nullptr);
}

}  // namespace
