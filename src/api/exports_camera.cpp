// The camera's property exports: resolution, region and binning, exposure, colour,
// tone and levels, device properties, the processing callbacks, and the texts that
// the handle's secondary interfaces answer. Setters write a call line, getters none.
#include "api/exports_forward.h"

using namespace kov;

namespace {

static_assert(sizeof(KovalinderRect) == sizeof(Rect));
static_assert(sizeof(KovalinderSelfTrigger) == sizeof(SelfTriggerRecord));

const Rect* AsRect(const KovalinderRect* rect) { return reinterpret_cast<const Rect*>(rect); }
Rect* AsRect(KovalinderRect* rect) { return reinterpret_cast<Rect*>(rect); }

}  // namespace

extern "C" {

// ---- Callbacks into the processing ----

KOVALINDER_API KovalinderStatus Kovalinder_put_ExpoCallback(KovalinderHandle h, KovalinderHookCallback callback,
                                                            void* ctx) {
  return KOV_FORWARD_LOGGED("%s: %p, %p, %p", "Api_put_ExpoCallback", h, put_ExpoCallback, callback, ctx);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_ChromeCallback(KovalinderHandle h, KovalinderHookCallback callback,
                                                              void* ctx) {
  return KOV_FORWARD_LOGGED("%s: %p, %p, %p", "Api_put_ChromeCallback", h, put_ChromeCallback, callback, ctx);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_Demosaic(KovalinderHandle h, KovalinderDemosaicCallback callback,
                                                        void* ctx) {
  return api::ForwardLogged(KOV_CALL_LINE("%s: %p, %p, %p", "Api_put_Demosaic", h, callback, ctx), h, [&](ICam& cam) {
    cam.put_Demosaic(callback, ctx);
    return kOk;
  });
}
KOVALINDER_API KovalinderStatus Kovalinder_put_Process(KovalinderHandle h, KovalinderProcessCallback callback,
                                                       void* ctx) {
  return api::ForwardLogged(KOV_CALL_LINE("%s: %p, %p, %p", "Api_put_Process", h, callback, ctx), h, [&](ICam& cam) {
    cam.put_Process(callback, ctx);
    return kOk;
  });
}
KOVALINDER_API KovalinderStatus Kovalinder_GetHistogram(KovalinderHandle h, KovalinderHistogramCallback callback,
                                                        void* ctx) {
  return KOV_FORWARD(h, GetHistogram, callback, ctx);
}
KOVALINDER_API KovalinderStatus Kovalinder_GetHistogramV2(KovalinderHandle h, KovalinderHistogramV2Callback callback,
                                                          void* ctx) {
  return KOV_FORWARD(h, GetHistogramV2, callback, ctx);
}

// ---- Resolution, region and binning ----

KOVALINDER_API KovalinderStatus Kovalinder_put_Size(KovalinderHandle h, unsigned width, unsigned height) {
  return KOV_FORWARD_LOGGED("%s: %p, %u, %u", "Api_put_Size", h, put_Size, width, height);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_Size(KovalinderHandle h, int* width, int* height) {
  return KOV_FORWARD(h, get_Size, width, height);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_FinalSize(KovalinderHandle h, int* width, int* height) {
  return KOV_FORWARD(h, get_FinalSize, width, height);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_eSize(KovalinderHandle h, unsigned resolution) {
  return KOV_FORWARD_LOGGED("%s: %p, %u", "Api_put_eSize", h, put_eSize, resolution);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_eSize(KovalinderHandle h, unsigned* resolution) {
  return KOV_FORWARD(h, get_eSize, resolution);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_ResolutionNumber(KovalinderHandle h) {
  return KOV_FORWARD(h, get_ResolutionNumber);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_Resolution(KovalinderHandle h, unsigned resolution, int* width,
                                                          int* height) {
  return KOV_FORWARD(h, get_Resolution, resolution, width, height);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_ResolutionRatio(KovalinderHandle h, unsigned resolution, int* numerator,
                                                               int* denominator) {
  return KOV_FORWARD(h, get_ResolutionRatio, resolution, numerator, denominator);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_Field(KovalinderHandle h) { return KOV_FORWARD(h, get_Field); }
KOVALINDER_API KovalinderStatus Kovalinder_get_RawFormat(KovalinderHandle h, unsigned* fourcc, unsigned* bits) {
  return api::Forward(h, [&](ICam& cam) {
    return fourcc == nullptr && bits == nullptr ? kInvalidArg : cam.get_RawFormat(fourcc, bits);
  });
}
KOVALINDER_API KovalinderStatus Kovalinder_get_StillResolutionNumber(KovalinderHandle h) {
  return api::ForwardTo<IStillImage>(h, kIidStillImage, [&](IStillImage& i) { return i.get_StillResolutionNumber(); });
}
KOVALINDER_API KovalinderStatus Kovalinder_get_StillResolution(KovalinderHandle h, unsigned resolution, int* width,
                                                               int* height) {
  return api::ForwardTo<IStillImage>(h, kIidStillImage,
                                     [&](IStillImage& i) { return i.get_StillResolution(resolution, width, height); });
}
KOVALINDER_API KovalinderStatus Kovalinder_put_Roi(KovalinderHandle h, unsigned x, unsigned y, unsigned width,
                                                   unsigned height) {
  return KOV_FORWARD_LOGGED("%s: %p, %u, %u, %u, %u", "Api_put_Roi", h, put_Roi, x, y, width, height);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_Roi(KovalinderHandle h, unsigned* x, unsigned* y, unsigned* width,
                                                   unsigned* height) {
  return KOV_FORWARD(h, get_Roi, x, y, width, height);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_RoiN(KovalinderHandle h, unsigned* xs, unsigned* ys, unsigned* widths,
                                                    unsigned* heights, unsigned count) {
  return KOV_FORWARD_LOGGED("%s: %p, %p, %p, %p, %p, %u", "Api_put_RoiN", h, put_RoiN, xs, ys, widths, heights, count);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_RoiMode(KovalinderHandle h, int mode, unsigned a, unsigned b) {
  return KOV_FORWARD_LOGGED("%s: %p, %d, %u, %u", "Api_put_RoiMode", h, put_RoiMode, mode, a, b);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_RoiMode(KovalinderHandle h, int* mode, unsigned* a, unsigned* b) {
  return KOV_FORWARD(h, get_RoiMode, mode, a, b);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_XY(KovalinderHandle h, int x, int y) {
  return KOV_FORWARD_LOGGED("%s: %p, %d, %d", "Api_put_XY", h, put_XY, x, y);
}
// The names are logged as addresses, as the application may pass anything there.
KOVALINDER_API KovalinderStatus Kovalinder_put_Binning(KovalinderHandle h, const char* binning, const char* method) {
  return api::ForwardLogged(KOV_CALL_LINE("%s: %p, %p, %p", "Api_put_Binning", h, static_cast<const void*>(binning),
                                          static_cast<const void*>(method)),
                            h, [&](ICam& cam) { return cam.put_Binning(binning, method); });
}
KOVALINDER_API KovalinderStatus Kovalinder_get_Binning(KovalinderHandle h, const char** binning, const char** method) {
  return KOV_FORWARD(h, get_Binning, binning, method);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_BinningNumber(KovalinderHandle h) {
  return KOV_FORWARD(h, get_BinningNumber);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_BinningValue(KovalinderHandle h, unsigned index, const char** value) {
  return KOV_FORWARD(h, get_BinningValue, index, value);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_BinningMethod(KovalinderHandle h, unsigned index, const char** method) {
  return KOV_FORWARD(h, get_BinningMethod, index, method);
}

// ---- Exposure ----

KOVALINDER_API KovalinderStatus Kovalinder_put_AutoExpoEnable(KovalinderHandle h, int mode) {
  return api::ForwardLogged(KOV_CALL_LINE("%s: %p, %d", "Api_put_AutoExpoEnable", h, mode), h, [&](ICam& cam) {
    return static_cast<unsigned>(mode) > 2 ? kInvalidArg : cam.put_AutoExpoEnable(mode);
  });
}
KOVALINDER_API KovalinderStatus Kovalinder_get_AutoExpoEnable(KovalinderHandle h, int* mode) {
  return KOV_FORWARD(h, get_AutoExpoEnable, mode);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_AutoExpoTarget(KovalinderHandle h, unsigned short target) {
  return KOV_FORWARD_LOGGED("%s: %p, %hu", "Api_put_AutoExpoTarget", h, put_AutoExpoTarget, target);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_AutoExpoTarget(KovalinderHandle h, unsigned short* target) {
  return KOV_FORWARD(h, get_AutoExpoTarget, target);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_AutoExpoRange(KovalinderHandle h, unsigned maxTime, unsigned minTime,
                                                             unsigned short maxGain, unsigned short minGain) {
  return KOV_FORWARD_LOGGED("%s: %p, %u %u, %hu, %u", "Api_put_AutoExpoRange", h, put_AutoExpoRange, maxTime, minTime,
                            maxGain, minGain);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_AutoExpoRange(KovalinderHandle h, unsigned* maxTime, unsigned* minTime,
                                                             unsigned short* maxGain, unsigned short* minGain) {
  return KOV_FORWARD(h, get_AutoExpoRange, maxTime, minTime, maxGain, minGain);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_MaxAutoExpoTimeAGain(KovalinderHandle h, unsigned time,
                                                                    unsigned short gain) {
  return KOV_FORWARD_LOGGED("%s: %p, %u, %hu", "Api_put_MaxAutoExpoTimeAGain", h, put_MaxAutoExpoTimeAGain, time, gain);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_MaxAutoExpoTimeAGain(KovalinderHandle h, unsigned* time,
                                                                    unsigned short* gain) {
  return KOV_FORWARD(h, get_MaxAutoExpoTimeAGain, time, gain);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_MinAutoExpoTimeAGain(KovalinderHandle h, unsigned time,
                                                                    unsigned short gain) {
  return KOV_FORWARD_LOGGED("%s: %p, %u, %hu", "Api_put_MinAutoExpoTimeAGain", h, put_MinAutoExpoTimeAGain, time, gain);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_MinAutoExpoTimeAGain(KovalinderHandle h, unsigned* time,
                                                                    unsigned short* gain) {
  return KOV_FORWARD(h, get_MinAutoExpoTimeAGain, time, gain);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_ExpoTime(KovalinderHandle h, unsigned time) {
  return KOV_FORWARD_LOGGED("%s: %p, %u", "Api_put_ExpoTime", h, put_ExpoTime, time);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_ExpoTime(KovalinderHandle h, unsigned* time) {
  return KOV_FORWARD(h, get_ExpoTime, time);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_RealExpoTime(KovalinderHandle h, unsigned* time) {
  return KOV_FORWARD(h, get_RealExpoTime, time);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_ExpTimeRange(KovalinderHandle h, unsigned* min, unsigned* max,
                                                            unsigned* def) {
  return KOV_FORWARD(h, get_ExpTimeRange, min, max, def);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_ExpoAGain(KovalinderHandle h, unsigned short gain) {
  return KOV_FORWARD_LOGGED("%s: %p, %hu", "Api_put_ExpoAGain", h, put_ExpoAGain, gain);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_ExpoAGain(KovalinderHandle h, unsigned short* gain) {
  return KOV_FORWARD(h, get_ExpoAGain, gain);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_ExpoAGainRange(KovalinderHandle h, unsigned short* min,
                                                              unsigned short* max, unsigned short* def) {
  return KOV_FORWARD(h, get_ExpoAGainRange, min, max, def);
}

// ---- Colour, tone and levels ----

KOVALINDER_API KovalinderStatus Kovalinder_AwbOnce(KovalinderHandle h, KovalinderTempTintCallback callback, void* ctx) {
  return KOV_FORWARD_LOGGED("%s: %p, %p, %p", "Api_AwbOnce", h, AwbOnce, callback, ctx);
}
KOVALINDER_API KovalinderStatus Kovalinder_AwbOnePush(KovalinderHandle h, KovalinderTempTintCallback callback,
                                                      void* ctx) {
  return Kovalinder_AwbOnce(h, callback, ctx);
}
KOVALINDER_API KovalinderStatus Kovalinder_AwbInit(KovalinderHandle h, KovalinderWhiteBalanceCallback callback,
                                                   void* ctx) {
  return KOV_FORWARD_LOGGED("%s: %p, %p, %p", "Api_AwbInit", h, AwbInit, callback, ctx);
}
KOVALINDER_API KovalinderStatus Kovalinder_AbbOnce(KovalinderHandle h, KovalinderBlackBalanceCallback callback,
                                                   void* ctx) {
  return KOV_FORWARD_LOGGED("%s: %p, %p, %p", "Api_AbbOnce", h, AbbOnce, callback, ctx);
}
KOVALINDER_API KovalinderStatus Kovalinder_AbbOnePush(KovalinderHandle h, KovalinderBlackBalanceCallback callback,
                                                      void* ctx) {
  return Kovalinder_AbbOnce(h, callback, ctx);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_TempTint(KovalinderHandle h, int temperature, int tint) {
  return KOV_FORWARD_LOGGED("%s: %p, %d, %d", "Api_put_TempTint", h, put_TempTint, temperature, tint);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_TempTint(KovalinderHandle h, int* temperature, int* tint) {
  return KOV_FORWARD(h, get_TempTint, temperature, tint);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_WhiteBalanceGain(KovalinderHandle h, int gains[3]) {
  return KOV_FORWARD_LOGGED("%s: %p, %p", "Api_put_WhiteBalanceGain", h, put_WhiteBalanceGain, gains);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_WhiteBalanceGain(KovalinderHandle h, int gains[3]) {
  return KOV_FORWARD(h, get_WhiteBalanceGain, gains);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_BlackBalance(KovalinderHandle h, unsigned short values[3]) {
  return KOV_FORWARD_LOGGED("%s: %p, %p", "Api_put_BlackBalance", h, put_BlackBalance, values);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_BlackBalance(KovalinderHandle h, unsigned short values[3]) {
  return KOV_FORWARD(h, get_BlackBalance, values);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_Hue(KovalinderHandle h, int hue) {
  return KOV_FORWARD_LOGGED("%s: %p, %d", "Api_put_Hue", h, put_Hue, hue);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_Hue(KovalinderHandle h, int* hue) {
  return KOV_FORWARD(h, get_Hue, hue);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_Saturation(KovalinderHandle h, int saturation) {
  return KOV_FORWARD_LOGGED("%s: %p, %d", "Api_put_Saturation", h, put_Saturation, saturation);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_Saturation(KovalinderHandle h, int* saturation) {
  return KOV_FORWARD(h, get_Saturation, saturation);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_Brightness(KovalinderHandle h, int brightness) {
  return KOV_FORWARD_LOGGED("%s: %p, %d", "Api_put_Brightness", h, put_Brightness, brightness);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_Brightness(KovalinderHandle h, int* brightness) {
  return KOV_FORWARD(h, get_Brightness, brightness);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_Contrast(KovalinderHandle h, int contrast) {
  return KOV_FORWARD_LOGGED("%s: %p, %d", "Api_put_Contrast", h, put_Contrast, contrast);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_Contrast(KovalinderHandle h, int* contrast) {
  return KOV_FORWARD(h, get_Contrast, contrast);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_Gamma(KovalinderHandle h, int gamma) {
  return KOV_FORWARD_LOGGED("%s: %p, %d", "Api_put_Gamma", h, put_Gamma, gamma);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_Gamma(KovalinderHandle h, int* gamma) {
  return KOV_FORWARD(h, get_Gamma, gamma);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_Chrome(KovalinderHandle h, int chrome) {
  return KOV_FORWARD_LOGGED("%s: %p, %d", "Api_put_Chrome", h, put_Chrome, chrome);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_Chrome(KovalinderHandle h, int* chrome) {
  return KOV_FORWARD(h, get_Chrome, chrome);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_Negative(KovalinderHandle h, int negative) {
  return KOV_FORWARD_LOGGED("%s: %p, %d", "Api_put_Negative", h, put_Negative, negative);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_Negative(KovalinderHandle h, int* negative) {
  return KOV_FORWARD(h, get_Negative, negative);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_VFlip(KovalinderHandle h, int flip) {
  return KOV_FORWARD_LOGGED("%s: %p, %d", "Api_put_VFlip", h, put_VFlip, flip);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_VFlip(KovalinderHandle h, int* flip) {
  return KOV_FORWARD(h, get_VFlip, flip);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_HFlip(KovalinderHandle h, int flip) {
  return KOV_FORWARD_LOGGED("%s: %p, %d", "Api_put_HFlip", h, put_HFlip, flip);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_HFlip(KovalinderHandle h, int* flip) {
  return KOV_FORWARD(h, get_HFlip, flip);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_Linear(KovalinderHandle h, const unsigned char* table8,
                                                      const unsigned short* table16) {
  return KOV_FORWARD_LOGGED("%s: %p, %p, %p", "Api_put_Linear", h, put_Linear, table8, table16);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_Curve(KovalinderHandle h, const unsigned char* table8,
                                                     const unsigned short* table16) {
  return KOV_FORWARD_LOGGED("%s: %p, %p, %p", "Api_put_Curve", h, put_Curve, table8, table16);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_ColorMatrix(KovalinderHandle h, const double matrix[9]) {
  return KOV_FORWARD_LOGGED("%s: %p, %p", "Api_put_ColorMatrix", h, put_ColorMatrix, matrix);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_InitWBGain(KovalinderHandle h, const unsigned short gains[3]) {
  return KOV_FORWARD_LOGGED("%s: %p, %p", "Api_put_InitWBGain", h, put_InitWBGain, gains);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_LevelRange(KovalinderHandle h, unsigned short low[4],
                                                          unsigned short high[4]) {
  return KOV_FORWARD_LOGGED("%s: %p, %p, %p", "Api_put_LevelRange", h, put_LevelRange, low, high);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_LevelRange(KovalinderHandle h, unsigned short low[4],
                                                          unsigned short high[4]) {
  return KOV_FORWARD(h, get_LevelRange, low, high);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_LevelRangeV2(KovalinderHandle h, unsigned short mode,
                                                            const KovalinderRect* rect, unsigned short low[4],
                                                            unsigned short high[4]) {
  return KOV_FORWARD_LOGGED("%s: %p, %hu, %p, %p, %p", "Api_put_LevelRangeV2", h, put_LevelRangeV2, mode, AsRect(rect),
                            low, high);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_LevelRangeV2(KovalinderHandle h, unsigned short* mode,
                                                            KovalinderRect* rect, unsigned short low[4],
                                                            unsigned short high[4]) {
  return KOV_FORWARD(h, get_LevelRangeV2, mode, AsRect(rect), low, high);
}
KOVALINDER_API KovalinderStatus Kovalinder_LevelRangeAuto(KovalinderHandle h) {
  return KOV_FORWARD_LOGGED("%s: %p", "Api_LevelRangeAuto", h, LevelRangeAuto);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_VignetEnable(KovalinderHandle h, int enable) {
  return KOV_FORWARD_LOGGED("%s: %p, %d", "Api_put_VignetEnable", h, put_VignetEnable, enable);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_VignetEnable(KovalinderHandle h, int* enable) {
  return KOV_FORWARD(h, get_VignetEnable, enable);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_VignetAmountInt(KovalinderHandle h, int amount) {
  return KOV_FORWARD_LOGGED("%s: %p, %d", "Api_put_VignetAmountInt", h, put_VignetAmountInt, amount);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_VignetAmountInt(KovalinderHandle h, int* amount) {
  return KOV_FORWARD(h, get_VignetAmountInt, amount);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_VignetMidPointInt(KovalinderHandle h, int midPoint) {
  return KOV_FORWARD_LOGGED("%s: %p, %d", "Api_put_VignetMidPointInt", h, put_VignetMidPointInt, midPoint);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_VignetMidPointInt(KovalinderHandle h, int* midPoint) {
  return KOV_FORWARD(h, get_VignetMidPointInt, midPoint);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_AWBAuxRect(KovalinderHandle h, const KovalinderRect* rect) {
  return KOV_FORWARD_LOGGED("%s: %p, %p", "Api_put_AWBAuxRect", h, put_AWBAuxRect, AsRect(rect));
}
KOVALINDER_API KovalinderStatus Kovalinder_get_AWBAuxRect(KovalinderHandle h, KovalinderRect* rect) {
  return KOV_FORWARD(h, get_AWBAuxRect, AsRect(rect));
}
KOVALINDER_API KovalinderStatus Kovalinder_put_AEAuxRect(KovalinderHandle h, const KovalinderRect* rect) {
  return KOV_FORWARD_LOGGED("%s: %p, %p", "Api_put_AEAuxRect", h, put_AEAuxRect, AsRect(rect));
}
KOVALINDER_API KovalinderStatus Kovalinder_get_AEAuxRect(KovalinderHandle h, KovalinderRect* rect) {
  return KOV_FORWARD(h, get_AEAuxRect, AsRect(rect));
}
KOVALINDER_API KovalinderStatus Kovalinder_put_ABBAuxRect(KovalinderHandle h, const KovalinderRect* rect) {
  return KOV_FORWARD_LOGGED("%s: %p, %p", "Api_put_ABBAuxRect", h, put_ABBAuxRect, AsRect(rect));
}
KOVALINDER_API KovalinderStatus Kovalinder_get_ABBAuxRect(KovalinderHandle h, KovalinderRect* rect) {
  return KOV_FORWARD(h, get_ABBAuxRect, AsRect(rect));
}

// ---- Device properties and information ----

KOVALINDER_API KovalinderStatus Kovalinder_put_Speed(KovalinderHandle h, unsigned short speed) {
  return KOV_FORWARD_LOGGED("%s: %p, %hu", "Api_put_Speed", h, put_Speed, speed);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_Speed(KovalinderHandle h, unsigned short* speed) {
  return KOV_FORWARD(h, get_Speed, speed);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_MaxSpeed(KovalinderHandle h) { return KOV_FORWARD(h, get_MaxSpeed); }
KOVALINDER_API KovalinderStatus Kovalinder_get_FanMaxSpeed(KovalinderHandle h) {
  return KOV_FORWARD(h, get_FanMaxSpeed);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_MaxBitDepth(KovalinderHandle h) {
  return KOV_FORWARD(h, get_MaxBitDepth);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_HZ(KovalinderHandle h, int hz) {
  return KOV_FORWARD_LOGGED("%s: %p, %d", "Api_put_HZ", h, put_HZ, hz);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_HZ(KovalinderHandle h, int* hz) { return KOV_FORWARD(h, get_HZ, hz); }
KOVALINDER_API KovalinderStatus Kovalinder_put_Mode(KovalinderHandle h, int mode) {
  return KOV_FORWARD_LOGGED("%s: %p, %d", "Api_put_Mode", h, put_Mode, mode);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_Mode(KovalinderHandle h, int* mode) {
  return KOV_FORWARD(h, get_Mode, mode);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_RealTime(KovalinderHandle h, int value) {
  return KOV_FORWARD_LOGGED("%s: %p, %d", "Api_put_RealTime", h, put_RealTime, value);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_RealTime(KovalinderHandle h, int* value) {
  return KOV_FORWARD(h, get_RealTime, value);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_Temperature(KovalinderHandle h, unsigned short temperature) {
  return api::ForwardLogged(KOV_CALL_LINE("%s: %p, %hu", "Api_put_Temperature", h, temperature), h,
                            [&](ICam& cam) { return cam.put_Temperature(static_cast<short>(temperature)); });
}
KOVALINDER_API KovalinderStatus Kovalinder_get_Temperature(KovalinderHandle h, short* temperature) {
  return KOV_FORWARD(h, get_Temperature, temperature);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_MonoMode(KovalinderHandle h) { return KOV_FORWARD(h, get_MonoMode); }
KOVALINDER_API KovalinderStatus Kovalinder_get_PixelSize(KovalinderHandle h, unsigned resolution, float* x, float* y) {
  return KOV_FORWARD(h, get_PixelSize, resolution, x, y);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_FrameRate(KovalinderHandle h, unsigned* frames, unsigned* time,
                                                         unsigned* total) {
  return KOV_FORWARD(h, get_FrameRate, frames, time, total);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_FocusMotor(KovalinderHandle h, void* record) {
  return KOV_FORWARD(h, get_FocusMotor, record);
}
KOVALINDER_API KovalinderStatus Kovalinder_get_PixelFormatSupport(KovalinderHandle h, int index, int* format) {
  return KOV_FORWARD(h, get_PixelFormatSupport, index, format);
}
KOVALINDER_API KovalinderStatus Kovalinder_put_SelfTrigger(KovalinderHandle h, const KovalinderSelfTrigger* record) {
  return api::ForwardLogged(KOV_CALL_LINE("%s: %p", "Api_put_SelfTrigger", h), h, [&](ICam& cam) {
    return record ? cam.put_SelfTrigger(reinterpret_cast<const SelfTriggerRecord*>(record)) : kInvalidArg;
  });
}
KOVALINDER_API KovalinderStatus Kovalinder_get_SelfTrigger(KovalinderHandle h, KovalinderSelfTrigger* record) {
  return api::Forward(h, [&](ICam& cam) {
    return record ? cam.get_SelfTrigger(reinterpret_cast<SelfTriggerRecord*>(record)) : kInvalidArg;
  });
}

KOVALINDER_API KovalinderStatus Kovalinder_get_SerialNumber(KovalinderHandle h, char serial[32]) {
  return api::ForwardTo<ISerialNumber>(h, kIidSerialNumber,
                                       [&](ISerialNumber& i) { return i.get_SerialNumber(serial); });
}
KOVALINDER_API KovalinderStatus Kovalinder_get_FwVersion(KovalinderHandle h, char* version) {
  return api::ForwardTo<IVersion>(h, kIidVersion, [&](IVersion& i) { return i.get_FwVersion(version); });
}
KOVALINDER_API KovalinderStatus Kovalinder_get_HwVersion(KovalinderHandle h, char* version) {
  return api::ForwardTo<IVersion>(h, kIidVersion, [&](IVersion& i) { return i.get_HwVersion(version); });
}
KOVALINDER_API KovalinderStatus Kovalinder_get_ProductionDate(KovalinderHandle h, char* date) {
  return api::ForwardTo<IVersion>(h, kIidVersion, [&](IVersion& i) { return i.get_ProductionDate(date); });
}
KOVALINDER_API KovalinderStatus Kovalinder_get_FpgaVersion(KovalinderHandle h, char* version) {
  return api::ForwardTo<IVersion>(h, kIidVersion, [&](IVersion& i) { return i.get_FpgaVersion(version); });
}
KOVALINDER_API KovalinderStatus Kovalinder_get_Revision(KovalinderHandle h, unsigned short* revision) {
  return api::ForwardTo<IVersion>(h, kIidVersion, [&](IVersion& i) { return i.get_Revision(revision); });
}

}  // extern "C"
