// The simulated devices as kernel device nodes, under the real libusb and hidapi:
// enumeration, open, registers, EEPROM, bulk frames, cancellation, unplug,
// hot-plug and HID reports go through the same transport code as in the field.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <kovsim/camera.h>
#include <kovsim/miroa.h>
#include <kovsim/sim.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/enumeration.h"
#include "api/hotplug.h"
#include "api/model_table.h"
#include "base/child_process.h"
#include "base/model.h"
#include "device/icam.h"
#include "kovalinder.h"
#include "store/implcfg.h"
#include "testbed.h"
#include "transport/cusb.h"

namespace kov::testing {
namespace {

using transport::CUsb;

constexpr uint16_t kVendor = 0x0547;
constexpr uint16_t kColourCamera = 0x115A;  // a camera of the model table
constexpr uint16_t kHidFocuser = 0x16C4;

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed);
  return bytes;
}

template <class Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class RealLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed = std::make_unique<kovsim::mock::Testbed>();
    ASSERT_TRUE(testbed->inMockEnvironment()) << "these tests run only under umockdev-wrapper";
    camera = std::dynamic_pointer_cast<kovsim::SimCamera>(kovsim::MakeDevice(kVendor, kColourCamera));
    ASSERT_TRUE(camera);
    ASSERT_TRUE(testbed->plug(camera, 1));
    model.usbBlockSize = 1024;
    model.grabRetries = 2;
    model.productIds = {kColourCamera};
  }

  void TearDown() override {
    usb.reset();
    testbed.reset();
  }

  void Open() {
    usb = std::make_unique<CUsb>(nullptr, 1, &model, 100, "usb-0547-115a-1-1");
    ASSERT_EQ(usb->bOpenUSB(true), kOk);
    usb->openStatus = kOk;
  }

  int Grab(std::vector<uint8_t>& frame, uint32_t size, uint32_t timeout = 3000) {
    frame.assign(size, 0);
    return usb->UsbGrabFrame(frame.data(), &running, size, timeout);
  }

  std::unique_ptr<kovsim::mock::Testbed> testbed;
  std::shared_ptr<kovsim::SimCamera> camera;
  Model model;
  std::unique_ptr<CUsb> usb;
  std::atomic<bool> running{true};
};

TEST_F(RealLibraries, EnumerationFindsTheCameraByItsPortPath) {
  const auto found = api::EnumLibusb(ModelTable::Instance().rows());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, "usb-0547-115a-1-1");
  EXPECT_EQ(found[0].row->model.productIds[0], kColourCamera);
}

TEST_F(RealLibraries, OpenPassesTheHandshakeAndRegistersTravelScrambled) {
  Open();
  EXPECT_TRUE(camera->handshaken());
  EXPECT_EQ(usb->RegisterKey(), camera->key());
  ASSERT_EQ(usb->FpgaWrite(0x1234, 0xBEEF), kOk);
  EXPECT_EQ(camera->written(0x1234), 0xBEEF);
  camera->setRegister(0x4600, 0x0A0B);
  uint16_t value = 0;
  ASSERT_EQ(usb->ReadReg(0x4600, value), kOk);
  EXPECT_EQ(value, 0x0A0B);
}

TEST_F(RealLibraries, EepromWritesReadBackAcrossPieces) {
  Open();
  const auto bytes = Pattern(5000, 3);  // more than one 4096-byte request each way
  ASSERT_EQ(usb->bWrEEPROM(0x100, bytes.data(), static_cast<uint32_t>(bytes.size())),
            static_cast<Status>(bytes.size()));
  const auto stored = camera->eeprom();
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), stored.begin() + 0x100));
  std::vector<uint8_t> back(bytes.size());
  ASSERT_EQ(usb->bRdEEPROM(0x100, back.data(), static_cast<uint32_t>(back.size())), static_cast<Status>(back.size()));
  EXPECT_EQ(back, bytes);
}

TEST_F(RealLibraries, ABulkFrameArrivesWholeAndAStallIsCleared) {
  Open();
  const auto sent = Pattern(3000, 1);  // two whole blocks and a short one
  camera->queueFrame(sent);
  std::vector<uint8_t> frame;
  ASSERT_EQ(Grab(frame, 3000), transport::kGrabFrame);
  EXPECT_EQ(frame, sent);

  camera->faultBlock(0, kovsim::BlockFault::Stall);
  camera->queueFrame(Pattern(3000, 2));
  const auto good = Pattern(3000, 3);
  camera->queueFrame(good);
  EXPECT_EQ(Grab(frame, 3000), transport::kGrabNone);
  ASSERT_EQ(Grab(frame, 3000), transport::kGrabFrame);
  EXPECT_EQ(frame, good);
}

TEST_F(RealLibraries, ClearingTheRunFlagCancelsTheWaitAndTheNextFrameReads) {
  Open();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    running = false;
  });
  const auto start = std::chrono::steady_clock::now();
  std::vector<uint8_t> frame;
  EXPECT_EQ(Grab(frame, 3000, transport::kNoTimeout), transport::kGrabNone);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  stopper.join();
  running = true;
  const auto sent = Pattern(3000, 4);
  camera->queueFrame(sent);
  ASSERT_EQ(Grab(frame, 3000), transport::kGrabFrame);
  EXPECT_EQ(frame, sent);
}

TEST_F(RealLibraries, AnUnplugDuringTheReadGivesMinusTwo) {
  Open();
  std::thread puller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    testbed->unplug(1);
  });
  std::vector<uint8_t> frame;
  EXPECT_EQ(Grab(frame, 3000), transport::kGrabGone);
  puller.join();
  EXPECT_EQ(Grab(frame, 3000), transport::kGrabGone) << "no transfer can be submitted any more";
}

// Image events counted and waited for.
struct ImageEvents {
  std::mutex mutex;
  std::condition_variable cv;
  unsigned count = 0;
  static void Callback(unsigned event, void* ctx) {
    auto* self = static_cast<ImageEvents*>(ctx);
    if (event != KOVALINDER_EVENT_IMAGE) return;
    {
      std::lock_guard lock(self->mutex);
      ++self->count;
    }
    self->cv.notify_all();
  }
  bool waitFor(unsigned n, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return count >= n; });
  }
};

// The camera's handle as the library's open builds it, streaming in pull mode: the
// grab thread's bulk reads, the register writes of the start and the stop all pass
// through the real libusb.
TEST_F(RealLibraries, AStreamDeliversPulledFramesWithStarsInThem) {
  auto miroa = std::dynamic_pointer_cast<kovsim::SimMiroA>(camera);
  ASSERT_TRUE(miroa);
  miroa->setPaced(false);
  miroa->setNoise(false);
  const ModelRow* row = ModelTable::Instance().findByIds(kVendor, kColourCamera);
  ASSERT_TRUE(row && row->factory);
  const auto close = [](ICam* h) {
    if (h) h->close();
  };
  std::unique_ptr<ICam, decltype(close)> handle(
      row->factory("usb-0547-115a-1-1", new Implcfg(row->model, ""), row->model), close);
  ASSERT_TRUE(handle);
  EXPECT_TRUE(miroa->handshaken());
  // A region of several bulk blocks, the last one short.
  constexpr uint32_t kWidth = 1280, kHeight = 480;
  ASSERT_EQ(handle->put_Roi(0, 0, kWidth, kHeight), kOk);
  ImageEvents events;
  ASSERT_EQ(handle->start(nullptr, nullptr, nullptr, nullptr, &ImageEvents::Callback, nullptr, &events), kOk);

  std::vector<uint8_t> rgb(size_t{kWidth} * kHeight * 3);
  unsigned pulled = 0;
  for (unsigned wanted = 1; pulled < 3 && wanted <= 12; ++wanted) {
    ASSERT_TRUE(events.waitFor(wanted)) << "no frame event after " << pulled << " frames";
    FrameInfo info{};
    if (handle->pull_image(0, rgb.data(), 24, 0, &info) != kOk) continue;
    ++pulled;
    EXPECT_EQ(info.width, kWidth);
    EXPECT_EQ(info.height, kHeight);
  }
  ASSERT_EQ(pulled, 3u);
  // The last picture shows the scene: some star stands well above the median green.
  std::vector<uint8_t> green;
  for (size_t i = 1; i < rgb.size(); i += 3) green.push_back(rgb[i]);
  const int peak = *std::max_element(green.begin(), green.end());
  std::nth_element(green.begin(), green.begin() + green.size() / 2, green.end());
  EXPECT_GT(peak, green[green.size() / 2] + 60) << "no star stands out of the background";
  handle->stop(false);
}

struct Calls {
  static void Count(void* ctx) { ++static_cast<Calls*>(ctx)->count; }
  std::atomic<int> count{0};
};

TEST_F(RealLibraries, HotPlugNotifiesAnArrivalAndADeparture) {
  Calls calls;
  api::HotPlug(&Calls::Count, &calls);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the watch is listening
  ASSERT_TRUE(testbed->plug(kovsim::MakeDevice(kVendor, kColourCamera), 2));
  EXPECT_TRUE(WaitFor([&] { return calls.count == 1; }));
  ASSERT_TRUE(testbed->unplug(2));
  EXPECT_TRUE(WaitFor([&] { return calls.count == 2; }));
  api::StopHotplug();
  const auto found = api::EnumLibusb(ModelTable::Instance().rows());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, "usb-0547-115a-1-1");
}

TEST_F(RealLibraries, AHidRegisterRoundTrip) {
  auto focuser = std::dynamic_pointer_cast<kovsim::SimHidAccessory>(kovsim::MakeDevice(kVendor, kHidFocuser));
  ASSERT_TRUE(focuser);
  ASSERT_TRUE(testbed->plug(focuser, 3));
  const std::string path = testbed->hidrawPath(3);
  ASSERT_FALSE(path.empty());

  const auto found = api::EnumLibusb(ModelTable::Instance().rows());
  const std::string id = "hid-0547-16c4-" + path;
  EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const api::FoundDevice& d) { return d.id == id; }));

  CUsb hid(id.c_str());
  ASSERT_EQ(hid.NewHandle(), kOk);
  ASSERT_EQ(hid.bWriteHid(0x0506, 0x1234), kOk);
  EXPECT_TRUE(WaitFor([&] { return focuser->written(0x0506) == 0x1234; }));
  focuser->setRegister(0x20, 0xABCD);
  uint8_t reply[64] = {};
  ASSERT_EQ(hid.bReadHid(0x20, reply), 64);
  EXPECT_EQ(reply[4] << 8 | reply[5], 0xABCD);
}

// The second focuser through the public header under the real hidapi: it moves,
// halts and reports, and a new process finds its settings and the halted position in
// the device's registers, kept in a state folder between the two processes.
constexpr const char* kFocuserStep = "KOV_HID_FOCUSER_STEP";

int FovelOut(KovalinderHandle h, int id) {
  int out = -1;
  EXPECT_EQ(Kovalinder_Fovel(h, id, 0, &out), 0) << "id " << id;
  return out;
}

// One step, run only inside a process of its own: "set" leaves the focuser halted in
// mid-move with changed settings, "check" finds them; the halted position travels
// between the two in a file beside the state.
TEST(RealLibrariesFocuser, Step) {
  const char* step = std::getenv(kFocuserStep);
  if (!step) GTEST_SKIP() << "runs inside a process of its own";
  const bool set = std::string(step) == "set";
  const std::string positionFile = std::string(std::getenv("KOVALINDER_SIM_STATE")) + "/halted";
  kovsim::mock::Testbed testbed;
  ASSERT_TRUE(testbed.inMockEnvironment());
  ASSERT_TRUE(testbed.plug(kovsim::MakeDevice(kVendor, kHidFocuser), 3));
  const std::string id = "hid-0547-16c4-" + testbed.hidrawPath(3);
  KovalinderHandle h = Kovalinder_Open(id.c_str());
  ASSERT_NE(h, nullptr);
  if (set) {
    ASSERT_EQ(Kovalinder_Fovel(h, 27, 40000, nullptr), 0);
    ASSERT_EQ(Kovalinder_Fovel(h, 11, 2500, nullptr), 0);
    ASSERT_EQ(Kovalinder_Fovel(h, 1, 30000, nullptr), 0);  // 1.5 s of travel
    EXPECT_TRUE(WaitFor([&] { return FovelOut(h, 22) == 1; })) << "the motor runs";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(Kovalinder_Fovel(h, 23, 0, nullptr), 0);
    EXPECT_EQ(FovelOut(h, 22), 0) << "the motor stands";
    const int halted = FovelOut(h, 2);
    EXPECT_GT(halted, 0);
    EXPECT_LT(halted, 30000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(FovelOut(h, 2), halted);
    EXPECT_EQ(FovelOut(h, 20), 215) << "21.50 degC, in tenths";
    std::ofstream(positionFile) << halted;
  } else {
    int halted = -1;
    std::ifstream(positionFile) >> halted;
    EXPECT_EQ(FovelOut(h, 28), 40000);
    EXPECT_EQ(FovelOut(h, 12), 2500);
    EXPECT_EQ(FovelOut(h, 2), halted);
  }
  Kovalinder_Close(h);
}

TEST(RealLibrariesFocuser, TheSecondFocuserHaltsAndHasItsSettingsBackInANewProcess) {
  const std::filesystem::path state =
      std::filesystem::temp_directory_path() / ("kov-hid-focuser-" + std::to_string(getpid()));
  std::filesystem::create_directories(state);
  // The child makes a testbed of its own, so it is not told where this one is.
  const auto run = [&](const std::string& step) {
    return RunTestInChild("RealLibrariesFocuser.Step",
                          {"KOVALINDER_SIM_STATE=" + state.string(), std::string(kFocuserStep) + "=" + step},
                          {"KOVALINDER_SIM", "UMOCKDEV_DIR=", kFocuserStep});
  };
  EXPECT_EQ(run("set"), 0);
  EXPECT_EQ(run("check"), 0);
  std::filesystem::remove_all(state);
}

}  // namespace
}  // namespace kov::testing
