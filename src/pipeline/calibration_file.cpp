/*
 * Encodes and decodes calibration files and does the stdio reading and writing beneath them. The
 * two writers hand their bytes as chunks to one shared routine, which reports a failure at any
 * stage. Decoding works on bytes already in memory and compares their header with the one the
 * caller expects before it takes the planes. The functions share no state, so a caller is free to
 * read, check and write in any order.
 */
#include "pipeline/calibration_file.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "base/byte_reader.h"
#include "base/text.h"

namespace kov::pipeline {
namespace {

// Fixed tags, also used to recognise the kind of a file.
constexpr CalibrationMagic kFlatFieldMagic{0x16, 0x97, 0x9B, 0x49, 0x41, 0xA2, 0xE8, 0x4E,
                                           0xB1, 0x9F, 0x9F, 0xB4, 0xE9, 0x0F, 0xE5, 0x17};
constexpr CalibrationMagic kDarkFieldMagic{0x6C, 0x6A, 0x0A, 0xF6, 0x15, 0x51, 0xA8, 0x4E,
                                           0x9D, 0xB0, 0x30, 0x1F, 0x74, 0xBE, 0xBE, 0x7F};
constexpr CalibrationMagic kFixedPatternMagic{0x70, 0x7B, 0x72, 0x2A, 0x24, 0xD2, 0x6A, 0x46,
                                              0xA3, 0x29, 0x82, 0x1C, 0xA1, 0xF3, 0x1D, 0x91};

// unique_ptr skips its deleter for a null pointer, so a failed fopen does not reach fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Shifts put the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void PutU32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes every chunk and closes; a short write, a failed flush or close is a failure.
Status WriteChunks(const std::string& path, std::span<const std::span<const uint8_t>> chunks) {
  std::FILE* raw = std::fopen(path.c_str(), "wb");
  if (!raw) return kInvalidArg;
  File file(raw);
  bool ok = true;
  for (const auto& chunk : chunks)
    if (!chunk.empty() && std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) ok = false;
  if (std::fflush(file.get()) != 0) ok = false;
  // Buffered data may only reach the disk here, so the result counts. release() gives up ownership
  // first; otherwise the deleter would close the file a second time.
  if (std::fclose(file.release()) != 0) ok = false;
  return ok ? kOk : kFail;
}

}  // namespace

const CalibrationMagic& MagicOf(CalibrationKind kind) {
  switch (kind) {
    case CalibrationKind::DarkField: return kDarkFieldMagic;
    case CalibrationKind::FixedPattern: return kFixedPatternMagic;
    case CalibrationKind::FlatField: break;
  }
  // FlatField and values outside the enumeration both end here.
  return kFlatFieldMagic;
}

bool IsRawPath(std::string_view path) {
  constexpr std::string_view kRaw = ".raw";
  // The length test comes first because the subtraction would wrap for a path shorter than four
  // characters.
  return path.size() >= kRaw.size() && EqualsIgnoreCase(path.substr(path.size() - kRaw.size()), kRaw);
}

DecodedCalibration DecodeCalibrationFile(std::span<const uint8_t> file, const CalibrationHeader& expected,
                                         size_t planeBytes) {
  ByteReader reader(file);
  const auto magic = reader.bytes(16);
  DecodedCalibration out;
  out.width = reader.u32le();
  out.height = reader.u32le();
  out.bitDepth = reader.u8();
  // One test covers the four reads above. It must precede the comparison: std::equal checks only
  // as many bytes as magic holds, so an empty magic would match any kind.
  if (!reader.ok()) {
    out.error = CalibrationDecodeError::kShortHeader;
    return out;
  }
  const auto& want = MagicOf(expected.kind);
  if (out.width != expected.width || out.height != expected.height || out.bitDepth != expected.bitDepth ||
      !std::equal(magic.begin(), magic.end(), want.begin())) {
    out.error = CalibrationDecodeError::kMismatch;
    return out;
  }
  // The planes are a span and own nothing, so the input's memory must outlive the result.
  out.planes = reader.bytes(planeBytes);
  if (!reader.ok()) out.error = CalibrationDecodeError::kShortData;
  return out;
}

Status WriteCalibrationFile(const std::string& path, const CalibrationHeader& header,
                            std::span<const std::span<const uint8_t>> planes) {
  std::array<uint8_t, kCalibrationHeaderSize> head{};
  const auto& magic = MagicOf(header.kind);
  std::copy(magic.begin(), magic.end(), head.begin());
  PutU32(&head[16], header.width);
  PutU32(&head[20], header.height);
  head[24] = header.bitDepth;
  // The first chunk points at the local head array, which stays alive until WriteChunks returns.
  std::vector<std::span<const uint8_t>> chunks{std::span<const uint8_t>(head)};
  chunks.insert(chunks.end(), planes.begin(), planes.end());
  return WriteChunks(path, chunks);
}

Status WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes) {
  const std::span<const uint8_t> chunks[] = {bytes};
  return WriteChunks(path, chunks);
}

std::optional<std::vector<uint8_t>> ReadFilePrefix(const std::string& path, size_t limit) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  std::vector<uint8_t> bytes;
  // Grow as the file delivers, so that a short file costs no more than its size.
  constexpr size_t kChunk = size_t{1} << 20;
  while (bytes.size() < limit) {
    // A limit of 2.5 MiB asks for 1, 1 and 0.5 MiB; a limit of 0 reads nothing and returns an
    // empty vector.
    const size_t want = std::min(kChunk, limit - bytes.size());
    const size_t at = bytes.size();
    bytes.resize(at + want);
    const size_t got = std::fread(bytes.data() + at, 1, want, file.get());
    bytes.resize(at + got);
    if (got < want) break;
  }
  return bytes;
}

std::optional<uint64_t> FileSize(const std::string& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return std::nullopt;
  const long size = std::ftell(file.get());
  if (size < 0) return std::nullopt;
  return static_cast<uint64_t>(size);
}

}  // namespace kov::pipeline
