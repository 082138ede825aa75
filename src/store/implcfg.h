// The per-camera settings store: the switches parsed from the open parameter string,
// the cooler limits, and the settings tree that the setters record into and that is
// persisted in the camera EEPROM, an INI file or a JSON file.
//
// Threads: the plain fields belong to the parts that set them and are used on their
// callers' threads. A store lives as long as its handle: a load changes what it holds,
// never the object. The tree and its snapshot are guarded by one small mutex, since
// frame bodies record settings while an application thread saves or reads them; no
// file or EEPROM transfer runs under it.
#pragma once

#include <atomic>
#include <boost/property_tree/ptree.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/model.h"
#include "base/status.h"
#include "store/eeprom_port.h"

namespace kov {

// Keys are paths whose levels are separated by "."; values are text.
using SettingsTree = boost::property_tree::ptree;

// Where a store keeps its settings (`Implcfg::storeType`).
namespace store {
inline constexpr char kNone = 0;
inline constexpr char kEeprom = 'e';
inline constexpr char kIni = 'i';
inline constexpr char kJson = 'j';
inline constexpr char kMemory = 'f';  // kept in memory only, never loaded or saved
}  // namespace store

class Implcfg {
 public:
  // `params` is the open parameter string (may be null or empty). Never fails: a store
  // that is not selected or cannot be set up has no tree, so reads give their defaults
  // and writes are dropped.
  Implcfg(const Model& model, const char* params);
  // A file store of `type` (store::kIni or store::kJson) at `path`, taken literally.
  // Never fails, as the constructor; fileStatus() tells how the file read.
  static std::unique_ptr<Implcfg> ForFile(const Model& model, char type, const std::string& path);
  ~Implcfg();
  Implcfg(const Implcfg&) = delete;
  Implcfg& operator=(const Implcfg&) = delete;

  // Takes over the switches, tree and snapshot of `next` in place and leaves it the old
  // ones, so that the parts holding this store keep a live one while a load replaces
  // what it holds. The tree changes under its mutex; the caller keeps every other user
  // of the fields away meanwhile.
  void takeOver(Implcfg& next);

  const Model* model;
  // EEPROM address as text ('e'; "0x40" hexadecimal, "0100" octal, else decimal), or
  // the settings file path ('i', 'j').
  std::string location;
  std::string presetName;  // preset to apply at the first open, or "factory"
  char storeType = store::kNone;
  uint8_t wbTempTint;    // 1: white balance as temperature and tint; 0: as RGB gains
  uint8_t autoExpo = 1;  // auto exposure on when the pipeline parameters are first built
  uint8_t tecFan;        // switching the cooler on also starts the fan
  uint8_t raw = 0;       // raw output selected
  // Raw output of the second kind selected: the corrections run on the raw frame.
  // Atomic, since a running stream may switch between the two raw forms.
  std::atomic<uint8_t> raw2{0};
  uint8_t god = 0;        // the special mode that several parts consult
  uint8_t disableAf = 0;  // no autofocus engine at device open
  uint8_t hflip;
  uint8_t vflip;
  int32_t ispEnable;            // -1 off, 0 automatic, 1 on
  int32_t cpuLatency;           // processor latency policy number
  uint32_t usmSelect = 0;       // sharpening: 0 not decided, 1 in the camera, 2 in software
  uint32_t usbBlockSize = 100;  // percent of the model's bulk block size, 10 to 1000
  int32_t maxGamma;
  int32_t defTecTarget;  // 0.1 degC; kTecTargetUnset when unset
  int32_t minTecTarget;
  int32_t maxTecTarget;

  // Whether the store keeps settings; decided once, by the constructor.
  bool hasTree() const;
  // How the settings file read when the store was set up: 0, or the read's status (a
  // missing file, or an empty one, leaves an empty tree).
  Status fileStatus() const { return fileStatus_; }
  // A copy of the live tree; nothing when the store has none.
  std::optional<SettingsTree> copyTree() const;

  // Typed access. Without a tree a write does nothing and a read gives its default. A
  // text that does not convert completely counts as absent. None of these throws.
  void putInt(const char* key, int32_t value);
  void putUint(const char* key, uint32_t value);
  void putUchar(const char* key, uint8_t value);  // as a number, never as a character
  void putUshort(const char* key, uint16_t value);
  bool tryGetInt(const char* key, int32_t& out) const;
  int32_t getInt(const char* key, int32_t def) const;
  uint32_t getUint(const char* key, uint32_t def) const;
  uint8_t getUchar(const char* key, uint8_t def) const;
  // An absent key gives `def` unclamped; a present one is brought into [min, max].
  int32_t getIntRange(const char* key, int32_t def, int32_t min, int32_t max) const;
  uint32_t getUintRange(const char* key, uint32_t def, uint32_t min, uint32_t max) const;
  uint8_t getUcharRange(const char* key, uint8_t def, uint8_t min, uint8_t max) const;
  uint16_t getUshortRange(const char* key, uint16_t def, uint16_t min, uint16_t max) const;
  // "PseudoEnable" within [-1, 27]; 0 when absent.
  int16_t getPseudoEnable() const;

  // Byte blobs as "x" and two lowercase hexadecimal digits per byte.
  void putBlob(const char* key, const void* data, size_t length);
  // As putBlob, but only when the store could still save its tree and read it back
  // with room for the camera's own keys: a settings file within kSettingsFileMaxBytes,
  // an EEPROM block's text within its length field. Answers whether the blob went in;
  // a store kept in memory takes any blob, one without a tree none.
  bool putSavedBlob(const char* key, const void* data, size_t length);
  std::vector<uint8_t> getBlob(const char* key) const;

  // The cooler limits, "TecFan" and "MaxGamma" from the tree into the fields, and back.
  void ApplyCfgLimits();
  void PreSaveCfgLimits();

  // Reads the EEPROM block at the address in `location` into the tree. Answers 0 when
  // loaded and 1 for a store that is not an EEPROM store; otherwise the read's negative
  // status, kBadData for a bad header, 12 for lengths out of range, the byte count of
  // a short read, or kBadFormat for text that does not unpack or parse.
  Status loadEEPROM(EepromPort& port);
  // Writes the whole tree as a block at `address` (kAddressFromLocation: the address
  // in `location`). Answers the byte count written, or a failure; kFail when no block
  // can be built or the write was short.
  static constexpr uint32_t kAddressFromLocation = 0xFFFFFFFF;
  Status saveEEPROM(EepromPort& port, uint32_t address);
  // Saves to the store's own form unless the tree equals the snapshot of the last load
  // or save (then kFalse). The snapshot is renewed only after a whole write.
  Status save(EepromPort& port);

 private:
  struct FieldsOnly {};
  Implcfg(const Model& model, FieldsOnly);
  void parseOpenParams(std::string_view params);
  void selectDefaultStore();
  void setUpTree();
  uint32_t eepromAddress() const;
  Status writeEepromBlock(EepromPort& port, uint32_t address, SettingsTree* written);

  template <class T>
  std::optional<T> read(const char* key) const noexcept;
  template <class T>
  void write(const char* key, T value) noexcept;
  template <class T>
  T readRange(const char* key, T def, T min, T max) const noexcept;

  mutable std::mutex treeMutex_;
  std::unique_ptr<SettingsTree> tree_;      // set up once by the constructor
  std::unique_ptr<SettingsTree> snapshot_;  // the tree as last loaded or saved
  Status fileStatus_ = kOk;
};

}  // namespace kov
