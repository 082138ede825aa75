/*
 * focuser_wheel: moves every attached focuser to a position and back, and turns
 * every attached filter wheel to its last slot and back to the first. Both go on
 * moving after the call that starts them, so the tool polls until they stand.
 * Exits with status 2 when neither is attached, 1 when something failed.
 */
#ifndef _POSIX_C_SOURCE
#define _POSIX_C_SOURCE 199309L /* nanosleep */ /* NOLINT(bugprone-reserved-identifier) */
#endif
#include <inttypes.h>
#include <stdio.h>
#include <time.h>

#include "kovalinder.h"

#define POLL_MS 50
#define PATIENCE_MS 30000 /* a move takes seconds; give up after this */

static int failed(const char* what, KovalinderStatus status) {
  fprintf(stderr, "%s failed: 0x%08" PRIx32 "\n", what, (uint32_t)status);
  return 1;
}

static void pause_ms(long ms) {
  struct timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = (ms % 1000) * 1000000L;
  nanosleep(&t, NULL);
}

/* Starts a move and polls until the motor stands, then reads where it is. */
static int move_focuser(KovalinderHandle h, int target) {
  KovalinderStatus s;
  int moving = 1, position = -1, waited;

  s = Kovalinder_Fovel(h, KOVALINDER_FOVEL_MOVE, target, NULL);
  if (s == KOVALINDER_E_INVALIDARG) return failed("KOVALINDER_FOVEL_MOVE (position out of range)", s);
  if (KOVALINDER_FAILED(s)) return failed("KOVALINDER_FOVEL_MOVE", s);
  for (waited = 0; moving && waited < PATIENCE_MS; waited += POLL_MS) {
    pause_ms(POLL_MS);
    if (KOVALINDER_FAILED(s = Kovalinder_Fovel(h, KOVALINDER_FOVEL_GET_MOVING, 0, &moving)))
      return failed("KOVALINDER_FOVEL_GET_MOVING", s);
  }
  if (moving) {
    Kovalinder_Fovel(h, KOVALINDER_FOVEL_STOP, 0, NULL);
    return failed("the move (still moving)", KOVALINDER_E_TIMEOUT);
  }
  if (KOVALINDER_FAILED(s = Kovalinder_Fovel(h, KOVALINDER_FOVEL_GET_POSITION, 0, &position)))
    return failed("KOVALINDER_FOVEL_GET_POSITION", s);
  printf("  at %d after about %d ms\n", position, waited);
  return position == target ? 0 : failed("the move (another position)", KOVALINDER_E_FAIL);
}

static int focuser(KovalinderHandle h) {
  KovalinderStatus s;
  int start = 0, max = 0, largest = 0, tenths = 0;

  if (KOVALINDER_FAILED(s = Kovalinder_Fovel(h, KOVALINDER_FOVEL_GET_POSITION, 0, &start)))
    return failed("KOVALINDER_FOVEL_GET_POSITION", s);
  if (KOVALINDER_FAILED(s = Kovalinder_Fovel(h, KOVALINDER_FOVEL_GET_MAX_POSITION, 0, &max)))
    return failed("KOVALINDER_FOVEL_GET_MAX_POSITION", s);
  if (KOVALINDER_FAILED(s = Kovalinder_Fovel(h, KOVALINDER_FOVEL_GET_MAX, KOVALINDER_FOVEL_PUT_MAX_POSITION, &largest)))
    return failed("KOVALINDER_FOVEL_GET_MAX", s);
  if (KOVALINDER_FAILED(s = Kovalinder_Fovel(h, KOVALINDER_FOVEL_GET_TEMPERATURE, 0, &tenths)))
    return failed("KOVALINDER_FOVEL_GET_TEMPERATURE", s);
  printf("  position %d of 0..%d (at most %d), %d.%d degC\n", start, max, largest, tenths / 10,
         (tenths < 0 ? -tenths : tenths) % 10);
  if (move_focuser(h, start + 500 <= max ? start + 500 : start - 500) != 0) return 1;
  return move_focuser(h, start);
}

/* Orders a slot and polls until the wheel reports it; -1 means it still turns. */
static int turn_wheel(KovalinderHandle h, int slot) {
  KovalinderStatus s;
  int position = -1, waited;

  s = Kovalinder_put_Option(h, KOVALINDER_OPTION_FILTERWHEEL_POSITION, slot);
  if (s == KOVALINDER_S_FALSE)
    printf("  slot %d was ordered already\n", slot);
  else if (KOVALINDER_FAILED(s))
    return failed("KOVALINDER_OPTION_FILTERWHEEL_POSITION", s);
  for (waited = 0; position == -1 && waited < PATIENCE_MS; waited += POLL_MS) {
    pause_ms(POLL_MS);
    if (KOVALINDER_FAILED(s = Kovalinder_get_Option(h, KOVALINDER_OPTION_FILTERWHEEL_POSITION, &position)))
      return failed("reading KOVALINDER_OPTION_FILTERWHEEL_POSITION", s);
  }
  if (position != slot) return failed("the turn (no slot reported)", KOVALINDER_E_TIMEOUT);
  printf("  at slot %d after about %d ms\n", position, waited);
  return 0;
}

static int wheel(KovalinderHandle h) {
  KovalinderStatus s;
  int slots = 0;

  if (KOVALINDER_FAILED(s = Kovalinder_get_Option(h, KOVALINDER_OPTION_FILTERWHEEL_SLOT, &slots)))
    return failed("reading KOVALINDER_OPTION_FILTERWHEEL_SLOT", s);
  printf("  %d slots\n", slots);
  if (turn_wheel(h, slots - 1) != 0) return 1;
  return turn_wheel(h, 0);
}

int main(void) {
  KovalinderDeviceRecord devices[KOVALINDER_MAX_DEVICES];
  KovalinderHandle h;
  unsigned count, i, used = 0;
  int result = 0;

  count = Kovalinder_EnumV2(devices);
  for (i = 0; i < count && result == 0; ++i) {
    const uint64_t flag = devices[i].model->flag;
    if ((flag & (KOVALINDER_FLAG_FOCUSER | KOVALINDER_FLAG_FILTER_WHEEL)) == 0) continue;
    if ((h = Kovalinder_Open(devices[i].id)) == NULL) {
      fprintf(stderr, "Cannot open %s\n", devices[i].id);
      return 1;
    }
    printf("%s (%s)\n", devices[i].displayname, devices[i].id);
    result = (flag & KOVALINDER_FLAG_FOCUSER) != 0 ? focuser(h) : wheel(h);
    Kovalinder_Close(h); /* a USB focuser keeps its changed settings here */
    ++used;
  }
  if (used == 0) {
    printf("No focuser or filter wheel found.\n");
    return 2;
  }
  return result;
}
