// Writes the defect-pixel table back to the camera in the compressed form that the
// pipeline reads at open: into the defect block, or page by page into flash bank 1
// on cameras that keep it there.
//
// Threads: runs on the caller's thread; the transport serialises its own requests.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/model.h"
#include "base/status.h"
#include "transport/cam.h"

namespace kov::device {

// What the defect block carries behind the table: the serial number and the reserved
// EEPROM area, as the pipeline took them from the table it read last.
struct DefectTrailer {
  std::string_view serial;
  uint32_t reservedLength = 0;
  uint32_t reservedAddress = 0;
};

// The payload before compression of a defect list set (a 32-bit count, then at the
// next pointer-aligned offset that many pointers to lists of a 32-bit count and
// (x, y) pairs of 32-bit values). Cells of 255 x 255 pixels.
std::vector<uint8_t> DefectPayload(const void* set, uint32_t modelTables);

// Checks the set against the model and stores it; `capacity` 0 means 8192 bytes.
Status WriteDefectTable(transport::Cam& cam, const Model& model, const void* set, uint32_t capacity,
                        const DefectTrailer& trailer);

}  // namespace kov::device
