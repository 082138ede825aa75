// The TavoA records as the model table registers them, for the tests of the driver
// and of a handle over it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/model.h"
#include "models/record_defaults.h"

namespace kov::models::testing {

inline constexpr ResolutionRow kTavoAMRows[] = {
    {8176, 5616, 8, 1}, {4128, 2808, 32, 1}, {2048, 1080, 70, 2}, {1360, 720, 107, 3}};
inline constexpr ResolutionRow kTavoAV4Rows[] = {
    {4128, 2808, 32, 1}, {4096, 2160, 40, 1}, {2048, 1080, 60, 2}, {1360, 720, 95, 3}};
inline constexpr ResolutionRow kTavoACRows[] = {
    {3704, 2778, 32, 1}, {4096, 2160, 40, 1}, {2048, 1080, 60, 2}, {1360, 720, 95, 3}};

// The capability words of the records: mono and colour, USB 3 and USB 2.0.
inline constexpr uint64_t kTavoAMonoUsb3 = 0x80876B44D9;
// Differs from the USB 3 word in two bits: 0x40 is clear and 0x100 is set.
inline constexpr uint64_t kTavoAMonoUsb2 = 0x80876B4599;
inline constexpr uint64_t kTavoAColourUsb3 = 0x80876B44C9;
inline constexpr uint64_t kTavoAColourUsb2 = 0x80876B4589;
// Equals the other colour USB 3 word without bit 39.
inline constexpr uint64_t kTavoAFirstColourUsb3 = 0x876B44C9;

// A row's index is the resolution number the tests select. Codes other than the two exact matches
// fall through to the V4 table, so TavoACV2 gets 4128 x 2808 at resolution 0.
inline std::span<const ResolutionRow> TavoARows(const char* code) {
  const std::string_view c = code;
  if (c == "TavoAM") return kTavoAMRows;
  if (c == "TavoAC") return kTavoACRows;
  return kTavoAV4Rows;
}

// A TavoA record as the model table registers it.
inline Model TavoAModel(const char* code, uint64_t flag, uint16_t product) {
  const std::span<const ResolutionRow> rows = TavoARows(code);
  // Value-initialisation zeroes the record, which the running maxima below rely on.
  Model m{};
  const bool usb3 = (flag & Bit(Capability::Usb3)) != 0;
  if (flag & Bit(Capability::Mono))
    m.info.name = usb3 ? "KovalinderAMono" : "KovalinderAMono(USB2.0)";
  else
    m.info.name = usb3 ? "KovalinderAColor" : "KovalinderAColor(USB2.0)";
  m.info.flag = flag;
  m.info.maxSpeed = 2;
  m.info.maxFanSpeed = 1;
  m.info.previewCount = static_cast<unsigned>(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    m.info.resolutions[i] = {rows[i].width, rows[i].height};
    // Width and height peak independently, perhaps in different rows: TavoAC gives 4096 from its
    // second row and 2778 from its first.
    m.maxWidth = std::max(m.maxWidth, rows[i].width);
    m.maxHeight = std::max(m.maxHeight, rows[i].height);
  }
  m.productIds = {product, 0, 0};
  m.modelCode = code;
  if (std::string_view{code} == "TavoAC") {
    m.info.stillCount = 4;
    m.conversionGainDefault = 1;
  }
  // The tables have static storage, so this pointer outlives the local span.
  m.resolutionRows = rows.data();
  m.gain = {100, 16000, 100};
  m.exposure = {100, 1000000000, 10000};
  // Two bytes per sample plus slack, multiplied in 64 bits before narrowing: TavoAM gives (8176 *
  // 5616 + 8192) * 2 = 91849216.
  m.frameBufferSize = static_cast<uint32_t>((uint64_t{m.maxWidth} * m.maxHeight + 8192) * 2);
  m.usbBlockSize = (flag & Bit(Capability::Usb3)) ? 0x40000 : 0x20000;
  m.maxBitDepth = 14;
  m.defaultSpeed = 2;
  return WithTableDefaults(m, 4.63f);
}

}  // namespace kov::models::testing
