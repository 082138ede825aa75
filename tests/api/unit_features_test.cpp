// What the camera units tell the application of themselves through the exports: the
// GPS state, the tail light and reload switches that their device bits allow, and the
// factory's line in the debug log.
#include <gtest/gtest.h>

#include <kovsim/sefaa.h>
#include <kovsim/sim.h>
#include <kovsim/tavoe.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/exports_fixture.h"
#include "api/log_capture.h"
#include "kovalinder.h"

namespace kov::testing {
namespace {

constexpr uint16_t kVendor = 0x0547;
constexpr KovalinderStatus kNotImplemented = static_cast<KovalinderStatus>(0x80004001);

// A camera of the product on port 1, as fast as it is read; `prepare` steers it first.
std::shared_ptr<kovsim::SimDevice> PlugOne(uint16_t product,
                                           const std::function<void(kovsim::SimDevice&)>& prepare = nullptr) {
  setenv("KOVALINDER_SIM_PACE", "0", 1);
  kovsim::UnplugAll();
  auto device = kovsim::MakeDevice(kVendor, product);
  if (!device) return nullptr;
  if (prepare) prepare(*device);
  if (!kovsim::Plug(device, kovsim::Port{.bus = 1, .path = {1}})) return nullptr;
  return device;
}

class UnitFeatures : public ::testing::Test {
 protected:
  void TearDown() override { kovsim::UnplugAll(); }
};

// Online with a receiver, offline when the probe found none, no such feature elsewhere.
TEST_F(UnitFeatures, TheGpsStateFollowsTheProbeAtOpen) {
  struct Case {
    uint16_t product, word;
    KovalinderStatus status;
    int state;
  };
  for (const Case c : {Case{0x1647, 1, 0, 1}, Case{0x1648, 0x9999, 0, -1}, Case{0x1647, 0, 0, -1},
                       Case{0x1428, 1, kNotImplemented, 0}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.product << " " << c.word);
    ASSERT_TRUE(
        PlugOne(c.product, [&c](kovsim::SimDevice& d) { static_cast<kovsim::SimTavoE&>(d).setGpsWord(c.word); }));
    Handle h(Kovalinder_Open(IdOfProduct(c.product).c_str()));
    ASSERT_TRUE(h.h);
    int state = 99;
    EXPECT_EQ(Kovalinder_get_Int(h.h, "GPS", &state), c.status);
    if (c.status == 0) {
      EXPECT_EQ(state, c.state);
    }
  }
}

// The tail light needs device bit 0x10 (a TavoE V4 board from version 0x420, every
// SefaA V4 board), reload device bit 0x1 (the first boards and the SefaA V4 board).
TEST_F(UnitFeatures, TailLightAndReloadFollowTheBoardsDeviceBits) {
  struct Case {
    uint16_t product, version;
    bool reload, taillight;
  };
  for (const Case c :
       {Case{0x12BF, 0, true, false}, Case{0x1428, 0x41F, false, false}, Case{0x1428, 0x420, false, true},
        Case{0x15D1, 0x100, true, true}, Case{0x12E4, 0, true, false}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.product << " version " << c.version);
    ASSERT_TRUE(PlugOne(c.product, [&c](kovsim::SimDevice& d) {
      if (!c.version) return;
      if (auto* e = dynamic_cast<kovsim::SimTavoE*>(&d)) e->setVersion(c.version);
      if (auto* s = dynamic_cast<kovsim::SimSefaA*>(&d)) s->setVersion(c.version);
    }));
    Handle h(Kovalinder_Open(IdOfProduct(c.product).c_str()));
    ASSERT_TRUE(h.h);
    EXPECT_EQ(Kovalinder_put_Option(h.h, 0x6A, 1) >= 0, c.taillight);
    // Reading the reload option reads nothing: it answers whether the board reloads.
    int value = 0;
    EXPECT_EQ(Kovalinder_get_Option(h.h, 0x2F, &value), c.reload ? 0 : kNotImplemented);
  }
}

// Raw frames of both depths from the GPS camera carry its times and position: the
// trailer sits after 1 or 2 bytes a sample.
TEST_F(UnitFeatures, RawFramesOfBothDepthsCarryTheGpsFields) {
  for (const int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    ASSERT_TRUE(PlugOne(0x1647));
    Handle h(Kovalinder_Open(IdOfProduct(0x1647).c_str()));
    ASSERT_TRUE(h.h);
    ASSERT_EQ(Kovalinder_put_Option(h.h, 0x04, 1), 0);
    ASSERT_GE(Kovalinder_put_Option(h.h, 0x06, bits == 16 ? 1 : 0), 0);
    ASSERT_EQ(Kovalinder_put_Roi(h.h, 0, 0, 640, 480), 0);
    ASSERT_EQ(Kovalinder_put_ExpoTime(h.h, 20000), 0);
    ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h.h, nullptr, nullptr), 0);
    std::vector<uint8_t> image(640 * 480 * 2);
    KovalinderFrameInfoV4 info{};
    KovalinderStatus got = -1;
    for (int i = 0; i < 3; ++i) got = Kovalinder_WaitImageV4(h.h, 10000, image.data(), 0, bits, 0, &info);
    Kovalinder_Stop(h.h);
    ASSERT_EQ(got, 0);
    EXPECT_EQ(info.width, 640u);
    EXPECT_EQ(info.flag & KOVALINDER_FRAMEINFO_FLAG_GPS, KOVALINDER_FRAMEINFO_FLAG_GPS);
    EXPECT_EQ(info.utcstart, 1'798'518'615'123'456'789u);
    EXPECT_EQ(info.longitude, 13'405'000);
    EXPECT_EQ(info.latitude, 52'520'000);
    EXPECT_EQ(info.altitude, 34'500);
    EXPECT_EQ(info.satellite, 7);
  }
}

TEST_F(UnitFeatures, TheFactoryLogsTheHandleItMade) {
  for (const uint16_t product : {0x12BF, 0x1428, 0x115A, 0x10FF, 0x12E4, 0x15D1}) {
    ASSERT_TRUE(PlugOne(product));
    const std::string id = IdOfProduct(product);
    LogCapture log;
    KovalinderHandle h = Kovalinder_Open(id.c_str());
    ASSERT_TRUE(h) << std::hex << product;
    char line[64];
    std::snprintf(line, sizeof line, "new_usb: h = %p", static_cast<void*>(h));
    const std::string text = log.Text();
    Kovalinder_Close(h);
    EXPECT_NE(text.find(line), std::string::npos) << std::hex << product;
  }
}

}  // namespace
}  // namespace kov::testing
