// The pipeline thread: rate limit, snaps served from the stream, processing and
// delivery to the pull queue or the data callback; and still capture.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "base/clock.h"
#include "base/log.h"
#include "device/stream_convert.h"
#include "device/stream_run.h"
#include "kovalinder.h"

namespace kov::device {

namespace {

bool RequestProcessing(const StillRequest& r, const StreamSetup& s) { return r.raw ? s.rawSnapProcessing : true; }

// A pushed still tells its size, flags, sequence, time stamp, exposure and gain (the
// record's first 36 bytes); the rest of its record is zero.
FrameInfo PushedStillInfo(const FrameInfo& info) {
  static constexpr size_t kStillInfoBytes = 36;
  static_assert(offsetof(FrameInfo, reserved2) + sizeof(FrameInfo::reserved2) == kStillInfoBytes);
  FrameInfo out{};
  std::memcpy(&out, &info, kStillInfoBytes);
  return out;
}

}  // namespace

void Run::pipelineLoop() {
  KOV_LOG(Debug, "%s: %p, <--", "thread_pipeline", static_cast<void*>(stream));
  const ThreadAnnounced announced(*host);
  std::optional<StillRequest> active;
  const auto putBack = [this, &active] {
    if (!active) return;
    std::lock_guard lock(snapMutex);
    snaps.push_front(*active);
    active.reset();
  };
  while (grabRunning.load()) {
    if (status.load() < 0 || !pipeGate.pass()) break;
    if (!active) {
      std::lock_guard lock(snapMutex);
      if (!snaps.empty()) {
        active = snaps.front();
        snaps.pop_front();
      }
      snapWaiting.store(!snaps.empty());
    }
    const bool fromStream =
        active && active->resolution == setup.resolution && RequestProcessing(*active, setup) == setup.streamProcessing;
    if (active && !fromStream) {
      fronts.dropUsed();
      const StillRequest request = *active;
      active.reset();
      stillGrab(request);
      if (over.load()) return;
      continue;
    }
    if (paused->load()) {
      fronts.dropUsed();
      putBack();
      fronts.frontUsed.waitFor(50);
      continue;
    }
    Front* front = fronts.deqUsed(latestOnly());
    if (front == nullptr) {
      putBack();
      fronts.frontUsed.wait();
      continue;
    }
    const bool snap = active.has_value();
    const uint64_t tag = snap ? active->tag : 0;
    if (snap) {
      front->info.flag |= kFrameStillFromVideo;
      if (active->raw) {
        if (serveFromStream(front, *active)) {
          if (over.load()) return;
          if (--active->frames == 0) active.reset();
        }
        continue;
      }
    }
    const uint32_t now = clock::NowMillis32();
    bool pass;
    {
      std::lock_guard lock(counter.mutex);
      pass = counter.checkRateLocked(snap || setup.triggerMode != 0, now, rateLimit->load(),
                                     stream->rateLimiterOff.load());
    }
    if (!pass) {
      host->rawCallback(*front);
      fronts.release(front);
      if (over.load()) return;
      continue;
    }
    if (pull()) {
      const bool noSteal = snap || !setup.realTime || setup.triggerMode != 0;
      bool overflow = false;
      // A video frame waiting for a back gives way to a still request.
      Back* back = backs.deqBack(
          noSteal, [this, snap] { return pipeGate.running() && (snap || !snapWaiting.load()); }, &overflow,
          &backOverflow);
      if (overflow) {
        const uint32_t n = backOverflow.load();
        KOV_LOG(Debug, "%s: overflow, %u", "deqBack", n);
        events.post(KOVALINDER_EVENT_BACK_OVERFLOW);
        if (over.load()) return;
      }
      if (back == nullptr) {
        fronts.requeueUsed(front);
        continue;
      }
      counter.countPass(now);
      deliver(front, back, back->buf0.get(), snap, tag);
    } else {
      counter.countPass(now);
      if (!setup.rawMode && !pushBuffer) {
        pushBuffer = AlignedBlock::make(setup.pushBytes, true);
        if (!pushBuffer) {
          KOV_LOG(Error, "%s: %d", "GrabError", -1);
          fronts.release(front);
          status.store(-1);
          stopThread();
          break;
        }
      }
      deliver(front, nullptr, pushBuffer.get(), snap, tag);
    }
    if (over.load()) return;
    if (active && --active->frames == 0) active.reset();
  }
  if (status.load() < 0 && !over.load()) {
    if (args.data3 != nullptr) {
      args.data3(nullptr, nullptr, 0, args.dataCtx);
    } else if (args.data2 != nullptr) {
      args.data2(nullptr, nullptr, 0, args.dataCtx);
    } else if (args.data1 != nullptr) {
      args.data1(nullptr, nullptr, 0, args.dataCtx);
    }
    if (!over.load()) {
      events.post(status.load() == -2 ? KOVALINDER_EVENT_DEVICE_GONE : KOVALINDER_EVENT_STREAM_ERROR);
    }
  }
  if (over.load()) return;
  pipeGate.stop();
  KOV_LOG(Debug, "%s: %p, -->", "thread_pipeline", static_cast<void*>(this));
}

void Run::deliver(Front* front, Back* back, uint8_t* output, bool snap, uint64_t tag) {
  const bool raw = setup.rawMode;
  FrameOut out;
  uint8_t* second = back != nullptr && back->buf1 ? back->buf1.get() : nullptr;
  const bool complete = host->processFrame(*front, raw ? nullptr : output, second, raw, snap, out);
  pipelineRuns.fetch_add(1);
  if (over.load()) return;
  if (!complete || !pipeGate.running()) {
    // Interrupted part-way: the frame is dropped, not delivered half-made.
    if (back != nullptr) backs.enqBack(back, true);
    fronts.release(front);
    return;
  }
  FrameInfo info = front->info;
  info.width = out.width;
  info.height = out.height;
  // Raw data are not rotated; processed images are described as delivered.
  if (!raw && out.rotated90) std::swap(info.width, info.height);
  if (back != nullptr) {
    back->out.info = info;
    back->format = front->pixelFormat;
    back->outputMode = raw ? kRawOutput : setup.outputMode;
    // A raw back stands for its front; a processed one holds it only while the
    // pipeline's own workers still read it, until the application gives it back.
    if (raw || out.keepSource) {
      back->source = front;
    } else {
      fronts.release(front);
    }
    if (snap) {
      back->tag = tag;
      backs.queueStill(back);
      if (pipeGate.running()) events.post(KOVALINDER_EVENT_STILL_IMAGE);
    } else {
      backs.queueImage(back, setup.realTime && setup.triggerMode == 0);
      if (pipeGate.running() && !waiter.takeFrame()) events.post(KOVALINDER_EVENT_IMAGE);
    }
    return;
  }
  pushData(raw ? front->data : output, out, info, raw, snap);
  if (over.load()) return;
  fronts.release(front);
}

void Run::pushData(const void* data, const FrameOut& out, const FrameInfo& info, bool raw, bool snap) {
  if (!pipeGate.running()) return;
  BitmapHeader header;
  header.width = static_cast<int32_t>(info.width);
  header.height = static_cast<int32_t>(info.height);
  header.bitCount = out.bits;
  header.compression = raw ? out.fourcc : 0;
  header.sizeImage = out.imageBytes;
  const uint64_t start = clock::NowMicros();
  if (args.data3 != nullptr) {
    args.data3(data, &info, snap ? 1 : 0, args.dataCtx);
  } else if (args.data2 != nullptr) {
    args.data2(data, &info, snap ? 1 : 0, args.dataCtx);
  } else if (args.data1 != nullptr) {
    args.data1(data, &header, snap ? 1 : 0, args.dataCtx);
  }
  if (over.load()) return;
  const uint32_t n = callbacks.fetch_add(1) + 1;
  const auto us = static_cast<unsigned>(clock::NowMicros() - start);
  if ((info.flag & kFrameSeqValid) != 0) {
    KOV_LOG(Verbose, "%s: cnt = %u, us = %u, seq = %u, ts = %llu", "DoCallback", n, us, info.seq,
            static_cast<unsigned long long>(info.timestamp));
  } else {
    KOV_LOG(Verbose, "%s: cnt = %u, us = %u", "DoCallback", n, us);
  }
}

bool Run::serveFromStream(Front* front, StillRequest& request) {
  FrameOut out;
  host->processFrame(*front, nullptr, nullptr, true, true, out);
  if (over.load()) return true;
  FrameInfo info = front->info;
  info.width = out.width;
  info.height = out.height;
  if (!pull()) {
    pushData(front->data, out, info, true, true);
    if (over.load()) return true;
    fronts.release(front);
    return true;
  }
  Back* back = backs.deqBack(
      true, [this] { return pipeGate.running(); }, nullptr);
  if (back == nullptr) {
    // No back to hold it: the front goes back and the request waits for the next frame.
    fronts.release(front);
    return false;
  }
  back->source = front;
  back->outputMode = kRawOutput;
  back->rawStill = true;
  back->tag = request.tag;
  back->format = front->pixelFormat;
  back->out.info = info;
  backs.queueStill(back);
  if (pipeGate.running()) events.post(KOVALINDER_EVENT_STILL_IMAGE);
  return true;
}

void Run::stillGrab(const StillRequest& request) {
  KOV_LOG(Debug, "%s: size = %hhu, num = %u, snapR = %d", "stillGrab", request.resolution, request.frames,
          request.raw ? 1 : 0);
  if (!holdGrab()) return;
  const bool requestFlag = RequestProcessing(request, setup);
  KOV_LOG(Debug, "%s: res = %hhu, isp = %s, enter", "stillGrab", request.resolution, requestFlag ? "true" : "false");
  const Status switched = host->switchStillResolution(request.resolution, true, request.raw);
  const bool flushMemory = requestFlag != setup.streamProcessing && request.resolution == setup.resolution;
  bool ended = false;
  const auto end = [&] {
    if (ended) return;
    ended = true;
    KOV_LOG(Debug, "%s: oldRes = %hhu, ddrflush = %d", "endStillGrab", setup.resolution, flushMemory ? 1 : 0);
    if (const Status back = host->switchStillResolution(setup.resolution, false, false); Failed(back))
      KOV_LOG(Error, "%s: res = %hhu, switch = 0x%08x", "endStillGrab", setup.resolution, static_cast<unsigned>(back));
    host->endStill(flushMemory);
    lastAttempt.store(0);
    lastFrame.store(0);
    releaseGrab();
  };
  if (Failed(switched)) {
    // The camera may not send the still's size: the still is given up, and the camera
    // is set back to the stream's resolution, whose frames go on.
    KOV_LOG(Error, "%s: res = %hhu, switch = 0x%08x", "stillGrab", request.resolution, static_cast<unsigned>(switched));
    end();
    return;
  }
  const bool raw = request.raw || setup.rawMode;
  for (uint32_t i = 0; i < request.frames && !grabGate.stopped(); ++i) {
    Back* still = backs.takeStill();
    if (still == nullptr) continue;
    if (!raw) {
      // Each still buffer is made to hold what this request writes into it.
      size_t second = 0;
      const size_t first = host->stillOutputBytes(request, &second);
      if (still->buf0.size() < first) still->buf0 = AlignedBlock::make(first, true);
      if (second != 0 && still->buf1.size() < second) still->buf1 = AlignedBlock::make(second, true);
      if (!still->buf0 || (second != 0 && !still->buf1)) {
        KOV_LOG(Error, "%s: oom, %u", "newStillbuffer", static_cast<unsigned>(first));
        backs.enqBack(still, false);
        continue;
      }
    }
    still->rawStill = request.raw;
    still->tag = request.tag;
    still->format = setup.pixelFormat;
    still->source->pixelFormat = setup.pixelFormat;
    still->outputMode = raw ? kRawOutput : EffectiveMode(request.outputMode, setup.pixelFormat);
    FrameOut out;
    const int result = host->grabStill(*still->source, raw ? nullptr : still->buf0.get(),
                                       raw ? nullptr : still->buf1.get(), request, &transferRun, out);
    if (request.frames == 1) end();
    KOV_LOG(Debug, "%s: ret = %d", "stillGrab", result);
    if (result <= 0) {
      backs.enqBack(still, false);
      if (result < 0) {
        KOV_LOG(Error, "%s: %d", "GrabError", result);
        status.store(result);
        stopThread();
      }
      continue;
    }
    FrameInfo info = still->source->info;
    info.width = out.width;
    info.height = out.height;
    if (!raw && out.rotated90) std::swap(info.width, info.height);
    if (!pull()) {
      pushData(raw ? still->source->data : still->buf0.get(), out, PushedStillInfo(info), raw, true);
      // Stopped or closed from the callback: the run touches the camera no more, so the
      // still's resolution is not switched back (the next start sets up the camera anew)
      // and the grab gate is left to the stop, which always wins.
      if (over.load()) return;
      backs.enqBack(still, false);
    } else {
      still->out.info = info;
      backs.queueStill(still);
      events.post(KOVALINDER_EVENT_STILL_IMAGE);
      if (over.load()) return;
    }
  }
  end();
}

void Run::pushStillCapture(Back* still) {
  Front& front = *still->source;
  const FrameInfo& fi = front.info;
  if ((fi.flag & (kFrameSeqValid | kFrameTimestampValid)) != 0) {
    KOV_LOG(Debug, "%s: seq = %u, ts = %llu, %d, %d", "PushStillCapture", fi.seq,
            static_cast<unsigned long long>(fi.timestamp), static_cast<int>(fi.width), static_cast<int>(fi.height));
  } else {
    KOV_LOG(Debug, "%s: %d, %d", "PushStillCapture", static_cast<int>(fi.width), static_cast<int>(fi.height));
  }
  const bool raw = setup.rawMode;
  still->format = front.pixelFormat;
  still->rawStill = false;
  still->outputMode = raw ? kRawOutput : setup.outputMode;
  FrameOut out;
  if (!host->processStill(front, raw ? nullptr : still->buf0.get(), raw ? nullptr : still->buf1.get(),
                          still->outputMode, out)) {
    backs.enqBack(still, false);
    return;
  }
  FrameInfo info = fi;
  info.width = out.width;
  info.height = out.height;
  if (!raw && out.rotated90) std::swap(info.width, info.height);
  if (pull()) {
    still->out.info = info;
    backs.queueStill(still);
    if (pipeGate.running()) events.post(KOVALINDER_EVENT_STILL_IMAGE);
    return;
  }
  pushData(raw ? front.data : still->buf0.get(), out, PushedStillInfo(info), raw, true);
  backs.enqBack(still, false);
}

pipeline::BackBuffer* Stream::stillBuffer() {
  auto run = current();
  if (!run || run->over.load()) return nullptr;
  Back* still = run->backs.takeStill();
  if (still == nullptr) return nullptr;
  // A capture may have grown the buffers since the record was last set.
  still->out.data = still->buf0.get();
  still->out.capacity = still->buf0.size();
  still->out.data16 = still->buf1.get();
  still->out.capacity16 = still->buf1.size();
  still->out.source = still->source;
  return &still->out;
}

void Stream::stillDone(pipeline::BackBuffer* record, bool filled) {
  auto run = current();
  if (!run || record == nullptr) return;
  // A buffer of an earlier run went with that run.
  Back* still = run->backs.findStill(record);
  if (still == nullptr) return;
  if (!filled || run->over.load()) {
    run->backs.enqBack(still, false);
    return;
  }
  run->pushStillCapture(still);
}

}  // namespace kov::device
