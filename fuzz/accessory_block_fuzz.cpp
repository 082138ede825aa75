// Fuzzes the settings block that the first focuser and the filter wheel keep in their
// EEPROM. Input that begins with the block's "XW" is taken as the EEPROM contents;
// any other input is compressed into a well-formed block first, so that the record
// behind the compression is reached too. A record that loads is at most 128 bytes,
// is normalised as the focuser takes it, and must save and load back unchanged.
#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "accessories/accessory_block.h"
#include "accessories/focuser_record.h"
#include "fuzz/fuzz_support.h"
#include "tests/pipeline/recording_cam.h"

using namespace kov;

namespace {

class EepromCam : public testing::RecordingCam {
 public:
  std::vector<uint8_t> memory;

  Status bRdEEPROM(uint32_t address, uint8_t* buffer, uint32_t length) override {
    if (address > memory.size()) return kInvalidArg;
    const size_t n = std::min<size_t>(length, memory.size() - address);
    std::copy_n(memory.begin() + address, n, buffer);
    return static_cast<Status>(n);
  }
  Status bWrEEPROM(uint32_t address, const uint8_t* buffer, uint32_t length) override {
    if (address != 0) return kInvalidArg;
    memory.assign(buffer, buffer + length);
    return static_cast<Status>(length);
  }
};

// The record compressed behind the block's header, as the device would keep it (the
// smallest block size: the reader takes any, and it costs the fuzzer far less).
std::vector<uint8_t> Pack(const uint8_t* data, size_t size) {
  std::vector<uint8_t> block(5 + 1024);
  unsigned int length = 1024;
  std::vector<char> source(data, data + size);
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(block.data() + 5), &length, source.data(),
                               static_cast<unsigned>(source.size()), 1, 0, 0) != BZ_OK)
    return {};
  block[0] = 'X', block[1] = 'W', block[2] = accessories::kFocuserRecord;
  block[3] = static_cast<uint8_t>(length), block[4] = static_cast<uint8_t>(length >> 8);
  block.resize(5 + length);
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EepromCam cam;
  if (size >= 2 && data[0] == 'X' && data[1] == 'W')
    cam.memory.assign(data, data + size);
  else
    cam.memory = Pack(data, size);

  const auto record = accessories::LoadEEPROMCfg(cam);
  // Type 0 is also what a failed read answers; the units take no bytes with it.
  if (record.type == 0) return 0;
  if (record.bytes.size() > 128) fuzz::Broken();

  if (record.bytes.size() >= sizeof(accessories::FovelSettings)) {
    accessories::FovelSettings s;
    std::memcpy(&s, record.bytes.data(), sizeof s);
    accessories::NormaliseFovel(s);
    // Every stored setting must be one its setter would take.
    for (const uint32_t id : {accessories::fovel::kSet9, accessories::fovel::kSet11, accessories::fovel::kSet15,
                              accessories::fovel::kSetMaxPosition}) {
      int32_t value = 0, stored = 0;
      if (accessories::FovelStored(s, id, &value) != kOk) continue;
      if (accessories::FovelCheck(s, id, value, stored) == kInvalidArg) fuzz::Broken();
    }
  }

  EepromCam copy;
  if (accessories::SaveEEPROMCfg(copy, record.bytes, record.type, 123, 123) != kOk) return 0;
  const auto again = accessories::LoadEEPROMCfg(copy);
  if (again.type != record.type || again.bytes != record.bytes) fuzz::Broken();
  return 0;
}
