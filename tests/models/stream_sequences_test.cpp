// The TavoA and TavoB stream sequences through a handle, request by request: what a
// start and a stop put on the wire, and which setters reach a stopped and a streaming
// camera. A stopped sensor is not ready for settings: the stop's own sequence sends it
// no black level, gain or speed, and the next start sends them again.
#include <kovsim/camera.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "device/impl_usb.h"
#include "models/family_stream_fixture.h"
#include "models/tavoa.h"
#include "models/tavoa_model.h"
#include "models/tavob.h"
#include "models/tavob_model.h"
#include "models/tavod.h"
#include "models/tavod_model.h"
#include "settings/option_table.h"

namespace kov::models::testing {
namespace {

constexpr unsigned kTriggerModeOption = 11;
// The requests that carry a TavoB sensor setting: black level, gain, speed.
const std::vector<std::string> kTavoBSettings = {"S 01cc=", "S 02cc=", "S 0052=", "B 8000=", "B 4200="};
constexpr StreamRegion kNone{0, 0, 0, 0};

// Every request that programs the camera, in order: bridge writes "B", sensor writes
// "S" (TavoB: the two halves of the bridge's sensor port as one), the pairs of a 0xDA
// bulk and the triples of a V4 bulk as single writes, the stream state, the stream
// stop, the hardware reset and the unscrambled 0x0D writes.
std::vector<std::string> Spelled(const kovsim::SimCamera& camera, bool sensorPort) {
  std::vector<std::string> out;
  int low = -1;
  char text[48];
  for (const auto& r : camera.requests()) {
    if (r.in) continue;
    const auto word = [&r](size_t i) { return static_cast<uint16_t>(r.data[i] | r.data[i + 1] << 8); };
    switch (r.code) {
      case 0x0B:
        if (sensorPort && (r.index & 0xFF00) == 0x1000) {
          low = r.index & 0xFF;
        } else if (sensorPort && (r.index & 0xFF00) == 0x1100 && low >= 0) {
          out.push_back(S(static_cast<uint16_t>((r.index & 0xFF) << 8 | low), r.value));
          low = -1;
        } else {
          out.push_back(B(r.index, r.value));
        }
        break;
      case 0x26: out.push_back(S(r.index, r.value)); break;
      case 0xDA:
        for (size_t i = 0; i + 4 <= r.data.size(); i += 4) out.push_back(S(word(i), word(i + 2)));
        break;
      case 0x22:
        for (size_t i = 0; i + 6 <= r.data.size(); i += 6) {
          if (word(i) == 0x0120) out.push_back(S(word(i + 2), word(i + 4)));
          if (word(i) == 0x02BA) out.push_back(B(word(i + 2), word(i + 4)));
        }
        break;
      case 0x01: out.push_back("stream " + std::to_string(r.value)); break;
      case 0x2A: out.emplace_back("flush"); break;
      case 0x25: out.emplace_back("reset"); break;
      case 0x0D:
        std::snprintf(text, sizeof text, "raw %04x=%04x", r.index, r.value);
        out.emplace_back(text);
        break;
      default: break;
    }
  }
  return out;
}

bool StartsWith(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }

std::vector<std::string> Starting(const std::vector<std::string>& w, const std::vector<std::string>& heads) {
  std::vector<std::string> out;
  for (const auto& s : w)
    for (const auto& h : heads)
      if (StartsWith(s, h)) out.push_back(s);
  return out;
}

std::string Last(const std::vector<std::string>& w, const std::string& head) {
  const auto it = std::find_if(w.rbegin(), w.rend(), [&](const std::string& s) { return StartsWith(s, head); });
  return it == w.rend() ? std::string() : *it;
}

StreamRow TavoBRow(const char* name, const char* code, uint64_t flag, uint16_t product) {
  return {name,
          product,
          [=] { return TavoBModel(code, flag, product); },
          &device::NewUsb<CTavoB>,
          KOVALINDER_PIXELFORMAT_RAW12,
          kNone,
          kNone};
}
StreamRow TavoARow(const char* name, const char* code, uint64_t flag, uint16_t product, CameraFactory factory) {
  return {name,  product, [=] { return TavoAModel(code, flag, product); }, factory, KOVALINDER_PIXELFORMAT_RAW14,
          kNone, kNone};
}

// A handle over a camera of each row in turn.
class Sequences : public FamilyStream {
 protected:
  void Reopen(const StreamRow& row, bool sensorPort) {
    settings::InstallOptionTable();
    if (handle) handle->close();
    handle = nullptr;
    sensorPort_ = sensorPort;
    Open(row);
  }
  std::vector<std::string> Wire() const { return Spelled(*camera, sensorPort_); }

  bool sensorPort_ = false;
};

// --- Start and stop ---

// The first TavoB board's start in video mode: mode and window, the sensor set-up,
// width and speed, the frame path, then run, stop and run; its stop ends with the stop
// command and sensor 0x00 := 0.
TEST_F(Sequences, TheFirstTavoBBoardStartsRunsStopsAndRunsAndItsStopEndsWithTheSensor) {
  Reopen(TavoBRow("TavoBM", "TavoBM", kTavoBMonoUsb3, 0x106D), true);
  camera->clearRequests();
  ASSERT_EQ(Start(), kOk);
  std::vector<std::string> w = Wire();
  const std::vector<std::string> prepare = {B(0x0A00, 0), B(0xB600, 0), B(0xE600, 1), B(0x1200, 5)};
  EXPECT_EQ(
      MissingInOrder(w, Join({{B(0x2000, 0), B(0x1200, 1), B(0x0200, 0), S(0x218, 3506 + 28), S(0x2DC, 34),
                               B(0xA200, 4640 / 8), B(0xA400, 3506 + 20), B(0xA600, 10), B(0xA800, 26), S(0x2D, 0x1041),
                               S(0x1CC, 0), S(0x2CC, 0), B(0x0200, 0), B(0xB400, 1), B(0xB600, 0), "raw e800=0014"},
                              prepare,
                              {B(0x0A00, 0xFFFF), S(0x0A, 1), B(0x0A00, 0), B(0x0A00, 0xFFFF)},
                              prepare,
                              {S(0x0A, 1), B(0x0A00, 0), B(0x0A00, 0)},
                              prepare,
                              {B(0x0A00, 0xFFFF), S(0x0A, 1), B(0x0A00, 0), B(0x0A00, 0xFFFF)}})),
      std::vector<std::string>{});
  EXPECT_EQ(Last(w, "B 0a00="), B(0x0A00, 0xFFFF));

  camera->clearRequests();
  handle->stop(false);
  w = Wire();
  EXPECT_EQ(MissingInOrder(w, Join({prepare, {S(0x0A, 1), B(0x0A00, 0), B(0x0A00, 0), S(0x00, 0)}})),
            std::vector<std::string>{});
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.back(), S(0x00, 0));
  EXPECT_EQ(Starting(w, kTavoBSettings), std::vector<std::string>{}) << "the stopped sensor is not ready";
}

// The V3 board holds the transfer path while it programs the sensor, releases it, runs
// and starts; in a trigger mode it releases and starts without the run command.
TEST_F(Sequences, TheV3TavoBBoardReleasesItsPathThenRunsAndStarts) {
  for (const int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    Reopen(TavoBRow("TavoBMV3", "TavoBMV3", kTavoBMonoV3Usb3, 0x11F6), true);
    ASSERT_GE(handle->put_Option(kTriggerModeOption, mode), 0);
    camera->clearRequests();
    ASSERT_EQ(Start(), kOk);
    const std::vector<std::string> w = Wire();
    EXPECT_EQ(MissingInOrder(w, {B(0x0A00, 0), B(0x5200, 0), B(0x2000, 0), B(0x1200, 1), S(0x2D, 0x1041), B(0xB400, 0),
                                 B(0xB600, 0), B(0xE800, 0x14), B(0x0A00, 0xFFFF), B(0x0A00, 0), B(0x5200, 1)}),
              std::vector<std::string>{});
    const auto gate = std::find(w.rbegin(), w.rend(), B(0x5200, 1));
    ASSERT_NE(gate, w.rend());
    const std::vector<std::string> tail(gate.base(), w.end());
    EXPECT_EQ(MissingInOrder(tail, mode == 0 ? std::vector<std::string>{B(0x0A00, 0xFFFF), B(0xEE00, 1)}
                                             : std::vector<std::string>{B(0xEE00, 1)}),
              std::vector<std::string>{});
    if (mode != 0) {
      EXPECT_EQ(std::find(tail.begin(), tail.end(), B(0x0A00, 0xFFFF)), tail.end());
    }

    camera->clearRequests();
    handle->stop(false);
    const std::vector<std::string> stop = Wire();
    ASSERT_FALSE(stop.empty());
    EXPECT_EQ(stop.back(), S(0x00, 0));
    EXPECT_EQ(Starting(stop, kTavoBSettings), std::vector<std::string>{}) << "the stopped sensor is not ready";
  }
}

// TavoA: the first generation's stop clears the fan register and parks the sensor; the
// V4 stop stops the frame counter and parks the sensor.
TEST_F(Sequences, TavoAStopsEndByParkingTheSensor) {
  struct Case {
    StreamRow row;
    std::vector<std::string> stopTail;
  };
  const Case cases[] = {
      {TavoARow("TavoAM", "TavoAM", kTavoAMonoUsb3, 0x12CF, &device::NewUsb<CTavoAM>), {B(0x0C00, 0), S(0x3033, 0x30)}},
      {TavoARow("TavoAMV4", "TavoAMV4", kTavoAMonoUsb3, 0x143F, &device::NewUsb<CTavoAMV4>),
       {B(0x0100, 0), S(0x3033, 0x30)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row.name);
    Reopen(c.row, false);
    camera->clearRequests();
    ASSERT_EQ(Start(), kOk);
    camera->clearRequests();
    handle->stop(false);
    const std::vector<std::string> stop = Wire();
    ASSERT_GE(stop.size(), c.stopTail.size());
    EXPECT_EQ(std::vector<std::string>(stop.end() - std::ptrdiff_t(c.stopTail.size()), stop.end()), c.stopTail);
  }
}

// --- Setters, stopped and streaming ---

// A row of the setter table: the camera and the head of the request that carries each
// setting on its bridge.
struct SetterRow {
  StreamRow stream;
  bool sensorPort;
  std::string exposure, gain, speed, black, target, cooler;
  std::string conversionGain;  // empty: the model has none
};

StreamRow TavoDRow(const char* name, uint16_t product, CameraFactory factory) {
  return {name, product, [=] { return TavoDModel(product); }, factory, KOVALINDER_PIXELFORMAT_RAW12, kNone, kNone};
}

const SetterRow kSetterRows[] = {
    {TavoBRow("TavoBM", "TavoBM", kTavoBMonoUsb3, 0x106D), true, "B 5000=", "S 0054=0100",
     "B 8000=", "S 01cc=", "B 2600=", "B 2700=0000", ""},
    {TavoBRow("TavoBMV3", "TavoBMV3", kTavoBMonoV3Usb3, 0x11F6), true, "B 4100=", "S 0054=0100",
     "B 4200=", "S 01cc=", "B 2600=", "B 2700=0000", ""},
    {TavoARow("TavoAM", "TavoAM", kTavoAMonoUsb3, 0x12CF, &device::NewUsb<CTavoAM>), false,
     "S 30a9=", "S 300a=", "S 3084=", "S 3042=", "B 2600=", "B 2700=0000", "S 3092="},
    {TavoARow("TavoAMV4", "TavoAMV4", kTavoAMonoUsb3, 0x143F, &device::NewUsb<CTavoAMV4>), false,
     "B 0600=", "S 300a=", "B 0700=", "S 3042=", "B 4300=", "B 4200=0000", "S 3092="},
    {TavoDRow("TavoDC", 0x1258, &device::NewUsb<CTavoDC>), false, "B 5000=", "B 1002=75", "B 8000=", "B 1002=4a",
     "B 2600=", "B 2700=0000", "B 0600="},
    {TavoDRow("TavoDCV4", 0x1473, &device::NewUsb<CTavoDCV4>), false, "B 0600=", "B 1002=75", "B 0700=", "B 1002=4a",
     "B 4300=", "B 4200=0000", "B 1003=de"},
};

class Setters : public Sequences {
 protected:
  struct Call {
    const char* what;
    std::string SetterRow::*head;
    bool sentStopped;  // the setting reaches a stopped camera
    Status (*call)(ICam&, int round);
  };
  static constexpr unsigned kBlackLevel = 0x15, kTecTarget = 0x0F, kTecEnable = 0x08, kConversionGain = 0x19;
  // Each call changes its value, round by round.
  static constexpr Call kCalls[] = {
      {"exposure", &SetterRow::exposure, false, [](ICam& h, int r) { return h.put_ExpoTime(20000 + 1000 * r); }},
      {"gain", &SetterRow::gain, false, [](ICam& h, int r) { return h.put_ExpoAGain(200 + 10 * r); }},
      {"speed", &SetterRow::speed, false, [](ICam& h, int r) { return h.put_Speed(r % 2); }},
      {"black level", &SetterRow::black, false, [](ICam& h, int r) { return h.put_Option(kBlackLevel, 4 + r); }},
      {"cooler target", &SetterRow::target, true, [](ICam& h, int r) { return h.put_Option(kTecTarget, -150 - r); }},
      {"cooler", &SetterRow::cooler, true, [](ICam& h, int r) { return h.put_Option(kTecEnable, r % 2 ? 0 : 1); }},
      {"conversion gain", &SetterRow::conversionGain, false,
       [](ICam& h, int r) { return h.put_Option(kConversionGain, r % 2); }},
  };

  // Stopped, streaming and stopped again.
  void Evening(const SetterRow& row);
  // What each setter put on the wire; its status must be a success.
  void Round(const SetterRow& row, int round, bool streaming) {
    for (const Call& c : kCalls) {
      if ((row.*c.head).empty()) continue;
      SCOPED_TRACE(std::string(c.what) + (streaming ? ", streaming" : ", stopped"));
      camera->clearRequests();
      const Status s = c.call(*handle, round);
      EXPECT_GE(s, 0);
      const std::vector<std::string> w = Wire();
      const bool sent = !Starting(w, {row.*c.head}).empty();
      EXPECT_EQ(sent, streaming || c.sentStopped) << (w.empty() ? std::string("nothing") : w.front());
      if (!streaming && !c.sentStopped) {
        EXPECT_EQ(w, std::vector<std::string>{}) << "a stopped sensor gets nothing";
      }
    }
  }
};

void Setters::Evening(const SetterRow& row) {
  Round(row, 0, false);
  ASSERT_EQ(Start(), kOk);
  ASSERT_EQ(handle->put_AutoExpoEnable(0), kOk);
  ASSERT_EQ(handle->pause(true), kOk);  // no frame read comes between the requests
  Round(row, 1, true);
  ASSERT_EQ(handle->pause(false), kOk);
  handle->stop(false);
  Round(row, 2, false);
}

TEST_F(Setters, ReachTheSensorWhileStreamingAndOnlyTheCoolerWhileStopped) {
  for (const SetterRow& row : kSetterRows) {
    SCOPED_TRACE(row.stream.name);
    Reopen(row.stream, row.sensorPort);
    if (HasFatalFailure()) return;
    Evening(row);
  }
}

}  // namespace
}  // namespace kov::models::testing
