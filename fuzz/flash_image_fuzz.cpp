// Fuzzes the flash-programming engine over the image it is handed and the replies of
// its relay. Input: a switch byte (action, HID or vendor-request relay, boot loader,
// whether the image's size field and CRC are put right), the image length (u16), the
// image, then the relay's replies: for each request a byte whose top bit fails it,
// followed by the bytes that an IN request reads. A damaged image must be refused
// before any programming command goes out.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_support_clock.h"
#include "transport/flash_engine.h"

using namespace kov;
using namespace kov::transport;

namespace {

class ScriptedRelay final : public FlashRelay {
 public:
  ScriptedRelay(fuzz::Input& replies, bool hid, bool boot) : replies_(replies), hid_(hid), boot_(boot) {}
  bool hid() const override { return hid_; }
  bool bootLoader() const override { return boot_; }
  Status Request(const VendorRequest& request, uint8_t* data, uint32_t length) override {
    if (++requests_ > 100000) fuzz::Broken();  // an engine that never ends its action
    const uint8_t head = replies_.u8();
    if (head & 0x80) return kFail;
    if (request.in && data) {
      std::memset(data, 0, length);
      const auto got = replies_.bytes(length);
      std::copy(got.begin(), got.end(), data);
    }
    return static_cast<Status>(length);
  }
  Status WriteReport(const uint8_t*) override {
    ++requests_;
    return (replies_.u8() & 0x80) ? kFail : kOk;
  }
  unsigned requests_ = 0;

 private:
  fuzz::Input& replies_;
  bool hid_, boot_;
};

// The size field (u32 at 25) and the CRC-16 in the last two bytes, made to agree.
void FixImage(std::vector<uint8_t>& image) {
  if (image.size() < 61) return;
  const auto size = static_cast<uint32_t>(image.size());
  for (int k = 0; k < 4; ++k) image[25 + k] = static_cast<uint8_t>(size >> (8 * k));
  const uint16_t crc = FlashCrc16({image.data(), image.size() - 2});
  image[image.size() - 2] = static_cast<uint8_t>(crc);
  image[image.size() - 1] = static_cast<uint8_t>(crc >> 8);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SteppedClock::Install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t switches = in.u8();
  const unsigned action = 1 + (switches & 7) % 7;
  const size_t length = in.u16();
  const auto bytes = in.bytes(length);
  std::vector<uint8_t> image(bytes.begin(), bytes.end());
  if (switches & 0x40) FixImage(image);
  ScriptedRelay relay(in, (switches & 0x10) != 0, (switches & 0x20) != 0);
  (void)FlashProtocolEngine(relay, action, image, nullptr, nullptr);
  return 0;
}
