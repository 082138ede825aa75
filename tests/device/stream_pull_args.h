// The start arguments of a pulled stream whose events go to a log, for the stream tests.
#pragma once

#include "device/stream.h"
#include "stream_fake_host.h"

namespace kov::device::testing {

inline StartArgs PullArgs(EventLog& log) {
  StartArgs args;
  args.event = &EventLog::Plain;
  args.eventCtx = &log;
  return args;
}

}  // namespace kov::device::testing
