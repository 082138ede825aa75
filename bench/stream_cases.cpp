// The cases of stream_bench. Each opens simulated cameras through the public header
// alone; the simulator hands out frames rendered beforehand, so that a frame costs
// it one copy. Ratios are taken within one run, against a peer timed in the same
// process: a memcpy, or OpenCV on one thread.
#include <kovsim/miroa.h>
#include <kovsim/sensor_camera.h>
#include <kovsim/sim.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "kovalinder.h"
#include "stream_bench.h"

namespace streambench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kVendor = 0x0547;
constexpr uint16_t kTavoEColour = 0x12B7;  // 6224 x 4168 colour, the frame of the ratios
constexpr unsigned kFullWidth = 6224, kFullHeight = 4168;
constexpr unsigned kOptionRaw = 0x04, kOptionBitDepth = 0x06, kOptionTriggerMode = 0x0B, kOptionMultiThread = 0x16;
constexpr unsigned kOptionFfc = 0x1B, kOptionDfc = 0x1D;
constexpr unsigned kFrontQueue = 4, kBackQueue = 3;  // the default queue lengths
constexpr uint32_t kPrerendered = 4;
constexpr unsigned kExposure = 10000;  // microseconds, the cameras' default

// Every camera class by its first record's product id, with its largest resolution
// and that resolution's frame-rate figure.
struct CameraClass {
  const char* code;
  uint16_t productId;
  unsigned width, height, fps;
};
constexpr CameraClass kClasses[] = {
    {"TavoAM", 0x12CF, 8176, 5616, 8},    {"TavoAMV4", 0x143F, 4128, 2808, 32}, {"TavoAC", 0x11FD, 3704, 2778, 32},
    {"TavoACV2", 0x121A, 4128, 2808, 32}, {"TavoACV4", 0x1433, 4128, 2808, 32}, {"TavoBM", 0x106D, 4640, 3506, 19},
    {"TavoBMV3", 0x11F6, 4640, 3506, 19}, {"TavoBC", 0x106B, 4640, 3506, 19},   {"TavoBCV3", 0x11EA, 4640, 3506, 19},
    {"TavoDC", 0x1258, 5280, 3956, 18},   {"TavoDCV4", 0x1473, 5280, 3954, 5},  {"TavoEM", 0x12BF, 6224, 4168, 14},
    {"TavoEMV4", 0x1428, 6224, 4168, 14}, {"TavoEC", 0x12B7, 6224, 4168, 14},   {"TavoECV4", 0x13DA, 6224, 4168, 14},
    {"MiroAC", 0x115A, 3040, 2048, 59},   {"MiroACV2", 0x11CA, 3040, 2048, 59}, {"MiroAM", 0x115C, 3040, 2048, 59},
    {"MiroAMV2", 0x11CC, 3040, 2048, 59}, {"MiroBM", 0x10FF, 1920, 1080, 16},   {"SefaAC", 0x12E4, 6064, 4040, 15},
    {"SefaACV4", 0x15D1, 6064, 4040, 15},
};

// --- Clocks ---

double Seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
double ProcessCpu() { return Seconds(CLOCK_PROCESS_CPUTIME_ID); }
double ThreadCpu() { return Seconds(CLOCK_THREAD_CPUTIME_ID); }
double Now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

std::string Format(const char* format, double a, double b = 0, double c = 0, double d = 0) {
  char text[256];
  std::snprintf(text, sizeof text, format, a, b, c, d);
  return text;
}

// The median of the times of `runs` calls, in seconds of the calling thread's processor.
template <class F>
double MedianCpu(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const double t0 = ThreadCpu();
    f();
    times.push_back(ThreadCpu() - t0);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// A memcpy of `bytes` between buffers already touched.
double MemcpySeconds(size_t bytes) {
  std::vector<uint8_t> from(bytes, 1), to(bytes, 0);
  return MedianCpu(7, [&] {
    std::memcpy(to.data(), from.data(), bytes);
    asm volatile("" ::"r"(to.data()) : "memory");
  });
}

// --- The process ---

// Sets the simulator's knobs before the first camera is made.
void SimulatorSettings(bool paced, uint32_t prerendered) {
  setenv("KOVALINDER_SIM_PACE", paced ? "1" : "0", 1);
  setenv("KOVALINDER_SIM_PRERENDER", std::to_string(prerendered).c_str(), 1);
}

long StatusKilobytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  return -1;
}
// Starts the peak resident size afresh from the present one.
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// --- Cameras ---

struct Events {
  std::atomic<int> images{0};
  std::atomic<int> overflows{0};
  std::atomic<int> darkDone{0}, flatDone{0};
  static void Post(unsigned event, void* ctx) {
    auto* e = static_cast<Events*>(ctx);
    if (event == KOVALINDER_EVENT_IMAGE) ++e->images;
    if (event == KOVALINDER_EVENT_FRONT_OVERFLOW || event == KOVALINDER_EVENT_BACK_OVERFLOW) ++e->overflows;
    if (event == KOVALINDER_EVENT_DARK_FIELD_CHANGED) ++e->darkDone;
    if (event == KOVALINDER_EVENT_FLAT_FIELD_CHANGED) ++e->flatDone;
  }
};

// A simulated camera plugged at a port of bus 1 and opened through the header.
class Camera {
 public:
  Camera(uint16_t productId, uint8_t port) : device_(kovsim::MakeDevice(kVendor, productId)) {
    if (!kovsim::Plug(device_, kovsim::Port{1, {port}})) return;
    KovalinderDeviceRecord records[KOVALINDER_MAX_DEVICES];
    const unsigned n = Kovalinder_EnumV2(records);
    // Ports are numbered from 1 and the ids sort by port.
    if (n >= port) handle_ = Kovalinder_Open(records[port - 1].id);
  }
  ~Camera() {
    if (handle_) Kovalinder_Close(handle_);
  }
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  KovalinderHandle handle() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Frames the simulated camera has sent.
  uint32_t made() const {
    if (auto s = std::dynamic_pointer_cast<kovsim::SimSensorCamera>(device_)) return s->framesMade();
    if (auto m = std::dynamic_pointer_cast<kovsim::SimMiroA>(device_)) return m->framesMade();
    return 0;
  }
  // Frames come at this rate, on a steady cadence, whatever the registers say.
  void pace(double fps) {
    if (auto s = std::dynamic_pointer_cast<kovsim::SimSensorCamera>(device_)) s->setFramePeriod(1e6 / fps);
    if (auto m = std::dynamic_pointer_cast<kovsim::SimMiroA>(device_)) m->setFramePeriod(1e6 / fps);
  }
  void option(unsigned code, int value) { Kovalinder_put_Option(handle_, code, value); }
  int option(unsigned code) const {
    int value = -1;
    Kovalinder_get_Option(handle_, code, &value);
    return value;
  }
  bool startPull() {
    return KOVALINDER_SUCCEEDED(Kovalinder_StartPullModeWithCallback(handle_, Events::Post, &events));
  }

  Events events;

 private:
  std::shared_ptr<kovsim::SimDevice> device_;
  KovalinderHandle handle_ = nullptr;
};

// Frames pulled in a stretch of time, and what they cost.
struct Pulled {
  int frames = 0;
  int seqGaps = 0;
  double seconds = 0;  // wall time
  double cpu = 0;      // processor time of the whole process
  uint64_t allocations = 0;
  unsigned width = 0, height = 0;
};

class Puller {
 public:
  Puller(KovalinderHandle h, int bits, size_t bytes) : h_(h), bits_(bits), image_(bytes, 0) {}
  void attach(KovalinderHandle h) { h_ = h; }

  // Pulls `frames` frames, or for `seconds` when frames is 0. Gives up after `limit` s.
  Pulled run(int frames, double seconds, double limit = 120) {
    Pulled p;
    const double t0 = Now(), c0 = ProcessCpu();
    const uint64_t a0 = Allocations();
    while ((frames > 0 ? p.frames < frames : Now() - t0 < seconds) && Now() - t0 < limit) {
      KovalinderFrameInfoV4 info{};
      if (Kovalinder_WaitImageV4(h_, 2000, image_.data(), 0, bits_, 0, &info) != KOVALINDER_S_OK) continue;
      if (haveSeq_ && info.seq != lastSeq_ + 1) ++p.seqGaps;
      haveSeq_ = (info.flag & KOVALINDER_FRAMEINFO_FLAG_SEQ) != 0;
      lastSeq_ = info.seq;
      p.width = info.width, p.height = info.height;
      ++p.frames;
    }
    p.seconds = Now() - t0;
    p.cpu = ProcessCpu() - c0;
    p.allocations = Allocations() - a0;
    return p;
  }

 private:
  KovalinderHandle h_;
  int bits_;
  std::vector<uint8_t> image_;
  bool haveSeq_ = false;
  unsigned lastSeq_ = 0;
};

const Outcome kNoCamera{"", "no figure: the camera did not open or start", false};

// Frames come at the camera's pace, or as fast as they are read.
int WarmupFrames() { return int(kPrerendered) + 2; }

// --- Pace of every class ---

Outcome PacedClass(const Options& o, const std::string& code) {
  const CameraClass* k = nullptr;
  for (const CameraClass& c : kClasses)
    if (code == c.code) k = &c;
  if (!k) return {"", "unknown class", false};
  SimulatorSettings(true, o.brief ? 2 : kPrerendered);
  Camera cam(k->productId, 1);
  const std::string target = Format("%.0f fps at %.0fx%.0f, no frame dropped", k->fps, k->width, k->height);
  if (!cam) return {target, kNoCamera.measured, false};
  Kovalinder_put_eSize(cam.handle(), 0);
  cam.pace(k->fps);
  if (!cam.startPull()) return {target, kNoCamera.measured, false};
  Puller puller(cam.handle(), 24, size_t{k->width} * k->height * 4);
  puller.run(o.brief ? 3 : WarmupFrames(), 0);  // the frames rendered beforehand
  const int over0 = cam.events.overflows.load();
  const uint32_t made0 = cam.made();
  const Pulled p = puller.run(0, o.brief ? 1.5 : 10.0);
  const int made = int(cam.made() - made0);
  const int overflows = cam.events.overflows.load() - over0;
  // A sensor runs on whether the host reads or not: frames it would have sent in the
  // time but that never came out are dropped. One frame at each end may be in flight.
  const int due = int(p.seconds * k->fps);
  const int late = std::max(0, due - p.frames - 2);
  const int dropped = late + overflows + p.seqGaps;
  Kovalinder_Stop(cam.handle());
  return {target,
          Format("%.1f fps at %.0fx%.0f, %.0f dropped", p.frames / p.seconds, p.width, p.height, double(dropped)) +
              Format(" (%.0f sent)", made),
          p.frames > 0 && dropped == 0};
}

// --- Processor time per frame ---

// A frame of the 6224 x 4168 colour camera at its own pace, pulled; the process's
// processor time per frame against a memcpy of `copied` bytes.
Outcome CpuPerFrame(const Options& o, const std::string& kind) {
  const bool raw = kind == "raw16";
  SimulatorSettings(true, kPrerendered);
  Camera cam(kTavoEColour, 1);
  const size_t copied = raw ? size_t{kFullWidth} * kFullHeight * 2 : size_t{kFullWidth} * kFullHeight * 3;
  const std::string target = raw ? "<= 4.0 x memcpy of the frame" : "<= 4.0 x memcpy of the output";
  if (!cam) return {target, kNoCamera.measured, false};
  if (raw) {
    cam.option(kOptionBitDepth, 1);
    cam.option(kOptionRaw, 1);
  }
  if (!cam.startPull()) return {target, kNoCamera.measured, false};
  Puller puller(cam.handle(), raw ? 0 : 24, size_t{kFullWidth} * kFullHeight * 6);
  puller.run(WarmupFrames(), 0);
  const Pulled p = puller.run(o.brief ? 10 : 60, 0);
  Kovalinder_Stop(cam.handle());
  const double memcpy = MemcpySeconds(copied);
  const double perFrame = p.cpu / std::max(1, p.frames);
  const double ratio = perFrame / memcpy;
  return {target, Format("%.1f ms / %.1f ms memcpy = %.2f x", perFrame * 1e3, memcpy * 1e3, ratio), ratio <= 4.0};
}

// --- Frame body against OpenCV ---

// The pipeline thread's processor time of each pushed frame.
struct PushTimes {
  std::atomic<int> frames{0};
  double lastCpu = 0;
  double lastWall = 0;
  std::vector<double> cpu;   // per frame, from the second frame on
  std::vector<double> wall;  // between callbacks
  static void Data(const void*, const KovalinderFrameInfoV2*, int still, void* ctx) {
    if (still) return;
    auto* t = static_cast<PushTimes*>(ctx);
    const double c = ThreadCpu(), w = Now();
    if (t->frames.load() > 0) {
      t->cpu.push_back(c - t->lastCpu);
      t->wall.push_back(w - t->lastWall);
    }
    t->lastCpu = c;
    t->lastWall = w;
    ++t->frames;
  }
  void waitFor(int n, double limit = 120) const {
    const double t0 = Now();
    while (frames.load() < n && Now() - t0 < limit) std::this_thread::sleep_for(5ms);
  }
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The pipeline thread's median time per frame, its processor time at the camera's
// pace, or the wall time between frames when they come as fast as they are read.
struct BodyTimes {
  double cpu = 0, wall = 0;
  bool ok = false;
};
// Starts pushing frames with the settings of a case; false when the stream does not start.
bool StartPushed(Camera& cam, bool multithread, bool wide, PushTimes& times) {
  if (!cam) return false;
  cam.option(kOptionMultiThread, multithread ? 1 : 0);
  Kovalinder_put_AutoExpoEnable(cam.handle(), 0);
  Kovalinder_put_ExpoTime(cam.handle(), kExposure);
  if (wide) {
    cam.option(kOptionBitDepth, 1);
  } else {
    // White balance, saturation and gamma away from their neutral values.
    int gains[3] = {40, -20, 60};
    Kovalinder_put_WhiteBalanceGain(cam.handle(), gains);
    Kovalinder_put_Saturation(cam.handle(), 160);
    Kovalinder_put_Gamma(cam.handle(), 140);
  }
  if (!KOVALINDER_SUCCEEDED(
          Kovalinder_StartPushModeV3(cam.handle(), PushTimes::Data, &times, Events::Post, &cam.events)))
    return false;
  times.waitFor(WarmupFrames());
  return true;
}

// Learns the dark field at the shortest exposure, nearly black as a capped sensor's,
// and the flat field at the usual one, and switches both on. A few frames go by for
// each exposure to show. False when either was not learnt.
bool LearnDarkAndFlat(Camera& cam, PushTimes& times) {
  const double t0 = Now();
  Kovalinder_put_ExpoTime(cam.handle(), 100);
  times.waitFor(times.frames.load() + 6);
  Kovalinder_DfcOnce(cam.handle());
  while (cam.events.darkDone.load() == 0 && Now() - t0 < 60) std::this_thread::sleep_for(10ms);
  Kovalinder_put_ExpoTime(cam.handle(), kExposure);
  times.waitFor(times.frames.load() + 6);
  Kovalinder_FfcOnce(cam.handle());
  while (cam.events.flatDone.load() == 0 && Now() - t0 < 60) std::this_thread::sleep_for(10ms);
  cam.option(kOptionDfc, 1);
  cam.option(kOptionFfc, 1);
  return cam.events.darkDone.load() > 0 && cam.events.flatDone.load() > 0;
}

BodyTimes PushedBody(int frames, bool multithread, bool wide, Camera& cam) {
  BodyTimes out;
  PushTimes times;
  if (!StartPushed(cam, multithread, wide, times)) return out;
  const int start = times.frames.load();
  times.waitFor(start + frames);
  Kovalinder_Stop(cam.handle());
  std::vector<double> cpu(times.cpu.begin() + std::min<size_t>(times.cpu.size(), size_t(start)), times.cpu.end());
  std::vector<double> wall(times.wall.begin() + std::min<size_t>(times.wall.size(), size_t(start)), times.wall.end());
  out.cpu = Median(cpu);
  out.wall = Median(wall);
  out.ok = !cpu.empty() && out.cpu > 0;
  return out;
}

// OpenCV's chain for the same frame: white balance by a table, demosaic, the colour
// matrix of the saturation, gamma by a table.
double OpenCvChain() {
  cv::setNumThreads(1);
  const std::vector<uint8_t> raw = [] {
    std::vector<uint8_t> v(size_t{kFullWidth} * kFullHeight);
    uint32_t x = 1;
    for (auto& s : v) s = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    return v;
  }();
  cv::Mat mosaic(kFullHeight, kFullWidth, CV_8UC1, const_cast<uint8_t*>(raw.data()));
  cv::Mat balanced, rgb, saturated, out;
  cv::Mat table1(1, 256, CV_8UC1), table3(1, 256, CV_8UC3);
  for (int i = 0; i < 256; ++i) {
    table1.at<uint8_t>(i) = cv::saturate_cast<uint8_t>(i * 1.2);
    table3.at<cv::Vec3b>(i) = cv::Vec3b::all(cv::saturate_cast<uint8_t>(255 * std::pow(i / 255.0, 1 / 1.4)));
  }
  const float s = 1.25f;
  const cv::Matx33f saturation((1 + 2 * s) / 3, (1 - s) / 3, (1 - s) / 3, (1 - s) / 3, (1 + 2 * s) / 3, (1 - s) / 3,
                               (1 - s) / 3, (1 - s) / 3, (1 + 2 * s) / 3);
  return MedianCpu(5, [&] {
    cv::LUT(mosaic, table1, balanced);
    cv::cvtColor(balanced, rgb, cv::COLOR_BayerRG2RGB);
    cv::transform(rgb, saturated, saturation);
    cv::LUT(saturated, table3, out);
  });
}

Outcome BodyOneThread(const Options& o, const std::string&) {
  SimulatorSettings(true, kPrerendered);
  Camera cam(kTavoEColour, 1);
  const BodyTimes ours = PushedBody(o.brief ? 8 : 40, false, false, cam);
  const double peer = OpenCvChain();
  const std::string target = "<= 1.0 x OpenCV LUT, cvtColor, transform, LUT";
  if (!ours.ok) return {target, kNoCamera.measured, false};
  const double ratio = ours.cpu / peer;
  return {target, Format("%.1f ms / %.1f ms OpenCV = %.2f x", ours.cpu * 1e3, peer * 1e3, ratio), ratio <= 1.0};
}

Outcome BodyStripes(const Options& o, const std::string&) {
  // Frames as fast as they are read: the pipeline thread sets the pace.
  SimulatorSettings(false, kPrerendered);
  BodyTimes one, many;
  {
    Camera cam(kTavoEColour, 1);
    one = PushedBody(o.brief ? 8 : 40, false, false, cam);
  }
  kovsim::UnplugAll();
  {
    Camera cam(kTavoEColour, 1);
    many = PushedBody(o.brief ? 8 : 40, true, false, cam);
  }
  const std::string target = "<= 0.6 x the single-threaded chain";
  if (!one.ok || !many.ok) return {target, kNoCamera.measured, false};
  const double ratio = many.wall / one.wall;
  return {target,
          Format("%.1f ms / %.1f ms a frame = %.2f x (%.0f processors)", many.wall * 1e3, one.wall * 1e3, ratio,
                 double(std::thread::hardware_concurrency())),
          ratio <= 0.6};
}

// OpenCV's subtract and multiply over a 16-bit frame, on the calling thread.
class OpenCvDarkFlat {
 public:
  OpenCvDarkFlat()
      : raw_(kFullHeight, kFullWidth, CV_16UC1),
        dark_(kFullHeight, kFullWidth, CV_16UC1),
        flat_(kFullHeight, kFullWidth, CV_16UC1) {
    cv::setNumThreads(1);
    cv::randu(raw_, 0, 4096);
    cv::randu(dark_, 0, 64);
    cv::randu(flat_, 900, 1100);
    run();  // the output is made and touched
  }
  // The processor time of one run, in seconds.
  double run() {
    const double t0 = ThreadCpu();
    cv::subtract(raw_, dark_, out_);
    cv::multiply(out_, flat_, out_, 1.0 / 1024);
    return ThreadCpu() - t0;
  }

 private:
  cv::Mat raw_, dark_, flat_, out_;
};

// A scene of one grey, tiled: the dark frame learnt from it has no hot pixels, as a
// real dark frame has next to none (a star field would make every star one).
std::string GreyScene() {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("stream_bench_grey_" + std::to_string(getpid()) + ".ppm")).string();
  std::ofstream out(path, std::ios::binary);
  out << "P6\n16 16\n255\n" << std::string(16 * 16 * 3, char(96));
  return path;
}

// The corrections run on the pipeline thread. One stream, with the dark and flat
// field learnt, is switched between corrected and plain a few frames at a time, in
// turns, while this thread runs OpenCV's pair over and over; so every side is timed
// in the same stretches of the same run, under the same load, and each figure is a
// median of many. Ours is the pipeline thread's median time per corrected frame less
// its median per plain frame.
Outcome DarkFlat(const Options& o, const std::string&) {
  const std::string target = "<= 1.0 x OpenCV subtract + multiply";
  SimulatorSettings(true, kPrerendered);
  const std::string scene = GreyScene();
  setenv("KOVALINDER_SIM_SCENE", scene.c_str(), 1);
  OpenCvDarkFlat peer;
  Camera cam(kTavoEColour, 1);
  PushTimes times;
  const bool started = StartPushed(cam, false, true, times);
  std::filesystem::remove(scene);
  if (!started) return {target, kNoCamera.measured, false};
  if (!LearnDarkAndFlat(cam, times)) {
    Kovalinder_Stop(cam.handle());
    return {target, "no figure: the dark or the flat field was not learnt", false};
  }
  // A frame already on its way when the switch is made may have either setting.
  constexpr int kSettle = 2;
  const int rounds = o.brief ? 4 : 16, perTurn = o.brief ? 2 : 4;
  struct Turn {
    int first, end;  // frame numbers
    bool corrected;
  };
  std::vector<Turn> turns;
  std::vector<double> peerTimes;
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 2; ++k) {
      const bool on = (k == 0) == (r % 2 == 0);  // which goes first alternates
      cam.option(kOptionDfc, on ? 1 : 0);
      cam.option(kOptionFfc, on ? 1 : 0);
      const int first = times.frames.load() + kSettle;
      const double t0 = Now();
      while (times.frames.load() < first + perTurn && Now() - t0 < 60) peerTimes.push_back(peer.run());
      turns.push_back({first, first + perTurn, on});
    }
  }
  Kovalinder_Stop(cam.handle());
  // times.cpu[i] is the time of frame i + 1 (the first frame has none).
  std::vector<double> corrected, plain;
  for (const Turn& t : turns)
    for (int f = t.first; f < t.end; ++f)
      if (f >= 1 && size_t(f - 1) < times.cpu.size()) (t.corrected ? corrected : plain).push_back(times.cpu[f - 1]);
  if (corrected.empty() || plain.empty() || peerTimes.empty()) return {target, kNoCamera.measured, false};
  const double on = Median(corrected), off = Median(plain), theirs = Median(peerTimes);
  const double ours = std::max(0.0, on - off);
  const double ratio = ours / theirs;
  return {target,
          Format("%.1f ms (%.1f - %.1f) / %.1f ms OpenCV", ours * 1e3, on * 1e3, off * 1e3, theirs * 1e3) +
              Format(" = %.2f x, medians of %.0f, %.0f and %.0f", ratio, double(corrected.size()), double(plain.size()),
                     double(peerTimes.size())),
          ratio <= 1.0};
}

// --- Time per pixel ---

Outcome PerPixel(const Options& o, const std::string&) {
  SimulatorSettings(true, kPrerendered);
  struct Size {
    unsigned w, h;
  };
  const Size sizes[] = {{1632, 1224}, {3104, 2084}, {4400, 2948}, {kFullWidth, kFullHeight}};
  std::string measured;
  double lowest = 1e9, highest = 0;
  for (const Size& s : sizes) {
    kovsim::UnplugAll();
    Camera cam(kTavoEColour, 1);
    if (!cam) return {"", kNoCamera.measured, false};
    if (s.w != kFullWidth)
      Kovalinder_put_Roi(cam.handle(), (kFullWidth - s.w) / 2 & ~1u, (kFullHeight - s.h) / 2 & ~1u, s.w, s.h);
    if (!cam.startPull()) return {"", kNoCamera.measured, false};
    Puller puller(cam.handle(), 24, size_t{kFullWidth} * kFullHeight * 3);
    puller.run(WarmupFrames(), 0);
    const Pulled p = puller.run(o.brief ? 8 : 40, 0);
    Kovalinder_Stop(cam.handle());
    const double ns = p.cpu / std::max(1, p.frames) / (double(p.width) * p.height) * 1e9;
    lowest = std::min(lowest, ns);
    highest = std::max(highest, ns);
    measured += Format("%.1f:%.2f ", double(p.width) * p.height / 1e6, ns);
  }
  measured += Format("MP:ns/px, %.2f x", highest / lowest);
  return {"within 2 x from 2 to 26 MP", measured, highest / lowest <= 2.0};
}

// --- Allocations and memory ---

Outcome AllocationsPerFrame(const Options& o, const std::string&) {
  if (!AllocationsCounted()) return {"none", "no figure: allocations are not counted under a sanitizer", false};
  SimulatorSettings(true, kPrerendered);
  Camera cam(kTavoEColour, 1);
  if (!cam || !cam.startPull()) return {"none", kNoCamera.measured, false};
  Puller puller(cam.handle(), 24, size_t{kFullWidth} * kFullHeight * 3);
  puller.run(WarmupFrames() + 4, 0);
  SortAllocations(true);
  const uint64_t sim0 = SimulatorAllocations();
  const Pulled p = puller.run(o.brief ? 10 : 60, 0);
  const uint64_t simulator = SimulatorAllocations() - sim0;
  SortAllocations(false);
  Kovalinder_Stop(cam.handle());
  const uint64_t library = p.allocations - simulator;
  const int frames = std::max(1, p.frames);
  return {"none",
          Format("%.2f a frame (%.0f in %.0f frames; simulator %.0f a frame)", double(library) / frames,
                 double(library), frames, double(simulator) / frames),
          library == 0};
}

Outcome PeakMemory(const Options& o, const std::string&) {
  SimulatorSettings(true, kPrerendered);
  const size_t raw = size_t{kFullWidth} * kFullHeight, rgb = raw * 3;
  Puller pull(nullptr, 24, rgb);  // the application's buffer, touched before the baseline
  const long baseline = StatusKilobytes("VmRSS:");
  ResetPeakMemory();
  Camera cam(kTavoEColour, 1);
  if (!cam || !cam.startPull()) return {"", kNoCamera.measured, false};
  pull.attach(cam.handle());
  pull.run(WarmupFrames(), 0);
  pull.run(o.brief ? 10 : 60, 0);
  const long peak = StatusKilobytes("VmHWM:");
  Kovalinder_Stop(cam.handle());
  // The simulator's frames rendered beforehand live in this process too.
  const double simulator = double(kPrerendered) * double(raw);
  const double library = double(peak - baseline) * 1024 - simulator;
  const double queues = double(kFrontQueue * raw + kBackQueue * rgb);
  const double limit = 1.15 * queues + 32.0 * (1 << 20);
  return {
      "<= 1.15 x queue buffers + 32 MB",
      Format("%.0f MB of %.0f MB allowed (queues %.0f MB)", library / (1 << 20), limit / (1 << 20), queues / (1 << 20)),
      library <= limit};
}

// --- Waiting ---

Outcome Waiting(const Options& o, const std::string& kind) {
  SimulatorSettings(true, kPrerendered);
  Camera cam(kTavoEColour, 1);
  if (!cam) return {"< 1 % of one core", kNoCamera.measured, false};
  Kovalinder_put_AutoExpoEnable(cam.handle(), 0);
  if (kind == "trigger")
    cam.option(kOptionTriggerMode, 1);
  else
    Kovalinder_put_ExpoTime(cam.handle(), 60'000'000);
  if (!cam.startPull()) return {"< 1 % of one core", kNoCamera.measured, false};
  std::this_thread::sleep_for(1s);
  const double c0 = ProcessCpu(), t0 = Now();
  std::this_thread::sleep_for(o.brief ? 2s : 8s);
  const double share = (ProcessCpu() - c0) / (Now() - t0) * 100;
  const int images = cam.events.images.load();
  Kovalinder_Stop(cam.handle());
  return {"< 1 % of one core", Format("%.2f %% of one core, %.0f frames meanwhile", share, images), share < 1.0};
}

// --- Two cameras ---

Outcome TwoCameras(const Options& o, const std::string&) {
  SimulatorSettings(false, kPrerendered);
  const size_t bytes = size_t{kFullWidth} * kFullHeight * 3;
  const int frames = o.brief ? 8 : 40;
  double alone = 0;
  {
    Camera cam(kTavoEColour, 1);
    if (!cam || !cam.startPull()) return {"", kNoCamera.measured, false};
    Puller p(cam.handle(), 24, bytes);
    p.run(WarmupFrames(), 0);
    const Pulled r = p.run(frames, 0);
    alone = r.frames / r.seconds;
    Kovalinder_Stop(cam.handle());
  }
  kovsim::UnplugAll();
  Camera a(kTavoEColour, 1);
  Camera b(kTavoEColour, 2);
  if (!a || !b || !a.startPull() || !b.startPull()) return {"", kNoCamera.measured, false};
  double rates[2] = {0, 0};
  std::thread other([&] {
    Puller p(b.handle(), 24, bytes);
    p.run(WarmupFrames(), 0);
    const Pulled r = p.run(frames, 0);
    rates[1] = r.frames / r.seconds;
  });
  Puller p(a.handle(), 24, bytes);
  p.run(WarmupFrames(), 0);
  const Pulled r = p.run(frames, 0);
  rates[0] = r.frames / r.seconds;
  other.join();
  Kovalinder_Stop(a.handle());
  Kovalinder_Stop(b.handle());
  const double worst = std::min(rates[0], rates[1]) / alone;
  return {"each >= 0.8 x its rate alone",
          Format("%.1f and %.1f fps, alone %.1f fps: %.2f x", rates[0], rates[1], alone, worst), worst >= 0.8};
}

}  // namespace

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const CameraClass& c : kClasses) cases.push_back({std::string("paced ") + c.code, PacedClass, c.code});
  cases.push_back({"cpu per frame, RAW8 to rgb24", CpuPerFrame, "rgb24"});
  cases.push_back({"cpu per frame, raw 16-bit", CpuPerFrame, "raw16"});
  cases.push_back({"frame body 8-bit, one thread", BodyOneThread, ""});
  cases.push_back({"frame body, stripe workers", BodyStripes, ""});
  cases.push_back({"dark and flat, 16-bit", DarkFlat, ""});
  cases.push_back({"time per pixel, 2 to 26 MP", PerPixel, ""});
  cases.push_back({"allocations per frame", AllocationsPerFrame, ""});
  cases.push_back({"peak memory", PeakMemory, ""});
  cases.push_back({"waiting in a long exposure", Waiting, "exposure"});
  cases.push_back({"waiting for a trigger", Waiting, "trigger"});
  cases.push_back({"two cameras at once", TwoCameras, ""});
  return cases;
}

}  // namespace streambench
