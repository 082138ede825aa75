// What the streaming engine asks of the handle that owns it. The stream keeps the
// threads, pools, queues and events; everything that knows the device, the pipeline
// front or the model goes through this interface, so that the engine can be run over
// a fake camera. The handle implements it.
//
// Threads: the grab operations run on the grab thread, the processing and still
// operations on the pipeline thread, the event-pipe read on the device event thread,
// the rest on the application thread that starts, stops or restarts the stream.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/frame_info.h"
#include "base/status.h"
#include "pipeline/frame_buffers.h"

namespace kov::device {

inline constexpr uint8_t kRawOutput = 0xFF;  // output mode of raw data

// The shape of the stream, asked for at every start and restart. Sizes are in bytes
// and cover what is written into each buffer at this shape.
struct StreamSetup {
  bool grabThread = true;           // every USB model reads frames on a grab thread
  bool eventThread = false;         // the model reports device events and the switch is on
  bool focusEvents = false;         // every event packet only checks the focus position
  bool lens = false;                // an autofocus engine takes lens packets of the event pipe
  bool lensInEvents = false;        // the transport posts lens data as events 3 and 4 with data
  bool deviceTakesBuffers = false;  // the transport holds the free fronts and fills them itself
  bool deviceInterrupt = false;     // a hold of the frame flow goes to the transport
  bool emulatedTrigger = false;     // trigger mode is served by letting frames through here
  bool frameMemory = false;         // the camera keeps frames in its own memory (flush asks it)
  bool rawMode = false;             // frames are delivered as the camera sent them
  bool rawPipeline = false;         // raw mode still runs the pipeline on each frame
  uint8_t triggerMode = 0;          // 0 video, 1 software, 2 external
  bool triggerSyncAllowed = false;  // software trigger, or external with mix or source 5
  bool realTime = false;            // keep only the newest frame (the RealTime setting, video mode)
  uint8_t resolution = 0;           // current preview resolution
  uint8_t stillCount = 0;           // still resolutions of the model (0: none)
  bool stillSwitch = false;         // the unit switches the camera to a still resolution for a capture
  uint8_t stillResolution = 0;      // current still resolution
  uint8_t pixelFormat = 0;
  uint8_t outputMode = 0;                // 0..5, already narrowed for 8-bit formats
  bool streamProcessing = true;          // the flag a snap request must match to be served from the stream
  bool rawSnapProcessing = true;         // that flag of a raw snap (false on in-camera ISP with an offset)
  uint32_t width = 0, height = 0;        // the delivered frame before rotation
  uint32_t frontNeed = 0;                // fronts the device keeps for itself
  size_t frontBytes = 0;                 // the unit's largest transfer at this shape
  size_t backBytes = 0, backBytes2 = 0;  // pull outputs, room for both orientations
  size_t pushBytes = 0;                  // the push output, room for both orientations
  size_t stillBytes = 0, stillBytes2 = 0, stillFrontBytes = 0;  // largest still the model can make
  uint32_t noFrameTimeoutMs = 0;  // 0 off; already worked out from the setting and the exposure
  uint8_t binX = 1, binY = 1;     // the device's hardware binning, as logged
};

// One frame read.
struct GrabResult {
  int result = 0;    // 1 a frame, >1 a frame without grab-side work, 0 none, -3 unreadable, <0 error
  size_t bytes = 0;  // bytes the transfer needed, image and trailer
};

// What a processed or raw frame became, as it is delivered.
struct FrameOut {
  uint32_t width = 0, height = 0;  // before the rotation swap
  uint16_t bits = 0;               // bits per pixel of the delivered data
  uint32_t fourcc = 0;             // raw data only
  uint32_t imageBytes = 0;
  bool rotated90 = false;   // the pipeline turned the image by 90 or 270 degrees
  bool keepSource = false;  // the pipeline's workers still read the front: a pulled image holds it
};

// A still request as the pipeline thread serves it.
struct StillRequest {
  uint64_t tag = 0;
  uint32_t frames = 0;
  uint8_t resolution = 0;
  bool raw = false;
  uint8_t outputMode = 0;
};

class StreamHost {
 public:
  virtual ~StreamHost() = default;

  // ---- Start and stop (application thread) ----
  // The camera's start sequence: open, sensor start, pipeline step 2, region, pre-start
  // and the device start request. Negative: the start fails with it.
  virtual Status startCamera() = 0;
  // A region changed while stopped, or in a restart, is written before the threads
  // start; a failure leaves it to be written again.
  virtual Status writePendingRegion() = 0;
  virtual StreamSetup describeStream() = 0;
  // Clears the halt of the bulk pipe before the grab thread starts.
  virtual void resetPipe() = 0;
  // Before a stop (not a close) ends the threads: lets an autofocus engine park first.
  virtual void prepareStop() {}
  // Everything of stop after the threads have gone: settings, pipeline workers, the
  // model's stop requests and the device stop. `closing` saves the settings.
  virtual void stopCamera(bool closing) = 0;
  // Stop of a handle that is not streaming: saves the settings when closing.
  virtual void saveSettings() = 0;
  // A start or restart has its threads running; `startedCamera` is false for a restart.
  virtual void streamStarted(bool startedCamera) { (void)startedCamera; }
  // The transport's own counts for the stop statistics: direct retries, bad packets.
  virtual void transferCounts(uint32_t* directRetry, uint32_t* badPacket) { *directRetry = *badPacket = 0; }

  // ---- Grab thread ----
  // Prepares the front's frame information and reads one frame into it; gives up when
  // `running` turns false. A transfer larger than the front's capacity is an error.
  virtual GrabResult grabFrame(pipeline::FrontBuffer& front, const std::atomic<bool>* running) = 0;
  // Defect correction and one auto-exposure step on a frame that needs them.
  virtual void afterGrab(pipeline::FrontBuffer& front) = 0;
  // The grab and pipeline threads announce themselves as they begin (the priority level
  // is applied to them) and as they leave.
  virtual void applyThreadPriority() = 0;
  virtual void streamThreadEnds() {}

  // ---- A transport that fills the fronts itself (no grab thread) ----
  // Hands free fronts to the transport.
  virtual void giveBuffers(pipeline::FrontBuffer* const* fronts, size_t count) { (void)fronts, (void)count; }
  // Prepares the frame information of a front the transport asked for.
  virtual void prepareFront(pipeline::FrontBuffer& front) { (void)front; }
  // Holds (`enter`) or lets go of the transport's frame flow; answers 1 when done.
  virtual Status streamInterrupt(bool enter) {
    (void)enter;
    return kFalse;
  }

  // ---- Pipeline thread ----
  // Turns a front into `output` (null in raw mode): preparation, crop, binning and the
  // pipeline. `second` is the second output or null. Raw delivery only prepares the
  // data in the front. Answers false when the work was interrupted before it finished.
  virtual bool processFrame(pipeline::FrontBuffer& front, uint8_t* output, uint8_t* second, bool raw, bool snap,
                            FrameOut& out) = 0;
  // Raises or lowers the pipeline object's interrupt flag, so that frame work ends early.
  virtual void interruptPipeline(bool on) { (void)on; }
  // The raw callback: every frame before processing and every frame the limiter drops.
  virtual void rawCallback(pipeline::FrontBuffer& front) = 0;

  // ---- Still capture (pipeline thread) ----
  // The camera at the still's resolution (`enter`) or back at the stream's; a failed
  // request is answered.
  virtual Status switchStillResolution(uint8_t resolution, bool enter, bool raw) = 0;
  // Grabs one still into `front` (the still buffer's own front) and, unless raw, turns
  // it into `output`. 1 or more a still, 0 or less none, negative an error.
  virtual int grabStill(pipeline::FrontBuffer& front, uint8_t* output, uint8_t* second, const StillRequest& request,
                        const std::atomic<bool>* running, FrameOut& out) = 0;
  // The no-frame time-out in ms as it stands now (0 off), which the grab thread reads
  // while frames fail to come; by default the one worked out at the start.
  virtual uint32_t noFrameTimeoutMs(uint32_t atStart) { return atStart; }
  // Bytes the outputs of a still of this request need (both orientations); 0 keeps the
  // buffers made from StreamSetup's still sizes.
  virtual size_t stillOutputBytes(const StillRequest& request, size_t* second) {
    (void)request;
    *second = 0;
    return 0;
  }
  // After a still capture: the region is written again and, when asked, the device's
  // frame memory flushed.
  virtual void endStill(bool flushMemory) = 0;
  // A still the pipeline made itself (its raw frame in `front`) into `output` in the
  // given output mode; a null output (raw delivery) only prepares the front's data.
  // False when no still came of it.
  virtual bool processStill(pipeline::FrontBuffer& front, uint8_t* output, uint8_t* second, uint8_t outputMode,
                            FrameOut& out) {
    (void)front, (void)output, (void)second, (void)outputMode, (void)out;
    return false;
  }

  // ---- Control (application thread) ----
  virtual Status pauseDevice(bool paused) = 0;
  virtual Status flushDevice() = 0;  // drops the frames the camera holds in its own memory
  virtual Status triggerDevice(uint16_t frames) = 0;

  // ---- Device event thread ----
  // Completes the device opening and reads one packet of the event pipe into `packet`
  // (up to `length` bytes). Answers a failure, or the number of bytes received.
  virtual Status readEventPacket(uint8_t* packet, size_t length, const std::atomic<bool>* running) = 0;
  // Releases a pending event-pipe read before the event thread is joined.
  virtual void feedEventPipe() = 0;
  virtual uint16_t focusPosition() = 0;
  // Lens data for the autofocus engine (kind 3: the lens record, kind 4: a measurement);
  // answers false when the model has no autofocus engine.
  virtual bool lensData(const uint8_t* packet, size_t length) = 0;
};

}  // namespace kov::device
