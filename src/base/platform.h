// The operating system, behind one small interface. Nothing else in src/ includes a
// system header beyond the C++ library, libusb and hidapi.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kov::platform {

// The calling thread's number as the log prints it.
uint32_t ThreadNumber() noexcept;
unsigned OnlineProcessors() noexcept;

// For the banner of the log; empty when unknown.
const char* OsName() noexcept;  // "linux"
std::string OsVersion();        // the kernel's version text
std::string OsRelease();        // the kernel's release, such as "6.1.0-18-amd64"
std::string CpuBrand();
uint64_t PhysicalMemory() noexcept;   // bytes, 0 when unknown
const char* Architecture() noexcept;  // "arm64", "x64" or "unknown"

// The real path of the shared object that holds this code.
std::optional<std::string> LibraryPath();
std::optional<std::string> ExecutablePath();
// Opens the library once more so that it stays loaded until the process ends.
void PinLibrary() noexcept;

bool FileExists(const std::string& path) noexcept;

// The calling thread as the scheduler knows it, for SetThreadPriorityLevel.
uint64_t CurrentThreadHandle() noexcept;
// Best effort, the result unchecked: levels 0 to 2 keep the thread's policy and give it
// the priorities 0, -5 and -10; level 3 round-robin at that policy's highest priority.
// A thread that has ended is ignored.
void SetThreadPriorityLevel(uint64_t thread, uint32_t level) noexcept;

}  // namespace kov::platform
