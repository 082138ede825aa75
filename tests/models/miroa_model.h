// The MiroA records as the model table registers them, for the tests of the driver
// and of a handle over it.
#pragma once

#include <cstdint>

#include "base/model.h"
#include "models/record_defaults.h"

namespace kov::models::testing {

inline constexpr ResolutionRow kRows[] = {{3040, 2048, 59, 1}, {1520, 1024, 59, 2}};

// A MiroA record as the model table registers it; the colour model on a fast link is
// "MiroAC", 0x81484249, 0x115A.
inline Model MiroAModel(const char* code, uint64_t flag, uint16_t product) {
  Model m{};
  m.info.name = "KovalinderFColor";
  m.info.flag = flag;
  m.info.maxSpeed = 2;
  m.info.previewCount = 2;
  m.info.resolutions[0] = {3040, 2048};
  m.info.resolutions[1] = {1520, 1024};
  m.productIds = {product, 0, 0};
  m.modelCode = code;
  m.resolutionRows = kRows;
  m.gain = {100, 5000, 100};
  m.exposure = {244, 1000000000, 10000};
  m.maxWidth = 3040;
  m.maxHeight = 2048;
  m.frameBufferSize = (3040 * 2048 + 8192) * 2;
  m.usbBlockSize = 0x40000;
  m.maxBitDepth = 14;
  m.defaultSpeed = 2;
  return WithTableDefaults(m, 2.40f);
}

}  // namespace kov::models::testing
