// The firmware package: a file of up to three images (main firmware, logic image,
// sensor image) with a text header that names the models and hardware versions it
// is meant for and the road by which each image is programmed.
//
// File: a 16-byte MD5 digest of the rest, then the payload, stored scrambled. The
// payload starts with the header text (up to its first zero byte); the images lie
// at 1024 + their header offset. The reader checks the whole file before any device
// is touched and writes no log line.
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/status.h"
#include "device/icam.h"

namespace kov::firmware {

// Images lie this far into the payload, plus their header offset.
inline constexpr uint32_t kImageBase = 1024;
inline constexpr size_t kDigestBytes = 16;
// The largest package read: its firmware, logic and sensor images are each a few
// megabytes at most, and a larger file is refused before it is read into memory.
inline constexpr unsigned long kPackageMaxBytes = 64ul << 20;

struct ImageEntry {
  std::string version;  // checked for its form only
  uint32_t offset = 0;
  uint32_t length = 0;  // 0: no image
  bool present() const { return length != 0; }
};

struct Version2 {
  uint32_t major = 0;
  uint32_t minor = 0;
  // NOLINTNEXTLINE(modernize-use-nullptr): no pointer here, a known misreading of a defaulted <=>
  friend constexpr auto operator<=>(const Version2&, const Version2&) = default;
};

struct FirmwarePackage {
  std::vector<uint8_t> payload;  // descrambled
  std::vector<std::string> models;
  Version2 hwMin, hwMax;
  bool mpfspi = false, gige = false, iic = false, spi = false;
  ImageEntry firmware, fpga, sensor;

  // An image's bytes; the reader has checked that they lie within the payload.
  std::span<const uint8_t> image(const ImageEntry& entry) const {
    return {payload.data() + kImageBase + entry.offset, entry.length};
  }
};

// The payload scrambler's seed. A stand-in: the ini file replaces it ("PackageKey",
// decimal or 0x-hexadecimal), and packages built with another key fail to read.
struct PackageKey {
  uint64_t seed = 0x6B6F762D706B672DULL;
};
PackageKey CurrentPackageKey() noexcept;
void SetPackageKey(const PackageKey& key) noexcept;
void ApplyPackageSettings(const boost::property_tree::ptree& ini);

// Combines the payload with the key stream in place; the same call scrambles and
// descrambles.
void ScramblePayload(std::span<uint8_t> payload, const PackageKey& key) noexcept;

// Reads and checks a whole package file; kInvalidArg for anything wrong with it.
Status ReadFirmwarePackage(const char* path, FirmwarePackage& out);
// The same over the file's bytes.
Status ParseFirmwarePackage(std::vector<uint8_t> file, FirmwarePackage& out);

// Whether the package names the open device: 0 or kInvalidArg.
Status MatchPackageModel(const FirmwarePackage& package, ICam& handle);
// Whether the device's hardware version lies in the package's range: 0 or kInvalidArg.
Status CheckHardwareRange(const FirmwarePackage& package, ICam& handle);

}  // namespace kov::firmware
