#include "kovsim/camera.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "kovsim/sim.h"
#include "trace.h"

namespace kovsim {
namespace {

// Requests of the family's firmware.
constexpr uint8_t kSelfCheck = 0x70;
constexpr uint8_t kChallenge = 0x71;
constexpr uint8_t kLegacyStream = 0x01;
constexpr uint8_t kRegisterRead = 0x0A;
constexpr uint8_t kFpgaWrite = 0x0B;
constexpr uint8_t kTableWrite = 0x0D;
constexpr uint8_t kLegacyEnd = 0x17;
constexpr uint8_t kFirmwareText = 0x1E;
constexpr uint8_t kHardwareText = 0x1F;
constexpr uint8_t kDefectRead = 0x20;
constexpr uint8_t kDefectWrite = 0x21;
constexpr uint8_t kHwBulk = 0x22;
constexpr uint8_t kOsVersion = 0x23;
constexpr uint8_t kSensorTable = 0x26;
constexpr uint8_t kFlush = 0x2A;
constexpr uint8_t kEepromSize = 0x2B;
constexpr uint8_t kDeviceReset = 0x30;
constexpr uint8_t kFeedPipe = 0x36;
constexpr uint8_t kSt4State = 0x81;
constexpr uint8_t kSt4First = 0x82;    // guide pulses take 0x82 to 0x85, and 0x86 ends one
constexpr uint8_t kBootLoader = 0x83;  // with value and index 0; a guide pulse otherwise
constexpr uint16_t kBootLoaderVendor = 0x04B4;
constexpr uint16_t kBootLoaderProduct = 0x00E1;
constexpr uint8_t kSt4Last = 0x86;
constexpr uint8_t kOpen = 0x87;
constexpr uint8_t kClose = 0x88;
constexpr uint8_t kPause = 0x89;
constexpr uint8_t kStreamStart = 0x8A;
constexpr uint8_t kStreamStop = 0x8B;
constexpr uint8_t kHeartbeatSet = 0x92;
constexpr uint8_t kHeartbeatGet = 0x93;
constexpr uint8_t kHwEvent = 0x94;
constexpr uint8_t kHeartbeatState = 0x95;
constexpr uint8_t kFpgaMemory = 0xD9;
constexpr uint8_t kBulkPairs = 0xDA;
constexpr uint8_t kReBootLoader = 0xE0;
constexpr uint8_t kUartRead = 0xEB;
constexpr uint8_t kUartWrite = 0xEC;
constexpr uint8_t kLed = 0xED;
constexpr uint8_t kEepromWrite = 0xEE;
constexpr uint8_t kEepromRead = 0xEF;
constexpr uint8_t kRandomFirst = 0x41;
constexpr uint8_t kRandomLast = 0x60;

// FPGA registers with an effect inside the camera.
constexpr uint16_t kFlashBlockLow = 0x3300;
constexpr uint16_t kFlashBlockHigh = 0x3500;
constexpr uint16_t kFlashProgram = 0x2100;
constexpr uint16_t kFlashPageBuffer = 0x3700;
constexpr uint16_t kEraseBlockLow = 0x2500;
constexpr uint16_t kEraseBlockHigh = 0x2700;
constexpr uint16_t kEraseLengthLow = 0x2900;
constexpr uint16_t kEraseLengthHigh = 0x2C00;
constexpr uint16_t kEraseStart = 0x2300;

constexpr size_t kFlashSize = 1 << 20;
constexpr size_t kFlashPage = 1024;
constexpr size_t kDefectCapacity = 0x400000;
constexpr uint16_t kEventPipe = 2;
constexpr uint8_t kEventEndpoint = kEventPipe | 0x80;

// The programming relay to the programmable device: switch, status poll, command
// frame and reply read; and the device's identification code and its data frame.
constexpr uint8_t kRelaySwitch = 0x35;
constexpr uint8_t kRelayStatus = 0x34;
constexpr uint8_t kRelayCommand = 0x31;
constexpr uint8_t kRelayReply = 0x32;
constexpr uint16_t kRelayFrameMax = 1 + 32;  // opcode and data bytes
constexpr uint16_t kRelayReplyMax = 1 + 16;  // reply status and data bytes
constexpr uint32_t kProgrammableId = 0x0F8101CF;
constexpr uint8_t kIdentifyOpcode = 0x0F;
constexpr uint8_t kDataFrameOpcode = 0xEE;

int StateOrdinal(uint16_t vendorId, uint16_t productId) {
  static std::mutex mutex;
  static std::map<uint32_t, int> count;
  std::lock_guard lock(mutex);
  return count[uint32_t{vendorId} << 16 | productId]++;
}

}  // namespace

SimCamera::SimCamera(Identity identity, size_t eepromSize)
    : SimDevice(std::move(identity)), eeprom_(eepromSize, 0xFF), flash_(kFlashSize, 0xFF) {
  char name[32];
  std::snprintf(name, sizeof name, "%04x-%04x-%d", vendorId(), productId(), StateOrdinal(vendorId(), productId()));
  stateName_ = name;
  load();
}

SimCamera::~SimCamera() = default;

std::string SimCamera::statePath(const char* what) const {
  const std::string dir = StateFolder();
  return dir.empty() ? std::string() : dir + "/" + stateName_ + "." + what;
}

void SimCamera::load() {
  const auto read = [&](const char* what, std::vector<uint8_t>& into, bool fixed) {
    const std::string path = statePath(what);
    if (path.empty()) return;
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (fixed) {
      std::copy_n(bytes.begin(), std::min(bytes.size(), into.size()), into.begin());
    } else {
      into = std::move(bytes);
    }
  };
  read("eeprom", eeprom_, true);
  read("flash", flash_, true);
  read("defect", defect_, false);
}

void SimCamera::save(const char* what, const std::vector<uint8_t>& bytes) const {
  const std::string path = statePath(what);
  if (path.empty()) return;
  // Written aside and renamed, so that a reader in another process sees one or the other.
  const std::string aside = path + ".new";
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return;
  }
  std::rename(aside.c_str(), path.c_str());
}

// --- Control requests ---

int SimCamera::control(const ControlSetup& setup, uint8_t* data) {
  Fault fault;
  {
    std::lock_guard lock(mutex_);
    if (auto it = faults_.find(setup.request); it != faults_.end() && it->second.times > 0) {
      fault = it->second;
      if (--it->second.times == 0) faults_.erase(it);
    }
  }
  if (fault.delay.count() > 0) std::this_thread::sleep_for(fault.delay);
  if (fault.error != 0) {
    // A failed request still went out: it is recorded as the camera would have
    // understood it, a register write's fields unscrambled like any other's.
    std::lock_guard lock(mutex_);
    Request request{setup.in(), setup.request, setup.value, setup.index, {}};
    const bool registerWrite =
        setup.request == kFpgaWrite || setup.request == kTableWrite || setup.request == kSensorTable;
    if (registerWrite && selfChecked_) {
      const uint16_t k = HandshakeKey(seed_);
      request.index = static_cast<uint16_t>(setup.index ^ k);
      request.value = static_cast<uint16_t>(setup.value ^ k);
    }
    if (!setup.in() && data) request.data.assign(data, data + setup.length);
    requests_.push_back(request);
    TraceRequest(request);
    return fault.error;
  }
  int result;
  {
    std::lock_guard lock(mutex_);
    result = answer(setup, data);
  }
  if (!setup.in() && setup.request == kFeedPipe && setup.value == kEventPipe && result == 0) signalData();
  if (result >= 0 && fault.shortBytes >= 0) result = std::min(result, fault.shortBytes);
  return result;
}

void SimCamera::storeRegister(uint16_t reg, uint16_t value) {
  written_[reg] = value;
  if (reg == kFlashProgram && value == 1 && fpgaTarget_ == kFlashPageBuffer) {
    const size_t block = size_t{written_[kFlashBlockLow]} | size_t{written_[kFlashBlockHigh]} << 16;
    const size_t at = block * kFlashPage;
    if (at < flash_.size()) {
      std::copy_n(fpgaMemory_.begin(), std::min(fpgaMemory_.size(), flash_.size() - at), flash_.begin() + at);
      save("flash", flash_);
    }
  }
  if (reg == kEraseStart && value == 1) {
    const size_t at = (size_t{written_[kEraseBlockLow]} | size_t{written_[kEraseBlockHigh]} << 16) * kFlashPage;
    const size_t length = size_t{written_[kEraseLengthLow]} | size_t{written_[kEraseLengthHigh]} << 16;
    if (at < flash_.size()) std::fill_n(flash_.begin() + at, std::min(length, flash_.size() - at), 0xFF);
    save("flash", flash_);
  }
}

// Register writes of the FPGA: OUT without data, or on legacy firmware an IN that
// reads one byte back. A write in the other framing is refused, as the firmware does.
int SimCamera::fpgaWrite(const ControlSetup& setup, uint8_t* data, bool table) {
  const bool legacy = descriptor().bcdDevice < 0x0100;
  if (legacy != setup.in() || (legacy && setup.length != 1)) return LIBUSB_ERROR_PIPE;
  if (!selfChecked_) return LIBUSB_ERROR_PIPE;
  const uint16_t k = HandshakeKey(seed_);
  const auto reg = static_cast<uint16_t>(setup.index ^ k);
  const auto value = static_cast<uint16_t>(setup.value ^ k);
  requests_.back().index = reg;
  requests_.back().value = value;
  if (!table || setup.request == kTableWrite) storeRegister(reg, value);
  if (legacy) {
    data[0] = 1;
    requests_.back().data = {1};
    return 1;
  }
  return 0;
}

int SimCamera::answer(const ControlSetup& setup, uint8_t* data) {
  Request request{setup.in(), setup.request, setup.value, setup.index, {}};
  if (!setup.in()) request.data.assign(data, data + setup.length);
  requests_.push_back(request);
  int result = LIBUSB_ERROR_PIPE;
  const auto reply = [&](const std::vector<uint8_t>& bytes) {
    const size_t n = std::min<size_t>(bytes.size(), setup.length);
    if (n) std::memcpy(data, bytes.data(), n);
    requests_.back().data.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int>(n);
  };
  const auto be16 = [](uint16_t v) {
    return std::vector<uint8_t>{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  };
  const bool in = setup.in();
  const uint32_t address32 = uint32_t{setup.value} | uint32_t{setup.index} << 16;

  // The relay's request codes belong to the model (the update firmware's flash
  // requests) outside the relay mode, and inside it whenever they lack the relay's
  // shape: a flash block is longer than a command frame, the flash busy poll has
  // index 0, and a flash read another index or length than a reply read.
  const bool relayCode =
      setup.request == kRelayStatus || setup.request == kRelayCommand || setup.request == kRelayReply;
  const bool relayShaped = (setup.request == kRelayStatus && setup.index != 0) ||
                           (setup.request == kRelayCommand && setup.length <= kRelayFrameMax) ||
                           (setup.request == kRelayReply && setup.index == 1 && setup.length <= kRelayReplyMax);
  if (relayCode && (!relayMode_ || !relayShaped)) {
    result = answerModel(setup, data);
    if (in && result > 0) requests_.back().data.assign(data, data + result);
    if (result < 0) requests_.back().data.clear();
    TraceRequest(requests_.back());
    onAnswered(requests_.back(), result);
    return result;
  }

  switch (setup.request) {
    case kSelfCheck:
      if (!in || setup.length != 2) break;
      if (slowSelfCheck_ > 0) {
        --slowSelfCheck_;
        result = reply({0, 0});
        break;
      }
      seed_ = setup.value;
      selfChecked_ = true;
      challenged_ = false;
      result = reply(be16(SelfCheckAck(seed_)));
      break;
    case kChallenge: {
      if (!in || setup.length != 16 || !selfChecked_) break;
      std::vector<uint8_t> answer = ChallengeAnswer(address32);
      if (foreign_) answer[0] ^= 0xFF;
      challenged_ = true;
      result = reply(answer);
      break;
    }
    case kRegisterRead: {
      if (!in || setup.length != 2 || !selfChecked_) {
        // Another form of the same code is the model's own (a sensor read).
        result = answerModel(setup, data);
        if (in && result > 0) requests_.back().data.assign(data, data + result);
        break;
      }
      const uint16_t k = HandshakeKey(seed_);
      if (setup.value != k) break;  // a host with the wrong key
      const auto reg = static_cast<uint16_t>(setup.index ^ k);
      requests_.back().index = reg;
      requests_.back().value = 0;
      const auto r = reads_.find(reg);
      const auto w = written_.find(reg);
      result = reply(be16(r != reads_.end() ? r->second : w != written_.end() ? w->second : 0));
      break;
    }
    case kFpgaWrite:
    case kTableWrite:
    case kSensorTable: result = fpgaWrite(setup, data, setup.request != kFpgaWrite); break;
    case kFlush:
      if (descriptor().bcdDevice < 0x0100 ? (in && setup.length == 1) : !in) {
        if (in) data[0] = 1;
        result = in ? 1 : 0;
      }
      break;
    case kBulkPairs:
      if (in || setup.length % 4 != 0) break;
      for (size_t i = 0; i + 4 <= setup.length; i += 4)
        storeRegister(static_cast<uint16_t>(data[i] | data[i + 1] << 8),
                      static_cast<uint16_t>(data[i + 2] | data[i + 3] << 8));
      result = setup.length;
      break;
    case kFirmwareText:
    case kHardwareText: {
      if (!in) break;
      const std::string& text = setup.request == kFirmwareText ? firmware_ : hardware_;
      std::vector<uint8_t> bytes(text.begin(), text.end());
      bytes.resize(std::min<size_t>(bytes.size(), 16));
      result = reply(bytes);
      break;
    }
    case kRelaySwitch:
      if (in || setup.length != 0) break;
      relayMode_ = setup.index != 0;
      // The update firmware keeps its own record of the switch.
      result = answerModel(setup, data);
      if (result == LIBUSB_ERROR_PIPE) result = 0;
      break;
    case kRelayStatus:
      if (!in || setup.length != 1 || !relayMode_) break;
      result = reply({0});
      break;
    case kRelayCommand:
      if (in || setup.length == 0 || !relayMode_) break;
      relayOpcode_ = data[0];
      if (relayOpcode_ == kDataFrameOpcode) relayProgram_.insert(relayProgram_.end(), data + 1, data + setup.length);
      result = setup.length;
      break;
    case kRelayReply: {
      if (!in || setup.length == 0 || !relayMode_) break;
      // The first byte is the reply status; the identification is the only reply
      // with content, every other check reads as passed.
      std::vector<uint8_t> bytes(setup.length, 0);
      if (relayOpcode_ == kIdentifyOpcode)
        for (size_t i = 0; i < 4 && i + 1 < bytes.size(); ++i)
          bytes[i + 1] = static_cast<uint8_t>(kProgrammableId >> (8 * i));
      result = reply(bytes);
      break;
    }
    case kDefectRead: {
      if (!in) break;
      std::vector<uint8_t> bytes;
      if (address32 < kDefectCapacity) {
        const size_t n = std::min<size_t>(setup.length, kDefectCapacity - address32);
        bytes.assign(n, 0);
        for (size_t i = 0; i < n && address32 + i < defect_.size(); ++i) bytes[i] = defect_[address32 + i];
      }
      result = reply(bytes);
      break;
    }
    case kDefectWrite: {
      if (in || address32 >= kDefectCapacity) break;
      const size_t n = std::min<size_t>(setup.length, kDefectCapacity - address32);
      if (defect_.size() < address32 + n) defect_.resize(address32 + n, 0);
      std::copy_n(data, n, defect_.begin() + address32);
      save("defect", defect_);
      result = static_cast<int>(n);
      break;
    }
    case kEepromSize:
      if (in) result = reply(be16(static_cast<uint16_t>(std::min<size_t>(eeprom_.size(), 0xFFFF))));
      break;
    case kEepromRead: {
      if (!in || setup.value >= eeprom_.size()) break;
      const size_t n = std::min<size_t>(setup.length, eeprom_.size() - setup.value);
      result = reply(std::vector<uint8_t>(eeprom_.begin() + setup.value, eeprom_.begin() + setup.value + n));
      break;
    }
    case kEepromWrite: {
      if (in || setup.value >= eeprom_.size()) break;
      const size_t n = std::min<size_t>(setup.length, eeprom_.size() - setup.value);
      std::copy_n(data, n, eeprom_.begin() + setup.value);
      save("eeprom", eeprom_);
      result = static_cast<int>(n);
      break;
    }
    case kFpgaMemory:
      if (in) break;
      fpgaMemory_.assign(data, data + setup.length);
      fpgaTarget_ = setup.index;
      result = setup.length;
      break;
    case kHwBulk:
    case kUartWrite:
      if (!in) result = setup.length;
      break;
    case kUartRead: {
      if (!in) break;
      const size_t n = std::min<size_t>(setup.length, uart_.size());
      std::vector<uint8_t> bytes(uart_.begin(), uart_.begin() + static_cast<std::ptrdiff_t>(n));
      uart_.erase(uart_.begin(), uart_.begin() + static_cast<std::ptrdiff_t>(n));
      result = reply(bytes);
      break;
    }
    case kSt4State:
      if (in) result = reply({st4State_});
      break;
    case kHeartbeatSet:
      if (!in) {
        heartbeat_ = setup.value;
        result = 0;
      }
      break;
    case kHeartbeatGet:
      if (in) result = reply(be16(heartbeat_));
      break;
    case kHeartbeatState:
      if (in) result = reply({static_cast<uint8_t>(heartbeat_ != 0)});
      break;
    case kOpen:
      // The firmware opens its stream only for a host that passed both checks.
      if (!in && selfChecked_ && challenged_) {
        streamOpen_ = true;
        result = 0;
      }
      break;
    case kClose:
      if (!in) {
        streamOpen_ = false;
        result = 0;
      }
      break;
    case kLegacyEnd: result = in ? reply({0, 0}) : 0; break;
    case kFeedPipe:
      if (in) break;
      // The value names the pipe; the firmware ends a read pending on the event pipe
      // with an empty packet.
      if (setup.value == kEventPipe) events_.emplace_back();
      result = 0;
      break;
    case kLegacyStream:
    case kOsVersion:
    case kDeviceReset:
    case kPause:
    case kStreamStart:
    case kStreamStop:
    case kHwEvent:
    case kReBootLoader:
    case kLed:
      if (!in) result = 0;
      break;
    default:
      if (!in && setup.request == kBootLoader && setup.value == 0 && setup.index == 0) {
        enterBootLoader_ = true;
        result = 0;
      } else if (!in && ((setup.request >= kSt4First && setup.request <= kSt4Last) ||
                         (setup.request >= kRandomFirst && setup.request <= kRandomLast))) {
        result = 0;
      } else {
        result = answerModel(setup, data);
        if (in && result > 0) requests_.back().data.assign(data, data + result);
      }
      break;
  }
  if (result < 0) requests_.back().data.clear();
  TraceRequest(requests_.back());
  onAnswered(requests_.back(), result);
  return result;
}

// --- Bulk endpoints ---

std::optional<BulkResult> SimCamera::bulkIn(uint8_t endpoint, uint8_t* buffer, int length) {
  std::lock_guard lock(mutex_);
  if (halted_[endpoint]) return BulkResult{LIBUSB_TRANSFER_STALL, 0};
  if (endpoint != frameEndpoint() && endpoint == kEventEndpoint) {
    if (events_.empty()) return std::nullopt;
    std::vector<uint8_t> packet = std::move(events_.front());
    events_.erase(events_.begin());
    const size_t n = std::min(packet.size(), static_cast<size_t>(length));
    if (n != 0) std::memcpy(buffer, packet.data(), n);
    return BulkResult{LIBUSB_TRANSFER_COMPLETED, static_cast<int>(n)};
  }
  if (endpoint != frameEndpoint()) return BulkResult{LIBUSB_TRANSFER_STALL, 0};
  for (;;) {
    if (frames_.empty()) {
      std::shared_ptr<const std::vector<uint8_t>> made = produceFrame();
      if (!made) return std::nullopt;
      frames_.push_back(Frame{std::move(made), 0, 0, false, std::move(nextFaults_)});
      nextFaults_.clear();
    }
    Frame& frame = frames_.front();
    const std::vector<uint8_t>& bytes = *frame.bytes;
    if (frame.emptyDue) {
      frames_.erase(frames_.begin());
      return BulkResult{LIBUSB_TRANSFER_COMPLETED, 0};
    }
    const size_t remaining = bytes.size() - frame.offset;
    size_t n = std::min(remaining, static_cast<size_t>(length));
    const auto fault = frame.faults.find(frame.block);
    ++frame.block;
    if (fault != frame.faults.end()) {
      switch (fault->second) {
        case BlockFault::Missing:
          frame.offset += n;
          if (frame.offset == bytes.size()) frames_.erase(frames_.begin());
          continue;
        case BlockFault::Stall:
          halted_[endpoint] = true;
          frames_.erase(frames_.begin());
          return BulkResult{LIBUSB_TRANSFER_STALL, 0};
        case BlockFault::Short:
          n /= 2;
          if (n != 0) std::memcpy(buffer, bytes.data() + frame.offset, n);
          frames_.erase(frames_.begin());
          return BulkResult{LIBUSB_TRANSFER_COMPLETED, static_cast<int>(n)};
      }
    }
    // An empty frame has no bytes at all, not even an address to copy from.
    if (n != 0) std::memcpy(buffer, bytes.data() + frame.offset, n);
    frame.offset += n;
    if (frame.offset == bytes.size()) {
      if (n == static_cast<size_t>(length))
        frame.emptyDue = true;
      else
        frames_.erase(frames_.begin());
    }
    return BulkResult{LIBUSB_TRANSFER_COMPLETED, static_cast<int>(n)};
  }
}

std::optional<std::chrono::steady_clock::time_point> SimCamera::dataDue(uint8_t endpoint) {
  std::lock_guard lock(mutex_);
  // Queued events and scripted frames signal; a made frame comes at its time.
  const bool frames = endpoint == frameEndpoint();
  const bool events = !frames && endpoint == kEventEndpoint;
  if (halted_[endpoint] || (frames && !frames_.empty()) || (events && !events_.empty()))
    return std::chrono::steady_clock::now();
  if (!frames) return std::nullopt;
  return frameDueLocked();
}

BulkResult SimCamera::bulkOut(uint8_t, const uint8_t*, int length) {
  return BulkResult{LIBUSB_TRANSFER_COMPLETED, length};
}

void SimCamera::clearHalt(uint8_t endpoint) {
  std::lock_guard lock(mutex_);
  halted_[endpoint] = false;
}

void SimCamera::onOpened() {}

void SimCamera::onClosed() {
  std::lock_guard lock(mutex_);
  streamOpen_ = false;
}

std::shared_ptr<SimDevice> SimCamera::takeReplacement() {
  {
    std::lock_guard lock(mutex_);
    if (!enterBootLoader_) return nullptr;
    enterBootLoader_ = false;
  }
  return MakeDevice(kBootLoaderVendor, kBootLoaderProduct);
}

void SimCamera::onReset() {
  std::lock_guard lock(mutex_);
  selfChecked_ = challenged_ = streamOpen_ = false;
  seed_ = 0;
  halted_.clear();
}

// --- Inspection and steering ---

std::vector<Request> SimCamera::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void SimCamera::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::optional<uint16_t> SimCamera::written(uint16_t reg) const {
  std::lock_guard lock(mutex_);
  return writtenLocked(reg);
}

std::optional<uint16_t> SimCamera::writtenLocked(uint16_t reg) const {
  const auto it = written_.find(reg);
  if (it == written_.end()) return std::nullopt;
  return it->second;
}

void SimCamera::setRegister(uint16_t reg, uint16_t value) {
  std::lock_guard lock(mutex_);
  reads_[reg] = value;
}

uint16_t SimCamera::key() const {
  std::lock_guard lock(mutex_);
  return HandshakeKey(seed_);
}

bool SimCamera::handshaken() const {
  std::lock_guard lock(mutex_);
  return selfChecked_ && challenged_;
}

bool SimCamera::streamOpen() const {
  std::lock_guard lock(mutex_);
  return streamOpen_;
}

std::vector<uint8_t> SimCamera::eeprom() const {
  std::lock_guard lock(mutex_);
  return eeprom_;
}

void SimCamera::setEeprom(size_t address, const std::vector<uint8_t>& bytes) {
  std::lock_guard lock(mutex_);
  if (address >= eeprom_.size()) return;
  std::copy_n(bytes.begin(), std::min(bytes.size(), eeprom_.size() - address), eeprom_.begin() + address);
}

std::vector<uint8_t> SimCamera::defectBlock() const {
  std::lock_guard lock(mutex_);
  return defect_;
}

void SimCamera::setDefectBlock(std::vector<uint8_t> block) {
  std::lock_guard lock(mutex_);
  defect_ = std::move(block);
}

std::vector<uint8_t> SimCamera::flash() const {
  std::lock_guard lock(mutex_);
  return flash_;
}

std::vector<uint8_t> SimCamera::relayProgram() const {
  std::lock_guard lock(mutex_);
  return relayProgram_;
}

bool SimCamera::relayMode() const {
  std::lock_guard lock(mutex_);
  return relayMode_;
}

void SimCamera::setVersions(std::string firmware, std::string hardware) {
  std::lock_guard lock(mutex_);
  firmware_ = std::move(firmware);
  hardware_ = std::move(hardware);
}

void SimCamera::setSt4State(uint8_t state) {
  std::lock_guard lock(mutex_);
  st4State_ = state;
}

void SimCamera::queueUart(std::vector<uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  uart_.insert(uart_.end(), bytes.begin(), bytes.end());
}

void SimCamera::queueFrame(std::vector<uint8_t> frame) {
  {
    std::lock_guard lock(mutex_);
    frames_.push_back(
        Frame{std::make_shared<const std::vector<uint8_t>>(std::move(frame)), 0, 0, false, std::move(nextFaults_)});
    nextFaults_.clear();
  }
  signalData();
}

void SimCamera::dropFramesLocked() { frames_.clear(); }

void SimCamera::faultBlock(size_t block, BlockFault fault) {
  std::lock_guard lock(mutex_);
  nextFaults_[block] = fault;
}

size_t SimCamera::framesQueued() const {
  std::lock_guard lock(mutex_);
  return frames_.size();
}

void SimCamera::queueEvent(std::vector<uint8_t> packet) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(packet));
  }
  signalData();
}

void SimCamera::failRequest(uint8_t code, int libusbError, int times) {
  std::lock_guard lock(mutex_);
  faults_[code] = Fault{libusbError, -1, std::chrono::milliseconds(0), times};
}

void SimCamera::shortenRequest(uint8_t code, uint16_t bytes, int times) {
  std::lock_guard lock(mutex_);
  faults_[code] = Fault{0, bytes, std::chrono::milliseconds(0), times};
}

void SimCamera::delayRequest(uint8_t code, std::chrono::milliseconds delay, int times) {
  std::lock_guard lock(mutex_);
  faults_[code] = Fault{0, -1, delay, times};
}

void SimCamera::setForeign(bool foreign) {
  std::lock_guard lock(mutex_);
  foreign_ = foreign;
}

void SimCamera::setSlowSelfCheck(int tries) {
  std::lock_guard lock(mutex_);
  slowSelfCheck_ = tries;
}

}  // namespace kovsim
