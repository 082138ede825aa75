// The firmware update: reads and checks a package, opens the device in update mode,
// matches the package against it, programs the sensor image, the logic image and the
// main firmware by the road that the package and the device select, restarts the
// device and reports progress. It runs on the caller's thread and blocks it; it
// takes no lock of its own. A package is checked whole before the first byte is
// erased, and a failure is always answered.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/status.h"
#include "device/icam.h"

namespace kov::firmware {

// Flash banks of the update operations.
inline constexpr unsigned kSensorBank = 0;
inline constexpr unsigned kMainBank = 0xFF;

// The USB boot loader that a device restarts into.
inline constexpr uint16_t kBootLoaderVid = 0x04B4;
inline constexpr uint16_t kBootLoaderPid = 0x00E1;

// Progress in percent. It may run past 100; the reports never do.
class Progress {
 public:
  Progress(UpdateProgress callback, void* ctx) : callback_(callback), ctx_(ctx) {}
  // Adds and reports.
  void add(double percent);
  double value() const { return p_; }
  // Sets 100 and reports it, when below.
  void finish();

 private:
  void report() const;
  double p_ = 0.0;
  UpdateProgress callback_;
  void* ctx_;
};

// What the update needs of the library around it: opening a device by its id with
// a parameter text, closing a handle it opened, and listing the ids of the boot
// loaders on the bus.
struct UpdateHost {
  std::function<ICam*(const std::string& id)> open;
  std::function<void(ICam*)> close;
  std::function<std::vector<std::string>()> bootLoaders;
};

Status FwUpdateWorker(const char* id, const char* path, UpdateProgress callback, void* ctx, const UpdateHost& host);

// The building blocks, over an open handle.
Status EraseFlashRange(ICam& handle, unsigned target, unsigned length, Progress& p, double weight);
Status WriteFlashImage(ICam& handle, bool noVerify, unsigned target, const uint8_t* image, unsigned length, Progress& p,
                       double weight);
// One block, written and (unless no-verify, the boot loader or HID) read back, up to
// five times. `data` null is a HID start or end mark.
Status WriteFlashBlock(ICam& handle, bool noVerify, unsigned target, const void* data, unsigned length,
                       unsigned address, unsigned blockSize);

}  // namespace kov::firmware
