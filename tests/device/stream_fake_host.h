// A camera for the stream's tests: it delivers patterned frames (every byte of frame n
// is a function of n and its offset, so a torn, mixed or repeated frame shows), and it
// fails, stalls, unplugs or reads too much on demand.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "device/stream.h"
#include "device/stream_convert.h"
#include "device/stream_host.h"

namespace kov::device::testing {

inline uint8_t PatternByte(uint32_t seq, size_t offset) { return static_cast<uint8_t>(seq * 31 + offset * 7); }

// Whether `data` is the whole of frame `seq` (width x height gray samples in rows of `pitch`).
inline bool IsFrame(const uint8_t* data, uint32_t seq, uint32_t width, uint32_t height, size_t pitch) {
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      if (data[y * pitch + x] != PatternByte(seq, static_cast<size_t>(y) * width + x)) return false;
    }
  }
  return true;
}

class FakeHost : public StreamHost {
 public:
  FakeHost() {
    setup.width = 16;
    setup.height = 8;
    setup.pixelFormat = 0;  // 8-bit samples
    setup.outputMode = 3;   // gray8
    setup.frontBytes = 16 * 8 + 64;
    setup.backBytes = Stride(16, 8) * 16;  // room for both orientations
    setup.pushBytes = setup.backBytes;
    setup.stillBytes = setup.backBytes;
    setup.stillFrontBytes = setup.frontBytes;
    setup.stillCount = 2;
    setup.stillSwitch = true;
  }

  StreamSetup setup;

  // ---- Knobs ----
  std::atomic<int> failAfter{-1};  // after this many frames, the next read answers `failResult`
  std::atomic<int> failResult{-1};
  std::atomic<bool> unplugMidFrame{false};  // the failing read writes half a frame first
  std::atomic<bool> stall{false};           // reads wait until released or cancelled
  std::atomic<int> overrunAt{-1};           // this frame needs more bytes than the front holds
  std::atomic<int> startResult{0};
  std::atomic<int> frameDelayMicros{300};
  std::atomic<bool> slowProcessing{false};  // processing waits for an interrupt (or 1 s)

  // ---- Records ----
  std::atomic<uint32_t> seq{0};
  std::atomic<int> starts{0}, stops{0}, saves{0}, pauses{0}, flushes{0};
  std::atomic<int> stillEnters{0}, stillLeaves{0}, stillGrabs{0};
  std::atomic<uint8_t> currentResolution{0};
  std::atomic<int> rawCallbacks{0};
  std::atomic<bool> interrupted{false};
  std::atomic<bool> inSlowProcessing{false};
  std::atomic<int> triggers{0};
  std::atomic<int> grabsEntered{0};  // reads begun, stalled or not
  std::atomic<bool> stalled{false};  // a read waits in the stall: no frame is in flight

  void pushEventPacket(std::vector<uint8_t> packet) {
    {
      std::lock_guard lock(mutex_);
      packets_.push_back(std::move(packet));
    }
    cv_.notify_all();
  }

  // ---- StreamHost ----
  Status startCamera() override {
    ++starts;
    return startResult.load();
  }
  Status writePendingRegion() override { return kOk; }
  StreamSetup describeStream() override { return setup; }
  void resetPipe() override {}
  void stopCamera(bool closing) override {
    ++stops;
    if (closing) ++saves;
  }
  void saveSettings() override { ++saves; }

  GrabResult grabFrame(pipeline::FrontBuffer& front, const std::atomic<bool>* running) override {
    const auto stillRunning = [running] { return running == nullptr || running->load(); };
    ++grabsEntered;
    while (stall.load() && stillRunning()) {
      stalled = true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stalled = false;
    if (!stillRunning()) return {0, 0};
    std::this_thread::sleep_for(std::chrono::microseconds(frameDelayMicros.load()));
    const uint32_t n = seq.load() + 1;
    const size_t bytes = static_cast<size_t>(setup.width) * setup.height;
    const int fail = failAfter.load();
    if (fail >= 0 && static_cast<int>(n) > fail) {
      if (unplugMidFrame.load()) std::memset(front.data, 0xEE, bytes / 2);
      return {failResult.load(), bytes / 2};
    }
    if (overrunAt.load() == static_cast<int>(n)) {
      seq.store(n);
      return {1, front.capacity + 1};
    }
    for (size_t i = 0; i < bytes; ++i) front.data[i] = PatternByte(n, i);
    front.pixelFormat = setup.pixelFormat;
    front.info = {};
    front.info.width = setup.width;
    front.info.height = setup.height;
    front.info.seq = n;
    front.info.flag = kFrameSeqValid;
    seq.store(n);
    return {1, bytes};
  }
  void afterGrab(pipeline::FrontBuffer&) override {}
  void applyThreadPriority() override {}

  bool processFrame(pipeline::FrontBuffer& front, uint8_t* output, uint8_t*, bool raw, bool, FrameOut& out) override {
    pipelineThread = std::this_thread::get_id();
    out.width = setup.width;
    out.height = setup.height;
    out.rotated90 = rotate.load();
    if (raw) {
      out.bits = 8;
      out.imageBytes = setup.width * setup.height;
      return true;
    }
    if (slowProcessing.load()) {
      inSlowProcessing = true;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (!interrupted.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      inSlowProcessing = false;
      if (interrupted.load()) {
        droppedSeq = front.info.seq;
        return false;
      }
    }
    const size_t pitch = Stride(setup.width, 8);
    for (uint32_t y = 0; y < setup.height; ++y)
      std::memcpy(output + y * pitch, front.data + y * setup.width, setup.width);
    out.bits = 8;
    out.imageBytes = static_cast<uint32_t>(pitch * setup.height);
    return true;
  }
  void interruptPipeline(bool on) override { interrupted.store(on); }
  void rawCallback(pipeline::FrontBuffer&) override { ++rawCallbacks; }

  Status switchStillResolution(uint8_t resolution, bool enter, bool) override {
    currentResolution.store(resolution);
    ++(enter ? stillEnters : stillLeaves);
    return kOk;
  }
  int grabStill(pipeline::FrontBuffer& front, uint8_t* output, uint8_t* second, const StillRequest&,
                const std::atomic<bool>* running, FrameOut& out) override {
    ++stillGrabs;
    std::this_thread::sleep_for(std::chrono::milliseconds(stillDelayMs.load()));
    const GrabResult r = grabFrame(front, running);
    if (r.result <= 0) return r.result;
    processFrame(front, output, second, output == nullptr, true, out);
    return 1;
  }
  void endStill(bool) override {}
  Status pauseDevice(bool) override {
    ++pauses;
    deviceRequest();
    return kOk;
  }
  Status flushDevice() override {
    ++flushes;
    deviceRequest();
    return kOk;
  }
  Status triggerDevice(uint16_t frames) override {
    triggers += frames;
    deviceRequest();
    return kOk;
  }
  // Runs inside the requests of a pause, a flush and a trigger (set before the start).
  std::function<void()> duringRequest;
  void deviceRequest() {
    if (duringRequest) duringRequest();
  }

  Status readEventPacket(uint8_t* packet, size_t length, const std::atomic<bool>* running) override {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return !packets_.empty(); });
    if (packets_.empty()) return running != nullptr && !running->load() ? kUnexpected : 0;
    const auto p = packets_.front();
    packets_.pop_front();
    const size_t n = std::min(length, p.size());
    if (n != 0) std::memcpy(packet, p.data(), n);
    return static_cast<Status>(n);
  }
  void feedEventPipe() override { cv_.notify_all(); }
  uint16_t focusPosition() override { return focus.load(); }
  bool lensData(const uint8_t* packet, size_t length) override {
    lensPackets.push_back(std::vector<uint8_t>(packet, packet + length));
    return true;
  }

  // A transport that fills fronts itself: the fronts it was handed, in order.
  void giveBuffers(pipeline::FrontBuffer* const* fronts, size_t count) override {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < count; ++i) handed_.push_back(fronts[i]);
    handedTotal += static_cast<int>(count);
  }
  pipeline::FrontBuffer* takeHanded() {
    std::lock_guard lock(mutex_);
    if (handed_.empty()) return nullptr;
    auto* front = handed_.front();
    handed_.pop_front();
    return front;
  }
  // Fills a front as the camera would, with the next frame.
  void fill(pipeline::FrontBuffer& front) {
    const uint32_t n = seq.load() + 1;
    for (size_t i = 0; i < static_cast<size_t>(setup.width) * setup.height; ++i) front.data[i] = PatternByte(n, i);
    front.pixelFormat = setup.pixelFormat;
    front.info = {};
    front.info.seq = n;
    front.info.flag = kFrameSeqValid;
    seq.store(n);
  }
  std::atomic<int> handedTotal{0};

  std::atomic<bool> rotate{false};
  std::atomic<int> stillDelayMs{0};
  std::atomic<uint32_t> droppedSeq{0};  // the frame whose processing was interrupted
  std::atomic<std::thread::id> pipelineThread{};
  std::atomic<uint16_t> focus{0};
  std::vector<std::vector<uint8_t>> lensPackets;  // event thread only

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::vector<uint8_t>> packets_;
  std::deque<pipeline::FrontBuffer*> handed_;
};

// Waits for a condition with a generous bound; never a measure of speed.
template <class F>
bool Eventually(F&& done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Counts events by code, and lets a test act inside the callback.
struct EventLog {
  std::mutex mutex;
  std::vector<unsigned> codes;
  std::vector<std::thread::id> threads;
  std::function<void(unsigned)> inside;
  std::atomic<int> afterStop{0};
  std::atomic<bool> stopped{false};

  static void Plain(unsigned code, void* ctx) { static_cast<EventLog*>(ctx)->record(code); }
  static void Extended(unsigned code, const void*, unsigned, void* ctx) { static_cast<EventLog*>(ctx)->record(code); }
  void record(unsigned code) {
    if (stopped.load()) ++afterStop;
    {
      std::lock_guard lock(mutex);
      codes.push_back(code);
      threads.push_back(std::this_thread::get_id());
    }
    if (inside) inside(code);
  }
  int count(unsigned code) {
    std::lock_guard lock(mutex);
    int n = 0;
    for (unsigned c : codes) n += c == code;
    return n;
  }
};

}  // namespace kov::device::testing
