// The flash side of a camera in update mode and of its USB boot loader.
#include <algorithm>
#include <cstring>

#include "kovsim/accessories.h"
#include "kovsim/sim.h"

namespace kovsim {
namespace {

constexpr uint8_t kErase = 0x33;
constexpr uint8_t kBusy = 0x34;
constexpr uint8_t kWrite = 0x31;
constexpr uint8_t kBootWrite = 0xA0;
constexpr uint8_t kRead = 0x32;
constexpr uint8_t kRelay = 0x35;
constexpr uint8_t kRestart = 0xFE;
constexpr uint8_t kStreamWrite = 0x29;
constexpr uint8_t kStreamRead = 0x28;
constexpr uint8_t kReBootLoader = 0xE0;

constexpr size_t kSector = 65536;
constexpr size_t kAddressUnit = 256;
constexpr uint32_t kBootLoaderBase = 0x10008000;
constexpr uint16_t kFamilyVendor = 0x0547;

}  // namespace

int SimUpdateFlash::answer(const ControlSetup& setup, uint8_t* data) {
  const size_t length = setup.length;
  std::vector<uint8_t>& flash = relay == 1 ? logic : memory;
  auto place = [&](size_t at) -> int {
    if (at + length > flash.size()) return LIBUSB_ERROR_PIPE;
    if (length != 0) std::memcpy(flash.data() + at, data, length);
    ++writes;
    return static_cast<int>(length);
  };
  switch (setup.request) {
    case kErase: {
      if (!setup.in() || length < 1) return LIBUSB_ERROR_PIPE;
      const size_t at = size_t{setup.index} * kSector;
      if (at < flash.size()) std::fill_n(flash.begin() + at, std::min(kSector, flash.size() - at), 0xFF);
      ++erases;
      data[0] = 0;
      return 1;
    }
    case kBusy:
      if (!setup.in() || length < 1) return LIBUSB_ERROR_PIPE;
      data[0] = 0;
      return 1;
    case kWrite: return setup.in() ? LIBUSB_ERROR_PIPE : place(size_t{setup.index} * kAddressUnit);
    case kBootWrite: {
      const uint32_t mapped = uint32_t{setup.index} << 16 | setup.value;
      if (setup.in() || mapped < kBootLoaderBase) return LIBUSB_ERROR_PIPE;
      return place(mapped - kBootLoaderBase);
    }
    case kRead: {
      const size_t at = size_t{setup.index} * kAddressUnit;
      if (!setup.in() || at >= flash.size()) return LIBUSB_ERROR_PIPE;
      const size_t n = std::min(length, flash.size() - at);
      if (n != 0) std::memcpy(data, flash.data() + at, n);
      return static_cast<int>(n);
    }
    case kRelay:
      if (setup.in()) return LIBUSB_ERROR_PIPE;
      relay = setup.index;
      return 0;
    case kRestart:
      if (setup.in()) return LIBUSB_ERROR_PIPE;
      ++restarts;
      return 0;
    case kStreamWrite: {
      if (setup.in()) return LIBUSB_ERROR_PIPE;
      const size_t at = setup.value;
      if (stream.size() < at + length) stream.resize(at + length);
      if (length != 0) std::memcpy(stream.data() + at, data, length);
      return static_cast<int>(length);
    }
    case kStreamRead: {
      if (!setup.in()) return LIBUSB_ERROR_PIPE;
      const size_t at = size_t{setup.index} << 16 | setup.value;
      const size_t n = at < stream.size() ? std::min(length, stream.size() - at) : 0;
      if (n) std::memcpy(data, stream.data() + at, n);
      return static_cast<int>(n);
    }
    default: return LIBUSB_ERROR_PIPE;
  }
}

SimUpdateFlash SimUpdater::updateFlash() const {
  std::lock_guard lock(mutex_);
  return flash_;
}

int SimUpdater::answerModel(const ControlSetup& setup, uint8_t* data) {
  if (setup.request == kBootWrite) return LIBUSB_ERROR_PIPE;  // only the boot loader maps the flash
  return flash_.answer(setup, data);
}

SimBootLoader::SimBootLoader(Identity identity) : SimCamera(std::move(identity)) {}

SimUpdateFlash SimBootLoader::updateFlash() const {
  std::lock_guard lock(mutex_);
  return flash_;
}

int SimBootLoader::answerModel(const ControlSetup& setup, uint8_t* data) {
  if (setup.request == kWrite || setup.request == kErase) return LIBUSB_ERROR_PIPE;
  return flash_.answer(setup, data);
}

void SimBootLoader::onAnswered(const Request& request, int result) {
  if (!request.in && request.code == kReBootLoader && result >= 0) leaving_ = true;
}

std::shared_ptr<SimDevice> SimBootLoader::takeReplacement() {
  {
    std::lock_guard lock(mutex_);
    if (!leaving_) return nullptr;
    leaving_ = false;
  }
  return MakeDevice(kFamilyVendor, SimUpdater::kProduct);
}

}  // namespace kovsim
