// What the handle's operation bodies share: the pipeline object in use and the tests
// that many operations begin with.
#pragma once

#include <memory>
#include <mutex>

#include "base/status.h"
#include "pipeline/pl_base.h"

namespace kov::device {

// Runs `f` on the pipeline object in use (the 8-bit one when it exists, else the 16-bit
// one) under its parameter lock; kUnexpected when neither exists. The copy of the
// shared pointer keeps an object that a format switch replaces alive until `f` is done.
template <class F>
Status WithEngine(pipeline::PlBase& pl, F&& f) {
  if (auto e = pl.engine8) {
    std::lock_guard lock(e->paramLock);
    return f(*e);
  }
  if (auto e = pl.engine16) {
    std::lock_guard lock(e->paramLock);
    return f(*e);
  }
  return kUnexpected;
}

inline bool HasEngine(const pipeline::PlBase& pl) { return pl.engine8 || pl.engine16; }

}  // namespace kov::device
