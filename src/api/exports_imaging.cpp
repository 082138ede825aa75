// The standalone image exports: the focus measure and the white balance of a caller's
// image. They need no handle and write no log line.
#include "api/export_frame.h"
#include "imaging/awb_caller.h"
#include "imaging/focus_measure.h"

using namespace kov;

extern "C" {

// The window centred in the image, a fifth of each side.
KOVALINDER_API double Kovalinder_calc_ClarityFactor(const void* image, int bits, unsigned width, unsigned height) {
  return api::Export([&] {
    const unsigned w = width / 5;
    const unsigned h = height / 5;
    return imaging::CalcClarityFactor(image, bits, width, height, (width - w) / 2, (height - h) / 2, w, h);
  });
}

KOVALINDER_API double Kovalinder_calc_ClarityFactorV2(const void* image, int bits, unsigned width, unsigned height,
                                                      unsigned x, unsigned y, unsigned w, unsigned h) {
  return api::Export([&] { return imaging::CalcClarityFactor(image, bits, width, height, x, y, w, h); });
}

KOVALINDER_API KovalinderStatus DllAwbOnce(void* image, int width, int height, int left, int top, int right, int bottom,
                                           int bits) {
  return api::Export([&] { return imaging::AwbOnce(image, width, height, left, top, right, bottom, bits); });
}

}  // extern "C"
