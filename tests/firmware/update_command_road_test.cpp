// The update over a handle without a USB transport: every flash step goes through
// the device's flash command, on a transport without a USB block size (1024-byte
// blocks, one erase request), and the flash holds the image afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "device/handle_fixture.h"
#include "device/impl_usb.h"
#include "firmware/update.h"
#include "package_builder.h"
#include "update_fake_handle.h"

namespace kov::firmware::test {
namespace {

// The banks behind the flash command and what reached them. The handle owns its
// unit and is gone once the update closes it, so the banks live with the test.
struct FlashBanks {
  static constexpr uint32_t kBankSize = 0x40000;
  std::map<unsigned, std::vector<uint8_t>> banks;
  std::vector<std::string> commands;    // "bank/operation"
  int busyAnswers = 0;                  // the busy state answers busy this many times
  std::map<uint32_t, Status> failures;  // by operation

  std::vector<uint8_t>& bank(unsigned b) { return banks.try_emplace(b, kBankSize, 0xFF).first->second; }
  std::vector<std::string> only(uint32_t operation) const {
    std::vector<std::string> out;
    for (const auto& c : commands)
      if (c.substr(c.find('/') + 1) == std::to_string(operation)) out.push_back(c);
    return out;
  }
};
FlashBanks* gBanks = nullptr;

class FlashUnit : public device::testing::TestUnit {
 public:
  using TestUnit::TestUnit;

  Status bRwcFlash(uint32_t command, uint32_t address, uint32_t length, uint8_t* buffer) override {
    FlashBanks& f = *gBanks;
    const unsigned bank = command >> 24;
    const uint32_t op = command & 0xFFFFFF;
    f.commands.push_back(std::to_string(bank) + "/" + std::to_string(op));
    if (const auto it = f.failures.find(op); it != f.failures.end()) return it->second;
    auto& bytes = f.bank(bank);
    const bool inside = uint64_t{address} + length <= bytes.size();
    switch (op) {
      case 0: return static_cast<Status>(FlashBanks::kBankSize);
      case 1: return 0x10000;
      case 3: return f.busyAnswers-- > 0 ? kPending : kOk;
      case 4:
        if (!inside || !buffer) return kInvalidArg;
        std::memcpy(buffer, bytes.data() + address, length);
        return kOk;
      case 5:
        if (!inside || !buffer) return kInvalidArg;
        std::memcpy(bytes.data() + address, buffer, length);
        return kOk;
      case 6:
        if (length == 0)
          std::fill(bytes.begin(), bytes.end(), 0xFF);  // banks 3 and 0xFF: the whole bank
        else if (inside)
          std::fill_n(bytes.begin() + address, length, 0xFF);
        else
          return kInvalidArg;
        return kOk;
      case 84: return 3000;
      default: return kInvalidArg;
    }
  }
};

class CommandRoad : public ::testing::Test {
 protected:
  void SetUp() override { gBanks = &banks; }
  void TearDown() override { gBanks = nullptr; }

  // A handle of a test-only model on a transport other than USB, as open would give it.
  static ICam* OpenHandle() {
    const static Model model = kov::testing::MakeMonoModel(Bit(Capability::Transport45));
    return device::NewUsb<FlashUnit>("tp-1-1", new Implcfg(model, "fake"), model);
  }
  UpdateHost host() {
    return UpdateHost{
        .open = [this](const std::string& id) -> ICam* {
          opened.push_back(id);
          return OpenHandle();
        },
        .close = [](ICam* h) { h->close(); },
        .bootLoaders = [] { return std::vector<std::string>{}; },
    };
  }

  FakeClock clock;
  FlashBanks banks;
  std::vector<std::string> opened;
};

TEST_F(CommandRoad, TheFirmwareGoesThroughTheFlashCommandAndReadsBack) {
  const auto image = Pattern(2500);
  PackageBuilder b;
  b.line("MODEL:*").firmware(image);
  const TempFile package = PackageBuilder::Write(b.file(), "kov-command-road.bin");
  banks.busyAnswers = 2;
  std::vector<int> reports;
  static std::vector<int>* sink;
  sink = &reports;
  ASSERT_EQ(FwUpdateWorker(
                "tp-1-1", package.c_str(), [](int p, void*) { sink->push_back(p); }, nullptr, host()),
            kOk);
  EXPECT_EQ(opened, (std::vector<std::string>{"tp-1-1;updatefw="}));
  const auto& main = banks.bank(0xFF);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), main.begin()));
  EXPECT_EQ(main[2500], 0xFF) << "the tail block is padded with erased flash";
  EXPECT_EQ(banks.only(6), (std::vector<std::string>{"255/6"})) << "one erase of the whole bank";
  EXPECT_EQ(banks.only(5), (std::vector<std::string>{"255/5", "255/5", "255/5"})) << "1024-byte blocks";
  EXPECT_EQ(banks.only(4).size(), 6u) << "each block read back, then the whole image";
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), 100);
}

TEST_F(CommandRoad, UpdateStepsAnswerByTheFlashCommand) {
  ICam* h = OpenHandle();
  ASSERT_NE(h, nullptr);
  IUpdate* up = QueryAs<IUpdate>(*h, kIidUpdate);
  ASSERT_NE(up, nullptr);

  // Another bank erases one unit at the sector's address, after asking the unit.
  EXPECT_EQ(up->UpdateErase(2, 3), kOk);
  EXPECT_EQ(banks.commands, (std::vector<std::string>{"0/1", "2/6", "0/84", "2/0", "2/3"}));
  // A bank that stays busy past 3000 ms per 64 KiB of it: time-out.
  banks.busyAnswers = 1'000'000;
  const uint64_t begun = clock.now;
  EXPECT_EQ(up->UpdateErase(0xFF, 0), kTimeout);
  EXPECT_GE(clock.now - begun, 4 * 3'000'000u);
  EXPECT_LT(clock.now - begun, 4 * 3'000'000u + 200'000u);
  EXPECT_EQ(up->UpdateStatus(0xFF), kPending);
  banks.busyAnswers = 0;
  EXPECT_EQ(up->UpdateStatus(0xFF), kOk);

  const auto data = Pattern(256);
  ASSERT_EQ(up->UpdateWrite(0, data.data(), 256, 0x400), kOk);
  std::vector<uint8_t> back(256);
  EXPECT_EQ(up->UpdateRead(0, back.data(), 256, 0x400), kOk);
  EXPECT_EQ(back, data);
  banks.failures[5] = kDeviceFailure;
  EXPECT_EQ(up->UpdateWrite(0, data.data(), 256, 0), kDeviceFailure);

  // What needs a USB transport is not there.
  EXPECT_EQ(up->UpdateCommand(1), kNotImplemented);
  EXPECT_EQ(up->UpdateReset(), kNotImplemented);
  EXPECT_EQ(up->fw_Write(4, "abcd"), kNotImplemented);
  EXPECT_EQ(up->fw_Read(4, back.data()), kNotImplemented);
  h->close();
}

TEST_F(CommandRoad, WritesGoInUnitsOf128BytesWhereTheDeviceTakesNoMore) {
  const static Model model = kov::testing::MakeMonoModel(Bit(Capability::Transport52));
  ICam* h = device::NewUsb<FlashUnit>("tp-1-1", new Implcfg(model, "fake"), model);
  ASSERT_NE(h, nullptr);
  IUpdate* up = QueryAs<IUpdate>(*h, kIidUpdate);
  ASSERT_NE(up, nullptr);

  const auto data = Pattern(256, 7);
  ASSERT_EQ(up->UpdateWrite(0, data.data(), 256, 0x400), kOk);
  EXPECT_EQ(banks.commands, (std::vector<std::string>{"0/5", "0/3", "0/5", "0/3"})) << "each unit waits for ready";
  EXPECT_TRUE(std::equal(data.begin(), data.end(), banks.bank(0).begin() + 0x400));

  banks.commands.clear();
  EXPECT_EQ(up->UpdateWrite(0, data.data(), 100, 0), kInvalidArg) << "not a whole number of units";
  EXPECT_EQ(up->UpdateWrite(0, data.data(), 0, 0), kOk);
  EXPECT_TRUE(banks.commands.empty());
  h->close();
}

}  // namespace
}  // namespace kov::firmware::test
