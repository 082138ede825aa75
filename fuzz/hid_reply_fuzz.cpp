// Fuzzes the replies of a HID accessory: the second focuser over a simulated HID
// device whose replies to the host's requests come from the input. Input: a count of
// operations and their codes, then the replies, each a length byte (1 to 64 bytes
// follow) and the report. Once the replies run out, the device answers as its own
// firmware does. Every input opens the focuser, runs its operations and closes it;
// the settings it keeps must be ones its setters would take, and every text it
// hands out must end inside its buffer.
#include <kovsim/camera.h>
#include <kovsim/sim.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "accessories/fovel2.h"
#include "base/model.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_support_clock.h"
#include "store/implcfg.h"
#include "tests/accessories/focuser_models.h"

using namespace kov;
using namespace kov::accessories;

namespace {

constexpr uint16_t kVendor = 0x0547;
constexpr uint16_t kProduct = kov::accessories::testing::kFovel2Product;

// The simulated focuser, with each request's reply taken from the script while it lasts.
class ScriptedFocuser : public kovsim::SimHidAccessory {
 public:
  using SimHidAccessory::SimHidAccessory;

  void script(std::span<const uint8_t> replies) {
    std::lock_guard lock(mutex_);
    replies_.assign(replies.begin(), replies.end());
    at_ = 0;
    pending_ = false;
  }
  int hidWrite(const uint8_t* report, size_t length) override {
    const int taken = SimHidAccessory::hidWrite(report, length);
    std::lock_guard lock(mutex_);
    pending_ = true;
    return taken;
  }
  // One reply for each request: a scripted one while the script lasts, otherwise the
  // device's own; between requests only what the device itself still has queued.
  std::optional<std::vector<uint8_t>> hidRead() override {
    {
      std::lock_guard lock(mutex_);
      if (pending_ && at_ < replies_.size()) {
        pending_ = false;
        const size_t wanted = 1 + replies_[at_++] % 64;
        const size_t length = std::min(wanted, replies_.size() - at_);
        std::vector<uint8_t> reply(replies_.begin() + at_, replies_.begin() + at_ + length);
        at_ += length;
        if (reply.empty()) reply.push_back(0);
        return reply;
      }
      pending_ = false;
    }
    return SimHidAccessory::hidRead();
  }

 private:
  std::mutex mutex_;
  std::vector<uint8_t> replies_;
  size_t at_ = 0;
  bool pending_ = false;
};

std::shared_ptr<ScriptedFocuser> gDevice;
std::string gId;

void CheckText(const char* text, size_t capacity) {
  if (std::memchr(text, 0, capacity) == nullptr) fuzz::Broken();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The settling waits after each report cost no real time.
  fuzz::SteppedClock::Install();
  kovsim::UnplugAll();
  const auto proto = kovsim::MakeDevice(kVendor, kProduct);
  gDevice = std::make_shared<ScriptedFocuser>(proto->identity());
  gDevice->setInstant(true);
  const auto attached = kovsim::Plug(gDevice, kovsim::Port{.bus = 1, .path = {2}});
  if (!attached) fuzz::Broken();
  gId = "hid-0547-16c4-" + attached->hidrawPath;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const size_t count = in.u8() % 9;
  const auto ops = in.bytes(count);
  gDevice->script(in.rest());
  gDevice->clearReports();  // the simulator's record of reports would grow without end

  static const Model model = kov::accessories::testing::Fovel2Model();
  Implcfg cfg(model, "");
  CFovel2 unit(gId.c_str(), &cfg, &model);
  if (Failed(unit.OpenUSB())) return 0;
  for (const uint8_t op : ops) {
    int32_t out = 0;
    char text[256];
    std::memset(text, 0x7F, sizeof text);
    switch (op % 8) {
      case 0: (void)unit.Fovel(fovel::kPosition, 0, &out); break;
      case 1: (void)unit.Fovel(fovel::kTemperature, 0, &out); break;
      case 2: (void)unit.Fovel(fovel::kMoving, 0, &out); break;
      case 3: (void)unit.Fovel(fovel::kMove, op * 97, nullptr); break;
      case 4:
        if (Succeeded(unit.bReadPtr("fwversion", text, 0))) CheckText(text, sizeof text);
        break;
      case 5:
        if (Succeeded(unit.bReadPtr("sn", text, 0))) CheckText(text, 32);
        break;
      case 6:
        if (Succeeded(unit.bReadPtr("slotname", text, 240 + op % 8))) CheckText(text, sizeof text);
        break;
      case 7: (void)unit.Fovel(fovel::kSet11, op * 13, nullptr); break;
    }
  }
  // What the focuser keeps from its registers must be what its setters take.
  const FovelSettings& s = unit.settings();
  for (const uint32_t id : {fovel::kSet9, fovel::kSet11, fovel::kSet15, fovel::kSetMaxPosition}) {
    int32_t value = 0, stored = 0;
    if (FovelStored(s, id, &value) == kOk && FovelCheck(s, id, value, stored) == kInvalidArg) fuzz::Broken();
  }
  unit.CloseUSB();
  return 0;
}
