// What the store tests share: test-only models, an EEPROM in memory, a scratch
// folder, and a guard that puts the process-wide settings back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/flags.h"
#include "base/global_config.h"
#include "base/model.h"
#include "store/eeprom_port.h"
#include "store/implcfg.h"

namespace kov::test {

// Built on the first call and then shared, so the reference stays valid for the rest of the
// process, however long a store holds on to it.
inline const Model& CooledModel() {
  static const Model model = [] {
    Model m{};
    m.info.name = "Test Cooled";
    m.info.flag = Bit(Capability::Cooler) | Bit(Capability::Fan);
    return m;
  }();
  return model;
}

inline const Model& PlainModel() {
  static const Model model = [] {
    Model m{};
    m.info.name = "Test Plain";
    return m;
  }();
  return model;
}

// 64 KiB of erased EEPROM that can fail, cut short or count its transfers.
class FakeEeprom : public EepromPort {
 public:
  std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000, 0xFF);
  // Each call is logged by address before it can fail, so refused transfers count too.
  std::vector<uint32_t> reads;
  std::vector<uint32_t> writes;
  std::optional<Status> readFailure;
  std::optional<Status> writeFailure;
  size_t writeLimit = SIZE_MAX;  // a write moves at most this many bytes

  Status readEeprom(uint32_t address, std::span<uint8_t> into) override {
    reads.push_back(address);
    if (readFailure) return *readFailure;
    if (address >= memory.size()) return kInvalidArg;
    // A read that crosses the end is cut short: 16 bytes asked for at 0xFFF8 give 8. The returned
    // status is the byte count, so a success need not mean a full transfer.
    const size_t n = std::min(into.size(), memory.size() - address);
    std::copy_n(memory.begin() + address, n, into.begin());
    return static_cast<Status>(n);
  }

  Status writeEeprom(uint32_t address, std::span<const uint8_t> bytes) override {
    writes.push_back(address);
    if (writeFailure) return *writeFailure;
    if (address >= memory.size()) return kInvalidArg;
    const size_t n = std::min({bytes.size(), writeLimit, memory.size() - address});
    std::copy_n(bytes.begin(), n, memory.begin() + address);
    return static_cast<Status>(n);
  }

  void place(uint32_t address, const std::vector<uint8_t>& bytes) {
    // A fatal assertion leaves only this function: the calling test is marked as failed but goes
    // on, with the memory unchanged.
    ASSERT_LE(address + bytes.size(), memory.size());
    std::copy(bytes.begin(), bytes.end(), memory.begin() + address);
  }
};

// Every store test starts from the built-in process-wide settings and a fresh folder.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GlobalConfig& c = Config();
    // The values follow the member order of Saved. Several neighbours share a type, so a swapped
    // pair would compile and put the wrong settings back.
    saved_ = {
        Flags(),           c.CfgEEPROM,           c.AddrEEPROM,          c.CfgIni,      c.TempTint, c.TecFan.load(),
        c.MaxGamma.load(), c.MinTecTarget.load(), c.MaxTecTarget.load(), c.DefTecTarget};
    SetFlags(0);
    c.CfgEEPROM = false;
    c.AddrEEPROM = 0;
    c.CfgIni.clear();
    c.TempTint = true;
    c.TecFan = true;
    c.MaxGamma = 180;
    c.MinTecTarget = kTecTargetUnset;
    c.MaxTecTarget = kTecTargetUnset;
    c.DefTecTarget = kTecTargetUnset;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Names of parameterised tests hold slashes, which would nest folders: "A/B.C/0" becomes
    // "A_B.C_0".
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ = std::filesystem::temp_directory_path() / "kov_store_tests" / name;
    // Clears what a run that ended before TearDown left behind.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }

  // googletest runs this after a failed test too, so its settings do not reach the next one.
  void TearDown() override {
    GlobalConfig& c = Config();
    SetFlags(saved_.flags);
    c.CfgEEPROM = saved_.cfgEeprom;
    c.AddrEEPROM = saved_.addrEeprom;
    c.CfgIni = saved_.cfgIni;
    c.TempTint = saved_.tempTint;
    c.TecFan = saved_.tecFan;
    c.MaxGamma = saved_.maxGamma;
    c.MinTecTarget = saved_.minTec;
    c.MaxTecTarget = saved_.maxTec;
    c.DefTecTarget = saved_.defTec;
    std::filesystem::remove_all(dir_);
  }

  std::string path(const std::string& file) const { return (dir_ / file).string(); }

  static void WriteFile(const std::string& path, const std::string& text) {
    // Binary mode keeps line ends as given. The temporary stream closes at the end of the
    // statement, so a store can open the file right after.
    std::ofstream(path, std::ios::binary) << text;
  }
  // A file that cannot be opened reads as an empty string, the same as an empty file.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  size_t FilesInFolder() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }

  // Reads the stored text itself, past the typed getters. A store without a tree and a missing key
  // both give nullopt.
  static std::optional<std::string> Value(const Implcfg& store, const char* key) {
    const auto tree = store.copyTree();
    if (!tree) return std::nullopt;
    const auto value = tree->get_optional<std::string>(key);
    return value ? std::optional<std::string>(*value) : std::nullopt;
  }
  // Counts top-level entries; no tree counts as 0, like an empty one.
  static size_t TreeSize(const Implcfg& store) { return store.copyTree().value_or(SettingsTree()).size(); }

 private:
  struct Saved {
    uint32_t flags;
    bool cfgEeprom;
    uint32_t addrEeprom;
    std::string cfgIni;
    bool tempTint;
    bool tecFan;
    int32_t maxGamma;
    int32_t minTec;
    int32_t maxTec;
    int32_t defTec;
  } saved_{};
  std::filesystem::path dir_;
};

}  // namespace kov::test
