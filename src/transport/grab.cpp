// Bulk frame reception: up to `transferCount` transfers in flight, every block's
// length checked, a resynchronisation at a block of the wrong length, and a halted
// pipe cleared afterwards.
#include "transport/grab.h"

#include <algorithm>
#include <cstring>

#include "base/clock.h"
#include "base/log.h"
#include "transport/usb_status.h"

namespace kov::transport {
namespace {

constexpr int kEventSliceMicros = 250000;
constexpr uint32_t k2630Unit = 16384;
constexpr uint32_t kResetPipeSleepMs = 10;

}  // namespace

unsigned GrabContext::inFlightCount() const {
  return static_cast<unsigned>(std::count(inFlight.begin(), inFlight.end(), true));
}

void CalcBlocks(GrabContext& c, bool is2630) {
  const uint32_t q = c.blockSize ? c.frameSize / c.blockSize : 0;
  const uint32_t r = c.frameSize - q * c.blockSize;
  c.blockCount = q + 1;
  c.lastBytes = r;
  if (!is2630) return;
  if (r == 0) {
    KOV_LOG(Verbose, "%s: a, blocknum = %u", "Calc2630", c.blockCount);
  } else if (r % k2630Unit != 0) {
    c.blockCount = q + 2;
    KOV_LOG(Verbose, "%s: c, blocknum = %u", "Calc2630", c.blockCount);
  } else {
    KOV_LOG(Verbose, "%s: b, blocknum = %u", "Calc2630", c.blockCount);
  }
}

void GrabCallback(libusb_transfer* transfer) {
  auto* slot = static_cast<GrabSlot*>(transfer->user_data);
  slot->context->usb->grabCompleted(transfer);
}

// Claims free transfers for the next blocks and submits them. Under the grab mutex.
void CUsb::submitLocked(GrabContext& c) {
  const uint32_t count = std::min<uint32_t>(transferCount, kMaxTransfers);
  for (unsigned i = 0; i < count; ++i) {
    if (c.next >= c.blockCount || c.state < 1 || c.inFlight[i] || !transfers_[i]) continue;
    c.inFlight[i] = true;
    c.slot[i].block = c.next++;
    KOV_LOG(Verbose, "%s: i = %u, pctx = %p, read = %u, fctx = %p", "SubmitTransfer", i, static_cast<void*>(&c.slot[i]),
            c.slot[i].block, static_cast<void*>(&c));
    libusb_transfer* t = transfers_[i].get();
    libusb_fill_bulk_transfer(t, usbHandle_.get(), static_cast<unsigned char>(kind | 0x80), blocks_[i].get(),
                              static_cast<int>(c.transferLength), GrabCallback, &c.slot[i], c.timeout);
    const int result = libusb_submit_transfer(t);
    if (result == LIBUSB_SUCCESS) continue;
    KOV_LOG(Error, "%s: ret = %d, blocksize = %u, timeout = %u", "SubmitTransfer", result, c.blockSize, c.timeout);
    c.inFlight[i] = false;
    if (result == LIBUSB_ERROR_NO_DEVICE) {
      c.state = kGrabGone;
    } else {
      c.needReset = true;
      if (c.state >= 1) c.state = kGrabNone;
    }
    if (c.inFlightCount() == 0) c.done = true;
    return;
  }
}

int CUsb::OnGrabPacket(GrabContext& c, unsigned transfer, uint64_t) {
  const uint32_t expected = c.read + 1 == c.blockCount ? c.lastBytes : c.blockSize;
  if (c.lengths[transfer] < 0 || static_cast<uint32_t>(c.lengths[transfer]) != expected) {
    KOV_LOG(Error, "%s: bad, read = %u, length = %u, return = %u", "OnGrabPacket", c.read + 1, expected,
            static_cast<unsigned>(c.lengths[transfer]));
    return 0;
  }
  // A block goes where its number says, and never past the end of the frame.
  const uint64_t at = uint64_t{c.blockSize} * c.read;
  if (at < c.frameSize)
    std::memcpy(c.frame + at, blocks_[transfer].get(), std::min<uint64_t>(expected, c.frameSize - at));
  ++c.read;
  KOV_LOG(Verbose, "%s: ok, read = %u, length = %u, return = %u", "OnGrabPacket", c.read, expected, expected);
  return 1;
}

void CUsb::grabCompleted(libusb_transfer* transfer) {
  std::lock_guard lock(grabMutex_);
  auto* slot = static_cast<GrabSlot*>(transfer->user_data);
  GrabContext& c = *slot->context;
  const unsigned i = slot->transfer;
  KOV_LOG(Debug, "%s: status = %u(%s), length = %d, i = %u, reading = %u,%u, readed = %u", "GrabCallback",
          static_cast<unsigned>(transfer->status), TransferStatusName(transfer->status), transfer->actual_length, i,
          c.next, slot->block, c.read);
  c.inFlight[i] = false;
  const auto finish = [&] {
    if (c.inFlightCount() == 0) c.done = true;
    KOV_LOG(Debug, "%s: -->, errcode = %d", "GrabCallback", c.state);
  };
  if (c.done) {  // a late completion after the frame ended
    finish();
    return;
  }
  switch (transfer->status) {
    case LIBUSB_TRANSFER_COMPLETED:
      if (c.read != slot->block && c.state >= 1)
        KOV_LOG(Debug, "%s: bad order, %u, %u", "GrabCallback", c.read, slot->block);
      break;
    case LIBUSB_TRANSFER_STALL: c.needReset = true; break;
    case LIBUSB_TRANSFER_NO_DEVICE: c.state = kGrabGone; break;
    default: break;
  }
  if (c.read >= c.blockCount) {
    KOV_LOG(Debug, "%s: bad, read = %u >= %u", "GrabCallback", c.read, c.blockCount);
    if (c.state >= 1) c.state = kGrabNone;
  }
  if (!c.isRunning() || c.state < 1) {
    if (c.state >= 1) c.state = kGrabNone;
    finish();
    return;
  }
  c.lengths[i] = transfer->actual_length;
  if (transfer->actual_length > 0) ++packetCount;
  if (OnGrabPacket(c, i, 0)) {
    if (c.read < c.blockCount) {
      submitLocked(c);
    } else {
      c.done = true;
      KOV_LOG(Verbose, "%s: -->, complete", "GrabCallback");
    }
    return;
  }
  // The device ends each frame with a short block, so a block of the wrong length
  // marks a frame boundary: start again at block 0 with what is still pending.
  ++badPacketCount;
  if (c.retries >= c.retryLimit) {
    KOV_LOG(Error, "%s: retry give up: %d >= %d", "GrabCallback", c.retries, c.retryLimit);
    c.state = kGrabNone;
    finish();
    return;
  }
  KOV_LOG(Debug, "%s: retry = %d", "GrabCallback", c.retries);
  ++c.retries;
  ++retryCount;
  c.next = 0;
  c.read = 0;
  CalcBlocks(c, is2630 != 0);
  uint32_t smallest = UINT32_MAX;
  for (unsigned k = 0; k < kMaxTransfers; ++k)
    if (c.inFlight[k]) {
      ++c.next;
      smallest = std::min(smallest, c.slot[k].block);
    }
  KOV_LOG(Verbose, "%s: read = %d, minread = %u", "GrabCallback", static_cast<int>(c.read), smallest);
  if (c.next == 0) {
    submitLocked(c);
    return;
  }
  if (c.next <= c.blockCount) {
    for (unsigned k = 0; k < std::min<uint32_t>(transferCount, kMaxTransfers); ++k) {
      if (!c.inFlight[k]) {
        KOV_LOG(Verbose, "%s: not pend = %u", "GrabCallback", k);
        continue;
      }
      c.slot[k].block -= smallest;
      KOV_LOG(Verbose, "%s: pend = %u, read = %d", "GrabCallback", k, static_cast<int>(c.slot[k].block));
    }
    submitLocked(c);
    return;
  }
  c.state = kGrabNone;
  KOV_LOG(Debug, "%s: -->, bad read = %u > %u", "GrabCallback", c.next, c.blockCount);
  if (c.inFlightCount() == 0) c.done = true;
}

int CUsb::UsbGrabFrame(uint8_t* frame, const std::atomic<bool>* running, uint32_t frameSize, uint32_t timeout) {
  if (!usbHandle_ || !frame || transferCount == 0 || !transfers_[0] || usbBlockSize == 0) return kGrabNone;
  const uint64_t start = clock::NowMillis();
  const bool none = timeout == kNoTimeout;
  uint32_t limit = timeout;
  int32_t expiry = kGrabNone;
  if (noPacketTimeout != 0 && triggerMode() == 0) {
    limit = none ? noPacketTimeout.load() : std::min(noPacketTimeout.load(), timeout);
    expiry = kGrabNoPacket;
  }
  const bool expires = !(none && expiry == kGrabNone);

  GrabContext c;
  {
    std::lock_guard lock(grabMutex_);
    c.usb = this;
    c.frame = frame;
    c.frameSize = frameSize;
    c.running = running;
    c.timeout = none ? 0 : timeout;
    c.retryLimit = model_ ? model_->grabRetries * (is2630 ? 3 : 1) : 0;
    c.blockSize = c.transferLength = usbBlockSize;
    CalcBlocks(c, is2630 != 0);
    for (unsigned i = 0; i < kMaxTransfers; ++i) c.slot[i] = GrabSlot{&c, i, 0};
    KOV_LOG(Verbose, "%s: blocksize = %u, framesize = %u, timeout = %u, blocknum = %u, lastbytes = %u", "UsbGrabFrame",
            c.blockSize, frameSize, timeout, c.blockCount, c.lastBytes);
    submitLocked(c);
  }

  libusb_context* context = usbContext_.get();
  for (;;) {
    {
      std::lock_guard lock(grabMutex_);
      if (c.state < 1 || c.done) break;
      if (!c.isRunning()) {
        if (c.state == 1) c.state = kGrabNone;
        break;
      }
      if (expires && clock::NowMillis() - start >= limit) {
        if (c.state == 1) c.state = expiry;
        break;
      }
    }
    timeval tv{0, kEventSliceMicros};
    libusb_handle_events_timeout_completed(context, &tv, nullptr);
  }

  // Every transfer comes back, completed or cancelled, before the context goes.
  for (;;) {
    {
      std::lock_guard lock(grabMutex_);
      if (c.inFlightCount() == 0) {
        c.done = true;
        break;
      }
      for (unsigned i = 0; i < kMaxTransfers; ++i)
        if (c.inFlight[i]) libusb_cancel_transfer(transfers_[i].get());
    }
    timeval tv{0, kEventSliceMicros};
    libusb_handle_events_timeout_completed(context, &tv, nullptr);
  }

  int32_t state;
  bool needReset;
  {
    std::lock_guard lock(grabMutex_);
    state = c.state;
    needReset = c.needReset;
  }
  if (!needReset || state < 0) return state;
  clock::SleepMillis(kResetPipeSleepMs);
  KOV_LOG(Error, "%s", "ResetPipe");
  const int result = libusb_clear_halt(usbHandle_.get(), static_cast<unsigned char>(kind | 0x80));
  if (result < 0) {
    KOV_LOG(Error, "%s: libusb_clear_halt, err = %d", "ResetPipe", result);
    if (result == LIBUSB_ERROR_NO_DEVICE) return kGrabGone;
  }
  clock::SleepMillis(kResetPipeSleepMs);
  return state;
}

}  // namespace kov::transport
