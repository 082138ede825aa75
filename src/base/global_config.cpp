#include "base/global_config.h"

namespace kov {
namespace {
std::atomic<unsigned> gProcessorCount{1};
}

GlobalConfig& Config() {
  static GlobalConfig config;
  return config;
}

unsigned ProcessorCount() { return gProcessorCount.load(std::memory_order_relaxed); }
void SetProcessorCount(unsigned count) { gProcessorCount.store(count ? count : 1, std::memory_order_relaxed); }

}  // namespace kov
