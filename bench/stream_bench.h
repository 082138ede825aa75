// stream_bench: the whole stream, from the simulated bus through the shipped library
// to the application, against the speed goals. Every case runs in a process of its
// own (the program calls itself with --case), so that its peak memory, allocation
// count and simulated cameras are its own; the parent prints one table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace streambench {

// What one case prints back: the goal, the figure measured and whether it met the goal.
struct Outcome {
  std::string target;
  std::string measured;
  bool met = false;
};

struct Options {
  bool brief = false;  // each case once, shortly: for CI
};

struct Case {
  std::string name;
  Outcome (*run)(const Options&, const std::string& argument);
  std::string argument;
};

// Every case, in the order of the table.
std::vector<Case> AllCases();

// Allocations made in this process so far (malloc, calloc, realloc and the aligned
// forms; operator new goes through malloc).
uint64_t Allocations();
// Whether the program counts them: not under a sanitizer.
bool AllocationsCounted();
// Starts or ends a stretch in which every allocation is told apart by whether the
// simulator made it (slow: it takes the call stack).
void SortAllocations(bool on);
// The simulator's allocations in such stretches.
uint64_t SimulatorAllocations();

}  // namespace streambench
