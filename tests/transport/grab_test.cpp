// Bulk frame reception against scripted frames and block faults.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "base/flags.h"
#include "base/log.h"
#include "sim_fixture.h"

namespace kov::transport::testing {
namespace {

// Two seeds give frames that differ in every byte, so bytes left over from a dropped frame show up
// in a comparison.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed);
  return bytes;
}

class Grab : public SimCameraTest {
 protected:
  void SetUp() override {
    SimCameraTest::SetUp();
    Open();
  }

  // Clears the frame before each read, so what a test compares was written by this read and not by
  // an earlier one.
  int Read(std::vector<uint8_t>& frame, uint32_t size, uint32_t timeout = 2000) {
    frame.assign(size, 0);
    return usb->UsbGrabFrame(frame.data(), &running, size, timeout);
  }

  // Atomic because a test clears it from a second thread while a read is waiting on it.
  std::atomic<bool> running{true};
};

TEST_F(Grab, FramesArriveWholeWhateverTheirLastBlock) {
  // With blocks of 1024 bytes, 3000 ends in a short block of 952, 3072 fills three blocks and
  // needs an empty transfer to end it, and 500 fits in one short block.
  for (const uint32_t size : {3000u, 3072u, 500u}) {
    const auto sent = Pattern(size, static_cast<uint8_t>(size));
    camera->queueFrame(sent);
    std::vector<uint8_t> frame;
    ASSERT_EQ(Read(frame, size), kGrabFrame) << size;
    EXPECT_EQ(frame, sent) << size;
  }
  EXPECT_EQ(camera->framesQueued(), 0u) << "the empty transfer after a whole-block frame was taken";
}

TEST_F(Grab, ABadBlockRestartsTheFrameAndTheNextFrameComesWhole) {
  for (const kovsim::BlockFault fault : {kovsim::BlockFault::Short, kovsim::BlockFault::Missing}) {
    camera->faultBlock(1, fault);
    camera->queueFrame(Pattern(3000, 1));
    const auto good = Pattern(3000, 2);
    camera->queueFrame(good);
    std::vector<uint8_t> frame;
    // Taken anew for each fault, as the count runs on through the loop; one bad block must add
    // exactly one.
    const uint32_t retries = usb->retryCount;
    ASSERT_EQ(Read(frame, 3000), kGrabFrame);
    EXPECT_EQ(frame, good);
    EXPECT_EQ(usb->retryCount, retries + 1);
  }
}

TEST_F(Grab, AResynchronisationLogsEachTransferAsPendingOrNot) {
  // The process id keeps test processes running side by side from writing to the same log.
  const std::string path = ::testing::TempDir() + "grab_log_" + std::to_string(getpid()) + ".txt";
  // The flags outlive this test, so the old value is put back once the read is done.
  const uint32_t saved = Flags();
  SetFlags(flag::kLogVerbose);
  ASSERT_EQ(log::OpenFile(path.c_str()), kOk);
  camera->faultBlock(1, kovsim::BlockFault::Short);
  camera->queueFrame(Pattern(3000, 1));
  camera->queueFrame(Pattern(3000, 2));
  std::vector<uint8_t> frame;
  EXPECT_EQ(Read(frame, 3000), kGrabFrame);
  // Closed before the file is read back, so that the lines are complete in it.
  log::Close();
  SetFlags(saved);
  std::vector<std::string> pend, notPend;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // Cutting the line at the match drops whatever the log puts ahead of the text, so the
    // comparison below is exact.
    if (const size_t at = line.find("GrabCallback: pend = "); at != std::string::npos) pend.push_back(line.substr(at));
    if (const size_t at = line.find("GrabCallback: not pend = "); at != std::string::npos)
      notPend.push_back(line.substr(at));
  }
  std::remove(path.c_str());
  // The short block came on transfer 1; only transfer 2 was still out.
  EXPECT_EQ(pend, std::vector<std::string>{"GrabCallback: pend = 2, read = 0"});
  EXPECT_EQ(notPend, (std::vector<std::string>{"GrabCallback: not pend = 0", "GrabCallback: not pend = 1",
                                               "GrabCallback: not pend = 3"}));
}

TEST_F(Grab, AStallLosesTheFrameAndTheClearedPipeCarriesTheNext) {
  camera->faultBlock(0, kovsim::BlockFault::Stall);
  camera->queueFrame(Pattern(3000, 1));
  const auto good = Pattern(3000, 2);
  camera->queueFrame(good);
  std::vector<uint8_t> frame;
  // Unlike a short or missing block, a stall ends this call without a frame, although a good one
  // is already queued. The second call gets it.
  EXPECT_EQ(Read(frame, 3000), kGrabNone);
  ASSERT_EQ(Read(frame, 3000), kGrabFrame);
  EXPECT_EQ(frame, good);
}

TEST_F(Grab, TooManyBadBlocksGiveNoFrame) {
  // One bad block is made up for within the call, but four damaged frames in a row exhaust the
  // retries, and the read gives up before its time-out matters.
  for (int i = 0; i < 4; ++i) {
    camera->faultBlock(0, kovsim::BlockFault::Short);
    camera->queueFrame(Pattern(3000, 1));
  }
  std::vector<uint8_t> frame;
  EXPECT_EQ(Read(frame, 3000), kGrabNone);
}

TEST_F(Grab, ClearingTheRunFlagEndsAWaitWithinAQuarterSecond) {
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    running = false;
  });
  const auto start = std::chrono::steady_clock::now();
  std::vector<uint8_t> frame;
  // Without a time-out the cleared flag is the one thing that can end this wait. It falls after
  // 100 ms, a quarter second more makes 350, and the rest of the 900 is slack for a busy machine.
  EXPECT_EQ(Read(frame, 3000, kNoTimeout), kGrabNone);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  // Joined before the flag is set again, so the stopper cannot clear it under the next read.
  stopper.join();
  // Every transfer came back: the next frame reads normally.
  running = true;
  camera->queueFrame(Pattern(3000, 3));
  EXPECT_EQ(Read(frame, 3000), kGrabFrame);
}

TEST_F(Grab, AnUnplugDuringTheReadGivesMinusTwo) {
  std::thread puller([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kovsim::Unplug(kovsim::Port{.bus = 1, .path = {1}});
  });
  std::vector<uint8_t> frame;
  // The device goes after 50 ms, well within the default limit of 2000, so the read has to notice
  // the loss and not just run out of time.
  EXPECT_EQ(Read(frame, 3000), kGrabGone);
  puller.join();
  EXPECT_EQ(Read(frame, 3000), kGrabGone) << "no transfer can be submitted any more";
}

TEST_F(Grab, TheNoPacketTimeOutGivesMinusThreeOutsideTriggerMode) {
  // Far below the caller's 10000 ms, so this limit is the one that ends the first read.
  usb->noPacketTimeout = 100;
  std::vector<uint8_t> frame;
  EXPECT_EQ(Read(frame, 3000, 10000), kGrabNoPacket);
  usb->setTriggerMode(1);
  // The caller's 150 ms is longer than the 100 above: if that limit still counted, it would strike
  // first and give kGrabNoPacket.
  EXPECT_EQ(Read(frame, 3000, 150), kGrabNone) << "in trigger mode only the caller's time-out counts";
}

TEST_F(Grab, NoBlockIsCopiedPastTheEndOfTheFrame) {
  // The 2630 bridge sends a remainder of 1000 bytes as a full block and a short one,
  // one block more than the frame holds.
  usb->is2630 = 1;
  const uint32_t size = 2 * 1024 + 1000;
  auto sent = Pattern(3 * 1024 + 1000, 5);
  camera->queueFrame(sent);
  // The 64 extra bytes are a guard behind the 3048 of the frame, and the 4072 bytes sent would run
  // over them if the last block were copied whole. Read is not used here because it sizes the
  // buffer to the frame.
  std::vector<uint8_t> frame(size + 64, 0xEE);
  ASSERT_EQ(usb->UsbGrabFrame(frame.data(), &running, size, 2000), kGrabFrame);
  EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + size, frame.begin()));
  for (size_t i = size; i < frame.size(); ++i) ASSERT_EQ(frame[i], 0xEE) << i;
}

TEST_F(Grab, CompletionsOnAnotherThreadLeaveTheFramesWhole) {
  // Synchronous requests handle events too, so completions also run on this thread.
  std::atomic<bool> busy{true};
  // Keeps register reads going during all twenty frames; their results do not matter, just the
  // events they handle.
  std::thread requester([&] {
    uint16_t value = 0;
    while (busy) usb->ReadReg(0x10, value);
  });
  for (uint8_t i = 0; i < 20; ++i) {
    // A new seed for each frame, so one delivered twice or late would not compare equal.
    const auto sent = Pattern(5000, i);
    camera->queueFrame(sent);
    std::vector<uint8_t> frame;
    ASSERT_EQ(Read(frame, 5000), kGrabFrame) << int(i);
    ASSERT_EQ(frame, sent) << int(i);
  }
  busy = false;
  requester.join();
}

}  // namespace
}  // namespace kov::transport::testing
