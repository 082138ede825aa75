// The once-initialisation: keep the library loaded, count the processors, open the
// automatic log, write the banner, read the ini file. And the teardown at exit.
#include "api/init.h"

#include <ctime>
#include <mutex>
#include <string>

#include "api/hotplug.h"
#include "api/ini_settings.h"
#include "api/version.h"
#include "base/global_config.h"
#include "base/log.h"
#include "base/platform.h"
#include "settings/option_table.h"

namespace kov::api {
namespace {

// The build time that the banner gives beside the version; fixed with it, so that the
// same sources always build the same library.
constexpr char kBuildTime[] = "23:31:59";

std::string FileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path with everything after its last '.' replaced; empty without a '.'.
std::string WithExtension(const std::string& path, const char* extension) {
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? std::string() : path.substr(0, dot + 1) + extension;
}

void WriteMemoryLine() {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  constexpr uint64_t kBelowGiBAboveKiB = (kGiB - 1) & ~((uint64_t{1} << 10) - 1);
  const uint64_t bytes = platform::PhysicalMemory();
  if (bytes <= kMiB) return;
  if (bytes >= kGiB && (bytes & kBelowGiBAboveKiB) == 0)
    log::LogGate("mem: %lluG", static_cast<unsigned long long>(bytes / kGiB));
  else
    log::LogGate("mem: %lluM", static_cast<unsigned long long>(bytes / kMiB));
}

// Every line of the banner is written whatever the level, while a log is open.
void WriteBanner(const std::optional<std::string>& libraryPath, uint32_t flags) {
  if (libraryPath) {
    const std::string name = FileName(*libraryPath);
    if (name.rfind("lib", 0) == 0) log::LogGate("sdk: %s, %s, %s", name.c_str(), kVersion, kBuildTime);
  }
  if (auto exe = platform::ExecutablePath()) log::LogGate("exe: %s", FileName(*exe).c_str());
  if (auto os = platform::OsVersion(); !os.empty()) log::LogGate("%s: %s", platform::OsName(), os.c_str());
  if (auto cpu = platform::CpuBrand(); !cpu.empty()) log::LogGate("%s: %s", "cpu", cpu.c_str());
  log::LogGate("cpu: %u", ProcessorCount());
  WriteMemoryLine();
  log::LogGate("arch: %s", platform::Architecture());
  if (!(flags & flag::kWallClock)) {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    log::LogGate("time: %04d%02d%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                 local.tm_hour, local.tm_min, local.tm_sec);
  }
}

const char* LevelName(uint32_t flags) {
  if (flags & flag::kLogVerbose) return "verbose";
  if (flags & flag::kLogDebug) return "debug";
  if (flags & flag::kLogError) return "error";
  return "none";
}

void DllInit() {
  platform::PinLibrary();
  // Before any handle exists: the handles' option operations reach the option table.
  settings::InstallOptionTable();
  SetProcessorCount(platform::OnlineProcessors());
  const auto libraryPath = platform::LibraryPath();
  if (libraryPath) log::OpenAutomatic(*libraryPath);
  if (log::IsOpen()) WriteBanner(libraryPath, Flags());
  if (libraryPath) {
    const std::string ini = WithExtension(*libraryPath, "ini");
    if (!ini.empty() && platform::FileExists(ini)) ReadIniFile(ini);
  }
  log::LogGate("%s: %s", "simd", "false");
  log::LogGate("%s: %s", "log", LevelName(Flags()));
}

// Process exit: stop hot-plug, then the log writer, then close the log. Handles
// that the application left open are not closed; their later lines are dropped.
void LibraryTeardown() noexcept {
  StopHotplug();
  log::Close();
}

// Registered with the exit-time handlers while the library loads.
struct TeardownAtExit {
  ~TeardownAtExit() { LibraryTeardown(); }
} gTeardownAtExit;

}  // namespace

void EnsureInitialised() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      DllInit();
    } catch (...) {
      // Nothing that the initialisation does is required to go on: without memory
      // for the banner or the ini tree the defaults stay.
    }
  });
}

}  // namespace kov::api
