// Open by index, by id and by selector over simulated MiroA cameras, and a short
// pull-mode stream through the exports alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <kovsim/camera.h>
#include <kovsim/sim.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/exports_fixture.h"
#include "api/log_capture.h"
#include "kovalinder.h"
#include "test_time.h"

namespace {

using kovsim::Port;

// The id strings below spell these same numbers: in usb-0547-115a-1-1 the fields are vendor,
// product, bus and port, so a change to one constant must be carried into both ids.
constexpr uint16_t kVendor = 0x0547;
constexpr uint16_t kMiroAColour = 0x115A;
constexpr const char* kFirst = "usb-0547-115a-1-1";
constexpr const char* kSecond = "usb-0547-115a-1-2";

using kov::testing::Handle;
using kov::testing::HasLine;
using kov::testing::LogCapture;
using kov::testing::SetSerial;

// A failed read gives an empty string, which matches no serial that the cases expect, so the
// failure shows up in the comparison.
std::string SerialOf(KovalinderHandle h) {
  char serial[32] = {};
  return Kovalinder_get_SerialNumber(h, serial) == 0 ? std::string(serial) : std::string();
}

class Open : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KOVALINDER_SIM_PACE", "0", 1);
    // Cameras left from an earlier case would shift the enumeration order, and the cases rely on
    // this camera being index 0.
    kovsim::UnplugAll();
    first = Plug(1, "KV0000000000000000000000000001");
  }
  void TearDown() override { kovsim::UnplugAll(); }

  // The checks here are EXPECT because gtest's ASSERT macros return without a value and so need a
  // void function. The serial is set before the camera is plugged, so it is in place by the time
  // an open can find the device.
  std::shared_ptr<kovsim::SimCamera> Plug(uint8_t port, const std::string& serial) {
    auto camera = std::dynamic_pointer_cast<kovsim::SimCamera>(kovsim::MakeDevice(kVendor, kMiroAColour));
    EXPECT_TRUE(camera);
    SetSerial(*camera, serial);
    EXPECT_TRUE(kovsim::Plug(camera, Port{.bus = 1, .path = {port}}));
    return camera;
  }

  // Kept so that a case can reach behind the exports, to make a request fail or to read the EEPROM
  // of the simulated camera.
  std::shared_ptr<kovsim::SimCamera> first;
};

TEST_F(Open, NothingOrALonePrefixOpensTheFirstDeviceAndAnIndexCountsInEnumerationOrder) {
  // With a second camera present, opening the first one is a real choice and not the only possible
  // answer.
  Plug(2, "KV0000000000000000000000000002");
  // The cast gives every element of the list one type; a bare nullptr beside string literals would
  // leave the loop's list type undeducible.
  for (const char* id : {static_cast<const char*>(nullptr), "", "$", "@", kFirst}) {
    Handle handle(Kovalinder_Open(id));
    ASSERT_NE(handle.h, nullptr) << (id ? id : "null");
    EXPECT_EQ(SerialOf(handle.h), "KV0000000000000000000000000001") << (id ? id : "null");
    ASSERT_NE(Kovalinder_query_Model(handle.h), nullptr);
    EXPECT_STREQ(Kovalinder_query_Model(handle.h)->name, "KovalinderFColor");
  }
  Handle second(Kovalinder_OpenByIndex(1));
  ASSERT_NE(second.h, nullptr);
  EXPECT_EQ(SerialOf(second.h), "KV0000000000000000000000000002");
  // Two cameras are plugged, so 0 and 1 are the valid indexes and 2 is the first one past the end.
  EXPECT_EQ(Kovalinder_OpenByIndex(2), nullptr) << "out of range";
}

TEST_F(Open, IdsOfNoKnownFormOpenNothing) {
  // A lone "@" opens the first device, but "@;hflip=1" does not: once parameters follow the
  // prefix, the id between them must not be empty.
  for (const char* id : {"#", "@;hflip=1", "tp-1-0547-115a", "usb-0000-115a-1", "usb-0547-0000-1", "usb-0547-ffff-1-1",
                         "sn:KV-NOBODY", "name:nobody"}) {
    EXPECT_EQ(Kovalinder_Open(id), nullptr) << id;
  }
}

TEST_F(Open, ADeviceThatIsNotThereStillGetsAHandle) {
  // The id is well formed and names a known product, but nothing is plugged at port 9. A caller
  // therefore can't take a non-null handle as proof that the camera is there.
  Handle handle(Kovalinder_Open("usb-0547-115a-1-9;hflip=1"));
  ASSERT_NE(handle.h, nullptr);
  unsigned time = 0;
  EXPECT_TRUE(KOVALINDER_FAILED(Kovalinder_get_ExpoTime(handle.h, &time))) << "its calls answer the open failure";
}

TEST_F(Open, SelectorsFindTheDeviceBySerialOrByAFullLengthName) {
  auto second = Plug(2, "KV0000000000000000000000000002");
  // Longer than 32 characters: the name is read whole.
  const std::string name = "Guide camera on the finder scope, left";
  // The name is stored through the id alone, with no handle open, and must be written before the
  // name selector below can match it.
  ASSERT_EQ(Kovalinder_put_Name(kSecond, name.c_str()), 0);
  {
    Handle bySerial(Kovalinder_Open("sn:KV0000000000000000000000000002"));
    ASSERT_NE(bySerial.h, nullptr);
    EXPECT_EQ(SerialOf(bySerial.h), "KV0000000000000000000000000002");
  }
  // The name sits between a prefix and a parameter, so the selector has to drop the "@" and stop
  // at the ";" while keeping the spaces and the comma.
  Handle byName(Kovalinder_Open(("@name:" + name + ";hflip=1").c_str()));
  ASSERT_NE(byName.h, nullptr);
  EXPECT_EQ(SerialOf(byName.h), "KV0000000000000000000000000002");
  // The name has 38 characters; its first 31 end at "scop", so a lookup that compared only a
  // truncated name would wrongly succeed here.
  EXPECT_EQ(Kovalinder_Open(("name:" + name.substr(0, 31)).c_str()), nullptr) << "the name must match whole";
}

TEST_F(Open, ASelectorThatFindsNoDeviceIsRefusedAsAnId) {
  const std::vector<uint8_t> before = first->eeprom();
  EXPECT_TRUE(KOVALINDER_FAILED(Kovalinder_put_Name("sn:KV-NOBODY", "x")));
  EXPECT_EQ(first->eeprom(), before) << "no name was written anywhere";
}

// Atomic so that the count may be raised from a library thread while the test's thread reads it.
struct Events {
  std::atomic<int> images{0};
};

void CountImages(unsigned event, void* ctx) {
  if (event == KOVALINDER_EVENT_IMAGE) ++static_cast<Events*>(ctx)->images;
}

TEST_F(Open, APulledStreamDeliversFramesOfTheFinalSize) {
  Handle handle(Kovalinder_Open(kFirst));
  ASSERT_NE(handle.h, nullptr);
  // The size is chosen before the start, and the final size is read after it, so the buffer and
  // the checks below use the size in force.
  ASSERT_EQ(Kovalinder_put_eSize(handle.h, 1), 0);
  Events events;
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(handle.h, &CountImages, &events), 0);
  int width = 0, height = 0;
  ASSERT_EQ(Kovalinder_get_FinalSize(handle.h, &width, &height), 0);
  ASSERT_GT(width, 0);
  // Three bytes per pixel match the 24 bits asked for below, with 4096 bytes to spare. The cast
  // comes first so that the product is computed in size_t and not in int.
  std::vector<uint8_t> image(static_cast<size_t>(width) * height * 3 + 4096);
  for (int frame = 0; frame < 3; ++frame) {
    KovalinderFrameInfoV4 info{};
    ASSERT_EQ(Kovalinder_WaitImageV4(handle.h, kov::testing::PatientMillis(5000), image.data(), 0, 24, 0, &info), 0)
        << "frame " << frame;
    EXPECT_EQ(info.width, static_cast<unsigned>(width));
    EXPECT_EQ(info.height, static_cast<unsigned>(height));
  }
  // Asks only that the image event arrived at all; it does not tie the number of events to the
  // three frames pulled.
  EXPECT_GE(events.images.load(), 1);
  EXPECT_EQ(Kovalinder_Stop(handle.h), 0);
}

struct Pushed {
  std::atomic<int> frames{0};
  std::atomic<unsigned> width{0};
};

void CountPushed(const void* data, const KovalinderFrameInfoV4* info, int, void* ctx) {
  auto* pushed = static_cast<Pushed*>(ctx);
  // The width is stored before the count goes up, so a thread that sees the new count also sees a
  // width at least as recent.
  if (data != nullptr && info != nullptr) pushed->width = info->width;
  ++pushed->frames;
}

TEST_F(Open, APushedStreamHandsEachFrameWithItsInformation) {
  Handle handle(Kovalinder_Open(kFirst));
  ASSERT_NE(handle.h, nullptr);
  ASSERT_EQ(Kovalinder_put_eSize(handle.h, 1), 0);
  Pushed pushed;
  ASSERT_EQ(Kovalinder_StartPushModeV4(handle.h, &CountPushed, &pushed, nullptr, nullptr), 0);
  // Waits at most 500 steps of 10 ms, about five seconds, and leaves as soon as two frames have
  // come.
  for (int i = 0; i < 500 && pushed.frames < 2; ++i) usleep(10000);
  // Stopped before the fatal check on the count, so the stream ends even when too few frames
  // arrived.
  EXPECT_EQ(Kovalinder_Stop(handle.h), 0);
  ASSERT_GE(pushed.frames.load(), 2);
  int width = 0, height = 0;
  ASSERT_EQ(Kovalinder_get_FinalSize(handle.h, &width, &height), 0);
  EXPECT_EQ(pushed.width.load(), static_cast<unsigned>(width));
}

}  // namespace

TEST_F(Open, AVendorRequestWritesItsByteCountOnlyWhenItSucceeds) {
  Handle handle(Kovalinder_Open(kFirst));
  ASSERT_NE(handle.h, nullptr);
  constexpr unsigned char kSt4State = 0x81;
  // A value that a one-byte transfer can't report, so any write to the count is visible.
  constexpr unsigned kUntouched = 12345;
  unsigned char state = 0;
  unsigned transferred = kUntouched;
  ASSERT_EQ(DllVenReq(handle.h, 0, kSt4State, 1, 0, 0, &state, 1, &transferred), 0);
  EXPECT_EQ(transferred, 1u);

  first->failRequest(kSt4State, LIBUSB_ERROR_IO);
  // The successful call left 1 here; without the reset the last check would not show whether the
  // failed call wrote anything.
  transferred = kUntouched;
  EXPECT_LT(DllVenReq(handle.h, 0, kSt4State, 1, 0, 0, &state, 1, &transferred), 0);
  EXPECT_EQ(transferred, kUntouched);
}

TEST_F(Open, APipeWriteReachesOnlyAnEndpointThatTheCameraHas) {
  Handle handle(Kovalinder_Open(kFirst));
  ASSERT_NE(handle.h, nullptr);
  const unsigned char bytes[64] = {};
  // Success is the number of bytes written, 64 here, and not zero as with most of the other calls
  // in these cases.
  EXPECT_EQ(Kovalinder_write_Pipe(handle.h, 1, bytes, sizeof bytes), static_cast<KovalinderStatus>(sizeof bytes));
  // 15 is the highest endpoint number USB allows, and 255 does not fit the four-bit field at all,
  // so both a missing endpoint and an impossible one are tried.
  for (unsigned pipe : {15u, 255u}) {
    SCOPED_TRACE(pipe);
    EXPECT_LT(Kovalinder_write_Pipe(handle.h, pipe, bytes, sizeof bytes), 0);
  }
}

// The prefix's text comes first, then everything from the id's first ";"; ids that
// open nothing say why, except one whose product no model has.
TEST_F(Open, ThePrefixAndTheTextAfterTheIdFormTheParameterText) {
  LogCapture log;
  ASSERT_TRUE(log.opened());
  // The id's ";" is kept in the joined text: "@usb-0547-115a-1-1;ae=false" gives "wb=rgb" followed
  // by ";ae=false", while the id without a prefix gives ";hflip=1" with the semicolon in front.
  for (const char* id : {"$", "@", "@usb-0547-115a-1-1;ae=false", "usb-0547-115a-1-1;hflip=1"}) {
    Handle handle(Kovalinder_Open(id));
    EXPECT_NE(handle.h, nullptr) << id;
  }
  // "!" is not a known prefix, so it stays part of the id and appears in the bad id line.
  for (const char* id : {"#", "@;hflip=1", "tp-1-0547-115a", "!usb-0547-115a-1-1", "usb-0547-ffff-1-1"})
    EXPECT_EQ(Kovalinder_Open(id), nullptr) << id;
  EXPECT_EQ(Kovalinder_OpenByIndex(1), nullptr);
  const std::string text = log.Text();
  for (const char* line : {
           "Api_Open: $\n",
           "OpenImpl: camId = usb-0547-115a-1-1, param = wb=rgb;ae=false\n",
           "OpenImpl: camId = usb-0547-115a-1-1, param = wb=rgb\n",
           "OpenImpl: camId = usb-0547-115a-1-1, param = ;hflip=1\n",
           "OpenUsb: KovalinderFColor, MiroAC\n",
           "OpenUsb: bad id, #\n",
           "OpenImpl: h = nullptr\n",
           "OpenUsb: bad id, tp-1-0547-115a\n",
           "OpenUsb: bad id, !usb-0547-115a-1-1\n",
           "Api_OpenByIndex: 1\n",
           "Api_OpenByIndex: out of range, 1\n",
       })
    EXPECT_TRUE(HasLine(text, line)) << line;
  EXPECT_FALSE(HasLine(text, "bad id, usb-0547-ffff")) << "no model row writes no line";
}

TEST_F(Open, TheUsbTraceShowsEachVendorRequestAndItsResult) {
  Handle handle(Kovalinder_Open(kFirst));
  ASSERT_NE(handle.h, nullptr);
  constexpr unsigned char kFirmwareText = 0x1E;
  char text[16] = {};
  unsigned moved = 0;
  // Opened after the handle, so the requests made while opening are not in the captured text.
  LogCapture log;
  // The flag goes in the first argument to switch the trace on and in the second to switch it off
  // again.
  DllputPrivateFlag(KOVALINDER_PRIVATE_USB_TRACE, 0);
  // Index and value differ so that the trace line would reveal a swap of the two.
  ASSERT_EQ(DllVenReq(handle.h, 0, kFirmwareText, 1, 0x1234, 0x5678, text, sizeof text, &moved), 0);
  DllputPrivateFlag(0, KOVALINDER_PRIVATE_USB_TRACE);
  // LIBUSB_ERROR_PIPE is -9, the number expected in the error line below.
  first->failRequest(kFirmwareText, LIBUSB_ERROR_PIPE);
  EXPECT_LT(DllVenReq(handle.h, 0, kFirmwareText, 1, 0, 0, text, sizeof text, &moved), 0);
  const std::string log_text = log.Text();
  EXPECT_TRUE(HasLine(log_text, "VenReq: IN, req = 0x1e, index = 0x1234, value = 0x5678, byte = 16\n")) << log_text;
  EXPECT_TRUE(HasLine(log_text, "VenReq: req = 0x1e, ret = " + std::to_string(moved) + "\n")) << log_text;
  EXPECT_TRUE(HasLine(log_text, "VenReq: err, ret = -9\n")) << "without the trace, only the failure";
  // The second request used index 0, so a line with 0x0000 could only come from it and would mean
  // the trace was still on.
  EXPECT_EQ(log_text.find("VenReq: IN, req = 0x1e, index = 0x0000"), std::string::npos);
}

TEST_F(Open, CloseLogsTheTransportsStepsAndCounters) {
  // A raw handle, because the case must close it itself and read the log afterwards.
  KovalinderHandle h = Kovalinder_Open(kFirst);
  ASSERT_NE(h, nullptr);
  LogCapture log;
  Kovalinder_Close(h);
  const std::string text = log.Text();
  size_t at = 0;
  for (const char* line : {"CloseUSB: <--", "bNewClose", "CloseUSB: -->", "DelHandle: <--", "DelHandle: -->",
                           "~CUsb: vid = 0x0547, pid = 0x115a, packet = 0, nopackettimeout = 0", "~Cam"}) {
    // Each search starts where the previous marker was found, so a marker that appears only
    // earlier in the log fails the case. The packet count is 0 because no stream was started.
    at = text.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << " in order\n" << text;
  }
}
