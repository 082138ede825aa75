// The update procedure over an in-memory update-mode handle: each road, the checks
// that come before the first erase, and a failure at each stage.
#include <gtest/gtest.h>

#include "firmware/update.h"
#include "package_builder.h"
#include "update_fake_handle.h"

namespace kov::firmware::test {
namespace {

constexpr const char* kId = "usb-0547-158e-1-2";
constexpr const char* kLoaderId = "usb-04b4-00e1-1-3";

std::vector<int>* gReports = nullptr;
void Record(int percent, void*) { gReports->push_back(percent); }

class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    gReports = &reports;
    bus.devices[kId] = &device;
    bus.wire(device);
  }
  void TearDown() override { gReports = nullptr; }

  Status run(const PackageBuilder& b, UpdateProgress progress = Record) {
    const auto path = PackageBuilder::Write(b.file(), "kov-update-test.bin");
    return FwUpdateWorker(kId, path.c_str(), progress, nullptr, bus.host());
  }
  static PackageBuilder Firmware(const std::vector<uint8_t>& image) {
    PackageBuilder b;
    b.line("MODEL:KovalinderAMono").firmware(image);
    return b;
  }
  std::vector<uint8_t> bank(FakeHandle& h, unsigned b, size_t n) {
    auto bytes = h.flash[b];
    bytes.resize(n);
    return bytes;
  }
  size_t writesAndErases(const FakeHandle& h) const { return h.only("write").size() + h.only("erase").size(); }

  FakeClock clock;
  FakeBus bus;
  FakeHandle device;
  std::vector<int> reports;
};

TEST_F(Update, PlainUsbRoadErasesWritesReadsBackAndResets) {
  const auto image = Pattern(4097);
  ASSERT_EQ(run(Firmware(image)), kOk);
  EXPECT_EQ(bus.opened, (std::vector<std::string>{std::string(kId) + ";updatefw="}));
  EXPECT_EQ(bank(device, 0xFF, image.size()), image);
  EXPECT_EQ(device.flash[0xFF].size(), 2 * 256u * 16) << "the tail goes as a whole block";
  EXPECT_EQ(device.flash[0xFF][4097], 0xFF) << "padded with erased flash";
  EXPECT_EQ(device.only("write"), (std::vector<std::string>{"write 255 0 4096", "write 255 16 4096"}));
  EXPECT_EQ(device.only("erase"), (std::vector<std::string>{"erase 255 0"}));
  // Relay mode is left before the erase; the device restarts at the end.
  const auto& c = device.calls;
  const auto at = [&](const std::string& s) { return std::find(c.begin(), c.end(), s) - c.begin(); };
  EXPECT_LT(at("command 0"), at("erase 255 0"));
  EXPECT_EQ(c[c.size() - 3], "device reset");
  EXPECT_EQ(c[c.size() - 2], "led 0 0");
  EXPECT_EQ(c.back(), "close");
  EXPECT_EQ(device.closed, 1);
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports[0], 1);
  EXPECT_EQ(reports[1], 7);
  EXPECT_EQ(reports.back(), 100);
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
}

TEST_F(Update, NullCallbackReportsNothing) {
  ASSERT_EQ(run(Firmware(Pattern(100)), nullptr), kOk);
  EXPECT_EQ(bank(device, 0xFF, 100), Pattern(100));
}

TEST_F(Update, BadPackagesAndMismatchesTouchNoFlash) {
  PackageBuilder none;
  none.line("MODEL:KovalinderAMono").line("MODEL:KovalinderAColor");
  EXPECT_EQ(run(none), kInvalidArg) << "a package without an image";
  EXPECT_TRUE(bus.opened.empty());

  auto altered = Firmware(Pattern(64)).file();
  altered.back() ^= 1;
  EXPECT_EQ(
      FwUpdateWorker(kId, PackageBuilder::Write(altered, "kov-update-bad.bin").c_str(), Record, nullptr, bus.host()),
      kInvalidArg);
  EXPECT_TRUE(bus.opened.empty()) << "refused before any open";

  PackageBuilder other;
  other.line("MODEL:KovalinderBColor").firmware(Pattern(64));
  EXPECT_EQ(run(other), kInvalidArg);
  PackageBuilder hardware = Firmware(Pattern(64));
  hardware.line("HARDWARE:2.0 2.9");
  EXPECT_EQ(run(hardware), kInvalidArg);
  EXPECT_EQ(writesAndErases(device), 0u);
  EXPECT_EQ(device.closed, 2) << "each refused open is closed once";

  device.openStatus = static_cast<int>(kDeviceFailure);
  EXPECT_EQ(run(Firmware(Pattern(64))), kDeviceFailure);
  EXPECT_EQ(
      FwUpdateWorker("usb-0547-9999-1-9", PackageBuilder::Write(Firmware(Pattern(64)).file(), "kov-u.bin").c_str(),
                     Record, nullptr, bus.host()),
      kInvalidArg)
      << "no device";
  EXPECT_EQ(writesAndErases(device), 0u);
}

TEST_F(Update, ImagesThatThisDeviceWouldSkipAreRefusedBeforeTheErase) {
  PackageBuilder sensor = Firmware(Pattern(64));
  sensor.sensor(Pattern(32));
  EXPECT_EQ(run(sensor), kNotImplemented) << "a sensor image over USB";
  device.hidPayload = 61;
  device.model.flag = 0;
  PackageBuilder logic = Firmware(Pattern(64));
  logic.fpga(Pattern(32));
  EXPECT_EQ(run(logic), kNotImplemented) << "a logic image over HID";
  EXPECT_EQ(writesAndErases(device), 0u);
}

TEST_F(Update, AFailureAtEachStageIsAnswered) {
  struct Case {
    const char* op;
    int from;
    Status status;
  };
  // 70000 bytes: two sectors to erase, 18 blocks.
  const Case cases[] = {
      {"erase", 1, kTimeout},
      {"erase", 2, kDeviceFailure},  // the second sector
      {"write", 3, kTimeout},
      {"read", 5, kDeviceFailure},
  };
  for (const auto& c : cases) {
    FakeHandle h;
    bus.devices[kId] = &h;
    h.faults[c.op] = {c.status, c.from};
    reports.clear();
    EXPECT_EQ(run(Firmware(Pattern(70000))), c.status) << c.op << " " << c.from;
    EXPECT_TRUE(h.only("device reset").empty()) << "no restart after a failure";
    EXPECT_EQ(h.closed, 1);
    EXPECT_TRUE(reports.empty() || reports.back() < 100);
  }
}

TEST_F(Update, ABlockIsWrittenAgainUntilItReadsBack) {
  device.spoiledReads = 4;
  ASSERT_EQ(run(Firmware(Pattern(4096))), kOk);
  EXPECT_EQ(device.only("write").size(), 5u);
  FakeHandle stubborn;
  bus.devices[kId] = &stubborn;
  stubborn.spoiledReads = 5;
  EXPECT_EQ(run(Firmware(Pattern(4096))), kBadData);
  EXPECT_EQ(stubborn.only("write").size(), 5u);
}

TEST_F(Update, ADeviceInItsBootLoaderTakesHalfKilobyteBlocksWithoutReadBack) {
  device.bootLoader = true;
  device.hwVersion = "9.9";
  PackageBuilder b = Firmware(Pattern(1100));
  b.line("HARDWARE:1.0 1.1");
  bus.listed = {kId};
  ASSERT_EQ(run(b), kOk);
  EXPECT_EQ(device.only("write"),
            (std::vector<std::string>{"write 255 0 512", "write 255 512 512", "write 255 1024 512"}));
  EXPECT_TRUE(device.only("read").empty());
  EXPECT_TRUE(device.only("erase").empty());
  EXPECT_EQ(device.only("set_Name"), (std::vector<std::string>{"set_Name rebootloader"}));
  EXPECT_TRUE(device.only("led").empty()) << "no LED in the boot loader";
  EXPECT_EQ(bank(device, 0xFF, 1100), Pattern(1100));
  EXPECT_EQ(reports.back(), 100);
}

TEST_F(Update, ABridgeOfTheBootLoaderKindSwitchesAndTheNewLoaderIsFlashed) {
  FakeHandle loader;
  loader.bootLoader = true;
  bus.devices[kLoaderId] = &loader;
  bus.wire(loader);
  device.fx5 = true;
  bus.appearAfter = 3;
  bus.listed = {"usb-04b4-00e1-2-1"};  // another device's boot loader, there before the switch
  bus.devices["usb-04b4-00e1-2-1"] = nullptr;
  const uint64_t begun = clock.now;
  ASSERT_EQ(run(Firmware(Pattern(600))), kOk);
  EXPECT_LT(clock.now - begun, 10'000'000u);
  EXPECT_EQ(device.closed, 1);
  EXPECT_EQ(loader.closed, 1);
  EXPECT_TRUE(device.only("write").empty());
  EXPECT_EQ(bank(loader, 0xFF, 600), Pattern(600));
  EXPECT_EQ(bus.opened.back(), std::string(kLoaderId) + ";updatefw=");
  EXPECT_EQ(reports.back(), 100);
}

TEST_F(Update, ABootLoaderThatNeverAppearsTimesOut) {
  device.fx5 = true;
  bus.listed = {"usb-04b4-00e1-2-1"};  // only one that was there before: not this device
  const uint64_t begun = clock.now;
  EXPECT_EQ(run(Firmware(Pattern(600))), kTimeout);
  EXPECT_GE(clock.now - begun, 10'000'000u);
  EXPECT_LT(clock.now - begun, 13'000'000u);
  EXPECT_EQ(device.closed, 1) << "closed once, at the switch";
  EXPECT_EQ(bus.opened.size(), 1u);
}

TEST_F(Update, HidDeviceSendsSensorAndFirmwareBetweenMarks) {
  device.hidPayload = 61;
  PackageBuilder b = Firmware(Pattern(130));
  b.sensor(Pattern(70, 5));
  ASSERT_EQ(run(b), kOk);
  EXPECT_EQ(device.only("write 0"),
            (std::vector<std::string>{"write 0 0 70", "write 0 0 61", "write 0 61 9", "write 0 4294967295 70"}));
  EXPECT_EQ(device.only("write 255").size(), 5u);
  EXPECT_EQ(bank(device, 0, 70), Pattern(70, 5));
  EXPECT_EQ(bank(device, 0xFF, 130), Pattern(130));
  EXPECT_TRUE(device.only("read").empty());
  EXPECT_TRUE(device.only("command").empty());
  EXPECT_TRUE(device.only("device reset").empty()) << "no restart over HID";
  EXPECT_TRUE(device.only("led 2").empty());
}

TEST_F(Update, LogicImageByEraseAndWriteOrByTheProgrammingEngine) {
  PackageBuilder b;
  b.line("MODEL:*").fpga(Pattern(5000, 2));
  ASSERT_EQ(run(b), kOk);
  EXPECT_EQ(bank(device, 0xFF, 5000), Pattern(5000, 2));
  const auto commands = device.only("command");
  EXPECT_EQ(commands, (std::vector<std::string>{"command 1", "command 0"}));
  EXPECT_EQ(device.only("led 2"), (std::vector<std::string>{"led 2 1500", "led 2 500"}));
  EXPECT_EQ(device.only("reset").size(), 1u);
  EXPECT_TRUE(device.only("device reset").empty()) << "no firmware written";

  FakeHandle engine;
  bus.devices[kId] = &engine;
  PackageBuilder m;
  m.line("MODEL:*").line("MPFSPI:1").fpga(Pattern(100));
  ASSERT_EQ(run(m), kOk);
  EXPECT_EQ(engine.only("flash"), (std::vector<std::string>{"flash 4"}));
  EXPECT_TRUE(engine.only("write").empty());
  engine.faults["flash"] = {kTimeout};
  EXPECT_EQ(run(m), kTimeout);
}

TEST_F(Update, ImagesPastWhatTheBlockAddressesReachAreRefusedBeforeTheErase) {
  // Blocks of 4096 bytes are addressed in 256-byte units of a 16-bit field.
  constexpr size_t kReach = size_t{0x10000} * 256;
  EXPECT_EQ(run(Firmware(Pattern(kReach + 1))), kInvalidArg);
  PackageBuilder logic;
  logic.line("MODEL:*").line("SPI:1").fpga(Pattern(kReach + 1, 2));
  EXPECT_EQ(run(logic), kInvalidArg) << "also where no read-back would find the overlap";
  EXPECT_EQ(writesAndErases(device), 0u);
  EXPECT_TRUE(device.only("command").empty());

  ASSERT_EQ(run(Firmware(Pattern(kReach))), kOk);
  EXPECT_EQ(device.only("write").back(), "write 255 65520 4096") << "the last block the addresses reach";
  EXPECT_EQ(device.only("erase").back(), "erase 255 255");
}

TEST_F(Update, TheLogicRoadNeedsTheRelayAndLeavesItAlsoAfterAFailure) {
  PackageBuilder b;
  b.line("MODEL:*").fpga(Pattern(5000, 2));
  device.faults["command"] = {kDeviceFailure};
  EXPECT_EQ(run(b), kDeviceFailure);
  EXPECT_EQ(writesAndErases(device), 0u) << "nothing goes to the flash without the relay";

  FakeHandle failing;
  bus.devices[kId] = &failing;
  failing.faults["write"] = {kDeviceFailure};
  EXPECT_EQ(run(b), kDeviceFailure);
  EXPECT_EQ(failing.only("command"), (std::vector<std::string>{"command 1", "command 0"}));
  EXPECT_TRUE(failing.only("reset").empty());

  // The firmware does not go behind a relay that could not be left.
  FakeHandle stuck;
  bus.devices[kId] = &stuck;
  stuck.faults["command"] = {kDeviceFailure};
  EXPECT_EQ(run(Firmware(Pattern(100))), kDeviceFailure);
  EXPECT_EQ(writesAndErases(stuck), 0u);
}

TEST_F(Update, NamedValueAndByteStreamRoads) {
  PackageBuilder gige = Firmware(Pattern(300));
  gige.line("GIGE:1");
  device.enumRead = 400;  // more than asked is accepted
  ASSERT_EQ(run(gige), kOk);
  EXPECT_EQ(device.named, Pattern(300));
  EXPECT_TRUE(device.only("write").empty());
  device.faults["set_Name enum"] = {kNotImplemented};
  EXPECT_EQ(run(gige), kNotImplemented) << "a device that does not take the firmware as a value";
  device.faults.clear();
  device.enumRead = 299;
  EXPECT_EQ(run(gige), kFail);

  FakeHandle iic;
  bus.devices[kId] = &iic;
  PackageBuilder b = Firmware(Pattern(300));
  b.line("IIC:1");
  ASSERT_EQ(run(b), kOk);
  EXPECT_EQ(iic.stream, Pattern(300));
  EXPECT_EQ(iic.only("device reset").size(), 1u);
  iic.faults["fw_Write"] = {kDeviceFailure};
  EXPECT_EQ(run(b), kDeviceFailure);
}

TEST(UpdateBlocks, EraseRangeSectorsAndProgress) {
  FakeClock clock;
  FakeHandle h;
  std::vector<int> reports;
  gReports = &reports;
  Progress p(Record, nullptr);
  ASSERT_EQ(EraseFlashRange(h, 0xFF, 65536, p, 1.0 / 65536), kOk);
  EXPECT_EQ(h.only("erase").size(), 1u);
  EXPECT_TRUE(reports.empty()) << "one sector adds no progress";
  ASSERT_EQ(EraseFlashRange(h, 0xFF, 65536 * 3, p, 90.0 / (65536 * 3)), kOk);
  EXPECT_EQ(h.only("erase").size(), 4u);
  EXPECT_EQ(reports, (std::vector<int>{30, 60}));
  // A transport without a USB block size erases once.
  h.model.flag = uint64_t{1} << 45;
  ASSERT_EQ(EraseFlashRange(h, 0, 65536 * 3, p, 0), kOk);
  EXPECT_EQ(h.only("erase").size(), 5u);
  gReports = nullptr;

  EXPECT_EQ(WriteFlashBlock(h, false, 0xFF, nullptr, 4, 0, 1024), kInvalidArg) << "no data off HID";
  EXPECT_EQ(WriteFlashBlock(h, false, 0xFF, "abcd", 5, 0, 4), kInvalidArg);
  EXPECT_TRUE(h.only("write").empty());
}

}  // namespace
}  // namespace kov::firmware::test
