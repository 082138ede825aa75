// The shape of the exports that forward to a handle: the once-initialisation, the
// call line (written before any argument is looked at), the null-handle test and one
// call. Each such export is one line:
//
//     return KOV_FORWARD(h, get_Hue, hue);
//     return KOV_FORWARD_LOGGED("%s: %p, %d", "Api_put_Hue", h, put_Hue, hue);
#pragma once

#include <cstring>
#include <type_traits>

#include "api/export_frame.h"
#include "api/printable.h"

namespace kov::api {

// What a call line prints for an argument: texts as themselves ("(null)" for null),
// other pointers, function pointers among them, as addresses.
inline const char* LogValue(const char* text) { return Printable(text); }
inline const char* LogValue(char* text) { return Printable(text); }
template <class T>
auto LogValue(T value) {
  if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>)
    return reinterpret_cast<const void*>(value);
  else if constexpr (std::is_pointer_v<T>)
    return static_cast<const void*>(value);
  else
    return value;
}

// The export frame around one call on the handle.
template <class Call>
Status Forward(KovalinderHandle h, Call&& call) {
  return Export([&] { return OnHandle(h, call); });
}

// The same after the call line.
template <class Line, class Call>
Status ForwardLogged(Line&& line, KovalinderHandle h, Call&& call) {
  return Export([&] {
    line();
    return OnHandle(h, call);
  });
}

// One call on an interface that the handle is asked for by its id: a null handle
// answers 0x80070057, a handle without the interface 0x80004001.
template <class I, class Call>
Status ForwardTo(KovalinderHandle h, const InterfaceId& id, Call&& call) {
  return Export([&]() -> Status {
    return OnHandle(h, [&](ICam& cam) -> Status {
      I* target = QueryAs<I>(cam, id);
      return target != nullptr ? call(*target) : kNotImplemented;
    });
  });
}

// Pulls a frame with a record of its own and copies its leading bytes out: the
// frame information forms copy `bytes` into `out`, the oldest forms the width and
// height. Nothing is copied on failure. Without an output the operation gets no
// record.
struct PullOut {
  void* info = nullptr;
  size_t bytes = 0;
  unsigned* width = nullptr;
  unsigned* height = nullptr;
};

template <class Op>
Status PullInto(Op&& op, const PullOut& out) {
  FrameInfo record{};
  const bool wanted = out.info != nullptr || out.width != nullptr || out.height != nullptr;
  const Status status = op(wanted ? &record : nullptr);
  if (Failed(status)) return status;
  if (out.info != nullptr) std::memcpy(out.info, &record, out.bytes);
  if (out.width != nullptr) *out.width = record.width;
  if (out.height != nullptr) *out.height = record.height;
  return status;
}

}  // namespace kov::api

// An export that makes one call on the handle and writes no call line.
#define KOV_FORWARD(h, op, ...) ::kov::api::Forward(h, [&](::kov::ICam& cam) { return cam.op(__VA_ARGS__); })

// The call line of an export: its tag, the handle, then the arguments.
#define KOV_CALL_LINE(format, tag, h, ...)                                                 \
  [&] {                                                                                    \
    [&](auto... values) {                                                                  \
      KOV_LOG(Debug, format, tag, static_cast<void*>(h), ::kov::api::LogValue(values)...); \
    }(__VA_ARGS__);                                                                        \
  }

// An export that writes its call line, then makes one call on the handle with the
// same arguments.
#define KOV_FORWARD_LOGGED(format, tag, h, op, ...)                                      \
  ::kov::api::ForwardLogged(KOV_CALL_LINE(format, tag, h __VA_OPT__(, ) __VA_ARGS__), h, \
                            [&](::kov::ICam& cam) { return cam.op(__VA_ARGS__); })
