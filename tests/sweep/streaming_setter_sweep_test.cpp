// The setters that send while the camera streams, one camera of each family and board
// generation: each request of a setter's call fails in turn. The call answers a
// failure, never 0 or 1, and the value counts as not sent: the same call again
// answers success and sends the requests from the failed one on.
//
// Most rows stream raw 8-bit at 800 x 600; a few stream rgb48 from the whole sensor,
// so that the 16-bit body and the stripe workers run under the faults.
//
// A setter that restarts the stream (region, bit depth) and fails inside the restart
// answers the failure and leaves the stream running, with the device reading out as
// far as it took the change; frames then come again once the value has been sent.
//
// Calls of more than kSweptWhole requests (a restart of the whole sensor) strike their
// first, their last and every KOVALINDER_SWEEP_STRIDE-th request between (default 7);
// the shorter ones strike every request.
#include <gtest/gtest.h>
#include <kovsim/camera.h>
#include <kovsim/miroa.h>
#include <kovsim/sensor_camera.h>
#include <kovsim/sim.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "kovalinder.h"
#include "sweep/sweep.h"
#include "test_time.h"

namespace {

constexpr uint16_t kVendor = 0x0547;
constexpr unsigned kOptionRaw = 0x04;
constexpr unsigned kOptionFan = 0x07;
constexpr unsigned kOptionCooler = 0x08;
constexpr unsigned kOptionBitDepth = 0x06;
constexpr unsigned kOptionRgb = 0x0C;
constexpr unsigned kOptionCoolerTarget = 0x0F;
constexpr unsigned kOptionBlackLevel = 0x15;
constexpr unsigned kOptionDdrDepth = 0x1C;
constexpr unsigned kOptionHeat = 0x37;
constexpr unsigned kOptionTriggerMode = 0x0B;
constexpr uint64_t kSweptWhole = 24;

// What the stream delivers while the setters are swept.
enum class Output { Raw8Corner, Rgb48Whole };

struct Camera {
  const char* name;
  uint16_t product;
  Output output = Output::Raw8Corner;
};

constexpr Camera kCameras[] = {
    {"MiroA", 0x115A},   {"MiroB", 0x10FF},   {"MiroBSecond", 0x1368}, {"SefaA", 0x12E4},   {"SefaAV4", 0x15D1},
    {"TavoA", 0x11FD},   {"TavoAV4", 0x1433}, {"TavoB", 0x106B},       {"TavoBV3", 0x11EA}, {"TavoD", 0x1258},
    {"TavoDV4", 0x1473}, {"TavoE", 0x12B7},   {"TavoEV4", 0x13DA},
};

// The cameras of the rgb48 rows: the smallest whole sensor of a colour family.
constexpr Camera kWholeCameras[] = {{"MiroA", 0x115A, Output::Rgb48Whole}};

// A setter with two values that differ, so that each call has something to send.
// `put` answers kovalinder's status; a setter that a model lacks answers a failure at
// its first call and is skipped there. A setter with `ownCadence` runs with frames on
// the simulator's own cadence, since the exposures it sets are seconds long.
struct Setter {
  const char* name;
  std::function<KovalinderStatus(KovalinderHandle, int which)> put;
  bool ownCadence = false;
};

constexpr KovalinderStatus kLacking = -1;

bool Has(KovalinderHandle h, uint64_t flag) {
  const KovalinderModel* model = Kovalinder_query_Model(h);
  return model && (model->flag & flag) != 0;
}

KovalinderStatus Gain(KovalinderHandle h, int which) {
  unsigned short low = 100, high = 100, fallback = 100;
  if (Kovalinder_get_ExpoAGainRange(h, &low, &high, &fallback) < 0 || high <= low) return kLacking;
  return Kovalinder_put_ExpoAGain(h, static_cast<unsigned short>(which ? std::min<unsigned>(low * 2u, high) : low));
}

// The top of the gain range, where the sensors switch to their high-gain modes.
KovalinderStatus HighGain(KovalinderHandle h, int which) {
  unsigned short low = 100, high = 100, fallback = 100;
  if (Kovalinder_get_ExpoAGainRange(h, &low, &high, &fallback) < 0 || high <= low) return kLacking;
  return Kovalinder_put_ExpoAGain(h, static_cast<unsigned short>(which ? high : high - (high - low) / 8));
}

// The region that a row streams when no setter has changed it.
KovalinderStatus OpenRegion(KovalinderHandle h, Output output) {
  return output == Output::Rgb48Whole ? Kovalinder_put_Roi(h, 0, 0, 0, 0) : Kovalinder_put_Roi(h, 0, 0, 800, 600);
}

const Setter kExposure{"ExposureTime",
                       [](KovalinderHandle h, int which) { return Kovalinder_put_ExpoTime(h, which ? 23456 : 12345); }};
const Setter kLongExposure{
    "LongExposure", [](KovalinderHandle h, int which) { return Kovalinder_put_ExpoTime(h, which ? 3000000 : 2000000); },
    true};
const Setter kBitDepth{"BitDepth", [](KovalinderHandle h, int which) {
                         return Kovalinder_get_MaxBitDepth(h) <= 8 ? kLacking
                                                                   : Kovalinder_put_Option(h, kOptionBitDepth, which);
                       }};

const Setter kSetters[] = {
    kExposure,
    kLongExposure,
    {"Gain", Gain},
    {"HighGain", HighGain},
    {"BlackLevel",
     [](KovalinderHandle h, int which) { return Kovalinder_put_Option(h, kOptionBlackLevel, which ? 12 : 4); }},
    {"Speed",
     [](KovalinderHandle h, int which) {
       return Kovalinder_get_MaxSpeed(h) < 1 ? kLacking : Kovalinder_put_Speed(h, static_cast<unsigned short>(which));
     }},
    {"Region",
     [](KovalinderHandle h, int which) {
       return which ? Kovalinder_put_Roi(h, 160, 80, 960, 720) : Kovalinder_put_Roi(h, 0, 0, 800, 600);
     }},
    kBitDepth,
    {"Fan", [](KovalinderHandle h, int which) { return Kovalinder_put_Option(h, kOptionFan, which); }},
    {"Cooler", [](KovalinderHandle h, int which) { return Kovalinder_put_Option(h, kOptionCooler, which); }},
    {"CoolerTarget",
     [](KovalinderHandle h, int which) { return Kovalinder_put_Option(h, kOptionCoolerTarget, which ? -150 : -50); }},
    {"Heater", [](KovalinderHandle h, int which) { return Kovalinder_put_Option(h, kOptionHeat, which); }},
    // The real-time flag of the frame memory goes out only on a camera that has one.
    {"RealTime",
     [](KovalinderHandle h, int which) {
       return Has(h, KOVALINDER_FLAG_FRAME_MEMORY) ? Kovalinder_put_RealTime(h, which) : kLacking;
     }},
    {"FrameMemoryDepth",
     [](KovalinderHandle h, int which) {
       return Has(h, KOVALINDER_FLAG_FRAME_MEMORY) ? Kovalinder_put_Option(h, kOptionDdrDepth, which) : kLacking;
     }},
    // From the software trigger back to video, so that frames come once it is sent.
    {"TriggerMode",
     [](KovalinderHandle h, int which) { return Kovalinder_put_Option(h, kOptionTriggerMode, which ? 0 : 1); }},
};

// The rgb48 rows: the setters that change what the 16-bit body computes or the frame
// it is given.
const Setter kWholeSetters[] = {
    kExposure,
    kLongExposure,
    {"HighGain", HighGain},
    {"Region",
     [](KovalinderHandle h, int which) {
       return which ? Kovalinder_put_Roi(h, 160, 80, 960, 720) : Kovalinder_put_Roi(h, 0, 0, 0, 0);
     }},
    kBitDepth,
};

bool Success(KovalinderStatus s) { return s == 0 || s == 1; }

struct Wire {
  bool in;
  uint8_t code;
  uint16_t value, index;
  bool operator==(const Wire&) const = default;
};

void PrintTo(const Camera& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Setter& s, std::ostream* os) { *os << s.name; }

std::vector<Wire> Trace(const kovsim::SimCamera& camera) {
  std::vector<Wire> out;
  for (const kovsim::Request& r : camera.requests()) out.push_back({r.in, r.code, r.value, r.index});
  return out;
}

// Whether `tail` occurs in `all` in its order (other requests may come between).
bool InOrder(const std::vector<Wire>& tail, const std::vector<Wire>& all) {
  size_t i = 0;
  for (const Wire& w : all)
    if (i < tail.size() && w == tail[i]) ++i;
  return i == tail.size();
}

std::string Describe(const Wire& w) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %02x value=%04x index=%04x", w.in ? "in" : "out", w.code, w.value, w.index);
  return text;
}

class StreamingSetterSweep : public ::testing::TestWithParam<std::tuple<Camera, Setter>> {
 protected:
  void TearDown() override {
    if (h_) Kovalinder_Close(h_);
    kovsim::UnplugAll();
  }

  void Open(const Camera& camera, const Setter& setter) {
    kovsim::UnplugAll();
    camera_ = std::dynamic_pointer_cast<kovsim::SimCamera>(kovsim::MakeDevice(kVendor, camera.product));
    ASSERT_TRUE(camera_);
    if (setter.ownCadence) {
      constexpr double kPeriodMicros = 40000;
      if (auto* sensor = dynamic_cast<kovsim::SimSensorCamera*>(camera_.get())) sensor->setFramePeriod(kPeriodMicros);
      if (auto* miro = dynamic_cast<kovsim::SimMiroA*>(camera_.get())) miro->setFramePeriod(kPeriodMicros);
    }
    ASSERT_TRUE(kovsim::Plug(camera_, kovsim::Port{.bus = 1, .path = {1}}));
    char id[32];
    std::snprintf(id, sizeof id, "usb-%04x-%04x-1-1", kVendor, camera.product);
    h_ = Kovalinder_Open(id);
    ASSERT_NE(h_, nullptr);
    const bool wide = camera.output == Output::Rgb48Whole;
    ASSERT_TRUE(Success(Kovalinder_put_Option(h_, kOptionRaw, wide ? 0 : 1)));
    if (wide) {
      ASSERT_GT(Kovalinder_get_MaxBitDepth(h_), 8);
      ASSERT_TRUE(Success(Kovalinder_put_Option(h_, kOptionBitDepth, 1)));
      ASSERT_TRUE(Success(Kovalinder_put_Option(h_, kOptionRgb, 1)));
    }
    ASSERT_TRUE(Success(OpenRegion(h_, camera.output)));
    ASSERT_TRUE(Success(Kovalinder_get_Size(h_, &width_, &height_)));
    image_.resize(size_t(width_) * size_t(height_) * 6);  // room for rgb48
    bits_ = wide ? 48 : 0;
    ASSERT_TRUE(Success(Kovalinder_put_AutoExpoEnable(h_, 0)));
    ASSERT_TRUE(Success(Kovalinder_put_ExpoTime(h_, 12345)));
  }

  void Start(const Camera& camera) {
    ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h_, nullptr, nullptr), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectFrames("after the start"));
    if (camera.output == Output::Rgb48Whole) {
      EXPECT_EQ(last_.width, static_cast<unsigned>(width_));
      EXPECT_EQ(last_.height, static_cast<unsigned>(height_));
    }
  }

  // Frames come: the stream runs. What was queued before is taken first, and the
  // frames pulled, so that the queue never fills.
  void ExpectFrames(const std::string& where) {
    while (Kovalinder_PullImageV4(h_, image_.data(), 0, bits_, 0, &last_) == 0) {
    }
    for (int i = 0; i < 2; ++i)
      ASSERT_EQ(Kovalinder_WaitImageV4(h_, kov::testing::PatientMillis(10000), image_.data(), 0, bits_, 0, &last_), 0)
          << "no frames " << where;
  }

  // Which requests of a call of n are struck.
  static std::vector<uint64_t> Strikes(uint64_t n) {
    std::vector<uint64_t> ks;
    const uint64_t stride = n > kSweptWhole ? kov::sweep::Stride() : 1;
    for (uint64_t k = 1; k <= n; k += stride) ks.push_back(k);
    if (ks.back() != n) ks.push_back(n);
    return ks;
  }

  KovalinderHandle h_ = nullptr;
  std::shared_ptr<kovsim::SimCamera> camera_;
  std::vector<uint8_t> image_;
  int width_ = 0, height_ = 0, bits_ = 0;
  KovalinderFrameInfoV4 last_{};
};

TEST_P(StreamingSetterSweep, EveryFailedRequestIsAnsweredAndTheValueIsSentAgain) {
  const auto& [camera, setter] = GetParam();
  ASSERT_NO_FATAL_FAILURE(Open(camera, setter));
  ASSERT_NO_FATAL_FAILURE(Start(camera));
  if (!Success(setter.put(h_, 0))) GTEST_SKIP() << camera.name << " has no " << setter.name;

  // The call of the second value without a fault: its requests.
  camera_->clearRequests();
  kovsim::CountRequests();
  ASSERT_TRUE(Success(setter.put(h_, 1)));
  const uint64_t n = kovsim::RequestsCounted();
  const std::vector<Wire> clean = Trace(*camera_);
  ASSERT_GT(n, 0u) << setter.name << " sends nothing while streaming";
  ASSERT_EQ(clean.size(), n) << "other requests on the bus beside the call";

  for (const uint64_t k : Strikes(n)) {
    const std::string where = std::string(setter.name) + ", request " + std::to_string(k) + " of " + std::to_string(n) +
                              " (" + Describe(clean[k - 1]) + ") failed";
    kov::sweep::Bounded(where, [&] {
      SCOPED_TRACE(where);  // on the thread that runs the strike
      ASSERT_TRUE(Success(setter.put(h_, 0)));
      kovsim::CountRequests(k);
      const KovalinderStatus failed = setter.put(h_, 1);
      const bool struck = kovsim::Struck();
      kovsim::CountRequests();
      ASSERT_TRUE(struck);
      EXPECT_LT(failed, 0) << "answered 0x" << std::hex << static_cast<uint32_t>(failed);

      camera_->clearRequests();
      EXPECT_TRUE(Success(setter.put(h_, 1)));
      const std::vector<Wire> again = Trace(*camera_);
      const std::vector<Wire> rest(clean.begin() + static_cast<ptrdiff_t>(k - 1), clean.end());
      EXPECT_TRUE(InOrder(rest, again)) << "the value was not sent again: " << again.size() << " requests";
      ExpectFrames("after the value was sent again");
    });
    if (HasFatalFailure()) return;
  }
}

std::string Name(const ::testing::TestParamInfo<std::tuple<Camera, Setter>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Families, StreamingSetterSweep,
                         ::testing::Combine(::testing::ValuesIn(kCameras), ::testing::ValuesIn(kSetters)), Name);
INSTANTIATE_TEST_SUITE_P(WholeRgb48, StreamingSetterSweep,
                         ::testing::Combine(::testing::ValuesIn(kWholeCameras), ::testing::ValuesIn(kWholeSetters)),
                         Name);

}  // namespace
