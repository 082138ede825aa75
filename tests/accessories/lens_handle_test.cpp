// The handle's lens and autofocus operations on a test-only camera with a lens
// mount: its device answers the lens registers of a simulated lens whose focus value
// peaks at a chosen position, and hands motor reports and focus samples to the
// handle as its event pipe would. Sleeps take a fiftieth of their time.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "autofocus/af_engine.h"
#include "base/capability.h"
#include "base/clock.h"
#include "device/handle_fixture.h"
#include "settings/option_table.h"
#include "test_time.h"

namespace kov::device::testing {
namespace {

using namespace std::chrono_literals;
using kov::testing::MakeColorModel;

// The model flag that gives a handle its autofocus engine; without it afEngine() is null.
constexpr uint64_t kLensMount = uint64_t{1} << 23;

// Where the motor stands, where the focus value peaks, counted from the near stop.
struct LensSetup {
  int32_t start = 3000;
  int32_t peak = 7300;
};
// Carries the setup into the unit's constructor, whose arguments are fixed by NewUsb(). It must be
// set before the handle is made.
inline LensSetup nextLens;

// The device of a camera with a lens mount.
class LensUnit : public TestUnit, public clock::Source {
 public:
  // The distance between the two stops, in motor steps; motor_ stays within 0 and this value.
  static constexpr int32_t kTravel = 12000;

  LensUnit(const char* id, Implcfg* cfg, const Model* model)
      : TestUnit(id, cfg, model), motor_(nextLens.start), peak_(nextLens.peak) {}

  Status bWriteReg(uint16_t reg, uint16_t value) override {
    std::lock_guard lock(mutex_);
    // Noted before the failure check, so lensWrites() also holds the writes that were refused. A
    // refused write moves nothing.
    writes_.emplace_back(reg, value);
    if (failWrites_) return kDeviceFailure;
    switch (reg) {
      // 0x3013 drives to the near stop and 0x3014 to the far one, so both report an end stop
      // wherever the motor was.
      case 0x3013: moveTo(0, true); break;
      case 0x3014: moveTo(kTravel, true); break;
      case 0x3015: {
        // The value is a signed step: 0xFF9C is -100 and takes the motor from 3000 to 2900. A step
        // of 100 from 11950 is cut to 12000 and reports the end stop.
        const int32_t target = motor_ + static_cast<int16_t>(value);
        moveTo(std::clamp(target, 0, kTravel), target <= 0 || target >= kTravel);
        break;
      }
      // Makes the present place the new zero. From here on, reports and position() count from it,
      // while motor_ still counts from the near stop.
      case 0x3003: origin_ = motor_; break;
      default: break;
    }
    return kOk;
  }
  Status bReadReg(uint16_t reg, uint16_t* out) override {
    std::lock_guard lock(mutex_);
    // Built anew for each read because 0x3116 is the live position. The 239 in 0x3108 is what a
    // later test expects as the lens id. A register that is not listed reads as 0, with success.
    const std::map<uint16_t, uint16_t> values = {
        {0x3100, 145}, {0x3108, 239}, {0x3109, 24},
        {0x310A, 200}, {0x310E, 0},   {0x3110, 85},
        {0x3113, 20},  {0x3114, 60},  {0x3116, static_cast<uint16_t>(motor_ - origin_)},
        {0x311A, 0}};
    const auto it = values.find(reg);
    *out = it == values.end() ? 0 : it->second;
    return kOk;
  }
  // The answer is the number of bytes, a positive success, and not kOk. Address plus length must
  // stay within the 4096 bytes of the array.
  Status bRdEEPROM(uint32_t address, uint8_t* buffer, uint32_t length) override {
    std::lock_guard lock(mutex_);
    for (uint32_t i = 0; i < length; ++i) buffer[i] = eeprom_[address + i];
    return static_cast<Status>(length);
  }
  Status bWrEEPROM(uint32_t address, const uint8_t* buffer, uint32_t length) override {
    std::lock_guard lock(mutex_);
    for (uint32_t i = 0; i < length; ++i) eeprom_[address + i] = buffer[i];
    return static_cast<Status>(length);
  }
  uint32_t GetAccInfo(uint8_t formats[8]) override {
    formats[0] = 0x10;
    formats[1] = 0x11;
    return 2;
  }

  // Every sleep brings a focus sample, as the camera sends one a frame.
  uint64_t nowMicros() override { return now_.load(); }
  void sleepMicros(uint64_t micros) override {
    // The lens's clock jumps by the full time while the thread really sleeps a fiftieth of it: 20
    // ms cost 0.4 ms. A sleep of 0 still adds 1, so a loop that waits for time to pass gets on.
    now_ += micros ? micros : 1;
    std::this_thread::sleep_for(std::chrono::microseconds(micros / 50));
    // A bell curve over a floor of 100: 3100 at the peak, about 1920 at 700 steps from it, and
    // almost flat far away.
    const double value = 100 + 3000 * std::exp(-std::pow((position() - peak_) / 700.0, 2) / 2);
    uint8_t packet[17] = {4};
    // The sample goes out as a sum and a count, from which the focus value is sum / count. The
    // packet is the byte 4, then sum (8 bytes), count (4) and sequence (4), low byte first, 17
    // bytes in all.
    const auto sum = static_cast<uint64_t>(value * kWeight);
    const uint32_t count = kWeight, sequence = ++sequence_;
    for (int i = 0; i < 8; ++i) packet[1 + i] = static_cast<uint8_t>(sum >> (8 * i));
    for (int i = 0; i < 4; ++i) packet[9 + i] = static_cast<uint8_t>(count >> (8 * i));
    for (int i = 0; i < 4; ++i) packet[13 + i] = static_cast<uint8_t>(sequence >> (8 * i));
    // Called without mutex_, which position() has already released, so the handler may use the
    // lens registers from here.
    host()->lensData(packet, sizeof packet);
  }

  int32_t position() {
    std::lock_guard lock(mutex_);
    return motor_ - origin_;
  }
  std::vector<std::pair<uint16_t, uint16_t>> lensWrites() {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  void clearLensWrites() {
    std::lock_guard lock(mutex_);
    writes_.clear();
  }
  void failLensWrites(bool fail) {
    std::lock_guard lock(mutex_);
    failWrites_ = fail;
  }
  std::vector<uint8_t> eeprom() {
    std::lock_guard lock(mutex_);
    return {eeprom_.begin(), eeprom_.begin() + 128};
  }

 private:
  static constexpr uint32_t kWeight = 25000;

  // StreamHost belongs to the handle class built on top of this unit, so the cast has to look at
  // the complete object. It finds nothing while the constructor is still running.
  StreamHost* host() { return dynamic_cast<StreamHost*>(static_cast<TestDevice*>(this)); }
  // The motor stops at once and reports where, as event 3 does; under mutex_.
  void moveTo(int32_t target, bool endStop) {
    motor_ = target;
    // Unlike the focus sample, this report puts the high byte first. Bit 0x10 of its fifth byte
    // marks an end stop.
    const auto p = static_cast<uint16_t>(motor_ - origin_);
    const uint8_t packet[6] = {
        3, static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p), 0, static_cast<uint8_t>(endStop ? 0x10 : 0), 0};
    // mutex_ is held and not recursive, so a handler that read or wrote a lens register on this
    // thread would deadlock.
    host()->lensData(packet, sizeof packet);
  }

  // Guards the motor, its origin, the list of writes, the failure switch and the EEPROM. The
  // clock, the peak and the sequence number are atomic, because sleepMicros() uses them without
  // the lock.
  std::mutex mutex_;
  int32_t motor_;
  int32_t origin_ = 0;
  std::vector<std::pair<uint16_t, uint16_t>> writes_;
  bool failWrites_ = false;
  std::array<uint8_t, 4096> eeprom_{};
  std::atomic<uint64_t> now_{1'000'000};
  std::atomic<int32_t> peak_;
  std::atomic<uint32_t> sequence_{0};
};

Status StartPull(ICam& cam) {
  return cam.start(
      nullptr, nullptr, nullptr, nullptr, [](unsigned, void*) {}, nullptr, nullptr);
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  return kov::testing::Eventually(done, limit);
}

// A handle over a lens unit, the clock run by its lens.
struct LensCamera {
  // The order matters: nextLens is read while NewUsb() builds the unit, and the clock can be given
  // to the lens only once that unit exists.
  explicit LensCamera(LensSetup setup = {}, uint64_t flags = kLensMount, const char* params = "fake")
      : model(MakeColorModel(flags)) {
    settings::InstallOptionTable();
    nextLens = setup;
    handle = static_cast<ImplUsb<LensUnit>*>(NewUsb<LensUnit>("tp-1-1", new Implcfg(model, params), model));
    clock::SetSourceForTest(static_cast<LensUnit*>(handle));
  }
  // The clock is given back after close(), so whatever sleeps during the close still does so in
  // the lens's shortened time.
  ~LensCamera() {
    handle->close();
    clock::SetSourceForTest(nullptr);
  }
  LensUnit& lens() { return *handle; }
  BaseImpl& impl() { return *handle; }
  autofocus::AFEngine& engine() { return *impl().afEngine(); }
  // Identification, then tracking.
  void Identify() {
    // kOk means only that the engine accepted the mode. The identification goes on by itself, so
    // the next line waits until it tracks and knows the lens's span.
    ASSERT_EQ(impl().put_AFMode(autofocus::kIdentify, 0, 0, 0), kOk);
    ASSERT_TRUE(Eventually([&] { return engine().tracking() && engine().LensInfo().span != 0; }));
  }
  // True for any outcome, success or not, once the engine is back to tracking; the caller still
  // has to check the result.
  bool SearchEnded() {
    const uint32_t r = engine().State().result;
    return r != autofocus::kResultNone && r != autofocus::kSearching && engine().status() == autofocus::kTrack;
  }

  Model model;
  ImplUsb<LensUnit>* handle = nullptr;
};

TEST(LensHandle, WithoutALensMountTheLensCallsAreNotImplemented) {
  LensCamera camera({}, 0);
  // The arguments below would do for a camera with a lens, so the answers come from the missing
  // engine alone.
  BaseImpl& h = camera.impl();
  EXPECT_EQ(h.afEngine(), nullptr);
  autofocus::AFLensInfo info;
  autofocus::AFStateRecord state;
  unsigned x = 0;
  EXPECT_EQ(h.get_LensInfo(&info), kNotImplemented);
  EXPECT_EQ(h.get_AFState(&state), kNotImplemented);
  EXPECT_EQ(h.put_AFMode(1, 0, 0, 0), kNotImplemented);
  EXPECT_EQ(h.put_AFRoi(0, 0, 0, 0), kNotImplemented);
  EXPECT_EQ(h.put_AFAperture(1), kNotImplemented);
  EXPECT_EQ(h.put_AFFMPos(1), kNotImplemented);
  EXPECT_EQ(h.get_AFRoi(&x, nullptr, nullptr, nullptr), kNotImplemented);
  int32_t v = 0;
  EXPECT_EQ(h.get_Option(0x25, &v), kNotImplemented);
  EXPECT_EQ(h.put_Option(0x6B, 1), kNotImplemented);
}

TEST(LensHandle, TheOpenOptionDisablesTheEngine) {
  // The model has the lens mount here, so the option after the semicolon is what takes the engine
  // away.
  LensCamera camera({}, kLensMount, "fake;disableaf=1");
  EXPECT_EQ(camera.impl().afEngine(), nullptr);
}

TEST(LensHandle, AutofocusEndsNearThePeakFromEitherSide) {
  // One lens starts below its peak and the other above, so the search has to find its way in both
  // directions.
  for (const LensSetup s : {LensSetup{.start = 3000, .peak = 7300}, LensSetup{.start = 9000, .peak = 2500}}) {
    SCOPED_TRACE(s.peak);
    LensCamera camera(s);
    ASSERT_NE(camera.impl().afEngine(), nullptr);
    EXPECT_EQ(camera.impl().put_AFMode(autofocus::kIdentify, 0, 0, 0), kUnexpected) << "not started";
    ASSERT_EQ(StartPull(camera.impl()), kOk);
    camera.Identify();
    ASSERT_EQ(camera.impl().put_AFMode(autofocus::kSearchOnce, 0, 0, 0), kOk);
    ASSERT_TRUE(Eventually([&] { return camera.SearchEnded(); }));
    EXPECT_EQ(camera.engine().State().result, autofocus::kFocused);
    // The result alone is the engine's own opinion; this asks the simulated motor whether it
    // stands within 80 steps of the peak.
    EXPECT_NEAR(camera.lens().position(), s.peak, 80);

    autofocus::AFLensInfo info;
    ASSERT_EQ(camera.impl().get_LensInfo(&info), kOk);
    EXPECT_EQ(info.lensId, 239);
    // No register of the simulated lens answers 12000, so the engine has to find the span by
    // driving the lens.
    EXPECT_EQ(info.span, LensUnit::kTravel);
    autofocus::AFStateRecord state;
    ASSERT_EQ(camera.impl().get_AFState(&state), kOk);
    EXPECT_EQ(state.result, autofocus::kFocused);
    EXPECT_EQ(camera.impl().get_AFState(nullptr), kPointer);
  }
}

TEST(LensHandle, AStopInMidSearchParksTheEngineAndACloseEndsIt) {
  LensCamera camera;
  ASSERT_EQ(StartPull(camera.impl()), kOk);
  camera.Identify();
  ASSERT_EQ(camera.impl().put_AFMode(autofocus::kSearchContinuous, 0, 0, 0), kOk);
  // Real time, outside the lens's clock, so that the search is under way when the stop comes.
  std::this_thread::sleep_for(20ms);
  camera.impl().stop(false);
  // Checked without waiting: the engine must be parked by the time stop() returns.
  EXPECT_EQ(camera.engine().status(), autofocus::kIdle);
  // After a stop the handle refuses a mode just as it does before its first start.
  EXPECT_EQ(camera.impl().put_AFMode(autofocus::kTrack, 0, 0, 0), kUnexpected);
}

TEST(LensHandle, SettersCheckTheirValuesAndTheRegionAnswersItsWrites) {
  LensCamera camera;
  BaseImpl& h = camera.impl();
  ASSERT_EQ(StartPull(h), kOk);
  EXPECT_EQ(h.put_AFMode(5, 0, 0, 0), kInvalidArg);

  camera.lens().clearLensWrites();
  // With x, y and w all 0 the height is not looked at, so even 123 is accepted.
  EXPECT_EQ(h.put_AFRoi(0, 0, 0, 123), kOk) << "the default region";
  EXPECT_EQ(h.put_AFRoi(0, 0, 7, 64), kInvalidArg);
  EXPECT_EQ(h.put_AFRoi(640, 0, 64, 64), kInvalidArg);
  // The mask covers 0x3030 to 0x303F: neither the default region nor the refused ones may reach
  // the region registers.
  for (const auto& [reg, value] : camera.lens().lensWrites()) EXPECT_NE(reg & 0xFFF0, 0x3030) << reg;

  const unsigned height = camera.model.info.resolutions[0].height;
  ASSERT_EQ(h.put_AFRoi(64, 32, 128, 96), kOk);
  const auto writes = camera.lens().lensWrites();
  std::vector<std::pair<uint16_t, uint16_t>> region;
  // Picks out registers 0x3030 to 0x3037, so other lens writes made in the meantime do not upset
  // the comparison.
  for (const auto& w : writes)
    if ((w.first & 0xFFF8) == 0x3030) region.push_back(w);
  // The lens takes x and width in units of four pixels, 64 / 4 = 16 and 128 / 4 = 32, and counts y
  // from the bottom: height - (32 + 96) = height - 128. The region's height goes out unchanged.
  const std::vector<std::pair<uint16_t, uint16_t>> expected = {
      {0x3030, 1}, {0x3031, 16}, {0x3032, static_cast<uint16_t>(height - 128)}, {0x3033, 32}, {0x3034, 96}};
  EXPECT_EQ(region, expected);
  unsigned x = 0, y = 0, w = 0, hh = 0;
  ASSERT_EQ(h.get_AFRoi(&x, &y, &w, &hh), kOk);
  // The getter gives back the caller's own numbers, not the scaled and flipped ones in the
  // registers.
  EXPECT_EQ(std::vector<unsigned>({x, y, w, hh}), std::vector<unsigned>({64, 32, 128, 96}));

  camera.lens().failLensWrites(true);
  EXPECT_EQ(h.put_AFRoi(8, 8, 64, 64), kDeviceFailure);
  camera.lens().failLensWrites(false);
  // Pointers the caller does not need may be null. The 64 is from the region accepted before the
  // failed one.
  ASSERT_EQ(h.get_AFRoi(&x, nullptr, nullptr, nullptr), kOk);
  EXPECT_EQ(x, 64u) << "a region the lens did not take is not kept";
}

TEST(LensHandle, EachLensCallChecksTheStartAndItsArgumentsFirst) {
  LensCamera camera;
  BaseImpl& h = camera.impl();
  // These arguments would pick the default region after a start, so kUnexpected shows that the
  // start is checked first.
  EXPECT_EQ(h.put_AFRoi(0, 0, 0, 0), kUnexpected);
  EXPECT_EQ(h.put_AFAperture(1), kUnexpected);
  EXPECT_EQ(h.put_AFFMPos(1), kUnexpected);
  autofocus::AFLensInfo info;
  EXPECT_EQ(h.get_LensInfo(&info), kOk) << "readings need no start";
  EXPECT_EQ(h.get_LensInfo(nullptr), kPointer);
  ASSERT_EQ(StartPull(h), kOk);

  const unsigned width = camera.model.info.resolutions[0].width;
  const unsigned height = camera.model.info.resolutions[0].height;
  struct Region {
    unsigned x, y, w, h;
    Status status;
  };
  // The smallest side is 8, and a region may end exactly at the edge but not past it. In the last
  // two rows 0xFFFFFFF8 + 16 wraps to 8 in 32 bits, so a plain sum would let them through.
  const Region regions[] = {
      {0, 0, 8, 8, kOk},
      {width - 8, height - 8, 8, 8, kOk},
      {0, 0, width, height, kOk},
      {0, 0, 8, 7, kInvalidArg},
      {0, 0, width + 4, 8, kInvalidArg},
      {0, 0, 8, height + 1, kInvalidArg},
      {width - 4, 0, 8, 8, kInvalidArg},
      {0, height - 4, 8, 8, kInvalidArg},
      {0, 1, 0, 8, kInvalidArg},  // only x, y and w all 0 pick the default region
      {0xFFFFFFF8u, 0, 16, 8, kInvalidArg},
      {0, 0xFFFFFFF8u, 8, 16, kInvalidArg},
  };
  for (const Region& r : regions)
    EXPECT_EQ(h.put_AFRoi(r.x, r.y, r.w, r.h), r.status) << r.x << ", " << r.y << ", " << r.w << ", " << r.h;
  unsigned x = 1, y = 1, w = 1, hh = 1;
  ASSERT_EQ(h.get_AFRoi(&x, &y, &w, &hh), kOk);
  // The third row was the last one accepted; the refused rows after it must leave it in place.
  EXPECT_EQ(std::vector<unsigned>({x, y, w, hh}), std::vector<unsigned>({0, 0, width, height})) << "the last one taken";
  EXPECT_EQ(h.get_AFRoi(nullptr, nullptr, nullptr, nullptr), kOk);
}

TEST(LensHandle, TheLensWindowAndTheSavedLensState) {
  LensCamera camera;
  BaseImpl& h = camera.impl();
  ASSERT_EQ(StartPull(h), kOk);
  camera.Identify();
  ASSERT_EQ(h.put_AFAperture(3), kOk);
  ASSERT_EQ(h.put_AFFMPos(1500), kOk);
  // A value of 1 saves the lens state to the EEPROM, and the 0 further down loads it again.
  ASSERT_EQ(h.put_Option(0x6B, 1), kOk);
  const auto eeprom = camera.lens().eeprom();
  EXPECT_EQ(eeprom[0], 1);  // the marker, at lens-window offset 0
  // The aperture step set above follows directly after the marker byte.
  EXPECT_EQ(eeprom[1], 3);

  // Changes the requested position after the save, so that the 1500 found below can only have come
  // from the saved state.
  ASSERT_EQ(h.put_AFFMPos(200), kOk);
  ASSERT_EQ(h.put_Option(0x6B, 0), kOk);
  autofocus::AFLensInfo info;
  ASSERT_EQ(h.get_LensInfo(&info), kOk);
  EXPECT_EQ(info.requestedPosition, 1500);
  EXPECT_EQ(info.apertureStep, 3);

  uint8_t byte = 0;
  EXPECT_EQ(h.AFReadEEPROM(0, nullptr, 1), kPointer);
  EXPECT_EQ(h.AFReadEEPROM(0, &byte, 0), kInvalidArg);
  // Address plus length would be 0 in 32 bits, which a plain check of the end would take for a
  // valid range.
  EXPECT_EQ(h.AFReadEEPROM(0xFFFFFFFF, &byte, 1), kInvalidArg) << "no wrap to address 0";
}

TEST(LensHandle, TheExtraPixelFormats) {
  LensCamera camera;
  unsigned v = 0;
  // An index of -1 asks for the number of formats; 0 and 1 are then the valid ones and 2 is one
  // too many.
  EXPECT_EQ(camera.impl().get_ExtraPixelFormat(-1, &v), kOk);
  EXPECT_EQ(v, 2u);
  EXPECT_EQ(camera.impl().get_ExtraPixelFormat(1, &v), kOk);
  EXPECT_EQ(v, 0x11u);
  EXPECT_EQ(camera.impl().get_ExtraPixelFormat(2, &v), kInvalidArg);
  EXPECT_EQ(camera.impl().get_ExtraPixelFormat(0, nullptr), kPointer);

  HandleFixture plain(MakeColorModel());
  // A device without extra formats answers the question for their number with kNotImplemented and
  // not with a count of 0.
  EXPECT_EQ(plain.cam().get_ExtraPixelFormat(-1, &v), kNotImplemented) << "an empty list";
}

}  // namespace
}  // namespace kov::device::testing
