// Models that no real camera is, for in-process tests of the pipeline: a colour camera
// with a gain range, an exposure row per resolution, RAW8 and RAW12 and a 12-bit
// maximum depth, and its mono twin. Tests add capability bits to suit.
#pragma once

#include <cstdint>

#include "base/capability.h"
#include "base/model.h"
#include "kovalinder.h"

namespace kov::testing {

inline constexpr ResolutionRow kTestRows[] = {
    {.width = 640, .height = 480},
    {.width = 320, .height = 240},
};
inline constexpr Range<uint32_t> kTestExposureRows[] = {
    {.min = 100, .max = 2000000, .def = 10000},
    {.min = 50, .max = 1000000, .def = 5000},
};

inline Model MakeColorModel(uint64_t extraFlags = 0) {
  Model m{};
  m.info.name = "Test Colour Camera";
  m.info.flag = Bits({Capability::SensorExposure0, Capability::Raw8, Capability::Raw12, Capability::Usb3}) | extraFlags;
  m.info.maxSpeed = 3;
  m.info.previewCount = 2;
  m.info.stillCount = 0;
  m.info.maxFanSpeed = 0;
  m.info.pixelSizeX = m.info.pixelSizeY = 3.76f;
  for (int i = 0; i < 2; ++i) m.info.resolutions[i] = {kTestRows[i].width, kTestRows[i].height};
  m.productIds = {0x7e57, 0, 0};
  m.modelCode = "TestColour";
  m.resolutionRows = kTestRows;
  m.exposureRows = kTestExposureRows;
  m.maxWidth = 640;
  m.maxHeight = 480;
  m.frameBufferSize = (640 * 480 + 8192) * 2;
  m.maxBitDepth = 12;
  m.gain = {.min = 100, .max = 5000, .def = 100};
  m.exposure = {.min = 100, .max = 2000000, .def = 10000};
  m.defaultResolution = 0;
  m.defaultPixelFormat = KOVALINDER_PIXELFORMAT_RAW8;
  m.bayer = 1;  // RGGB
  m.defaultSpeed = 1;
  m.sharpeningDefault = 0;
  m.blackLevelDefault = 4;
  m.wbGains = {256, 256, 256};
  m.colorMatrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  return m;
}

inline Model MakeMonoModel(uint64_t extraFlags = 0) {
  Model m = MakeColorModel(Bit(Capability::Mono) | extraFlags);
  m.info.name = "Test Mono Camera";
  m.modelCode = "TestMono";
  return m;
}

}  // namespace kov::testing
