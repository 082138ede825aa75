/*
 * take_picture: lists the attached devices, opens the first camera, lets auto
 * exposure settle for a few seconds at most and saves the last frame as frame.png.
 * Exits with status 2 when no camera is attached, 1 when something failed.
 */
#include <inttypes.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "kovalinder.h"

#define SETTLE_SECONDS 5 /* auto exposure gets this long at most */
#define STEADY_FRAMES 6  /* frames in a row at one exposure: settled */
/* Focusers, filter wheels, lights and update devices are listed too; they take no pictures. */
#define NOT_A_CAMERA                                                                       \
  (KOVALINDER_FLAG_FOCUSER | KOVALINDER_FLAG_FILTER_WHEEL | KOVALINDER_FLAG_LIGHT_SOURCE | \
   KOVALINDER_FLAG_UPDATER_OR_LIGHT)

static int failed(const char* what, KovalinderStatus status) {
  fprintf(stderr, "%s failed: 0x%08" PRIx32 "\n", what, (uint32_t)status);
  return 1;
}

/* Writes 8-bit RGB pixels as a PNG file. The library hands out rows bottom-up, as a
 * bitmap holds them; a negative stride tells libpng so. */
static int save_png(const char* path, const unsigned char* rgb, unsigned width, unsigned height) {
  png_image png;
  memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = width;
  png.height = height;
  png.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&png, path, 0, rgb, -(png_int_32)(width * 3), NULL)) {
    fprintf(stderr, "Cannot write %s: %s\n", path, png.message);
    return 1;
  }
  return 0;
}

/* Streams with auto exposure on and pulls frames into image until the exposure time
 * and gain have held still for a few frames, or time is up; then saves the last.
 * Auto exposure waits a few frames for each change to show in the picture, so a
 * short run of equal frames does not yet mean it has settled. */
static int take_picture(KovalinderHandle h, unsigned char* image, int width) {
  KovalinderFrameInfoV3 info;
  KovalinderStatus s;
  unsigned frames = 0, steady = 0, expo = 0, lastExpo = 0;
  unsigned short gain = 0, lastGain = 0;
  time_t start;

  s = Kovalinder_put_AutoExpoEnable(h, 1);
  if (KOVALINDER_FAILED(s)) return failed("Kovalinder_put_AutoExpoEnable", s);
  s = Kovalinder_StartPullModeWithCallback(h, NULL, NULL);
  if (KOVALINDER_FAILED(s)) return failed("Kovalinder_StartPullModeWithCallback", s);
  start = time(NULL);
  do {
    s = Kovalinder_WaitImageV3(h, SETTLE_SECONDS * 1000, image, 0, 24, width * 3, &info);
    if (KOVALINDER_FAILED(s)) return failed("Kovalinder_WaitImageV3", s);
    ++frames;
    Kovalinder_get_ExpoTime(h, &expo);
    Kovalinder_get_ExpoAGain(h, &gain);
    steady = (expo == lastExpo && gain == lastGain) ? steady + 1 : 0;
    lastExpo = expo;
    lastGain = gain;
  } while (steady < STEADY_FRAMES && difftime(time(NULL), start) < SETTLE_SECONDS);
  Kovalinder_Stop(h);

  printf("%u frames; auto exposure %s at %u us, gain %u %%\n", frames,
         steady >= STEADY_FRAMES ? "settled" : "had not settled", expo, gain);
  if (save_png("frame.png", image, info.width, info.height) != 0) return 1;
  printf("Saved the last frame, %u x %u, as frame.png\n", info.width, info.height);
  return 0;
}

int main(void) {
  KovalinderDeviceRecord devices[KOVALINDER_MAX_DEVICES];
  KovalinderHandle h;
  KovalinderStatus s;
  unsigned count, i, camera = KOVALINDER_MAX_DEVICES;
  int width = 0, height = 0, result;
  unsigned char* image;

  printf("libkovalinder %s\n", Kovalinder_Version());
  count = Kovalinder_EnumV2(devices);
  for (i = 0; i < count; ++i) {
    printf("%-28s %-32s 0x%016" PRIx64 "\n", devices[i].displayname, devices[i].id, devices[i].model->flag);
    if (camera == KOVALINDER_MAX_DEVICES && (devices[i].model->flag & NOT_A_CAMERA) == 0) camera = i;
  }
  if (camera == KOVALINDER_MAX_DEVICES) {
    printf("No camera found.\n");
    return 2;
  }

  h = Kovalinder_Open(devices[camera].id);
  if (h == NULL) {
    fprintf(stderr, "Cannot open %s\n", devices[camera].id);
    return 1;
  }
  s = Kovalinder_get_FinalSize(h, &width, &height);
  if (KOVALINDER_FAILED(s)) {
    Kovalinder_Close(h);
    return failed("Kovalinder_get_FinalSize", s);
  }
  printf("\nOpened %s: %d x %d\n", devices[camera].displayname, width, height);
  image = malloc((size_t)width * height * 3);
  if (image == NULL) {
    fprintf(stderr, "No memory for a %d x %d picture\n", width, height);
    result = 1;
  } else {
    result = take_picture(h, image, width);
  }
  Kovalinder_Close(h); /* also stops a stream that take_picture left running */
  free(image);
  return result;
}
