// The handle's rules that tie its setters to the stream and the device: the real-time
// flag behind the auto exposure, the precise rate after a speed level or a restart,
// pipe reads that a stop ends, the IO lines' UART and region lists on grid transports.
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/flags.h"
#include "base/log.h"
#include "device/handle_fixture.h"
#include "transport/device_caps.h"

namespace kov::device::testing {
namespace {

using kov::testing::MakeColorModel;

// The debug lines written while it lives, read back when asked.
class LogLines {
 public:
  // Swaps the process's flags for the debug flag alone, keeping the old ones in saved_. The
  // process id in the file name keeps test processes that run side by side out of each other's
  // log.
  LogLines() : path_(::testing::TempDir() + "rules_" + std::to_string(::getpid()) + ".log"), saved_(Flags()) {
    SetFlags(flag::kLogDebug);
    EXPECT_EQ(log::OpenFile(path_.c_str()), kOk);
  }
  ~LogLines() { close(); }
  // Closes the log before reading it, so the answer covers only what was written up to the first
  // call. Later calls search the same finished file.
  bool contains(const std::string& text) {
    close();
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  // Runs once: after contains() has closed the log, the destructor must not restore the flags a
  // second time over whatever was set since.
  void close() {
    if (closed_) return;
    closed_ = true;
    log::Close();
    SetFlags(saved_);
  }
  std::string path_;
  uint32_t saved_;
  bool closed_ = false;
};

// Starts with only an event callback, which ignores its events. Tests that want an image pull it
// themselves.
Status StartPull(ICam& cam) {
  return cam.start(
      nullptr, nullptr, nullptr, nullptr, [](unsigned, void*) {}, nullptr, nullptr);
}

// A handle over a unit of the test's own kind.
template <class Unit>
struct Over {
  explicit Over(Model m) : model(std::move(m)) {
    // Reads the member model, since the parameter m has already been moved from.
    handle = static_cast<ImplUsb<Unit>*>(NewUsb<Unit>("tp-1-1", new Implcfg(model, "fake"), model));
  }
  // The handle is ended through close(), not delete, so a unit or camera reference taken from here
  // must not outlive this object.
  ~Over() { handle->close(); }
  Unit& unit() { return *handle; }
  pipeline::PlBase& pl() { return *handle; }
  ICam& cam() { return *handle; }
  BaseImpl& impl() { return *handle; }
  Model model;
  ImplUsb<Unit>* handle;
};

TEST(HandleRealTime, TheAutoExposureSwitchSetsTheDeviceFlagWhileNoDepthIsFixed) {
  HandleFixture f(MakeColorModel(Bit(Capability::FrameMemory)));
  f.pl().PLNew(nullptr);
  // Drops what the setup recorded, so that the next check can compare the whole list of calls and
  // not just look for one.
  f.unit().clear();
  EXPECT_EQ(f.cam().put_AutoExpoEnable(1), kOk);
  EXPECT_EQ(f.unit().callsOf("bSetDdrRealtime"), std::vector<std::string>{"bSetDdrRealtime(1)"});
  EXPECT_EQ(f.cam().put_AutoExpoEnable(0), kOk);
  // The list now holds both calls, (1) and then (0), so only the last one is compared.
  EXPECT_EQ(f.unit().callsOf("bSetDdrRealtime").back(), "bSetDdrRealtime(0)");
  // A fixed depth decides the flag itself.
  static_cast<BaseImpl*>(f.handle)->setDdrDepth(-1);
  f.unit().clear();
  EXPECT_EQ(f.cam().put_AutoExpoEnable(1), kOk);
  EXPECT_FALSE(f.unit().called("bSetDdrRealtime"));

  // The same switch on a model without frame memory: it still answers kOk, and no flag reaches the
  // device.
  HandleFixture plain(MakeColorModel());
  plain.pl().PLNew(nullptr);
  EXPECT_EQ(plain.cam().put_AutoExpoEnable(1), kOk) << "the switch's answer, not the frame memory's";
  EXPECT_FALSE(plain.unit().called("bSetDdrRealtime"));
}

TEST(HandleSpeed, ASpeedLevelEndsThePreciseRateInUseUnlessItFails) {
  HandleFixture f(MakeColorModel());
  f.pl().PLNew(nullptr);
  // No stream is started here, so the state that a running precise rate would leave is set by
  // hand.
  f.pl().deviceReady = 1;
  f.pl().preciseInUse = 1;
  // The unit answers bSetSpeed with this status until the entry is erased. A refused level must
  // leave preciseInUse at 1, as the device still runs at the old setting.
  f.unit().statuses["bSetSpeed"] = kFail;
  EXPECT_EQ(f.cam().put_Speed(2), kFail);
  EXPECT_EQ(f.pl().preciseInUse.load(), 1);
  f.unit().statuses.erase("bSetSpeed");
  EXPECT_EQ(f.cam().put_Speed(2), kOk);
  EXPECT_EQ(f.pl().preciseInUse.load(), 0);
}

// A pipe read that waits until its run flag clears, for five seconds at most.
struct PipeUnit : TestUnit {
  using TestUnit::TestUnit;
  // The result tells how the wait ended: kUnexpected when the run flag cleared, kFalse when the
  // five seconds ran out. A null flag ends it at once with kUnexpected.
  Status bReadPipe(uint8_t, uint8_t*, int32_t, const std::atomic<bool>* running) override {
    // Raised before the wait, so a test can hold back its stop until the read is really pending.
    reading = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (running != nullptr && running->load()) {
      if (std::chrono::steady_clock::now() > until) return kFalse;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return kUnexpected;
  }
  // No frame comes: the grab thread keeps asking.
  int DataProcess(pipeline::FrontBuffer*, uint32_t, uint32_t, const std::atomic<bool>*) override {
    // The pause keeps the grab thread from spinning on an answer that comes at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
  }
  std::atomic<bool> reading{false};
};

// A start whose real-time flag the frame memory did not take answers the failure; the
// next start sends the flag again and streams.
TEST(HandleRealTime, AStartAnswersARealTimeFlagThatTheFrameMemoryDidNotTake) {
  Over<PipeUnit> f(MakeColorModel(Bit(Capability::FrameMemory)));
  f.unit().statuses["bSetDdrRealtime"] = kFail;
  EXPECT_EQ(StartPull(f.cam()), kFail);
  f.unit().statuses.erase("bSetDdrRealtime");
  // Forgets the call made by the failed start. Without this the check below would pass even if the
  // second start never sent the flag.
  f.unit().clear();
  EXPECT_EQ(StartPull(f.cam()), kOk);
  EXPECT_TRUE(f.unit().called("bSetDdrRealtime"));
  f.cam().stop(false);
}

TEST(HandlePipe, AStopEndsAPendingPipeRead) {
  Over<PipeUnit> f(MakeColorModel());
  ASSERT_EQ(StartPull(f.cam()), kOk);
  uint8_t buffer[8];
  // The read blocks, so it gets a thread of its own and leaves this one free to stop the stream.
  auto read = std::async(std::launch::async, [&] { return f.cam().read_Pipe(3, buffer, sizeof buffer); });
  while (!f.unit().reading.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(read.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout) << "the read waits";
  f.cam().stop(false);
  // Ten seconds outlast the unit's own five, so a stop that fails to end the read shows up as
  // kFalse below and not as a timeout here.
  ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(read.get(), kUnexpected) << "ended by the stop, not by its own time limit";
}

// The pipeline's own stills reach the application through the hooks that start sets.
TEST(HandleStills, APipelineStillIsMadeIntoTheImageThatIsPulled) {
  // This unit brings no frames, so the still handed in below is the only picture there is to pull.
  Over<PipeUnit> f(MakeColorModel());
  f.pl().PLNew(nullptr);
  ASSERT_EQ(StartPull(f.cam()), kOk);
  ASSERT_TRUE(f.pl().hooks.getStillBuffer);
  // The test plays the pipeline's part: it takes a still buffer, fills the raw frame behind it and
  // gives it back through the second hook.
  pipeline::BackBuffer* still = f.pl().hooks.getStillBuffer();
  ASSERT_NE(still, nullptr);
  pipeline::FrontBuffer& raw = *still->source;
  raw.pixelFormat = KOVALINDER_PIXELFORMAT_RAW8;
  raw.info = {};
  raw.info.width = 640;
  raw.info.height = 480;
  std::memset(raw.data, 0x80, 640 * 480);
  f.pl().hooks.putStillBuffer(still, true);
  // A 24-bit row takes 640 * 3 = 1920 bytes, already a multiple of four, so the image needs no row
  // padding.
  std::vector<uint8_t> image(640 * 480 * 3);
  FrameInfo info{};
  ASSERT_EQ(f.cam().pull_stillimage(1000, image.data(), 24, 0, &info), kOk);
  EXPECT_EQ(info.width, 640u);
  EXPECT_EQ(info.height, 480u);
  // Byte 640 * 240 * 3 = 460800 opens row 240, the middle of the image. The vector began as zeros,
  // so another value there must have been written by the pull.
  EXPECT_NE(image[640 * 240 * 3], 0) << "an image was made of the raw frame";
  f.cam().stop(false);
}

// IO lines with a UART: writes are kept, a read gives the receive register.
class UartLines : public TestIo {
 public:
  // A transfer that succeeds returns its byte count in place of a status code, which is why the
  // test expects 3 for "abc" and 2 for a read.
  Status bIoUartWrite(const uint8_t* bytes, uint32_t count) override {
    written.append(reinterpret_cast<const char*>(bytes), count);
    return static_cast<Status>(count);
  }
  Status bIoUartRead(uint16_t* output) override {
    *output = 0x1234;
    return 2;
  }
  std::string written;
};

struct UartUnit : TestUnit {
  using TestUnit::TestUnit;
  // The lines stay owned by the unit; callers only borrow the pointer.
  transport::CIo* IoLines() override { return &lines; }
  UartLines lines;
};

TEST(HandleUart, TheIoLinesCarryTheBytesWhenTheDeviceHasTheirUart) {
  struct Case {
    uint64_t caps;
    unsigned ioLines;
    bool throughLines;
  };
  // The lines are used only when the UART capability is set and the model has IO lines. The second
  // and third cases each take away one of the two.
  for (const Case c : {Case{transport::device_caps::kUart, 4, true}, Case{0, 4, false},
                       Case{transport::device_caps::kUart, 0, false}}) {
    Model m = MakeColorModel();
    // Must be set before the handle is made, because Over takes its own copy of the model.
    m.info.ioLineCount = c.ioLines;
    Over<UartUnit> f(m);
    f.unit().caps = c.caps;
    uint8_t in[4] = {};
    const uint8_t out[3] = {'a', 'b', 'c'};
    const Status r = f.cam().read_UART(in, sizeof in);
    const Status w = f.cam().write_UART(out, sizeof out);
    if (c.throughLines) {
      EXPECT_EQ(r, 2);
      // The register's 0x1234 arrives low byte first: 0x34, then 0x12. Two different bytes make a
      // swapped order visible.
      EXPECT_EQ(in[0], 0x34);
      EXPECT_EQ(in[1], 0x12);
      EXPECT_EQ(w, 3);
      EXPECT_EQ(f.unit().lines.written, "abc");
    } else {
      // The device's own UART transfer, which this device does not have.
      EXPECT_EQ(r, kNotImplemented) << c.caps << " " << c.ioLines;
      EXPECT_EQ(w, kNotImplemented);
      EXPECT_TRUE(f.unit().lines.written.empty());
    }
  }
}

// A device that takes region lists and records what it is given.
struct ListUnit : TestUnit {
  using TestUnit::TestUnit;
  Status bSetRoiN(const transport::Region*, uint32_t) override { return kOk; }
  // Recorded under a name of its own, with the count alone, so list writes can be told from single
  // region writes. The using line below keeps the base's other overloads visible, which this
  // override would hide.
  Status bWriteRoi(const transport::Region*, uint32_t count, const transport::Region&) override {
    return rec("bWriteRoiN", count);
  }
  using TestUnit::bWriteRoi;
};

TEST(HandleRegionList, GridTransportsTakeAListOnlyAsAGrid) {
  struct Rect {
    unsigned x, y, w, h;
  };
  struct Case {
    const char* name;
    std::vector<Rect> rects;
    Status expected;
    const char* line;
  };
  // A grid needs one y and height along each row and one x and width down each column. The two
  // out-of-line cases move only the near edge: 52 + 30 and 50 + 32 both end at 82, and 102 + 62
  // and 100 + 64 both end at 164, so comparing far edges would miss them.
  const Case cases[] = {
      {"two by two",
       {{0, 0, 64, 32}, {100, 0, 64, 32}, {0, 50, 64, 32}, {100, 50, 64, 32}},
       kOk,
       "GenTLRoiN: ok, row = 2, col = 2"},
      {"one row of three",
       {{0, 0, 64, 32}, {100, 0, 64, 32}, {200, 0, 64, 32}},
       kOk,
       "GenTLRoiN: ok, row = 1, col = 3"},
      {"a row out of line",
       {{0, 0, 64, 32}, {100, 0, 64, 32}, {0, 50, 64, 32}, {100, 52, 64, 30}},
       kInvalidArg,
       "GenTLRoiN: row mismatch"},
      {"a column out of line",
       {{0, 0, 64, 32}, {100, 0, 64, 32}, {0, 50, 64, 32}, {102, 50, 62, 32}},
       kInvalidArg,
       "GenTLRoiN: col mismatch"},
      {"a last row short", {{0, 0, 64, 32}, {100, 0, 64, 32}, {0, 50, 64, 32}}, kInvalidArg, "GenTLRoiN: row mismatch"},
  };
  Model m = MakeColorModel(Bit(Capability::Transport51));
  // Four regions are enough for the largest list below.
  m.regionCount = 4;
  for (const Case& c : cases) {
    // Each case gets a fresh handle, so no list is compared with the one an earlier case left
    // behind.
    Over<ListUnit> f(m);
    std::vector<unsigned> xs, ys, ws, hs;
    for (const Rect& r : c.rects) {
      xs.push_back(r.x), ys.push_back(r.y), ws.push_back(r.w), hs.push_back(r.h);
    }
    const auto n = static_cast<unsigned>(c.rects.size());
    // Opened after the handle is made, so the log holds the lines of the first put_RoiN and not
    // those of the setup.
    LogLines log;
    EXPECT_EQ(f.cam().put_RoiN(xs.data(), ys.data(), ws.data(), hs.data(), n), c.expected) << c.name;
    EXPECT_TRUE(log.contains(c.line)) << c.name;
    if (c.expected != kOk) {
      EXPECT_FALSE(f.unit().called("bWriteRoiN")) << c.name << ": a refused list reaches no camera";
      continue;
    }
    EXPECT_EQ(f.unit().callsOf("bWriteRoiN"), std::vector<std::string>{"bWriteRoiN(" + std::to_string(n) + ")"});
    // Repeating an accepted list answers kFalse, which tells the caller that nothing changed.
    EXPECT_EQ(f.cam().put_RoiN(xs.data(), ys.data(), ws.data(), hs.data(), n), kFalse) << c.name << ": the same grid";
  }
  // Other transports take any list the frame holds.
  Model usb = MakeColorModel();
  usb.regionCount = 4;
  Over<ListUnit> f(usb);
  // Two regions that share neither a row nor a column: a grid transport would refuse them, this
  // one accepts.
  const unsigned xs[] = {0, 102}, ys[] = {0, 52}, ws[] = {64, 62}, hs[] = {32, 30};
  EXPECT_EQ(f.cam().put_RoiN(xs, ys, ws, hs, 2), kOk);
}

// A device on a transport of its own kind, which it opens itself.
struct StreamUnit : TestUnit {
  using TestUnit::TestUnit;
  // Answers kOk without opening anything, which is enough for a start on the grid transports to go
  // through.
  Status bStreamOpen() override { return kOk; }
};

TEST(HandleRestart, ARestartThatWritesTheRegionSetsThePreciseRateAgain) {
  struct Case {
    const char* name;
    uint64_t transport;
    uint8_t inUse;
    uint32_t stored;
    std::vector<std::string> expected;
  };
  // The range is 10 to 50. With no precise rate in use the restart sends the top, 50; with one in
  // use it sends the stored 30. A stored 0 falls back to the default percentage of the top, 50 *
  // 50 / 100 = 25, not to the middle of the range, which would be 30. The last case has the
  // capability but no grid transport, so nothing is sent.
  const Case cases[] = {
      {"the top of the range", Bit(Capability::Transport51), 0, 30, {"bSetPrecise(50)"}},
      {"the application's rate", Bit(Capability::Transport52), 1, 30, {"bSetPrecise(30)"}},
      {"the default share", Bit(Capability::Transport51), 1, 0, {"bSetPrecise(25)"}},
      {"no grid transport", 0, 1, 30, {}},
  };
  for (const Case& c : cases) {
    Model m = MakeColorModel(Bit(Capability::PreciseFrameRate) | c.transport);
    m.precisePercentDefault = 50;
    Over<StreamUnit> f(m);
    f.unit().preciseMin = 10;
    f.unit().preciseMax = 50;
    ASSERT_EQ(StartPull(f.cam()), kOk) << c.name;
    // Set once the stream runs, so that the restart meets these values whatever the start made of
    // them.
    f.pl().preciseInUse = c.inUse;
    f.pl().precise = c.stored;
    // Only the calls made by the region change may count, not those of the start.
    f.unit().clear();
    EXPECT_EQ(f.cam().put_Roi(0, 0, 320, 240), kOk) << c.name;
    EXPECT_EQ(f.unit().callsOf("bSetPrecise"), c.expected) << c.name;
    f.cam().stop(false);
  }
}

}  // namespace
}  // namespace kov::device::testing
