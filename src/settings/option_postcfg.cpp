// The stored settings brought back after the first open: the pixel format saved for
// the camera, then the pipeline object built for it.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/log.h"
#include "device/base_impl.h"
#include "pipeline/pl_base.h"
#include "settings/option_table.h"
#include "settings/saved_settings.h"
#include "store/implcfg.h"
#include "transport/cam.h"

namespace kov::settings {
namespace {

// The saved pixel format, taken when the model has it and the device delivers it at
// the current resolution. Devices that refuse some formats at some resolutions keep
// one key per resolution.
void RestorePixelFormat(pipeline::PlBase& pl, transport::Cam& cam, const Implcfg& cfg) {
  if (pl.formatCount < 2) return;
  bool perResolution = false;
  for (uint32_t r = 0; r < pl.model->info.previewCount && !perResolution; ++r)
    perResolution = !cam.GetEpfFormat(static_cast<uint8_t>(r)).empty();
  char key[32];
  if (perResolution)
    std::snprintf(key, sizeof key, "PixelFormat%u", unsigned{pl.resolution});
  else
    std::snprintf(key, sizeof key, "PixelFormat");
  const uint8_t format = cfg.getUcharRange(key, pl.pixelFormat, 0, 20);
  if (!pl.formatSupported[format]) return;
  if (perResolution) {
    const std::vector<uint8_t> excluded = cam.GetEpfFormat(pl.resolution);
    if (std::find(excluded.begin(), excluded.end(), format) != excluded.end()) return;
  }
  pl.pixelFormat = format;
}

}  // namespace

void PostCfg(device::BaseImpl& handle) {
  pipeline::PlBase& pl = *handle.pl();
  transport::Cam& cam = *handle.cam();
  RestoreSavedBefore(handle);
  KOV_LOG(Debug, "%s: res = %hhu, bin = %hhux%hhu", "PlbFirstOpen2", pl.resolution, cam.hwBinX, cam.hwBinY);
  RestoreSavedDevice(handle);
  if (const Implcfg* cfg = handle.cfg()) RestorePixelFormat(pl, cam, *cfg);
  // The pipeline object for the restored resolution and format; it reads its own keys.
  if (!pl.engine8 && !pl.engine16) pl.PLNew(nullptr);
  RestoreSavedAfter(handle);
}

}  // namespace kov::settings
