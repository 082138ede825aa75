// The grab thread, the device event thread and the holds through which control calls
// stop them for a moment.
#include <cstring>
#include <memory>

#include "base/clock.h"
#include "base/log.h"
#include "device/stream_run.h"
#include "kovalinder.h"

namespace kov::device {

namespace {
constexpr int32_t kUnlimitedTriggers = 0x7FFFFFFF;
constexpr int kReadFailed = -3;
// How long the grab thread waits for a front to come free before it reads the camera
// into a spare one.
constexpr uint32_t kStalledGrabMillis = 500;
}  // namespace

void Run::grabLoop() {
  KOV_LOG(Debug, "%s: %p, <--", "thread_grab", static_cast<void*>(stream));
  const ThreadAnnounced announced(*host);
  int error = 0;
  bool overflowReported = false;
  const bool emulated = setup.triggerMode != 0 && setup.emulatedTrigger;
  // A frame that is not delivered gives its trigger back.
  const auto giveBack = [this, emulated] {
    if (emulated && pendingTriggers.load() != kUnlimitedTriggers) pendingTriggers.fetch_add(1);
  };
  while (grabRunning.load()) {
    if (status.load() < 0 || !grabGate.pass()) break;
    if (paused->load()) {
      if (!grabGate.pass()) break;
      clock::SleepMillis(2);
      continue;
    }
    if (emulated && pendingTriggers.load() != kUnlimitedTriggers) {
      if (pendingTriggers.fetch_sub(1) <= 0) {
        pendingTriggers.fetch_add(1);
        triggerEvent.wait();
        continue;
      }
    }
    Front* front = fronts.deqFree();
    if (front == nullptr) {
      giveBack();
      if (!overflowReported) {
        overflowReported = true;
        const uint32_t n = frontOverflow.fetch_add(1) + 1;
        KOV_LOG(Debug, "%s: front overflow, %u", "thread_grab", n);
        events.post(KOVALINDER_EVENT_FRONT_OVERFLOW);
        if (over.load()) return;
      }
      // A triggered frame and the frames a camera keeps in its own memory wait for a front.
      if (setup.triggerMode != 0 || setup.frameMemory || stallSpareFailed) {
        fronts.frontFreed.wait();
        continue;
      }
      if (fronts.frontFreed.waitFor(kStalledGrabMillis)) continue;
      error = readStalled();
      if (over.load()) return;
      if (error != 0) break;
      continue;
    }
    overflowReported = false;
    KOV_LOG(Verbose, "%s: <--", "PriPreviewFrame");
    GrabResult grab = host->grabFrame(*front, &transferRun);
    if (grab.result > 0 && grab.bytes > front->capacity) {
      // The unit read more than the front holds: the frame is not whole.
      KOV_LOG(Error, "%s: overrun, %u > %u", "PriPreviewFrame", static_cast<unsigned>(grab.bytes),
              static_cast<unsigned>(front->capacity));
      grab.result = -1;
    }
    const uint32_t now = clock::NowMillis32();
    if (grab.result == kReadFailed || grab.result == 0) {
      if (grab.result == kReadFailed) {
        events.post(KOVALINDER_EVENT_FRAME_READ_FAILURE);
      } else {
        lastAttempt.store(now);
        if (lastFrame.load() == 0) {
          lastFrame.store(now);
        } else if (!paused->load() && setup.triggerMode == 0) {
          // The setting and the exposure it follows may change while streaming.
          const uint32_t timeout = host->noFrameTimeoutMs(setup.noFrameTimeoutMs);
          if (timeout != 0 && now - lastFrame.load() > timeout) {
            KOV_LOG(Debug, "%s: no frame timeout, timeout = %u", "PriPreviewFrame", timeout);
            events.post(KOVALINDER_EVENT_NO_FRAME_TIMEOUT);
          }
        }
      }
      if (over.load()) return;
      const uint32_t n = grabRetry.fetch_add(1) + 1;
      KOV_LOG(Verbose, "%s: -->, %d, grab retry = %u", "PriPreviewFrame", 0, n);
      fronts.release(front);
      giveBack();
      continue;
    }
    if (grab.result < 0) {
      fronts.release(front);
      error = grabFailed(grab.result);
      break;
    }
    if (grab.result == 1) {
      host->afterGrab(*front);
      lastAttempt.store(now);
      lastFrame.store(now);
    }
    if ((front->info.flag & kFrameSeqValid) != 0) {
      if (front->info.seq - 1 > lastSeq.load()) lostFrames.store(front->info.seq - 1 - lastSeq.load());
      lastSeq.store(front->info.seq);
    }
    const uint32_t ok = grabOk.fetch_add(1) + 1;
    KOV_LOG(Verbose, "%s: -->, %d, grab ok = %u", "PriPreviewFrame", grab.result, ok);
    fronts.enqUsed(front, latestOnly());
    counter.countRecv(now);
  }
  if (error != 0) {
    KOV_LOG(Error, "%s: %d", "GrabError", error);
    status.store(error);
    stopThread();
  }
  grabGate.stop();
  KOV_LOG(Debug, "%s: %p, -->", "thread_grab", static_cast<void*>(this));
}

int Run::grabFailed(int result) {
  const uint32_t n = grabError.fetch_add(1) + 1;
  KOV_LOG(Debug, "%s: -->, %d, grab err = %u", "PriPreviewFrame", result, n);
  return result;
}

int Run::readStalled() {
  // Nothing frees a front, yet the camera is still read, into a spare front whose frame is
  // dropped as the camera itself would drop it: the queued frames stay as they are, and
  // an unplug ends the run as at any other read.
  if (!stallSpare) stallSpare = NewFront(fronts.frontBytes());
  if (!stallSpare) {
    stallSpareFailed = true;
    return 0;
  }
  const GrabResult probe = host->grabFrame(*stallSpare, &transferRun);
  if (over.load()) return 0;  // ended by a stop: nothing to count
  if (probe.result > 0) {
    // Frames still come: the no-frame time-out counts from this one.
    const uint32_t now = clock::NowMillis32();
    lastAttempt.store(now);
    lastFrame.store(now);
  }
  if (probe.result < 0 && probe.result != kReadFailed) return grabFailed(probe.result);
  return 0;
}

bool Run::holdGrab() {
  if (setup.deviceInterrupt) return host->streamInterrupt(true) > 0;
  if (grabId.load() == std::thread::id{}) return false;  // no grab thread: nothing to hold
  if (std::this_thread::get_id() == grabId) {
    KOV_LOG(Debug, "%s: ignore, wrong thread", "interruptGrab");
    return false;
  }
  KOV_LOG(Debug, "%s: <--, enter", "interruptGrab");
  const bool held = grabGate.hold(
      [this] {
        transferRun.store(false);
        fronts.frontFreed.set();
        if (setup.triggerMode != 0) triggerEvent.set();
      },
      closing);
  // Stop always wins: once the stream is stopping or closing the transfers stay off.
  transferRun.store(true);
  if (!alive.load() || (closing != nullptr && closing->load())) transferRun.store(false);
  KOV_LOG(Debug, "%s: -->, enter", "interruptGrab");
  return held;
}

void Run::releaseGrab() {
  if (setup.deviceInterrupt) {
    host->streamInterrupt(false);
    return;
  }
  KOV_LOG(Debug, "%s: <--, leave", "interruptGrab");
  grabGate.release();
  KOV_LOG(Debug, "%s: -->, leave", "interruptGrab");
}

bool Run::holdPipeline() {
  if (pipelineId == std::thread::id{}) return false;
  if (std::this_thread::get_id() == pipelineId) {
    KOV_LOG(Debug, "%s: ignore, wrong thread", "interruptPipeline");
    return false;
  }
  host->interruptPipeline(true);
  const bool held = pipeGate.hold(
      [this] {
        fronts.frontUsed.set();
        backs.wakeOne();
      },
      closing);
  if (!held) host->interruptPipeline(false);
  return held;
}

void Run::releasePipeline() {
  host->interruptPipeline(false);
  pipeGate.release();
}

void Run::eventLoop() {
  if (!alive.load()) return;
  static constexpr size_t kPacket = 256;
  uint8_t packet[kPacket];
  while (alive.load()) {
    // A short packet must not show the bytes of the one before.
    std::memset(packet, 0, sizeof packet);
    const Status st = host->readEventPacket(packet, sizeof packet, &transferRun);
    if (Failed(st)) {
      KOV_LOG(Debug, "%s: hr = 0x%08x", "thread_event", static_cast<unsigned>(st));
      if (st == kInvalidArg) return;
      clock::SleepMillis(2);
      continue;
    }
    const auto received = static_cast<size_t>(st);
    if (received == 0 || !alive.load()) continue;
    const uint8_t kind = packet[0];
    if (kind == 0xFF) continue;
    if (setup.lens && (kind == 3 || kind == 4)) {
      // Lens data: 17 bytes for kind 4 (sum, count, third value), 6 for kind 3; a
      // shorter packet is skipped.
      const size_t needed = kind == 4 ? 17 : 6;
      if (received >= needed) host->lensData(packet, received);
      continue;
    }
    uint32_t value = 0;
    std::memcpy(&value, packet + 1, sizeof value);
    if (setup.focusEvents) {
      const uint16_t pos = host->focusPosition();
      KOV_LOG(Debug, "%s: CheckFocusPos, %hu", "thread_event", pos);
      if (pos != lastFocus) {
        lastFocus = pos;
        events.post(KOVALINDER_EVENT_FOCUS_POSITION);
      }
    } else {
      switch (kind) {
        case 1:
          KOV_LOG(Debug, "%s: expo start, %u", "thread_event", value);
          events.post(KOVALINDER_EVENT_EXPOSURE_START);
          break;
        case 2:
          KOV_LOG(Debug, "%s: expo stop, %u", "thread_event", value);
          events.post(KOVALINDER_EVENT_EXPOSURE_STOP);
          break;
        case 3:
          KOV_LOG(Debug, "%s: trigger allow", "thread_event");
          events.post(KOVALINDER_EVENT_TRIGGER_ALLOWED);
          break;
        case 4:
          KOV_LOG(Debug, "%s: trigger in", "thread_event");
          events.post(KOVALINDER_EVENT_TRIGGER_INPUT);
          break;
        case 0xEE: events.post(KOVALINDER_EVENT_DEVICE_EVENT); break;
        default: KOV_LOG(Debug, "%s: 0x%hhx", "thread_event", kind); break;
      }
    }
    if (over.load()) return;
  }
}

}  // namespace kov::device
