// An update-mode handle held in memory: flash banks that keep what is written, the
// device facts that pick the update's road, the calls in order, and faults on
// demand. The clock advances on every sleep, so that the update's waits cost nothing.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/clock.h"
#include "device/icam.h"
#include "firmware/update.h"
#include "kovalinder.h"

namespace kov::firmware::test {

class FakeClock final : public clock::Source {
 public:
  FakeClock() { clock::SetSourceForTest(this); }
  ~FakeClock() override { clock::SetSourceForTest(nullptr); }
  uint64_t nowMicros() override { return now; }
  void sleepMicros(uint64_t micros) override { now += micros ? micros : 1; }
  uint64_t now = 1'000'000;
};

class FakeHandle final : public ICam, public ISerialNumber, public IVersion, public IUpdate {
 public:
  // Device facts.
  std::string modelName = "KovalinderAMono(USB2.0)";
  std::string hwVersion = "1.5";
  bool bootLoader = false;
  bool fx5 = false;
  int hidPayload = 0;
  int openStatus = 0;
  KovalinderModel model{};
  // A byte of each block address counts this many bytes of flash.
  unsigned addressUnit = 256;
  // Faults: the named operation answers this status from its n-th call on (1-based).
  struct Fault {
    Status status;
    int from = 1;
  };
  std::map<std::string, Fault> faults;
  // Read-backs that come back spoiled before the good ones.
  int spoiledReads = 0;
  Status enumRead = -1;  // bytes that the "enum" read answers; -1: the length asked
  Status setNameStatus = kOk;

  std::vector<std::string> calls;
  std::map<unsigned, std::vector<uint8_t>> flash;  // by bank
  std::map<std::string, int> counts;
  std::vector<uint8_t> stream;  // the byte stream of fw_Write
  std::vector<uint8_t> named;   // the "enum" value
  int closed = 0;
  std::function<void(const std::string&)> onSetName;

  Status QueryInterface(const uint8_t* id, void** out) override {
    *out = nullptr;
    if (std::memcmp(id, kIidUpdate.data(), 16) == 0) *out = static_cast<IUpdate*>(this);
    if (std::memcmp(id, kIidSerialNumber.data(), 16) == 0) *out = static_cast<ISerialNumber*>(this);
    if (std::memcmp(id, kIidVersion.data(), 16) == 0) *out = static_cast<IVersion*>(this);
    return *out ? kOk : kNoInterface;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 2; }

  Status put_Option(unsigned, int) override { return kOk; }
  Status get_Option(unsigned code, int* value) override {
    *value = code == 0x3B ? openStatus : 0;
    return kOk;
  }
  Status put_Int(const char*, int) override { return kOk; }
  Status get_Int(const char*, int*) override { return kOk; }
  Status put_Str(const char*, const char*) override { return kOk; }
  Status get_Str(const char*, char*) override { return kOk; }
  Status get_StrPtr(const char*, const char**) override { return kOk; }
  Status query_Name(const char* key, void* buffer, int length) override {
    const std::string k = key;
    if (k == "bootloader") return bootLoader ? 1 : 0;
    if (k == "isfx5") return fx5 ? 1 : 0;
    if (k == "enum") {
      if (Status f = fault("enumRead")) return f;
      std::memcpy(buffer, named.data(), std::min<size_t>(named.size(), size_t(length)));
      return enumRead >= 0 ? enumRead : length;
    }
    return kNotImplemented;
  }
  Status set_Name(const char* key, const void* data, int length) override {
    calls.push_back(std::string("set_Name ") + key);
    if (onSetName) onSetName(key);
    if (Status f = fault(std::string("set_Name ") + key)) return f;
    if (std::string(key) == "enum") {
      const auto* b = static_cast<const uint8_t*>(data);
      named.assign(b, b + length);
      return setNameStatus;
    }
    if (std::string(key) == "reloadflash") return kNotImplemented;
    return kOk;
  }
  Status QueryCapability(const char* key) override {
    return std::string(key) == "hidpayload" ? hidPayload : kNotImplemented;
  }
  const KovalinderModel* query_Model() override { return &model; }
  Status put_LEDState(unsigned short, unsigned short state, unsigned short period) override {
    calls.push_back("led " + std::to_string(state) + " " + std::to_string(period));
    return kOk;
  }
  void close() override {
    calls.push_back("close");
    ++closed;
  }

  Status get_SerialNumber(char* out) override {
    std::strcpy(out, "SN");
    return kOk;
  }
  Status get_ModelName(char* out) override {
    std::strcpy(out, modelName.c_str());
    return kOk;
  }
  Status get_FwVersion(char*) override { return kOk; }
  Status get_HwVersion(char* out) override {
    std::strcpy(out, hwVersion.c_str());
    return kOk;
  }
  Status get_ProductionDate(char*) override { return kOk; }
  Status get_FpgaVersion(char*) override { return kOk; }
  Status get_Revision(unsigned short*) override { return kOk; }

  Status UpdateErase(unsigned bank, unsigned sector) override {
    calls.push_back("erase " + std::to_string(bank) + " " + std::to_string(sector));
    if (Status f = fault("erase")) return f;
    return kOk;
  }
  Status UpdateWrite(unsigned bank, const void* buffer, unsigned length, unsigned address) override {
    calls.push_back("write " + std::to_string(bank) + " " + std::to_string(address) + " " + std::to_string(length));
    if (Status f = fault("write")) return f;
    if (!buffer) return kOk;  // a HID mark
    auto& bytes = flash[bank];
    const size_t at = size_t{address} * (hidPayload || bootLoader ? 1 : addressUnit);
    if (bytes.size() < at + length) bytes.resize(at + length, 0xFF);
    std::memcpy(bytes.data() + at, buffer, length);
    return kOk;
  }
  Status UpdateStatus(unsigned) override { return kOk; }
  Status UpdateCommand(int value) override {
    calls.push_back("command " + std::to_string(value));
    return fault("command");
  }
  Status UpdateDeviceReset() override {
    calls.push_back("device reset");
    return kOk;
  }
  Status UpdateReset() override {
    calls.push_back("reset");
    return kOk;
  }
  Status UpdateRead(unsigned bank, void* buffer, unsigned length, unsigned address) override {
    calls.push_back("read " + std::to_string(bank) + " " + std::to_string(address));
    if (Status f = fault("read")) return f;
    const auto& bytes = flash[bank];
    const size_t at = size_t{address} * (hidPayload || bootLoader ? 1 : addressUnit);
    std::memset(buffer, 0, length);
    if (at < bytes.size()) std::memcpy(buffer, bytes.data() + at, std::min<size_t>(length, bytes.size() - at));
    if (spoiledReads > 0) {
      --spoiledReads;
      static_cast<uint8_t*>(buffer)[0] ^= 0x5A;
    }
    return static_cast<Status>(length);
  }
  Status fw_Write(unsigned length, const void* buffer) override {
    calls.push_back("fw_Write " + std::to_string(length));
    if (Status f = fault("fw_Write")) return f;
    const auto* b = static_cast<const uint8_t*>(buffer);
    stream.assign(b, b + length);
    return static_cast<Status>(length);
  }
  Status fw_Read(unsigned length, void* buffer) override {
    calls.push_back("fw_Read " + std::to_string(length));
    const size_t n = std::min<size_t>(length, stream.size());
    std::memcpy(buffer, stream.data(), n);
    return static_cast<Status>(n);
  }
  Status UpdateFlash(int action, const void*, unsigned, UpdateProgress progress, void* ctx) override {
    calls.push_back("flash " + std::to_string(action));
    if (progress) progress(50, ctx);
    return fault("flash");
  }

  // The calls whose text begins with `prefix`.
  std::vector<std::string> only(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }

 private:
  Status fault(const std::string& op) {
    const int n = ++counts[op];
    const auto it = faults.find(op);
    return it != faults.end() && n >= it->second.from ? it->second.status : kOk;
  }
};

// A bus of fake handles: what open finds by id, the boot loaders listed, and when
// a switched device's boot loader shows up.
struct FakeBus {
  std::map<std::string, FakeHandle*> devices;
  std::vector<std::string> listed;
  std::vector<std::string> opened;
  // After the switch request: the boot loader appears after this many listings (-1 never).
  int appearAfter = -1;
  std::string appearing = "usb-04b4-00e1-1-3";
  // After the restart request, the boot loader leaves after this many listings.
  int leaveAfter = 1;
  bool switched = false, restarted = false;
  int listings = 0;

  // The device's switch and restart requests move its boot loader on the bus.
  void wire(FakeHandle& h) {
    h.onSetName = [this](const std::string& key) {
      if (key == "bootloader") switched = true, listings = 0;
      if (key == "rebootloader") restarted = true, listings = 0;
    };
  }

  UpdateHost host() {
    return UpdateHost{
        .open = [this](const std::string& id) -> ICam* {
          opened.push_back(id);
          const auto it = devices.find(id.substr(0, id.find(';')));
          return it == devices.end() ? nullptr : it->second;
        },
        .close = [](ICam* h) { h->close(); },
        .bootLoaders =
            [this] {
              ++listings;
              if (switched && appearAfter >= 0 && listings > appearAfter) {
                if (std::find(listed.begin(), listed.end(), appearing) == listed.end()) listed.push_back(appearing);
              }
              if (restarted && listings > leaveAfter) listed.clear();
              return listed;
            },
    };
  }
};

}  // namespace kov::firmware::test
