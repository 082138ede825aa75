// The mixed trigger (external and software together) through the trigger-mode option
// of a handle over a camera unit: it needs IO lines on the model and the trigger-mix
// bit in the device's capability word. No present model has IO lines, so the records
// here are test-only.
#include <gtest/gtest.h>
#include <kovsim/miroa.h>
#include <kovsim/sim.h>

#include <memory>

#include "device/base_impl.h"
#include "device/impl_usb.h"
#include "models/miroa.h"
#include "models/miroa_model.h"
#include "settings/option_table.h"
#include "store/implcfg.h"
#include "transport/device_caps.h"

namespace kov::models {
namespace {

constexpr uint16_t kProduct = 0x115A;
constexpr unsigned kTriggerModeOption = 0x0B;

// A MiroA whose capability word may carry the trigger-mix bit.
class MixCapableMiroA : public CMiroA {
 public:
  using CMiroA::CMiroA;
  uint64_t GetCaps() override { return CMiroA::GetCaps() | (reportMix ? transport::device_caps::kTriggerMix : 0); }
  bool reportMix = false;
};

TEST(MixedTrigger, NeedsTheModelsIoLinesAndTheDevicesCapability) {
  struct Case {
    const char* name;
    uint32_t ioLines;
    bool mixCapability;
    Status put;
    int read;  // the trigger mode read back
  };
  const Case cases[] = {
      {"IO lines and capability", 4, true, kOk, 3},
      {"no IO lines", 0, true, kNotImplemented, 0},
      {"no capability", 4, false, kNotImplemented, 0},
  };
  settings::InstallOptionTable();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kovsim::UnplugAll();
    auto camera = kovsim::MakeDevice(0x0547, kProduct);
    ASSERT_TRUE(camera);
    ASSERT_TRUE(kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}}));
    // The MiroA records take the software trigger only; the mixed one is external too.
    Model model = testing::MiroAModel("MiroAC", 0x81484249 | Bit(Capability::TriggerExternal), kProduct);
    model.info.ioLineCount = c.ioLines;
    ICam* handle = device::NewUsb<MixCapableMiroA>("usb-0547-115a-1-1", new Implcfg(model, ""), model);
    ASSERT_NE(handle, nullptr);
    dynamic_cast<MixCapableMiroA&>(*handle).reportMix = c.mixCapability;

    EXPECT_EQ(handle->put_Option(kTriggerModeOption, 3), c.put);
    int mode = -1;
    EXPECT_EQ(handle->get_Option(kTriggerModeOption, &mode), kOk);
    EXPECT_EQ(mode, c.read);
    auto& cam = dynamic_cast<transport::Cam&>(*handle);
    EXPECT_EQ(cam.triggerMode(), c.put == kOk ? 2 : 0) << "mixed is external with the flag";
    EXPECT_EQ(cam.mixedTrigger.load(), c.put == kOk ? 1 : 0);
    handle->close();
  }
  kovsim::UnplugAll();
}

}  // namespace
}  // namespace kov::models
