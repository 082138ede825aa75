// The firmware update through the public header against simulated update devices:
// the flash ends up holding the image, and a package that does not fit touches no
// flash at all.
#include <gtest/gtest.h>

#include <kovsim/accessories.h>
#include <kovsim/camera.h>
#include <kovsim/sim.h>

#include <memory>
#include <string>

#include "device/icam.h"
#include "firmware/package_builder.h"
#include "kovalinder.h"

namespace {

using kov::firmware::test::PackageBuilder;
using kov::firmware::test::Pattern;

constexpr KovalinderStatus kInvalid = static_cast<KovalinderStatus>(0x80070057);

std::string IdOf(uint16_t pid) {
  KovalinderDeviceRecord records[KOVALINDER_MAX_DEVICES];
  const unsigned n = DllEnumV2(records);
  for (unsigned i = 0; i < n; ++i) {
    unsigned short vid = 0, p = 0;
    if (DllParseToPidVid(records[i].id, &vid, &p) && p == pid) return records[i].id;
  }
  return {};
}

std::vector<int> gReports;
void Record(int percent, void*) { gReports.push_back(percent); }

bool TouchesFlash(const kovsim::SimCamera& device) {
  for (const auto& r : device.requests())
    if (r.code == 0x33 || r.code == 0x31 || r.code == 0xA0) return true;
  return false;
}

class UpdateApi : public ::testing::Test {
 protected:
  void SetUp() override {
    kovsim::UnplugAll();
    gReports.clear();
  }
  void TearDown() override { kovsim::UnplugAll(); }
  static std::string Package(const PackageBuilder& b) { return PackageBuilder::Write(b.file(), "kov-update-api.bin"); }
};

TEST_F(UpdateApi, UpdateModeDeviceTakesTheFirmwareByEraseWriteAndReadBack) {
  auto device = std::dynamic_pointer_cast<kovsim::SimUpdater>(kovsim::MakeDevice(0x0547, kovsim::SimUpdater::kProduct));
  ASSERT_TRUE(device);
  ASSERT_TRUE(kovsim::Plug(device, kovsim::Port{.bus = 1, .path = {1}}));
  const std::string id = IdOf(kovsim::SimUpdater::kProduct);
  ASSERT_FALSE(id.empty());

  // Refused before the first erase: altered, another model's, truncated.
  PackageBuilder b;
  b.line("MODEL:FwUpdater").firmware(Pattern(9000));
  auto altered = b.file();
  altered[2000] ^= 0x40;
  EXPECT_EQ(
      Kovalinder_Update(id.c_str(), PackageBuilder::Write(altered, "kov-update-api.bin").c_str(), Record, nullptr),
      kInvalid);
  PackageBuilder other;
  other.line("MODEL:KovalinderAMono").firmware(Pattern(9000));
  EXPECT_EQ(Kovalinder_Update(id.c_str(), Package(other).c_str(), Record, nullptr), kInvalid);
  auto truncated = b.file();
  truncated.resize(truncated.size() - 1);
  EXPECT_EQ(
      Kovalinder_Update(id.c_str(), PackageBuilder::Write(truncated, "kov-update-api.bin").c_str(), Record, nullptr),
      kInvalid);
  EXPECT_FALSE(TouchesFlash(*device));
  EXPECT_EQ(Kovalinder_Update(nullptr, "x", nullptr, nullptr), static_cast<KovalinderStatus>(0x80004003));
  EXPECT_EQ(Kovalinder_Update(id.c_str(), "", nullptr, nullptr), kInvalid);

  ASSERT_EQ(Kovalinder_Update(id.c_str(), Package(b).c_str(), Record, nullptr), 0);
  const auto flash = device->updateFlash();
  EXPECT_TRUE(std::equal(flash.memory.begin(), flash.memory.begin() + 9000, Pattern(9000).begin()));
  EXPECT_EQ(flash.erases, 1);
  EXPECT_FALSE(device->relayMode()) << "the relay mode is left before the erase";
  ASSERT_FALSE(gReports.empty());
  EXPECT_EQ(gReports.back(), 100);
}

TEST_F(UpdateApi, TheBootLoaderTakesTheFirmwareAndGivesWayToTheCamera) {
  auto loader = std::dynamic_pointer_cast<kovsim::SimBootLoader>(
      kovsim::MakeDevice(kovsim::SimBootLoader::kVendor, kovsim::SimBootLoader::kProduct));
  ASSERT_TRUE(loader);
  ASSERT_TRUE(kovsim::Plug(loader, kovsim::Port{.bus = 1, .path = {2}}));
  const std::string id = IdOf(kovsim::SimBootLoader::kProduct);
  ASSERT_FALSE(id.empty());
  PackageBuilder b;
  b.line("MODEL:*").firmware(Pattern(1300, 4));
  ASSERT_EQ(Kovalinder_Update(id.c_str(), Package(b).c_str(), Record, nullptr), 0);
  const auto flash = loader->updateFlash();
  EXPECT_TRUE(std::equal(flash.memory.begin(), flash.memory.begin() + 1300, Pattern(1300, 4).begin()));
  EXPECT_EQ(flash.writes, 3) << "512-byte blocks";
  EXPECT_TRUE(IdOf(kovsim::SimBootLoader::kProduct).empty());
  EXPECT_FALSE(IdOf(kovsim::SimUpdater::kProduct).empty()) << "the camera is back in its place";
  EXPECT_EQ(gReports.back(), 100);
}

TEST_F(UpdateApi, BlockWriterChecksItsArgumentsAndReadsBack) {
  auto device = std::dynamic_pointer_cast<kovsim::SimUpdater>(kovsim::MakeDevice(0x0547, kovsim::SimUpdater::kProduct));
  ASSERT_TRUE(kovsim::Plug(device, kovsim::Port{.bus = 1, .path = {1}}));
  KovalinderHandle h = Kovalinder_Open(IdOf(kovsim::SimUpdater::kProduct).c_str());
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
  KovalinderHandle h = Kovalinder_Open(IdOf(kovsim::SimUpdater::kProduct).c_str());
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
