// What the frame intake, the stills, the defect tables and the calibration share of
// a model and its settings store: the sizes of its resolutions and whether the
// camera's own image processor shapes the frames.
#pragma once

#include <cstdint>

#include "base/model.h"
#include "pipeline/defects.h"

namespace kov {
class Implcfg;
}

namespace kov::pipeline {

// The size of preview resolution r; 0 x 0 beyond the model's list.
FrameSize VideoSize(const Model& model, uint32_t r);
// The still resolutions: the model's own still rows, else its first stillCount
// preview resolutions.
uint32_t StillCount(const Model& model);
FrameSize StillSize(const Model& model, uint32_t s);
// The position of a still's size in the still list; 0 when it is not there.
uint32_t StillIndexOf(const Model& model, uint32_t width, uint32_t height);

// A size divided by a binning factor (1 = none), rounded down to an even number.
uint32_t Binned(uint32_t size, uint32_t factor);

// The factor frames of a pixel format are binned by in software under the digital
// binning setting (factor in the low four bits, method in the high four): 1 for none,
// and for the formats the binning leaves alone.
uint8_t SoftBinFactor(uint8_t digitalBinning, uint8_t pixelFormat);

// Whether the camera's image processor is in use: always in state 1, never in state
// -1, otherwise unless raw output of the first kind alone is selected.
bool IspInUse(const Implcfg* cfg);

// How a model's tables map to resolutions.
DefectLayout DefectLayoutOf(const Model& model);

// Packed raw formats (RAW10PACK, RAW12PACK, RAW14PACK) to one 16-bit sample per pixel,
// in place; a remainder of width x height mod 4 pixels stays as it was (pairs for
// RAW12PACK). The trailer moves from after the packed data, at the next multiple of
// 16 bytes, to after the samples. Other formats are left alone.
void UnpackPacked(uint8_t format, uint8_t* data, uint32_t trailerBytes, uint32_t width, uint32_t height);
// The bytes the buffer must hold for that; 0 for formats that are not packed.
uint64_t UnpackedBufferBytes(uint8_t format, uint32_t width, uint32_t height, uint32_t trailerBytes);

}  // namespace kov::pipeline
