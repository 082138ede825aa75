// Runs a step of a test in a new process of the same test program, for what must hold
// across processes (state kept in files, a fresh library).
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <string_view>
#include <vector>

namespace kov::testing {

// The path of this program; empty when it cannot be read.
inline std::string SelfPath() {
  char path[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Runs this program with only the test `test` (Suite.Name). The child has this
// process's environment without the variables that begin with one of `dropped`, and
// with the `added` ones ("NAME=value"). Answers the child's exit code (0 when every
// check of the test held), or -1 when it did not start or did not exit.
inline int RunTestInChild(const std::string& test, const std::vector<std::string>& added,
                          const std::vector<std::string_view>& dropped) {
  std::string self = SelfPath();
  if (self.empty()) return -1;
  std::vector<std::string> env = added;
  for (char** e = environ; *e; ++e) {
    const std::string_view variable = *e;
    bool drop = false;
    for (std::string_view prefix : dropped) drop = drop || variable.starts_with(prefix);
    if (!drop) env.emplace_back(variable);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=" + test;
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kov::testing
