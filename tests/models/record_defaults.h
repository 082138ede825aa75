// The values that every camera record takes when the model table registers it, for
// the tests' own copies of the records (which are held against the table's).
#pragma once

#include "base/capability.h"
#include "base/model.h"
#include "kovalinder.h"

namespace kov::models::testing {

// Fills what a copy does not spell out itself: the pixel size of its class, the
// values the table gives every record, and the defect-table count of its rows.
inline Model WithTableDefaults(Model m, float pixelSize) {
  m.info.pixelSizeX = m.info.pixelSizeY = pixelSize;
  m.bayer = 1;
  m.defaultPixelFormat = KOVALINDER_PIXELFORMAT_RAW8;
  m.colorMatrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  m.wbGains = {256, 256, 256};
  m.tecTarget = {.min = -500, .max = 400, .def = 0};
  m.fanDefault = 1;
  m.heaterDefault = 0;
  m.heaterMax = m.has(Capability::Heater) ? 4 : 0;
  m.fanOffAtClose = 1;
  m.grabRetries = 3;
  m.triggerTimeouts = {100, 3000, 0};
  const uint32_t count = m.extraCount + m.info.previewCount;
  m.countTotal = m.has(Capability::BinSkip) ? (count > 0 ? 2 * count - 2 : 0) : count;
  return m;
}

}  // namespace kov::models::testing
