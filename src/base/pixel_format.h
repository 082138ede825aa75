// The 21 pixel formats, as one table: number, name, bits per sample and the
// capability bit that says a model's sensor delivers it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/capability.h"

namespace kov {

// The values run from 0 (Raw8) to 20 (Raw14Pack) in declaration order and serve directly as
// indices into kPixelFormats. A new format therefore goes at the end, with its row at the same
// position in the table; one inserted earlier would renumber all that follow.
enum class PixelFormat : uint8_t {
  Raw8,
  Raw10,
  Raw12,
  Raw14,
  Raw16,
  Yuv411,
  Vuyy,
  Yuv444,
  Rgb888,
  Gmcy8,
  Gmcy12,
  Uyvy,
  Raw12Pack,
  Raw11,
  Hdr8HL,
  Hdr10HL,
  Hdr11HL,
  Hdr12HL,
  Hdr14HL,
  Raw10Pack,
  Raw14Pack,
};

struct PixelFormatInfo {
  PixelFormat format{};
  const char* name = nullptr;
  // Depth of one sample, not of a pixel: RGB888 has 8, RAW12 and RAW12PACK both have 12, and the
  // HDR rows have 16 whatever number their name carries.
  uint8_t bits = 0;
  std::optional<Capability> capability;  // none for the HDR formats
};

// With a row too few, the last entry would be value-initialised to format 0, which the order check
// below rejects at compile time.
inline constexpr std::array<PixelFormatInfo, 21> kPixelFormats{{
    {PixelFormat::Raw8, "RAW8", 8, Capability::Raw8},
    {PixelFormat::Raw10, "RAW10", 10, Capability::Raw10},
    {PixelFormat::Raw12, "RAW12", 12, Capability::Raw12},
    {PixelFormat::Raw14, "RAW14", 14, Capability::Raw14},
    {PixelFormat::Raw16, "RAW16", 16, Capability::Raw16},
    {PixelFormat::Yuv411, "YUV411", 8, Capability::Yuv411},
    {PixelFormat::Vuyy, "VUYY", 8, Capability::Vuyy},
    {PixelFormat::Yuv444, "YUV444", 8, Capability::Yuv444},
    {PixelFormat::Rgb888, "RGB888", 8, Capability::Rgb888},
    {PixelFormat::Gmcy8, "GMCY8", 8, Capability::Gmcy8},
    {PixelFormat::Gmcy12, "GMCY12", 12, Capability::Gmcy12},
    {PixelFormat::Uyvy, "UYVY", 8, Capability::Uyvy},
    {PixelFormat::Raw12Pack, "RAW12PACK", 12, Capability::Raw12Pack},
    {PixelFormat::Raw11, "RAW11", 11, Capability::Raw11},
    {PixelFormat::Hdr8HL, "HDR8HL", 16, std::nullopt},
    {PixelFormat::Hdr10HL, "HDR10HL", 16, std::nullopt},
    {PixelFormat::Hdr11HL, "HDR11HL", 16, std::nullopt},
    {PixelFormat::Hdr12HL, "HDR12HL", 16, std::nullopt},
    {PixelFormat::Hdr14HL, "HDR14HL", 16, std::nullopt},
    {PixelFormat::Raw10Pack, "RAW10PACK", 10, Capability::Raw10Pack},
    {PixelFormat::Raw14Pack, "RAW14PACK", 14, Capability::Raw14Pack},
}};

inline constexpr int kPixelFormatCount = static_cast<int>(kPixelFormats.size());

// The entry of a format number, or null outside 0..20.
constexpr const PixelFormatInfo* FindPixelFormat(int number) {
  // The sign is tested before the cast, since -1 would become a huge index.
  return number >= 0 && number < kPixelFormatCount ? &kPixelFormats[static_cast<size_t>(number)] : nullptr;
}

// Unchecked: the argument must be a declared enumerator. A number from outside goes through
// FindPixelFormat first.
constexpr const PixelFormatInfo& Info(PixelFormat format) { return kPixelFormats[static_cast<size_t>(format)]; }

}  // namespace kov

namespace kov::detail {
constexpr bool PixelFormatsInOrder() {
  for (size_t i = 0; i < kPixelFormats.size(); ++i)
    if (static_cast<size_t>(kPixelFormats[i].format) != i) return false;
  return true;
}
static_assert(PixelFormatsInOrder(), "kPixelFormats is indexed by the format number");
}  // namespace kov::detail
