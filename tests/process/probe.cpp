// Loads a copy of the library and calls it as a script of words says, printing
// what the calls answer, one line each:
//   probe LIBRARY [logfile:PATH] [version] [init] [flags] [getint:NAME] [level:N] [log:LEVEL:TEXT] [lines:N]
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kovalinder.h"

namespace {

// F is the pointer type taken from the header's own declaration, so calls through the result
// follow that signature. A missing name ends the process with status 3, so callers need no null
// check.
template <class F>
F Symbol(void* library, const char* name) {
  void* address = dlsym(library, name);
  if (!address) {
    std::fprintf(stderr, "missing %s\n", name);
    std::exit(3);
  }
  return reinterpret_cast<F>(address);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // RTLD_NOW makes an unresolved function fail here rather than at its first call.
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  // All six names are looked up before the first word runs, so a library lacking one fails even if
  // the script never uses it.
  auto logFile = Symbol<decltype(&Kovalinder_log_File)>(library, "Kovalinder_log_File");
  auto logLevel = Symbol<decltype(&Kovalinder_log_Level)>(library, "Kovalinder_log_Level");
  auto logStr = Symbol<decltype(&Kovalinder_log_str)>(library, "Kovalinder_log_str");
  auto getFlags = Symbol<decltype(&DllgetPrivateFlag)>(library, "DllgetPrivateFlag");
  auto getInt = Symbol<decltype(&Kovalinder_get_Int)>(library, "Kovalinder_get_Int");
  auto version = Symbol<decltype(&Kovalinder_Version)>(library, "Kovalinder_Version");

  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    // Without a colon, npos + 1 wraps to 0 and arg is the whole word.
    const std::string arg = word.substr(word.find(':') + 1);
    if (word.rfind("logfile:", 0) == 0) {
      std::printf("logfile %d\n", static_cast<int>(logFile(arg.c_str())));
    } else if (word == "version") {
      std::printf("version %s\n", *version() != '\0' ? "given" : "empty");
    } else if (word == "init") {
      logStr(7, nullptr);  // runs the initialisation and writes nothing
    } else if (word == "flags") {
      std::printf("flags 0x%x\n", getFlags());
    } else if (word.rfind("getint:", 0) == 0) {
      int value = 0;
      const int status = getInt(nullptr, arg.c_str(), &value);
      std::printf("getint %d %d\n", status, value);
    } else if (word.rfind("level:", 0) == 0) {
      std::printf("level %d\n", static_cast<int>(logLevel(static_cast<unsigned>(std::atoi(arg.c_str())))));
    } else if (word.rfind("log:", 0) == 0) {
      // "log:3:a:b" leaves arg "3:a:b": the text is "a:b", and atoi stops at the colon and gives
      // 3.
      const std::string text = arg.substr(arg.find(':') + 1);
      logStr(static_cast<unsigned>(std::atoi(arg.c_str())), text.c_str());
    } else if (word.rfind("lines:", 0) == 0) {
      for (int n = 0, count = std::atoi(arg.c_str()); n < count; ++n) logStr(0, ("line " + std::to_string(n)).c_str());
    } else {
      std::fprintf(stderr, "unknown word %s\n", word.c_str());
      return 2;
    }
  }
  // The answers are written out before the teardown runs, so a failure there cannot lose them.
  std::fflush(stdout);
  return 0;  // the library's exit teardown closes the log
}
