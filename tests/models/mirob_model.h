// The MiroB record as the model table registers it, for the tests of the driver and
// of a handle over it. One record serves both board generations.
#pragma once

#include <cstdint>

#include "base/model.h"
#include "models/record_defaults.h"

namespace kov::models::testing {

inline constexpr uint16_t kMiroBFirst = 0x10FF;
inline constexpr uint16_t kMiroBSecond = 0x1368;
inline constexpr ResolutionRow kMiroBRows[] = {{1920, 1080, 16, 1}};

inline Model MiroBModel() {
  Model m{};
  m.info.name = "KovalinderGMono";
  m.info.flag = 0x85682219;
  m.info.maxSpeed = 2;
  m.info.previewCount = 1;
  m.info.resolutions[0] = {1920, 1080};
  m.productIds = {kMiroBFirst, kMiroBSecond, 0};
  m.modelCode = "MiroBM";
  m.resolutionRows = kMiroBRows;
  m.gain = {100, 5000, 100};
  m.exposure = {105, 1000000000, 10000};
  m.maxWidth = 1920;
  m.maxHeight = 1080;
  m.frameBufferSize = (1920 * 1080 + 8192) * 2;
  m.usbBlockSize = 0x20000;
  m.maxBitDepth = 12;
  m.defaultSpeed = 2;
  m.conversionGainDefault = 1;
  return WithTableDefaults(m, 2.90f);
}

}  // namespace kov::models::testing
