// The exports that act on a device by its id: names, serial number, reset, replug,
// and enumeration under the names set in the cameras.
#include <gtest/gtest.h>
#include <unistd.h>

#include <kovsim/camera.h>
#include <kovsim/sim.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/exports_fixture.h"
#include "base/child_process.h"
#include "base/clock.h"
#include "kovalinder.h"

namespace {

using kovsim::Port;

constexpr uint16_t kVendor = 0x0547;
constexpr uint16_t kAMono = 0x12CF;
constexpr uint16_t kFocuser = 0x14AD;
// The id holds vendor and product in hex, then bus and port path, so it must agree with the port
// used in SetUp: bus 1, path 1.
constexpr const char* kId = "usb-0547-12cf-1-1";
constexpr KovalinderStatus kInvalidArg = static_cast<KovalinderStatus>(0x80070057);
constexpr KovalinderStatus kPointer = static_cast<KovalinderStatus>(0x80004003);

// Time moves only when someone sleeps, so waits that go through this clock end at once. A sleep of
// 0 still adds 1 microsecond, so a loop that polls until a deadline does reach it. The atomic
// counter lets several threads read and advance the time.
class InstantClock final : public kov::clock::Source {
 public:
  uint64_t nowMicros() override { return now_.load(); }
  void sleepMicros(uint64_t micros) override { now_ += micros ? micros : 1; }

 private:
  std::atomic<uint64_t> now_{1'000'000};
};

class ByIdExports : public ::testing::Test {
 protected:
  void SetUp() override {
    kovsim::UnplugAll();
    camera = std::dynamic_pointer_cast<kovsim::SimCamera>(kovsim::MakeDevice(kVendor, kAMono));
    ASSERT_TRUE(camera);
    ASSERT_TRUE(kovsim::Plug(camera, Port{.bus = 1, .path = {1}}));
    kov::clock::SetSourceForTest(&clock);
  }
  void TearDown() override {
    // The clock is a member of the fixture, so the library must drop its pointer before the
    // fixture is destroyed.
    kov::clock::SetSourceForTest(nullptr);
    kovsim::UnplugAll();
  }

  std::shared_ptr<kovsim::SimCamera> camera;
  InstantClock clock;
};

TEST_F(ByIdExports, BadArgumentsOpenNoDevice) {
  char buffer[64];
  const std::string longName(64, 'n');
  // The calls run in the order written while the array is initialised; the loop below only
  // compares their answers. The long name needs 65 bytes with its terminator, more than the
  // 64-byte buffers that names are read into here.
  const std::pair<KovalinderStatus, KovalinderStatus> cases[] = {
      {Kovalinder_get_Name(nullptr, buffer), kInvalidArg},
      {Kovalinder_get_Name("", buffer), kInvalidArg},
      {Kovalinder_get_Name("!", buffer), kInvalidArg},
      {Kovalinder_get_Name(kId, nullptr), kPointer},
      {Kovalinder_put_Name(nullptr, "x"), kInvalidArg},
      {Kovalinder_put_Name(kId, nullptr), kPointer},
      {Kovalinder_put_Name(kId, longName.c_str()), kInvalidArg},
      {Kovalinder_query_SerialNumber("", buffer), kInvalidArg},
      {Kovalinder_query_SerialNumber(kId, nullptr), kPointer},
      {Kovalinder_Reset(nullptr), kInvalidArg},
      {Kovalinder_Reset(";usbblocksize=50"), kInvalidArg},
      {Kovalinder_Replug(""), kInvalidArg},
      {Kovalinder_Replug("tp-1-1-2-0547-12cf"), kInvalidArg},
      {DllReplug(nullptr), kInvalidArg},
      {Kovalinder_get_Name("cam-1", buffer), static_cast<KovalinderStatus>(0x80004005)},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].first, cases[i].second) << "case " << i;
  // Some rows use the id of the attached camera, so an empty request log shows that arguments are
  // checked before the camera is contacted.
  EXPECT_TRUE(camera->requests().empty());
}

TEST_F(ByIdExports, ANameWrittenByIdIsReadBackAndTheIdIsNormalised) {
  // The leading @ and the settings after the semicolon do not change which camera is meant: the
  // plain id reads the same name back.
  ASSERT_EQ(Kovalinder_put_Name("@usb-0547-12cf-1-1;ini=a.ini", "Main imager"), 0);
  char name[64];
  ASSERT_EQ(DllgetName(kId, name), 0);
  EXPECT_STREQ(name, "Main imager");
  ASSERT_EQ(DllputName(kId, ""), 0);
  EXPECT_EQ(Kovalinder_get_Name(kId, name), 1) << "no name set";
}

TEST_F(ByIdExports, ACameraThatFailsItsChecksKeepsItsName) {
  ASSERT_EQ(Kovalinder_put_Name(kId, "Old"), 0);
  camera->setForeign(true);
  EXPECT_EQ(Kovalinder_put_Name(kId, "New"), static_cast<KovalinderStatus>(0x80070017));
  camera->setForeign(false);
  char name[64];
  ASSERT_EQ(Kovalinder_get_Name(kId, name), 0);
  EXPECT_STREQ(name, "Old");
}

TEST_F(ByIdExports, TheSerialNumberIsReadTerminated) {
  // The 31 characters and a terminator fill the 32 bytes exactly. The buffer is first filled with
  // x, so a missing terminator is not hidden by a zero already there.
  const std::string serial = "KV2406151200001234567890ABCDEFG";
  kov::testing::SetSerial(*camera, serial);
  char out[32];
  std::memset(out, 'x', sizeof out);
  ASSERT_EQ(Kovalinder_query_SerialNumber(kId, out), 0);
  EXPECT_EQ(std::string(out), serial);
}

TEST_F(ByIdExports, ResetAndReplugAnswerOneForAnAttachedCamera) {
  EXPECT_EQ(Kovalinder_Reset(kId), 1);
  EXPECT_EQ(Kovalinder_Replug(kId), 1);
  EXPECT_EQ(Kovalinder_Reset("usb-0547-12cf-1-5"), kInvalidArg) << "nothing on that port";
}

TEST_F(ByIdExports, EnumWithNameListsCamerasUnderTheirNames) {
  ASSERT_TRUE(kovsim::Plug(kVendor, kAMono, Port{.bus = 1, .path = {2}}));
  ASSERT_TRUE(kovsim::Plug(kVendor, kFocuser, Port{.bus = 1, .path = {3}}));
  ASSERT_EQ(Kovalinder_put_Name(kId, "Guider"), 0);
  std::vector<KovalinderDeviceRecord> records(KOVALINDER_MAX_DEVICES);
  // Three devices are attached, but the focuser is not counted. The second camera has no name set
  // and appears under its model's name.
  ASSERT_EQ(Kovalinder_EnumWithName(records.data()), 2u);
  EXPECT_STREQ(records[0].displayname, "Guider");
  EXPECT_STREQ(records[1].displayname, "KovalinderAMono");
  EXPECT_STREQ(records[1].id, "usb-0547-12cf-1-2");
}

// A name written by id in one process is read by id in another: the camera keeps
// its EEPROM in the state folder between runs.
int RunChild(const std::string& task, const std::string& state) {
  return kov::testing::RunTestInChild("ByIdProcess.Child",
                                      {"KOVALINDER_SIM=12cf", "KOVALINDER_SIM_STATE=" + state, "KOV_BYID_TASK=" + task},
                                      {"KOVALINDER_SIM", "KOV_BYID_TASK"});
}

// Skipped in an ordinary run; RunChild starts it by this exact name with a task in the
// environment. The task is "write:" or "read:" followed by the camera name, hence the offsets 6
// and 5.
TEST(ByIdProcess, Child) {
  const char* task = std::getenv("KOV_BYID_TASK");
  if (!task) GTEST_SKIP() << "runs inside a process of its own";
  const std::string text = task;
  char name[64] = {};
  if (text.rfind("write:", 0) == 0) {
    ASSERT_EQ(Kovalinder_put_Name(kId, text.substr(6).c_str()), 0);
  } else {
    ASSERT_EQ(Kovalinder_get_Name(kId, name), 0);
    EXPECT_EQ(std::string(name), text.substr(5));
  }
}

TEST(ByIdProcess, ANameWrittenInOneProcessIsReadInAnother) {
  // The process id keeps simultaneous runs out of each other's folder. The write has to come
  // before the read, and EXPECT, unlike ASSERT, lets the folder be removed even when a child
  // fails.
  const auto state = std::filesystem::temp_directory_path() / ("kov-byid-" + std::to_string(getpid()));
  std::filesystem::create_directories(state);
  EXPECT_EQ(RunChild("write:Observatory north", state.string()), 0);
  EXPECT_EQ(RunChild("read:Observatory north", state.string()), 0);
  std::filesystem::remove_all(state);
}

}  // namespace
