// A device that records every call it receives, for tests of the pipeline front. Each
// call appends "name(arg, arg)" to `calls`; its status comes from `statuses` by name
// (kOk when absent). Capabilities, the open state and the precise range are fields.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/status.h"
#include "transport/cam.h"

namespace kov::testing {

class RecordingCam : public transport::Cam {
 public:
  std::vector<std::string> calls;
  std::map<std::string, Status> statuses;
  uint64_t caps = 0;
  bool open = true;
  uint32_t preciseMax = 0;  // upper end of the precise range
  uint32_t preciseMin = 1;  // lower end; 0 means 1
  std::map<uint8_t, std::vector<uint8_t>> epfFormats;
  std::vector<uint16_t> lastGammaTable;
  std::vector<uint8_t> defectBlock;

  // Calls whose text starts with `prefix` ("bSetSpeed" matches "bSetSpeed(3)").
  std::vector<std::string> callsOf(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.compare(0, prefix.size(), prefix) == 0 && (c.size() == prefix.size() || c[prefix.size()] == '('))
        out.push_back(c);
    return out;
  }
  bool called(const std::string& prefix) const { return !callsOf(prefix).empty(); }
  // The names of the calls, in order, without their arguments.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.substr(0, c.find('(')));
    return out;
  }
  void clear() { calls.clear(); }

  uint64_t GetCaps() override { return caps; }
  bool IsOpen() override { return open; }
  Status bDeviceReset() override { return rec("bDeviceReset"); }
  Status bIspEn(bool on) override { return rec("bIspEn", on); }

  Status bSetExpoTime(uint32_t us) override { return rec("bSetExpoTime", us); }
  Status bSetExpoGain(uint16_t gain) override { return rec("bSetExpoGain", gain); }
  Status bSetExpoBoth(uint32_t us, uint16_t gain) override { return rec("bSetExpoBoth", us, gain); }
  Status bSetSpeed(uint16_t level) override { return rec("bSetSpeed", level); }
  uint32_t bReadDefect(std::vector<uint8_t>& block) override {
    calls.push_back("bReadDefect()");
    block = defectBlock;
    return static_cast<uint32_t>(block.size());
  }
  Status bReconfigure(bool wide) override { return rec("bReconfigure", wide); }
  void OnPixelFormat(uint8_t old) override { rec("OnPixelFormat", old); }
  Status OnTriggerMode(uint8_t previous) override { return rec("OnTriggerMode", previous); }
  Status bTrigger(uint16_t count) override { return rec("bTrigger", count); }

  transport::Region RoiAlign(const transport::Region& region) override { return region; }
  Status bWriteRoi(const transport::Region& r) override { return rec("bWriteRoi", r.left, r.top, r.right, r.bottom); }
  Status bSetLED(uint8_t led, uint8_t state, uint16_t period) override { return rec("bSetLED", led, state, period); }

  Status bRdEEPROM(uint32_t address, uint8_t*, uint32_t length) override { return rec("bRdEEPROM", address, length); }
  Status bWrEEPROM(uint32_t address, const uint8_t*, uint32_t length) override {
    return rec("bWrEEPROM", address, length);
  }
  Status GetEEPROMSize() override { return 0; }

  Status bSetBinSkip(uint8_t v) override { return rec("bSetBinSkip", v); }
  Status bSetHeat(uint16_t v) override { return rec("bSetHeat", v); }
  Status bSetTEC(uint32_t v) override { return rec("bSetTEC", v); }
  Status bSetTecTarget(int32_t v) override { return rec("bSetTecTarget", v); }
  Status bSetFan(uint16_t v) override { return rec("bSetFan", v); }
  Status bSetConversionGain(uint8_t v) override { return rec("bSetConversionGain", v); }
  Status bSetBlackLevel(uint16_t v) override { return rec("bSetBlackLevel", v); }
  Status bSetStillMode(uint8_t v) override { return rec("bSetStillMode", v); }

  Status bIspSetWB(const int32_t g[3]) override { return rec("bIspSetWB", g[0], g[1], g[2]); }
  Status bIspSetBB(const uint16_t o[3]) override { return rec("bIspSetBB", o[0], o[1], o[2]); }
  Status bIspSetMatrix(const double m[9]) override {
    return rec("bIspSetMatrix", m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
  }
  Status bIspSetAWBRect(uint16_t x, uint16_t y, uint16_t w, uint16_t h) override {
    return rec("bIspSetAWBRect", x, y, w, h);
  }
  Status bIspSetAERect(uint16_t x, uint16_t y, uint16_t w, uint16_t h) override {
    return rec("bIspSetAERect", x, y, w, h);
  }
  Status bIspSetABBRect(uint16_t x, uint16_t y, uint16_t w, uint16_t h) override {
    return rec("bIspSetABBRect", x, y, w, h);
  }
  // The table holds one-byte entries below 9 bits, else 16-bit entries.
  Status bIspSetGamma(const uint16_t* table, uint8_t depth) override {
    const size_t n = depth < 9 ? 256 : (size_t{1} << depth);
    lastGammaTable.clear();
    if (depth < 9) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(table);
      lastGammaTable.assign(bytes, bytes + n);
    } else {
      lastGammaTable.assign(table, table + n);
    }
    return rec("bIspSetGamma", depth);
  }
  Status bPause(bool on) override { return rec("bPause", on); }
  Status bFlush() override { return rec("bFlush"); }
  Status bSetDdrRealtime(uint8_t v) override { return rec("bSetDdrRealtime", v); }
  uint32_t GetPreciseRateMax() override { return preciseMax; }
  uint32_t GetPreciseRateMin() override { return preciseMin; }
  Status bSetPrecise(uint32_t v) override { return rec("bSetPrecise", v); }
  Status bSetBandwidth(uint32_t v, bool precise) override { return rec("bSetBandwidth", v, precise); }
  Status bSetUsm(uint16_t s, uint8_t r, uint8_t t) override { return rec("bSetUsm", s, r, t); }
  Status bSetDenoise(uint8_t v) override { return rec("bSetDenoise", v); }
  Status bReload() override { return rec("bReload"); }
  Status bSetAePercent(uint8_t v) override { return rec("bSetAePercent", v); }
  Status bSetAntiShutter(uint8_t v) override { return rec("bSetAntiShutter", v); }
  Status bSetGlobalReset(uint8_t v) override { return rec("bSetGlobalReset", v); }
  Status bSetSeqExpoTime(uint32_t i, uint32_t us) override { return rec("bSetSeqExpoTime", i, us); }
  Status bSetSeqExpoGain(uint32_t i, uint16_t g) override { return rec("bSetSeqExpoGain", i, g); }

  Status IsHeartbeat(uint16_t n) override { return rec("IsHeartbeat", n); }
  Status bSetHwEvent(uint16_t a, uint16_t b) override { return rec("bSetHwEvent", a, b); }
  Status bSetInitParam(uint16_t v) override { return rec("bSetInitParam", v); }

  Status bEnableLevelRange(bool on) override { return rec("bEnableLevelRange", on); }
  Status bWriteLevelRange(uint16_t mode, const transport::Region*, const uint16_t*, const uint16_t*) override {
    return rec("bWriteLevelRange", mode);
  }

  Status bSetHdrKB(uint16_t k, uint16_t b) override { return rec("bSetHdrKB", k, b); }
  Status bSetHdrThreshold(uint16_t v) override { return rec("bSetHdrThreshold", v); }
  Status bSetReadoutMode(uint8_t v) override { return rec("bSetReadoutMode", v); }
  uint32_t MapValue(uint32_t value) override { return value; }
  Status bSetDynamicDefect(uint16_t t1, uint16_t t2) override { return rec("bSetDynamicDefect", t1, t2); }

  Status bSetAEMode(uint8_t v) override { return rec("bSetAEMode", v); }
  Status bSetAETarget(uint16_t v) override { return rec("bSetAETarget", v); }
  Status bSetAEPolicy(uint8_t v) override { return rec("bSetAEPolicy", v); }
  Status bSetAETimeRange(uint32_t lo, uint32_t hi) override { return rec("bSetAETimeRange", lo, hi); }
  Status bSetAEGainRange(uint16_t lo, uint16_t hi) override { return rec("bSetAEGainRange", lo, hi); }
  Status bSetAEThreshold(uint8_t v) override { return rec("bSetAEThreshold", v); }
  Status bSetAEPeak(uint8_t v) override { return rec("bSetAEPeak", v); }
  Status bSetAEDamp(uint16_t t, uint16_t g) override { return rec("bSetAEDamp", t, g); }
  Status bSetAEOverThreshold(uint16_t v) override { return rec("bSetAEOverThreshold", v); }
  Status bSetAEOverPolicy(uint16_t v) override { return rec("bSetAEOverPolicy", v); }
  Status bSetHz(uint8_t v) override { return rec("bSetHz", v); }

  Status bSetTestPattern(uint32_t v) override { return rec("bSetTestPattern", v); }
  Status bSetDefectHw(bool on) override { return rec("bSetDefectHw", on); }
  Status bSetMechanicalShutter(uint8_t v) override { return rec("bSetMechanicalShutter", v); }
  Status bSetTaillight(uint8_t v) override { return rec("bSetTaillight", v); }
  Status bSetLightSource(uint16_t v) override { return rec("bSetLightSource", v); }
  Status bSetHdrGain(uint16_t a, uint16_t b) override { return rec("bSetHdrGain", a, b); }
  Status bSetOverClock(uint32_t v) override { return rec("bSetOverClock", v); }

  std::vector<uint8_t> GetEpfFormat(uint8_t resolution) override {
    auto it = epfFormats.find(resolution);
    return it == epfFormats.end() ? std::vector<uint8_t>{} : it->second;
  }

 protected:
  // Appends "name(a, b)" and answers the programmed status.
  template <class... A>
  Status rec(const char* name, A... args) {
    std::ostringstream s;
    s << name << '(';
    [[maybe_unused]] const char* sep = "";
    ((s << sep << +args, sep = ", "), ...);
    s << ')';
    calls.push_back(s.str());
    auto it = statuses.find(name);
    return it == statuses.end() ? kOk : it->second;
  }
};

}  // namespace kov::testing
