/* Opens the first camera, takes one 24-bit RGB frame and prints its size. */
#include <stdio.h>
#include <stdlib.h>

#include "kovalinder.h"

/* Carries one status through start, wait and print, so a failure skips the later steps but still
   reaches the close and free. */
int main(void) {
  KovalinderDeviceRecord cameras[KOVALINDER_MAX_DEVICES];
  KovalinderFrameInfoV3 info;
  KovalinderHandle h;
  KovalinderStatus s;
  int width = 0, height = 0;
  unsigned char* rgb;

  if (Kovalinder_EnumWithName(cameras) == 0 || (h = Kovalinder_Open(cameras[0].id)) == NULL) return 1;
  Kovalinder_get_FinalSize(h, &width, &height);
  /* Three bytes a pixel with no row padding, matching the stride passed below: 640 x 480 takes
     921600 bytes. */
  rgb = malloc((size_t)width * height * 3);
  s = rgb ? Kovalinder_StartPullModeWithCallback(h, NULL, NULL) : KOVALINDER_E_OUTOFMEMORY;
  if (KOVALINDER_SUCCEEDED(s)) s = Kovalinder_WaitImageV3(h, 5000, rgb, 0, 24, width * 3, &info);
  if (KOVALINDER_SUCCEEDED(s)) printf("%s: a frame of %u x %u\n", cameras[0].displayname, info.width, info.height);
  /* Also stops the stream, which has no stop call of its own here, before the buffer goes. */
  Kovalinder_Close(h);
  free(rgb);
  return KOVALINDER_SUCCEEDED(s) ? 0 : 1;
}
