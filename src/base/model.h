// The description of one device model, as the model table holds it. Its first member
// is the record that applications read; the rest is read only by the library.
#pragma once

#include <array>
#include <cstdint>

#include "base/capability.h"
#include "kovalinder.h"

namespace kov {

// A resolution of the sensor as the class's constant block gives it.
struct ResolutionRow {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rateFigure = 0;  // frame-rate figure of the resolution
  uint32_t binning = 1;     // binning factor; the pixel size scales by binning / divisor
  uint32_t divisor = 1;
};

template <class T>
struct Range {
  T min{};
  T max{};
  T def{};
};

struct Model {
  // What applications see: name, capability bits, speeds, resolutions, pixel size.
  KovalinderModel info{};

  // Matching on the bus.
  std::array<uint16_t, 3> productIds{};  // 0 = unused
  uint16_t variant = 1;                  // 2 on the GPS records
  bool hidDevice = false;                // reached through HID rather than libusb
  const char* modelCode = nullptr;       // the device class's name without its "C"

  // Constant tables of the device class.
  const ResolutionRow* resolutionRows = nullptr;  // preview rows, then still rows
  const ResolutionRow* extraRows = nullptr;       // still sizes when there are no still rows
  uint32_t extraCount = 0;
  const Range<uint32_t>* exposureRows = nullptr;  // per resolution; null: `exposure` for all
  const void* unitBlock = nullptr;                // the camera unit's own constants

  // Derived at registration.
  uint32_t countTotal = 0;  // number of defect tables
  uint32_t maxWidth = 0;
  uint32_t maxHeight = 0;
  uint32_t frameBufferSize = 0;  // bytes of one raw frame buffer
  uint32_t usbBlockSize = 0;     // bytes per bulk block, scaled by the ini "UsbBlockSize"
  uint8_t maxBitDepth = 0;

  // Exposure and gain.
  Range<uint16_t> gain{};         // percent
  Range<uint32_t> exposure{};     // microseconds
  uint32_t autoExpoStep = 3;      // frames until a new exposure shows in the image
  uint32_t lowPowerExpoTime = 0;  // 0 = none

  // Sensor defaults and ranges.
  uint8_t defaultResolution = 0;
  uint8_t defaultPixelFormat = 0;  // a KOVALINDER_PIXELFORMAT_* number
  uint8_t bayer = 1;               // 0 GBRG, 1 RGGB, 2 BGGR, 3 GRBG
  uint8_t ispBits = 0;             // depth of the in-camera tables; 0 = maxBitDepth
  uint8_t cameraStatistics = 0;    // brightness sums appended to the frame
  uint8_t zeroOffset = 0;          // a pedestal that the sensor adds
  uint8_t curveCapable = 0;        // takes an application tone curve and tone mapping
  uint8_t contrastMode = 0;        // selects the other contrast formula
  uint8_t defaultSpeed = 0;
  uint8_t lowNoiseDefault = 0;
  uint8_t lowPowerDefault = 0;
  uint8_t highFullWellDefault = 0;
  uint8_t denoiseDefault = 0;
  uint8_t conversionGainDefault = 0;
  uint8_t antiShutterDefault = 0;
  uint8_t readoutDefault = 0;
  uint8_t mechanicalShutter = 0;
  uint8_t cdsDefault = 0;
  uint8_t cdsMax = 0;
  uint8_t defaultLane = 0;
  uint8_t defaultBinSkip = 0;
  uint8_t defaultTriggerCancel = 0;
  uint8_t antiBloomingMax = 0;
  uint8_t antiBloomingDefault = 0;
  uint8_t scanTypeMax = 0;
  uint8_t scanTypeDefault = 0;
  uint8_t operationModeMax = 0;
  uint8_t tdiTriggerModeMax = 0;
  uint16_t tdiStageMax = 0;
  uint16_t regionCount = 0;
  uint16_t sharpeningDefault = 0;
  uint16_t blackLevelDefault = 0;  // at 8 bits
  std::array<uint16_t, 3> hdrKbDefaults{1, 0, 0};
  Range<uint16_t> voltageBias{};
  Range<uint32_t> frameInterval{};
  uint32_t precisePercentDefault = 0;

  // Cooling, fan, heater and light.
  Range<int16_t> tecTarget{};  // 0.1 degC
  uint16_t tecVoltageLimit = 0;
  uint32_t tecVoltageRange = 0;  // minimum in the low half, maximum in the high half
  uint8_t fanDefault = 0;
  uint16_t heaterMax = 0;
  uint16_t heaterDefault = 0;
  uint16_t lightSourceMax = 0;

  // Colour.
  std::array<uint32_t, 3> wbGains{};  // 256 = 1.0
  std::array<double, 9> colorMatrix{};

  // Triggering: the three trigger time-out figures.
  std::array<uint16_t, 3> triggerTimeouts{};

  // Transport.
  uint8_t fanOffAtClose = 0;      // switch the fan off when the device closes
  uint8_t grabRetries = 0;        // bad blocks a frame read tolerates
  bool asksSerialNumber = false;  // accessory that asks for its serial number at first open

  constexpr bool has(Capability c) const { return (info.flag & Bit(c)) != 0; }
  constexpr bool hasAny(uint64_t mask) const { return (info.flag & mask) != 0; }
  constexpr bool isAccessory() const { return hasAny(caps::kAccessory); }
  constexpr bool matchesProduct(uint16_t pid) const {
    return pid != 0 && (productIds[0] == pid || productIds[1] == pid || productIds[2] == pid);
  }
  const char* name() const { return info.name; }
};

// The record that applications hold is the first member, so a public pointer leads
// back to the whole record.
inline const Model* FromPublic(const KovalinderModel* m) { return reinterpret_cast<const Model*>(m); }

}  // namespace kov
