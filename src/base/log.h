// The diagnostic log: one process-wide file that every part writes time-stamped lines to.
//
// A line takes one line of code, and its format is checked by the compiler:
//     KOV_LOG(Debug, "%s: h = %p", "new_usb", handle);
// By convention the format begins "%s: " and the first value is the writer's tag.
// The level test comes first, so a disabled line costs two loads and a test.
#pragma once

#include <cstdarg>
#include <string>

#include "base/flags.h"
#include "base/status.h"

#define KOV_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

namespace kov::log {

// Which flag bits admit a line of each class.
enum class Level : uint32_t {
  Always = 0xFFFFFFFF,  // unconditional while the log is open
  Error = flag::kLogError | flag::kLogDebug | flag::kLogVerbose,
  Debug = flag::kLogDebug | flag::kLogVerbose,
  Verbose = flag::kLogVerbose,
};

bool IsOpen() noexcept;
inline bool Enabled(Level level) noexcept {
  return IsOpen() && (level == Level::Always || (Flags() & static_cast<uint32_t>(level)) != 0);
}

// Formats and writes one line; nothing while the log is closed or the format is null.
void LogGate(const char* format, ...) noexcept KOV_PRINTF(1, 2);
void LogFormatV(const char* format, va_list args) noexcept KOV_PRINTF(1, 0);
// Writes a ready text as one line.
void LogWriter(const char* text) noexcept;

// Kovalinder_log_File: opens a new log and switches on wall-clock stamps.
Status OpenFile(const char* path) noexcept;
// Kovalinder_log_Level: 0 none, 1 error, 2 debug, 3 and 4 verbose.
Status SetLevel(unsigned level) noexcept;
// Level classes of Kovalinder_log: 0 always, 1 error, 2 debug, others verbose.
Level LevelOfExport(unsigned level) noexcept;

// Looks for a log file next to the library (its path with the extension replaced
// by "log", or by up to four letters of "agls" and "log"). Returns whether a log is
// in force afterwards. Called once by the initialisation.
bool OpenAutomatic(const std::string& libraryPath);

// Stops the writer thread (after it wrote every pending line) and closes the file.
// Lines written afterwards are dropped.
void Close() noexcept;

}  // namespace kov::log

#define KOV_LOG(level, ...)                                                              \
  do {                                                                                   \
    if (::kov::log::Enabled(::kov::log::Level::level)) ::kov::log::LogGate(__VA_ARGS__); \
  } while (0)
