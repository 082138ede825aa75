// The library's version text, as Kovalinder_Version and the banner give it.
#pragma once

namespace kov {
inline constexpr char kVersion[] = "60.32226.20260808";
}
