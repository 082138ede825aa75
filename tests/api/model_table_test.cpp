// The model table as the application sees it, and the values derived when a row is
// registered, over the real rows and over test-only models.
#include "api/model_table.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "kovalinder.h"

namespace {

using kov::Bit;
using kov::Capability;
using kov::ModelRow;
using kov::ModelTable;
using kov::ResolutionRow;

// The span is writable and reaches into the one table of the process, so a change made through it
// stays for the tests that follow unless the test puts the old value back.
std::span<ModelRow> Rows() { return ModelTable::Instance().rows(); }

// Takes only product ids that the table holds under vendor 0x0547, because the row is handed back
// by reference and there is no way to answer "not found". The id is printed in hexadecimal on a
// miss.
const ModelRow& RowOf(uint16_t pid) {
  const ModelRow* row = ModelTable::Instance().findByIds(0x0547, pid);
  EXPECT_NE(row, nullptr) << std::hex << pid;
  return *row;
}

TEST(ModelTable, ListHoldsTheFiftyRecordsInRegistrationOrder) {
  const KovalinderModel** list = Kovalinder_all_Model();
  // The public call hands out the table's own pointer array, not a copy, so the two addresses must
  // be equal.
  ASSERT_EQ(list, ModelTable::Instance().list());
  // The list has no length of its own: a null pointer ends it, and the application counts up to
  // that.
  size_t n = 0;
  while (list[n] != nullptr) ++n;
  ASSERT_EQ(n, 50u);
  ASSERT_EQ(Rows().size(), 50u);
  EXPECT_STREQ(list[0]->name, "KovalinderAMono");
  // FromPublic goes from the public record back to the model around it, where the product ids are
  // kept.
  EXPECT_EQ(kov::FromPublic(list[0])->productIds[0], 0x12CF);
  EXPECT_STREQ(list[49]->name, "LEDLightSource");
  // Addresses are compared, not contents. Each list entry points at the info inside its row, so a
  // value changed in a row is seen at once by an application that holds the list.
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(list[i], &Rows()[i].model.info);
}

// Every record as an application reads it: name, capability word after registration,
// speeds, fan speeds, pixel size, stills and resolutions, found by each of its
// product ids (the boot-loader id under its own vendor).
TEST(ModelTable, EveryPublicRecordIsItsRowOfTheTable) {
  // The values that several records share. Records name their class by pointer, so the USB 2 and
  // USB 3 forms of a camera are checked against the same speeds, pixel size and resolutions.
  struct Class {
    unsigned maxSpeed;
    int maxFanSpeed;  // -1: the class has no fan, and nothing reads the field
    float pixelSize;
    unsigned stills;
    std::vector<KovalinderResolution> resolutions;
  };
  const Class kTavoAM{2, 1, 4.63f, 0, {{8176, 5616}, {4128, 2808}, {2048, 1080}, {1360, 720}}};
  const Class kTavoAMV4{2, 1, 4.63f, 0, {{4128, 2808}, {4096, 2160}, {2048, 1080}, {1360, 720}}};
  // The tallest and the widest resolution are different entries here: 2778 lines in the first,
  // 4096 columns in the second. SizesComeFromTheLargestResolution relies on this model for that
  // reason.
  const Class kTavoAC{2, 1, 4.63f, 4, {{3704, 2778}, {4096, 2160}, {2048, 1080}, {1360, 720}}};
  const Class kTavoACV2{2, 1, 4.63f, 0, {{4128, 2808}, {4096, 2160}, {2048, 1080}, {1360, 720}}};
  const Class kTavoACV4{2, 1, 4.63f, 0, {{4128, 2808}, {4096, 2160}, {2048, 1080}, {1360, 720}}};
  const Class kTavoBM{3, 1, 3.80f, 0, {{4640, 3506}, {2304, 1750}, {1536, 1160}}};
  const Class kTavoBMV3{3, 1, 3.80f, 0, {{4640, 3506}, {2304, 1750}, {1536, 1160}}};
  const Class kTavoBC{3, 1, 3.80f, 0, {{4640, 3506}, {2304, 1750}, {1536, 1160}}};
  const Class kTavoBCV3{3, 1, 3.80f, 0, {{4640, 3506}, {2304, 1750}, {1536, 1160}}};
  const Class kTavoDC{3, 1, 3.30f, 0, {{5280, 3956}, {3952, 3952}, {2640, 1978}, {1760, 1318}, {584, 440}}};
  const Class kTavoDCV4{3, 1, 3.30f, 5, {{5280, 3954}, {3952, 3952}, {2640, 1976}, {1760, 1316}, {576, 438}}};
  const Class kTavoEM{9, 1, 3.76f, 0, {{6224, 4168}, {3104, 2084}, {2064, 1386}}};
  const Class kTavoEMV4{9, 1, 3.76f, 0, {{6224, 4168}, {3104, 2084}, {2064, 1386}}};
  const Class kTavoEC{9, 1, 3.76f, 0, {{6224, 4168}, {3104, 2084}, {2064, 1386}}};
  const Class kTavoECV4{9, 1, 3.76f, 0, {{6224, 4168}, {3104, 2084}, {2064, 1386}}};
  const Class kMiroAC{2, -1, 2.40f, 0, {{3040, 2048}, {1520, 1024}}};
  const Class kMiroACV2{2, -1, 2.40f, 0, {{3040, 2048}, {1520, 1024}}};
  const Class kMiroAM{2, -1, 2.40f, 0, {{3040, 2048}, {1520, 1024}}};
  const Class kMiroAMV2{2, -1, 2.40f, 0, {{3040, 2048}, {1520, 1024}}};
  const Class kMiroBM{2, -1, 2.90f, 0, {{1920, 1080}}};
  const Class kSefaAC{9, 1, 5.94f, 0, {{6064, 4040}, {3024, 2012}, {2016, 1342}}};
  const Class kSefaACV4{9, 1, 5.94f, 0, {{6064, 4040}, {3024, 2012}, {2016, 1342}}};
  const Class kAccessory{0, -1, 0.0f, 0, {}};
  struct Record {
    const char* name;
    // An otherProductId of 0 means that the record has a single id, and the second lookup is
    // skipped.
    uint16_t productId, otherProductId;
    // The word as it stands after registration, so it includes the bits that RegisterModel adds to
    // those of the row.
    uint64_t flag;
    const Class* of;
  };
  // Record i is compared with list[i], so the order matters as much as the contents. A model
  // registered in the middle of the table needs its line at the same place here, and the counts of
  // 50 raised.
  const Record records[] = {
      {"KovalinderAMono", 0x12CF, 0, 0x80876B44D9ull, &kTavoAM},
      {"KovalinderAMono(USB2.0)", 0x12D0, 0, 0x80876B4599ull, &kTavoAM},
      {"KovalinderAMono", 0x143F, 0, 0x80876B44D9ull, &kTavoAMV4},
      {"KovalinderAMono(USB2.0)", 0x1440, 0, 0x80876B4599ull, &kTavoAMV4},
      {"KovalinderAColor", 0x11FD, 0, 0x876B44C9ull, &kTavoAC},
      {"KovalinderAColor(USB2.0)", 0x11FE, 0, 0x876B4589ull, &kTavoAC},
      {"KovalinderAColor", 0x121A, 0, 0x80876B44C9ull, &kTavoACV2},
      {"KovalinderAColor(USB2.0)", 0x121B, 0, 0x80876B4589ull, &kTavoACV2},
      {"KovalinderAColor", 0x1433, 0, 0x80876B44C9ull, &kTavoACV4},
      {"KovalinderAColor(USB2.0)", 0x1434, 0, 0x80876B4589ull, &kTavoACV4},
      {"KovalinderBMono", 0x106D, 0, 0x816B24D9ull, &kTavoBM},
      {"KovalinderBMono(USB2.0)", 0x1076, 0, 0x816B2599ull, &kTavoBM},
      {"KovalinderBMono", 0x11F6, 0, 0x836B24D9ull, &kTavoBMV3},
      {"KovalinderBMono(USB2.0)", 0x11F7, 0, 0x836B2599ull, &kTavoBMV3},
      {"KovalinderBColor", 0x106B, 0, 0x816B24C9ull, &kTavoBC},
      {"KovalinderBColor(USB2.0)", 0x1075, 0, 0x816B2589ull, &kTavoBC},
      {"KovalinderBColor", 0x11EA, 0, 0x836B24C9ull, &kTavoBCV3},
      {"KovalinderBColor(USB2.0)", 0x11EB, 0, 0x836B2589ull, &kTavoBCV3},
      {"KovalinderDColor", 0x1258, 0, 0x876B24C9ull, &kTavoDC},
      {"KovalinderDColor(USB2.0)", 0x1259, 0, 0x876B2589ull, &kTavoDC},
      {"KovalinderDColor", 0x1473, 0, 0x480876B24C9ull, &kTavoDCV4},
      {"KovalinderDColor(USB2.0)", 0x1474, 0, 0x480876B2589ull, &kTavoDCV4},
      {"KovalinderEMono", 0x12BF, 0, 0x180876B8CD9ull, &kTavoEM},
      {"KovalinderEMono(USB2.0)", 0x12C0, 0, 0x180876B8D99ull, &kTavoEM},
      {"KovalinderEMono", 0x1428, 0, 0x580876B8CD9ull, &kTavoEMV4},
      {"KovalinderEMono-GPS", 0x1647, 0, 0x580876B8CD9ull, &kTavoEMV4},
      {"KovalinderEMono(USB2.0)", 0x1429, 0, 0x580876B8D99ull, &kTavoEMV4},
      {"KovalinderEMono-GPS(USB2.0)", 0x1648, 0, 0x580876B8D99ull, &kTavoEMV4},
      {"KovalinderEColor", 0x12B7, 0, 0x180876B8CC9ull, &kTavoEC},
      {"KovalinderEColor(USB2.0)", 0x12B8, 0, 0x180876B8D89ull, &kTavoEC},
      {"KovalinderEColor", 0x13DA, 0, 0x580876B8CC9ull, &kTavoECV4},
      {"KovalinderEColor(USB2.0)", 0x13DB, 0, 0x580876B8D89ull, &kTavoECV4},
      {"KovalinderFColor", 0x115A, 0, 0x81484249ull, &kMiroAC},
      {"KovalinderFColor(USB2.0)", 0x115B, 0, 0x81484309ull, &kMiroAC},
      {"KovalinderFColor", 0x11CA, 0, 0x81484649ull, &kMiroACV2},
      {"KovalinderFColor(USB2.0)", 0x11CB, 0, 0x81484709ull, &kMiroACV2},
      {"KovalinderFMono", 0x115C, 0, 0x81484259ull, &kMiroAM},
      {"KovalinderFMono(USB2.0)", 0x115D, 0, 0x81484319ull, &kMiroAM},
      {"KovalinderFMono", 0x11CC, 0, 0x81484659ull, &kMiroAMV2},
      {"KovalinderFMono(USB2.0)", 0x11CD, 0, 0x81484719ull, &kMiroAMV2},
      {"KovalinderGMono", 0x10FF, 0x1368, 0x85682219ull, &kMiroBM},
      {"KovalinderHColor", 0x12E4, 0, 0x180876B44C9ull, &kSefaAC},
      {"KovalinderHColor(USB2.0)", 0x12E5, 0, 0x180876B4589ull, &kSefaAC},
      {"KovalinderHColor", 0x15D1, 0, 0x180876B44C9ull, &kSefaACV4},
      {"KovalinderHColor(USB2.0)", 0x15D2, 0, 0x180876B4589ull, &kSefaACV4},
      {"Fovel", 0x14AD, 0, 0x2000000000000ull, &kAccessory},
      {"Fovel", 0x16C4, 0, 0x2000000000000ull, &kAccessory},
      {"FILTERWHEEL", 0xBF10, 0, 0x100000000000ull, &kAccessory},
      {"FwUpdater", 0x158E, 0x00E1, 0x4000000000000ull, &kAccessory},
      {"LEDLightSource", 0x14D4, 0, 0x4000000000000ull, &kAccessory},
  };
  const KovalinderModel** list = Kovalinder_all_Model();
  ASSERT_EQ(std::size(records), 50u);
  for (size_t i = 0; i < std::size(records); ++i) {
    const Record& want = records[i];
    const KovalinderModel* got = list[i];
    // Stops the test before a list that ends too early is dereferenced.
    ASSERT_NE(got, nullptr) << i;
    SCOPED_TRACE(std::to_string(i) + " " + want.name);
    EXPECT_STREQ(got->name, want.name);
    EXPECT_EQ(got->flag, want.flag) << std::hex << got->flag;
    EXPECT_EQ(got->maxSpeed, want.of->maxSpeed);
    if (want.of->maxFanSpeed >= 0) {
      EXPECT_EQ(got->maxFanSpeed, static_cast<unsigned>(want.of->maxFanSpeed));
    }
    EXPECT_EQ(got->ioLineCount, 0u);
    EXPECT_FLOAT_EQ(got->pixelSizeX, want.of->pixelSize);
    EXPECT_FLOAT_EQ(got->pixelSizeY, want.of->pixelSize);
    EXPECT_EQ(got->stillCount, want.of->stills);
    const auto& resolutions = want.of->resolutions;
    EXPECT_EQ(got->previewCount, resolutions.size());
    // Runs over all slots of the public array, not just those in use. With four resolutions, slot
    // 4 and those after it must read 0 x 0, so nothing left over can pass for a resolution.
    for (size_t k = 0; k < std::size(got->resolutions); ++k) {
      const KovalinderResolution r = k < resolutions.size() ? resolutions[k] : KovalinderResolution{};
      EXPECT_EQ(got->resolutions[k].width, r.width) << k;
      EXPECT_EQ(got->resolutions[k].height, r.height) << k;
    }
    // The lookup must give the very record of the list, by pointer, and not another one with equal
    // contents.
    EXPECT_EQ(Kovalinder_get_Model(0x0547, want.productId), got);
    if (want.otherProductId != 0) {
      // The id 0x00E1 belongs to the boot loader and is found under vendor 0x04B4. The other
      // second id in the table, 0x1368, stays under 0x0547.
      const uint16_t vendor = want.otherProductId == 0x00E1 ? 0x04B4 : 0x0547;
      EXPECT_EQ(Kovalinder_get_Model(vendor, want.otherProductId), got);
    }
  }
  EXPECT_EQ(list[std::size(records)], nullptr);
}

// The bit depth column of each class: what the derivation must reach from the flags.
TEST(ModelTable, DerivedBitDepthMatchesEachClass) {
  struct Case {
    std::string_view code;
    uint8_t bits;
    // How many rows in a run carry this code. It is 2 for a USB 3 and USB 2 pair, and 4 for
    // TavoEMV4, whose GPS pair shares the code.
    unsigned records;
  };
  const Case cases[] = {
      {"TavoAM", 14, 2},   {"TavoAMV4", 14, 2},      {"TavoAC", 14, 2},   {"TavoACV2", 14, 2}, {"TavoACV4", 14, 2},
      {"TavoBM", 12, 2},   {"TavoBMV3", 12, 2},      {"TavoBC", 12, 2},   {"TavoBCV3", 12, 2}, {"TavoDC", 12, 2},
      {"TavoDCV4", 12, 2}, {"TavoEM", 16, 2},        {"TavoEMV4", 16, 4}, {"TavoEC", 16, 2},   {"TavoECV4", 16, 2},
      {"MiroAC", 14, 2},   {"MiroACV2", 14, 2},      {"MiroAM", 14, 2},   {"MiroAMV2", 14, 2}, {"MiroBM", 12, 1},
      {"SefaAC", 14, 2},   {"SefaACV4", 14, 2},      {"Fovel", 0, 1},     {"Fovel2", 0, 1},    {"FILTERWHEEL", 0, 1},
      {"FwUpdater", 0, 1}, {"LEDLIGHTSOURCE", 0, 1},
  };
  size_t index = 0;
  // The index runs on across the cases, so they must follow the table's order. One wrong run
  // length shifts the comparisons after it.
  for (const Case& c : cases) {
    for (unsigned r = 0; r < c.records; ++r, ++index) {
      // Keeps the index inside the table when the run lengths add up to more than it holds.
      ASSERT_LT(index, Rows().size());
      const kov::Model& m = Rows()[index].model;
      EXPECT_EQ(m.modelCode, c.code) << index;
      EXPECT_EQ(m.maxBitDepth, c.bits) << m.modelCode;
    }
  }
  // The runs must also cover the whole table; otherwise rows at its end would go unchecked.
  EXPECT_EQ(index, Rows().size());
}

// A "(USB2.0)" record differs from the USB 3 record before it only in bits 6 and 8.
TEST(ModelTable, Usb2RecordsDifferFromTheirUsb3TwinInTheLinkBitsOnly) {
  // Counted so that the test can't pass by matching no name at all.
  unsigned pairs = 0;
  for (size_t i = 0; i < Rows().size(); ++i) {
    const kov::Model& m = Rows()[i].model;
    if (!std::string_view{m.name()}.ends_with("(USB2.0)")) continue;
    // The GPS records come between the plain pair: the twin has the same name minus the suffix.
    const std::string_view base = std::string_view{m.name()}.substr(0, std::string_view{m.name()}.size() - 8);
    // The name alone does not find the twin, since "KovalinderAMono" stands for both TavoAM and
    // TavoAMV4, so the code must agree too. "KovalinderEMono-GPS(USB2.0)" loses its last eight
    // characters and matches the GPS record, not the plain one. The search looks only at earlier
    // rows, as the twin is registered first.
    const kov::Model* twin = nullptr;
    for (size_t j = 0; j < i; ++j)
      if (Rows()[j].model.modelCode == m.modelCode && Rows()[j].model.name() == base) twin = &Rows()[j].model;
    ASSERT_NE(twin, nullptr) << m.name();
    // The exclusive or leaves just the bits that differ. For the first pair, 0x80876B44D9 ^
    // 0x80876B4599 = 0x140, which is bits 6 and 8.
    EXPECT_EQ(m.info.flag ^ twin->info.flag, Bit(Capability::Usb3) | Bit(Capability::Usb2)) << m.name();
    EXPECT_TRUE(twin->has(Capability::Usb3));
    EXPECT_EQ(m.variant, twin->variant);
    EXPECT_EQ(m.info.previewCount, twin->info.previewCount);
    ++pairs;
  }
  // Of the 50 records, 5 are accessories and KovalinderGMono has no USB 2 form; the other 44 make
  // 22 pairs.
  EXPECT_EQ(pairs, 22u);
}

TEST(ModelTable, SizesComeFromTheLargestResolution) {
  const ModelRow& ac = RowOf(0x11FD);  // 3704 x 2778 and 4096 x 2160
  // Width and height are each the largest over all resolutions, here taken from two different
  // ones, so 4096 x 2778 is not itself a resolution of the camera.
  EXPECT_EQ(ac.model.maxWidth, 4096u);
  EXPECT_EQ(ac.model.maxHeight, 2778u);

  const ModelRow& am = RowOf(0x12CF);
  // One byte a pixel plus 8192, doubled because the samples are wider than a byte: (45916416 +
  // 8192) * 2 = 91849216.
  EXPECT_EQ(am.model.frameBufferSize, (8176u * 5616u + 8192u) * 2u);
  EXPECT_EQ(am.model.usbBlockSize, 0x40000u);
  EXPECT_EQ(am.model.countTotal, 4u);
  // The USB 2 form of the same sensor gets half the block of the USB 3 form.
  EXPECT_EQ(RowOf(0x12D0).model.usbBlockSize, 0x20000u);
  EXPECT_EQ(am.model.info.resolutions[3].width, 1360u);
  EXPECT_EQ(am.model.info.resolutions[4].width, 0u);
  EXPECT_FLOAT_EQ(am.model.info.pixelSizeX, 4.63f);
  // The older record has room for the low 32 bits only: 0x80876B44D9 is cut to 0x876B44D9.
  // Capabilities above bit 31 can't be read from it.
  EXPECT_EQ(am.legacy.flag, static_cast<unsigned>(am.model.info.flag));
  EXPECT_STREQ(am.legacy.name, "KovalinderAMono");
  EXPECT_EQ(am.legacy.resolutions[0].height, 5616u);
}

TEST(ModelTable, AccessoriesHaveNoFrameValues) {
  unsigned accessories = 0;
  for (const ModelRow& row : Rows()) {
    const kov::Model& m = row.model;
    // Accessories are picked by the model's own answer and not by name; the count at the end shows
    // that it picked the five expected rows.
    if (!m.isAccessory()) continue;
    ++accessories;
    EXPECT_EQ(m.info.previewCount, 0u) << m.name();
    EXPECT_EQ(m.frameBufferSize, 0u) << m.name();
    EXPECT_EQ(m.usbBlockSize, 0u) << m.name();
    EXPECT_EQ(m.maxBitDepth, 0u) << m.name();
  }
  EXPECT_EQ(accessories, 5u);
}

TEST(ModelTable, LooksRowsUpByAnyOfTheirProductIds) {
  ModelTable& table = ModelTable::Instance();
  EXPECT_STREQ(table.findByIds(0x0547, 0x10FF)->model.name(), "KovalinderGMono");
  // Both ids lead to the same row, not to two rows that look alike.
  EXPECT_EQ(table.findByIds(0x0547, 0x1368), table.findByIds(0x0547, 0x10FF));
  EXPECT_STREQ(table.findByIds(0x0547, 0x158E)->model.name(), "FwUpdater");
  EXPECT_STREQ(table.findByIds(0x04B4, 0x00E1)->model.name(), "FwUpdater");
  // The vendor takes part in the lookup: 0x12CF is a camera, but not under 0x04B4.
  EXPECT_EQ(table.findByIds(0x04B4, 0x12CF), nullptr);
  // A product id of 0 must find nothing, although rows with a single id have no second one to
  // give.
  EXPECT_EQ(table.findByIds(0x0547, 0), nullptr);
  EXPECT_EQ(table.findByIds(0x0547, 0x9999), nullptr);
}

TEST(ModelTable, PerModelValuesNoRecordGivesAreTheAssumedOnes) {
  unsigned asking = 0, hid = 0, gps = 0;
  for (const ModelRow& row : Rows()) {
    const kov::Model& m = row.model;
    EXPECT_EQ(m.bayer, 1);
    EXPECT_EQ(m.defaultPixelFormat, KOVALINDER_PIXELFORMAT_RAW8);
    EXPECT_EQ(m.wbGains[1], 256u);
    EXPECT_EQ(m.colorMatrix[0], 1.0);
    EXPECT_EQ(m.colorMatrix[1], 0.0);
    EXPECT_EQ(m.tecTarget.min, -500);
    EXPECT_EQ(m.tecTarget.max, 400);
    // The one value in this group that depends on the flag word: 4 with a heater, 0 without.
    EXPECT_EQ(m.heaterMax, m.has(Capability::Heater) ? 4 : 0) << m.name();
    EXPECT_EQ(m.grabRetries, 3);
    EXPECT_EQ(m.triggerTimeouts[1], 3000);
    EXPECT_EQ(m.autoExpoStep, 3u);
    EXPECT_EQ(m.defaultSpeed, m.info.maxSpeed) << m.name();
    // The flags are added up as 0 or 1. With the totals below, the named rows are shown to be the
    // only ones that have the property.
    asking += m.asksSerialNumber;
    hid += m.hidDevice;
    gps += m.variant == 2;
  }
  EXPECT_TRUE(RowOf(0x16C4).model.asksSerialNumber);
  EXPECT_TRUE(RowOf(0x16C4).model.hidDevice);
  EXPECT_EQ(RowOf(0x1647).model.variant, 2);
  EXPECT_EQ(asking, 1u);
  EXPECT_EQ(hid, 1u);
  // The two are 0x1647 and its USB 2 form 0x1648.
  EXPECT_EQ(gps, 2u);
  // Shows that a model with a heater exists, so the check of heaterMax above has met its non-zero
  // branch.
  EXPECT_TRUE(RowOf(0x12CF).model.has(Capability::Heater));
}

// Registration of test-only models: one resolution of 2000 x 1000 unless stated.
struct Derivation {
  const char* what;
  // The flag word before registration; expectedFlag is the same word with the bits that
  // registration adds.
  uint64_t flag;
  uint64_t expectedFlag;
  uint32_t frameBufferSize;
  uint32_t usbBlockSize;
  uint8_t maxBitDepth;
  uint32_t countTotal;
};

// Largest first. The tests set previewCount themselves, so a row may use all three entries or just
// the first.
constexpr ResolutionRow kTestRows[] = {{2000, 1000, 10, 1}, {1000, 500, 20, 2}, {500, 250, 40, 4}};
constexpr uint64_t B(Capability c) { return Bit(c); }

TEST(ModelTable, RegistrationDerivesSizesDepthsAndFlags) {
  const uint32_t px = 2000 * 1000;
  // With px = 2000000 the plain buffer is 2008192 bytes. Packed forms and samples of 12 bits or
  // more double it to 4016384, and so does Uyvy, which keeps a depth of 8. Raw11 raises the depth
  // without doubling. Rgb888 takes three times the plain size: 6000000 + 24576. The block is
  // 0x20000 unless Usb3 with a wide sensor gives 0x40000 or the transport is not USB, which gives
  // 0.
  const Derivation cases[] = {
      {"plain 8 bit", 0, 0, px + 8192, 0x20000, 8, 3},
      {"USB 3, wide", B(Capability::Usb3), B(Capability::Usb3), px + 8192, 0x40000, 8, 3},
      {"wide samples double", B(Capability::Raw12), B(Capability::Raw12), (px + 8192) * 2, 0x20000, 12, 3},
      {"packed 12", B(Capability::Raw12Pack), B(Capability::Raw12Pack), (px + 8192) * 2, 0x20000, 12, 3},
      {"uyvy doubles only", B(Capability::Uyvy), B(Capability::Uyvy), (px + 8192) * 2, 0x20000, 8, 3},
      {"11 bit", B(Capability::Raw11), B(Capability::Raw11), px + 8192, 0x20000, 11, 3},
      {"packed 10", B(Capability::Raw10Pack), B(Capability::Raw10Pack), (px + 8192) * 2, 0x20000, 10, 3},
      {"packed 14", B(Capability::Raw14Pack), B(Capability::Raw14Pack), (px + 8192) * 2, 0x20000, 14, 3},
      {"16 wins", B(Capability::Raw16) | B(Capability::Raw10), B(Capability::Raw16) | B(Capability::Raw10),
       (px + 8192) * 2, 0x20000, 16, 3},
      {"three bytes a pixel", B(Capability::Rgb888), B(Capability::Rgb888), px * 3 + 24576, 0x20000, 8, 3},
      {"non-USB transport", B(Capability::Transport46), B(Capability::Transport46), px + 8192, 0, 8, 3},
      {"bin and skip", B(Capability::BinSkip), B(Capability::BinSkip), px + 8192, 0x20000, 8, 4},
      {"frame memory", B(Capability::FrameMemory), B(Capability::FrameMemory) | B(Capability::FrameBuffer), px + 8192,
       0x20000, 8, 3},
      {"HDR gain", B(Capability::ConversionGainHdr), B(Capability::ConversionGainHdr) | B(Capability::ConversionGain),
       px + 8192, 0x20000, 8, 3},
      {"exposure bit 2", B(Capability::SensorExposure2), B(Capability::SensorExposure2) | B(Capability::Derived36),
       px + 8192, 0x20000, 8, 3},
      {"all three", B(Capability::SensorExposure1) | B(Capability::FrameMemory) | B(Capability::ConversionGainHdr),
       B(Capability::SensorExposure1) | B(Capability::FrameMemory) | B(Capability::ConversionGainHdr) |
           B(Capability::Derived36) | B(Capability::FrameBuffer) | B(Capability::ConversionGain),
       px + 8192, 0x20000, 8, 3},
  };
  for (const Derivation& c : cases) {
    // A new row for each case, because registration keeps sizes that are already set and a reused
    // row would carry those of the case before.
    ModelRow row;
    row.model.info.name = "Test";
    row.model.info.flag = c.flag;
    row.model.info.previewCount = 3;
    row.model.resolutionRows = kTestRows;
    kov::RegisterModel(row);
    const kov::Model& m = row.model;
    // Compares the whole word, so a bit added without cause fails as well as a missing one.
    EXPECT_EQ(m.info.flag, c.expectedFlag) << c.what;
    EXPECT_EQ(m.frameBufferSize, c.frameBufferSize) << c.what;
    EXPECT_EQ(m.usbBlockSize, c.usbBlockSize) << c.what;
    EXPECT_EQ(m.maxBitDepth, c.maxBitDepth) << c.what;
    EXPECT_EQ(m.countTotal, c.countTotal) << c.what;
    EXPECT_EQ(row.legacy.flag, static_cast<unsigned>(c.expectedFlag)) << c.what;
  }
}

TEST(ModelTable, RegistrationKeepsSizesTheRowAlreadyHas) {
  ModelRow row;
  row.model.info.name = "Test";
  row.model.info.flag = B(Capability::Usb3);
  row.model.info.previewCount = 1;
  row.model.resolutionRows = kTestRows;
  // Without these two values the same row would get 2008192 and 0x40000.
  row.model.frameBufferSize = 1234;
  row.model.usbBlockSize = 4096;
  kov::RegisterModel(row);
  EXPECT_EQ(row.model.frameBufferSize, 1234u);
  EXPECT_EQ(row.model.usbBlockSize, 4096u);
  // Only the sizes given are kept; the width is still worked out from the resolutions.
  EXPECT_EQ(row.model.maxWidth, 2000u);

  // A narrow sensor on USB 3 keeps the smaller block; bin and skip without rows stays 0.
  ModelRow narrow;
  narrow.model.info.name = "Narrow";
  narrow.model.info.flag = B(Capability::Usb3) | B(Capability::BinSkip);
  kov::RegisterModel(narrow);
  EXPECT_EQ(narrow.model.usbBlockSize, 0x20000u);
  EXPECT_EQ(narrow.model.countTotal, 0u);
}

TEST(ModelTable, BlockSizeScalesAndRoundsUpToTheAlignment) {
  struct Case {
    uint32_t size;
    unsigned percent;
    bool usb3;
    uint32_t expected;
  };
  // The result is rounded up to 512 bytes, or to 1024 on USB 3. 3000 at 50 percent is 1500 and
  // becomes 1536; 4000 at 10 percent is 400 and becomes 1024 on USB 3. 5 at 10 percent is less
  // than one byte, and the size comes back unchanged instead of as 0.
  const Case cases[] = {
      {3000, 50, false, 1536}, {3000, 10, false, 512},          {4000, 10, true, 1024},
      {5, 10, false, 5},       {0x40000, 1000, true, 0x280000}, {0x20000, 100, false, 0x20000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kov::ScaleBlockSize(c.size, c.percent, c.usb3), c.expected) << c.size << " " << c.percent;
}

TEST(ModelTable, UsbBlockSizeKeyScalesEveryUsbRow) {
  // The rows belong to the whole process, so the sizes are noted here and written back by index at
  // the end.
  std::vector<uint32_t> saved;
  for (const ModelRow& row : Rows()) saved.push_back(row.model.usbBlockSize);
  ModelTable::Instance().scaleUsbBlockSize(100);
  EXPECT_EQ(RowOf(0x12CF).model.usbBlockSize, 0x40000u);
  // 50 percent halves both sizes, and the results are already multiples of the alignment: 0x40000
  // gives 0x20000 and 0x20000 gives 0x10000.
  ModelTable::Instance().scaleUsbBlockSize(50);
  EXPECT_EQ(RowOf(0x12CF).model.usbBlockSize, 0x20000u);
  EXPECT_EQ(RowOf(0x12D0).model.usbBlockSize, 0x10000u);
  EXPECT_EQ(RowOf(0x14AD).model.usbBlockSize, 0u);  // an accessory has none to scale
  for (size_t i = 0; i < saved.size(); ++i) Rows()[i].model.usbBlockSize = saved[i];
}

TEST(ModelTable, EveryRecordHasItsDriver) {
  // Holds for the accessories too: a row without a factory fails even if it has no frames to
  // deliver.
  for (const ModelRow& row : Rows()) EXPECT_NE(row.factory, nullptr) << row.model.name() << " " << row.model.modelCode;
}

}  // namespace
