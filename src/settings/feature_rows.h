// The handlers of the named-feature rows, shared between the files that define them.
#pragma once

#include "settings/feature_table.h"

namespace kov::settings::feature {

// Declares handlers that share one signature, so PutFeature can call a row's handler with a
// context, an index and a value without knowing which feature it serves. The index comes from
// digits after the name or from a selector; the definitions of these handlers leave it unnamed and
// work on the value alone. What a handler returns goes back to the caller of PutFeature unchanged.
// Mono is the odd one out: a test on the model that the colour handlers use to refuse.
bool Mono(const OptionContext& c);

// The pipeline takes time and gain limits as a pair, so these four handlers change one half and
// pass the current other half along with it.
Status PutAeTimeMax(OptionContext&, uint32_t, int32_t);
Status PutAeTimeMin(OptionContext&, uint32_t, int32_t);
Status PutAeGainMax(OptionContext&, uint32_t, int32_t);
Status PutAeGainMin(OptionContext&, uint32_t, int32_t);
// An offset or size in the three rectangles is an edit of a stored rectangle: the current one is
// read, one edge is changed and the whole is applied again.
Status PutAeOffsetX(OptionContext&, uint32_t, int32_t);
Status PutAeOffsetY(OptionContext&, uint32_t, int32_t);
Status PutAeWidth(OptionContext&, uint32_t, int32_t);
Status PutAeHeight(OptionContext&, uint32_t, int32_t);
Status PutAwbOffsetX(OptionContext&, uint32_t, int32_t);
Status PutAwbOffsetY(OptionContext&, uint32_t, int32_t);
Status PutAwbWidth(OptionContext&, uint32_t, int32_t);
Status PutAwbHeight(OptionContext&, uint32_t, int32_t);
Status PutAbbOffsetX(OptionContext&, uint32_t, int32_t);
Status PutAbbOffsetY(OptionContext&, uint32_t, int32_t);
Status PutAbbWidth(OptionContext&, uint32_t, int32_t);
Status PutAbbHeight(OptionContext&, uint32_t, int32_t);
Status PutPresetNumber(OptionContext&, uint32_t, int32_t);
Status PutPresetDelete(OptionContext&, uint32_t, int32_t);
Status PutPresetOverwrite(OptionContext&, uint32_t, int32_t);
Status PutOutputFormat(OptionContext&, uint32_t, int32_t);
Status PutPause(OptionContext&, uint32_t, int32_t);
Status PutExposureAuto(OptionContext&, uint32_t, int32_t);
Status PutAeTarget(OptionContext&, uint32_t, int32_t);
Status PutExposureTime(OptionContext&, uint32_t, int32_t);
Status PutGain(OptionContext&, uint32_t, int32_t);
Status PutHue(OptionContext&, uint32_t, int32_t);
Status PutSaturation(OptionContext&, uint32_t, int32_t);
Status PutBrightness(OptionContext&, uint32_t, int32_t);
Status PutContrast(OptionContext&, uint32_t, int32_t);
Status PutGamma(OptionContext&, uint32_t, int32_t);
Status PutChrome(OptionContext&, uint32_t, int32_t);
Status PutVFlip(OptionContext&, uint32_t, int32_t);
Status PutHFlip(OptionContext&, uint32_t, int32_t);
Status PutNegative(OptionContext&, uint32_t, int32_t);
Status PutSpeed(OptionContext&, uint32_t, int32_t);
Status PutHz(OptionContext&, uint32_t, int32_t);
Status PutMode(OptionContext&, uint32_t, int32_t);
Status PutRealTime(OptionContext&, uint32_t, int32_t);
// The four selector handlers store a number on the handle. Rows and IO names used without digits
// read it later, so a selector has to be put before the feature that depends on it.
Status PutEventSelector(OptionContext&, uint32_t, int32_t);
Status PutSequencerSelector(OptionContext&, uint32_t, int32_t);
Status PutTimedTriggerSelector(OptionContext&, uint32_t, int32_t);
Status PutLineSelector(OptionContext&, uint32_t, int32_t);
Status PutFfcEnable(OptionContext&, uint32_t, int32_t);
Status PutDfcEnable(OptionContext&, uint32_t, int32_t);
Status PutFpncEnable(OptionContext&, uint32_t, int32_t);
Status PutFfcInit(OptionContext&, uint32_t, int32_t);
Status PutDfcInit(OptionContext&, uint32_t, int32_t);
Status PutFpncInit(OptionContext&, uint32_t, int32_t);
Status PutSharpenStrength(OptionContext&, uint32_t, int32_t);
Status PutSharpenRadius(OptionContext&, uint32_t, int32_t);
Status PutSharpenThreshold(OptionContext&, uint32_t, int32_t);
Status PutDefectDead(OptionContext&, uint32_t, int32_t);
Status PutDefectHot(OptionContext&, uint32_t, int32_t);
Status PutFilterWheelSpeed(OptionContext&, uint32_t, int32_t);
// The one reader here: it writes the result through the pointer on success and leaves it untouched
// on failure.
Status GetFilterWheelSpeed(OptionContext&, uint32_t, int32_t*);
Status PutBinning(OptionContext&, uint32_t, int32_t);
Status PutBinningMode(OptionContext&, uint32_t, int32_t);
Status PutShutterTrigger(OptionContext&, uint32_t, int32_t);
Status PutOffsetX(OptionContext&, uint32_t, int32_t);
Status PutOffsetY(OptionContext&, uint32_t, int32_t);
Status PutWidth(OptionContext&, uint32_t, int32_t);
Status PutHeight(OptionContext&, uint32_t, int32_t);

}  // namespace kov::settings::feature
