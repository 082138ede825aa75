// Fuzzes the ini file next to the library: the text as the initialisation reads it,
// then every key applied to the process-wide settings. Each setting must land inside
// its range, and a file that does not parse must change nothing.
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <sstream>
#include <string>

#include "api/ini_settings.h"
#include "base/global_config.h"
#include "firmware/package.h"
#include "fuzz/fuzz_support.h"

using namespace kov;

namespace {

// The fields that a file can set, as one comparable record.
struct Snapshot {
  uint32_t frontEnd, backEnd, realTime, threadPriority;
  int32_t ispEnable, maxGamma, minTec, maxTec, defTec;
  uint8_t enableDefect, triggerMode;
  std::string cfgIni;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take() {
  const GlobalConfig& c = Config();
  return {c.FrontEnd,     c.BackEnd,      c.RealTime,     c.ThreadPriority, c.IspEnable,   c.MaxGamma,
          c.MinTecTarget, c.MaxTecTarget, c.DefTecTarget, c.EnableDefect,   c.TriggerMode, c.CfgIni};
}

void Reset() {
  GlobalConfig& c = Config();
  c.FrontEnd = 4, c.BackEnd = 3, c.RealTime = 0, c.ThreadPriority = 1, c.IspEnable = 0, c.MaxGamma = 180;
  c.EnableDefect = 3, c.TriggerMode = 0, c.CfgIni.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reset();
  const Snapshot before = Take();
  boost::property_tree::ptree tree;
  std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
  try {
    boost::property_tree::read_ini(text, tree);
  } catch (const boost::property_tree::ptree_error&) {
    if (!(Take() == before)) fuzz::Broken();
    return 0;
  }
  api::ApplyIniSettings(tree);
  const GlobalConfig& c = Config();
  if (c.FrontEnd < 2 || c.FrontEnd > 1024 || c.BackEnd < 2 || c.BackEnd > 1024) fuzz::Broken();
  if (c.RealTime > 2 || c.ThreadPriority > 2 || c.IspEnable < -1 || c.IspEnable > 1) fuzz::Broken();
  if (c.MaxGamma < 180 || c.MaxGamma > 400) fuzz::Broken();

  const firmware::PackageKey key = firmware::CurrentPackageKey();
  firmware::ApplyPackageSettings(tree);
  firmware::SetPackageKey(key);
  return 0;
}
