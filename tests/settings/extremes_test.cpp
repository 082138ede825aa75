// Every option code, named feature and IO code at INT_MIN and INT_MAX, over the
// test-only model with every capability, so that the rows run past the capability
// tests that stop them on the simulated cameras. What each answers is the exported
// sweep's to check; here the sanitized build stops at the first signed overflow.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "device/base_impl.h"
#include "settings/every_feature_rig.h"
#include "settings/feature_table.h"
#include "settings/option_table.h"

namespace kov::settings {
namespace {

struct Rig : testing::EveryFeatureRig {
  Rig() {
    pl().deviceReady = 1;
    pl().deviceOpen = 1;
    pl().PLNew(nullptr);
  }
};

// The resets take no value.
bool TakesAValue(const OptionRow& row) {
  return !row.setter || std::string(row.setter).find("Reset") == std::string::npos;
}

TEST(ExtremesOverEveryCapability, EveryCodeNameAndIoCodeTakesThemWithoutOverflow) {
  for (int value : {INT_MIN, INT_MAX, INT_MIN + 1, -1}) {
    SCOPED_TRACE(value);
    Rig r;
    for (auto group : {StreamOptionRows(), OutputOptionRows(), CameraOptionRows(), SequencerOptionRows(),
                       HandleOptionRows(), PipelineOptionRows()})
      for (const OptionRow& row : group) {
        if (!TakesAValue(row)) continue;
        for (uint32_t code : {row.code, (row.code & option::kClassMask) ? row.code | 0xFFFFFF : row.code}) {
          SCOPED_TRACE(code);
          (void)r.cam().put_Option(code, value);
        }
      }
    for (const FeatureRow& row : FeatureRows())
      for (const std::string& name : {std::string(row.name), std::string(row.name) + "0"}) {
        SCOPED_TRACE(name);
        (void)r.cam().put_Int(name.c_str(), value);
      }
    for (unsigned line = 0; line <= 4; ++line)
      for (unsigned code = 0; code <= 80; ++code) {
        int out = 0;
        (void)r.cam().IoControl(line, code, value, &out);
      }
  }
}

}  // namespace
}  // namespace kov::settings
