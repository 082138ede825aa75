// The stand-ins really stand in: each listed function resolves into the simulator
// ahead of the real library, and the shipped library calls no libusb or hidapi
// function that the simulator lacks.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <kovsim/standins.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

namespace {

// Checks the simulator's function lists from both sides: every listed name must resolve into the
// simulator's library, and every libusb or hidapi symbol the built library imports must be listed.
#define KOVSIM_NAME(name) #name,
const std::set<std::string> kListed = {KOVSIM_LIBUSB_FUNCTIONS(KOVSIM_NAME) KOVSIM_HIDAPI_FUNCTIONS(KOVSIM_NAME)};
#undef KOVSIM_NAME

TEST(SimStandins, EveryListedFunctionResolvesIntoTheSimulator) {
  for (const std::string& name : kListed) {
    // RTLD_DEFAULT follows the normal search order, so this finds the definition that a caller
    // would get.
    void* address = dlsym(RTLD_DEFAULT, name.c_str());
    ASSERT_NE(address, nullptr) << name;
    Dl_info info{};
    ASSERT_NE(dladdr(address, &info), 0) << name;
    EXPECT_NE(std::string(info.dli_fname).find("libkovalinder-sim"), std::string::npos)
        << name << " comes from " << info.dli_fname;
  }
}

TEST(SimStandins, TheLibraryCallsOnlyListedFunctions) {
  char self[PATH_MAX] = {};
  // readlink adds no terminator; the spare last byte stays zero.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const auto library = std::filesystem::path(self).parent_path().parent_path() / "lib" / "libkovalinder.so";
  if (!std::filesystem::exists(library)) GTEST_SKIP() << library << " is not built";
  const std::string command = "nm -D --undefined-only '" + library.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[512];
  std::set<std::string> unlisted;
  while (fgets(line, sizeof line, pipe)) {
    std::string symbol(line);
    // Keeps the text after the last space, then cuts a version suffix or the newline: "U
    // libusb_init" becomes "libusb_init".
    symbol = symbol.substr(symbol.find_last_of(' ') + 1);
    symbol = symbol.substr(0, symbol.find_first_of("@\n"));
    if ((symbol.rfind("libusb_", 0) == 0 || symbol.rfind("hid_", 0) == 0) && !kListed.count(symbol))
      unlisted.insert(symbol);
  }
  // If nm failed, it might list nothing and leave unlisted empty, so its exit status counts too.
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_TRUE(unlisted.empty()) << "called but not simulated: " << *unlisted.begin();
}

}  // namespace
