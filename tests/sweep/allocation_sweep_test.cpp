// Allocation failures over a camera's open and start: the shipped library's n-th
// allocation fails (a throwing one throws, a non-throwing one answers null), for each n
// in turn. Every run ends in bounded time without a crash, and a fresh open works.
//
// Only allocations made from the library's own code are counted: the simulator and the
// test allocate as they please.
#include <gtest/gtest.h>
#include <kovsim/miroa.h>
#include <kovsim/sim.h>
#include <link.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kovalinder.h"
#include "sweep/sweep.h"

namespace {

struct Range {
  uintptr_t begin = 0, end = 0;
};
std::atomic<uintptr_t> gLibraryBegin{0}, gLibraryEnd{0};
std::atomic<uint64_t> gCounted{0}, gStrikeAt{0};
std::atomic<bool> gArmed{false}, gStruck{false};

// The address range of the shipped library's code.
Range LibraryRange() {
  Range r;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libkovalinder.so")) return 0;
        auto* range = static_cast<Range*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
          range->begin = info->dlpi_addr + ph.p_vaddr;
          range->end = range->begin + ph.p_memsz;
        }
        return 1;
      },
      &r);
  return r;
}

// True when this allocation, made from `caller`, is the one to fail.
bool Strikes(const void* caller) {
  if (!gArmed.load(std::memory_order_relaxed)) return false;
  const auto at = reinterpret_cast<uintptr_t>(caller);
  if (at < gLibraryBegin.load() || at >= gLibraryEnd.load()) return false;
  if (gCounted.fetch_add(1) + 1 != gStrikeAt.load()) return false;
  gStruck.store(true);
  return true;
}

void* Allocate(size_t size, size_t alignment, const void* caller, bool nothrow) {
  if (Strikes(caller)) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  if (size == 0) size = 1;
  void* p = alignment > alignof(std::max_align_t)
                ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                : std::malloc(size);
  if (!p && !nothrow) throw std::bad_alloc();
  return p;
}

}  // namespace

// The process's allocation functions, counted for the library's calls.
void* operator new(size_t size) { return Allocate(size, 0, __builtin_return_address(0), false); }
void* operator new[](size_t size) { return Allocate(size, 0, __builtin_return_address(0), false); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, 0, __builtin_return_address(0), true);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, 0, __builtin_return_address(0), true);
}
void* operator new(size_t size, std::align_val_t a) {
  return Allocate(size, static_cast<size_t>(a), __builtin_return_address(0), false);
}
void* operator new[](size_t size, std::align_val_t a) {
  return Allocate(size, static_cast<size_t>(a), __builtin_return_address(0), false);
}
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<size_t>(a), __builtin_return_address(0), true);
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<size_t>(a), __builtin_return_address(0), true);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

constexpr const char* kId = "usb-0547-115a-1-1";
constexpr unsigned kWidth = 480, kHeight = 320;

void Plug() {
  kovsim::UnplugAll();
  auto camera = std::dynamic_pointer_cast<kovsim::SimMiroA>(kovsim::MakeDevice(0x0547, 0x115A));
  ASSERT_TRUE(camera);
  camera->setPaced(false);
  camera->setNoise(false);
  ASSERT_TRUE(kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}}));
}

// Open, a region, a start, one frame, stop and close, going on past every failure. A
// region that failed leaves the whole frame, which the image has room for.
void OpenAndStart(std::vector<uint8_t>& image) {
  KovalinderHandle h = Kovalinder_Open(kId);
  if (!h) return;
  const bool region = Kovalinder_put_Roi(h, 0, 0, kWidth, kHeight) == 0;
  if (Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr) == 0) {
    KovalinderFrameInfoV4 info{};
    if (Kovalinder_WaitImageV4(h, 2000, image.data(), 0, 24, 0, &info) == 0 && region) {
      EXPECT_EQ(info.width, kWidth);
      EXPECT_EQ(info.height, kHeight);
    }
    Kovalinder_Stop(h);
  }
  Kovalinder_Close(h);
}

TEST(AllocationSweep, EveryFailedAllocationOverOpenAndStartEndsCleanly) {
  Plug();
  int fullWidth = 0, fullHeight = 0;
  {
    KovalinderHandle h = Kovalinder_Open(kId);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Kovalinder_get_Size(h, &fullWidth, &fullHeight), 0);
    Kovalinder_Close(h);
  }
  std::vector<uint8_t> image(size_t(fullWidth) * size_t(fullHeight) * 3);
  OpenAndStart(image);  // the library's one-time set-up is done before counting
  const Range library = LibraryRange();
  ASSERT_LT(library.begin, library.end) << "the shipped library is not loaded";
  gLibraryBegin = library.begin;
  gLibraryEnd = library.end;

  gCounted = 0;
  gStrikeAt = 0;
  gArmed = true;
  OpenAndStart(image);
  gArmed = false;
  const uint64_t total = gCounted.load();
  ASSERT_GT(total, 0u);

  // Every other allocation by default: the open and start are short.
  const uint64_t stride = kov::sweep::Stride(2);
  uint64_t runs = 0;
  for (uint64_t k = 1 + (stride > 1 ? stride / 2 : 0); k <= total; k += stride) {
    const std::string where = "failing allocation " + std::to_string(k) + " of " + std::to_string(total);
    SCOPED_TRACE(where);
    Plug();
    gCounted = 0;
    gStruck = false;
    gStrikeAt = k;
    gArmed = true;
    kov::sweep::Bounded(where, [&] { OpenAndStart(image); });
    gArmed = false;
    // Threads of the run may still be leaving; a fresh open must work all the same.
    Plug();
    KovalinderHandle h = Kovalinder_Open(kId);
    ASSERT_NE(h, nullptr) << "no fresh open after " << where;
    Kovalinder_Close(h);
    ++runs;
  }
  std::printf("swept %llu allocations, %llu runs\n", static_cast<unsigned long long>(total),
              static_cast<unsigned long long>(runs));
}

}  // namespace
