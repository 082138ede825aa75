// Two cameras streaming at once through the public interface, while several threads
// and the library's own callbacks call into them at random: setters, options, regions
// up to the whole frame, bit depth, pause, snap, triggers, calibration, pulls, getters
// beside the restarts, stop, start, close (also from a callback) and reopen, settings
// loads. Meanwhile the bus drops, shortens and stalls the blocks of frames, and now and
// then a camera is pulled out and plugged back in.
//
// The first camera delivers raw 8-bit frames; the second processed ones, at 8 and 16
// bits, so that both bodies of the pipeline and its stripe workers run.
//
// What must hold: every raw frame delivered is one whole frame of its camera (the
// pattern that the cameras paint tells), every processed frame is even (the second
// camera paints each frame with one value), a thread never sees a raw frame number
// twice or going back, a getter answers a region, size or depth that was set, a wait
// in flight when a close begins ends with a failure and the close waits for it (a call
// that comes after the close began is refused), a camera closed from its callback, or
// plugged back in, opens and starts again, nothing hangs (the watchdog says which calls
// were in flight, with the seed), and after the run the process has no more threads,
// descriptors or memory than after the warm-up.
#include <gtest/gtest.h>
#include <malloc.h>

#include <kovsim/sim.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kovalinder.h"
#include "stress/stress.h"

namespace {

using kov::stress::Decode;
using kov::stress::InFlight;
using kov::stress::PatternMiroA;
using kov::stress::Uneven;
using kov::stress::Watchdog;

constexpr uint16_t kVendor = 0x0547;
constexpr uint16_t kMiroAColour = 0x115A;
constexpr unsigned kOptionRaw = 0x04, kOptionBitDepth = 0x06, kOptionTriggerMode = 0x0B, kOptionFramerate = 0x11,
                   kOptionCallbackThread = 0x30, kOptionFrontLength = 0x31, kOptionBackLength = 0x41;
constexpr KovalinderStatus kWrongThread = static_cast<KovalinderStatus>(0x8001010E);
constexpr KovalinderStatus kUnexpected = static_cast<KovalinderStatus>(0x8000FFFF);
constexpr unsigned kFrameWidth = 3040, kFrameHeight = 2048;

// Regions the cameras accept as they are (80-pixel steps across, 2 down), so that rows
// are whole multiples of the pattern's cycle; the last three are of a megapixel or more,
// where the stripe workers take part, the very last the whole frame.
struct Region {
  unsigned x, y, width, height;
  bool operator==(const Region&) const = default;
};
constexpr Region kRegions[] = {{0, 0, 480, 320},
                               {80, 40, 400, 300},
                               {160, 100, 560, 200},
                               {800, 400, 640, 480},
                               {160, 80, 1280, 960},
                               {800, 400, 1920, 1200},
                               {0, 0, kFrameWidth, kFrameHeight}};

// Room for any frame that a pull may copy: a whole 16-bit raw frame, or a whole frame
// of 16-bit colour.
constexpr size_t kRawRoom = size_t{kFrameWidth} * kFrameHeight * 2;
constexpr size_t kProcessedRoom = size_t{kFrameWidth} * kFrameHeight * 6;

struct Tally {
  std::atomic<uint64_t> calls{0}, checked{0}, starts{0}, opens{0}, closes{0}, frames{0}, pushed{0}, stills{0}, lent{0};
  std::atomic<uint64_t> racedCloses{0}, closesInCallback{0}, loads{0}, refusedInCallback{0}, stopsInCallback{0},
      blockFaults{0};
  std::atomic<uint64_t> evenChecked{0}, getters{0}, depthChanges{0}, unplugs{0}, gone{0}, reopenedAfterCallbackClose{0},
      reopenedAfterUnplug{0};
};

class Failures {
 public:
  void add(const std::string& what) {
    std::lock_guard lock(mutex_);
    ++count_;
    if (list_.size() < 30) list_.push_back(what);
  }
  size_t count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  std::vector<std::string> list() const {
    std::lock_guard lock(mutex_);
    return list_;
  }

 private:
  mutable std::mutex mutex_;
  size_t count_ = 0;
  std::vector<std::string> list_;
};

Tally tally;
Failures failures;

// One camera and the handle that the run keeps on it. A worker makes its calls through
// OnHandle, which counts them; a close waits until no call but a racing wait is in.
struct Camera {
  int index = 0;
  std::string id;
  std::shared_ptr<PatternMiroA> sim;
  kovsim::Port port;
  bool loadsAndCalibrates = false;
  bool processed = false;  // processed output of even frames, else raw 8-bit patterned frames

  std::mutex mutex;
  std::condition_variable cv;
  KovalinderHandle handle = nullptr;               // mutex
  bool closing = false;                            // mutex: no new call may start
  int active = 0;                                  // mutex: calls in flight
  bool raceWanted = false;                         // mutex: the owner asks for a wait to race its close
  bool racerIn = false;                            // mutex
  bool racerWaiting = false;                       // mutex: the racer is about to wait
  std::atomic<KovalinderHandle> current{nullptr};  // for the library's callbacks
  std::mutex app;                                  // the application's turn for the calls it must not make at once

  // The frames are raw 8-bit samples (processed frames, on the second camera) as the
  // camera painted them: false while the owner sets the handle up again, and from a
  // calibration until the next open.
  std::atomic<bool> raw{false};
  std::atomic<bool> painted{true};
  // The handle was closed from its callback, or the camera was pulled out: the next
  // open must start.
  std::atomic<bool> closedInCallback{false};
  std::atomic<bool> gone{false};       // the handle reported the camera gone
  std::atomic<uint32_t> unplugs{0};    // pulled out so far
  std::atomic<bool> unplugged{false};  // out at the moment
  uint32_t reopenAfterUnplug = 0;      // owner: the unplugs seen at the last open

  std::mutex seenMutex;
  std::unordered_set<uint32_t> seen;  // the numbers of the frames delivered

  // Room for the pulls, made once so that the process's memory settles in the warm-up:
  // one per caller, one for the callbacks.
  std::vector<std::vector<uint8_t>> callerImages;
  std::mutex callbackImageMutex;
  std::vector<uint8_t> callbackImage;

  uint8_t tag() const { return sim->tag(); }
};

// Each thread's last frame number per camera: frames leave a queue in order.
thread_local std::unordered_map<const Camera*, int64_t> lastSeen;

// A processed frame of `sampleBytes`-byte colour samples (0: either kind, as the data
// callback gives them in the output that the stream was set to).
void CheckEven(Camera& c, const uint8_t* image, unsigned width, unsigned height, unsigned sampleBytes,
               const char* how) {
  const std::string where = "camera " + std::to_string(c.index) + ", " + how + ": ";
  if (width == 0 || height == 0 || width > kFrameWidth || height > kFrameHeight) {
    failures.add(where + "frame of " + std::to_string(width) + " x " + std::to_string(height));
    return;
  }
  if (!image || !c.processed || !c.raw.load() || !c.painted.load()) return;
  const size_t pixels = size_t{width} * height;
  std::string fault = Uneven(image, pixels, 3, sampleBytes ? sampleBytes : 1);
  if (!fault.empty() && sampleBytes == 0) fault = Uneven(image, pixels, 3, 2);
  if (!fault.empty()) failures.add(where + fault);
  ++tally.evenChecked;
}

void CheckFrame(Camera& c, const uint8_t* image, unsigned width, unsigned height, const char* how) {
  const std::string where = "camera " + std::to_string(c.index) + ", " + how + ": ";
  if (width == 0 || height == 0 || width > kFrameWidth || height > kFrameHeight) {
    failures.add(where + "frame of " + std::to_string(width) + " x " + std::to_string(height));
    return;
  }
  if (c.processed) return;
  if (!image || !c.raw.load() || !c.painted.load()) return;
  const auto d = Decode(image, size_t{width} * height, c.tag());
  if (!d.ok) {
    failures.add(where + d.fault);
    return;
  }
  ++tally.checked;
  int64_t& last = lastSeen.try_emplace(&c, -1).first->second;
  if (last >= 0 && int64_t{d.number} <= last)
    failures.add(where + "frame " + std::to_string(d.number) + " after frame " + std::to_string(last));
  last = d.number;
  std::lock_guard lock(c.seenMutex);
  if (!c.seen.insert(d.number).second) failures.add(where + "frame " + std::to_string(d.number) + " twice");
}

// A pull of the next frame: raw as it is, or processed in 8-bit or 16-bit colour.
void PullOne(Camera& c, KovalinderHandle h, unsigned wait, uint8_t* image, const char* how, unsigned choice) {
  KovalinderFrameInfoV4 info{};
  if (!c.raw.load()) return;  // the output may be wider than the room kept for a pull
  const int bits = c.processed ? (choice % 2 ? 48 : 24) : 0;
  const KovalinderStatus s = Kovalinder_WaitImageV4(h, wait, image, 0, bits, 0, &info);
  if (s != 0) return;
  ++tally.frames;
  if (c.processed)
    CheckEven(c, image, info.width, info.height, bits / 24, how);
  else
    CheckFrame(c, image, info.width, info.height, how);
}

void LendOne(Camera& c, KovalinderHandle h, unsigned wait, int still) {
  KovalinderLentFrame frame{};
  if (Kovalinder_WaitImagePtr(h, wait, still, &frame) != 0) return;
  ++(still ? tally.stills : tally.lent);
  const auto* info = static_cast<const KovalinderFrameInfoV4*>(frame.info);
  if (!info) {
    failures.add("camera " + std::to_string(c.index) + ": a lent frame without its information");
  } else if (still && !c.processed) {
    if (info->width == 0 || info->height == 0) failures.add("camera " + std::to_string(c.index) + ": empty still");
  } else if (c.processed) {
    const bool wide = !frame.image8 && frame.image16;
    CheckEven(c, static_cast<const uint8_t*>(wide ? frame.image16 : frame.image8), info->width, info->height,
              wide ? 2 : 1, still ? "lent still" : "lent frame");
  } else {
    CheckFrame(c, static_cast<const uint8_t*>(frame.raw), info->width, info->height, "lent frame");
  }
  const KovalinderStatus given = Kovalinder_PushImagePtr(h, frame.id);
  if (given == 0) return;
  // A close that began since the frame was lent refuses the give-back, and frees the
  // frame itself.
  bool closing;
  {
    std::lock_guard lock(c.mutex);
    closing = c.closing || c.handle != h;
  }
  if (!(closing && given == kUnexpected))
    failures.add("camera " + std::to_string(c.index) + ": a lent frame not taken back");
}

KovalinderHandle HandleOf(Camera& c) {
  std::lock_guard lock(c.mutex);
  return c.handle;
}

// ---- The library's callbacks ----

// A close from inside the handle's own callback, when no other call is in on it: the
// handle goes at once for the others, and the library ends it once the callback is done.
void CloseFromCallback(Camera& c, KovalinderHandle h) {
  {
    std::unique_lock lock(c.mutex);
    if (c.closing || c.handle != h) return;
    c.closing = true;
    // A call in flight may be one that waits for this very thread (a stop joining it):
    // then the close is given up.
    if (!c.cv.wait_for(lock, std::chrono::milliseconds(150), [&] { return c.active == 0; })) {
      c.closing = false;
      c.cv.notify_all();
      return;
    }
    c.handle = nullptr;
    c.current.store(nullptr);
  }
  ++tally.closesInCallback;
  c.closedInCallback.store(true);
  Kovalinder_Close(h);
  // This thread leaves unjoined once the callback returns, so its last touch of the
  // camera is inside the mutex, which the run's end takes before the camera goes.
  std::lock_guard lock(c.mutex);
  c.closing = false;
  c.cv.notify_all();
}

std::mt19937_64& CallbackRandom() {
  thread_local std::mt19937_64 random(kov::stress::Seed() ^ std::hash<std::thread::id>{}(std::this_thread::get_id()));
  return random;
}

// Now and then a call from inside a callback: a restarting setter must be refused there,
// anything else may run, a stop ends the stream from within.
void CallFromCallback(Camera& c, KovalinderHandle h) {
  auto& random = CallbackRandom();
  const unsigned pick = random() % 400;
  ++tally.calls;
  if (random() % 300 == 0) {
    CloseFromCallback(c, h);
  } else if (pick < 8) {
    Kovalinder_put_ExpoTime(h, 2000 + random() % 20000);
  } else if (pick < 10) {
    const Region& r = kRegions[random() % std::size(kRegions)];
    const KovalinderStatus s = Kovalinder_put_Roi(h, r.x, r.y, r.width, r.height);
    // Refused from the stream's own thread while it runs; done when it had stopped.
    if (s == kWrongThread) ++tally.refusedInCallback;
  } else if (pick < 12) {
    Kovalinder_Snap(h, random() % 2 ? 0 : 0xFFFFFFFFu);
  } else if (pick < 13) {
    Kovalinder_Trigger(h, 1);
  } else if (pick < 14) {
    Kovalinder_Pause(h, static_cast<int>(random() % 2));
  } else if (pick < 15) {
    Kovalinder_put_Option(h, kOptionFramerate, static_cast<int>(random() % 40));
  } else if (pick == 15) {
    // A stop saves the settings, which the setters of the application threads write:
    // it takes their turn, when it is free (waiting for it could wait for this thread).
    std::unique_lock turn(c.app, std::try_to_lock);
    if (turn.owns_lock()) {
      ++tally.stopsInCallback;
      Kovalinder_Stop(h);
    }
  } else if (pick == 16) {
    // Settings cannot be replaced under a running stream: refused from its own thread.
    if (KOVALINDER_SUCCEEDED(Kovalinder_Load(h, "")))
      failures.add("camera " + std::to_string(c.index) + ": a load ran inside a callback of the stream");
  }
}

void OnEvent(unsigned event, void* ctx) {
  auto& c = *static_cast<Camera*>(ctx);
  KovalinderHandle h = c.current.load();
  if (!h) return;
  if (event == KOVALINDER_EVENT_IMAGE) {
    std::unique_lock image(c.callbackImageMutex, std::try_to_lock);
    const unsigned choice = static_cast<unsigned>(CallbackRandom()());
    if (!image.owns_lock() || choice % 3 == 0)
      LendOne(c, h, 0, 0);
    else
      PullOne(c, h, 0, c.callbackImage.data(), "pulled in the callback", choice / 3);
  } else if (event == KOVALINDER_EVENT_STILL_IMAGE) {
    LendOne(c, h, 0, 1);
  } else if (event == KOVALINDER_EVENT_DEVICE_GONE) {
    ++tally.gone;
    c.gone.store(true);
    return;
  }
  CallFromCallback(c, h);
}

void OnData(const void* data, const KovalinderFrameInfoV4* info, int still, void* ctx) {
  auto& c = *static_cast<Camera*>(ctx);
  if (!data || !info) return;  // the stream ended on an error
  ++tally.pushed;
  if (c.processed)
    CheckEven(c, static_cast<const uint8_t*>(data), info->width, info->height, 0, still ? "pushed still" : "pushed");
  else if (!still)
    CheckFrame(c, static_cast<const uint8_t*>(data), info->width, info->height, "pushed");
  KovalinderHandle h = c.current.load();
  if (h) CallFromCallback(c, h);
}

// ---- Getters ----

// What the getters answer, beside the other threads' restarts and loads: one of the
// regions set (or the whole frame), its size, one of the depths.
void CheckGetters(Camera& c, KovalinderHandle h) {
  ++tally.getters;
  const std::string where = "camera " + std::to_string(c.index) + ", getters: ";
  unsigned x = 0, y = 0, w = 0, hh = 0, t = 0;
  int fw = 0, fh = 0, sw = 0, sh = 0, option = -1;
  if (Kovalinder_get_Roi(h, &x, &y, &w, &hh) == 0 &&
      std::find(std::begin(kRegions), std::end(kRegions), Region{x, y, w, hh}) == std::end(kRegions))
    failures.add(where + "region " + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) + " x " +
                 std::to_string(hh) + ", which was never set");
  if (Kovalinder_get_FinalSize(h, &fw, &fh) == 0 &&
      std::none_of(std::begin(kRegions), std::end(kRegions), [&](const Region& r) {
        return static_cast<int>(r.width) == fw && static_cast<int>(r.height) == fh;
      }))
    failures.add(where + "final size " + std::to_string(fw) + " x " + std::to_string(fh) + ", of no region set");
  if (Kovalinder_get_Size(h, &sw, &sh) == 0 &&
      (sw != static_cast<int>(kFrameWidth) || sh != static_cast<int>(kFrameHeight)))
    failures.add(where + "size " + std::to_string(sw) + " x " + std::to_string(sh));
  if (Kovalinder_get_Option(h, kOptionBitDepth, &option) == 0 && option != 0 && option != 1)
    failures.add(where + "bit-depth option " + std::to_string(option));
  Kovalinder_get_ExpoTime(h, &t);
}

// ---- Workers ----

struct Shared {
  uint64_t seed = 0;
  std::atomic<bool> stop{false};
  Watchdog watchdog;
};

// A call on the camera's handle, or nothing when it has none or is closing. The racer
// may start a wait while the owner waits to close.
template <class Call>
bool OnHandle(Camera& c, bool racer, Call&& call) {
  KovalinderHandle h;
  {
    std::lock_guard lock(c.mutex);
    if (!c.handle) return false;
    if (racer ? !c.raceWanted || c.racerIn : c.closing) return false;
    h = c.handle;
    ++c.active;
    if (racer) c.racerIn = true;
  }
  ++tally.calls;
  call(h);
  {
    std::lock_guard lock(c.mutex);
    --c.active;
  }
  c.cv.notify_all();
  return true;
}

KovalinderStatus Start(Camera& c, KovalinderHandle h, bool push) {
  const KovalinderStatus s = push ? Kovalinder_StartPushModeV4(h, &OnData, &c, &OnEvent, &c)
                                  : Kovalinder_StartPullModeWithCallback(h, &OnEvent, &c);
  if (s == 0) ++tally.starts;
  return s;
}

void Caller(Shared& run, Camera& c, long worker) {
  std::mt19937_64 random(run.seed * 7919 + c.index * 31 + worker);
  Watchdog::Slot* slot = run.watchdog.slot("camera " + std::to_string(c.index) + " caller " + std::to_string(worker));
  KovalinderFrameInfoV4 info{};
  uint8_t* const image = c.callerImages.at(static_cast<size_t>(worker)).data();
  while (!run.stop.load()) {
    bool race = false;
    {
      std::lock_guard lock(c.mutex);
      race = c.raceWanted && !c.racerIn;
    }
    if (race) {
      // A wait that the owner's close overtakes: it ends with a failure, and soon.
      OnHandle(c, true, [&](KovalinderHandle h) {
        InFlight in(slot, "a wait racing the close");
        Kovalinder_Pause(h, 1);  // so that the wait is still waiting when the close comes
        {
          std::lock_guard lock(c.mutex);
          c.racerWaiting = true;
        }
        c.cv.notify_all();
        const int64_t begun = Watchdog::Now();
        const KovalinderStatus s = Kovalinder_WaitImageV4(h, 20000, image, 0, 0, 0, &info);
        const int64_t took = Watchdog::Now() - begun;
        if (s == 0) {
          ++tally.frames;  // a frame came before the close
          CheckFrame(c, image, info.width, info.height, "pulled racing the close");
        } else {
          ++tally.racedCloses;
          if (took > 10000)
            failures.add("camera " + std::to_string(c.index) + ": a wait went on " + std::to_string(took) +
                         " ms after its close began");
        }
      });
      continue;
    }
    // Out of 10000: mostly pulls, setters and getters; a stop, a start or a region (which
    // restarts the stream) now and then, so that frames flow most of the time.
    const unsigned pick = random() % 10000;
    // The library takes pulls, waits, snaps, pauses, triggers, flushes and calibrations
    // from any thread at once; the other calls on one handle come from one application
    // thread at a time, so the callers take turns for those, as an application must.
    const bool calibration = c.loadsAndCalibrates && pick >= 7500 && pick < 7510;
    // Getters too: they run beside the other threads' restarts and loads.
    const bool anyThread = pick < 3500 || (pick >= 6110 && pick < 7500) || calibration || pick >= 7516;
    const bool did = OnHandle(c, false, [&](KovalinderHandle h) {
      std::unique_lock turn(c.app, std::defer_lock);
      if (!anyThread) turn.lock();
      if (pick < 3500) {
        InFlight in(slot, "a pull");
        if (random() % 4 == 0)
          LendOne(c, h, 100, 0);
        else
          PullOne(c, h, 100, image, "pulled", static_cast<unsigned>(random()));
      } else if (pick < 5500) {
        InFlight in(slot, "a setter");
        switch (random() % 9) {
          case 0: Kovalinder_put_ExpoTime(h, 1000 + random() % 30000); break;
          case 1: Kovalinder_put_ExpoAGain(h, static_cast<unsigned short>(100 + random() % 400)); break;
          case 2: Kovalinder_put_Hue(h, static_cast<int>(random() % 361) - 180); break;
          case 3: Kovalinder_put_Saturation(h, static_cast<int>(random() % 256)); break;
          case 4: Kovalinder_put_Contrast(h, static_cast<int>(random() % 101) - 50); break;
          case 5: Kovalinder_put_Gamma(h, 50 + static_cast<int>(random() % 150)); break;
          case 6: Kovalinder_put_AutoExpoEnable(h, static_cast<int>(random() % 2)); break;
          case 7: Kovalinder_put_TempTint(h, 3000 + static_cast<int>(random() % 6000), 1000); break;
          default: Kovalinder_put_Speed(h, static_cast<unsigned short>(random() % 3)); break;
        }
      } else if (pick < 6100) {
        InFlight in(slot, "an option");
        switch (random() % 4) {
          case 0:
            Kovalinder_put_Option(h, kOptionFramerate, random() % 2 ? 0 : 10 + static_cast<int>(random() % 90));
            break;
          case 1: Kovalinder_put_Option(h, kOptionFrontLength, 2 + static_cast<int>(random() % 6)); break;
          case 2: Kovalinder_put_Option(h, kOptionBackLength, 2 + static_cast<int>(random() % 5)); break;
          default: Kovalinder_put_Option(h, kOptionCallbackThread, static_cast<int>(random() % 2)); break;
        }
      } else if (pick < 6110) {
        // Both restart the stream; the processed camera also changes its bit depth.
        if (c.processed && random() % 2) {
          InFlight in(slot, "the bit depth");
          Kovalinder_put_Option(h, kOptionBitDepth, static_cast<int>(random() % 2));
          ++tally.depthChanges;
        } else {
          InFlight in(slot, "a region");
          const Region& r = kRegions[random() % std::size(kRegions)];
          Kovalinder_put_Roi(h, r.x, r.y, r.width, r.height);
        }
      } else if (pick < 6150) {
        InFlight in(slot, "a pause");
        // Held a moment, then resumed (a stop ends a pause too).
        if (Kovalinder_Pause(h, 1) == 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(random() % 50));
          Kovalinder_Pause(h, 0);
        }
      } else if (pick < 6800) {
        InFlight in(slot, "a snap");
        Kovalinder_Snap(h, random() % 2 ? 0 : 0xFFFFFFFFu);
        LendOne(c, h, 50, 1);
      } else if (pick < 6802) {
        InFlight in(slot, "the trigger mode");
        Kovalinder_put_Option(h, kOptionTriggerMode, random() % 3 == 0 ? 1 : 0);
      } else if (pick < 7300) {
        InFlight in(slot, "a trigger");
        if (random() % 2) {
          Kovalinder_Trigger(h, static_cast<unsigned short>(random() % 3));
        } else if (c.raw.load()) {
          if (Kovalinder_TriggerSyncV4(h, 200, image, 0, 0, &info) == 0) {
            ++tally.frames;
            CheckFrame(c, image, info.width, info.height, "triggered");
          }
        }
      } else if (pick < 7500) {
        InFlight in(slot, "a flush");
        Kovalinder_Flush(h);
      } else if (calibration) {
        InFlight in(slot, "a calibration");
        // Learnt corrections change the samples: from here on only the frames' shapes count.
        c.painted.store(false);
        switch (random() % 3) {
          case 0: Kovalinder_FfcOnce(h); break;
          case 1: Kovalinder_DfcOnce(h); break;
          default: Kovalinder_FpncOnce(h); break;
        }
      } else if (pick < 7513) {
        InFlight in(slot, "a stop");
        Kovalinder_Stop(h);
      } else if (pick < 7516) {
        InFlight in(slot, "a start");
        Start(c, h, random() % 3 == 0);
      } else {
        InFlight in(slot, "a getter");
        CheckGetters(c, h);
      }
    });
    // A caller is an application thread, not a spinning one: at most a few hundred calls
    // a second each.
    std::this_thread::sleep_for(std::chrono::microseconds(did ? random() % 3000 : 1000));
  }
}

// Raw 8-bit samples (processed output at 8 or 16 bits, on the second camera), auto
// exposure off, no calibration, a region: what the checks need.
void SetUp(Camera& c, KovalinderHandle h, std::mt19937_64& random, bool opened) {
  if (opened) {
    for (const char* correction : {"FFCEnable", "DFCEnable", "FPNCEnable"}) Kovalinder_put_Int(h, correction, 0);
    c.painted.store(true);
  }
  const uint32_t unplugs = c.unplugs.load();
  const Region& r = kRegions[random() % std::size(kRegions)];
  Kovalinder_put_AutoExpoEnable(h, 0);
  Kovalinder_put_ExpoTime(h, 2000 + random() % 8000);
  Kovalinder_put_Option(h, kOptionBitDepth, c.processed ? static_cast<int>(random() % 2) : 0);
  Kovalinder_put_Option(h, kOptionRaw, c.processed ? 0 : 1);
  if (random() % 4 != 0) Kovalinder_put_Option(h, kOptionTriggerMode, 0);
  Kovalinder_put_Roi(h, r.x, r.y, r.width, r.height);
  unsigned fourcc = 0, bits = 0;
  int raw = -1;
  const bool ready = Kovalinder_get_RawFormat(h, &fourcc, &bits) == 0 &&
                     Kovalinder_get_Option(h, kOptionRaw, &raw) == 0 &&
                     (c.processed ? raw == 0 : raw == 1 && bits == 8);
  if (!ready && unplugs == c.unplugs.load())
    failures.add("camera " + std::to_string(c.index) + ": not the output asked for after set-up");
  c.raw.store(ready);
}

void Close(Camera& c, std::mt19937_64& random, Watchdog::Slot* slot) {
  KovalinderHandle h;
  bool racing = false;
  {
    InFlight in(slot, "waiting for the calls to leave before a close");
    std::unique_lock lock(c.mutex);
    c.cv.wait(lock, [&] { return !c.closing; });  // a close from inside a callback
    if (!c.handle) return;
    c.closing = true;
    c.raceWanted = random() % 3 == 0;
    h = c.handle;
    // Every call but a racing wait leaves first; the racer gets a moment to come.
    c.cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return c.racerIn; });
    c.raceWanted = false;
    racing = c.racerIn;
    // The racer's pause comes first, so that the call the close overtakes is its wait.
    if (racing) c.cv.wait(lock, [&] { return c.racerWaiting || c.active == 0; });
    c.cv.wait(lock, [&] { return c.active <= (c.racerIn ? 1 : 0); });
  }
  // Long enough for the racer to be inside its wait.
  if (racing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  {
    std::lock_guard turn(c.app);
    InFlight in(slot, "a close");
    Kovalinder_Close(h);
  }
  ++tally.closes;
  InFlight in(slot, "waiting for the racer after a close");
  std::unique_lock lock(c.mutex);
  c.cv.wait(lock, [&] { return c.active == 0; });
  c.current.store(nullptr);
  c.handle = nullptr;
  c.closing = false;
  c.racerIn = false;
  c.racerWaiting = false;
}

// Opens, sets up and starts; runs a while; then stops, loads settings, or closes.
void Owner(Shared& run, Camera& c) {
  std::mt19937_64 random(run.seed * 104729 + c.index);
  Watchdog::Slot* slot = run.watchdog.slot("camera " + std::to_string(c.index) + " owner");
  int refusedOpens = 0;  // in a row, with the camera plugged in
  while (!run.stop.load()) {
    // A camera gone is closed, and opened again once it is back.
    if (c.gone.exchange(false)) Close(c, random, slot);
    bool mustStart = false;  // the first start after a close from a callback or a replug
    uint32_t unplugs = c.unplugs.load();
    if (!HandleOf(c)) {
      KovalinderHandle h;
      {
        InFlight in(slot, "an open");
        h = Kovalinder_Open(c.id.c_str());
      }
      if (!h) {
        // Also while a handle closed from inside its callback is still on its way out,
        // or the camera is out.
        if (!c.unplugged.load() && ++refusedOpens == 2000)
          failures.add("camera " + std::to_string(c.index) + ": no open for 10 s with the camera plugged in");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      refusedOpens = 0;
      ++tally.opens;
      const bool afterCallbackClose = c.closedInCallback.exchange(false);
      const bool afterUnplug = unplugs != c.reopenAfterUnplug;
      c.reopenAfterUnplug = unplugs;
      mustStart = afterCallbackClose || afterUnplug;
      if (afterCallbackClose) ++tally.reopenedAfterCallbackClose;
      if (afterUnplug) ++tally.reopenedAfterUnplug;
      {
        std::lock_guard turn(c.app);
        SetUp(c, h, random, true);
      }
      std::lock_guard lock(c.mutex);
      c.handle = h;
      c.current.store(h);
    }
    OnHandle(c, false, [&](KovalinderHandle h) {
      std::lock_guard turn(c.app);
      InFlight in(slot, "a start");
      const KovalinderStatus s = Start(c, h, random() % 3 == 0);
      // A caller may have started it already; a camera pulled out since cannot start.
      if (mustStart && s != 0 && s != kUnexpected && unplugs == c.unplugs.load() && !c.unplugged.load()) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(s));
        failures.add("camera " + std::to_string(c.index) + ": reopened, its first start answers " + text);
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 600));
    const unsigned next = random() % 10;
    if (next < 2) {
      Close(c, random, slot);
    } else if (next < 4 && c.loadsAndCalibrates) {
      // Settings loaded while the others go on calling: the load runs alone or refuses.
      OnHandle(c, false, [&](KovalinderHandle h) {
        std::lock_guard turn(c.app);
        InFlight in(slot, "a load");
        Kovalinder_Stop(h);
        static const char* const kSources[] = {"", "factory", "eeprom=0"};
        c.raw.store(false);
        Kovalinder_Load(h, kSources[random() % std::size(kSources)]);
        ++tally.loads;
        SetUp(c, h, random, false);
      });
    } else {
      OnHandle(c, false, [&](KovalinderHandle h) {
        std::lock_guard turn(c.app);
        InFlight in(slot, "a stop");
        Kovalinder_Stop(h);
      });
    }
  }
  Close(c, random, slot);
}

// The bus spoils a block of a coming frame now and then, one frame in two at most: a
// frame that lost its last block followed at once by one that lost its first would
// line up into a frame of the right length, which nothing on the wire tells from a
// whole one.
void Bus(Shared& run, std::vector<std::unique_ptr<Camera>>& cameras) {
  std::mt19937_64 random(run.seed ^ 0xB05);
  // KOVALINDER_STRESS_FAULT_MS: the mean time between two spoilt blocks (0: none).
  const long every = kov::stress::EnvNumber("KOVALINDER_STRESS_FAULT_MS", 40);
  std::vector<uint32_t> nextAllowed(cameras.size(), 0);  // in frames made
  while (!run.stop.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(every > 0 ? 1 + random() % (2 * every) : 50));
    if (every <= 0) continue;
    const size_t which = random() % cameras.size();
    Camera& c = *cameras[which];
    const uint32_t made = c.sim->framesMade();
    if (made < nextAllowed[which]) continue;
    // The fault goes to the next frame made, numbered `made` or later.
    nextAllowed[which] = made + 2;
    const unsigned kind = random() % 10;
    const auto fault = kind < 4   ? kovsim::BlockFault::Short
                       : kind < 8 ? kovsim::BlockFault::Missing
                                  : kovsim::BlockFault::Stall;
    c.sim->faultBlock(random() % 3, fault);
    ++tally.blockFaults;
    // Now and then (about once a run) the camera is pulled out, long enough for the
    // handle to find it gone.
    if (random() % 60 == 0) {
      c.unplugged.store(true);
      ++c.unplugs;
      kovsim::Unplug(c.port);
      ++tally.unplugs;
      std::this_thread::sleep_for(std::chrono::milliseconds(600 + random() % 400));
      if (!kovsim::Plug(c.sim, c.port)) failures.add("camera " + std::to_string(c.index) + ": not plugged back in");
      c.unplugged.store(false);
    }
  }
}

// One stretch of the run: every thread started, then stopped, every handle closed.
void RunFor(double seconds, uint64_t seed, std::vector<std::unique_ptr<Camera>>& cameras) {
  Shared run;
  run.seed = seed;
  std::vector<std::thread> threads;
  for (auto& c : cameras) {
    threads.emplace_back(Owner, std::ref(run), std::ref(*c));
    for (long w = 0; w < kov::stress::EnvNumber("KOVALINDER_STRESS_CALLERS", 2); ++w)
      threads.emplace_back(Caller, std::ref(run), std::ref(*c), w);
  }
  threads.emplace_back(Bus, std::ref(run), std::ref(cameras));
  const long hangMs = kov::stress::EnvNumber("KOVALINDER_STRESS_HANG_MS", 60000);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (run.watchdog.check(seed, hangMs)) std::abort();
  }
  run.stop.store(true);
  // The watchdog keeps watching while the threads wind down.
  std::atomic<bool> joined{false};
  std::thread watcher([&] {
    while (!joined.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (run.watchdog.check(seed, hangMs)) std::abort();
    }
  });
  for (auto& t : threads) t.join();
  joined.store(true);
  watcher.join();
}

// The figures once the library's threads have all left (a detached one may still be
// on its way out).
kov::stress::Figures Settled(int threadsExpected) {
  kov::stress::Figures f = kov::stress::Measure();
  for (int i = 0; i < 50 && threadsExpected >= 0 && f.threads > threadsExpected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    f = kov::stress::Measure();
  }
  return f;
}

// The check itself: a whole frame reads back its number; a frame whose tail is another
// frame's, or that another camera painted, does not.
TEST(Stress, ThePatternTellsWholeFramesFromTornAndForeignOnes) {
  constexpr size_t kBytes = 400 * 300;
  std::vector<uint8_t> frame(kBytes);
  kov::stress::Paint(frame.data(), kBytes, 70000, 0xC0);
  const auto whole = Decode(frame.data(), kBytes, 0xC0);
  EXPECT_TRUE(whole.ok) << whole.fault;
  EXPECT_EQ(whole.number, 70000u);

  std::vector<uint8_t> torn = frame;
  kov::stress::Paint(torn.data() + kBytes / 2, kBytes / 2, 70001, 0xC0);
  EXPECT_FALSE(Decode(torn.data(), kBytes, 0xC0).ok);
  std::vector<uint8_t> stale = frame;
  stale[kBytes - 1] ^= 1;
  EXPECT_FALSE(Decode(stale.data(), kBytes, 0xC0).ok);
  EXPECT_FALSE(Decode(frame.data(), kBytes, 0xC1).ok);
  EXPECT_FALSE(Decode(std::vector<uint8_t>(kBytes).data(), kBytes, 0xC0).ok);
}

// The even frames stay even through the processing at both bit depths, in 8-bit and
// 16-bit output, border included: their samples lie within the camera's range.
TEST(Stress, EvenFramesComeOutEvenAtEveryDepthAndOutput) {
  kovsim::UnplugAll();
  const auto identity = kovsim::MakeDevice(kVendor, kMiroAColour)->identity();
  auto sim = std::make_shared<PatternMiroA>(identity, 0xC1, true);
  sim->setNoise(false);
  sim->setFramePeriod(4000);
  ASSERT_TRUE(kovsim::Plug(sim, kovsim::Port{.bus = 1, .path = {1}}));
  const Region& r = kRegions[1];
  std::vector<uint8_t> image(size_t{r.width} * r.height * 6);
  for (int depth : {0, 1}) {
    KovalinderHandle h = Kovalinder_Open(nullptr);
    ASSERT_NE(h, nullptr);
    Kovalinder_put_AutoExpoEnable(h, 0);
    ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionBitDepth, depth)));
    ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionRaw, 0)));
    ASSERT_EQ(Kovalinder_put_Roi(h, r.x, r.y, r.width, r.height), 0);
    ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
    for (int bits : {24, 48})
      for (int i = 0; i < 2; ++i) {
        KovalinderFrameInfoV4 info{};
        ASSERT_EQ(Kovalinder_WaitImageV4(h, 10000, image.data(), 0, bits, 0, &info), 0);
        ASSERT_EQ(info.width, r.width);
        ASSERT_EQ(info.height, r.height);
        EXPECT_EQ(Uneven(image.data(), size_t{r.width} * r.height, 3, bits / 24), "")
            << "depth option " << depth << ", " << bits << "-bit output";
      }
    Kovalinder_Close(h);
  }
  kovsim::UnplugAll();
}

TEST(Stress, RandomCallsOnTwoCamerasUnderBusFaultsKeepFramesWholeAndLeaveNothingBehind) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // the figures are there even if the run aborts
  // Frame buffers come and go in many sizes; with the allocator's sliding threshold they
  // end up in the heap, whose holes look like growth. A fixed threshold maps them, so
  // that resident memory shows what is really kept.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  const uint64_t seed = kov::stress::Seed();
  const double seconds = kov::stress::Seconds();
#if defined(__SANITIZE_THREAD__)
  // The race checker keeps a record of every thread and lock made, and the run makes
  // thousands of threads: its own memory grows with them.
  constexpr long kRssToleranceMb = 160;
#elif defined(__SANITIZE_ADDRESS__)
  // The address checker holds freed memory back (256 MB by default) before it reuses
  // it, and whole processed frames fill that quickly.
  constexpr long kRssToleranceMb = 320;
#else
  constexpr long kRssToleranceMb = 64;
#endif
  const long rssToleranceKb = kov::stress::EnvNumber("KOVALINDER_STRESS_RSS_MB", kRssToleranceMb) * 1024;
  std::printf("stress: seed %llu, %.0f s\n", static_cast<unsigned long long>(seed), seconds);

  if (const char* log = std::getenv("KOVALINDER_STRESS_LOG")) {
    Kovalinder_log_File(log);
    Kovalinder_log_Level(KOVALINDER_LOG_DEBUG);
  }
  kovsim::UnplugAll();
  std::vector<std::unique_ptr<Camera>> cameras;
  for (int i = 0; i < 2; ++i) {
    auto c = std::make_unique<Camera>();
    c->index = i;
    c->loadsAndCalibrates = i == 1;
    c->processed = i == 1;
    const auto identity = kovsim::MakeDevice(kVendor, kMiroAColour)->identity();
    c->sim = std::make_shared<PatternMiroA>(identity, static_cast<uint8_t>(0xC0 + i), c->processed);
    c->sim->setNoise(false);
    c->sim->setFramePeriod(4000);
    c->port = kovsim::Port{.bus = 1, .path = {static_cast<uint8_t>(i + 1)}};
    ASSERT_TRUE(kovsim::Plug(c->sim, c->port));
    c->id = "usb-0547-115a-1-" + std::to_string(i + 1);
    const size_t room = c->processed ? kProcessedRoom : kRawRoom;
    for (long w = 0; w < kov::stress::EnvNumber("KOVALINDER_STRESS_CALLERS", 2); ++w)
      c->callerImages.emplace_back(room);
    c->callbackImage.resize(room);
    cameras.push_back(std::move(c));
  }

  // The warm-up brings up whatever the library keeps for the process's life.
  const double warmUp = std::max(1.0, seconds / 5);
  RunFor(warmUp, seed, cameras);
  const kov::stress::Figures before = Settled(-1);
  RunFor(seconds - warmUp > 0 ? seconds - warmUp : 1.0, seed + 1, cameras);
  const kov::stress::Figures after = Settled(before.threads);

  const auto n = [](const std::atomic<uint64_t>& a) { return static_cast<unsigned long long>(a.load()); };
  std::printf("stress: %llu calls, %llu frames checked whole, %llu start and stop cycles, %llu opens\n", n(tally.calls),
              n(tally.checked), n(tally.starts), n(tally.opens));
  std::printf("stress: %llu closes (%llu ended a racing wait, %llu from a callback), %llu loads\n", n(tally.closes),
              n(tally.racedCloses), n(tally.closesInCallback), n(tally.loads));
  std::printf("stress: frames %llu pulled, %llu lent, %llu pushed, %llu stills; %llu block faults\n", n(tally.frames),
              n(tally.lent), n(tally.pushed), n(tally.stills), n(tally.blockFaults));
  std::printf("stress: in callbacks %llu stops, %llu restarting setters refused\n", n(tally.stopsInCallback),
              n(tally.refusedInCallback));
  std::printf("stress: %llu processed frames checked even, %llu getter rounds, %llu bit-depth changes\n",
              n(tally.evenChecked), n(tally.getters), n(tally.depthChanges));
  std::printf(
      "stress: %llu unplugs (%llu reported gone), reopened %llu after a close from a callback, %llu after a "
      "replug\n",
      n(tally.unplugs), n(tally.gone), n(tally.reopenedAfterCallbackClose), n(tally.reopenedAfterUnplug));
  std::printf("stress: threads %d -> %d, descriptors %d -> %d, resident %ld -> %ld kB\n", before.threads, after.threads,
              before.descriptors, after.descriptors, before.rssKb, after.rssKb);

  for (const auto& f : failures.list()) ADD_FAILURE() << f;
  EXPECT_EQ(failures.count(), 0u) << "seed " << seed;
  EXPECT_GT(tally.checked.load(), 0u) << "no frame was checked against its pattern";
  EXPECT_GT(tally.evenChecked.load(), 0u) << "no processed frame was checked";
  EXPECT_GT(tally.starts.load(), 0u);
  EXPECT_LE(after.threads, before.threads) << "seed " << seed;
  EXPECT_LE(after.descriptors, before.descriptors) << "seed " << seed;
  EXPECT_LE(after.rssKb, before.rssKb + rssToleranceKb) << "seed " << seed;
  kovsim::UnplugAll();
  // A callback that closed its handle ran on a thread that has since left (the figures
  // above waited for it); taking each camera's mutex orders its last touch before the
  // camera goes.
  for (auto& c : cameras) std::lock_guard lock(c->mutex);
}

}  // namespace
