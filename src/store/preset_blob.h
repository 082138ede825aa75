// The preset blob: a camera's list of preset records as one block of bytes, kept in
// the settings store as text under "pgt" (temperature/tint white balance) or
// "pgt@WBRGB" (RGB-gain white balance) and exchanged as a file.
//
//   0   16 bytes  kind magic
//   16  64 bytes  list name, zero-padded
//   80  400 x N   the records in list order
//   end 4 bytes   CRC-32 of everything before it, little-endian
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/model.h"

namespace kov {
class Implcfg;
}

namespace kov::store {

inline constexpr size_t kPresetRecordBytes = 400;
inline constexpr size_t kPresetNameBytes = 128;  // the record's name field, terminated
inline constexpr size_t kPresetListNameBytes = 64;
inline constexpr size_t kPresetBlobHeaderBytes = 80;
inline constexpr size_t kPresetBlobMinBytes = kPresetBlobHeaderBytes + 4;
// The longest list read from a file: about as many presets as a settings file carries
// as hexadecimal text (half of its bound: 1310 presets).
inline constexpr size_t kPresetBlobMaxBytes = size_t{1} << 19;

using PresetRecordBytes = std::array<uint8_t, kPresetRecordBytes>;
using PresetRecords = std::vector<PresetRecordBytes>;

// The answers of the blob reader beside 0.
inline constexpr int kPresetFailed = -1;
inline constexpr int kPresetOtherWbMode = -3;  // the list of the other white-balance mode
inline constexpr int kPresetNoFile = -4;
inline constexpr int kPresetInvalid = -5;       // length, magic, size or CRC
inline constexpr int kPresetOtherModel = -6;    // another camera
inline constexpr int kPresetOtherVariant = -7;  // another "(...)" variant of the name
inline constexpr int kPresetOtherSuffix = -8;   // another "@..." suffix

// The common CRC-32 (reflected 0x04C11DB7, initial all ones, final complement).
uint32_t Crc32(std::span<const uint8_t> bytes);

// The whole blob of a list. Throws only std::bad_alloc.
std::vector<uint8_t> BuildPresetBlob(const char* listName, const PresetRecords& records);

// Checks a blob against the list name expected for this camera and, only when it is
// valid, replaces `out` by its records (names cut to 127 bytes, damping values above
// 1000 read as 0). Answers 0 or one of the negative answers above.
int ReadPresetBlob(std::span<const uint8_t> blob, const char* expectedName, PresetRecords& out);

// The key of the blob for the store's white-balance mode.
const char* PresetBlobKey(const Implcfg& cfg);
// The list name of a camera: its display name, with "@WBRGB" in RGB-gain mode.
void PresetListName(const Model& model, const Implcfg* cfg, char (&out)[kPresetListNameBytes]);

// Stores the list's blob in the store's tree (an empty list as "x"). 0, or -1 when no
// blob could be built or its store could not save it (the store keeps the old one).
int WritePresetBlob(Implcfg& cfg, const char* listName, const PresetRecords& records);
// Sets the list name, empties the list and reads the stored blob into it; the blob
// reader's answer.
int LoadPresetList(const Model& model, const Implcfg& cfg, char (&name)[kPresetListNameBytes], PresetRecords& out);

}  // namespace kov::store
