// The model table: every device that the library drives, in one ordered table that
// is filled while the library loads and read-only afterwards (but for the ini's
// "UsbBlockSize" scaling at initialisation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/model.h"
#include "device/factory.h"
#include "device/icam.h"

namespace kov {

class Implcfg;

// Builds the handle of a device class: (camera id, settings store it takes over, model).
using Factory = CameraFactory;

struct ModelRow {
  Factory factory = nullptr;  // null: the driver is not in this build; open answers null
  Model model;
  KovalinderModelV1 legacy{};  // the older record of Kovalinder_Enum
};

// Vendor and product ids that count as ours: vendor 0x0547, vendor 0 (not reported),
// and the boot loader's pair 0x04B4 / 0x00E1.
constexpr bool IsOurDevice(uint16_t vid, uint16_t pid) {
  return vid == 0x0547 || vid == 0 || (vid == 0x04B4 && pid == 0x00E1);
}

// Derives the registration values of a filled row: resolutions, maximum size, frame
// buffer size, block size, bit depth, derived flags, defect-table count, legacy copy.
void RegisterModel(ModelRow& row);

// A USB block size scaled by percent and rounded up to the alignment (1024 bytes on
// USB 3 records, else 512); a size that scales to 0 stays as it is.
uint32_t ScaleBlockSize(uint32_t size, unsigned percent, bool usb3);

class ModelTable {
 public:
  static constexpr size_t kSlots = 2048;

  static ModelTable& Instance();

  // The used rows, in registration order.
  std::span<ModelRow> rows();
  // The models as a null-terminated list of public records (Kovalinder_all_Model).
  const KovalinderModel** list();

  // The first row whose product ids include pid, for an id that counts as ours.
  const ModelRow* findByIds(uint16_t vid, uint16_t pid) const;

  // Takes the next free slot, copies the row in and derives the registration values
  // (resolutions, sizes, block size, bit depth, derived flags, legacy copy).
  // Returns null when the table is full.
  ModelRow* add(const ModelRow& row);

  // The ini key "UsbBlockSize": scales every USB model's block size by percent.
  void scaleUsbBlockSize(unsigned percent);

 private:
  ModelTable();
};

}  // namespace kov
