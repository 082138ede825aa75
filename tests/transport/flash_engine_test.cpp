// The flash-programming engine against a model of the programmable device behind
// the relay: the requests it sends, the frames that reach the device's flash, and
// the answer to each failure.
#include "transport/flash_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "transport/flash_image_builder.h"

namespace kov::transport {
namespace {

// The device behind the relay. Its trace has a line per request: "enter", "leave",
// "poll1", "poll3", "cmd xx" (opcode) and "reply n" (bytes asked for).
class RelayDevice final : public FlashRelay {
 public:
  bool isHid = false;
  bool isBootLoader = false;
  uint32_t id = 0x0F8101CF;
  std::array<uint8_t, 16> security{};
  uint8_t unlockReply = 0x01;
  uint8_t enableReply = 0x00;
  uint8_t verifyReply1 = 0x00;
  // A failing status byte for the polls that follow the command with this opcode.
  int failStatusAfter = 0x100;  // none
  // The request whose trace line (counted from 1 among equal lines) fails.
  std::string failLine;
  // The default empty failLine equals no trace line, so no request fails unless a test names one.
  int failOccurrence = 1;
  Status failWith = kDeviceFailure;
  // Answers the leave request, unless failLine has already failed it.
  Status leaveStatus = kOk;

  std::vector<std::string> trace;
  std::vector<uint8_t> programmed;  // the data frames' bytes, in order
  std::vector<std::array<uint8_t, 64>> reports;
  // Vendor requests that carried a command and did not fail; commands sent as HID reports are not
  // in it.
  std::vector<VendorRequest> commandRoutes;

  bool hid() const override { return isHid; }
  bool bootLoader() const override { return isBootLoader; }

  // Turns each request into a trace line by its code, and a command by its first data byte. The
  // line is logged before a failure is decided, so a failing request still counts in the trace,
  // while its command leaves lastOp_ and programmed unchanged.
  Status Request(const VendorRequest& r, uint8_t* data, uint32_t length) override {
    std::string line;
    if (r.code == 0x35)
      line = r.index ? "enter" : "leave";
    else if (r.code == 0x34)
      line = "poll" + std::to_string(r.index);
    else if (r.code == 0x32)
      line = "reply " + std::to_string(length);
    else
      line = Opcode(data[0]);
    trace.push_back(line);
    // The && counts just the lines equal to failLine, and the == fails a single occurrence: with
    // "cmd ee" and 2, the first and the third frame would pass.
    if (line == failLine && ++seen_[line] == failOccurrence) return failWith;
    if (r.code == 0x35) return r.index ? kOk : leaveStatus;
    if (r.code == 0x34) {
      // Both kinds of poll look at the last command, so a bad status lasts until another command
      // goes out. The starting values, -1 and 0x100, lie outside the range of a byte and match no
      // opcode.
      data[0] = lastOp_ == failStatusAfter ? 0x99 : 0x00;
      return kOk;
    }
    if (r.code == 0x32) {
      // Clearing first gives zeros for whatever the last command does not set. The payload starts
      // at byte 1, which is why the 4-byte identification is asked for as "reply 5" and the 16
      // security bytes as "reply 17".
      std::fill(data, data + length, 0);
      Reply(data + 1);
      return kOk;
    }
    commandRoutes.push_back(r);
    Command(data, length);
    return kOk;
  }

  // Unpacks the command from the report, its length at byte 2 and its opcode at byte 3, and hands
  // it to the same Command as the vendor route. failLine has no effect on this route.
  Status WriteReport(const uint8_t report[64]) override {
    std::array<uint8_t, 64> copy;
    std::copy(report, report + 64, copy.begin());
    reports.push_back(copy);
    trace.push_back(Opcode(report[3]));
    Command(report + 3, report[2]);
    return kOk;
  }

  int count(const std::string& line) const { return static_cast<int>(std::count(trace.begin(), trace.end(), line)); }

 private:
  static std::string Opcode(uint8_t op) {
    char text[8];
    std::snprintf(text, sizeof text, "cmd %02x", op);
    return text;
  }
  void Command(const uint8_t* frame, uint32_t length) {
    lastOp_ = frame[0];
    // The opcode is dropped, so a 17-byte frame adds 16 bytes and programmed can be compared
    // directly with the builder's data.
    if (frame[0] == 0xEE) programmed.insert(programmed.end(), frame + 1, frame + length);
  }
  // Answers for the last command received, so a reply has to be fetched before the next command
  // goes out. An opcode without a case leaves the zeros.
  void Reply(uint8_t* out) {
    switch (lastOp_) {
      case 0x0F:
        // Least significant byte first: 0x0F8101CF goes out as CF 01 81 0F.
        for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(id >> (8 * i));
        break;
      case 0xF2: std::copy(security.begin(), security.end(), out); break;
      case 0xA8:
      case 0xAA: out[0] = unlockReply; break;
      case 0x0B: out[0] = enableReply; break;
      case 0xD8: out[0] = 0x04; break;
      case 0xBC: out[1] = verifyReply1; break;
      default: break;
    }
  }
  int lastOp_ = -1;
  std::map<std::string, int> seen_;
};

using testing::BuildImage;
using testing::Built;
using testing::Put16;
using testing::Put32;
using testing::Reseal;

// Its address is also the callback's context, which lets Record check that the engine hands the
// context through unchanged.
std::vector<int> percents;
void Record(int percent, void* context) {
  EXPECT_EQ(context, &percents);
  percents.push_back(percent);
}

// Drops the percentages of an earlier run, so a test reads those of its own. Without progress the
// callback is null, while the context is still passed.
Status Program(RelayDevice& device, unsigned action, const std::vector<uint8_t>& image, bool progress = false) {
  percents.clear();
  return FlashProtocolEngine(device, action, image, progress ? Record : nullptr, &percents);
}

using Trace = std::vector<std::string>;
// The request sequences of the stages, from which Join makes the expected traces. An action that
// ends early leaves kIdentify alone, or kIdentify and kClose.
const Trace kIdentify = {"enter", "poll1", "cmd 0f", "poll3", "reply 5"};
const Trace kSecurity = {"poll1", "cmd b8", "poll1", "cmd f2", "poll3", "reply 17"};
const Trace kEnable = {"poll1", "cmd 0b", "poll3", "reply 5"};
const Trace kClose = {"poll1", "cmd 23", "poll1", "cmd 23"};

Trace Join(std::initializer_list<Trace> parts) {
  Trace all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Two frames in the one main component give two pairs of "poll1" and "cmd ee", 32 bytes in all.
// Comparing the whole trace fixes the order as well: the closing commands go out before relay mode
// is left.
TEST(FlashEngine, ProgramsTheMainRangeWithTheExactRequestSequence) {
  RelayDevice device;
  const Built image = BuildImage({.mainCounts = {2}});
  EXPECT_EQ(Program(device, 4, image.bytes), kOk);
  EXPECT_EQ(device.trace, Join({kIdentify,
                                kSecurity,
                                kEnable,
                                {"poll1", "cmd ae"},
                                {"poll1", "cmd ee", "poll1", "cmd ee"},
                                {"poll1", "cmd 0c"},
                                kClose,
                                {"leave"}}));
  EXPECT_EQ(device.programmed, image.mainData);
  for (const auto& route : device.commandRoutes) EXPECT_EQ(route.code, 0x31);
}

TEST(FlashEngine, ReportsProgressPerComponentAndReadsPackedFrameCounts) {
  // The second component's count sits at bits 22..43 of the component table.
  RelayDevice device;
  const Built image = BuildImage({.mainCounts = {1, 3, 0, 2}});
  EXPECT_EQ(Program(device, 5, image.bytes, true), kOk);
  // The values follow 99 * sent / count in whole numbers, starting anew with each component: 1
  // frame gives 99, 3 give 33, 66 and 99, an empty component gives nothing, and 2 give 49 and 99.
  EXPECT_EQ(percents, (std::vector<int>{99, 33, 66, 99, 49, 99}));
  EXPECT_EQ(device.programmed, image.mainData);
}

TEST(FlashEngine, SecondRangeTakesItsComponentsFromTheEnd) {
  RelayDevice device;
  // The second range has two components and ends at 4, so the builder puts it at 3 and 4 and the
  // table reads 1, 1, 2, 1. The ranges' data start from different seeds, so frames taken from the
  // wrong block would not compare equal.
  Built image = BuildImage({.mainCounts = {1, 1}, .secondCounts = {2, 1}, .secondLast = 4});
  EXPECT_EQ(Program(device, 3, image.bytes), kOk);
  EXPECT_EQ(device.programmed, image.secondData);

  // No second-range component: no frames, and the answer is the leave request's.
  RelayDevice empty;
  empty.leaveStatus = kFalse;
  image = BuildImage({.mainCounts = {1}});
  EXPECT_EQ(Program(empty, 3, image.bytes), kFalse);
  EXPECT_EQ(empty.count("cmd ee"), 0);
}

TEST(FlashEngine, UnlocksOnlyWhatTheSecurityStatusAndTheImageAsk) {
  struct Case {
    uint8_t byte7;
    bool blocks;
    std::vector<std::string> checks;
  };
  // Bit 1 of security byte 7 brings "cmd a8" and bit 2 adds "cmd aa", with one "cmd eb" for each.
  // An image without the unlock blocks gets none of them, even at 0x06.
  const Case cases[] = {
      {0x00, true, {}},
      {0x02, true, {"cmd a8"}},
      {0x06, true, {"cmd a8", "cmd aa"}},
      {0x06, false, {}},
  };
  for (const auto& c : cases) {
    RelayDevice device;
    device.security[7] = c.byte7;
    EXPECT_EQ(Program(device, 4, BuildImage({.unlockBlocks = c.blocks}).bytes), kOk);
    std::vector<std::string> checks;
    for (const auto& line : device.trace)
      if (line == "cmd a8" || line == "cmd aa") checks.push_back(line);
    EXPECT_EQ(checks, c.checks) << int{c.byte7};
    EXPECT_EQ(device.count("cmd eb"), static_cast<int>(c.checks.size()));
  }
  RelayDevice refused;
  refused.security[7] = 0x02;
  // An unlock answered with 3 instead of 1 ends the action before the enable command, yet both
  // closing commands still go out.
  refused.unlockReply = 0x03;
  EXPECT_EQ(Program(refused, 4, BuildImage({.unlockBlocks = true}).bytes), kFail);
  EXPECT_EQ(refused.count("cmd 0b"), 0);
  EXPECT_EQ(refused.count("cmd 23"), 2);
}

TEST(FlashEngine, DamagedImagesAreRefusedBeforeAnyProgrammingCommand) {
  const Built good = BuildImage({.mainCounts = {2}, .unlockBlocks = true});
  const size_t s = good.bytes.size();
  // The block table starts right behind the 64-byte header. An entry takes 9 bytes and keeps its
  // offset after the type byte, so table + 1 + 9 is the offset field of the second entry.
  const size_t table = 64;
  // Most damages are resealed, so that the CRC matches and the check meant is the one that
  // refuses. The truncated, short and zero-size images cannot be: Reseal goes by the stored size,
  // which no longer fits the bytes.
  std::vector<std::pair<const char*, std::function<void(std::vector<uint8_t>&)>>> damages = {
      {"crc", [](auto& b) { b[70] ^= 1; }},
      {"signature", [](auto& b) { b[0] = 'X', Reseal(b); }},
      {"truncated", [s](auto& b) { b.resize(s - 1); }},
      {"too short for a header", [](auto& b) { b.resize(40); }},
      {"size zero", [](auto& b) { Put32(b, 25, 0); }},
      {"header length past the image", [s](auto& b) { b[24] = 0xFF, b.resize(s), Reseal(b); }},
      {"entry count past the image", [](auto& b) { b[63] = 0xFF, Reseal(b); }},
      {"block offset past the image", [table](auto& b) { Put32(b, table + 1 + 9, 0x7FFFFFFF), Reseal(b); }},
      {"frame counts past the data", [](auto& b) { Put16(b, 55, 40), Reseal(b); }},
      {"second range before its first component", [](auto& b) { Put16(b, 57, 3), Reseal(b); }},
  };
  for (const auto& [name, damage] : damages) {
    auto bytes = good.bytes;
    damage(bytes);
    RelayDevice device;
    // This status would call for both unlock commands, so an action that went on despite the
    // damage would show them in the trace.
    device.security[7] = 0x06;
    EXPECT_EQ(Program(device, 4, bytes), kFail) << name;
    EXPECT_EQ(device.trace, Join({kIdentify, kClose})) << name;
  }
}

TEST(FlashEngine, ChecksThatDoNotProgramEndWithoutLeavingRelayMode) {
  const Built image = BuildImage({});
  RelayDevice check;
  EXPECT_EQ(Program(check, 2, image.bytes), kFail);
  EXPECT_EQ(check.trace, Join({kIdentify, kClose}));

  // An action or a device that is not known ends right after the identification, without the
  // closing commands. A known device whose action or image is refused does get them.
  RelayDevice unknown;
  EXPECT_EQ(Program(unknown, 8, image.bytes), kFail);
  EXPECT_EQ(unknown.trace, kIdentify);

  RelayDevice stranger;
  stranger.id = 0x0F8201CF;
  EXPECT_EQ(Program(stranger, 4, image.bytes), kFail);
  EXPECT_EQ(stranger.trace, kIdentify);

  RelayDevice other;
  // This code differs from the device's in a single bit, which is enough for a refusal because the
  // builder's default mask covers all 32 bits.
  EXPECT_EQ(Program(other, 4, BuildImage({.imageId = 0x1F8101CF}).bytes), kFail);
  EXPECT_EQ(other.trace, Join({kIdentify, kClose}));
}

TEST(FlashEngine, AFailedRequestEndsTheActionWithItsStatusAndStillCloses) {
  struct Case {
    const char* line;
    int occurrence;
    bool closes;  // reached the image checks, so the closing commands go out
    bool disables;
  };
  // The closing commands are due once the identification has succeeded, and "cmd 0c" as soon as
  // "cmd 0b" was tried, even if that very request failed. Failing requests are in the trace too,
  // so they are part of the counts below.
  const Case cases[] = {
      {"enter", 1, false, false},   {"reply 5", 1, false, false}, {"cmd b8", 1, true, false},
      {"reply 17", 1, true, false}, {"cmd 0b", 1, true, true},    {"cmd ae", 1, true, true},
      {"cmd ee", 2, true, true},    {"cmd 0c", 1, true, true},    {"cmd 23", 2, true, true},
      {"leave", 1, true, true},
  };
  for (const auto& c : cases) {
    RelayDevice device;
    device.failLine = c.line;
    device.failOccurrence = c.occurrence;
    // Differs from the model's default and from the kFail and kTimeout that the engine answers by
    // itself, so this status can only have come through from the failed request.
    device.failWith = kAccessDenied;
    const Built image = BuildImage({.mainCounts = {3}});
    EXPECT_EQ(Program(device, 4, image.bytes), kAccessDenied) << c.line;
    EXPECT_EQ(device.count("cmd 23"), c.closes ? 2 : 0) << c.line;
    EXPECT_EQ(device.count("cmd 0c"), c.disables ? 1 : 0) << c.line;
    if (std::string(c.line) != "leave") {
      EXPECT_EQ(device.count("leave"), 0) << c.line;
    }
    if (std::string(c.line) == "cmd ee") {
      // The first of the three frames arrived and the second failed, which leaves 1 * 16 bytes.
      EXPECT_EQ(device.programmed.size(), 16u) << "no frame after the failure";
    }
  }
}

TEST(FlashEngine, RelayStatusFailuresAreAnsweredByStage) {
  // A failing status at the frame start is the relay's own failure...
  RelayDevice start;
  start.failStatusAfter = 0x0B;
  EXPECT_EQ(Program(start, 4, BuildImage({}).bytes), kTimeout);
  EXPECT_EQ(start.count("cmd ee"), 0);
  EXPECT_EQ(start.count("cmd 0c"), 1);

  // ...one during the frames fails the range, after the frame-status exchange. The
  // poll before a frame does not hold it back: the frame goes, and the loop stops.
  RelayDevice frames;
  // The poll before the first frame follows "cmd ae" and passes; the one before the second follows
  // "cmd ee" and fails. Two of the three frames are therefore sent.
  frames.failStatusAfter = 0xEE;
  EXPECT_EQ(Program(frames, 4, BuildImage({.mainCounts = {3}}).bytes), kFail);
  EXPECT_EQ(frames.count("cmd ee"), 2);
  EXPECT_EQ(frames.count("cmd d8"), 1);
  EXPECT_EQ(frames.count("leave"), 0);

  // One at the identification lets the action start; entering the programming state
  // stops after the security query, and the relay's failure is the answer.
  RelayDevice identify;
  identify.failStatusAfter = 0x0F;
  EXPECT_EQ(Program(identify, 4, BuildImage({}).bytes), kTimeout);
  EXPECT_EQ(identify.count("cmd b8"), 1);
  EXPECT_EQ(identify.count("cmd 0b"), 0);
  EXPECT_EQ(identify.count("cmd 0c"), 0);
  EXPECT_EQ(identify.count("cmd 23"), 2);

  RelayDevice enable;
  // Here the polls are good and the reply to the enable command is not, so the answer is kFail
  // instead of kTimeout. The disable command goes out all the same.
  enable.enableReply = 0x01;
  EXPECT_EQ(Program(enable, 4, BuildImage({}).bytes), kFail);
  EXPECT_EQ(enable.count("cmd ae"), 0);
  EXPECT_EQ(enable.count("cmd 0c"), 1);
}

TEST(FlashEngine, VerifyActionChecksTheSecurityAndTheVerifyReply) {
  RelayDevice good;
  EXPECT_EQ(Program(good, 7, BuildImage({}).bytes), kOk);
  EXPECT_EQ(good.count("cmd bc"), 1);
  EXPECT_EQ(good.count("cmd ee"), 0);

  RelayDevice bad;
  // Reaches the engine as byte 2 of the reply, behind two bytes that stay zero.
  bad.verifyReply1 = 0x40;
  EXPECT_EQ(Program(bad, 7, BuildImage({}).bytes), kFail);

  RelayDevice locked;
  // A bit in the security bytes fails the action before the verify command is sent.
  locked.security[1] = 0x04;
  EXPECT_EQ(Program(locked, 7, BuildImage({}).bytes), kFail);
  EXPECT_EQ(locked.count("cmd bc"), 0);
}

TEST(FlashEngine, CommandRoutesOfBootLoaderAndHidTransports) {
  RelayDevice boot;
  boot.isBootLoader = true;
  EXPECT_EQ(Program(boot, 4, BuildImage({}).bytes), kOk);
  ASSERT_FALSE(boot.commandRoutes.empty());
  // The assertion above keeps this loop from passing on an empty list.
  for (const auto& route : boot.commandRoutes) {
    EXPECT_EQ(route.code, 0xA0);
    EXPECT_EQ(route.value, 0x8000);
    EXPECT_EQ(route.index, 0x1000);
  }

  // A HID transport carries no vendor request: the identification reads as zeros.
  RelayDevice hid;
  hid.isHid = true;
  EXPECT_EQ(Program(hid, 4, BuildImage({}).bytes), kFail);
  // The one command goes out as a report; entering, polling and closing leave no line in the
  // trace.
  EXPECT_EQ(hid.trace, (Trace{"cmd 0f"}));
  ASSERT_EQ(hid.reports.size(), 1u);
  EXPECT_EQ(hid.reports[0][0], 0x10);
  EXPECT_EQ(hid.reports[0][1], 0x01);
  EXPECT_EQ(hid.reports[0][2], 1);
  EXPECT_EQ(hid.reports[0][3], 0x0F);
}

TEST(FlashEngine, CrcIsTheReflectedKermitForm) {
  const std::string check = "123456789";
  // The well-known check value of CRC-16/KERMIT for these nine digits; another bit order or start
  // value would give a different result.
  EXPECT_EQ(FlashCrc16(std::span(reinterpret_cast<const uint8_t*>(check.data()), check.size())), 0x2189);
}

}  // namespace
}  // namespace kov::transport
