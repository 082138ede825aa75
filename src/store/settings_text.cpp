/*
 * Converts a settings tree to and from INI or JSON, with Boost's property tree doing the parsing
 * and writing. Loading runs from CfgFile, which reads a file of bounded size, to CfgStr, which
 * parses into a fresh tree and swaps it in. Saving runs from WriteSettingsFile through
 * SettingsText into a temporary file that then takes the target's name. The public functions are
 * noexcept, so Boost's exceptions have to end here as a status or an error text.
 */
#include "store/settings_text.h"

// The JSON reader pulls in Boost's old bind header, which otherwise asks for this.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <algorithm>
#include <atomic>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "base/log.h"

namespace kov {
namespace {

namespace fs = std::filesystem;

// The reader recurses once per level, so a damaged file of nothing but brackets would
// exhaust a thread's stack. The settings use one level; a few more come from dotted keys.
constexpr int kMaxJsonDepth = 100;

// Counts open brackets without checking that they pair up, which is left to the parser. With a
// limit of 1, "[[" fails at its second bracket.
bool JsonNestingWithin(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets inside strings stay uncounted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '{':
      case '[':
        if (++depth > limit) return false;
        break;
      case '}':
      case ']': --depth; break;
      default: break;
    }
  }
  return true;
}

// Parses into a fresh tree; the caller's tree changes only on success.
bool ParseText(std::string_view text, char type, SettingsTree& out, std::string& error) {
  try {
    std::istringstream in{std::string(text)};
    if (type == store::kJson) {
      // This has to come before the parser runs: a stack overflow is no exception, and the catch
      // below could not turn it into an error.
      if (!JsonNestingWithin(text, kMaxJsonDepth)) {
        error = "nesting too deep";
        return false;
      }
      boost::property_tree::read_json(in, out);
    } else {
      boost::property_tree::read_ini(in, out);
    }
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// A name beside the target that no other writer in this or another process picks.
std::string AsideSuffix() {
  static const uint64_t token = [] {
    try {
      std::random_device device;
      return uint64_t{device()} << 32 | device();
    } catch (...) {
      return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
  }();
  static std::atomic<uint32_t> counter{0};
  char suffix[48];
  // The token separates processes, the counter the calls within one. At most 2 + 16 + 1 + 10
  // characters and the terminator are written, 30 of the 48 bytes.
  std::snprintf(suffix, sizeof suffix, ".~%016llx.%u", static_cast<unsigned long long>(token),
                counter.fetch_add(1, std::memory_order_relaxed));
  return suffix;
}

}  // namespace

Status ErrnoToHresult(int error) noexcept {
  switch (error) {
    case EPERM:
    case EACCES: return kAccessDenied;
    case ENOENT:
    case ENODEV: return kNotFound;
    case ENOMEM: return kOutOfMemory;
    case EBUSY: return kBusy;
    case EINVAL: return kInvalidArg;
    case ENOTSUP: return kNotImplemented;
    case ETIMEDOUT: return kTimeout;
    default: return kFail;
  }
}

Status CfgFile(const std::string& path, char type, SettingsTree& tree) noexcept {
  // Should fopen fail without setting errno, the answer is then kFail and not the status of some
  // earlier error.
  errno = 0;
  const std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return ErrnoToHresult(errno);
  long length = -1;
  if (std::fseek(file.get(), 0, SEEK_END) == 0) length = std::ftell(file.get());
  // A failed seek leaves -1 and a failed ftell gives -1, so one test catches both. A file of
  // exactly the maximum size still passes.
  if (length < 0 || length > kSettingsFileMaxBytes) {
    KOV_LOG(Error, "%s: bad file length, %s", "CfgFile", path.c_str());
    return kBadFormat;
  }
  std::rewind(file.get());
  std::string text;
  try {
    text.resize(static_cast<size_t>(length));
  } catch (...) {
    return kOutOfMemory;
  }
  // A file that shrank since it was measured fails here. An empty one passes, and CfgStr answers
  // for it.
  if (std::fread(text.data(), 1, text.size(), file.get()) != text.size()) return kFail;
  return CfgStr(text, type, tree);
}

Status CfgStr(std::string_view text, char type, SettingsTree& tree) noexcept {
  try {
    if (log::Enabled(log::Level::Debug)) {
      std::string flat(text);
      std::replace_if(
          flat.begin(), flat.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
      log::LogGate("%s: %s", "CfgStr", flat.c_str());
    }
    // An empty text would parse as INI without error and replace the settings by an empty tree.
    if (text.empty()) return kBadFormat;
    SettingsTree parsed;
    std::string error;
    if (ParseText(text, type, parsed, error)) {
      tree.swap(parsed);
      KOV_LOG(Debug, "%s: ok", "CfgStr");
      return kOk;
    }
    KOV_LOG(Debug, "%s: ex = %s", "CfgStr", error.c_str());
    tree.clear();
    tree.data().clear();
    return kBadFormat;
  } catch (...) {
    return kOutOfMemory;
  }
}

bool TreeEqual(const SettingsTree& a, const SettingsTree& b) noexcept { return a == b; }

bool WriteIniText(const SettingsTree& tree, std::string& text, std::string& error) noexcept {
  try {
    std::ostringstream out;
    boost::property_tree::write_ini(out, tree);
    text = out.str();
    // A text that cannot be read back would cost every setting at the next load.
    if (!text.empty()) {
      SettingsTree back;
      // Only tests that the text parses; `back` is not compared with the tree.
      if (!ParseText(text, store::kIni, back, error)) {
        text.clear();
        return false;
      }
    }
    return true;
  } catch (const std::exception& e) {
    text.clear();
    error = e.what();
    return false;
  }
}

bool SettingsText(char type, const SettingsTree& tree, std::string& text, std::string& error) noexcept {
  if (type != store::kJson) return WriteIniText(tree, text, error);
  try {
    std::ostringstream out;
    boost::property_tree::write_json(out, tree, true);
    text = out.str();
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

bool WriteSettingsFile(const std::string& path, char type, const SettingsTree& tree, std::string& error) noexcept {
  try {
    std::string text;
    if (!SettingsText(type, tree, text, error)) return false;
    std::error_code ec;
    // A link stays a link: the file it points at is replaced.
    fs::path target(path);
    if (fs::is_symlink(target, ec)) {
      // A link whose target cannot be resolved stays the target itself, and the rename then
      // replaces the link.
      if (fs::path resolved = fs::canonical(target, ec); !ec) target = resolved;
    }
    // Same directory as the target, because a rename cannot cross file systems.
    const fs::path aside = target.string() + AsideSuffix();
    {
      std::ofstream out(aside, std::ios::binary | std::ios::trunc);
      if (!out) {
        error = aside.string() + ": cannot open file";
        return false;
      }
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      // Closing flushes the buffer, so an error such as a full disk may show only now; the stream
      // is tested after it.
      out.close();
      if (!out) {
        fs::remove(aside, ec);
        error = aside.string() + ": write error";
        return false;
      }
    }
    // The new file starts with default permissions and takes the old file's before the rename. A
    // failure here does not stop the save, as the rename sets `ec` anew.
    if (const auto old = fs::status(target, ec); !ec && fs::exists(old)) fs::permissions(aside, old.permissions(), ec);
    fs::rename(aside, target, ec);
    if (ec) {
      // The message is taken first, since the remove below overwrites `ec`.
      error = target.string() + ": " + ec.message();
      fs::remove(aside, ec);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

}  // namespace kov
