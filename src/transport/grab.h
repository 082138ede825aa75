// The state of one frame read. It lives for one call of UsbGrabFrame; every field
// is guarded by the transport's grab mutex, since libusb completes the transfers on
// whichever thread handles events (the grab thread, or any thread inside a
// synchronous request).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "transport/cusb.h"

namespace kov::transport {

struct GrabSlot {
  GrabContext* context = nullptr;
  unsigned transfer = 0;
  uint32_t block = 0;  // the block number given at submission
};

struct GrabContext {
  CUsb* usb = nullptr;
  uint8_t* frame = nullptr;
  uint32_t read = 0;  // blocks accepted, and so the next block expected
  uint32_t blockCount = 0;
  uint32_t frameSize = 0;
  uint32_t blockSize = 0;
  uint32_t lastBytes = 0;
  std::array<int32_t, kMaxTransfers> lengths{};
  const std::atomic<bool>* running = nullptr;
  int32_t state = 1;  // 1 reading; 0 no frame; -2 device gone; -3 no-packet time-out
  bool done = false;
  bool needReset = false;
  std::array<bool, kMaxTransfers> inFlight{};
  std::array<GrabSlot, kMaxTransfers> slot{};
  uint32_t next = 0;
  uint32_t timeout = 0;  // per transfer, ms; 0 = none
  int32_t retries = 0;
  int32_t retryLimit = 0;
  uint32_t transferLength = 0;

  bool isRunning() const { return running == nullptr || running->load(std::memory_order_relaxed); }
  unsigned inFlightCount() const;
};

// Normal mode: q = frameSize / blockSize blocks and one more, the last one of the
// remainder (empty when the frame is a whole number of blocks). The 2630 bridge
// sends a remainder that is no multiple of 16384 as a full block and a short one.
void CalcBlocks(GrabContext& context, bool is2630);

}  // namespace kov::transport
