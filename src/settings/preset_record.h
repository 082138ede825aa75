// The 400-byte preset record: the pipeline object's parameter block at offset 128 and
// the device settings around it. Capturing the current settings into a record,
// filling one for a list index or for the factory settings (fitted to the model), and
// applying one to the camera. The device settings that the store keeps too are placed,
// taken, fitted and applied by their rows of the saved-settings table.
//
// Threads: the application's; the parameter block is read and written under the
// pipeline object's parameter lock by the pipeline's own calls.
#pragma once

#include <cstdint>

#include "store/preset_blob.h"

namespace kov::device {
class BaseImpl;
}
namespace kov::pipeline {
class PlBase;
}

namespace kov::settings {

using PresetRecord = store::PresetRecordBytes;

// The record's own fields, those that no saved setting shares. The saved settings
// (settings/saved_settings.h) say where each of theirs lies in the record.
namespace preset {
inline constexpr size_t kBlock = 128;            // the 200-byte parameter block
inline constexpr size_t kRawMode = 222;          // 0 off, 1 raw, 255 raw of the second kind
inline constexpr size_t kOutputKind = 223;       // 0..5
inline constexpr size_t kFlags = 244;            // the block's flag word
inline constexpr size_t kOldFormat = 246;        // the format's place before the mark existed
inline constexpr size_t kResolution = 270;       // u8
inline constexpr size_t kRegion = 288;           // x, y, width, height (u16 each); zeros: none
inline constexpr size_t kPixelFormat = 305;      // u8
inline constexpr size_t kFormatMark = 306;       // 'F' when byte 305 holds the format
inline constexpr size_t kShutterTrigger = 314;   // u8, in a byte of the block the pipeline leaves alone
inline constexpr size_t kHwBinValue = 320;       // u8 index into the device's binning list
inline constexpr size_t kHwBinMethod = 321;      // u8 index into its method list
inline constexpr size_t kMains = 330;            // u8, the mains mode applied
inline constexpr size_t kTriggerExposure = 340;  // u32, us
inline constexpr size_t kVideoExposure = 344;    // u32, us
inline constexpr size_t kAeMaxTime = 348;        // u32, us
inline constexpr size_t kAeMaxGain = 352;        // u32, percent
inline constexpr size_t kPrecise = 356;          // u32
inline constexpr size_t kBandwidth = 360;        // u8, percent
inline constexpr size_t kSwitches = 363;         // u8: bit 0 global reset, bit 1 automatic black level
inline constexpr size_t kLevelRangeMode = 368;   // u8
inline constexpr size_t kScanType = 371;         // u8
inline constexpr size_t kTriggerCancel = 382;    // u8
inline constexpr size_t kTailLightOff = 388;     // u8
inline constexpr size_t kDefectHwOff = 393;      // u8
}  // namespace preset

// Fills `record` (name left zero) from the current settings.
void PresetCapture(device::BaseImpl& handle, PresetRecord& record);
// The record of list index `index`, or the factory record for 0xFFFFFFFF, fitted to
// the model. 0, or -1 without a pipeline object, for an index out of range or an
// unnamed record.
int PresetFill(device::BaseImpl& handle, uint32_t index, PresetRecord& record);
// Applies a filled record to the pipeline and the device and stores what it changes.
// It never stops or starts the stream.
void PresetApply(device::BaseImpl& handle, const PresetRecord& record);
// The digital-binning byte of a record as the setter would take it.
uint8_t FitDigitalBinning(uint8_t value);

}  // namespace kov::settings
