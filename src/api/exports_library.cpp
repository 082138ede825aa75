// Exports of the library itself: version, log and the process-wide flag word.
// None of them but the two log writers runs the once-initialisation.
#include "api/export_frame.h"
#include "api/version.h"
#include "base/log.h"

using namespace kov;

namespace {

void LogExport(unsigned level, const char* format, va_list args) {
  api::EnsureInitialised();
  if (log::Enabled(log::LevelOfExport(level))) log::LogFormatV(format, args);
}

void LogTextExport(unsigned level, const char* text) {
  api::EnsureInitialised();
  if (log::Enabled(log::LevelOfExport(level))) log::LogWriter(text);
}

}  // namespace

extern "C" {

KOVALINDER_API const char* Kovalinder_Version(void) { return kVersion; }
KOVALINDER_API const char* DllVersion(void) { return kVersion; }

KOVALINDER_API KovalinderStatus Kovalinder_log_File(const char* path) { return log::OpenFile(path); }
KOVALINDER_API KovalinderStatus Kovalinder_log_Level(unsigned level) { return log::SetLevel(level); }

KOVALINDER_API void Kovalinder_log(unsigned level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogExport(level, format, args);
  va_end(args);
}
KOVALINDER_API void Dlllog(unsigned level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogExport(level, format, args);
  va_end(args);
}
KOVALINDER_API void DlllogV(unsigned level, const char* format, va_list args) { LogExport(level, format, args); }

KOVALINDER_API void Kovalinder_log_str(unsigned level, const char* text) { LogTextExport(level, text); }
KOVALINDER_API void Dlllogstr(unsigned level, const char* text) { LogTextExport(level, text); }

KOVALINDER_API KovalinderStatus DllputPrivateFlag(unsigned set, unsigned clear) {
  UpdateFlags(clear, set);
  return kOk;
}
KOVALINDER_API unsigned DllgetPrivateFlag(void) { return Flags(); }

}  // extern "C"
