#include "firmware/package.h"

#include <md5.h>

#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace kov::firmware {
namespace {

std::atomic<uint64_t> gSeed{PackageKey{}.seed};

// The key table: 65 16-bit entries drawn from the seed.
std::array<uint16_t, 65> KeyTable(const PackageKey& key) {
  std::array<uint16_t, 65> table{};
  uint64_t x = key.seed;
  for (auto& entry : table) {
    x += 0x9E3779B97F4A7C15ULL;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    entry = static_cast<uint16_t>(z ^ (z >> 31));
  }
  return table;
}

constexpr uint8_t Rotl8(uint8_t v, unsigned n) { return static_cast<uint8_t>(v << n | v >> (8 - n)); }

// Key byte i: the low byte of i and the low bytes of entries i mod 64 and 64 - i mod 64.
constexpr uint8_t KeyByte(size_t i, const std::array<uint16_t, 65>& table) {
  const unsigned j = static_cast<unsigned>(i % 64);
  const auto a = static_cast<uint8_t>(table[j]);
  const auto b = static_cast<uint8_t>(table[64 - j]);
  const auto low = static_cast<uint8_t>(i);
  return static_cast<uint8_t>((a ^ Rotl8(b, 3)) + (low ^ 0x5C)) ^ Rotl8(low, 5) ^ 0xA7;
}

// A whole-field decimal of 32 bits; an empty field reads as 0, a sign or anything
// else fails.
std::optional<uint32_t> Number(std::string_view field) {
  uint64_t value = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// The version's form, read as scanf reads it: all of `parts` numbers convert.
bool VersionForm(std::string_view field, int parts) {
  const std::string text(field);
  unsigned v[4];
  if (parts == 4) return std::sscanf(text.c_str(), "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]) == 4;
  if (parts == 3) return std::sscanf(text.c_str(), "%u.%u.%u", &v[0], &v[1], &v[2]) == 3;
  return std::sscanf(text.c_str(), "%u.%u", &v[0], &v[1]) == 2;
}

// "%u.%u" at the start of a text, as scanf reads it: the numbers that read are
// stored, the others keep their value.
int ScanVersion(const std::string& text, Version2& v) {
  unsigned major = v.major, minor = v.minor;
  const int n = std::sscanf(text.c_str(), "%u.%u", &major, &minor);
  if (n >= 1) v.major = major;
  if (n >= 2) v.minor = minor;
  return n;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == ':' || line[i] == ' ' || line[i] == '\t') {
      fields.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  return fields;
}

bool KeyIs(std::string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (size_t i = 0; i < key.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(key[i])) != name[i]) return false;
  return true;
}

// An image range [1024 + offset, 1024 + offset + length) inside the payload.
bool Fits(uint32_t offset, uint32_t length, size_t payload) {
  return uint64_t{kImageBase} + offset + length <= payload;
}

bool ReadImage(std::span<const std::string_view> values, int versionParts, size_t payload, ImageEntry& entry) {
  const size_t expected = versionParts ? 3 : 2;
  if (values.size() != expected) return false;
  if (versionParts == 4 && !VersionForm(values[0], 4) && !VersionForm(values[0], 3)) return false;
  if (versionParts == 2 && !VersionForm(values[0], 2)) return false;
  const auto offset = Number(values[expected - 2]);
  const auto length = Number(values[expected - 1]);
  if (!offset || !length || !Fits(*offset, *length, payload)) return false;
  entry.version = versionParts ? std::string(values[0]) : std::string();
  entry.offset = *offset;
  entry.length = *length;
  return true;
}

enum class Line { Ignored, Counted, Malformed };

Line ReadLine(std::string_view line, FirmwarePackage& p) {
  const auto fields = Fields(line);
  const std::string_view key = fields[0];
  const std::span<const std::string_view> values(fields.data() + 1, fields.size() - 1);
  bool* flag = KeyIs(key, "MPFSPI") ? &p.mpfspi
               : KeyIs(key, "SPI")  ? &p.spi
               : KeyIs(key, "GIGE") ? &p.gige
               : KeyIs(key, "IIC")  ? &p.iic
                                    : nullptr;
  if (flag) {
    if (values.empty()) return Line::Malformed;
    *flag = values[0] == "1";
    return Line::Ignored;
  }
  if (KeyIs(key, "HARDWARE")) {
    if (values.size() < 2) return Line::Malformed;
    ScanVersion(std::string(values[0]), p.hwMin);
    ScanVersion(std::string(values[1]), p.hwMax);
    return Line::Ignored;
  }
  if (KeyIs(key, "MODEL")) {
    if (values.empty()) return Line::Malformed;
    for (const auto v : values) p.models.emplace_back(v);
    return Line::Counted;
  }
  const size_t payload = p.payload.size();
  if (KeyIs(key, "FIRMWARE")) return ReadImage(values, 4, payload, p.firmware) ? Line::Counted : Line::Malformed;
  if (KeyIs(key, "FPGA")) return ReadImage(values, 2, payload, p.fpga) ? Line::Counted : Line::Malformed;
  if (KeyIs(key, "SENSOR")) return ReadImage(values, 0, payload, p.sensor) ? Line::Counted : Line::Malformed;
  return Line::Ignored;
}

// The model name without spaces and without the bus marks.
std::string Normalised(const char* name) {
  std::string s;
  for (const char* c = name; *c; ++c)
    if (*c != ' ') s += *c;
  for (const std::string_view mark : {"(USB2.0)", "(USB3.0)"}) {
    for (size_t at; (at = s.find(mark)) != std::string::npos;) s.erase(at, mark.size());
  }
  return s;
}

}  // namespace

PackageKey CurrentPackageKey() noexcept { return {gSeed.load()}; }
void SetPackageKey(const PackageKey& key) noexcept { gSeed.store(key.seed); }

void ApplyPackageSettings(const boost::property_tree::ptree& ini) {
  const auto text = ini.get_optional<std::string>("PackageKey");
  if (!text || text->empty() || (*text)[0] == '-') return;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text->c_str(), &end, 0);
  if (errno != 0 || *end != '\0') return;
  SetPackageKey({value});
}

void ScramblePayload(std::span<uint8_t> payload, const PackageKey& key) noexcept {
  const auto table = KeyTable(key);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= KeyByte(i, table);
}

Status ParseFirmwarePackage(std::vector<uint8_t> file, FirmwarePackage& out) {
  // The size is taken as 32 bits, as the file format has it.
  if (file.size() > UINT32_MAX || file.size() <= kImageBase + kDigestBytes) return kInvalidArg;
  uint8_t digest[MD5_DIGEST_LENGTH];
  MD5_CTX md5;
  MD5Init(&md5);
  MD5Update(&md5, file.data() + kDigestBytes, file.size() - kDigestBytes);
  MD5Final(digest, &md5);
  if (std::memcmp(digest, file.data(), kDigestBytes) != 0) return kInvalidArg;

  FirmwarePackage p;
  p.payload.assign(file.begin() + kDigestBytes, file.end());
  ScramblePayload(p.payload, CurrentPackageKey());
  const auto zero = std::find(p.payload.begin(), p.payload.end(), uint8_t{0});
  if (zero == p.payload.end()) return kInvalidArg;
  const std::string header(p.payload.begin(), zero);
  if (header.find('\n') == std::string::npos) return kInvalidArg;

  int counted = 0;
  size_t start = 0;
  for (;;) {
    const size_t end = header.find('\n', start);
    const std::string_view line =
        std::string_view(header).substr(start, end == std::string::npos ? std::string::npos : end - start);
    const Line kind = ReadLine(line, p);
    if (kind == Line::Malformed) break;
    if (kind == Line::Counted) ++counted;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (counted < 2) return kInvalidArg;
  out = std::move(p);
  return kOk;
}

Status ReadFirmwarePackage(const char* path, FirmwarePackage& out) {
  if (!path) return kInvalidArg;
  const std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path, "rb"), &std::fclose);
  if (!f) return kInvalidArg;
  if (std::fseek(f.get(), 0, SEEK_END) != 0) return kInvalidArg;
  const long size = std::ftell(f.get());
  if (size < 0 || std::fseek(f.get(), 0, SEEK_SET) != 0) return kInvalidArg;
  if (static_cast<unsigned long>(size) <= kImageBase + kDigestBytes) return kInvalidArg;
  if (static_cast<unsigned long>(size) > kPackageMaxBytes) return kInvalidArg;
  std::vector<uint8_t> file(static_cast<size_t>(size));
  if (std::fread(file.data(), 1, file.size(), f.get()) != file.size()) return kInvalidArg;
  return ParseFirmwarePackage(std::move(file), out);
}

Status MatchPackageModel(const FirmwarePackage& package, ICam& handle) {
  if (package.models.empty()) return kInvalidArg;
  char name[256] = {};
  if (auto* serial = QueryAs<ISerialNumber>(handle, kIidSerialNumber)) (void)serial->get_ModelName(name);
  name[sizeof name - 1] = 0;
  const std::string device = Normalised(name);
  for (const auto& model : package.models)
    if (model == "*" || model == device) return kOk;
  return kInvalidArg;
}

Status CheckHardwareRange(const FirmwarePackage& package, ICam& handle) {
  if (handle.query_Name("bootloader", nullptr, 0) == 1) return kOk;
  if (package.hwMin == Version2{} && package.hwMax == Version2{}) return kOk;
  char text[256] = {};
  if (auto* version = QueryAs<IVersion>(handle, kIidVersion)) (void)version->get_HwVersion(text);
  text[sizeof text - 1] = 0;
  if (text[0] == 0) return kOk;
  unsigned major = 0, minor = 0;
  if (std::sscanf(text, "%u.%u", &major, &minor) < 2) return kInvalidArg;
  const Version2 v{major, minor};
  return v < package.hwMin || v > package.hwMax ? kInvalidArg : kOk;
}

}  // namespace kov::firmware
