// The standalone deBayer exports: a caller's frame, converted without a camera.
#include "api/export_frame.h"
#include "imaging/debayer.h"

using namespace kov;

extern "C" {

KOVALINDER_API KovalinderStatus Kovalinder_deBayer(unsigned fourcc, int width, int height, const void* input,
                                                   void* output, unsigned char inBits) {
  return api::Export([&] { return imaging::DeBayer(fourcc, width, height, input, output, inBits, 24); });
}

KOVALINDER_API KovalinderStatus Kovalinder_deBayerV2(unsigned fourcc, int width, int height, const void* input,
                                                     void* output, unsigned char inBits, unsigned char outBits) {
  return api::Export([&] { return imaging::DeBayer(fourcc, width, height, input, output, inBits, outBits); });
}

}  // extern "C"
