// The relay protocol of the programmable device's configuration flash: primitives
// (status poll, command frame, exchange, data frame), the programming-state entry
// with its unlock steps, the data-frame loop, and the actions.
#include "transport/flash_engine.h"

#include <array>
#include <cstring>
#include <optional>
#include <thread>

#include "base/clock.h"

namespace kov::transport {
namespace {

namespace relay {
// The status polls before and after a command frame.
inline constexpr uint16_t kPollBefore = 1;
inline constexpr uint16_t kPollAfter = 3;
// Relay mode, as the update command's value.
inline constexpr uint16_t kLeave = 0;
inline constexpr uint16_t kEnter = 1;
// The reply comes from the relay's first reply buffer.
inline constexpr uint16_t kReplyBuffer = 1;
}  // namespace relay

namespace op {
inline constexpr uint8_t kIdentify = 0x0F;
inline constexpr uint8_t kSecurity = 0xB8;
inline constexpr uint8_t kSecurityRead = 0xF2;
inline constexpr uint8_t kUnlockLow = 0xEB;
inline constexpr uint8_t kUnlockHigh = 0xEC;
inline constexpr uint8_t kUnlockCheck1 = 0xA8;
inline constexpr uint8_t kUnlockCheck2 = 0xAA;
inline constexpr uint8_t kEnable = 0x0B;
inline constexpr uint8_t kDisable = 0x0C;
inline constexpr uint8_t kFrameStart = 0xAE;
inline constexpr uint8_t kFrame = 0xEE;
inline constexpr uint8_t kFrameStatus = 0xD8;
inline constexpr uint8_t kVerify = 0xBC;
inline constexpr uint8_t kRefresh = 0x23;
}  // namespace op

// Engine codes.
enum Code : uint8_t {
  kCodeOk = 0,
  kCodeFrame = 2,
  kCodeMismatch = 6,
  kCodeRelay = 7,
  kCodeSecond = 8,
  kCodeMain = 10,
  kCodeMainPass = 18,
  kCodeUnlock = 19,
  kCodeVerify = 20,
  kCodeEnable = 25,
  kCodeImage = 100,
  kCodeNotStarted = 150,
};

// The device identification code: fixed low 12 bits and a family under a mask.
constexpr uint32_t kIdLow = 0x1CF;
constexpr uint32_t kIdFamilyMask = 0x0FFF0FFF;
constexpr uint32_t kIdFamily = 0x0F8101CF;

// Image layout.
constexpr size_t kHeaderLengthAt = 24;
constexpr size_t kSizeAt = 25;
constexpr size_t kImageIdAt = 37;
constexpr size_t kIdMaskAt = 41;
constexpr size_t kSecondLastAt = 53;
constexpr size_t kMainCountAt = 55;
constexpr size_t kSecondCountAt = 57;
constexpr size_t kHeaderExtent = 59;
constexpr size_t kEntrySize = 9;
constexpr size_t kFrameBytes = 16;
constexpr size_t kUnlockBytes = 32;
constexpr uint32_t kComponentBits = 22;

enum Block : uint8_t { kComponents = 5, kUnlock1 = 6, kUnlock2 = 7, kMainData = 8, kSecondData = 9 };

// The security status: byte 7 asks for each unlock step, byte 1 may lock the verify.
constexpr size_t kUnlockFlagsAt = 7;
constexpr uint8_t kUnlock1Wanted = 0x02;
constexpr uint8_t kUnlock2Wanted = 0x04;
constexpr size_t kVerifyLockAt = 1;
constexpr uint8_t kVerifyLocked = 0x04;
// The verify reply's byte 1 when the flash differs from the image.
constexpr uint8_t kVerifyDiffers = 0x40;

constexpr uint8_t kRelayFailBits = 0x04 | 0x08;
constexpr size_t kReportSize = 64;
constexpr size_t kMaxHidFrame = 61;

uint32_t U32(std::span<const uint8_t> b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t U16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// The image after its checks: S, the blocks' offsets and the component ranges, each
// read bounded by S.
struct Image {
  std::span<const uint8_t> bytes;      // the first S bytes
  std::array<uint32_t, 10> offsets{};  // 0 = absent

  std::span<const uint8_t> block(uint8_t id) const {
    const uint32_t at = offsets[id];
    return at ? bytes.subspan(at) : std::span<const uint8_t>{};
  }
  // The frame count of component i (from 1): 22 bits of the component table.
  std::optional<uint32_t> frameCount(uint32_t i) const {
    const auto table = block(kComponents);
    if (table.empty()) return 0;
    const uint64_t bit = uint64_t{kComponentBits} * (i - 1);
    const size_t at = static_cast<size_t>(bit / 8);
    if (at + 4 > table.size()) return std::nullopt;
    return (U32(table, at) >> (bit % 8)) & ((1u << kComponentBits) - 1);
  }
  // Whether the frames of components first..last fit their data block.
  bool framesFit(uint8_t id, uint32_t first, uint32_t last) const {
    uint64_t frames = 0;
    for (uint32_t i = first; i <= last && i != 0; ++i) {
      const auto n = frameCount(i);
      if (!n) return false;
      frames += *n;
    }
    if (frames == 0) return true;
    return !block(id).empty() && frames * kFrameBytes <= block(id).size();
  }
};

// Reads the header and the block table; every field must lie within the image.
std::optional<Image> ReadImage(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderExtent) return std::nullopt;
  static constexpr std::array<const char*, 3> kSignatures = {"G4M-", "RTG4", "Desi"};
  bool signed_ = false;
  for (const char* s : kSignatures) signed_ = signed_ || std::memcmp(bytes.data(), s, 4) == 0;
  if (!signed_) return std::nullopt;
  const uint32_t size = U32(bytes, kSizeAt);
  if (size < kHeaderExtent + 2 || size > bytes.size()) return std::nullopt;
  Image image{bytes.first(size)};
  if (FlashCrc16(image.bytes.first(size - 2)) != U16(image.bytes, size - 2)) return std::nullopt;
  const uint32_t h = image.bytes[kHeaderLengthAt];
  if (h < kHeaderExtent + 1 || h > size - 2) return std::nullopt;
  const uint32_t entries = image.bytes[h - 1];
  if (uint64_t{h} + uint64_t{entries} * kEntrySize > size - 2) return std::nullopt;
  // The first entry of an id is the one the block selection takes.
  std::array<bool, 10> seen{};
  for (uint32_t e = 0; e < entries; ++e) {
    const size_t at = h + e * kEntrySize;
    const uint8_t id = image.bytes[at];
    const uint32_t offset = U32(image.bytes, at + 1);
    if (id >= image.offsets.size() || seen[id]) continue;
    seen[id] = true;
    if (offset >= size - 2) return std::nullopt;
    image.offsets[id] = offset;
  }
  for (const uint8_t id : {kUnlock1, kUnlock2})
    if (image.offsets[id] && image.block(id).size() < kUnlockBytes) return std::nullopt;
  const uint16_t secondLast = U16(image.bytes, kSecondLastAt);
  const uint16_t secondCount = U16(image.bytes, kSecondCountAt);
  if (secondCount > secondLast) return std::nullopt;
  if (!image.framesFit(kSecondData, secondLast - secondCount + 1, secondLast)) return std::nullopt;
  if (!image.framesFit(kMainData, 1, U16(image.bytes, kMainCountAt))) return std::nullopt;
  return image;
}

class FlashEngineState {
 public:
  FlashEngineState(FlashRelay& relay, FlashProgress progress, void* context)
      : relay_(relay), progress_(progress), context_(context) {}

  Status Run(unsigned number, std::span<const uint8_t> bytes);

 private:
  // A relay request; the first failure is kept and ends the action.
  bool request(const VendorRequest& r, uint8_t* data, uint32_t length) {
    if (failure_ && !exiting_) return false;
    const Status s = relay_.Request(r, data, length);
    if (Failed(s) && !failure_) failure_ = s;
    return Succeeded(s);
  }
  bool failed() const { return code_ != kCodeOk || failure_.has_value(); }

  void FlashPollStatus(uint16_t index) {
    if (relay_.hid()) return;  // a HID transport carries no vendor request
    uint8_t status = 0;
    if (!request(FlashStatus(index), &status, 1)) status = 0;
    if (status & kRelayFailBits) code_ = kCodeRelay;
  }

  void FlashSendCommand(uint8_t opcode, std::span<const uint8_t> data) {
    std::this_thread::yield();
    std::array<uint8_t, 1 + 32> frame{opcode};
    if (!data.empty()) std::memcpy(frame.data() + 1, data.data(), data.size());
    const auto length = static_cast<uint32_t>(1 + data.size());
    if (relay_.hid()) {
      if (length > kMaxHidFrame || (failure_ && !exiting_)) return;
      std::array<uint8_t, kReportSize> report{0x10, 0x01, static_cast<uint8_t>(length)};
      std::memcpy(report.data() + 3, frame.data(), length);
      const Status s = relay_.WriteReport(report.data());
      if (Failed(s) && !failure_) failure_ = s;
      return;
    }
    // A boot loader takes the frame as a write at the start of its flash map.
    const VendorRequest r = relay_.bootLoader() ? BootLoaderWrite(0) : FlashWrite();
    request(r, frame.data(), length);
  }

  // A command frame with its status poll before it.
  void command(uint8_t opcode, std::span<const uint8_t> data = {}) {
    FlashPollStatus(relay::kPollBefore);
    FlashSendCommand(opcode, data);
  }

  void FlashExchange(uint8_t opcode, std::span<const uint8_t> out, uint32_t bitsIn) {
    FlashPollStatus(relay::kPollBefore);
    FlashSendCommand(opcode, out);
    FlashPollStatus(relay::kPollAfter);
    std::array<uint8_t, 1 + 16> reply{};
    const uint32_t length = (bitsIn + 8) / 8;
    if (!relay_.hid() && !request(FlashRead(relay::kReplyBuffer), reply.data(), length)) reply.fill(0);
    replyStatus_ = reply[0];
    reply_.fill(0);
    std::memcpy(reply_.data(), reply.data() + 1, bitsIn / 8);
  }

  void FlashQuerySecurity() {
    command(op::kSecurity);
    const std::array<uint8_t, 16> zeros{};
    FlashExchange(op::kSecurityRead, zeros, 128);
    security_ = reply_;
  }

  void unlock(uint8_t id, uint8_t check) {
    const auto block = FlashSelectBlock(id);
    if (block.empty()) return;
    // The two halves of the 32-byte unlock block go as data frames do.
    FlashSendBlock(op::kUnlockLow, id, 0);
    FlashSendBlock(op::kUnlockHigh, id, kFrameBytes * 8);
    FlashExchange(check, {}, 8);
    if (failed() || (reply_[0] & 0x03) != 0x01) code_ = kCodeUnlock;
  }

  void FlashEnterProgramming() {
    FlashQuerySecurity();
    if (failed()) return;
    if (security_[kUnlockFlagsAt] & kUnlock1Wanted) unlock(kUnlock1, op::kUnlockCheck1);
    if (failed()) return;
    if (security_[kUnlockFlagsAt] & kUnlock2Wanted) unlock(kUnlock2, op::kUnlockCheck2);
    if (failed()) return;
    entered_ = true;
    static constexpr std::array<uint8_t, 4> kEnableData = {0x01, 0x00, 0x00, 0x29};
    FlashExchange(op::kEnable, kEnableData, 32);
    if (reply_[0] & 0x01) code_ = kCodeEnable;
  }

  // The block of an id; its offset was found when the image was read, so selecting
  // it again costs nothing.
  std::span<const uint8_t> FlashSelectBlock(uint8_t id) const { return image_.block(id); }

  // A data frame: the opcode with the 16 bytes that start `bitOffset` bits into the block.
  void FlashSendBlock(uint8_t opcode, uint8_t id, uint64_t bitOffset) {
    command(opcode, FlashSelectBlock(id).subspan(static_cast<size_t>(bitOffset / 8), kFrameBytes));
  }

  void FlashFrameLoop(uint8_t id, uint32_t first, uint32_t last) {
    uint64_t bitOffset = 0;  // into the data block
    for (uint32_t i = first; i <= last && i != 0; ++i) {
      const uint32_t count = image_.frameCount(i).value_or(0);  // bounded when the image was read
      int reported = 0;
      bool frameFailed = false;
      for (uint32_t k = 1; k <= count; ++k) {
        const int percent = static_cast<int>(uint64_t{k} * 99 / count);
        if (percent != reported) {
          if (progress_) progress_(percent, context_);
          reported = percent;
        }
        FlashSendBlock(op::kFrame, id, bitOffset);
        if (failed()) {
          frameFailed = true;
          break;
        }
        bitOffset += kFrameBytes * 8;
      }
      if (frameFailed) {
        FlashExchange(op::kFrameStatus, {}, 64);
        if (reply_[0] & 0x04) code_ = kCodeFrame;
        return;
      }
    }
  }

  void exitSteps() {
    exiting_ = true;
    if (entered_) {
      command(op::kDisable);
      clock::SleepMillis(10);
    }
    command(op::kRefresh);
    command(op::kRefresh);
  }

  FlashRelay& relay_;
  FlashProgress progress_;
  void* context_;
  Image image_;
  uint8_t code_ = kCodeOk;
  std::optional<Status> failure_;
  uint8_t replyStatus_ = 0;
  std::array<uint8_t, 16> reply_{};
  std::array<uint8_t, 16> security_{};
  bool entered_ = false;
  bool started_ = false;
  bool exiting_ = false;  // the closing commands go out even after a failed request
};

Status FlashEngineState::Run(unsigned number, std::span<const uint8_t> bytes) {
  const auto action = static_cast<FlashAction>(number);
  if (!relay_.hid()) {
    if (const Status s = relay_.Request(FlashCommand(relay::kEnter), nullptr, 0); Failed(s)) return s;
  }
  FlashExchange(op::kIdentify, {}, 32);
  if (failure_) return *failure_;  // nothing started yet: relay mode stays as it is
  const uint32_t id = U32(reply_, 0);
  if ((id & 0xFFF) != kIdLow || (id & kIdFamilyMask) != kIdFamily) return kFail;
  if (action < FlashAction::Identify || action > FlashAction::Verify) return kFail;

  const auto checked = ReadImage(bytes);
  if (!checked) {
    code_ = kCodeImage;
  } else {
    image_ = *checked;
    const uint32_t mask = U32(image_.bytes, kIdMaskAt);
    if ((id & mask) != (U32(image_.bytes, kImageIdAt) & mask)) code_ = kCodeMismatch;
  }
  // A failing status byte during the identification does not hold the action back:
  // it starts, and entering the programming state stops after the security query.
  const bool imagePassed = !failure_ && code_ != kCodeImage && code_ != kCodeMismatch;
  if (imagePassed && action >= FlashAction::ProgramSecond && action <= FlashAction::MainPass) {
    started_ = true;
    FlashEnterProgramming();
    if (!failed()) {
      // The frame start's mode byte.
      const uint8_t mode = action == FlashAction::ProgramMainMode2 ? 2 : action == FlashAction::MainPass ? 0 : 1;
      command(op::kFrameStart, std::span(&mode, 1));
    }
    if (!failed()) {
      if (action == FlashAction::ProgramSecond) {
        const uint16_t last = U16(image_.bytes, kSecondLastAt);
        FlashFrameLoop(kSecondData, last - U16(image_.bytes, kSecondCountAt) + 1u, last);
        if (failed()) code_ = kCodeSecond;
      } else {
        FlashFrameLoop(kMainData, 1, U16(image_.bytes, kMainCountAt));
        if (failed()) code_ = action == FlashAction::MainPass ? kCodeMainPass : kCodeMain;
      }
    }
  } else if (imagePassed && action == FlashAction::Verify) {
    started_ = true;
    FlashEnterProgramming();
    FlashQuerySecurity();
    if (failure_) {
      // the closing commands below still go out
    } else if (security_[kVerifyLockAt] & kVerifyLocked) {
      code_ = kCodeVerify;
    } else {
      static constexpr uint8_t kVerifyData = 0x01;
      FlashExchange(op::kVerify, std::span(&kVerifyData, 1), 16);
      if (reply_[1] == kVerifyDiffers) code_ = kCodeVerify;
    }
  }
  exitSteps();

  if (failure_) return *failure_;
  if (!started_) return kFail;
  if (code_ == kCodeOk) return relay_.hid() ? kFalse : relay_.Request(FlashCommand(relay::kLeave), nullptr, 0);
  return code_ == kCodeRelay ? kTimeout : kFail;
}

}  // namespace

uint16_t FlashCrc16(std::span<const uint8_t> bytes) {
  uint16_t crc = 0;
  for (const uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
  }
  return crc;
}

Status UsbFlashRelay::Request(const VendorRequest& request, uint8_t* data, uint32_t length) {
  uint32_t moved = 0;
  const Status s = usb_.VenReq(request, data, length, &moved);
  if (Failed(s)) return s;
  return moved == length ? kOk : kDeviceFailure;
}

Status UsbFlashRelay::WriteReport(const uint8_t report[64]) { return usb_.bWriteHidReport(report); }

Status FlashProtocolEngine(FlashRelay& relay, unsigned action, std::span<const uint8_t> image, FlashProgress progress,
                           void* context) {
  return FlashEngineState(relay, progress, context).Run(action, image);
}

}  // namespace kov::transport
