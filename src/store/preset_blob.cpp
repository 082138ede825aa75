/*
 * Packs preset records into one checksummed block of bytes, unpacks it again, and moves the block
 * in and out of the settings store. Saving runs from WritePresetBlob through BuildPresetBlob into
 * the store. Loading runs from LoadPresetList, which first makes the expected list name, to
 * ReadPresetBlob, which checks magic, name, length and CRC before it hands out records. The
 * store's white-balance flag picks both the key and the name's suffix.
 */
#include "store/preset_blob.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "store/implcfg.h"

namespace kov::store {
namespace {

constexpr uint8_t kMagic[16] = {0x67, 0xAC, 0xBB, 0x36, 0x4A, 0x67, 0xDA, 0x48,
                                0x84, 0xA0, 0x16, 0x4A, 0xD3, 0x3B, 0x25, 0x64};
constexpr char kRgbGainSuffix[] = "@WBRGB";
// The two damping fields of a record (inside its parameter block), per mille.
constexpr size_t kExpoTimeDampOffset = 218;
constexpr size_t kExpoGainDampOffset = 242;
constexpr uint16_t kDampMax = 1000;

// Compares the stored list name with the expected one: the base name (before "(" or
// "@"), the parenthesised variant, then the "@" suffix that marks the white-balance
// mode. Text between ")" and "@" is not compared.
int MatchListName(const char* s, const char* e) {
  size_t i = 0, j = 0;
  bool sameBase = true;
  while (s[i] != '(' && s[i] != '\0') {
    if (e[j] == '\0' || e[j] == '(' || s[i] != e[j]) {
      sameBase = false;
      break;
    }
    ++i, ++j;
  }
  if (sameBase && e[j] != '(' && e[j] != '\0') sameBase = false;
  // The loop above does not stop at "@", so "A@WBRGB" against "A" lands here although the bases
  // are equal. Nothing is left to compare before the suffix, and the check at the end answers
  // kPresetOtherWbMode instead of kPresetOtherModel.
  if (!sameBase) {
    // The rest of the base, "(" included, up to the suffix.
    while (s[i] != '@' && s[i] != '\0') {
      if (e[j] == '\0' || e[j] == '@' || s[i] != e[j]) return kPresetOtherModel;
      ++i, ++j;
    }
    if (e[j] != '@' && e[j] != '\0') return kPresetOtherModel;
  } else if (s[i] == '(' || e[j] == '(') {
    if (s[i] != '(' || e[j] != '(') return kPresetOtherVariant;
    ++i, ++j;
    while (s[i] != ')' && s[i] != '\0' && e[j] != ')' && e[j] != '\0') {
      if (s[i] != e[j]) return kPresetOtherVariant;
      ++i, ++j;
    }
    if (s[i] != e[j] || (s[i] != ')' && s[i] != '\0')) return kPresetOtherVariant;
    // Both indices stand on ")" or both at the end, so an unclosed variant is not stepped past its
    // terminator.
    if (s[i] == ')') ++i, ++j;
    while (s[i] != '@' && s[i] != '\0') ++i;
    while (e[j] != '@' && e[j] != '\0') ++j;
  }
  if (s[i] == '@' || e[j] == '@') {
    if (s[i] != '@' || e[j] != '@') return kPresetOtherWbMode;
    if (std::strcmp(s + i + 1, e + j + 1) != 0) return kPresetOtherSuffix;
  }
  return 0;
}

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void WriteU16(uint8_t* p, uint16_t v) { p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8); }

}  // namespace

uint32_t Crc32(std::span<const uint8_t> bytes) {
  // Entry n is byte n after eight shift steps, which lets the loop below take one lookup per byte.
  // For n = 128 seven shifts give 1, and the eighth gives 0xEDB88320.
  static const auto kTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) crc = kTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::vector<uint8_t> BuildPresetBlob(const char* listName, const PresetRecords& records) {
  std::vector<uint8_t> blob(kPresetBlobMinBytes + kPresetRecordBytes * records.size(), 0);
  std::memcpy(blob.data(), kMagic, sizeof kMagic);
  // A name of 64 bytes or more fills the field without a terminator; a shorter one keeps the
  // vector's zeros behind it.
  if (listName) std::memcpy(blob.data() + sizeof kMagic, listName, strnlen(listName, kPresetListNameBytes));
  uint8_t* at = blob.data() + kPresetBlobHeaderBytes;
  for (const PresetRecordBytes& r : records) at = std::copy(r.begin(), r.end(), at);
  const uint32_t crc = Crc32({blob.data(), blob.size() - 4});
  for (int k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(crc >> (8 * k));
  return blob;
}

int ReadPresetBlob(std::span<const uint8_t> blob, const char* expectedName, PresetRecords& out) {
  if (blob.size() < kPresetBlobMinBytes || std::memcmp(blob.data(), kMagic, sizeof kMagic) != 0) return kPresetInvalid;
  // One byte more than the field, so that a name filling all 64 bytes still ends.
  char stored[kPresetListNameBytes + 1] = {};
  std::memcpy(stored, blob.data() + sizeof kMagic, kPresetListNameBytes);
  // The name is judged before length and CRC, so a damaged blob of another camera still answers
  // kPresetOtherModel.
  if (const int match = MatchListName(stored, expectedName ? expectedName : ""); match != 0) return match;
  // Cannot wrap, as the size was checked above. A blob of 1284 bytes leaves 1200, three records;
  // one of 84 leaves 0, an empty list.
  const size_t body = blob.size() - kPresetBlobMinBytes;
  if (body % kPresetRecordBytes != 0) return kPresetInvalid;
  const uint8_t* tail = blob.data() + blob.size() - 4;
  const uint32_t stated = tail[0] | (tail[1] << 8) | (tail[2] << 16) | (uint32_t{tail[3]} << 24);
  if (Crc32(blob.first(blob.size() - 4)) != stated) return kPresetInvalid;

  PresetRecords records;
  try {
    records.resize(body / kPresetRecordBytes);
  } catch (const std::bad_alloc&) {
    return kPresetFailed;
  }
  const uint8_t* at = blob.data() + kPresetBlobHeaderBytes;
  for (PresetRecordBytes& r : records) {
    std::copy(at, at + kPresetRecordBytes, r.begin());
    at += kPresetRecordBytes;
    r[kPresetNameBytes - 1] = 0;  // a name always ends inside its field
    // The CRC covered the bytes as stored and these corrections follow it, so a list written again
    // can differ from its blob.
    for (size_t offset : {kExpoTimeDampOffset, kExpoGainDampOffset})
      if (ReadU16(&r[offset]) > kDampMax) WriteU16(&r[offset], 0);
  }
  out.swap(records);
  return 0;
}

const char* PresetBlobKey(const Implcfg& cfg) { return cfg.wbTempTint ? "pgt" : "pgt@WBRGB"; }

void PresetListName(const Model& model, const Implcfg* cfg, char (&out)[kPresetListNameBytes]) {
  std::memset(out, 0, sizeof out);
  const char* name = model.name() ? model.name() : "";
  std::strncpy(out, name, sizeof out - 1);
  if (cfg && !cfg->wbTempTint) {
    const size_t used = std::strlen(out);
    // The suffix gets only the room the name left: after 60 characters 3 remain, and it is cut to
    // "@WB". The last byte stays 0.
    std::strncpy(out + used, kRgbGainSuffix, sizeof out - 1 - used);
  }
}

int WritePresetBlob(Implcfg& cfg, const char* listName, const PresetRecords& records) {
  if (records.empty()) {
    cfg.putBlob(PresetBlobKey(cfg), nullptr, 0);
    return 0;
  }
  try {
    const std::vector<uint8_t> blob = BuildPresetBlob(listName, records);
    // A list that its store could not save, or not read back, would be lost at close.
    if (!cfg.hasTree()) return 0;
    if (!cfg.putSavedBlob(PresetBlobKey(cfg), blob.data(), blob.size())) return kPresetFailed;
  } catch (const std::bad_alloc&) {
    return kPresetFailed;
  }
  return 0;
}

int LoadPresetList(const Model& model, const Implcfg& cfg, char (&name)[kPresetListNameBytes], PresetRecords& out) {
  PresetListName(model, &cfg, name);
  // ReadPresetBlob leaves `out` alone on failure, so without this the former list would stay under
  // the new name.
  out.clear();
  const std::vector<uint8_t> blob = cfg.getBlob(PresetBlobKey(cfg));
  return ReadPresetBlob(blob, name, out);
}

}  // namespace kov::store
