// Fuzzes the named features and string commands: the name readers on their own (the
// feature rows with their index digits, option limits, switches and value words),
// then a call by name, through the exports, on a handle over a simulated camera.
// Input: a switch byte (which call), a value (u32), the name up to a zero byte, then
// the text value. Texts that name files are kept inside a scratch folder.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "api/global_options.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_support_sim.h"
#include "kovalinder.h"
#include "settings/feature_table.h"
#include "settings/option_names.h"

using namespace kov;

namespace {

KovalinderHandle gHandle = nullptr;
std::shared_ptr<kovsim::SimTavoD> gCamera;

// A text without its slashes, so that it names no other folder.
std::string Local(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c == '/') c = '_';
  return s;
}

// The string commands that read or write files take their text as a name in the
// scratch folder.
bool NamesFile(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("cfg") != std::string::npos || lower.find("import") != std::string::npos ||
         lower.find("export") != std::string::npos;
}

void Readers(const std::string& name, const std::string& text, int32_t value) {
  for (const bool forPut : {false, true}) {
    uint32_t index = 0;
    bool overflow = false;
    const settings::FeatureRow* row = settings::FindFeature(name, forPut, &index, &overflow);
    if (row && !row->name) fuzz::Broken();
  }
  int32_t limit = 0;
  (void)settings::FindOptionLimit(name, &limit);
  (void)settings::IsBoolOption(name);
  int32_t number = value;
  (void)settings::ParseValueName(name, text, &number);
  (void)settings::MatchOptionName(name, text, (value & 1) != 0);
  unsigned global = 0;
  (void)api::GetGlobalOption(name.c_str(), &global);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gCamera = fuzz::PlugSimCamera();
  gHandle = fuzz::OpenSimCamera();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t call = in.u8();
  const auto value = static_cast<int32_t>(in.u32());
  const std::string name(in.text());
  std::string text = Local(in.text());
  if (NamesFile(name)) text = (fuzz::ScratchFolder() / (text.empty() ? "x" : text)).string();
  Readers(name, text, value);
  gCamera->clearRequests();  // the simulator's record of requests would grow without end

  switch (call % 4) {
    case 0: {
      int out = 0;
      (void)Kovalinder_get_Int(gHandle, name.c_str(), &out);
      break;
    }
    case 1: (void)Kovalinder_put_Int(gHandle, name.c_str(), value); break;
    case 2: (void)Kovalinder_put_Str(gHandle, Local(name).c_str(), text.c_str()); break;
    case 3: {
      // The readers write at most the longest text a property holds.
      static char out[4096];
      std::memset(out, 0, sizeof out);
      (void)Kovalinder_get_Str(gHandle, name.c_str(), out);
      const char* ptr = nullptr;
      if (Kovalinder_get_StrPtr(gHandle, name.c_str(), &ptr) == 0 && ptr && std::strlen(ptr) > 4096) fuzz::Broken();
      break;
    }
  }
  return 0;
}
