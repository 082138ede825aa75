/*
 * Reads its two settings from the environment on each call, so a change takes effect at once;
 * unset or empty, the trace variable turns tracing off.
 */
#include "trace.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kovsim {

void TraceRequest(const Request& request) {
  static std::mutex mutex;
  const char* path = std::getenv("KOVALINDER_SIM_TRACE");
  if (!path || !*path) return;
  std::string line;
  char head[64];
  std::snprintf(head, sizeof head, "%s %02x value=%04x index=%04x data=", request.in ? "in" : "out", request.code,
                request.value, request.index);
  line = head;
  for (uint8_t byte : request.data) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    line += hex;
  }
  line += '\n';
  // Held for the whole open, write and close, so that lines from several threads do not mix.
  std::lock_guard lock(mutex);
  if (FILE* file = std::fopen(path, "a")) {
    std::fputs(line.c_str(), file);
    std::fclose(file);
  }
}

std::string StateFolder() {
  const char* dir = std::getenv("KOVALINDER_SIM_STATE");
  return dir ? dir : "";
}

}  // namespace kovsim
