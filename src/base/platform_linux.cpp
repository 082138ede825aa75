// The Linux side of the platform layer.
#include <dlfcn.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "base/platform.h"

namespace kov::platform {
namespace {

// The address that dladdr looks up to find this library's own file.
const int kAnchor = 0;

// Resolves links and relative parts to an absolute path. realpath needs the file to exist, so a
// missing file gives nullopt, as a null path does.
std::optional<std::string> RealPath(const char* path) {
  if (!path) return std::nullopt;
  char resolved[PATH_MAX];
  if (!realpath(path, resolved)) return std::nullopt;
  return std::string(resolved);
}

}  // namespace

uint32_t ThreadNumber() noexcept { return static_cast<uint32_t>(syscall(SYS_gettid)); }

// The kernel's thread number rather than a pthread_t, because the priority calls below take that
// number.
uint64_t CurrentThreadHandle() noexcept { return static_cast<uint64_t>(syscall(SYS_gettid)); }

// Linux keeps the nice value per thread, so PRIO_PROCESS with a thread number changes that one
// thread, not the process. Levels above 3 do nothing.
void SetThreadPriorityLevel(uint64_t thread, uint32_t level) noexcept {
  const auto tid = static_cast<pid_t>(thread);
  if (level <= 2) {
    static constexpr int kNice[] = {0, -5, -10};
    // Only a change is asked for; lowering the nice value may need a privilege.
    errno = 0;
    // -1 is a valid nice value as well as the error result, so only errno, cleared beforehand,
    // tells the two apart.
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno == 0 && current == kNice[level]) return;
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kNice[level]);
    return;
  }
  if (level == 3) {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_RR);
    (void)sched_setscheduler(tid, SCHED_RR, &param);
  }
}

unsigned OnlineProcessors() noexcept {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf answers -1 on failure; the result is at least 1, so callers can divide by it.
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

const char* OsName() noexcept { return "linux"; }

std::string OsVersion() {
  utsname name{};
  if (uname(&name) != 0) return {};
  return std::string(name.sysname) + " " + name.release + " " + name.version;
}

std::string OsRelease() {
  utsname name{};
  if (uname(&name) != 0) return {};
  return name.release;
}

std::string CpuBrand() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  // The first matching line with a value wins.
  while (std::getline(cpuinfo, line)) {
    // x86 names it "model name"; arm64 kernels give no brand, only "CPU part".
    if (line.rfind("model name", 0) == 0 || line.rfind("Hardware", 0) == 0) {
      const auto colon = line.find(':');
      // Skips the colon and the blank after it: "model name : X" gives "X". substr throws when the
      // start lies past the end, so a line that ends at its colon is passed over, while one ending
      // just after the blank gives an empty text.
      if (colon != std::string::npos && colon + 2 <= line.size()) return line.substr(colon + 2);
    }
  }
  return {};
}

uint64_t PhysicalMemory() noexcept {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  // Both factors are widened before the multiplication, so the product cannot overflow where long
  // has 32 bits.
  return pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
}

const char* Architecture() noexcept {
#if defined(__aarch64__)
  return "arm64";
#elif defined(__x86_64__)
  return "x64";
#else
  return "unknown";
#endif
}

std::optional<std::string> LibraryPath() {
  Dl_info info{};
  // dladdr reports failure with 0, unlike most calls here.
  if (dladdr(&kAnchor, &info) == 0 || !info.dli_fname) return std::nullopt;
  return RealPath(info.dli_fname);
}

std::optional<std::string> ExecutablePath() { return RealPath("/proc/self/exe"); }

// A failure goes unreported and leaves the library unpinned.
void PinLibrary() noexcept {
  Dl_info info{};
  if (dladdr(&kAnchor, &info) == 0 || !info.dli_fname) return;
  // Deliberately never closed: the library stays until the process ends.
  (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NODELETE);
}

// access follows links, so a dangling link counts as absent. F_OK tests existence only, not
// whether the file can be read.
bool FileExists(const std::string& path) noexcept { return access(path.c_str(), F_OK) == 0; }

}  // namespace kov::platform
