// Values addressed by a text key: model capabilities and defaults, named reads and
// writes, and the AD-offset record in the camera EEPROM.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/handle_fixture.h"
#include "settings/option_table.h"
#include "settings/saved_keys.h"
#include "settings/saved_settings.h"
#include "store/implcfg.h"

namespace kov::settings {
namespace {

using kov::testing::MakeColorModel;

// A unit with an EEPROM behind its reads and writes.
class EepromUnit : public device::testing::TestUnit {
 public:
  using TestUnit::TestUnit;
  // Reading and writing return the byte count as the status; a positive status counts as success.
  // Address plus length must stay within the 512 bytes.
  Status bRdEEPROM(uint32_t address, uint8_t* buffer, uint32_t length) override {
    std::memcpy(buffer, eeprom.data() + address, length);
    return static_cast<Status>(length);
  }
  Status bWrEEPROM(uint32_t address, const uint8_t* buffer, uint32_t length) override {
    // The call is logged so that a refused record can be shown to have written nothing.
    rec("bWrEEPROM", address, length);
    std::memcpy(eeprom.data() + address, buffer, length);
    return static_cast<Status>(length);
  }
  std::vector<uint8_t> eeprom = std::vector<uint8_t>(512, 0xEE);
};

// Both tables are installed before the handle is made. The params text goes to the configuration,
// so a test can add settings to the plain form.
struct Rig {
  explicit Rig(Model m, const char* params = "fake") : model(std::move(m)) {
    InstallOptionTable();
    InstallSavedSettings();
    handle = static_cast<device::ImplUsb<EepromUnit>*>(
        device::NewUsb<EepromUnit>("tp-1-1", new Implcfg(model, params), model));
  }
  ~Rig() { handle->close(); }
  ICam& cam() { return *handle; }
  EepromUnit& unit() { return *handle; }

  Model model;
  device::ImplUsb<EepromUnit>* handle = nullptr;
};

TEST(CapabilityKeys, KeysAreExactAndAnswerTheModel) {
  Model m = MakeColorModel();
  m.defaultResolution = 1;
  m.tecTarget.def = -50;
  Rig r(m);
  EXPECT_EQ(r.cam().QueryCapability("defres"), 1);
  EXPECT_EQ(r.cam().QueryCapability("DefRes"), kInvalidArg);
  EXPECT_EQ(r.cam().QueryCapability("nosuchkey"), kInvalidArg);
  EXPECT_EQ(r.cam().QueryCapability("hidpayload"), 0);
  EXPECT_EQ(r.cam().QueryCapability("issupportgain"), 1);
  // The value and the error codes share one return, so a negative answer such as -50 can be a real
  // target. A configured default, as in the second rig, takes the place of the model's.
  EXPECT_EQ(r.cam().QueryCapability("deftectarget"), -50) << "no configured default";
  EXPECT_EQ(r.cam().QueryCapability("voltagebiasdef"), kNotImplemented);

  Model hid = MakeColorModel();
  hid.hidDevice = true;
  Rig h(hid, "fake;tecfan=1");
  static_cast<device::BaseImpl*>(h.handle)->cfg()->defTecTarget = -150;
  EXPECT_EQ(h.cam().QueryCapability("hidpayload"), 61);
  EXPECT_EQ(h.cam().QueryCapability("deftectarget"), -150);
}

TEST(NameKeys, BuffersAreNeededOnlyAfterTheFirstKeys) {
  Rig r(MakeColorModel());
  r.unit().statuses["bReadPtr"] = 7;
  EXPECT_EQ(r.cam().query_Name(nullptr, nullptr, 0), kPointer);
  // The last argument is the format number to check and not a buffer size, which is why this key
  // needs no buffer.
  EXPECT_EQ(r.cam().query_Name("checkepf", nullptr, 3), 1) << "no special formats: every format checks";
  EXPECT_EQ(r.cam().query_Name("cls", nullptr, 0), kPointer);
  char text[64] = {};
  // A length of 0 is accepted and the text is still written, so the buffer itself must be large
  // enough for the model code.
  EXPECT_EQ(r.cam().query_Name("cls", text, 0), kOk);
  EXPECT_STREQ(text, r.model.modelCode);
  EXPECT_EQ(r.cam().query_Name("stillratio", text, 0), kInvalidArg) << "the model has no still rows";
  EXPECT_EQ(r.cam().set_Name(nullptr, nullptr, 0), kPointer);
}

// A record is three marker bytes, the payload, then three end bytes. With 14 bytes the end marker
// sits at 3 + 14 = 17. No length is stored, so a reader must ask for the exact one: 12 looks for
// the marker at 15 and finds payload there.
TEST(AdOffset, TheRecordIsWrittenWholeAndReadOnlyWithItsLength) {
  Rig r(MakeColorModel());
  uint8_t payload[15];
  for (int i = 0; i < 15; ++i) payload[i] = static_cast<uint8_t>(0x10 + i);
  r.unit().clear();
  EXPECT_EQ(r.cam().set_Name("adoffset", payload, 15), kInvalidArg);
  EXPECT_FALSE(r.unit().called("bWrEEPROM")) << "too long: nothing written";

  ASSERT_TRUE(Succeeded(r.cam().set_Name("adoffset", payload, 14)));
  const uint8_t* rec = r.unit().eeprom.data() + kAdOffsetAddress;
  EXPECT_EQ(std::vector<uint8_t>(rec, rec + 3), (std::vector<uint8_t>{0x24, 0x31, 0x41}));
  EXPECT_EQ(std::vector<uint8_t>(rec + 17, rec + 20), (std::vector<uint8_t>{0x23, 0x32, 0x44}));
  uint8_t back[14] = {};
  EXPECT_EQ(r.cam().query_Name("adoffset", back, 14), kOk);
  EXPECT_EQ(std::memcmp(back, payload, 14), 0);
  EXPECT_EQ(r.cam().query_Name("adoffset", back, 12), kBadData) << "the end marker is not where 12 puts it";
  EXPECT_EQ(r.cam().query_Name("adoffset", back, 15), kBadData);

  ASSERT_TRUE(Succeeded(r.cam().set_Name("adoffset", payload, 2)));
  // With 2 bytes the end marker fills 5 to 7. Byte 8 held 0x15 from the longer payload, so a zero
  // shows that the old record was cleared.
  EXPECT_EQ(rec[8], 0) << "zero fill after the end marker";
  EXPECT_EQ(r.cam().set_Name("~adoffset", payload, 2), kNotImplemented) << "the base device takes no AD offset";
  EXPECT_EQ(r.cam().set_Name("~adoffset", payload, 3), kOk);
}

}  // namespace
}  // namespace kov::settings
