// The parameter block of the pipeline object: its defaults, the clamps of a set, the
// keys under which the settings store keeps it, and the working state derived from it
// (rectangles in pixels, white-balance gains and the published tables).
//
// Threads: these run on the application's thread (setters, creation, start-up). The
// block and the gains change under the parameter lock; tables are built aside and
// published whole, so a frame keeps the set it took.
#pragma once

#include <cstdint>

#include "pipeline/pl_config.h"
#include "pipeline/pl_engine.h"

namespace kov::pipeline {

// Fills `block` with the defaults for the engine's model, store and exposure range and
// sets the engine's current AE threshold to 5.
template <class T>
void PL_DefaultParams(PLEngine<T>& engine, PLConfigT& block);

// Copies `block` in with the clamps of a set, then derives everything (null: nothing).
template <class T>
void PL_SetParams(PLEngine<T>& engine, const PLConfigT* block);

// Derives the working state from the block. `all` also takes the RGB gains from it.
template <class T>
void PL_UpdateParams(PLEngine<T>& engine, bool all);

// Copies the block out, with rectangles set in pixels given back as fractions and, in
// RGB-gain mode, the current gains (null: nothing).
template <class T>
void PL_GetParams(PLEngine<T>& engine, PLConfigT* block);

// Fractions of 1/10^7 of the size to pixels, clamped into the frame, ordered.
void PL_RectToPixels(uint32_t width, uint32_t height, IntRect& out, const FractionRect& in);

// Reads the block from the settings store's saved keys (over the defaults already in
// it), fixes the level pairs and the pseudo colours, and derives (not all).
template <class T>
void PL_LoadSavedParams(PLEngine<T>& engine);

// Writes the engine's parameters under the keys that PL_LoadSavedParams reads.
template <class T>
void SavePipelineCfg(PLEngine<T>& engine);

// White-balance tables from the gains and the initial gains; on models with the
// in-camera processor the gains also go to the camera.
template <class T>
void PL_ApplyWB(PLEngine<T>& engine);

// Rebuilders of single published tables, for the setters.
template <class T>
void CalcLevelLut(PLEngine<T>& engine);  // level tables in the engine's channel order
template <class T>
void CalcHsbMatrix(PLEngine<T>& engine);  // hue/saturation with the colour matrix
template <class T>
void UpdateLut(PLEngine<T>& engine);  // brightness, contrast, gamma and curve
template <class T>
void CalcToneMapLut(PLEngine<T>& engine);
template <class T>
void CalcPseudoColor(PLEngine<T>& engine);
template <class T>
void CalcVignet(PLEngine<T>& engine);  // for the engine's width x height; none while off

// The white-balance mode of the engine's store.
template <class T>
bool TempTintMode(const PLEngine<T>& engine);

}  // namespace kov::pipeline
