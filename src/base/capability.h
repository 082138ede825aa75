// The bits of a model's 64-bit capability word, by name. Code tests them as
// model.has(Capability::Cooler), never by shifting numbers.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace kov {

enum class Capability : uint8_t {
  SensorExposure0 = 0,  // bits 0-2: the sensor takes an exposure time and gain
  SensorExposure1 = 1,
  SensorExposure2 = 2,
  RoiHardware = 3,  // region of interest applied in the camera
  Mono = 4,
  BinSkip = 5,       // bin and skip modes
  Usb3 = 6,          // USB 3 link: 1024-byte block alignment, 256 KiB blocks
  CoolerSwitch = 7,  // the cooler can be switched and read
  Usb2 = 8,
  Reserved9 = 9,
  Thermometer = 10,
  HighFullWell = 11,
  Raw10 = 12,
  Raw12 = 13,
  Raw14 = 14,
  Raw16 = 15,
  Fan = 16,
  Cooler = 17,  // thermoelectric cooler
  Isp = 18,     // image processing in the camera
  TriggerSoftware = 19,
  TriggerExternal = 20,
  TriggerSingle = 21,
  BlackLevel = 22,
  AutoFocus = 23,    // electronic lens mount
  FrameBuffer = 24,  // set whenever FrameMemory is
  FrameMemory = 25,  // frame memory (DDR) in the camera
  ConversionGain = 26,
  Yuv411 = 27,
  Vuyy = 28,
  Yuv444 = 29,  // three bytes per pixel
  Rgb888 = 30,  // three bytes per pixel
  Raw8 = 31,
  Gmcy8 = 32,
  Gmcy12 = 33,
  Uyvy = 34,
  ConversionGainHdr = 35,
  Derived36 = 36,  // set at registration with bit 1 or 2
  FocusMotor = 37,
  PreciseFrameRate = 38,
  Heater = 39,
  LowNoise = 40,
  LevelRangeHardware = 41,
  DeviceEvents = 42,  // event pipe and heartbeat
  LightSource = 43,
  FilterWheel = 44,
  Transport45 = 45,  // 45-48, 51, 52, 61: transports other than USB
  Transport46 = 46,
  Transport47 = 47,
  Transport48 = 48,
  Focuser = 49,
  UpdaterOrLight = 50,  // firmware-update device or LED light source
  Transport51 = 51,
  Transport52 = 52,
  Raw12Pack = 53,
  TriggerSelf = 54,
  Raw11 = 55,
  ConversionGainMcg = 56,
  Raw10Pack = 57,
  Usb32 = 58,  // newer register-write framing
  Usb32OverUsb3 = 59,
  DefaultScanType = 60,
  Transport61 = 61,
  Raw14Pack = 62,
  Reserved63 = 63,
};

constexpr uint64_t Bit(Capability c) { return uint64_t{1} << static_cast<unsigned>(c); }

constexpr uint64_t Bits(std::initializer_list<Capability> list) {
  uint64_t mask = 0;
  for (Capability c : list) mask |= Bit(c);
  return mask;
}

namespace caps {
// The accessory kinds: filter wheel, focuser, light source or update device.
inline constexpr uint64_t kAccessory = Bits({Capability::FilterWheel, Capability::Focuser, Capability::UpdaterOrLight});
// Transports other than USB: such models have no USB block size.
inline constexpr uint64_t kNonUsbTransport =
    Bits({Capability::Transport45, Capability::Transport46, Capability::Transport47, Capability::Transport48,
          Capability::Transport51, Capability::Transport52, Capability::Transport61});
// Sample depths wider than 8 bits, which double the raw frame buffer.
inline constexpr uint64_t kWideSamples = Bits(
    {Capability::Raw10, Capability::Raw12, Capability::Raw14, Capability::Raw16, Capability::Yuv411, Capability::Vuyy,
     Capability::Gmcy12, Capability::Uyvy, Capability::Raw12Pack, Capability::Raw10Pack, Capability::Raw14Pack});
}  // namespace caps

}  // namespace kov
