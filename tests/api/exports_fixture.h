// What the tests through the exports alone share: a handle closed when the case
// leaves, a device's id by its product, a serial number put into a simulated camera,
// and a scene of four coloured quadrants that the simulated cameras see.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <kovsim/camera.h>
#include <kovsim/sim.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kovalinder.h"

namespace kov::testing {

// Closes a handle when the case leaves.
struct Handle {
  explicit Handle(KovalinderHandle handle) : h(handle) {}
  ~Handle() { Kovalinder_Close(h); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  KovalinderHandle h;
};

// The id that enumeration gives the first device of the product; empty when none.
inline std::string IdOfProduct(uint16_t product) {
  KovalinderDeviceRecord records[KOVALINDER_MAX_DEVICES];
  const unsigned n = DllEnumV2(records);
  for (unsigned i = 0; i < n; ++i) {
    unsigned short vid = 0, p = 0;
    if (DllParseToPidVid(records[i].id, &vid, &p) && p == product) return records[i].id;
  }
  return {};
}

// The camera's serial number sits in its defect block: the block's length word, the
// format mark '2', and the number from byte 16.
inline void SetSerial(kovsim::SimCamera& camera, const std::string& serial) {
  constexpr size_t kBlockBytes = 64, kSerialAt = 16, kFormatAt = 4;
  std::vector<uint8_t> block(kBlockBytes, 0);
  block[0] = kSerialAt;
  block[kFormatAt] = '2';
  std::memcpy(block.data() + kSerialAt, serial.data(), serial.size());
  camera.setDefectBlock(block);
}

// One tile of the quadrant scene; a region of this size sees each quadrant once.
inline constexpr unsigned kTileWidth = 480, kTileHeight = 320;
// The level of a lit channel in the scene.
inline constexpr uint8_t kSceneLit = 200;

// Writes the scene, red top left, green top right, blue bottom left, white bottom
// right, as a PPM file; answers its path, empty when it could not be written.
inline std::string WriteQuadrantScene(const std::string& name) {
  const std::string path = ::testing::TempDir() + std::to_string(::getpid()) + "-" + name + ".ppm";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return "";
  std::fprintf(f, "P6\n%u %u\n255\n", kTileWidth, kTileHeight);
  for (unsigned y = 0; y < kTileHeight; ++y)
    for (unsigned x = 0; x < kTileWidth; ++x) {
      const bool right = x >= kTileWidth / 2, bottom = y >= kTileHeight / 2;
      const uint8_t px[3] = {static_cast<uint8_t>(right == bottom ? kSceneLit : 0),
                             static_cast<uint8_t>(right ? kSceneLit : 0), static_cast<uint8_t>(bottom ? kSceneLit : 0)};
      std::fwrite(px, 1, 3, f);
    }
  std::fclose(f);
  return path;
}

// Cameras plugged in a case see the quadrant scene, unpaced; the scene file goes when
// the case ends.
class QuadrantSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KOVALINDER_SIM_PACE", "0", 1);
    scene = WriteQuadrantScene(std::string("kov_") + ::testing::UnitTest::GetInstance()->current_test_suite()->name());
    ASSERT_FALSE(scene.empty());
    setenv("KOVALINDER_SIM_SCENE", scene.c_str(), 1);
  }
  void TearDown() override {
    kovsim::UnplugAll();
    unsetenv("KOVALINDER_SIM_SCENE");
    std::remove(scene.c_str());
  }
  std::string scene;
};

}  // namespace kov::testing
