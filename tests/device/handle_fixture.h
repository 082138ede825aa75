// A handle over a test-only unit: a recording device and a plain pipeline front, put
// together as a camera family's unit is, so that the handle's own rules can be tested
// in-process. The settings live in memory ("fake"), so saved keys can be read back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "device/impl_usb.h"
#include "pipeline/pl_base.h"
#include "pipeline/recording_cam.h"
#include "pipeline/test_model.h"
#include "store/implcfg.h"
#include "transport/io_lines.h"

namespace kov::device::testing {

// Who was destroyed, in order.
inline std::vector<std::string>& Destroyed() {
  static std::vector<std::string> log;
  return log;
}

// IO lines that record what reaches them.
class TestIo : public transport::CIo {
 public:
  Status IoControl(unsigned line, unsigned code, uint32_t value, uint32_t* output) override {
    calls.push_back(std::to_string(line) + "/" + std::to_string(code) + "=" + std::to_string(value));
    if (output) *output = 7;
    return kOk;
  }
  Status bKeepTriggerSource(uint8_t source) override {
    calls.push_back("keep=" + std::to_string(source));
    return kOk;
  }
  std::vector<std::string> calls;
};

class TestDevice : public kov::testing::RecordingCam {
 public:
  transport::CIo* IoLines() override { return withIo ? &io : nullptr; }
  TestIo io;
  bool withIo = false;
  ~TestDevice() override { Destroyed().push_back("device"); }
  Status OnFirstOpen() override {
    calls.push_back("OnFirstOpen()");
    return firstOpenResult;
  }
  // The reads of the thermometer, in turn: status and value.
  Status bGetTemperature(int16_t* out) override {
    calls.push_back("bGetTemperature()");
    *out = temperature;
    return temperatureResult;
  }
  std::vector<std::string> GetBinning() override { return binnings; }
  std::vector<std::string> GetBinningMethod() override { return binningMethods; }
  Status bSetBinning(uint8_t value, uint8_t method) override { return rec("bSetBinning", value, method); }
  Status bSetSelfTrigger(const void*) override { return rec("bSetSelfTrigger"); }

  std::vector<std::string> binnings, binningMethods;
  Status firstOpenResult = kOk;
  Status temperatureResult = kOk;
  int16_t temperature = 0;
  using RecordingCam::rec;
};

class TestFront : public pipeline::PlBase {
 public:
  TestFront(const Model* model, Implcfg* cfg) : PlBase(model, cfg) {}
  ~TestFront() override { Destroyed().push_back("pipeline front"); }
};

// Device first, then the pipeline front: the front is destroyed first, as in a unit.
class TestUnit : public TestDevice, public TestFront {
 public:
  TestUnit(const char*, Implcfg* cfg, const Model* model) : TestFront(model, cfg) {
    PlBase::device = this;
    openResult = nextOpenResult;
  }
  Status OpenUSB() override {
    calls.push_back("OpenUSB()");
    return openResult;
  }
  bool NeedDefectLoad() override { return defectLoad; }
  Status StartSensor() { return rec("StartSensor"); }
  Status StopSensor() { return rec("StopSensor"); }

  Status openResult = kOk;
  bool defectLoad = true;
  // What the open of the next unit built answers.
  static inline Status nextOpenResult = kOk;
};

using TestHandle = ImplUsb<TestUnit>;

// Builds a handle the way a factory does, for a model the test owns.
struct HandleFixture {
  explicit HandleFixture(Model m, const char* params = "fake") : model(std::move(m)) {
    handle = static_cast<TestHandle*>(NewUsb<TestUnit>("tp-1-1", new Implcfg(model, params), model));
  }
  ~HandleFixture() {
    if (handle) handle->close();
  }
  TestUnit& unit() { return *handle; }
  pipeline::PlBase& pl() { return *handle; }
  ICam& cam() { return *handle; }
  Implcfg& cfg() { return *static_cast<BaseImpl*>(handle)->cfg(); }

  Model model;
  TestHandle* handle = nullptr;
};

}  // namespace kov::device::testing
