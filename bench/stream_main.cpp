// Runs every case of stream_bench in a child process and prints the table; with
// --case NAME it is that child. Counts allocations by standing in for malloc.
#include <execinfo.h>
#include <link.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stream_bench.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace {
std::atomic<uint64_t> allocations{0};
// Inside a stretch of sorting, each allocation's call stack tells whether the
// simulator made it (its stand-in for libusb runs on the library's threads).
std::atomic<bool> sorting{false};
std::atomic<uint64_t> simulatorAllocations{0};
uintptr_t simulatorBegin = 0, simulatorEnd = 0;
// With STREAM_BENCH_ALLOC_TRACE=n, every n-th allocation of the library inside that
// stretch prints its call stack to standard error, for finding where it comes from.
uint64_t traceEvery = 0;
thread_local bool inHook = false;

int FindSimulator(dl_phdr_info* info, size_t, void*) {
  if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libkovalinder-sim")) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& h = info->dlpi_phdr[i];
    if (h.p_type != PT_LOAD) continue;
    const uintptr_t begin = info->dlpi_addr + h.p_vaddr, end = begin + h.p_memsz;
    if (simulatorBegin == 0 || begin < simulatorBegin) simulatorBegin = begin;
    if (end > simulatorEnd) simulatorEnd = end;
  }
  return 1;
}

// With STREAM_BENCH_BIG_ALLOCS set, every allocation of 1 MB or more prints its size
// and call stack to standard error.
bool showBig = false;

void ShowBig(size_t size) {
  if (!showBig || size < (1u << 20) || inHook) return;
  inHook = true;
  char text[64];
  const int n = std::snprintf(text, sizeof text, "-- %zu bytes\n", size);
  (void)!write(2, text, size_t(n));
  void* frames[12];
  const int depth = backtrace(frames, 12);
  backtrace_symbols_fd(frames + 2, depth - 2, 2);
  inHook = false;
}

[[maybe_unused]] void Count(size_t size = 0) {
  ShowBig(size);
  const uint64_t n = allocations.fetch_add(1, std::memory_order_relaxed);
  if (!sorting.load(std::memory_order_relaxed) || inHook) return;
  inHook = true;
  void* frames[32];
  const int depth = backtrace(frames, 32);
  bool simulator = false;
  for (int i = 1; i < depth && !simulator; ++i) {
    const auto at = reinterpret_cast<uintptr_t>(frames[i]);
    simulator = at >= simulatorBegin && at < simulatorEnd;
  }
  if (simulator) {
    simulatorAllocations.fetch_add(1, std::memory_order_relaxed);
  } else if (traceEvery != 0 && n % traceEvery == 0) {
    static const char kMark[] = "-- allocation\n";
    (void)!write(2, kMark, sizeof kMark - 1);
    backtrace_symbols_fd(frames + 1, depth - 1, 2);
  }
  inHook = false;
}
}  // namespace

// Every allocation of the process passes here, the library's included. A sanitizer
// keeps its own allocator, so under one nothing is counted.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define STREAM_BENCH_COUNTS_ALLOCATIONS 1
extern "C" {
void* malloc(size_t size) {
  Count(size);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  Count(count * size);
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  Count(size);
  return __libc_realloc(p, size);
}
void free(void* p) { __libc_free(p); }
void* memalign(size_t alignment, size_t size) {
  Count(size);
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  Count(size);
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  Count(size);
  void* p = __libc_memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
}
#endif

namespace streambench {

uint64_t Allocations() { return allocations.load(std::memory_order_relaxed); }

bool AllocationsCounted() {
#ifdef STREAM_BENCH_COUNTS_ALLOCATIONS
  return true;
#else
  return false;
#endif
}

void SortAllocations(bool on) {
  if (on && simulatorEnd == 0) {
    void* frame[1];
    backtrace(frame, 1);  // loads the unwinder now, not inside an allocation
    dl_iterate_phdr(FindSimulator, nullptr);
  }
  sorting.store(on);
}

uint64_t SimulatorAllocations() { return simulatorAllocations.load(std::memory_order_relaxed); }

namespace {

int RunChild(const std::string& name, const Options& options) {
  for (const Case& c : AllCases()) {
    if (c.name != name) continue;
    const Outcome o = c.run(options, c.argument);
    // One line for the parent: target, measured and the verdict, tab-separated.
    std::printf("@result\t%s\t%s\t%s\n", o.target.c_str(), o.measured.c_str(), o.met ? "pass" : "MISS");
    std::fflush(stdout);
    return 0;
  }
  std::fprintf(stderr, "stream_bench: no case %s\n", name.c_str());
  return 2;
}

struct Row {
  std::string name;
  Outcome outcome;
};

// Runs one case in a fresh process and reads its result line; its other output goes
// to the parent's standard error.
Row RunInChild(const std::string& self, const Case& c, const Options& options) {
  std::string command = "'" + self + "' --case '" + c.name + "'" + (options.brief ? " --brief" : "");
  Row row{c.name, {"", "no figure: the case ended without one", false}};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return row;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    if (std::strncmp(line, "@result\t", 8) != 0) {
      std::fputs(line, stderr);
      continue;
    }
    line[std::strcspn(line, "\n")] = 0;
    std::vector<std::string> fields;
    for (char* p = line + 8; p;) {
      char* tab = std::strchr(p, '\t');
      if (tab) *tab = 0;
      fields.emplace_back(p);
      p = tab ? tab + 1 : nullptr;
    }
    if (fields.size() == 3) row.outcome = {fields[0], fields[1], fields[2] == "pass"};
  }
  const int status = pclose(pipe);
  if (status != 0) row.outcome.measured += " (exit " + std::to_string(WEXITSTATUS(status)) + ")";
  return row;
}

void PrintRow(const Row& r) {
  std::printf("%-34s %-44s %-52s %s\n", r.name.c_str(), r.outcome.target.c_str(), r.outcome.measured.c_str(),
              r.outcome.met ? "pass" : "MISS");
  std::fflush(stdout);
}

}  // namespace
}  // namespace streambench

int main(int argc, char** argv) {
  using namespace streambench;
  Options options;
  std::string child, filter;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--brief") {
      options.brief = true;
    } else if (a == "--case" && i + 1 < argc) {
      child = argv[++i];
    } else if (a == "--filter" && i + 1 < argc) {
      filter = argv[++i];
    } else if (a == "--list") {
      for (const Case& c : AllCases()) std::printf("%s\n", c.name.c_str());
      return 0;
    } else {
      std::fprintf(stderr,
                   "usage: stream_bench [--brief] [--filter TEXT] [--list]\n"
                   "  --brief   each case once, shortly\n"
                   "  --filter  only the cases whose name holds TEXT\n");
      return 2;
    }
  }
  if (!child.empty()) {
    if (std::getenv("STREAM_BENCH_BIG_ALLOCS")) {
      void* frame[1];
      backtrace(frame, 1);  // loads the unwinder now, not inside an allocation
      showBig = true;
    }
    if (const char* every = std::getenv("STREAM_BENCH_ALLOC_TRACE"))
      traceEvery = std::max<uint64_t>(1, std::strtoull(every, nullptr, 10));
    return RunChild(child, options);
  }

  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  std::printf("%-34s %-44s %-52s %s\n", "case", "target", "measured", "met");
  int missed = 0, broken = 0;
  for (const Case& c : AllCases()) {
    if (!filter.empty() && c.name.find(filter) == std::string::npos) continue;
    const Row row = RunInChild(self, c, options);
    PrintRow(row);
    missed += row.outcome.met ? 0 : 1;
    broken += row.outcome.measured.rfind("no figure", 0) == 0 ? 1 : 0;
  }
  // A missed target is a figure to look into, not a failure: the machine may be busy.
  // A case that could not measure is one.
  std::printf("%d case(s) missed their target, %d could not measure\n", missed, broken);
  return broken == 0 ? 0 : 1;
}
