// The frame memory of the V4 bridge boards, which buffer whole frames before the
// transfer: its slot layout and the registers that carry it.
#pragma once

#include <array>
#include <cstdint>

#include "transport/cusb.h"

namespace kov::models {

// The frames the memory may hold before the host reads; 0 keeps none (real time).
inline constexpr uint16_t kFrameMemoryFrames = 0xB600;

// As many slots of a frame with its margin as the memory holds, less one.
struct FrameMemory {
  uint32_t frames = 0;  // the slots the bridge may fill before the host reads
  // Buffered frames (0 in real time), slot bytes (low word with bits 0-2 clear, high
  // word) and the ring's bytes (low and high word), in that order.
  std::array<transport::RegPair, 5> writes{};
};

// `ringOfKept`: the ring's bytes count the 16-bit frame count that the board keeps,
// not the whole quotient (the two differ only when more than 65,535 slots fit).
inline FrameMemory LayFrameMemory(uint32_t frameBytes, bool realtime, bool ringOfKept = false) {
  constexpr uint32_t kMemoryBytes = 512000000;
  constexpr uint32_t kSlotExtra = 4096;  // bytes of every slot beyond the frame
  const uint32_t slot = frameBytes + kSlotExtra;
  const uint32_t fit = kMemoryBytes / slot;
  const uint32_t frames = fit > 0 ? fit - 1 : 0;
  const uint32_t ring = slot * (ringOfKept ? frames & 0xFFFF : frames);
  auto word = [](uint32_t v) { return static_cast<uint16_t>(v); };
  return {frames,
          {{{kFrameMemoryFrames, word(realtime ? 0 : frames)},
            {0xB800, word(slot & 0xFFF8)},
            {0xBA00, word(slot >> 16)},
            {0xBC00, word(ring)},
            {0xBE00, word(ring >> 16)}}}};
}

// Real time (bit 0 of `flag`) keeps no frames in the memory; else it holds the
// `frames` that fit the window. Under the caller's hold of the request mutex.
inline Status SetFrameMemoryRealtime(transport::CUsb& usb, uint8_t flag, uint16_t frames) {
  return usb.FpgaWrite(kFrameMemoryFrames, (flag & 1) != 0 ? 0 : frames);
}

}  // namespace kov::models
