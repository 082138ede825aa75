/*
 * cooled_session: cools the first camera that has a cooler to -10.0 degC (or the
 * nearest target it takes), learns a flat field and then a dark field over a region,
 * switches both on, keeps them in flat.ffc and dark.dfc and takes one calibrated
 * frame. Exits with status 2 when no cooled camera is attached, 1 when something
 * failed.
 */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

#include "kovalinder.h"

#define TARGET (-100) /* tenths of a degree Celsius */
#define AVERAGE 4     /* frames averaged into each map */
#define WIDTH 640
#define HEIGHT 480

static int failed(const char* what, KovalinderStatus status) {
  fprintf(stderr, "%s failed: 0x%08" PRIx32 "\n", what, (uint32_t)status);
  return 1;
}

static int cool(KovalinderHandle h) {
  KovalinderStatus s;
  int range = 0, target = TARGET, fan = 0;
  short low, high, now = 0;

  /* The range packs the highest target in the high 16 bits, the lowest in the low. */
  if (KOVALINDER_FAILED(s = Kovalinder_get_Int(h, "TECTargetRange", &range))) return failed("TECTargetRange", s);
  low = (short)(range & 0xFFFF);
  high = (short)((unsigned)range >> 16);
  if (target < low) target = low;
  if (target > high) target = high;
  if (KOVALINDER_FAILED(s = Kovalinder_put_Int(h, "TECTarget", target))) return failed("TECTarget", s);
  /* Switching the cooler on also starts a fan that stands still. */
  if (KOVALINDER_FAILED(s = Kovalinder_put_Int(h, "TECEnable", 1))) return failed("TECEnable", s);
  if (KOVALINDER_FAILED(s = Kovalinder_get_Int(h, "Fan", &fan))) return failed("Fan", s);
  s = Kovalinder_get_Temperature(h, &now);
  if (KOVALINDER_FAILED(s)) return failed("Kovalinder_get_Temperature", s);
  printf("cooler on, target %d.%d degC of %d..%d (tenths), fan %d, sensor at %d tenths degC\n", target / 10,
         (target < 0 ? -target : target) % 10, low, high, fan, now);
  return 0;
}

/* Arms the capture by its frame count ("FFCInit" or "DFCInit"), then pulls frames
 * until the status word ("FFCStatus" or "DFCStatus") reads 2: a map, not yet on.
 * While frames are being averaged, bits 8 to 15 count those taken so far. */
static int learn(KovalinderHandle h, const char* init, const char* status, const char* enable, unsigned char* image) {
  KovalinderFrameInfoV3 info;
  KovalinderStatus s;
  int word = 0, pulled;

  if (KOVALINDER_FAILED(s = Kovalinder_put_Int(h, init, AVERAGE))) return failed(init, s);
  for (pulled = 0; pulled < 10 * AVERAGE; ++pulled) {
    if (KOVALINDER_FAILED(s = Kovalinder_WaitImageV3(h, 5000, image, 0, 24, 0, &info)))
      return failed("Kovalinder_WaitImageV3", s);
    if (KOVALINDER_FAILED(s = Kovalinder_get_Int(h, status, &word))) return failed(status, s);
    if (word == 2) break;
    if ((word & 0xFFFF00) != 0) printf("  %s: %d of %d frames\n", status, (word >> 8) & 0xFF, (word >> 16) & 0xFF);
  }
  if (word != 2) return failed(status, KOVALINDER_E_TIMEOUT);
  if (KOVALINDER_FAILED(s = Kovalinder_put_Int(h, enable, 1))) return failed(enable, s);
  printf("%s on after %d frames\n", enable, pulled + 1);
  return 0;
}

static int session(KovalinderHandle h) {
  KovalinderFrameInfoV3 info;
  KovalinderStatus s;
  int width = 0, height = 0, result = 0;
  unsigned char* image;

  if (cool(h) != 0) return 1;
  /* The region and the exposure are set first: a map fits one image size only. */
  if (KOVALINDER_FAILED(s = Kovalinder_put_Roi(h, 0, 0, WIDTH, HEIGHT))) return failed("Kovalinder_put_Roi", s);
  if (KOVALINDER_FAILED(s = Kovalinder_put_AutoExpoEnable(h, 0))) return failed("Kovalinder_put_AutoExpoEnable", s);
  if (KOVALINDER_FAILED(s = Kovalinder_put_ExpoTime(h, 10000))) return failed("Kovalinder_put_ExpoTime", s);
  if (KOVALINDER_FAILED(s = Kovalinder_get_FinalSize(h, &width, &height))) return failed("Kovalinder_get_FinalSize", s);
  if ((image = malloc((size_t)width * height * 3)) == NULL) return failed("malloc", KOVALINDER_E_OUTOFMEMORY);
  if (KOVALINDER_FAILED(s = Kovalinder_StartPullModeWithCallback(h, NULL, NULL))) {
    free(image);
    return failed("Kovalinder_StartPullModeWithCallback", s);
  }
  /* The flat field comes first in every frame, the dark field after it, so the dark
   * is learnt from frames that the flat field already corrects. */
  printf("flat field: point the camera at an even light\n");
  result = learn(h, "FFCInit", "FFCStatus", "FFCEnable", image);
  if (result == 0) {
    printf("dark field: cover the camera\n");
    result = learn(h, "DFCInit", "DFCStatus", "DFCEnable", image);
  }
  if (result == 0 && KOVALINDER_FAILED(s = Kovalinder_FfcExport(h, "flat.ffc")))
    result = failed("Kovalinder_FfcExport", s);
  if (result == 0 && KOVALINDER_FAILED(s = Kovalinder_DfcExport(h, "dark.dfc")))
    result = failed("Kovalinder_DfcExport", s);
  if (result == 0 && KOVALINDER_FAILED(s = Kovalinder_WaitImageV3(h, 5000, image, 0, 24, 0, &info)))
    result = failed("Kovalinder_WaitImageV3", s);
  if (result == 0) printf("a calibrated frame of %u x %u; maps in flat.ffc and dark.dfc\n", info.width, info.height);
  Kovalinder_Stop(h);
  free(image);
  return result;
}

int main(void) {
  KovalinderDeviceRecord cameras[KOVALINDER_MAX_DEVICES];
  KovalinderHandle h;
  unsigned count, i;
  int result;

  count = Kovalinder_EnumWithName(cameras);
  for (i = 0; i < count && (cameras[i].model->flag & KOVALINDER_FLAG_COOLER) == 0; ++i) continue;
  if (i == count) {
    printf("No cooled camera found.\n");
    return 2;
  }
  if ((h = Kovalinder_Open(cameras[i].id)) == NULL) {
    fprintf(stderr, "Cannot open %s\n", cameras[i].id);
    return 1;
  }
  printf("%s\n", cameras[i].displayname);
  result = session(h);
  Kovalinder_Close(h);
  return result;
}
