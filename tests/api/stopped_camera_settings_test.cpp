// Sensor settings given to a stopped camera are kept and answered 1, with nothing on
// the wire: the sensor takes writes only while a stream prepares or runs it. The next
// start sends what was kept; a running camera takes the value at once.
#include <gtest/gtest.h>

#include <kovsim/sensor_camera.h>
#include <kovsim/sim.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "api/exports_fixture.h"
#include "kovalinder.h"
#include "models/sim_unit_fixture.h"

namespace {

using kov::models::testing::BridgeWire;
using kov::models::testing::Wire;

constexpr uint16_t kVendor = 0x0547;
constexpr uint16_t kTavoEColour = 0x12B7;  // RAW8 by default, 16 bits at most
constexpr KovalinderStatus kStoredOnly = 1;

// Whether the sensor (bridge page 0, register << 8 | data, single or in a bulk) got a
// write to `reg` whose data has `bits` under `mask`.
bool SensorGot(const Wire& wire, uint8_t reg, uint8_t mask, uint8_t bits) {
  for (const std::string& w : wire) {
    unsigned address = 0, value = 0;
    char form = 0;
    if (std::sscanf(w.c_str(), "%c %4x=%4x", &form, &address, &value) != 3) continue;
    if ((form == 'B' || form == 'P') && address == 0x1000 && (value >> 8) == reg && (value & mask) == bits) return true;
  }
  return false;
}

struct Case {
  const char* name;
  std::function<KovalinderStatus(KovalinderHandle, int)> put;
  int stopped, afterStop, streaming;          // the three values given
  std::function<bool(const Wire&, int)> got;  // the camera got that value
};

class StoppedCameraSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KOVALINDER_SIM_PACE", "0", 1);
    kovsim::UnplugAll();
    camera = std::dynamic_pointer_cast<kovsim::SimSensorCamera>(kovsim::MakeDevice(kVendor, kTavoEColour));
    ASSERT_TRUE(camera);
    ASSERT_TRUE(kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}}));
  }
  void TearDown() override { kovsim::UnplugAll(); }

  Wire wire() const { return BridgeWire(*camera, false); }
  std::shared_ptr<kovsim::SimSensorCamera> camera;
};

TEST_F(StoppedCameraSettings, AreKeptWithoutARequestAndSentAtTheNextStart) {
  const auto option = [](unsigned code) {
    return [code](KovalinderHandle h, int v) { return Kovalinder_put_Option(h, code, v); };
  };
  // At 8 bits the sensor's black level is the high byte of its 16-bit level (0x43);
  // the widest form of the option counts in 16-bit units.
  const auto blackLevel = [](const Wire& w, int v) { return SensorGot(w, 0x43, 0xFF, static_cast<uint8_t>(v)); };
  // The conversion-gain register (0x2F) carries the high-gain bit beside the gain range.
  const auto conversionGain = [](const Wire& w, int v) { return SensorGot(w, 0x2F, 0x01, v ? 1 : 0); };
  const Case cases[] = {
      {"black level", option(21), 12, 7, 9, blackLevel},
      {"black level, widest units", option(0x80000015), 12 << 8, 7 << 8, 9 << 8,
       [&](const Wire& w, int v) { return blackLevel(w, v >> 8); }},
      {"conversion gain", option(25), 0, 1, 0, conversionGain},
      {"conversion gain by name",
       [](KovalinderHandle h, int v) { return Kovalinder_put_Str(h, "ConversionGain", v ? "HCG" : "LCG"); }, 0, 1, 0,
       conversionGain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kov::testing::Handle handle(Kovalinder_Open(kov::testing::IdOfProduct(kTavoEColour).c_str()));
    const KovalinderHandle h = handle.h;
    ASSERT_NE(h, nullptr);

    // Opened, never started.
    camera->clearRequests();
    EXPECT_EQ(c.put(h, c.stopped), kStoredOnly);
    EXPECT_TRUE(camera->requests().empty());
    camera->clearRequests();
    ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
    EXPECT_TRUE(c.got(wire(), c.stopped)) << "the start sends what was kept";

    // Stopped after a stream.
    ASSERT_EQ(Kovalinder_Stop(h), 0);
    camera->clearRequests();
    EXPECT_EQ(c.put(h, c.afterStop), kStoredOnly);
    EXPECT_TRUE(camera->requests().empty());
    camera->clearRequests();
    ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
    EXPECT_TRUE(c.got(wire(), c.afterStop)) << "the start sends what was kept";

    // Streaming: sent at once, answered by the camera.
    camera->clearRequests();
    EXPECT_EQ(c.put(h, c.streaming), 0);
    EXPECT_TRUE(c.got(wire(), c.streaming));
    Kovalinder_Stop(h);
  }
}

// The heater is a board setting: it goes out at once, opened or streaming, and only a
// running stream skips the value it already has. Low noise and full well are sensor
// modes, kept until a stream prepares the sensor.
TEST_F(StoppedCameraSettings, TheHeaterGoesOutAtOnceAndSensorModesWait) {
  constexpr unsigned kHeat = 55, kLowNoise = 56, kHighFullWell = 85;
  constexpr KovalinderStatus kInvalidArg = static_cast<KovalinderStatus>(0x80070057);
  kov::testing::Handle handle(Kovalinder_Open(kov::testing::IdOfProduct(kTavoEColour).c_str()));
  const KovalinderHandle h = handle.h;
  ASSERT_NE(h, nullptr);
  struct Step {
    unsigned code;
    int value;
    KovalinderStatus answer;
    bool sent;
  };
  const Step stopped[] = {
      {kHeat, -1, kInvalidArg, false},
      {kHeat, 1, 0, true},
      {kHeat, 1, 0, true},
      {kLowNoise, 1, kStoredOnly, false},
      {kLowNoise, 1, kStoredOnly, false},
      {kHighFullWell, 1, kStoredOnly, false},
  };
  const Step streaming[] = {{kHeat, 1, kStoredOnly, false}, {kHeat, 2, 0, true}, {kLowNoise, 0, 0, true}};
  const auto run = [&](const Step& s) {
    SCOPED_TRACE(::testing::Message() << s.code << " = " << s.value);
    camera->clearRequests();
    EXPECT_EQ(Kovalinder_put_Option(h, s.code, s.value), s.answer);
    EXPECT_EQ(!camera->requests().empty(), s.sent);
  };
  for (const Step& s : stopped) run(s);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
  for (const Step& s : streaming) run(s);
  Kovalinder_Stop(h);
}

}  // namespace
