// The TavoD records as the model table registers them, for the tests of the drivers
// and of a handle over them.
#pragma once

#include <cstdint>

#include "base/model.h"
#include "models/record_defaults.h"

namespace kov::models::testing {

inline constexpr ResolutionRow kTavoDCRows[] = {
    {5280, 3956, 18, 1}, {3952, 3952, 18, 1}, {2640, 1978, 18, 2}, {1760, 1318, 75, 3}, {584, 440, 215, 9}};
inline constexpr ResolutionRow kTavoDCV4Rows[] = {
    {5280, 3954, 5, 1}, {3952, 3952, 5, 1}, {2640, 1976, 15, 2}, {1760, 1316, 30, 3}, {576, 438, 215, 9}};

struct TavoDRecord {
  const char* code;
  const char* name;
  uint16_t product;
  uint64_t flag;
};

inline constexpr TavoDRecord kTavoDRecords[] = {
    {"TavoDC", "KovalinderDColor", 0x1258, 0x876B24C9},
    {"TavoDC", "KovalinderDColor(USB2.0)", 0x1259, 0x876B2589},
    {"TavoDCV4", "KovalinderDColor", 0x1473, 0x480876B24C9},
    {"TavoDCV4", "KovalinderDColor(USB2.0)", 0x1474, 0x480876B2589},
};

inline bool IsV4(uint16_t product) { return product == 0x1473 || product == 0x1474; }

// The record of a product id as the model table registers it; `ioLines` stands in
// for a record with IO lines, which no shipped record has yet.
inline Model TavoDModel(uint16_t product, uint8_t ioLines = 0) {
  const TavoDRecord* r = &kTavoDRecords[0];
  for (const TavoDRecord& each : kTavoDRecords)
    if (each.product == product) r = &each;
  const bool v4 = IsV4(product);
  const ResolutionRow* rows = v4 ? kTavoDCV4Rows : kTavoDCRows;
  Model m{};
  m.info.name = r->name;
  m.info.flag = r->flag;
  m.info.maxSpeed = 3;
  m.info.maxFanSpeed = 1;
  m.info.previewCount = 5;
  m.info.stillCount = v4 ? 5 : 0;
  m.info.ioLineCount = ioLines;
  for (size_t i = 0; i < 5; ++i) m.info.resolutions[i] = {rows[i].width, rows[i].height};
  m.productIds = {r->product, 0, 0};
  m.modelCode = r->code;
  m.resolutionRows = rows;
  m.gain = {100, 2000, 100};
  m.exposure = {100, 3600000000u, 10000};
  m.maxWidth = 5280;
  m.maxHeight = rows[0].height;
  m.frameBufferSize = (5280 * rows[0].height + 8192) * 2;
  m.usbBlockSize = (r->flag & Bit(Capability::Usb3)) ? 0x40000 : 0x20000;
  m.maxBitDepth = 12;
  m.defaultSpeed = 3;
  m.conversionGainDefault = 1;
  return WithTableDefaults(m, 3.30f);
}

}  // namespace kov::models::testing
