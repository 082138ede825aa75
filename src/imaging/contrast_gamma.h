// The curve table: contrast, then brightness, then gamma, and where one is folded in a
// tone curve, as one per-value table for all colour channels. It goes either to the
// software colour stage or, on a camera with its own tone table, to the camera.
#pragma once

#include <cstdint>
#include <span>

#include "imaging/tone_curve.h"
#include "imaging/value_table.h"

namespace kov::imaging {

struct CurveParams {
  int32_t contrast = 0;      // -255..255
  int32_t brightness = 0;    // -255..255
  int32_t gamma = 100;       // hundredths, 20..MaxGamma
  uint8_t contrastMode = 0;  // the model's byte: non-zero selects the other contrast formula
};

// Writes entries 0..2^bitDepth - 1 of `table` (bitDepth 1..8 for uint8_t, 1..16 for
// uint16_t). A tone curve, when given, has as many entries and is applied last.
// Logs under "CalcLut": the inputs with the extra trace, the table with "LogLut".
template <class T>
void CalcLut(std::span<T> table, int bitDepth, const CurveParams& params, const T* toneCurve = nullptr);

// The 16-bit form over a curve of 8-bit entries, for a 16-bit pipeline that fills a
// camera's 8-bit table.
void CalcLut(std::span<uint16_t> table, int bitDepth, const CurveParams& params, const uint8_t* toneCurve);

// What decides where the table goes and which tone curve it carries.
struct CurveTarget {
  // A model with an in-camera tone table that is in use (not overridden to run in
  // software): the table goes to the camera and the software stage stays off.
  bool cameraTable = false;
  bool curveCapable = false;  // the model takes a tone curve
  bool cameraCurve = false;   // the camera's table carries the tone curve anyway
  uint8_t cameraBits = 8;     // depth of the camera's table (its own figure, else the sensor's)
  uint32_t flagWord = 0;      // tone mapping bits
  const uint8_t* curve8 = nullptr;
  const uint16_t* curve16 = nullptr;
};

// Scratch that the camera path needs: the cut-down tone curve and, for an 8-bit
// pipeline, the camera's wider table.
struct CurveWorkspace {
  ValueTable<uint16_t> tone{};
  ValueTable<uint16_t> table{};
  ValueTable<uint8_t> tone8{};
};

// The table for the camera: 2^bits entries of entryBytes each.
struct CameraCurve {
  int bits = 0;
  int entryBytes = 0;
  const void* table = nullptr;  // null: the software table was written instead
};

// Rebuilds the software table `curveLut` of a pipeline of sample type T and depth
// bitDepth, or, for a camera that applies its own, builds that table and answers it
// for the caller to send.
template <class T>
CameraCurve UpdateLut(const CurveTarget& target, int bitDepth, const CurveParams& params, ValueTable<T>& curveLut,
                      CurveWorkspace& work);

}  // namespace kov::imaging
