// The soak: one application thread streaming a simulated camera for a set time while,
// every 0.3 to 2 s, it makes one change at random: the bit depth, a still, a region
// (from a quarter megapixel to the whole frame), a stop and start, the frame-rate
// limit, a 200 ms pause, auto exposure, hue, gain, white balance, a settings export,
// and in the mixed output the switch between raw and processed frames. Between the
// changes it pulls frames, in 8 and 16 bits.
//
// Every frame pulled must have the size of the region in force; a raw frame must
// be one whole frame of the camera, newer than the last (the camera paints a pattern
// over its image). Frames must keep coming, nothing may hang (the watchdog names the
// call and the seed), and after the warm-up the process must not grow: the camera is
// closed at the end of the warm-up (and opened again, its saved settings restored) and
// at the end, and the process's resident memory, threads and descriptors then are
// compared.
//
// Every ten seconds, and at the end, a line gives the elapsed time, the frames, the
// misses (failed or timed-out waits, overflows of the front and back queues), the
// changes made, resident memory, threads and descriptors. The sequence of changes
// depends only on the seed. The exit status is 0 when the run passed; otherwise the
// last lines say why.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <kovsim/miroa.h>
#include <kovsim/sim.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kovalinder.h"
#include "stress/stress.h"

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define SOAK_SANITIZED 1
// The address sanitizer keeps freed blocks in a quarantine and its own free lists, so
// its resident memory only grows; this hands them back before memory is measured. The
// compiler's headers do not all declare it, the runtime always has it.
extern "C" void __sanitizer_purge_allocator();
#endif

namespace {

using kov::stress::Figures;
using kov::stress::InFlight;
using kov::stress::Watchdog;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kVendor = 0x0547;
constexpr unsigned kOptionRaw = 0x04, kOptionBitDepth = 0x06, kOptionFramerate = 0x11;
constexpr uint8_t kTag = 0xC0;

// ---- Arguments ----

enum class Output { Mixed, Processed, Bits8, Bits16, Raw };

struct Options {
  double seconds = 60;
  uint64_t seed = 20261229;
  uint16_t camera = 0x115A;
  Output output = Output::Mixed;
  double warmUp = -1;  // seconds; negative: a fifth of the run, at most two minutes
  double every = 10;   // seconds between two report lines
  long gapMs = 10000;  // the longest wait for a frame allowed while streaming
  long hangMs = 60000;
  long growthMb = 64;  // resident memory allowed to grow after the warm-up
  const char* log = nullptr;
};

void Usage() {
  std::fprintf(stderr,
               "usage: kovalinder-soak [--seconds S] [--seed N] [--camera PID] [--output O] [--warm-up S]\n"
               "                       [--every S] [--gap-ms N] [--hang-ms N] [--growth-mb N] [--log FILE]\n"
               "  PID: a simulated camera's product id in hex (115a colour, 115c mono, ...)\n"
               "  O:   mixed (raw and processed, 8 and 16 bits; the default), processed (8 and 16 bits),\n"
               "       8 or 16 (processed at that width: rgb24 or rgb48, grey8 or grey16), raw\n");
}

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") return false;
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (a == "--seconds") {
      o.seconds = std::strtod(v, nullptr);
    } else if (a == "--seed") {
      o.seed = std::strtoull(v, nullptr, 0);
    } else if (a == "--camera") {
      o.camera = static_cast<uint16_t>(std::strtoul(v, nullptr, 16));
    } else if (a == "--output") {
      const std::string out = v;
      if (out == "mixed")
        o.output = Output::Mixed;
      else if (out == "processed")
        o.output = Output::Processed;
      else if (out == "8")
        o.output = Output::Bits8;
      else if (out == "16")
        o.output = Output::Bits16;
      else if (out == "raw")
        o.output = Output::Raw;
      else
        return false;
    } else if (a == "--warm-up") {
      o.warmUp = std::strtod(v, nullptr);
    } else if (a == "--every") {
      o.every = std::strtod(v, nullptr);
    } else if (a == "--gap-ms") {
      o.gapMs = std::strtol(v, nullptr, 0);
    } else if (a == "--hang-ms") {
      o.hangMs = std::strtol(v, nullptr, 0);
    } else if (a == "--growth-mb") {
      o.growthMb = std::strtol(v, nullptr, 0);
    } else if (a == "--log") {
      o.log = v;
    } else {
      return false;
    }
  }
  if (o.seconds <= 0 || o.every <= 0 || o.camera == 0) return false;
  if (o.warmUp < 0) o.warmUp = std::min(120.0, o.seconds / 5);
  return true;
}

// ---- What a crash leaves behind ----

// Read by the crash report, which may run on any thread: plain atomics of string
// literals and numbers only.
std::atomic<const char*> lastCall{"nothing yet"};
std::atomic<const char*> lastChange{"none yet"};
std::atomic<uint64_t> changeCount{0};
uint64_t crashSeed = 0;
Clock::time_point begun;

void Put(const char* text) {
  const ssize_t n = write(STDERR_FILENO, text, std::strlen(text));
  (void)n;
}

void PutNumber(uint64_t n) {
  char digits[24];
  size_t i = sizeof digits;
  digits[--i] = '\0';
  do {
    digits[--i] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n && i > 0);
  Put(digits + i);
}

std::atomic<bool> reported{false};

void ReportCrash(const char* what) {
  if (reported.exchange(true)) return;
  Put("soak: ");
  Put(what);
  Put(" after ");
  PutNumber(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begun).count()));
  Put(" s, seed ");
  PutNumber(crashSeed);
  Put("; last call: ");
  Put(lastCall.load());
  Put("; last change (number ");
  PutNumber(changeCount.load());
  Put("): ");
  Put(lastChange.load());
  Put("\n");
}

void OnFatalSignal(int signal) {
  ReportCrash(signal == SIGSEGV ? "SIGSEGV" : signal == SIGBUS ? "SIGBUS" : signal == SIGABRT ? "SIGABRT" : "signal");
  ::signal(signal, SIG_DFL);
  raise(signal);
}

void WatchForCrashes() {
#ifdef SOAK_SANITIZED
  // The sanitizer reports the fault itself, then this (an undefined-behaviour report
  // ends without it unless UBSAN_OPTIONS has abort_on_error=1).
  __sanitizer_set_death_callback([] { ReportCrash("sanitizer report"); });
#endif
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
#ifdef SOAK_SANITIZED
    // The sanitizer's own report of these is the better one.
    if (s == SIGSEGV || s == SIGBUS) continue;
#endif
    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(s, &action, nullptr);
  }
}

// ---- Counts ----

// The library's event callback counts from its own thread.
struct Events {
  std::atomic<uint64_t> frontOverflows{0}, backOverflows{0}, streamErrors{0}, gone{0}, noFrame{0}, readFailures{0};
};

void OnEvent(unsigned event, void* ctx) {
  auto& e = *static_cast<Events*>(ctx);
  switch (event) {
    case KOVALINDER_EVENT_FRONT_OVERFLOW: ++e.frontOverflows; break;
    case KOVALINDER_EVENT_BACK_OVERFLOW: ++e.backOverflows; break;
    case KOVALINDER_EVENT_STREAM_ERROR: ++e.streamErrors; break;
    case KOVALINDER_EVENT_DEVICE_GONE: ++e.gone; break;
    case KOVALINDER_EVENT_NO_FRAME_TIMEOUT: ++e.noFrame; break;
    case KOVALINDER_EVENT_FRAME_READ_FAILURE: ++e.readFailures; break;
    default: break;
  }
}

class Faults {
 public:
  void add(const std::string& what) {
    ++count_;
    if (list_.size() < 20) list_.push_back(what);
  }
  size_t count() const { return count_; }
  const std::vector<std::string>& list() const { return list_; }

 private:
  size_t count_ = 0;
  std::vector<std::string> list_;
};

// ---- The run ----

struct Size {
  unsigned width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct Region {
  unsigned x, y, width, height;  // all 0: the whole frame
};
constexpr Region kRegions[] = {{0, 0, 1280, 960}, {160, 80, 640, 480}, {0, 0, 0, 0}, {800, 400, 1920, 1200}};

enum Change : unsigned {
  kBitDepth,
  kStill,
  kRegion,
  kStopStart,
  kFramerate,
  kPause,
  kAutoExposure,
  kHue,
  kGain,
  kTempTint,
  kExport,
  kRawOrProcessed,  // the mixed output only
  kChanges
};
constexpr const char* kChangeNames[kChanges] = {
    "bit depth",     "still", "region", "stop and start",       "frame-rate limit", "200 ms pause",
    "auto exposure", "hue",   "gain",   "temperature and tint", "settings export",  "raw or processed output"};

class Soak {
 public:
  explicit Soak(const Options& o) : o_(o), changes_(o.seed), pulls_(o.seed ^ 0x9E3779B97F4A7C15ull) {}

  int run();

 private:
  template <class Call>
  KovalinderStatus call(const char* name, Call&& body) {
    lastCall.store(name);
    InFlight in(slot_, name);
    return body();
  }

  bool plug();
  bool open(bool first);
  bool start();
  // The bits of a pull: the stream's own when raw, else 8 or 16 a sample as the output
  // says, or as the coin says where it leaves the choice.
  int pullBits(bool wideWhereFree) const;
  void pull();
  void change();
  void expect(const char* what, KovalinderStatus s, bool colourOnly = false);
  void checkFrame(const KovalinderFrameInfoV4& info, bool still, int bits);
  Size regionSize(const Region& r) const { return r.width ? Size{r.width, r.height} : full_; }
  Figures closedFigures(int threadsExpected);
  void report(bool last);
  double elapsed() const { return std::chrono::duration<double>(Clock::now() - begun).count(); }

  const Options o_;
  std::mt19937_64 changes_;  // the sequence of changes and their values: from the seed alone
  std::mt19937_64 pulls_;    // the width of each pull
  Watchdog watchdog_{"soak"};
  Watchdog::Slot* slot_ = watchdog_.slot("application thread");
  Events events_;
  Faults faults_;
  std::shared_ptr<kov::stress::PatternMiroA> painted_;  // null: the camera's own scene
  KovalinderHandle h_ = nullptr;
  std::vector<uint8_t> image_;
  std::filesystem::path exportDir_;

  bool mono_ = false;
  bool stillResolutions_ = false;
  Size full_;
  unsigned short gainMin_ = 100, gainMax_ = 100;
  bool deep_ = false;  // bit depth on
  bool raw_ = false;
  bool autoExposure_ = false;
  Size size_, previous_;  // the region in force; frames of the one before may still be queued
  bool sizeSeen_ = false;
  int64_t lastNumber_ = -1;

  uint64_t frames_ = 0, stills_ = 0, checked_ = 0, failedWaits_ = 0, timedOut_ = 0, changesMade_ = 0;
  Clock::time_point lastFrame_;
  double longestGap_ = 0;
};

bool Soak::plug() {
  kovsim::UnplugAll();
  const kovsim::Port port{.bus = 1, .path = {1}};
  if (kovsim::SimMiroA::IsMiroA(o_.camera)) {
    painted_ = std::make_shared<kov::stress::PatternMiroA>(kovsim::MakeDevice(kVendor, o_.camera)->identity(), kTag);
    return kovsim::Plug(painted_, port).has_value();
  }
  return kovsim::Plug(kVendor, o_.camera, port).has_value();
}

bool Soak::open(bool first) {
  KovalinderDeviceRecord cameras[KOVALINDER_MAX_DEVICES];
  if (Kovalinder_EnumWithName(cameras) == 0) return false;
  call("Kovalinder_Open", [&] {
    // Settings kept in the camera, as an application's ini file usually asks: every
    // stop saves them there, an export has something to write, and an open again
    // finds them.
    h_ = Kovalinder_Open((std::string(cameras[0].id) + ";eeprom=0").c_str());
    return KovalinderStatus{0};
  });
  if (!h_) return false;
  if (!first) {
    // What the saved settings brought back.
    int raw = 0, deep = 0, ae = 0;
    unsigned x = 0, y = 0, w = 0, h = 0;
    expect("raw option read", Kovalinder_get_Option(h_, kOptionRaw, &raw));
    expect("bit depth read", Kovalinder_get_Option(h_, kOptionBitDepth, &deep));
    expect("auto exposure read", Kovalinder_get_AutoExpoEnable(h_, &ae));
    expect("region read", Kovalinder_get_Roi(h_, &x, &y, &w, &h));
    raw_ = raw != 0;
    deep_ = deep != 0;
    autoExposure_ = ae != 0;
    size_ = previous_ = regionSize({x, y, w, h});
    sizeSeen_ = false;
    return true;
  }
  mono_ = std::strstr(cameras[0].displayname, "Mono") != nullptr;
  stillResolutions_ = Kovalinder_get_StillResolutionNumber(h_) > 0;
  int w = 0, h = 0;
  Kovalinder_get_Size(h_, &w, &h);
  full_ = {static_cast<unsigned>(w), static_cast<unsigned>(h)};
  unsigned short def = 0;
  Kovalinder_get_ExpoAGainRange(h_, &gainMin_, &gainMax_, &def);
  image_.assign(size_t{full_.width} * full_.height * 6, 0);  // a whole frame of 48-bit RGB

  // Corrections learnt from earlier frames would change the painted samples.
  for (const char* correction : {"FFCEnable", "DFCEnable", "FPNCEnable"}) Kovalinder_put_Int(h_, correction, 0);
  expect("auto exposure off", Kovalinder_put_AutoExpoEnable(h_, 0));
  expect("exposure 20 ms", Kovalinder_put_ExpoTime(h_, 20000));
  raw_ = o_.output == Output::Raw;
  expect("raw or processed output", Kovalinder_put_Option(h_, kOptionRaw, raw_ ? 1 : 0));
  expect("region", Kovalinder_put_Roi(h_, 0, 0, 1280, 960));
  size_ = previous_ = regionSize(kRegions[0]);
  return true;
}

bool Soak::start() {
  const KovalinderStatus s = call("Kovalinder_StartPullModeWithCallback",
                                  [&] { return Kovalinder_StartPullModeWithCallback(h_, &OnEvent, &events_); });
  expect("start", s);
  lastFrame_ = Clock::now();
  return KOVALINDER_SUCCEEDED(s);
}

void Soak::expect(const char* what, KovalinderStatus s, bool colourOnly) {
  if (KOVALINDER_SUCCEEDED(s)) return;
  if (colourOnly && mono_ && s == KOVALINDER_E_NOTIMPL) return;
  char status[16];
  std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(s));
  faults_.add(std::string(what) + " answered " + status + " at " + std::to_string(static_cast<int>(elapsed())) + " s");
}

void Soak::checkFrame(const KovalinderFrameInfoV4& info, bool still, int bits) {
  const Size got{info.width, info.height};
  const std::string where = std::string(still ? "still" : "frame") + " at " +
                            std::to_string(static_cast<int>(elapsed())) + " s, after change " +
                            std::to_string(changesMade_) + " (" + lastChange.load() + "): ";
  // A still comes from the video stream, so it has the frame's size.
  if (got == size_) {
    sizeSeen_ = true;
  } else if (sizeSeen_ || !(got == previous_)) {
    faults_.add(where + std::to_string(got.width) + " x " + std::to_string(got.height) + " where " +
                std::to_string(size_.width) + " x " + std::to_string(size_.height) + " is in force");
    return;
  }
  // A camera without still resolutions serves its stills from the video stream, and
  // says so.
  if (((info.flag & KOVALINDER_FRAMEINFO_FLAG_STILL) != 0) != (still && !stillResolutions_))
    faults_.add(where + (still ? "a still without" : "a video frame with") + " the still flag");
  // Raw samples are the camera's own bytes: the pattern must be whole, and a video
  // frame newer than the last.
  if (!painted_ || !raw_ || bits != 0) return;
  const auto d = kov::stress::Decode(image_.data(), size_t{got.width} * got.height * (deep_ ? 2 : 1), kTag);
  if (!d.ok) {
    faults_.add(where + d.fault);
    return;
  }
  ++checked_;
  if (still) return;
  if (int64_t{d.number} <= lastNumber_)
    faults_.add(where + "frame " + std::to_string(d.number) + " after frame " + std::to_string(lastNumber_));
  lastNumber_ = d.number;
}

int Soak::pullBits(bool wideWhereFree) const {
  if (raw_) return 0;
  const bool free = o_.output == Output::Mixed || o_.output == Output::Processed;
  const bool wide = o_.output == Output::Bits16 || (free && wideWhereFree);
  return mono_ ? (wide ? 16 : 8) : (wide ? 48 : 24);
}

void Soak::pull() {
  // A processed pull takes 8 or 16 bits a sample (RGB or grey), at random in the mixed
  // and processed outputs; a raw pull takes the stream's own format.
  const int bits = pullBits(pulls_() % 2 == 1);
  KovalinderFrameInfoV4 info{};
  const KovalinderStatus s = call("Kovalinder_WaitImageV4",
                                  [&] { return Kovalinder_WaitImageV4(h_, 2000, image_.data(), 0, bits, 0, &info); });
  const auto now = Clock::now();
  if (s == 0) {
    ++frames_;
    longestGap_ = std::max(longestGap_, std::chrono::duration<double>(now - lastFrame_).count());
    lastFrame_ = now;
    checkFrame(info, false, bits);
    return;
  }
  if (s == KOVALINDER_E_TIMEOUT)
    ++timedOut_;
  else
    ++failedWaits_;
  const double gap = std::chrono::duration<double>(now - lastFrame_).count();
  if (gap * 1000 > o_.gapMs) {
    faults_.add("no frame for " + std::to_string(static_cast<int>(gap)) + " s at " +
                std::to_string(static_cast<int>(elapsed())) + " s, after change " + std::to_string(changesMade_) +
                " (" + lastChange.load() + ")");
    lastFrame_ = now;  // one fault per gap
  }
}

void Soak::change() {
  const unsigned kinds = o_.output == Output::Mixed ? kChanges : kRawOrProcessed;
  const auto kind = static_cast<Change>(changes_() % kinds);
  const unsigned value = static_cast<unsigned>(changes_() >> 32);  // drawn for every change alike
  lastChange.store(kChangeNames[kind]);
  ++changesMade_;
  changeCount.store(changesMade_);
  switch (kind) {
    case kBitDepth: {
      const KovalinderStatus s = call("Kovalinder_put_Option(bit depth)",
                                      [&] { return Kovalinder_put_Option(h_, kOptionBitDepth, deep_ ? 0 : 1); });
      expect("bit depth", s);
      if (KOVALINDER_SUCCEEDED(s)) deep_ = !deep_;
      break;
    }
    case kStill: {
      const KovalinderStatus s = call("Kovalinder_Snap", [&] { return Kovalinder_Snap(h_, 0); });
      expect("still", s);
      if (!KOVALINDER_SUCCEEDED(s)) break;
      const int bits = pullBits(value % 2 == 1);
      KovalinderFrameInfoV4 info{};
      const KovalinderStatus got = call("Kovalinder_WaitImageV4(still)", [&] {
        // With auto exposure on, a frame may take a while: a still as long as a gap may.
        return Kovalinder_WaitImageV4(h_, static_cast<unsigned>(o_.gapMs), image_.data(), 1, bits, 0, &info);
      });
      expect("still pull", got);
      if (got == 0) {
        ++stills_;
        checkFrame(info, true, bits);
      }
      break;
    }
    case kRegion: {
      const Region& r = kRegions[value % std::size(kRegions)];
      const Size want = regionSize(r);
      if (r.x + want.width > full_.width || r.y + want.height > full_.height) break;  // a smaller sensor
      const KovalinderStatus s =
          call("Kovalinder_put_Roi", [&] { return Kovalinder_put_Roi(h_, r.x, r.y, r.width, r.height); });
      expect("region", s);
      if (KOVALINDER_SUCCEEDED(s) && !(want == size_)) {
        previous_ = size_;
        size_ = want;
        sizeSeen_ = false;
      }
      break;
    }
    case kStopStart:
      expect("stop", call("Kovalinder_Stop", [&] { return Kovalinder_Stop(h_); }));
      start();
      break;
    case kFramerate:
      // 0 lifts the limit; else at most that many frames a second, up to 63.
      expect("frame-rate limit", call("Kovalinder_put_Option(frame rate)", [&] {
               return Kovalinder_put_Option(h_, kOptionFramerate,
                                            value % 3 == 0 ? 0 : 5 + static_cast<int>(value % 59));
             }));
      break;
    case kPause:
      expect("pause", call("Kovalinder_Pause(1)", [&] { return Kovalinder_Pause(h_, 1); }));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      expect("resume", call("Kovalinder_Pause(0)", [&] { return Kovalinder_Pause(h_, 0); }));
      lastFrame_ = Clock::now();
      break;
    case kAutoExposure: {
      const KovalinderStatus s = call("Kovalinder_put_AutoExpoEnable",
                                      [&] { return Kovalinder_put_AutoExpoEnable(h_, autoExposure_ ? 0 : 1); });
      expect("auto exposure", s);
      if (KOVALINDER_SUCCEEDED(s)) autoExposure_ = !autoExposure_;
      break;
    }
    case kHue:
      expect("hue",
             call("Kovalinder_put_Hue", [&] { return Kovalinder_put_Hue(h_, static_cast<int>(value % 361) - 180); }),
             true);
      break;
    case kGain: {
      const auto gain = static_cast<unsigned short>(gainMin_ + value % (gainMax_ - gainMin_ + 1u));
      expect("gain", call("Kovalinder_put_ExpoAGain", [&] { return Kovalinder_put_ExpoAGain(h_, gain); }));
      break;
    }
    case kTempTint:
      expect("temperature and tint",
             call("Kovalinder_put_TempTint",
                  [&] {
                    return Kovalinder_put_TempTint(h_, 2000 + static_cast<int>(value % 13001),
                                                   200 + static_cast<int>((value >> 14) % 2301));
                  }),
             true);
      break;
    case kExport: {
      const auto path = exportDir_ / (value % 2 ? "settings.ini" : "settings.json");
      expect("settings export", call("Kovalinder_export_Cfg", [&] { return Kovalinder_export_Cfg(h_, path.c_str()); }));
      break;
    }
    case kRawOrProcessed: {
      // The output is chosen while stopped.
      expect("stop", call("Kovalinder_Stop", [&] { return Kovalinder_Stop(h_); }));
      const KovalinderStatus s =
          call("Kovalinder_put_Option(raw)", [&] { return Kovalinder_put_Option(h_, kOptionRaw, raw_ ? 0 : 1); });
      expect("raw or processed output", s);
      if (KOVALINDER_SUCCEEDED(s)) raw_ = !raw_;
      start();
      break;
    }
    case kChanges: break;
  }
  lastCall.store("between calls");
}

Figures Soak::closedFigures(int threadsExpected) {
  call("Kovalinder_Close", [&] {
    Kovalinder_Close(h_);
    return KovalinderStatus{0};
  });
  h_ = nullptr;
  // A stream's threads may still be on their way out: a moment for them after the
  // warm-up, and at the end until no more are left than then.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
#ifdef SOAK_SANITIZED
  __sanitizer_purge_allocator();
#endif
  Figures f = kov::stress::Measure();
  for (int i = 0; i < 50 && threadsExpected >= 0 && f.threads > threadsExpected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    f = kov::stress::Measure();
  }
  return f;
}

void Soak::report(bool last) {
  const Figures f = kov::stress::Measure();
  std::printf(
      "soak: %s%.0f s, frames %llu (stills %llu, %llu raw checked whole), misses %llu (%llu waits failed, %llu "
      "timed out, %llu front and %llu back overflows), changes %llu, resident %ld kB, threads %d, descriptors %d\n",
      last ? "end, " : "", elapsed(), static_cast<unsigned long long>(frames_),
      static_cast<unsigned long long>(stills_), static_cast<unsigned long long>(checked_),
      static_cast<unsigned long long>(failedWaits_ + timedOut_ + events_.frontOverflows + events_.backOverflows),
      static_cast<unsigned long long>(failedWaits_), static_cast<unsigned long long>(timedOut_),
      static_cast<unsigned long long>(events_.frontOverflows.load()),
      static_cast<unsigned long long>(events_.backOverflows.load()), static_cast<unsigned long long>(changesMade_),
      f.rssKb, f.threads, f.descriptors);
}

int Soak::run() {
  std::printf("soak: seed %llu, %.0f s (warm-up %.0f s), camera 0547:%04x, output %s, %s\n",
              static_cast<unsigned long long>(o_.seed), o_.seconds, o_.warmUp, o_.camera,
              o_.output == Output::Mixed       ? "mixed"
              : o_.output == Output::Processed ? "processed"
              : o_.output == Output::Bits8     ? "8 bits"
              : o_.output == Output::Bits16    ? "16 bits"
                                               : "raw",
              std::getenv("KOVALINDER_SIM_PACE") && std::strcmp(std::getenv("KOVALINDER_SIM_PACE"), "0") == 0
                  ? "frames as fast as they are read"
                  : "frames at the camera's pace");
  std::error_code error;
  exportDir_ = std::filesystem::temp_directory_path(error) / ("kovalinder-soak-" + std::to_string(getpid()));
  std::filesystem::create_directories(exportDir_, error);
  if (!plug() || !open(true)) {
    std::printf("soak: FAILED: camera 0547:%04x could not be plugged and opened\n", o_.camera);
    return 2;
  }

  // The watchdog looks on its own thread.
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (watchdog_.check(o_.seed, o_.hangMs)) {
        ReportCrash("hang");
        std::abort();
      }
    }
  });

  const auto end = begun + std::chrono::duration<double>(o_.seconds);
  const auto warmUpEnd = begun + std::chrono::duration<double>(o_.warmUp);
  auto nextReport = begun + std::chrono::duration<double>(o_.every);
  auto nextChange = Clock::now();
  const auto draw = [&] { return std::chrono::milliseconds(300 + changes_() % 1701); };
  nextChange += draw();
  bool warm = false;
  Figures before;
  start();
  while (Clock::now() < end) {
    if (!warm && Clock::now() >= warmUpEnd) {
      before = closedFigures(-1);
      warm = true;
      if (!open(false)) {
        faults_.add("the camera did not open again after the warm-up");
        break;
      }
      start();
    }
    if (Clock::now() >= nextChange) {
      change();
      nextChange = Clock::now() + draw();
    }
    if (Clock::now() >= nextReport) {
      report(false);
      nextReport += std::chrono::duration<double>(o_.every);
    }
    pull();
  }
  report(true);
  const Figures after = h_ ? closedFigures(warm ? before.threads : -1) : Figures{};
  done.store(true);
  watcher.join();
  std::filesystem::remove_all(exportDir_, error);

  std::printf(
      "soak: longest wait for a frame %.1f s; events: %llu stream errors, %llu no-frame time-outs, %llu read "
      "failures, %llu device gone\n",
      longestGap_, static_cast<unsigned long long>(events_.streamErrors.load()),
      static_cast<unsigned long long>(events_.noFrame.load()),
      static_cast<unsigned long long>(events_.readFailures.load()),
      static_cast<unsigned long long>(events_.gone.load()));
  if (warm)
    std::printf(
        "soak: closed after the warm-up and at the end: resident %ld -> %ld kB, threads %d -> %d, descriptors %d "
        "-> %d\n",
        before.rssKb, after.rssKb, before.threads, after.threads, before.descriptors, after.descriptors);

  // The judgement.
  if (frames_ == 0) faults_.add("no frame came");
  // (A short mixed run may never draw the raw output.)
  if (painted_ && o_.output == Output::Raw && checked_ == 0)
    faults_.add("no raw frame was checked against its pattern");
  if (events_.streamErrors || events_.gone) faults_.add("the stream ended on an error");
  if (warm) {
    if (after.threads > before.threads)
      faults_.add("threads grew from " + std::to_string(before.threads) + " to " + std::to_string(after.threads));
    if (after.descriptors > before.descriptors)
      faults_.add("descriptors grew from " + std::to_string(before.descriptors) + " to " +
                  std::to_string(after.descriptors));
    if (after.rssKb > before.rssKb + o_.growthMb * 1024)
      faults_.add("resident memory grew from " + std::to_string(before.rssKb) + " to " + std::to_string(after.rssKb) +
                  " kB (allowed: " + std::to_string(o_.growthMb) + " MB)");
  }
  for (const auto& f : faults_.list()) std::printf("soak: fault: %s\n", f.c_str());
  if (faults_.count()) {
    std::printf("soak: FAILED, %zu faults, seed %llu\n", faults_.count(), static_cast<unsigned long long>(o_.seed));
    return 1;
  }
  std::printf("soak: passed\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) {
    Usage();
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // the lines are there even if the run dies
  // Frame buffers of many sizes come and go; a fixed threshold maps the large ones, so
  // that resident memory shows what is really kept rather than the heap's holes.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  crashSeed = options.seed;
  begun = Clock::now();
  WatchForCrashes();
  if (options.log) {
    Kovalinder_log_File(options.log);
    Kovalinder_log_Level(KOVALINDER_LOG_DEBUG);
  }
  return Soak(options).run();
}
