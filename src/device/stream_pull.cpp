// Pulling finished frames: copies in the asked depth, lent frames and their return.
#include <cstring>

#include "base/clock.h"
#include "base/log.h"
#include "device/stream_convert.h"
#include "device/stream_run.h"

namespace kov::device {

template <class Body>
Status Stream::waitLoop(uint32_t waitms, const char* tag, const Body& body) {
  return guarded([&]() -> Status {
    if (waitms == 0) return body(true);
    const uint64_t start = clock::NowMillis();
    for (;;) {
      const Status st = body(false);
      if (st != kPending) return st;
      if (closingNow_.load()) return kUnexpected;
      if (clock::NowMillis() - start >= waitms) {
        KOV_LOG(Debug, "%s: timeout, %u", tag, waitms);
        return kTimeout;
      }
      clock::SleepMillis(1);
    }
  });
}

Status Stream::pullBody(bool still, void* buffer, int bits, int rowPitch, FrameInfo* info, bool logMiss) {
  const char* tag = still ? "pull_stillimage" : "pull_image";
  auto run = current();
  if (!run || !run->callbackRunning.load() || !run->alive.load()) {
    KOV_LOG(Error, "%s: unexpected", tag);
    return kUnexpected;
  }
  if (buffer == nullptr) {
    if (run->backs.peek(still, info)) return kOk;
    if (logMiss) KOV_LOG(Debug, "%s: pending", "peekbuffer");
    return kPending;
  }
  if (!run->enterPull()) return kUnexpected;
  const StreamSetup& setup = run->setup;
  Status st = kOk;
  if (!still && !setup.rawMode) st = CheckBits(setup.outputMode, setup.pixelFormat, bits);
  Back* back = Succeeded(st) ? run->backs.take(still) : nullptr;
  if (Succeeded(st) && back == nullptr) st = kPending;
  FrameInfo taken{};  // what the log tells of the frame, whether or not the caller asked
  if (back != nullptr) {
    const FrameInfo& fi = back->out.info;
    taken = fi;
    const bool raw = setup.rawMode || back->rawStill;
    if (!back->hasData() || fi.width == 0 || fi.height == 0) {
      st = kPending;
    } else {
      if (still && !raw) st = CheckBits(back->outputMode, back->format, bits);
      if (Succeeded(st)) {
        if (info != nullptr) *info = fi;
        auto* dst = static_cast<uint8_t*>(buffer);
        if (raw) {
          const uint8_t* src = back->source != nullptr ? back->source->data : back->buf0.get();
          st = CopyRaw(src, back->format, fi.width, fi.height, dst, rowPitch);
        } else {
          st = CopyImage(back->buf0.get(), EffectiveMode(back->outputMode, back->format), fi.width, fi.height, dst,
                         bits, rowPitch);
        }
      }
      if (Succeeded(st)) (still ? run->pullStillOk : run->pullOk).fetch_add(1);
    }
    // Taken is consumed, whatever the copy did.
    run->backs.enqBack(back, !still);
  }
  run->leavePull();
  if (Succeeded(st)) {
    const uint32_t ok = still ? run->pullStillOk.load() : run->pullOk.load();
    if (still) {
      KOV_LOG(Verbose, "%s: hr = 0x%08x, ok = %u", tag, static_cast<unsigned>(st), ok);
    } else if ((taken.flag & kFrameSeqValid) != 0) {
      KOV_LOG(Verbose, "%s: ok = %u, seq = %u, ts = %llu", tag, ok, taken.seq,
              static_cast<unsigned long long>(taken.timestamp));
    } else {
      KOV_LOG(Verbose, "%s: ok = %u", tag, ok);
    }
  } else if (st != kPending || logMiss) {
    KOV_LOG(Debug, "%s: failed, 0x%08x", tag, static_cast<unsigned>(st));
  }
  return st;
}

Status Stream::pull_image(uint32_t waitms, void* buffer, int bits, int rowPitch, FrameInfo* info) {
  return waitLoop(waitms, "pull_image",
                  [&](bool logMiss) { return pullBody(false, buffer, bits, rowPitch, info, logMiss); });
}

Status Stream::pull_stillimage(uint32_t waitms, void* buffer, int bits, int rowPitch, FrameInfo* info) {
  return waitLoop(waitms, "pull_stillimage",
                  [&](bool logMiss) { return pullBody(true, buffer, bits, rowPitch, info, logMiss); });
}

Status Stream::pull_ImagePtr(uint32_t waitms, LentFrame* record, bool still) {
  if (record == nullptr) return kPointer;
  return waitLoop(waitms, "pull_ImagePtr", [&](bool logMiss) -> Status {
    auto run = current();
    if (!run || !run->callbackRunning.load() || !run->alive.load()) {
      KOV_LOG(Error, "%s: unexpected", "pull_ImagePtr");
      return kUnexpected;
    }
    if (!run->enterPull()) return kUnexpected;
    Back* back = run->backs.take(still);
    Status st = kOk;
    if (back == nullptr) {
      st = kPending;
    } else if (!back->hasData() || back->out.info.width == 0 || back->out.info.height == 0) {
      run->backs.enqBack(back, !still);
      st = kPending;
    } else {
      const bool raw = run->setup.rawMode || back->rawStill;
      std::memset(record, 0, sizeof *record);
      record->id = back->id;
      record->format = back->format;
      record->outputMode = back->outputMode;
      record->rawStill = back->rawStill ? 1 : 0;
      record->version = 4;
      record->info = &back->out.info;
      record->tag = back->tag;
      record->raw = back->rawData();
      if (!raw) {
        const bool wideMode =
            EffectiveMode(back->outputMode, back->format) == 1 || EffectiveMode(back->outputMode, back->format) >= 4;
        if (!still && wideMode && !back->buf1) {
          record->image16 = back->buf0.get();
        } else if (!still) {
          record->image8 = back->buf0.get();
          record->image16 = back->buf1.get();
        } else if (wideMode) {
          record->image16 = back->buf1 ? back->buf1.get() : back->buf0.get();
        } else {
          record->image8 = back->buf0.get();
        }
      }
      // Once lent, the buffer is the application's: what the log tells is taken first.
      const uint32_t id = back->id;
      const FrameInfo fi = back->out.info;
      run->backs.lend(back);
      const uint32_t n = (still ? run->pullStillOk : run->pullOk).fetch_add(1) + 1;
      if ((fi.flag & kFrameSeqValid) != 0) {
        KOV_LOG(Verbose, "%s: ok = %u, id = %u, seq = %u, ts = %llu, still = %d", "pull_ImagePtr", n, id, fi.seq,
                static_cast<unsigned long long>(fi.timestamp), still ? 1 : 0);
      } else {
        KOV_LOG(Verbose, "%s: ok = %u, id = %u, still = %d", "pull_ImagePtr", n, id, still ? 1 : 0);
      }
    }
    run->leavePull();
    if (st == kPending && logMiss) KOV_LOG(Debug, "%s: failed, 0x%08x", "pull_ImagePtr", static_cast<unsigned>(st));
    return st;
  });
}

Status Stream::push_ImagePtr(uint32_t id) {
  return guarded([&] { return giveBackLent(id); });
}

Status Stream::giveBackLent(uint32_t id) {
  const uint32_t last = sequence_.load();
  if (id == 0 || id > last) {
    KOV_LOG(Error, "%s: out of range, %u, [1, %u]", "push_ImagePtr", id, last);
    return kInvalidArg;
  }
  if (auto run = current(); run && run->backs.giveBack(id)) {
    KOV_LOG(Debug, "%s: free, id = %u", "push_ImagePtr", id);
    return kOk;
  }
  std::lock_guard lock(stageMutex_);
  for (auto it = stage_.begin(); it != stage_.end(); ++it) {
    if ((*it)->id == id) {
      stage_.erase(it);
      KOV_LOG(Debug, "%s: stage, id = %u", "push_ImagePtr", id);
      return kOk;
    }
  }
  KOV_LOG(Error, "%s: bad, id = %u", "push_ImagePtr", id);
  return kInvalidArg;
}

}  // namespace kov::device
