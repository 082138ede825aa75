// The streaming exports: close, start in pull and push mode, stop, pause, stills,
// triggers, and the pulling and lending of frames.
#include <optional>

#include "api/exports_forward.h"
#include "device/stream.h"

using namespace kov;

namespace {

static_assert(sizeof(KovalinderLentFrame) == sizeof(device::LentFrame));
static_assert(sizeof(KovalinderFrameInfoV4) <= sizeof(FrameInfo));

// The public callback forms differ from the handle's only in how they name the
// frame information they receive.
DataCallbackV2 AsV2(KovalinderDataCallbackV2 fn) { return reinterpret_cast<DataCallbackV2>(fn); }
DataCallbackV4 AsV4(KovalinderDataCallbackV4 fn) { return reinterpret_cast<DataCallbackV4>(fn); }

// Pull mode keeps the pipeline thread running even without an event callback.
void NoEvent(unsigned, void*) {}

Status StartPull(KovalinderHandle h, KovalinderEventCallback callback, void* ctx) {
  return api::ForwardLogged(
      KOV_CALL_LINE("%s: %p, %p, %p", "Api_StartPullModeWithCallback", h, callback, ctx), h, [&](ICam& cam) {
        return cam.start(nullptr, nullptr, nullptr, nullptr, callback ? callback : &NoEvent, nullptr, ctx);
      });
}

// A push start: a null data callback is refused.
template <class Line, class Callback>
Status StartPush(Line&& line, KovalinderHandle h, Callback callback, DataCallback first, DataCallbackV2 second,
                 DataCallbackV4 fourth, void* ctx, EventCallback event, void* eventCtx) {
  return api::ForwardLogged(line, h, [&](ICam& cam) {
    return callback ? cam.start(first, second, fourth, ctx, event, nullptr, eventCtx) : kInvalidArg;
  });
}

// The pulls: a video frame or a still, the frame information or the size out.
template <class Line>
Status Pull(Line&& line, KovalinderHandle h, unsigned wait, bool still, void* image, int bits, int rowPitch,
            const api::PullOut& out) {
  return api::ForwardLogged(line, h, [&](ICam& cam) {
    return api::PullInto(
        [&](FrameInfo* record) {
          return still ? cam.pull_stillimage(wait, image, bits, rowPitch, record)
                       : cam.pull_image(wait, image, bits, rowPitch, record);
        },
        out);
  });
}

api::PullOut Info(void* info, size_t bytes) { return {.info = info, .bytes = bytes}; }
api::PullOut Size(unsigned* width, unsigned* height) { return {.width = width, .height = height}; }

// The pulls of the V3 and V4 records, which differ only in the record's size: with no
// `wait` a pull, whose call line shows none, else a wait.
template <class Record>
Status WaitRecord(const char* tag, KovalinderHandle h, std::optional<unsigned> wait, void* image, int still, int bits,
                  int rowPitch, Record* info) {
  const api::PullOut out = Info(info, sizeof *info);
  if (!wait)
    return Pull(KOV_CALL_LINE("%s: %p, %p, %d, %d, %d, %p", tag, h, image, still, bits, rowPitch, info), h, 0,
                still != 0, image, bits, rowPitch, out);
  return Pull(KOV_CALL_LINE("%s: %p, %u, %p, %d, %d, %d, %p", tag, h, *wait, image, still, bits, rowPitch, info), h,
              *wait, still != 0, image, bits, rowPitch, out);
}

template <class Line>
Status TriggerSync(Line&& line, KovalinderHandle h, unsigned wait, void* image, int bits, int rowPitch, void* info,
                   size_t bytes) {
  return api::ForwardLogged(line, h, [&](ICam& cam) {
    return api::PullInto([&](FrameInfo* record) { return cam.trigger_sync(wait, image, bits, rowPitch, record); },
                         Info(info, bytes));
  });
}

template <class Line>
Status Lend(Line&& line, KovalinderHandle h, unsigned wait, int still, KovalinderLentFrame* frame) {
  return api::ForwardLogged(line, h, [&](ICam& cam) {
    if (frame == nullptr) return kInvalidArg;
    return cam.pull_ImagePtr(wait, reinterpret_cast<device::LentFrame*>(frame), still != 0);
  });
}

}  // namespace

extern "C" {

KOVALINDER_API void Kovalinder_Close(KovalinderHandle h) {
  api::Export([&] {
    KOV_LOG(Debug, "%s: %p", "Api_Close", static_cast<void*>(h));
    if (h) AsCam(h)->close();
  });
}

KOVALINDER_API const KovalinderModel* Kovalinder_query_Model(KovalinderHandle h) {
  return api::Export([&]() -> const KovalinderModel* { return h ? AsCam(h)->query_Model() : nullptr; });
}

// ---- Start and stop ----

KOVALINDER_API KovalinderStatus Kovalinder_StartPullModeWithCallback(KovalinderHandle h,
                                                                     KovalinderEventCallback callback, void* ctx) {
  return StartPull(h, callback, ctx);
}

KOVALINDER_API KovalinderStatus DllStartPullModeWithCallback(KovalinderHandle h, KovalinderEventCallback callback,
                                                             void* ctx) {
  return StartPull(h, callback, ctx);
}

KOVALINDER_API KovalinderStatus DllStartPullModeWithCallbackExt(KovalinderHandle h, KovalinderEventCallbackExt callback,
                                                                void* ctx) {
  return api::ForwardLogged(
      KOV_CALL_LINE("%s: %p, %p, %p", "DllStartPullModeWithCallbackExt", h, callback, ctx), h, [&](ICam& cam) {
        return callback ? cam.start(nullptr, nullptr, nullptr, nullptr, nullptr, callback, ctx) : kInvalidArg;
      });
}

KOVALINDER_API KovalinderStatus Kovalinder_StartPushMode(KovalinderHandle h, KovalinderDataCallback callback,
                                                         void* ctx) {
  return StartPush(KOV_CALL_LINE("%s: %p, %p, %p", "Api_StartPushMode", h, callback, ctx), h, callback, callback,
                   nullptr, nullptr, ctx, nullptr, nullptr);
}

KOVALINDER_API KovalinderStatus Kovalinder_StartPushModeV2(KovalinderHandle h, KovalinderDataCallbackV2 callback,
                                                           void* ctx) {
  return StartPush(KOV_CALL_LINE("%s: %p, %p, %p", "Api_StartPushModeV2", h, callback, ctx), h, callback, nullptr,
                   AsV2(callback), nullptr, ctx, nullptr, nullptr);
}

KOVALINDER_API KovalinderStatus Kovalinder_StartPushModeV3(KovalinderHandle h, KovalinderDataCallbackV2 callback,
                                                           void* ctx, KovalinderEventCallback event, void* eventCtx) {
  return StartPush(KOV_CALL_LINE("%s: %p, %p, %p, %p, %p", "Api_StartPushModeV3", h, callback, ctx, event, eventCtx), h,
                   callback, nullptr, AsV2(callback), nullptr, ctx, event, eventCtx);
}

KOVALINDER_API KovalinderStatus Kovalinder_StartPushModeV4(KovalinderHandle h, KovalinderDataCallbackV4 callback,
                                                           void* ctx, KovalinderEventCallback event, void* eventCtx) {
  return StartPush(KOV_CALL_LINE("%s: %p, %p, %p, %p, %p", "Api_StartPushModeV4", h, callback, ctx, event, eventCtx), h,
                   callback, nullptr, nullptr, AsV4(callback), ctx, event, eventCtx);
}

// Stopping always succeeds for the application, also once a close, which stops the
// stream itself, has refused it.
KOVALINDER_API KovalinderStatus Kovalinder_Stop(KovalinderHandle h) {
  const Status status = api::ForwardLogged(KOV_CALL_LINE("%s: %p", "Api_Stop", h), h, [&](ICam& cam) {
    cam.stop(false);
    return kOk;
  });
  return status == kUnexpected ? kOk : status;
}

KOVALINDER_API KovalinderStatus Kovalinder_Pause(KovalinderHandle h, int pause) {
  return api::ForwardLogged(KOV_CALL_LINE("%s: %p, %d", "Api_Pause", h, pause), h,
                            [&](ICam& cam) { return cam.pause(pause != 0); });
}

// ---- Stills and triggers ----

KOVALINDER_API KovalinderStatus Kovalinder_Snap(KovalinderHandle h, unsigned resolution) {
  return api::ForwardLogged(KOV_CALL_LINE("%s: %p, %u", "Api_Snap", h, resolution), h,
                            [&](ICam& cam) { return cam.snap(resolution, 1, 0, 255, nullptr); });
}

KOVALINDER_API KovalinderStatus Kovalinder_SnapN(KovalinderHandle h, unsigned resolution, unsigned count) {
  return api::ForwardLogged(KOV_CALL_LINE("%s: %p, %u, %u", "Api_SnapN", h, resolution, count), h,
                            [&](ICam& cam) { return cam.snap(resolution, count, 0, 255, nullptr); });
}

KOVALINDER_API KovalinderStatus Kovalinder_SnapR(KovalinderHandle h, unsigned resolution, unsigned count) {
  return api::ForwardLogged(KOV_CALL_LINE("%s: %p, %u, %u", "Api_SnapR", h, resolution, count), h,
                            [&](ICam& cam) { return cam.snap(resolution, count, 1, 255, nullptr); });
}

KOVALINDER_API KovalinderStatus Kovalinder_SnapV2(KovalinderHandle h, unsigned resolution, unsigned count, int rgb,
                                                  void* extra) {
  return api::ForwardLogged(KOV_CALL_LINE("%s: %p, %u, %u, %d, %p", "Api_SnapV2", h, resolution, count, rgb, extra), h,
                            [&](ICam& cam) {
                              if (static_cast<unsigned>(rgb) >= 6) {
                                KOV_LOG(Debug, "%s: invalidarg, rgb = %d", "Api_SnapV2", rgb);
                                return kInvalidArg;
                              }
                              return cam.snap(resolution, count, 0, static_cast<uint8_t>(rgb), extra);
                            });
}

KOVALINDER_API KovalinderStatus Kovalinder_Trigger(KovalinderHandle h, unsigned short count) {
  return KOV_FORWARD_LOGGED("%s: %p, %hu", "Api_Trigger", h, trigger, count);
}

KOVALINDER_API KovalinderStatus Kovalinder_TriggerSync(KovalinderHandle h, unsigned wait, void* image, int bits,
                                                       int rowPitch, KovalinderFrameInfoV3* info) {
  return TriggerSync(
      KOV_CALL_LINE("%s: %p, %u, %p, %d, %d, %p", "Api_TriggerSync", h, wait, image, bits, rowPitch, info), h, wait,
      image, bits, rowPitch, info, sizeof *info);
}

KOVALINDER_API KovalinderStatus Kovalinder_TriggerSyncV4(KovalinderHandle h, unsigned wait, void* image, int bits,
                                                         int rowPitch, KovalinderFrameInfoV4* info) {
  return TriggerSync(
      KOV_CALL_LINE("%s: %p, %u, %p, %d, %d, %p", "Api_TriggerSyncV4", h, wait, image, bits, rowPitch, info), h, wait,
      image, bits, rowPitch, info, sizeof *info);
}

KOVALINDER_API KovalinderStatus Kovalinder_Flush(KovalinderHandle h) {
  return KOV_FORWARD_LOGGED("%s: %p", "Api_Flush", h, Flush);
}

// ---- Pulling ----

KOVALINDER_API KovalinderStatus Kovalinder_PullImage(KovalinderHandle h, void* image, int bits, unsigned* width,
                                                     unsigned* height) {
  return Pull(KOV_CALL_LINE("%s: %p, %p, %d, %p, %p", "Api_PullImage", h, image, bits, width, height), h, 0, false,
              image, bits, 0, Size(width, height));
}

KOVALINDER_API KovalinderStatus Kovalinder_PullStillImage(KovalinderHandle h, void* image, int bits, unsigned* width,
                                                          unsigned* height) {
  return Pull(KOV_CALL_LINE("%s: %p, %p, %d, %p, %p", "Api_PullStillImage", h, image, bits, width, height), h, 0, true,
              image, bits, 0, Size(width, height));
}

KOVALINDER_API KovalinderStatus Kovalinder_PullImageWithRowPitch(KovalinderHandle h, void* image, int bits,
                                                                 int rowPitch, unsigned* width, unsigned* height) {
  return Pull(
      KOV_CALL_LINE("%s: %p, %p, %d, %d, %p, %p", "Api_PullImageWithRowPitch", h, image, bits, rowPitch, width, height),
      h, 0, false, image, bits, rowPitch, Size(width, height));
}

KOVALINDER_API KovalinderStatus Kovalinder_PullStillImageWithRowPitch(KovalinderHandle h, void* image, int bits,
                                                                      int rowPitch, unsigned* width, unsigned* height) {
  return Pull(KOV_CALL_LINE("%s: %p, %p, %d, %d, %p, %p", "Api_PullStillImageWithRowPitch", h, image, bits, rowPitch,
                            width, height),
              h, 0, true, image, bits, rowPitch, Size(width, height));
}

KOVALINDER_API KovalinderStatus Kovalinder_PullImageV2(KovalinderHandle h, void* image, int bits,
                                                       KovalinderFrameInfoV2* info) {
  return Pull(KOV_CALL_LINE("%s: %p, %p, %d, %p", "Api_PullImageV2", h, image, bits, info), h, 0, false, image, bits, 0,
              Info(info, sizeof *info));
}

KOVALINDER_API KovalinderStatus Kovalinder_PullStillImageV2(KovalinderHandle h, void* image, int bits,
                                                            KovalinderFrameInfoV2* info) {
  return Pull(KOV_CALL_LINE("%s: %p, %p, %d, %p", "Api_PullStillImageV2", h, image, bits, info), h, 0, true, image,
              bits, 0, Info(info, sizeof *info));
}

KOVALINDER_API KovalinderStatus Kovalinder_PullImageWithRowPitchV2(KovalinderHandle h, void* image, int bits,
                                                                   int rowPitch, KovalinderFrameInfoV2* info) {
  return Pull(KOV_CALL_LINE("%s: %p, %p, %d, %d, %p", "Api_PullImageWithRowPitchV2", h, image, bits, rowPitch, info), h,
              0, false, image, bits, rowPitch, Info(info, sizeof *info));
}

KOVALINDER_API KovalinderStatus DllPullImageWithRowPitchV2(KovalinderHandle h, void* image, int bits, int rowPitch,
                                                           KovalinderFrameInfoV2* info) {
  return Kovalinder_PullImageWithRowPitchV2(h, image, bits, rowPitch, info);
}

KOVALINDER_API KovalinderStatus Kovalinder_PullStillImageWithRowPitchV2(KovalinderHandle h, void* image, int bits,
                                                                        int rowPitch, KovalinderFrameInfoV2* info) {
  return Pull(
      KOV_CALL_LINE("%s: %p, %p, %d, %d, %p", "Api_PullStillImageWithRowPitchV2", h, image, bits, rowPitch, info), h, 0,
      true, image, bits, rowPitch, Info(info, sizeof *info));
}

KOVALINDER_API KovalinderStatus Kovalinder_PullImageV3(KovalinderHandle h, void* image, int still, int bits,
                                                       int rowPitch, KovalinderFrameInfoV3* info) {
  return WaitRecord("Api_PullImageV3", h, std::nullopt, image, still, bits, rowPitch, info);
}

KOVALINDER_API KovalinderStatus DllPullImageV3(KovalinderHandle h, void* image, int still, int bits, int rowPitch,
                                               KovalinderFrameInfoV3* info) {
  return Kovalinder_PullImageV3(h, image, still, bits, rowPitch, info);
}

KOVALINDER_API KovalinderStatus Kovalinder_WaitImageV3(KovalinderHandle h, unsigned wait, void* image, int still,
                                                       int bits, int rowPitch, KovalinderFrameInfoV3* info) {
  return WaitRecord("Api_WaitImageV3", h, wait, image, still, bits, rowPitch, info);
}

KOVALINDER_API KovalinderStatus Kovalinder_PullImageV4(KovalinderHandle h, void* image, int still, int bits,
                                                       int rowPitch, KovalinderFrameInfoV4* info) {
  return WaitRecord("Api_PullImageV4", h, std::nullopt, image, still, bits, rowPitch, info);
}

KOVALINDER_API KovalinderStatus DllPullImageV4(KovalinderHandle h, void* image, int still, int bits, int rowPitch,
                                               KovalinderFrameInfoV4* info) {
  return Kovalinder_PullImageV4(h, image, still, bits, rowPitch, info);
}

KOVALINDER_API KovalinderStatus Kovalinder_WaitImageV4(KovalinderHandle h, unsigned wait, void* image, int still,
                                                       int bits, int rowPitch, KovalinderFrameInfoV4* info) {
  return WaitRecord("Api_WaitImageV4", h, wait, image, still, bits, rowPitch, info);
}

// The caller's own record goes to the operation whole.
KOVALINDER_API KovalinderStatus DllPullImageExt(KovalinderHandle h, void* image, int still, int bits, int rowPitch,
                                                void* record) {
  return api::ForwardLogged(
      KOV_CALL_LINE("%s: %p, %p, %d, %d, %d, %p", "DllPullImageExt", h, image, still, bits, rowPitch, record), h,
      [&](ICam& cam) {
        if (image == nullptr && record == nullptr) return kInvalidArg;
        auto* info = static_cast<FrameInfo*>(record);
        return still ? cam.pull_stillimage(0, image, bits, rowPitch, info)
                     : cam.pull_image(0, image, bits, rowPitch, info);
      });
}

KOVALINDER_API KovalinderStatus Kovalinder_PullImagePtr(KovalinderHandle h, int still, KovalinderLentFrame* frame) {
  return Lend(KOV_CALL_LINE("%s: %p, %d, %p", "Api_PullImagePtr", h, still, frame), h, 0, still, frame);
}

KOVALINDER_API KovalinderStatus DllPullImagePtr(KovalinderHandle h, int still, KovalinderLentFrame* frame) {
  return Kovalinder_PullImagePtr(h, still, frame);
}

KOVALINDER_API KovalinderStatus Kovalinder_WaitImagePtr(KovalinderHandle h, unsigned wait, int still,
                                                        KovalinderLentFrame* frame) {
  return Lend(KOV_CALL_LINE("%s: %p, %u, %d, %p", "Api_WaitImagePtr", h, wait, still, frame), h, wait, still, frame);
}

KOVALINDER_API KovalinderStatus Kovalinder_PushImagePtr(KovalinderHandle h, unsigned id) {
  return KOV_FORWARD_LOGGED("%s: %p, %u", "Api_PushImagePtr", h, push_ImagePtr, id);
}

}  // extern "C"
