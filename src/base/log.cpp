#include "base/log.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/platform.h"

namespace kov::log {
namespace {

constexpr size_t kMessageBytes = 4096;  // a message is cut to 4095 characters
constexpr size_t kStampBytes = 48;

// Writes queued lines to the file on a thread of its own, so that a logging thread
// never waits for the disk. Line buffers are recycled through the spare queue.
class AsyncLogWriter {
 public:
  explicit AsyncLogWriter(FILE* file) : file_(file), thread_([this] { run(); }) {}

  ~AsyncLogWriter() {
    running_.store(false);
    {
      std::lock_guard lock(mutex_);  // pairs with the wait, so the wake-up is not lost
    }
    wake_.notify_one();
    thread_.join();
  }

  // A line that finds no memory is dropped: logging never ends the process.
  void push(const char* text, size_t length) noexcept {
    try {
      std::string line;
      {
        std::lock_guard lock(mutex_);
        if (!spare_.empty()) {
          line = std::move(spare_.front());
          spare_.pop_front();
        }
      }
      line.assign(text, length);
      bool wasEmpty;
      {
        std::lock_guard lock(mutex_);
        wasEmpty = pending_.empty();
        pending_.push_back(std::move(line));
      }
      if (wasEmpty) wake_.notify_one();
    } catch (const std::bad_alloc&) {
    }
  }

 private:
  void run() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !pending_.empty() || !running_.load(); });
        batch_.swap(pending_);
        if (!running_.load() && batch_.empty()) return;
      }
      for (const auto& line : batch_) std::fwrite(line.data(), 1, line.size(), file_);
      std::fflush(file_);
      {
        std::lock_guard lock(mutex_);
        try {
          for (auto& line : batch_) spare_.push_back(std::move(line));
        } catch (const std::bad_alloc&) {
          // Fewer spares: the lines that found no room are freed below.
        }
      }
      batch_.clear();
    }
  }

  FILE* file_;
  std::mutex mutex_;  // guards pending_ and spare_
  std::condition_variable wake_;
  std::deque<std::string> pending_;
  std::deque<std::string> spare_;
  // The writer thread's lines in hand. Swapped with the pending queue, so that taking
  // them allocates nothing; built here, where a failed allocation can be reported.
  std::deque<std::string> batch_;
  std::atomic<bool> running_{true};
  std::thread thread_;  // last: starts once the queues exist
};

// Writers hold the gate shared while they use the file; opening, replacing and
// closing it hold it exclusively, so no line races with the close. A thread that
// wants it exclusively holds new writers back while it waits: the platform's lock
// lets readers in first, so threads that log without pause would keep it out for ever.
class FileGate {
 public:
  std::shared_lock<std::shared_mutex> shared() {
    while (wanted_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    return std::shared_lock(mutex_);
  }
  std::unique_lock<std::shared_mutex> exclusive() {
    wanted_.fetch_add(1, std::memory_order_acq_rel);
    // Let go of the writers whether or not the lock is had.
    struct Wanted {
      std::atomic<uint32_t>& count;
      ~Wanted() { count.fetch_sub(1, std::memory_order_acq_rel); }
    } const wanted{wanted_};
    return std::unique_lock(mutex_);
  }

 private:
  std::shared_mutex mutex_;
  std::atomic<uint32_t> wanted_{0};
};
// The gate is never destroyed: threads of handles left open may still log while the
// process exits, after the teardown has closed the file.
FileGate& gGate = *new FileGate;
std::atomic<FILE*> gLogFile{nullptr};
AsyncLogWriter* gAsyncLogWriter = nullptr;  // guarded by gGate
std::atomic<uint32_t> gLogStartTime{0};

size_t LogTimestamp(char* out, size_t capacity) {
  const uint32_t thread = platform::ThreadNumber();
  int n;
  if (HasFlag(flag::kWallClock)) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    n = std::snprintf(out, capacity, "[%02d%02d %02d:%02d:%02d.%03d][%u]", local.tm_mon + 1, local.tm_mday,
                      local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 1000000), thread);
  } else {
    const uint32_t e = clock::NowMillis32() - gLogStartTime.load(std::memory_order_relaxed);
    n = std::snprintf(out, capacity, "[%02u:%02u:%02u.%03u][%u]", e / 3600000, (e / 1000) % 3600 / 60, (e / 1000) % 60,
                      e % 1000, thread);
  }
  return n < 0 ? 0 : std::min(static_cast<size_t>(n), capacity - 1);
}

// Stamp, message, newline: one write, so that lines of two threads never mix.
void Emit(const char* message, size_t length) {
  const auto gate = gGate.shared();
  FILE* file = gLogFile.load();
  if (!file) return;
  char line[kStampBytes + kMessageBytes + 1];
  size_t n = LogTimestamp(line, kStampBytes);
  length = std::min(length, kMessageBytes - 1);
  std::memcpy(line + n, message, length);
  n += length;
  line[n++] = '\n';
  if (gAsyncLogWriter) {
    gAsyncLogWriter->push(line, n);
  } else {
    std::fwrite(line, 1, n, file);
    std::fflush(file);
  }
}

// Replaces the log file; the old one is closed. Caller holds the gate exclusively.
void ReplaceFile(FILE* file) {
  delete gAsyncLogWriter;
  gAsyncLogWriter = nullptr;
  if (FILE* old = gLogFile.exchange(file)) std::fclose(old);
}

// The letter selections of the automatic log, in the order they are tried: none,
// then 1 to 4 distinct letters of "agls" in lexicographic order of their positions.
std::vector<std::string> LetterSelections() {
  std::vector<std::string> out{""};
  constexpr std::string_view kLetters = "agls";
  for (size_t length = 1; length <= kLetters.size(); ++length) {
    std::string current;
    auto build = [&](auto& self) -> void {
      if (current.size() == length) {
        out.push_back(current);
        return;
      }
      for (char c : kLetters) {
        if (current.find(c) != std::string::npos) continue;
        current.push_back(c);
        self(self);
        current.pop_back();
      }
    };
    build(build);
  }
  return out;
}

}  // namespace

bool IsOpen() noexcept { return gLogFile.load(std::memory_order_acquire) != nullptr; }

void LogFormatV(const char* format, va_list args) noexcept {
  if (!format || !IsOpen()) return;
  char message[kMessageBytes];
  const int n = std::vsnprintf(message, sizeof message, format, args);
  if (n < 0) return;
  Emit(message, std::min(static_cast<size_t>(n), sizeof message - 1));
}

void LogGate(const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  LogFormatV(format, args);
  va_end(args);
}

void LogWriter(const char* text) noexcept {
  if (!text || !IsOpen()) return;
  Emit(text, std::strlen(text));
}

Status OpenFile(const char* path) noexcept {
  const auto gate = gGate.exclusive();
  if (gLogFile.load()) return kUnexpected;  // whatever the path
  if (!path) return kInvalidArg;
  FILE* file = std::fopen(path, "wb");
  if (!file) {
    switch (errno) {
      case ENOENT:
      case EEXIST:
      case EINVAL: return kInvalidArg;
      case EACCES:
      case EPERM: return kAccessDenied;
      default: return kFail;
    }
  }
  UpdateFlags(0, flag::kWallClock);
  gLogFile.store(file);
  return kOk;
}

Status SetLevel(unsigned level) noexcept {
  uint32_t set;
  switch (level) {
    case 0: set = 0; break;
    case 1: set = flag::kLogError; break;
    case 2: set = flag::kLogDebug; break;
    case 3:
    case 4: set = flag::kLogVerbose; break;
    default: return kInvalidArg;
  }
  const uint32_t old = UpdateFlags(flag::kLogLevels, set);
  return ((old & ~flag::kLogLevels) | set) == old ? kFalse : kOk;
}

Level LevelOfExport(unsigned level) noexcept {
  switch (level) {
    case 0: return Level::Always;
    case 1: return Level::Error;
    case 2: return Level::Debug;
    default: return Level::Verbose;
  }
}

bool OpenAutomatic(const std::string& libraryPath) {
  const size_t dot = libraryPath.rfind('.');
  for (const std::string& letters : LetterSelections()) {
    const auto has = [&](char c) { return letters.find(c) != std::string::npos; };
    const auto gate = gGate.exclusive();
    if (dot != std::string::npos && platform::FileExists(libraryPath.substr(0, dot + 1) + letters + "log")) {
      FILE* file = std::fopen((libraryPath.substr(0, dot + 1) + letters + "log").c_str(), has('a') ? "ab" : "wb");
      // A candidate that cannot be opened is skipped; a log opened before stays.
      if (!file) continue;
      ReplaceFile(file);
    } else if (!gLogFile.load()) {
      continue;
    }
    uint32_t set = flag::kLogVerbose;
    if (has('g')) set |= flag::kUsbTrace;
    if (has('l')) set |= flag::kWallClock;
    UpdateFlags(flag::kLogLevels | flag::kUsbTrace | flag::kWallClock, set);
    gLogStartTime.store(clock::NowMillis32());
    if ((has('s') || HasFlag(flag::kAsyncLog)) && !gAsyncLogWriter)
      gAsyncLogWriter = new AsyncLogWriter(gLogFile.load());
    return true;
  }
  return false;
}

void Close() noexcept {
  const auto gate = gGate.exclusive();
  ReplaceFile(nullptr);
}

}  // namespace kov::log
