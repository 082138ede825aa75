// The lenses that the electronic lens mount recognises by the id they report: their
// names and, per focal length, the coefficients the autofocus engine works with.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kov::autofocus {

struct LensRow {
  uint16_t focalLength = 0;  // millimetres
  // False: the focal length is known but its coefficients were never measured;
  // they are all 0 and the engine must not use them.
  bool calibrated = false;
  std::array<double, 7> coefficients{};
};

struct LensEntry {
  uint16_t id = 0;                  // as the lens reports it
  std::array<uint16_t, 2> extra{};  // two further values of the lenses that carry rows
  const char* name = nullptr;
  std::span<const LensRow> rows{};  // ascending focal length
};

// All entries, in table order.
std::span<const LensEntry> LensTable();

// The entry of a lens id, or null (also for id 0).
const LensEntry* FindLens(uint32_t id);

// The first row of the entry whose focal length is at least `focalLength`, or null
// when every row is shorter or the entry has none.
const LensRow* FindLensRow(const LensEntry& entry, uint32_t focalLength);

}  // namespace kov::autofocus
