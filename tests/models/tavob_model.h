// The TavoB records as the model table registers them, for the tests of the driver
// and of a handle over it.
#pragma once

#include <kovsim/camera.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/model.h"
#include "models/record_defaults.h"
#include "models/sim_unit_fixture.h"

namespace kov::models::testing {

inline constexpr ResolutionRow kTavoBRows[] = {{4640, 3506, 19, 1}, {2304, 1750, 30, 2}, {1536, 1160, 40, 3}};

// The capability words of the records: mono and colour, first board and V3, USB 3 and 2.0.
inline constexpr uint64_t kTavoBMonoUsb3 = 0x816B24D9;
inline constexpr uint64_t kTavoBMonoUsb2 = 0x816B2599;
inline constexpr uint64_t kTavoBMonoV3Usb3 = 0x836B24D9;
inline constexpr uint64_t kTavoBColourUsb3 = 0x816B24C9;
inline constexpr uint64_t kTavoBColourV3Usb3 = 0x836B24C9;
inline constexpr uint64_t kTavoBColourV3Usb2 = 0x836B2589;

inline Model TavoBModel(const char* code, uint64_t flag, uint16_t product) {
  Model m{};
  const bool usb3 = (flag & Bit(Capability::Usb3)) != 0;
  if (flag & Bit(Capability::Mono))
    m.info.name = usb3 ? "KovalinderBMono" : "KovalinderBMono(USB2.0)";
  else
    m.info.name = usb3 ? "KovalinderBColor" : "KovalinderBColor(USB2.0)";
  m.info.flag = flag;
  m.info.maxSpeed = 3;
  m.info.maxFanSpeed = 1;
  m.info.previewCount = 3;
  for (int i = 0; i < 3; ++i) m.info.resolutions[i] = {kTavoBRows[i].width, kTavoBRows[i].height};
  m.productIds = {product, 0, 0};
  m.modelCode = code;
  m.resolutionRows = kTavoBRows;
  m.gain = {100, 2000, 100};
  m.exposure = {150, 3600000000, 10000};
  m.maxWidth = 4640;
  m.maxHeight = 3506;
  m.frameBufferSize = (4640 * 3506 + 8192) * 2;
  m.usbBlockSize = (flag & Bit(Capability::Usb3)) ? 0x40000 : 0x20000;
  m.maxBitDepth = 12;
  m.defaultSpeed = 3;
  return WithTableDefaults(m, 3.80f);
}

// A sensor write as the tests spell them; bridge writes are spelled B.
inline std::string S(uint16_t reg, uint16_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "S %04x=%04x", reg, value);
  return text;
}

// The requests that program the camera, in order: bridge writes, sensor writes (the
// two halves of the bridge's sensor port as one) and the stream stop.
inline std::vector<std::string> TavoBWire(const kovsim::SimCamera& camera) {
  std::vector<std::string> out;
  int low = -1;
  for (const auto& r : camera.requests()) {
    if (r.code == 0x0B && (r.index & 0xFF00) == 0x1000) {
      low = r.index & 0xFF;
      continue;
    }
    if (r.code == 0x0B && (r.index & 0xFF00) == 0x1100 && low >= 0) {
      out.push_back(S(static_cast<uint16_t>((r.index & 0xFF) << 8 | low), r.value));
      low = -1;
      continue;
    }
    if (r.code == 0x0B) out.push_back(B(r.index, r.value));
    if (r.code == 0x2A) out.emplace_back("flush");
  }
  return out;
}

}  // namespace kov::models::testing
