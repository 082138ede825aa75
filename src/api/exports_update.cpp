// The firmware update and its block writer.
#include <string>
#include <vector>

#include "api/device_id.h"
#include "api/enumeration.h"
#include "api/export_frame.h"
#include "api/open.h"
#include "api/printable.h"
#include "firmware/update.h"
#include "kovalinder.h"

using namespace kov;

namespace {

// The largest block a single request can carry.
constexpr unsigned kMaxFlashBlock = 65535;

const firmware::UpdateHost& Host() {
  static const firmware::UpdateHost host{
      .open = [](const std::string& id) { return api::OpenHelper(id.c_str()); },
      .close = [](ICam* handle) { handle->close(); },
      .bootLoaders =
          [] {
            std::vector<std::string> ids;
            for (const auto& record : api::Enumerate(api::KeepAll)) {
              const auto usb = api::ParseUsbIds(record.id);
              if (usb && usb->vid == firmware::kBootLoaderVid && usb->pid == firmware::kBootLoaderPid)
                ids.push_back(record.id);
            }
            return ids;
          },
  };
  return host;
}

}  // namespace

KOVALINDER_API KovalinderStatus Kovalinder_Update(const char* id, const char* path, KovalinderProgressCallback progress,
                                                  void* ctx) {
  return api::Export([&]() -> Status {
    KOV_LOG(Debug, "%s: %s, %s, %p, %p", "Api_Update", api::Printable(id), api::Printable(path),
            reinterpret_cast<void*>(progress), ctx);
    if (!id || !path) return kPointer;
    if (!*id || !*path) return kInvalidArg;
    const std::string cam = api::NormalizeCamId(id);
    if (cam.empty()) return kInvalidArg;
    return firmware::FwUpdateWorker(cam.c_str(), path, progress, ctx, Host());
  });
}

KOVALINDER_API KovalinderStatus DllWriteFlashBlock(KovalinderHandle h, int noVerify, unsigned target, const void* data,
                                                   unsigned length, unsigned address, unsigned blockSize) {
  return api::Guarded([&]() -> Status {
    // A null data pointer is a HID start or end mark, whose length is the image's.
    if (!h || blockSize == 0 || blockSize > kMaxFlashBlock || (data && length > blockSize)) return kInvalidArg;
    return api::OnHandle(h, [&](ICam& cam) {
      return firmware::WriteFlashBlock(cam, noVerify != 0, target, data, length, address, blockSize);
    });
  });
}
