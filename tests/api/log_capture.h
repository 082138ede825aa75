// A log file opened for one case with the given flag-word levels; its text once the
// case has made its calls. The log is closed and the flags cleared when the text is
// read or the case leaves.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/flags.h"
#include "base/log.h"
#include "kovalinder.h"

namespace kov::testing {

class LogCapture {
 public:
  explicit LogCapture(unsigned levels = KOVALINDER_PRIVATE_LOG_ERROR | KOVALINDER_PRIVATE_LOG_DEBUG |
                                        KOVALINDER_PRIVATE_LOG_VERBOSE)
      : path_(std::filesystem::temp_directory_path() /
              ("kov-capture-" + std::to_string(getpid()) + "-" + std::to_string(next_++) + ".log")) {
    opened_ = Kovalinder_log_File(path_.c_str()) == 0;
    kov::SetFlags(levels);
  }
  ~LogCapture() {
    Close();
    std::filesystem::remove(path_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool opened() const { return opened_; }

  std::string Text() {
    Close();
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  void Close() {
    if (closed_) return;
    closed_ = true;
    kov::log::Close();
    kov::SetFlags(0);
  }

  static inline int next_ = 0;
  std::filesystem::path path_;
  bool opened_ = false;
  bool closed_ = false;
};

inline bool HasLine(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

}  // namespace kov::testing
