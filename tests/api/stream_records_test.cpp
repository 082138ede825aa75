// The camera tests below the model table build their records themselves, since they
// cannot reach the table: here every such record is held against the table's own,
// field by field, so that a record of the table and the one the tests stream with
// can never drift apart.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/model_table.h"
#include "models/miroa_model.h"
#include "models/mirob_model.h"
#include "models/sefaa_model.h"
#include "models/tavoa_model.h"
#include "models/tavob_model.h"
#include "models/tavod_model.h"
#include "models/tavoe_model.h"

namespace kov::models::testing {
namespace {

bool SameText(const char* a, const char* b) { return a == b || (a && b && std::strcmp(a, b) == 0); }

bool SameRows(const ResolutionRow* a, const ResolutionRow* b, unsigned count) {
  if (!a || !b) return a == b;
  for (unsigned i = 0; i < count; ++i)
    if (a[i].width != b[i].width || a[i].height != b[i].height || a[i].rateFigure != b[i].rateFigure ||
        a[i].binning != b[i].binning || a[i].divisor != b[i].divisor)
      return false;
  return true;
}

template <class T>
bool SameRange(const Range<T>& a, const Range<T>& b) {
  return a.min == b.min && a.max == b.max && a.def == b.def;
}

// The names of the fields in which two records differ.
std::vector<std::string> Differences(const Model& copy, const Model& table) {
  std::vector<std::string> out;
  const auto check = [&out](bool same, const char* name) {
    if (!same) out.emplace_back(name);
  };
#define KOV_SAME(field) check(copy.field == table.field, #field)
  check(SameText(copy.info.name, table.info.name), "info.name");
  KOV_SAME(info.flag);
  KOV_SAME(info.maxSpeed);
  KOV_SAME(info.previewCount);
  KOV_SAME(info.stillCount);
  KOV_SAME(info.maxFanSpeed);
  KOV_SAME(info.ioLineCount);
  KOV_SAME(info.pixelSizeX);
  KOV_SAME(info.pixelSizeY);
  for (size_t i = 0; i < std::size(copy.info.resolutions); ++i)
    check(copy.info.resolutions[i].width == table.info.resolutions[i].width &&
              copy.info.resolutions[i].height == table.info.resolutions[i].height,
          "info.resolutions");
  KOV_SAME(productIds);
  KOV_SAME(variant);
  KOV_SAME(hidDevice);
  check(SameText(copy.modelCode, table.modelCode), "modelCode");
  check(SameRows(copy.resolutionRows, table.resolutionRows, table.info.previewCount), "resolutionRows");
  KOV_SAME(extraCount);
  check(SameRows(copy.extraRows, table.extraRows, table.extraCount), "extraRows");
  check((copy.exposureRows == nullptr) == (table.exposureRows == nullptr), "exposureRows");
  check((copy.unitBlock == nullptr) == (table.unitBlock == nullptr), "unitBlock");
  KOV_SAME(countTotal);
  KOV_SAME(maxWidth);
  KOV_SAME(maxHeight);
  KOV_SAME(frameBufferSize);
  KOV_SAME(usbBlockSize);
  KOV_SAME(maxBitDepth);
  check(SameRange(copy.gain, table.gain), "gain");
  check(SameRange(copy.exposure, table.exposure), "exposure");
  KOV_SAME(autoExpoStep);
  KOV_SAME(lowPowerExpoTime);
  KOV_SAME(defaultResolution);
  KOV_SAME(defaultPixelFormat);
  KOV_SAME(bayer);
  KOV_SAME(ispBits);
  KOV_SAME(cameraStatistics);
  KOV_SAME(zeroOffset);
  KOV_SAME(curveCapable);
  KOV_SAME(contrastMode);
  KOV_SAME(defaultSpeed);
  KOV_SAME(lowNoiseDefault);
  KOV_SAME(lowPowerDefault);
  KOV_SAME(highFullWellDefault);
  KOV_SAME(denoiseDefault);
  KOV_SAME(conversionGainDefault);
  KOV_SAME(antiShutterDefault);
  KOV_SAME(readoutDefault);
  KOV_SAME(mechanicalShutter);
  KOV_SAME(cdsDefault);
  KOV_SAME(cdsMax);
  KOV_SAME(defaultLane);
  KOV_SAME(defaultBinSkip);
  KOV_SAME(defaultTriggerCancel);
  KOV_SAME(antiBloomingMax);
  KOV_SAME(antiBloomingDefault);
  KOV_SAME(scanTypeMax);
  KOV_SAME(scanTypeDefault);
  KOV_SAME(operationModeMax);
  KOV_SAME(tdiTriggerModeMax);
  KOV_SAME(tdiStageMax);
  KOV_SAME(regionCount);
  KOV_SAME(sharpeningDefault);
  KOV_SAME(blackLevelDefault);
  KOV_SAME(hdrKbDefaults);
  check(SameRange(copy.voltageBias, table.voltageBias), "voltageBias");
  check(SameRange(copy.frameInterval, table.frameInterval), "frameInterval");
  KOV_SAME(precisePercentDefault);
  check(SameRange(copy.tecTarget, table.tecTarget), "tecTarget");
  KOV_SAME(tecVoltageLimit);
  KOV_SAME(tecVoltageRange);
  KOV_SAME(fanDefault);
  KOV_SAME(heaterMax);
  KOV_SAME(heaterDefault);
  KOV_SAME(lightSourceMax);
  KOV_SAME(wbGains);
  KOV_SAME(colorMatrix);
  KOV_SAME(triggerTimeouts);
  KOV_SAME(fanOffAtClose);
  KOV_SAME(grabRetries);
  KOV_SAME(asksSerialNumber);
#undef KOV_SAME
  return out;
}

struct Copy {
  uint16_t product;
  std::function<Model()> make;
};

// Every record that a camera test builds, as the tests build it.
std::vector<Copy> Copies() {
  std::vector<Copy> out = {
      {0x115A, [] { return MiroAModel("MiroAC", 0x81484249, 0x115A); }},
      {kMiroBFirst, [] { return MiroBModel(); }},
      {kMiroBSecond, [] { return MiroBModel(); }},
      {0x12CF, [] { return TavoAModel("TavoAM", kTavoAMonoUsb3, 0x12CF); }},
      {0x12D0, [] { return TavoAModel("TavoAM", kTavoAMonoUsb2, 0x12D0); }},
      {0x11FD, [] { return TavoAModel("TavoAC", kTavoAFirstColourUsb3, 0x11FD); }},
      {0x121A, [] { return TavoAModel("TavoACV2", kTavoAColourUsb3, 0x121A); }},
      {0x143F, [] { return TavoAModel("TavoAMV4", kTavoAMonoUsb3, 0x143F); }},
      {0x1434, [] { return TavoAModel("TavoACV4", kTavoAColourUsb2, 0x1434); }},
      {0x106D, [] { return TavoBModel("TavoBM", kTavoBMonoUsb3, 0x106D); }},
      {0x1076, [] { return TavoBModel("TavoBM", kTavoBMonoUsb2, 0x1076); }},
      {0x106B, [] { return TavoBModel("TavoBC", kTavoBColourUsb3, 0x106B); }},
      {0x11F6, [] { return TavoBModel("TavoBMV3", kTavoBMonoV3Usb3, 0x11F6); }},
      {0x11EA, [] { return TavoBModel("TavoBCV3", kTavoBColourV3Usb3, 0x11EA); }},
      {0x11EB, [] { return TavoBModel("TavoBCV3", kTavoBColourV3Usb2, 0x11EB); }},
  };
  for (const TavoDRecord& r : kTavoDRecords) out.push_back({r.product, [p = r.product] { return TavoDModel(p); }});
  for (const TavoERecord& r : kTavoERecords) out.push_back({r.product, [p = r.product] { return TavoEModel(p); }});
  for (const SefaARecord& r : kSefaARecords) out.push_back({r.product, [p = r.product] { return SefaAModel(p); }});
  return out;
}

TEST(StreamRecords, EveryRecordTheCameraTestsBuildIsTheTablesOwn) {
  for (const Copy& c : Copies()) {
    const ModelRow* row = ModelTable::Instance().findByIds(0x0547, c.product);
    ASSERT_NE(row, nullptr) << std::hex << c.product;
    std::string differing;
    for (const std::string& field : Differences(c.make(), row->model)) differing += " " + field;
    EXPECT_EQ(differing, "") << "product 0x" << std::hex << c.product;
  }
}

}  // namespace
}  // namespace kov::models::testing
