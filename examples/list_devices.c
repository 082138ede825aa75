/*
 * list_devices: prints the library version and every attached device with its
 * id and capability word. Exits with status 2 when no device is attached.
 */
#include <inttypes.h>
#include <stdio.h>

#include "kovalinder.h"

int main(void) {
  KovalinderDeviceRecord devices[KOVALINDER_MAX_DEVICES];
  unsigned count;
  unsigned i;

  printf("libkovalinder %s\n", Kovalinder_Version());
  count = Kovalinder_EnumV2(devices);
  if (count == 0) {
    printf("No device found.\n");
    return 2;
  }
  for (i = 0; i < count; ++i)
    printf("%-28s %-32s 0x%016" PRIx64 "\n", devices[i].displayname, devices[i].id, devices[i].model->flag);
  return 0;
}
