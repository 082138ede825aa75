// Fuzzes the readers of device ids and open strings: the id forms that open and the
// by-id operations take (usb-, hid-, tp-, the port path, the open prefixes) and the
// open parameter string that sets up a camera's settings store. The first byte picks
// the reader; the rest is the text.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "api/device_id.h"
#include "base/model.h"
#include "fuzz/fuzz_support.h"
#include "store/implcfg.h"
#include "transport/usb_id.h"

using namespace kov;

namespace {

const Model& FuzzModel() {
  static const Model model = [] {
    Model m{};
    m.info.name = "Fuzz";
    return m;
  }();
  return model;
}

void CheckIds(std::string_view text) {
  const auto ids = transport::ParseUsbIds(text);
  if (ids && (ids->vid == 0 || ids->pid == 0)) fuzz::Broken();
  const auto again = api::ParseUsbIds(text);
  if (ids.has_value() != again.has_value() || (ids && (ids->vid != again->vid || ids->pid != again->pid)))
    fuzz::Broken();
  const std::string owned(text);
  if (const auto pair = transport::ParseUsbPair(owned); pair && (pair->first == 0 || pair->second == 0)) fuzz::Broken();
  (void)transport::ParseTopologyId(owned);
  if (const auto port = transport::ParsePortAddress(text); port && port->ports.size() > transport::kMaxPortDepth)
    fuzz::Broken();
  const std::string_view path = transport::PathOfId(text);
  if (!path.empty() && (path.data() < text.data() || path.data() + path.size() > text.data() + text.size()))
    fuzz::Broken();
  // An open id: its camera id is never longer than the text and holds no ";".
  const std::string cam = api::NormalizeCamId(owned.c_str());
  if (cam.size() > owned.size() || cam.find(';') != std::string::npos) fuzz::Broken();
}

void CheckOpenParams(std::string text) {
  // A file store reads the file the text names (and writes nothing at set-up): keep it
  // to a name in the working folder.
  for (char& c : text)
    if (c == '/') c = '_';
  Implcfg store(FuzzModel(), text.c_str());
  if (store.usbBlockSize < 10 || store.usbBlockSize > 1000) fuzz::Broken();
  if (store.storeType != store::kNone && store.storeType != store::kEeprom && store.storeType != store::kIni &&
      store.storeType != store::kJson && store.storeType != store::kMemory)
    fuzz::Broken();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Ids are read from C strings: the text stops at its first zero, as a caller's would.
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text.resize(std::strlen(text.c_str()));
  if (data[0] & 1)
    CheckOpenParams(text);
  else
    CheckIds(text);
  return 0;
}
