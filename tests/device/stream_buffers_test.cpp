// Front and back pools: real-time dropping, trimming, recycling, stills and stop.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "device/stream_buffers.h"

namespace kov::device {
namespace {

TEST(StreamBuffers, RealTimeLeavesOnlyTheNewestFront) {
  FrontPool pool;
  ASSERT_TRUE(pool.init(4, 64, 4));
  Front* a = pool.deqFree();
  Front* b = pool.deqFree();
  Front* c = pool.deqFree();
  pool.enqUsed(a, false);
  pool.enqUsed(b, false);
  pool.enqUsed(c, true);
  EXPECT_EQ(pool.deqUsed(false), c);
  EXPECT_EQ(pool.deqUsed(false), nullptr);
  EXPECT_EQ(pool.discards(), 2u);
  EXPECT_EQ(pool.freeCount(), 3u);
}

TEST(StreamBuffers, ShrinkingFrontsFreesTheFreeAndTrimsTheRestAsTheyComeBack) {
  FrontPool pool;
  ASSERT_TRUE(pool.init(6, 64, 6));
  std::vector<Front*> inUse;
  for (int i = 0; i < 6; ++i) inUse.push_back(pool.deqFree());
  pool.resize(4);
  EXPECT_EQ(pool.count(), 6u);
  EXPECT_TRUE(pool.trimPending());
  pool.release(inUse[0]);
  pool.release(inUse[1]);
  EXPECT_EQ(pool.count(), 4u);
  pool.release(inUse[2]);  // the number fits: back to the free list, trimming ends
  EXPECT_FALSE(pool.trimPending());
  EXPECT_EQ(pool.count(), 4u);
  EXPECT_EQ(pool.freeCount(), 1u);
}

TEST(StreamBuffers, GrowingFrontsMakesMoreOnDemand) {
  FrontPool pool;
  ASSERT_TRUE(pool.init(2, 64, 2));
  pool.deqFree();
  pool.deqFree();
  EXPECT_EQ(pool.deqFree(), nullptr);
  pool.resize(3);
  EXPECT_NE(pool.deqFree(), nullptr);
  EXPECT_EQ(pool.count(), 3u);
}

struct BackFixture {
  std::atomic<uint32_t> sequence{0};
  FrontPool fronts;
  BackPool backs{&sequence};
  BackFixture(uint32_t n, BackSizes sizes = {64, 0, 64, 0, 64}) {
    fronts.init(8, 64, 8);
    backs.init(n, n, sizes);
    backs.releaseFront = [this](Front* f) { fronts.release(f); };
  }
};

TEST(StreamBuffers, WithoutAFreeBackTheOldestOfTwoQueuedImagesIsRecycled) {
  BackFixture f(2);
  const auto go = [] { return true; };
  Back* a = f.backs.deqBack(false, go, nullptr);
  Back* b = f.backs.deqBack(false, go, nullptr);
  f.backs.queueImage(a, false);
  f.backs.queueImage(b, false);
  EXPECT_EQ(f.backs.deqBack(false, go, nullptr), a);
  EXPECT_EQ(f.backs.take(false), b);
}

TEST(StreamBuffers, AWaitingPipelineEndsWhenItMayNotProceedAndReportsTheOverflow) {
  BackFixture f(1);
  std::atomic<bool> go{true};
  Back* a = f.backs.deqBack(
      true, [] { return true; }, nullptr);
  bool overflow = false;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    go = false;
    f.backs.wakeAll();
  });
  EXPECT_EQ(f.backs.deqBack(
                true, [&] { return go.load(); }, &overflow),
            nullptr);
  stopper.join();
  EXPECT_TRUE(overflow);
  f.backs.enqBack(a, true);
}

TEST(StreamBuffers, AStillGivenBackWakesAWaiter) {
  BackFixture f(1);
  Back* still = f.backs.takeStill();
  ASSERT_NE(still, nullptr);
  EXPECT_TRUE(still->stillPool);
  Back* only = f.backs.deqBack(
      true, [] { return true; }, nullptr);
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    // Waits for the pool; the returned still must end the wait, not only a back.
    f.backs.deqBack(
        true, [&] { return !got.load(); }, nullptr);
  });
  f.backs.lend(still);
  EXPECT_TRUE(f.backs.giveBack(still->id));
  got = true;
  f.backs.enqBack(only, true);
  waiter.join();
  EXPECT_EQ(f.backs.takeStill(), still);  // reused, not made again
}

TEST(StreamBuffers, LentFramesLeaveThePoolAtStopWithTheirSource) {
  BackFixture f(2, {0, 0, 64, 0, 64});  // raw mode: backs stand for their fronts
  Back* back = f.backs.deqBack(
      true, [] { return true; }, nullptr);
  Front* front = f.fronts.deqFree();
  front->data[0] = 42;
  back->source = front;
  f.backs.lend(back);
  auto staged = f.backs.finish(f.fronts);
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_EQ(staged[0]->ownedSource.get(), front);
  EXPECT_EQ(staged[0]->rawData()[0], 42);
  EXPECT_EQ(f.fronts.count(), 7u);
}

// The queues keep their order as they wrap round, from either end and when an entry
// is taken from the middle, and a queue that moves forward stays in the room it has.
TEST(StreamBuffers, RingQueuesKeepTheirOrderAndTheirRoomAsTheyWrap) {
  int items[6] = {};
  PtrRing<int> ring;
  ring.reserve(4);
  const auto contents = [&ring] {
    std::vector<int*> v;
    for (size_t i = 0; i < ring.size(); ++i) v.push_back(ring[i]);
    return v;
  };
  for (int round = 0; round < 10; ++round) {  // head goes round the ring several times
    ring.push_back(&items[0]);
    ring.push_back(&items[1]);
    ring.push_front(&items[2]);
    EXPECT_EQ(contents(), (std::vector<int*>{&items[2], &items[0], &items[1]}));
    ring.pop_front();
    ring.pop_front();
    EXPECT_EQ(ring.front(), &items[1]);
    ring.pop_front();
    EXPECT_TRUE(ring.empty());
  }
  EXPECT_EQ(ring.capacity(), 4u);
  for (int i = 0; i < 4; ++i) ring.push_back(&items[i]);
  EXPECT_TRUE(ring.erase(&items[1]));
  EXPECT_FALSE(ring.erase(&items[5]));
  EXPECT_EQ(contents(), (std::vector<int*>{&items[0], &items[2], &items[3]}));
  EXPECT_EQ(ring.back(), &items[3]);
  ring.push_back(&items[4]);
  ring.push_back(&items[5]);  // full: it grows and keeps the order
  EXPECT_GT(ring.capacity(), 4u);
  EXPECT_EQ(contents(), (std::vector<int*>{&items[0], &items[2], &items[3], &items[4], &items[5]}));
}

}  // namespace
}  // namespace kov::device
