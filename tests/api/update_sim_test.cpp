// The firmware update through the public header against simulated update devices:
// the flash ends up holding the image by every road a device of the family takes, a
// package that does not fit touches no flash at all, and a failure at each stage is
// answered.
#include <gtest/gtest.h>

#include <kovsim/accessories.h>
#include <kovsim/camera.h>
#include <kovsim/sim.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/exports_fixture.h"
#include "api/model_table.h"
#include "base/clock.h"
#include "device/icam.h"
#include "firmware/package_builder.h"
#include "kovalinder.h"
#include "transport/flash_image_builder.h"

namespace {

using kov::firmware::test::PackageBuilder;
using kov::firmware::test::Pattern;
using kov::firmware::test::TempFile;

constexpr KovalinderStatus kInvalid = static_cast<KovalinderStatus>(0x80070057);

using kov::testing::IdOfProduct;

std::vector<int> gReports;
void Record(int percent, void*) { gReports.push_back(percent); }

// The device-reset request that ends a firmware update.
constexpr uint8_t kDeviceResetRequest = 0x30;

bool Sent(const kovsim::SimCamera& device, uint8_t code) {
  for (const auto& r : device.requests())
    if (r.code == code) return true;
  return false;
}

// The requests that change a device's flash, as the device knows them.
constexpr uint8_t kEraseRequest = 0x33, kWriteRequest = 0x31, kBootWriteRequest = 0xA0;

bool TouchesFlash(const kovsim::SimCamera& device) {
  for (const auto& r : device.requests())
    if (r.code == kEraseRequest || r.code == kWriteRequest || r.code == kBootWriteRequest) return true;
  return false;
}

// Sleeps cost nothing, so that time-outs and the boot loader's rounds do not wait.
class InstantClock final : public kov::clock::Source {
 public:
  InstantClock() { kov::clock::SetSourceForTest(this); }
  ~InstantClock() override { kov::clock::SetSourceForTest(nullptr); }
  uint64_t nowMicros() override { return now_.load(); }
  void sleepMicros(uint64_t micros) override { now_ += micros ? micros : 1; }

 private:
  std::atomic<uint64_t> now_{1'000'000};
};

// An update-mode camera whose firmware requests of one code fail from the n-th on,
// and which can be told to stay on the bus when asked to enter its boot loader.
class TestUpdater : public kovsim::SimUpdater {
 public:
  TestUpdater() : SimUpdater(kovsim::MakeDevice(0x0547, kProduct)->identity()) {}
  struct Fault {
    uint8_t code;
    int from;
    int error;
  };
  std::optional<Fault> fault;
  bool loaderAppears = true;
  // The boot loader that took this camera's place.
  std::shared_ptr<kovsim::SimBootLoader> loader;

  std::shared_ptr<kovsim::SimDevice> takeReplacement() override {
    auto next = SimUpdater::takeReplacement();
    if (!loaderAppears) return nullptr;
    if (auto l = std::dynamic_pointer_cast<kovsim::SimBootLoader>(next)) loader = l;
    return next;
  }

 protected:
  int answerModel(const kovsim::ControlSetup& setup, uint8_t* data) override {
    if (fault && setup.request == fault->code && ++seen_ >= fault->from) return fault->error;
    return SimUpdater::answerModel(setup, data);
  }

 private:
  int seen_ = 0;
};

// The update device as if its bridge restarted into the USB boot loader for every
// firmware (a bridge kind of no present record), for as long as it lives.
class BootLoaderBridge {
 public:
  BootLoaderBridge()
      : row_(const_cast<kov::ModelRow*>(kov::ModelTable::Instance().findByIds(0x0547, kovsim::SimUpdater::kProduct))),
        saved_(row_->model.info.flag) {
    row_->model.info.flag |= KOVALINDER_FLAG_USB32;
  }
  ~BootLoaderBridge() { row_->model.info.flag = saved_; }
  BootLoaderBridge(const BootLoaderBridge&) = delete;
  BootLoaderBridge& operator=(const BootLoaderBridge&) = delete;

 private:
  kov::ModelRow* row_;
  uint64_t saved_;
};

using kov::transport::testing::LogicProgram;

bool Holds(const std::vector<uint8_t>& memory, const std::vector<uint8_t>& image) {
  return memory.size() >= image.size() && std::equal(image.begin(), image.end(), memory.begin());
}

class UpdateApi : public ::testing::Test {
 protected:
  void SetUp() override {
    kovsim::UnplugAll();
    gReports.clear();
  }
  void TearDown() override { kovsim::UnplugAll(); }
  static TempFile Package(const PackageBuilder& b) { return PackageBuilder::Write(b.file(), "kov-update-api.bin"); }
};

TEST_F(UpdateApi, UpdateModeDeviceTakesTheFirmwareByEraseWriteAndReadBack) {
  auto device = std::dynamic_pointer_cast<kovsim::SimUpdater>(kovsim::MakeDevice(0x0547, kovsim::SimUpdater::kProduct));
  ASSERT_TRUE(device);
  ASSERT_TRUE(kovsim::Plug(device, kovsim::Port{.bus = 1, .path = {1}}));
  const std::string id = IdOfProduct(kovsim::SimUpdater::kProduct);
  ASSERT_FALSE(id.empty());

  PackageBuilder b;
  b.line("MODEL:FwUpdater").firmware(Pattern(9000));
  EXPECT_EQ(Kovalinder_Update(nullptr, "x", nullptr, nullptr), static_cast<KovalinderStatus>(0x80004003));
  EXPECT_EQ(Kovalinder_Update(id.c_str(), "", nullptr, nullptr), kInvalid);

  ASSERT_EQ(Kovalinder_Update(id.c_str(), Package(b).c_str(), Record, nullptr), 0);
  const auto flash = device->updateFlash();
  EXPECT_TRUE(std::equal(flash.memory.begin(), flash.memory.begin() + 9000, Pattern(9000).begin()));
  EXPECT_EQ(flash.erases, 1);
  EXPECT_TRUE(Sent(*device, kDeviceResetRequest));
  EXPECT_FALSE(device->relayMode()) << "the relay mode is left before the erase";
  ASSERT_FALSE(gReports.empty());
  EXPECT_EQ(gReports.back(), 100);
}

TEST_F(UpdateApi, TheBootLoaderTakesTheFirmwareAndGivesWayToTheCamera) {
  auto loader = std::dynamic_pointer_cast<kovsim::SimBootLoader>(
      kovsim::MakeDevice(kovsim::SimBootLoader::kVendor, kovsim::SimBootLoader::kProduct));
  ASSERT_TRUE(loader);
  ASSERT_TRUE(kovsim::Plug(loader, kovsim::Port{.bus = 1, .path = {2}}));
  const std::string id = IdOfProduct(kovsim::SimBootLoader::kProduct);
  ASSERT_FALSE(id.empty());
  PackageBuilder b;
  b.line("MODEL:*").firmware(Pattern(1300, 4));
  ASSERT_EQ(Kovalinder_Update(id.c_str(), Package(b).c_str(), Record, nullptr), 0);
  const auto flash = loader->updateFlash();
  EXPECT_TRUE(std::equal(flash.memory.begin(), flash.memory.begin() + 1300, Pattern(1300, 4).begin()));
  EXPECT_EQ(flash.writes, 3) << "512-byte blocks";
  EXPECT_TRUE(IdOfProduct(kovsim::SimBootLoader::kProduct).empty());
  EXPECT_FALSE(IdOfProduct(kovsim::SimUpdater::kProduct).empty()) << "the camera is back in its place";
  EXPECT_EQ(gReports.back(), 100);
}

TEST_F(UpdateApi, BlockWriterChecksItsArgumentsAndReadsBack) {
  auto device = std::dynamic_pointer_cast<kovsim::SimUpdater>(kovsim::MakeDevice(0x0547, kovsim::SimUpdater::kProduct));
  ASSERT_TRUE(kovsim::Plug(device, kovsim::Port{.bus = 1, .path = {1}}));
  KovalinderHandle h = Kovalinder_Open(IdOfProduct(kovsim::SimUpdater::kProduct).c_str());
  ASSERT_NE(h, nullptr);
  const auto data = Pattern(100);
  EXPECT_EQ(DllWriteFlashBlock(nullptr, 0, 0xFF, data.data(), 100, 0, 4096), kInvalid);
  EXPECT_EQ(DllWriteFlashBlock(h, 0, 0xFF, data.data(), 100, 0, 0), kInvalid);
  EXPECT_EQ(DllWriteFlashBlock(h, 0, 0xFF, data.data(), 100, 0, 65536), kInvalid);
  EXPECT_EQ(DllWriteFlashBlock(h, 0, 0xFF, data.data(), 100, 0, 64), kInvalid);
  EXPECT_EQ(DllWriteFlashBlock(h, 0, 0xFF, nullptr, 100, 0, 4096), kInvalid) << "no data off HID";
  EXPECT_FALSE(TouchesFlash(*device));
  ASSERT_EQ(DllWriteFlashBlock(h, 0, 0xFF, data.data(), 100, 16, 4096), 0);
  const auto flash = device->updateFlash();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.memory.begin() + 4096));
  EXPECT_EQ(flash.memory[4096 + 100], 0xFF);
  Kovalinder_Close(h);
}

}  // namespace

namespace {

TEST_F(UpdateApi, UpdateStepsOfTheHandleSpeakTheUpdateRequests) {
  auto device = std::dynamic_pointer_cast<kovsim::SimUpdater>(kovsim::MakeDevice(0x0547, kovsim::SimUpdater::kProduct));
  ASSERT_TRUE(kovsim::Plug(device, kovsim::Port{.bus = 1, .path = {1}}));
  KovalinderHandle h = Kovalinder_Open(IdOfProduct(kovsim::SimUpdater::kProduct).c_str());
  ASSERT_NE(h, nullptr);
  kov::IUpdate* up = kov::QueryAs<kov::IUpdate>(*kov::AsCam(h), kov::kIidUpdate);
  ASSERT_NE(up, nullptr);
  device->clearRequests();
  const auto requests = [&](uint8_t code) {
    std::vector<std::pair<uint16_t, uint16_t>> out;
    for (const auto& r : device->requests())
      if (r.code == code) out.emplace_back(r.value, r.index);
    return out;
  };

  EXPECT_EQ(up->UpdateErase(0xFF, 3), 0);
  EXPECT_EQ(requests(0x33), (std::vector<std::pair<uint16_t, uint16_t>>{{0, 3}})) << "one request, no busy poll";
  EXPECT_TRUE(requests(0x34).empty());

  const auto bytes = Pattern(130);
  EXPECT_EQ(up->fw_Write(130, bytes.data()), 130);
  EXPECT_EQ(requests(0x29), (std::vector<std::pair<uint16_t, uint16_t>>{{0, 0}, {64, 0}, {128, 0}}));
  std::vector<uint8_t> back(0x10040);
  EXPECT_EQ(up->fw_Read(0x10040, back.data()), 0x10040);
  EXPECT_EQ(requests(0x28).back(), (std::pair<uint16_t, uint16_t>{0, 1}));
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), back.begin()));

  EXPECT_EQ(up->UpdateStatus(0xFF), 0);
  device->failRequest(0x34, LIBUSB_ERROR_PIPE);
  EXPECT_EQ(up->UpdateStatus(0xFF), static_cast<kov::Status>(0x8000000A)) << "a failed poll reads as busy";
  device->failRequest(0x32, LIBUSB_ERROR_PIPE);
  EXPECT_EQ(up->UpdateRead(0xFF, back.data(), 64, 0), 0) << "a failed read is 0 bytes";
  Kovalinder_Close(h);
}

}  // namespace

namespace {

TEST_F(UpdateApi, PackagesThatDoNotFitAreRefusedWithNoEraseOrWrite) {
  auto device = std::make_shared<TestUpdater>();
  device->setVersions("1.0.5", "1.5");
  ASSERT_TRUE(kovsim::Plug(device, kovsim::Port{.bus = 1, .path = {1}}));
  const std::string id = IdOfProduct(kovsim::SimUpdater::kProduct);
  ASSERT_FALSE(id.empty());

  PackageBuilder good;
  good.line("MODEL:FwUpdater").firmware(Pattern(9000));
  auto altered = good.file();
  altered[2000] ^= 0x40;
  auto truncated = good.file();
  truncated.pop_back();
  PackageBuilder otherKey = good;
  otherKey.key.seed ^= 1;
  PackageBuilder otherModel;
  otherModel.line("MODEL:KovalinderAMono").firmware(Pattern(9000));
  PackageBuilder otherHardware = good;
  otherHardware.line("HARDWARE:2.0 2.9");
  PackageBuilder noImage;
  noImage.line("MODEL:FwUpdater").line("MODEL:*");
  PackageBuilder sensor = good;
  sensor.sensor(Pattern(100));

  const struct {
    const char* what;
    std::vector<uint8_t> file;
    KovalinderStatus status;
    bool opens;
  } cases[] = {
      {"altered", altered, kInvalid, false},
      {"truncated", truncated, kInvalid, false},
      {"another key", otherKey.file(), kInvalid, false},
      {"no image", noImage.file(), kInvalid, false},
      {"another model", otherModel.file(), kInvalid, true},
      {"another hardware", otherHardware.file(), kInvalid, true},
      {"a sensor image over USB", sensor.file(), static_cast<KovalinderStatus>(0x80004001), true},
  };
  for (const auto& c : cases) {
    device->clearRequests();
    EXPECT_EQ(
        Kovalinder_Update(id.c_str(), PackageBuilder::Write(c.file, "kov-update-api.bin").c_str(), Record, nullptr),
        c.status)
        << c.what;
    EXPECT_FALSE(TouchesFlash(*device)) << c.what;
    EXPECT_EQ(device->requests().empty(), !c.opens) << c.what << ": a bad package is refused before the open";
  }
  EXPECT_EQ(device->updateFlash().writes + device->updateFlash().erases, 0);
}

TEST_F(UpdateApi, LogicImageByTheProgrammingEngineOrByEraseAndWrite) {
  auto device = std::make_shared<TestUpdater>();
  ASSERT_TRUE(kovsim::Plug(device, kovsim::Port{.bus = 1, .path = {1}}));
  const std::string id = IdOfProduct(kovsim::SimUpdater::kProduct);

  // The programming engine takes the image's data frames through the relay.
  const auto program = LogicProgram();
  PackageBuilder engine;
  engine.line("MODEL:*").line("MPFSPI:1").fpga(program);
  ASSERT_EQ(Kovalinder_Update(id.c_str(), Package(engine).c_str(), Record, nullptr), 0);
  EXPECT_EQ(device->relayProgram(), std::vector<uint8_t>(program.end() - 34, program.end() - 2));
  EXPECT_FALSE(device->relayMode()) << "left after success";
  EXPECT_EQ(device->updateFlash().writes, 0);
  EXPECT_EQ(gReports.back(), 100);

  // Otherwise the logic's own flash is erased and written behind the relay, and the
  // device restarts; the firmware's flash stays as it was.
  gReports.clear();
  const auto logic = Pattern(5000, 3);
  PackageBuilder plain;
  plain.line("MODEL:*").fpga(logic);
  ASSERT_EQ(Kovalinder_Update(id.c_str(), Package(plain).c_str(), Record, nullptr), 0);
  const auto flash = device->updateFlash();
  EXPECT_TRUE(Holds(flash.logic, logic));
  EXPECT_EQ(flash.memory, std::vector<uint8_t>(kovsim::SimUpdateFlash::kSize, 0xFF));
  EXPECT_EQ(flash.erases, 1);
  EXPECT_EQ(flash.restarts, 1);
  EXPECT_FALSE(device->relayMode());
  EXPECT_EQ(gReports.back(), 100);
}

TEST_F(UpdateApi, ABootLoaderBridgeLeavesTheBusAndOnlyItsOwnBootLoaderIsFlashed) {
  InstantClock clock;
  BootLoaderBridge bridge;
  // Another camera's boot loader, on the bus before the switch.
  auto other = std::dynamic_pointer_cast<kovsim::SimBootLoader>(
      kovsim::MakeDevice(kovsim::SimBootLoader::kVendor, kovsim::SimBootLoader::kProduct));
  ASSERT_TRUE(kovsim::Plug(other, kovsim::Port{.bus = 1, .path = {3}}));
  auto camera = std::make_shared<TestUpdater>();
  ASSERT_TRUE(kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}}));
  const std::string id = IdOfProduct(kovsim::SimUpdater::kProduct);
  ASSERT_FALSE(id.empty());
  PackageBuilder b;
  b.line("MODEL:FwUpdater").firmware(Pattern(1300, 6));

  ASSERT_EQ(Kovalinder_Update(id.c_str(), Package(b).c_str(), Record, nullptr), 0);
  ASSERT_TRUE(camera->loader) << "the camera left for its boot loader";
  const auto flash = camera->loader->updateFlash();
  EXPECT_TRUE(Holds(flash.memory, Pattern(1300, 6)));
  EXPECT_EQ(flash.writes, 3) << "512-byte blocks";
  EXPECT_EQ(camera->updateFlash().writes, 0) << "nothing written before the switch";
  EXPECT_EQ(other->updateFlash().writes, 0);
  EXPECT_FALSE(TouchesFlash(*other));
  EXPECT_EQ(IdOfProduct(kovsim::SimUpdater::kProduct), id) << "the camera is back in its place";
  EXPECT_EQ(gReports.back(), 100);

  // A camera whose boot loader never shows up: the one there before is not taken for it.
  kovsim::UnplugAll();
  ASSERT_TRUE(kovsim::Plug(other, kovsim::Port{.bus = 1, .path = {3}}));
  auto stays = std::make_shared<TestUpdater>();
  stays->loaderAppears = false;
  ASSERT_TRUE(kovsim::Plug(stays, kovsim::Port{.bus = 1, .path = {1}}));
  gReports.clear();
  EXPECT_EQ(Kovalinder_Update(IdOfProduct(kovsim::SimUpdater::kProduct).c_str(), Package(b).c_str(), Record, nullptr),
            static_cast<KovalinderStatus>(0x8001011F));
  EXPECT_EQ(other->updateFlash().writes, 0);
  EXPECT_FALSE(TouchesFlash(*other));
  EXPECT_FALSE(TouchesFlash(*stays));
  ASSERT_FALSE(gReports.empty());
  EXPECT_LT(gReports.back(), 100);
}

TEST_F(UpdateApi, AFailureAtEachStageIsAnswered) {
  InstantClock clock;
  PackageBuilder firmware;  // two sectors to erase, 18 blocks
  firmware.line("MODEL:*").firmware(Pattern(70000));
  PackageBuilder logic;
  logic.line("MODEL:*").fpga(Pattern(70000, 9));
  PackageBuilder engine;
  engine.line("MODEL:*").line("MPFSPI:1").fpga(LogicProgram());
  const struct {
    const char* what;
    const PackageBuilder& package;
    TestUpdater::Fault fault;
    KovalinderStatus status;
    bool flashUntouched = false;
  } cases[] = {
      {"first erase", firmware, {0x33, 1, LIBUSB_ERROR_IO}, static_cast<KovalinderStatus>(0x8007001F)},
      {"second sector's erase", firmware, {0x33, 2, LIBUSB_ERROR_BUSY}, static_cast<KovalinderStatus>(0x800700AA)},
      {"third block", firmware, {kWriteRequest, 3, LIBUSB_ERROR_IO}, static_cast<KovalinderStatus>(0x8007001F)},
      {"busy for good", firmware, {0x34, 1, LIBUSB_ERROR_PIPE}, static_cast<KovalinderStatus>(0x8001011F)},
      {"block read-back", firmware, {0x32, 1, LIBUSB_ERROR_PIPE}, static_cast<KovalinderStatus>(0x80070017)},
      {"whole read-back", firmware, {0x32, 19, LIBUSB_ERROR_PIPE}, static_cast<KovalinderStatus>(0x80070017)},
      {"logic erase", logic, {0x33, 2, LIBUSB_ERROR_IO}, static_cast<KovalinderStatus>(0x8007001F)},
      {"logic block", logic, {kWriteRequest, 1, LIBUSB_ERROR_IO}, static_cast<KovalinderStatus>(0x8007001F)},
      // Without the relay the logic image would go over the firmware, and with the
      // relay still on the firmware over the logic.
      {"relay switch", logic, {0x35, 1, LIBUSB_ERROR_IO}, static_cast<KovalinderStatus>(0x8007001F), true},
      {"relay leave", firmware, {0x35, 1, LIBUSB_ERROR_IO}, static_cast<KovalinderStatus>(0x8007001F), true},
  };
  for (const auto& c : cases) {
    kovsim::UnplugAll();
    auto device = std::make_shared<TestUpdater>();
    device->fault = c.fault;
    ASSERT_TRUE(kovsim::Plug(device, kovsim::Port{.bus = 1, .path = {1}}));
    gReports.clear();
    EXPECT_EQ(Kovalinder_Update(IdOfProduct(kovsim::SimUpdater::kProduct).c_str(), Package(c.package).c_str(), Record,
                                nullptr),
              c.status)
        << c.what;
    const auto flash = device->updateFlash();
    EXPECT_EQ(flash.restarts, 0) << c.what << ": no restart after a failure";
    EXPECT_FALSE(Sent(*device, kDeviceResetRequest)) << c.what;
    EXPECT_NE(flash.relay, 1) << c.what << ": the device is not left behind the relay";
    if (c.flashUntouched) {
      EXPECT_FALSE(TouchesFlash(*device)) << c.what;
      EXPECT_EQ(flash.memory, std::vector<uint8_t>(kovsim::SimUpdateFlash::kSize, 0xFF)) << c.what;
      EXPECT_EQ(flash.logic, std::vector<uint8_t>(kovsim::SimUpdateFlash::kSize, 0xFF)) << c.what;
    }
  }

  // The programming engine's first failed relay request ends it with its status.
  kovsim::UnplugAll();
  auto device = std::make_shared<TestUpdater>();
  ASSERT_TRUE(kovsim::Plug(device, kovsim::Port{.bus = 1, .path = {1}}));
  device->failRequest(kWriteRequest, LIBUSB_ERROR_IO);
  EXPECT_EQ(
      Kovalinder_Update(IdOfProduct(kovsim::SimUpdater::kProduct).c_str(), Package(engine).c_str(), Record, nullptr),
      static_cast<KovalinderStatus>(0x8007001F));
  EXPECT_TRUE(device->relayProgram().empty());
}

}  // namespace

namespace {

// The HID road: the firmware goes as firmware reports between a start mark with its
// size (most significant byte first) and an end mark; nothing is erased or restarted.
TEST_F(UpdateApi, AHidDeviceTakesTheFirmwareInReportsBetweenItsMarks) {
  InstantClock clock;
  constexpr uint16_t kHidFocuser = 0x16C4;
  constexpr uint8_t kFirmwareReport = 0x10;
  auto device = std::dynamic_pointer_cast<kovsim::SimHidAccessory>(kovsim::MakeDevice(0x0547, kHidFocuser));
  ASSERT_TRUE(device);
  ASSERT_TRUE(kovsim::Plug(device, kovsim::Port{.bus = 1, .path = {1}}));
  const auto image = Pattern(130, 8);
  PackageBuilder b;
  b.line("MODEL:*").firmware(image);
  device->clearReports();
  ASSERT_EQ(Kovalinder_Update(IdOfProduct(kHidFocuser).c_str(), Package(b).c_str(), Record, nullptr), 0);

  std::vector<std::vector<uint8_t>> firmware;
  for (const auto& r : device->reports())
    if (!r.empty() && r[0] == kFirmwareReport) firmware.push_back(r);
  ASSERT_EQ(firmware.size(), 5u) << "start, three pieces of up to 61 bytes, end";
  EXPECT_EQ(firmware.front()[1], 0);
  EXPECT_EQ((std::vector<uint8_t>(firmware.front().begin() + 2, firmware.front().begin() + 6)),
            (std::vector<uint8_t>{0, 0, 0, 130}));
  std::vector<uint8_t> received;
  for (size_t i = 1; i + 1 < firmware.size(); ++i) {
    EXPECT_EQ(firmware[i][1], 1);
    received.insert(received.end(), firmware[i].begin() + 3, firmware[i].begin() + 3 + firmware[i][2]);
  }
  EXPECT_EQ(received, image);
  EXPECT_EQ(firmware.back()[1], 2);
  EXPECT_EQ(gReports.back(), 100);
}

// The firmware's budget is spread by bytes: each 4096-byte block written and each read
// back adds the same share, after 1 for the absent sensor image and 6.8 for the absent
// logic image.
TEST_F(UpdateApi, ProgressGrowsByAnEqualShareForEachBlockWrittenAndReadBack) {
  auto device = std::dynamic_pointer_cast<kovsim::SimUpdater>(kovsim::MakeDevice(0x0547, kovsim::SimUpdater::kProduct));
  ASSERT_TRUE(kovsim::Plug(device, kovsim::Port{.bus = 1, .path = {1}}));
  const std::string id = IdOfProduct(kovsim::SimUpdater::kProduct);
  PackageBuilder b;
  b.line("MODEL:FwUpdater").firmware(Pattern(3 * 4096, 5));
  ASSERT_EQ(Kovalinder_Update(id.c_str(), Package(b).c_str(), Record, nullptr), 0);
  // 90.2 percent over six halves: 15.03 each.
  ASSERT_GE(gReports.size(), 8u);
  EXPECT_EQ(std::vector<int>(gReports.begin(), gReports.begin() + 7), (std::vector<int>{1, 7, 22, 37, 52, 67, 82}));
  EXPECT_EQ(gReports.back(), 100);
}

}  // namespace
