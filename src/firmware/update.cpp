#include "firmware/update.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "base/capability.h"
#include "base/clock.h"
#include "firmware/package.h"
#include "kovalinder.h"

namespace kov::firmware {
namespace {

// The device's open status, as the settings store reports it.
inline constexpr unsigned kOptionOpenStatus = 0x3B;
// Bits of transports without a USB block size: 1024-byte blocks, one erase request.
inline constexpr uint64_t kNoUsbBlock = Bits({Capability::Transport45, Capability::Transport46, Capability::Transport47,
                                              Capability::Transport48, Capability::Transport61});
// Bridges whose firmware always goes through the boot loader.
inline constexpr uint64_t kBootLoaderBridge = Bits({Capability::Usb32, Capability::Usb32OverUsb3});

inline constexpr unsigned kSectorBytes = 65536;
inline constexpr int kBlockAttempts = 5;
inline constexpr uint64_t kBootLoaderWaitMs = 10000;
inline constexpr uint64_t kReloadWaitMs = 60000;
inline constexpr unsigned kLedBlinkFast = 500;
inline constexpr unsigned kLedBlinkSlow = 1500;
inline constexpr int kFlashActionProgram = 4;

uint64_t ModelFlags(ICam& handle) {
  const KovalinderModel* model = handle.query_Model();
  return model ? model->flag : 0;
}
bool InBootLoader(ICam& handle) { return handle.query_Name("bootloader", nullptr, 0) == 1; }
// The HID report payload; 0 off HID. A failed query counts as no HID device.
unsigned HidPayload(ICam& handle) {
  const Status v = handle.QueryCapability("hidpayload");
  return v > 0 ? static_cast<unsigned>(v) : 0;
}

struct Blocks {
  unsigned size;  // bytes per block
  unsigned step;  // address step per block
};
Blocks BlockLayout(ICam& handle) {
  if (ModelFlags(handle) & kNoUsbBlock) return {1024, 1024};
  if (InBootLoader(handle)) return {512, 512};
  if (const unsigned v = HidPayload(handle)) return {v, v};
  return {4096, 16};  // the address counts 256-byte units
}

// Where the address counts 256-byte units it travels in 16 bits, and the erase
// takes sector indices below 256: both reach 16 MiB. A longer image would write its
// later blocks over its first ones, and read them back from there as good.
inline constexpr uint64_t kUnitAddressedReach = uint64_t{0x10000} * 256;
bool FitsFlashAddress(ICam& handle, size_t length) {
  return BlockLayout(handle).step != 16 || length <= kUnitAddressedReach;
}

// The LED that blinks while the update runs; it goes off when the guard is released.
class LedOffGuard {
 public:
  LedOffGuard() = default;
  ~LedOffGuard() { off(); }
  LedOffGuard(const LedOffGuard&) = delete;
  LedOffGuard& operator=(const LedOffGuard&) = delete;

  void hold(ICam* led) { led_ = led; }
  bool holds(const ICam* led) const { return led_ && led_ == led; }
  void blink(unsigned period) {
    if (led_) led_->put_LEDState(0, 2, static_cast<unsigned short>(period));
  }
  void off() {
    if (led_) led_->put_LEDState(0, 0, 0);
    led_ = nullptr;
  }
  // Forgets the LED without touching it (its device has left the bus).
  void drop() { led_ = nullptr; }

 private:
  ICam* led_ = nullptr;
};

// The handle in use, its LED, and the way out: the LED goes off and the handle in
// use is closed once, whatever ends the update.
class UpdateRun {
 public:
  UpdateRun(const UpdateHost& host, ICam* handle) : host_(host), handle_(handle) {}
  ~UpdateRun() {
    led_.off();
    release();
  }
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;

  ICam& handle() { return *handle_; }
  bool open() const { return handle_ != nullptr; }
  void setLed(bool on) { led_.hold(on ? handle_ : nullptr); }
  void blink(unsigned period) { led_.blink(period); }
  // Gives the handle up (the device is leaving the bus).
  void release() {
    if (led_.holds(handle_)) led_.drop();
    if (handle_) host_.close(handle_);
    handle_ = nullptr;
  }
  void adopt(ICam* handle) { handle_ = handle; }

 private:
  const UpdateHost& host_;
  ICam* handle_;
  LedOffGuard led_;
};

// Opens a device in update mode; null when it cannot be opened.
// The empty "updatefw" parameter tells the settings store that the device is opened
// for an update.
ICam* OpenForUpdate(const UpdateHost& host, const std::string& id) {
  std::vector<char> text(id.size() + sizeof ";updatefw=");
  std::snprintf(text.data(), text.size(), "%s;updatefw=", id.c_str());
  return host.open(text.data());
}

// The device's open status: negative when the open failed inside.
Status OpenStatus(ICam& handle) {
  int value = 0;
  return Succeeded(handle.get_Option(kOptionOpenStatus, &value)) && value < 0 ? static_cast<Status>(value) : kOk;
}

// A share of the progress that the waits spend in tenths.
class WaitShare {
 public:
  explicit WaitShare(double share) : tenth_(share / 10), unspent_(share) {}
  void tick(Progress& p) {
    if (unspent_ > tenth_) {
      p.add(tenth_);
      unspent_ -= tenth_;
    }
  }
  void rest(Progress& p) {
    if (unspent_ > 0) p.add(unspent_);
    unspent_ = 0;
  }

 private:
  double tenth_;
  double unspent_;
};

// Waits for a boot loader that was not on the bus before, and opens it.
Status AwaitBootLoader(const UpdateHost& host, const std::set<std::string>& before, WaitShare& share, Progress& p,
                       ICam*& found) {
  const uint64_t begun = clock::NowMillis();
  found = nullptr;
  for (;;) {
    clock::SleepMillis(1000);
    share.tick(p);
    for (const auto& id : host.bootLoaders()) {
      if (before.count(id)) continue;
      clock::SleepMillis(1000);
      if (ICam* handle = OpenForUpdate(host, id)) {
        found = handle;
        return OpenStatus(*handle);
      }
      break;
    }
    if (clock::NowMillis() - begun >= kBootLoaderWaitMs) return kOk;
  }
}

// Waits while the boot loader is still listed, after it was told to start the new firmware.
void AwaitBootLoaderGone(const UpdateHost& host, WaitShare& share, Progress& p) {
  const uint64_t begun = clock::NowMillis();
  for (;;) {
    clock::SleepMillis(1000);
    share.tick(p);
    if (host.bootLoaders().empty()) {
      clock::SleepMillis(1000);
      share.rest(p);
      return;
    }
    if (clock::NowMillis() - begun >= kBootLoaderWaitMs) return;
  }
}

bool Same(const uint8_t* a, const std::vector<uint8_t>& b, size_t n) { return std::memcmp(a, b.data(), n) == 0; }

}  // namespace

void Progress::add(double percent) {
  p_ += percent;
  report();
}
void Progress::finish() {
  if (p_ >= 100) return;
  p_ = 100;
  report();
}
void Progress::report() const {
  if (callback_) callback_(static_cast<int>(std::min(std::trunc(p_), 100.0)), ctx_);
}

Status EraseFlashRange(ICam& handle, unsigned target, unsigned length, Progress& p, double weight) {
  IUpdate* up = QueryAs<IUpdate>(handle, kIidUpdate);
  if (!up) return kNotImplemented;
  if (ModelFlags(handle) & kNoUsbBlock) {
    const Status s = up->UpdateErase(target, 0);
    if (Failed(s)) return s;
    p.add(length * weight);
    return kOk;
  }
  const unsigned sectors = static_cast<unsigned>((uint64_t{length} + kSectorBytes - 1) / kSectorBytes);
  Status s = up->UpdateErase(target, 0);
  if (Failed(s) || sectors < 2) return Failed(s) ? s : kOk;
  for (unsigned i = 1; i < sectors; ++i) {
    clock::SleepMillis(10);
    // A sector that fails to erase would be written over old data: stop here.
    s = up->UpdateErase(target, i % 256);
    if (Failed(s)) return s;
    p.add(length * weight / sectors);
  }
  return kOk;
}

Status WriteFlashBlock(ICam& handle, bool noVerify, unsigned target, const void* data, unsigned length,
                       unsigned address, unsigned blockSize) {
  IUpdate* up = QueryAs<IUpdate>(handle, kIidUpdate);
  if (!up) return kNotImplemented;
  const bool hid = HidPayload(handle) != 0;
  std::vector<uint8_t> block;
  const void* request = data;
  unsigned size = length;
  if (!hid) {
    if (!data || length > blockSize) return kInvalidArg;
    block.assign(blockSize, 0xFF);  // a short block is padded with erased flash
    if (length != 0) std::memcpy(block.data(), data, length);
    request = block.data();
    size = blockSize;
  }
  const bool readBack = !hid && !noVerify && !InBootLoader(handle);
  std::vector<uint8_t> back(readBack ? size : 0);
  for (int attempt = 0; attempt < kBlockAttempts; ++attempt) {
    Status s = up->UpdateWrite(target, request, size, address);
    if (Failed(s)) return s;
    clock::SleepMillis(10);
    if (!readBack) return kOk;
    std::fill(back.begin(), back.end(), 0);
    s = up->UpdateRead(target, back.data(), size, address);
    if (Failed(s)) return s;
    if (Same(static_cast<const uint8_t*>(request), back, length)) return kOk;
  }
  return kBadData;
}

Status WriteFlashImage(ICam& handle, bool noVerify, unsigned target, const uint8_t* image, unsigned length, Progress& p,
                       double weight) {
  IUpdate* up = QueryAs<IUpdate>(handle, kIidUpdate);
  if (!up) return kNotImplemented;
  const double share = noVerify ? 1.0 : 0.5;
  const Blocks b = BlockLayout(handle);
  const bool hid = HidPayload(handle) != 0;
  const bool bootLoader = InBootLoader(handle);
  Status s;
  if (hid) {
    if (Failed(s = WriteFlashBlock(handle, false, target, nullptr, length, 0, b.size))) return s;
    clock::SleepMillis(3000);
  }
  const unsigned full = length / b.size;
  const unsigned tail = length - full * b.size;
  for (unsigned k = 0; k < full; ++k) {
    if (Failed(s = WriteFlashBlock(handle, noVerify, target, image + size_t{k} * b.size, b.size, k * b.step, b.size)))
      return s;
    p.add(share * b.size * weight);
  }
  if (tail > 0) {
    if (Failed(
            s = WriteFlashBlock(handle, noVerify, target, image + size_t{full} * b.size, tail, full * b.step, b.size)))
      return s;
    p.add(share * tail * weight);
  }
  if (hid) {
    if (Failed(s = WriteFlashBlock(handle, false, target, nullptr, length, 0xFFFFFFFF, b.size))) return s;
    clock::SleepMillis(100);
    return kOk;
  }
  if (bootLoader) {
    clock::SleepMillis(100);
    return kOk;
  }
  if (noVerify) {
    // A device that reloads its logic from flash is given a minute for it.
    if (handle.set_Name("reloadflash", nullptr, 0) != kOk) return kOk;
    const uint64_t begun = clock::NowMillis();
    do {
      clock::SleepMillis(1000);
      p.add(1.0 / 60);
    } while (clock::NowMillis() - begun < kReloadWaitMs);
    return kOk;
  }
  std::vector<uint8_t> back(size_t{length} + b.size, 0);
  for (unsigned k = 0; k <= full; ++k) {
    if (k == full && tail == 0) break;
    if (Failed(s = up->UpdateRead(target, back.data() + size_t{k} * b.size, b.size, k * b.step))) return s;
    clock::SleepMillis(10);
    p.add(share * (k < full ? b.size : tail) * weight);
  }
  return std::memcmp(back.data(), image, length) == 0 ? kOk : kBadData;
}

Status FwUpdateWorker(const char* id, const char* path, UpdateProgress callback, void* ctx, const UpdateHost& host) {
  FirmwarePackage package;
  if (Failed(ReadFirmwarePackage(path, package))) return kInvalidArg;
  // A package without any image would change nothing and must not pass as an update.
  if (!package.firmware.present() && !package.fpga.present() && !package.sensor.present()) return kInvalidArg;

  UpdateRun run(host, OpenForUpdate(host, id ? id : ""));
  if (!run.open()) return kInvalidArg;
  if (const Status s = OpenStatus(run.handle()); Failed(s)) return s;
  if (Failed(MatchPackageModel(package, run.handle())) || Failed(CheckHardwareRange(package, run.handle())))
    return kInvalidArg;

  ICam* h = &run.handle();
  IUpdate* up = QueryAs<IUpdate>(*h, kIidUpdate);
  if (!up) return kNotImplemented;
  Progress p(callback, ctx);
  const uint64_t flags = ModelFlags(*h);
  const bool isFx5 = h->query_Name("isfx5", nullptr, 0) == 1;
  const bool bootLoader = InBootLoader(*h);
  const bool hid = HidPayload(*h) != 0;
  run.setLed(!(flags & kBootLoaderBridge) && !isFx5 && !bootLoader && !hid);

  // Sensor images go by bank, which only the HID road carries; logic images need the
  // erase and the relay, which HID lacks. Refuse a package whose image this device
  // would skip, before anything is erased.
  if (!bootLoader && ((package.sensor.present() && !hid) || (package.fpga.present() && hid))) return kNotImplemented;
  // The images that go by erase and write to this device's flash must fit its addresses.
  const bool fpgaByEraseAndWrite = package.fpga.present() && !bootLoader && !hid && !package.mpfspi;
  const bool firmwareByFlash = package.firmware.present() && !package.gige && !package.iic &&
                               !(flags & kBootLoaderBridge) && !isFx5 && !bootLoader;
  if ((fpgaByEraseAndWrite && !FitsFlashAddress(*h, package.fpga.length)) ||
      (firmwareByFlash && !FitsFlashAddress(*h, package.firmware.length)))
    return kInvalidArg;

  Status s;
  double budget;
  if (package.sensor.present() && !bootLoader && hid) {
    const auto image = package.image(package.sensor);
    const double weight = 10.0 / image.size();
    if (Failed(s = EraseFlashRange(*h, kSensorBank, image.size(), p, weight))) return s;
    clock::SleepMillis(10);
    if (Failed(s = WriteFlashImage(*h, false, kSensorBank, image.data(), image.size(), p, weight))) return s;
    budget = 20;
  } else {
    p.add(1.0);
    budget = 29;
  }

  bool fpgaRewritten = false;
  if (package.fpga.present() && !bootLoader && !hid) {
    const auto image = package.image(package.fpga);
    if (package.mpfspi) {
      run.blink(kLedBlinkFast);
      if (Failed(s = up->UpdateFlash(kFlashActionProgram, image.data(), static_cast<unsigned>(image.size()), callback,
                                     ctx)))
        return s;
    } else {
      // Without the relay the logic image would land on the main firmware's flash.
      if (Failed(s = up->UpdateCommand(1))) return s;
      run.blink(kLedBlinkSlow);
      s = EraseFlashRange(*h, kMainBank, image.size(), p, 10.0 / image.size());
      if (Succeeded(s)) {
        clock::SleepMillis(10);
        run.blink(kLedBlinkFast);
        s = WriteFlashImage(*h, package.spi, kMainBank, image.data(), image.size(), p, 58.0 / image.size());
      }
      // The relay is left also after a failure, so that the device does not stay behind it.
      (void)up->UpdateCommand(0);
      if (Failed(s)) return s;
      fpgaRewritten = true;
    }
  } else {
    budget += 61.2;
    p.add(6.8);
  }

  bool firmwareWritten = false;
  if (!package.firmware.present()) {
    p.add(budget);
  } else {
    const auto image = package.image(package.firmware);
    const auto length = static_cast<unsigned>(image.size());
    const double w = hid ? budget / (2.0 * length) : budget / length;
    const double half = w * length * 0.5;
    std::vector<uint8_t> back(length, 0);
    bool writeFlash = true;
    if (package.gige) {
      run.blink(kLedBlinkFast);
      if (Failed(s = h->set_Name("enum", image.data(), static_cast<int>(length)))) return s;
      p.add(half);
      const Status read = h->query_Name("enum", back.data(), static_cast<int>(length));
      if (Failed(read)) return read;
      if (static_cast<unsigned>(read) < length) return kFail;
      p.add(half);
      if (!Same(image.data(), back, length)) return kBadData;
      writeFlash = false;
    } else if (package.iic) {
      if (Failed(s = up->fw_Write(length, image.data()))) return s;
      p.add(half);
      const Status read = up->fw_Read(length, back.data());
      if (Failed(read)) return read;
      if (static_cast<unsigned>(read) != length) return kFail;
      p.add(half);
      if (!Same(image.data(), back, length)) return kBadData;
      writeFlash = false;
    } else if ((flags & kBootLoaderBridge) || isFx5 || bootLoader) {
      WaitShare share(half);
      if (bootLoader) {
        p.add(half);
      } else {
        // Only a boot loader that appears after the switch is this device.
        const auto listed = host.bootLoaders();
        const std::set<std::string> before(listed.begin(), listed.end());
        if (Failed(s = h->set_Name("bootloader", nullptr, 0))) return s;
        run.release();
        ICam* next = nullptr;
        const Status opened = AwaitBootLoader(host, before, share, p, next);
        run.adopt(next);
        if (Failed(opened)) return opened;
        share.rest(p);
        if (!next) return kTimeout;
        h = next;
        up = QueryAs<IUpdate>(*h, kIidUpdate);
        if (!up) return kNotImplemented;
      }
    } else if (!hid) {
      // A device still behind the relay would take the firmware into the logic's flash.
      // One without a USB transport has no relay to leave.
      if (Failed(s = up->UpdateCommand(0)) && s != kNotImplemented) return s;
      clock::SleepMillis(10);
      s = EraseFlashRange(*h, kMainBank, length, p, w);
      clock::SleepMillis(10);
      if (Failed(s)) return s;
    }
    if (writeFlash) {
      run.blink(kLedBlinkFast);
      if (Failed(s = WriteFlashImage(*h, false, kMainBank, image.data(), length, p, w))) return s;
      if (InBootLoader(*h) && Succeeded(h->set_Name("rebootloader", nullptr, 0))) {
        WaitShare share(half);
        AwaitBootLoaderGone(host, share, p);
      }
    }
    firmwareWritten = true;
  }

  // The restarts' statuses are not examined: the device is already on its way.
  if (fpgaRewritten && !hid) {
    clock::SleepMillis(10);
    (void)up->UpdateReset();
    clock::SleepMillis(2000);
  }
  if (firmwareWritten && !hid) {
    clock::SleepMillis(10);
    (void)up->UpdateDeviceReset();
  }
  p.finish();
  return kOk;
}

}  // namespace kov::firmware
