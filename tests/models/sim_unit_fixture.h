// What the camera driver tests share: a clock whose sleeps take no time, a simulated
// camera plugged for a unit, and the camera's requests spelled as short texts, so that
// a sequence reads as a list.
#pragma once

#include <gtest/gtest.h>
#include <kovsim/camera.h>
#include <kovsim/sim.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/model.h"
#include "base/status.h"
#include "pipeline/pl_engine.h"

namespace kov::models::testing {

using Wire = std::vector<std::string>;

// A sleep of the clock in whole ms, with the number of the watched camera's requests
// sent before it.
struct Sleep {
  size_t after = 0;
  uint64_t ms = 0;
};

// Sleeps take no time; the reading advances by what was slept. While it watches a
// camera it also keeps each sleep where it falls among that camera's requests.
class InstantClock final : public clock::Source {
 public:
  uint64_t nowMicros() override { return now_.load(); }
  void sleepMicros(uint64_t micros) override {
    now_ += micros ? micros : 1;
    std::lock_guard lock(mutex_);
    if (watched_) sleeps_.push_back({watched_->requests().size(), micros / 1000});
  }

  // Starts keeping the sleeps anew, against `camera`'s requests (none when null).
  void watch(const kovsim::SimCamera* camera) {
    std::lock_guard lock(mutex_);
    watched_ = camera;
    sleeps_.clear();
  }
  std::vector<Sleep> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  std::atomic<uint64_t> now_{1'000'000};
  mutable std::mutex mutex_;
  const kovsim::SimCamera* watched_ = nullptr;  // mutex_
  std::vector<Sleep> sleeps_;                   // mutex_
};

// A simulated camera of the product on port 1 of bus 1, unpaced and without noise;
// null when the product is not of that kind. `prepare` sets it up further before it
// is plugged, for what enumeration reads (a device version, say).
template <class Sim>
std::shared_ptr<Sim> PlugCamera(uint16_t product, const std::function<void(Sim&)>& prepare = nullptr) {
  kovsim::UnplugAll();
  auto camera = std::dynamic_pointer_cast<Sim>(kovsim::MakeDevice(0x0547, product));
  if (!camera) return nullptr;
  camera->setPaced(false);
  camera->setNoise(false);
  if (prepare) prepare(*camera);
  if (!kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}})) return nullptr;
  return camera;
}

// The device id string that enumeration gives the camera of PlugCamera.
inline std::string UsbId(uint16_t product) {
  char id[32];
  std::snprintf(id, sizeof id, "usb-0547-%04x-1-1", product);
  return id;
}

inline std::string Text(const char* form, uint16_t reg, uint16_t value) {
  char text[32];
  std::snprintf(text, sizeof text, form, reg, value);
  return text;
}
// A single bridge write, a pair of a 0xDA bulk, a triple of a V4 bulk.
inline std::string B(uint16_t reg, uint16_t value) { return Text("B %04x=%04x", reg, value); }
inline std::string P(uint16_t reg, uint16_t value) { return Text("P %04x=%04x", reg, value); }
inline std::string T(uint16_t reg, uint16_t value) { return Text("T %04x=%04x", reg, value); }
inline std::string TPause(uint16_t ms) { return "T pause " + std::to_string(ms); }
// A sleep of the host between requests, and a register read.
inline std::string Pause(uint64_t ms) { return "pause " + std::to_string(ms); }
inline std::string R(uint16_t reg) { return Text("R %04x", reg, 0); }
inline const std::string kFlush = "flush";
// The transport's flush as the bridge sees it: the bracket register around the request.
inline const Wire kFlushSequence = {B(0xB200, 1), kFlush, B(0xB200, 0)};

// The bridge requests of the camera, in order, unscrambled, one entry a register:
// single writes, the pairs of 0xDA bulks, the triples of V4 bulks (their pauses as
// entries when `pauses`) and the stream stop. Given the host's `sleeps`, each of them
// comes in its place as a Pause entry, and register reads come as R entries.
inline Wire BridgeWire(const kovsim::SimCamera& camera, bool pauses, const std::vector<Sleep>* sleeps = nullptr) {
  Wire out;
  size_t index = 0;
  auto sleep = sleeps ? sleeps->begin() : std::vector<Sleep>::const_iterator{};
  const auto sleepsUpTo = [&](size_t sent) {
    for (; sleeps && sleep != sleeps->end() && sleep->after <= sent; ++sleep) out.push_back(Pause(sleep->ms));
  };
  for (const auto& r : camera.requests()) {
    sleepsUpTo(index++);
    if (sleeps && r.code == 0x0A && r.in) out.push_back(R(r.index));
    const auto word = [&r](size_t i) { return static_cast<uint16_t>(r.data[i] | r.data[i + 1] << 8); };
    switch (r.code) {
      case 0x0B:
        if (!r.in) out.push_back(B(r.index, r.value));
        break;
      case 0xDA:
        for (size_t i = 0; i + 4 <= r.data.size(); i += 4) out.push_back(P(word(i), word(i + 2)));
        break;
      case 0x22:
        for (size_t i = 0; i + 6 <= r.data.size(); i += 6) {
          if (word(i) != 0xFFFF)
            out.push_back(T(word(i + 2), word(i + 4)));
          else if (pauses)
            out.push_back(TPause(word(i + 4)));
        }
        break;
      case 0x2A: out.push_back(kFlush); break;
      default: break;
    }
  }
  sleepsUpTo(index);
  return out;
}

// How many times the host read the bridge register; every read asks twice.
inline int RegisterReads(const kovsim::SimCamera& camera, uint16_t reg) {
  constexpr uint8_t kReadRequest = 0x0A;
  int n = 0;
  for (const auto& r : camera.requests()) n += r.code == kReadRequest && r.index == reg;
  return n / 2;
}

inline Wire Join(std::initializer_list<Wire> parts) {
  Wire out;
  for (const Wire& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The entries of `wanted` that `wire` does not hold in that order (others may lie
// between them); empty when all are there.
inline Wire MissingInOrder(const Wire& wire, const Wire& wanted) {
  Wire missing;
  auto at = wire.begin();
  for (const std::string& w : wanted) {
    const auto found = std::find(at, wire.end(), w);
    if (found == wire.end()) {
      missing.push_back(w);
      continue;
    }
    at = found + 1;
  }
  return missing;
}

// Gives a unit the 8-bit pipeline object that a handle's start makes, so that its
// sequences send the exposure and gain as they do while streaming.
template <class Unit>
void AttachEngine(Unit& unit, const Model& model) {
  auto engine = std::make_shared<pipeline::PLEngine<uint8_t>>();
  engine->model = &model;
  unit.engine8 = engine;
}

// Fails each request of `call` in turn, with the unit made afresh by `prepare` before
// every call: a call that lost a request answers a failure. The clean call's request
// count is the answer.
inline uint64_t ExpectEveryFailedRequestAnswered(const std::function<void()>& prepare,
                                                 const std::function<Status()>& call) {
  prepare();
  kovsim::CountRequests();
  EXPECT_EQ(call(), kOk);
  const uint64_t n = kovsim::RequestsCounted();
  EXPECT_GT(n, 0u);
  for (uint64_t k = 1; k <= n; ++k) {
    SCOPED_TRACE("request " + std::to_string(k) + " of " + std::to_string(n) + " failed");
    prepare();
    kovsim::CountRequests(k);
    const Status status = call();
    const bool struck = kovsim::Struck();
    kovsim::CountRequests();
    EXPECT_TRUE(struck);
    EXPECT_TRUE(Failed(status)) << "answered 0x" << std::hex << static_cast<uint32_t>(status);
  }
  return n;
}

}  // namespace kov::models::testing
