// The once-initialisation that every export but a few runs first, and the teardown
// at process exit.
#pragma once

namespace kov::api {

// Runs the initialisation exactly once; concurrent first callers wait for it.
void EnsureInitialised() noexcept;

}  // namespace kov::api
