/*
 * Exercises the parameter block of an engine without a front: defaults, clamping on set,
 * conversion on get, and saving to and loading from the store. MakeEngine supplies what the front
 * would, and the tests then call the PL_ functions on it and read cfg, the live state beside it
 * (curExposure, wbGains, the pixel rectangles) and the published tables. A set goes from the
 * caller's block through the limits into cfg, and from there into gains and a new table set.
 * Tables already taken by a reader stay as they were, which the last test checks with a second
 * thread.
 */
#include "pipeline/pl_params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/global_config.h"
#include "pipeline/color_locus.h"
#include "store/implcfg.h"
#include "tests/pipeline/test_model.h"

namespace kov::pipeline {
namespace {

using kov::testing::MakeColorModel;
using kov::testing::MakeMonoModel;

// An engine of the given sample type over a model and a store, sized as the front would.
template <class T>
std::unique_ptr<PLEngine<T>> MakeEngine(const Model& model, Implcfg& store, uint32_t w = 100, uint32_t h = 100) {
  auto e = std::make_unique<PLEngine<T>>();
  e->model = &model;
  e->store = &store;
  // The sample type decides depth and format together: one byte gives 8 bits with format 0, two
  // bytes give 12 bits with format 2. Format 2 is also why the mono tests store their black
  // balance under BBG2.
  e->bitDepth = sizeof(T) == 1 ? 8 : 12;
  e->pixelFormat = sizeof(T) == 1 ? 0 : 2;
  e->width = w;
  e->height = h;
  e->minExposure = 100;
  e->maxExposure = 2000000;
  e->defExposure = 10000;
  e->matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Runs last because the defaults draw on the model, the store and the exposure values set above;
  // the default exposure of 10000, for one, comes from defExposure.
  PL_DefaultParams(*e, e->cfg);
  return e;
}

TEST(PlParams, DefaultsFollowTheModelAndTheStore) {
  Model colour = MakeColorModel(Bit(Capability::ConversionGain) | Bit(Capability::LowNoise));
  colour.conversionGainDefault = 2;
  colour.lowNoiseDefault = 1;
  Implcfg store(colour, "fake;ae=0");
  auto e = MakeEngine<uint8_t>(colour, store);
  const PLConfigT& b = e->cfg;
  EXPECT_EQ(b.aeTarget, 120);
  // Comes from ae=0 in the store's parameter string.
  EXPECT_EQ(b.aeMode, 0u);
  EXPECT_EQ(b.exposure, 10000u);
  EXPECT_EQ(b.gain, 100);
  EXPECT_EQ(b.wb.tt.temperature, 6503);
  EXPECT_EQ(b.wb.tt.tint, 1000);
  EXPECT_EQ(b.saturation, 128);
  EXPECT_EQ(b.gamma, 100);
  EXPECT_EQ(b.aePolicy, 1);
  EXPECT_EQ(b.mains, 2);
  EXPECT_DOUBLE_EQ(b.vignetMidpoint, 0.125);
  EXPECT_EQ(b.flags, kCfgDefaultFlags | kCfgConversionGainHigh | kCfgLowNoise);
  EXPECT_EQ(b.abbRect.right, 6000000);
  // The threshold is held in the engine's own auto-exposure state too, so defaults have to fill
  // both places.
  EXPECT_EQ(e->ae.threshold, 5u);

  Model flat = MakeMonoModel();
  // Equal gain limits leave no gain to regulate. The policy is then 0, against 1 for the colour
  // model above.
  flat.gain = {100, 100, 100};
  Implcfg rgb(flat, "fake;wb=rgb");
  auto m = MakeEngine<uint8_t>(flat, rgb);
  EXPECT_EQ(m->cfg.monochrome, 1);
  EXPECT_EQ(m->cfg.aePolicy, 0);
  EXPECT_EQ(m->cfg.wb.tt.temperature, 6503);  // mono keeps temperature and tint in either mode

  Model colourRgb = MakeColorModel();
  Implcfg rgbStore(colourRgb, "fake;wb=rgb");
  auto g = MakeEngine<uint8_t>(colourRgb, rgbStore);
  // With wb=rgb a colour model reads wb as three gains, and they start at 128 in place of the
  // temperature and tint pair.
  EXPECT_EQ(g->cfg.wb.rgb.r, 128);
  EXPECT_EQ(g->cfg.wb.rgb.g, 128);
  EXPECT_EQ(g->cfg.wb.rgb.b, 128u);
}

TEST(PlParams, SetClampsTheBlockAndMonoOverridesColour) {
  const Model colour = MakeColorModel();
  Implcfg store(colour, "fake");
  auto e = MakeEngine<uint8_t>(colour, store);
  PLConfigT b = e->cfg;
  b.hue = 200;
  b.gamma = 5;
  b.aeTarget = 250;
  b.wb.tt.temperature = 1000;
  // A low level above its high level resets the whole pair to 0 and 255; the two are not swapped.
  // Channel 2 holds a valid pair, 10 and 20, to show that channels are judged separately.
  b.levelLow[1] = 200;
  b.levelHigh[1] = 100;
  b.levelLow[2] = 10;
  b.levelHigh[2] = 20;
  b.abbRect = {5000000, 1000000, 5000000, 9000000};  // right = left: replaced
  b.aeRect = {5000000, 1000000, 5000000, 9000000};   // kept as given
  b.vignetMidpoint = 0.5;
  b.unused184[3] = 0xAB;  // bytes no field names pass through
  PL_SetParams(*e, &b);
  EXPECT_EQ(e->cfg.hue, 180);
  EXPECT_EQ(e->cfg.gamma, 20);
  EXPECT_EQ(e->cfg.aeTarget, 220);
  EXPECT_EQ(e->cfg.wb.tt.temperature, 2000);
  EXPECT_EQ(e->cfg.levelLow[1], 0);
  EXPECT_EQ(e->cfg.levelHigh[1], 255);
  EXPECT_EQ(e->cfg.levelLow[2], 10);
  EXPECT_EQ(e->cfg.levelHigh[2], 20);
  // The replacement affects the left edge as well, 5000000 becoming 4000000, so the rectangle is
  // exchanged and not just widened.
  EXPECT_EQ(e->cfg.abbRect.left, 4000000);
  EXPECT_EQ(e->cfg.abbRect.right, 6000000);
  EXPECT_EQ(e->cfg.aeRect.left, 5000000);
  EXPECT_EQ(e->cfg.aeRect.right, 5000000);
  EXPECT_DOUBLE_EQ(e->cfg.vignetMidpoint, 0.25);
  EXPECT_EQ(e->cfg.unused184[3], 0xAB);
  // The exposure in use follows the block in the same call.
  EXPECT_EQ(e->curExposure, b.exposure);

  const Model mono = MakeMonoModel();
  Implcfg monoStore(mono, "fake");
  auto m = MakeEngine<uint8_t>(mono, monoStore);
  PLConfigT mb = m->cfg;
  // On a colour model 200 would be cut to 180. Here it becomes 0, because a mono model overwrites
  // the colour fields with fixed values whatever the caller asks for.
  mb.hue = 200;
  mb.saturation = 10;
  mb.monochrome = 0;
  mb.wb.tt.temperature = 3000;
  PL_SetParams(*m, &mb);
  EXPECT_EQ(m->cfg.hue, 0);
  EXPECT_EQ(m->cfg.saturation, 128);
  EXPECT_EQ(m->cfg.monochrome, 1);
  EXPECT_EQ(m->cfg.wb.tt.temperature, 6503);

  PL_SetParams(*m, nullptr);  // nothing
  EXPECT_EQ(m->cfg.hue, 0);
}

TEST(PlParams, FractionRectanglesBecomePixels) {
  struct Case {
    FractionRect in;
    uint32_t w, h;
    IntRect out;
  };
  // In the first case 9999999 of width 100 rounds to 100 and is cut to 99, the last column;
  // 10000000 of height 50 gives 50, cut to 49. Left 99 and right 0 are then exchanged. In the last
  // case 50000 of 100 is 0.5, which becomes 1, and 150000 is 1.5, which becomes 2.
  const Case cases[] = {
      {{9999999, 0, 0, 10000000}, 100, 50, {0, 0, 99, 49}},  // clamped into the frame, then ordered
      {{4000000, 4000000, 6000000, 6000000}, 100, 100, {40, 40, 60, 60}},
      {{-1, 2500000, 10000000, 7500000}, 100, 100, {0, 25, 99, 75}},  // negative fraction: 0
      {{50000, 0, 150000, 0}, 100, 100, {1, 0, 2, 0}},                // rounds half up
  };
  for (const Case& c : cases) {
    IntRect r;
    PL_RectToPixels(c.w, c.h, r, c.in);
    EXPECT_EQ(r.left, c.out.left);
    EXPECT_EQ(r.top, c.out.top);
    EXPECT_EQ(r.right, c.out.right);
    EXPECT_EQ(r.bottom, c.out.bottom);
  }
}

TEST(PlParams, GetGivesPixelRectanglesBackAsFractionsAndRgbGains) {
  const Model colour = MakeColorModel();
  Implcfg store(colour, "fake;wb=rgb");
  auto e = MakeEngine<uint8_t>(colour, store);
  e->aeRect = {10, 10, 20, 20};
  // This flag makes the getter convert the pixel rectangle: 10 of 100 pixels is 1000000
  // ten-millionths. Without it the fractions in the block are returned, as for awbRect below.
  e->aeRectInPixels = true;
  // Written to the engine and not to the block, so the values read back below show that the getter
  // reports the live gains.
  e->wbGains = {100, 128, 200};
  PLConfigT out{};
  PL_GetParams(*e, &out);
  EXPECT_EQ(out.aeRect.left, 1000000);
  EXPECT_EQ(out.aeRect.top, 1000000);
  EXPECT_EQ(out.aeRect.right, 2000000);
  EXPECT_EQ(out.aeRect.bottom, 2000000);
  EXPECT_EQ(out.awbRect.left, 4000000);  // not set in pixels: the block's own
  EXPECT_EQ(out.wb.rgb.r, 100);
  EXPECT_EQ(out.wb.rgb.g, 128);
  EXPECT_EQ(out.wb.rgb.b, 200u);
  PL_GetParams(*e, nullptr);  // nothing
}

TEST(PlParams, TemperatureAndTintGiveGainsAndTables) {
  const Model colour = MakeColorModel();
  Implcfg store(colour, "fake");
  auto e = MakeEngine<uint8_t>(colour, store);
  PL_UpdateParams(*e, true);
  // 6503 and 1000 are the neutral point: each gain is 256, which stands for a factor of one, and
  // the white-balance table is left inactive.
  EXPECT_EQ(e->wbGains, (std::array<int32_t, 3>{256, 256, 256}));
  // Held until the end of the test, so that the first set can be compared after a second one has
  // replaced it.
  auto tables = e->tables();
  ASSERT_TRUE(tables && tables->wb && tables->levels && tables->hsb && tables->curve);
  EXPECT_FALSE(tables->wb->active);

  PLConfigT b = e->cfg;
  b.wb.tt.temperature = 4500;
  PL_SetParams(*e, &b);
  EXPECT_EQ(e->wbGains, TempTintToGains(4500, 1000));
  // The expected gains come from the same conversion function, so this check makes sure that 4500
  // really moved them off neutral.
  EXPECT_NE(e->wbGains, (std::array<int32_t, 3>{256, 256, 256}));
  EXPECT_TRUE(e->tables()->wb->active);
  // The frame that took the first set still reads it unchanged.
  EXPECT_FALSE(tables->wb->active);
}

TEST(PlParams, RgbGainsAreTakenFromTheBlockOnlyWithAllAndClamped) {
  const Model colour = MakeColorModel();
  Implcfg store(colour, "fake;wb=rgb");
  auto e = MakeEngine<uint8_t>(colour, store);
  PLConfigT b = e->cfg;
  b.wb.rgb.r = 0;
  b.wb.rgb.g = 300;
  b.wb.rgb.b = 64;
  PL_SetParams(*e, &b);
  // The gains are limited to 1 through 255: 0 is raised to 1, 300 is cut to 255, and 64 is kept.
  EXPECT_EQ(e->wbGains, (std::array<int32_t, 3>{1, 255, 64}));
  // Stands for gains that changed after the block was set. An update with false must leave them
  // alone; taking the block's gains again would undo them.
  e->wbGains = {90, 90, 90};
  PL_UpdateParams(*e, false);
  EXPECT_EQ(e->wbGains, (std::array<int32_t, 3>{90, 90, 90}));
}

TEST(PlParams, VignettingTablesFitTheEngineSize) {
  const Model colour = MakeColorModel();
  Implcfg store(colour, "fake");
  auto e = MakeEngine<uint16_t>(colour, store, 64, 48);
  PL_UpdateParams(*e, true);
  // With vignetting off no radius table is built, so an unused correction costs no memory.
  EXPECT_FALSE(e->tables()->vignetRadius);
  PLConfigT b = e->cfg;
  b.vignetting = 1;
  b.vignetAmount = 1.0;
  PL_SetParams(*e, &b);
  auto t = e->tables();
  ASSERT_TRUE(t->vignetRadius && t->vignetGain);
  // One entry per pixel, 3072 for this frame, so the tables are valid only for the width and
  // height stored beside them.
  EXPECT_EQ(t->vignetRadius->size(), 64u * 48u);
  EXPECT_EQ(t->vignetWidth, 64u);
  EXPECT_EQ(t->vignetHeight, 48u);
  EXPECT_EQ((*t->vignetRadius)[0], 40);  // trunc(sqrt(32^2 + 24^2)) from the top-left corner
  // A new amount keeps the radius table, whose only input is the size.
  b.vignetAmount = 2.0;
  PL_SetParams(*e, &b);
  // Compares the table pointers and not their contents: the radius table must be the same one
  // carried over, while the gain table must be a new one.
  EXPECT_EQ(e->tables()->vignetRadius, t->vignetRadius);
  EXPECT_NE(e->tables()->vignetGain, t->vignetGain);
}

// Every keyed field written by the configuration writer reads back the same.
TEST(PlParams, SavedKeysRoundTripThroughTheStore) {
  struct Case {
    const char* name;
    Model model;
    const char* params;
  };
  const Case cases[] = {
      {"colour, temperature/tint", MakeColorModel(Bit(Capability::ConversionGainHdr) | Bit(Capability::LowNoise)),
       "fake"},
      {"colour, rgb gains", MakeColorModel(), "fake;wb=rgb"},
      {"mono", MakeMonoModel(), "fake"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Implcfg store(c.model, c.params);
    auto e = MakeEngine<uint16_t>(c.model, store);
    // Given to the writing and the reading engine alike, so that the antiShutter field is compared
    // on equal terms.
    e->device.antiShutter = true;
    PLConfigT b = e->cfg;
    b.aeTarget = 99;
    b.aeMode = 1;
    b.gain = 350;
    b.exposure = 123456;
    b.hue = -40;
    b.saturation = 200;
    b.brightness = 12;
    b.contrast = -30;
    b.gamma = 150;
    b.aePercent = 40;
    const bool mono = c.model.has(Capability::Mono);
    b.videoDemosaic = mono ? 0 : 3;  // colour-only keys
    b.stillDemosaic = mono ? 0 : 2;
    b.mirror = 3;
    b.antiShutter = 1;
    b.defectT1 = 7;
    b.defectT2 = 9;
    // The store's mode decides which reading of wb is filled; the block itself does not say which
    // one it holds.
    if (store.wbTempTint) {
      b.wb.tt.temperature = 4500;
      b.wb.tt.tint = 1200;
    } else {
      b.wb.rgb = {100, 150, 200};
    }
    for (int i = 0; i < 4; ++i) b.levelLow[i] = static_cast<uint8_t>(10 + i), b.levelHigh[i] = 250;
    b.expoTimeDamp = 300;
    b.expoGainDamp = 400;
    b.overexposure = 500;
    b.mains = 1;
    b.flags = kCfgDefectCorrection | kCfgNegative | kCfgRotate180 | kCfgToneMapping1 | kCfgToneMapping2;
    // These two flags are set only where the model has the feature, since their keys are written
    // only for such models.
    if (c.model.has(Capability::ConversionGainHdr)) b.flags |= kCfgConversionGainHigh;
    if (c.model.has(Capability::LowNoise)) b.flags |= kCfgLowNoise;
    // Colour models keep their black balance under keys of their own.
    if (mono) b.blackBalance[0] = b.blackBalance[1] = b.blackBalance[2] = 33;
    b.aePolicy = 2;
    b.aeThreshold = 8;
    b.aeThresholdTrigger = 30;
    b.pseudoStart = 0x80112233;
    b.pseudoEnd = 0x80445566;
    b.pseudoPalette = 7;
    b.awbContinuous = mono ? 0 : 5;
    PL_SetParams(*e, &b);
    // The rectangles are saved once set, in pixels of the 100 x 100 frame.
    e->aeRect = {10, 20, 30, 40};
    e->awbRect = {20, 20, 80, 80};
    e->abbRect = {30, 10, 70, 90};
    e->aeRectInPixels = e->awbRectInPixels = e->abbRectInPixels = true;
    PLConfigT written;
    // The comparison uses what the getter reports and not b, because setting may have altered
    // fields and the rectangles now come from pixels.
    PL_GetParams(*e, &written);
    SavePipelineCfg(*e);
    if (mono) store.putUshort("BBG2", 33);  // the handle's flush writes the black balance

    // A fresh engine starts from the defaults, so a field that is lost on the way shows up
    // wherever the test value differs from its default.
    auto r = MakeEngine<uint16_t>(c.model, store);
    r->device.antiShutter = true;
    PL_LoadSavedParams(*r);
    PLConfigT a = r->cfg;
    const PLConfigT& w = written;
    EXPECT_EQ(a.aeTarget, w.aeTarget);
    EXPECT_EQ(a.aeMode, w.aeMode);
    EXPECT_EQ(a.gain, w.gain);
    EXPECT_EQ(a.exposure, w.exposure);
    EXPECT_EQ(a.hue, w.hue);
    EXPECT_EQ(a.saturation, w.saturation);
    EXPECT_EQ(a.brightness, w.brightness);
    EXPECT_EQ(a.contrast, w.contrast);
    EXPECT_EQ(a.gamma, w.gamma);
    EXPECT_EQ(a.monochrome, w.monochrome);
    EXPECT_EQ(a.aePercent, w.aePercent);
    EXPECT_EQ(a.videoDemosaic, w.videoDemosaic);
    EXPECT_EQ(a.stillDemosaic, w.stillDemosaic);
    EXPECT_EQ(a.mirror, w.mirror);
    EXPECT_EQ(a.antiShutter, w.antiShutter);
    EXPECT_EQ(a.defectT1, w.defectT1);
    EXPECT_EQ(a.defectT2, w.defectT2);
    EXPECT_EQ(0, std::memcmp(&a.wb, &w.wb, sizeof a.wb));
    EXPECT_EQ(0, std::memcmp(a.levelLow, w.levelLow, 8));
    EXPECT_EQ(a.aeRect.left, 1000000);
    // The bottom edge of 40 pixels in a frame of 100 comes back as 4000000.
    EXPECT_EQ(a.aeRect.bottom, 4000000);
    EXPECT_EQ(0, std::memcmp(&a.aeRect, &w.aeRect, sizeof(FractionRect)));
    // Mono models save no white-balance rectangle, so there is nothing to compare for them.
    if (!mono) {
      EXPECT_EQ(0, std::memcmp(&a.awbRect, &w.awbRect, sizeof(FractionRect)));
    }
    EXPECT_EQ(0, std::memcmp(&a.abbRect, &w.abbRect, sizeof(FractionRect)));
    EXPECT_EQ(a.expoTimeDamp, w.expoTimeDamp);
    EXPECT_EQ(a.expoGainDamp, w.expoGainDamp);
    EXPECT_EQ(a.overexposure, w.overexposure);
    EXPECT_EQ(a.mains, w.mains);
    EXPECT_EQ(a.flags, w.flags);
    EXPECT_EQ(0, std::memcmp(a.blackBalance, w.blackBalance, sizeof a.blackBalance));
    EXPECT_EQ(a.aePolicy, w.aePolicy);
    EXPECT_EQ(a.aeThreshold, w.aeThreshold);
    EXPECT_EQ(a.aeThresholdTrigger, w.aeThresholdTrigger);
    EXPECT_EQ(a.pseudoStart, w.pseudoStart);
    EXPECT_EQ(a.pseudoEnd, w.pseudoEnd);
    EXPECT_EQ(a.pseudoPalette, w.pseudoPalette);
    EXPECT_EQ(a.awbContinuous, w.awbContinuous);
    // Loading has to refresh the live exposure and threshold as well as the block, or the engine
    // would start with its old values.
    EXPECT_EQ(r->curExposure, w.exposure);
    EXPECT_EQ(r->ae.threshold, w.aeThreshold);
    if (!store.wbTempTint) {
      EXPECT_EQ(r->wbGains, (std::array<int32_t, 3>{100, 150, 200}));
    }
  }
}

// What the reader makes of stored values outside their ranges or formats.

// The keys in the order they are written, with those that a model or an unset
// rectangle leaves out.
std::vector<std::string> SavedKeys(const Model& model, const char* params, bool rectanglesSet) {
  Implcfg store(model, params);
  auto e = MakeEngine<uint8_t>(model, store);
  if (rectanglesSet) {
    e->aeRect = e->awbRect = e->abbRect = {10, 10, 50, 50};
    e->aeRectInPixels = e->awbRectInPixels = e->abbRectInPixels = true;
  }
  SavePipelineCfg(*e);
  std::vector<std::string> keys;
  // Kept in a local so that the tree lives until the loop over it has finished.
  const auto tree = store.copyTree();
  for (const auto& [key, value] : *tree) keys.push_back(key);
  return keys;
}

TEST(PlParams, SavedKeysComeInTheirOrderAndOnlyWhenTheyApply) {
  const std::vector<std::string> rects = {"AERectLeft",  "AERectTop",  "AERectRight",  "AERectBottom",
                                          "AWBRectLeft", "AWBRectTop", "AWBRectRight", "AWBRectBottom",
                                          "ABBRectLeft", "ABBRectTop", "ABBRectRight", "ABBRectBottom"};
  const std::vector<std::string> head = {
      "VideoDemosaic", "StillDemosaic",   "AutoExposureTarget", "AutoExposureEnable", "AePercent",
      "ExposureTime0", "ExposureAGain",   "WhiteBalanceTemp",   "WhiteBalanceTint",   "Hue",
      "Saturation",    "Brightness",      "MonochromeEnable",   "AwbContinuous",      "Contrast",
      "Gamma",         "MirrorDirection", "AePolicy",           "AeThreshold",        "AeThldTrigger",
      "ExpoTimeDamp",  "ExpoGainDamp",    "Overexposure"};
  const std::vector<std::string> tail = {"HZ50",         "Negative",   "LowNoise",   "Rotate",      "ToneMapping",
                                         "CG",           "DefectT1",   "DefectT2",   "PseudoStart", "PseudoEnd",
                                         "PseudoEnable", "LevelLow0",  "LevelHigh0", "LevelLow1",   "LevelHigh1",
                                         "LevelLow2",    "LevelHigh2", "LevelLow3",  "LevelHigh3"};
  auto join = [](std::initializer_list<const std::vector<std::string>*> parts) {
    std::vector<std::string> all;
    for (const auto* part : parts) all.insert(all.end(), part->begin(), part->end());
    return all;
  };
  const Model colour = MakeColorModel(Bit(Capability::ConversionGainHdr) | Bit(Capability::LowNoise));
  // The expected list is meant for a model with a real gain range; this stops the test if the
  // shared model no longer has one.
  ASSERT_TRUE(colour.gain.max > colour.gain.min);
  EXPECT_EQ(SavedKeys(colour, "fake", false), join({&head, &tail}));
  // Rectangle keys, once set, go between Overexposure and HZ50 and do not move the others.
  EXPECT_EQ(SavedKeys(colour, "fake", true), join({&head, &rects, &tail}));

  // A monochrome model writes no colour key, no white-balance rectangle and no black
  // balance among these: that goes with the black balance.
  const Model mono = MakeMonoModel();
  // For mono only the presence of keys is checked, not their order.
  const auto monoKeys = SavedKeys(mono, "fake", true);
  for (const char* key : {"VideoDemosaic", "WhiteBalanceTemp", "Hue", "AWBRectLeft", "BBG0", "LowNoise", "CG"})
    EXPECT_EQ(std::count(monoKeys.begin(), monoKeys.end(), key), 0) << key;
  EXPECT_EQ(std::count(monoKeys.begin(), monoKeys.end(), "AERectLeft"), 1);
  EXPECT_EQ(std::count(monoKeys.begin(), monoKeys.end(), "ABBRectLeft"), 1);
}

// Values are fitted in two ways. Ordered ones move to the nearest limit: AeThreshold 20 becomes 15
// and exposure 5 becomes 100. Those with no near match fall back to zero: AePercent 100,
// VideoDemosaic 7 and a rotation of 45.
TEST(PlParams, SavedKeysAreFittedOnRead) {
  const Model colour = MakeColorModel(Bit(Capability::ConversionGain));
  Implcfg store(colour, "fake");
  store.putUint("AePercent", 100);
  store.putUint("AeThreshold", 20);
  store.putUint("Rotate", 45);
  store.putUint("LevelLow2", 200);
  store.putUint("LevelHigh2", 100);
  // The top byte decides here: a value starting with 0x01 is dropped to 0, while the one starting
  // with 0x80 below is kept whole.
  store.putUint("PseudoStart", 0x01123456);
  store.putUint("PseudoEnd", 0x80123456);
  store.putUint("VideoDemosaic", 7);
  store.putUint("ToneMapping", 0);
  // The stored 3 ends up as the low flag alone, and the high flag stays clear.
  store.putUint("CG", 3);  // one bit on a model without the wide conversion gain
  store.putInt("Gamma", 1000);
  store.putUint("ExposureTime0", 5);  // per resolution, below the minimum
  auto e = MakeEngine<uint8_t>(colour, store);
  PL_LoadSavedParams(*e);
  const PLConfigT& b = e->cfg;
  EXPECT_EQ(b.aePercent, 0);
  EXPECT_EQ(b.aeThreshold, 15u);
  EXPECT_EQ(b.flags & kCfgRotateMask, 0u);
  EXPECT_EQ(b.levelLow[2], 0);
  EXPECT_EQ(b.levelHigh[2], 255);
  EXPECT_EQ(b.pseudoStart, 0u);
  EXPECT_EQ(b.pseudoEnd, 0x80123456u);
  EXPECT_EQ(b.videoDemosaic, 0);
  EXPECT_EQ(b.flags & (kCfgToneMapping1 | kCfgToneMapping2), 0u);
  EXPECT_EQ(b.flags & (kCfgConversionGainLow | kCfgConversionGainHigh), kCfgConversionGainLow);
  // The upper limit is read from the global configuration, so the expected value follows that
  // setting.
  EXPECT_EQ(b.gamma, Config().MaxGamma.load());
  EXPECT_EQ(b.exposure, 100u);

  store.putUint("Rotate", 270);
  store.putUint("ToneMapping", 1);
  auto r = MakeEngine<uint8_t>(colour, store);
  PL_LoadSavedParams(*r);
  EXPECT_EQ(r->cfg.flags & kCfgRotateMask, kCfgRotate270);
  EXPECT_EQ(r->cfg.toneMapping(), 1u);
}

TEST(PlParams, MonoStoreReadsOneBlackBalanceForTheFormatAndNoColour) {
  const Model mono = MakeMonoModel();
  Implcfg store(mono, "fake");
  store.putUshort("BBG2", 5000);  // above the 12-bit maximum
  store.putInt("Hue", 90);
  store.putInt("AwbContinuous", 3);
  auto e = MakeEngine<uint16_t>(mono, store);
  PL_LoadSavedParams(*e);
  // 5000 is cut to 4095, which is 2^12 - 1, and the one stored value fills all three channels.
  EXPECT_EQ(e->cfg.blackBalance[0], 4095);
  EXPECT_EQ(e->cfg.blackBalance[1], 4095);
  EXPECT_EQ(e->cfg.blackBalance[2], 4095);
  EXPECT_EQ(e->cfg.hue, 0);
  EXPECT_EQ(e->cfg.awbContinuous, 0);
  EXPECT_EQ(e->cfg.monochrome, 1);
}

TEST(PlParams, ApplyWbPushesCameraGainsOnModelsWithTheirOwnProcessor) {
  const Model isp = MakeColorModel(Bit(Capability::Isp));
  Implcfg store(isp, "fake");
  auto e = MakeEngine<uint8_t>(isp, store);
  std::vector<std::array<int, 3>> pushed;
  // Copies the three values during the call, so the test does not depend on how long the pointer
  // stays valid.
  e->notify.ispWhiteBalance = [&](const int* g) { pushed.push_back({g[0], g[1], g[2]}); };
  e->wbGains = {512, 256, 256};
  PL_ApplyWB(*e);
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0], (std::array<int, 3>{512, 256, 256}));
  EXPECT_TRUE(e->tables()->wb->active);
  // Neutral gains must be pushed as well; if they were skipped, the camera would keep the earlier
  // 512.
  e->wbGains = {256, 256, 256};
  PL_ApplyWB(*e);
  EXPECT_EQ(pushed.back(), (std::array<int, 3>{256, 256, 256}));
  EXPECT_FALSE(e->tables()->wb->active);
}

// A frame reads the set it took while a setter publishes new ones (run under tsan).
TEST(PlParams, TablesCanBeReadWhileASetterReplacesThem) {
  const Model colour = MakeColorModel();
  Implcfg store(colour, "fake");
  auto e = MakeEngine<uint8_t>(colour, store, 32, 32);
  // Publishes a first set before the thread starts, since the reader uses the set without checking
  // it for null.
  PL_UpdateParams(*e, true);
  std::atomic<bool> stop{false};
  std::thread frames([&] {
    while (!stop.load()) {
      // Taken once per pass, so that levels and white balance come from the same set even if a
      // setter publishes another in between.
      const auto t = e->tables();
      uint32_t sum = 0;
      for (int i = 0; i < 256; ++i) sum += t->levels->grey[i] + t->wb->table[0][i];
      // Using the sum keeps the reads from being dropped as unused, and shows that the tables hold
      // data.
      EXPECT_GT(sum, 0u);
    }
  });
  PLConfigT b = e->cfg;
  for (int i = 0; i < 50; ++i) {
    // Temperature runs from 3000 to 7900 and the level from 100 to 149, so each round has
    // different values to build tables from.
    b.wb.tt.temperature = 3000 + 100 * i;
    b.levelHigh[3] = static_cast<uint8_t>(100 + i);
    PL_SetParams(*e, &b);
  }
  // Has to come before the join, because the reader loops until it sees this.
  stop = true;
  frames.join();
}

}  // namespace
}  // namespace kov::pipeline
