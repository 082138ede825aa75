// The frame that every export shares: initialise, write the call line, test the
// handle, make one call, and let no exception reach the C caller.
//
//     KovalinderStatus Kovalinder_put_Foo(KovalinderHandle h, int v) {
//       return api::Export([&] {
//         KOV_LOG(Debug, "%s: %p, %d", "Api_put_Foo", h, v);
//         return api::OnHandle(h, [&](ICam& cam) { return cam.put_Foo(v); });
//       });
//     }
#pragma once

#include <new>
#include <type_traits>

#include "api/init.h"
#include "base/log.h"
#include "base/status.h"
#include "device/icam.h"
#include "device/stream.h"

namespace kov::api {

// What an export answers when its body throws: a status, a null pointer or a zero.
template <class R>
R FailureResult(Status status) noexcept {
  if constexpr (std::is_same_v<R, Status>)
    return status;
  else if constexpr (std::is_void_v<R>)
    return;
  else
    return R{};
}

// Runs an export body without the once-initialisation. A failed allocation answers
// 0x8007000E (null for pointer results); any other exception 0x80004005.
template <class Body>
auto Guarded(Body&& body) noexcept -> decltype(body()) {
  using R = decltype(body());
  try {
    return body();
  } catch (const std::bad_alloc&) {
    KOV_LOG(Error, "%s", "oom");
    return FailureResult<R>(kOutOfMemory);
  } catch (...) {
    KOV_LOG(Error, "%s: unexpected exception", "Api");
    return FailureResult<R>(kFail);
  }
}

// Runs an export body after the once-initialisation.
template <class Body>
auto Export(Body&& body) noexcept -> decltype(body()) {
  EnsureInitialised();
  return Guarded(std::forward<Body>(body));
}

// One call on the handle; a null handle answers 0x80070057. The call holds the
// handle's close guard: once a close has begun it answers 0x8000FFFF, a close waits
// for it, and a close from a callback it runs leaves the destruction to its return.
template <class Call>
Status OnHandle(KovalinderHandle h, Call&& call) {
  if (!h) return kInvalidArg;
  ICam& cam = *AsCam(h);
  device::Stream* stream = cam.callStream();
  if (stream == nullptr) return call(cam);
  return stream->guarded([&]() -> Status { return call(cam); });
}

}  // namespace kov::api
