// Snap, pause, triggers and flush on a running stream.
#include <algorithm>

#include "base/log.h"
#include "device/stream_convert.h"
#include "device/stream_run.h"

namespace kov::device {

namespace {
// This and the next value stand in for a resolution index. snapBody replaces them before its range
// check, so neither reaches the cast to uint8_t in the request.
constexpr uint32_t kCurrentStill = 0xEEEEEEEE;
constexpr uint32_t kCurrentPreview = 0xFFFFFFFF;
// As a count of pending triggers this means no limit: the grab loop neither takes from it nor
// gives back to it.
constexpr int32_t kUnlimitedTriggers = 0x7FFFFFFF;

const char* ModeName(uint8_t mode) {
  static constexpr const char* kNames[6] = {"rgb24", "rgb48", "rgb32", "gray8", "gray16", "rgb64"};
  return mode < 6 ? kNames[mode] : "bad";
}

}  // namespace

// Adding half the divisor rounds the exposure term to the nearest whole number. An exposure of
// 20000 with factor 150 and offset 500 gives 3050000 / 100000 = 30, so 530. The product is formed
// in 64 bits because it can exceed 32, and the cap keeps the result below 0xFFFFFFFF.
uint32_t DefaultTriggerWait(uint32_t exposureMicros, uint32_t factor, uint32_t offsetMs) {
  const uint64_t term = (static_cast<uint64_t>(exposureMicros) * factor + 50000) / 100000;
  return static_cast<uint32_t>(std::min<uint64_t>(term + offsetMs, 0xFFFFFFFEu));
}

Status Stream::snap(uint32_t resolution, uint32_t number, bool raw, uint8_t mode, uint64_t tag) {
  return guarded([&] { return snapBody(resolution, number, raw, mode, tag); });
}

Status Stream::snapBody(uint32_t resolution, uint32_t number, bool raw, uint8_t mode, uint64_t tag) {
  if (number == 0) {
    KOV_LOG(Error, "%s: invalidarg, num = %u", "snap", number);
    return kInvalidArg;
  }
  auto run = current();
  if (!run) {
    KOV_LOG(Error, "%s: unexcept", "snap");
    return kUnexpected;
  }
  const StreamSetup& setup = run->setup;
  if (setup.triggerMode != 0) {
    KOV_LOG(Error, "%s: cannot snap in trigger mode", "snap");
    return kUnexpected;
  }
  KOV_LOG(Debug, "%s: index = 0x%08x, num = %u, snapR = %d, rgb = %s", "snap", resolution, number, raw ? 1 : 0,
          ModeName(mode));
  if (resolution == kCurrentStill) {
    resolution = setup.stillCount != 0 ? setup.stillResolution : setup.resolution;
  } else if (resolution == kCurrentPreview) {
    resolution = setup.resolution;
  }
  // The running resolution needs no switch, so it passes even on a unit with a stillCount of 0.
  if (resolution != setup.resolution) {
    // Only a unit that switches the camera to a still resolution ever sends a frame of
    // another size; on any other the capture would wait for one for ever.
    if (setup.stillCount == 0 || !setup.stillSwitch) return kNotImplemented;
    if (resolution >= setup.stillCount) return kInvalidArg;
  }
  // The raw flag outranks the mode. A raw mode without the flag falls back to the stream's own
  // output mode.
  if (raw) {
    mode = kRawOutput;
  } else if (mode == kRawOutput) {
    mode = setup.outputMode;
  }
  StillRequest request{tag, number, static_cast<uint8_t>(resolution), raw, mode};
  {
    // The request is listed before the flag goes up, both under the lock, so a thread that sees
    // the flag and then locks does not look too early.
    std::lock_guard lock(run->snapMutex);
    run->snaps.push_back(request);
    run->snapWaiting.store(true);
  }
  // The pipeline may be asleep for want of a filled front or of a free back, so both waits are
  // woken.
  run->fronts.frontUsed.set();
  run->backs.wakeAll();
  return kOk;
}

Status Stream::pause(bool paused) {
  return guarded([&] { return pauseBody(paused); });
}

Status Stream::pauseBody(bool paused) {
  auto run = current();
  Status st = kOk;
  if (!run) {
    KOV_LOG(Error, "%s: unexpected, %d", "pause", paused ? 1 : 0);
    st = kUnexpected;
  } else if (paused_.load() == paused) {
    KOV_LOG(Debug, "%s: sfalse, %d", "pause", paused ? 1 : 0);
    st = kFalse;
  } else {
    KOV_LOG(Debug, "%s: %d", "pause", paused ? 1 : 0);
    int expected = 0;
    // flushBody claims the same flag. Whichever call comes second answers kBusy at once instead of
    // waiting, and changes nothing.
    if (!busy_.compare_exchange_strong(expected, 1)) {
      st = kBusy;
    } else {
      // Only pausing needs the hold, since a paused grab loop polls the flag every 2 ms. The hold
      // can be refused, for example on the grab thread itself, and then there is nothing to
      // release.
      const bool held = paused && run->holdGrab();
      paused_.store(paused);
      // A lastFrame of 0 makes the grab loop restart its no-frame clock at the next empty read.
      // Otherwise a pause of 10 s would count against a time-out of 3 s as soon as the stream
      // resumed.
      run->lastAttempt.store(0);
      run->lastFrame.store(0);
      host_.pauseDevice(paused);
      if (held) run->releaseGrab();
      run->fronts.frontUsed.set();
      busy_.store(0);
    }
  }
  return st;
}

Status Stream::trigger(uint16_t frames) {
  return guarded([&] { return triggerBody(frames); });
}

Status Stream::triggerBody(uint16_t frames) {
  auto run = current();
  // Emulated triggers are only a count that the grab loop uses up: 2 pending and a call with 3
  // make 5. The unlimited mark is left alone, as adding to it would turn it into another number.
  if (run && run->setup.emulatedTrigger) {
    if (frames == 0) {
      run->pendingTriggers.store(0);
    } else if (frames == 0xFFFF) {
      run->pendingTriggers.store(kUnlimitedTriggers);
    } else if (run->pendingTriggers.load() != kUnlimitedTriggers) {
      run->pendingTriggers.fetch_add(frames);
    }
    // Set for 0 as well: the loop then checks the count again and goes back to waiting.
    run->triggerEvent.set();
    return kOk;
  }
  const Status st = host_.triggerDevice(frames);
  // Stopping the device's triggers also ends a trigger_sync in progress, which then answers
  // kCancelled.
  if (frames == 0 && run) run->waiter.cancel();
  return st;
}

Status Stream::trigger_sync(uint32_t waitms, void* buffer, int bits, int rowPitch, FrameInfo* info,
                            uint32_t defaultWaitMs) {
  KOV_LOG(Verbose, "%s: waitms = %u, bits = %d, rowpitch = %d", "trigger_sync", waitms, bits, rowPitch);
  if (buffer == nullptr) return kPointer;
  return guarded([&] { return triggerSyncBody(waitms, buffer, bits, rowPitch, info, defaultWaitMs); });
}

Status Stream::triggerSyncBody(uint32_t waitms, void* buffer, int bits, int rowPitch, FrameInfo* info,
                               uint32_t defaultWaitMs) {
  Status st = kOk;
  auto run = current();
  if (!run || !run->callbackRunning.load() || !run->alive.load()) {
    KOV_LOG(Error, "%s: unexpected", "trigger_sync");
    st = kUnexpected;
  } else if (!run->pull()) {
    KOV_LOG(Error, "%s: must pull mode", "trigger_sync");
    st = kUnexpected;
  } else if (!run->setup.triggerSyncAllowed) {
    KOV_LOG(Error, "%s: must software trigger", "trigger_sync");
    st = kUnexpected;
  } else {
    // Frames from before this trigger are dropped first, so that the pull below does not hand out
    // an older image.
    if (flushTriggerSync_) flushBody(2);
    // Arming comes before the trigger because the image may arrive before the wait begins.
    run->waiter.arm();
    // A close or a stop that cancelled the waiter before this arm would leave it
    // waiting for ever; both mark themselves before they cancel.
    if (closingNow_.load() || !run->alive.load()) run->waiter.cancel();
    st = triggerBody(1);
    if (Failed(st)) {
      run->waiter.disarm();
    } else {
      // A waitms of 0 asks for the caller's default, not for a return without waiting.
      const uint32_t wait = waitms == 0 ? defaultWaitMs : waitms;
      const auto outcome = run->waiter.wait(wait);
      if (outcome == TriggerWaiter::kCancelled) {
        st = kCancelled;
      } else {
        // The pull is tried after a time-out too, so an image that came at the last moment is
        // still delivered. Only an empty queue turns into kTimeout.
        st = pullBody(false, buffer, bits, rowPitch, info, true);
        if (st == kPending) st = kTimeout;
      }
      if (Failed(st)) KOV_LOG(Error, "%s: failed, hr = 0x%08x", "trigger_sync", static_cast<unsigned>(st));
    }
  }
  return st;
}

Status Stream::flush(uint32_t mode) {
  return guarded([&] { return flushBody(mode); });
}

// Bit 2 of the mode drops the filled fronts and queued images, bit 1 empties the camera's frame
// memory, and 3 does both. The status carries the number dropped: 2 fronts and 3 images answer 5.
Status Stream::flushBody(uint32_t mode) {
  auto run = current();
  Status st = kOk;
  if (run) {
    KOV_LOG(Verbose, "%s: %d", "flush", static_cast<int>(mode));
    uint32_t fronts = 0, backs = 0;
    if (run->pull()) {
      int expected = 0;
      if (!busy_.compare_exchange_strong(expected, 1)) return kBusy;
      // With both threads held, no frame can move from the front queue to the image queue between
      // the two drops and so escape them. Each hold is released only if it was obtained.
      const bool grabHeld = run->holdGrab();
      const bool pipeHeld = run->holdPipeline();
      if (mode & 2) fronts = run->fronts.dropUsed();
      if ((mode & 1) && run->setup.frameMemory) {
        KOV_LOG(Verbose, "%s: ddrflush", "flush");
        host_.flushDevice();
      }
      if (mode & 2) backs = run->backs.dropQueued();
      if (pipeHeld) run->releasePipeline();
      if (grabHeld) run->releaseGrab();
      busy_.store(0);
    }
    run->backs.wakeAll();
    KOV_LOG(Verbose, "%s: front = %u, back = %u", "flush", fronts, backs);
    st = static_cast<Status>(fronts + backs);
  }
  return st;
}

}  // namespace kov::device
