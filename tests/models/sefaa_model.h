// The SefaA records as the model table registers them, for the tests of the driver
// and of a handle over it.
#pragma once

#include <cstdint>

#include "base/model.h"
#include "models/record_defaults.h"

namespace kov::models::testing {

inline constexpr ResolutionRow kSefaARows[] = {{6064, 4040, 15, 1}, {3024, 2012, 40, 2}, {2016, 1342, 116, 3}};

struct SefaARecord {
  const char* code;
  const char* name;
  uint16_t product;
  uint64_t flag;
  uint8_t conversionGainDefault;
};

// Per class the USB 3 record, then the USB 2.0 one.
inline constexpr SefaARecord kSefaARecords[] = {
    {"SefaAC", "KovalinderHColor", 0x12E4, 0x180876B44C9, 0},
    {"SefaAC", "KovalinderHColor(USB2.0)", 0x12E5, 0x180876B4589, 0},
    {"SefaACV4", "KovalinderHColor", 0x15D1, 0x180876B44C9, 1},
    {"SefaACV4", "KovalinderHColor(USB2.0)", 0x15D2, 0x180876B4589, 1},
};

inline Model SefaAModel(uint16_t product) {
  const SefaARecord* r = &kSefaARecords[0];
  for (const SefaARecord& c : kSefaARecords)
    if (c.product == product) r = &c;
  Model m{};
  m.info.name = r->name;
  m.info.flag = r->flag;
  m.info.maxSpeed = 9;
  m.info.maxFanSpeed = 1;
  m.info.previewCount = 3;
  for (size_t i = 0; i < 3; ++i) m.info.resolutions[i] = {kSefaARows[i].width, kSefaARows[i].height};
  m.productIds = {r->product, 0, 0};
  m.modelCode = r->code;
  m.resolutionRows = kSefaARows;
  m.gain = {100, 15000, 100};
  m.exposure = {100, 3600000000u, 10000};
  m.maxWidth = 6064;
  m.maxHeight = 4040;
  m.frameBufferSize = (6064 * 4040 + 8192) * 2;
  m.usbBlockSize = (r->flag & Bit(Capability::Usb3)) ? 0x40000 : 0x20000;
  m.maxBitDepth = 14;
  m.defaultSpeed = 9;
  m.lowNoiseDefault = 1;
  m.conversionGainDefault = r->conversionGainDefault;
  return WithTableDefaults(m, 5.94f);
}

}  // namespace kov::models::testing
