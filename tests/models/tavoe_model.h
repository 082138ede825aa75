// The TavoE records as the model table registers them, for the tests of the driver
// and of a handle over it.
#pragma once

#include <cstdint>

#include "base/model.h"
#include "models/record_defaults.h"

namespace kov::models::testing {

inline constexpr ResolutionRow kTavoERows[] = {{6224, 4168, 14, 1}, {3104, 2084, 37, 2}, {2064, 1386, 110, 3}};

struct TavoERecord {
  const char* code;
  const char* name;
  uint16_t product;
  uint64_t flag;
  uint16_t variant = 1;  // 2: a GPS record
};

// Every record of the family: per class the USB 3 record, then the USB 2.0 one.
inline constexpr TavoERecord kTavoERecords[] = {
    {"TavoEM", "KovalinderEMono", 0x12BF, 0x180876B8CD9},
    {"TavoEM", "KovalinderEMono(USB2.0)", 0x12C0, 0x180876B8D99},
    {"TavoEMV4", "KovalinderEMono", 0x1428, 0x580876B8CD9},
    {"TavoEMV4", "KovalinderEMono-GPS", 0x1647, 0x580876B8CD9, 2},
    {"TavoEMV4", "KovalinderEMono(USB2.0)", 0x1429, 0x580876B8D99},
    {"TavoEMV4", "KovalinderEMono-GPS(USB2.0)", 0x1648, 0x580876B8D99, 2},
    {"TavoEC", "KovalinderEColor", 0x12B7, 0x180876B8CC9},
    {"TavoEC", "KovalinderEColor(USB2.0)", 0x12B8, 0x180876B8D89},
    {"TavoECV4", "KovalinderEColor", 0x13DA, 0x580876B8CC9},
    {"TavoECV4", "KovalinderEColor(USB2.0)", 0x13DB, 0x580876B8D89},
};

inline const TavoERecord& TavoERecordOf(uint16_t product) {
  for (const TavoERecord& r : kTavoERecords)
    if (r.product == product) return r;
  return kTavoERecords[0];
}

// The record of a product id as the model table registers it.
inline Model TavoEModel(uint16_t product) {
  const TavoERecord& r = TavoERecordOf(product);
  Model m{};
  m.info.name = r.name;
  m.info.flag = r.flag;
  m.info.maxSpeed = 9;
  m.info.maxFanSpeed = 1;
  m.info.previewCount = 3;
  for (size_t i = 0; i < 3; ++i) m.info.resolutions[i] = {kTavoERows[i].width, kTavoERows[i].height};
  m.productIds = {r.product, 0, 0};
  m.variant = r.variant;
  m.modelCode = r.code;
  m.resolutionRows = kTavoERows;
  m.gain = {100, 10000, 100};
  m.exposure = {100, 3600000000u, 10000};
  m.maxWidth = 6224;
  m.maxHeight = 4168;
  m.frameBufferSize = (6224 * 4168 + 8192) * 2;
  m.usbBlockSize = (r.flag & Bit(Capability::Usb3)) ? 0x40000 : 0x20000;
  m.maxBitDepth = 16;
  m.defaultSpeed = 9;
  m.lowNoiseDefault = 1;
  m.conversionGainDefault = 1;
  return WithTableDefaults(m, 3.76f);
}

}  // namespace kov::models::testing
