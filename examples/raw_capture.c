/*
 * raw_capture: takes 16-bit raw frames of a 640 x 480 region from the first camera
 * whose sensor gives more than 8 bits, at most 10 frames a second, and counts the
 * frames that did not reach it. Exits with status 2 when no such camera is attached,
 * 1 when something failed.
 */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

#include "kovalinder.h"

#define FRAMES 12
#define WIDTH 640
#define HEIGHT 480
#define RATE 10 /* frames a second at most */
#define WIDE_SAMPLES                                                                               \
  (KOVALINDER_FLAG_RAW10 | KOVALINDER_FLAG_RAW12 | KOVALINDER_FLAG_RAW14 | KOVALINDER_FLAG_RAW16 | \
   KOVALINDER_FLAG_RAW11 | KOVALINDER_FLAG_RAW10PACK | KOVALINDER_FLAG_RAW12PACK | KOVALINDER_FLAG_RAW14PACK)

static int failed(const char* what, KovalinderStatus status) {
  fprintf(stderr, "%s failed: 0x%08" PRIx32 "\n", what, (uint32_t)status);
  return 1;
}

/* Everything that shapes the stream is set while it is stopped: raw output first,
 * then the widest sample format, then the region. */
static int configure(KovalinderHandle h) {
  KovalinderStatus s;
  if (KOVALINDER_FAILED(s = Kovalinder_put_Int(h, "Raw", 1))) return failed("Raw", s);
  if (KOVALINDER_FAILED(s = Kovalinder_put_Int(h, "BitDepth", 1))) return failed("BitDepth", s);
  if (KOVALINDER_FAILED(s = Kovalinder_put_Roi(h, 0, 0, WIDTH, HEIGHT))) return failed("Kovalinder_put_Roi", s);
  if (KOVALINDER_FAILED(s = Kovalinder_put_AutoExpoEnable(h, 0))) return failed("Kovalinder_put_AutoExpoEnable", s);
  if (KOVALINDER_FAILED(s = Kovalinder_put_ExpoTime(h, 20000))) return failed("Kovalinder_put_ExpoTime", s);
  if (KOVALINDER_FAILED(s = Kovalinder_put_Int(h, "Framerate", RATE))) return failed("Framerate", s);
  return 0;
}

/* The region in force, as it was asked for, gives the buffer's size: 2 bytes a sample. */
static int capture(KovalinderHandle h) {
  KovalinderFrameInfoV3 info;
  KovalinderStatus s;
  unsigned frames, fourcc = 0, bits = 0, x = 0, y = 0, width = 0, height = 0, first = 0, last = 0, skipped = 0;
  unsigned numbered = 0, received = 0, span = 0, total = 0;
  int lost = 0, front = 0, back = 0, result = 0;
  uint16_t* samples;

  if (KOVALINDER_FAILED(s = Kovalinder_get_RawFormat(h, &fourcc, &bits))) return failed("Kovalinder_get_RawFormat", s);
  if (KOVALINDER_FAILED(s = Kovalinder_get_Roi(h, &x, &y, &width, &height))) return failed("Kovalinder_get_Roi", s);
  printf("raw %.4s, %u bits in 16-bit samples, region %u x %u at (%u, %u)\n", (const char*)&fourcc, bits, width, height,
         x, y);
  if ((samples = malloc((size_t)width * height * 2)) == NULL) return failed("malloc", KOVALINDER_E_OUTOFMEMORY);
  if (KOVALINDER_FAILED(s = Kovalinder_StartPullModeWithCallback(h, NULL, NULL))) {
    free(samples);
    return failed("Kovalinder_StartPullModeWithCallback", s);
  }
  for (frames = 0; frames < FRAMES && result == 0; ++frames) {
    /* Bits 0: the stream's own form, here 2 bytes a sample, rows top row first. */
    s = Kovalinder_WaitImageV3(h, 5000, samples, 0, 0, 0, &info);
    if (s == KOVALINDER_E_TIMEOUT)
      result = failed("Kovalinder_WaitImageV3 (no frame in 5 s)", s);
    else if (KOVALINDER_FAILED(s))
      result = failed("Kovalinder_WaitImageV3", s);
    else if ((info.flag & KOVALINDER_FRAMEINFO_FLAG_SEQ) != 0) {
      /* The camera numbers its frames; a gap is frames that were not handed out. */
      if (numbered++ == 0)
        first = info.seq;
      else if (info.seq > last + 1)
        skipped += info.seq - last - 1;
      last = info.seq;
    }
  }
  /* The camera's own rate over the last second: frames * 1000 / span. */
  if (result == 0 && KOVALINDER_FAILED(s = Kovalinder_get_FrameRate(h, &received, &span, &total)))
    result = failed("Kovalinder_get_FrameRate", s);
  if (result == 0 && KOVALINDER_FAILED(s = Kovalinder_get_Option(h, KOVALINDER_OPTION_FRAMES_LOST, &lost)))
    result = failed("FRAMES_LOST", s);
  if (result == 0 && KOVALINDER_FAILED(s = Kovalinder_get_Option(h, KOVALINDER_OPTION_FRONT_OVERFLOWS, &front)))
    result = failed("FRONT_OVERFLOWS", s);
  if (result == 0 && KOVALINDER_FAILED(s = Kovalinder_get_Option(h, KOVALINDER_OPTION_BACK_OVERFLOWS, &back)))
    result = failed("BACK_OVERFLOWS", s);
  Kovalinder_Stop(h);
  if (result != 0) {
    free(samples);
    return result;
  }
  printf("%u frames of %u x %u\n", frames, info.width, info.height);
  if (numbered == frames) printf("numbered %u to %u: %u skipped\n", first, last, skipped);
  if (span != 0) printf("camera rate %u frames a second, %u frames received\n", received * 1000 / span, total);
  printf("frames not handed out %d, front overflows %d, back overflows %d\n", lost, front, back);
  printf("first sample %u, centre sample %u\n", samples[0], samples[(info.height / 2) * info.width + info.width / 2]);
  free(samples);
  return 0;
}

int main(void) {
  KovalinderDeviceRecord cameras[KOVALINDER_MAX_DEVICES];
  KovalinderHandle h;
  unsigned count, i;
  int result;

  count = Kovalinder_EnumWithName(cameras);
  for (i = 0; i < count && (cameras[i].model->flag & WIDE_SAMPLES) == 0; ++i) continue;
  if (i == count) {
    printf("No camera with more than 8 bits found.\n");
    return 2;
  }
  if ((h = Kovalinder_Open(cameras[i].id)) == NULL) {
    fprintf(stderr, "Cannot open %s\n", cameras[i].id);
    return 1;
  }
  printf("%s\n", cameras[i].displayname);
  result = configure(h);
  if (result == 0) result = capture(h);
  Kovalinder_Close(h);
  return result;
}
