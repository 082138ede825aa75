// The calibration file: a 25-byte header (kind magic, width, height, bit depth) and the
// map planes, little-endian, and the headerless ".raw" frame that may stand in for it.
// The decoder reads outside bytes through a bounded reader, so a damaged file can
// only fail.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace kov::pipeline {

enum class CalibrationKind : uint8_t { FlatField, DarkField, FixedPattern };

inline constexpr size_t kCalibrationHeaderSize = 25;
using CalibrationMagic = std::array<uint8_t, 16>;
const CalibrationMagic& MagicOf(CalibrationKind kind);

// A path ending in ".raw", in any letter case, names a raw frame.
bool IsRawPath(std::string_view path);

struct CalibrationHeader {
  CalibrationKind kind;
  uint32_t width;
  uint32_t height;
  uint8_t bitDepth;
};

enum class CalibrationDecodeError : uint8_t {
  kNone,
  kShortHeader,  // fewer than 25 bytes
  kMismatch,     // magic, size or bit depth differ from what the reader expects
  kShortData,    // the planes end early
};

struct DecodedCalibration {
  CalibrationDecodeError error = CalibrationDecodeError::kNone;
  // The header as found (also on a mismatch, for the log).
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bitDepth = 0;
  // planeBytes bytes of planes when error is kNone.
  std::span<const uint8_t> planes;
};

// Checks a file held in memory against the header the reader expects; bytes after
// the planes are ignored.
DecodedCalibration DecodeCalibrationFile(std::span<const uint8_t> file, const CalibrationHeader& expected,
                                         size_t planeBytes);

// Writes the header and the planes in order. 0; 0x80070057 when the file cannot be
// created; 0x80004005 when any byte, the flush or the close fails.
Status WriteCalibrationFile(const std::string& path, const CalibrationHeader& header,
                            std::span<const std::span<const uint8_t>> planes);
// Writes bytes as a whole file, with the same answers.
Status WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes);

// Reads at most limit bytes from the start of a file; nothing when it cannot be opened.
std::optional<std::vector<uint8_t>> ReadFilePrefix(const std::string& path, size_t limit);
// The size of a file in bytes; nothing when it cannot be opened.
std::optional<uint64_t> FileSize(const std::string& path);

}  // namespace kov::pipeline
