// A case with one simulated MiroA colour camera on the first port of bus 1, sending
// frames as fast as they are read; it is unplugged when the case leaves.
#pragma once

#include <gtest/gtest.h>

#include <kovsim/sim.h>

#include <cstdint>
#include <cstdlib>

namespace kov::testing {

inline constexpr uint16_t kSimVendor = 0x0547;
inline constexpr uint16_t kSimMiroAColour = 0x115A;

class OneCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KOVALINDER_SIM_PACE", "0", 1);
    kovsim::UnplugAll();
    auto camera = kovsim::MakeDevice(kSimVendor, kSimMiroAColour);
    ASSERT_TRUE(camera);
    ASSERT_TRUE(kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}}));
  }
  void TearDown() override { kovsim::UnplugAll(); }
};

}  // namespace kov::testing
